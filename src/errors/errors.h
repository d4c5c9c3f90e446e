// Errors are values. An Error carries a message, an optional wrapped cause
// (reachable through Cause()), the system error code where one exists, and
// an optional structured detail that callers can recognise by its type.
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace orva::errors {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, int code = 0);

  const std::string& Message() const { return message_; }
  // The wrapped error, or nullptr.
  const Error* Cause() const { return cause_.get(); }
  // The errno value of this error itself, 0 when it has none.
  int Code() const { return code_; }

  // A new error "context: <this message>" wrapping this one.
  Error Wrap(std::string_view context) const;

  // An error with its own complete message that still wraps `cause`, for
  // messages that quote the cause elsewhere than at the end
  // ("invalid allow expression: '(' (missing ')')").
  static Error WithCause(std::string message, const Error& cause);

  // True when this error or any error in its cause chain carries `code`.
  bool Is(int code) const;

  // Structured detail, for errors that a caller must recognise by kind (for
  // example a JSON syntax error with its byte offset). Only this error's own
  // detail is seen; wrapping hides it.
  template <class T>
  const T* Detail() const {
    return std::any_cast<T>(&detail_);
  }
  template <class T>
  Error WithDetail(T detail) && {
    detail_ = std::move(detail);
    return std::move(*this);
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  int code_ = 0;
  std::any detail_;
};

// Wraps `cause` as "context: cause".
Error Wrap(std::string_view context, const Error& cause);

// An error for a failed system call, written as the platform's file errors
// are: "<op> <path>: <reason>", the reason in lower case
// ("open config/db.json: no such file or directory"). Carries `code`.
Error SystemError(std::string_view op, std::string_view path, int code);

// The lower-case text of an errno value ("permission denied").
std::string ErrnoText(int code);

// True when any error in the chain is "file does not exist" (ENOENT).
inline bool IsNotExist(const Error& err) { return err.Is(2 /* ENOENT */); }

template <class T>
using Result = std::expected<T, Error>;

// The result of an operation that returns nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error err) {
  return std::unexpected<Error>(std::move(err));
}
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

}  // namespace orva::errors
