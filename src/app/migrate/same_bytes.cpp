/*
 * Compares text with a file through a running offset, so a caller can supply the text whole or as
 * an encoder produces it. Both helpers need Equal after the last piece, because Add also accepts a
 * mere prefix of the file.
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
ByteComparison::ByteComparison(const std::string& path) {
  auto place = io::file::Place::Resolve(path);
  if (!place) return;
  auto file = io::file::OpenData(*place);
  if (!file || !S_ISREG(file->st.st_mode)) return;
  size_ = static_cast<std::size_t>(std::max<off_t>(file->st.st_size, 0));
  file_.emplace(std::move(*file));
  equal_ = true;
}

bool ByteComparison::Add(std::string_view piece) {
  // at_ never passes size_, so the subtraction cannot wrap. With 10 bytes in the file and 8
  // matched, a 3-byte piece differs without a read.
  if (!equal_ || piece.size() > size_ - at_) return equal_ = false;
  if (buffer_.empty()) buffer_.resize(std::size_t{1} << 16);
  for (std::size_t done = 0; done < piece.size();) {
    const std::size_t want = std::min(piece.size() - done, buffer_.size());
    const ssize_t n = ::pread(file_->fd.get(), buffer_.data(), want, static_cast<off_t>(at_));
    if (n < 0 && errno == EINTR) continue;
    // A short read is fine, as only n bytes are compared; zero means the file ended before its
    // recorded size.
    if (n <= 0 ||
        std::memcmp(buffer_.data(), piece.data() + done, static_cast<std::size_t>(n)) != 0) {
      return equal_ = false;
    }
    done += static_cast<std::size_t>(n);
    at_ += static_cast<std::size_t>(n);
  }
  return true;
}

bool SameBytes(std::string_view bytes, const std::string& path) {
  ByteComparison comparison(path);
  return comparison.Add(bytes) && comparison.Equal();
}

bool StoresAs(const relay::store::StoreData& data, const std::string& path) {
  ByteComparison comparison(path);
  const auto compared = encoding::json::StreamTo(
      [&comparison](std::string_view text) -> errors::Status {
        // The error serves to stop the encoder early.
        if (!comparison.Add(text)) return errors::Fail("differs");
        return {};
      },
      data);
  return compared && comparison.Equal();
}

}  // namespace orva::app::migrate
