#include "relay/store/store.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "encoding/json/json.h"
#include "encoding/json/stream.h"
#include "io/file/fd.h"
#include "io/file/file.h"
#include "os/cpus/cpus.h"
#include "relay/store/fast_load.h"
#include "testing/crashpoint/crashpoint.h"

namespace orva::relay::store {
namespace {

namespace json = ::orva::encoding::json;

// Only the version, read before the rest so that a file of another format
// is refused before its content is interpreted.
struct storeVersion {
  std::uint64_t Version = 0;

  static const json::Fields<storeVersion>& JsonFields() {
    static const json::Fields<storeVersion> fields{
        json::Field<&storeVersion::Version>("version"),
    };
    return fields;
  }
};

// Memory of its own for a file's bytes, for the quick reader: pages it has
// read may be given back to the system on the way (nothing reads them
// again), so that a large file is not held whole beside its records.
// The bytes are read into it rather than the file mapped, see ReadRange.
class FileBytes {
 public:
  explicit FileBytes(std::size_t size) : size_(size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) data_ = static_cast<char*>(p);
  }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  char* data() const { return data_; }
  std::string_view view() const { return {data_, size_}; }

 private:
  char* data_ = nullptr;
  std::size_t size_;
};

// Reads bytes [from, to) of a file of `size` bytes with pread(2). A file
// cut short meanwhile (truncated by another process, or on a FUSE file
// system whose daemon died) is an error to report, where a mapping of the
// file would kill the reader with SIGBUS at the first missing page.
errors::Status ReadRange(int fd, char* out, std::size_t from, std::size_t to, std::size_t size,
                         const std::string& path) {
  while (from < to) {
    const ssize_t n = ::pread(fd, out + from, to - from, static_cast<off_t>(from));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::Fail(errors::SystemError("read", path, errno));
    }
    if (n == 0) {
      return errors::Fail("read " + path + ": file cut short while it was read (" +
                          std::to_string(from) + " of " + std::to_string(size) + " bytes)");
    }
    from += static_cast<std::size_t>(n);
  }
  return {};
}

// Reads exactly `size` bytes, the file's length when it was opened. Most
// of the time goes into the first touch of each page of fresh memory,
// which a few threads do side by side (more only contend for the address
// space). A part whose thread cannot be started is read here.
errors::Status ReadExactly(int fd, char* out, std::size_t size, const std::string& path) {
  static constexpr std::size_t kMinPart = std::size_t{8} << 20;
  static constexpr std::size_t kMaxParts = 4;
  testing::crashpoint::Hit("before-read", path);
  const std::size_t parts = std::clamp<std::size_t>(
      size / kMinPart, 1, std::min<std::size_t>(kMaxParts, os::cpus::Usable()));
  std::vector<errors::Status> results(parts);
  auto read_part = [&](std::size_t i) {
    results[i] = ReadRange(fd, out, size * i / parts, size * (i + 1) / parts, size, path);
  };
  std::vector<std::thread> threads;
  threads.reserve(parts);
  for (std::size_t i = 1; i < parts; ++i) {
    try {
      threads.emplace_back(read_part, i);
    } catch (const std::system_error&) {
      read_part(i);
    }
  }
  read_part(0);
  for (std::thread& t : threads) t.join();
  // The first part that failed: for a file cut short, the one nearest its
  // new end.
  for (errors::Status& r : results) {
    if (!r) return r;
  }
  return {};
}

// A regular file open for reading, and its length then.
struct SizedFile {
  io::file::Fd fd;
  std::size_t size = 0;
};

// Nothing for a file that is not regular or reports no length: ReadAll
// refuses the one (a FIFO could block for ever) and reads the other (as
// /proc files) to its end.
std::optional<SizedFile> OpenSized(const std::string& path) {
  SizedFile file{io::file::Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK))};
  struct stat st {};
  if (!file.fd.valid() || ::fstat(file.fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size <= 0) {
    return std::nullopt;
  }
  file.size = static_cast<std::size_t>(st.st_size);
  return file;
}

// The quick reader on the file's bytes. Nothing when the file has no
// length or the quick reader is in doubt; an error when the read fails.
errors::Result<std::optional<StoreData>> LoadQuick(const std::string& path, std::uint64_t want) {
  const auto file = OpenSized(path);
  if (!file) return std::nullopt;
  const FileBytes bytes(file->size);
  if (bytes.data() == nullptr) return std::nullopt;
  if (auto read = ReadExactly(file->fd.get(), bytes.data(), file->size, path); !read) {
    return errors::Fail(read.error());
  }
  FastLoadOptions options;
  options.disposable = true;
  return FastLoad(bytes.view(), want, options);
}

