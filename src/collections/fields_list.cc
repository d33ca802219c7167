/*
 * Keeps an ordered, owning list of fields and turns it to and from JSON. Single adds, batch adds
 * and JSON reads all end in AddAtPosition, which assigns missing ids and decides whether a field
 * replaces an existing one. Reading goes from column text through FromDbValue and FromJson to
 * FieldFromJson, where the registry creates the object and the field reads its own settings;
 * writing runs back through FieldToJson. Field pointers handed out by the lookups are borrowed and
 * end with the field, so a replacement or removal leaves them dangling.
 */
#include "collections/fields_list.h"

#include <algorithm>
#include <map>

#include <boost/json.hpp>
#include <zlib.h>

#include "types/cast.h"
#include "types/json_text.h"

namespace orvell::collections {
namespace {

namespace json = boost::json;

std::string Crc32Text(std::string_view text) {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
  return std::to_string(crc);
}

}  // namespace

FieldsList::FieldsList(const FieldsList& other) {
  fields_.reserve(other.fields_.size());
  for (const auto& field : other.fields_) fields_.push_back(field->Clone());
}

FieldsList& FieldsList::operator=(const FieldsList& other) {
  if (this != &other) {
    // The copy is complete before the old fields are released, so an exception while cloning
    // leaves this list as it was.
    FieldsList copy(other);
    fields_ = std::move(copy.fields_);
  }
  return *this;
}

Field* FieldsList::GetById(std::string_view id) const {
  for (const auto& field : fields_)
    if (field->id() == id) return field.get();
  return nullptr;
}

Field* FieldsList::GetByName(std::string_view name) const {
  for (const auto& field : fields_)
    if (field->name() == name) return field.get();
  return nullptr;
}

std::vector<std::string> FieldsList::FieldNames() const {
  std::vector<std::string> names;
  for (const auto& field : fields_) names.push_back(field->name());
  return names;
}

std::map<std::string, Field*, std::less<>> FieldsList::AsMap() const {
  std::map<std::string, Field*, std::less<>> fields;
  // emplace leaves an existing key alone, so of two fields sharing a name the first is mapped, the
  // same one GetByName returns.
  for (const auto& field : fields_) fields.emplace(field->name(), field.get());
  return fields;
}

void FieldsList::Add(std::unique_ptr<Field> field) { AddAtPosition(-1, std::move(field)); }

void FieldsList::AddAt(int position, std::unique_ptr<Field> field) { AddAtPosition(position, std::move(field)); }

void FieldsList::AddAt(int position, std::vector<std::unique_ptr<Field>> fields) {
  // A negative position stays -1 for the whole batch; adding i to it would send the second field
  // to position 0. With [a,b], adding x and y at 1 gives [a,x,y,b].
  for (std::size_t i = 0; i < fields.size(); ++i)
    AddAtPosition(position < 0 ? -1 : position + static_cast<int>(i), std::move(fields[i]));
}

void FieldsList::AddAtPosition(int position, std::unique_ptr<Field> field) {
  if (!field) return;
  // Remembered before an id is generated, because the matching below depends on whether the caller
  // supplied one.
  bool had_id = !field->id().empty();
  if (!had_id) {
    std::string base = std::string(field->Type()) + Crc32Text(field->name());
    std::string id = base;
    // On a clash a number is appended to the base, starting at 2: if "text123" is taken,
    // "text1232" is tried next.
    for (int suffix = 2; suffix <= 999 && GetById(id) != nullptr; ++suffix) id = base + std::to_string(suffix);
    field->set_id(id);
  }
  // A supplied id is matched by id alone, even if another field has the same name. Without one the
  // name decides, and a field with neither matches nothing.
  auto match = std::find_if(fields_.begin(), fields_.end(), [&](const auto& existing) {
    if (had_id) return existing->id() == field->id();
    return !field->name().empty() && existing->name() == field->name();
  });
  // The replacement takes over the id of the field it replaces. This also discards a suffixed id
  // that was generated only because the old field of that name already held the plain one.
  if (match != fields_.end() && !had_id) field->set_id((*match)->id());

  if (position < 0) {
    if (match != fields_.end()) *match = std::move(field);
    else fields_.push_back(std::move(field));
    return;
  }
  if (match != fields_.end()) fields_.erase(match);
  // The clamp must follow the erase, which shortens the list. Moving a in [a,b,c] to position 3
  // leaves [b,c], so it goes in at 2; the old size would point past the end.
  std::size_t at = std::min(static_cast<std::size_t>(position), fields_.size());
  fields_.insert(fields_.begin() + static_cast<std::ptrdiff_t>(at), std::move(field));
}

Result<void> FieldsList::AddMarshaledJson(std::string_view text, const FieldRegistry& registry) {
  return AddMarshaledJsonAt(-1, text, registry);
}

Result<void> FieldsList::AddMarshaledJsonAt(int position, std::string_view text, const FieldRegistry& registry) {
  constexpr std::string_view kContext =
      "failed to unmarshal the provided JSON - expects array of objects or just single object";
  boost::system::error_code ec;
  json::value value = json::parse(text, ec);
  if (ec) return Fail(std::string(kContext) + ": " + ec.message());
  // A single object becomes a one-element array, so both accepted shapes share the loop below.
  if (value.is_object()) value = json::array{value};
  if (!value.is_array()) return Fail(std::string(kContext) + ": not an array or object");
  // Decode every field before touching the list, so a bad entry changes nothing.
  std::vector<std::unique_ptr<Field>> decoded;
  for (const auto& item : value.get_array()) {
    auto field = FieldFromJson(item, registry);
    if (!field) return Fail(field.error().Wrap(kContext));
    decoded.push_back(std::move(*field));
  }
  AddAt(position, std::move(decoded));
  return {};
}

void FieldsList::RemoveById(std::string_view id) {
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const auto& field) { return field->id() == id; });
  if (it != fields_.end()) fields_.erase(it);
}

