#include "realtime/subscription_options.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "router/request_info.h"
#include "types/cast.h"

namespace orvell::realtime {
namespace {

void Fill(std::map<std::string, std::string>& out, const boost::json::value* member, bool snake_names) {
  if (member == nullptr || !member->is_object()) return;
  for (const auto& [name, value] : member->get_object()) {
    std::string key = snake_names ? router::SnakeCase(name) : std::string(name);
    out[key] = ToText(value);
  }
}

}  // namespace

std::string SubscriptionOptions::Key() const {
  if (!key.empty()) return key;
  std::string text;
  for (const auto& [name, value] : query) text += name + '\x1f' + value + '\x1e';
  text += '\x1d';
  for (const auto& [name, value] : headers) text += name + '\x1f' + value + '\x1e';
  return text;
}

std::string SubscriptionOptions::Query(std::string_view name) const {
  auto it = query.find(std::string(name));
  return it == query.end() ? std::string() : it->second;
}

SubscriptionOptions ParseSubscriptionOptions(std::string_view subscription) {
  SubscriptionOptions options;
  auto url = boost::urls::parse_uri_reference(subscription);
  if (!url) return options;
  auto params = url->params();
  auto it = params.find("options");
  if (it == params.end() || !(*it).has_value) return options;
  std::string raw = (*it).value;
  boost::system::error_code ec;
  auto parsed = boost::json::parse(raw, ec);
  if (ec || !parsed.is_object()) return options;
  const auto& object = parsed.get_object();
  Fill(options.query, object.if_contains("query"), false);
  Fill(options.headers, object.if_contains("headers"), true);
  options.key = options.Key();
  return options;
}

}  // namespace orvell::realtime
