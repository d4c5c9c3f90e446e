/*
 * Parses the text of a process database straight into the records while moving a single cursor,
 * p_, forward. Document drives it: Members reads an object's keys, a FieldTable turns each key
 * into a position, and a switch sends the value to the Read overload for that field's type. The
 * two large maps are first offered to a BigMaps hook, whose shares come back through Entries on
 * parsers of their own. Whatever does not fit is thrown as Doubt, so records may be left half
 * filled and are then of no use.
 */
#include "relay/store/fast_parser.h"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <initializer_list>

#include "encoding/json/json.h"
#include "text/utf8.h"

namespace orva::relay::store::fast {
namespace {

namespace json = ::orva::encoding::json;

// Multiplying kOnes by a byte value repeats that byte in all eight positions: kOnes * 0x20 is
// 0x2020202020202020.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;

// Sets the high bit of each zero byte: 0x00 - 0x01 gives 0xFF, while ~w rules out bytes that had
// the high bit from the start. The borrow can also flag a 0x01 directly above a zero byte, so only
// the lowest flag may be relied on.
inline std::uint64_t HasZero(std::uint64_t w) { return (w - kOnes) & ~w & kHigh; }

// The first byte from `p` that a string reader must look at: a quote, a
// backslash, a control byte or the start of a multi-byte sequence. Eight
// bytes at a time; the lowest flagged byte of a word is always a real one.
inline const char* ScanPlain(const char* p, const char* end) {
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    // Subtracting 0x20 turns a control byte such as 0x1F into 0xFF, which is flagged, but 0x41
    // into 0x21, which is not. The XORs turn a quote or backslash into zero for HasZero to find.
    const std::uint64_t bad = (w & kHigh) | ((w - kOnes * 0x20) & ~w & kHigh) |
                              HasZero(w ^ (kOnes * '"')) | HasZero(w ^ (kOnes * '\\'));
    // The first byte in memory is the lowest of the word on a little-endian machine. A lowest flag
    // at bit 23 gives 23 >> 3 = 2, the third byte.
    if (bad != 0) return p + (__builtin_ctzll(bad) >> 3);
    p += 8;
  }
  // Fewer than eight bytes are left, and a whole word would be read past the end. Reaching the end
  // returns `end`, which callers must test before reading the byte.
  while (p < end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
    ++p;
  }
  return p;
}

// Length of the well-formed UTF-8 sequence at p (first byte >= 0x80), or 0:
// the same judgement as the careful reader's.
inline std::size_t Utf8Length(const char* p, const char* end) {
  return text::SequenceLength(std::string_view(p, static_cast<std::size_t>(end - p)));
}

inline int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Only A to Z are folded, so equal length is a precondition for equality and bytes from 0x80 up
// must match exactly.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The keys of a record in the order of its field table, which the binders
// below switch on. A table that no longer matches this list makes every
// lookup a doubt, so the careful reader (which goes by the table) decides.
class FieldTable {
 public:
  template <class R>
  FieldTable(const json::Fields<R>& fields, std::initializer_list<std::string_view> names)
      : names_(names) {
    // The comparison goes position by position because the binders switch on the index: the same
    // names in another order would send values to the wrong fields.
    const auto entries = fields.entries();
    ok_ = entries.size() == names_.size();
    for (std::size_t i = 0; ok_ && i < names_.size(); ++i) ok_ = entries[i].key == names_[i];
  }

  // The field index for `key`: an exact match first, then the first equal
  // without regard to ASCII case; -1 for none. A non-ASCII key that is not
  // an exact match is left to the careful reader's wider case folding.
  int Find(std::string_view key) const {
    if (!ok_) throw Doubt{};
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == key) return static_cast<int>(i);
    }
    // This test comes after the exact match and before the folded one, so that a non-ASCII key is
    // never reported as unknown. The Kelvin sign, for one, folds to k under Unicode rules.
    for (const char c : key) {
      if (static_cast<unsigned char>(c) >= 0x80) throw Doubt{};
    }
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (EqualFoldASCII(names_[i], key)) return static_cast<int>(i);
    }
    return -1;
  }

 private:
  std::vector<std::string_view> names_;
  bool ok_ = false;
};

