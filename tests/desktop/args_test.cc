/*
 * Pins down how the command line is read: option values, flags, positional words and numbers. The
 * functions work on the whole argument list, whose first entry is the command name, and report a
 * missing or malformed value as nullopt, so a caller can choose its own default.
 */
#include "desktop/args.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace orvell::desktop {
namespace {

TEST(DesktopArgs, OptionValueIsTheArgumentAfterTheFirstMatch) {
  std::vector<std::string> args = {"click", "--count", "2", "5", "--count", "3", "--button"};
  // The option occurs twice and the first one counts, so the later "3" is ignored.
  EXPECT_EQ(OptionValue(args, "--count"), "2");
  EXPECT_EQ(OptionValue(args, "--button"), std::nullopt);  // last argument: no value
  EXPECT_EQ(OptionValue(args, "--out"), std::nullopt);
  EXPECT_TRUE(HasFlag(args, "--button"));
  EXPECT_FALSE(HasFlag(args, "--all"));
}

TEST(DesktopArgs, PositionalsSkipOptionsAndTheirValues) {
  static constexpr std::array<std::string_view, 2> kClickOptions = {"--button", "--count"};
  std::vector<std::string> click = {"click", "--button", "right", "10", "--verbose", "20", "--count", "2"};
  // The command name is skipped. "--button" and "--count" are listed as taking a value, so "right"
  // and "2" go with them, while the unlisted "--verbose" drops only itself.
  EXPECT_EQ(Positionals(click, kClickOptions), (std::vector<std::string_view>{"10", "20"}));
  // Without value options, "--x" is dropped but the word after it stays.
  std::vector<std::string> type = {"type", "--x", "hello", "world"};
  EXPECT_EQ(Positionals(type), (std::vector<std::string_view>{"hello", "world"}));
  std::vector<std::string> dash = {"type", "-", "-x"};
  // Only words that start with two dashes are options, so "-" and "-x" can be typed as text.
  EXPECT_EQ(Positionals(dash), (std::vector<std::string_view>{"-", "-x"}));
}

TEST(DesktopArgs, IntegerTable) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> value;
  };
  // The whole text must be a number with at most one sign. Both 64-bit limits parse, and one step
  // beyond either gives nothing instead of a clamped value.
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"+7", 7},
      {"-3", -3},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"1.5", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"+-1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseInteger(c.text), c.value) << "'" << c.text << "'";
}

TEST(DesktopArgs, DecimalTable) {
  struct Case {
    std::string text;
    std::optional<double> value;
  };
  // Unlike ParseInteger, this accepts hexadecimal, so "0x10" is 16 here. Space before or after the
  // number is still refused.
  const Case cases[] = {
      {"12", 12.0},   {"12.5", 12.5},       {"-3", -3.0},        {"1e3", 1000.0},
      {"+4", 4.0},    {".5", 0.5},          {"0x10", 16.0},      {"12px", std::nullopt},
      {" 12", std::nullopt}, {"\t12", std::nullopt}, {"", std::nullopt}, {"12 ", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.value) << "'" << c.text << "'";
}

}  // namespace
}  // namespace orvell::desktop
