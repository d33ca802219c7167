/*
 * Checks a settings record and builds a tree of errors shaped like its JSON form, without changing
 * the record. ValidateSettings fills one Collector per section and nests the result under the
 * section's key; S3 blocks, IP lists and rate limit rules have helpers of their own. Whether a
 * field is required often depends on the section's enabled flag, while formats and bounds are
 * tested even for a section that is switched off.
 */
#include "settings/settings_validation.h"

#include <re2/re2.h>

#include "dbutils/validators.h"
#include "validation/rules.h"

namespace orvell::settings {
namespace {

using validation::Check;
using validation::Errors;
using validation::FieldError;

// Collects the first failing rule of each key.
class Collector {
 public:
  // The checks have all been computed by the time of the call; their order in the list only
  // decides which failure is reported. Put the rule whose message should win first. A key whose
  // checks all pass is not set.
  void Add(const std::string& key, std::initializer_list<Check> checks) {
    for (const auto& check : checks) {
      if (check) {
        errors_.Set(key, *check);
        return;
      }
    }
  }
  void Nested(const std::string& key, Errors nested) { errors_.Set(key, std::move(nested)); }
  // Moves the errors out, so it has to be the last call on a Collector.
  Errors Take() { return std::move(errors_); }

 private:
  Errors errors_;
};

// With the condition false the value is not looked at, so a disabled section may leave the field
// empty. The overload below does the same for numbers.
Check RequiredIf(bool condition, std::string_view text) { return condition ? validation::Required(text) : std::nullopt; }
Check RequiredIf(bool condition, int64_t number) {
  return condition ? validation::Required(static_cast<double>(number)) : std::nullopt;
}
// With threshold 1, a value of 0 passes and -2 goes on to the Min rule. A caller that must refuse
// zero in some cases puts RequiredIf before it, as cronMaxKeep does.
Check MinIfSet(int64_t value, int64_t threshold) {
  // A zero value is exempt from the bound, as for the other optional numbers.
  return value == 0 ? std::nullopt : validation::Min(static_cast<double>(value), static_cast<double>(threshold));
}

Errors IpList(const std::vector<std::string>& entries) {
  Errors errors;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The address check runs only on an entry that passed Required, so each entry gets one error
    // at most. Errors are keyed by position: a bad third entry is found under "2".
    Check check = validation::Required(std::string_view(entries[i]));
    if (!check) check = dbutils::IPOrSubnet(entries[i]);
    if (check) errors.Set(std::to_string(i), *check);
  }
  return errors;
}

Errors ValidateS3(const S3Config& s3) {
  Collector c;
  // The URL form is tested even when the storage is disabled, and before the required rule. The
  // other fields are examined only when it is enabled.
  c.Add("endpoint", {validation::IsUrl(s3.endpoint), RequiredIf(s3.enabled, s3.endpoint)});
  c.Add("bucket", {RequiredIf(s3.enabled, s3.bucket)});
  c.Add("region", {RequiredIf(s3.enabled, s3.region)});
  c.Add("accessKey", {RequiredIf(s3.enabled, s3.access_key)});
  c.Add("secret", {RequiredIf(s3.enabled, s3.secret)});
  return c.Take();
}

Errors ValidateRules(const RateLimitsConfig& limits) {
  Errors errors;
  // Keys "label@@audience": a key that is a prefix of an earlier one (or the
  // reverse) conflicts, so an audience-less rule conflicts with both audiences.
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < limits.rules.size(); ++i) {
    const auto& rule = limits.rules[i];
    // The "@@" closes the label, so "/api/" and "/api/batch" give "/api/@@" and "/api/batch@@" and
    // do not clash. "/api/" without audience does clash with "/api/" for "@guest", as "/api/@@"
    // begins "/api/@@@guest". The "@guest" and "@auth" rules of one label can stand together.
    std::string key = rule.label + "@@" + rule.audience;
    for (const auto& earlier : keys) {
      if (key.starts_with(earlier) || earlier.starts_with(key)) {
        Errors label;
        label.Set("label", FieldError{"validation_conflicting_rate_limit_rule",
                                      "Rate limit rule configuration with label {{.label}} already exists or "
                                      "conflicts with another rule.",
                                      {{"label", rule.label}}});
        errors.Set(std::to_string(i), std::move(label));
        // A conflict ends the validation at the later rule of the pair, so the field checks below
        // run only on a list without conflicts.
        return errors;
      }
    }
    keys.push_back(std::move(key));
  }
  for (std::size_t i = 0; i < limits.rules.size(); ++i) {
    const auto& rule = limits.rules[i];
    Collector c;
    Check label_format;
    // The pattern needs at least one character, so an empty label is left to the Required rule.
    if (!rule.label.empty() && !IsValidRateLimitLabel(rule.label))
      label_format = FieldError{"validation_match_invalid", "must be in a valid format", {}};
    c.Add("label", {validation::Required(std::string_view(rule.label)), label_format});
    c.Add("maxRequests", {validation::Required(static_cast<double>(rule.max_requests)),
                          validation::Min(static_cast<double>(rule.max_requests), 1)});
    c.Add("duration", {validation::Required(static_cast<double>(rule.duration)),
                       validation::Min(static_cast<double>(rule.duration), 1)});
    c.Add("audience", {validation::In(rule.audience, {kAudienceGuest, kAudienceAuth})});
    errors.Set(std::to_string(i), c.Take());
  }
  return errors;
}

}  // namespace

