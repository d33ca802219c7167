/*
 * Serves the superuser routes that read and change the application settings and try out parts of
 * them. Reading and updating work on clones of the live settings, which pass through a request
 * hook before they are shown or saved, and the answers carry the masked form. The test routes
 * share one path: BindTestForm reads the body and runs the route's checks, and only an accepted
 * form goes on to the test itself.
 */
#include "apis/settings_routes.h"

#include <boost/json.hpp>

#include "apis/request_hook.h"
#include "core/app.h"
#include "db/persistence.h"
#include "hook/app_hooks.h"
#include "mails/record_mails.h"
#include "security/crypto.h"
#include "settings/settings_json.h"
#include "validation/rules.h"

namespace orvell {
namespace {

using router::HandlerResult;

HandlerResult List(RequestEvent& event) {
  SettingsListRequestEvent list;
  list.request = &event;
  // A clone, so that hook handlers can change what is shown without touching the live settings.
  list.settings = event.app->Settings().Clone();
  return TriggerRequestHook<SettingsListRequestEvent>(
      event.app->Hooks().OnSettingsListRequest(), list, [](SettingsListRequestEvent& e) -> HandlerResult {
        return e.request->JSON(200, e.settings->MaskedJson());
      });
}

HandlerResult Update(RequestEvent& event) {
  SettingsUpdateRequestEvent update;
  update.request = &event;
  // Two separate clones: handlers can compare the old values with the new ones, and a rejected or
  // failed update leaves the live settings as they were.
  update.old_settings = event.app->Settings().Clone();
  update.new_settings = event.app->Settings().Clone();

  boost::json::object body;
  if (auto bound = event.BindBody(body); !bound) {
    return std::unexpected(router::NewBadRequestError("An error occurred while loading the submitted data.",
                                                      router::AsError(bound.error())));
  }
  // The submitted keys go over the current values, secrets included, so a
  // client that sends back the masked form keeps the stored secrets.
  settings::SettingsRecord record = update.new_settings->Get();
  if (auto read = settings::ReadSettingsJson(body, record); !read) {
    return std::unexpected(router::NewBadRequestError("An error occurred while loading the submitted data.", read.error()));
  }
  // Set only after the whole body was read without error, so the hook never sees a half-applied
  // update.
  update.new_settings->Set(std::move(record));

  return TriggerRequestHook<SettingsUpdateRequestEvent>(
      event.app->Hooks().OnSettingsUpdateRequest(), update, [](SettingsUpdateRequestEvent& e) -> HandlerResult {
        App& app = *e.request->app;
        // The save's after-success hook reloads the live settings, which
        // resets the rate limiters and reconfigures the logger.
        if (auto saved = Save(app, *e.new_settings); !saved) {
          return std::unexpected(router::NewBadRequestError("An error occurred while saving the new settings.", saved.error()));
        }
        // Taken from the live settings and not from the event, so the client sees what is in force
        // after the reload.
        return e.request->JSON(200, app.Settings().Clone()->MaskedJson());
      });
}

// The body of a configuration test, checked with `validate`; validation
// errors answer `invalid_message` with them as data.
template <class Validate>
HandlerResult BindTestForm(RequestEvent& event, boost::json::object& body, std::string_view invalid_message,
                           Validate validate) {
  // The body is filled before `validate` runs, and the callers' checks read that same object
  // through their captures. An unreadable body is answered with the loading message, not with
  // `invalid_message`.
  if (auto bound = event.BindBody(body); !bound) {
    return std::unexpected(router::NewBadRequestError("An error occurred while loading the submitted data.",
                                                      router::AsError(bound.error())));
  }
  validation::Errors errors;
  validate(errors);
  if (!errors.empty()) return std::unexpected(router::NewBadRequestError(invalid_message, validation::ToError(errors)));
  return {};
}

// A missing key, a null and a value of another type, such as the number 12, all give an empty
// string, which the Required checks then report.
std::string TextOf(const boost::json::object& body, std::string_view key) {
  const auto* value = body.if_contains(key);
  return value != nullptr && value->is_string() ? std::string(value->get_string()) : std::string();
}

// Keeps the first error of a key, so the order of the calls matters: put the most basic check
// first. For an empty address the Required error stays, whatever the length and format checks
// find.
void Check(validation::Errors& errors, std::string_view key, const validation::Check& check) {
  if (check && errors.Find(key) == nullptr) errors.Set(std::string(key), *check);
}

// The S3 test: the form is checked as it will be; uploading waits for the
// S3 client, so an enabled configuration is answered as not available.
HandlerResult TestS3(RequestEvent& event) {
  boost::json::object body;
  std::string filesystem;
  auto bound = BindTestForm(event, body, "Failed to test the S3 filesystem.", [&](validation::Errors& errors) {
    filesystem = TextOf(body, "filesystem");
    Check(errors, "filesystem", validation::Required(filesystem));
    Check(errors, "filesystem", validation::In(filesystem, {"storage", "backups"}));
  });
  if (!bound) return bound;
  // `block` refers into this snapshot, so the snapshot must be kept as long as `block` is used.
  // The form has been checked by now: anything other than "backups" is "storage".
  auto current = event.app->Settings().Snapshot();
  const auto& block = filesystem == "backups" ? current->backups.s3 : current->s3;
  std::string cause = block.enabled ? "S3 storage is not available yet" : "S3 storage filesystem is not enabled";
  return std::unexpected(router::NewBadRequestError("Failed to test the S3 filesystem. Raw error: \n" + cause));
}

// A record of `collection` that no one owns: every visible field holds a
// sample text naming it, the address is the one asked for.
RecordPtr TestRecord(const CollectionPtr& collection, const std::string& email) {
  auto record = Record::New(collection);
  for (const auto& field : collection->fields) {
    if (field->hidden()) continue;
    record->Set(field->name(), boost::json::string("__kl_test_" + field->name() + "__"));
  }
  // The token key and the address are set after the loop, so that they replace any sample text the
  // loop put into those fields.
  record->SetTokenKey(security::RandomString(50));
  record->SetEmail(email);
  return record;
}

// Maps the template name to its mail. The names must match the list checked in TestEmail; the last
// line is reached only if the two differ. `email` serves the address change alone, as the new
// address; the other mails go by the record.
Result<void> SendTestEmail(App& app, const RecordPtr& record, const std::string& tmpl, const std::string& email) {
  if (tmpl == "verification") return SendRecordVerification(app, record);
  if (tmpl == "password-reset") return SendRecordPasswordReset(app, record);
  if (tmpl == "email-change") return SendRecordChangeEmail(app, record, email);
  if (tmpl == "otp") return SendRecordOTP(app, record, "_KL_TEST_OTP_ID_", "123456");
  if (tmpl == "login-alert") {
    return SendRecordAuthAlert(app, record, DateTime::Now().String() + " - TEST_IP TEST_USER_AGENT");
  }
  return Fail("unknown template " + tmpl);
}

// The test e-mail: one of the record mails, sent for a sample record of an
// auth collection to the given address.
HandlerResult TestEmail(RequestEvent& event) {
  boost::json::object body;
  std::string email;
  std::string tmpl;
  CollectionPtr collection;
  auto bound = BindTestForm(event, body, "Failed to send the test email.", [&](validation::Errors& errors) {
    email = TextOf(body, "email");
    tmpl = TextOf(body, "template");
    Check(errors, "email", validation::Required(email));
    Check(errors, "email", validation::Length(email, 1, 255));
    Check(errors, "email", validation::IsEmail(email));
    Check(errors, "template", validation::Required(tmpl));
    Check(errors, "template",
          validation::In(tmpl, {"verification", "password-reset", "email-change", "otp", "login-alert"}));
    std::string name = TextOf(body, "collection");
    // Without a collection name the sample record comes from the superusers collection.
    if (name.empty()) name = "_superusers";
    auto found = event.app->FindCachedCollectionByNameOrId(name);
    // The lookup is made even if the address or template was refused, so one answer lists all
    // errors. `collection` is assigned only for an auth collection; any other outcome sets an
    // error, so it is never null once the form is accepted.
    if (!found || !(*found)->IsAuth()) {
      errors.Set("collection", validation::FieldError{"validation_invalid_auth_collection",
                                                      "Must be a valid auth collection id or name.", {}});
    } else {
      collection = *found;
    }
  });
  if (!bound) return bound;
  // The sending is waited for here, so its raw error can be shown to the superuser.
  if (auto sent = SendTestEmail(*event.app, TestRecord(collection, email), tmpl, email); !sent) {
    return std::unexpected(
        router::NewBadRequestError("Failed to send the test email. Raw error: \n" + sent.error().message()));
  }
  return event.NoContent(204);
}

// Answers with an error whatever is sent; the body is not read.
HandlerResult GenerateAppleClientSecret(RequestEvent&) {
  return std::unexpected(router::NewBadRequestError(
      "Failed to generate client secret. Raw error: \nApple client secrets are not available yet"));
}

}  // namespace

void BindSettingsRoutes(router::RouterGroup<RequestEvent>& api, router::Handler<RequestEvent> require_superuser) {
  auto& group = api.Group("/settings");
  // The superuser check is bound to the group and so covers the routes below. A new settings route
  // has to be added to this group to get it too.
  group.Bind(std::move(require_superuser));
  group.GET("", List);
  group.PATCH("", Update);
  group.POST("/test/s3", TestS3);
  group.POST("/test/email", TestEmail);
  group.POST("/apple/generate-client-secret", GenerateAppleClientSecret);
}

}  // namespace orvell
