// A single RFC 5322 mailbox: a bare addr-address, or a display name followed
// by an angle-addr ("Jane Doe <jane@example.org>").
#pragma once

#include <string>
#include <string_view>

#include "errors/errors.h"

namespace orva::config::value {

// Returns the address part, local-part "@" domain, with comments and folding
// white space removed and the display name dropped. The local part and the
// domain keep their spelling (a quoted local part stays quoted), so the
// result parses again to itself.
errors::Result<std::string> ParseMailbox(std::string_view text);

}  // namespace orva::config::value
