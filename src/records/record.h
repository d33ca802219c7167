#pragma once

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "collections/collection.h"
#include "collections/field.h"
#include "collections/field_value.h"
#include "collections/record_access.h"
#include "db/model.h"

namespace orvell {

using collections::FieldValue;
using CollectionPtr = std::shared_ptr<const collections::Collection>;

class Record;
using RecordPtr = std::shared_ptr<Record>;
// One expanded relation: a record, or a list of records.
using ExpandValue = std::variant<RecordPtr, std::vector<RecordPtr>>;
using ExpandMap = std::map<std::string, ExpandValue, std::less<>>;
using ValueMap = std::map<std::string, FieldValue, std::less<>>;

// Values by key. A record holds a few dozen at most, so a flat list searched
// in order beats a hash map: one allocation per record instead of one per
// value, and no hashing.
class ValueSlots {
 public:
  using Entry = std::pair<std::string, FieldValue>;

  const FieldValue* Find(std::string_view key) const {
    for (const auto& entry : entries_) {
      if (entry.first == key) return &entry.second;
    }
    return nullptr;
  }
  // As Find, looking at `position` first (where a record's columns put it).
  const FieldValue* FindAt(size_t position, std::string_view key) const {
    if (position < entries_.size() && entries_[position].first == key) return &entries_[position].second;
    return Find(key);
  }
  // The value under `key`, added unset when missing.
  FieldValue& operator[](std::string_view key) {
    for (auto& entry : entries_) {
      if (entry.first == key) return entry.second;
    }
    return entries_.emplace_back(std::string(key), FieldValue{}).second;
  }
  // Adds a key known to be absent.
  void Append(std::string key, FieldValue value) { entries_.emplace_back(std::move(key), std::move(value)); }
  void Reserve(size_t size) { entries_.reserve(size); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

// Custom keys with this prefix are internal bookkeeping and never exported.
inline constexpr std::string_view kInternalKeyPrefix = "@klInternal";
inline constexpr std::string_view kSuperusersCollectionName = "_superusers";

// One row of a collection in memory: the field values as loaded, the values
// set since, custom values attached by code, expanded relations and the
// switches that shape its public form. The collection is shared, never
// copied. Reads and writes of the current values, the expansions and the
// visibility switches are guarded, so several tasks may read a record while
// one sets values.
class Record final : public BaseModel, public collections::RecordAccess, public std::enable_shared_from_this<Record> {
 public:
  // A new record: every field holds its zero value.
  explicit Record(CollectionPtr collection);
  static RecordPtr New(CollectionPtr collection) { return std::make_shared<Record>(std::move(collection)); }
  // A stored record built from a row of its table.
  static Result<RecordPtr> FromRow(CollectionPtr collection, const RowView& row);
  // The same with the row's column index of every field (-1: none), found
  // once for all rows of a query with ColumnsOf.
  static Result<RecordPtr> FromRow(CollectionPtr collection, const RowView& row, const std::vector<int>& columns);
  static std::vector<int> ColumnsOf(const collections::Collection& collection, const RowView& row);

  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  const CollectionPtr& collection() const { return collection_; }

  // Model
  std::string_view TableName() const override { return collection_->name; }
  Result<ColumnMap> DbExport(DbApp& app) const override;
  Result<void> ScanRow(const RowView& row) override;
  std::optional<std::vector<std::string>> HookTags() const override;

  // RecordAccess
  const collections::Collection& GetCollection() const override { return *collection_; }
  FieldValue GetRaw(std::string_view key) const override;
  void SetRaw(std::string_view key, FieldValue value) override;
  FieldValue GetOriginalRaw(std::string_view key) const override;
  bool IsNew() const override { return BaseModel::IsNew(); }
  std::string LastSavedPK() const override { return BaseModel::LastSavedPK(); }
  collections::FileScratch GetFileScratch(std::string_view field) const override;
  void SetFileScratch(std::string_view field, collections::FileScratch scratch) override;

  // The storage folder of the record's files: collection id "/" record key.
  std::string BaseFilesPath() const;

  // Reading. Get asks the fields' getters first ("password:hash"), then
  // falls back to GetRaw. The typed readers convert leniently and give the
  // zero value when they can't.
  FieldValue Get(std::string_view key) const;
  bool GetBool(std::string_view key) const;
  std::string GetString(std::string_view key) const;
  int64_t GetInt(std::string_view key) const;
  double GetFloat(std::string_view key) const;
  DateTime GetDateTime(std::string_view key) const;
  GeoPoint GetGeoPoint(std::string_view key) const;
  // Distinct non-empty texts in first-seen order.
  std::vector<std::string> GetStringSlice(std::string_view key) const;
  // Every field name with its Get value.
  ValueMap FieldsData() const;
  // The values under keys no field owns (internal keys left out); nullopt
  // when nothing was ever set on the record.
  std::optional<ValueMap> CustomData() const;

  // Expanded relations.
  ExpandMap Expand() const;
  bool HasExpandStore() const;
  RecordPtr ExpandedOne(std::string_view key) const;
  std::vector<RecordPtr> ExpandedAll(std::string_view key) const;
  void SetExpand(ExpandMap expand);
  // Merges `expand` into the current expansions (records with equal ids are
  // merged recursively, others appended).
  void MergeExpand(const ExpandMap& expand);

  // Writing. Set lets a field claim the key (its setters and modifier forms),
  // else stores the value as custom data. SetIfFieldExists returns the
  // claiming field, null when none did.
  void Set(std::string_view key, const boost::json::value& value);
  const collections::Field* SetIfFieldExists(std::string_view key, const boost::json::value& value);
  void Load(const boost::json::object& data);
  // The data with modifier keys ("views+") folded into their fields' final
  // values; the record itself is not changed.
  boost::json::object ReplaceModifiers(const boost::json::object& data) const;

  // Visibility and export switches; each returns the record for chaining.
  Record& Hide(std::initializer_list<std::string_view> names);
  Record& Unhide(std::initializer_list<std::string_view> names);
  Record& Hide(const std::vector<std::string>& names);
  Record& Unhide(const std::vector<std::string>& names);
  Record& WithCustomData(bool state);
  Record& IgnoreEmailVisibility(bool state);
  Record& IgnoreUnchangedFields(bool state);
  bool ExportsCustomData() const { return export_custom_data_; }

  // Copies. Original: the values as last loaded. Fresh: the current field
  // values, nothing else. Clone: everything, expansions shared.
  RecordPtr Original() const;
  RecordPtr Fresh() const;
  RecordPtr Clone() const;

  // The public form: visible fields, custom data when enabled, the
  // collection's id and name and the expansions, keys in ascending order.
  // Auth records never show "password" and "tokenKey", and "email" only
  // when visible.
  boost::json::object PublicExport() const;
  // Appends the text of PublicExport as the response JSON appenders write
  // it, without building the JSON value.
  void AppendPublicJson(std::string& out) const;
  // The JSON text of PublicExport.
  std::string ToJson() const;

  // Auth records.
  bool IsSuperuser() const { return collection_->name == kSuperusersCollectionName; }
  std::string Email() const { return GetString("email"); }
  void SetEmail(std::string_view email) { Set("email", boost::json::string(email)); }
  bool EmailVisibility() const { return GetBool("emailVisibility"); }
  void SetEmailVisibility(bool visible) { Set("emailVisibility", visible); }
  bool Verified() const { return GetBool("verified"); }
  void SetVerified(bool verified) { Set("verified", verified); }
  std::string TokenKey() const { return GetString("tokenKey"); }
  void SetTokenKey(std::string_view key) { Set("tokenKey", boost::json::string(key)); }
  // Draws a new random token key, which invalidates earlier tokens.
  void RefreshTokenKey() { Set("tokenKey:autogenerate", boost::json::string()); }
  void SetPassword(std::string_view password) { Set("password", boost::json::string(password)); }
  // Sets a random 30 character password (and a new token key) and returns
  // it; only its hash stays in the record.
  std::string SetRandomPassword();
  bool ValidatePassword(std::string_view password) const;

 private:
  Record(const Record& other, bool copy_original_only);
  struct Unset {};
  // A record whose values are filled by the caller.
  Record(CollectionPtr collection, Unset) : collection_(std::move(collection)) {}
  Result<void> ScanColumns(const RowView& row, const std::vector<int>& columns);

  FieldValue ZeroValue(const collections::Field& field) const;
  bool IsVisible(std::string_view key, bool default_visible) const;
  // The same two with mu_ held by the caller.
  bool IsVisibleLocked(std::string_view key, bool default_visible) const;
  const FieldValue* RawLocked(std::string_view key) const;
  // As RawLocked, for the field at `position` of the collection.
  const FieldValue* FieldRawLocked(std::string_view key, size_t position) const;
  ColumnMap ExportColumns(Result<void>& error) const;

  CollectionPtr collection_;
  ValueSlots original_;

  mutable std::shared_mutex mu_;
  std::optional<ValueSlots> data_;
  std::unordered_map<std::string, bool> custom_visibility_;
  std::optional<ExpandMap> expand_;
  std::map<std::string, collections::FileScratch, std::less<>> file_scratch_;
  bool export_custom_data_ = false;
  bool ignore_email_visibility_ = false;
  bool ignore_unchanged_fields_ = false;
};

// The JSON value of a field value: texts, numbers and bools as they are,
// dates as their text ("" for the zero date), raw JSON parsed (null when
// empty), geo points as {"lon","lat"}, lists as arrays, passwords as null.
boost::json::value FieldValueToJson(const FieldValue& value);
// Appends the response JSON text of FieldValueToJson(value).
void AppendFieldValueJson(std::string& out, const FieldValue& value);

// A loosely typed JSON input as a custom value: texts, numbers, bools and
// lists of texts as they are, null as unset, anything else as raw JSON.
FieldValue JsonToFieldValue(const boost::json::value& value);
// The lenient text of a value (dates and geo points in their text form,
// lists and raw JSON as JSON text).
std::string FieldValueText(const FieldValue& value);

}  // namespace orvell
