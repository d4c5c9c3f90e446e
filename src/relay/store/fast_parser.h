// The quick reader of the process database: a pull parser that binds the
// text straight into the records, with no token tape in between.
//
// It reads only what it is sure the careful reader (encoding/json) reads the
// same way: well-formed UTF-8, escapes other than surrogates and \u0000,
// numbers of modest length and exponent, ASCII keys, nesting of at most
// kMaxFastDepth. Anything else, and every syntax or type error, throws Doubt,
// and the caller hands the text to the careful reader, which then decides
// (with its exact messages and offsets).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "encoding/json/value.h"
#include "relay/app/process.h"
#include "relay/store/data.h"

namespace orva::relay::store::fast {

// Thrown and caught inside this component only.
struct Doubt {};

// Gives the pages wholly inside [from, to) of a text in memory of its own
// back to the system; touched again, they read as zeros. Keeps what is
// resident of a large text small while its records grow.
void DropPages(const char* from, const char* to);

inline constexpr int kMaxFastDepth = 256;

using ProcessEntry = std::pair<std::string, std::unique_ptr<app::Process>>;
using MetadataEntry = std::pair<std::string, std::optional<StoreMetadata::Object>>;

class Parser {
 public:
  // Reads from `at` within [begin, end).
  Parser(const char* begin, const char* end, const char* at) : begin_(begin), end_(end), p_(at) {}

  const char* pos() const { return p_; }
  // With a disposable text: Entries() drops the pages it has read as it goes.
  void DropBehind() { drop_ = true; }
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

  void SkipBlank();
  // The next byte after blank space, or '\0' at the end of the text.
  char PeekAfterBlank() {
    SkipBlank();
    return p_ < end_ ? *p_ : '\0';
  }
  void Expect(char c);
  // Steps over the byte PeekAfterBlank() returned.
  void Advance() { ++p_; }
  void Seek(const char* at) { p_ = at; }
  // At the end of the text, after blank space.
  void ExpectEnd();

  // Reads a key and the colon after it. The view is valid until the next
  // key is read.
  std::string_view Key();

  // Values. Each reads exactly one JSON value, applying the careful
  // reader's rules for the target's type.
  void Read(std::string& out);
  void Read(bool& out);
  void Read(std::uint64_t& out);
  void Read(std::int64_t& out);
  void Read(double& out);
  void Read(encoding::json::Value& out, int depth);
  void Read(std::unique_ptr<app::Process>& out);
  void Read(std::optional<StoreMetadata::Object>& out);
  void ReadObject(StoreMetadata::Object& out, int depth);
  void Skip();  // any value, checked as thoroughly as one that is read

  // Map entries from the current position (just after '{' or ',') up to the
  // separator at `stop`: the ',' that ends the share or the '}' that ends
  // the map. Throws when the entries do not end exactly there.
  template <class Entry>
  void Entries(const char* stop, std::vector<Entry>& out);

  // The whole document into `out` (a fresh NewStoreData() with version 0);
  // `hook` may take over the two large maps (see fast_load.cpp).
  struct BigMaps {
    virtual ~BigMaps() = default;
    // Called with the parser on the map's '{'; returns false to have the
    // parser read the map itself, true after it has moved the parser past
    // the map's '}' and taken care of the entries.
    virtual bool Processes(Parser& p, std::map<std::string, std::unique_ptr<app::Process>>& out) = 0;
    virtual bool Metadata(Parser& p, std::map<std::string, std::optional<StoreMetadata::Object>>& out) = 0;
  };
  void Document(StoreData& out, BigMaps* hook);

 private:
  void Literal(std::string_view word);
  std::string_view Number();
  // The string at the current position: a view into the input when it has
  // no escapes, otherwise into `scratch`.
  std::string_view StringView(std::string& scratch);
  std::string_view RawString(std::string& scratch);

  void Read(app::Process& out);
  void Read(app::Config& out);
  void Read(app::ConfigIO& out);
  void Read(app::ConfigIOCleanup& out);
  void Read(std::unique_ptr<app::Config>& out);
  template <class T>
  void Read(std::optional<std::vector<T>>& out);
  template <class T>
  void ReadElement(T& out);
  template <class T>
  void ReadMap(std::map<std::string, T>& out);
  void Read(StoreMetadata& out, BigMaps* hook);
  template <class T>
  void ReadEntryValue(T& out);
  template <class T>
  bool NullOrObject(T& out);

  const char* begin_;
  const char* end_;
  const char* p_;
  bool drop_ = false;
  std::string key_scratch_;
  std::string value_scratch_;
  std::vector<std::string> words_;  // an option list being read
};

}  // namespace orva::relay::store::fast
