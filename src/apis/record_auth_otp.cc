/*
 * Implements login by one-time password in two requests. RequestOtp validates the email, looks up
 * the account and, in the hook's final action, stores a new OTP, queues its mail and answers with
 * the OTP's id; without an account it answers with a decoy id. AuthWithOtp takes the id and code
 * back, spends an attempt, checks the code and removes the OTP before it builds the login
 * response. Hashing and code checks run on the threads of `state.checks`, while `state.decoys` and
 * `state.limiters` carry the attempt limits across requests.
 */
#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "apis/middlewares/rate_limit.h"
#include "apis/record_auth_handlers.h"
#include "apis/record_events.h"
#include "auth/mfa_otp.h"
#include "collections/fields/bcrypt.h"
#include "collections/fields/password_field.h"
#include "core/app.h"
#include "db/errors.h"
#include "db/persistence.h"
#include "records/record_query.h"
#include "security/crypto.h"
#include "tools/fire_and_forget.h"
#include "tools/join_errors.h"
#include "validation/rules.h"

namespace orvell {

namespace {

using router::HandlerResult;

constexpr int64_t kOtpAttemptsWindow = 180;

// Unknown, expired, used and wrong codes share this one public message, so its text does not tell
// which check failed. The specific reason goes into the attached error.
router::ApiError InvalidOtp(std::string internal) {
  return router::NewApiError(400, "Invalid or expired OTP", Error(std::move(internal)));
}

router::ApiError TooManyAttempts() {
  return router::NewApiError(429, "Too many attempts, please try again later with a new OTP.", nullptr);
}

// Finds the bcrypt cost configured for stored OTPs, so that the decoy path can spend comparable
// effort. A missing collection, a field of another type or a cost of zero or less falls back to
// the default.
int64_t OtpHashCost(App& app) {
  auto otps = app.FindCachedCollectionByNameOrId(auth::kOtpsCollection);
  if (otps) {
    if (const auto* field = dynamic_cast<const collections::PasswordField*>((*otps)->fields.GetByName("password"))) {
      if (field->cost > 0) return field->cost;
    }
  }
  return collections::PasswordField::kDefaultCost;
}

std::string Lower(std::string text) {
  // The lambda takes an unsigned char because tolower is undefined for negative values, which
  // bytes above 127 become where char is signed.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The per-record limit on OTP logins (the rate limiters' own settings do
// not switch it off): at most 5 attempts per 180 seconds under `key`.
bool WithinRecordLimit(AuthRoutesState& state, RequestEvent& event, const std::string& key) {
  // Without limiters, only the count kept with the OTP or decoy applies.
  if (!state.limiters) return true;
  auto limiter = state.limiters->Get(key, auth::kMaxOtpAttempts, kOtpAttemptsWindow);
  return limiter->Allow(key, DateTime::Now().Unix());
}

HandlerResult AnswerOtpId(RequestEvent& event, const std::string& id) {
  return event.JSON(200, boost::json::object{{"otpId", id}});
}

// The answer for an address without an account. It repeats what the real
// path does that a client could notice: the reuse of an address's ids once
// ten are live, the bcrypt hash of the code and the look-up of earlier
// OTPs; the mail the real path sends goes out after the answer.
HandlerResult AnswerDecoy(AuthRoutesState& state, RequestEvent& event, const CollectionPtr& collection,
                          const std::string& email, const std::string& code) {
  App& app = *event.app;
  bool reused = false;
  // The key joins the collection and the lower-cased email: the same email in two collections gets
  // separate ids, and a change of letter case does not start a new set. Reuse is off in dev mode,
  // as on the real path.
  std::string id = state.decoys.Issue(collection->id() + ":" + Lower(email), DateTime::Now().Unix(),
                                      collection->auth.otp.duration, !app.IsDev(), reused);
  // An empty record stands in for the missing account; the look-up is made for its cost alone and
  // its result is dropped.
  Record nobody(collection);
  (void)auth::FindAllOTPsByRecord(app, nobody);
  // The real path returns a reused id before it hashes anything, so the decoy hashes only for a
  // new id.
  if (!reused) {
    int cost = static_cast<int>(OtpHashCost(app));
    state.checks.Run([&] { (void)collections::bcrypt::Hash(code, cost); });
  }
  app.Logger().Debug(fmt::format("missing or invalid {} OTP auth record with email {}", collection->name, email));
  return AnswerOtpId(event, id);
}

}  // namespace

HandlerResult RequestOtp(AuthRoutesState& state, RequestEvent& event) {
  auto collection = AuthCollectionOf(state, event, {"requestOTP"}, "request-otp");
  if (!collection) return std::unexpected(collection.error());
  App& app = *event.app;
  if (!(*collection)->auth.otp.enabled) {
    return std::unexpected(event.ForbiddenError("The collection is not configured to allow OTP authentication."));
  }
  boost::json::object body;
  if (auto bound = event.BindBody(body); !bound) {
    return std::unexpected(event.BadRequestError("An error occurred while loading the submitted data."));
  }
  auto email = TextMember(body, "email");
  validation::Errors errors;
  // The first failing check wins, so the email carries a single error: an empty text is reported
  // as missing, not also as too short or malformed.
  if (!email) {
    errors.Set("email", validation::FieldError{"validation_invalid_value", "Invalid value.", {}});
  } else if (auto required = validation::Required(*email)) {
    errors.Set("email", *required);
  } else if (auto length = validation::Length(*email, 1, 255)) {
    errors.Set("email", *length);
  } else if (auto format = validation::IsEmail(*email)) {
    errors.Set("email", *format);
  }
  if (!errors.empty()) return std::unexpected(ValidationFailure(std::move(errors)));

  RecordPtr record;
  auto found = FindAuthRecordByEmail(app, *collection, *email);
  if (found) {
    record = *found;
  } else if (!IsNoRows(found.error())) {
    return std::unexpected(
        router::NewApiError(500, "Something went wrong while processing your request.", found.error()));
  }

  RecordCreateOTPRequestEvent request;
  request.request = &event;
  request.collection = *collection;
  request.record = record;
  // The code is made before it is known whether an account will be used, because the decoy path
  // hashes it too. A configured length of 6 gives six digits.
  request.password = security::RandomStringWithAlphabet(static_cast<std::size_t>((*collection)->auth.otp.length),
                                                         "1234567890");
  std::string address = *email;
  return TriggerRequestHook<RecordCreateOTPRequestEvent>(
      app.Hooks().RecordRequestOTPRequestHook(), request,
      [&state, address](RecordCreateOTPRequestEvent& e) -> HandlerResult {
        App& app = *e.request->app;
        // The choice rests on the event's record, not on the look-up above, so a hook handler can
        // still supply or clear it.
        if (!e.record) return AnswerDecoy(state, *e.request, e.collection, address, e.password);
        if (!app.IsDev()) {
          auto previous = auth::FindAllOTPsByRecord(app, *e.record);
          if (!previous) {
            return std::unexpected(router::NewApiError(500, "Failed to fetch previous record OTPs.", previous.error()));
          }
          std::vector<RecordPtr> live;
          for (const auto& otp : *previous) {
            if (!auth::IsExpired(*otp, e.collection->auth.otp.duration)) live.push_back(otp);
          }
          // Only unexpired OTPs count. Nine live and three expired ones still lead to a new OTP;
          // with ten live, an existing id is returned and nothing is hashed, stored or mailed.
          if (live.size() >= OtpDecoys::kMaxLiveIds) {
            app.Logger().Warn("Too many OTP requests - reusing the last issued",
                              {{"email", e.record->Email()},
                               {"recordId", e.record->id()},
                               {"otpId", live[OtpDecoys::kMaxLiveIds - 1]->id()}});
            return AnswerOtpId(*e.request, live.front()->id());
          }
        }
        std::optional<Result<RecordPtr>> made;
        // Run returns only after the job has ended, so the job may capture these locals by
        // reference.
        state.checks.Run([&] { made = auth::NewOTP(app, *e.record, e.password); });
        auto& otp = *made;
        if (!otp) return std::unexpected(router::NewApiError(500, "Failed to create OTP.", otp.error()));
        if (auto saved = Save(app, **otp); !saved) {
          return std::unexpected(router::NewApiError(500, "Failed to create OTP.", saved.error()));
        }
        // The mail goes out after the answer; an OTP whose mail failed is
        // removed, since nobody can know its code.
        App* owner = &app;
        // The task can outlive the request, so it captures its own handles to the mailer and
        // records and a copy of the code. The app is a bare pointer and must outlive the task.
        FireAndForget([owner, mailer = state.mailer, record = e.record, otp = *otp, code = e.password] {
          auto sent = mailer->SendOTP(*owner, record, otp, code);
          if (sent) return;
          // A failed clean-up is logged together with the send error, so neither hides the other.
          std::vector<Error> failures{sent.error()};
          if (auto deleted = Delete(*owner, *otp); !deleted) failures.push_back(deleted.error());
          owner->Logger().Error("Failed to send OTP email", {{"error", JoinErrors(failures)->message()}});
        });
        return AnswerOtpId(*e.request, (*otp)->id());
      });
}

HandlerResult AuthWithOtp(AuthRoutesState& state, RequestEvent& event) {
  auto collection = AuthCollectionOf(state, event, {"authWithOTP", "auth"}, "auth-with-otp");
  if (!collection) return std::unexpected(collection.error());
  App& app = *event.app;
  if (!(*collection)->auth.otp.enabled) {
    return std::unexpected(event.ForbiddenError("The collection is not configured to allow OTP authentication."));
  }
  boost::json::object body;
  if (auto bound = event.BindBody(body); !bound) {
    return std::unexpected(event.BadRequestError("An error occurred while loading the submitted data."));
  }
  auto otp_id = TextMember(body, "otpId");
  auto password = TextMember(body, "password");
  validation::Errors errors;
  // TextMember gives an empty text for an absent member, so that case ends as a "required" error,
  // while a value that is not a text ends as "invalid". Each member gets at most one error.
  auto check = [&errors](const char* key, const std::optional<std::string>& value, int64_t max) {
    if (!value) {
      errors.Set(key, validation::FieldError{"validation_invalid_value", "Invalid value.", {}});
    } else if (auto required = validation::Required(*value)) {
      errors.Set(key, *required);
    } else if (auto length = validation::Length(*value, 1, max)) {
      errors.Set(key, *length);
    }
  };
  check("otpId", otp_id, 255);
  check("password", password, collections::PasswordField::kMaxLength);
  if (!errors.empty()) return std::unexpected(ValidationFailure(std::move(errors)));
  event.Set("infoContext", std::string("otp"));

  auto otp = auth::FindOTPById(app, *otp_id);
  if (!otp) {
    // A decoy id meets the same attempt limit as a real one.
    auto decoy = state.decoys.CountAttempt(*otp_id, DateTime::Now().Unix(), auth::kMaxOtpAttempts);
    // An id that is no live decoy gets the plain invalid answer below. A decoy with attempts left
    // also spends one from the window of its address, which its other decoy ids share; one without
    // is refused before the limiter is asked.
    if (decoy && (!decoy->allowed || !WithinRecordLimit(state, event, "@kl_otp_decoy_" + decoy->address))) {
      return std::unexpected(TooManyAttempts());
    }
    return std::unexpected(InvalidOtp(otp.error().message()));
  }
  // The look-up goes by id alone, so an OTP issued for another collection has to be refused here,
  // before its record id is used with this one.
  if ((*otp)->GetString("collectionRef") != (*collection)->id()) {
    return std::unexpected(InvalidOtp("the OTP is for a different collection"));
  }
  if (auth::IsExpired(**otp, (*collection)->auth.otp.duration)) {
    return std::unexpected(InvalidOtp("the OTP is expired"));
  }
  auto record = FindRecordById(app, *collection, (*otp)->GetString("recordRef"));
  if (!record) return std::unexpected(InvalidOtp("missing auth record: " + record.error().message()));

  // Attempts are counted with the OTP itself, so the limit holds whatever
  // the client's address or the rate-limit settings.
  auto counted = auth::CountOtpAttempt(app, **otp);
  // If the attempt can't be counted the login stops, as the code check would otherwise run outside
  // the limit.
  if (!counted) {
    return std::unexpected(
        router::NewApiError(500, "Something went wrong while processing your request.", counted.error()));
  }
  // Both limits come before the code check, so a correct code spends an attempt as well and a
  // refused request costs no hashing. The second key names the record, not the OTP, so asking for
  // a new OTP does not reset that window.
  if (!*counted || !WithinRecordLimit(state, event, "@kl_otp_" + (*record)->id())) {
    return std::unexpected(TooManyAttempts());
  }
  // Starts as false because the pool thread swallows exceptions: a check that throws there leaves
  // it unchanged and the code is refused.
  bool matches = false;
  state.checks.Run([&] { matches = (*otp)->ValidatePassword(*password); });
  if (!matches) return std::unexpected(InvalidOtp("incorrect password"));

  std::string mfa_id = MfaIdOf(event, body);
  RecordAuthWithOTPRequestEvent login;
  login.request = &event;
  login.collection = *collection;
  login.otp = *otp;
  login.record = *record;
  return TriggerRequestHook<RecordAuthWithOTPRequestEvent>(
      app.Hooks().RecordAuthWithOTPRequestHook(), login,
      [&state, &mfa_id](RecordAuthWithOTPRequestEvent& e) -> HandlerResult {
        App& app = *e.request->app;
        // Only the request that removes the OTP logs in with it.
        if (auto consumed = auth::ConsumeOnce(app, *e.otp); !consumed) {
          return std::unexpected(InvalidOtp("the OTP was already used: " + consumed.error().message()));
        }
        RecordPtr record = e.record;
        std::string sent_to = e.otp->GetString("sentTo");
        // The code shows control of the mailbox it was sent to, so it verifies the account only if
        // that is still the record's email. If the email changed after the OTP was sent, the login
        // goes on but the record stays unverified.
        if (!record->Verified() && !sent_to.empty() && sent_to == record->Email()) {
          record->SetVerified(true);
          // Whoever registered the unverified address may know its
          // password; the owner of the mailbox now takes the account over.
          if (!e.collection->auth.mfa.enabled) record->SetRandomPassword();
          // A failed save does not refuse the login. It continues with the record as stored,
          // without the verified mark or the random password, and only a failed reload ends it.
          if (auto saved = Save(app, *record); !saved) {
            app.Logger().Error("Failed to update record verified state after successful OTP validation",
                               {{"error", saved.error().message()}, {"id", record->id()}});
            // The token must be signed with the key that is stored, not
            // with the one the failed save would have written.
            auto stored = FindRecordById(app, e.collection, record->id());
            if (!stored) {
              return std::unexpected(router::NewApiError(500, "Failed to authenticate.", stored.error()));
            }
            record = *stored;
          }
        }
        return RecordAuthResponse(state, *e.request, e.collection, record, "otp", mfa_id);
      });
}

}  // namespace orvell
