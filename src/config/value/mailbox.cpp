/*
 * Parses one mail address by recursive descent over a single cursor. ParseMailbox first tries the
 * whole text as a bare address; if that fails or leaves text over, it rewinds and reads an
 * optional display name and an address in angle brackets. Both routes go through BareAddress,
 * which rebuilds the address from its two parts, so comments and white space around them drop out.
 * The parsing methods report a reason through `why`, and ParseMailbox decides which reason reaches
 * the caller.
 */
#include "config/value/mailbox.h"

#include <cstring>
#include <optional>

#include "text/quote.h"
#include "text/space.h"

namespace orva::config::value {
namespace {

bool IsAtext(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if (c >= 0x80) return true;  // UTF-8 in atoms (RFC 6532)
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
      (c >= '0' && c <= '9')) {
    return true;
  }
  // strchr also finds the terminating NUL of the set, so a zero byte has to be excluded first.
  return c != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

// The gaps in the ranges are 34, the quote, and 92, the backslash; QuotedString handles both
// itself.
bool IsQtext(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return c >= 0x80 || c == 33 || (c >= 35 && c <= 91) || (c >= 93 && c <= 126);
}

// Leaves out "[", "\" and "]" (91 to 93), so a literal stops at its closing bracket. Bytes from
// 0x80 up are not accepted here, unlike in atoms.
bool IsDtext(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return (c >= 33 && c <= 90) || (c >= 94 && c <= 126);
}

bool IsWSP(char c) { return c == ' ' || c == '\t'; }

// The views it returns point into the parsed text, which must outlive them. A failed method leaves
// the cursor where it stopped, so a second attempt needs Reset.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  bool AtEnd() const { return pos_ == s_.size(); }
  // The zero returned at the end looks the same as a zero byte in the text; AtEnd tells them
  // apart.
  char Peek() const { return AtEnd() ? '\0' : s_[pos_]; }
  bool Consume(char c) {
    if (Peek() != c || AtEnd()) return false;
    ++pos_;
    return true;
  }
  void Reset() { pos_ = 0; }

  // Folding white space and (possibly nested) comments.
  bool SkipCFWS(std::string* why) {
    // Alternates between white space and comments until neither follows. For "(a(b)c)" the depth
    // goes 1, 2, 1, 0.
    for (;;) {
      while (!AtEnd() && (IsWSP(Peek()) || Peek() == '\r' || Peek() == '\n')) {
        ++pos_;
      }
      if (Peek() != '(' || AtEnd()) return true;
      int depth = 0;
      do {
        if (AtEnd()) {
          *why = "unclosed comment";
          return false;
        }
        const char c = s_[pos_++];
        // A backslash takes the next byte with it, so an escaped parenthesis doesn't change the
        // depth. If nothing follows, the next round reports the unclosed comment.
        if (c == '\\') {
          if (AtEnd()) continue;
          ++pos_;
        } else if (c == '(') {
          ++depth;
        } else if (c == ')') {
          --depth;
        }
      } while (depth > 0);
    }
  }

  // dot-atom; with `loose` dots may stand anywhere (obsolete phrases).
  std::optional<std::string_view> Atom(bool loose, std::string* why) {
    const size_t start = pos_;
    while (!AtEnd() && (IsAtext(Peek()) || Peek() == '.')) ++pos_;
    const std::string_view atom = s_.substr(start, pos_ - start);
    if (atom.empty()) {
      *why = "expected an atom";
      return std::nullopt;
    }
    if (!loose) {
      if (atom.front() == '.') {
        *why = "leading dot in atom";
      } else if (atom.back() == '.') {
        *why = "trailing dot in atom";
      } else if (atom.find("..") != std::string_view::npos) {
        *why = "double dot in atom";
      } else {
        return atom;
      }
      return std::nullopt;
    }
    return atom;
  }

  // A quoted string, returned with its quotes and escapes as written.
  std::optional<std::string_view> QuotedString(std::string* why) {
    const size_t start = pos_;
    ++pos_;  // the opening quote
    for (;;) {
      if (AtEnd()) {
        *why = "unclosed quoted string";
        return std::nullopt;
      }
      const char c = s_[pos_++];
      if (c == '"') break;
      if (c == '\\') {
        // Only a quotable character, a blank, a quote or a backslash may be escaped.
        if (AtEnd() ||
            !(IsQtext(Peek()) || IsWSP(Peek()) || Peek() == '"' ||
              Peek() == '\\')) {
          *why = "bad quoted-pair in quoted string";
          return std::nullopt;
        }
        ++pos_;
      } else if (!IsQtext(c) && !IsWSP(c)) {
        *why = "bad character in quoted string";
        return std::nullopt;
      }
    }
    return s_.substr(start, pos_ - start);
  }

