#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "os/exec/chain.h"
#include "os/exec/lookpath.h"
#include "os/exec/program.h"
#include "os/exec/walk.h"

namespace orva::os::exec {
namespace {

using os::user::Controllers;
using os::user::Principal;

// A principal that stands for the members of a group (GroupOf): uid 65534
// with that group alone, named by its label.
bool IsGroup(const Principal& p) {
  return !p.label.empty() && p.uid == os::user::kNobody && p.groups.size() == 1;
}

// Whether every writer in `writers` is `user` itself.
bool OnlyBy(const Controllers& writers, const Principal& user) {
  for (const Principal& w : writers.principals()) {
    if (!w.label.empty() || w.uid != user.uid) return false;
  }
  return true;
}

// Why the chain may not run as the principal the setting gives, naming
// the first entry that someone else may change.
std::string Problem(const Chain& chain, const Principal* allowed) {
  for (const Finding& f : chain.findings) {
    if (allowed != nullptr && OnlyBy(f.writers, *allowed)) continue;
    return f.what + " is writable by " + f.writers.Describe();
  }
  return "";
}

// Who a root run starts the program as, from the controllers of the
// setting and the writers of the chain; nothing for root itself.
errors::Result<std::optional<Principal>> Decide(const Controllers& setting, const Chain& chain) {
  const auto& set = setting.principals();
  if (setting.RootAlone()) {
    if (std::string why = Problem(chain, nullptr); !why.empty()) return errors::Fail(why);
    if (!chain.not_as_root.empty()) return errors::Fail(chain.not_as_root);
    return std::optional<Principal>();
  }
  if (const Principal* user = setting.OnlyUser()) {
    if (std::string why = Problem(chain, user); !why.empty()) return errors::Fail(why);
    return std::optional<Principal>(*user);
  }
  if (set.size() == 1 && IsGroup(set.front())) {
    if (std::string why = Problem(chain, nullptr); !why.empty()) return errors::Fail(why);
    return std::optional<Principal>(set.front());
  }
  return errors::Fail("the setting that names it is controlled by " + setting.Describe() +
                      ", more than one user or group");
}

// A failure to open the program outside a root run, worded as a failed
// start would be.
errors::Error StartFailure(const std::string& path, const errors::Error& cause) {
  if (cause.Code() != 0) return errors::SystemError("fork/exec", path, cause.Code());
  return cause.Wrap("fork/exec " + path);
}

}  // namespace

errors::Result<Program> Prepare(std::string_view path_or_name, const Controllers& setting,
                                const os::user::Self& self) {
  Program program;
  program.path = ORVA_TRY(LookPath(path_or_name));
  const std::string refusing = "refusing to run " + program.path + " as root";

  auto walked = Walk(AT_FDCWD, "", program.path, WalkOptions{.collect = self.root});
  if (!walked) {
    if (self.root) return errors::Fail(walked.error().Wrap(refusing));
    return errors::Fail(StartFailure(program.path, walked.error()));
  }
  auto readable = OpenForReading(*walked);
  if (readable) {
    program.file = std::move(*readable);
    char magic[2] = {};
    program.script =
        ::pread(program.file.get(), magic, 2, 0) == 2 && magic[0] == '#' && magic[1] == '!';
  } else if (!self.root && readable.error().Code() == EACCES) {
    // Execute-only: the kernel may still run it, nobody reads it here.
    program.file = std::move(walked->entry);
  } else {
    if (self.root) return errors::Fail(readable.error().Wrap(refusing));
    return errors::Fail(StartFailure(program.path, readable.error()));
  }
  if (!self.root) return program;

  Chain chain;
  AddWritable(*walked, "", walked->name, chain);
  if (S_ISREG(walked->st.st_mode)) {
    ORVA_TRY_WRAP(ExamineChain(program.file.get(), *walked, chain), refusing);
  }
  program.as = ORVA_TRY_WRAP(Decide(setting, chain), refusing);
  return program;
}

}  // namespace orva::os::exec
