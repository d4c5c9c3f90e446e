#include "config/store/kept.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "io/file/place.h"

namespace orva::config::store {
namespace {

// What kind of entry `st` is, for a message; a link with its target, so
// that one that leads nowhere is seen as such.
std::string Kind(const io::file::Place& place, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode)) return "a character device";
  if (S_ISBLK(st.st_mode)) return "a block device";
  if (S_ISLNK(st.st_mode)) {
    std::string target(4096, '\0');
    const ssize_t n = ::readlinkat(place.dir(), place.name().c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return "a symbolic link";
    target.resize(static_cast<std::size_t>(n));
    return "a symbolic link to " + target;
  }
  return "no regular file";
}

}  // namespace

errors::Result<KeptHolder> HolderOf(const std::string& kept) {
  auto place = io::file::Place::Resolve(kept, io::file::LastLink::kKeep);
  if (!place) {
    if (errors::IsNotExist(place.error())) return KeptHolder{};
    return errors::Fail(place.error());
  }
  const std::optional<struct stat> st = ORVA_TRY(place->Stat());
  if (!st) return KeptHolder{};
  KeptHolder holder;
  holder.taken = true;
  if (!S_ISREG(st->st_mode)) {
    holder.blocked = kept + " is " + Kind(*place, *st) + ", not a copy of the old configuration";
  }
  return holder;
}

}  // namespace orva::config::store
