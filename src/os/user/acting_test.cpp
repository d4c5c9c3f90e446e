/*
 * Checks the access questions and the writer lists against real files, so the kernel's own answers
 * are what gets compared. Two table-driven tests build their files through one helper in a
 * temporary directory; they need root to give files to other users, and skip when an ACL cannot be
 * set. The last test forks a child that gives up root, and reads the outcome from its exit code.
 */
#include "os/user/acting.h"

#include <fcntl.h>
#include <sys/acl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "os/fd/fd.h"
#include "os/user/user.h"
#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace orva::os::user {
namespace {

namespace support = testing::support;

constexpr uid_t kUser = 1000;
constexpr gid_t kMedia = 4242;  // a group with no entry needed: principals list it
constexpr uid_t kNoEntry = 1000680000;  // a uid as OpenShift hands them out

// Sets the access ACL of `path` from its text form ("u::rw-,u:1000:r--,...").
bool SetAcl(const std::string& path, const char* text) {
  acl_t acl = acl_from_text(text);
  if (acl == nullptr) return false;
  const bool ok = acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl) == 0;
  acl_free(acl);
  return ok;
}

struct Fixture {
  const char* name;
  bool dir;
  uid_t uid;
  gid_t gid;
  mode_t mode;
  const char* acl;  // or nullptr
};

// " (name)" of kUser where the user database has one.
std::string UserName() {
  // Looked up at run time so that the expected texts hold on machines with and without an entry
  // for this uid.
  const std::string name = NameOf(kUser);
  return name.empty() ? "" : " (" + name + ")";
}

std::string Make(const support::ScopedTempDir& tmp, const Fixture& f) {
  const std::string path = tmp.Join(f.name);
  if (f.dir) {
    ::mkdir(path.c_str(), 0700);
  } else {
    support::WriteFile(path, "x", 0600);
  }
  (void)!::chown(path.c_str(), f.uid, f.gid);
  ::chmod(path.c_str(), f.mode);
  // The ACL goes last because chmod rewrites the mask of a file that has one: in the acl-user case
  // a later chmod to 0755 would cut the mask from rwx to r-x and take write from uid 1000. An
  // empty path tells the caller that the ACL could not be set.
  if (f.acl != nullptr && !SetAcl(path, f.acl)) return "";
  return path;
}

