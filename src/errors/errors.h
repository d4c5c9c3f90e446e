// Errors are values. An Error carries a message, an optional wrapped cause
// (reachable through Cause()), the system error code where one exists, and
// an optional structured detail that callers can recognise by its type.
#pragma once

#include <any>
#include <utility>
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

// A value or the error that stands in its place. It must be used: a
// dropped result is a dropped error, which the compiler reports.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result() = default;
  Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}
};

// The result of an operation that returns nothing but may fail.
using Status = Result<void>;

inline std::unexpected<Error> Fail(Error err) {
  return std::unexpected<Error>(std::move(err));
}
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

namespace detail {
// The value ORVA_TRY gives once its result has succeeded.
template <class T, class E>
T TakeValue(std::expected<T, E>&& result) {
  return std::move(*result);
}
template <class E>
void TakeValue(std::expected<void, E>&&) {}
}  // namespace detail

}  // namespace orva::errors

// Evaluates `expr`, a Result or a Status (or any std::expected). When it
// failed, the enclosing function returns its error as it is; otherwise the
// macro gives the value, moved out of the result, or nothing for a Status:
//
//   auto text = ORVA_TRY(io::file::ReadAll(path));
//   ORVA_TRY(io::file::SyncDir(dir));
//
// It stands for the hand-written "if (!r) return Fail(r.error())" where the
// error goes up unchanged; an error that gets a log line of its own, or a
// message other than "context: cause", is still handled by hand.
#define ORVA_TRY(expr)                                                       \
  __extension__({                                                            \
    auto&& orva_try_result_ = (expr);                                        \
    if (!orva_try_result_) {                                                 \
      return std::unexpected(std::move(orva_try_result_).error());           \
    }                                                                        \
    ::orva::errors::detail::TakeValue(std::move(orva_try_result_));          \
  })

// ORVA_TRY for an error that goes up with context: a failure is returned as
// `context: <its message>`, wrapping the original (Error::Wrap), so its cause
// and errno stay reachable. `context` is anything a std::string_view can be
// made from; it is evaluated only when `expr` failed, so a message built at
// run time costs nothing on success:
//
//   auto text = ORVA_TRY_WRAP(io::file::ReadAll(path), "reading " + name);
#define ORVA_TRY_WRAP(expr, context)                                         \
  __extension__({                                                            \
    auto&& orva_try_result_ = (expr);                                        \
    if (!orva_try_result_) {                                                 \
      return std::unexpected(                                                \
          std::move(orva_try_result_).error().Wrap(context));                \
    }                                                                        \
    ::orva::errors::detail::TakeValue(std::move(orva_try_result_));          \
  })
