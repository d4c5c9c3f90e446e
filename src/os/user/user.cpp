/*
 * Looks users up in the passwd database by uid. NameOf and Describe both go through EntryOf and
 * turn a missing entry into an empty name or a bare number.
 */
#include "os/user/user.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace orva::os::user {

std::optional<Entry> EntryOf(uid_t uid) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
  for (;;) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    int rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
    // ERANGE asks for more room; doubling stops once the buffer holds 1 MiB, and the uid then
    // counts as having no entry.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_name == nullptr) return std::nullopt;
    return Entry{found->pw_name, found->pw_gid};
  }
}

std::string NameOf(uid_t uid) {
  const auto entry = EntryOf(uid);
  return entry ? entry->name : "";
}

std::string Describe(uid_t uid) {
  std::string text = std::to_string(uid);
  if (std::string name = NameOf(uid); !name.empty()) text += " (" + name + ")";
  return text;
}

}  // namespace orva::os::user
