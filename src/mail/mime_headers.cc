/*
 * Builds the ordered header list of a message. MessageHeaders writes the standard headers first
 * and then the extra ones through the same helper, which cleans each value and replaces an earlier
 * header of the same name. The Message-ID comes last because it depends on whether the extra
 * headers brought one.
 */
#include "mail/mime_headers.h"

#include <strings.h>

#include <algorithm>
#include <ctime>
#include <random>

#include "tools/random_text.h"

namespace orvell::mail {
namespace {

// The sizes are compared first, as the comparison below reads a.size() bytes from both and views
// need not end in a null byte.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string JoinAddresses(const std::vector<Address>& list) {
  std::string joined;
  for (const auto& address : list) {
    if (!joined.empty()) joined += ", ";
    joined += address.String();
  }
  return joined;
}

}  // namespace

std::string MailDate(std::chrono::system_clock::time_point time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  // Fixed English names keep the date independent of the process locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The zone offset is turned from seconds to minutes, and the sign is taken before the value is
  // made positive. An offset of -12600 seconds gives -210 minutes and is printed as "-0330".
  long offset = local.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  offset = offset < 0 ? -offset : offset;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday],
                local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min,
                local.tm_sec, sign, offset / 60, offset % 60);
  return text;
}

std::vector<std::pair<std::string, std::string>> MessageHeaders(const Message& message,
                                                                std::chrono::system_clock::time_point now) {
  std::vector<std::pair<std::string, std::string>> headers;
  // A replaced header keeps its place and the spelling of its first name; a new one goes to the
  // end.
  auto set = [&headers](const std::string& name, std::string value) {
    value = CleanHeaderValue(value);
    for (auto& header : headers) {
      if (SameName(header.first, name)) {
        header.second = std::move(value);
        return;
      }
    }
    headers.emplace_back(name, std::move(value));
  };
  set("From", message.from.String());
  set("MIME-Version", "1.0");
  set("Date", MailDate(now));
  set("Subject", EncodeHeaderWord(message.subject));
  if (!message.to.empty()) set("To", JoinAddresses(message.to));
  if (!message.cc.empty()) set("Cc", JoinAddresses(message.cc));
  bool has_id = false;
  for (const auto& [name, value] : message.headers) {
    // Writing this header would show the blind recipients to everyone who gets the mail.
    if (SameName(name, "Bcc")) continue;
    if (SameName(name, "Message-ID")) has_id = true;
    set(name, value);
  }
  auto at = message.from.address.find('@');
  // Exactly one "@" is required, so that what follows it can serve as the domain part of the id.
  if (!has_id && at != std::string::npos && message.from.address.find('@', at + 1) == std::string::npos) {
    std::minstd_rand engine(std::random_device{}());
    set("Message-ID", "<" + RandomAlphanumeric(engine, 15) + "@" + message.from.address.substr(at + 1) + ">");
  }
  return headers;
}

}  // namespace orvell::mail
