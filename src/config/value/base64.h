// Standard base64 (RFC 4648 alphabet, "=" padding) for the tenant kind.
#pragma once

#include <string>
#include <string_view>

#include "errors/errors.h"

namespace orva::config::value {

// Decodes padded standard base64. Line breaks (CR, LF) are skipped; any
// other stray byte, a missing or misplaced "=" or data after the padding
// fails with "illegal base64 data at input byte N".
errors::Result<std::string> DecodeBase64(std::string_view text);

}  // namespace orva::config::value
