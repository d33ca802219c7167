#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

// Hashes, MACs, symmetric encryption and random texts on OpenSSL.
namespace orvell::security {

// AES-GCM with a key of 16, 24 or 32 bytes (AES-128/192/256) and a fresh
// 12-byte nonce; the result is standard padded Base64 of nonce, ciphertext
// and tag.
Result<std::string> Encrypt(std::string_view data, std::string_view key);
// Reverses Encrypt; fails on a bad key size, bad Base64, short input or a
// failed authentication.
Result<std::string> Decrypt(std::string_view text, std::string_view key);

// Lowercase hexadecimal digests and MACs.
std::string Md5(std::string_view text);
std::string Sha256(std::string_view text);
std::string Sha512(std::string_view text);
std::string HS256(std::string_view text, std::string_view secret);
std::string HS512(std::string_view text, std::string_view secret);

// Raw HMAC-SHA256 bytes (for token signatures).
std::string HmacSha256Raw(std::string_view text, std::string_view secret);

// Compares in time independent of where the texts differ.
bool Equal(std::string_view a, std::string_view b);

// `length` characters from `alphabet` drawn with the cryptographic random
// source, without modulo bias.
std::string RandomStringWithAlphabet(std::size_t length, std::string_view alphabet);
// From [A-Za-z0-9].
std::string RandomString(std::size_t length);

// Standard and URL-safe Base64.
std::string Base64Encode(std::string_view data);
Result<std::string> Base64Decode(std::string_view text);
std::string Base64UrlEncodeNoPad(std::string_view data);
Result<std::string> Base64UrlDecodeNoPad(std::string_view text);

}  // namespace orvell::security
