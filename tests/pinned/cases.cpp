/*
 * Turns the text of a case file into input bytes and expected outcome lines, and produces the
 * actual lines to hold against them. ParseCases yields Case records. BuildInputs makes their bytes
 * in file order, and Expected resolves the outcome lines of one target. ValueOutcome decodes an
 * input and reports in the same line notation, so expected and actual results compare as plain
 * strings. Quote and Unquote carry arbitrary bytes through that notation. Nothing is shared
 * between calls: names are looked up in maps that hold only the cases already handled.
 */
#include "pinned/cases.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "encoding/json/json.h"

namespace orva::pinned {

namespace json = encoding::json;

namespace {

// The whole text must be the number: "12x" fails, and so do a leading "+" or "0x", which
// from_chars does not accept. After a failure `out` may still have changed ("12x" leaves 12 in
// it).
bool ParseInt(std::string_view text, int64_t& out, int base = 10) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// Splits at spaces only, and a run of them counts as one. The words are views into `line`, which
// must outlive them.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    if (j > i) words.push_back(line.substr(i, j - i));
    i = j;
  }
  return words;
}

// The -1 for a non-digit lets Unquote test by sign. Upper case is accepted too, although Quote
// writes lower case.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `index` maps a case name to its place in `inputs`, and both hold only the cases before this one.
// The "in" form is tried before the split into words because its quoted text may contain spaces.
errors::Result<std::string> Build(const Case& c, const std::map<std::string, size_t>& index,
                                  const std::vector<std::string>& inputs) {
  const std::string_view source = c.source;
  if (source.starts_with("in ")) {
    size_t pos = 3;
    auto text = Unquote(source, pos);
    if (!text) return text;
    if (pos != source.size()) return errors::Fail("text after the input");
    return text;
  }
  auto words = Words(source);
  if (words.size() == 4 && words[0] == "gen" && words[1] == "nest") {
    int64_t depth = 0;
    if (!ParseInt(words[3], depth) || depth < 0) return errors::Fail("bad depth");
    const auto n = static_cast<size_t>(depth);
    // Depth 2 gives [[]] here and {"a":{"a":1}} below; depth 0 gives an empty input here and a
    // bare 1 below.
    if (words[2] == "[") return std::string(n, '[') + std::string(n, ']');
    if (words[2] == "{") {
      std::string out;
      for (size_t i = 0; i < n; ++i) out += "{\"a\":";
      out += "1";
      out += std::string(n, '}');
      return out;
    }
    return errors::Fail("bad nesting");
  }
  if (words.size() == 2 && words[0] == "file") {
    std::ifstream file(std::string(words[1]), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    // A failed open shows in the state of `file`. An empty file sets the fail bit of `text` alone,
    // so testing `file` lets it through as an empty input.
    if (!file) return errors::Fail("cannot read " + std::string(words[1]));
    return text.str();
  }
  // Six words is only a lower bound, since quoted bytes may contain spaces. The edits are
  // therefore read from `source` itself, not from `words`.
  if (words.size() >= 6 && words[0] == "from" && words[2] == "edit") {
    auto base = index.find(std::string(words[1]));
    if (base == index.end()) return errors::Fail("no earlier case " + std::string(words[1]));
    std::string out = inputs[base->second];
    // "edit <pos> <len> <quoted>" one or more times, applied in order.
    size_t at = source.find(" edit ");
    while (at != std::string_view::npos && at < source.size()) {
      // p0 is the start of the position, p1 the space after it and l1 the space after the length.
      // For `from a edit 1 2 "x"`, at is 6, p0 12, p1 13 and l1 15, so the quote opens at 16;
      // "abcd" becomes "axd".
      const size_t p0 = at + 6, p1 = source.find(' ', p0);
      // Without the npos test, p1 + 1 would wrap to 0 and the search would start again at the
      // front.
      const size_t l1 = p1 == std::string_view::npos ? p1 : source.find(' ', p1 + 1);
      int64_t pos = 0, len = 0;
      // A position equal to the size is allowed and appends. Beyond it, replace would throw. A
      // length that runs past the end needs no check, because replace cuts it to what is there.
      if (l1 == std::string_view::npos || !ParseInt(source.substr(p0, p1 - p0), pos) ||
          !ParseInt(source.substr(p1 + 1, l1 - p1 - 1), len) || pos < 0 || len < 0 ||
          static_cast<size_t>(pos) > out.size()) {
        return errors::Fail("bad edit");
      }
      size_t q = l1 + 1;
      auto text = Unquote(source, q);
      if (!text) return text;
      out.replace(static_cast<size_t>(pos), static_cast<size_t>(len), *text);
      if (q == source.size()) return out;
      if (!source.substr(q).starts_with(" edit ")) return errors::Fail("bad edit");
      // q stands on the space right after the closing quote, which begins the next " edit ". That
      // edit's position counts in the text as already changed.
      at = q;
    }
    return errors::Fail("bad edit");
  }
  if (words.size() >= 4 && words[0] == "from") {
    auto base = index.find(std::string(words[1]));
    if (base == index.end()) return errors::Fail("no earlier case " + std::string(words[1]));
    const std::string& in = inputs[base->second];
    int64_t at = 0;
    // The size itself is a valid position for trunc, which then keeps the whole input; set also
    // needs a byte at that position, so it checks again.
    if (!ParseInt(words[3], at) || at < 0 || static_cast<size_t>(at) > in.size()) {
      return errors::Fail("bad position");
    }
    const auto pos = static_cast<size_t>(at);
    if (words[2] == "trunc" && words.size() == 4) return in.substr(0, pos);
    int64_t byte = 0;
    // The byte is hexadecimal without a prefix, as in "set 0 ff". A value that is negative or
    // above ff falls through to the error at the end.
    if (words[2] == "set" && words.size() == 5 && pos < in.size() &&
        ParseInt(words[4], byte, 16) && byte >= 0 && byte <= 255) {
      std::string out = in;
      out[pos] = static_cast<char>(byte);
      return out;
    }
  }
  return errors::Fail("unknown input: " + c.source);
}

// Adds nothing when the error carries neither kind of detail.
void AddDetail(std::vector<std::string>& lines, std::string_view prefix, const errors::Error& err) {
  if (const auto* se = err.Detail<json::SyntaxError>()) {
    lines.push_back(std::string(prefix) + " syntax " + std::to_string(se->offset) + " " +
                    Quote(se->message));
  } else if (const auto* te = err.Detail<json::TypeError>()) {
    lines.push_back(std::string(prefix) + " type " + std::to_string(te->offset) + " " +
                    Quote(te->expected) + " " + Quote(te->field) + " " + Quote(te->value));
  }
}

}  // namespace

