/*
 * Feeds hand-written multipart bodies to the parser and checks the values, files and errors that
 * come back. Bodies pass through a buffer that spills to disk, and uploaded files land in a
 * TempFiles object that owns them, so a file's path is usable just while that object lives.
 */
#include "router/multipart.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace orvell::router {
namespace {

// Opened in binary mode so that no platform changes line endings before the comparison.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The boundary is fixed to B, so each body must separate its parts with --B.
Result<MultipartForm> ParseText(const std::string& body, TempFiles& files, size_t memory = 1 << 20) {
  http::BodyBuffer buffer(16);  // tiny memory part so that reads cross the spill file too
  EXPECT_TRUE(buffer.Write(body));
  return ParseMultipart(buffer, "B", memory, files);
}

TEST(Multipart, ValuesAndFiles) {
  std::string big(200000, 'q');
  // Text before the first boundary and after the last is dropped, spaces after a boundary are
  // accepted, and the directories in the filename are cut, leaving a.txt.
  std::string body =
      "preamble\r\n--B\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nhello\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"../../etc/a.txt\"\r\nContent-Type: text/plain\r\n\r\n" +
      big + "\r\n--B  \r\nContent-Disposition: form-data; name=\"empty\"\r\n\r\n\r\n--B--\r\nepilogue";
  std::filesystem::path kept;
  {
    TempFiles files;
    auto form = ParseText(body, files);
    ASSERT_TRUE(form) << form.error().message();
    ASSERT_EQ(form->values.size(), 2u);
    EXPECT_EQ(form->values[0], (std::pair<std::string, std::string>{"title", "hello"}));
    EXPECT_EQ(form->values[1].second, "");
    ASSERT_EQ(form->files.size(), 1u);
    EXPECT_EQ(form->files[0].filename, "a.txt");
    EXPECT_EQ(form->files[0].content_type, "text/plain");
    EXPECT_EQ(form->files[0].size, big.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print 200000 characters.
    EXPECT_TRUE(Slurp(form->files[0].path) == big);
    kept = form->files[0].path;
    EXPECT_TRUE(std::filesystem::exists(kept));
  }
  EXPECT_FALSE(std::filesystem::exists(kept));  // removed with the request's temporary files
}

TEST(Multipart, BrokenBodiesFail) {
  struct Case {
    std::string name, body;
  };
  const Case cases[] = {
      {"no boundary at all", "just text"},
      {"unterminated part", "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue without end"},
      {"bad header line", "--B\r\nNoColonHere\r\n\r\nx\r\n--B--"},
      {"garbage after boundary", "--B garbage\r\n\r\nx\r\n--B--"},
      {"missing closing", "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFiles files;
    EXPECT_FALSE(ParseText(c.body, files));
  }
  TempFiles files;
  // A value of 100 bytes against a memory limit of 10.
  auto too_big = ParseText("--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n" + std::string(100, 'x') + "\r\n--B--",
                           files, 10);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().message(), "multipart: message too large");
}

}  // namespace
}  // namespace orvell::router
