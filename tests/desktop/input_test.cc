/*
 * Runs the click, move, type and key commands against a FakePlatform and compares the JSON result,
 * the status and the platform's log. The log holds events and pauses in the order they were made,
 * so an expected list fixes both the sequence and the waits. RunInput makes a new platform for
 * each call, so no log carries over into the next run.
 */
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "desktop/fake_platform.h"
#include "desktop/input_commands.h"

namespace orvell::desktop {
namespace {

using Log = std::vector<std::string>;

struct Posted {
  std::string json;
  int status;
  Log log;
};

// Takes the command as a function pointer, so all four commands share one path. The log is copied
// into the result because the platform ends with this call.
Posted RunInput(Outcome (*command)(Args, Platform&), std::vector<std::string> args) {
  FakePlatform platform;
  Outcome outcome = command(args, platform);
  return Posted{boost::json::serialize(outcome.json), outcome.status, platform.log};
}

TEST(DesktopInput, SingleClick) {
  Posted run = RunInput(RunClick, {"click", "10.4", "20.5"});
  // The reported coordinates are rounded, 10.4 to 10 and 20.5 to 21, while the posted events below
  // keep their fractions.
  EXPECT_EQ(run.json, R"({"ok":true,"x":10,"y":21})");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.log, (Log{"warp 10.4 20.5", "move 10.4 20.5 left", "pause 16000", "down left 10.4 20.5 1",
                          "pause 40000", "up left 10.4 20.5 1", "pause 12000"}));
}

TEST(DesktopInput, TripleClickCarriesClickStates) {
  // Options stand before and after the coordinates here, and both places must work. The last
  // number of each down and up entry is the click state, which rises from 1 to 3. The shorter
  // closing pause comes once, after the last release.
  Posted run = RunInput(RunClick, {"click", "--count", "3", "1", "2", "--button", "right"});
  EXPECT_EQ(run.log, (Log{"warp 1 2", "move 1 2 right", "pause 16000",
                          "down right 1 2 1", "pause 40000", "up right 1 2 1", "pause 40000",
                          "down right 1 2 2", "pause 40000", "up right 1 2 2", "pause 40000",
                          "down right 1 2 3", "pause 40000", "up right 1 2 3", "pause 12000"}));
}

TEST(DesktopInput, CountAndButtonTable) {
  struct Case {
    std::vector<std::string> options;
    int presses;
    std::string button;
  };
  // A count below one, or one that cannot be read, gives a single press. Button names are
  // case-sensitive, so "Right" falls back to left, as does an option without its value; "middle"
  // is logged as center.
  const Case cases[] = {
      {{}, 1, "left"},
      {{"--count", "0"}, 1, "left"},
      {{"--count", "-5"}, 1, "left"},
      {{"--count", "two"}, 1, "left"},
      {{"--count", "99999999999999999999"}, 1, "left"},  // not an integer: not given
      {{"--count", "2"}, 2, "left"},
      {{"--count", "10"}, 10, "left"},
      {{"--button", "Right"}, 1, "left"},
      {{"--button", "middle"}, 1, "center"},
      {{"--button"}, 1, "left"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"click", "5", "6"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Posted run = RunInput(RunClick, args);
    EXPECT_EQ(run.status, 0) << ::testing::PrintToString(c.options);
    int presses = 0;
    for (const std::string& entry : run.log) {
      // Only down entries are counted, since each press also logs a move, an up and pauses.
      if (entry.starts_with("down ")) {
        ++presses;
        EXPECT_TRUE(entry.starts_with("down " + c.button + " ")) << entry;
      }
    }
    EXPECT_EQ(presses, c.presses) << ::testing::PrintToString(c.options);
  }
}

TEST(DesktopInput, ClickCountAboveTheMaximumIsRefused) {
  Posted run = RunInput(RunClick, {"click", "5", "6", "--count", "11"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.json, R"({"error":"click --count must be at most 10"})");
  EXPECT_TRUE(run.log.empty());
  // This count is beyond 32 bits but still fits a 64-bit integer, so it is refused as too large.
  // The 20-digit count in the table above fits neither and is treated as not given.
  EXPECT_EQ(RunInput(RunClick, {"click", "5", "6", "--count", "100000000000"}).status, 2);
}

TEST(DesktopInput, CoordinateErrors) {
  // A coordinate must be a whole, finite number of reasonable size, with no leading space or
  // trailing letters. In the last case --count takes the 2 as its value, which leaves 3 as the
  // only coordinate.
  const std::vector<std::string> bad[] = {
      {"click"}, {"click", "1"}, {"click", "1px", "2"}, {"click", " 1", "2"}, {"click", "1", "nan"},
      {"click", "inf", "2"}, {"click", "1e300", "2"}, {"click", "--count", "2", "3"},
  };
  for (const auto& args : bad) {
    Posted run = RunInput(RunClick, args);
    EXPECT_EQ(run.status, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(run.json, R"({"error":"click needs X Y"})");
    EXPECT_TRUE(run.log.empty());
  }
  // The option word does not count as a coordinate, so at most one is left.
  Posted move = RunInput(RunMove, {"move", "--verbose", "3"});
  EXPECT_EQ(move.json, R"({"error":"move needs X Y"})");
  EXPECT_EQ(move.status, 2);
}

TEST(DesktopInput, MoveUsesTheLeftButton) {
  // A leading minus followed by a digit is a negative coordinate and not an option, and exponent
  // notation is accepted: 1e2 is 100.
  Posted run = RunInput(RunMove, {"move", "-3", "1e2"});
  EXPECT_EQ(run.json, R"({"ok":true,"x":-3,"y":100})");
  EXPECT_EQ(run.log, (Log{"warp -3 100", "move -3 100 left", "pause 12000"}));
}

TEST(DesktopInput, TypeJoinsWordsAndTypesCharacters) {
  Posted run = RunInput(RunType, {"type", "hi", "--x", "y\xCC\x86"});
  EXPECT_EQ(run.json, R"({"ok":true})");
  // The word --x is dropped and the other two are joined by a space, which is the character in the
  // entries with three blanks. The y and its combining mark go out as one piece, because they form
  // one character.
  EXPECT_EQ(run.log, (Log{"text h down", "text h up", "pause 4000", "text i down", "text i up", "pause 4000",
                          "text   down", "text   up", "pause 4000", "text y\xCC\x86 down", "text y\xCC\x86 up",
                          "pause 4000", "pause 12000"}));
  // With the option word dropped, no words remain.
  Posted empty = RunInput(RunType, {"type", "--x"});
  EXPECT_EQ(empty.json, R"({"error":"type needs text"})");
  EXPECT_EQ(empty.status, 2);
  // An empty word still counts: two empty words join to one space.
  EXPECT_EQ(RunInput(RunType, {"type", "", ""}).status, 0);
  // A single empty word joins to an empty text, which is refused.
  EXPECT_EQ(RunInput(RunType, {"type", ""}).status, 2);
}

TEST(DesktopInput, NamedKeyChords) {
  struct Case {
    std::string spec;
    std::string press;
  };
  // Modifiers are logged in a fixed order whatever the order in the spec, and synonyms such as
  // option, opt and alt merge into one. An unknown modifier is ignored, and so is the empty part
  // between two plus signs.
  const Case cases[] = {
      {"enter", "key 36 none"},
      {"CMD+Space", "key 49 cmd"},
      {"ctrl+shift+tab", "key 48 shift|ctrl"},
      {"option+opt+alt+left", "key 123 alt"},
      {"meta+command+delete", "key 51 cmd"},
      {"hyper+backspace", "key 51 none"},
      {"control++f8", "key 100 ctrl"},
      {"esc", "key 53 none"},
      {"forwarddelete", "key 117 none"},
  };
  for (const Case& c : cases) {
    Posted run = RunInput(RunKey, {"key", c.spec});
    EXPECT_EQ(run.log, (Log{c.press + " down", "pause 20000", c.press + " up", "pause 12000"})) << c.spec;
    EXPECT_EQ(run.json, R"({"ok":true})");
  }
}

TEST(DesktopInput, ShortcutPressesTheCharacterKeyWithModifiers) {
  // The capital A is lowered to a, and no shift is added for it.
  Posted run = RunInput(RunKey, {"key", "cmd+A"});
  EXPECT_EQ(run.log, (Log{"char a cmd down", "pause 20000", "char a cmd up", "pause 12000"}));
  Posted save = RunInput(RunKey, {"key", "ctrl+shift+s"});
  EXPECT_EQ(save.log, (Log{"char s shift|ctrl down", "pause 20000", "char s shift|ctrl up", "pause 12000"}));
}

TEST(DesktopInput, KeysWithoutModifiersOrLongerThanOneCharacterAreTyped) {
  EXPECT_EQ(RunInput(RunKey, {"key", "a"}).log, (Log{"text a down", "text a up", "pause 4000", "pause 12000"}));
  // Unknown modifier words set nothing: typed.
  EXPECT_EQ(RunInput(RunKey, {"key", "hyper+b"}).log,
            (Log{"text b down", "text b up", "pause 4000", "pause 12000"}));
  // "ab" is neither a named key nor a single character, so it is typed letter by letter and the
  // ctrl is not applied.
  EXPECT_EQ(RunInput(RunKey, {"key", "ctrl+ab"}).log,
            (Log{"text a down", "text a up", "pause 4000", "text b down", "text b up", "pause 4000", "pause 12000"}));
}

TEST(DesktopInput, EmptyChordPostsNothing) {
  // None of these specs names a key; the command still reports success.
  for (std::string spec : {"+", "++", ""}) {
    Posted run = RunInput(RunKey, {"key", spec});
    EXPECT_EQ(run.json, R"({"ok":true})") << spec;
    EXPECT_TRUE(run.log.empty()) << spec;
  }
}

// Status 1 marks a failure of the platform, as opposed to status 2 for wrong arguments. The
// platform is built by hand here because RunInput offers no way to set input_failure.
TEST(DesktopInput, UnavailableInputIsAFailureNotSuccess) {
  FakePlatform platform;
  platform.input_failure = "cannot open display :99";
  std::vector<std::string> args = {"click", "1", "2"};
  Outcome outcome = RunClick(args, platform);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(boost::json::serialize(outcome.json), R"({"error":"cannot open display :99"})");
  EXPECT_TRUE(platform.log.empty());
  // Argument errors still come first.
  std::vector<std::string> bad = {"type"};
  EXPECT_EQ(RunType(bad, platform).status, 2);
}

}  // namespace
}  // namespace orvell::desktop
