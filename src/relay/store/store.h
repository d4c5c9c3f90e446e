// The process database file: read whole, written whole.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "errors/errors.h"
#include "io/file/place.h"
#include "log/logger.h"
#include "relay/store/data.h"

namespace orva::relay::store {

// A database file opened and read before it is loaded, for a caller that
// looks at its bytes first: the file is read once, and the store that loads
// it replaces that very file.
class FileRead {
 public:
  // Opens the file at `path` as Load does. A missing file (or a link that
  // leads nowhere) is no file: it loads as an empty database.
  static errors::Result<FileRead> Open(const std::string& path);
  // The same for a file the caller looked up (io::file::Place::In in a
  // directory it holds, say), or the failure of that lookup: one that says
  // the file does not exist is no file, as for Open(path).
  static errors::Result<FileRead> Open(errors::Result<io::file::Place> found);

  FileRead(FileRead&&) noexcept;
  FileRead& operator=(FileRead&&) noexcept;
  ~FileRead();

  bool Exists() const;
  // The file's status when it was opened (zero without a file).
  const struct stat& Status() const;
  // Reads the whole file, as many bytes as its status said.
  errors::Status Read();
  // Reads the file from its start in pieces of at most `piece` bytes into
  // memory of its own, as many bytes as its status said, handing each piece
  // to `sink` until it returns false. Nothing is kept: Read reads the file
  // again. A file cut short while it is read fails as Read would.
  errors::Status ReadPieces(std::size_t piece,
                            const std::function<bool(std::string_view)>& sink) const;
  // What Read read; empty before it and without a file.
  std::string_view Bytes() const;

  // What the store keeps of the file (defined where the store is).
  struct State;
  State& state() { return *state_; }

 private:
  explicit FileRead(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class ProcessStore {
 public:
  virtual ~ProcessStore() = default;

  // Reads the database. A missing file is an empty database of the
  // current version; a file of another version is refused ("unsupported
  // version of the DB file (want: 4, have: 3)"); decoding errors name line
  // and character.
  virtual errors::Result<StoreData> Load() = 0;

  // As Load, from `file`, opened and read for this store's path: its bytes
  // are decoded instead of the file being read again, and given back on
  // the way (Bytes is empty afterwards).
  virtual errors::Result<StoreData> Load(FileRead file) = 0;

  // Replaces the file with `data` ("invalid version (have: %d, want: 4)"
  // for data of another version). The new content goes to a temporary
  // file in the same directory, which is synced and renamed into place;
  // failures read "failed to store data: <cause>".
  virtual errors::Status Store(const StoreData& data) = 0;
};

// Whether storing `data` would write exactly the bytes of the regular file
// at `place`, so that storing it would change nothing: the encoding the
// store writes is compared piece by piece as it is made, and stops at the
// first difference. Any failure (no such file, an encoding error) is "no".
bool StoresAs(const StoreData& data, const io::file::Place& place);

// A store for the file at `filepath`. Without a logger the store's debug
// entries go nowhere.
std::unique_ptr<ProcessStore> NewJSONStore(std::string filepath, log::LoggerPtr logger);

}  // namespace orva::relay::store