// The static pattern is compiled once, on first use. "POST /api/x", "/api/", "*:auth" and
// "users:create" match. "post /api/x" does not, since a method needs capitals, nor does "/a b",
// since a path may not hold spaces.
bool IsValidRateLimitLabel(std::string_view label) {
  static const RE2 pattern(R"(^(?:[A-Z]+ /\S*|/\S*|(?:\*|\w+):\w+|\w+)$)");
  return RE2::FullMatch(label, pattern);
}

Errors ValidateSettings(const SettingsRecord& record, const CronCheck& check_cron) {
  Collector top;
  top.Nested("superuserIPs", IpList(record.superuser_ips));

  Collector meta;
  const auto& m = record.meta;
  // Seven characters are "#" and six digits, as in the default "#1055c9".
  meta.Add("accentColor", {validation::Length(m.accent_color, 7, 7), validation::IsHexColor(m.accent_color)});
  meta.Add("appName", {validation::Required(std::string_view(m.app_name)), validation::Length(m.app_name, 1, 255)});
  meta.Add("appURL", {validation::Required(std::string_view(m.app_url)), validation::IsUrl(m.app_url)});
  meta.Add("senderName",
           {validation::Required(std::string_view(m.sender_name)), validation::Length(m.sender_name, 1, 255)});
  meta.Add("senderAddress",
           {validation::IsEmail(m.sender_address), validation::Required(std::string_view(m.sender_address))});
  top.Nested("meta", meta.Take());

  Collector logs;
  logs.Add("maxDays", {validation::Min(static_cast<double>(record.logs.max_days), 0)});
  top.Nested("logs", logs.Take());

  Collector smtp;
  const auto& s = record.smtp;
  smtp.Add("host", {RequiredIf(s.enabled, s.host), validation::IsHost(s.host)});
  smtp.Add("port", {RequiredIf(s.enabled, s.port), validation::Min(static_cast<double>(s.port), 0)});
  smtp.Add("authMethod", {validation::In(s.auth_method, {"LOGIN", "PLAIN"})});
  smtp.Add("localName", {validation::IsHost(s.local_name)});
  top.Nested("smtp", smtp.Take());

  top.Nested("s3", ValidateS3(record.s3));

  Collector backups;
  Check cron_error;
  // Calling an empty std::function throws, so the callback is tested first. An empty expression
  // means there is no schedule to check.
  if (!record.backups.cron.empty() && check_cron) {
    if (auto message = check_cron(record.backups.cron))
      cron_error = FieldError{"validation_invalid_cron", *message, {}};
  }
  backups.Add("cron", {cron_error});
  // Zero is acceptable only without a schedule: a set cron makes the number required before the
  // lower bound is considered.
  backups.Add("cronMaxKeep", {RequiredIf(!record.backups.cron.empty(), record.backups.cron_max_keep),
                              MinIfSet(record.backups.cron_max_keep, 1)});
  backups.Nested("s3", ValidateS3(record.backups.s3));
  top.Nested("backups", backups.Take());

  Collector batch;
  const auto& b = record.batch;
  // The upper bound holds even while batches are disabled, so a number too large for the
  // processing thread's stack cannot be stored now and switched on later.
  batch.Add("maxRequests", {RequiredIf(b.enabled, b.max_requests), validation::Min(static_cast<double>(b.max_requests), 0),
                            validation::Max(static_cast<double>(b.max_requests), kMaxBatchRequests)});
  batch.Add("timeout", {RequiredIf(b.enabled, b.timeout), validation::Min(static_cast<double>(b.timeout), 0)});
  batch.Add("maxBodySize", {validation::Min(static_cast<double>(b.max_body_size), 0)});
  top.Nested("batch", batch.Take());

  Collector limits;
  const auto& l = record.rate_limits;
  // An empty rule list is refused only when limiting is enabled; otherwise the rules are checked
  // even while it is off.
  if (l.enabled && l.rules.empty()) limits.Add("rules", {validation::RequiredList(0)});
  else limits.Nested("rules", ValidateRules(l));
  limits.Nested("excludedIPs", IpList(l.excluded_ips));
  top.Nested("rateLimits", limits.Take());

  return top.Take();
}

}  // namespace orvell::settings
