#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvell::settings {

struct SmtpConfig {
  bool enabled = false;
  int64_t port = 587;
  std::string host = "smtp.example.com";
  std::string username;
  std::string password;
  std::string auth_method;  // "PLAIN", "LOGIN" or empty
  bool tls = false;
  std::string local_name;
  // Accept a server certificate that the system roots do not vouch for
  // (a self-signed test server, a private CA).
  bool skip_tls_verify = false;
  // Set only on copies made for output: the password key is then left out.
  bool hide_password = false;
};

// Used twice in SettingsRecord, directly and inside BackupsConfig; the two are independent and
// each holds its own secret.
struct S3Config {
  bool enabled = false;
  std::string bucket;
  std::string region;
  std::string endpoint;
  std::string access_key;
  std::string secret;
  bool force_path_style = false;
};

struct BackupsConfig {
  std::string cron;
  int64_t cron_max_keep = 3;
  S3Config s3;
};

struct MetaConfig {
  std::string accent_color = "#1055c9";
  std::string app_name = "Acme";
  std::string app_url = "http://localhost:8090";
  std::string sender_name = "Support";
  std::string sender_address = "support@example.com";
  bool hide_controls = false;
};

struct RateLimitRule {
  std::string label;
  std::string audience;  // "", "@guest" or "@auth"
  int64_t duration = 0;  // seconds of the counting window
  int64_t max_requests = 0;

  bool operator==(const RateLimitRule&) const = default;
};

inline constexpr const char* kAudienceGuest = "@guest";
inline constexpr const char* kAudienceAuth = "@auth";

struct RateLimitsConfig {
  // The values are label, audience, duration and max_requests, so the first entry means 2 requests
  // in 3 seconds. "/api/" ends in a slash and so works as a prefix in FindRateLimitRule, while
  // "/api/batch" matches only exactly.
  std::vector<RateLimitRule> rules = {
      {"*:auth", "", 3, 2},
      {"*:create", "", 5, 20},
      {"/api/batch", "", 1, 3},
      {"/api/", "", 10, 300},
  };
  std::vector<std::string> excluded_ips;
  bool enabled = false;
};

struct TrustedProxyConfig {
  std::vector<std::string> headers;
  bool use_leftmost_ip = false;
};

// The most sub-requests a batch may hold: they run one inside the next, so
// the processing thread's stack is sized for their number.
inline constexpr int64_t kMaxBatchRequests = 1000;

struct BatchConfig {
  bool enabled = false;
  int64_t max_requests = 50;
  int64_t timeout = 3;  // seconds
  int64_t max_body_size = 0;
};

struct LogsConfig {
  int64_t max_days = 5;
  int64_t min_level = 0;
  bool log_ip = true;
  bool log_auth_id = false;
};

// Everything the settings hold, with the defaults of a fresh application.
struct SettingsRecord {
  std::vector<std::string> superuser_ips;
  SmtpConfig smtp;
  BackupsConfig backups;
  S3Config s3;
  MetaConfig meta;
  RateLimitsConfig rate_limits;
  TrustedProxyConfig trusted_proxy;
  BatchConfig batch;
  LogsConfig logs;
};

}  // namespace orvell::settings
