/*
 * Scans a hosts file line by line and collects, in file order, the address of each line that lists
 * the wanted name, with both sides of the comparison put through Canonical.
 */
#include "dns/hosts.h"

#include <sstream>

#include "dns/resolver.h"
#include "io/file/file.h"

namespace orva::dns {
namespace {

std::string Canonical(std::string_view name) {
  // One dot at most goes: "Example.COM." becomes "example.com", and a lone "." becomes empty,
  // which HostsFileLookup answers without reading the file.
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::vector<std::string> HostsFileLookup(const std::string& path,
                                         std::string_view host) {
  std::vector<std::string> addresses;
  const std::string wanted = Canonical(host);
  if (wanted.empty()) return addresses;
  // A hosts file that cannot be read holds no names.
  auto text = io::file::ReadAll(path);
  if (!text) return addresses;
  std::istringstream in(std::move(*text));

  std::string line;
  while (std::getline(in, line)) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream fields(line);
    std::string address;
    if (!(fields >> address) || !IsIPLiteral(address)) continue;
    for (std::string name; fields >> name;) {
      if (Canonical(name) == wanted) {
        addresses.push_back(address);
        // A name repeated on one line adds its address once.
        break;
      }
    }
  }
  return addresses;
}

}  // namespace orva::dns
