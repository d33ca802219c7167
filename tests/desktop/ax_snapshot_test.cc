/*
 * Runs the snapshot command in process against a fake platform, so the accessibility tree, the
 * running applications and the frontmost one are set by each test. A test adds nodes to the
 * window, runs the command through Snapshot() or Elements(), and compares the JSON. Together the
 * tests fix which application is chosen, which nodes are reported and in what order, how names and
 * values are derived, and where the walk stops.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "desktop/ax_commands.h"
#include "desktop/fake_platform.h"

namespace orvell::desktop {
namespace {

// A platform with one application (pid 42, "Notes", "com.example.notes")
// whose window holds the nodes a test adds to `window`.
class DesktopSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_.apps = {{7, "Other", "com.example.other"}, {42, "Notes", "com.example.notes"}};
    // With no target arguments the command must pick this application, which is the second in the
    // list, not the first.
    platform_.frontmost = 42;
    app_ = MakeFakeNode("AXApplication", "Notes", {0, 0}, {1440, 900});
    // The window hangs in the application's tree and is also kept here, so nodes added later show
    // up in the next snapshot.
    window_ = app_->Add(MakeFakeNode("AXWindow", "Untitled", {0, 0}, {800, 600}));
    platform_.trees[42] = app_;
  }

  // Puts the command name first, as on a real command line, so tests pass only the options.
  Outcome Snapshot(std::vector<std::string> args, const SnapshotLimits& limits = {}) {
    args.insert(args.begin(), "ax-snapshot");
    return RunAxSnapshot(args, platform_, limits);
  }

  // Returns only the element list as text, which makes the order of elements and keys part of each
  // comparison.
  std::string Elements(std::vector<std::string> args, const SnapshotLimits& limits = {}) {
    Outcome outcome = Snapshot(std::move(args), limits);
    EXPECT_EQ(outcome.status, 0);
    return boost::json::serialize(outcome.json["elements"]);
  }

  FakePlatform platform_;
  std::shared_ptr<FakeNode> app_;
  std::shared_ptr<FakeNode> window_;
};

TEST_F(DesktopSnapshot, ReportsActionableElementsWithAllKeys) {
  // Frames are rounded to whole numbers: 10.4 becomes 10, 20.6 becomes 21 and a width of 100.5
  // becomes 101.
  auto field = window_->Add(MakeFakeNode("AXTextField", "Search", {10.4, 20.6}, {100.5, 22}));
  field->attributes["AXValue"] = std::string("query");
  // AXShowDefaultUI is filtered out, and the other two keep the order in which the node gives
  // them.
  field->actions = {"AXShowDefaultUI", "AXConfirm", "AXPress"};
  window_->Add(MakeFakeNode("AXStaticText", "Label"));
  Outcome outcome = Snapshot({});
  EXPECT_EQ(boost::json::serialize(outcome.json),
            R"({"app":"Notes","pid":42,"display":{"w":1440,"h":900},"elements":[)"
            R"({"ref":1,"role":"textfield","name":"Search","x":10,"y":21,"w":101,"h":22,)"
            R"("value":"query","actions":["AXConfirm","AXPress"]}]})");
}

TEST_F(DesktopSnapshot, AllModeAddsNamedElementsOnly) {
  window_->Add(MakeFakeNode("AXStaticText", "Label"));
  window_->Add(MakeFakeNode("AXStaticText", ""));
  window_->Add(MakeFakeNode("AXButton", ""));
  // A button is reported even with an empty name, because its role alone makes it actionable. The
  // static texts are not.
  EXPECT_EQ(Elements({}), R"([{"ref":1,"role":"button","name":"","x":10,"y":20,"w":30,"h":40}])");
  // With --all the application and window (named) come first, breadth first.
  EXPECT_EQ(Elements({"--all"}),
            R"([{"ref":1,"role":"application","name":"Notes","x":0,"y":0,"w":1440,"h":900},)"
            R"({"ref":2,"role":"window","name":"Untitled","x":0,"y":0,"w":800,"h":600},)"
            R"({"ref":3,"role":"statictext","name":"Label","x":10,"y":20,"w":30,"h":40},)"
            R"({"ref":4,"role":"button","name":"","x":10,"y":20,"w":30,"h":40}])");
}

TEST_F(DesktopSnapshot, DisplayNameFallsThroughTheAttributes) {
  struct Case {
    std::vector<std::pair<std::string, AxValue>> attributes;
    std::string name;
    bool has_value;
  };
  // The name is the first non-empty one of title, description, help, value and role description.
  // Numbers are written without a needless fraction, so 3.0 gives "3".
  const Case cases[] = {
      {{{"AXTitle", std::string("T")}, {"AXDescription", std::string("D")}}, "T", false},
      {{{"AXTitle", std::string("")}, {"AXDescription", std::string("D")}}, "D", false},
      {{{"AXHelp", std::string("H")}, {"AXRoleDescription", std::string("R")}}, "H", false},
      // The value as the name: equal to it, so no "value" key.
      {{{"AXValue", std::string("V")}, {"AXRoleDescription", std::string("R")}}, "V", false},
      {{{"AXValue", 3.0}}, "3", false},
      {{{"AXRoleDescription", std::string("R")}}, "R", false},
      {{{"AXTitle", std::string("T")}, {"AXValue", 0.5}}, "T", true},
      {{{"AXTitle", 12.0}}, "12", false},
  };
  for (const Case& c : cases) {
    // Drops the node of the previous case, so that at(0) below is the current one.
    window_->children.clear();
    auto node = window_->Add(MakeFakeNode("AXCheckBox"));
    for (const auto& [key, value] : c.attributes) node->attributes[key] = value;
    Outcome outcome = Snapshot({});
    auto& element = outcome.json["elements"].as_array().at(0).as_object();
    EXPECT_EQ(element["name"].as_string(), c.name);
    EXPECT_EQ(element.contains("value"), c.has_value) << c.name;
  }
}

TEST_F(DesktopSnapshot, ValueEqualToTitleIsLeftOut) {
  auto node = window_->Add(MakeFakeNode("AXTextField", "same"));
  node->attributes["AXValue"] = std::string("same");
  EXPECT_EQ(Elements({}), R"([{"ref":1,"role":"textfield","name":"same","x":10,"y":20,"w":30,"h":40}])");
}

TEST_F(DesktopSnapshot, PressLikeActionMakesAnyRoleActionable) {
  auto node = window_->Add(MakeFakeNode("AXImage", "logo"));
  // Showing a menu counts as an action a user can trigger, so the image is reported. Scrolling
  // into view does not count, so the second image is left out.
  node->actions = {"AXShowMenu"};
  auto plain = window_->Add(MakeFakeNode("AXImage", "decor"));
  plain->actions = {"AXScrollToVisible"};
  EXPECT_EQ(Elements({}),
            R"([{"ref":1,"role":"image","name":"logo","x":10,"y":20,"w":30,"h":40,"actions":["AXShowMenu"]}])");
}

TEST_F(DesktopSnapshot, SkipsElementsWithoutRoleFrameOrSize) {
  auto no_role = window_->Add(MakeFakeNode("AXButton", "no role"));
  // A node without a role is not reported, but its children are still visited. The walk is breadth
  // first, so that child comes after all the window's direct children and gets ref 2.
  no_role->attributes.erase("AXRole");
  no_role->Add(MakeFakeNode("AXButton", "child of roleless"));  // still walked
  // A side of 0.5 is too small and 0.51 is enough: "just" is reported with both sides rounded up
  // to 1.
  window_->Add(MakeFakeNode("AXButton", "thin", {0, 0}, {0.5, 10}));
  window_->Add(MakeFakeNode("AXButton", "flat", {0, 0}, {10, 0.5}));
  window_->Add(MakeFakeNode("AXButton", "just", {0, 0}, {0.51, 0.51}));
  auto no_position = window_->Add(MakeFakeNode("AXButton", "nowhere"));
  no_position->position.reset();
  auto no_size = window_->Add(MakeFakeNode("AXButton", "sizeless"));
  no_size->extent.reset();
  // A coordinate of 1e30 does not fit an integer, so the element is dropped rather than converted,
  // which would be undefined behavior.
  window_->Add(MakeFakeNode("AXButton", "huge", {1e30, 0}, {10, 10}));
  EXPECT_EQ(Elements({}), R"([{"ref":1,"role":"button","name":"just","x":0,"y":0,"w":1,"h":1},)"
                          R"({"ref":2,"role":"button","name":"child of roleless","x":10,"y":20,"w":30,"h":40}])");
}

TEST_F(DesktopSnapshot, MaxLimitsTheOutput) {
  for (int i = 0; i < 5; ++i) window_->Add(MakeFakeNode("AXButton", "b" + std::to_string(i)));
  struct Case {
    std::string max;
    std::size_t count;
  };
  // A negative limit acts as zero. Text that is no number, or a number too large for 64 bits,
  // falls back to the default, which is above the five buttons here.
  const Case cases[] = {{"2", 2}, {"0", 0}, {"-1", 0}, {"x", 5}, {"+3", 3}, {"99999999999999999999", 5}};
  for (const Case& c : cases) {
    Outcome outcome = Snapshot({"--max", c.max});
    EXPECT_EQ(outcome.json["elements"].as_array().size(), c.count) << c.max;
  }
  SnapshotLimits small;
  // Without --max the default from the limits applies, so one of the five buttons is cut off.
  small.default_max = 4;
  EXPECT_EQ(Snapshot({}, small).json["elements"].as_array().size(), 4u);
}

TEST_F(DesktopSnapshot, StopsAfterExaminingTheLimit) {
  // 7000 unreported static texts before one button: the button is never reached.
  for (int i = 0; i < 7000; ++i) window_->Add(MakeFakeNode("AXStaticText"));
  window_->Add(MakeFakeNode("AXButton", "late"));
  EXPECT_EQ(Elements({}), "[]");
  // The limit counts nodes examined, not nodes reported: the application and the window use up two
  // of the 6000.
  EXPECT_EQ(platform_.children_reads, 6000);
  // Leaves 5900 texts, so with the application and the window before them the button is node 5903,
  // within the limit.
  window_->children.erase(window_->children.begin(), window_->children.begin() + 1100);
  platform_.children_reads = 0;
  EXPECT_EQ(Elements({}), R"([{"ref":1,"role":"button","name":"late","x":10,"y":20,"w":30,"h":40}])");
}

TEST_F(DesktopSnapshot, NamesAndValuesKeep160Characters) {
  std::string long_name;
  for (int i = 0; i < 170; ++i) long_name += "\xC3\xA9";  // é, 2 bytes
  std::string long_value(400, 'v');
  auto node = window_->Add(MakeFakeNode("AXTextArea", long_name));
  node->attributes["AXValue"] = long_value;
  Outcome outcome = Snapshot({});
  auto& element = outcome.json["elements"].as_array().at(0).as_object();
  // The cut counts characters, not bytes: 160 two-byte characters make 320 bytes, and none is
  // split.
  EXPECT_EQ(element["name"].as_string().size(), 320u);
  EXPECT_EQ(element["value"].as_string(), std::string(160, 'v'));
}

TEST_F(DesktopSnapshot, ValueThatDiffersOnlyAfterTheCutIsKept) {
  // Compared in full, then cut: equal prefixes still give a value.
  std::string name(170, 'a');
  // The two texts first differ at character 166, beyond the cut, so the output shows the same 160
  // letters as name and value.
  std::string value = std::string(165, 'a') + "b";
  auto node = window_->Add(MakeFakeNode("AXTextField", name));
  node->attributes["AXValue"] = value;
  Outcome outcome = Snapshot({});
  EXPECT_TRUE(outcome.json["elements"].as_array().at(0).as_object().contains("value"));
}

TEST_F(DesktopSnapshot, TargetChoice) {
  platform_.trees[7] = MakeFakeNode("AXApplication", "Other");
  struct Case {
    std::vector<std::string> args;
    std::string app;
    std::int64_t pid;
  };
  // A valid --pid comes first, then --app, then the frontmost application. An unusable pid is
  // passed over, so "abc" together with --app Other still selects pid 7.
  const Case cases[] = {
      {{}, "Notes", 42},
      {{"--pid", "7"}, "Other", 7},
      {{"--pid", "12345"}, "", 12345},           // not checked, not running
      {{"--pid", "abc", "--app", "Other"}, "Other", 7},
      {{"--pid", "4294967296"}, "Notes", 42},    // outside 32 bits: frontmost
      {{"--pid", "abc"}, "Notes", 42},
      {{"--app", "com.example.other"}, "Other", 7},
      {{"--app", "Notes"}, "Notes", 42},
      {{"--app"}, "Notes", 42},                  // no value: frontmost
  };
  for (const Case& c : cases) {
    Outcome outcome = Snapshot(c.args);
    EXPECT_EQ(outcome.status, 0) << ::testing::PrintToString(c.args);
    EXPECT_EQ(outcome.json["app"].as_string(), c.app) << ::testing::PrintToString(c.args);
    EXPECT_EQ(outcome.json["pid"].as_int64(), c.pid) << ::testing::PrintToString(c.args);
  }
}

TEST_F(DesktopSnapshot, BundleIdentifierIsComparedFirstForEachApplication) {
  // The first app's name equals the second app's bundle id: the first app wins
  // because applications are examined in order.
  platform_.apps = {{1, "com.example.two", "com.example.one"}, {2, "Two", "com.example.two"}};
  // Searching all bundle identifiers before any name would give 2 here.
  EXPECT_EQ(Snapshot({"--app", "com.example.two"}).json["pid"].as_int64(), 1);
}

TEST_F(DesktopSnapshot, TargetFailures) {
  // A name that matches nothing is an error, although a frontmost application exists: only a
  // missing value falls back to it.
  Outcome missing = Snapshot({"--app", "Nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(boost::json::serialize(missing.json), R"({"error":"no running app matching Nope"})");
  platform_.frontmost.reset();
  Outcome no_front = Snapshot({});
  EXPECT_EQ(no_front.status, 1);
  EXPECT_EQ(boost::json::serialize(no_front.json), R"({"error":"no frontmost application"})");
}

}  // namespace
}  // namespace orvell::desktop
