// Verification and password reset: the request routes mail a token, the
// confirm routes take it back. The request routes answer 204 whatever they
// found, so that they never tell whether an address has an account.

#include <boost/json.hpp>

#include "apis/activity_logger.h"
#include "apis/mail_throttle.h"
#include "apis/record_email_events.h"
#include "apis/record_email_routes.h"
#include "apis/record_email_support.h"
#include "apis/request_hook.h"
#include "collections/fields/password_field.h"
#include "core/app.h"
#include "db/persistence.h"
#include "hook/app_hooks.h"
#include "mails/record_mails.h"
#include "records/record_query.h"
#include "security/jwt.h"

namespace orvell::email_routes {
namespace {

// While its mail is being sent a marker lasts this long at most; the end of
// the send sets its real life (or removes it).
constexpr std::chrono::seconds kSendingMarkerLife{600};

// Reads the body and hands back the "email" member once it passes the text check (1 to 255 long).
// A bad body or address ends as an error answer; both depend on the submitted input alone, so they
// say nothing about existing accounts.
std::expected<std::string, ApiError> RequestedEmail(RequestEvent& event) {
  auto body = ReadBody(event);
  if (!body) return std::unexpected(body.error());
  auto email = TextMember(*body, "email");
  validation::Errors errors;
  if (!CheckText(errors, "email", email, 1, 255, true)) return std::unexpected(ValidationFailed(std::move(errors)));
  return *email;
}

// Reports a bad token through `errors` and not through the return value, so that the caller can
// gather errors of other members first. The returned expected holds a value even then (an empty
// string for a missing token): look at `errors` before using it.
std::expected<std::string, ApiError> RequestedToken(const boost::json::object& body, validation::Errors& errors) {
  auto token = TextMember(body, "token");
  CheckText(errors, "token", token, 1, std::string::npos);
  return token.value_or("");
}

// Starts `send` on a background task holding the marker `key`. The task
// ends with `done`(sent) to leave the marker as it should be.
void SendInBackground(App& app, std::string key, std::function<Result<void>()> send,
                      std::function<void(App&, const std::string&, bool)> done, const char* failure) {
  // The task outlives the request that starts it: `app` is held by reference and must still exist
  // when the task runs, and `failure` is kept as a bare pointer, so pass a string literal. `key`
  // is copied and not moved, because the branch below still needs it when the task does not start.
  auto started = app.RunInBackground([&app, key, send = std::move(send), done = std::move(done), failure] {
    // The result of the send reaches only the log and `done`; the request does not wait for it.
    // `done` runs after a failed send as well, and it alone decides what becomes of the marker.
    auto sent = send();
    if (!sent) app.Logger().Error(failure, {{"error", sent.error()}});
    done(app, key, sent.has_value());
  });
  // Without a task `done` never runs, so the marker is taken away here. Otherwise it would hold
  // back new requests for up to ten minutes although no mail is under way.
  if (!started) {
    RemoveMailMarker(app.Store(), key);
    app.Logger().Error(failure, {{"error", started.error()}});
  }
}

// Looks up the record and turns away repeated requests first, then lets the hook run; the mail is
// started by the hook's final action. A hook handler can therefore stop the mail or act before it.
HandlerResult RequestVerification(const Services& services, RequestEvent& event) {
  auto collection = AuthCollection(services, event, "request-verification", "requestVerification");
  if (!collection) return std::unexpected(collection.error());
  if ((*collection)->name == kSuperusersCollectionName) {
    return std::unexpected(event.BadRequestError("All superusers are verified by default."));
  }
  auto email = RequestedEmail(event);
  if (!email) return std::unexpected(email.error());
  App& app = *event.app;
  auto record = FindAuthRecordByEmail(app, *collection, *email);
  // An address without a record gets the same 204 as a successful request. The reason goes into
  // the note, not into the answer.
  if (!record) {
    return NoContentNoted(event, "failed to fetch " + (*collection)->name + " record with email " + *email + ": " +
                                     record.error().message());
  }
  std::string key = MailMarkerKey(kVerificationMarkerPrefix, **record);
  // This early look spares the hook handlers a request that would send nothing. It reserves
  // nothing: two requests can both pass it, and the claim in the final action then lets one of
  // them through. Records already verified skip it and get their plain 204 in the final action.
  if (!(*record)->Verified() && HasMailMarker(app.Store(), key)) {
    return NoContentNoted(event, "try again later - you've already requested a verification email");
  }
  RecordRequestVerificationRequestEvent request;
  request.request = &event;
  request.collection = *collection;
  request.record = *record;
  return TriggerRequestHook<RecordRequestVerificationRequestEvent>(
      app.Hooks().RecordRequestVerificationRequestHook(), request,
      [](RecordRequestVerificationRequestEvent& e) -> HandlerResult {
        // Tested here and not before the hook, so that handlers also run for verified records, and
        // so that a handler which verifies the record itself prevents the mail.
        if (e.record->Verified()) return e.request->NoContent(204);
        App& app = *e.request->app;
        // The key is built again from the event's record, since a hook handler may have put
        // another record there.
        std::string key = MailMarkerKey(kVerificationMarkerPrefix, *e.record);
        // The marker is taken before the send starts, in one step, so that
        // requests arriving meanwhile start no other send.
        if (!ClaimMailMarker(app.Store(), key, kSendingMarkerLife)) {
          return NoContentNoted(*e.request, "try again later - you've already requested a verification email");
        }
        // The task keeps its own record pointer: the event lives on the stack of
        // RequestVerification and may be gone when the mail is sent.
        RecordPtr record = e.record;
        SendInBackground(
            app, key, [&app, record] { return SendRecordVerification(app, record); },
            // A failed verification mail holds back the next one too.
            [](App& app, const std::string& key, bool) { SetMailMarker(app.Store(), key, kMailMarkerLife); },
            "Failed to send verification email");
        return e.request->NoContent(204);
      });
}

// Checks the token before the hook runs, so handlers see only records whose token was accepted.
// The verified flag is saved in the final action.
HandlerResult ConfirmVerification(const Services& services, RequestEvent& event) {
  auto collection = AuthCollection(services, event, "confirm-verification", "confirmVerification");
  if (!collection) return std::unexpected(collection.error());
  if ((*collection)->name == kSuperusersCollectionName) {
    return std::unexpected(event.BadRequestError("All superusers are verified by default."));
  }
  auto body = ReadBody(event);
  if (!body) return std::unexpected(body.error());
  validation::Errors errors;
  auto token = RequestedToken(*body, errors);
  RecordPtr record;
  // The token is checked only if its text was acceptable. Both kinds of failure end up under
  // "token" and give the same validation answer.
  if (errors.empty()) {
    auto checked = CheckVerificationToken(*event.app, *collection, *token);
    if (checked) {
      record = *checked;
    } else {
      errors.Set("token", checked.error());
    }
  }
  // Past this line `record` is set: the one path that leaves `errors` empty is the one that
  // assigned it.
  if (!errors.empty()) return std::unexpected(ValidationFailed(std::move(errors)));

  RecordConfirmVerificationRequestEvent confirm;
  confirm.request = &event;
  confirm.collection = *collection;
  confirm.record = record;
  // Remembered before the hook, so that a handler which sets the flag on the record does not make
  // the final action skip the save.
  bool was_verified = record->Verified();
  return TriggerRequestHook<RecordConfirmVerificationRequestEvent>(
      event.app->Hooks().RecordConfirmVerificationRequestHook(), confirm,
      [was_verified](RecordConfirmVerificationRequestEvent& e) -> HandlerResult {
        App& app = *e.request->app;
        // A record that was verified before is not saved again, yet still gets 204. Following the
        // same link twice is no error as long as the token is accepted.
        if (!was_verified) {
          e.record->SetVerified(true);
          if (!e.collection->auth.password_auth.enabled) (void)e.record->SetRandomPassword();
          if (auto saved = Save(app, *e.record); !saved) {
            return std::unexpected(
                router::NewBadRequestError("An error occurred while saving the verified state.", saved.error()));
          }
        }
        // Reached only when the save succeeded or was not needed; after a failed save the marker
        // stays.
        RemoveMailMarker(app.Store(), MailMarkerKey(kVerificationMarkerPrefix, *e.record));
        return e.request->NoContent(204);
      });
}

// Follows the steps of RequestVerification, with two differences: the collection must allow
// password login, and the verified state plays no part.
HandlerResult RequestPasswordReset(const Services& services, RequestEvent& event) {
  auto collection = AuthCollection(services, event, "request-password-reset", "requestPasswordReset");
  if (!collection) return std::unexpected(collection.error());
  if (!(*collection)->auth.password_auth.enabled) {
    return std::unexpected(event.BadRequestError("The collection is not configured to allow password authentication."));
  }
  auto email = RequestedEmail(event);
  if (!email) return std::unexpected(email.error());
  App& app = *event.app;
  auto record = FindAuthRecordByEmail(app, *collection, *email);
  if (!record) {
    return NoContentNoted(event, "failed to fetch " + (*collection)->name + " record with email " + *email + ": " +
                                     record.error().message());
  }
  // Saves the hook handlers a needless run; the claim in the final action is what settles requests
  // arriving at the same time.
  if (HasMailMarker(app.Store(), MailMarkerKey(kPasswordResetMarkerPrefix, **record))) {
    return NoContentNoted(event, "try again later - you've already requested a password reset email");
  }
  RecordRequestPasswordResetRequestEvent request;
  request.request = &event;
  request.collection = *collection;
  request.record = *record;
  return TriggerRequestHook<RecordRequestPasswordResetRequestEvent>(
      app.Hooks().RecordRequestPasswordResetRequestHook(), request,
      [](RecordRequestPasswordResetRequestEvent& e) -> HandlerResult {
        App& app = *e.request->app;
        std::string key = MailMarkerKey(kPasswordResetMarkerPrefix, *e.record);
        if (!ClaimMailMarker(app.Store(), key, kSendingMarkerLife)) {
          return NoContentNoted(*e.request, "try again later - you've already requested a password reset email");
        }
        // A copy of the pointer for the task, which may run after the event has gone.
        RecordPtr record = e.record;
        SendInBackground(
            app, key, [&app, record] { return SendRecordPasswordReset(app, record); },
            // A failed reset mail does not hold back the next request.
            [](App& app, const std::string& key, bool sent) {
              if (sent) {
                SetMailMarker(app.Store(), key, kMailMarkerLife);
              } else {
                RemoveMailMarker(app.Store(), key);
              }
            },
            "Failed to send password reset email");
        return e.request->NoContent(204);
      });
}

// The smallest password length to accept: the password field's own minimum, but at least 1. A
// minimum of 8 gives 8; a minimum of 0, or a collection without such a field, gives 1, so an empty
// password is refused in either case.
size_t PasswordMin(const collections::Collection& collection) {
  const auto* field = dynamic_cast<const collections::PasswordField*>(collection.fields.GetByName("password"));
  return field != nullptr && field->min > 0 ? static_cast<size_t>(field->min) : 1;
}

// Collects the errors of all three members before answering, then sets the password in the hook's
// final action.
HandlerResult ConfirmPasswordReset(const Services& services, RequestEvent& event) {
  auto collection = AuthCollection(services, event, "confirm-password-reset", "confirmPasswordReset");
  if (!collection) return std::unexpected(collection.error());
  auto body = ReadBody(event);
  if (!body) return std::unexpected(body.error());
  validation::Errors errors;
  auto token = RequestedToken(*body, errors);
  auto password = TextMember(*body, "password");
  auto confirm_password = TextMember(*body, "passwordConfirm");
  CheckText(errors, "password", password, PasswordMin(**collection), 255);
  // The two values are compared only when the confirmation passed its own check and a password was
  // sent, so a mismatch never replaces an earlier "passwordConfirm" error. A password that is too
  // short is still compared, and both errors can be reported together.
  if (CheckText(errors, "passwordConfirm", confirm_password, 1, std::string::npos) && password &&
      *password != *confirm_password) {
    errors.Set("passwordConfirm", validation::FieldError{"validation_values_mismatch", "Values don't match.", {}});
  }
  RecordPtr record;
  // Only a token error prevents this check; password errors do not. One answer can thus name a
  // rejected token and a short password at once.
  if (errors.Find("token") == nullptr) {
    auto checked = CheckPasswordResetToken(*event.app, *collection, *token);
    if (checked) {
      record = *checked;
    } else {
      errors.Set("token", checked.error());
    }
  }
  if (!errors.empty()) return std::unexpected(ValidationFailed(std::move(errors)));

  RecordConfirmPasswordResetRequestEvent confirm;
  confirm.request = &event;
  confirm.collection = *collection;
  confirm.record = record;
  std::string new_password = *password;
  std::string used_token = *token;
  return TriggerRequestHook<RecordConfirmPasswordResetRequestEvent>(
      event.app->Hooks().RecordConfirmPasswordResetRequestHook(), confirm,
      [new_password, used_token](RecordConfirmPasswordResetRequestEvent& e) -> HandlerResult {
        App& app = *e.request->app;
        e.record->SetPassword(new_password);
        if (!e.record->Verified()) {
          // The mail reached the record's current address: that verifies it.
          auto claims = security::ParseUnverifiedJWT(used_token);
          // The claims are read without verification because this same token already passed
          // CheckPasswordResetToken. If the record's address has changed since the token was
          // issued, say from a to b, the claim still holds a: the password is set but the record
          // is not marked verified. Unreadable claims have the same effect.
          const auto* email = claims ? claims->if_contains("email") : nullptr;
          if (email != nullptr && email->is_string() && email->get_string() == e.record->Email()) {
            e.record->SetVerified(true);
          }
        }
        // Saving the new password renews the record's token key, which
        // ends every token issued before.
        if (auto saved = Save(app, *e.record); !saved) {
          return std::unexpected(router::NewBadRequestError("Failed to set new password.", saved.error()));
        }
        // Comes after the save, so that the user can ask for another reset at once, while a failed
        // save leaves the marker in place.
        RemoveMailMarker(app.Store(), MailMarkerKey(kPasswordResetMarkerPrefix, *e.record));
        return e.request->NoContent(204);
      });
}

}  // namespace
}  // namespace orvell::email_routes

namespace orvell {

void BindRecordEmailRoutes(router::RouterGroup<RequestEvent>& api,
                           std::shared_ptr<middlewares::RateLimiters> limiters) {
  using namespace email_routes;
  // Each handler holds this shared pointer, so the services and the limiters in them live as long
  // as the routes, beyond the return of this function. The email change routes get the same
  // object.
  auto services = std::make_shared<Services>(Services{std::move(limiters)});
  auto& group = api.Group("/collections/{collection}");
  group.POST("/request-verification", [services](RequestEvent& e) { return RequestVerification(*services, e); });
  group.POST("/confirm-verification", [services](RequestEvent& e) { return ConfirmVerification(*services, e); });
  group.POST("/request-password-reset", [services](RequestEvent& e) { return RequestPasswordReset(*services, e); });
  group.POST("/confirm-password-reset", [services](RequestEvent& e) { return ConfirmPasswordReset(*services, e); });
  BindEmailChangeRoutes(group, services);
}

}  // namespace orvell
