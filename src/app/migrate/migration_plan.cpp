#include "app/migrate/migration_plan.h"

#include <sys/stat.h>

#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/migrate/keep_owner.h"
#include "io/file/content.h"
#include "io/file/file.h"
#include "os/pool/pool.h"
#include "os/user/user.h"
#include "relay/store/timeout_skim.h"

namespace orva::app::migrate {
namespace {

using relay::store::FileRead;
using relay::store::StoreData;

std::unexpected<StepFailure> Failed(Step step, errors::Error err) {
  return std::unexpected<StepFailure>(StepFailure{step, std::move(err)});
}

// Walks the RTSP inputs' options, replacing "-stimeout" unless `Data` is
// const, which may count another option word instead.
template <class Data>
RewriteCount Rewrite(Data& data, std::string_view word = "-stimeout") {
  static const RE2 rtsp("^rtsps?://");
  RewriteCount count;
  if (!data.Process) return count;
  for (auto& [id, process] : *data.Process) {
    if (process == nullptr || process->Config == nullptr || !process->Config->Input) continue;
    const std::size_t before = count.options;
    for (auto& input : *process->Config->Input) {
      if (!input.Options || !RE2::PartialMatch(input.Address, rtsp)) continue;
      const std::size_t input_before = count.options;
      for (auto& option : *input.Options) {
        if (option != word) continue;
        if constexpr (!std::is_const_v<Data>) option = "-timeout";
        ++count.options;
      }
      if (count.options > input_before) ++count.inputs;
    }
    if (count.options > before) {
      if (count.processes < kIdsNamed) count.first_ids.push_back(id);
      ++count.processes;
    }
  }
  return count;
}

// Whether the bytes of a database may hold the option "-stimeout": they
// contain "stimeout", or a JSON escape, which could spell any of its
// letters. Without either, loading the database (seconds for a large one)
// cannot find anything to migrate.
bool MayHoldStimeout(std::string_view bytes) {
  return bytes.find("stimeout") != std::string_view::npos ||
         bytes.find("\\u") != std::string_view::npos;
}

// What one read of db.json in pieces told: whether it is done with for
// certain, and whether it equals its backup, when the read got that far.
struct Skimmed {
  bool done = false;
  std::optional<bool> equal;
};

// Reads db.json once in pieces, comparing it with its backup and skimming
// it on the way, without holding it. It is done with for certain when it
// differs from the backup and either cannot hold "-stimeout" at all or is
// sure to load without an RTSP input that holds it. Otherwise (equal, in
// doubt, a read error) the database is read and loaded as a whole, which
// decides. The reading stops once neither the comparison nor the skim can
// change that; the comparison stops at the first difference.
Skimmed Skim(const FileRead& file, const DatabaseDir& dir) {
  constexpr std::size_t kPiece = std::size_t{64} << 10;
  constexpr std::size_t kSeam = std::string_view("stimeout").size() - 1;
  auto backup = dir.Find(kBackupName);
  std::optional<io::file::ContentMatch> match;
  if (backup) match.emplace(*backup);
  // A backup of another length differs at once.
  bool comparing = match && match->Opened() &&
                   match->size() == static_cast<std::size_t>(std::max<off_t>(file.Status().st_size, 0));
  relay::store::TimeoutSkim skim;
  bool skimming = true;
  bool may_hold = false;
  std::string tail;  // the end of the text so far, for a word across two pieces
  const auto read = file.ReadPieces(kPiece, [&](std::string_view piece) {
    if (comparing) comparing = match->Add(piece);
    if (!may_hold) {
      std::string seam = tail;
      seam.append(piece.substr(0, std::min(kSeam, piece.size())));
      may_hold = MayHoldStimeout(seam) || MayHoldStimeout(piece);
      tail.append(piece.substr(piece.size() - std::min(kSeam, piece.size())));
      if (tail.size() > kSeam) tail.erase(0, tail.size() - kSeam);
    }
    if (skimming) skimming = skim.Feed(piece);
    return comparing || skimming || !may_hold;
  });
  Skimmed skimmed;
  if (!read) return skimmed;
  skimmed.equal = comparing && match->Matches();
  skimmed.done = !*skimmed.equal && (!may_hold || skim.Clear());
  return skimmed;
}

// What there is before anything is read.
enum class Found {
  kBackup,      // db_ff4.json
  kNoDatabase,  // neither file
  kDatabase,    // db.json without a backup (or one whose status failed)
};
struct Survey {
  Found found = Found::kDatabase;
  bool backup_absent = false;  // kDatabase: no name db_ff4.json at all
  std::uint64_t size = 0;      // kDatabase: of db.json
};

// The status of the file `name` in `dir` (with `last` for a link there);
// nothing when there is none. ENOENT in `error` when the name is free,
// another errno when the status could not be had.
std::optional<struct stat> StatusOf(const DatabaseDir& dir, std::string_view name,
                                    io::file::LastLink last, int& error) {
  error = 0;
  auto place = dir.Find(name, last);
  if (!place) {
    error = place.error().Code() != 0 ? place.error().Code() : EIO;
    return std::nullopt;
  }
  if (place->dangling()) {
    error = ENOENT;
    return std::nullopt;
  }
  auto st = place->Stat();
  if (!st) {
    error = st.error().Code() != 0 ? st.error().Code() : EIO;
    return std::nullopt;
  }
  if (!*st) error = ENOENT;
  return *st;
}

// Whether `bytes` are exactly the content of the regular file `name`.
bool SameBytes(std::string_view bytes, const DatabaseDir& dir, std::string_view name) {
  auto place = dir.Find(name);
  if (!place) return false;
  io::file::ContentMatch match(*place);
  return match.Add(bytes) && match.Matches();
}

// Why an existing db_ff4.json cannot be the backup a run made, if it cannot:
// a run makes a regular file with one link, of db.json's owner (`db`, when
// db.json is a file). Anything else under that name (a link, a directory,
// a FIFO, a second name of some other file, another user's file) must pass
// neither for a finished migration nor for one to resume.
std::optional<std::string> NotABackup(const struct stat& backup, const struct stat* db) {
  if (!S_ISREG(backup.st_mode)) return "is not a regular file";
  if (backup.st_nlink != 1) return "has " + std::to_string(backup.st_nlink) + " links, not one";
  if (db != nullptr && backup.st_uid != db->st_uid) {
    return "belongs to uid " + os::user::Describe(backup.st_uid) + ", not to db.json's owner uid " +
           os::user::Describe(db->st_uid);
  }
  return std::nullopt;
}

// Looks at the backup, then at the database. A backup that is not one a
// run made fails as the backup would, and so does a database that exists
// as anything but a regular file without a backup: only a file can be
// backed up. Any other status error of the database is left to the copy or
// the load, which report it.
std::expected<Survey, StepFailure> SurveyDatabase(const DatabaseDir& dir,
                                                  const DatabasePaths& paths) {
  int backup_error = 0, db_error = 0;
  const auto backup = StatusOf(dir, kBackupName, io::file::LastLink::kKeep, backup_error);
  const auto db = StatusOf(dir, kDatabaseName, io::file::LastLink::kFollow, db_error);
  if (backup) {
    // Whose a db.json that is no file is tells nothing; its load fails.
    const bool db_file = db && S_ISREG(db->st_mode);
    if (auto why = NotABackup(*backup, db_file ? &*db : nullptr)) {
      return Failed(Step::kBackup, errors::Error(paths.backup + " exists but " + *why));
    }
    return Survey{Found::kBackup, false, 0};
  }
  const bool backup_absent = backup_error == ENOENT;
  if (!db) {
    return Survey{db_error == ENOENT ? Found::kNoDatabase : Found::kDatabase, backup_absent, 0};
  }
  // The copy refuses FIFOs and devices itself but would report a directory
  // by the name of its temporary file.
  if (!S_ISREG(db->st_mode)) {
    return Failed(Step::kBackup, errors::Error("open " + paths.database + ": not a regular file")
                                     .Wrap("failed to open source file"));
  }
  return Survey{Found::kDatabase, backup_absent, static_cast<std::uint64_t>(db->st_size)};
}

// Reads and loads db.json through one read, into `plan`.
errors::Status Load(MigrationPlan& plan, FileRead file) {
  plan.database_bytes = static_cast<std::uint64_t>(file.Status().st_size);
  plan.store = relay::store::NewJSONStore(plan.paths.database, nullptr);
  plan.data.emplace(ORVA_TRY(plan.store->Load(std::move(file))));
  plan.processes = plan.data->Process ? plan.data->Process->size() : 0;
  plan.rewrite = CountRTSPTimeouts(*plan.data);
  return {};
}

// The further backup's path for a run at `now`: the first name no entry of
// the directory takes, a dangling link included, as the copy's no-replace
// rename sees it. A name that cannot be looked at is left to the copy,
// which reports it.
std::string FreeFurtherBackup(const DatabaseDir& dir, std::chrono::system_clock::time_point now) {
  std::string path = FurtherBackupPath(dir.path(), now);
  for (;;) {
    const std::string name = io::file::Base(path);
    auto place = dir.Find(name, io::file::LastLink::kKeep);
    if (!place) return path;
    auto st = place->Stat();
    if (!st || !st->has_value()) return path;
    path = dir.path() + "/" + NextFurtherBackupName(name);
  }
}

// The run's lines and files follow the database's owner.
std::expected<void, StepFailure> OwnerKept(const DatabaseDir& dir, Step step) {
  auto db = dir.Find(kDatabaseName);
  if (!db) return {};  // the read reports it
  if (auto kept = CheckOwnerKept(*db); !kept) return Failed(step, kept.error());
  return {};
}

// With a backup, the migration is done unless db.json still equals it and
// storing would change it, or differs from it and holds "-stimeout" again.
std::expected<MigrationPlan, StepFailure> PlanAfterBackup(MigrationPlan plan,
                                                          const DatabaseDir& dir,
                                                          const PlanHooks& hooks) {
  auto file = FileRead::Open(dir.Find(kDatabaseName));
  // Only a db.json that is not there holds nothing to migrate. One that
  // cannot be opened or read may hold "-stimeout" all the same, and FFmpeg 5
  // refuses that option: the load has failed.
  if (!file) return Failed(Step::kLoad, file.error());
  if (!file->Exists()) return plan;
  if (!S_ISREG(file->Status().st_mode)) {
    return Failed(Step::kLoad,
                  errors::Error("open " + plan.paths.database + ": not a regular file"));
  }
  // The start after a finished migration, the one that happens most: no
  // whole read and no load where the skim is sure.
  const Skimmed skimmed = Skim(*file, dir);
  if (skimmed.done) return plan;
  if (auto read = file->Read(); !read) return Failed(Step::kLoad, read.error());
  const bool equal =
      skimmed.equal ? *skimmed.equal : SameBytes(file->Bytes(), dir, kBackupName);
  // Differing from its backup, the database was stored since the backup
  // was made; only "-stimeout" left in it calls for another migration.
  if (!equal && !MayHoldStimeout(file->Bytes())) return plan;
  if (auto loaded = Load(plan, *std::move(file)); !loaded) {
    return Failed(Step::kLoad, loaded.error());
  }
  const bool changes = plan.rewrite.options > 0;
  if (!equal) {
    if (!changes) return MigrationPlan{.paths = std::move(plan.paths)};
    plan.action = DatabaseAction::kMigrateAgain;
    plan.backup = FreeFurtherBackup(dir, hooks.now ? hooks.now() : std::chrono::system_clock::now());
    ORVA_TRY(OwnerKept(dir, Step::kBackup));
    return plan;
  }
  // Equal to its backup, the database was never stored by a finished run,
  // or needed no change at all: it is done when storing it gives the very
  // bytes that are there now (and in the backup, which holds the same).
  auto backup = dir.Find(kBackupName);
  if (!changes && backup && relay::store::StoresAs(*plan.data, *backup)) {
    return MigrationPlan{.paths = std::move(plan.paths)};
  }
  plan.action = DatabaseAction::kResume;
  ORVA_TRY(OwnerKept(dir, Step::kStore));
  return plan;
}

// Without a backup: the backup (beside) and the load of the database.
std::expected<MigrationPlan, StepFailure> PlanFirst(MigrationPlan plan, const DatabaseDir& dir,
                                                    const Survey& survey, const PlanHooks& hooks) {
  plan.action = DatabaseAction::kMigrate;
  plan.backup = plan.paths.backup;
  // The backup takes the owner of db.json, as does the stored database.
  ORVA_TRY(OwnerKept(dir, Step::kBackup));
  const FirstBackup first{dir, plan.paths, survey.backup_absent, survey.size};
  errors::Status backed_up;
  const auto backup = [&] {
    if (hooks.beside) backed_up = hooks.beside(first);
  };
  // A task of the process's pool; where no worker could be started for it,
  // the wait runs it here, first.
  os::pool::TaskGroup beside(os::pool::Shared());
  beside.Run(backup);
  const bool alongside = os::pool::Shared().started() > 0;
  if (!alongside) beside.Wait();
  errors::Status loaded;
  if (alongside || backed_up) {
    if (hooks.loading) hooks.loading(true);
    auto file = FileRead::Open(dir.Find(kDatabaseName));
    loaded = file ? Load(plan, *std::move(file)) : errors::Status(errors::Fail(file.error()));
    if (hooks.loading) hooks.loading(false);
  }
  beside.Wait();
  // A backup that is complete or absent, never half written, comes first:
  // a partial one would mark the migration as done and hold a damaged copy.
  if (!backed_up) return Failed(Step::kBackup, backed_up.error());
  if (!loaded) return Failed(Step::kLoad, loaded.error());
  return plan;
}

}  // namespace

DatabasePaths PathsIn(const std::string& dir) {
  return {dir + "/" + std::string(kDatabaseName), dir + "/" + std::string(kBackupName)};
}

DatabaseDir::DatabaseDir(std::string path, errors::Result<io::file::Place> held)
    : path_(std::move(path)) {
  if (held) {
    held_.emplace(std::move(*held));
  } else {
    failed_.emplace(std::move(held.error()));
  }
}

DatabaseDir DatabaseDir::Resolve(const std::string& path) {
  return DatabaseDir(path, io::file::Place::ResolveDir(path, PathsIn(path).database));
}

errors::Result<io::file::Place> DatabaseDir::Find(std::string_view name,
                                                  io::file::LastLink last) const {
  if (!held_) return errors::Fail(*failed_);
  return io::file::Place::In(*held_, name, last);
}

bool DatabaseDir::SameContent(std::string_view a, std::string_view b) const {
  auto pa = Find(a);
  auto pb = Find(b);
  return pa && pb && io::file::SameContent(*pa, *pb);
}

std::string FurtherBackupPath(const std::string& dir, std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm utc {};
  ::gmtime_r(&t, &utc);
  char stamp[32];
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  return dir + "/db_ff4-" + std::string(stamp, n) + ".json";
}

std::string NextFurtherBackupName(std::string_view name) {
  // "db_ff4-" and the time have a fixed length; what follows is ".json" or
  // "-<n>.json".
  constexpr std::size_t kStamped = std::string_view("db_ff4-20261221T031500Z").size();
  constexpr std::string_view kExt = ".json";
  const std::string_view stamped = name.substr(0, kStamped);
  std::string_view rest = name.substr(std::min(kStamped, name.size()));
  if (rest.ends_with(kExt)) rest.remove_suffix(kExt.size());
  unsigned long n = 1;
  if (rest.starts_with('-')) n = std::strtoul(std::string(rest.substr(1)).c_str(), nullptr, 10);
  return std::string(stamped) + "-" + std::to_string(std::max(n, 1UL) + 1) + std::string(kExt);
}

RewriteCount RewriteRTSPTimeouts(StoreData& data) { return Rewrite(data); }
RewriteCount CountRTSPTimeouts(const StoreData& data) { return Rewrite(data); }
RewriteCount CountRTSPOption(const StoreData& data, std::string_view option) {
  return Rewrite(data, option);
}

std::expected<MigrationPlan, StepFailure> PlanMigration(const std::string& dir,
                                                        const PlanHooks& hooks) {
  return PlanMigration(DatabaseDir::Resolve(dir), hooks);
}

std::expected<MigrationPlan, StepFailure> PlanMigration(const DatabaseDir& dir,
                                                        const PlanHooks& hooks) {
  MigrationPlan plan;
  plan.paths = PathsIn(dir.path());
  const Survey survey = ORVA_TRY(SurveyDatabase(dir, plan.paths));
  switch (survey.found) {
    case Found::kNoDatabase:
      plan.action = DatabaseAction::kNoDatabase;
      return plan;
    case Found::kBackup: {
      if (hooks.loading) hooks.loading(true);
      auto planned = PlanAfterBackup(std::move(plan), dir, hooks);
      if (hooks.loading) hooks.loading(false);
      return planned;
    }
    case Found::kDatabase:
      break;
  }
  return PlanFirst(std::move(plan), dir, survey, hooks);
}

}  // namespace orva::app::migrate
