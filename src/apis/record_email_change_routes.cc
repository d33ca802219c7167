// E-mail change: an authenticated record asks for a new address, which gets
// a mail with a token; confirming the token with the record's password
// moves the record to that address.

#include "apis/auth_middlewares.h"
#include "apis/record_email_events.h"
#include "apis/record_email_support.h"
#include "apis/request_hook.h"
#include "core/app.h"
#include "db/persistence.h"
#include "hook/app_hooks.h"
#include "mails/record_mails.h"
#include "records/record_query.h"

namespace orvell::email_routes {
namespace {

// Changes nothing on the record: it checks the wanted address and has the token mail sent.
// Superuser accounts are turned away before the body is read.
HandlerResult RequestEmailChange(const Services& services, RequestEvent& event) {
  auto collection = AuthCollection(services, event, "request-email-change", "requestEmailChange");
  if (!collection) return std::unexpected(collection.error());
  if ((*collection)->name == kSuperusersCollectionName) {
    return std::unexpected(event.BadRequestError("All superusers can change their emails directly."));
  }
  if (!event.auth) return std::unexpected(event.UnauthorizedError("The request requires valid auth record."));
  auto body = ReadBody(event);
  if (!body) return std::unexpected(body.error());
  auto new_email = TextMember(*body, "newEmail");
  validation::Errors errors;
  // The address is compared and looked up only after passing the text check, which is also what
  // makes dereferencing it valid.
  if (CheckText(errors, "newEmail", new_email, 1, 255, true)) {
    if (*new_email == event.auth->Email()) {
      errors.Set("newEmail", validation::FieldError{"validation_not_in_invalid", "must not be in list", {}});
    } else if (auto taken = FindAuthRecordByEmail(*event.app, *collection, *new_email);
               taken && (*taken)->id() != event.auth->id()) {
      errors.Set("newEmail", validation::FieldError{"validation_invalid_new_email", "Invalid new email address.", {}});
    }
  }
  if (!errors.empty()) return std::unexpected(ValidationFailed(std::move(errors)));

  RecordRequestEmailChangeRequestEvent request;
  request.request = &event;
  request.collection = *collection;
  request.record = event.auth;
  request.new_email = *new_email;
  // The mail goes to the record and address held by the event, so a hook handler can still change
  // either before it is sent.
  return TriggerRequestHook<RecordRequestEmailChangeRequestEvent>(
      event.app->Hooks().RecordRequestEmailChangeRequestHook(), request,
      [](RecordRequestEmailChangeRequestEvent& e) -> HandlerResult {
        if (auto sent = SendRecordChangeEmail(*e.request->app, e.record, e.new_email); !sent) {
          return std::unexpected(router::NewBadRequestError("Failed to request email change.", sent.error()));
        }
        return e.request->NoContent(204);
      });
}

// No signed-in requester is needed here: the token names both the record and the new address, and
// the password is checked against that record. Problems with the two fields are gathered and
// answered together.
HandlerResult ConfirmEmailChange(const Services& services, RequestEvent& event) {
  auto collection = AuthCollection(services, event, "confirm-email-change", "confirmEmailChange");
  if (!collection) return std::unexpected(collection.error());
  if ((*collection)->name == kSuperusersCollectionName) {
    return std::unexpected(event.BadRequestError("All superusers can change their emails directly."));
  }
  auto body = ReadBody(event);
  if (!body) return std::unexpected(body.error());
  auto token = TextMember(*body, "token");
  auto password = TextMember(*body, "password");
  validation::Errors errors;
  // Its record stays null until the token has been accepted, and the password check below depends
  // on that.
  EmailChangeClaim claim;
  if (CheckText(errors, "token", token, 1, std::string::npos)) {
    auto checked = CheckEmailChangeToken(*event.app, *collection, *token);
    if (checked) {
      claim = std::move(*checked);
    } else {
      errors.Set("token", checked.error());
    }
  }
  // The password can be compared only once the token has given a record. With a bad token, a
  // password of valid length gets no error of its own, so the answer says nothing about whether it
  // was right.
  if (CheckText(errors, "password", password, 1, 100) && claim.record && !claim.record->ValidatePassword(*password)) {
    errors.Set("password", validation::FieldError{"validation_invalid_password",
                                                  "Missing or invalid auth record password.", {}});
  }
  if (!errors.empty()) return std::unexpected(ValidationFailed(std::move(errors)));

  RecordConfirmEmailChangeRequestEvent confirm;
  confirm.request = &event;
  confirm.collection = *collection;
  // Not null here: without an accepted token the errors above have already ended the request.
  confirm.record = claim.record;
  confirm.new_email = claim.new_email;
  return TriggerRequestHook<RecordConfirmEmailChangeRequestEvent>(
      event.app->Hooks().RecordConfirmEmailChangeRequestHook(), confirm,
      [](RecordConfirmEmailChangeRequestEvent& e) -> HandlerResult {
        e.record->SetEmail(e.new_email);
        // The token was mailed to the new address, so presenting it shows that the requester can
        // read mail there.
        e.record->SetVerified(true);
        // The changed address renews the record's token key: the used token
        // and every earlier one stop working.
        if (auto saved = Save(*e.request->app, *e.record); !saved) {
          return std::unexpected(router::NewBadRequestError("Failed to confirm email change.", saved.error()));
        }
        return e.request->NoContent(204);
      });
}

}  // namespace

void BindEmailChangeRoutes(router::RouterGroup<RequestEvent>& group, std::shared_ptr<Services> services) {
  // Only the request route demands an authenticated record of the same collection. Confirming may
  // happen in another browser without a login, so that route relies on token and password.
  group.POST("/request-email-change", [services](RequestEvent& e) { return RequestEmailChange(*services, e); })
      .Bind(RequireSameCollectionContextAuth());
  group.POST("/confirm-email-change", [services](RequestEvent& e) { return ConfirmEmailChange(*services, e); });
}

}  // namespace orvell::email_routes
