#include "config/store/kept.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io/file/file.h"
#include "io/file/place.h"

namespace orva::config::store {
namespace {

// What kind of entry `st` is, for a message; a link with its target, so
// that one that leads nowhere is seen as such.
std::string Kind(int dir, const std::string& name, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode)) return "a character device";
  if (S_ISBLK(st.st_mode)) return "a block device";
  if (S_ISLNK(st.st_mode)) {
    std::string target(4096, '\0');
    const ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return "a symbolic link";
    target.resize(static_cast<std::size_t>(n));
    return "a symbolic link to " + target;
  }
  return "no regular file";
}

}  // namespace

errors::Result<KeptHolder> HolderOf(const std::string& kept) {
  // The directory is found as the file's own was; the name itself is only
  // looked at, whoever owns what is there.
  auto dir = io::file::Place::ResolveDir(io::file::Dir(kept));
  if (!dir) {
    if (errors::IsNotExist(dir.error())) return KeptHolder{};
    return errors::Fail(dir.error());
  }
  const std::string name = io::file::Base(kept);
  struct stat st {};
  if (::fstatat(dir->dir(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return KeptHolder{};
    return errors::Fail(errors::SystemError("stat", kept, errno));
  }
  KeptHolder holder;
  holder.taken = true;
  if (!S_ISREG(st.st_mode)) {
    holder.blocked =
        kept + " is " + Kind(dir->dir(), name, st) + ", not a copy of the old configuration";
  }
  return holder;
}

}  // namespace orva::config::store
