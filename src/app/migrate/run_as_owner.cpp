/*
 * Picks the directory whose owner a root process should work as, then switches to that owner.
 * BecomeTreeOwner takes the directory from TreeDirectory, looks up its owner and switches, or
 * leaves the process alone when root owns it.
 */
#include "app/migrate/run_as_owner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io/file/file.h"
#include "os/user/user.h"

namespace orva::app::migrate {
namespace {

constexpr std::string_view kSwitchFailed = "Switching to the owner of the server's files failed";

}  // namespace

std::string TreeDirectory(std::string_view config_path) {
  if (config_path.empty()) return ".";
  std::string dir = io::file::Dir(config_path);
  for (;;) {
    struct stat st {};
    // Only a path that isn't there (ENOENT, ENOTDIR) moves the search up. On another error, such
    // as EACCES, the directory itself is returned, so an ancestor's owner is not taken for its
    // owner.
    if (::stat(dir.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return dir;
    std::string up = io::file::Dir(dir);
    // A path that is its own parent, such as "/", ends the climb.
    if (up == dir) return dir;
    dir = std::move(up);
  }
}

bool BecomeTreeOwner(const log::LoggerPtr& logger, std::string_view config_path) {
  if (::geteuid() != 0) return true;
  const std::string dir = TreeDirectory(config_path);
  auto owner = os::user::OwnerOf(dir);
  if (!owner) {
    // Without knowing the owner the run cannot know whom to work as, and
    // going on as root is what this is meant to prevent.
    logger->Error()->WithField("directory", dir)->WithError(owner.error())->Log(kSwitchFailed);
    return false;
  }
  if (owner->uid == 0) return true;
  if (auto switched = os::user::SwitchTo(*owner); !switched) {
    logger->Error()
        ->WithFields({{"user", os::user::Describe(owner->uid)}, {"group", owner->gid}, {"directory", dir}})
        ->WithError(switched.error())
        ->Log(kSwitchFailed);
    return false;
  }
  logger->Debug()
      ->WithFields({{"user", os::user::Describe(owner->uid)}, {"group", owner->gid}, {"directory", dir}})
      ->Log("Working as the owner of the server's files");
  return true;
}

}  // namespace orva::app::migrate
