// File helpers shared by the JSON file stores and the database backup.
//
// Errors of system calls read like "open /path/db.json: no such file or
// directory" (errors::SystemError) and carry their errno.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "errors/errors.h"
#include "io/file/fd.h"
#include "os/interrupt/interrupt.h"

namespace orva::io::file {

// Copies the bytes of `source` to `destination`, creating it (0666 before
// the umask) or truncating it. Fails with "failed to open source file: %w",
// "failed to create destination file: %w" or "failed to copy data from
// source to destination: %w"; after a failed copy the destination path is
// removed. Permission bits, owner and times are not carried over. Copying a
// file onto itself is refused ("failed to create destination file: ...")
// rather than truncating it.
errors::Status Copy(std::string_view source, std::string_view destination);

// Renames `source` to `destination`. When the system cannot rename (across
// file systems, or EBUSY onto a file that is a mount point, as a container's
// single-file volume is), the bytes of `source` are written into
// `destination` instead and the source is removed.
//
// A destination that exists is then rewritten in place, not atomically:
// the space for the new content is reserved first (fallocate, or where that
// is missing by writing zeros past the old end), so that a full file system
// fails with "failed to reserve space for destination file, which is
// unchanged: %w" before a byte of the old content changes; then the data is
// written over the old, flushed, cut to its new length and flushed again.
// The file keeps its inode, owner and permission bits. A failure after the
// overwrite began leaves it incomplete, and the message says so ("failed to
// copy data from source to destination: <destination> was rewritten in
// place and is incomplete: %w"). A destination that did not exist is
// created (0666 before the umask) and removed again when the copy fails.
//
// The other failures read as Copy's ("failed to open source file: %w",
// "failed to create destination file: %w", "failed to copy data from source
// to destination: %w"); any failure of the copy leaves the source in place.
// When the source cannot be removed afterwards, "failed to remove source
// file: %w" is returned and both names hold the data (the destination's old
// content was already replaced, so removing it would lose everything).
errors::Status Rename(std::string_view source, std::string_view destination);

// A file created by CreateTemp: `fd` is closed with it, and the caller
// removes `path`. Until `guard` is reset (once the name was renamed away)
// or the TempFile is dropped, a terminating signal (SIGTERM, SIGINT,
// SIGHUP) removes `path`.
struct TempFile {
  Fd fd;
  std::string path;
  std::unique_ptr<os::interrupt::TempGuard> guard;
};

// Creates a new file exclusively (O_CREAT|O_EXCL, mode 0600) in `dir`,
// named `pattern` with random decimal digits appended, or put in place of
// the last '*' when the pattern has one. An empty `dir` means the system's
// temporary directory. Fails with the open error ("open <name>: ...").
errors::Result<TempFile> CreateTemp(std::string_view dir, std::string_view pattern);

// The whole content of the file at `path`. Anything but a regular file (or
// a directory, which fails with the read's own error) is refused with
// "open <path>: not a regular file": a FIFO or a device could block or
// never end. The bytes are read straight into the result, sized from the
// file's length, so that a large file costs one pass; files that report no
// length (/proc) are read to their end all the same.
errors::Result<std::string> ReadAll(const std::string& path);

// Whether `a` and `b` are both regular files holding the same bytes. Any
// error (either missing, unreadable, not a regular file) counts as "no", so
// that a caller that removes a copy when it equals the original only ever
// does so when the original is known to be intact.
bool SameContent(const std::string& a, const std::string& b);

// Makes a change among the entries of `dir` (a file created, renamed or
// removed) durable. File systems that cannot sync a directory say so with
// EINVAL or ENOTSUP, which count as success: nothing more can be done
// there. Fails with "open <dir>: ..." or "sync <dir>: ...".
errors::Status SyncDir(const std::string& dir);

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

// Writes the new content of `target` to a temporary file (in the target's
// directory unless `options` say otherwise), fsyncs it, moves it onto
// `target` with Rename and fsyncs the target's directory. Where the file
// system supports unnamed files (O_TMPFILE: ext4, xfs, btrfs, tmpfs) the
// content goes into one that gets its name (the pattern with random
// digits, as CreateTemp makes) only just before the rename, so that even
// SIGKILL or a power cut during the write leaves nothing behind; elsewhere
// the temporary is named from the start. While it has a name, a
// terminating signal removes it, and it is gone on every way out.
//
// The temporary gets the owner and group of the file it replaces (fchown;
// refused without privilege, which is ignored: the file is then the
// caller's) and the permission bits 0600. Each step's error is returned
// unchanged (creation: "open ...", write: "write ...", "chown ...",
// "sync ...", naming: "link ...", "close ...", or Rename's error), so that
// callers can wrap it in their own message. When Rename has to write over
// the target in place (a mount point, another file system), the target
// keeps its inode, owner and permission bits and is not replaced
// atomically (see Rename). A `target` that is a symbolic link to an
// existing file stays one: that file is replaced, with the temporary made
// in its directory. A dangling link is replaced by the new file.
errors::Status ReplaceFile(std::string_view target, std::string_view data,
                           const ReplaceOptions& options = {});

// As ReplaceFile, with the content produced by `write` on the open
// temporary (`fd`, and the name it has or will get, for messages); an error
// of `write` is returned unchanged.
using WriteFunc = std::function<errors::Status(int fd, const std::string& temp_path)>;
errors::Status ReplaceFileWith(std::string_view target, const WriteFunc& write,
                               const ReplaceOptions& options = {});

// Copies `source` to `destination`, which must not exist yet, so that
// `destination` is either absent or the complete copy: the bytes go to a
// temporary (0600, the owner and group of `source`; unnamed where the file
// system allows, as in ReplaceFile) in the destination's directory, which
// is fsynced and moved into place without ever replacing a file
// (renameat2 with RENAME_NOREPLACE, or link and unlink where that flag is
// not supported), then the directory is fsynced. Fails with "failed to
// open source file: %w" (also "open <source>: not a regular file" for a
// FIFO, socket or device), "failed to create destination file: %w" (the
// temporary), "failed to copy data from source to destination: %w" (copy,
// sync or close) or "failed to rename destination file: %w"; an existing
// destination is left as it is and gives the last one with "file exists"
// (EEXIST, errors::Error::Is). A failed sync of the directory afterwards
// is returned as it is ("sync <dir>: ...").
//
// `copied`, when given, is raised by the bytes copied as the copy goes on
// (another thread may read it to report progress); a copy that fails
// half-way leaves it at what was copied by then.
errors::Status CopyDurable(std::string_view source, std::string_view destination,
                           std::atomic<std::uint64_t>* copied = nullptr);

}  // namespace orva::io::file
