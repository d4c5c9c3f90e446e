// File helpers shared by the JSON file stores and the database backup.
//
// Errors of system calls read like "open /path/db.json: no such file or
// directory" (errors::SystemError) and carry their errno.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "errors/errors.h"
#include "io/file/place.h"
#include "io/file/read_buffer.h"
#include "os/fd/fd.h"
#include "os/interrupt/interrupt.h"

namespace orva::io::file {

// Paths are resolved once (Place, place.h), with root's rule for ways that
// others may have laid, and every step after that works relative to the
// directory found, never through a name again.

// A data file open for reading, with its status from when it was opened.
struct DataFile {
  os::fd::Fd fd;
  struct stat st {};
};

// The one check for data files (what is read, copied or backed up): a
// regular file, or a directory (whose read then fails with its own error),
// and none of procfs or sysfs. A FIFO, socket or device could block or
// never end and gives "open <path>: not a regular file"; a file of procfs
// or sysfs (/proc/self/pagemap claims hundreds of GiB, /proc/self/environ
// holds secrets) gives "open <path>: not a data file (procfs)" or
// "(sysfs)".
errors::Status CheckDataFile(int fd, const struct stat& st, std::string_view path);

// Opens the file at `place` for reading, without following a link there,
// and applies CheckDataFile. A dangling link is "no such file or
// directory". Fails with "open <path>: ..." (the path as given).
errors::Result<DataFile> OpenData(const Place& place);

// A whole data file as read: its bytes, and which file they came from (for
// ReplaceOptions::expect, so that only the file read is ever replaced).
struct Contents {
  std::string bytes;
  FileId id;
};

// The one read of a whole data file. The file is opened once at `place`
// (OpenData: no link followed there, FIFOs, devices, sockets, procfs and
// sysfs refused), and exactly as many bytes are read as its status said
// when it was opened (st_size), a large file in parts on several threads
// side by side (the first touch of fresh memory is most of the cost). A
// file that grows meanwhile is read no further; one that is cut short
// (another process truncates it, a FUSE daemon dies) fails with "read
// <path>: file cut short while it was read (<done> of <size> bytes)" where
// a mapping would have died of SIGBUS. A directory fails with "read <path>:
// is a directory". The failures of the open keep their errno, so that a
// missing file or a link that leads nowhere is errors::IsNotExist.
errors::Result<Contents> ReadData(const Place& place);
// The same read of a data file the caller opened under stricter rules of
// its own (after CheckDataFile); `path` names it in messages.
errors::Result<Contents> ReadData(const DataFile& file, std::string_view path);

// As ReadData(file, path), into a ReadBuffer: for a large file whose
// reader gives its pages back as it goes.
struct BufferContents {
  ReadBuffer bytes;
  FileId id;
};
errors::Result<BufferContents> ReadDataToBuffer(const DataFile& file, std::string_view path);

// The bytes of the data file at `path` (Place::Resolve, then ReadData), for
// callers that never write it back.
errors::Result<std::string> ReadAll(const std::string& path);

// The whole content of a file the system makes up, such as /proc/stat, a
// control-group file or /proc/asound/cards, which reports no length: read
// to its end, `chunk` bytes at a time. Only a regular file is read ("open
// <path>: not a regular file" otherwise). Not for data files: those go
// through ReadData.
inline constexpr std::size_t kSystemFileChunk = std::size_t{1} << 16;
errors::Result<std::string> ReadSystemFile(const std::string& path,
                                           std::size_t chunk = kSystemFileChunk);

// Whether `path` opens for reading now: a probe of what the system offers
// (a control-group file, a directory), with nothing read; a FIFO does not
// hold it up.
bool Opens(const std::string& path);

// Copies the bytes of `source` to `destination`, creating it (0666 before
// the umask) or truncating it. Fails with "failed to open source file: %w",
// "failed to create destination file: %w" or "failed to copy data from
// source to destination: %w"; after a failed copy the destination path is
// removed. Permission bits, owner and times are not carried over. Copying a
// file onto itself is refused ("failed to create destination file: ...")
// rather than truncating it. The source is a data file (CheckDataFile);
// a link as destination is followed when it leads to a file.
errors::Status Copy(std::string_view source, std::string_view destination);

// Renames `source` to `destination` (neither followed when it is a link).
// When the system cannot rename (across file systems, or EBUSY onto a file
// that is a mount point, as a container's single-file volume is), the bytes
// of `source` are written into `destination` instead and the source is
// removed.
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
// Only a regular file is written over ("open <destination>: not a regular
// file").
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
  os::fd::Fd fd;
  std::string path;
  std::unique_ptr<os::interrupt::TempGuard> guard;
};

