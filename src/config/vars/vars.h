// The catalogue of a configuration's settings. Every setting is a variable:
// a typed value bound to a field of the record, a dotted name, environment
// names, a description and two flags. The registry applies the environment
// (Merge), checks the values (Validate) and collects messages about
// variables; it never fails, problems become messages instead.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "config/value/value.h"

namespace orva::config::vars {

// The public form of a variable that accompanies every message. A secret
// variable's Value is always "***"; a URL's Value shows no password.
struct Variable {
  std::string Value;
  std::string Name;
  std::string EnvName;
  std::string Description;
  bool Merged = false;

  bool operator==(const Variable&) const = default;
};

// One argument of a printf-style message format: %s takes text, %d a number.
class FormatArg {
 public:
  FormatArg(std::string_view text) : text_(text) {}
  FormatArg(const char* text) : text_(text) {}
  FormatArg(const std::string& text) : text_(text) {}
  template <class T>
    requires std::is_integral_v<T>
  FormatArg(T number) : is_number_(true) {
    if constexpr (std::is_signed_v<T>) {
      text_ = std::to_string(static_cast<int64_t>(number));
    } else {
      text_ = std::to_string(static_cast<uint64_t>(number));
    }
  }

  const std::string& Text() const { return text_; }
  bool IsNumber() const { return is_number_; }

 private:
  std::string text_;
  bool is_number_ = false;
};

// Fills a printf-style format with text::Sprintf: %s and %v insert an
// argument as it is, %d a number, %q a text quoted with text::Quote, %% a
// percent sign. A verb without an argument prints "%!v(MISSING)", one that
// does not fit its argument "%!d(<text>)"; surplus arguments are appended
// as "%!(EXTRA a b)" and a "%" that ends the format stays as it is, so a
// wrong call shows in the text instead of crashing.
std::string Format(std::string_view format, const std::vector<FormatArg>& args);

// How serious a message is. An error makes the configuration unusable;
// every variable gets one info message per validation.
enum class Level { kInfo, kWarn, kError };

using MessageFn = std::function<void(Level level,
                                     std::string_view message,
                                     const Variable& variable)>;

class Variables {
 public:
  Variables() = default;
  Variables(const Variables&) = delete;
  Variables& operator=(const Variables&) = delete;
  Variables(Variables&&) = default;
  Variables& operator=(Variables&&) = default;

  // Appends a variable; its current text form becomes its default.
  void Register(value::ValuePtr value, std::string name, std::string env_name,
                std::vector<std::string> env_alt_names,
                std::string description, bool required, bool disguise);

  // Sets the named variable back to its registered default.
  void SetDefault(std::string_view name);

  // Records a message about the named variable; dropped when no variable
  // has that name.
  template <class... Args>
  void Log(Level level, std::string_view name, std::string_view format,
           const Args&... args) {
    LogArgs(level, name, format, {FormatArg(args)...});
  }
  void LogArgs(Level level, std::string_view name, std::string_view format,
               const std::vector<FormatArg>& args);

  // Applies the environment to every variable with an environment name.
  void Merge();
  // Checks every variable: one info message each, plus error messages for
  // a failed check or an empty required value.
  void Validate();

  bool IsMerged(std::string_view name) const;
  // The environment names of a variable (its own, then the older ones);
  // empty for a name that is not registered.
  std::vector<std::string> EnvNames(std::string_view name) const;
  // Marks as merged every variable that is merged in `source` (by name).
  void Transfer(const Variables& source);

  bool HasErrors() const;
  void Messages(const MessageFn& fn) const;
  void ResetLogs();

  // Environment overrides in effect; not used in this tool, always empty.
  std::vector<std::string> Overrides() const;

  // The registered names in registration order.
  std::vector<std::string> Names() const;
  // The registered default text of a variable, or nullptr.
  const std::string* DefaultText(std::string_view name) const;

 private:
  struct variable {
    value::ValuePtr value;
    std::string defVal;
    std::string name;
    std::string envName;
    std::vector<std::string> envAltNames;
    std::string description;
    bool required = false;
    bool disguise = false;
    bool merged = false;
  };
  struct message {
    std::string message;
    Variable variable;
    Level level = Level::kInfo;
  };

  variable* findVariable(std::string_view name);
  const variable* findVariable(std::string_view name) const;
  void record(const variable& v, Level level, std::string text);

  std::vector<variable> vars_;
  std::vector<message> logs_;
};

}  // namespace orva::config::vars
