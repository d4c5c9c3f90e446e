// Look-ups in a hosts file ("address name alias ..." per line, "#" comments).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orva::dns {

// The addresses that the hosts file at `path` gives for `host`, compared
// without regard to letter case and to a final ".". An unreadable or missing
// file gives no addresses, as it does for the system resolver.
std::vector<std::string> HostsFileLookup(const std::string& path,
                                         std::string_view host);

}  // namespace orva::dns
