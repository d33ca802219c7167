#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "base/error.h"
#include "db/params.h"
#include "db/row_view.h"
#include "tools/context.h"

namespace orvell {

class DbApp;

// A persistable object. Instead of reflection every model states its columns:
// DbExport gives the values to write and ScanRow reads a row of its table.
// The key column is always "id".
class Model {
 public:
  virtual ~Model() = default;

  virtual std::string_view TableName() const = 0;
  // The current primary key.
  virtual std::string PK() const = 0;
  // The primary key as last stored; empty when not stored yet.
  virtual std::string LastSavedPK() const = 0;
  // Whether saving inserts (rather than updates) the model.
  virtual bool IsNew() const = 0;
  virtual void MarkAsNew() = 0;
  virtual void MarkAsNotNew() = 0;

  // Column name to value for insert and update; "id" is added from PK() when
  // missing.
  virtual Result<ColumnMap> DbExport(DbApp& app) const = 0;
  // Reads one row of the model's table into the model.
  virtual Result<void> ScanRow(const RowView& row) = 0;
  // Runs right after a row was read into the model.
  virtual void PostScan() {}

  // Optional capabilities; the defaults do nothing.
  // Runs before the validate hooks; its error is returned as is.
  virtual Result<void> PreValidate(const Context& context, DbApp& app);
  // Runs after the validate hooks succeeded.
  virtual Result<void> PostValidate(const Context& context, DbApp& app);
  // The tags of the model's events; none means "the table name".
  virtual std::optional<std::vector<std::string>> HookTags() const { return std::nullopt; }
};

// `model` as a T when that is its exact type, else null. For a final T this
// is dynamic_cast's answer at a fraction of the cost of a failed cast, which
// the hooks that look for one kind of model pay on every other model's save.
template <class T>
T* ExactModelCast(Model* model) {
  static_assert(std::is_final_v<T>, "only a final model type has no other match");
  return model != nullptr && typeid(*model) == typeid(T) ? static_cast<T*>(model) : nullptr;
}

// The common key handling: `id` column and the key as last stored.
class BaseModel : public Model {
 public:
  const std::string& id() const { return id_; }
  void set_id(std::string id) { id_ = std::move(id); }

  std::string PK() const override { return id_; }
  std::string LastSavedPK() const override { return last_saved_pk_; }
  bool IsNew() const override { return last_saved_pk_.empty(); }
  void MarkAsNew() override { last_saved_pk_.clear(); }
  void MarkAsNotNew() override { last_saved_pk_ = id_; }
  void PostScan() override { MarkAsNotNew(); }

 protected:
  std::string id_;

 private:
  std::string last_saved_pk_;
};

// Reads a whole row into `model` and runs its PostScan.
Result<void> ScanModel(Model& model, const RowView& row);

}  // namespace orvell
