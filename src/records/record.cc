#include "records/record.h"

#include <algorithm>
#include <mutex>

#include <boost/container/small_vector.hpp>

#include "collections/fields/bcrypt.h"
#include "collections/fields/value_helpers.h"
#include "db/row_view.h"
#include "records/record_json_layout.h"
#include "security/crypto.h"
#include "types/cast.h"
#include "types/json_parse.h"
#include "types/json_response_text.h"
#include "types/json_text.h"

namespace orvell {

namespace {

using collections::Field;

// Internal keys live in data_ like others, but custom data and the JSON output pass over them.
bool IsInternalKey(std::string_view key) { return key.starts_with(kInternalKeyPrefix); }

}  // namespace

Record::Record(CollectionPtr collection) : collection_(std::move(collection)) {
  original_.Reserve(collection_->fields.size());
  for (const auto& field : collection_->fields) {
    // No id entry is made, so GetOriginalRaw("id") is empty for a record built this way, and the
    // constructor below does not mark a copy of it as not new.
    if (field->name() == "id") continue;
    original_[field->name()] = ZeroValue(*field);
  }
}

// The flag is not read; it only tells this constructor from a plain copy. Values in data_,
// expansions and output settings are left behind, and the id is taken from the loaded values, so
// an id changed since loading does not carry over.
Record::Record(const Record& other, bool) : collection_(other.collection_), original_(other.original_) {
  if (const FieldValue* found = original_.Find("id")) {
    id_ = FieldValueText(*found);
    MarkAsNotNew();
    if (id_.empty()) MarkAsNew();
  }
}

// Preparing null yields the field's empty value. If even that fails, an empty FieldValue stands in
// and the caller sees no error.
FieldValue Record::ZeroValue(const Field& field) const {
  auto zero = field.PrepareValue(*this, nullptr);
  return zero ? std::move(*zero) : FieldValue{};
}

// Gives one column index per field, in field order, with -1 for a field the row lacks. Columns
// title, id and fields id, title, body give 1, 0, -1.
std::vector<int> Record::ColumnsOf(const collections::Collection& collection, const RowView& row) {
  // Each column's name is read once: asking the library costs more than
  // comparing names. A field takes the first column of its name.
  std::vector<std::string_view> names(static_cast<size_t>(row.ColumnCount()));
  for (size_t column = 0; column < names.size(); ++column) names[column] = row.ColumnName(static_cast<int>(column));
  std::vector<int> columns;
  columns.reserve(collection.fields.size());
  for (const auto& field : collection.fields) {
    auto found = std::find(names.begin(), names.end(), field->name());
    columns.push_back(found == names.end() ? -1 : static_cast<int>(found - names.begin()));
  }
  return columns;
}

Result<RecordPtr> Record::FromRow(CollectionPtr collection, const RowView& row) {
  // The columns must be found before the call below: once the collection pointer is moved from, it
  // can no longer be read here.
  std::vector<int> columns = ColumnsOf(*collection, row);
  return FromRow(std::move(collection), row, columns);
}

// Taking the positions as an argument lets one ColumnsOf result serve many rows with the same
// columns. A scan error returns before PostScan and discards the record.
Result<RecordPtr> Record::FromRow(CollectionPtr collection, const RowView& row, const std::vector<int>& columns) {
  RecordPtr record(new Record(std::move(collection), Unset{}));
  if (auto scanned = record->ScanColumns(row, columns); !scanned) return Fail(scanned.error());
  record->PostScan();
  return record;
}

Result<void> Record::ScanRow(const RowView& row) { return ScanColumns(row, ColumnsOf(*collection_, row)); }

Result<void> Record::ScanColumns(const RowView& row, const std::vector<int>& columns) {
  // Values are gathered aside and swapped in at the end, so a field that fails to prepare leaves
  // id_ and original_ as they were.
  ValueSlots loaded;
  loaded.Reserve(collection_->fields.size());
  std::size_t i = 0;
  for (const auto& field : collection_->fields) {
    // A list of positions shorter than the fields is allowed; the fields beyond its end count as
    // missing columns.
    int column = i < columns.size() ? columns[i] : -1;
    ++i;
    // Text goes straight to the field without a DbValue in between. A missing column and a stored
    // NULL are treated alike: both give the field's value for null.
    auto value = [&]() -> Result<FieldValue> {
      if (column >= 0 && row.IsText(column)) return field->PrepareColumnText(*this, row.Text(column));
      DbValue stored = column >= 0 ? row.Value(column) : DbValue(nullptr);
      if (std::holds_alternative<std::nullptr_t>(stored)) return field->PrepareValue(*this, nullptr);
      return field->PrepareColumnValue(*this, std::move(stored));
    }();
    if (!value) return Fail(value.error());
    loaded.Append(field->name(), std::move(*value));
  }
  if (const FieldValue* found = loaded.Find("id")) id_ = FieldValueText(*found);
  // data_ is not touched, so values set earlier still hide the ones loaded here.
  original_ = std::move(loaded);
  return {};
}

std::optional<std::vector<std::string>> Record::HookTags() const {
  return std::vector<std::string>{collection_->name, collection_->id()};
}

std::string Record::BaseFilesPath() const {
  // The last saved key comes first, so the path of a saved record does not move when its id is
  // changed in memory. A record without a saved key uses its present id.
  std::string key = BaseModel::LastSavedPK();
  if (key.empty()) key = id_;
  return collection_->BaseFilesPath() + "/" + key;
}

// --- raw values --------------------------------------------------------------

FieldValue Record::GetRaw(std::string_view key) const {
  // The id is answered from id_, not from the layers; code that reads the layers directly has to
  // handle it separately.
  if (key == "id") return id_;
  std::shared_lock lock(mu_);
  const FieldValue* found = RawLocked(key);
  return found ? *found : FieldValue{};
}

void Record::SetRaw(std::string_view key, FieldValue value) {
  // An id is written twice, to id_ for reading and to data_ with the other set values. Writing
  // only one of them would let the two drift apart.
  if (key == "id") id_ = FieldValueText(value);
  std::unique_lock lock(mu_);
  if (!data_) data_.emplace();
  (*data_)[key] = std::move(value);
}

// Sees the loaded layer only. For "id" this is the id as loaded, even after SetRaw has changed
// id_.
FieldValue Record::GetOriginalRaw(std::string_view key) const {
  const FieldValue* found = original_.Find(key);
  return found ? *found : FieldValue{};
}

// --- reading -----------------------------------------------------------------

FieldValue Record::Get(std::string_view key) const {
  // The first field with a getter for the key wins. A getter may answer for keys other than its
  // field's name, so each field is asked instead of looking one up by name.
  for (const auto& field : collection_->fields) {
    if (auto getter = field->FindGetter(key)) return getter(*this);
  }
  return GetRaw(key);
}

// Any number but 0 is true and text is left to ToBool. Other kinds of value, such as lists or
// points, are false.
bool Record::GetBool(std::string_view key) const {
  FieldValue value = Get(key);
  if (const auto* flag = std::get_if<bool>(&value)) return *flag;
  if (const auto* number = std::get_if<double>(&value)) return *number != 0;
  if (const auto* text = std::get_if<std::string>(&value)) return ToBool(std::string_view(*text));
  return false;
}

std::string Record::GetString(std::string_view key) const { return FieldValueText(Get(key)); }

// Goes through a double, so the fraction is cut towards zero: 2.9 gives 2 and -2.9 gives -2.
int64_t Record::GetInt(std::string_view key) const { return static_cast<int64_t>(GetFloat(key)); }

double Record::GetFloat(std::string_view key) const {
  FieldValue value = Get(key);
  if (const auto* number = std::get_if<double>(&value)) return *number;
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? 1 : 0;
  if (const auto* text = std::get_if<std::string>(&value)) return ToNumber(std::string_view(*text));
  return 0;
}

DateTime Record::GetDateTime(std::string_view key) const { return collections::field_helpers::DateOf(Get(key)); }

GeoPoint Record::GetGeoPoint(std::string_view key) const {
  FieldValue value = Get(key);
  if (const auto* point = std::get_if<GeoPoint>(&value)) return *point;
  GeoPoint point;
  if (const auto* text = std::get_if<std::string>(&value)) {
    // A new point is returned on failure, so nothing a failed scan may have written to the other
    // one gets out.
    if (!point.Scan(DbValue(*text))) return GeoPoint{};
  }
  return point;
}

std::vector<std::string> Record::GetStringSlice(std::string_view key) const {
  return collections::field_helpers::UniqueStrings(Get(key));
}

ValueMap Record::FieldsData() const {
  ValueMap out;
  for (const auto& field : collection_->fields) out[field->name()] = Get(field->name());
  return out;
}

// No value at all means nothing was ever set on the record; an empty map means values were set,
// but none of them custom.
std::optional<ValueMap> Record::CustomData() const {
  std::shared_lock lock(mu_);
  if (!data_) return std::nullopt;
  ValueMap out;
  for (const auto& [key, value] : *data_) {
    if (IsInternalKey(key) || collection_->fields.GetByName(key) != nullptr) continue;
    out[key] = value;
  }
  return out;
}

// --- expansions --------------------------------------------------------------

ExpandMap Record::Expand() const {
  std::shared_lock lock(mu_);
  return expand_ ? *expand_ : ExpandMap{};
}

bool Record::HasExpandStore() const {
  std::shared_lock lock(mu_);
  return expand_.has_value();
}

RecordPtr Record::ExpandedOne(std::string_view key) const {
  std::shared_lock lock(mu_);
  if (!expand_) return nullptr;
  auto found = expand_->find(key);
  if (found == expand_->end()) return nullptr;
  // A single expansion may itself be null, so a null result does not prove that the key is absent.
  if (const auto* one = std::get_if<RecordPtr>(&found->second)) return *one;
  const auto& list = std::get<std::vector<RecordPtr>>(found->second);
  return list.empty() ? nullptr : list.front();
}

std::vector<RecordPtr> Record::ExpandedAll(std::string_view key) const {
  std::shared_lock lock(mu_);
  if (!expand_) return {};
  auto found = expand_->find(key);
  if (found == expand_->end()) return {};
  // A null single expansion becomes an empty list rather than a list holding null.
  if (const auto* one = std::get_if<RecordPtr>(&found->second)) return *one ? std::vector<RecordPtr>{*one} : std::vector<RecordPtr>{};
  return std::get<std::vector<RecordPtr>>(found->second);
}

void Record::SetExpand(ExpandMap expand) {
  std::unique_lock lock(mu_);
  expand_ = std::move(expand);
}

namespace {

// Brings both forms of an expansion to a list so that MergeExpand needs one loop. A null single
// record gives an empty list.
std::vector<RecordPtr> AsList(const ExpandValue& value) {
  if (const auto* one = std::get_if<RecordPtr>(&value)) return *one ? std::vector<RecordPtr>{*one} : std::vector<RecordPtr>{};
  return std::get<std::vector<RecordPtr>>(value);
}

}  // namespace

// Adds expansions key by key, matching records by id. The work is done on a copy without holding
// mu_, because the nested merges and Expand() calls take locks of their own; SetExpand stores the
// result at the end.
void Record::MergeExpand(const ExpandMap& incoming) {
  if (incoming.empty()) return;
  ExpandMap merged;
  {
    std::shared_lock lock(mu_);
    if (!expand_) {
      // SetExpand locks mu_ exclusively, so keeping the shared lock here would block this thread
      // on itself.
      lock.unlock();
      SetExpand(incoming);
      return;
    }
    merged = *expand_;
  }
  for (const auto& [key, value] : incoming) {
    auto old = merged.find(key);
    if (old == merged.end()) {
      merged.emplace(key, value);
      continue;
    }
    bool old_is_list = std::holds_alternative<std::vector<RecordPtr>>(old->second);
    bool new_is_list = std::holds_alternative<std::vector<RecordPtr>>(value);
    std::vector<RecordPtr> list = AsList(old->second);
    for (const auto& record : AsList(value)) {
      // With stored ids a, b and incoming b, c the list ends as a, b, c: b is merged into the
      // stored record in place, and c is appended.
      auto same = std::find_if(list.begin(), list.end(), [&](const RecordPtr& r) { return r->id() == record->id(); });
      if (same != list.end()) {
        // Merging into a record that is its own expansion would recurse forever.
        if (*same != record) (*same)->MergeExpand(record->Expand());
      } else {
        list.push_back(record);
      }
    }
    // A key is a list afterwards if either side was one. Two null single records also end up here,
    // as an empty list.
    if (old_is_list || new_is_list || list.empty()) {
      old->second = std::move(list);
    } else {
      // Both sides were single, so one record stays. The stored one is in front, so it is kept
      // even when the incoming one has another id.
      old->second = list.front();
    }
  }
  SetExpand(std::move(merged));
}

// --- writing -----------------------------------------------------------------

void Record::Set(std::string_view key, const boost::json::value& value) {
  if (key == "expand") return;  // expansions are records: SetExpand
  if (SetIfFieldExists(key, value) == nullptr) SetRaw(key, JsonToFieldValue(value));
}

// Returns the field that took the value, or null if there is none. That field's name can differ
// from the key, since a setter may answer for other keys. The pointer belongs to the collection
// and must not outlive it.
const Field* Record::SetIfFieldExists(std::string_view key, const boost::json::value& value) {
  for (const auto& field : collection_->fields) {
    if (auto setter = field->FindSetter(key)) {
      setter(*this, value);
      return field.get();
    }
    if (field->name() == key) {
      auto prepared = field->PrepareValue(*this, value);
      // A value the field cannot prepare is replaced by the field's zero value, so the call still
      // counts as handled.
      SetRaw(key, prepared ? std::move(*prepared) : ZeroValue(*field));
      return field.get();
    }
  }
  return nullptr;
}

void Record::Load(const boost::json::object& data) {
  for (const auto& [key, value] : data) Set(key, value);
}

// Works out the final value of each addressed field by applying the data to a Fresh() copy, then
// puts it under the field's plain name. This record stays unchanged, and keys that no field takes
// are passed on as they came.
boost::json::object Record::ReplaceModifiers(const boost::json::object& data) const {
  if (data.empty()) return data;
  boost::json::object out = data;
  RecordPtr fresh = Fresh();
  std::vector<std::string> keys;
  for (const auto& [key, value] : data) keys.emplace_back(key);
  // Shorter keys go first, so a plain field name is applied before a longer key that changes the
  // same field. The other way round, the plain value would overwrite the change. Keys of equal
  // length keep their order from the data.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
  for (const auto& key : keys) {
    const Field* field = fresh->SetIfFieldExists(key, data.at(key));
    if (field == nullptr) continue;
    // Erase comes before the assignment because the key may be the field's own name; in reverse
    // order the new value would be deleted.
    out.erase(key);
    out[field->name()] = FieldValueToJson(fresh->Get(field->name()));
  }
  return out;
}

Record& Record::Hide(std::initializer_list<std::string_view> names) {
  return Hide(std::vector<std::string>(names.begin(), names.end()));
}

Record& Record::Unhide(std::initializer_list<std::string_view> names) {
  return Unhide(std::vector<std::string>(names.begin(), names.end()));
}

Record& Record::Hide(const std::vector<std::string>& names) {
  std::unique_lock lock(mu_);
  for (const auto& name : names) custom_visibility_[name] = false;
  return *this;
}

Record& Record::Unhide(const std::vector<std::string>& names) {
  std::unique_lock lock(mu_);
  for (const auto& name : names) custom_visibility_[name] = true;
  return *this;
}

Record& Record::WithCustomData(bool state) {
  export_custom_data_ = state;
  return *this;
}

Record& Record::IgnoreEmailVisibility(bool state) {
  ignore_email_visibility_ = state;
  return *this;
}

Record& Record::IgnoreUnchangedFields(bool state) {
  ignore_unchanged_fields_ = state;
  return *this;
}

// --- copies ------------------------------------------------------------------

RecordPtr Record::Original() const { return RecordPtr(new Record(*this, true)); }

// Keeps the loaded layer and lays the current field values over it, so changes can still be told
// from what was loaded. Custom data, expansions, visibility and output settings are dropped.
RecordPtr Record::Fresh() const {
  RecordPtr fresh = Original();
  for (const auto& field : collection_->fields) fresh->SetRaw(field->name(), GetRaw(field->name()));
  return fresh;
}

RecordPtr Record::Clone() const {
  RecordPtr clone = Original();
  clone->id_ = id_;
  clone->export_custom_data_ = export_custom_data_;
  clone->ignore_email_visibility_ = ignore_email_visibility_;
  clone->ignore_unchanged_fields_ = ignore_unchanged_fields_;
  std::shared_lock lock(mu_);
  clone->custom_visibility_ = custom_visibility_;
  clone->data_ = data_;
  clone->expand_ = expand_;
  clone->file_scratch_ = file_scratch_;
  return clone;
}

collections::FileScratch Record::GetFileScratch(std::string_view field) const {
  std::shared_lock lock(mu_);
  auto found = file_scratch_.find(field);
  return found == file_scratch_.end() ? collections::FileScratch{} : found->second;
}

void Record::SetFileScratch(std::string_view field, collections::FileScratch scratch) {
  std::unique_lock lock(mu_);
  auto found = file_scratch_.find(field);
  if (found == file_scratch_.end()) {
    file_scratch_.emplace(std::string(field), std::move(scratch));
  } else {
    found->second = std::move(scratch);
  }
}

// --- output ------------------------------------------------------------------

bool Record::IsVisible(std::string_view key, bool default_visible) const {
  std::shared_lock lock(mu_);
  return IsVisibleLocked(key, default_visible);
}

// An entry made by Hide or Unhide overrides the default; a name without one keeps it. Unhide
// therefore shows a field that its collection hides.
bool Record::IsVisibleLocked(std::string_view key, bool default_visible) const {
  if (custom_visibility_.empty()) return default_visible;
  auto found = custom_visibility_.find(std::string(key));
  return found == custom_visibility_.end() ? default_visible : found->second;
}

const FieldValue* Record::RawLocked(std::string_view key) const {
  if (data_) {
    if (const FieldValue* found = data_->Find(key)) return found;
  }
  return original_.Find(key);
}

// The key goes along with the position because the position alone need not fit: a new record has
// no id entry, which shifts the entries behind it.
const FieldValue* Record::FieldRawLocked(std::string_view key, size_t position) const {
  if (data_) {
    if (const FieldValue* found = data_->Find(key)) return found;
  }
  return original_.FindAt(position, key);
}

boost::json::object Record::PublicExport() const {
  // Members by name; a later one replaces an earlier one of the same name.
  // The names outlive this call (fields, custom data, literals), and a
  // record has few members, so a small vector beats a map here.
  std::vector<std::pair<std::string_view, boost::json::value>> members;
  // The three extra places are for collectionId, collectionName and expand.
  members.reserve(collection_->fields.size() + 3);
  auto set = [&](std::string_view key, boost::json::value value) {
    for (auto& member : members) {
      if (member.first == key) {
        member.second = std::move(value);
        return;
      }
    }
    members.emplace_back(key, std::move(value));
  };
  auto erase = [&](std::string_view key) {
    std::erase_if(members, [&](const auto& member) { return member.first == key; });
  };
  for (const auto& field : collection_->fields) {
    if (!IsVisible(field->name(), !field->hidden())) continue;
    // A field's own getter answers for its name.
    auto getter = field->FindGetter(field->name());
    set(field->name(), FieldValueToJson(getter ? getter(*this) : GetRaw(field->name())));
  }
  std::optional<ValueMap> custom;  // holds the names of custom members until the end
  if (export_custom_data_ && (custom = CustomData())) {
    for (const auto& [key, value] : *custom) {
      if (IsVisible(key, true)) set(key, FieldValueToJson(value));
    }
  }
  // This runs after the visibility checks, so Unhide("password") has no effect on an auth record.
  // The email stays only if the caller ignores its visibility or the record's emailVisibility is
  // true.
  if (collection_->IsAuth()) {
    erase("password");
    erase("tokenKey");
    if (!ignore_email_visibility_ && !GetBool("emailVisibility")) erase("email");
  }
  // Set after the custom data, so a custom member of the same name is replaced by the real value.
  if (IsVisible("collectionId", true)) set("collectionId", boost::json::string(collection_->id()));
  if (IsVisible("collectionName", true)) set("collectionName", boost::json::string(collection_->name));
  if (IsVisible("expand", true) && HasExpandStore()) {
    boost::json::object expand;
    for (const auto& [key, value] : Expand()) {
      if (const auto* one = std::get_if<RecordPtr>(&value)) {
        expand[key] = *one ? boost::json::value((*one)->PublicExport()) : boost::json::value(nullptr);
        continue;
      }
      boost::json::array list;
      for (const auto& record : std::get<std::vector<RecordPtr>>(value)) list.emplace_back(record->PublicExport());
      expand[key] = std::move(list);
    }
    set("expand", std::move(expand));
  }
  // Sorting positions is cheaper than moving the values around.
  std::vector<uint32_t> order(members.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return members[a].first < members[b].first; });
  boost::json::object out;
  out.reserve(members.size());
  // set() has kept the names unique, so emplace() does not turn down a member here.
  for (uint32_t i : order) out.emplace(members[i].first, std::move(members[i].second));
  return out;
}