// The whole text for the careful reader.
errors::Result<std::string> ReadText(const std::string& path) {
  const auto file = OpenSized(path);
  if (!file) return io::file::ReadAll(path);
  std::string text;
  errors::Status read;
  // Straight into the string, without zero-filling it first. (g++ 12's
  // library hands the operation the capacity, not the size asked for.)
  text.resize_and_overwrite(file->size, [&](char* p, std::size_t) {
    read = ReadExactly(file->fd.get(), p, file->size, path);
    return read ? file->size : 0;
  });
  if (!read) return errors::Fail(read.error());
  return text;
}

errors::Error UnsupportedVersion(std::uint64_t want, std::uint64_t have) {
  return errors::Error("unsupported version of the DB file (want: " + std::to_string(want) +
                       ", have: " + std::to_string(have) + ")");
}

// Reads the version first and the data only when the version fits.
errors::Result<StoreData> loadStepwise(std::string_view text, std::uint64_t want) {
  storeVersion found;
  if (auto st = json::Decode(text, found); !st) {
    return errors::Fail(json::FormatError(text, st.error()));
  }
  if (found.Version != want) return errors::Fail(UnsupportedVersion(want, found.Version));
  StoreData data = NewStoreData();
  if (auto st = json::Decode(text, data); !st) {
    return errors::Fail(json::FormatError(text, st.error()));
  }
  return data;
}

errors::Result<StoreData> load(const std::string& path, std::uint64_t want,
                               const log::LoggerPtr& logger) {
  StoreData data = NewStoreData();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return data;
    return errors::Fail(errors::SystemError("stat", path, errno));
  }
  auto quick = LoadQuick(path, want);
  if (!quick) return errors::Fail(quick.error());
  if (*quick) {
    logger->WithField("file", path)->Debug()->Log("Read data");
    return **std::move(quick);
  }
  // The careful reader decides, and positions what it finds.
  auto text = ReadText(path);
  if (!text) return errors::Fail(text.error());

  // The version decides how the rest is read, so it is checked before any
  // other field is trusted. A file without type errors gives the same
  // answer when it is decoded once as a whole, the version starting from 0
  // as it would on its own. After a type error the version has to be read
  // on its own, since its verdict comes first.
  data.Version = 0;
  auto whole = json::Decode(*text, data);
  if (!whole && whole.error().Detail<json::TypeError>() != nullptr) {
    auto stepwise = loadStepwise(*text, want);
    if (!stepwise) return stepwise;
    data = *std::move(stepwise);
  } else if (!whole) {
    return errors::Fail(json::FormatError(*text, whole.error()));
  } else if (data.Version != want) {
    return errors::Fail(UnsupportedVersion(want, data.Version));
  }
  logger->WithField("file", path)->Debug()->Log("Read data");
  return data;
}

errors::Status store(const std::string& path, const StoreData& data,
                     const log::LoggerPtr& logger) {
  auto st = io::file::ReplaceFileWith(path, [&data](int fd, const std::string& temp_path) {
    // Straight to the file: a large database is never held a second time
    // as text.
    return json::StreamTo(
        [fd, &temp_path](std::string_view text) { return io::file::WriteAll(fd, text, temp_path); },
        data);
  });
  if (!st) return st;
  logger->WithField("file", path)->Debug()->Log("Stored data");
  return {};
}

class jsonStore final : public ProcessStore {
 public:
  jsonStore(std::string filepath, std::string ffversion, log::LoggerPtr logger)
      : filepath_(std::move(filepath)),
        ffversion_(std::move(ffversion)),
        logger_(logger ? std::move(logger) : log::New("")) {}

  errors::Result<StoreData> Load() override {
    std::unique_lock lock(lock_);
    auto data = load(filepath_, version, logger_);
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
    std::shared_lock lock(lock_);
    if (auto st = store(filepath_, data, logger_); !st) {
      return errors::Fail(errors::Wrap("failed to store data", st.error()));
    }
    return {};
  }

 private:
  std::string filepath_;
  std::string ffversion_;
  log::LoggerPtr logger_;
  std::shared_mutex lock_;
};

}  // namespace

std::unique_ptr<ProcessStore> NewJSONStore(std::string filepath, std::string ffversion,
                                           log::LoggerPtr logger) {
  return std::make_unique<jsonStore>(std::move(filepath), std::move(ffversion), std::move(logger));
}

}  // namespace orva::relay::store
