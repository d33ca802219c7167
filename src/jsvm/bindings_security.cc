// The natives of $security: random texts, hashes, MACs, encryption and
// signed tokens over src/security.

#include <boost/json/object.hpp>

#include <random>

#include "jsvm/bindings_utils.h"
#include "jsvm/native_args.h"
#include "jsvm/script_vm.h"
#include "security/crypto.h"
#include "security/jwt.h"
#include "security/random_by_regex.h"

namespace orvell::jsvm {
namespace {

namespace json = boost::json;
using args::Text;
using args::Thrown;

// Texts longer than this are refused, so a script cannot ask for gigabytes.
constexpr int64_t kMaxRandomLength = 1 << 20;

ScriptResult<size_t> Length(const json::array& a) {
  int64_t n = args::Integer(a, 0, -1);
  if (n < 0 || n > kMaxRandomLength) {
    return std::unexpected(Thrown("the length must be between 0 and " + std::to_string(kMaxRandomLength)));
  }
  return static_cast<size_t>(n);
}

std::string Pseudorandom(size_t length, std::string_view alphabet) {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string text(length, ' ');
  for (auto& c : text) c = alphabet[pick(engine)];
  return text;
}

constexpr std::string_view kAlphanumeric = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

ScriptResult<std::string_view> Alphabet(const json::array& a) {
  const json::value& value = args::At(a, 1);
  if (!value.is_string() || value.as_string().empty()) return std::unexpected(Thrown("the alphabet must not be empty"));
  return std::string_view(value.as_string());
}

}  // namespace

void InstallSecurityBindings(Runtime&, ScriptVm& vm) {
  ScriptVm* self = &vm;
  auto& engine = vm.engine();
  using Native = ScriptResult<json::value>;

  engine.SetNative("security.randomString", [](const json::array& a) -> Native {
    auto n = Length(a);
    if (!n) return std::unexpected(n.error());
    return json::value(security::RandomString(*n));
  });
  engine.SetNative("security.randomStringWithAlphabet", [](const json::array& a) -> Native {
    auto n = Length(a);
    if (!n) return std::unexpected(n.error());
    auto alphabet = Alphabet(a);
    if (!alphabet) return std::unexpected(alphabet.error());
    return json::value(security::RandomStringWithAlphabet(*n, *alphabet));
  });
  engine.SetNative("security.pseudorandomString", [](const json::array& a) -> Native {
    auto n = Length(a);
    if (!n) return std::unexpected(n.error());
    return json::value(Pseudorandom(*n, kAlphanumeric));
  });
  engine.SetNative("security.pseudorandomStringWithAlphabet", [](const json::array& a) -> Native {
    auto n = Length(a);
    if (!n) return std::unexpected(n.error());
    auto alphabet = Alphabet(a);
    if (!alphabet) return std::unexpected(alphabet.error());
    return json::value(Pseudorandom(*n, *alphabet));
  });
  engine.SetNative("security.randomStringByRegex", [self](const json::array& a) -> Native {
    auto text = security::RandomStringByRegex(Text(a, 0));
    if (!text) return std::unexpected(self->Throw(text.error()));
    return json::value(*text);
  });
  engine.SetNative("security.encrypt", [self](const json::array& a) -> Native {
    std::string data;
    if (!args::BytesOf(args::At(a, 0), data)) return std::unexpected(Thrown("encrypt: the data must be text or bytes"));
    auto sealed = security::Encrypt(data, Text(a, 1));
    if (!sealed) return std::unexpected(self->Throw(sealed.error()));
    return json::value(*sealed);
  });
  engine.SetNative("security.decrypt", [self](const json::array& a) -> Native {
    auto opened = security::Decrypt(Text(a, 0), Text(a, 1));
    if (!opened) return std::unexpected(self->Throw(opened.error()));
    return json::value(args::ValidUtf8(*opened));
  });
  engine.SetNative("security.hs256",
                   [](const json::array& a) -> Native { return json::value(security::HS256(Text(a, 0), Text(a, 1))); });
  engine.SetNative("security.hs512",
                   [](const json::array& a) -> Native { return json::value(security::HS512(Text(a, 0), Text(a, 1))); });
  engine.SetNative("security.equal",
                   [](const json::array& a) -> Native { return json::value(security::Equal(Text(a, 0), Text(a, 1))); });
  engine.SetNative("security.md5", [](const json::array& a) -> Native { return json::value(security::Md5(Text(a, 0))); });
  engine.SetNative("security.sha256",
                   [](const json::array& a) -> Native { return json::value(security::Sha256(Text(a, 0))); });
  engine.SetNative("security.sha512",
                   [](const json::array& a) -> Native { return json::value(security::Sha512(Text(a, 0))); });
  engine.SetNative("security.createJWT", [self](const json::array& a) -> Native {
    const json::value& payload = args::At(a, 0);
    json::object claims = payload.is_object() ? payload.as_object() : json::object{};
    auto token = security::NewJWT(claims, Text(a, 1), args::Integer(a, 2, 0));
    if (!token) return std::unexpected(self->Throw(token.error()));
    return json::value(*token);
  });
  engine.SetNative("security.parseUnverifiedJWT", [self](const json::array& a) -> Native {
    auto claims = security::ParseUnverifiedJWT(Text(a, 0));
    if (!claims) return std::unexpected(self->Throw(claims.error()));
    return json::value(*claims);
  });
  engine.SetNative("security.parseJWT", [self](const json::array& a) -> Native {
    auto claims = security::ParseJWT(Text(a, 0), Text(a, 1));
    if (!claims) return std::unexpected(self->Throw(claims.error()));
    return json::value(*claims);
  });
}

}  // namespace orvell::jsvm
