/*
 * Checks that two JSON decoders behave alike and describes the first difference found as text,
 * with an empty string for agreement. CompareReaders drives both through the same walk and
 * compares what each reported. CompareShares reads an object in pieces and expects the members and
 * first error of a whole read. Damage derives altered documents from an input. Random choices all
 * come from a seed through Mix, so the same input and seed repeat a result exactly.
 */
#include "encoding/json/reference/compare.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "encoding/json/decoder.h"
#include "encoding/json/json.h"
#include "encoding/json/reference/decoder.h"

namespace orva::encoding::json::reference {

namespace {

// One splitmix64 step. The state is advanced in place, so successive calls give new values, and a
// zero state works too. The arithmetic relies on unsigned overflow wrapping.
uint64_t Mix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Flattens a status into one string, so that two outcomes can be compared with ==. Offset, detail
// fields and message are all included, which means the decoders must agree on the wording and not
// just on success or failure.
std::string Outcome(const errors::Status& st) {
  if (st) return "ok";
  const errors::Error& e = st.error();
  if (const auto* se = e.Detail<SyntaxError>()) {
    return "syntax " + std::to_string(se->offset) + " " + se->message + " | " + e.Message();
  }
  if (const auto* te = e.Detail<TypeError>()) {
    return "type " + std::to_string(te->offset) + " " + te->field + " " + te->expected + " " +
           te->value + " | " + e.Message();
  }
  return "other " + e.Message();
}

struct Trace {
  std::vector<std::string> events;
  std::string outcome;
};

// Walks `d` as codecs would: every value read (seed 0), or at each value
// one of read / skip / mismatch / stop, picked by the seed.
template <class D>
Trace Walk(D& d, uint64_t seed) {
  using Kind = typename D::Kind;
  Trace t;
  // A copy, because Mix changes it while the test for seed 0 needs the original value.
  uint64_t state = seed;
  // A stack of the open containers in place of recursion, so deeply nested input does not use up
  // the call stack.
  std::vector<bool> open;  // true: object
  bool stopped = false;
  auto ev = [&](std::string s) { t.events.push_back(std::move(s)); };
  // Handles one value. A container is only opened and pushed here; the loop further down reads its
  // content.
  auto one = [&] {
    const std::string at = std::to_string(d.Offset()) + " ";
    // Seed 0 gives 99, which matches no special choice, so everything is read. Other seeds give 0
    // to 11: skip and mismatch each come up about once in 12, and stop about once in 48 because of
    // its second draw. Both decoders see the same choices as long as they ask for the same values.
    const unsigned choice = seed == 0 ? 99 : static_cast<unsigned>(Mix(state) % 12);
    if (choice == 0) {
      ev(at + "skip");
      d.Skip();
      return;
    }
    if (choice == 1) {
      ev(at + "mismatch");
      d.Mismatch("t");
      return;
    }
    if (choice == 2 && Mix(state) % 4 == 0) {
      ev(at + "stop");
      stopped = true;
      return;
    }
    switch (d.Peek()) {
      case Kind::kNull:
        ev(at + "null");
        d.Null();
        break;
      case Kind::kBool:
        ev(at + (d.Bool() ? "true" : "false"));
        break;
      case Kind::kNumber: {
        // Copied before Number() moves the decoder on, so that the peeked text can be compared
        // with the text then returned.
        const std::string peeked(d.PeekText());
        ev(at + "number " + peeked);
        if (d.Number() != peeked) ev("number text changed");
        break;
      }
      case Kind::kString: {
        const std::string peeked(d.PeekText());
        ev(at + "string " + peeked);
        if (d.String() != peeked) ev("string text changed");
        break;
      }
      case Kind::kObject:
        ev(at + "object");
        d.BeginObject();
        open.push_back(true);
        break;
      case Kind::kArray:
        ev(at + "array");
        d.BeginArray();
        open.push_back(false);
        break;
      case Kind::kEnd:
        ev(at + "nothing");
        break;
    }
  };
  // Reads the top-level value. If that is a scalar, nothing is open and the loop does not run.
  one();
  while (!stopped && !open.empty()) {
    const std::string at = std::to_string(d.Offset());
    std::string_view key;
    // A false result means the innermost container has no more to give, so it is popped and
    // reading continues in its parent.
    if (open.back() ? d.NextMember(key) : d.NextElement()) {
      if (open.back()) ev("key " + std::string(key));
      one();
    } else {
      ev(at + " end");
      open.pop_back();
    }
  }
  // Finish is also called after a stop, so a walk that ended early still has an outcome to
  // compare.
  t.outcome = Outcome(d.Finish());
  return t;
}

// Cuts out up to 40 bytes from 20 before the offset that begins the event: offset 50 shows bytes
// 30 to 69. Near the start the cut begins at 0, which avoids unsigned underflow. An event with no
// leading number counts as offset 0.
std::string Near(std::string_view input, const std::string& event) {
  const size_t at = static_cast<size_t>(std::strtoull(event.c_str(), nullptr, 10));
  const size_t from = at > 20 ? at - 20 : 0;
  return " near [" + std::string(input.substr(from, 40)) + "]";
}

// Reads the members up to the end of `d` as "key=value".
void ReadMembers(json::Decoder& d, std::vector<std::string>& out) {
  std::string_view key;
  while (d.NextMember(key)) {
    Value v;
    Codec<Value>::Decode(d, v);
    std::string text;
    // The marker replaces whatever was written before a failure, so partial text is not compared.
    if (!AppendCompact(text, v)) text = "<not written>";
    out.push_back(std::string(key) + "=" + text);
  }
}

}  // namespace

std::string CompareReaders(std::string_view input, uint64_t seed) {
  const std::string copy(input);
  reference::Decoder old(copy);
  json::Decoder neu(input);
  const bool old_syntax = old.HasSyntaxError();
  const Trace a = Walk(old, seed);
  const Trace b = Walk(neu, seed);
  // The reference knows of a syntax error before the walk starts, so for malformed input the
  // events are not compared and only the outcomes must match.
  if (!old_syntax) {
    const size_t n = std::min(a.events.size(), b.events.size());
    for (size_t i = 0; i < n; ++i) {
      if (a.events[i] != b.events[i]) {
        return "event " + std::to_string(i) + ": tape [" + a.events[i] + "] pull [" +
               b.events[i] + "]" + Near(input, a.events[i]);
      }
    }
    // Reached when the shorter trace is a prefix of the longer one.
    if (a.events.size() != b.events.size()) {
      return "event count: tape " + std::to_string(a.events.size()) + " pull " +
             std::to_string(b.events.size()) + "; outcomes: tape [" + a.outcome + "] pull [" +
             b.outcome + "]";
    }
  }
  if (a.outcome != b.outcome) return "outcome: tape [" + a.outcome + "] pull [" + b.outcome + "]";
  return "";
}

std::string CompareShares(std::string_view input, uint64_t seed) {
  {
    const std::string copy(input);
    reference::Decoder old(copy);
    // Only well-formed objects can be cut into shares; other input returns the same empty string
    // as agreement.
    if (old.HasSyntaxError() || old.Peek() != Decoder::Kind::kObject) return "";
  }
  // The commas between the top-level members and the closing brace: the
  // document is well-formed, so quotes and backslashes tell strings apart.
  std::vector<size_t> commas;
  size_t open = std::string_view::npos;
  size_t close = std::string_view::npos;
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < input.size() && close == std::string_view::npos; ++i) {
    const char c = input[i];
    if (in_string) {
      // Steps over the escaped character, so that \" does not end the string.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '{':
      case '[':
        if (depth++ == 0) open = i;
        break;
      case '}':
      case ']':
        if (--depth == 0) close = i;
        break;
      case ',':
        // Depth 1 is directly inside the outer object. For {"a":[1,2],"b":3} the comma at 7 is
        // ignored, the one at 10 is kept, open is 0 and close is 16.
        if (depth == 1) commas.push_back(i);
        break;
      default:
        break;
    }
  }
  if (open == std::string_view::npos || close == std::string_view::npos) return "cannot cut";