// Creates a new file exclusively (O_CREAT|O_EXCL, mode 0600) in `dir`,
// named `pattern` with random decimal digits appended, or put in place of
// the last '*' when the pattern has one. The part before the digits is
// shortened where the name would pass NAME_MAX. An empty `dir` means the
// system's temporary directory. Fails with the open error ("open <name>:
// ...").
errors::Result<TempFile> CreateTemp(std::string_view dir, std::string_view pattern);

// Whether `a` and `b` are both regular data files holding the same bytes.
// Any error (either missing, unreadable, not a regular file) counts as
// "no", so that a caller that removes a copy when it equals the original
// only ever does so when the original is known to be intact.
bool SameContent(const std::string& a, const std::string& b);
bool SameContent(const Place& a, const Place& b);

// The directory held by `dir` (a directory's place, Place::ResolveDir),
// open for reading: for flock, which the walk's O_PATH descriptor does not
// allow. The same directory, whatever its path names by now. Fails with
// "open <dir>: ...".
errors::Result<os::fd::Fd> OpenDir(const Place& dir);

// What became of a file that was to be removed again (RemoveMade).
enum class Removal {
  kRemoved,   // the name held the file made, and is gone
  kGone,      // nothing has the name any more
  kReplaced,  // the name holds another file now, which was left alone
};

// Removes `name` from the directory held by `dir` only while that name
// still holds the file `made` (the one a copy or replace made; its device
// and inode compared, the name's own link not followed), then makes the
// removal durable: a file that comes back after a crash could pass for
// something this run finished. Another file put under the name meanwhile
// (another run's, where the directory cannot be locked) is never removed.
// A directory that cannot be synced (SyncDir) has nothing more to offer:
// the name is gone either way. Fails with "remove <dir>/<name>: ..." (the
// directory as given).
errors::Result<Removal> RemoveMade(const Place& dir, std::string_view name, const FileId& made);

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
  // Where the temporary file is created; empty means the target's
  // directory. Only a directory on the target's file system gives an
  // atomic replace.
  std::string temp_dir;
  // Base of the temporary's name; empty means the target's name.
  std::string temp_pattern;
  // The file that was read and is now to be replaced (FileId::Of its
  // status, or FileId{} when there was none). When set, the name must
  // still hold that very file right before the rename (and, for a rewrite
  // in place, the file opened for it must be that file); otherwise nothing
  // changes and the replace fails with "<path> was replaced while it was
  // being read".
  std::optional<FileId> expect;
};

