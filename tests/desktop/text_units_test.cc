#include "desktop/text_units.h"

#include <gtest/gtest.h>

namespace orvell::desktop {
namespace {

TEST(DesktopTextUnits, CharactersAreGraphemeClusters) {
  // e + combining acute, a flag (two regional indicators), a family emoji
  // joined with zero-width joiners, and CR LF each count as one character.
  std::string text = "e\xCC\x81\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"
                     "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
                     "\r\nx";
  std::vector<std::u16string> characters = SplitCharacters(text);
  ASSERT_EQ(characters.size(), 5u);
  EXPECT_EQ(characters[0], u"e\u0301");
  EXPECT_EQ(characters[3], u"\r\n");
  EXPECT_EQ(characters[4], u"x");
}

TEST(DesktopTextUnits, TruncateKeepsWholeCharacters) {
  std::string accented;
  for (int i = 0; i < 200; ++i) accented += "e\xCC\x81";  // 3 bytes, 1 character
  std::string cut = TruncateCharacters(accented, 160);
  EXPECT_EQ(cut.size(), 160u * 3);
  EXPECT_EQ(TruncateCharacters("short", 160), "short");
  EXPECT_EQ(TruncateCharacters("", 160), "");
  EXPECT_EQ(TruncateCharacters("abcdef", 3), "abc");
}

TEST(DesktopTextUnits, LowercaseIsUnicodeAware) {
  EXPECT_EQ(Lowercase("CMD+Space"), "cmd+space");
  EXPECT_EQ(Lowercase("\xC3\x89"), "\xC3\xA9");  // É -> é
}

TEST(DesktopTextUnits, CodePointsJoinSurrogatePairs) {
  EXPECT_EQ(CodePoints(u"a\U0001F600"), U"a\U0001F600");
  EXPECT_EQ(CodePoints(std::u16string(1, char16_t(0xD800))), U"\uFFFD");
}

}  // namespace
}  // namespace orvell::desktop
