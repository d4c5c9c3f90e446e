// The configuration file store: opening it reads the configuration file,
// upgrades an older layout, and writes the file straight back in layout 3,
// so that afterwards the file always has the current layout and this tool's
// formatting. Callers get copies; the store's own configuration never
// changes after opening.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "config/config.h"
#include "errors/errors.h"

namespace orva::config::store {

class Store {
 public:
  virtual ~Store() = default;
  // A fresh, independent copy of the configuration, owned by the caller.
  // Fails only when the copy's generated defaults cannot be made.
  virtual errors::Result<ConfigPtr> Get() const = 0;
};

using StorePtr = std::unique_ptr<Store>;

// Opens the store for the JSON file at `path` (empty: defaults only, no
// file). A missing file is created with the defaults. Fails with
// "failed to read JSON from '<path>': ..." when the file cannot be read,
// decoded or upgraded (the file is then left alone), and with
// "failed to write JSON to '<path>': ..." when it cannot be written back.
// `reload_fn` is kept with the store; nothing calls it.
errors::Result<StorePtr> NewJSON(std::string path,
                                 std::function<void()> reload_fn);

}  // namespace orva::config::store
