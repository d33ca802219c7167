#pragma once

// Synthetic pointer and keyboard input through the XTest extension.

#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "desktop/linux/x11_connection.h"
#include "desktop/platform.h"

namespace orvell::desktop {

class X11Input {
 public:
  // Connects to $DISPLAY and checks for XTest.
  static Result<std::unique_ptr<X11Input>> Open();
  // Gives back the key codes that were borrowed for characters missing from
  // the keyboard map.
  ~X11Input();

  void Warp(Point at);
  void Motion(Point at);
  void Button(MouseButton button, bool down);
  // Presses (down) or releases a key symbol with the modifiers of `flags`
  // held around it.
  void Key(unsigned long keysym, ModifierFlags flags, bool down);
  // One typed character (one or more code points); no modifiers of the
  // caller apply, Shift is used only where the keyboard map needs it.
  void Text(std::u16string_view units, bool down);
  // Sends everything queued to the server.
  void Flush();

 private:
  struct KeyPosition {
    unsigned char keycode = 0;
    bool shifted = false;
  };

  explicit X11Input(X11Display display);
  void LoadKeyboardMap();
  // Where `keysym` sits on the keyboard; a spare key code is mapped to it when
  // no key carries it.
  std::optional<KeyPosition> Locate(unsigned long keysym);
  std::optional<KeyPosition> Borrow(unsigned long keysym);
  void PressModifiers(ModifierFlags flags, bool down);
  void SendKey(unsigned char keycode, bool down);
  void TapCharacter(char32_t character);

  X11Display display_;
  int min_keycode_ = 0;
  int max_keycode_ = 0;
  int syms_per_code_ = 0;
  std::vector<unsigned long> keymap_;  // (max - min + 1) * syms_per_code_
  std::vector<unsigned char> borrowed_;
  std::vector<KeyPosition> held_;  // the keys a Text(down) left pressed
};

}  // namespace orvell::desktop