// Reads the members of an object through `table`, calling `field` with the
// index of each known one; unknown members are skipped.
template <class F>
void Members(Parser& p, const FieldTable& table, F&& field) {
  p.Expect('{');
  if (p.PeekAfterBlank() == '}') {
    p.Advance();
    return;
  }
  for (;;) {
    // Key returns a view that may lie in the key scratch buffer. Find is done with it before the
    // value is read, since a nested record's keys can overwrite that buffer.
    const int i = table.Find(p.Key());
    if (i < 0) {
      p.Skip();
    } else {
      field(i);
    }
    const char c = p.PeekAfterBlank();
    p.Advance();
    // The next round starts with Key, which insists on a quote, so a trailing comma as in
    // {"id":"x",} ends in Doubt.
    if (c == ',') continue;
    if (c == '}') return;
    throw Doubt{};
  }
}

}  // namespace

// Gives back only pages lying wholly inside the range, as the partly covered ones at either end
// also hold text of the neighbouring shares. With pages of 4096 bytes, 5000 to 13000 is narrowed
// to 8192 to 12288, one page.
void DropPages(const char* from, const char* to) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t a = (reinterpret_cast<std::uintptr_t>(from) + page - 1) & ~(page - 1);
  const std::uintptr_t b = reinterpret_cast<std::uintptr_t>(to) & ~(page - 1);
  // A range without a whole page has a >= b: 5000 to 8000 gives 8192 and 4096. The unsigned b - a
  // would then wrap to a huge length.
  if (a < b) ::madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
}

void Parser::SkipBlank() {
  const char* p = p_;
  for (;;) {
    // Indentation is passed eight spaces at a time. A newline and twelve spaces take one single
    // step, one word step and four single steps.
    if (end_ - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (w == kOnes * ' ') {
        p += 8;
        continue;
      }
    }
    if (p < end_ && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) {
      ++p;
      continue;
    }
    break;
  }
  p_ = p;
}

void Parser::Expect(char c) {
  if (PeekAfterBlank() != c) throw Doubt{};
  ++p_;
}

void Parser::ExpectEnd() {
  SkipBlank();
  if (p_ != end_) throw Doubt{};
}

// Callers have looked at the first letter only, so the whole word is compared here, after the
// length test that keeps memcmp inside the text. What follows is not examined: for nullx the x is
// left for the caller, who finds no separator there.
void Parser::Literal(std::string_view word) {
  if (static_cast<std::size_t>(end_ - p_) < word.size() ||
      std::memcmp(p_, word.data(), word.size()) != 0) {
    throw Doubt{};
  }
  p_ += word.size();
}

// Numbers with at most 40 digits and an exponent of at most 300 are read
// alike by every reader involved; longer ones are left to the careful one.
std::string_view Parser::Number() {
  const char* s = p_;
  const char* p = p_;
  if (p < end_ && *p == '-') ++p;
  const char* digits = p;
  // A leading zero stands alone. For 012 the number ends after the 0 and the caller meets 1 where
  // it needs a separator, which ends in Doubt.
  if (p < end_ && *p == '0') {
    ++p;
  } else if (p < end_ && *p >= '1' && *p <= '9') {
    while (p < end_ && IsDigit(*p)) ++p;
  } else {
    throw Doubt{};
  }
  // Counts the digits before and after the point, without sign or exponent: -12.25 counts as 4 and
  // 0.5 as 2.
  std::size_t count = static_cast<std::size_t>(p - digits);
  if (p < end_ && *p == '.') {
    ++p;
    const char* f = p;
    while (p < end_ && IsDigit(*p)) ++p;
    if (p == f) throw Doubt{};
    count += static_cast<std::size_t>(p - f);
  }
  if (p < end_ && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end_ && (*p == '+' || *p == '-')) ++p;
    int exp = 0;
    const char* e = p;
    while (p < end_ && IsDigit(*p)) {
      exp = exp * 10 + (*p - '0');
      // The fourth exponent digit is refused whatever its value, so 1e0001 is in doubt as well,
      // and exp stays far from overflow. The sign is ignored here: 1e-300 passes, 1e301 and 1e-301
      // do not.
      if (p - e >= 3 || exp > 300) throw Doubt{};
      ++p;
    }
    if (p == e) throw Doubt{};
  }
  if (count > 40) throw Doubt{};
  p_ = p;
  return std::string_view(s, static_cast<std::size_t>(p - s));
}

