/*
 * Turns the JSON arguments of a native call into texts, integers and bytes, and bytes back into
 * JSON. Both UTF-8 readers step through their input with DecodeOne, which moves the index forward
 * on failure too, so their loops end on any input. They differ in what an invalid sequence does:
 * FromBinaryText gives up, ValidUtf8 puts in a replacement and goes on. BytesValue writes the
 * marked form that BytesOf reads back.
 */
#include "jsvm/native_args.h"

#include <boost/json/object.hpp>

#include <charconv>

#include "tools/utf8.h"

namespace orvell::jsvm::args {

namespace json = boost::json;

std::string Text(const json::array& args, size_t i) {
  const json::value& value = At(args, i);
  if (value.is_string()) return std::string(value.as_string());
  if (value.is_int64()) return std::to_string(value.as_int64());
  if (value.is_uint64()) return std::to_string(value.as_uint64());
  if (value.is_double()) {
    char buffer[32];
    // Gives the shortest text that reads back as the same double, so 0.5 gives "0.5"; 32 bytes are
    // enough for that.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value.as_double());
    return ec == std::errc() ? std::string(buffer, end) : std::string();
  }
  if (value.is_bool()) return value.as_bool() ? "true" : "false";
  return {};
}

int64_t Integer(const json::array& args, size_t i, int64_t fallback) { return IntegerOf(At(args, i), fallback); }

int64_t IntegerOf(const json::value& value, int64_t fallback) {
  if (value.is_int64()) return value.as_int64();
  if (value.is_uint64()) return static_cast<int64_t>(value.as_uint64());
  if (value.is_double()) {
    double d = value.as_double();
    // d != d holds only for NaN. The limits lie just inside the int64_t range (about 9.22e18),
    // since casting a double beyond it is undefined behaviour.
    if (d != d || d > 9.2e18 || d < -9.2e18) return fallback;
    return static_cast<int64_t>(d);
  }
  if (value.is_string()) {
    std::string_view text = value.as_string();
    int64_t out = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole text must be a number: "12" gives 12, while "12px", " 12" and "" give the
    // fallback.
    if (ec == std::errc() && end == text.data() + text.size()) return out;
  }
  return fallback;
}

namespace {

// Decodes one UTF-8 sequence at `i`; -1 when it is invalid.
int32_t DecodeOne(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int length = 0;
  int32_t point = 0;
  if ((c & 0xE0) == 0xC0) {
    length = 2;
    point = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    length = 3;
    point = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    length = 4;
    point = c & 0x07;
  } else {
    ++i;
    return -1;
  }
  if (i + length > s.size()) {
    ++i;
    return -1;
  }
  for (int k = 1; k < length; ++k) {
    unsigned char next = byte(i + k);
    if ((next & 0xC0) != 0x80) {
      // Skips only the lead byte, so the byte that broke the sequence is read again as a possible
      // start.
      ++i;
      return -1;
    }
    // Each continuation byte adds six bits: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
    point = (point << 6) | (next & 0x3F);
  }
  // The smallest code point each length may carry, indexed by length. It refuses overlong forms:
  // C0 80 decodes to 0, below the 0x80 that two bytes need.
  static constexpr int32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < kMin[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += length;
  return point;
}


}  // namespace

bool FromBinaryText(std::string_view utf8, std::string& bytes) {
  bytes.clear();
  bytes.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    int32_t point = DecodeOne(utf8, i);
    // On failure `bytes` keeps what was decoded so far, so callers must look at the result first.
    if (point < 0 || point > 255) return false;
    bytes += static_cast<char>(point);
  }
  return true;
}

std::string ToBinaryText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  // The unsigned loop variable keeps byte E9 at 233 instead of a negative code point where char is
  // signed.
  for (unsigned char c : bytes) utf8::Append(out, c);
  return out;
}

std::string ValidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t start = i;
    int32_t point = DecodeOne(bytes, i);
    if (point < 0) {
      // One replacement for each byte skipped: a text ending in the cut sequence E2 82 gets two.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(start, i - start));
    }
  }
  return out;
}

bool BytesOf(const json::value& value, std::string& bytes) {
  bytes.clear();
  if (value.is_string()) {
    bytes = std::string(value.as_string());
    return true;
  }
  if (value.is_object()) {
    const auto* bin = value.as_object().if_contains("__bin");
    return bin && bin->is_string() && FromBinaryText(bin->as_string(), bytes);
  }
  if (value.is_array()) {
    bytes.reserve(value.as_array().size());
    for (const auto& item : value.as_array()) {
      int64_t n = 0;
      if (item.is_int64()) {
        n = item.as_int64();
      } else if (item.is_uint64()) {
        n = static_cast<int64_t>(item.as_uint64() & 0xFF);
      } else if (item.is_double() && item.as_double() >= 0 && item.as_double() < 256) {
        n = static_cast<int64_t>(item.as_double());
      } else {
        return false;
      }
      // Integers keep their low eight bits, so -1 gives 255 and 256 gives 0, whereas a fractional
      // number outside 0 to 256 is refused above.
      bytes += static_cast<char>(n & 0xFF);
    }
    return true;
  }
  // Null stands for no bytes and succeeds; numbers and booleans are refused.
  return value.is_null();
}

json::value BytesValue(std::string_view bytes) { return json::object{{"__bin", ToBinaryText(bytes)}}; }

}  // namespace orvell::jsvm::args
