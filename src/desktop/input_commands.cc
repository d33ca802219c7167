/*
 * Turns the words of one subcommand into synthetic pointer or key events on a Platform and returns
 * an Outcome. Each handler checks its arguments first, so a usage error posts nothing, then calls
 * OpenInput, and posts events with pauses between them once that has succeeded. The pointer
 * handlers share ReadCoordinates and PointerResult. RunType and RunKey share TypeText, which
 * RunKey falls back to when its spec is neither a named key nor a one-character chord.
 */
#include "desktop/input_commands.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "desktop/rounding.h"
#include "desktop/text_units.h"

namespace orvell::desktop {
namespace {

struct NamedKey {
  std::string_view name;
  int code;
};

// Names are lower case because RunKey lower-cases its spec and KeyCodeForName compares exactly.
// Several spellings may share a code, as return and enter do with 36. A larger array size than the
// list would add entries with an empty name and code 0.
constexpr std::array<NamedKey, 25> kKeyNames = {{
    {"return", 36},  {"enter", 36},     {"tab", 48},      {"space", 49},    {"delete", 51},
    {"backspace", 51}, {"escape", 53},  {"esc", 53},      {"home", 115},    {"end", 119},
    {"pageup", 116}, {"pagedown", 121}, {"left", 123},    {"right", 124},   {"down", 125},
    {"up", 126},     {"forwarddelete", 117}, {"f1", 122}, {"f2", 120},      {"f3", 99},
    {"f4", 118},     {"f5", 96},        {"f6", 97},       {"f7", 98},       {"f8", 100},
}};

Outcome UsageError(std::string_view message) { return Failure(message, kExitUsage); }

// X and Y from the positional arguments, with their rounded values.
struct Coordinates {
  // The unrounded position, which the events are posted at; x and y below only go into the JSON
  // result.
  Point point;
  std::int64_t x = 0;
  std::int64_t y = 0;
};

std::optional<Coordinates> ReadCoordinates(const std::vector<std::string_view>& positionals) {
  if (positionals.size() < 2) return std::nullopt;
  std::optional<double> x = ParseDecimal(positionals[0]);
  std::optional<double> y = ParseDecimal(positionals[1]);
  if (!x || !y) return std::nullopt;
  // Infinite, not-a-number and gigantic coordinates name no place on any
  // screen; they are refused before anything is posted.
  std::optional<std::int64_t> rounded_x = RoundToInt64(*x);
  std::optional<std::int64_t> rounded_y = RoundToInt64(*y);
  if (!rounded_x || !rounded_y) return std::nullopt;
  return Coordinates{Point{*x, *y}, *rounded_x, *rounded_y};
}

// An absent option compares unequal to both words, so it gives the left button, as does an unknown
// word such as "side".
MouseButton ButtonFromOption(std::optional<std::string_view> value) {
  if (value == "right") return MouseButton::kRight;
  if (value == "middle") return MouseButton::kCenter;
  return MouseButton::kLeft;
}

Outcome PointerResult(const Coordinates& at) {
  boost::json::object json;
  json["ok"] = true;
  json["x"] = at.x;
  json["y"] = at.y;
  return Success(std::move(json));
}

Outcome OkResult() {
  boost::json::object json;
  json["ok"] = true;
  return Success(std::move(json));
}

// Types each user-perceived character as its own key press and release.
void TypeText(std::string_view text, Platform& platform) {
  // For "hi" this posts four events and pauses 4000, 4000 and 12000 microseconds; text that splits
  // into no characters posts nothing and does not pause.
  std::vector<std::u16string> characters = SplitCharacters(text);
  for (const std::u16string& character : characters) {
    platform.PostText(character, true);
    platform.PostText(character, false);
    platform.Pause(kPauseAfterCharacter);
  }
  if (!characters.empty()) platform.Pause(kPauseAfterCommand);
}

}  // namespace

std::optional<int> KeyCodeForName(std::string_view name) {
  for (const NamedKey& key : kKeyNames) {
    if (key.name == name) return key.code;
  }
  return std::nullopt;
}

ModifierFlags ModifierForWord(std::string_view word) {
  if (word == "shift") return kShiftFlag;
  if (word == "control" || word == "ctrl") return kControlFlag;
  if (word == "alt" || word == "option" || word == "opt") return kOptionFlag;
  if (word == "meta" || word == "cmd" || word == "command") return kCommandFlag;
  return 0;
}

Outcome RunClick(Args args, Platform& platform) {
  static constexpr std::array<std::string_view, 2> kValueOptions = {"--button", "--count"};
  std::optional<Coordinates> at = ReadCoordinates(Positionals(args, kValueOptions));
  if (!at) return UsageError("click needs X Y");
  std::int64_t count = 1;
  if (auto count_text = OptionValue(args, "--count")) {
    // A count that does not parse leaves 1, and zero or negative counts are raised to 1, so at
    // least one click is posted.
    if (auto parsed = ParseInteger(*count_text)) count = std::max<std::int64_t>(*parsed, 1);
  }
  if (count > kMaxClickCount) return UsageError(fmt::format("click --count must be at most {}", kMaxClickCount));
  MouseButton button = ButtonFromOption(OptionValue(args, "--button"));
  if (Result<void> opened = platform.OpenInput(); !opened) return Failure(opened.error().message(), kExitFailure);

  // An implementation may ignore the point given to PostMouseButton, as LinuxPlatform does, so the
  // pointer must be at the target before the first press.
  platform.WarpPointer(at->point);
  platform.PostMouseMove(at->point, button);
  platform.Pause(kPauseAfterPointerMove);
  for (int click = 1; click <= count; ++click) {
    // The click number is passed as the click state: a count of 2 posts press 1, release 1, press
    // 2, release 2, with three pauses of 40000 microseconds between them.
    platform.PostMouseButton(at->point, button, true, click);
    platform.Pause(kPauseBetweenButtonEvents);
    platform.PostMouseButton(at->point, button, false, click);
    if (click < count) platform.Pause(kPauseBetweenButtonEvents);
  }
  platform.Pause(kPauseAfterCommand);
  return PointerResult(*at);
}

Outcome RunMove(Args args, Platform& platform) {
  std::optional<Coordinates> at = ReadCoordinates(Positionals(args));
  if (!at) return UsageError("move needs X Y");
  if (Result<void> opened = platform.OpenInput(); !opened) return Failure(opened.error().message(), kExitFailure);
  platform.WarpPointer(at->point);
  platform.PostMouseMove(at->point, MouseButton::kLeft);
  platform.Pause(kPauseAfterCommand);
  return PointerResult(*at);
}

Outcome RunType(Args args, Platform& platform) {
  std::vector<std::string_view> words = Positionals(args);
  std::string text;
  for (std::size_t index = 0; index < words.size(); ++index) {
    // Separate arguments are joined by one space; the emptiness test below also catches a lone
    // empty argument.
    if (index > 0) text += ' ';
    text += words[index];
  }
  if (text.empty()) return UsageError("type needs text");
  if (Result<void> opened = platform.OpenInput(); !opened) return Failure(opened.error().message(), kExitFailure);
  TypeText(text, platform);
  return OkResult();
}

Outcome RunKey(Args args, Platform& platform) {
  std::vector<std::string_view> positionals = Positionals(args);
  if (positionals.empty()) return UsageError("key needs a spec (e.g. enter, cmd+space)");
  std::string spec = Lowercase(positionals.front());
  std::vector<std::string_view> parts;
  std::string_view rest = spec;
  // Splits at each plus sign and drops empty parts, so "cmd++space" gives cmd and space. The parts
  // are views into spec, which must stay alive and unchanged while they are used.
  while (!rest.empty()) {
    std::size_t plus = rest.find('+');
    std::string_view part = rest.substr(0, plus);
    if (!part.empty()) parts.push_back(part);
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  if (parts.empty()) return OkResult();
  if (Result<void> opened = platform.OpenInput(); !opened) return Failure(opened.error().message(), kExitFailure);

  std::string_view key = parts.back();
  ModifierFlags flags = 0;
  for (std::size_t index = 0; index + 1 < parts.size(); ++index) flags |= ModifierForWord(parts[index]);

  // Named keys are looked up first, so "space" or "f5" presses one key instead of being typed
  // letter by letter.
  if (std::optional<int> code = KeyCodeForName(key)) {
    platform.PostKey(*code, flags, true);
    platform.Pause(kPauseBetweenKeyEvents);
    platform.PostKey(*code, flags, false);
    platform.Pause(kPauseAfterCommand);
    return OkResult();
  }
  // A chord such as cmd+a or ctrl+s is a shortcut: press the character's own
  // key with the modifiers held rather than typing the character.
  std::vector<std::u16string> characters = SplitCharacters(key);
  if (flags != 0 && characters.size() == 1) {
    std::u32string points = CodePoints(characters.front());
    // PostCharacterKey takes one code point, so a character built from several, such as a letter
    // with a separate combining accent, is left to TypeText.
    if (points.size() == 1) {
      platform.PostCharacterKey(points.front(), flags, true);
      platform.Pause(kPauseBetweenKeyEvents);
      platform.PostCharacterKey(points.front(), flags, false);
      platform.Pause(kPauseAfterCommand);
      return OkResult();
    }
  }
  TypeText(key, platform);
  return OkResult();
}

}  // namespace orvell::desktop
