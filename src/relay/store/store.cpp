#include "relay/store/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "encoding/json/json.h"
#include "encoding/json/stream.h"
#include "io/file/content.h"
#include "io/file/file.h"
#include "relay/store/decode.h"

namespace orva::relay::store {
namespace {

namespace json = ::orva::encoding::json;

// The large maps of a large file are read in shares on the CPUs the
// process may use, giving back the text's pages as its shares are read, so
// that the text and its records are not held in full at once.
const json::DecodeOptions kSharesGivingBack{.give_back_read_text = true};

// Where the file was found and which file it was, so that the store
// replaces exactly what was loaded.
struct Source {
  std::optional<io::file::Place> place;
  std::optional<io::file::FileId> id;
};

}  // namespace

struct FileRead::State {
  std::string path;
  Source source;
  // Opened once (a FIFO, a device or a file of procfs or sysfs refused),
  // and every read reads that one descriptor. None: no file.
  std::optional<io::file::DataFile> file;
  bool read = false;
  // The bytes, no more than the file's status said, in memory of their
  // own: the decoder gives its pages back as it goes.
  io::file::ReadBuffer text;
};

FileRead::FileRead(std::unique_ptr<State> state) : state_(std::move(state)) {}
FileRead::FileRead(FileRead&&) noexcept = default;
FileRead& FileRead::operator=(FileRead&&) noexcept = default;
FileRead::~FileRead() = default;

errors::Result<FileRead> FileRead::Open(const std::string& path) {
  return Open(io::file::Place::Resolve(path));
}

errors::Result<FileRead> FileRead::Open(errors::Result<io::file::Place> place) {
  auto state = std::make_unique<State>();
  if (place) state->path = place->given();
  if (!place) {
    if (errors::IsNotExist(place.error())) return FileRead(std::move(state));
    return errors::Fail(place.error());
  }
  auto file = io::file::OpenData(*place);
  if (!file && errors::IsNotExist(file.error())) {
    // No file, or a link that leads nowhere (replaced by the store).
    state->source.id = place->Id().value_or(io::file::FileId{});
    state->source.place.emplace(std::move(*place));
    return FileRead(std::move(state));
  }
  if (!file) return errors::Fail(file.error());
  state->source.place.emplace(std::move(*place));
  state->source.id = io::file::FileId::Of(file->st);
  state->file.emplace(std::move(*file));
  return FileRead(std::move(state));
}

bool FileRead::Exists() const { return state_->file.has_value(); }

const struct stat& FileRead::Status() const {
  static const struct stat kNone {};
  return state_->file ? state_->file->st : kNone;
}

errors::Status FileRead::Read() {
  State& s = *state_;
  if (s.read || !s.file) return {};
  s.read = true;
  auto contents = io::file::ReadDataToBuffer(*s.file, s.path);
  if (!contents) return errors::Fail(contents.error());
  s.text = std::move(contents->bytes);
  return {};
}

errors::Status FileRead::ReadPieces(std::size_t piece,
                                   const std::function<bool(std::string_view)>& sink) const {
  const State& s = *state_;
  if (!s.file) return {};
  if (S_ISDIR(s.file->st.st_mode)) return errors::Fail(errors::SystemError("read", s.path, EISDIR));
  const std::size_t size = static_cast<std::size_t>(std::max<off_t>(s.file->st.st_size, 0));
  std::vector<char> buffer(std::max<std::size_t>(piece, 1));
  for (std::size_t done = 0; done < size;) {
    const std::size_t want = std::min(buffer.size(), size - done);
    const ssize_t n = ::pread(s.file->fd.get(), buffer.data(), want, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errors::Fail(errors::SystemError("read", s.path, errno));
    if (n == 0) {
      return errors::Fail(errors::Error("read " + s.path + ": file cut short while it was read (" +
                                        std::to_string(done) + " of " + std::to_string(size) +
                                        " bytes)"));
    }
    done += static_cast<std::size_t>(n);
    if (!sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return {};
  }
  return {};
}

std::string_view FileRead::Bytes() const { return state_->text.view(); }

namespace {

// Decodes the file that `read` holds, which is then given back: a fault
// is placed without it, and the file is not read again.
errors::Result<StoreData> load(FileRead::State& read, std::uint64_t want,
                               const log::LoggerPtr& logger) {
  if (!read.file) return NewStoreData();
  const io::file::ReadBuffer text = std::move(read.text);
  auto data = DecodeDatabase(text.view(), want, kSharesGivingBack);
  if (!data) return data;
  logger->WithField("file", read.path)->Debug()->Log("Read data");
  return data;
}

// The file's text, made piece by piece into `sink`: a large database is
// never held a second time as text.
errors::Status Encode(const StoreData& data,
                      const json::Sink& sink) {
  return json::StreamTo(sink, data);
}

errors::Status store(const std::string& path, const StoreData& data,
                     const log::LoggerPtr& logger, const Source& source) {
  const io::file::WriteFunc write = [&data](int fd, const std::string& temp_path) {
    return Encode(data, [fd, &temp_path](std::string_view text) {
      return io::file::WriteAll(fd, text, temp_path);
    });
  };
  io::file::ReplaceOptions options;
  options.expect = source.id;
  auto st = source.place ? io::file::ReplaceFileWith(*source.place, write, options)
                         : io::file::ReplaceFileWith(path, write);
  if (!st) return st;
  logger->WithField("file", path)->Debug()->Log("Stored data");
  return {};
}

class jsonStore final : public ProcessStore {
 public:
  jsonStore(std::string filepath, log::LoggerPtr logger)
      : filepath_(std::move(filepath)), logger_(logger ? std::move(logger) : log::New("")) {}

  errors::Result<StoreData> Load() override {
    auto file = FileRead::Open(filepath_);
    if (!file) {
      source_ = Source{};
      return errors::Fail(file.error());
    }
    return Load(*std::move(file));
  }

  errors::Result<StoreData> Load(FileRead file) override {
    FileRead::State& read = file.state();
    source_ = std::move(read.source);
    if (auto st = file.Read(); !st) return errors::Fail(st.error());
    auto data = load(read, version, logger_);
    if (!data) return data;
    // A file that says "process": null still has a process map.
    if (!data->Process) data->Process.emplace();
    return data;
  }

  errors::Status Store(const StoreData& data) override {
    if (data.Version != version) {
      return errors::Fail("invalid version (have: " + std::to_string(data.Version) +
                          ", want: " + std::to_string(version) + ")");
    }
    if (auto st = store(filepath_, data, logger_, source_); !st) {
      return errors::Fail(errors::Wrap("failed to store data", st.error()));
    }
    return {};
  }

 private:
  std::string filepath_;
  log::LoggerPtr logger_;
  Source source_;  // of the last Load; a store without one takes the path
};

}  // namespace

bool StoresAs(const StoreData& data, const io::file::Place& place) {
  io::file::ContentMatch match(place);
  if (!match.Opened()) return false;
  const auto compared = Encode(data, [&match](std::string_view text) -> errors::Status {
    if (!match.Add(text)) return errors::Fail("differs");
    return {};
  });
  return compared && match.Matches();
}

std::unique_ptr<ProcessStore> NewJSONStore(std::string filepath, log::LoggerPtr logger) {
  return std::make_unique<jsonStore>(std::move(filepath), std::move(logger));
}

}  // namespace orva::relay::store