TEST(ActingTest, TheKernelDecidesForEachPrincipal) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other users need root";
  // Opened to 0755 because the kernel looks the names up with the principal's rights, which must
  // include search permission on this directory.
  support::ScopedTempDir tmp;
  ::chmod(tmp.path().c_str(), 0755);
  const Principal user{kUser, kUser, {kUser}, ""};
  const Principal member{kUser, kUser, {kUser, kMedia}, ""};
  const Principal group = GroupOf(kMedia);
  const Principal everyone = EveryUser();
  // In acl-denies the mask shows up as the group bits, so the mode still reads 0770, yet the
  // owning group's entry is empty and the kernel refuses the write. A check of the mode bits alone
  // would get this wrong.
  struct Case {
    Fixture file;
    const Principal* who;
    int mode;
    bool allowed;
  } cases[] = {
      {{"root-only", false, 0, 0, 0600, nullptr}, &user, R_OK, false},
      {{"readable", false, 0, 0, 0644, nullptr}, &user, R_OK, true},
      {{"reader-acl", false, 0, 0, 0600, "u::rw-,u:1000:r--,g::---,m::r--,o::---"}, &user, R_OK, true},
      {{"shared", true, 0, kMedia, 02770, nullptr}, &member, W_OK | X_OK, true},
      {{"shared-outsider", true, 0, kMedia, 02770, nullptr}, &user, W_OK | X_OK, false},
      {{"group-alone", false, 0, kMedia, 0660, nullptr}, &group, R_OK | W_OK, true},
      {{"acl-denies", true, 0, kMedia, 0770, "u::rwx,g::---,m::rwx,o::---"}, &group, W_OK,
       false},
      {{"acl-grants", true, 0, 0, 0755, "u::rwx,u:1000:rwx,g::r-x,m::rwx,o::r-x"}, &user, W_OK | X_OK, true},
      {{"everyone", false, 0, 0, 0666, nullptr}, &everyone, W_OK, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.name);
    const std::string path = Make(tmp, c.file);
    // Skipping leaves the whole test, not just this case.
    if (path.empty()) GTEST_SKIP() << "no ACL support in " << tmp.path();
    os::fd::Fd dir(::open(tmp.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    auto allowed = MayAccess(*c.who, dir.get(), c.file.name, c.mode);
    // A question that could not be asked is an error, kept apart from the answer no.
    ASSERT_TRUE(allowed) << allowed.error().Message();
    EXPECT_EQ(*allowed, c.allowed);
  }
  // Root itself as a principal is judged with root's rights.
  os::fd::Fd file(::open(tmp.Join("root-only").c_str(), O_PATH | O_CLOEXEC));
  // The empty name makes the descriptor itself the subject. The file is the one left by the first
  // case.
  EXPECT_TRUE(MayAccess(Root(), file.get(), "", R_OK).value_or(false));
}

TEST(ActingTest, WritersAreEveryoneWhoCanChangeTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other users need root";
  support::ScopedTempDir tmp;
  const std::string kUserText = "uid " + std::to_string(kUser) + UserName();
  // A file with no writer besides root is described as "root". In acl-masked, uid 1000 holds rwx
  // but the r-x mask removes its write, so it is not listed.
  struct Case {
    Fixture file;
    std::string writers;
  } cases[] = {
      {{"root", false, 0, 0, 0644, nullptr}, "root"},
      {{"users", false, kUser, UserOf(kUser, kUser).gid, 0664, nullptr}, kUserText},
      {{"media", false, 0, kMedia, 0660, nullptr}, "gid 4242"},
      // A user's other group writes besides the user; for a uid without an
      // entry the file's group is its own (an orchestrator's arbitrary uid).
      {{"fsgroup", false, kUser, kMedia, 0664, nullptr},
       kUserText + (EntryOf(kUser) ? ", gid 4242" : "")},
      {{"entry-less", false, kNoEntry, 0, 0660, nullptr}, "uid " + std::to_string(kNoEntry)},
      {{"world", false, 0, 0, 0666, nullptr}, "gid 0 (root), every user"},
      {{"sticky", true, 0, 0, 01777, nullptr}, "root"},
      {{"acl-user", true, 0, 0, 0755, "u::rwx,u:1000:rwx,g::r-x,m::rwx,o::r-x"}, kUserText},
      {{"acl-masked", true, 0, 0, 0755, "u::rwx,u:1000:rwx,g::r-x,m::r-x,o::r-x"}, "root"},
      {{"acl-group-obj", false, 0, kMedia, 0640, "u::rw-,g::rw-,m::rw-,o::---"}, "gid 4242"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.name);
    const std::string path = Make(tmp, c.file);
    if (path.empty()) GTEST_SKIP() << "no ACL support in " << tmp.path();
    os::fd::Fd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
    // Read after the ACL is set, since that changes the mode: acl-user goes from 0755 to 0775.
    // WritersOf must still leave out gid 0, whose own entry is r-x.
    struct stat st {};
    ASSERT_EQ(::fstat(fd.get(), &st), 0);
    auto writers = WritersOf(fd.get(), st);
    ASSERT_TRUE(writers) << writers.error().Message();
    EXPECT_EQ(writers->Describe(), c.writers);
  }
}

TEST(ActingTest, NoQuestionWithoutTheRightToTakeAnIdentity) {
  // A process that is not root (or lacks CAP_SETUID) cannot ask as another
  // user: it must fail rather than answer with its own rights.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Dropping all three uids also drops the capabilities, and the fork keeps that loss out of the
    // test process. Exit code 2 means the drop failed, 1 a wrong answer.
    if (::geteuid() == 0 && ::setresuid(kUser, kUser, kUser) != 0) ::_exit(2);
    auto st = MayAccess(Principal{kUser + 1, kUser + 1, {kUser + 1}, ""}, AT_FDCWD, ".", R_OK);
    ::_exit(!st && st.error().Message().find("taking the identity of uid 1001") == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace orva::os::user
