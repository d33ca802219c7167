#include <algorithm>
#include <mutex>

#include "apis/record_auth_handlers.h"
#include "apis/record_events.h"
#include "collections/fields/bcrypt.h"
#include "collections/fields/password_field.h"
#include "core/app.h"
#include "db/errors.h"
#include "dbutils/index.h"
#include "dbutils/sql_helpers.h"
#include "records/record_query.h"
#include "validation/rules.h"

namespace orvell {

namespace {

using router::HandlerResult;

bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// The auth record whose identity field `field` holds `identity`.
Result<RecordPtr> FindRecordByIdentityField(App& app, const CollectionPtr& collection, const std::string& field,
                                            const std::string& identity) {
  const auto& fields = collection->auth.password_auth.identity_fields;
  if (std::find(fields.begin(), fields.end(), field) == fields.end()) return Fail("invalid identity field " + field);
  auto index = dbutils::FindSingleColumnUniqueIndex(collection->indexes, field);
  if (!index) return Fail("missing " + field + " unique index constraint");
  std::string condition = "[[" + dbutils::StripName(field) + "]] = {:identity}";
  if (IEquals(index->columns.front().collate, "nocase")) condition += " COLLATE NOCASE";
  return ScanRecord(collection, RecordQuery(app, *collection).AndWhere(condition, {{"identity", identity}}).Limit(1).Build());
}

// A hash of a password nobody knows, at `cost`, made once per cost: the
// check that unknown identities pay so that they cost what a wrong password
// costs, also in a collection without records.
std::string DummyHash(AuthRoutesState& state, int64_t cost) {
  std::lock_guard lock(state.dummy_mu);
  auto& hashes = state.dummy_hashes;
  for (const auto& [known, hash] : hashes) {
    if (known == cost) return hash;
  }
  auto hash = collections::bcrypt::Hash("dummy password of unknown identities", static_cast<int>(cost));
  return hashes.emplace_back(cost, hash ? *hash : std::string()).second;
}

void CheckDummyPassword(AuthRoutesState& state, const collections::Collection& collection, std::string_view password) {
  int64_t cost = collections::PasswordField::kDefaultCost;
  if (const auto* field = dynamic_cast<const collections::PasswordField*>(collection.fields.GetByName("password"))) {
    if (field->cost > 0) cost = field->cost;
  }
  (void)collections::bcrypt::Matches(DummyHash(state, cost), password);
}

}  // namespace

std::optional<std::string> TextMember(const boost::json::object& body, std::string_view name) {
  const auto* value = body.if_contains(name);
  if (value == nullptr || value->is_null()) return std::string();
  if (!value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

router::ApiError ValidationFailure(validation::Errors errors) {
  return router::NewApiError(400, "An error occurred while validating the submitted data.",
                             validation::ToError(std::move(errors)));
}

HandlerResult AuthWithPassword(AuthRoutesState& state, RequestEvent& event) {
  auto collection = AuthCollectionOf(state, event, {"authWithPassword", "auth"}, "auth-with-password");
  if (!collection) return std::unexpected(collection.error());
  App& app = *event.app;
  const auto& options = (*collection)->auth.password_auth;
  if (!options.enabled) {
    return std::unexpected(event.ForbiddenError("The collection is not configured to allow password authentication."));
  }
  boost::json::object body;
  if (auto bound = event.BindBody(body); !bound) {
    return std::unexpected(event.BadRequestError("An error occurred while loading the submitted data."));
  }
  auto identity = TextMember(body, "identity");
  auto password = TextMember(body, "password");
  auto identity_field = TextMember(body, "identityField");
  validation::Errors errors;
  auto length = [&errors](const char* key, const std::optional<std::string>& value, bool required) {
    if (!value) {
      errors.Set(key, validation::FieldError{"validation_invalid_value", "Invalid value.", {}});
    } else if (required && value->empty()) {
      errors.Set(key, *validation::Required(*value));
    } else if (auto check = validation::Length(*value, 1, 255); check && !value->empty()) {
      errors.Set(key, *check);
    }
  };
  length("identity", identity, true);
  length("password", password, true);
  length("identityField", identity_field, false);
  if (identity_field && !identity_field->empty() &&
      std::find(options.identity_fields.begin(), options.identity_fields.end(), *identity_field) ==
          options.identity_fields.end()) {
    errors.Set("identityField", validation::FieldError{"validation_in_invalid", "must be a valid value", {}});
  }
  if (!errors.empty()) return std::unexpected(ValidationFailure(std::move(errors)));
  event.Set("infoContext", std::string("password"));

  RecordPtr record;
  std::vector<std::string> fields;
  if (!identity_field->empty()) {
    fields.push_back(*identity_field);
  } else {
    fields = options.identity_fields;
    std::stable_partition(fields.begin(), fields.end(), [](const std::string& f) { return f == "email"; });
  }
  for (const auto& field : fields) {
    if (identity_field->empty() && field == "email" && validation::IsEmail(*identity)) continue;
    auto found = FindRecordByIdentityField(app, *collection, field, *identity);
    if (found) {
      record = *found;
      break;
    }
    if (!IsNoRows(found.error())) {
      return std::unexpected(
          router::NewApiError(500, "Something went wrong while processing your request.", found.error()));
    }
  }

  std::string mfa_id = MfaIdOf(event, body);
  RecordAuthWithPasswordRequestEvent login;
  login.request = &event;
  login.collection = *collection;
  login.record = record;
  login.identity = *identity;
  login.identity_field = *identity_field;
  login.password = *password;
  return TriggerRequestHook<RecordAuthWithPasswordRequestEvent>(
      app.Hooks().RecordAuthWithPasswordRequestHook(), login,
      [&state, &mfa_id](RecordAuthWithPasswordRequestEvent& e) -> HandlerResult {
        bool matches = false;
        state.checks.Run([&] {
          if (e.record) {
            matches = e.record->ValidatePassword(e.password);
          } else {
            CheckDummyPassword(state, *e.collection, e.password);
          }
        });
        if (matches) return RecordAuthResponse(state, *e.request, e.collection, e.record, "password", mfa_id);
        return std::unexpected(
            router::NewApiError(400, "Failed to authenticate.", Error("invalid login credentials")));
      });
}

}  // namespace orvell