void Record::AppendPublicJson(std::string& out) const {
  // The members of PublicExport, each pointing at its value: values of
  // getters, the id and the expansions are made first (they take the
  // record's lock themselves), the stored values are read in place under
  // one shared lock.
  struct Member {
    std::string_view name;
    const FieldValue* value = nullptr;  // else `text` is written
    std::string_view text;
    bool text_is_json = false;  // `text` is JSON already, else a string to quote
    uint32_t order = 0;         // position among the members added
    std::string_view quoted;    // the name written as JSON, when known
  };
  const auto& fields = collection_->fields;
  // Kept on the stack for the usual number of fields: lists write many records.
  boost::container::small_vector<FieldValue, 4> computed;  // getter values; never reallocated below
  // getter_values points into this vector, so growing it would leave those pointers dangling. The
  // loop adds at most one value per field, which fits the reserved room.
  computed.reserve(fields.size() + 1);
  boost::container::small_vector<const FieldValue*, 16> getter_values(fields.size(), nullptr);
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& name = fields[i].name();
    if (auto getter = fields[i].FindGetter(name)) {
      getter_values[i] = &computed.emplace_back(getter(*this));
    } else if (name == "id") {
      // The locked readers look only in data_ and original_, while the current id is in id_, so it
      // has to be supplied here.
      getter_values[i] = &computed.emplace_back(id_);
    }
  }
  bool is_auth = collection_->IsAuth();
  // Worked out before the lock below is taken, because GetBool locks mu_ itself.
  bool hide_email = is_auth && !ignore_email_visibility_ && !GetBool("emailVisibility");
  std::string expand_json;
  bool has_expand = HasExpandStore();
  if (has_expand) {
    expand_json += '{';
    bool first = true;
    // Expand() returns a copy, so mu_ is not held while the expanded records write themselves.
    for (const auto& [key, value] : Expand()) {
      if (!first) expand_json += ',';
      first = false;
      AppendJsonString(expand_json, key);
      expand_json += ':';
      if (const auto* one = std::get_if<RecordPtr>(&value)) {
        if (*one) (*one)->AppendPublicJson(expand_json);
        else expand_json += "null";
        continue;
      }
      expand_json += '[';
      bool first_item = true;
      for (const auto& record : std::get<std::vector<RecordPtr>>(value)) {
        if (!first_item) expand_json += ',';
        first_item = false;
        record->AppendPublicJson(expand_json);
      }
      expand_json += ']';
    }
    expand_json += '}';
  }

  // Held to the end, since members point straight into data_ and original_. From here on only the
  // Locked methods may be used: locking mu_ again on the same thread is not allowed.
  std::shared_lock lock(mu_);
  boost::container::small_vector<Member, 16> members;
  members.reserve(fields.size() + 3);
  // A null value pointer means that the member is written from its text, so a field without any
  // stored value needs a real empty value to point at.
  static const FieldValue kUnset;
  // A layout knows only the members a collection fixes in advance. Custom data adds names of its
  // own, so those records are collected and sorted in the other branch, as are records whose
  // collection has no layout.
  const RecordJsonLayout* layout = export_custom_data_ ? nullptr : RecordJsonLayoutOf(*collection_);
  if (layout != nullptr) {
    // The usual record: its members in the collection's precomputed order.
    using Kind = RecordJsonLayout::Kind;
    for (const auto& entry : layout->entries) {
      switch (entry.kind) {
        case Kind::kField: {
          // Tested before the visibility, so Unhide cannot bring such an entry back. The break
          // leaves only the switch, and the loop goes on with the next entry.
          if (entry.auth_secret || (entry.email && hide_email)) break;
          if (!IsVisibleLocked(entry.name, !fields[entry.field].hidden())) break;
          // A prepared value takes precedence over the stored one, as it does in Get.
          const FieldValue* value =
              getter_values[entry.field] ? getter_values[entry.field] : FieldRawLocked(entry.name, entry.field);
          members.push_back(Member{.name = entry.name, .value = value ? value : &kUnset, .quoted = entry.quoted});
          break;
        }
        case Kind::kCollectionId:
          if (IsVisibleLocked(entry.name, true)) {
            members.push_back(Member{.name = entry.name, .text = collection_->id(), .quoted = entry.quoted});
          }
          break;
        case Kind::kCollectionName:
          if (IsVisibleLocked(entry.name, true)) {
            members.push_back(Member{.name = entry.name, .text = collection_->name, .quoted = entry.quoted});
          }
          break;
        case Kind::kExpand:
          if (has_expand && IsVisibleLocked(entry.name, true)) {
            members.push_back(
                Member{.name = entry.name, .text = expand_json, .text_is_json = true, .quoted = entry.quoted});
          }
          break;
      }
    }
  } else {
    // A later member replaces an earlier one of the same name: the sort below
    // puts equal names in the order they were added and keeps the last.
    auto set = [&](Member member) {
      member.order = static_cast<uint32_t>(members.size());
      members.push_back(member);
    };
    for (size_t i = 0; i < fields.size(); ++i) {
      const std::string& name = fields[i].name();
      if (!IsVisibleLocked(name, !fields[i].hidden())) continue;
      const FieldValue* value = getter_values[i] ? getter_values[i] : RawLocked(name);
      set(Member{name, value ? value : &kUnset});
    }
    if (export_custom_data_ && data_) {
      for (const auto& [key, value] : *data_) {
        // Field names are skipped because the loop above has already added them with their current
        // values.
        if (IsInternalKey(key) || fields.GetByName(key) != nullptr || !IsVisibleLocked(key, true)) continue;
        set(Member{key, &value});
      }
    }
    if (is_auth) {
      members.erase(std::remove_if(members.begin(), members.end(),
                                   [&](const Member& member) {
                                     return member.name == "password" || member.name == "tokenKey" ||
                                            (hide_email && member.name == "email");
                                   }),
                    members.end());
    }
    if (IsVisibleLocked("collectionId", true)) set(Member{"collectionId", nullptr, collection_->id()});
    if (IsVisibleLocked("collectionName", true)) set(Member{"collectionName", nullptr, collection_->name});
    if (has_expand && IsVisibleLocked("expand", true)) set(Member{"expand", nullptr, expand_json, true});
    // Names mostly differ in their first letter: compare that inline first.
    std::sort(members.data(), members.data() + members.size(), [](const Member& a, const Member& b) {
      if (!a.name.empty() && !b.name.empty() && a.name[0] != b.name[0]) {
        // The cast keeps this shortcut in step with compare(), which orders bytes as unsigned.
        // With a signed char, a name starting with a byte above 127 would sort before "a" here but
        // after it there, and the sort needs one consistent order.
        return static_cast<unsigned char>(a.name[0]) < static_cast<unsigned char>(b.name[0]);
      }
      int compared = a.name.compare(b.name);
      return compared != 0 ? compared < 0 : a.order < b.order;
    });
    size_t kept = 0;
    for (size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && members[i].name == members[i + 1].name) continue;
      // kept never runs ahead of i, so moving a member down cannot overwrite one that is still to
      // be read.
      members[kept++] = members[i];
    }
    members.resize(kept);
  }
  // Room for the usual case (few escapes), so the text grows at most once.
  size_t estimate = 2;
  for (const Member& member : members) {
    // The 4 covers two quotes, a colon and a comma. Text gets an eighth more for escapes, other
    // values a flat 24: the name "title" with 80 bytes of text counts 5 + 4 + 80 + 10 = 99. A
    // wrong estimate costs only another allocation.
    estimate += member.name.size() + 4 + member.text.size();
    if (member.value == nullptr) continue;
    const auto* text = std::get_if<std::string>(member.value);
    estimate += text ? text->size() + text->size() / 8 : 24;
  }
  out.reserve(out.size() + estimate);
  out += '{';
  for (size_t i = 0; i < members.size(); ++i) {
    if (members[i].quoted.empty()) {
      AppendJsonMemberName(out, members[i].name, i == 0);
    } else {
      if (i > 0) out += ',';
      // A ready name must include its colon, since the value follows directly.
      out += members[i].quoted;
    }
    if (members[i].value != nullptr) {
      AppendFieldValueJson(out, *members[i].value);
    } else if (members[i].text_is_json) {
      out += members[i].text;
    } else {
      AppendJsonString(out, members[i].text);
    }
  }
  out += '}';
}

