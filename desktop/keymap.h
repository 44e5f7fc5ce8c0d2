// Host keys to the KeyCodes of the keyboard BIOS, and typed text (UTF-8) to
// code page 437. Kept apart from the window so that tests can call them.
#pragma once

#include <SDL_keycode.h>

#include <cstdint>

#include "pc/keyboard.h"

namespace desktop {

// The KeyCode of a key press that is not typed text (function keys, arrows,
// Enter, Esc, Tab, Backspace, Ctrl and Alt with a letter...), from SDL's key
// code, scan code and modifier state; 0 when the press gives none. Printable
// characters come from the text input instead, so a letter's press gives 0.
pc::KeyCode keyFromSdl(SDL_Keycode key, SDL_Scancode scancode, uint16_t mod);

// Whether the text input that follows such a press belongs to it and is to be
// dropped: the press gave a KeyCode, or Ctrl or the left Alt was held.
bool pressSwallowsText(SDL_Keycode key, SDL_Scancode scancode, uint16_t mod);

// The code page 437 code of a Unicode character, or -1 when it has none.
// Control codes (00h-1Fh, 7Fh) are never produced: typed text cannot be taken
// for Enter or a Ctrl key.
int cp437FromUnicode(uint32_t codePoint);

// Turns UTF-8 text into code page 437 codes, dropping characters that have no
// code and malformed bytes. Writes at most `capacity` codes; returns the count.
int cp437FromUtf8(const char* text, uint8_t* out, int capacity);

}  // namespace desktop
