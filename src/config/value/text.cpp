// The text kinds: plain text, listening addresses, URLs, mail addresses and
// the path kinds.
#include <sys/stat.h>

#include "config/value/mailbox.h"
#include "config/value/netaddr.h"
#include "config/value/path.h"
#include "config/value/url.h"
#include "config/value/value.h"
#include "text/path.h"
#include "text/space.h"

namespace orva::config::value {
namespace {

// Text stored unchanged by Set; the kinds differ only in their checks.
class Text : public Value {
 public:
  // The default bypasses Set, so it must already be in stored form: an Address default is given as
  // ":8080", because "8080" would not be expanded here.
  Text(std::string* field, std::string_view def) : p_(field) { *p_ = def; }

  bool IsEmpty() const override { return p_->empty(); }
  errors::Status Set(std::string_view text) override {
    *p_ = text;
    return {};
  }
  std::string String() const override { return *p_; }
  errors::Status Validate() const override { return {}; }

 protected:
  std::string* p_;
};

// Empty text is not a number. Address relies on this twice: Set does not turn "" into ":", and
// Validate rejects an empty port.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

class Address : public Text {
 public:
  using Text::Text;
  // A bare port number means that port on all interfaces.
  errors::Status Set(std::string_view text) override {
    *p_ = AllDigits(text) ? ":" + std::string(text) : std::string(text);
    return {};
  }
  // The text must split into host and port first. The port is then checked for digits only, with
  // no upper limit.
  errors::Status Validate() const override {
    const auto hp = ORVA_TRY(SplitHostPort(*p_));
    if (!AllDigits(hp.port)) return errors::Fail("the port must be numerical");
    return {};
  }
  // Empty here means unusable, not blank: text that fails Validate, such as one with a port name
  // in place of a number, counts as empty.
  bool IsEmpty() const override { return !Validate().has_value(); }
};

class URL : public Text {
 public:
  using Text::Text;
  // String still returns the full text, so output that must not show a password has to use this
  // method.
  std::string Redacted() const override { return RedactURL(*p_); }
  errors::Status Validate() const override {
    if (p_->empty() || HasSchemeAndHost(*p_)) return {};
    // The message uses the redacted form so that a password RedactURL recognises is not repeated
    // in it.
    return errors::Fail(RedactURL(*p_) + " is not a valid URL");
  }
};

class Email : public Text {
 public:
  using Text::Text;
  // Stores what ParseMailbox returns, which need not be the text as given.
  errors::Status Set(std::string_view text) override {
    *p_ = ORVA_TRY(ParseMailbox(text));
    return {};
  }
  errors::Status Validate() const override {
    if (p_->empty()) return {};
    // Parsed again because the field may hold a default that never went through Set.
    ORVA_TRY(ParseMailbox(*p_));
    return {};
  }
};

// The `must` flag only decides whether a blank path is accepted. A path that is not blank has to
// name an existing directory either way.
class Dir : public Text {
 public:
  Dir(std::string* field, std::string_view def, bool must)
      : Text(field, def), must_(must) {}
  errors::Status Validate() const override {
    // White space in the Unicode sense, as for list pieces.
    if (text::TrimSpace(*p_).empty()) {
      if (must_) return errors::Fail("path name must not be empty");
      return {};
    }
    struct stat st {};
    if (stat(p_->c_str(), &st) != 0) {
      return errors::Fail(*p_ + " does not exist");
    }
    // stat has followed symbolic links, so a link to a directory passes.
    if (!S_ISDIR(st.st_mode)) return errors::Fail(*p_ + " is not a directory");
    return {};
  }

 private:
  bool must_;
};

class File : public Text {
 public:
  using Text::Text;
  errors::Status Validate() const override {
    // Only truly empty text skips the check; unlike in Dir, a path of spaces is looked up as a
    // file name.
    if (p_->empty()) return {};
    struct stat st {};
    if (stat(p_->c_str(), &st) != 0) {
      return errors::Fail(*p_ + " does not exist");
    }
    if (!S_ISREG(st.st_mode)) {
      return errors::Fail(*p_ + " is not a regular file");
    }
    return {};
  }
};

class Exec : public Text {
 public:
  using Text::Text;
  errors::Status Validate() const override {
    // The path found is discarded and the field keeps the name as given, so PATH is searched anew
    // on each check. An empty name fails, since LookPath finds nothing for it.
    if (LookPath(*p_)) return {};
    return errors::Fail(*p_ + " not found or is not executable");
  }
};

class AbsolutePath : public Text {
 public:
  // The default is cleaned just as Set cleans its text, so both reach the field in the same form.
  AbsolutePath(std::string* field, std::string_view def)
      : Text(field, text::CleanPath(def)) {}
  errors::Status Set(std::string_view text) override {
    *p_ = text::CleanPath(text);
    return {};
  }
  // Looks only at the leading slash; the path need not exist.
  errors::Status Validate() const override {
    if (!p_->empty() && (*p_)[0] == '/') return {};
    return errors::Fail(*p_ + " is not an absolute path");
  }
};

}  // namespace

ValuePtr NewString(std::string* field, std::string_view def) {
  return std::make_unique<Text>(field, def);
}
ValuePtr NewAddress(std::string* field, std::string_view def) {
  return std::make_unique<Address>(field, def);
}
ValuePtr NewURL(std::string* field, std::string_view def) {
  return std::make_unique<URL>(field, def);
}
ValuePtr NewEmail(std::string* field, std::string_view def) {
  return std::make_unique<Email>(field, def);
}
ValuePtr NewDir(std::string* field, std::string_view def) {
  return std::make_unique<Dir>(field, def, false);
}
ValuePtr NewMustDir(std::string* field, std::string_view def) {
  return std::make_unique<Dir>(field, def, true);
}
ValuePtr NewFile(std::string* field, std::string_view def) {
  return std::make_unique<File>(field, def);
}
ValuePtr NewExec(std::string* field, std::string_view def) {
  return std::make_unique<Exec>(field, def);
}
ValuePtr NewAbsolutePath(std::string* field, std::string_view def) {
  return std::make_unique<AbsolutePath>(field, def);
}

}  // namespace orva::config::value