  std::optional<std::string_view> DomainLiteral(std::string* why) {
    const size_t start = pos_;
    ++pos_;  // "["
    while (!AtEnd() && IsDtext(Peek())) ++pos_;
    if (!Consume(']')) {
      *why = "unclosed domain literal";
      return std::nullopt;
    }
    return s_.substr(start, pos_ - start);
  }

  // Also skips what trails the domain, so the caller can test at once for the end or for ">". "a
  // (x) @ b" yields "a@b".
  std::optional<std::string> BareAddress(std::string* why) {
    if (!SkipCFWS(why)) return std::nullopt;
    std::optional<std::string_view> local =
        Peek() == '"' && !AtEnd() ? QuotedString(why) : Atom(false, why);
    if (!local) return std::nullopt;
    if (!SkipCFWS(why)) return std::nullopt;
    if (!Consume('@')) {
      *why = "missing @ in address";
      return std::nullopt;
    }
    if (!SkipCFWS(why)) return std::nullopt;
    if (AtEnd()) {
      *why = "missing domain";
      return std::nullopt;
    }
    std::optional<std::string_view> domain =
        Peek() == '[' ? DomainLiteral(why) : Atom(false, why);
    if (!domain) return std::nullopt;
    if (!SkipCFWS(why)) return std::nullopt;
    std::string out(*local);
    out += '@';
    out += *domain;
    return out;
  }

  // display-name: one or more words, each an atom or a quoted string.
  bool Phrase(std::string* why) {
    int words = 0;
    for (;;) {
      if (!SkipCFWS(why)) return false;
      std::optional<std::string_view> word;
      if (Peek() == '"' && !AtEnd()) {
        word = QuotedString(why);
        if (!word) return false;
      } else if (IsAtext(Peek()) || Peek() == '.') {
        // Loose mode admits names with an initial, such as "John Q. Public". The test above
        // ensures the atom takes at least one byte, so the loop advances.
        word = Atom(true, why);
      } else {
        break;
      }
      ++words;
    }
    if (words == 0) {
      *why = "missing word in display name";
      return false;
    }
    return true;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

errors::Error MailError(std::string_view text, std::string_view why) {
  return errors::Error("invalid mail address " + text::QuoteBytes(text) + ": " +
                       std::string(why));
}

}  // namespace

errors::Result<std::string> ParseMailbox(std::string_view text) {
  // Only ASCII white space: a text made of it holds no address at all.
  if (text::TrimASCIISpace(text).empty()) return errors::Fail(MailError(text, "no address"));

  Parser p(text);
  std::string bare_why;
  // For "a@b, c@d" this succeeds with text left over. The second attempt then finds no "<", and
  // the reason saved here is the one reported.
  if (std::optional<std::string> address = p.BareAddress(&bare_why)) {
    if (p.AtEnd()) return *address;
    bare_why = "expected a single address";
  }

  // Not a bare address: a display name and an angle-addr.
  p.Reset();
  std::string why;
  if (!p.SkipCFWS(&why)) return errors::Fail(MailError(text, why));
  // A name is optional: "<a@b>" goes straight to the bracket.
  if (p.Peek() != '<' && !p.Phrase(&why)) {
    return errors::Fail(MailError(text, bare_why));
  }
  if (!p.SkipCFWS(&why)) return errors::Fail(MailError(text, why));
  if (!p.Consume('<')) return errors::Fail(MailError(text, bare_why));
  std::optional<std::string> address = p.BareAddress(&why);
  if (!address) return errors::Fail(MailError(text, why));
  if (!p.Consume('>')) {
    return errors::Fail(MailError(text, "unclosed angle-addr"));
  }
  if (!p.SkipCFWS(&why)) return errors::Fail(MailError(text, why));
  if (!p.AtEnd()) {
    return errors::Fail(MailError(text, "expected a single address"));
  }
  return *address;
}

}  // namespace orva::config::value
