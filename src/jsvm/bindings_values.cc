// The natives behind toString, toBytes, Buffer, process and DateTime:
// text and byte conversions, encodings and dates.

#include <boost/json/object.hpp>

#include <unistd.h>

#include <cstdlib>

#include "jsvm/bindings_utils.h"
#include "jsvm/native_args.h"
#include "jsvm/script_vm.h"
#include "security/crypto.h"
#include "types/date_time.h"

namespace orvell::jsvm {
namespace {

namespace json = boost::json;
using args::Text;
using args::Thrown;
using Native = ScriptResult<json::value>;

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Like the usual runtime: decoding stops at the first pair that is not hex.
std::string HexDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int hi = HexDigit(text[i]);
    int lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

}  // namespace

void InstallValueBindings(Runtime&, ScriptVm& vm) {
  auto& engine = vm.engine();

  engine.SetNative("bytes.text", [](const json::array& a) -> Native {
    std::string bytes;
    if (!args::BytesOf(args::At(a, 0), bytes)) return std::unexpected(Thrown("the value holds no bytes"));
    return json::value(args::ValidUtf8(bytes));
  });
  engine.SetNative("bytes.fromText", [](const json::array& a) -> Native { return args::BytesValue(Text(a, 0)); });
  engine.SetNative("bytes.encode", [](const json::array& a) -> Native {
    std::string bytes;
    if (!args::BytesOf(args::At(a, 0), bytes)) return std::unexpected(Thrown("the value holds no bytes"));
    std::string encoding = Text(a, 1);
    if (encoding == "base64") return json::value(security::Base64Encode(bytes));
    if (encoding == "base64url") return json::value(security::Base64UrlEncodeNoPad(bytes));
    if (encoding == "hex") return json::value(HexEncode(bytes));
    if (encoding == "latin1" || encoding == "binary") return json::value(args::ToBinaryText(bytes));
    return json::value(args::ValidUtf8(bytes));
  });
  engine.SetNative("bytes.decode", [](const json::array& a) -> Native {
    std::string text = Text(a, 0);
    std::string encoding = Text(a, 1);
    if (encoding == "base64" || encoding == "base64url") {
      // Accept either alphabet, with or without padding, as the usual
      // runtime does.
      std::string normal;
      for (char c : text) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
        if (c != '=' && !std::isspace(static_cast<unsigned char>(c))) normal += c;
      }
      while (normal.size() % 4 != 0) normal += '=';
      auto decoded = security::Base64Decode(normal);
      if (!decoded) return std::unexpected(Thrown("invalid base64 text"));
      return args::BytesValue(*decoded);
    }
    if (encoding == "hex") return args::BytesValue(HexDecode(text));
    if (encoding == "latin1" || encoding == "binary") return json::object{{"__bin", text}};
    return args::BytesValue(text);
  });
  engine.SetNative("process.info", [](const json::array&) -> Native {
#ifdef __APPLE__
    const char* platform = "darwin";
#else
    const char* platform = "linux";
#endif
#if defined(__aarch64__)
    const char* arch = "arm64";
#else
    const char* arch = "x64";
#endif
    return json::object{{"platform", platform}, {"arch", arch}, {"pid", static_cast<int64_t>(getpid())}};
  });
  engine.SetNative("date.now", [](const json::array&) -> Native { return json::value(DateTime::Now().String()); });
  engine.SetNative("date.parse", [](const json::array& a) -> Native {
    auto parsed = DateTime::Parse(Text(a, 0));
    if (!parsed) return std::unexpected(Thrown(parsed.error().message()));
    return json::object{{"text", parsed->String()}, {"unix", parsed->Unix()}, {"nanos", parsed->Nanos()}};
  });
}

}  // namespace orvell::jsvm
