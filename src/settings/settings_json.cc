/*
 * Turns a settings record into a JSON object and merges JSON back into a record. Reading goes from
 * text to a parsed value to a working copy of the target: a Reader wraps one JSON object, fills
 * the fields whose keys are present, and nested objects get Readers of their own. These Readers
 * share one error slot, so reading runs on past a bad value and the outcome is decided once, at
 * the end, where the copy either replaces the target or is dropped. Types are checked here, but
 * ranges and formats are not, and unknown keys are ignored.
 */
#include "settings/settings_json.h"

#include <cmath>

#include <boost/json.hpp>

namespace orvell::settings {
namespace {

namespace json = boost::json;

// An empty vector gives an empty array, so a list key is written even when it has no entries.
boost::json::array Strings(const std::vector<std::string>& values) {
  return json::array(values.begin(), values.end());
}

json::object WriteS3(const S3Config& s3) {
  json::object out{{"enabled", s3.enabled},     {"bucket", s3.bucket},        {"region", s3.region},
                   {"endpoint", s3.endpoint},   {"accessKey", s3.access_key}};
  // Added by a separate step because the key may be missing. Boost.JSON objects keep insertion
  // order, so this must stay between the initial keys and forcePathStyle to hold the key order.
  // Reading such output back leaves the target's secret as it was, since an absent key changes
  // nothing.
  if (!s3.secret.empty()) out["secret"] = s3.secret;
  out["forcePathStyle"] = s3.force_path_style;
  return out;
}

json::object WriteSmtp(const SmtpConfig& smtp) {
  json::object out{{"enabled", smtp.enabled}, {"port", smtp.port}, {"host", smtp.host}, {"username", smtp.username}};
  // The flag alone decides: an empty password is still written as "" when the flag is off, and
  // reading that back clears a stored password, while a left-out key preserves it.
  if (!smtp.hide_password) out["password"] = smtp.password;
  out["authMethod"] = smtp.auth_method;
  out["tls"] = smtp.tls;
  out["localName"] = smtp.local_name;
  out["skipTlsVerify"] = smtp.skip_tls_verify;
  return out;
}

// Reads the members of one JSON object into fields, collecting the first
// type error with the member's path.
class Reader {
 public:
  // Keeps references to the object and the error slot, so both must outlive the Reader. The path
  // is the dotted position of the object, empty for the top level.
  Reader(const json::object& object, std::string path, std::optional<Error>& error)
      : object_(object), path_(std::move(path)), error_(error) {}

  void Bool(const char* key, bool& out) {
    if (const json::value* v = Get(key)) {
      if (v->is_bool()) out = v->get_bool();
      else TypeError(key, "bool");
    }
  }
  // Accepts a number in whichever form it is held, as long as it is whole and fits int64_t. So 587
  // and 587.0 both give 587, while 2.5 and "587" are type errors. The limit of 9.2e18 lies just
  // below the int64_t maximum (about 9.22e18) and keeps the cast from a double defined; a NaN
  // fails the comparison with its own truncation.
  void Int(const char* key, int64_t& out) {
    if (const json::value* v = Get(key)) {
      if (v->is_int64()) out = v->get_int64();
      else if (v->is_uint64() && v->get_uint64() <= INT64_MAX) out = static_cast<int64_t>(v->get_uint64());
      else if (v->is_double() && std::trunc(v->get_double()) == v->get_double() && std::abs(v->get_double()) < 9.2e18)
        out = static_cast<int64_t>(v->get_double());
      else TypeError(key, "int");
    }
  }
  void String(const char* key, std::string& out) {
    if (const json::value* v = Get(key)) {
      if (v->is_string()) out = std::string(v->get_string());
      else TypeError(key, "string");
    }
  }
  void Strings(const char* key, std::vector<std::string>& out) {
    const json::value* v = Get(key);
    if (!v) return;
    if (!v->is_array()) return TypeError(key, "[]string");
    // Items are gathered apart from the field, so a bad item leaves the old list whole instead of
    // half replaced. A null item is a type error too: null counts as absent for a member, not
    // inside a list. An empty array clears the list.
    std::vector<std::string> values;
    for (const auto& item : v->get_array()) {
      if (!item.is_string()) return TypeError(key, "[]string");
      values.emplace_back(item.get_string());
    }
    out = std::move(values);
  }
  // The nested object under `key`, or null when absent (or of the wrong type).
  const json::object* Object(const char* key) {
    const json::value* v = Get(key);
    if (!v) return nullptr;
    if (!v->is_object()) {
      TypeError(key, "object");
      return nullptr;
    }
    // Points into the parsed value, so it is valid only while that value lives and is not changed.
    return &v->get_object();
  }
  const json::array* Array(const char* key) {
    const json::value* v = Get(key);
    if (!v) return nullptr;
    if (!v->is_array()) {
      TypeError(key, "array");
      return nullptr;
    }
    return &v->get_array();
  }
  // Joins the parent path and the key for error texts: a Reader at "backups.s3" turns "secret"
  // into "backups.s3.secret", and one at the top level gives just the key.
  std::string Path(const char* key) const { return path_.empty() ? key : path_ + "." + key; }

