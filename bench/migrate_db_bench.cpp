// Runs the database migration on the database directory given as the only
// argument and reports the peak resident memory on standard error. The
// caller prepares the directory (a fresh copy of db.json, no backup), so
// that repeated runs each migrate anew.
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "app/migrate/migrate_database.h"
#include "log/logger.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DATABASE_DIR\n", argv[0]);
    return 2;
  }
  // Entries go nowhere: the benchmark measures the migration, not the
  // console.
  const auto logger = orva::log::New("Migration");
  const auto st = orva::app::migrate::MigrateDatabase(logger, argv[1]);
  if (!st) {
    std::fprintf(stderr, "migration failed: %s\n", st.error().Message().c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::fprintf(stderr, "peak_rss_kib=%ld\n", usage.ru_maxrss);
  return 0;
}
