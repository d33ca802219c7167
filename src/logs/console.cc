/*
 * Turns a log entry into terminal text and writes it to standard output. PrintConsoleLog works out
 * on each call whether colour applies, has FormatConsoleLog build the complete text, then writes
 * and flushes it. The formatting reads neither the environment nor the terminal, so its result
 * depends only on the entry and the colour flag.
 */
#include "logs/console.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "logs/level.h"
#include "types/json_text.h"

namespace orvell::logs {
namespace {

// ANSI SGR attribute lists.
constexpr std::string_view kLabelDebug = "1;90";  // bold, bright black
constexpr std::string_view kLabelInfo = "1;37";   // bold, white
constexpr std::string_view kLabelWarn = "1;33";   // bold, yellow
constexpr std::string_view kLabelError = "1;31";  // bold, red
constexpr std::string_view kLabelOther = "1;36";  // bold, cyan
constexpr std::string_view kWhite = "37";
constexpr std::string_view kYellow = "33";
constexpr std::string_view kRed = "31";
constexpr std::string_view kCyan = "36";
constexpr std::string_view kBrightBlack = "90";
constexpr std::string_view kBrightRed = "91";

// Appends to `out`. The closing reset keeps the style from running into the line break or text
// added next: "31" with "x" gives ESC[31m, x, ESC[0m.
void Paint(std::string& out, bool color, std::string_view attrs, std::string_view text) {
  if (!color) {
    out += text;
    return;
  }
  out += "\x1b[";
  out += attrs;
  out += 'm';
  out += text;
  out += "\x1b[0m";
}

// A value in its plain text form: texts as they are, anything else as JSON.
std::string PlainText(const boost::json::value& value) {
  if (value.is_string()) return std::string(value.get_string());
  return WriteJson(value);
}

}  // namespace

bool ConsoleColorEnabled() {
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && *no_color != '\0') return false;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::string_view(term) == "dumb") return false;
  return isatty(STDOUT_FILENO) != 0;
}

std::string FormatConsoleLog(const Log& log, bool color) {
  std::string out;
  switch (log.level) {
    case kLevelDebug:
      Paint(out, color, kLabelDebug, "DEBUG ");
      Paint(out, color, kWhite, log.message);
      break;
    case kLevelInfo:
      Paint(out, color, kLabelInfo, "INFO ");
      Paint(out, color, kWhite, log.message);
      break;
    case kLevelWarn:
      Paint(out, color, kLabelWarn, "WARN ");
      Paint(out, color, kYellow, log.message);
      break;
    case kLevelError:
      Paint(out, color, kLabelError, "ERROR ");
      Paint(out, color, kRed, log.message);
      break;
    default:
      // A level without a label shows its number, so 2 gives "[2] ".
      Paint(out, color, kLabelOther, fmt::format("[{}] ", log.level));
      Paint(out, color, kCyan, log.message);
      break;
  }
  out += '\n';

  // The value must be the JSON string "request"; a missing "type" or one of another kind takes the
  // JSON branch below.
  auto type = log.data.entries.find("type");
  bool is_request = type != log.data.entries.end() && type->second.is_string() && type->second.get_string() == "request";
  if (is_request) {
    size_t padding = 0;
    for (const char* key : {"error", "details"}) {
      auto found = log.data.entries.find(key);
      if (found == log.data.entries.end() || found->second.is_null()) continue;
      Paint(out, color, kBrightRed, fmt::format("{}└─ {}", std::string(padding, ' '), PlainText(found->second)));
      out += '\n';
      // Grows only after a printed line: with both keys "details" is indented by 3 spaces, but
      // when "error" is absent or null it starts at column 0.
      padding += 3;
    }
  } else if (!log.data.entries.empty()) {
    Paint(out, color, kBrightBlack, "└─ " + log.data.String());
    out += '\n';
  }
  return out;
}

void PrintConsoleLog(const Log& log) {
  std::string text = FormatConsoleLog(log, ConsoleColorEnabled());
  // Written by length, so a zero byte in the message does not cut the text short. The flush shows
  // the entry at once even when output is buffered, as into a pipe.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace orvell::logs