// Expects p_ on the opening quote and leaves it behind the closing one. Without escapes the result
// is a view into the text itself and nothing is copied; otherwise it is a view of `scratch`, good
// until that buffer is next used. Callers that keep the string must copy it.
std::string_view Parser::RawString(std::string& scratch) {
  const char* start = p_ + 1;
  const char* p = start;
  for (;;) {
    p = ScanPlain(p, end_);
    if (p >= end_) throw Doubt{};
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      p_ = p + 1;
      return std::string_view(start, static_cast<std::size_t>(p - start));
    }
    if (c == '\\') break;
    if (c < 0x20) throw Doubt{};
    // Quote, backslash and control bytes are dealt with above, so ScanPlain can have stopped only
    // at a byte from 0x80 up, which is what Utf8Length requires.
    const std::size_t n = Utf8Length(p, end_);
    if (n == 0) throw Doubt{};
    p += n;
  }
  // Escapes: the text is built in `scratch`.
  scratch.assign(start, p);
  // Begins on the backslash that ended the first loop, with the plain text before it already in
  // `scratch`. Each round handles one escape, one multi-byte sequence or one plain run.
  for (;;) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      p_ = p + 1;
      return scratch;
    }
    if (c == '\\') {
      if (end_ - p < 2) throw Doubt{};
      switch (p[1]) {
        case '"': scratch.push_back('"'); break;
        case '\\': scratch.push_back('\\'); break;
        case '/': scratch.push_back('/'); break;
        case 'b': scratch.push_back('\b'); break;
        case 'f': scratch.push_back('\f'); break;
        case 'n': scratch.push_back('\n'); break;
        case 'r': scratch.push_back('\r'); break;
        case 't': scratch.push_back('\t'); break;
        case 'u': {
          if (end_ - p < 6) throw Doubt{};
          unsigned cp = 0;
          for (int i = 2; i < 6; ++i) {
            const int h = Hex(p[i]);
            if (h < 0) throw Doubt{};
            cp = cp * 16 + static_cast<unsigned>(h);
          }
          // Surrogates and NUL are the careful reader's to judge.
          if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) throw Doubt{};
          if (cp < 0x80) {
            scratch.push_back(static_cast<char>(cp));
          } else if (cp < 0x800) {
            scratch.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            scratch.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
          } else {
            scratch.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            scratch.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            scratch.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
          }
          // Skips the four hex digits; the common step below adds the two for the backslash and
          // the u.
          p += 4;
          break;
        }
        default:
          throw Doubt{};
      }
      p += 2;
    } else if (c < 0x20) {
      throw Doubt{};
    } else if (c >= 0x80) {
      const std::size_t n = Utf8Length(p, end_);
      if (n == 0) throw Doubt{};
      scratch.append(p, n);
      p += n;
    } else {
      // The byte at p is known to be plain, so the run holds at least one byte and the loop always
      // advances.
      const char* run = ScanPlain(p, end_);
      scratch.append(p, run);
      p = run;
    }
    // Each branch may have moved p to the very end, and the next round reads *p at once. An
    // unterminated string ends here.
    if (p >= end_) throw Doubt{};
  }
}

std::string_view Parser::StringView(std::string& scratch) {
  if (PeekAfterBlank() != '"') throw Doubt{};
  return RawString(scratch);
}

