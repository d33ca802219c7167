/*
 * Appends JSON text to a string the caller owns, without clearing what is already there.
 * AppendJsonValue walks a value recursively and sends strings and keys through AppendJsonString
 * and doubles through AppendJsonNumber. Both string writers first ask JsonPlainRunEnd how far the
 * text needs no escaping, so clean text is copied in bulk and the rest is handled byte by byte.
 * The output string is the only state, so a caller that writes an object piece by piece supplies
 * the braces and keeps track of the first member itself.
 */
#include "types/json_response_text.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include <boost/json/value.hpp>

#include "base/json_plain_run.h"
#include "types/json_text.h"

namespace orvell {

namespace {

template <class Integer>
void AppendInt(std::string& out, Integer value) {
  // The longest 64-bit values take 20 characters, such as -9223372036854775808, so to_chars cannot
  // run out of room and its error code is not read.
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t i = JsonPlainRunEnd(text, 0);
  if (i == text.size()) {
    // Nothing to escape, the usual case: quotes and text in one write.
    // The size handed to the writer is not used: libstdc++ 12 passes the
    // grown capacity there instead of the size asked for.
    size_t start = out.size();
    // With 3 bytes already in `out` and the text ab, start is 3 and end is 7: quotes go to 3 and
    // 6, the text to 4 and 5.
    size_t end = start + text.size() + 2;
    out.resize_and_overwrite(end, [&](char* data, size_t) {
      data[start] = '"';
      // An empty view may hold a null pointer, which memcpy does not accept even for zero bytes.
      if (!text.empty()) std::memcpy(data + start + 1, text.data(), text.size());
      data[end - 1] = '"';
      return end;
    });
    return;
  }
  out += '"';
  out.append(text.data(), i);
  while (i < text.size()) {
    // Runs of plain bytes, the bulk of most texts, go in one copy.
    size_t run = JsonPlainRunEnd(text, i);
    if (run > i) {
      out.append(text.data() + i, run - i);
      i = run;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': case '>': case '&':
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Multi-byte UTF-8: copy valid sequences, replace invalid bytes by U+FFFD.
    size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
    // The length test must come before the loop below, which reads up to text[i + length - 1].
    bool valid = length >= 2 && c <= 0xf4 && i + length <= text.size();
    // The mask keeps the lead byte's payload bits. For E2 82 AC it leaves 2, and the loop makes
    // that 0x82 and then 0x20AC.
    uint32_t code = valid ? (c & (0xff >> (length + 1))) : 0;
    for (size_t k = 1; valid && k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) valid = false;
      code = (code << 6) | (next & 0x3f);
    }
    if (valid) {
      static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      // The minimum for each length refuses overlong forms such as C0 80; surrogate halves are not
      // characters in UTF-8.
      valid = code >= kMin[length] && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff);
    }
    if (!valid) {
      out += "\\ufffd";
      // Skipping a single byte lets a valid character right after a broken lead byte survive; a
      // text ending in E2 82 gives two replacements.
      ++i;
      continue;
    }
    if (code == 0x2028 || code == 0x2029) {
      out += code == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  out += '"';
}

void AppendJsonMemberName(std::string& out, std::string_view name, bool first) {
  if (JsonPlainRunEnd(name, 0) != name.size()) {
    if (!first) out += ',';
    AppendJsonString(out, name);
    out += ':';
    return;
  }
  // As in AppendJsonString, the size handed to the writer is not used.
  size_t start = out.size();
  size_t comma = first ? 0 : 1;
  // The three extra bytes are two quotes and the colon: a later member id takes 6 bytes, a first
  // one 5.
  size_t end = start + comma + name.size() + 3;
  out.resize_and_overwrite(end, [&](char* data, size_t) {
    // For a first member `comma` is 0, so the next line overwrites this comma with the quote and
    // no branch is needed.
    data[start] = ',';
    data[start + comma] = '"';
    if (!name.empty()) std::memcpy(data + start + comma + 1, name.data(), name.size());
    data[end - 2] = '"';
    data[end - 1] = ':';
    return end;
  });
}

void AppendJsonValue(std::string& out, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += value.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: AppendInt(out, value.get_int64()); break;
    case boost::json::kind::uint64: AppendInt(out, value.get_uint64()); break;
    case boost::json::kind::double_: AppendJsonNumber(out, value.get_double()); break;
    case boost::json::kind::string: AppendJsonString(out, value.get_string()); break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value.get_array()) {
        if (!first) out += ',';
        first = false;
        AppendJsonValue(out, item);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.get_object()) {
        if (!first) out += ',';
        first = false;
        AppendJsonString(out, key);
        out += ':';
        AppendJsonValue(out, member);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace orvell