  std::vector<std::string> whole;
  errors::Status whole_st;
  {
    json::Decoder d(input);
    d.BeginObject();
    ReadMembers(d, whole);
    whole_st = d.Finish();
  }
  uint64_t state = seed;
  std::vector<size_t> cuts;
  for (size_t c : commas) {
    // Cuts at about one comma in three, so a share can hold several members.
    if (Mix(state) % 3 == 0) cuts.push_back(c);
  }
  // The closing brace ends the last share. With no comma picked, a single share covers the whole
  // object.
  cuts.push_back(close);
  std::vector<std::string> shared;
  std::string first_error;
  size_t begin = open + 1;
  // Each share runs from just after the previous cut up to the next. Cutting the example at 10
  // gives the shares 1 to 10 and 11 to 16.
  for (size_t stop : cuts) {
    json::Decoder d = json::Decoder::Members(input, begin, stop, 1, {});
    ReadMembers(d, shared);
    auto st = d.Finish();
    if (d.StoppedAtWrongPlace()) return "share [" + std::to_string(begin) + ", " +
                                        std::to_string(stop) + "] stopped at the wrong place";
    // Shares are read in document order, so the first failure is the one the whole read should
    // report.
    if (!st && first_error.empty()) first_error = Outcome(st);
    begin = stop + 1;
  }
  if (shared != whole) return "shares read other members than the whole object";
  const std::string want = whole_st ? "" : Outcome(whole_st);
  if (first_error != want) return "shares fail [" + first_error + "], the whole [" + want + "]";
  return "";
}

