/*
 * Compares text with a file without loading the file. One Comparison follows the file from its
 * start: each piece given to Add is checked against the next bytes, and Equal then asks whether
 * the file's end was reached. SameBytes gives it a single piece, StoresAs the encoder's output as
 * it comes.
 */
#include "app/migrate/same_bytes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "encoding/json/json.h"
#include "encoding/json/stream.h"
#include "io/file/file.h"

namespace orva::app::migrate {
namespace {

// The text given so far against the start of a file.
class Comparison {
 public:
  // `equal_` turns true only once a regular file is open, so after an early return Add never
  // touches the empty `file_`.
  explicit Comparison(const std::string& path) {
    auto place = io::file::Place::Resolve(path);
    if (!place) return;
    auto file = io::file::OpenData(*place);
    if (!file || !S_ISREG(file->st.st_mode)) return;
    size_ = static_cast<std::size_t>(std::max<off_t>(file->st.st_size, 0));
    file_.emplace(std::move(*file));
    equal_ = true;
  }

  // Whether the text so far, with `piece`, still matches the file.
  bool Add(std::string_view piece) {
    // `at_` never passes `size_`, so the subtraction can't wrap. With 8 of 10 bytes matched, a
    // piece of 3 fails without a read.
    if (!equal_ || piece.size() > size_ - at_) return equal_ = false;
    for (std::size_t done = 0; done < piece.size();) {
      const std::size_t want = std::min(piece.size() - done, buffer_.size());
      const ssize_t n = ::pread(file_->fd.get(), buffer_.data(), want, static_cast<off_t>(at_));
      if (n < 0 && errno == EINTR) continue;
      // Zero means the file ended before its recorded size. A short read is compared as far as it
      // goes, and the loop fetches the rest.
      if (n <= 0 || std::memcmp(buffer_.data(), piece.data() + done, static_cast<std::size_t>(n)) != 0) {
        return equal_ = false;
      }
      done += static_cast<std::size_t>(n);
      at_ += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Whether the text given is the whole file.
  bool Equal() const { return equal_ && at_ == size_; }

 private:
  std::optional<io::file::DataFile> file_;
  std::size_t size_ = 0;
  std::size_t at_ = 0;
  bool equal_ = false;
  std::vector<char> buffer_ = std::vector<char>(std::size_t{1} << 16);
};

}  // namespace

bool SameBytes(std::string_view bytes, const std::string& path) {
  Comparison comparison(path);
  return comparison.Add(bytes) && comparison.Equal();
}

bool StoresAs(const relay::store::StoreData& data, const std::string& path) {
  Comparison comparison(path);
  const auto compared = encoding::json::StreamTo(
      [&comparison](std::string_view text) -> errors::Status {
        // This error only stops the encoder early; the caller sees false.
        if (!comparison.Add(text)) return errors::Fail("differs");
        return {};
      },
      data);
  return compared && comparison.Equal();
}

}  // namespace orva::app::migrate
