/*
 * Converts a mail message to JSON and back. MessageToJson writes every key that MessageFromJson
 * reads, so its result can be changed and read in again. Reading is a merge: the given keys
 * replace fields of an existing message, and small helpers decode the addresses, address lists and
 * text maps. An error from a helper ends the whole read.
 */
#include "jsvm/message_json.h"

namespace orvell::jsvm {
namespace {

namespace json = boost::json;

json::object AddressToJson(const mail::Address& address) {
  return json::object{{"name", address.name}, {"address", address.address}};
}

json::array AddressesToJson(const std::vector<mail::Address>& addresses) {
  json::array out;
  for (const auto& address : addresses) out.push_back(AddressToJson(address));
  return out;
}

json::object MapToJson(const std::map<std::string, std::string>& map) {
  json::object out;
  for (const auto& [key, value] : map) out[key] = value;
  return out;
}

Result<mail::Address> AddressFromJson(const json::value& json) {
  // A bare text is taken as the address, with an empty name.
  if (json.is_string()) return mail::Address{"", std::string(json.as_string())};
  if (!json.is_object()) return Fail("a mail address must be an object with name and address, or a text");
  mail::Address address;
  const auto& object = json.as_object();
  // A missing "name" or "address", or one that is not a text, leaves that field empty and is not
  // an error; the address form is not checked here.
  if (const auto* name = object.if_contains("name"); name && name->is_string()) address.name = name->as_string();
  if (const auto* value = object.if_contains("address"); value && value->is_string()) {
    address.address = value->as_string();
  }
  return address;
}

Result<std::vector<mail::Address>> AddressesFromJson(const json::value& json) {
  std::vector<mail::Address> out;
  // Null means an empty list, so a script can clear the recipients with it. One bad item fails the
  // whole list.
  if (json.is_null()) return out;
  if (!json.is_array()) return Fail("a list of mail addresses must be an array");
  for (const auto& item : json.as_array()) {
    auto address = AddressFromJson(item);
    if (!address) return std::unexpected(address.error());
    out.push_back(std::move(*address));
  }
  return out;
}

// Null gives an empty map. A number or other non-text value is refused and not converted, and
// `what` is the key named in the error.
Result<std::map<std::string, std::string>> MapFromJson(const json::value& json, std::string_view what) {
  std::map<std::string, std::string> out;
  if (json.is_null()) return out;
  if (!json.is_object()) return Fail(std::string(what) + " must be an object of texts");
  for (const auto& [key, value] : json.as_object()) {
    if (!value.is_string()) return Fail(std::string(what) + " must be an object of texts");
    out[std::string(key)] = std::string(value.as_string());
  }
  return out;
}

}  // namespace

json::object MessageToJson(const mail::Message& message) {
  return json::object{
      {"from", AddressToJson(message.from)},
      {"to", AddressesToJson(message.to)},
      {"bcc", AddressesToJson(message.bcc)},
      {"cc", AddressesToJson(message.cc)},
      {"subject", message.subject},
      {"html", message.html},
      {"text", message.text},
      {"headers", MapToJson(message.headers)},
      {"attachments", MapToJson(message.attachments)},
      {"inlineAttachments", MapToJson(message.inline_attachments)},
  };
}

Result<void> MessageFromJson(const json::value& json, mail::Message& message) {
  if (!json.is_object()) return Fail("a mail message must be an object");
  // All changes go to a copy that is moved into `message` at the end, so a failure halfway leaves
  // the caller's message as it was.
  mail::Message next = message;
  const auto& object = json.as_object();
  // An absent key keeps the present sender. Null is an error here, unlike for the lists, texts and
  // maps below, which it empties.
  if (const auto* from = object.if_contains("from")) {
    auto address = AddressFromJson(*from);
    if (!address) return Fail(address.error().Wrap("from"));
    next.from = std::move(*address);
  }
  // Each pair ties a key to the field of the copy it fills, so the three lists share one decoding
  // path and the key also names the error.
  for (auto [key, list] : {std::pair{"to", &next.to}, std::pair{"bcc", &next.bcc}, std::pair{"cc", &next.cc}}) {
    if (const auto* value = object.if_contains(key)) {
      auto addresses = AddressesFromJson(*value);
      if (!addresses) return Fail(addresses.error().Wrap(key));
      *list = std::move(*addresses);
    }
  }
  for (auto [key, text] : {std::pair{"subject", &next.subject}, std::pair{"html", &next.html},
                           std::pair{"text", &next.text}}) {
    if (const auto* value = object.if_contains(key)) {
      // For a message with the subject "Hi", {"subject": null} empties it, {} keeps it and
      // {"subject": 5} fails.
      if (!value->is_string() && !value->is_null()) return Fail(std::string(key) + " must be a text");
      *text = value->is_string() ? std::string(value->as_string()) : std::string();
    }
  }
  for (auto [key, map] : {std::pair{"headers", &next.headers}, std::pair{"attachments", &next.attachments},
                          std::pair{"inlineAttachments", &next.inline_attachments}}) {
    if (const auto* value = object.if_contains(key)) {
      auto decoded = MapFromJson(*value, key);
      if (!decoded) return std::unexpected(decoded.error());
      *map = std::move(*decoded);
    }
  }
  message = std::move(next);
  return {};
}

}  // namespace orvell::jsvm
