#include "auth/install.h"

#include <fmt/format.h>

#include "auth/auth_links.h"
#include "auth/auth_origins.h"
#include "auth/mfa_otp.h"
#include "core/app.h"
#include "hook/app_hooks.h"
#include "hook/events.h"
#include "records/record.h"

namespace orvell::auth {

namespace {

constexpr int kAfter = 99;

std::string PasswordHash(const FieldValue& value) {
  if (const auto* password = std::get_if<collections::PasswordValue>(&value)) return password->hash;
  return {};
}

// After a successful update of an auth record whose password hash changed:
// its MFA sessions go (a failure fails the update) and so do its auth
// origins (a failure is only logged).
Result<void> ForgetOnPasswordChange(RecordEvent& event) {
  if (event.record == nullptr || !event.record->collection()->IsAuth()) return event.Next();
  std::string before = PasswordHash(event.record->GetOriginalRaw("password"));
  if (auto updated = event.Next(); !updated) return updated;
  Record& record = *event.record;
  if (PasswordHash(record.GetRaw("password")) == before) return {};
  if (auto deleted = DeleteAllMFAsByRecord(*event.app, record); !deleted) {
    return Fail(deleted.error().Wrap(fmt::format("[{}] failed to delete all previous MFAs for record \"{}\"",
                                                 record.collection()->name, record.id())));
  }
  if (auto deleted = DeleteAllAuthOriginsByRecord(*event.app, record); !deleted) {
    event.app->Logger().Warn("Failed to delete all previous auth origin fingerprints",
                             {{"error", deleted.error().message()},
                              {"recordId", record.id()},
                              {"collectionId", record.collection()->id()}});
  }
  return {};
}

// After the write of an auth record whose token key changed, its OTPs go.
Result<void> ForgetOtpsOnNewTokenKey(RecordEvent& event) {
  if (event.record == nullptr || !event.record->collection()->IsAuth()) return event.Next();
  FieldValue before = event.record->GetOriginalRaw("tokenKey");
  if (auto written = event.Next(); !written) return written;
  Record& record = *event.record;
  if (record.GetRaw("tokenKey") == before) return {};
  if (auto deleted = DeleteAllOTPsByRecord(*event.app, record); !deleted) {
    return Fail(deleted.error().Wrap(fmt::format("[{}] failed to delete all previous OTPs for record \"{}\"",
                                                 record.collection()->name, record.id())));
  }
  return {};
}

}  // namespace

void InstallAuthSystem(App& app) {
  AppHooks& hooks = app.Hooks();
  BindAuthLinkHandlers(hooks);
  hooks.RecordUpdateHook().Bind(Handler<RecordEvent>{ForgetOnPasswordChange, "__klAuthPasswordChange__", kAfter});
  hooks.RecordUpdateExecuteHook().Bind(
      Handler<RecordEvent>{ForgetOtpsOnNewTokenKey, "__klAuthTokenKeyChange__", kAfter});

  // The scheduler belongs to the application, so its jobs never outlive it.
  App* owner = &app;
  (void)app.Cron().Add("__klMFACleanup__", "0 * * * *", [owner] {
    if (auto deleted = DeleteExpiredMFAs(*owner); !deleted) {
      owner->Logger().Warn("Failed to delete expired MFA sessions", {{"error", deleted.error().message()}});
    }
  });
  (void)app.Cron().Add("__klOTPCleanup__", "0 * * * *", [owner] {
    if (auto deleted = DeleteExpiredOTPs(*owner); !deleted) {
      owner->Logger().Warn("Failed to delete expired OTP sessions", {{"error", deleted.error().message()}});
    }
  });
}

}  // namespace orvell::auth
