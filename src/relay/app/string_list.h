// A list of strings in one block of memory: the command-line words of an
// input or output. A database holds millions of them, mostly a few bytes
// long, where a std::string costs 32 bytes and a block of its own for
// anything longer than 15; here each costs its bytes and 4 more.
//
// It reads like a std::vector<std::string> and converts from one: range
// for loops (also `for (auto& word : list) word = "..."`), size, [], ==.
// Replacing a word copies the block: lists are read many times and
// changed seldom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace orva::relay::app {

class StringList {
 public:
  // One word, standing for its place in the list: reads as a string_view,
  // and assigning to it replaces the word in the list.
  class Word {
   public:
    operator std::string_view() const { return list_->at(index_); }
    std::string_view view() const { return list_->at(index_); }
    Word& operator=(std::string_view s) {
      list_->Set(index_, s);
      return *this;
    }
    Word& operator=(const Word& other) { return *this = other.view(); }
    friend bool operator==(const Word& a, std::string_view b) { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& os, const Word& w);
    Word(const Word&) = default;

   private:
    friend class StringList;
    Word(StringList* list, std::size_t index) : list_(list), index_(index) {}
    StringList* list_;
    std::size_t index_;
  };

  // Iterators keep the Word they yield, so that `auto&` binds to it; it is
  // valid until the iterator moves on.
  template <bool kConst>
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Word;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<kConst, const Word&, Word&>;
    using pointer = std::conditional_t<kConst, const Word*, Word*>;

    Iterator(const Iterator&) = default;
    // Moves the iterator, not the words: Word's assignment replaces text.
    Iterator& operator=(const Iterator& other) {
      word_.list_ = other.word_.list_;
      word_.index_ = other.word_.index_;
      return *this;
    }

    reference operator*() const { return word_; }
    pointer operator->() const { return &word_; }
    Iterator& operator++() {
      ++word_.index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++word_.index_;
      return before;
    }
    bool operator==(const Iterator& other) const { return word_.index_ == other.word_.index_; }

   private:
    friend class StringList;
    Iterator(StringList* list, std::size_t index) : word_(list, index) {}
    mutable Word word_;
  };
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;
  using value_type = Word;

  StringList() = default;
  StringList(const std::vector<std::string>& words);
  StringList(std::initializer_list<std::string_view> words);
  StringList(const StringList& other);
  StringList(StringList&&) noexcept = default;
  StringList& operator=(const StringList& other);
  StringList& operator=(StringList&&) noexcept = default;
  ~StringList() = default;

  std::size_t size() const { return data_ ? Count() : 0; }
  bool empty() const { return size() == 0; }
  std::string_view at(std::size_t i) const;
  std::string_view operator[](std::size_t i) const { return at(i); }
  void Set(std::size_t i, std::string_view s);
  void clear() { data_.reset(); }

  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, size()); }
  const_iterator begin() const { return const_iterator(const_cast<StringList*>(this), 0); }
  const_iterator end() const { return const_iterator(const_cast<StringList*>(this), size()); }

  std::vector<std::string> ToVector() const;

  friend bool operator==(const StringList& a, const StringList& b);
  friend bool operator==(const StringList& a, const std::vector<std::string>& b);
  friend std::ostream& operator<<(std::ostream& os, const StringList& l);

  // Gathers words and makes the list of them in one go.
  class Builder {
   public:
    void Clear() {
      text_.clear();
      ends_.clear();
    }
    void Add(std::string_view s) {
      text_.append(s);
      ends_.push_back(static_cast<std::uint32_t>(text_.size()));
    }
    StringList Build() const;

   private:
    std::string text_;
    std::vector<std::uint32_t> ends_;
  };

 private:
  // The block: the count, the end of each word in the text, the text.
  // The numbers are read and written with memcpy: the block holds bytes.
  std::uint32_t Count() const;
  std::uint32_t End(std::size_t i) const;
  const char* Text() const;
  static StringList Make(std::size_t count, std::size_t bytes, const void* ends,
                         const char* text);

  std::unique_ptr<char[]> data_;
};

}  // namespace orva::relay::app
