#pragma once

// click, move, type and key: synthetic mouse and keyboard input, paced with
// fixed pauses so that applications see distinct presses, multi-clicks and
// key chords.

#include <chrono>
#include <optional>
#include <string_view>

#include "desktop/args.h"
#include "desktop/outcome.h"
#include "desktop/platform.h"

namespace orvell::desktop {

using std::chrono::microseconds;

inline constexpr microseconds kPauseAfterPointerMove{16000};
inline constexpr microseconds kPauseBetweenButtonEvents{40000};
inline constexpr microseconds kPauseAfterCommand{12000};
inline constexpr microseconds kPauseAfterCharacter{4000};
inline constexpr microseconds kPauseBetweenKeyEvents{20000};

// More clicks than this in one run is refused: nothing needs them, and a huge
// count would keep clicking for hours.
inline constexpr std::int64_t kMaxClickCount = 10;

// The virtual key code of a named key ("enter", "f5"), if it has one.
std::optional<int> KeyCodeForName(std::string_view name);

// The modifier flag of a lower-case modifier word, 0 for other words.
ModifierFlags ModifierForWord(std::string_view word);

// `args` starts with the subcommand word.
Outcome RunClick(Args args, Platform& platform);
Outcome RunMove(Args args, Platform& platform);
Outcome RunType(Args args, Platform& platform);
Outcome RunKey(Args args, Platform& platform);

}  // namespace orvell::desktop
