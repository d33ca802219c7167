#pragma once

#include <string>

#include <boost/json/object.hpp>

#include "base/error.h"
#include "core/app.h"
#include "records/record.h"
#include "tools/context.h"

namespace orvell {

// Applies request data to a record and saves it. Ordinary callers cannot
// change hidden fields, nor the email or verified flag of an auth record, and
// change a password only with the old one; managers (who satisfy the
// collection's manage rule) and superusers may.
class RecordUpsert {
 public:
  enum class Access { kOrdinary = 0, kManager = 1, kSuperuser = 2 };

  RecordUpsert(App& app, RecordPtr record) : app_(&app), record_(std::move(record)) {}

  void SetContext(Context context) { context_ = std::move(context); }
  void SetApp(App& app) { app_ = &app; }
  void SetRecord(RecordPtr record) { record_ = std::move(record); }
  const RecordPtr& record() const { return record_; }

  void ResetAccess() { access_ = Access::kOrdinary; }
  void GrantManagerAccess() { access_ = Access::kManager; }
  void GrantSuperuserAccess() { access_ = Access::kSuperuser; }
  bool HasManageAccess() const { return access_ != Access::kOrdinary; }

  // Applies every key through the record's field setters (so modifier keys
  // such as "views+" work); keys no field claims are ignored.
  void Load(const boost::json::object& data);
  // Checks the auth-record rules, then saves the record with validation.
  Result<void> Submit();

 private:
  Result<void> ValidateAuthForm() const;
  bool PasswordValidationsOn() const;

  App* app_;
  RecordPtr record_;
  Context context_;
  Access access_ = Access::kOrdinary;
  std::string password_;
  std::string password_confirm_;
  std::string old_password_;
};

}  // namespace orvell
