// Whether bytes that come in pieces are exactly the content of a file: the
// file is read along as they come, so that neither side is ever held whole
// a second time (a database being encoded, say, against the file it would
// replace).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "io/file/file.h"
#include "io/file/place.h"

namespace orva::io::file {

class ContentMatch {
 public:
  // Against the regular data file at `place` (OpenData). A file that
  // cannot be opened as one, or is no regular file, matches nothing.
  explicit ContentMatch(const Place& place);
  // Against a data file the caller opened.
  explicit ContentMatch(DataFile file);

  // Whether the bytes so far, with `piece`, are still the start of the
  // file. Once they are not, nothing more is read.
  bool Add(std::string_view piece);
  // Whether the bytes given are the whole file.
  bool Matches() const { return equal_ && at_ == size_; }
  // Whether a file is there to compare with.
  bool Opened() const { return file_.has_value(); }
  // The file's length when it was opened.
  std::size_t size() const { return size_; }

 private:
  std::optional<DataFile> file_;
  std::size_t size_ = 0;
  std::size_t at_ = 0;
  bool equal_ = false;
  std::vector<char> buffer_;
};

}  // namespace orva::io::file
