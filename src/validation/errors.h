#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "base/error.h"

namespace orvell::validation {

// One failed rule: a stable code ("validation_required"), a message that may
// hold "{{.name}}" placeholders, and the parameters that fill them.
struct FieldError {
  std::string code;
  std::string message;
  boost::json::object params;

  // The message with its placeholders filled from the parameters.
  std::string Rendered() const;
};

// A validation error map: keys are members' JSON keys (list positions as
// "0", "1", ...), values either a rule failure or a nested map. Keys are kept
// in ascending order, which is also the order of the JSON form.
class Errors : public ErrorDetail {
 public:
  void Set(std::string key, FieldError error);
  // An empty nested map is not stored.
  void Set(std::string key, Errors nested);
  // Adds every entry of `other`, its entries winning for the same key.
  void Merge(const Errors& other);

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  const FieldError* Find(std::string_view key) const;
  const Errors* FindNested(std::string_view key) const;

  // {"key": {"code": ..., "message": <sentence>, "params": {...}}, "nested": {...}}
  boost::json::object ToJson() const;
  // "key: message; other: (nested: message)."
  std::string Text() const;

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<const FieldError> error;
    std::shared_ptr<const Errors> nested;
  };
  Entry& Slot(std::string key);

  std::vector<Entry> entries_;
};

// The map as an error value: its text as message, the map as detail.
Error ToError(Errors errors);
// The validation error map an error carries, or null.
inline const Errors* AsErrors(const Error& error) { return error.As<Errors>(); }

// A client message as a sentence: trimmed, first letter upper-cased and a
// final "." added unless it already ends in ".", "!" or "?".
std::string ToSentence(std::string_view text);

}  // namespace orvell::validation
