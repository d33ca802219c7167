// The plain standard-error logger used before the stored logger exists.

#include <cstdio>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "logs/logger.h"
#include "logs/text_handler.h"

namespace orvell::logs {
namespace {

std::string ReadAll(std::FILE* file) {
  // The file is still open from writing; repositioning is what allows a switch to reading on the
  // same stream, and it also writes out buffered text.
  std::rewind(file);
  std::string text;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

TEST(TextHandlerTest, WritesOneDatedLinePerEnabledRecord) {
  // The system removes this file when it is closed, so the text is read before fclose.
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  Logger logger(std::make_shared<TextHandler>(file, kLevelInfo));
  logger.Debug("hidden");
  // "a" is added before the group and stays bare, while later attributes get the "g." prefix. A
  // value with a space is quoted, and an error is written as its message.
  logger.With({{"a", 1}}).WithGroup("g").With({{"b", "two words"}}).Warn("Careful", {{"c", true}, {"e", Error("x")}});
  logger.Log(3, "odd");
  std::string text = ReadAll(file);
  std::fclose(file);

  static const std::regex kLine(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)$)");
  std::vector<std::string> bodies;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, kLine)) << line;
    // Keeps just the part after the date and time, which change with every run.
    bodies.push_back(match[1]);
    start = end + 1;
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{R"(WARN Careful a=1 g.b="two words" g.c=true g.e=x)", "LEVEL(3) odd"}));
}

}  // namespace
}  // namespace orvell::logs
