// The keyboard BIOS (INT 16h) and the keyboard buffer that hosts fill.
#pragma once

#include <cstdint>

namespace pc {

// A 16-bit key code: the ASCII code when there is one, otherwise the BIOS
// scan code in the high byte with a zero low byte.
using KeyCode = uint16_t;

namespace key {
constexpr KeyCode Enter = 0x000D, Esc = 0x001B, Tab = 0x0009, Backspace = 0x0008;
constexpr KeyCode ShiftTab = 0x0F00;
constexpr KeyCode F1 = 0x3B00, F2 = 0x3C00, F3 = 0x3D00, F4 = 0x3E00, F5 = 0x3F00;
constexpr KeyCode F6 = 0x4000, F7 = 0x4100, F8 = 0x4200, F9 = 0x4300, F10 = 0x4400;
constexpr KeyCode AltF10 = 0x7100;
constexpr KeyCode Up = 0x4800, Down = 0x5000, Left = 0x4B00, Right = 0x4D00;
constexpr KeyCode Home = 0x4700, End = 0x4F00, PgUp = 0x4900, PgDn = 0x5100;
constexpr KeyCode CtrlLeft = 0x7300, CtrlRight = 0x7400, CtrlEnd = 0x7500, CtrlHome = 0x7700;
constexpr KeyCode ctrl(char letter) { return KeyCode((letter | 0x20) - 'a' + 1); }
}  // namespace key

// INT 16h function 00h: waits for a key and takes it from the buffer.
KeyCode biosReadKey();
// INT 16h function 01h: whether a key is waiting; the key stays in the buffer.
bool biosKeyWaiting();

// Whether an Esc waits in the buffer, behind other keys or not; when one
// does it is taken (the keys before it stay), and the Esc of a close or
// termination request counts as read. What a long sound transfer looks at
// between its pieces, so that Esc stops it.
bool takeWaitingEsc();

// Whether the Esc of a close or termination request waits unread.
bool requestWaiting();

// While a long sound transfer runs (Record, Playback), an Esc typed in the
// middle of a piece need not wait for the piece's end: the host's sound
// call may end that piece early when `escCutsTransfer()` says so. It is
// true while the transfer has said it stops on Esc and an Esc waits in the
// buffer; the Esc stays there for the transfer to take between pieces.
void setEscStopsTransfer(bool stops);
bool escCutsTransfer();

// Host side. Keys typed while the program is busy are kept, in order.
void pushKey(KeyCode code);
void clearKeyboard();
int keysWaiting();

// The window's close button. A close request puts Esc into the keyboard
// buffer behind the keys already there, so that any dialogue it meets is
// left as Esc leaves it; the editor's command loop takes up the request.
// While the Esc of one close waits unread, another close adds nothing.
void requestClose();
// Whether the Esc of a close request has been read since the last call;
// clears the answer.
bool takeCloseRequest();

// The host asks the program to end (a signal on the desktop). The keys not
// read yet are dropped and Esc takes their place, so that any dialogue is
// left as Esc leaves it; once that Esc has been read the program is
// terminating: from then on a key read never waits, it gets Esc at once.
// Only the first request counts.
void requestTermination();
bool terminationRequested();
bool terminating();

}  // namespace pc
