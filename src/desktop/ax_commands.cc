/*
 * Answers the accessibility trust query and flattens one application's element tree into a JSON
 * list. A snapshot first picks a process from the arguments, then walks its elements breadth-first
 * through a queue that owns them, asking DescribeElement to turn each one into an object or reject
 * it. Two separate budgets end the walk early: elements reported and elements examined. The app
 * name, pid and main display size are added around the list at the end.
 */
#include "desktop/ax_commands.h"

#include <algorithm>
#include <array>
#include <deque>
#include <string_view>

#include <fmt/format.h>

#include <boost/json/array.hpp>

#include "desktop/rounding.h"
#include "desktop/text_units.h"

namespace orvell::desktop {
namespace {

// Elements with one of these roles are reported even when they offer no press-like action. The
// match is exact and case-sensitive, before OutputRole changes the spelling.
constexpr std::array<std::string_view, 19> kActionableRoles = {
    "AXButton",     "AXTextField",  "AXTextArea",   "AXCheckBox",  "AXRadioButton",
    "AXPopUpButton", "AXMenuButton", "AXMenuItem",  "AXLink",      "AXComboBox",
    "AXSlider",     "AXTab",        "AXDisclosureTriangle", "AXIncrementor", "AXStepper",
    "AXColorWell",  "AXSearchField", "AXSecureTextField", "AXCell"};

// One of these is enough to make an element of any role actionable. Other action names are dropped
// and never reach the "actions" array.
constexpr std::array<std::string_view, 7> kPressLikeActions = {
    "AXPress", "AXConfirm", "AXOpen", "AXPick", "AXShowMenu", "AXIncrement", "AXDecrement"};

template <std::size_t N>
bool Contains(const std::array<std::string_view, N>& set, std::string_view name) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

// A text attribute: the text, or the decimal text of a number.
std::optional<std::string> TextAttribute(AxElement& element, std::string_view name) {
  AxValue value = element.Attribute(name);
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<double>(&value)) return fmt::format("{}", *number);
  return std::nullopt;
}

// The first non-empty attribute wins, so an empty AXTitle with AXDescription "Close" gives
// "Close". A numeric AXValue of 0.5 can serve as the name "0.5".
std::string DisplayName(AxElement& element) {
  for (std::string_view name : {"AXTitle", "AXDescription", "AXHelp", "AXValue", "AXRoleDescription"}) {
    std::optional<std::string> text = TextAttribute(element, name);
    if (text && !text->empty()) return *text;
  }
  return {};
}

// "AXMenuItem" -> "menuitem".
std::string OutputRole(std::string_view role) {
  if (role.starts_with("AX")) role.remove_prefix(2);
  std::string lower(role);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

struct Target {
  int pid = 0;
};

// Precedence is --pid, then --app, then the frontmost application. A --pid that isn't an integer
// in range falls through to the next choice, while an --app that matches nothing is an error. The
// first running app whose bundle id or name equals the text exactly is taken.
Result<Target> ChooseTarget(Args args, Platform& platform) {
  if (auto pid_text = OptionValue(args, "--pid")) {
    std::optional<std::int64_t> pid = ParseInteger(*pid_text);
    // The range is checked before narrowing, since 4294967297 would otherwise turn into pid 1.
    if (pid && *pid >= INT32_MIN && *pid <= INT32_MAX) return Target{static_cast<int>(*pid)};
  }
  if (auto app = OptionValue(args, "--app")) {
    for (const RunningApp& running : platform.RunningApps()) {
      if (running.bundle_id == *app || running.name == *app) return Target{running.pid};
    }
    return Fail(fmt::format("no running app matching {}", *app));
  }
  std::optional<int> frontmost = platform.FrontmostPid();
  if (!frontmost) return Fail("no frontmost application");
  return Target{*frontmost};
}

// Empty when the pid isn't among the running apps, which can happen because --pid is accepted
// without looking it up.
std::string AppName(Platform& platform, int pid) {
  for (const RunningApp& running : platform.RunningApps()) {
    if (running.pid == pid) return running.name;
  }
  return {};
}

// The element object, or none when the element is not reported.
std::optional<boost::json::object> DescribeElement(AxElement& element, bool all, const SnapshotLimits& limits,
                                                   std::int64_t next_ref) {
  std::optional<std::string> role = TextAttribute(element, "AXRole");
  if (!role) return std::nullopt;
  std::string name = DisplayName(element);
  std::vector<std::string> press_actions;
  for (std::string& action : element.ActionNames()) {
    if (Contains(kPressLikeActions, action)) press_actions.push_back(std::move(action));
  }
  bool actionable = Contains(kActionableRoles, *role) || !press_actions.empty();
  // With --all, an element that can't be acted on is still reported, provided it has a name.
  if (!actionable && !(all && !name.empty())) return std::nullopt;

  std::optional<Point> position = element.Position();
  std::optional<Size> extent = element.Extent();
  if (!position || !extent) return std::nullopt;
  // Written as negated comparisons so that a NaN extent is rejected too. An extent of exactly
  // min_extent is also dropped.
  if (!(extent->width > limits.min_extent) || !(extent->height > limits.min_extent)) return std::nullopt;
  auto x = RoundToInt64(position->x);
  auto y = RoundToInt64(position->y);
  auto w = RoundToInt64(extent->width);
  auto h = RoundToInt64(extent->height);
  // Coordinates no integer can hold describe no place an agent could click.
  if (!x || !y || !w || !h) return std::nullopt;

  boost::json::object object;
  object["ref"] = next_ref;
  object["role"] = OutputRole(*role);
  object["name"] = TruncateCharacters(name, limits.text_characters);
  object["x"] = *x;
  object["y"] = *y;
  object["w"] = *w;
  object["h"] = *h;
  std::optional<std::string> value = TextAttribute(element, "AXValue");
  // DisplayName may itself have fallen back to AXValue, so an equal value is left out as a repeat.
  // The comparison uses the full texts, before truncation.
  if (value && !value->empty() && *value != name) {
    object["value"] = TruncateCharacters(*value, limits.text_characters);
  }
  if (!press_actions.empty()) {
    boost::json::array actions;
    for (const std::string& action : press_actions) actions.emplace_back(action);
    object["actions"] = std::move(actions);
  }
  return object;
}

}  // namespace

Outcome RunAxTrust(Platform& platform) {
  boost::json::object json;
  json["trusted"] = platform.AxTrusted();
  return Success(std::move(json));
}

Outcome RunAxSnapshot(Args args, Platform& platform, const SnapshotLimits& limits) {
  Result<Target> target = ChooseTarget(args, platform);
  if (!target) return Failure(target.error().message(), kExitFailure);

  // Text that doesn't parse keeps the default. Zero or a negative number leaves the queue empty,
  // so the result is a success with no elements.
  std::int64_t max = static_cast<std::int64_t>(limits.default_max);
  if (auto max_text = OptionValue(args, "--max")) {
    if (auto parsed = ParseInteger(*max_text)) max = *parsed;
  }
  bool all = HasFlag(args, "--all");

  boost::json::array elements;
  std::deque<std::unique_ptr<AxElement>> queue;
  if (max > 0) {
    if (std::unique_ptr<AxElement> root = platform.ApplicationElement(target->pid)) queue.push_back(std::move(root));
  }
  std::size_t examined = 0;
  std::int64_t reported = 0;
  while (!queue.empty() && reported < max && examined < limits.max_examined) {
    std::unique_ptr<AxElement> element = std::move(queue.front());
    queue.pop_front();
    ++examined;
    // Children are queued before the element is judged, so an unreported container still leads to
    // the controls inside it. The parent is destroyed at the end of this pass while its children
    // wait in the queue, so a child must not depend on its parent object.
    for (std::unique_ptr<AxElement>& child : element->Children()) queue.push_back(std::move(child));
    // Passing reported + 1 keeps refs consecutive from 1, since rejected elements use up no
    // number.
    if (auto object = DescribeElement(*element, all, limits, reported + 1)) {
      ++reported;
      elements.emplace_back(std::move(*object));
    }
  }

  Size display = platform.MainDisplaySize();
  boost::json::object display_json;
  // A display size that can't be rounded to an integer is reported as 0 and doesn't fail the
  // snapshot.
  display_json["w"] = RoundToInt64(display.width).value_or(0);
  display_json["h"] = RoundToInt64(display.height).value_or(0);

  boost::json::object json;
  json["app"] = AppName(platform, target->pid);
  json["pid"] = target->pid;
  json["display"] = std::move(display_json);
  json["elements"] = std::move(elements);
  return Success(std::move(json));
}

}  // namespace orvell::desktop