 private:
  // Null counts as absent, as for a missing key.
  const json::value* Get(const char* key) const {
    const json::value* v = object_.if_contains(key);
    return v && !v->is_null() ? v : nullptr;
  }
  void TypeError(const char* key, const char* type) {
    // The first error in reading order is kept, which need not be the first in the JSON text: a
    // bad "superuserIPs" is reported before a bad "smtp.port" wherever they stand.
    if (!error_) error_ = Error("json: cannot unmarshal settings field " + Path(key) + " as " + type);
  }

  const json::object& object_;
  std::string path_;
  std::optional<Error>& error_;
};

// Serves both S3 blocks. The path comes from the parent, so the same code reports "s3.bucket" for
// file storage at the top level and "backups.s3.bucket" inside the backups.
void ReadS3(Reader& parent, const char* key, S3Config& s3, std::optional<Error>& error) {
  const json::object* object = parent.Object(key);
  if (!object) return;
  Reader r(*object, parent.Path(key), error);
  r.Bool("enabled", s3.enabled);
  r.String("bucket", s3.bucket);
  r.String("region", s3.region);
  r.String("endpoint", s3.endpoint);
  r.String("accessKey", s3.access_key);
  r.String("secret", s3.secret);
  r.Bool("forcePathStyle", s3.force_path_style);
}

}  // namespace

// Moves nothing out of the record, so the caller's copy stays usable. The order of the entries
// below is the order of the keys in the output; a new field needs its key here and in
// ReadSettingsJson, or it is lost on a round trip.
json::object WriteSettingsJson(const SettingsRecord& record) {
  json::array rules;
  for (const auto& rule : record.rate_limits.rules)
    rules.push_back(json::object{{"label", rule.label},
                                 {"audience", rule.audience},
                                 {"duration", rule.duration},
                                 {"maxRequests", rule.max_requests}});
  const auto& meta = record.meta;
  return json::object{
      {"superuserIPs", Strings(record.superuser_ips)},
      {"smtp", WriteSmtp(record.smtp)},
      {"backups",
       json::object{{"cron", record.backups.cron},
                    {"cronMaxKeep", record.backups.cron_max_keep},
                    {"s3", WriteS3(record.backups.s3)}}},
      {"s3", WriteS3(record.s3)},
      {"meta",
       json::object{{"accentColor", meta.accent_color},
                    {"appName", meta.app_name},
                    {"appURL", meta.app_url},
                    {"senderName", meta.sender_name},
                    {"senderAddress", meta.sender_address},
                    {"hideControls", meta.hide_controls}}},
      {"rateLimits",
       json::object{{"rules", std::move(rules)},
                    {"excludedIPs", Strings(record.rate_limits.excluded_ips)},
                    {"enabled", record.rate_limits.enabled}}},
      {"trustedProxy",
       json::object{{"headers", Strings(record.trusted_proxy.headers)},
                    {"useLeftmostIP", record.trusted_proxy.use_leftmost_ip}}},
      {"batch",
       json::object{{"enabled", record.batch.enabled},
                    {"maxRequests", record.batch.max_requests},
                    {"timeout", record.batch.timeout},
                    {"maxBodySize", record.batch.max_body_size}}},
      {"logs",
       json::object{{"maxDays", record.logs.max_days},
                    {"minLevel", record.logs.min_level},
                    {"logIP", record.logs.log_ip},
                    {"logAuthId", record.logs.log_auth_id}}},
  };
}

Result<void> ReadSettingsJson(const json::value& value, SettingsRecord& target) {
  if (!value.is_object()) return Fail("json: cannot unmarshal settings: not an object");
  // All reading goes into this copy. It starts from the target's values, which is how absent keys
  // keep them, and a failure can simply drop it.
  SettingsRecord record = target;
  std::optional<Error> error;
  Reader top(value.get_object(), "", error);
  top.Strings("superuserIPs", record.superuser_ips);
  if (const auto* smtp = top.Object("smtp")) {
    Reader r(*smtp, "smtp", error);
    r.Bool("enabled", record.smtp.enabled);
    r.Int("port", record.smtp.port);
    r.String("host", record.smtp.host);
    r.String("username", record.smtp.username);
    r.String("password", record.smtp.password);
    r.String("authMethod", record.smtp.auth_method);
    r.Bool("tls", record.smtp.tls);
    r.String("localName", record.smtp.local_name);
    r.Bool("skipTlsVerify", record.smtp.skip_tls_verify);
  }
  if (const auto* backups = top.Object("backups")) {
    Reader r(*backups, "backups", error);
    r.String("cron", record.backups.cron);
    r.Int("cronMaxKeep", record.backups.cron_max_keep);
    ReadS3(r, "s3", record.backups.s3, error);
  }
  ReadS3(top, "s3", record.s3, error);
  if (const auto* meta = top.Object("meta")) {
    Reader r(*meta, "meta", error);
    r.String("accentColor", record.meta.accent_color);
    r.String("appName", record.meta.app_name);
    r.String("appURL", record.meta.app_url);
    r.String("senderName", record.meta.sender_name);
    r.String("senderAddress", record.meta.sender_address);
    r.Bool("hideControls", record.meta.hide_controls);
  }
  if (const auto* limits = top.Object("rateLimits")) {
    Reader r(*limits, "rateLimits", error);
    if (const auto* rules = r.Array("rules")) {
      std::vector<RateLimitRule> parsed;
      for (const auto& item : *rules) {
        if (!item.is_object()) {
          if (!error) error = Error("json: cannot unmarshal settings field rateLimits.rules as object");
          break;
        }
        // Starts from the defaults, not from the old rule at the same position, because the list
        // is replaced as a whole. An item {"label": "/api/"} therefore gets duration 0 and
        // maxRequests 0, whatever the earlier rule held.
        RateLimitRule rule;
        Reader rule_reader(item.get_object(), "rateLimits.rules", error);
        rule_reader.String("label", rule.label);
        rule_reader.String("audience", rule.audience);
        rule_reader.Int("duration", rule.duration);
        rule_reader.Int("maxRequests", rule.max_requests);
        parsed.push_back(std::move(rule));
      }
      // After a break above, this may be a shortened list, but the error is set by then, so the
      // copy holding it never reaches the target. With "rules" absent or null this line is not
      // reached and the current rules stay.
      record.rate_limits.rules = std::move(parsed);
    }
    r.Strings("excludedIPs", record.rate_limits.excluded_ips);
    r.Bool("enabled", record.rate_limits.enabled);
  }
  if (const auto* proxy = top.Object("trustedProxy")) {
    Reader r(*proxy, "trustedProxy", error);
    r.Strings("headers", record.trusted_proxy.headers);
    r.Bool("useLeftmostIP", record.trusted_proxy.use_leftmost_ip);
  }
  if (const auto* batch = top.Object("batch")) {
    Reader r(*batch, "batch", error);
    r.Bool("enabled", record.batch.enabled);
    r.Int("maxRequests", record.batch.max_requests);
    r.Int("timeout", record.batch.timeout);
    r.Int("maxBodySize", record.batch.max_body_size);
  }
  if (const auto* logs = top.Object("logs")) {
    Reader r(*logs, "logs", error);
    r.Int("maxDays", record.logs.max_days);
    r.Int("minLevel", record.logs.min_level);
    r.Bool("logIP", record.logs.log_ip);
    r.Bool("logAuthId", record.logs.log_auth_id);
  }
  // Must come after the last Reader call, since any of them may have filled the slot. The target
  // is assigned only past this point, so it changes completely or not at all.
  if (error) return Fail(*error);
  target = std::move(record);
  return {};
}

Result<void> ReadSettingsJsonText(std::string_view text, SettingsRecord& record) {
  boost::system::error_code ec;
  // The overload with an error code reports malformed text through ec instead of throwing, and the
  // record has not been touched yet when that happens.
  json::value value = json::parse(text, ec);
  if (ec) return Fail("json: invalid settings data: " + ec.message());
  return ReadSettingsJson(value, record);
}

}  // namespace orvell::settings
