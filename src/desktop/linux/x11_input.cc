#include "desktop/linux/x11_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <thread>

#include "desktop/linux/x11_keys.h"
#include "desktop/text_units.h"

namespace orvell::desktop {
namespace {

int ScreenCoordinate(double value) {
  // The core protocol carries 16-bit coordinates.
  return static_cast<int>(std::clamp(std::round(value), -32768.0, 32767.0));
}

unsigned int ButtonNumber(MouseButton button) {
  switch (button) {
    case MouseButton::kLeft: return 1;
    case MouseButton::kCenter: return 2;
    case MouseButton::kRight: return 3;
  }
  return 1;
}

// Command is the Super key: on the usual keymaps Meta shares Alt's modifier,
// so mapping it to Meta would make cmd and alt the same chord.
constexpr struct {
  ModifierFlag flag;
  KeySym keysym;
} kModifierKeys[] = {
    {kControlFlag, XK_Control_L},
    {kOptionFlag, XK_Alt_L},
    {kCommandFlag, XK_Super_L},
    {kShiftFlag, XK_Shift_L},
};

// How long clients get to handle key events typed through borrowed key codes
// before the codes are given back.
constexpr std::chrono::milliseconds kBorrowedKeySettle{100};

}  // namespace

Result<std::unique_ptr<X11Input>> X11Input::Open() {
  Result<X11Display> display = OpenX11Display();
  if (!display) return Fail(display.error());
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display->get(), &event_base, &error_base, &major, &minor)) {
    return Fail("the display server has no XTest extension");
  }
  std::unique_ptr<X11Input> input(new X11Input(std::move(*display)));
  input->LoadKeyboardMap();
  return input;
}

X11Input::X11Input(X11Display display) : display_(std::move(display)) {}

X11Input::~X11Input() {
  Display* display = display_.get();
  for (const KeyPosition& held : held_) SendKey(held.keycode, false);
  XSync(display, False);
  if (borrowed_.empty()) return;
  std::this_thread::sleep_for(kBorrowedKeySettle);
  for (unsigned char keycode : borrowed_) {
    std::vector<KeySym> none(static_cast<std::size_t>(syms_per_code_), NoSymbol);
    XChangeKeyboardMapping(display, keycode, syms_per_code_, none.data(), 1);
  }
  XSync(display, False);
}

void X11Input::LoadKeyboardMap() {
  Display* display = display_.get();
  XDisplayKeycodes(display, &min_keycode_, &max_keycode_);
  int count = max_keycode_ - min_keycode_ + 1;
  KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(min_keycode_), count, &syms_per_code_);
  if (syms == nullptr) {
    syms_per_code_ = 0;
    return;
  }
  keymap_.assign(syms, syms + static_cast<std::size_t>(count) * static_cast<std::size_t>(syms_per_code_));
  XFree(syms);
}

std::optional<X11Input::KeyPosition> X11Input::Locate(unsigned long keysym) {
  if (keysym == 0 || syms_per_code_ == 0) return std::nullopt;
  // The unshifted and shifted symbols of the first group, unshifted first.
  for (int level = 0; level < std::min(syms_per_code_, 2); ++level) {
    for (int keycode = min_keycode_; keycode <= max_keycode_; ++keycode) {
      std::size_t index = static_cast<std::size_t>(keycode - min_keycode_) * syms_per_code_ + level;
      if (keymap_[index] == keysym) return KeyPosition{static_cast<unsigned char>(keycode), level == 1};
    }
  }
  return Borrow(keysym);
}

std::optional<X11Input::KeyPosition> X11Input::Borrow(unsigned long keysym) {
  Display* display = display_.get();
  for (int keycode = max_keycode_; keycode >= min_keycode_; --keycode) {
    std::size_t first = static_cast<std::size_t>(keycode - min_keycode_) * syms_per_code_;
    bool spare = std::all_of(keymap_.begin() + first, keymap_.begin() + first + syms_per_code_,
                             [](unsigned long sym) { return sym == NoSymbol; });
    if (!spare) continue;
    // Every level carries the symbol, so Shift or Caps Lock cannot change it.
    std::vector<KeySym> syms(static_cast<std::size_t>(syms_per_code_), keysym);
    XChangeKeyboardMapping(display, keycode, syms_per_code_, syms.data(), 1);
    XSync(display, False);
    // Clients refresh their keymap when the mapping notification reaches
    // them; a key pressed before that is read with the old (empty) mapping.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::fill(keymap_.begin() + first, keymap_.begin() + first + syms_per_code_, keysym);
    borrowed_.push_back(static_cast<unsigned char>(keycode));
    return KeyPosition{static_cast<unsigned char>(keycode), false};
  }
  return std::nullopt;
}

void X11Input::SendKey(unsigned char keycode, bool down) {
  XTestFakeKeyEvent(display_.get(), keycode, down ? True : False, CurrentTime);
}

void X11Input::PressModifiers(ModifierFlags flags, bool down) {
  // Pressed in table order, released in reverse.
  auto apply = [&](const auto& entry) {
    if (!(flags & entry.flag)) return;
    if (auto position = Locate(entry.keysym)) SendKey(position->keycode, down);
  };
  if (down) {
    for (const auto& entry : kModifierKeys) apply(entry);
  } else {
    for (auto it = std::rbegin(kModifierKeys); it != std::rend(kModifierKeys); ++it) apply(*it);
  }
}

void X11Input::Warp(Point at) {
  Display* display = display_.get();
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, ScreenCoordinate(at.x),
               ScreenCoordinate(at.y));
}

void X11Input::Motion(Point at) {
  XTestFakeMotionEvent(display_.get(), -1, ScreenCoordinate(at.x), ScreenCoordinate(at.y), CurrentTime);
}

void X11Input::Button(MouseButton button, bool down) {
  XTestFakeButtonEvent(display_.get(), ButtonNumber(button), down ? True : False, CurrentTime);
}

void X11Input::Key(unsigned long keysym, ModifierFlags flags, bool down) {
  std::optional<KeyPosition> position = Locate(keysym);
  if (!position) return;
  // A symbol on the shifted level needs Shift as well.
  if (position->shifted) flags |= kShiftFlag;
  if (down) {
    PressModifiers(flags, true);
    SendKey(position->keycode, true);
  } else {
    SendKey(position->keycode, false);
    PressModifiers(flags, false);
  }
}

void X11Input::TapCharacter(char32_t character) {
  Key(KeysymForCharacter(character), 0, true);
  Key(KeysymForCharacter(character), 0, false);
}

void X11Input::Text(std::u16string_view units, bool down) {
  if (!down) {
    for (const KeyPosition& held : held_) {
      SendKey(held.keycode, false);
      if (held.shifted) PressModifiers(kShiftFlag, false);
    }
    held_.clear();
    return;
  }
  std::u32string points = CodePoints(units);
  // "\r\n" is one character and one line break.
  if (points == U"\r\n") points = U"\n";
  for (std::size_t index = 0; index + 1 < points.size(); ++index) TapCharacter(points[index]);
  if (points.empty()) return;
  std::optional<KeyPosition> last = Locate(KeysymForCharacter(points.back()));
  if (!last) return;
  if (last->shifted) PressModifiers(kShiftFlag, true);
  SendKey(last->keycode, true);
  held_.push_back(*last);
}

void X11Input::Flush() { XFlush(display_.get()); }

}  // namespace orvell::desktop
