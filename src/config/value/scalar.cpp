// The scalar kinds: booleans, integers, ports and times.
#include <string>

#include "config/value/parse.h"
#include "config/value/value.h"

namespace orva::config::value {
namespace {

// The field is borrowed and must outlive this object. The constructor writes the default into it
// at once, so it holds a value even if Set is never called; the other kinds here work the same
// way.
class Bool : public Value {
 public:
  Bool(bool* field, bool def) : p_(field) { *p_ = def; }
  // An explicit false cannot be told apart from an unset value.
  bool IsEmpty() const override { return !*p_; }
  errors::Status Set(std::string_view text) override {
    *p_ = ORVA_TRY(ParseBool(text));
    return {};
  }
  std::string String() const override { return *p_ ? "true" : "false"; }
  errors::Status Validate() const override { return {}; }

 private:
  bool* p_;
};

// Signed integers; `literal` selects integer-literal syntax over plain
// decimal.
class Int : public Value {
 public:
  Int(int64_t* field, int64_t def, bool literal)
      : p_(field), literal_(literal) {
    *p_ = def;
  }
  bool IsEmpty() const override { return *p_ == 0; }
  // The text is parsed before the field is assigned, so a failed parse leaves the old value in
  // place.
  errors::Status Set(std::string_view text) override {
    *p_ = ORVA_TRY(literal_ ? ParseIntLiteral(text) : ParseDecimalInt(text));
    return {};
  }
  std::string String() const override { return std::to_string(*p_); }
  errors::Status Validate() const override { return {}; }

 protected:
  int64_t* p_;

 private:
  bool literal_;
};

// Set takes any number that the decimal parser accepts; the range is checked only by Validate. If
// the field holds 70000, Validate fails with "70000 is not in the range of [0, 65535]".
class Port : public Int {
 public:
  Port(int64_t* field, int64_t def) : Int(field, def, false) {}
  errors::Status Validate() const override {
    constexpr int64_t kMax = 65535;
    // Port 0 passes, although the inherited IsEmpty reports it as empty.
    if (*p_ >= 0 && *p_ <= kMax) return {};
    return errors::Fail(std::to_string(*p_) + " is not in the range of [0, " +
                        std::to_string(kMax) + "]");
  }
};

// Covers values above the int64_t maximum, which Int cannot hold.
class Uint64 : public Value {
 public:
  Uint64(uint64_t* field, uint64_t def) : p_(field) { *p_ = def; }
  bool IsEmpty() const override { return *p_ == 0; }
  errors::Status Set(std::string_view text) override {
    *p_ = ORVA_TRY(ParseUintLiteral(text));
    return {};
  }
  std::string String() const override { return std::to_string(*p_); }
  errors::Status Validate() const override { return {}; }

 private:
  uint64_t* p_;
};

class TimeValue : public Value {
 public:
  TimeValue(Time* field, Time def) : p_(field) { *p_ = def; }
  // Empty means year 1, not the Unix epoch, and the zone plays no part in the test.
  bool IsEmpty() const override { return p_->IsZero(); }
  errors::Status Set(std::string_view text) override {
    *p_ = ORVA_TRY(ParseRFC3339(text));
    return {};
  }
  // Prints whole seconds, so a fraction read by Set stays in the field but does not show in the
  // text.
  std::string String() const override { return FormatRFC3339(*p_); }
  errors::Status Validate() const override { return {}; }

 private:
  Time* p_;
};

}  // namespace

ValuePtr NewBool(bool* field, bool def) {
  return std::make_unique<Bool>(field, def);
}
ValuePtr NewInt(int64_t* field, int64_t def) {
  return std::make_unique<Int>(field, def, false);
}
ValuePtr NewPort(int64_t* field, int64_t def) {
  return std::make_unique<Port>(field, def);
}
ValuePtr NewInt64(int64_t* field, int64_t def) {
  return std::make_unique<Int>(field, def, true);
}
ValuePtr NewUint64(uint64_t* field, uint64_t def) {
  return std::make_unique<Uint64>(field, def);
}
ValuePtr NewTime(Time* field, Time def) {
  return std::make_unique<TimeValue>(field, def);
}

}  // namespace orva::config::value