void FieldsList::RemoveByName(std::string_view name) {
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const auto& field) { return field->name() == name; });
  if (it != fields_.end()) fields_.erase(it);
}

json::array FieldsList::ToJson() const {
  json::array out;
  for (const auto& field : fields_) out.push_back(FieldToJson(*field));
  return out;
}

std::string FieldsList::String() const { return WriteJson(ToJson()); }

Result<FieldsList> FieldsList::FromJson(const json::value& value, const FieldRegistry& registry) {
  FieldsList list;
  // JSON null counts as an empty list, not as an error.
  if (value.is_null()) return list;
  if (!value.is_array()) return Fail("failed to unmarshal FieldsList value: not an array");
  for (const auto& item : value.get_array()) {
    auto field = FieldFromJson(item, registry);
    if (!field) return Fail(field.error());
    // Add merges duplicates: two entries with the same id leave one field, at the place of the
    // first with the settings of the second. A later failure drops the whole local list.
    list.Add(std::move(*field));
  }
  return list;
}

Result<FieldsList> FieldsList::FromDbValue(const DbValue& value, const FieldRegistry& registry) {
  std::string text;
  if (const auto* s = std::get_if<std::string>(&value)) text = *s;
  else if (const auto* b = std::get_if<Blob>(&value)) text = b->bytes;
  else if (!IsNull(value)) return Fail("failed to unmarshal FieldsList value " + WriteJson(json::string(ToText(value))));
  // A database null also arrives here as empty text, which the parser would reject.
  if (text.empty()) text = "[]";
  boost::system::error_code ec;
  json::value parsed = json::parse(text, ec);
  if (ec) return Fail("failed to unmarshal FieldsList value " + WriteJson(json::string(text)));
  return FromJson(parsed, registry);
}

json::object FieldToJson(const Field& field) {
  json::object settings;
  field.WriteSettings(settings);
  // Set after WriteSettings, so the field's own type replaces whatever was written under this key.
  settings["type"] = field.Type();
  // Keys in ascending byte order, as the stored and API forms have them.
  std::map<std::string, json::value> sorted;
  for (auto& entry : settings) sorted.emplace(std::string(entry.key()), std::move(entry.value()));
  json::object out;
  // A Boost.JSON object keeps insertion order, so filling it from the sorted map fixes the order
  // of the output.
  for (auto& [key, value] : sorted) out[key] = std::move(value);
  return out;
}

Result<std::unique_ptr<Field>> FieldFromJson(const json::value& value, const FieldRegistry& registry) {
  if (!value.is_object()) return Fail("failed to unmarshal field type: not an object");
  const json::object& object = value.get_object();
  const json::value* type = object.if_contains("type");
  if (type && !type->is_string() && !type->is_null())
    return Fail("failed to unmarshal field type: json: cannot unmarshal " + WriteJson(*type) + " into type string");
  std::unique_ptr<Field> field;
  if (type && type->is_string()) field = registry.Create(std::string(type->get_string()));
  // A missing type, a null type and a name the registry cannot create all end here; a type of
  // another kind was refused above with its own message.
  if (!field) return Fail("missing or unknown field type in " + WriteJson(value));
  if (auto read = field->ReadSettings(object); !read) return Fail(read.error().Wrap("failed to unmarshal field"));
  return field;
}

}  // namespace orvell::collections
