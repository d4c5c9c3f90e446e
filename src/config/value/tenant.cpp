// The tenant list kind and the tenant record's JSON table.
#include "config/value/base64.h"
#include "config/value/parse.h"
#include "config/value/value.h"
#include "encoding/json/json.h"

namespace orva::config::value {

namespace json = encoding::json;

// The table is built on the first call and shared by later ones, so it does not depend on the
// initialisation order of other globals.
const json::Fields<Auth0Tenant>& Auth0Tenant::JsonFields() {
  static const json::Fields<Auth0Tenant> fields{
      json::Field<&Auth0Tenant::Domain>("domain"),
      json::Field<&Auth0Tenant::Audience>("audience"),
      json::Field<&Auth0Tenant::ClientID>("clientid"),
      json::Field<&Auth0Tenant::Users>("users"),
  };
  return fields;
}

namespace {

// An absent user list counts as zero users.
size_t UserCount(const Auth0Tenant& t) { return t.Users ? t.Users->size() : 0; }

class TenantList : public Value {
 public:
  // An absent default becomes an empty list, so the field holds a list from the start. Other code
  // can still reset the field through its own access, which the checks for a missing list below
  // allow for.
  TenantList(Tenants* field, const Tenants& def, std::string separator)
      : p_(field), sep_(std::move(separator)) {
    *p_ = def.value_or(std::vector<Auth0Tenant>{});
  }

  bool IsEmpty() const override { return !*p_ || (*p_)->empty(); }

  // Every piece is the base64 form of one JSON tenant object. Pieces are
  // neither trimmed nor dropped: an empty piece is an invalid tenant.
  errors::Status Set(std::string_view text) override {
    std::vector<Auth0Tenant> tenants;
    size_t index = 0;
    for (const std::string_view piece : Split(text, sep_)) {
      const std::string n = std::to_string(index++);
      const auto bytes =
          ORVA_TRY_WRAP(DecodeBase64(piece), "invalid base64 encoding of tenant " + n);
      Auth0Tenant tenant;
      ORVA_TRY_WRAP(json::Decode(bytes, tenant), "invalid JSON in tenant " + n);
      tenants.push_back(std::move(tenant));
    }
    *p_ = std::move(tenants);
    return {};
  }

  // Tenants are always joined with a comma, whatever the separator.
  std::string String() const override {
    // This also rules out a missing list, which the loop below could not dereference. Two tenants
    // a and b, the first with two users, print as "a (2 users),b (0 users)".
    if (IsEmpty()) return "(empty)";
    std::string out;
    for (const Auth0Tenant& t : **p_) {
      if (!out.empty()) out += ',';
      out += t.Domain + " (" + std::to_string(UserCount(t)) + " users)";
    }
    return out;
  }

  // Stops at the first tenant without a domain or audience. ClientID and Users are not checked,
  // and a missing or empty list passes.
  errors::Status Validate() const override {
    if (!*p_) return {};
    for (size_t i = 0; i < (*p_)->size(); ++i) {
      const Auth0Tenant& t = (**p_)[i];
      if (t.Domain.empty()) {
        return errors::Fail("the domain for tenant " + std::to_string(i) +
                            " is missing");
      }
      if (t.Audience.empty()) {
        return errors::Fail("the audience for tenant " + std::to_string(i) +
                            " is missing");
      }
    }
    return {};
  }

 private:
  Tenants* p_;
  std::string sep_;
};

}  // namespace

ValuePtr NewTenantList(Tenants* field, const Tenants& def,
                       std::string separator) {
  return std::make_unique<TenantList>(field, def, std::move(separator));
}

}  // namespace orva::config::value
