/*
 * Loads request data into a record, checks the password, email and verified rules of auth records,
 * and saves. Load applies the keys to the record and keeps the password texts aside; Submit runs
 * ValidateAuthForm over both before it calls Save. The access level must be set before Load, which
 * already uses it to undo writes to hidden fields.
 */
#include "records/record_upsert.h"

#include "collections/fields/password_field.h"
#include "db/persistence.h"
#include "types/cast.h"
#include "validation/errors.h"
#include "validation/rules.h"

namespace orvell {

namespace {

validation::FieldError Mismatch() { return {"validation_values_mismatch", "Values don't match.", {}}; }

}  // namespace

void RecordUpsert::Load(const boost::json::object& data) {
  bool is_auth = record_->collection()->IsAuth();
  for (const auto& [key, value] : data) {
    if (is_auth) {
      if (key == "password") password_ = ToText(value);
      if (key == "passwordConfirm") password_confirm_ = ToText(value);
      if (key == "oldPassword") old_password_ = ToText(value);
      if (key == "passwordConfirm" || key == "oldPassword") continue;
    }
    // "expand" is skipped before the setters, so it is not applied even if a field has that name.
    if (key == "expand") continue;
    const collections::Field* field = record_->SetIfFieldExists(key, value);
    if (field == nullptr || access_ == Access::kSuperuser || !field->hidden()) continue;
    if (is_auth && field->name() == "password") continue;
    // The setter has already run, so the write is undone from the original value. Managers are
    // held to this too. The field's own name is used because the key may carry a modifier, as in
    // "views+".
    record_->SetRaw(field->name(), record_->GetOriginalRaw(field->name()));
  }
}

bool RecordUpsert::PasswordValidationsOn() const {
  auto current = collections::PasswordField::ValueOf(record_->GetRaw("password"));
  // A password set by other code (a hook) or a preset hash of a new record
  // is not the caller's to confirm.
  if (!current.plain.empty() && current.plain != password_) return false;
  // An existing record with an untouched password gets past this line, but with no password text
  // sent the checks then find nothing to report.
  if (current.plain.empty() && !current.hash.empty() && record_->IsNew()) return false;
  return true;
}

Result<void> RecordUpsert::ValidateAuthForm() const {
  validation::Errors errors;
  bool ordinary = access_ == Access::kOrdinary;
  bool is_new = record_->IsNew();
  if (!is_new && ordinary && record_->Email() != FieldValueText(record_->GetOriginalRaw("email"))) {
    errors.Set("email", Mismatch());
  }
  if (ordinary) {
    FieldValue loaded = record_->GetOriginalRaw("verified");
    // A new record counts as loaded with false, so an ordinary caller cannot create one already
    // verified.
    bool loaded_verified = !is_new && std::holds_alternative<bool>(loaded) && std::get<bool>(loaded);
    if (record_->Verified() != loaded_verified) errors.Set("verified", Mismatch());
  }
  if (PasswordValidationsOn()) {
    bool has_password = !password_.empty();
    bool has_confirm = !password_confirm_.empty();
    bool has_old = !old_password_.empty();
    if ((is_new || has_confirm || has_old) && !has_password) {
      // The dereference relies on Required giving an error for an empty text, which `password_` is
      // here.
      errors.Set("password", *validation::Required(password_));
    }
    if ((is_new || has_password || has_old) && !has_confirm) {
      errors.Set("passwordConfirm", *validation::Required(password_confirm_));
    } else if (password_confirm_ != password_) {
      errors.Set("passwordConfirm", Mismatch());
    }
    if (!is_new && ordinary && (has_password || has_confirm)) {
      if (!has_old) {
        errors.Set("oldPassword", *validation::Required(old_password_));
      } else if (!record_->Original()->ValidatePassword(old_password_)) {
        errors.Set("oldPassword",
                   validation::FieldError{"validation_invalid_old_password", "Missing or invalid old password.", {}});
      }
    }
  }
  if (!errors.empty()) return std::unexpected(validation::ToError(std::move(errors)));
  return {};
}

Result<void> RecordUpsert::Submit() {
  if (record_->collection()->IsAuth()) {
    if (auto valid = ValidateAuthForm(); !valid) return valid;
  }
  return Save(*app_, *record_, context_);
}

}  // namespace orvell
