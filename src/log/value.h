// The dynamically typed value of a log field or of a formatting argument.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "errors/errors.h"

namespace orva::log {

class Value {
 public:
  using List = std::vector<Value>;
  // A record: members keep the order they were given in.
  using Object = std::vector<std::pair<std::string, Value>>;
  // A function value. Loggers refuse to store it as a field.
  using Callable = std::function<void()>;

  enum class Kind { Null, Text, Int, Uint, Double, Bool, Error, List, Object, Callable };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(const char* text) : v_(std::string(text)) {}
  Value(std::string text) : v_(std::move(text)) {}
  Value(std::string_view text) : v_(std::string(text)) {}
  Value(bool b) : v_(b) {}
  // Initialised in place: assigning to the default-constructed variant made
  // g++ 12 warn (wrongly) about uninitialised alternatives at the caller.
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Value(T n)
      : v_(std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>(n)) {}
  Value(double d) : v_(d) {}
  Value(float f) : v_(static_cast<double>(f)) {}
  Value(errors::Error err) : v_(std::move(err)) {}
  // An absent error is a missing value.
  Value(std::optional<errors::Error> err) {
    if (err) v_ = std::move(*err);
  }
  Value(List list) : v_(std::make_shared<const List>(std::move(list))) {}
  Value(Object object) : v_(std::make_shared<const Object>(std::move(object))) {}
  // Functions, function pointers and lambdas taking no arguments.
  template <class F>
    requires(std::is_invocable_v<F&> && !std::convertible_to<F, std::string_view> &&
             !std::same_as<std::remove_cvref_t<F>, Value>)
  Value(F f) : v_(Callable(std::move(f))) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool IsNull() const { return kind() == Kind::Null; }
  bool IsCallable() const { return kind() == Kind::Callable; }

  // Accessors; each requires the matching kind().
  const std::string& Text() const { return std::get<std::string>(v_); }
  std::int64_t Int() const { return std::get<std::int64_t>(v_); }
  std::uint64_t Uint() const { return std::get<std::uint64_t>(v_); }
  double Double() const { return std::get<double>(v_); }
  bool Bool() const { return std::get<bool>(v_); }
  const errors::Error& Err() const { return std::get<errors::Error>(v_); }
  const List& Items() const { return *std::get<std::shared_ptr<const List>>(v_); }
  const Object& Members() const { return *std::get<std::shared_ptr<const Object>>(v_); }

 private:
  // Alternatives in the order of Kind. Lists and records are shared, so
  // copying a field map never copies their contents.
  std::variant<std::monostate, std::string, std::int64_t, std::uint64_t, double, bool,
               errors::Error, std::shared_ptr<const List>, std::shared_ptr<const Object>,
               Callable>
      v_;
};

// The fields of a log entry, by key.
using Fields = std::map<std::string, Value>;

}  // namespace orva::log
