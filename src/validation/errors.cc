/*
 * Keeps validation failures in a vector sorted by key and renders them as JSON, as text or as an
 * error value. Set and Merge reach their entry through Slot, which keeps keys unique and in order.
 * Each Set leaves exactly one of `error` and `nested` filled, and ToJson and Text rely on this:
 * they test `nested` first and otherwise dereference `error`. Both recurse into nested maps.
 * Failures and nested maps are held by shared pointers to const, so copies of a map share them.
 */
#include "validation/errors.h"

#include <algorithm>
#include <cctype>

#include <boost/json/serialize.hpp>
#include <fmt/format.h>

namespace orvell::validation {
namespace {

std::string ParamText(const boost::json::value& value) {
  if (value.is_string()) return std::string(value.get_string());
  if (value.is_null()) return "<nil>";
  // Boost.JSON would write 2.5 in exponent form, so doubles are formatted here to read naturally
  // in a message.
  if (value.is_double()) return fmt::format("{}", value.get_double());
  return boost::json::serialize(value);
}

std::string_view Trim(std::string_view text) {
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

// Goes through the message once and does not rescan inserted values, so a parameter that itself
// contains "{{.x}}" appears literally.
std::string FieldError::Rendered() const {
  std::string out;
  std::size_t pos = 0;
  while (pos < message.size()) {
    std::size_t open = message.find("{{.", pos);
    if (open == std::string::npos) break;
    std::size_t close = message.find("}}", open);
    if (close == std::string::npos) break;
    out.append(message, pos, open - pos);
    // In "at least {{.min}}" open is 9 and close is 15, so the name is the 3 characters from 12
    // and the scan resumes at 17.
    std::string name = message.substr(open + 3, close - open - 3);
    if (const auto* value = params.if_contains(name)) out += ParamText(*value);
    else out.append(message, open, close + 2 - open);
    pos = close + 2;
  }
  // Also copies an unclosed placeholder, or the whole message when it has none.
  out.append(message, pos);
  return out;
}

// Finds the entry by binary search or inserts one with both pointers null, which the caller must
// then fill. The reference holds only until the next insertion, which may move the entries.
Errors::Entry& Errors::Slot(std::string key) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& entry, const std::string& k) { return entry.key < k; });
  if (it == entries_.end() || it->key != key) it = entries_.insert(it, Entry{std::move(key), nullptr, nullptr});
  return *it;
}

void Errors::Set(std::string key, FieldError error) {
  Entry& entry = Slot(std::move(key));
  entry.error = std::make_shared<const FieldError>(std::move(error));
  entry.nested.reset();
}

void Errors::Set(std::string key, Errors nested) {
  // Returning before Slot leaves an entry already stored under the key as it was.
  if (nested.empty()) return;
  Entry& entry = Slot(std::move(key));
  entry.nested = std::make_shared<const Errors>(std::move(nested));
  entry.error.reset();
}

void Errors::Merge(const Errors& other) {
  for (const auto& entry : other.entries_) {
    Entry& slot = Slot(entry.key);
    // Both pointers are replaced, so a nested map under the same key is swapped whole, not merged
    // key by key.
    slot.error = entry.error;
    slot.nested = entry.nested;
  }
}

// Null means either that the key is absent or that it holds a nested map.
const FieldError* Errors::Find(std::string_view key) const {
  for (const auto& entry : entries_)
    if (entry.key == key) return entry.error.get();
  return nullptr;
}

const Errors* Errors::FindNested(std::string_view key) const {
  for (const auto& entry : entries_)
    if (entry.key == key) return entry.nested.get();
  return nullptr;
}

boost::json::object Errors::ToJson() const {
  boost::json::object out;
  for (const auto& entry : entries_) {
    if (entry.nested) {
      out[entry.key] = entry.nested->ToJson();
      continue;
    }
    boost::json::object item;
    item["code"] = entry.error->code;
    item["message"] = ToSentence(entry.error->Rendered());
    if (!entry.error->params.empty()) item["params"] = entry.error->params;
    out[entry.key] = std::move(item);
  }
  return out;
}

// A nested map's text brings its own final period, as in "a: (b: cannot be blank.)."; an empty map
// gives just ".".
std::string Errors::Text() const {
  std::string out;
  for (const auto& entry : entries_) {
    if (!out.empty()) out += "; ";
    out += entry.key + ": ";
    out += entry.nested ? "(" + entry.nested->Text() + ")" : entry.error->Rendered();
  }
  return out + ".";
}

Error ToError(Errors errors) {
  // The text has to be built before the map is moved into the detail.
  std::string text = errors.Text();
  return Error(std::move(text), std::make_shared<const Errors>(std::move(errors)));
}

std::string ToSentence(std::string_view text) {
  std::string out(Trim(text));
  // Blank input stays empty instead of becoming ".", and out[0] below needs a character.
  if (out.empty()) return out;
  out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  char last = out.back();
  if (last != '.' && last != '!' && last != '?') out.push_back('.');
  return std::string(Trim(out));
}

}  // namespace orvell::validation
