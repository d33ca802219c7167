/*
 * Holds the live settings as an immutable record behind a shared pointer and moves them to and
 * from their database row. Readers copy the pointer under a shared lock, while a change builds a
 * fresh record and swaps the pointer in Set. Export writes JSON and encrypts it when the key
 * variable has a value; Load tries plain JSON first and decryption second. The one mutex also
 * covers the new flag and the cron check, and it is not recursive, so a method holding it must not
 * call another that locks.
 */
#include "settings/settings.h"

#include <cstdlib>
#include <mutex>

#include <boost/json.hpp>

#include "base/text_quote.h"
#include "db/row_view.h"
#include "security/crypto.h"
#include "settings/settings_json.h"
#include "types/date_time.h"
#include "types/json_text.h"
#include "validation/errors.h"

namespace orvell::settings {
namespace {

std::string EnvValue(const std::string& name) {
  if (name.empty()) return "";
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
}

}  // namespace

Settings::Settings(std::string encryption_env) : encryption_env_(std::move(encryption_env)) {}

SettingsRecord Settings::Get() const { return *Snapshot(); }

std::shared_ptr<const SettingsRecord> Settings::Snapshot() const {
  std::shared_lock lock(mu_);
  return record_;
}

void Settings::Set(SettingsRecord record) {
  record.smtp.hide_password = false;
  // Built before the lock is taken, so readers are not held up by it; snapshots already handed out
  // keep the old record alive.
  auto next = std::make_shared<const SettingsRecord>(std::move(record));
  std::unique_lock lock(mu_);
  record_ = std::move(next);
}

bool Settings::IsNew() const {
  std::shared_lock lock(mu_);
  return is_new_;
}

void Settings::MarkAsNew() {
  std::unique_lock lock(mu_);
  is_new_ = true;
}

void Settings::MarkAsNotNew() {
  std::unique_lock lock(mu_);
  is_new_ = false;
}

Result<ColumnMap> Settings::ExportColumns() const {
  std::shared_lock lock(mu_);
  DateTime now = DateTime::Now();
  ColumnMap columns;
  columns.emplace_back("id", DbValue(std::string("settings")));
  if (is_new_) columns.emplace_back("created", DbValue(now.String()));
  columns.emplace_back("updated", DbValue(now.String()));

  SettingsRecord complete = *record_;
  complete.smtp.hide_password = false;
  std::string json = WriteJson(WriteSettingsJson(complete), JsonKeyOrder::kAsIs);
  std::string key = EnvValue(encryption_env_);
  if (key.empty()) {
    columns.emplace_back("value", DbValue(Blob{std::move(json)}));
    return columns;
  }
  auto sealed = security::Encrypt(json, key);
  if (!sealed) return Fail(sealed.error());
  columns.emplace_back("value", DbValue(std::move(*sealed)));
  return columns;
}

Result<void> Settings::ScanRow(const RowView& row) {
  int column = row.Find("value");
  if (column < 0) return Fail("missing settings value column");
  return Load(row.IsNull(column) ? std::string_view() : row.Text(column));
}

Result<void> Settings::Load(std::string_view stored_value) {
  SettingsRecord record = Get();
  if (ReadSettingsJsonText(stored_value, record)) {
    Set(std::move(record));
    MarkAsNotNew();
    return {};
  }
  // The value is not readable as plain JSON, so it is taken as encrypted. The failed read left
  // record unchanged, so the second read starts from the same current values.
  std::string key = EnvValue(encryption_env_);
  if (key.empty()) return Fail("invalid settings db data or missing encryption key " + Quote(encryption_env_));
  auto plain = security::Decrypt(stored_value, key);
  if (!plain) return Fail(plain.error());
  if (auto read = ReadSettingsJsonText(*plain, record); !read) return read;
  Set(std::move(record));
  MarkAsNotNew();
  return {};
}

Result<void> Settings::PostValidate(const Context&, DbApp&) {
  CronCheck check;
  SettingsRecord record;
  {
    // Both are copied under the lock and used after its release, so a cron check that reads these
    // settings does not lock the mutex twice.
    std::shared_lock lock(mu_);
    check = cron_check_;
    record = *record_;
  }
  validation::Errors errors = ValidateSettings(record, check);
  if (!errors.empty()) return Fail(validation::ToError(std::move(errors)));
  return {};
}

void Settings::Merge(const Settings& other) {
  if (&other == this) return;
  SettingsRecord copy = other.Get();
  Set(std::move(copy));
}

std::unique_ptr<Settings> Settings::Clone() const {
  auto clone = std::make_unique<Settings>(encryption_env_);
  clone->Merge(*this);
  // Taken only after Merge, which locks this object through Get; locking a shared_mutex twice on
  // one thread is undefined behaviour.
  std::shared_lock lock(mu_);
  clone->is_new_ = is_new_;
  clone->cron_check_ = cron_check_;
  return clone;
}

boost::json::object Settings::MaskedJson() const {
  SettingsRecord copy = Get();
  copy.smtp.hide_password = true;
  copy.smtp.password.clear();
  // WriteS3 leaves out an empty secret, so clearing it removes the key; the password key goes by
  // its flag.
  copy.s3.secret.clear();
  copy.backups.s3.secret.clear();
  return WriteSettingsJson(copy);
}

std::string Settings::String() const { return WriteJson(MaskedJson(), JsonKeyOrder::kAsIs); }

void Settings::SetCronCheck(CronCheck check) {
  std::unique_lock lock(mu_);
  cron_check_ = std::move(check);
}

}  // namespace orvell::settings
