// Address validators: an address is judged by lists of allow and block
// expressions.
#pragma once

#include <re2/re2.h>

#include <memory>
#include <string>
#include <vector>

#include "errors/errors.h"

namespace orva::ffmpeg {

class Validator {
 public:
  virtual ~Validator();
  virtual bool IsValid(const std::string& address) const = 0;
};

using ValidatorPtr = std::shared_ptr<const Validator>;

// The validator NewValidator builds; the expressions keep the order in which
// they were given.
class validator final : public Validator {
 public:
  validator(std::vector<std::unique_ptr<const RE2>> allow,
            std::vector<std::unique_ptr<const RE2>> block);
  // Addresses are not judged in this program.
  bool IsValid(const std::string&) const override { return false; }
  const std::vector<std::unique_ptr<const RE2>>& allow() const { return allow_; }
  const std::vector<std::unique_ptr<const RE2>>& block() const { return block_; }

 private:
  std::vector<std::unique_ptr<const RE2>> allow_;
  std::vector<std::unique_ptr<const RE2>> block_;
};

// Compiles the allow and then the block expressions, each trimmed of
// surrounding white space; blank ones are skipped. The first that does not
// compile fails the whole validator with "invalid allow expression: '<text>'
// (<reason>)" or "invalid block expression: ...", the compiler's error kept
// as the error's detail.
errors::Result<std::unique_ptr<validator>> NewValidator(const std::vector<std::string>& allow,
                                                        const std::vector<std::string>& block);

}  // namespace orva::ffmpeg
