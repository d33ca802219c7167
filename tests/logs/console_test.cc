// The development console form of log entries, with and without colour.

#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logs/console.h"
#include "logs/level.h"

namespace orvell::logs {
namespace {

// Only the level, message and data are filled in; the other fields keep their defaults. The pairs
// go into data one by one through Set, in the order the case lists them.
Log Entry(int level, std::string message, std::vector<std::pair<std::string, boost::json::value>> data = {}) {
  Log log;
  log.level = level;
  log.message = std::move(message);
  for (auto& [key, value] : data) log.data.Set(key, value);
  return log;
}

TEST(ConsoleTest, FormatsEntriesWithoutColour) {
  struct Case {
    const char* name;
    Log log;
    const char* text;
  };
  // A plain entry prints its whole data as JSON under the message. An entry whose type is
  // "request" prints the error there instead, with the details nested one step deeper, so the 404
  // status in the details case does not show up. Null details add no line, and a request without
  // an error adds no second line. A level without a name, such as 2, is printed as its number in
  // brackets.
  const std::vector<Case> cases = {
      {"debug", Entry(kLevelDebug, "hello"), "DEBUG hello\n"},
      {"info with data", Entry(kLevelInfo, "saved", {{"id", "abc"}, {"n", 2}}),
       "INFO saved\n└─ {\"id\":\"abc\",\"n\":2}\n"},
      {"warn", Entry(kLevelWarn, "careful"), "WARN careful\n"},
      {"error", Entry(kLevelError, "boom"), "ERROR boom\n"},
      {"other level", Entry(2, "custom"), "[2] custom\n"},
      {"request with error and details",
       Entry(kLevelError, "GET /api/x",
             {{"type", "request"}, {"error", "Not found."}, {"details", "sql: no rows"}, {"status", 404}}),
       "ERROR GET /api/x\n└─ Not found.\n   └─ sql: no rows\n"},
      {"request with null details",
       Entry(kLevelError, "GET /api/x", {{"type", "request"}, {"error", "Bad."}, {"details", nullptr}}),
       "ERROR GET /api/x\n└─ Bad.\n"},
      {"successful request shows no data", Entry(kLevelInfo, "GET /api/health", {{"type", "request"}, {"status", 200}}),
       "INFO GET /api/health\n"},
  };
  // The rows share one assertion, so the name tells which of them failed.
  for (const auto& c : cases) EXPECT_EQ(FormatConsoleLog(c.log, false), c.text) << c.name;
}

TEST(ConsoleTest, ColoursLabelMessageAndData) {
  // The label and its trailing space form one bold run and the message a second run; each ends
  // with a reset, and the newline comes after the last reset.
  EXPECT_EQ(FormatConsoleLog(Entry(kLevelDebug, "d"), true), "\x1b[1;90mDEBUG \x1b[0m\x1b[37md\x1b[0m\n");
  EXPECT_EQ(FormatConsoleLog(Entry(kLevelInfo, "i"), true), "\x1b[1;37mINFO \x1b[0m\x1b[37mi\x1b[0m\n");
  EXPECT_EQ(FormatConsoleLog(Entry(kLevelWarn, "w"), true), "\x1b[1;33mWARN \x1b[0m\x1b[33mw\x1b[0m\n");
  EXPECT_EQ(FormatConsoleLog(Entry(kLevelError, "e"), true), "\x1b[1;31mERROR \x1b[0m\x1b[31me\x1b[0m\n");
  // A level without a name gets cyan (36) for both the label and the message.
  EXPECT_EQ(FormatConsoleLog(Entry(-1, "o"), true), "\x1b[1;36m[-1] \x1b[0m\x1b[36mo\x1b[0m\n");
  // The data line opens its own grey (90) run after the newline, so no colour carries over from
  // one line to the next.
  EXPECT_EQ(FormatConsoleLog(Entry(kLevelInfo, "i", {{"a", 1}}), true),
            "\x1b[1;37mINFO \x1b[0m\x1b[37mi\x1b[0m\n\x1b[90m└─ {\"a\":1}\x1b[0m\n");
  // The error of a request is bright red (91) where ordinary data is grey.
  EXPECT_EQ(FormatConsoleLog(Entry(kLevelError, "r", {{"type", "request"}, {"error", "x"}}), true),
            "\x1b[1;31mERROR \x1b[0m\x1b[31mr\x1b[0m\n\x1b[91m└─ x\x1b[0m\n");
}

// Restores an environment variable when the test ends.
class ScopedEnv {
 public:
  // A null value means the variable is to be absent during the test. The name is kept as a
  // pointer, so it must outlive the object, as the literals used below do.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied because the pointer from getenv may stop being valid once setenv
    // runs.
    if (const char* old = getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    // An empty optional means the variable did not exist, which differs from one that was set to
    // an empty string.
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ConsoleTest, ColourIsOffForNoColorDumbTerminalsAndPipes) {
  {
    ScopedEnv no_color("NO_COLOR", "1");
    ScopedEnv term("TERM", "xterm");
    EXPECT_FALSE(ConsoleColorEnabled());
  }
  {
    ScopedEnv no_color("NO_COLOR", nullptr);
    ScopedEnv term("TERM", "dumb");
    EXPECT_FALSE(ConsoleColorEnabled());
  }
  {
    // Under the test runner standard output is not a terminal unless run by
    // hand from one; colour then follows the terminal check alone.
    ScopedEnv no_color("NO_COLOR", "");
    ScopedEnv term("TERM", "xterm");
    // An empty NO_COLOR counts as not set, unlike the "1" in the first block.
    EXPECT_EQ(ConsoleColorEnabled(), isatty(STDOUT_FILENO) != 0);
  }
}

}  // namespace
}  // namespace orvell::logs
