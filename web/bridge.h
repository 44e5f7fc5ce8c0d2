// What the machine's worker asks of the page around it: the calls into the
// worker's JavaScript (web/page/worker.js keeps the shared buffers they
// reach), and the events the page sends to the machine.
#pragma once

#include <cstdint>

namespace web {

// An event from the page, in the order the page sent them.
enum EventKind : int32_t {
    KeyEvent = 1,      // a: the KeyCode of a press that gives one
    TextEvent = 2,     // a: a typed Unicode character
    ImportFile = 3,    // a: bytes in the transfer area; its name there too
    ImportAudio = 4,   // a: audio samples (mono, at the page's rate) in the transfer area
    DriveFile = 5,     // another tab wrote a file of drive C:: a: bytes in the transfer area; its name there too
    DriveRemoved = 6,  // another tab removed one: its name in the transfer area
    MouseClick = 7,    // a, b: the pixel of the picture under a press of the main button
    MouseWheel = 8,    // a: steps (forward > 0), b: Ctrl held
    ExportWav = 9,     // a: bytes of a sound file, and its name, in the transfer area
    ViewAt = 10,       // a: the byte of the recording clicked on the page's overview
};
struct Event {
    int32_t kind, a, b, c;
};

// Takes the next event into `e`; false when none is waiting.
bool takeEvent(Event& e);
// Sleeps until the page sends an event or `timeoutMs` pass (negative:
// without end).
void waitForEvent(double timeoutMs);
// Sleeps `ms` without waking for events.
void sleepMs(double ms);
double nowMs();

// The picture of the display page, 640 x 200 pixels of R, G, B, A bytes,
// as the page's canvas takes them.
void present(const uint8_t* rgba);
// The editor's state that the page shows or acts on: whether a recording is
// unsaved (the page's leave warning).
void tellUnsaved(bool unsaved);
// The page's overview of the recording: `columns` pairs of the least and
// the most 1 bits of a byte (0 to 8; the least above the most where a
// column holds no byte) of the `length` bytes in each of its columns, the
// view window's first byte and the marks (-1: not set).
void tellOverview(const uint8_t* pairs, int32_t columns, int32_t length, int32_t view, int32_t markStart,
                  int32_t markEnd);
// The program waits for a key, every event sent so far taken up (after the
// picture of what it waits with).
void tellWaiting();
// The unsaved recording as a .MUR file, for the page to keep as this tab's
// draft; then whether the recording that stopped being unsaved was saved
// (its draft may go) or cleared (its draft is kept).
void keepDraft(const uint8_t* bytes, int32_t count);
void tellDraftDone(bool saved);
// One line for the page to show under the picture; `isError` for a refusal.
void tellLine(const char* text, bool isError);

// Drive C:'s store in the browser: keeps `count` bytes as the file `name`;
// false when the browser refused (storage full or not allowed).
bool storeFile(const char* name, const uint8_t* bytes, int32_t count);

// The transfer area of an import or a file of drive C:: its name and its
// bytes; the page may use it again once told that they were taken. The
// name takes at most kTransferNameRoom bytes (page.js's putInTransfer cuts a
// longer one before its extension).
constexpr int kTransferNameRoom = 112;
void transferName(char* name, int room);
void transferBytes(void* to, int32_t offset, int32_t count);
void tellTransferTaken();
// A WAV file made of the sound file `name`, for the page to download.
void sendWav(const char* name, const uint8_t* bytes, int32_t count);

// Played sound: the audio ring that the page's AudioWorklet drains.
int32_t playRoom();                 // samples that fit now
void playPush(const float* samples, int32_t count);
int32_t playQueued();               // samples not yet heard
// Ends what plays soon: `keep` samples of what is queued as they are, then
// `fade` samples faded to nothing; the rest is dropped.
void playCut(int32_t keep, int32_t fade);
bool audioRunning();                // the page's audio runs (it may need a click first)
double audioRateHz();
void waitForPlayRoom(double timeoutMs);

// Recorded sound: the microphone, opened by the page when asked.
enum MicState : int32_t { MicClosed = 0, MicAsked = 1, MicOpen = 2, MicRefused = 3 };
void askForMicrophone();
void closeMicrophone();
MicState microphoneState();
// Sleeps while the page asks the user for the microphone.
void waitForMicrophoneAnswer();
// Takes up to `room` samples of what the microphone heard; waits up to
// `timeoutMs` for some when none is there.
int32_t takeRecorded(float* to, int32_t room, double timeoutMs);

}  // namespace web
