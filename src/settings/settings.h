#pragma once

#include <memory>
#include <shared_mutex>
#include <string>

#include <boost/json/fwd.hpp>

#include "db/model.h"
#include "settings/settings_record.h"
#include "settings/settings_validation.h"

namespace orvell::settings {

// The application settings: one row of "_params" with the key "settings".
// The live object is never replaced, only refilled (Load, Merge), so
// references to it stay valid. Every operation takes the object's lock.
class Settings : public Model {
 public:
  // `encryption_env` names the environment variable whose value, when set,
  // encrypts the stored form.
  explicit Settings(std::string encryption_env = "");

  // A copy of the values.
  SettingsRecord Get() const;
  // The current values, shared: cheap enough for every request. A later
  // change makes a new snapshot and leaves this one as it was.
  std::shared_ptr<const SettingsRecord> Snapshot() const;
  // Replaces the values (a copy made for an update, for example).
  void Set(SettingsRecord record);

  // Model
  std::string_view TableName() const override { return "_params"; }
  std::string PK() const override { return "settings"; }
  std::string LastSavedPK() const override { return "settings"; }
  bool IsNew() const override;
  void MarkAsNew() override;
  void MarkAsNotNew() override;
  Result<ColumnMap> DbExport(DbApp&) const override { return ExportColumns(); }
  // The stored columns: id, created (new objects only), updated and value,
  // the value encrypted when the key variable is set.
  Result<ColumnMap> ExportColumns() const;
  Result<void> ScanRow(const RowView& row) override;
  Result<void> PostValidate(const Context& context, DbApp& app) override;

  // Loads a stored `value` (plain JSON, or encrypted text when the key
  // variable is set) into this object: present keys overwrite, absent keys
  // keep their values.
  Result<void> Load(std::string_view stored_value);

  // Copies `other`'s values (secrets included) into this object.
  void Merge(const Settings& other);
  // A new object with the same values, "is new" flag and key variable.
  std::unique_ptr<Settings> Clone() const;

  // The output form: no SMTP password and no S3 secrets.
  boost::json::object MaskedJson() const;
  std::string String() const;

  // Checks backups.cron; set by the application, which owns the scheduler.
  void SetCronCheck(CronCheck check);

 private:
  mutable std::shared_mutex mu_;
  std::shared_ptr<const SettingsRecord> record_ = std::make_shared<SettingsRecord>();
  bool is_new_ = true;
  std::string encryption_env_;
  CronCheck cron_check_;
};

}  // namespace orvell::settings