// Writes the new content of `target` to a temporary file (in the target's
// directory unless `options` say otherwise), fsyncs it, moves it onto
// `target` (renameat, relative to the directory held) and fsyncs the
// target's directory. Where the file system supports unnamed files
// (O_TMPFILE: ext4, xfs, btrfs, tmpfs) the content goes into one that gets
// its name (the pattern with random digits, as CreateTemp makes) only just
// before the rename, so that even SIGKILL or a power cut during the write
// leaves nothing behind; elsewhere the temporary is named from the start.
// While it has a name, a terminating signal removes it, and it is gone on
// every way out.
//
// The temporary is created owner-only (0600: the content may be secret)
// and, once the content is written and before the sync and the name,
// given what the server beside this tool needs to go on reading and
// writing the file: the owner, group, permission bits (without setuid and
// setgid) and access ACL of the regular file it replaces (KeepMetadata,
// metadata.h), or where there is none, the owner and group of the
// directory, with group read and write (0660) where the directory is
// group-writable (NewFileMetadata: a caller that is not root keeps a file
// it cannot give away as its own). What cannot be set stops the replace
// before the rename, with the old file left as it was: "chown <temp>: ...",
// "chmod <temp>: ...", "set ACL <temp>: ..." (only a file system without
// owners, such as FAT, passes without them). The replaced file is opened
// for reading for its ACL ("open <path>: ...").
//
// Each step's error is returned unchanged (creation: "open ...", write:
// "write ...", "chown ...", "sync ...", naming: "link ...", "close ...", or
// Rename's error), so that callers can wrap it in their own message. When
// the rename has to give way to writing over the target in place (a mount
// point, another file system), the bytes come from the temporary's own
// descriptor, never from its name, the target keeps its inode, owner,
// permission bits and ACL and is not replaced atomically (see Rename); the
// temporary is then given nothing. A `target` that is a symbolic link to an existing file stays
// one: that file is replaced, with the temporary made in its directory. A
// dangling link is replaced by the new file.
errors::Status ReplaceFile(std::string_view target, std::string_view data,
                           const ReplaceOptions& options = {});
errors::Status ReplaceFile(const Place& target, std::string_view data,
                           const ReplaceOptions& options = {});

// As ReplaceFile, with the content produced by `write` on the open
// temporary (`fd`, and the name it has or will get, for messages); an error
// of `write` is returned unchanged.
using WriteFunc = std::function<errors::Status(int fd, const std::string& temp_path)>;
errors::Status ReplaceFileWith(std::string_view target, const WriteFunc& write,
                               const ReplaceOptions& options = {});
errors::Status ReplaceFileWith(const Place& target, const WriteFunc& write,
                               const ReplaceOptions& options = {});

// Copies `source` to `destination`, which must not exist yet, so that
// `destination` is either absent or the complete copy: the bytes go to a
// temporary (unnamed where the file system allows, as in ReplaceFile) in
// the destination's directory, which gets the owner, group, permission
// bits and access ACL of `source` (KeepMetadata, metadata.h: what cannot be
// set fails as below, with no destination), is fsynced and moved into
// place without ever replacing a file (renameat2 with RENAME_NOREPLACE, or
// link and unlink where that flag is not supported), then the directory is
// fsynced. Fails with "failed to open source file: %w" (also
// CheckDataFile's refusals), "failed to create destination file: %w" (the
// temporary), "failed to copy data from source to destination: %w" (copy,
// owner, mode, ACL, sync or close) or "failed to rename destination file:
// %w"; an existing destination is left as it is and
// gives the last one with "file exists" (EEXIST, errors::Error::Is). A
// failed sync of the directory afterwards is returned as it is ("sync
// <dir>: ...").
//
// `copied`, when given, is raised by the bytes copied as the copy goes on
// (another thread may read it to report progress); a copy that fails
// half-way leaves it at what was copied by then.
errors::Status CopyDurable(std::string_view source, std::string_view destination,
                           std::atomic<std::uint64_t>* copied = nullptr);
// The same copy between two names in the directory held by `dir` (a
// directory's place, Place::ResolveDir; the source found as Place::In
// finds it, the destination's own link not followed), so that both stay
// in the directory first resolved. `made`, when given, is set to the file
// that got the destination's name as soon as it has it, also when the
// sync of the directory afterwards fails (for RemoveMade).
errors::Status CopyDurable(const Place& dir, std::string_view source,
                           std::string_view destination,
                           std::atomic<std::uint64_t>* copied = nullptr, FileId* made = nullptr);

}  // namespace orva::io::file