// PublicExport has already sorted the members, so the writer keeps their order.
std::string Record::ToJson() const { return WriteJson(PublicExport(), JsonKeyOrder::kAsIs); }

// error is written only on failure, so the caller must pass in a result that holds success. One
// failing field makes the whole export empty.
ColumnMap Record::ExportColumns(Result<void>& error) const {
  ColumnMap columns;
  columns.reserve(collection_->fields.size());
  for (const auto& field : collection_->fields) {
    auto value = field->DriverValue(*this);
    if (!value) {
      error = Fail(value.error());
      return {};
    }
    columns.emplace_back(field->name(), std::move(*value));
  }
  return columns;
}

Result<ColumnMap> Record::DbExport(DbApp&) const {
  Result<void> error;
  ColumnMap columns = ExportColumns(error);
  if (!error) return Fail(error.error());
  if (IsNew() || !ignore_unchanged_fields_) return columns;
  // The loaded values are exported the same way as the current ones, so both sides are compared in
  // their database form.
  ColumnMap loaded = Original()->ExportColumns(error);
  if (!error) return Fail(error.error());
  ColumnMap changed;
  for (auto& [name, value] : columns) {
    auto old = std::find_if(loaded.begin(), loaded.end(), [&](const auto& column) { return column.first == name; });
    // The id is kept even when unchanged. If only the title differs, the result is id and title; a
    // column with no loaded counterpart is kept too.
    if (name != "id" && old != loaded.end() && old->second == value) continue;
    changed.emplace_back(name, std::move(value));
  }
  return changed;
}

// --- auth records ------------------------------------------------------------

std::string Record::SetRandomPassword() {
  std::string password = security::RandomStringWithAlphabet(
      30, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
  SetPassword(password);
  RefreshTokenKey();
  // Only the plain text is removed from the stored value. The hash stays, and it is what
  // ValidatePassword compares with. The caller gets the password as the return value.
  FieldValue raw = GetRaw("password");
  if (auto* value = std::get_if<collections::PasswordValue>(&raw)) {
    value->plain.clear();
    SetRaw("password", std::move(raw));
  }
  return password;
}

// A password value that is missing, of another kind or without a hash matches nothing, and bcrypt
// is not called for it.
bool Record::ValidatePassword(std::string_view password) const {
  FieldValue raw = GetRaw("password");
  const auto* value = std::get_if<collections::PasswordValue>(&raw);
  return value != nullptr && !value->hash.empty() && collections::bcrypt::Matches(value->hash, password);
}

}  // namespace orvell
