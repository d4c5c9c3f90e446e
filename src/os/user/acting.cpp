#include "os/user/acting.h"

#include <fcntl.h>
#include <sys/acl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <acl/libacl.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <system_error>
#include <thread>

#include "os/interrupt/interrupt.h"
#include "os/user/self.h"

namespace orva::os::user {
namespace {

// The file-system identity of the calling thread becomes `who`'s. The raw
// calls change this thread alone (the C library's setgroups would change
// every thread of the process). Returns the failed step, or "".
std::string TakeIdentity(const Principal& who) {
  if (::syscall(SYS_setgroups, who.groups.size(), who.groups.data()) != 0) {
    return "setgroups: " + errors::ErrnoText(errno);
  }
  // setfsuid and setfsgid report no error: asking again tells.
  ::syscall(SYS_setfsgid, who.gid);
  if (static_cast<gid_t>(::syscall(SYS_setfsgid, static_cast<gid_t>(-1))) != who.gid) {
    return "setfsgid: " + errors::ErrnoText(EPERM);
  }
  ::syscall(SYS_setfsuid, who.uid);
  if (static_cast<uid_t>(::syscall(SYS_setfsuid, static_cast<uid_t>(-1))) != who.uid) {
    return "setfsuid: " + errors::ErrnoText(EPERM);
  }
  return "";
}

// Whether the writers of an ACL entry kind (named user or group) may write
// through the mask.
bool Writes(acl_entry_t entry) {
  acl_permset_t perms;
  return acl_get_permset(entry, &perms) == 0 && acl_get_perm(perms, ACL_WRITE) == 1;
}

// The named users and groups of the access ACL of `fd` that may write, and
// whether the owning group may; nothing when the file has no ACL of more
// than its mode.
struct AclWriters {
  Controllers named;
  std::optional<bool> group_writes;
};

errors::Result<AclWriters> ReadAcl(int fd, const struct stat& st) {
  AclWriters out;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (acl == nullptr) {
    if (errno == ENOTSUP || errno == ENODATA) return out;
    return errors::Fail(errors::SystemError("read ACL of", path, errno));
  }
  std::unique_ptr<void, int (*)(void*)> owned(acl, acl_free);
  bool mask_writes = true, group_obj_writes = false, has_mask = false;
  std::vector<Principal> named;
  acl_entry_t entry;
  for (int id = ACL_FIRST_ENTRY; acl_get_entry(acl, id, &entry) == 1; id = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    if (acl_get_tag_type(entry, &tag) != 0) continue;
    if (tag == ACL_MASK) {
      has_mask = true;
      mask_writes = Writes(entry);
    } else if (tag == ACL_GROUP_OBJ) {
      group_obj_writes = Writes(entry);
    } else if ((tag == ACL_USER || tag == ACL_GROUP) && Writes(entry)) {
      void* q = acl_get_qualifier(entry);
      if (q == nullptr) continue;
      const id_t who = *static_cast<id_t*>(q);
      acl_free(q);
      named.push_back(tag == ACL_USER ? UserOf(who, st.st_gid) : GroupOf(who));
    }
  }
  if (!has_mask) return out;  // a minimal ACL says what the mode says
  if (mask_writes) {
    for (const Principal& who : named) out.named.Add(who);
  }
  out.group_writes = group_obj_writes && mask_writes;
  return out;
}

}  // namespace

errors::Status AsPrincipal(const Principal& who, const std::function<void()>& body) {
  std::string failed;
  try {
    // A thread of its own, started and ended for this one question, never
    // a worker of the process's pool (os/pool): the credentials it takes
    // are its alone, and a worker would carry them on into every later
    // task it runs. The thread takes no terminating signal: they stay with
    // the main thread, which handles them.
    os::interrupt::Deferred deferred;
    std::thread worker([&] {
      failed = TakeIdentity(who);
      if (failed.empty()) body();
    });
    worker.join();
  } catch (const std::system_error& e) {
    failed = "starting a thread: " + errors::ErrnoText(e.code().value());
  }
  if (!failed.empty()) {
    return errors::Fail("taking the identity of " + Describe(who) + ": " + failed);
  }
  return {};
}

errors::Result<bool> MayAccess(const Principal& who, int dir, const char* name, int mode) {
  int flags = AT_EACCESS | AT_SYMLINK_NOFOLLOW;
  if (name[0] == '\0') flags |= AT_EMPTY_PATH;
  long rc = -1;
  // faccessat2 itself, never the C library's emulation for old kernels,
  // which would judge by the effective ids rather than this thread's.
  const auto ask = [&] { rc = ::syscall(SYS_faccessat2, dir, name, mode, flags); };
  if (who.root() && ::geteuid() == 0) {
    ask();  // root's own rights are the process's: nothing to take
  } else {
    ORVA_TRY(AsPrincipal(who, ask));
  }
  return rc == 0;
}

errors::Result<const Principal*> FirstDenied(const Controllers& who, int dir, const char* name,
                                             int mode) {
  for (const Principal& p : who.principals()) {
    if (!ORVA_TRY(MayAccess(p, dir, name, mode))) return &p;
  }
  return nullptr;
}

errors::Result<Controllers> WritersOf(int fd, const struct stat& st) {
  Controllers out;
  // An owner the user namespace does not map shows as the overflow uid:
  // somebody unknown, judged as every user is and never run as.
  std::optional<Principal> owner;
  if (st.st_uid != 0) {
    owner = Mapped(st.st_uid) ? UserOf(st.st_uid, st.st_gid)
                              : Principal{kNobody, kNobody, {}, "an unmapped user"};
    out.Add(*owner);
  }
  if (S_ISLNK(st.st_mode)) return out;
  if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) return out;
  const AclWriters acl = ORVA_TRY(ReadAcl(fd, st));
  out.Add(acl.named);
  const bool group_writes = acl.group_writes.value_or((st.st_mode & S_IWGRP) != 0);
  // The owner's primary group is the owner's own (a user's private group,
  // or the one group of a uid without an entry).
  if (group_writes && !(owner && st.st_gid == owner->gid)) out.Add(GroupOf(st.st_gid));
  if ((st.st_mode & S_IWOTH) != 0) out.Add(EveryUser());
  return out;
}

}  // namespace orva::os::user