// Keys have a scratch buffer apart from that of values. The view stays good past the colon, but
// the next key with an escape overwrites it.
std::string_view Parser::Key() {
  std::string_view key = StringView(key_scratch_);
  Expect(':');
  return key;
}

// Null leaves `out` as it was, and the bool and number overloads do the same. A field given as "1"
// and then as null therefore keeps "1", and a new list element stays empty.
void Parser::Read(std::string& out) {
  switch (PeekAfterBlank()) {
    case 'n':
      Literal("null");
      return;
    case '"':
      out.assign(RawString(value_scratch_));
      return;
    default:
      throw Doubt{};
  }
}

void Parser::Read(bool& out) {
  switch (PeekAfterBlank()) {
    case 'n':
      Literal("null");
      return;
    case 't':
      Literal("true");
      out = true;
      return;
    case 'f':
      Literal("false");
      out = false;
      return;
    default:
      throw Doubt{};
  }
}

void Parser::Read(std::uint64_t& out) {
  const char c = PeekAfterBlank();
  if (c == 'n') {
    Literal("null");
    return;
  }
  // A minus sign is let through even for an unsigned field, and Number also accepts fractions and
  // exponents. Whether the text fits the type is for ParseUint64 to decide, so -1 ends in Doubt
  // there.
  if (c != '-' && !IsDigit(c)) throw Doubt{};
  std::uint64_t v = 0;
  if (!json::internal::ParseUint64(Number(), v)) throw Doubt{};
  out = v;
}

void Parser::Read(std::int64_t& out) {
  const char c = PeekAfterBlank();
  if (c == 'n') {
    Literal("null");
    return;
  }
  if (c != '-' && !IsDigit(c)) throw Doubt{};
  std::int64_t v = 0;
  if (!json::internal::ParseInt64(Number(), v)) throw Doubt{};
  out = v;
}

void Parser::Read(double& out) {
  const char c = PeekAfterBlank();
  if (c == 'n') {
    Literal("null");
    return;
  }
  if (c != '-' && !IsDigit(c)) throw Doubt{};
  double v = 0;
  if (!json::internal::ParseDouble(Number(), v)) throw Doubt{};
  out = v;
}

// Unlike the typed overloads, null is stored here as a value and replaces what was there. Each
// branch that returns assigns `out` anew, which lets ReadObject pass in the slot of a repeated
// key.
void Parser::Read(json::Value& out, int depth) {
  // Arrays and objects both add one level, so this bounds the recursion and with it the stack used
  // by a deeply nested text.
  if (depth > kMaxFastDepth) throw Doubt{};
  const char c = PeekAfterBlank();
  switch (c) {
    case 'n':
      Literal("null");
      out = json::Value();
      return;
    case 't':
      Literal("true");
      out = json::Value(true);
      return;
    case 'f':
      Literal("false");
      out = json::Value(false);
      return;
    case '"':
      out = json::Value(std::string(RawString(value_scratch_)));
      return;
    case '{':
      out = json::Value(json::Value::Object());
      // ReadObject consumes the opening brace itself, whereas the array case below steps over its
      // bracket first.
      ReadObject(out.AsObject(), depth + 1);
      return;
    case '[': {
      ++p_;
      out = json::Value(json::Value::Array());
      json::Value::Array& a = out.AsArray();
      if (PeekAfterBlank() == ']') {
        ++p_;
        return;
      }
      for (;;) {
        Read(a.emplace_back(), depth + 1);
        const char s = PeekAfterBlank();
        ++p_;
        if (s == ',') continue;
        if (s == ']') return;
        throw Doubt{};
      }
    }
    default: {
      if (c != '-' && !IsDigit(c)) throw Doubt{};
      double v = 0;
      if (!json::internal::ParseDouble(Number(), v)) throw Doubt{};
      out = json::Value(v);
      return;
    }
  }
}

