#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "db/db_app.h"

namespace orvell::collections {

class Collection;

// What field and collection validation need of the application besides its
// databases: the cached collections.
class SchemaApp : public DbApp {
 public:
  // The cached collection whose name equals `name_or_id` ignoring case or
  // whose id equals it exactly; "no rows" when there is none.
  virtual Result<std::shared_ptr<const Collection>> FindCachedCollectionByNameOrId(std::string_view name_or_id) = 0;
};

}  // namespace orvell::collections
