// The start after the migration: plans the database migration of the
// directory given as the only argument, as every run does before anything
// else, and prints what it found and the peak resident memory. The caller
// prepares the directory (a migrated db.json beside its backup, or the
// backup alone), so that every run finds the migration done.
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "app/migrate/migration_plan.h"
#include "app/migrate/steps.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DATABASE_DIR\n", argv[0]);
    return 2;
  }
  const auto plan = orva::app::migrate::PlanMigration(argv[1], {});
  if (!plan) {
    std::fprintf(stderr, "plan failed: %s\n", plan.error().error.Message().c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const bool done = plan->action == orva::app::migrate::DatabaseAction::kAlreadyDone;
  std::fprintf(stderr, "done=%d loaded=%d peak_rss_kib=%ld\n", done ? 1 : 0,
               plan->data.has_value() ? 1 : 0, usage.ru_maxrss);
  return done ? 0 : 3;
}
