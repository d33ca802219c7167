/*
 * Checks the crypto helpers in two ways: against fixed digests and encodings, and by round trips
 * where the output is random. Failures are expected as false results, which is why the calls can
 * be tested without catching exceptions.
 */
#include "security/crypto.h"

#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace orvell::security {
namespace {

TEST(CryptoTest, EncryptRoundTripsAndAuthenticates) {
  const std::string key(32, 'k');
  auto sealed = Encrypt("{\"smtp\":{\"password\":\"secret\"}}", key);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->find("secret"), std::string::npos);
  auto opened = Decrypt(*sealed, key);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(*opened, "{\"smtp\":{\"password\":\"secret\"}}");
  EXPECT_NE(*Encrypt("same", key), *Encrypt("same", key)) << "fresh nonce per call";

  // A wrong key must give an error, not garbled plaintext.
  EXPECT_FALSE(Decrypt(*sealed, std::string(32, 'x')));
  EXPECT_FALSE(Decrypt("not base64!", key));
  // This decodes as Base64 but yields just five bytes, so the refusal has to come after decoding.
  EXPECT_FALSE(Decrypt(Base64Encode("short"), key));
  EXPECT_FALSE(Encrypt("x", "bad-size-key"));
  // With the 32-byte key above, these are the three accepted key lengths; the rejected one has 12
  // bytes.
  for (std::size_t size : {16u, 24u}) {
    std::string other(size, 'a');
    EXPECT_EQ(*Decrypt(*Encrypt("x", other), other), "x");
  }
}

TEST(CryptoTest, DigestsAndMacs) {
  EXPECT_EQ(Sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(HS256("The quick brown fox jumps over the lazy dog", "key"),
            "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
  EXPECT_TRUE(Equal("abc", "abc"));
  EXPECT_FALSE(Equal("abc", "abd"));
  EXPECT_FALSE(Equal("abc", "ab"));
}

TEST(CryptoTest, Base64Forms) {
  // Lengths 0 to 6 cover each padding case twice or more, and the explicit length 3 keeps the
  // trailing NUL byte.
  for (const std::string& data : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\xff\xfe\0", 3)}) {
    EXPECT_EQ(*Base64Decode(Base64Encode(data)), data);
    EXPECT_EQ(*Base64UrlDecodeNoPad(Base64UrlEncodeNoPad(data)), data);
  }
  EXPECT_EQ(Base64Encode("foobar"), "Zm9vYmFy");
  // Bits 111110 111111 1111(00) are 62, 63 and 60, hence "-", "_" and "8".
  EXPECT_EQ(Base64UrlEncodeNoPad("\xfb\xff"), "-_8");
  EXPECT_FALSE(Base64UrlDecodeNoPad("a"));
}

TEST(CryptoTest, RandomStringsUseTheAlphabet) {
  std::string text = RandomStringWithAlphabet(2000, "ab");
  EXPECT_EQ(text.size(), 2000u);
  EXPECT_EQ(std::set<char>(text.begin(), text.end()), (std::set<char>{'a', 'b'}));
  EXPECT_EQ(RandomString(30).size(), 30u);
}

}  // namespace
}  // namespace orvell::security
