/*
 * Compiles textual allow and block lists into RE2 objects that the resulting validator owns. Both
 * lists must compile before a validator is built, so none exists with only part of its
 * expressions.
 */
#include "ffmpeg/validator.h"

#include <string_view>

#include "text/space.h"

namespace orva::ffmpeg {
namespace {

// Compiles every non-blank text into `into`; `kind` names the list in the
// error.
errors::Status Compile(const std::vector<std::string>& texts, std::string_view kind,
                       std::vector<std::unique_ptr<const RE2>>& into) {
  RE2::Options options;
  // RE2 logs failed compilations by default; here the error is returned to the caller instead.
  options.set_log_errors(false);
  for (const std::string& text : texts) {
    std::string_view expr = text::TrimASCIISpace(text);
    // An empty expression would compile and match every text, so a blank entry must not get
    // through.
    if (expr.empty()) continue;
    auto re = std::make_unique<const RE2>(re2::StringPiece(expr.data(), expr.size()), options);
    if (!re->ok()) {
      std::string message = "invalid " + std::string(kind) + " expression: '" +
                            std::string(expr) + "' (" + re->error() + ")";
      return errors::Fail(errors::Error::WithCause(std::move(message), errors::Error(re->error())));
    }
    // Reached only by usable expressions; on failure the caller's vector keeps the earlier ones.
    into.push_back(std::move(re));
  }
  return {};
}

}  // namespace

Validator::~Validator() = default;

validator::validator(std::vector<std::unique_ptr<const RE2>> allow,
                     std::vector<std::unique_ptr<const RE2>> block)
    : allow_(std::move(allow)), block_(std::move(block)) {}

errors::Result<std::unique_ptr<validator>> NewValidator(const std::vector<std::string>& allow,
                                                        const std::vector<std::string>& block) {
  std::vector<std::unique_ptr<const RE2>> allowed;
  std::vector<std::unique_ptr<const RE2>> blocked;
  // When both lists hold a bad expression, the one in the allow list is reported.
  ORVA_TRY(Compile(allow, "allow", allowed));
  ORVA_TRY(Compile(block, "block", blocked));
  return std::make_unique<validator>(std::move(allowed), std::move(blocked));
}

}  // namespace orva::ffmpeg
