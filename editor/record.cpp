// The Record and Playback commands: bufferBytes bytes from the start of the
// SampleBuffer, one second per driver call, with the seconds counted down on
// the screen while the sound runs. Esc (or the window's close, or a signal)
// stops either after the piece that runs; a Record stopped so has quiet in
// the rest of its span.
#include <cstdint>

#include "editor/loop.h"
#include "editor/panel.h"
#include "editor/sound_commands.h"
#include "editor/state.h"
#include "editor/title.h"
#include "pc/keyboard.h"
#include "screen/graphics.h"
#include "screen/text.h"
#include "sound/driver.h"

namespace {

constexpr int kCountdownChars = 8;
constexpr char kNoMicrophoneText[] = "No microphone: recording silence";

// The one call that differs between the two commands.
using BlockCall = void (*)(pc::FarPtr buffer, int16_t timingValue, uint16_t count);

// Pieces of one second are bytesPerSecond bytes, so a speed of 0 or below
// (a .BIN whose timingValue is 0 loads as 0, a damaged .MUR can carry any
// value) would give pieces that never use up the span. Such a speed is
// refused with a note, like the file errors, and nothing is recorded,
// played or changed.
bool refuseSpeed() {
    if (editorState.bytesPerSecond > 0) return false;
    drawText(0, 17, 3, "ERROR: Recording Speed must be above 0");
    drawText(0, 18, 2, "press a key");
    pc::biosReadKey();
    return true;
}

// Lowers the decimal text by one, carrying to the left. The first
// character is never corrected and the text never shrinks: "10" becomes "09".
void countDown(char* text, int length) {
    --text[length - 1];
    for (int k = length - 1; k >= 1; --k) {
        if (text[k] >= '0') break;
        text[k] = '9';
        --text[k - 1];
    }
}

constexpr uint8_t kQuietByte = 0x55;  // four 1 bits of eight: the middle, no sound

// Quiet bytes from `position` on, `count` of them.
void fillQuiet(pc::FarPtr position, int32_t count) {
    while (count > 0) {
        int32_t piece = count > kPieceBytes ? kPieceBytes : count;
        pc::fillMemory(position, kQuietByte, uint32_t(piece));
        position = pc::advance(position, piece);
        count -= piece;
    }
}

// Steps 5 to 9 of both commands: the countdown, the one-second pieces and
// the last piece of what remains. Between the pieces an Esc stops it; for
// a Record (`quietWhenStopped`) the rest of the span is then quiet.
void transferSpan(BlockCall call, bool quietWhenStopped) {
    // The span always lies inside the SampleBuffer: a length below 0 (from
    // a damaged file) counts as an empty recording, and one above the
    // buffer's capacity as the whole buffer.
    int32_t length = editorState.bufferBytes;
    if (length < 0) length = 0;
    if (length > editorState.maxBufferBytes) length = editorState.maxBufferBytes;

    const int16_t bytesPerSecond = editorState.bytesPerSecond;
    char formatted[kCountdownChars + 1];
    formatDecimal32(length / bytesPerSecond, kCountdownChars, formatted);
    const char* countdown = formatted;
    while (*countdown == ' ') ++countdown;
    char text[kCountdownChars + 1];
    int n = 0;
    for (; countdown[n]; ++n) text[n] = countdown[n];
    text[n] = 0;

    const int16_t timingValue = timingValueFor(bytesPerSecond);
    pc::FarPtr position = editorState.sampleBufferStart;
    // An Esc typed in a piece ends that piece at once on a host that can
    // (what came in, then quiet), so that the menu comes back within a
    // moment rather than after the piece's second.
    struct EscStops {
        EscStops() { pc::setEscStopsTransfer(true); }
        ~EscStops() { pc::setEscStopsTransfer(false); }
    } escStops;
    int32_t remaining = length;
    while (remaining > bytesPerSecond) {
        drawText(38, 19, 3, text);
        call(position, timingValue, uint16_t(bytesPerSecond));
        position = pc::advance(position, bytesPerSecond);
        remaining -= bytesPerSecond;
        countDown(text, n);
        if (pc::takeWaitingEsc()) {
            if (quietWhenStopped) fillQuiet(position, remaining);
            return;
        }
    }
    drawText(38, 19, 3, text);
    call(position, timingValue, uint16_t(remaining));
}

}  // namespace

void recordCommand() {
    clearBand(kMessageArea, kMessageAreaLines);
    if (refuseSpeed()) return;
    drawText(0, 16, 3, "Press a key to start recording (ESC to exit)");
    // Said before the key, on the row of Record's errors, so that a
    // recording of nothing is never a surprise: the host has no microphone
    // (no sound server, no source, MURMEX_SOUND=silence, a sound file that
    // did not open). Recording goes on if asked; it gives quiet.
    if (!soundInputPresent()) drawText(0, 17, 3, kNoMicrophoneText);
    // The driver hears the room while the prompt waits: a word spoken at
    // once after the key then has its background known.
    const int16_t timingValue = timingValueFor(editorState.bytesPerSecond);
    listenBeforeRecording(timingValue);
    pc::KeyCode key = pc::biosReadKey();
    if (key == pc::key::Esc || key == pc::key::F1 || !keepBeforeDestroying("when Record began anew")) {
        listenBeforeRecording(0);
        return;
    }
    shortDelay();
    drawText(35, 18, 2, "Recording");
    transferSpan(recordBlock, true);
    recordingMade();
    editorState.unsaved = 1;
    forgetRecordingName();  // a new recording, from no file
    editorState.markStart = -1;
    editorState.markEnd = -1;
    drawParameterPanel();
}

void playbackCommand() {
    clearBand(kMessageArea, kMessageAreaLines);
    if (refuseSpeed()) return;
    drawText(36, 18, 2, "Playing");
    transferSpan(playBlock, false);
}
