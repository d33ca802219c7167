// The helper against a real X server: run by run_under_xvfb.sh, which starts
// a private Xvfb (320x240, 24 bits) and sets DISPLAY. A small test window
// (x_event_window) records the pointer and key events it receives.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "image_decode.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "x_display_size.h"

namespace orvell::desktop {
namespace {

using testing_support::ChildProcess;

// Core X modifier bits of a key event's state.
constexpr unsigned long ShiftMask = 1 << 0;
constexpr unsigned long ControlMask = 1 << 2;
constexpr unsigned long Mod1Mask = 1 << 3;  // Alt
constexpr unsigned long Mod4Mask = 1 << 6;  // Super

// Red, green and blue in one number: 0x33, 0x66 and 0xCC. The capture tests spell out these three
// values, so a change here must be made there too.
constexpr unsigned long kWindowColour = 0x3366CC;
constexpr int kWindowWidth = 200;
constexpr int kWindowHeight = 150;

struct EventLine {
  std::string kind;
  // The order follows the window's log lines: X and Y for a motion; button, X, Y and time for a
  // press or release; key symbol and state for a key. A "ready" line has none.
  std::vector<unsigned long> numbers;
};

// Reads the whole log again on every call. A file that does not exist yet gives an empty list, so
// polling may begin before the window has created it.
std::vector<EventLine> ParseEvents(const std::filesystem::path& file) {
  std::vector<EventLine> events;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    EventLine event;
    fields >> event.kind;
    // Key lines carry hexadecimal numbers and the others decimal ones. "key 61 40" becomes 0x61
    // and 0x40, the letter a with Super held.
    bool hex = event.kind == "key" || event.kind == "keyup";
    std::string number;
    while (fields >> number) event.numbers.push_back(std::stoul(number, nullptr, hex ? 16 : 10));
    events.push_back(std::move(event));
  }
  return events;
}

struct RunOutput {
  int status;
  boost::json::value json;
  std::string out;
};

RunOutput RunDesktop(std::vector<std::string> args) {
  args.insert(args.begin(), std::string(ORVELL_BIN_DIR) + "/orvell-desktop");
  orvell::testing::ProcessResult run = orvell::testing::RunProcess(args);
  // With an error code, parse does not throw on output that is not JSON. The json field is then
  // null, while out keeps the text for the failure message.
  boost::system::error_code error;
  boost::json::value json = boost::json::parse(run.out, error);
  return RunOutput{run.exit_code, error ? boost::json::value() : json, run.out};
}

// Gives each test its own window process and event log. The log only grows, so start_ holds the
// number of lines to pass over, and Events() returns what follows. A test that runs several
// commands calls Mark() before each one to keep their events apart.
class DesktopXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run through run_under_xvfb.sh)";
    events_path_ = dir_ / "events";
    char colour[16];
    // The window program reads its colour as hexadecimal, so the number goes out as six hex
    // digits, here 3366cc.
    std::snprintf(colour, sizeof colour, "%06lx", kWindowColour);
    window_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        std::string(ORVELL_BIN_DIR) + "/x_event_window", events_path_.string(), std::to_string(kWindowWidth),
        std::to_string(kWindowHeight), colour});
    // start_ is still 0 here, so the "ready" line itself ends the wait. The window writes it after
    // it has asked for the keyboard focus, which the key tests depend on.
    ASSERT_TRUE(WaitFor([](const std::vector<EventLine>& events) { return !events.empty(); }))
        << "the test window did not start";
    start_ = 1;  // past "ready"
  }

  // Polls the window's event log until `done` holds for the events received
  // since the last Mark(), for at most three seconds.
  bool WaitFor(const std::function<bool(const std::vector<EventLine>&)>& done) {
    // The steady clock keeps the limit right even if the system time is changed during the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done(Events())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::vector<EventLine> Events() {
    std::vector<EventLine> all = ParseEvents(events_path_);
    // This also keeps the start of the range below within the vector when nothing new has arrived.
    // With five lines in the log and start_ at 3, the last two are returned.
    if (all.size() <= start_) return {};
    return std::vector<EventLine>(all.begin() + static_cast<long>(start_), all.end());
  }

  // Forgets the events received so far.
  void Mark() {
    // Late events of the previous command, such as a key release, get time to reach the log before
    // it is counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    start_ = ParseEvents(events_path_).size();
  }

  static std::vector<EventLine> OfKind(const std::vector<EventLine>& events, std::string_view kind) {
    std::vector<EventLine> found;
    for (const EventLine& event : events) {
      // The whole word must match, so "key" does not pick up "keyup" lines.
      if (event.kind == kind) found.push_back(event);
    }
    return found;
  }

  orvell::testing::TempDir dir_;
  std::filesystem::path events_path_;
  // Declared after dir_ and so destroyed before it: the child that writes the log is stopped
  // first.
  std::unique_ptr<ChildProcess> window_;
  std::size_t start_ = 0;
};