// Members of a free-form object; a key given twice keeps the later value.
void Parser::ReadObject(StoreMetadata::Object& out, int depth) {
  if (depth > kMaxFastDepth) throw Doubt{};
  Expect('{');
  if (PeekAfterBlank() == '}') {
    ++p_;
    return;
  }
  for (;;) {
    // The hint at the end makes insertion cheap when keys arrive in sorted order; other orders
    // still work. For a key already present, try_emplace returns the old slot, which Read then
    // overwrites.
    json::Value& slot = out.try_emplace(out.end(), std::string(Key()))->second;
    Read(slot, depth);
    const char s = PeekAfterBlank();
    ++p_;
    if (s == ',') continue;
    if (s == '}') return;
    throw Doubt{};
  }
}

// Builds the value and throws it away, so that an unknown member is held to the same rules on
// syntax, UTF-8, numbers and depth as one that is kept.
void Parser::Skip() {
  json::Value ignored;
  Read(ignored, 1);
}

// Returns true with the cursor still on the brace and `out` untouched, so the caller decides
// whether to create or go on filling it. Null is consumed and empties `out`.
template <class T>
bool Parser::NullOrObject(T& out) {
  switch (PeekAfterBlank()) {
    case 'n':
      Literal("null");
      out.reset();
      return false;
    case '{':
      return true;
    default:
      throw Doubt{};
  }
}

void Parser::Read(std::unique_ptr<app::Process>& out) {
  if (!NullOrObject(out)) return;
  if (!out) out = std::make_unique<app::Process>();
  Read(*out);
}

void Parser::Read(std::unique_ptr<app::Config>& out) {
  if (!NullOrObject(out)) return;
  // An existing config is filled further, not replaced: {"id":"1"} followed by {"reference":"2"}
  // for the same key leaves both fields set.
  if (!out) out = std::make_unique<app::Config>();
  Read(*out);
}

void Parser::Read(std::optional<StoreMetadata::Object>& out) {
  if (!NullOrObject(out)) return;
  if (!out) out.emplace();
  ReadObject(*out, 1);
}

template <class T>
void Parser::ReadElement(T& out) {
  // The string overload deals with null by itself. The record overloads start by demanding a
  // brace, so null has to be caught before they are called.
  if constexpr (std::is_same_v<T, std::string>) {
    Read(out);
  } else {
    // A record element: null leaves it as made.
    if (PeekAfterBlank() == 'n') {
      Literal("null");
      return;
    }
    Read(out);
  }
}

template <class T>
void Parser::Read(std::optional<std::vector<T>>& out) {
  switch (PeekAfterBlank()) {
    case 'n':
      Literal("null");
      out.reset();
      return;
    case '[':
      break;
    default:
      throw Doubt{};
  }
  ++p_;
  if (!out) out.emplace();
  // A list given twice is replaced by the later one, unlike a repeated record. The optional is
  // filled even for [], which keeps an empty list distinct from null.
  out->clear();
  if (PeekAfterBlank() == ']') {
    ++p_;
    return;
  }
  // Option lists are long and many: their words are gathered first, so
  // that the list gets exactly the room it needs.
  std::vector<T>& items = [&]() -> std::vector<T>& {
    // words_ is shared by all string lists this parser reads and keeps its capacity between them.
    // That works because a word cannot contain another list, so nothing else uses the buffer while
    // it is being filled.
    if constexpr (std::is_same_v<T, std::string>) {
      words_.clear();
      return words_;
    } else {
      return *out;
    }
  }();
  for (;;) {
    ReadElement(items.emplace_back());
    const char s = PeekAfterBlank();
    ++p_;
    if (s == ',') continue;
    if (s == ']') {
      if constexpr (std::is_same_v<T, std::string>) {
        // One allocation of the exact size, after which the strings are moved over. The moved-from
        // ones stay in words_ until the next list clears it.
        out->reserve(items.size());
        for (std::string& w : items) out->push_back(std::move(w));
      }
      return;
    }
    throw Doubt{};
  }
}

