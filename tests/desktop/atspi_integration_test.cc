// The accessibility snapshot against a real GTK window over AT-SPI: run by
// run_under_xvfb.sh --dbus, which gives a private Xvfb and a private D-Bus
// session bus on which the accessibility bus is started on demand.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "child_process.h"
#include "support/process.h"

namespace orvell::desktop {
namespace {

using testing_support::ChildProcess;

// `out` keeps the raw text beside the parsed `json`, for exact comparison and for failure
// messages.
struct RunOutput {
  int status;
  boost::json::value json;
  std::string out;
};

// Starts the built program as a child process and waits for its result. Output that is not JSON
// leaves `json` null instead of throwing, which the polling in SetUpTestSuite relies on.
RunOutput RunDesktop(std::vector<std::string> args) {
  args.insert(args.begin(), std::string(ORVELL_BIN_DIR) + "/orvell-desktop");
  orvell::testing::ProcessResult run = orvell::testing::RunProcess(args);
  boost::system::error_code error;
  boost::json::value json = boost::json::parse(run.out, error);
  return RunOutput{run.exit_code, error ? boost::json::value() : json, run.out};
}

// The first element with `role` and `name`, or null.
const boost::json::object* FindElement(const boost::json::value& snapshot, std::string_view role,
                                       std::string_view name) {
  // at() throws when "elements" is absent, so this must be given a successful snapshot. The
  // returned pointer refers into that snapshot and is valid only as long as it lives.
  for (const boost::json::value& element : snapshot.at("elements").as_array()) {
    const boost::json::object& object = element.as_object();
    if (object.at("role").as_string() == role && object.at("name").as_string() == name) return &object;
  }
  return nullptr;
}

class DesktopAtspi : public ::testing::Test {
 protected:
  // One window serves the whole suite. Without a display or session bus none is started, window_
  // stays null and SetUp skips each test.
  static void SetUpTestSuite() {
    if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return;
    window_ = new ChildProcess({std::string(ORVELL_BIN_DIR) + "/gtk_test_window"});
    // The window registers on the accessibility bus shortly after it starts.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls until the snapshot shows at least three elements, since an early one may find the
    // application but not yet its widgets. The loop ends early if the window exits. Running out of
    // time is no failure here: the tests then report what is missing.
    while (std::chrono::steady_clock::now() < deadline && window_->running()) {
      RunOutput run = RunDesktop({"ax-snapshot", "--pid", std::to_string(window_->pid())});
      if (run.status == 0 && run.json.is_object() && run.json.at("elements").as_array().size() >= 3) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // Deleting null does nothing, so this also holds when the suite was skipped.
  static void TearDownTestSuite() {
    delete window_;
    window_ = nullptr;
  }

  void SetUp() override {
    if (window_ == nullptr) GTEST_SKIP() << "needs DISPLAY and a session bus (run through run_under_xvfb.sh --dbus)";
    // Tells a window that has exited from a wrong snapshot. A fatal failure in SetUp also keeps
    // the test body from running.
    ASSERT_TRUE(window_->running()) << "the GTK test window exited";
  }

  static std::string Pid() { return std::to_string(window_->pid()); }

  static ChildProcess* window_;
};

ChildProcess* DesktopAtspi::window_ = nullptr;

TEST_F(DesktopAtspi, TrustedWhenTheBusAnswers) {
  // Compares the raw output, so the key, the spacing and the closing newline are all fixed.
  EXPECT_EQ(RunDesktop({"ax-trust"}).out, "{\"trusted\":true}\n");
}

TEST_F(DesktopAtspi, SnapshotOfTheWindow) {
  RunOutput run = RunDesktop({"ax-snapshot", "--pid", Pid()});
  ASSERT_EQ(run.status, 0) << run.out;
  const boost::json::object& json = run.json.as_object();
  EXPECT_EQ(json.at("app").as_string(), "orvell-gtk-test-window");
  EXPECT_EQ(json.at("pid").as_int64(), window_->pid());

  const boost::json::object* button = FindElement(run.json, "button", "Press me");
  ASSERT_NE(button, nullptr) << run.out;
  EXPECT_EQ(boost::json::serialize(button->at("actions")), R"(["AXPress"])");
  // References count from 1 over the reported elements, so the button must be the first one
  // reported.
  EXPECT_EQ(button->at("ref").as_int64(), 1);
  EXPECT_GT(button->at("w").as_int64(), 0);
  EXPECT_GT(button->at("h").as_int64(), 0);

  // The entry has no title: its text is its name, and so no separate value.
  const boost::json::object* entry = FindElement(run.json, "textfield", "typed text");
  ASSERT_NE(entry, nullptr) << run.out;
  EXPECT_FALSE(entry->contains("value"));

  const boost::json::object* check = FindElement(run.json, "checkbox", "Check me");
  ASSERT_NE(check, nullptr) << run.out;
  // The checked state arrives as the text "1", not as a JSON number or boolean.
  EXPECT_EQ(check->at("value").as_string(), "1");

  // A label is not actionable.
  EXPECT_EQ(FindElement(run.json, "statictext", "Static label"), nullptr);
}

TEST_F(DesktopAtspi, AllModeAddsNamedElements) {
  RunOutput run = RunDesktop({"ax-snapshot", "--pid", Pid(), "--all"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(FindElement(run.json, "statictext", "Static label"), nullptr) << run.out;
  EXPECT_NE(FindElement(run.json, "window", "Orvell AX Test Window"), nullptr) << run.out;
}

TEST_F(DesktopAtspi, TargetByExecutableOrApplicationName) {
  // The same window must be found by the file name of its program and by the name it gives itself,
  // which differ in underscores and dashes.
  for (std::string app : {"gtk_test_window", "orvell-gtk-test-window"}) {
    RunOutput run = RunDesktop({"ax-snapshot", "--app", app, "--max", "1"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.json.at("pid").as_int64(), window_->pid()) << app;
    EXPECT_EQ(run.json.at("elements").as_array().size(), 1u) << app;
  }
  RunOutput missing = RunDesktop({"ax-snapshot", "--app", "no-such-app"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "{\"error\":\"no running app matching no-such-app\"}\n");
}

TEST_F(DesktopAtspi, TypedTextReachesTheEntry) {
  RunOutput before = RunDesktop({"ax-snapshot", "--pid", Pid()});
  const boost::json::object* entry = FindElement(before.json, "textfield", "typed text");
  ASSERT_NE(entry, nullptr) << before.out;
  // Aims at the middle of the entry: with x 100 and w 60 the click lands at 130. This works only
  // if snapshot frames and clicks share one coordinate system.
  std::string x = std::to_string(entry->at("x").as_int64() + entry->at("w").as_int64() / 2);
  std::string y = std::to_string(entry->at("y").as_int64() + entry->at("h").as_int64() / 2);
  ASSERT_EQ(RunDesktop({"click", x, y}).status, 0);
  // The click may put the caret inside the existing text, so it is moved to the end first.
  // Otherwise " and more" could land in the middle.
  ASSERT_EQ(RunDesktop({"key", "end"}).status, 0);
  ASSERT_EQ(RunDesktop({"type", " and more"}).status, 0);
  bool found = false;
  std::string last;
  // The keys reach the window after the command has returned, so the entry is read up to 30 times
  // with 100 ms pauses. The last output is kept to explain a failure.
  for (int attempt = 0; attempt < 30 && !found; ++attempt) {
    RunOutput after = RunDesktop({"ax-snapshot", "--pid", Pid()});
    last = after.out;
    found = FindElement(after.json, "textfield", "typed text and more") != nullptr;
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(found) << last;
}

}  // namespace
}  // namespace orvell::desktop
