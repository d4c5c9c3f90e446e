// What is started: the executable as an open descriptor, checked once, and
// the principal it runs as.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "errors/errors.h"
#include "os/fd/fd.h"
#include "os/user/principal.h"
#include "os/user/self.h"

namespace orva::os::exec {

// Made by Prepare; every run of it executes the very file that was
// examined then (execveat on `file`), whatever has been renamed over its
// name since.
struct Program {
  // The executable, opened for reading where that is allowed (O_PATH
  // otherwise); never inherited by other children.
  os::fd::Fd file;
  // The name it was found under, for messages and the child's argv[0].
  std::string path;
  // Who the child runs as: another principal (its groups, gid and uid are
  // set in the child before the exec), or nothing for the process itself.
  std::optional<os::user::Principal> as;
  // A "#!" script: its interpreter reads it through /dev/fd/N, so the
  // descriptor stays open across the exec.
  bool script = false;
};

// Finds `path_or_name` as LookPath does (same rules, same messages), opens
// it by walking its name from the working directory or "/" one component
// at a time (no getcwd, so a working directory of any depth will do), and
// decides who it runs as.
//
// `self` is not a root run: it runs as the process itself, unchecked.
//
// A root run weighs `setting` (who controls the setting that named the
// program) against the writers of its chain: the file, every directory
// and link on its resolution, each "#!" interpreter the same way, the ELF
// interpreter and the directories of DT_RPATH/DT_RUNPATH, and the
// interpreter of a matching binfmt_misc entry. Then:
//   - setting and chain root's alone: it runs as root;
//   - setting controlled by one user U alone, chain by root or U: as U;
//   - setting controlled by one group alone, chain by root alone: as that
//     group (uid 65534 with the group alone);
//   - anything else is refused: "refusing to run <path> as root: <name> is
//     writable by uid 1000 (u)", naming the entry and its writers. A "#!"
//     chain that finds its program through PATH ("#!/usr/bin/env x") never
//     runs as root.
errors::Result<Program> Prepare(std::string_view path_or_name,
                                const os::user::Controllers& setting,
                                const os::user::Self& self);

}  // namespace orva::os::exec
