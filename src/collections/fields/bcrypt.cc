#include "collections/fields/bcrypt.h"

#include <crypt.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "security/crypto.h"

namespace orvell::collections::bcrypt {
namespace {

// The work area is large (tens of kilobytes), so it lives on the heap. It is
// handed over with its size (crypt_rn), which also keeps sanitizer builds
// working: their crypt_r interceptor assumes a smaller area than libxcrypt's.
struct CryptArea {
  crypt_data data{};
};

}  // namespace

Result<std::string> Hash(std::string_view password, int cost) {
  if (cost < 4 || cost > 31) return Fail("bcrypt: invalid cost " + std::to_string(cost));
  if (password.find('\0') != std::string_view::npos) return Fail("bcrypt: password holds a zero byte");
  // bcrypt reads only the first 72 bytes; hashing a longer password would
  // let every password with the same first 72 bytes match it.
  if (password.size() > 72) return Fail("bcrypt: password length exceeds 72 bytes");
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // A null random-bytes argument lets the library draw the salt from the
  // operating system's cryptographic source.
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, salt, sizeof(salt)) == nullptr)
    return Fail(Error::FromErrno(errno).Wrap("bcrypt: generate salt"));
  auto area = std::make_unique<CryptArea>();
  std::string plain(password);
  const char* hashed = crypt_rn(plain.c_str(), salt, &area->data, sizeof(area->data));
  if (hashed == nullptr || hashed[0] == '*') return Fail("bcrypt: hashing failed");
  return std::string(hashed);
}

bool Matches(std::string_view hash, std::string_view password) {
  if (hash.size() < 4 || hash.substr(0, 2) != "$2" || password.find('\0') != std::string_view::npos) return false;
  auto area = std::make_unique<CryptArea>();
  std::string plain(password);
  std::string setting(hash);
  const char* hashed = crypt_rn(plain.c_str(), setting.c_str(), &area->data, sizeof(area->data));
  if (hashed == nullptr || hashed[0] == '*') return false;
  return security::Equal(hashed, hash);
}

}  // namespace orvell::collections::bcrypt
