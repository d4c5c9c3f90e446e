/*
 * Ties the JSON key "version" to the record's field, in a table built once and then shared.
 */
#include "config/store/version.h"

#include "encoding/json/json.h"

namespace orva::config::store {

const encoding::json::Fields<DataVersion>& DataVersion::JsonFields() {
  static const encoding::json::Fields<DataVersion> fields{
      encoding::json::Field<&DataVersion::Version>("version"),
  };
  return fields;
}

}  // namespace orva::config::store
