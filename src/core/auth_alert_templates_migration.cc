/*
 * Swaps one stock login-alert mail body for another in stored auth collections. Update and revert
 * run the same helper with the two bodies exchanged: it scans the collections, keeps those whose
 * body matches exactly, then saves each with the new text. A body that differs by even one
 * character is left alone.
 */
#include "core/auth_alert_templates_migration.h"

#include <memory>
#include <string>
#include <vector>

#include "collections/collection.h"
#include "collections/default_templates.h"
#include "core/system_collections.h"
#include "db/persistence.h"

namespace orvell {
namespace {

// Must stay byte for byte as it is: the update finds collections by this text and the revert
// writes it back.
constexpr std::string_view kPreviousBody =
    "<p>Hello,</p>\n"
    "<p>We noticed a login to your {APP_NAME} account from a new location.</p>\n"
    "<p>If this was you, you may disregard this email.</p>\n"
    "<p><strong>If this wasn't you, you should immediately change your {APP_NAME} account password to revoke access "
    "from all other locations.</strong></p>\n"
    "<p>\n  Thanks,<br/>\n  {APP_NAME} team\n</p>";

// Replaces the login-alert body `from` by `to` in every auth collection that
// holds exactly `from`.
Result<void> ReplaceAuthAlertBody(DbApp& app, std::string_view from, const std::string& to) {
  // Matches are gathered first and saved after the scan, so no collection is written while the
  // query is still reading rows.
  std::vector<std::unique_ptr<collections::Collection>> matching;
  auto scanned = ModelQuery(app, collections::Collection())
                     .OrderBy("rowid ASC")
                     .Each([&](const RowView& row) -> Result<void> {
                       auto collection = std::make_unique<collections::Collection>();
                       if (auto read = ScanModel(*collection, row); !read) return read;
                       if (collection->IsAuth() && collection->auth.auth_alert.email_template.body == from)
                         matching.push_back(std::move(collection));
                       return {};
                     });
  if (!scanned) return Fail(scanned.error().Wrap("failed to load the auth collections"));
  for (auto& collection : matching) {
    // Copied because the collection has been moved away by the time the error message needs its
    // name.
    std::string name = collection->name;
    collection->auth.auth_alert.email_template.body = to;
    // A failed save ends the loop, with earlier collections already saved; no transaction is
    // opened here.
    if (auto saved = SaveSystemCollection(app, std::move(collection)); !saved)
      return Fail(saved.error().Wrap("failed to update the auth alert template of \"" + name + "\""));
  }
  return {};
}

}  // namespace

std::string_view PreviousDefaultAuthAlertBody() { return kPreviousBody; }

Result<void> UpdateDefaultAuthAlertTemplates(DbApp& app) {
  return ReplaceAuthAlertBody(app, kPreviousBody, collections::DefaultAuthAlertTemplate().body);
}

Result<void> RevertDefaultAuthAlertTemplates(DbApp& app) {
  return ReplaceAuthAlertBody(app, collections::DefaultAuthAlertTemplate().body, std::string(kPreviousBody));
}

}  // namespace orvell
