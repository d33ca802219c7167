/*
 * Saves and deletes collections for migration steps. JSON text is parsed and passed on to the
 * object form, which decodes it over a copy of the stored collection or a blank one and saves the
 * result; deletion likewise works on a copy of what the lookup found.
 */
#include "core/migration_collections.h"

#include <memory>

#include <boost/json/parse.hpp>

#include "db/persistence.h"

namespace orvell {
namespace {

namespace json = boost::json;
using collections::Collection;

// The model hooks of a save run once the surrounding transaction ends, so the
// model lives until then.
std::shared_ptr<Collection> KeptCollection(App& app) {
  auto collection = std::make_shared<Collection>();
  // The callback does nothing when run; its captured pointer is what keeps the model alive.
  // Outside a transaction the returned pointer is the sole owner.
  if (TxAppInfo* tx = app.TxInfo()) tx->OnComplete([collection](const Error*) -> Result<void> { return {}; });
  return collection;
}

}  // namespace

Result<App*> MigrationApp(DbApp& db) {
  auto* app = dynamic_cast<App*>(&db);
  if (app == nullptr) return Fail("the migration's application is not an application object");
  return app;
}

Result<json::object> SaveCollectionJson(App& app, const json::value& data) {
  if (!data.is_object()) return Fail("save collection: the collection data must be an object");
  auto collection = KeptCollection(app);
  if (const auto* id = data.as_object().if_contains("id"); id && id->is_string() && !id->as_string().empty()) {
    auto stored = app.FindCollectionByNameOrId(std::string_view(id->as_string()));
    // The lookup also matches names, so the id is compared: an id "posts" that merely equals
    // another collection's name must not load that collection. In that case, or when the lookup
    // fails, decoding starts from a blank one.
    if (stored && (*stored)->id() == id->as_string()) *collection = **stored;
  }
  if (auto read = collection->UnmarshalJson(data); !read) return Fail(read.error().Wrap("save collection"));
  if (auto saved = Save(app, *collection); !saved) return std::unexpected(saved.error());
  return collection->ToJson();
}

Result<json::object> SaveCollectionMarshaledJson(App& app, std::string_view json_text) {
  boost::system::error_code ec;
  json::value data = json::parse(json_text, ec);
  if (ec) return Fail("save collection: invalid collection JSON: " + ec.message());
  return SaveCollectionJson(app, data);
}

Result<void> DeleteCollectionByNameOrId(App& app, std::string_view name_or_id) {
  auto found = app.FindCollectionByNameOrId(name_or_id);
  if (!found) return std::unexpected(found.error());
  auto collection = KeptCollection(app);
  *collection = **found;
  return Delete(app, *collection);
}

}  // namespace orvell
