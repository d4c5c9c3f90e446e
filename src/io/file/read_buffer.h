// Memory of its own for a large file read whole.
#pragma once

#include <cstddef>
#include <string_view>

#include "errors/errors.h"

namespace orva::io::file {

// Anonymous memory for the bytes of a file read whole, given back to the
// system when the buffer goes. A buffer of 2 MiB and more is laid on huge
// page boundaries and asked to be backed by transparent huge pages: each
// 4 KiB page of a large read is otherwise a page fault of its own (24,000
// of them for 95 MiB), where huge pages take one fault per 2 MiB. A
// caller may give parts of the buffer back (madvise MADV_DONTNEED) once
// it no longer needs them; the pages read as zero afterwards.
class ReadBuffer {
 public:
  ReadBuffer() = default;
  // Fails with "allocate <path>: ..." when the system has no memory for it.
  static errors::Result<ReadBuffer> New(std::size_t size, std::string_view path);

  ReadBuffer(ReadBuffer&& other) noexcept;
  ReadBuffer& operator=(ReadBuffer&& other) noexcept;
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
  ~ReadBuffer();

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }

 private:
  ReadBuffer(char* data, std::size_t size, std::size_t mapped)
      : data_(data), size_(size), mapped_(mapped) {}
  void Release();

  char* data_ = nullptr;
  std::size_t size_ = 0;
  // The length of the mapping at data_.
  std::size_t mapped_ = 0;
};

}  // namespace orva::io::file
