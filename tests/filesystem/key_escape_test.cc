// Key escaping of the local driver: what is escaped and the round trip.
#include <gtest/gtest.h>

#include "filesystem/key_escape.h"

namespace orvell::filesystem {
namespace {

// Each row is checked both ways, so escaping must lose nothing. The slash after ".." is escaped,
// which leaves "..__0x2f__x" as one ordinary name instead of a step to the parent folder.
TEST(KeyEscapeTest, EscapesOnlyWhatAPathCannotHold) {
  struct Case {
    std::string key;
    std::string escaped;
  };
  const Case cases[] = {
      {"col/rec/file.png", "col/rec/file.png"},
      {"a//b", "a/__0x2f__b"},
      {"a/", "a__0x2f__"},
      {"../x", "..__0x2f__x"},
      {"a/../b", "a/..__0x2f__b"},
      {"x\ty\n", "x__0x9__y__0xa__"},
      {std::string("nul\0byte", 8), "nul__0x0__byte"},
      {"./a", "./a"},
      {"ünï/cödé", "ünï/cödé"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeKey(c.key), c.escaped) << c.key;
    EXPECT_EQ(UnescapeKey(c.escaped), c.key) << c.escaped;
  }
}

TEST(KeyEscapeTest, UnescapeLeavesIncompleteSequences) {
  EXPECT_EQ(UnescapeKey("__0x__"), "__0x__");
  EXPECT_EQ(UnescapeKey("__0x2f_"), "__0x2f_");
  EXPECT_EQ(UnescapeKey("__0xzz__"), "__0xzz__");
  EXPECT_EQ(UnescapeKey("a__0x41__b"), "aAb");
  // 0x110000 is one past the last Unicode code point, 0x10FFFF, so it names no character and the
  // text stays as it is.
  EXPECT_EQ(UnescapeKey("__0x110000__"), "__0x110000__");
}

}  // namespace
}  // namespace orvell::filesystem
