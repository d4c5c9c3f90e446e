// The list kinds over text items, and the text-to-text map.
#include "config/value/netaddr.h"
#include "config/value/parse.h"
#include "config/value/value.h"
#include "http/cors/cors.h"
#include "text/quote.h"
#include "text/space.h"

namespace orva::config::value {
namespace {

// The placeholder is meant for display; Set has no special case for it.
std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  if (items.empty()) return "(empty)";
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

// Edits the configuration field in place through a pointer, so the field must outlive this object.
// The same separator splits the text in Set and joins the items in String.
class StringList : public Value {
 public:
  // The default replaces whatever the field held, and an absent default becomes a present, empty
  // list.
  StringList(Strings* field, const Strings& def, std::string separator)
      : p_(field), sep_(std::move(separator)) {
    *p_ = def.value_or(std::vector<std::string>{});
  }

  // The constructor leaves a list present, but code that assigns the field directly may make it
  // null again, so null is handled here and in String and Items.
  bool IsEmpty() const override { return !*p_ || (*p_)->empty(); }
  // Pieces lose their Unicode white space at both ends (a no-break space
  // pasted after an address included) and empty ones are dropped; Set
  // never fails.
  errors::Status Set(std::string_view text) override {
    std::vector<std::string> items;
    for (const std::string_view piece : Split(text, sep_)) {
      const std::string_view item = text::TrimSpace(piece);
      if (!item.empty()) items.emplace_back(item);
    }
    *p_ = std::move(items);
    return {};
  }
  std::string String() const override {
    return *p_ ? Join(**p_, sep_) : "(empty)";
  }
  errors::Status Validate() const override { return {}; }

 protected:
  // The static empty list gives the reference something lasting to point at when the field is
  // null. Don't keep the reference across a Set, which replaces the items.
  const std::vector<std::string>& Items() const {
    static const std::vector<std::string> kNone;
    return *p_ ? **p_ : kNone;
  }

 private:
  Strings* p_;
  std::string sep_;
};

class CIDRList : public StringList {
 public:
  using StringList::StringList;
  // Set stores a malformed range without complaint; it is reported only here, at the first bad
  // entry. An empty list passes.
  errors::Status Validate() const override {
    for (const std::string& item : Items()) {
      ORVA_TRY(ParseCIDR(item));
    }
    return {};
  }
};

class CORSOrigins : public StringList {
 public:
  using StringList::StringList;
  errors::Status Validate() const override {
    return http::cors::Validate(Items());
  }
};

class StringMapString : public Value {
 public:
  // Unlike the list, an absent default keeps a map the field already holds and creates an empty
  // one only if there is none.
  StringMapString(StringMap* field, const StringMap& def) : p_(field) {
    if (def) {
      *p_ = def;
    } else if (!*p_) {
      p_->emplace();
    }
  }

  bool IsEmpty() const override { return !*p_ || (*p_)->empty(); }
  // Blank-separated "key:value" pieces; the value may hold further colons.
  // A piece without a colon fails the whole Set.
  errors::Status Set(std::string_view text) override {
    // Collected aside, so a bad piece leaves the field with its previous entries.
    std::map<std::string, std::string> entries;
    for (const std::string_view raw : Split(text, " ")) {
      const std::string_view piece = text::TrimSpace(raw);
      if (piece.empty()) continue;
      const size_t colon = piece.find(':');
      if (colon == std::string_view::npos) {
        return errors::Fail("invalid map entry " + text::QuoteBytes(piece) +
                            ": missing ':' between key and value");
      }
      // The first colon splits, so "k:a:b" maps k to "a:b". A repeated key takes its last value:
      // "a:1 a:2" leaves a as 2.
      entries.insert_or_assign(std::string(piece.substr(0, colon)),
                               std::string(piece.substr(colon + 1)));
    }
    *p_ = std::move(entries);
    return {};
  }
  std::string String() const override {
    if (IsEmpty()) return "(empty)";
    std::string out;
    // The map is ordered by key, so "b:1 a:2" prints as "a:2 b:1".
    for (const auto& [key, value] : **p_) {
      if (!out.empty()) out += ' ';
      out += key;
      out += ':';
      out += value;
    }
    return out;
  }
  errors::Status Validate() const override { return {}; }

 private:
  StringMap* p_;
};

}  // namespace

// In this and the factories below, the default is copied into the field during construction, while
// the field's address is kept for the life of the value.
ValuePtr NewStringList(Strings* field, const Strings& def,
                       std::string separator) {
  return std::make_unique<StringList>(field, def, std::move(separator));
}
ValuePtr NewCIDRList(Strings* field, const Strings& def,
                     std::string separator) {
  return std::make_unique<CIDRList>(field, def, std::move(separator));
}
ValuePtr NewCORSOrigins(Strings* field, const Strings& def,
                        std::string separator) {
  return std::make_unique<CORSOrigins>(field, def, std::move(separator));
}
ValuePtr NewStringMapString(StringMap* field, const StringMap& def) {
  return std::make_unique<StringMapString>(field, def);
}

}  // namespace orva::config::value
