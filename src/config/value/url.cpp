#include "config/value/url.h"

#include <uriparser/Uri.h>

namespace orva::config::value {
namespace {

bool NonEmpty(const UriTextRangeA& range) {
  return range.first != nullptr && range.afterLast != nullptr &&
         range.afterLast > range.first;
}

}  // namespace

bool HasSchemeAndHost(std::string_view text) {
  UriUriA uri;
  const char* error_pos = nullptr;
  const int rc = uriParseSingleUriExA(&uri, text.data(),
                                      text.data() + text.size(), &error_pos);
  if (rc != URI_SUCCESS) return false;
  // An IPv6 literal's text range is the address without brackets, and an
  // empty registered name ("http:///x") leaves the range empty.
  const bool ok = NonEmpty(uri.scheme) &&
                  (NonEmpty(uri.hostText) || uri.hostData.ip4 != nullptr ||
                   uri.hostData.ip6 != nullptr);
  uriFreeUriMembersA(&uri);
  return ok;
}

}  // namespace orva::config::value
