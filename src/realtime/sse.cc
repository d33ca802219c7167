#include "realtime/sse.h"

namespace orvell::realtime {
namespace {

void AppendSingleLine(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
}

}  // namespace

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

std::string FormatSse(std::string_view id, const Message& message) {
  std::string out;
  out.reserve(id.size() + message.name.size() + message.data.size() + 32);
  out += "id:";
  AppendSingleLine(out, id);
  out += "\nevent:";
  AppendSingleLine(out, message.name);
  out += '\n';
  // CRLF, CR and LF all end a line in an event stream.
  std::string_view data = message.data;
  for (;;) {
    auto end = data.find_first_of("\r\n");
    out += "data:";
    out.append(data.substr(0, end));
    out += '\n';
    if (end == std::string_view::npos) break;
    size_t skip = (data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n') ? 2 : 1;
    data.remove_prefix(end + skip);
  }
  out += '\n';
  return out;
}

}  // namespace orvell::realtime
