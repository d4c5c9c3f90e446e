/*
 * Reads a file to its end through plain system calls and cuts text into trimmed lines. The two
 * functions share no state; a caller may pass the content from the first straight to the second.
 */
#include "psutil/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "os/fd/fd.h"

namespace orva::psutil {
namespace {

constexpr std::size_t kChunk = 20148;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
}

}  // namespace

errors::Result<std::string> ReadWhole(const std::string& path) {
  const os::fd::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errors::Fail(errors::SystemError("open", path, errno));
  std::string content;
  std::vector<char> chunk(kChunk);
  while (true) {
    ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
    // Only a read of zero bytes marks the end; a short read just leads to another round.
    if (n == 0) return content;
    if (n < 0) {
      // A signal interrupted the read before it moved any data, so it is tried again.
      if (errno == EINTR) continue;
      return errors::Fail(errors::SystemError("read", path, errno));
    }
    content.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

std::vector<std::string> SplitTrimmed(const std::string& text) {
  std::vector<std::string> lines;
  std::string_view rest = text;
  while (true) {
    std::size_t lf = rest.find('\n');
    std::string_view piece = rest.substr(0, lf);
    while (!piece.empty() && IsSpace(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && IsSpace(piece.back())) piece.remove_suffix(1);
    // Stored before the exit test, so the result has at least one piece, even for an empty text.
    lines.emplace_back(piece);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return lines;
}

}  // namespace orva::psutil
