/*
 * Maps private anonymous memory in New and ties it to one ReadBuffer at a time. New picks ordinary
 * pages or an aligned huge-page range, and the object records just the range left mapped, so that
 * a single munmap in Release frees it. Moves leave the source null, which Release skips.
 */
#include "io/file/read_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

namespace orva::io::file {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t PageSize() {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

// `to` must not be zero; a multiple stays as it is: 5000 to 4096 gives 8192, and 8192 stays 8192.
std::size_t RoundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

errors::Result<ReadBuffer> ReadBuffer::New(std::size_t size, std::string_view path) {
  // mmap refuses a length of zero, so an empty file gets a buffer without a mapping.
  if (size == 0) return ReadBuffer();
  const bool huge = size >= kHugePage;
  const std::size_t length = RoundUp(size, huge ? kHugePage : PageSize());
  // A huge page needs an aligned address: map one more huge page and cut
  // the ends off.
  const std::size_t reserve = huge ? length + kHugePage : length;
  void* map = ::mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) {
    return errors::Fail(errors::SystemError("allocate", std::string(path), errno));
  }
  if (!huge) return ReadBuffer(static_cast<char*>(map), size, length);
  const auto at = reinterpret_cast<std::uintptr_t>(map);
  // With size 3 MiB, length is 4 and reserve 6; a map at 5 MiB is cut to 6 through 10, 1 MiB off
  // each end.
  const std::uintptr_t aligned = RoundUp(at, kHugePage);
  if (aligned > at) ::munmap(map, aligned - at);
  const std::uintptr_t end = aligned + length;
  if (at + reserve > end) ::munmap(reinterpret_cast<void*>(end), at + reserve - end);
  // Only advice: without transparent huge pages the buffer works the same.
  (void)::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  return ReadBuffer(reinterpret_cast<char*>(aligned), size, length);
}

ReadBuffer::ReadBuffer(ReadBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

ReadBuffer& ReadBuffer::operator=(ReadBuffer&& other) noexcept {
  // Releasing first would unmap the very memory a self-move is to keep.
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

ReadBuffer::~ReadBuffer() { Release(); }

void ReadBuffer::Release() {
  if (data_ != nullptr) ::munmap(data_, mapped_);
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}

}  // namespace orva::io::file
