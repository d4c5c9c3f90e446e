/*
 * Packs a list of strings into one heap block: a 32-bit count, a 32-bit end offset per word, then
 * the text without separators. The words "ab", "", "c" give count 3, ends 2, 2, 3 and text "abc",
 * 19 bytes in all. Builder collects ends and text, and Make lays them out. An empty list has no
 * block, so Count, End and Text may be called only after size() or data_ shows there is one.
 */
#include "relay/app/string_list.h"

#include <cstring>
#include <ostream>

namespace orva::relay::app {

std::uint32_t StringList::Count() const {
  std::uint32_t n;
  std::memcpy(&n, data_.get(), sizeof n);
  return n;
}

std::uint32_t StringList::End(std::size_t i) const {
  std::uint32_t end;
  std::memcpy(&end, data_.get() + sizeof(std::uint32_t) * (1 + i), sizeof end);
  return end;
}

const char* StringList::Text() const {
  return data_.get() + sizeof(std::uint32_t) * (1 + Count());
}

StringList StringList::Make(std::size_t count, std::size_t bytes, const void* ends,
                            const char* text) {
  StringList l;
  // The copy constructor relies on this: a block implies at least one word, so End(n - 1) exists.
  if (count == 0) return l;
  const std::size_t head = sizeof(std::uint32_t) * (1 + count);
  l.data_.reset(new char[head + bytes]);
  const auto n = static_cast<std::uint32_t>(count);
  std::memcpy(l.data_.get(), &n, sizeof n);
  std::memcpy(l.data_.get() + sizeof n, ends, sizeof(std::uint32_t) * count);
  if (bytes > 0) std::memcpy(l.data_.get() + head, text, bytes);
  return l;
}

StringList StringList::Builder::Build() const {
  return Make(ends_.size(), text_.size(), ends_.data(), text_.data());
}

StringList::StringList(const std::vector<std::string>& words) {
  Builder b;
  for (const std::string& w : words) b.Add(w);
  *this = b.Build();
}

StringList::StringList(std::initializer_list<std::string_view> words) {
  Builder b;
  for (std::string_view w : words) b.Add(w);
  *this = b.Build();
}

// Copies the offsets and text in bulk; the last end is the text's total length.
StringList::StringList(const StringList& other) {
  if (other.data_) {
    const std::size_t n = other.size();
    *this = Make(n, other.End(n - 1), other.data_.get() + sizeof(std::uint32_t), other.Text());
  }
}

StringList& StringList::operator=(const StringList& other) {
  // The copy is finished before the move replaces the old block, so a failed allocation leaves
  // this list unchanged.
  if (this != &other) *this = StringList(other);
  return *this;
}

// A word starts where the one before ends. The view points into the block and dangles once Set or
// clear replaces it.
std::string_view StringList::at(std::size_t i) const {
  const std::uint32_t begin = i == 0 ? 0 : End(i - 1);
  return std::string_view(Text() + begin, End(i) - begin);
}

// The old block lives until the new one is built, so s may be a view into this same list. An index
// past the end changes nothing.
void StringList::Set(std::size_t i, std::string_view s) {
  Builder b;
  for (std::size_t k = 0; k < size(); ++k) b.Add(k == i ? s : at(k));
  *this = b.Build();
}

std::vector<std::string> StringList::ToVector() const {
  std::vector<std::string> v;
  v.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) v.emplace_back(at(i));
  return v;
}

// Compares word by word, since equal text is not enough: "ab", "c" and "a", "bc" both store "abc".
bool operator==(const StringList& a, const StringList& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a.at(i) != b.at(i)) return false;
  }
  return true;
}

bool operator==(const StringList& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a.at(i) != b[i]) return false;
  }
  return true;
}

std::ostream& operator<<(std::ostream& os, const StringList::Word& w) {
  return os << '"' << w.view() << '"';
}

std::ostream& operator<<(std::ostream& os, const StringList& l) {
  os << '{';
  for (std::size_t i = 0; i < l.size(); ++i) os << (i ? ", \"" : "\"") << l.at(i) << '"';
  return os << '}';
}

}  // namespace orva::relay::app