TEST_F(DesktopXvfb, MoveReachesTheWindow) {
  // The window sits at the screen's top left corner, so its own coordinates equal screen
  // coordinates. The fraction is rounded, and 60.4 must arrive as 60.
  RunOutput run = RunDesktop({"move", "50", "60.4"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "{\"ok\":true,\"x\":50,\"y\":60}\n");
  EXPECT_TRUE(WaitFor([](const std::vector<EventLine>& events) {
    for (const EventLine& event : events) {
      if (event.kind == "motion" && event.numbers == std::vector<unsigned long>{50, 60}) return true;
    }
    return false;
  }));
}

TEST_F(DesktopXvfb, ClickButtons) {
  struct Case {
    std::vector<std::string> options;
    unsigned long button;
  };
  // X numbers the buttons 1 for left, 2 for middle and 3 for right. "Right" with a capital is not
  // recognised and gives the left button.
  const Case cases[] = {{{}, 1}, {{"--button", "right"}, 3}, {{"--button", "middle"}, 2}, {{"--button", "Right"}, 1}};
  for (const Case& c : cases) {
    Mark();
    std::vector<std::string> args = {"click", "20", "30"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunOutput run = RunDesktop(args);
    EXPECT_EQ(run.out, "{\"ok\":true,\"x\":20,\"y\":30}\n");
    // The release is the last event of a click, so once it is in the log the press is there as
    // well.
    ASSERT_TRUE(WaitFor([](const std::vector<EventLine>& events) { return !OfKind(events, "release").empty(); }));
    std::vector<EventLine> presses = OfKind(Events(), "press");
    std::vector<EventLine> releases = OfKind(Events(), "release");
    ASSERT_EQ(presses.size(), 1u);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(presses[0].numbers[0], c.button);
    EXPECT_EQ(presses[0].numbers[1], 20u);
    EXPECT_EQ(presses[0].numbers[2], 30u);
    EXPECT_EQ(releases[0].numbers[0], c.button);
  }
}

TEST_F(DesktopXvfb, DoubleClickArrivesAsOneMultiClick) {
  RunOutput run = RunDesktop({"click", "40", "40", "--count", "2"});
  EXPECT_EQ(run.status, 0);
  ASSERT_TRUE(WaitFor([](const std::vector<EventLine>& events) { return OfKind(events, "release").size() == 2; }));
  std::vector<EventLine> presses = OfKind(Events(), "press");
  ASSERT_EQ(presses.size(), 2u);
  // Same place, and well inside the usual 400 ms double-click time.
  EXPECT_EQ(presses[0].numbers[1], presses[1].numbers[1]);
  EXPECT_EQ(presses[0].numbers[2], presses[1].numbers[2]);
  // The fourth number is the X server's time in milliseconds. The limit stays well below the
  // double-click time, to leave room for a slow machine.
  EXPECT_LE(presses[1].numbers[3] - presses[0].numbers[3], 250u);
}

TEST_F(DesktopXvfb, ClickCountAboveTheMaximumPostsNothing) {
  RunOutput run = RunDesktop({"click", "40", "40", "--count", "1000000"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "{\"error\":\"click --count must be at most 10\"}\n");
  // There is no event to wait for when none is expected, so a fixed delay gives a stray press the
  // time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(OfKind(Events(), "press").empty());
}

// The key symbols of the key presses received, in order, with their state.
std::vector<std::pair<unsigned long, unsigned long>> KeyPresses(const std::vector<EventLine>& events) {
  std::vector<std::pair<unsigned long, unsigned long>> keys;
  for (const EventLine& event : events) {
    if (event.kind == "key") keys.emplace_back(event.numbers[0], event.numbers[1]);
  }
  return keys;
}

TEST_F(DesktopXvfb, TypesAsciiAndUnicodeText) {
  // Two words joined with a space; a shifted letter; Latin-1, an arrow outside
  // the keyboard map, and an emoji outside the basic plane.
  RunOutput run = RunDesktop({"type", "Hi", "\xC3\xA9\xE2\x86\x92\xF0\x9F\x98\x80"});
  EXPECT_EQ(run.out, "{\"ok\":true}\n");
  // A Latin-1 character has its code point as its key symbol. Others are 0x1000000 plus the code
  // point, so U+2192 becomes 0x1002192 and U+1F600 becomes 0x101F600.
  std::vector<unsigned long> expected = {'H', 'i', ' ', 0xE9, 0x1002192, 0x101F600};
  ASSERT_TRUE(WaitFor([&](const std::vector<EventLine>& events) {
    std::size_t typed = 0;
    // Typing the capital H may press Shift as a key of its own, which is not part of the text.
    // Each comparison adds 0 or 1 to the count.
    for (auto [keysym, state] : KeyPresses(events)) typed += keysym != 0xFFE1;  // not Shift_L
    return typed >= expected.size();
  }));
  std::vector<unsigned long> typed;
  unsigned long h_state = 0;
  for (auto [keysym, state] : KeyPresses(Events())) {
    if (keysym == 0xFFE1) continue;
    if (keysym == 'H') h_state = state;
    typed.push_back(keysym);
  }
  // The wait above also ends when too many symbols arrive, so this comparison is what catches
  // extra ones.
  EXPECT_EQ(typed, expected);
  EXPECT_TRUE(h_state & ShiftMask);
}

TEST_F(DesktopXvfb, KeyChords) {
  struct Case {
    std::string spec;
    std::vector<unsigned long> keysyms;  // any of these
    unsigned long state;                 // modifier bits that must be set
    unsigned long absent;                // and bits that must not be
  };
  // cmd arrives as Mod4 and alt as Mod1. The last case accepts either of two key symbols, because
  // a keyboard map can give Tab a different symbol while Shift is held.
  const Case cases[] = {
      {"enter", {0xFF0D}, 0, ControlMask | Mod1Mask | Mod4Mask | ShiftMask},
      {"delete", {0xFF08}, 0, ShiftMask},
      {"forwarddelete", {0xFFFF}, 0, 0},
      {"cmd+a", {'a'}, Mod4Mask, Mod1Mask | ControlMask},
      {"CMD+Space", {' '}, Mod4Mask, Mod1Mask},
      {"alt+f4", {0xFFC1}, Mod1Mask, Mod4Mask},
      {"ctrl+s", {'s'}, ControlMask, ShiftMask},
      {"ctrl+shift+tab", {0xFF09, 0xFE20}, ControlMask | ShiftMask, 0},
  };
  for (const Case& c : cases) {
    Mark();
    RunOutput run = RunDesktop({"key", c.spec});
    EXPECT_EQ(run.out, "{\"ok\":true}\n") << c.spec;
    auto is_target = [&](unsigned long keysym) {
      return std::find(c.keysyms.begin(), c.keysyms.end(), keysym) != c.keysyms.end();
    };
    // Waits for the release of the main key, by which time its press is in the log. Releases of
    // modifier keys do not end the wait.
    ASSERT_TRUE(WaitFor([&](const std::vector<EventLine>& events) {
      for (const EventLine& event : events) {
        if (event.kind == "keyup" && is_target(event.numbers[0])) return true;
      }
      return false;
    })) << c.spec;
    int presses = 0;
    for (auto [keysym, state] : KeyPresses(Events())) {
      if (!is_target(keysym)) continue;
      ++presses;
      // Every required bit must be set. Bits named in neither mask, such as a lock key's, are let
      // through.
      EXPECT_EQ(state & c.state, c.state) << c.spec;
      EXPECT_EQ(state & c.absent, 0u) << c.spec;
    }
    // A repeated or doubled press of the main key would fail here; presses of the modifiers were
    // skipped above.
    EXPECT_EQ(presses, 1) << c.spec;
  }
}

// Adds nothing to the fixture but a suite name, by which the capture tests can be selected on
// their own.
class DesktopXvfbCapture : public DesktopXvfb {};

TEST_F(DesktopXvfbCapture, PngFileHasTheScreenSizeAndTheWindowColour) {
  // The size comes from the X server, so the comparison does not depend on one screen size. A
  // width of 0 would mean that no display could be opened.
  auto [width, height] = testing_support::XDisplaySize();
  ASSERT_GT(width, 0);

  std::string out = (dir_ / "screen.png").string();
  // A display number of 3 still has to give the default screen's size and a status of 0.
  RunOutput run = RunDesktop({"capture", "--out", out, "--display", "3"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "{\"w\":" + std::to_string(width) + ",\"h\":" + std::to_string(height) + ",\"path\":\"" + out +
                         "\"}\n");
  std::ifstream in(out, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto image = testing_support::DecodePng(bytes);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, width);
  EXPECT_EQ(image->height, height);
  EXPECT_EQ(image->Pixel(10, 10), (std::vector<int>{0x33, 0x66, 0xCC}));
  // The last pixel inside the window, (199, 149). PNG loses nothing, so both colours must match
  // exactly.
  EXPECT_EQ(image->Pixel(kWindowWidth - 1, kWindowHeight - 1), (std::vector<int>{0x33, 0x66, 0xCC}));
}

TEST_F(DesktopXvfbCapture, InlineJpeg) {
  // The capital letters show that the format name is not case-sensitive. Without --out the image
  // comes back as Base64 in the "data" field.
  RunOutput run = RunDesktop({"capture", "--format", "JPEG", "--quality", "90"});
  ASSERT_EQ(run.status, 0) << run.out;
  const boost::json::object& json = run.json.as_object();
  auto image = testing_support::DecodeJpeg(testing_support::DecodeBase64(json.at("data").as_string()));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, json.at("w").as_int64());
  EXPECT_EQ(image->height, json.at("h").as_int64());
  std::vector<int> pixel = image->Pixel(50, 50);
  std::vector<int> expected = {0x33, 0x66, 0xCC};
  // JPEG is lossy, so each channel may differ from the painted colour by up to 8.
  for (int channel = 0; channel < 3; ++channel) EXPECT_NEAR(pixel[channel], expected[channel], 8);
}

TEST_F(DesktopXvfbCapture, WriteFailureIsReported) {
  // The directory "missing" is never created, so the file cannot be opened for writing.
  std::string out = (dir_ / "missing" / "screen.png").string();
  RunOutput run = RunDesktop({"capture", "--out", out});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "{\"error\":\"failed to write " + out + ": no such file or directory\"}\n");
}

TEST_F(DesktopXvfb, SnapshotTargetsTheFocusedWindowsProcess) {
  RunOutput run = RunDesktop({"ax-snapshot"});
  ASSERT_EQ(run.status, 0) << run.out;
  const boost::json::object& json = run.json.as_object();
  // The window sets its process id as a property and holds the focus, so the snapshot must name
  // the child started in SetUp.
  EXPECT_EQ(json.at("pid").as_int64(), window_->pid());
  // The raw X window offers no accessibility tree.
  EXPECT_EQ(json.at("elements").as_array().size(), 0u);
  // These numbers hold only on the 320x240 screen that the run script sets up.
  EXPECT_EQ(json.at("display").as_object().at("w").as_int64(), 320);
  EXPECT_EQ(json.at("display").as_object().at("h").as_int64(), 240);
}

TEST_F(DesktopXvfb, InputWithoutADisplayFails) {
  std::vector<std::string> args = {std::string(ORVELL_BIN_DIR) + "/orvell-desktop", "click", "1", "2"};
  orvell::testing::ProcessOptions options;
  // The first run has no DISPLAY at all, and the second names a display on which no server is
  // expected. Both must end with status 1, but capture answers with its general failure message
  // and does not mention the display.
  options.unset = {"DISPLAY"};
  orvell::testing::ProcessResult run = orvell::testing::RunProcess(args, options);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "{\"error\":\"cannot open display: DISPLAY is not set\"}\n");
  options.env = {"DISPLAY=:9999"};
  options.unset = {};
  run = orvell::testing::RunProcess({std::string(ORVELL_BIN_DIR) + "/orvell-desktop", "capture"}, options);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "{\"error\":\"screen capture failed \xE2\x80\x94 grant Screen Recording to Yarrin Orvell\"}\n");
}

}  // namespace
}  // namespace orvell::desktop
