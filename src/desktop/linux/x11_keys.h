#pragma once

// Key symbols for the helper's virtual key codes and for typed characters.

namespace orvell::desktop {

// The X key symbol of a virtual key code from the key name table (macOS
// numbering: 36 return, 49 space, 51 delete, ...); 0 for unknown codes.
unsigned long KeysymForKeyCode(int key_code);

// The X key symbol that types `character`: Latin-1 symbols are the code point
// itself, newline and tab are their keys, everything else is a Unicode symbol.
unsigned long KeysymForCharacter(char32_t character);

}  // namespace orvell::desktop
