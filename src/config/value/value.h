// Typed configuration values. A value wraps one field of a configuration
// record it does not own: Set parses text into the field, String prints it,
// Validate checks it and IsEmpty tells whether it counts as unset. The
// constructors store the default into the field before handing the value
// out, so the record always holds its defaults once the values exist.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/value/time.h"
#include "encoding/json/fwd.h"
#include "errors/errors.h"

namespace orva::config::value {

// One tenant of the external identity provider, as the configuration file
// and the tenant environment variable hold it.
struct Auth0Tenant {
  std::string Domain;    // "domain"
  std::string Audience;  // "audience"
  std::string ClientID;  // "clientid"
  // "users"; absent when a file gave null or omitted the key.
  std::optional<std::vector<std::string>> Users;

  bool operator==(const Auth0Tenant&) const = default;
  static const encoding::json::Fields<Auth0Tenant>& JsonFields();
};

// List and map fields may be absent: a file that omits them or holds null
// must be written back the same way. The value kinds treat an absent list as
// an empty one, and a successful Set always leaves a present list.
using Strings = std::optional<std::vector<std::string>>;
using Tenants = std::optional<std::vector<Auth0Tenant>>;
using StringMap = std::optional<std::map<std::string, std::string>>;

class Value {
 public:
  virtual ~Value() = default;

  // Whether the field counts as unset (required variables must not be).
  virtual bool IsEmpty() const = 0;
  // Parses `text`; only on success is the field overwritten.
  virtual errors::Status Set(std::string_view text) = 0;
  // The field's text form.
  virtual std::string String() const = 0;
  // The text form for messages and logs: String with any credentials it
  // holds hidden.
  virtual std::string Redacted() const { return String(); }
  // Checks the field's content without changing it.
  virtual errors::Status Validate() const = 0;
};

using ValuePtr = std::unique_ptr<Value>;

// Text kinds. The field takes the default unchanged, except for
// NewAbsolutePath, which cleans it as Set does.
ValuePtr NewString(std::string* field, std::string_view def);
ValuePtr NewAddress(std::string* field, std::string_view def);
ValuePtr NewURL(std::string* field, std::string_view def);
ValuePtr NewEmail(std::string* field, std::string_view def);
ValuePtr NewDir(std::string* field, std::string_view def);
ValuePtr NewMustDir(std::string* field, std::string_view def);
ValuePtr NewFile(std::string* field, std::string_view def);
ValuePtr NewExec(std::string* field, std::string_view def);
ValuePtr NewAbsolutePath(std::string* field, std::string_view def);

// Scalar kinds.
ValuePtr NewBool(bool* field, bool def);
ValuePtr NewInt(int64_t* field, int64_t def);
ValuePtr NewPort(int64_t* field, int64_t def);
ValuePtr NewInt64(int64_t* field, int64_t def);
ValuePtr NewUint64(uint64_t* field, uint64_t def);
ValuePtr NewTime(Time* field, Time def);

// List kinds. The field takes its own copy of `def`, an empty (present) list
// when `def` is absent. `separator` splits Set's text and joins String's.
ValuePtr NewStringList(Strings* field, const Strings& def,
                       std::string separator);
ValuePtr NewCIDRList(Strings* field, const Strings& def,
                     std::string separator);
ValuePtr NewCORSOrigins(Strings* field, const Strings& def,
                        std::string separator);
// Set takes separator-separated pieces, each the standard base64 form of a
// JSON tenant object.
ValuePtr NewTenantList(Tenants* field, const Tenants& def,
                       std::string separator);
// Set takes blank-separated "key:value" pieces. An existing map in the field
// is left in place; an absent one becomes an empty map.
ValuePtr NewStringMapString(StringMap* field, const StringMap& def);

}  // namespace orva::config::value
