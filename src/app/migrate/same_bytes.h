// Byte comparisons with a file that read the file along in small pieces,
// so that neither side is held twice.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/file/file.h"
#include "relay/store/data.h"

namespace orva::app::migrate {

// The text given so far, piece by piece, against the start of the regular
// data file at `path`; after the first difference nothing more is read.
// A file that cannot be opened, or is no regular file, differs.
class ByteComparison {
 public:
  explicit ByteComparison(const std::string& path);

  // Whether the text so far, with `piece`, still matches the file.
  bool Add(std::string_view piece);
  // Whether the text given is the whole file.
  bool Equal() const { return equal_ && at_ == size_; }
  // The text will be `total` bytes long: another length differs at once.
  void Expect(std::size_t total) {
    if (total != size_) equal_ = false;
  }
  // Whether the text may still turn out equal.
  bool Open() const { return equal_; }

 private:
  std::optional<io::file::DataFile> file_;
  std::size_t size_ = 0;
  std::size_t at_ = 0;
  bool equal_ = false;
  std::vector<char> buffer_;
};

// Whether `bytes` are exactly the content of the regular data file at
// `path`. Any error (missing, unreadable, not a regular file) counts as
// "no".
bool SameBytes(std::string_view bytes, const std::string& path);

// Whether storing `data` would write exactly the bytes of the file at
// `path`: the encoding is compared piece by piece as it is made, and stops
// at the first difference.
bool StoresAs(const relay::store::StoreData& data, const std::string& path);

}  // namespace orva::app::migrate
