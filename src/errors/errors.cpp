/*
 * Builds errors whose causes form a chain of shared, constant copies, and searches that chain for
 * a code from the outermost error inwards.
 */
#include "errors/errors.h"

#include <cerrno>
#include <cstring>

namespace orva::errors {

Error::Error(std::string message, int code)
    : message_(std::move(message)), code_(code) {}

Error Error::Wrap(std::string_view context) const {
  // The wrapping error's own code stays 0; the original code is found through the cause by Is().
  Error wrapped;
  wrapped.message_.reserve(context.size() + 2 + message_.size());
  wrapped.message_.append(context).append(": ").append(message_);
  wrapped.cause_ = std::make_shared<const Error>(*this);
  return wrapped;
}

Error Error::WithCause(std::string message, const Error& cause) {
  Error e(std::move(message));
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

bool Error::Is(int code) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->code_ == code) return true;
  }
  return false;
}

Error Wrap(std::string_view context, const Error& cause) {
  return cause.Wrap(context);
}

std::string ErrnoText(int code) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  std::string text = strerror_r(code, buf, sizeof buf);
  // Lowers the first letter unless a second capital follows: "No such file" becomes "no such
  // file", but text starting with an acronym is kept.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

Error SystemError(std::string_view op, std::string_view path, int code) {
  std::string message;
  message.append(op);
  // An empty path adds no space, giving "op: reason".
  if (!path.empty()) message.append(" ").append(path);
  message.append(": ").append(ErrnoText(code));
  return Error(std::move(message), code);
}

}  // namespace orva::errors
