// File helpers shared by the JSON file stores and the database backup.
//
// Errors of system calls read like "open /path/db.json: no such file or
// directory" (errors::SystemError) and carry their errno.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "errors/errors.h"

namespace orva::io::file {

// Copies the bytes of `source` to `destination`, creating it (0666 before
// the umask) or truncating it. Fails with "failed to open source file: %w",
// "failed to create destination file: %w" or "failed to copy data from
// source to destination: %w"; after a failed copy the destination path is
// removed. Permission bits, owner and times are not carried over. Copying a
// file onto itself is refused ("failed to create destination file: ...")
// rather than truncating it.
errors::Status Copy(std::string_view source, std::string_view destination);

// Renames `source` to `destination`, falling back to Copy and removing the
// source when the system cannot rename (for example across file systems).
// A failed Copy is returned unchanged and leaves the source in place; when
// the source cannot be removed afterwards, "failed to remove source file: %w"
// is returned and both names hold the data (the destination's old content
// was already replaced by the copy, so removing it would lose everything).
errors::Status Rename(std::string_view source, std::string_view destination);

// A file created by CreateTemp; the caller closes `fd` and removes `path`.
struct TempFile {
  int fd = -1;
  std::string path;
};

// Creates a new file exclusively (O_CREAT|O_EXCL, mode 0600) in `dir`,
// named `pattern` with random decimal digits appended, or put in place of
// the last '*' when the pattern has one. An empty `dir` means the system's
// temporary directory. Fails with the open error ("open <name>: ...").
errors::Result<TempFile> CreateTemp(std::string_view dir, std::string_view pattern);

// The whole content of the file at `path`. Anything but a regular file (or
// a directory, which fails with the read's own error) is refused with
// "open <path>: not a regular file": a FIFO or a device could block or
// never end.
errors::Result<std::string> ReadAll(const std::string& path);

// Writes all of `data` to `fd`; fails with "write <path>: ...".
errors::Status WriteAll(int fd, std::string_view data, std::string_view path);

// The directory part of `path`: everything before the last '/' (trailing
// slashes dropped, "/" for a file in the root), "." when there is no '/'.
std::string Dir(std::string_view path);
// The part after the last '/'.
std::string Base(std::string_view path);

struct ReplaceOptions {
  // Where the temporary file is created; empty means Dir(target). Only a
  // directory on the target's file system gives an atomic replace.
  std::string temp_dir;
  // Base of the temporary's name; empty means Base(target).
  std::string temp_pattern;
};

// Writes the new content of `target` to a temporary file (CreateTemp),
// fsyncs and closes it, moves it onto `target` with Rename and fsyncs the
// target's directory (and the target itself when the temporary was made
// elsewhere, as Rename may have copied it). The temporary is gone on every
// way out. Each step's error is returned unchanged (creation: "open ...",
// write: "write ...", "sync ...", "close ...", or Rename's error), so that
// callers can wrap it in their own message. After a rename the target has
// the temporary's permission bits 0600. A `target` that is a symbolic link
// to an existing file stays one: that file is replaced, with the temporary
// made in its directory. A dangling link is replaced by the new file.
errors::Status ReplaceFile(std::string_view target, std::string_view data,
                           const ReplaceOptions& options = {});

// As ReplaceFile, with the content produced by `write` on the open
// temporary (`fd`, `temp_path`); an error of `write` is returned unchanged.
using WriteFunc = std::function<errors::Status(int fd, const std::string& temp_path)>;
errors::Status ReplaceFileWith(std::string_view target, const WriteFunc& write,
                               const ReplaceOptions& options = {});

// Copies `source` to `destination` so that `destination` only ever holds
// either its old content or the complete copy: the bytes go to a temporary
// (0600) in the destination's directory, which is fsynced and renamed into
// place, then the directory is fsynced. Fails with "failed to open source
// file: %w" (also "open <source>: not a regular file" for a FIFO, socket
// or device), "failed to create destination file: %w" (the temporary),
// "failed to copy data from source to destination: %w" (copy, sync or
// close) or "failed to rename destination file: %w"; a failed sync of the
// directory afterwards is returned as it is ("sync <dir>: ...").
errors::Status CopyDurable(std::string_view source, std::string_view destination);

}  // namespace orva::io::file