// Applies one to three random edits to a copy of the input. The result can still be well-formed,
// since some edits insert valid pieces or change nothing.
std::string Damage(std::string_view input, uint64_t seed) {
  static const std::string kPieces[] = {
      std::string(1, '\0'), "\\u0000", "\\ud800", "\\udbff\\udfff", "\\udc00", "\\ud800\\u",
      "\\ud800\\\\", "\\ud800\\ud800", "\\uD83D\\uDE00", "\\u12x4", "\\x", "\\", "\"",
      "1e400", "-1E+999", "1e-400", std::string(400, '9'), "1" + std::string(400, '0') + ".",
      "1" + std::string(320, '0') + "e", "0.", "1e", "-", "01", "1.5e+3", "-0", "2e308",
      "{", "}", "[", "]", ",", ":", "\":", ",\"", "{\"a\":", "[1,", "{}", "[]",
      "\xff", "\xc3", "\xe2\x82", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc3\xa9",
      " ", "\t", "\r\n", "\x1f", "\x7f", "tru", "null", "false", "true", "nul", "/",
      std::string(10001, '['), std::string(9999, '[') + std::string(9999, ']'),
  };
  constexpr size_t kPieceCount = sizeof(kPieces) / sizeof(kPieces[0]);
  uint64_t state = seed;
  std::string s(input);
  const int rounds = 1 + static_cast<int>(Mix(state) % 3);
  for (int r = 0; r < rounds; ++r) {
    // Can equal the size, which lets a piece be appended. The edits that need an existing byte
    // check for that themselves.
    const size_t at = s.empty() ? 0 : static_cast<size_t>(Mix(state) % (s.size() + 1));
    switch (Mix(state) % 7) {
      case 0:
        s.resize(at);
        break;
      case 1:
        if (at < s.size()) s[at] = static_cast<char>(Mix(state) & 0xFF);
        break;
      case 2:
      case 3:
        s.insert(at, kPieces[Mix(state) % kPieceCount]);
        break;
      case 4: {
        const size_t n = 1 + static_cast<size_t>(Mix(state) % 8);
        if (at < s.size()) s.erase(at, n);
        break;
      }
      case 5: {
        const size_t n = 1 + static_cast<size_t>(Mix(state) % 16);
        // substr makes a copy, so the string can be inserted into itself. With "abc", position 1
        // and length 2, the result is "abcbc".
        if (at < s.size()) s.insert(at, s.substr(at, n));
        break;
      }
      default: {
        static const char kBytes[] = "{}[],:\"\\ 0-e.";
        // The subtraction leaves out the terminating zero of the literal.
        if (at < s.size()) s[at] = kBytes[Mix(state) % (sizeof(kBytes) - 1)];
        break;
      }
    }
  }
  return s;
}

}  // namespace orva::encoding::json::reference