std::string Quote(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : bytes) {
    // Unsigned, so that bytes from 0x80 on give table indexes of 0 to 15 below; a negative char
    // would not. Byte 0xe9 becomes \xe9.
    const auto b = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b >= 0x20 && b < 0x7f) {
          out += ch;
        } else {
          out += "\\x";
          out += kHex[b >> 4];
          out += kHex[b & 15];
        }
    }
  }
  out += '"';
  return out;
}

// `pos` moves only on success. What follows the closing quote is left for the caller to judge.
errors::Result<std::string> Unquote(std::string_view text, size_t& pos) {
  if (pos >= text.size() || text[pos] != '"') return errors::Fail("expected a quoted string");
  std::string out;
  for (size_t i = pos + 1; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '"') {
      pos = i + 1;
      return out;
    }
    if (ch != '\\') {
      out += ch;
      continue;
    }
    // A backslash as the last character leaves the loop and is reported as an unterminated string.
    if (++i >= text.size()) break;
    switch (text[i]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'x': {
        // i is at the "x", so this one bound covers both digits; the second is read only after the
        // first proved valid. "\x1f" gives 1 * 16 + 15 = 31.
        const int hi = i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
        const int lo = hi >= 0 ? HexDigit(text[i + 2]) : -1;
        if (lo < 0) return errors::Fail("bad \\x escape");
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default:
        return errors::Fail("bad escape");
    }
  }
  return errors::Fail("unterminated quoted string");
}

