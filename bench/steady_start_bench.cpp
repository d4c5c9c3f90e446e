// The start after the migration: plans the database migration of the
// directory given as the last argument, as every run does before anything
// else, and prints what it found and the peak resident memory. The caller
// prepares the directory (a migrated db.json beside its backup, or the
// backup alone), so that every run finds the migration done.
//
// With --load, what that start did before the skim, for comparison: the
// whole of db.json read, compared with the backup, loaded, and its RTSP
// inputs' options counted.
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/migrate/migration_plan.h"
#include "io/file/content.h"
#include "io/file/place.h"
#include "app/migrate/steps.h"
#include "relay/store/leave_to_exit.h"
#include "relay/store/store.h"

namespace migrate = orva::app::migrate;
namespace store = orva::relay::store;

namespace {

// True when the migration is found done; `loaded` tells whether the
// database was loaded on the way.
bool Plan(const std::string& dir, bool& loaded) {
  const auto plan = migrate::PlanMigration(dir, {});
  if (!plan) {
    std::fprintf(stderr, "plan failed: %s\n", plan.error().error.Message().c_str());
    return false;
  }
  loaded = plan->data.has_value();
  return plan->action == migrate::DatabaseAction::kAlreadyDone;
}

bool Load(const std::string& dir, bool& loaded) {
  const migrate::DatabasePaths paths = migrate::PathsIn(dir);
  auto file = store::FileRead::Open(paths.database);
  if (!file || !file->Read()) return false;
  if (auto backup = orva::io::file::Place::Resolve(paths.backup)) {
    orva::io::file::ContentMatch match(*backup);
    if (match.Add(file->Bytes()) && match.Matches()) return false;
  }
  auto data = store::NewJSONStore(paths.database, nullptr)->Load(*std::move(file));
  if (!data) {
    std::fprintf(stderr, "load failed: %s\n", data.error().Message().c_str());
    return false;
  }
  loaded = true;
  const bool done = migrate::CountRTSPTimeouts(*data).options == 0;
  store::LeaveToExit(std::move(*data));
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  const bool load = argc == 3 && std::strcmp(argv[1], "--load") == 0;
  if (argc != 2 && !load) {
    std::fprintf(stderr, "usage: %s [--load] DATABASE_DIR\n", argv[0]);
    return 2;
  }
  bool loaded = false;
  const bool done = load ? Load(argv[argc - 1], loaded) : Plan(argv[argc - 1], loaded);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::fprintf(stderr, "done=%d loaded=%d peak_rss_kib=%ld\n", done ? 1 : 0, loaded ? 1 : 0,
               usage.ru_maxrss);
  return done ? 0 : 3;
}
