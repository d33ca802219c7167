/*
 * Times a request's handler chain and turns its outcome into one structured log entry.
 * ActivityLogger stamps the start into the request store, runs the chain, then passes event and
 * result to LogRequest. Handlers and SkipSuccessActivityLog influence the entry through store
 * keys, which LogRequest reads back after the chain has returned. Settings decide whether anything
 * is stored and whether the record id and addresses are included.
 */
#include "apis/activity_logger.h"

#include <any>
#include <chrono>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <boost/url/pct_string_view.hpp>

#include "core/app.h"
#include "logs/level.h"
#include "logs/value.h"

namespace orvell {
namespace {

using Clock = std::chrono::system_clock;

constexpr size_t kMaxUrlLength = 3000;
constexpr size_t kMaxMethodLength = 50;
constexpr size_t kMaxHeaderLength = 2000;

// The limit counts bytes and the dots come on top: a 60-byte method cut at 50 yields 53 bytes.
std::string Cut(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  return std::string(text.substr(0, max)) + "...";
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The URI with its percent escapes decoded; the raw URI when it holds a bad escape.
std::string DecodedUri(const std::string& uri) {
  if (uri.find('%') == std::string::npos) return uri;
  // Parsing only validates the escapes and keeps a view into `uri`; decode() makes the new string.
  // "/a%20b" becomes "/a b", while "/a%2" fails here and comes back raw.
  auto escaped = boost::urls::make_pct_string_view(uri);
  if (!escaped) return uri;
  return escaped->decode();
}

// The "klLogMeta" value in a loggable form (handlers store JSON or text).
std::optional<logs::Value> LogMeta(const std::any& meta) {
  // The pointer form of any_cast yields null unless the stored type matches exactly, so a value of
  // another type, such as a string literal, adds no "meta".
  if (!meta.has_value()) return std::nullopt;
  if (auto* json = std::any_cast<boost::json::value>(&meta)) return logs::Value(*json);
  if (auto* object = std::any_cast<boost::json::object>(&meta)) return logs::Value(*object);
  if (auto* text = std::any_cast<std::string>(&meta)) return logs::Value(*text);
  if (auto* attrs = std::any_cast<std::vector<logs::Attr>>(&meta)) return logs::Value::Map(*attrs);
  return std::nullopt;
}

}  // namespace

ActivityAuth ActivityAuthOf(const RequestEvent& event) {
  if (!event.auth) return {};
  return {event.auth->collection() ? event.auth->collection()->name : std::string(), event.auth->id()};
}

router::Handler<RequestEvent> ActivityLogger() {
  return router::Handler<RequestEvent>{[](RequestEvent& event) -> router::HandlerResult {
                                         // Stamped before the chain runs, since LogRequest
                                         // computes execTime from it afterwards.
                                         event.Set(kRequestStoreExecStart, Clock::now());
                                         router::HandlerResult result = event.Next();
                                         LogRequest(event, result);
                                         return result;
                                       },
                                       std::string(kActivityLoggerId), kActivityLoggerPriority};
}

router::Handler<RequestEvent> SkipSuccessActivityLog() {
  return router::Handler<RequestEvent>{[](RequestEvent& event) -> router::HandlerResult {
                                         // Must be set before Next(): LogRequest looks for the
                                         // flag once the chain has returned.
                                         event.Set(kRequestStoreSkipSuccessActivityLog, true);
                                         return event.Next();
                                       },
                                       std::string(kSkipSuccessActivityLogId), 0};
}

void LogRequest(RequestEvent& event, const router::HandlerResult& result) {
  App& app = *event.app;
  // `settings` refers into the snapshot, so the snapshot has to stay in scope for the whole
  // function.
  auto snapshot = app.Settings().Snapshot();
  const settings::SettingsRecord& settings = *snapshot;
  if (settings.logs.max_days == 0) return;
  const bool failed = !result.has_value();
  if (!failed) {
    std::any skip = event.Get(kRequestStoreSkipSuccessActivityLog);
    // A missing or non-bool value leaves `flag` null and the request is logged. Failures never
    // reach this test.
    if (auto* flag = std::any_cast<bool>(&skip); flag && *flag) return;
  }

  // The attributes go in key order (the order of the stored map), so the
  // logger finds them sorted already.
  std::vector<logs::Attr> attrs;
  // At most 14 attributes are added below, so the vector does not grow.
  attrs.reserve(16);
  ActivityAuth auth = ActivityAuthOf(event);
  attrs.push_back({"auth", auth.collection_name});
  if (settings.logs.log_auth_id) attrs.push_back({"authId", auth.id});
  if (failed) {
    const router::ApiError& error = result.error();
    if (error.raw()) attrs.push_back({"details", *error.raw()});
    attrs.push_back({"error", error.message()});
  }
  std::any start = event.Get(kRequestStoreExecStart);
  if (auto* started = std::any_cast<Clock::time_point>(&start)) {
    attrs.push_back({"execTime", std::chrono::duration<double, std::milli>(Clock::now() - *started).count()});
  }
  if (auto meta = LogMeta(event.Get(kRequestStoreLogMeta))) attrs.push_back({"meta", std::move(*meta)});
  std::string method = Upper(event.request().method);
  attrs.push_back({"method", Cut(method, kMaxMethodLength)});
  attrs.push_back({"referer", Cut(event.request().headers.Get("Referer"), kMaxHeaderLength)});
  std::string remote_ip;
  // Computed together with the remote address but pushed last, because "userIP" sorts after every
  // other key.
  std::string user_ip;
  if (settings.logs.log_ip) {
    remote_ip = event.RemoteIP();
    // Without trusted proxy headers the client is the peer itself.
    user_ip = settings.trusted_proxy.headers.empty()
                  ? remote_ip
                  : event.RealIP(settings.trusted_proxy.headers, settings.trusted_proxy.use_leftmost_ip);
    attrs.push_back({"remoteIP", std::move(remote_ip)});
  }
  // Once a response has been written its status is reported, even if the chain then returned an
  // error. Otherwise a failure takes the error's status.
  int status = event.Written() ? event.Status() : (failed ? result.error().status() : event.Status());
  attrs.push_back({"status", status});
  attrs.push_back({"type", "request"});
  const std::string& uri = event.request().target;
  attrs.push_back({"url", Cut(uri, kMaxUrlLength)});
  attrs.push_back({"userAgent", Cut(event.request().headers.Get("User-Agent"), kMaxHeaderLength)});
  if (settings.logs.log_ip) attrs.push_back({"userIP", std::move(user_ip)});

  // Unlike the "method" and "url" attributes, the message carries both in full length, with the
  // URI decoded.
  std::string message = method + " " + DecodedUri(uri);
  // The level follows the chain's result, not the status code.
  int level = failed ? logs::kLevelError : logs::kLevelInfo;
  // Logging only queues the entry (the batch is stored by the logger), so it
  // runs here rather than on a thread of its own per request.
  app.Logger().Log(level, message, std::move(attrs));
}

}  // namespace orvell
