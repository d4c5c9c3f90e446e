#include "app/migrate/access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "io/file/place.h"
#include "os/fd/fd.h"
#include "os/user/acting.h"

namespace orva::app::migrate {
namespace {

using os::user::Controllers;
using os::user::Principal;

constexpr std::string_view kRefused = "Refused: not every user who controls the setting may do this";
constexpr std::string_view kUndecided = "Cannot tell what the users who control the setting may do";

// The first of `who` the kernel would not let do `mode` on `name` in
// `dir` ("" for `dir` itself), or nothing. A step that root itself may not
// make either (a read-only file system) is left to the run, which reports
// it with its own error.
errors::Result<std::optional<Principal>> Denied(const Controllers& who, int dir, const char* name,
                                                int mode) {
  if (who.RootAlone()) return std::nullopt;
  if (!ORVA_TRY(os::user::MayAccess(os::user::Root(), dir, name, mode))) return std::nullopt;
  const Principal* denied = ORVA_TRY(os::user::FirstDenied(who, dir, name, mode));
  if (denied == nullptr) return std::nullopt;
  return *denied;
}

bool Within(const Controllers& part, const Controllers& whole) {
  const auto& all = whole.principals();
  return std::all_of(part.principals().begin(), part.principals().end(), [&](const Principal& p) {
    return std::find(all.begin(), all.end(), p) != all.end();
  });
}

// Root's own file at `place`, read as root: only where nobody but the
// users of the directories it is in chose it.
bool ReadAsRoot(const io::file::Place& place, const Controllers& named, int fd,
                const struct stat& st) {
  return io::file::RootsOwn(place, fd, st) && !place.writers().RootAlone() &&
         Within(named, place.writers());
}

// What reading the file at `place` comes to: who then controls what it
// says, or the first of them the kernel would not let read it.
struct ReadDecision {
  Controllers settings;
  std::optional<Principal> denied;
};

errors::Result<ReadDecision> DecideReadOf(const io::file::Place& place, const Controllers& named,
                                          int fd, const struct stat& st) {
  if (ReadAsRoot(place, named, fd, st)) return ReadDecision{named, std::nullopt};
  ReadDecision out{named, std::nullopt};
  out.settings.Add(place.writers());
  out.denied = ORVA_TRY(Denied(out.settings, fd, "", R_OK));
  if (!out.denied) out.settings.Add(ORVA_TRY(os::user::WritersOf(fd, st)));
  return out;
}

struct Refusal {
  std::string setting;
  std::string place_field;  // "file" or "directory"
  std::string place;
  Controllers controllers;
  Principal denied;
  std::string action;  // "read", "write"
  std::string remedy;
  // Where the way led when a user's link was on it, or "".
  std::string link_to;
};

errors::Error Refuse(const log::LoggerPtr& logger, const Refusal& r) {
  errors::Error err(os::user::Describe(r.denied) + " may not " + r.action + " " + r.place, EACCES);
  auto line = logger->Error()->WithFields({{"setting", r.setting},
                                           {r.place_field, r.place},
                                           {"controllers", r.controllers.Describe()},
                                           {"remedy", r.remedy}});
  if (!r.link_to.empty()) {
    line = line->WithField("link", "a user's link on the way leads to " + r.link_to);
  }
  line->WithError(err)->Log(kRefused);
  return err.Wrap(r.setting);
}

}  // namespace

errors::Result<Controllers> DecideRead(const io::file::Place& place, const Controllers& named,
                                       int fd, const struct stat& st) {
  ReadDecision read = ORVA_TRY(DecideReadOf(place, named, fd, st));
  if (read.denied) {
    return errors::Fail(
        errors::Error(os::user::Describe(*read.denied) + " may not read " + place.path(), EACCES));
  }
  return read.settings;
}

Controllers Origins::OfEnv(const std::vector<std::string>& names) const {
  for (const std::string& name : names) {
    if (std::find(dotenv_keys.begin(), dotenv_keys.end(), name) != dotenv_keys.end()) return dotenv;
  }
  return {};
}

namespace {

// What the decision for the configuration found: who controls its
// settings, or why it is refused.
errors::Result<std::optional<Refusal>> DecideConfigurationIn(const Origins& origins,
                                                             const std::string& path,
                                                             ConfigAccess& access) {
  const Controllers named = origins.OfEnv({"ORVA_CONFIGFILE"});
  access.settings = named;
  // A path that cannot be resolved fails the store's own read, which says
  // why.
  auto place = io::file::Place::Resolve(path);
  if (!place) return std::nullopt;
  Controllers where = named;
  where.Add(place->writers());
  Refusal refusal{"ORVA_CONFIGFILE", "file", path, where, {}, "", "",
                  place->through_user_link() ? place->dir_path() : ""};
  refusal.remedy = "chown the file and its directory to the server's user, or set "
                   "ORVA_CONFIGFILE in the container's environment to a file of root's";
  os::fd::Fd fd(::openat(place->dir(), place->name().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  access.settings = where;
  if (fd.valid() && ::fstat(fd.get(), &st) == 0) {
    ReadDecision read = ORVA_TRY(DecideReadOf(*place, named, fd.get(), st));
    if (read.denied) {
      refusal.denied = *read.denied;
      refusal.action = "read";
      return refusal;
    }
    access.settings = std::move(read.settings);
  }
  // The write back (or the new file, or the kept old layout) is a new
  // file in the directory.
  if (const auto p = ORVA_TRY(Denied(where, place->dir(), "", W_OK | X_OK))) {
    refusal.denied = *p;
    refusal.action = "write";
    refusal.place = place->dir_path();
    refusal.place_field = "directory";
    return refusal;
  }
  return std::nullopt;
}

errors::Result<std::optional<Refusal>> DecideDatabaseIn(const Controllers& named,
                                                        const std::string& dir,
                                                        std::string_view env_name) {
  auto place = io::file::Place::ResolveDir(dir);
  if (!place) return std::nullopt;
  Controllers where = named;
  where.Add(place->writers());
  if (where.RootAlone()) return std::nullopt;
  Refusal refusal{"db.dir", "directory", dir, where, {}, "", "",
                  place->through_user_link() ? place->dir_path() : ""};
  refusal.remedy = "set " + std::string(env_name) +
                   " in the container's environment, or chown the directory";
  os::fd::Fd fd(::openat(place->dir(), "db.json", O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (fd.valid() && ::fstat(fd.get(), &st) == 0) {
    const ReadDecision read = ORVA_TRY(DecideReadOf(*place, named, fd.get(), st));
    if (read.denied) {
      refusal.denied = *read.denied;
      refusal.action = "read";
      refusal.place = dir + "/db.json";
      refusal.place_field = "file";
      return refusal;
    }
  }
  if (const auto p = ORVA_TRY(Denied(where, place->dir(), "", W_OK | X_OK))) {
    refusal.denied = *p;
    refusal.action = "write";
    return refusal;
  }
  return std::nullopt;
}

// Logs what a decision found wrong and gives back the error to return.
errors::Error Report(const log::LoggerPtr& logger, std::string_view setting,
                     const errors::Result<std::optional<Refusal>>& decided) {
  if (!decided) {
    // Without the answer the run cannot know it acts for nobody beyond
    // their rights, and going on as root is what this is meant to prevent.
    logger->Error()->WithField("setting", setting)->WithError(decided.error())->Log(kUndecided);
    return decided.error().Wrap(setting);
  }
  return Refuse(logger, **decided);
}

}  // namespace

errors::Result<ConfigAccess> DecideConfiguration(const log::LoggerPtr& logger,
                                                 const Origins& origins, const std::string& path) {
  ConfigAccess access;
  if (!origins.self.root || path.empty()) return access;
  auto decided = DecideConfigurationIn(origins, path, access);
  if (decided && !*decided) return access;
  return errors::Fail(Report(logger, "ORVA_CONFIGFILE", decided));
}

Controllers SettingControllers(const Origins& origins, const config::Config& cfg,
                               const ConfigAccess& file, std::string_view name) {
  if (cfg.vars.IsMerged(name)) return origins.OfEnv(cfg.vars.EnvNames(name));
  return file.settings;
}

errors::Status DecideDatabase(const log::LoggerPtr& logger, const os::user::Self& self,
                              const Controllers& named, const std::string& dir,
                              std::string_view env_name) {
  if (!self.root) return {};
  auto decided = DecideDatabaseIn(named, dir, env_name);
  if (decided && !*decided) return {};
  return errors::Fail(Report(logger, "db.dir", decided));
}

}  // namespace orva::app::migrate
