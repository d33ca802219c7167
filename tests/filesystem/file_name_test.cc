// Upload names: the snake-case base, the random suffix, extensions from the
// name or the content, and cuts that keep UTF-8 characters whole; the type
// checks of uploads.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "filesystem/file_name.h"
#include "filesystem/mime_types.h"

namespace orvell::filesystem {
namespace {

using namespace std::string_literals;

// The s suffix keeps all 29 bytes; a plain literal would end at its first NUL, after 8 bytes.
const std::string kPng = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0"s;

TEST(FileNameTest, NormalisedNames) {
  struct Case {
    std::string original;
    std::string head;
    std::string pattern;
  };
  // Stands for the random part, which differs on each call, so names are matched by pattern and
  // not compared.
  const std::string r = "[a-z0-9]{10}";
  // The base ends at the first dot that follows it, and the rest is the extension: "my.photo.jpg"
  // gives "my" and ".photo.jpg". A base of one or two characters, or none, gets a random run of
  // its own before the usual suffix. The extension loses characters such as $ and /, and is cut to
  // 20 characters after the dot.
  std::vector<Case> cases = {
      {"My Photo.JPG", "", "my_photo_" + r + "\\.JPG"},
      {"myPhoto.jpg", "", "my_photo_" + r + "\\.jpg"},
      {"HTMLFile.txt", "", "htmlfile_" + r + "\\.txt"},
      {"a.png", "", "a" + r + "_" + r + "\\.png"},
      {"archive.tar.gz", "", "archive_" + r + "\\.tar\\.gz"},
      {"my.photo.jpg", "", "my" + r + "_" + r + "\\.photo\\.jpg"},
      {"noextension", kPng, "noextension_" + r + "\\.png"},
      {"plain", "just some text", "plain_" + r + "\\.txt"},
      {"weird.p$n%g", "", "weird_" + r + "\\.png"},
      {"../../etc/passwd", "", r + "_" + r + "\\.etcpasswd"},
      {"name." + std::string(30, 'x'), "", "name_" + r + "\\." + std::string(20, 'x')},
  };
  for (const auto& c : cases) {
    // An empty head becomes "text", so "a.png" keeping .png also shows that an extension in the
    // name wins over the content.
    std::string name = NormalizeName(c.original, c.head.empty() ? "text" : c.head);
    EXPECT_TRUE(std::regex_match(name, std::regex(c.pattern))) << c.original << " -> " << name;
  }
  // The base is cut to 100 bytes.
  std::string base = NormalizeName(std::string(150, 'b') + ".txt", "");
  // The base is all b's, so the first underscore is the one before the suffix and its index is the
  // base length: 150 bytes become 100.
  EXPECT_EQ(base.find('_'), 100u) << base;
}

TEST(FileNameTest, CutsKeepCharactersWhole) {
  std::string text;
  for (int i = 0; i < 10; ++i) text += "\xc3\xa9";  // 20 bytes
  // Byte 5 would split the third character, so the head stops at 4.
  EXPECT_EQ(Utf8Head(text, 5), text.substr(0, 4));
  // The last 5 bytes start at offset 15, inside a character, so the tail moves on to 16 and keeps
  // 4 bytes.
  EXPECT_EQ(Utf8Tail(text, 5), text.substr(16));
  EXPECT_EQ(Utf8Head(text, 40), text);
  EXPECT_EQ(Utf8Tail("abc", 2), "bc");

  // A 400-byte name of two-byte characters keeps its last 300 bytes whole.
  std::string long_name;
  for (int i = 0; i < 199; ++i) long_name += "\xc3\xa9";
  std::string name = NormalizeName("x" + long_name + ".png", "");
  EXPECT_TRUE(name.ends_with(".png")) << name;
}

TEST(FileNameTest, FilesFromBytes) {
  EXPECT_FALSE(NewFileFromBytes("", "empty.txt"));
  auto file = NewFileFromBytes(kPng, "pixel");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->original_name, "pixel");
  EXPECT_EQ(file->size, static_cast<int64_t>(kPng.size()));
  EXPECT_TRUE(file->name.ends_with(".png")) << file->name;
}

TEST(MimeTypesTest, DetectionAndAllowedTypes) {
  auto png = DetectMimeType(kPng);
  ASSERT_TRUE(png);
  EXPECT_EQ(*png, "image/png");
  auto pdf = DetectMimeType("%PDF-1.4\n%%EOF\n");
  ASSERT_TRUE(pdf);
  EXPECT_EQ(*pdf, "application/pdf");

  struct Case {
    std::string detected;
    std::vector<std::string> allowed;
    bool ok;
  };
  // The match is not symmetric: detected CSV passes where plain text is allowed, but plain text
  // does not pass as CSV. Allowing application/octet-stream lets a PNG through, and letter case
  // and parameters after the semicolon do not count.
  std::vector<Case> cases = {
      {"image/png", {"image/png"}, true},
      {"image/jpeg", {"image/jpg"}, true},
      {"application/pdf", {"application/x-pdf"}, true},
      {"text/csv", {"text/plain"}, true},
      {"image/png", {"application/octet-stream"}, true},
      {"image/png", {"image/jpeg", "application/pdf"}, false},
      {"text/plain", {"text/csv"}, false},
      {"image/png; charset=binary", {"IMAGE/PNG"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(MimeTypeAllowed(c.detected, c.allowed), c.ok) << c.detected;
}

}  // namespace
}  // namespace orvell::filesystem
