/*
 * Compares file contents piece by piece, so large files need not be held in memory. A ContentMatch
 * holds one open file and checks the pieces fed to it against successive offsets; SameContent
 * feeds it from a second file.
 */
#include "io/file/content.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace orva::io::file {
namespace {

// 64 KiB per read: a file of 150000 bytes is compared as 65536, 65536 and 18928 bytes.
constexpr std::size_t kChunk = std::size_t{1} << 16;

// Fills `out` with the `want` bytes of `fd` at `at`; short reads are
// possible on any file. False when the file ends first or fails.
bool ReadFully(int fd, char* out, std::size_t want, off_t at) {
  for (std::size_t got = 0; got < want;) {
    const ssize_t n = ::pread(fd, out + got, want - got, at + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended early, for instance because it was shortened after its size was
    // taken.
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<DataFile> OpenRegular(const Place& place) {
  auto file = OpenData(place);
  if (!file || !S_ISREG(file->st.st_mode)) return std::nullopt;
  return std::move(*file);
}

}  // namespace

ContentMatch::ContentMatch(const Place& place) {
  if (auto file = OpenRegular(place)) *this = ContentMatch(std::move(*file));
}

ContentMatch::ContentMatch(DataFile file) {
  if (!S_ISREG(file.st.st_mode)) return;
  size_ = static_cast<std::size_t>(std::max<off_t>(file.st.st_size, 0));
  file_.emplace(std::move(file));
  equal_ = true;
}

bool ContentMatch::Add(std::string_view piece) {
  // One mismatch is final. Since at_ never passes size_, the subtraction cannot wrap: with 8 of 10
  // bytes matched, a piece of 3 fails.
  if (!equal_ || piece.size() > size_ - at_) return equal_ = false;
  // The buffer is allocated once, at the first piece that has bytes.
  if (buffer_.empty() && !piece.empty()) buffer_.resize(kChunk);
  while (!piece.empty()) {
    const std::size_t want = std::min(piece.size(), buffer_.size());
    if (!ReadFully(file_->fd.get(), buffer_.data(), want, static_cast<off_t>(at_)) ||
        std::memcmp(buffer_.data(), piece.data(), want) != 0) {
      return equal_ = false;
    }
    piece.remove_prefix(want);
    at_ += want;
  }
  return true;
}

bool SameContent(const Place& a, const Place& b) {
  auto from = OpenRegular(a);
  if (!from) return false;
  ContentMatch match(b);
  // Different sizes settle the answer before any content is read.
  if (!match.Opened() || static_cast<off_t>(match.size()) != from->st.st_size) return false;
  // Side a is fed in as a stream of its own pieces.
  std::vector<char> piece(kChunk);
  for (std::size_t at = 0; at < match.size();) {
    const std::size_t want = std::min(match.size() - at, piece.size());
    if (!ReadFully(from->fd.get(), piece.data(), want, static_cast<off_t>(at))) return false;
    if (!match.Add(std::string_view(piece.data(), want))) return false;
    at += want;
  }
  // Two empty files skip the loop and are decided here.
  return match.Matches();
}

bool SameContent(const std::string& a, const std::string& b) {
  auto pa = Place::Resolve(a);
  auto pb = Place::Resolve(b);
  return pa && pb && SameContent(*pa, *pb);
}

}  // namespace orva::io::file
