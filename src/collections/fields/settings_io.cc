/*
 * Reads single settings out of a JSON object with a type check for each target type. Each overload
 * finds the member, returns success without touching `out` if it is absent, and assigns only after
 * the type has been accepted, so a failed read keeps the current value.
 */
#include "collections/fields/settings_io.h"

#include <cmath>

#include <boost/json.hpp>

namespace orvell::collections::settings_io {
namespace {

// Treats an explicit null like an absent member.
const boost::json::value* Member(const boost::json::object& in, const char* key) {
  const boost::json::value* v = in.if_contains(key);
  return v && !v->is_null() ? v : nullptr;
}

std::unexpected<Error> TypeError(const char* key, const char* type) {
  return Fail(std::string("json: cannot unmarshal ") + key + " as " + type);
}

}  // namespace

Result<void> Read(const boost::json::object& in, const char* key, std::string& out) {
  const auto* v = Member(in, key);
  if (!v) return {};
  if (!v->is_string()) return TypeError(key, "string");
  out = std::string(v->get_string());
  return {};
}

Result<void> Read(const boost::json::object& in, const char* key, bool& out) {
  const auto* v = Member(in, key);
  if (!v) return {};
  if (!v->is_bool()) return TypeError(key, "bool");
  out = v->get_bool();
  return {};
}

Result<void> Read(const boost::json::object& in, const char* key, int64_t& out) {
  const auto* v = Member(in, key);
  if (!v) return {};
  // A JSON number can arrive as signed, unsigned or floating point, and each is accepted if it is
  // a whole number that fits. 3.0 is read as 3, while 3.5 is refused. The 9.2e18 bound stays below
  // 2^63, so the cast can't overflow.
  if (v->is_int64()) out = v->get_int64();
  else if (v->is_uint64() && v->get_uint64() <= static_cast<uint64_t>(INT64_MAX)) out = static_cast<int64_t>(v->get_uint64());
  else if (v->is_double() && std::trunc(v->get_double()) == v->get_double() && std::abs(v->get_double()) < 9.2e18)
    out = static_cast<int64_t>(v->get_double());
  else return TypeError(key, "int");
  return {};
}

Result<void> Read(const boost::json::object& in, const char* key, double& out) {
  const auto* v = Member(in, key);
  if (!v) return {};
  if (!v->is_number()) return TypeError(key, "number");
  out = v->to_number<double>();
  return {};
}

Result<void> Read(const boost::json::object& in, const char* key, std::optional<double>& out) {
  const boost::json::value* v = in.if_contains(key);
  if (!v) return {};
  // Null has a meaning of its own here: it clears the setting, while an absent member keeps it.
  if (v->is_null()) {
    out.reset();
    return {};
  }
  if (!v->is_number()) return TypeError(key, "number");
  out = v->to_number<double>();
  return {};
}

Result<void> Read(const boost::json::object& in, const char* key, std::vector<std::string>& out) {
  const auto* v = Member(in, key);
  if (!v) return {};
  if (!v->is_array()) return TypeError(key, "[]string");
  // Collected in a separate list first, so ["a", 1] fails without leaving "a" behind in `out`.
  std::vector<std::string> values;
  for (const auto& item : v->get_array()) {
    if (!item.is_string()) return TypeError(key, "[]string");
    values.emplace_back(item.get_string());
  }
  out = std::move(values);
  return {};
}

}  // namespace orvell::collections::settings_io