void Parser::Read(app::ConfigIOCleanup& out) {
  // The table is built on first use, and C++ makes that initialisation happen once even when
  // several shares arrive here together.
  static const FieldTable table(app::ConfigIOCleanup::JsonFields(),
                                {"pattern", "max_files", "max_file_age_seconds", "purge_on_delete"});
  auto field = [&](int i) {
    switch (i) {
      case 0: Read(out.Pattern); break;
      // MaxFiles is a std::size_t and is read by the std::uint64_t overload, so the two must be
      // the same type on the platform.
      case 1: Read(out.MaxFiles); break;
      case 2: Read(out.MaxFileAge); break;
      default: Read(out.PurgeOnDelete); break;
    }
  };
  Members(*this, table, field);
}

void Parser::Read(app::ConfigIO& out) {
  static const FieldTable table(app::ConfigIO::JsonFields(), {"id", "address", "options", "cleanup"});
  auto field = [&](int i) {
    switch (i) {
      case 0: Read(out.ID); break;
      case 1: Read(out.Address); break;
      case 2: Read(out.Options); break;
      default: Read(out.Cleanup); break;
    }
  };
  Members(*this, table, field);
}

void Parser::Read(app::Config& out) {
  // A new field needs its name here, in the order of JsonFields, and a case of its own below. If
  // the names differ, every lookup is a Doubt and loads quietly fall back to the careful reader;
  // if only the case is missing, the value lands in the default field.
  static const FieldTable table(
      app::Config::JsonFields(),
      {"id", "reference", "ffversion", "input", "output", "options", "reconnect",
       "reconnect_delay_seconds", "autostart", "stale_timeout_seconds", "limit_cpu_usage",
       "limit_memory_bytes", "limit_waitfor_seconds"});
  auto field = [&](int i) {
    switch (i) {
      case 0: Read(out.ID); break;
      case 1: Read(out.Reference); break;
      case 2: Read(out.FFVersion); break;
      case 3: Read(out.Input); break;
      case 4: Read(out.Output); break;
      case 5: Read(out.Options); break;
      case 6: Read(out.Reconnect); break;
      case 7: Read(out.ReconnectDelay); break;
      case 8: Read(out.Autostart); break;
      case 9: Read(out.StaleTimeout); break;
      case 10: Read(out.LimitCPU); break;
      case 11: Read(out.LimitMemory); break;
      default: Read(out.LimitWaitFor); break;
    }
  };
  Members(*this, table, field);
}

void Parser::Read(app::Process& out) {
  static const FieldTable table(app::Process::JsonFields(),
                                {"id", "reference", "config", "created_at", "order"});
  auto field = [&](int i) {
    switch (i) {
      case 0: Read(out.ID); break;
      case 1: Read(out.Reference); break;
      case 2: Read(out.Config); break;
      case 3: Read(out.CreatedAt); break;
      default: Read(out.Order); break;
    }
  };
  Members(*this, table, field);
}

// Entries go into the map as they come; a key seen again replaces the
// entry with the new value.
template <class T>
void Parser::ReadMap(std::map<std::string, T>& out) {
  Expect('{');
  if (PeekAfterBlank() == '}') {
    ++p_;
    return;
  }
  for (;;) {
    std::string key(Key());
    // try_emplace with a hint returns just an iterator, so the change in size is what tells a new
    // key from a repeated one.
    const std::size_t before = out.size();
    auto it = out.try_emplace(out.end(), std::move(key));
    if (out.size() != before) {
      ReadEntryValue(it->second);
    } else {
      // The repeated entry is read into a fresh value so that nothing of the old one shows
      // through: "a":{"id":"1"} followed by "a":{"reference":"2"} leaves an empty id.
      T v{};
      ReadEntryValue(v);
      it->second = std::move(v);
    }
    const char s = PeekAfterBlank();
    ++p_;
    if (s == ',') continue;
    if (s == '}') return;
    throw Doubt{};
  }
}