// Without a dot or space the whole line is the target, since substr takes npos as "to the end". A
// target name can thus contain neither.
std::string_view TargetOf(std::string_view line) {
  return line.substr(0, line.find_first_of(". "));
}

// The first word decides what a line is, so no target can be named in, from, gen or file. An input
// line is stored unread; its syntax is checked in Build.
errors::Result<std::vector<Case>> ParseCases(std::string_view text) {
  std::vector<Case> cases;
  size_t line_no = 0;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // Counted before blank and comment lines are skipped, so that messages give the true line of
    // the file.
    ++line_no;
    auto fail = [&](std::string_view why) {
      return errors::Fail("line " + std::to_string(line_no) + ": " + std::string(why));
    };
    // A blank line does not end a case; only the next "case " line does.
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with("case ")) {
      cases.push_back(Case{std::string(line.substr(5)), {}, {}});
      continue;
    }
    if (cases.empty()) return fail("outside a case");
    Case& c = cases.back();
    if (line.starts_with("in ") || line.starts_with("from ") || line.starts_with("gen ") ||
        line.starts_with("file ")) {
      if (!c.source.empty()) return fail("second input");
      c.source = line;
    } else {
      c.lines.emplace_back(line);
    }
  }
  // Checked only at the end, because the input line may come after outcome lines.
  for (const Case& c : cases) {
    if (c.source.empty()) return errors::Fail("case " + c.name + " has no input");
  }
  return cases;
}

std::string FormatCases(std::string_view header, const std::vector<Case>& cases) {
  std::string out(header);
  for (const Case& c : cases) {
    out += "\ncase " + c.name + "\n" + c.source + "\n";
    for (const std::string& line : c.lines) out += line + "\n";
  }
  return out;
}

errors::Result<std::vector<std::string>> BuildInputs(const std::vector<Case>& cases) {
  std::map<std::string, size_t> index;
  std::vector<std::string> inputs;
  inputs.reserve(cases.size());
  for (const Case& c : cases) {
    auto in = Build(c, index, inputs);
    if (!in) return errors::Fail(errors::Wrap("case " + c.name, in.error()));
    // inputs.size() is the slot that the push_back below fills. Adding the name after Build keeps
    // a case from deriving from itself.
    if (!index.emplace(c.name, inputs.size()).second) {
      return errors::Fail("case " + c.name + " named twice");
    }
    inputs.push_back(*std::move(in));
  }
  return inputs;
}

std::vector<std::string> Digested(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    const std::string_view target = TargetOf(line);
    if (!line.substr(target.size()).starts_with(" ok \"")) {
      out.push_back(line);
      continue;
    }
    // FNV-1a over the quoted bytes: a digest for comparing, not for safety.
    uint64_t h = 14695981039346656037ull;
    // The 4 skips " ok ", so both quotes and the escapes are hashed and counted: `value ok "ab"`
    // has length 13 - 5 - 4 = 4.
    for (size_t i = target.size() + 4; i < line.size(); ++i) {
      h = (h ^ static_cast<unsigned char>(line[i])) * 1099511628211ull;
    }
    // Sixteen zero-padded digits and the terminator.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    out.push_back(std::string(target) + " ok-digest " + hex + " " +
                  std::to_string(line.size() - target.size() - 4));
  }
  return out;
}

