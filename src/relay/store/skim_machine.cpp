#include "relay/store/skim_machine.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "encoding/json/json.h"
#include "encoding/json/scan.h"
#include "relay/app/process.h"
#include "relay/store/data.h"

namespace orva::relay::store {

namespace json = ::orva::encoding::json;
using Role = SkimMachine::Role;

// What the decoder binds a value to, as far as it matters for whether the
// value decodes without an error: records and their scalar fields, the
// lists and maps around them, free-form metadata values (any JSON value
// whose numbers read as doubles) and skipped values (any JSON value).
enum class SkimMachine::Role : std::uint8_t {
  kRoot,
  kVersion,
  kProcessMap,
  kProcess,
  kConfig,
  kInputList,
  kOutputList,
  kInput,
  kOutput,
  kCleanupList,
  kCleanup,
  kStringList,
  kOptionList,  // an input's options
  kString,
  kAddress,  // an input's address
  kOption,   // one of an input's options
  kBool,
  kUnsigned,
  kSigned,
  kFloat,
  kMetadata,
  kValueMap,
  kMetaProcessMap,
  kValue,
  kSkip,
  kUnknownField,  // a field of a record that the skim does not know
};

enum class SkimMachine::Lex : std::uint8_t { kBetween, kString, kEscape, kHex, kNumber, kLiteral };

namespace {

// Container states. An object: after '{' (a key or '}'), after ',' (a
// key), after the key (':'), after ':' (the value); then after a value
// (',' or the close) for both.
enum : std::uint8_t { kObjOpen, kObjKey, kObjColon, kObjValue, kArrOpen, kArrValue, kAfter };

// An input's flags: its address may start with rtsp:// or rtsps://, one of
// its options may be "-stimeout".
enum : std::uint8_t { kRtsp = 1, kStimeout = 2 };

// The fields of a record, as its table names them, with what each holds.
// A field the table has and the skim does not know makes any key for it a
// reason to load.
}  // namespace

struct SkimMachine::Table {
  std::vector<std::pair<std::string_view, Role>> fields;
};

namespace {

using Table = SkimMachine::Table;

template <class R>
Table Make(const json::Fields<R>& fields,
           std::initializer_list<std::pair<std::string_view, Role>> roles) {
  Table table;
  for (const json::FieldSpec<R>& f : fields.entries()) {
    Role role = Role::kUnknownField;
    for (const auto& [name, r] : roles) {
      if (name == f.key) role = r;
    }
    table.fields.emplace_back(f.key, role);
  }
  return table;
}

const Table* TableOf(Role role) {
  static const Table root = Make(StoreData::JsonFields(), {{"version", Role::kVersion},
                                                           {"process", Role::kProcessMap},
                                                           {"metadata", Role::kMetadata}});
  static const Table metadata = Make(
      StoreMetadata::JsonFields(), {{"system", Role::kValueMap}, {"process", Role::kMetaProcessMap}});
  static const Table process =
      Make(app::Process::JsonFields(), {{"id", Role::kString},
                                        {"reference", Role::kString},
                                        {"config", Role::kConfig},
                                        {"created_at", Role::kSigned},
                                        {"order", Role::kString}});
  static const Table config = Make(app::Config::JsonFields(),
                                   {{"id", Role::kString},
                                    {"reference", Role::kString},
                                    {"ffversion", Role::kString},
                                    {"input", Role::kInputList},
                                    {"output", Role::kOutputList},
                                    {"options", Role::kStringList},
                                    {"reconnect", Role::kBool},
                                    {"reconnect_delay_seconds", Role::kUnsigned},
                                    {"autostart", Role::kBool},
                                    {"stale_timeout_seconds", Role::kUnsigned},
                                    {"limit_cpu_usage", Role::kFloat},
                                    {"limit_memory_bytes", Role::kUnsigned},
                                    {"limit_waitfor_seconds", Role::kUnsigned}});
  static const Table input = Make(app::ConfigIO::JsonFields(), {{"id", Role::kString},
                                                                {"address", Role::kAddress},
                                                                {"options", Role::kOptionList},
                                                                {"cleanup", Role::kCleanupList}});
  static const Table output = Make(app::ConfigIO::JsonFields(), {{"id", Role::kString},
                                                                 {"address", Role::kString},
                                                                 {"options", Role::kStringList},
                                                                 {"cleanup", Role::kCleanupList}});
  static const Table cleanup = Make(app::ConfigIOCleanup::JsonFields(),
                                    {{"pattern", Role::kString},
                                     {"max_files", Role::kUnsigned},
                                     {"max_file_age_seconds", Role::kUnsigned},
                                     {"purge_on_delete", Role::kBool}});
  switch (role) {
    case Role::kRoot: return &root;
    case Role::kMetadata: return &metadata;
    case Role::kProcess: return &process;
    case Role::kConfig: return &config;
    case Role::kInput: return &input;
    case Role::kOutput: return &output;
    case Role::kCleanup: return &cleanup;
    default: return nullptr;
  }
}

// What the values inside a container hold (a map's entries, a list's
// elements); records name it per key.
Role Inside(Role role) {
  switch (role) {
    case Role::kProcessMap: return Role::kProcess;
    case Role::kMetaProcessMap: return Role::kValueMap;
    case Role::kValueMap:
    case Role::kValue: return Role::kValue;
    case Role::kInputList: return Role::kInput;
    case Role::kOutputList: return Role::kOutput;
    case Role::kCleanupList: return Role::kCleanup;
    case Role::kStringList: return Role::kString;
    case Role::kOptionList: return Role::kOption;
    default: return Role::kSkip;
  }
}

bool TakesObject(Role role) {
  switch (role) {
    case Role::kRoot:
    case Role::kProcessMap:
    case Role::kProcess:
    case Role::kConfig:
    case Role::kInput:
    case Role::kOutput:
    case Role::kCleanup:
    case Role::kMetadata:
    case Role::kValueMap:
    case Role::kMetaProcessMap:
    case Role::kValue:
    case Role::kSkip: return true;
    default: return false;
  }
}

bool TakesArray(Role role) {
  switch (role) {
    case Role::kInputList:
    case Role::kOutputList:
    case Role::kCleanupList:
    case Role::kStringList:
    case Role::kOptionList:
    case Role::kValue:
    case Role::kSkip: return true;
    default: return false;
  }
}

bool TakesString(Role role) {
  switch (role) {
    case Role::kString:
    case Role::kAddress:
    case Role::kOption:
    case Role::kValue:
    case Role::kSkip: return true;
    default: return false;
  }
}

bool TakesNumber(Role role) {
  switch (role) {
    case Role::kVersion:
    case Role::kUnsigned:
    case Role::kSigned:
    case Role::kFloat:
    case Role::kValue:
    case Role::kSkip: return true;
    default: return false;
  }
}

// null leaves a scalar as it is and makes a list, map or record absent;
// only a null root or version leaves the database without its version.
bool TakesNull(Role role) {
  return role != Role::kRoot && role != Role::kVersion && role != Role::kUnknownField;
}

bool TakesBool(Role role) {
  return role == Role::kBool || role == Role::kValue || role == Role::kSkip;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Number grammar states: after '-', after a leading 0, in the integer
// digits, after '.', in the fraction, after 'e', after the exponent's
// sign, in the exponent. 1, 2, 4 and 7 may end a number.
enum : std::uint8_t { kMinus, kZero, kInt, kDot, kFrac, kE, kESign, kExp };

bool Step(std::uint8_t& state, char c) {
  switch (state) {
    case kMinus:
      if (c == '0') return state = kZero, true;
      if (IsDigit(c)) return state = kInt, true;
      return false;
    case kZero:
    case kInt:
    case kFrac:
      if (IsDigit(c) && state != kZero) return true;
      if (c == '.' && state != kFrac) return state = kDot, true;
      if (c == 'e' || c == 'E') return state = kE, true;
      return false;
    case kDot:
      return IsDigit(c) ? (state = kFrac, true) : false;
    case kE:
      if (c == '+' || c == '-') return state = kESign, true;
      return IsDigit(c) ? (state = kExp, true) : false;
    case kESign:
      return IsDigit(c) ? (state = kExp, true) : false;
    case kExp:
      return IsDigit(c);
    default:
      return false;
  }
}

// The open containers a decoder allows, with room to spare: deeper is a
// reason to load (the decoder reports the depth as its error).
constexpr std::size_t kDepth = static_cast<std::size_t>(json::kMaxDepth) - 2;

}  // namespace

SkimMachine::SkimMachine() : lex_(Lex::kBetween), root_(Role::kRoot) {}

bool SkimMachine::Doubt() {
  doubt_ = true;
  return false;
}

// The rest of a string, as far as this piece goes. False on a doubt.
inline bool SkimMachine::LexString(std::string_view s, std::size_t& i) {
  const std::size_t n = s.size();
  for (;;) {
    bool high = false;
    const std::size_t end = json::ScanStringRun(s, i, high);
    if (capture_) {
      // A record's key is matched as ASCII bytes; anything else in it
      // goes to the decoder.
      if (high && key_) return Doubt();
      // length_ counts the whole text; text_ keeps what fits.
      const std::size_t kept = std::min(length_, text_.size());
      const std::size_t take = std::min(end - i, text_.size() - kept);
      std::copy_n(s.data() + i, take, text_.data() + kept);
      length_ += end - i;
    }
    i = end;
    if (i == n) return true;
    if (s[i] == '"') {
      ++i;
      lex_ = Lex::kBetween;
      EndString();
      return !doubt_;
    }
    if (s[i] != '\\') return Doubt();  // a control byte
    ++i;
    escaped_ = true;
    lex_ = Lex::kEscape;
    // Escapes are read one byte at a time, a \u escape often across pieces.
    while (i < n && lex_ != Lex::kString) {
      if (!LexEscape(s[i++])) return false;
    }
    if (i == n) return true;
  }
}

// One byte of an escape (after the backslash, or of a \u escape's digits).
bool SkimMachine::LexEscape(char c) {
  if (lex_ == Lex::kHex) {
    if (!IsHex(c)) return Doubt();
    hex_value_ = hex_value_ << 4 |
                 static_cast<std::uint32_t>(IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    if (--hex_left_ == 0) {
      // Only ASCII text is compared: any other character (a surrogate
      // too, whatever it pairs with) stands in as one byte that no ASCII
      // text holds.
      Put(hex_value_ < 0x80 ? static_cast<char>(hex_value_) : '\x80');
      lex_ = Lex::kString;
    }
    return true;
  }
  lex_ = Lex::kString;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      Put(c);
      return true;
    case 'b':
      Put('\b');
      return true;
    case 'f':
      Put('\f');
      return true;
    case 'n':
      Put('\n');
      return true;
    case 'r':
      Put('\r');
      return true;
    case 't':
      Put('\t');
      return true;
    case 'u':
      hex_left_ = 4;
      hex_value_ = 0;
      lex_ = Lex::kHex;
      return true;
    default:
      return Doubt();
  }
}

// The rest of a number, as far as this piece goes. False on a doubt.
inline bool SkimMachine::LexNumber(std::string_view s, std::size_t& i) {
  const std::size_t n = s.size();
  while (i < n && Step(number_state_, s[i])) {
    if (number_length_ < number_.size()) number_[number_length_] = s[i];
    ++number_length_;
    ++i;
  }
  if (i == n) return true;
  // The byte that ended the number is read as what follows it.
  lex_ = Lex::kBetween;
  return EndNumber();
}

// Tokens between strings and numbers, and the strings and numbers that
// end within this piece, until the piece ends. False on a doubt.
bool SkimMachine::Between(std::string_view s, std::size_t& i) {
  const std::size_t n = s.size();
  for (;;) {
    i = json::SkipBlankSpace(s, i);
    if (i == n) return true;
    if (!Structural(s[i++])) return false;
    switch (lex_) {
      case Lex::kBetween:
        continue;
      case Lex::kString:
        if (!LexString(s, i)) return false;
        break;
      case Lex::kNumber:
        if (!LexNumber(s, i)) return false;
        break;
      case Lex::kLiteral:
        // Whole within the piece, most are; the rest go byte by byte.
        if (n - i < literal_.size() || s.substr(i, literal_.size()) != literal_) return true;
        i += literal_.size();
        lex_ = Lex::kBetween;
        EndValue();
        break;
      default:
        return true;
    }
    if (lex_ != Lex::kBetween) return true;
  }
}

// A byte met between tokens. False on a doubt.
inline bool SkimMachine::Structural(char c) {
  if (stack_.empty()) {
    if (root_done_) return Doubt();  // more after the document
    StartValue(c);
    return !doubt_;
  }
  Frame& f = stack_.back();
  switch (f.state) {
    case kObjOpen:
      if (c == '}') {
        Close(c);
        break;
      }
      [[fallthrough]];
    case kObjKey:
      if (c != '"') return Doubt();
      key_ = true;
      capture_ = f.table != nullptr;
      escaped_ = false;
      length_ = 0;
      lex_ = Lex::kString;
      break;
    case kObjColon:
      if (c != ':') return Doubt();
      f.state = kObjValue;
      break;
    case kObjValue:
      StartValue(c);
      break;
    case kArrOpen:
      if (c == ']') {
        Close(c);
        break;
      }
      [[fallthrough]];
    case kArrValue:
      StartValue(c);
      break;
    case kAfter:
      if (c == ',') {
        f.state = f.object ? kObjKey : kArrValue;
      } else if (c == '}' || c == ']') {
        Close(c);
      } else {
        return Doubt();
      }
      break;
    default:
      return Doubt();
  }
  return !doubt_;
}

bool SkimMachine::Feed(std::string_view s) {
  if (doubt_) return false;
  size_ += s.size();
  // The decoder refuses a text of 4 GiB or more.
  if (size_ >= (std::uint64_t{1} << 32)) return Doubt();
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    bool going = true;
    switch (lex_) {
      case Lex::kString:
        going = LexString(s, i);
        break;
      case Lex::kEscape:
      case Lex::kHex:
        going = LexEscape(s[i++]);
        break;
      case Lex::kNumber:
        going = LexNumber(s, i);
        break;
      case Lex::kLiteral:
        if (s[i++] != literal_.front()) return Doubt();
        literal_.remove_prefix(1);
        if (literal_.empty()) {
          lex_ = Lex::kBetween;
          EndValue();
        }
        break;
      case Lex::kBetween:
        going = Between(s, i);
        break;
    }
    if (!going || doubt_) {
      // The byte that would have closed a guess's map was the last read.
      if (exhausted_) exhausted_at_ = size_ - n + i - 1;
      return Doubt();
    }
  }
  return !doubt_;
}

void SkimMachine::StartValue(char c) {
  Role role = stack_.empty() ? root_ : stack_.back().child;
  value_ = role;
  switch (c) {
    case '"':
      if (!TakesString(role)) return void(Doubt());
      key_ = false;
      capture_ = role == Role::kAddress || role == Role::kOption;
      escaped_ = false;
      length_ = 0;
      lex_ = Lex::kString;
      return;
    case '{':
    case '[': {
      const bool object = c == '{';
      if (!(object ? TakesObject(role) : TakesArray(role))) return void(Doubt());
      if (stack_.size() >= kDepth) return void(Doubt());
      Frame f{};
      f.role = role;
      f.object = object;
      f.state = object ? kObjOpen : kArrOpen;
      f.child = Inside(role);
      if (object) f.table = TableOf(role);
      stack_.push_back(f);
      return;
    }
    case 't':
    case 'f':
      if (!TakesBool(role)) return void(Doubt());
      literal_ = c == 't' ? "rue" : "alse";
      lex_ = Lex::kLiteral;
      return;
    case 'n':
      if (!TakesNull(role)) return void(Doubt());
      literal_ = "ull";
      lex_ = Lex::kLiteral;
      return;
    default:
      if (c != '-' && !IsDigit(c)) return void(Doubt());
      if (!TakesNumber(role)) return void(Doubt());
      number_state_ = c == '-' ? kMinus : c == '0' ? kZero : kInt;
      number_[0] = c;
      number_length_ = 1;
      lex_ = Lex::kNumber;
      return;
  }
}

// A decoded character of a string kept for a test.
void SkimMachine::Put(char c) {
  if (!capture_) return;
  if (length_ < text_.size()) text_[length_] = c;
  ++length_;
}

void SkimMachine::EndValue() {
  if (stack_.empty()) {
    root_done_ = true;
  } else {
    stack_.back().state = kAfter;
  }
}

void SkimMachine::EndString() {
  if (key_) return Key();
  const std::string_view text(text_.data(), std::min(length_, text_.size()));
  // The text is decoded as far as the tests need: ASCII exactly, anything
  // else as a byte from 0x80 on, which neither test matches.
  if (value_ == Role::kAddress) {
    // The rewrite's test: ^rtsps?:// on the decoded address.
    if (text.starts_with("rtsp://") || text.starts_with("rtsps://")) {
      stack_.back().flags |= kRtsp;
    }
  } else if (value_ == Role::kOption) {
    if (length_ == 9 && text == "-stimeout") {
      stack_[stack_.size() - 2].flags |= kStimeout;
    }
  }
  EndValue();
}

void SkimMachine::Key() {
  Frame& f = stack_.back();
  f.state = kObjColon;
  const Table* table = f.table;
  if (table == nullptr) return;  // a map's key: any will do
  if (escaped_) return void(Doubt());
  f.child = Role::kSkip;
  // No field name is this long, even spelt with three-byte letters.
  if (length_ > text_.size()) return;
  const std::string_view key(text_.data(), length_);
  for (std::size_t k = 0; k < table->fields.size(); ++k) {
    const std::string_view name = table->fields[k].first;
    if (name.size() != key.size() || name[0] != key[0] || name != key) continue;
    // A record key given twice is decoded twice, into what the first left.
    if (f.seen & (std::uint32_t{1} << k)) return void(Doubt());
    f.seen |= std::uint32_t{1} << k;
    f.child = table->fields[k].second;
    if (f.child == Role::kUnknownField) Doubt();
    return;
  }
  for (const auto& field : table->fields) {
    if (json::internal::EqualFoldKey(field.first, key)) return void(Doubt());
  }
}

bool SkimMachine::EndNumber() {
  if (number_state_ != kZero && number_state_ != kInt && number_state_ != kFrac &&
      number_state_ != kExp) {
    return Doubt();
  }
  const bool whole = number_length_ <= number_.size();
  const std::string_view text(number_.data(), std::min(number_length_, number_.size()));
  const bool integer = number_state_ == kZero || number_state_ == kInt;
  switch (value_) {
    case Role::kSkip:
      break;
    case Role::kVersion:
      if (text != "4" || number_length_ != 1) return Doubt();
      break;
    case Role::kUnsigned:
      // Up to 19 digits always fit in 64 bits.
      if (!integer || text[0] == '-' || number_length_ > 19) return Doubt();
      break;
    case Role::kSigned:
      if (!integer || number_length_ > (text[0] == '-' ? 19u : 18u)) return Doubt();
      break;
    default: {
      // A double: plain digits that fit here are finite; anything in
      // exponent form is read as the decoder reads it.
      if (!whole) return Doubt();
      if (number_state_ == kExp) {
        double v = 0;
        if (!json::internal::ParseDouble(text, v)) return Doubt();
      }
      break;
    }
  }
  EndValue();
  return true;
}

void SkimMachine::Close(char c) {
  if (stack_.size() <= floor_) {
    // A guess ends where its map closes: what follows depends on the
    // frames it only stands in for.
    exhausted_ = true;
    return void(Doubt());
  }
  Frame& f = stack_.back();
  if (f.object != (c == '}')) return void(Doubt());
  if (f.role == Role::kInput && f.flags == (kRtsp | kStimeout)) return void(Doubt());
  if (f.role == Role::kRoot) {
    // Without a version the database is of version 0, which is refused.
    const Table* table = f.table;
    bool version = false;
    for (std::size_t k = 0; k < table->fields.size(); ++k) {
      if (table->fields[k].second == Role::kVersion && (f.seen & (std::uint32_t{1} << k))) {
        version = true;
      }
    }
    if (!version) return void(Doubt());
  }
  stack_.pop_back();
  EndValue();
}

SkimMachine SkimMachine::Guess(Map map) {
  SkimMachine m;
  const Role role = map == Map::kProcesses ? Role::kProcessMap : Role::kMetaProcessMap;
  const std::size_t depth = map == Map::kProcesses ? 2 : 3;
  // The frames below the map are never looked at: the map is not closed.
  m.stack_.resize(depth - 1, Frame{nullptr, Role::kSkip, true, kAfter, 0, Role::kSkip, 0});
  Frame f{};
  f.role = role;
  f.object = true;
  f.state = kObjKey;
  f.child = Inside(role);
  m.stack_.push_back(f);
  m.floor_ = depth;
  return m;
}

std::uint64_t SkimMachine::Resume() {
  // Close gave up before it changed anything; the reading was between
  // tokens.
  doubt_ = false;
  exhausted_ = false;
  size_ = exhausted_at_;
  return exhausted_at_;
}

bool SkimMachine::Matches(const SkimMachine& guess) const {
  if (doubt_ || root_done_ || lex_ != Lex::kBetween || floor_ != 0) return false;
  if (stack_.size() != guess.stack_.size()) return false;
  const Frame& a = stack_.back();
  const Frame& b = guess.stack_.back();
  return a.table == b.table && a.role == b.role && a.object == b.object && a.state == b.state &&
         a.flags == b.flags && a.child == b.child && a.seen == b.seen;
}

void SkimMachine::Rebase(const SkimMachine& before) {
  for (std::size_t k = 0; k + 1 < floor_; ++k) stack_[k] = before.stack_[k];
  floor_ = 0;
  size_ += before.size_;
}

bool SkimMachine::Clear() {
  if (doubt_) return false;
  if (lex_ == Lex::kNumber) {
    lex_ = Lex::kBetween;
    if (!EndNumber()) return false;
  }
  return lex_ == Lex::kBetween && root_done_ && !doubt_;
}

}  // namespace orva::relay::store