template <class T>
void Parser::ReadEntryValue(T& out) {
  if constexpr (std::is_same_v<T, json::Value>) {
    Read(out, 1);
  } else {
    Read(out);
  }
}

// Reads the entries from the cursor up to `stop`, the comma or closing brace that ends the share.
// There must be at least one entry, and repeated keys are all kept, in file order, for the caller
// to sort out.
template <class Entry>
void Parser::Entries(const char* stop, std::vector<Entry>& out) {
  // Dropping pages costs every thread of the process a moment (the
  // processors' address caches are flushed), so a share drops what it has
  // read once, at its end.
  const char* kept = p_;
  for (;;) {
    Entry& e = out.emplace_back();
    e.first.assign(Key());
    ReadEntryValue(e.second);
    SkipBlank();
    // The cursor has to land exactly on `stop`, which confirms that the cut lay between two
    // entries. Passing it means the cut fell inside one, and the order of the test below also
    // keeps *p_ from being read beyond it.
    if (p_ == stop) {
      if (drop_) DropPages(kept, p_);
      return;
    }
    if (p_ > stop || *p_ != ',') throw Doubt{};
    ++p_;
  }
}

// The template is defined in this source file but called from the loader, so both entry types must
// be instantiated here for the program to link.
template void Parser::Entries<ProcessEntry>(const char*, std::vector<ProcessEntry>&);
template void Parser::Entries<MetadataEntry>(const char*, std::vector<MetadataEntry>&);

void Parser::Read(StoreMetadata& out, BigMaps* hook) {
  static const FieldTable table(StoreMetadata::JsonFields(), {"system", "process"});
  // Each member once: the large map may be read in shares and merged after
  // the rest of the document, which only works when nothing else touches it.
  bool seen[2] = {false, false};
  auto field = [&](int i) {
    if (seen[i]) throw Doubt{};
    seen[i] = true;
    if (i == 0) {
      if (!NullOrObject(out.System)) return;
      if (!out.System) out.System.emplace();
      ReadMap(*out.System);
    } else {
      if (!NullOrObject(out.Process)) return;
      if (!out.Process) out.Process.emplace();
      // A hook that returns false has left the cursor on the brace, and the map is read here
      // instead. One that returns true has moved the cursor past the map, which stays empty until
      // the shares are merged, so the map object must stay where it is until then.
      if (hook == nullptr || !hook->Metadata(*this, *out.Process)) ReadMap(*out.Process);
    }
  };
  Members(*this, table, field);
}

void Parser::Document(StoreData& out, BigMaps* hook) {
  static const FieldTable table(StoreData::JsonFields(), {"version", "process", "metadata"});
  // Texts of 4 GiB and more are left to the careful reader.
  if (static_cast<std::size_t>(end_ - begin_) >= (std::size_t{1} << 32)) throw Doubt{};
  bool seen[3] = {false, false, false};
  auto field = [&](int i) {
    if (seen[i]) throw Doubt{};
    seen[i] = true;
    switch (i) {
      case 0:
        // A missing or null version leaves the number the caller put there. FastLoad sets 0
        // beforehand and compares afterwards, so such a text is not taken for the wanted version.
        Read(out.Version);
        break;
      case 1:
        if (!NullOrObject(out.Process)) return;
        if (!out.Process) out.Process.emplace();
        if (hook == nullptr || !hook->Processes(*this, *out.Process)) ReadMap(*out.Process);
        break;
      default:
        // Metadata is a plain member and cannot be absent, so null leaves it as the caller
        // prepared it.
        switch (PeekAfterBlank()) {
          case 'n':
            Literal("null");
            break;
          case '{':
            Read(out.Metadata, hook);
            break;
          default:
            throw Doubt{};
        }
    }
  };
  Members(*this, table, field);
  // Only blanks may follow the root object. With a hook, shares may still be running at this
  // point, so the data is complete only after the hook's owner has merged them.
  ExpectEnd();
}

}  // namespace orva::relay::store::fast
