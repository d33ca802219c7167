/*
 * Turns arbitrary bytes into a double-quoted string in one of two styles: compact JSON, or
 * backslash escapes for use in messages. Both walk the text from left to right, pick ASCII escapes
 * in a switch and hand bytes from 0x80 up to one shared UTF-8 decoder, whose zero length marks an
 * invalid sequence. The JSON path first looks for runs that need no escape and copies them whole.
 * No state is kept between calls, and malformed input is replaced or escaped rather than reported
 * as an error.
 */
#include "base/text_quote.h"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "base/json_plain_run.h"

namespace orvell {
namespace {

// Decodes one UTF-8 sequence at `text[i]`; returns its length (0 if invalid)
// and stores the code point.
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& code_point) {
  // Plain char may be signed, so bytes are read as unsigned before they are compared.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  std::size_t length;
  char32_t value;
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; this check also keeps the loop from
  // reading past the view.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  // Indexed by length, the table rejects overlong forms: C0 AF decodes to 0x2F, below the two-byte
  // minimum of 0x80. Surrogates and values above 0x10FFFF are refused as well.
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kMinimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  code_point = value;
  return length;
}

}  // namespace

std::string JsonQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendJsonQuoted(out, text);
  return out;
}

void AppendJsonQuoted(std::string& out, std::string_view text) {
  std::size_t i = JsonPlainRunEnd(text, 0);
  if (i == text.size()) {
    // Nothing to escape, the usual case: quotes and text in one write. The
    // size handed to the writer is not used: libstdc++ 12 passes the grown
    // capacity there instead of the size asked for.
    std::size_t start = out.size();
    std::size_t end = start + text.size() + 2;
    out.resize_and_overwrite(end, [&](char* data, std::size_t) {
      data[start] = '"';
      // An empty view may carry a null pointer, which memcpy must not be given even for zero
      // bytes.
      if (!text.empty()) std::memcpy(data + start + 1, text.data(), text.size());
      data[end - 1] = '"';
      return end;
    });
    return;
  }
  out.push_back('"');
  out.append(text.data(), i);
  while (i < text.size()) {
    // Runs of plain bytes, most of any text, go in one copy.
    std::size_t run = JsonPlainRunEnd(text, i);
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
        case '<': case '>': case '&': out += fmt::format("\\u{:04x}", c); break;
        default:
          if (c < 0x20) out += fmt::format("\\u{:04x}", c);
          else out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    char32_t code_point = 0;
    std::size_t length = DecodeUtf8(text, i, code_point);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so decoding resumes at the very next byte and a broken sequence
      // can yield several replacement characters.
      ++i;
    } else if (code_point == 0x2028 || code_point == 0x2029) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(code_point));
      i += length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  out.push_back('"');
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      char32_t code_point = 0;
      std::size_t length = DecodeUtf8(text, i, code_point);
      if (length == 0) {
        // The raw byte stays visible: a lone FF becomes the four characters \xff.
        out += fmt::format("\\x{:02x}", c);
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\x{:02x}", c);
        else out.push_back(static_cast<char>(c));
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

}  // namespace orvell
