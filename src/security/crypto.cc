/*
 * Wraps OpenSSL for authenticated encryption, digests, keyed hashes, random strings and Base64.
 * Encrypt packs everything except the key that Decrypt needs into one Base64 text, so the two must
 * agree on the byte layout and sizes. The hash functions share one digest and one HMAC helper, and
 * the URL-safe Base64 pair is a character translation around the standard pair. Failures of
 * encryption, decryption and decoding come back as a failed Result.
 */
#include "security/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>

namespace orvell::security {
namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

std::string Hex(const unsigned char* data, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kHex[data[i] >> 4]);
    out.push_back(kHex[data[i] & 0xF]);
  }
  return out;
}

std::string DigestHex(const EVP_MD* md, std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, md, nullptr);
  return Hex(digest, length);
}

// Returns the MAC as raw bytes, which may include NUL, so the string is built with an explicit
// length.
std::string HmacRaw(const EVP_MD* md, std::string_view text, std::string_view secret) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(md, secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), mac, &length);
  return std::string(reinterpret_cast<char*>(mac), length);
}

// The key's length in bytes picks the AES variant. The key is used as it is, with no derivation,
// and any other length gives null, which Encrypt and Decrypt turn into an error.
const EVP_CIPHER* CipherForKey(std::size_t key_size) {
  switch (key_size) {
    case 16: return EVP_aes_128_gcm();
    case 24: return EVP_aes_192_gcm();
    case 32: return EVP_aes_256_gcm();
    default: return nullptr;
  }
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

Result<std::string> Encrypt(std::string_view data, std::string_view key) {
  const EVP_CIPHER* cipher = CipherForKey(key.size());
  if (!cipher) return Fail("crypto/aes: invalid key size " + std::to_string(key.size()));
  // GCM must never see the same nonce twice under one key, so each call draws a new one.
  // Encrypting the same data again therefore gives different text.
  std::string nonce(kNonceSize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), kNonceSize) != 1)
    return Fail("failed to read random nonce");

  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // GCM adds no padding, so the ciphertext is exactly as long as the plaintext.
  std::string sealed(data.size(), '\0');
  int length = 0;
  auto* key_bytes = reinterpret_cast<const unsigned char*>(key.data());
  auto* nonce_bytes = reinterpret_cast<const unsigned char*>(nonce.data());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key_bytes, nonce_bytes) != 1 ||
      EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(sealed.data()), &length,
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())) != 1)
    return Fail("failed to encrypt");
  int final_length = 0;
  unsigned char tag[kTagSize];
  // The tag covers the whole message and can be read only after the final step.
  if (EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(sealed.data()) + length, &final_length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1)
    return Fail("failed to encrypt");
  // The layout is nonce, ciphertext, tag. Five bytes of data give 12 + 5 + 16 = 33 bytes, or 44
  // Base64 characters.
  return Base64Encode(nonce + sealed + std::string(reinterpret_cast<char*>(tag), kTagSize));
}

Result<std::string> Decrypt(std::string_view text, std::string_view key) {
  const EVP_CIPHER* cipher = CipherForKey(key.size());
  if (!cipher) return Fail("crypto/aes: invalid key size " + std::to_string(key.size()));
  auto raw = Base64Decode(text);
  if (!raw) return Fail(raw.error());
  // Exactly 28 bytes is valid and means an empty plaintext. Anything shorter would make the body
  // length below wrap around.
  if (raw->size() < kNonceSize + kTagSize) return Fail("malformed ciphertext");
  std::string_view nonce(raw->data(), kNonceSize);
  std::string_view body(raw->data() + kNonceSize, raw->size() - kNonceSize - kTagSize);
  // Copied because the OpenSSL control call takes a non-const pointer.
  std::string tag(raw->data() + raw->size() - kTagSize, kTagSize);

  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string plain(body.size(), '\0');
  int length = 0, final_length = 0;
  // The tag has to be set before the final step, which compares it. Until that succeeds the bytes
  // in plain are unauthenticated, so a failure returns none of them.
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &length,
                        reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + length, &final_length) != 1)
    return Fail("cipher: message authentication failed");
  plain.resize(static_cast<std::size_t>(length + final_length));
  return plain;
}

std::string Md5(std::string_view text) { return DigestHex(EVP_md5(), text); }
std::string Sha256(std::string_view text) { return DigestHex(EVP_sha256(), text); }
std::string Sha512(std::string_view text) { return DigestHex(EVP_sha512(), text); }

std::string HmacSha256Raw(std::string_view text, std::string_view secret) {
  return HmacRaw(EVP_sha256(), text, secret);
}

// Gives lowercase hex, 64 characters here and 128 from HS512; HmacSha256Raw gives the 32 bytes
// themselves.
std::string HS256(std::string_view text, std::string_view secret) {
  std::string mac = HmacRaw(EVP_sha256(), text, secret);
  return Hex(reinterpret_cast<const unsigned char*>(mac.data()), mac.size());
}

std::string HS512(std::string_view text, std::string_view secret) {
  std::string mac = HmacRaw(EVP_sha512(), text, secret);
  return Hex(reinterpret_cast<const unsigned char*>(mac.data()), mac.size());
}

// The comparison takes the same time wherever the bytes differ, so timing does not show how much
// of a secret matched. Unequal lengths return at once.
bool Equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string RandomStringWithAlphabet(std::size_t length, std::string_view alphabet) {
  std::string out;
  if (alphabet.empty()) return out;
  out.reserve(length);
  // Reject bytes from the incomplete last block so every symbol is equally likely.
  const unsigned limit = 256 - (256 % alphabet.size());
  unsigned char buffer[64];
  while (out.size() < length) {
    RAND_bytes(buffer, sizeof buffer);
    for (unsigned char byte : buffer) {
      // With 62 symbols the limit is 248, so bytes 248 to 255 are dropped. Keeping them would give
      // the first eight symbols five byte values each and the others four.
      if (byte >= limit) continue;
      out.push_back(alphabet[byte % alphabet.size()]);
      if (out.size() == length) break;
    }
  }
  return out;
}

std::string RandomString(std::size_t length) {
  return RandomStringWithAlphabet(length, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
}

std::string Base64Encode(std::string_view data) {
  // Every started group of three bytes takes four characters. EVP_EncodeBlock also writes a NUL
  // after them, which lands on the string's own terminator.
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return Fail("illegal base64 data");
  // EVP_DecodeBlock skips surrounding whitespace by itself, so the characters are checked first to
  // reject such input.
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
              c == '=';
    if (!ok) return Fail("illegal base64 data");
  }
  std::string out(3 * text.size() / 4, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return Fail("illegal base64 data");
  // EVP_DecodeBlock counts padding as decoded zero bytes. "TQ==" yields n = 3, and taking off two
  // leaves the single byte "M".
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

std::string Base64UrlEncodeNoPad(std::string_view data) {
  std::string out = Base64Encode(data);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return out;
}

Result<std::string> Base64UrlDecodeNoPad(std::string_view text) {
  std::string standard(text);
  for (char& c : standard) {
    // The standard alphabet's own symbols and padding are refused, so only the URL-safe form is
    // accepted. Other bad characters are left for Base64Decode to reject.
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
    else if (c == '+' || c == '/' || c == '=') return Fail("illegal base64 data");
  }
  // One leftover character holds just six bits, too few for a byte. Two leftovers get "==" and
  // three get "=", so "TQ" is decoded as "TQ==".
  if (standard.size() % 4 == 1) return Fail("illegal base64 data");
  while (standard.size() % 4 != 0) standard.push_back('=');
  return Base64Decode(standard);
}

}  // namespace orvell::security
