/*
 * Compares a field name with an input key by walking both at once, with an index for each because
 * one name letter may match one, two or three bytes of the key.
 */
#include "encoding/json/record.h"

namespace orva::encoding::json::internal {

bool EqualFoldKey(std::string_view name, std::string_view key) {
  auto lower = [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
  };
  size_t i = 0;
  size_t j = 0;
  while (i < name.size() && j < key.size()) {
    const unsigned char n = lower(static_cast<unsigned char>(name[i]));
    std::string_view rest = key.substr(j);
    if (rest.starts_with("\xE2\x84\xAA")) {
      if (n != 'k') return false;
      j += 3;
    } else if (rest.starts_with("\xC5\xBF")) {
      if (n != 's') return false;
      j += 2;
    } else {
      if (n != lower(static_cast<unsigned char>(key[j]))) return false;
      ++j;
    }
    ++i;
  }
  // Both must be used up: name "id" against key "i" ends with i at 1 and is refused.
  return i == name.size() && j == key.size();
}

}  // namespace orva::encoding::json::internal
