/*
 * Translates virtual key codes and typed characters into X key symbols, without looking at the
 * keyboard map; X11Input finds or borrows a key for the result.
 */
#include "desktop/linux/x11_keys.h"

#include <X11/keysym.h>

namespace orvell::desktop {

unsigned long KeysymForKeyCode(int key_code) {
  switch (key_code) {
    case 36: return XK_Return;
    case 48: return XK_Tab;
    case 49: return XK_space;
    // "delete" and "backspace" share one code: the key left of the cursor.
    case 51: return XK_BackSpace;
    case 53: return XK_Escape;
    case 115: return XK_Home;
    case 119: return XK_End;
    case 116: return XK_Prior;
    case 121: return XK_Next;
    case 123: return XK_Left;
    case 124: return XK_Right;
    case 125: return XK_Down;
    case 126: return XK_Up;
    case 117: return XK_Delete;
    case 122: return XK_F1;
    case 120: return XK_F2;
    case 99: return XK_F3;
    case 118: return XK_F4;
    case 96: return XK_F5;
    case 97: return XK_F6;
    case 98: return XK_F7;
    case 100: return XK_F8;
    // 0 is NoSymbol, which X11Input::Locate rejects, so an unknown code presses nothing.
    default: return 0;
  }
}

unsigned long KeysymForCharacter(char32_t character) {
  if (character == U'\n' || character == U'\r') return XK_Return;
  if (character == U'\t') return XK_Tab;
  if (character == U'\b') return XK_BackSpace;
  // The gap from 0x7F to 0x9F holds control characters, which have no Latin-1 symbol.
  if ((character >= 0x20 && character <= 0x7E) || (character >= 0xA0 && character <= 0xFF)) return character;
  // Unicode symbols are the code point with bit 24 set: U+20AC becomes 0x010020AC.
  return 0x01000000ul | character;
}

}  // namespace orvell::desktop