// Only the target name is replaced and its suffix stays: "value.text ..." becomes "store.text ..."
// for `target` "store".
std::vector<std::string> Renamed(const std::vector<std::string>& lines, std::string_view target) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    out.push_back(std::string(target) + line.substr(TargetOf(line).size()));
  }
  return out;
}

errors::Result<std::vector<std::vector<std::string>>> Expected(const std::vector<Case>& cases,
                                                              std::string_view target) {
  std::map<std::string, size_t> index;
  std::map<std::string, std::vector<std::vector<std::string>>> others;  // for "as"
  std::vector<std::vector<std::string>> out(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    for (const std::string& line : cases[i].lines) {
      if (TargetOf(line) != target) continue;
      const std::string same = std::string(target) + " = ";
      const std::string as = std::string(target) + " as ";
      if (line.starts_with(as)) {
        const std::string name = line.substr(as.size());
        auto found = others.find(name);
        if (found == others.end()) {
          // Another target's lines may refer to "as" lines of their own;
          // a target never refers to itself.
          if (name == target) return errors::Fail("case " + cases[i].name + ": " + line);
          // Resolves that target for all cases at once and keeps the result in `others`, so later
          // "as" lines naming it reuse it.
          auto lines = Expected(cases, name);
          if (!lines) return errors::Fail(lines.error());
          found = others.emplace(name, *std::move(lines)).first;
        }
        // Both results run parallel to `cases`, so i picks the same case. If it has no lines for
        // the other target, nothing is added.
        auto renamed = Renamed(found->second[i], target);
        out[i].insert(out[i].end(), renamed.begin(), renamed.end());
      } else if (line.starts_with(same)) {
        auto earlier = index.find(line.substr(same.size()));
        if (earlier == index.end()) {
          return errors::Fail("case " + cases[i].name + ": no earlier case " +
                              line.substr(same.size()));
        }
        // These lines are already resolved, so a chain of "=" needs no further steps. The source
        // is an earlier element, never the out[i] being extended.
        const auto& lines = out[earlier->second];
        out[i].insert(out[i].end(), lines.begin(), lines.end());
      } else {
        out[i].push_back(line);
      }
    }
    // Added after the case's own lines, so "=" can reach only earlier cases.
    index.emplace(cases[i].name, i);
  }
  return out;
}

// A syntax or type error gives its detail line and a ".text" line, for which FormatError needs the
// input. Another error gives its message, then a ".cause" line for each error down the chain that
// has such a detail.
void AddError(std::vector<std::string>& lines, std::string_view target, std::string_view input,
              const errors::Error& err) {
  if (err.Detail<json::SyntaxError>() != nullptr || err.Detail<json::TypeError>() != nullptr) {
    AddDetail(lines, target, err);
    lines.push_back(std::string(target) + ".text " + Quote(json::FormatError(input, err).Message()));
    return;
  }
  lines.push_back(std::string(target) + " error " + Quote(err.Message()));
  for (const errors::Error* cause = err.Cause(); cause != nullptr; cause = cause->Cause()) {
    AddDetail(lines, std::string(target) + ".cause", *cause);
  }
}

namespace {

// A template, so that Decode is called with the caller's own text type and each of its two
// overloads can be exercised. A value that decodes but cannot be written back gets an
// "encode-error" line.
template <class Text>
std::vector<std::string> ValueLines(const Text& input) {
  std::vector<std::string> lines;
  json::Value v;
  auto st = json::Decode(input, v);
  if (!st) {
    AddError(lines, "value", input, st.error());
    return lines;
  }
  auto out = json::Encode(v, json::Style::kCompact);
  if (!out) {
    lines.push_back("value encode-error " + Quote(out.error().Message()));
  } else {
    lines.push_back("value ok " + Quote(*out));
  }
  return lines;
}

}  // namespace

std::vector<std::string> ValueOutcome(const std::string& input) { return ValueLines(input); }
std::vector<std::string> ValueOutcomeOfView(std::string_view input) { return ValueLines(input); }

}  // namespace orva::pinned
