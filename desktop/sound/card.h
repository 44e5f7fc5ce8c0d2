// The sound card: its policy (desktop/sound/card.cpp: the hand-over, the
// decoding ahead, the cut and its fade, the idle close, the capture ring)
// and the interface through which the policy reaches the card by one sound
// API. Each API is one file with a CardDevice: desktop/sound/pulse.cpp (a
// PulseAudio server directly) and desktop/sound/sdl.cpp (SDL2's audio
// devices). Another API is a file of its own and a row of kCardDevices in
// card.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "desktop/sound/driver.h"

namespace desktop {

// The rate a device is asked for, and what the capture ring is sized for
// before a device has said its own.
constexpr int kWantedRate = 48000;

// Sound still to be made, for a device that asks for its sound as it plays
// (a sound server's stream): `make` appends to `out` at least `seconds` of
// sound, or all that is left, and returns how much is left to make after
// that. Once all is made, `finish` appends the few samples with which the
// stream would end were nothing to follow (the decoder's last), leaving
// the stream as it is; the close queues those same samples, unless the
// next call's sound follows instead.
struct CardFeed {
    double (*make)(void* tag, double seconds, std::vector<float>& out) = nullptr;
    void* tag = nullptr;
    double secondsLeft = 0;
    void (*finish)(void* tag, std::vector<float>& out) = nullptr;
};

// Where a capture device hands what it has recorded, from its own thread.
using CardDelivery = void (*)(void* tag, const float* samples, size_t count);

// One sound API's way to the card. Samples are mono floats at the rate the
// device opened at. The policy calls every function under its device lock
// but `wait` and `list`, and keeps at most one playback and one capture
// device open.
struct CardDevice {
    // Whether this API is the way to the card for playback (or capture) as
    // the environment stands. The policy takes the first in kCardDevices
    // that is wanted and opens.
    bool (*wanted)(bool capture);
    // At the driver's start: whether the card answers this way, without
    // opening a device (false, with the reason in `why`). What it starts of
    // the API is kept for the playback half until halfClosed.
    bool (*answers)(std::string& why);
    // The driver's playback (or capture) half has closed: what the API still
    // holds for it goes.
    void (*halfClosed)(bool capture);
    // The devices this way to the card reaches (may be null): false, with
    // the reason in `why`, when it cannot tell; `source` names it.
    bool (*list)(std::vector<SoundDevice>& devices, std::string& source, std::string& why);

    // Playback. False, with the reason in `why`, when no device opens.
    bool (*openPlayback)(int& rateHz, std::string& why);
    // Queues samples to be played after what is queued, and plays.
    void (*queue)(const float* samples, size_t count);
    // What is queued and not heard yet, what the device holds included.
    double (*secondsQueued)();
    // A device that asks for its sound: `feed` gives it the sound a play
    // call still has to make, which it makes as it needs it until
    // `endFeed`; after that `make` is not called again, and unless
    // `dropRest`, what was left has been made and queued first. Null for a
    // device that takes what it is given: the policy then decodes a little
    // ahead and queues.
    void (*feed)(const CardFeed& feed);
    void (*endFeed)(bool dropRest);
    // Ends the sound at once: what is queued is dropped but for
    // `keepSeconds` from the sample playing now (where the device can keep
    // them) and a fade of `fadeSeconds` after them (fadeToNothing).
    void (*cut)(double keepSeconds, double fadeSeconds);
    // Waits about `seconds` for sound, as waitForSound does, serving what
    // the device needs served meanwhile (null: waitForSound). Called
    // without the device lock.
    void (*wait)(double seconds);
    // Between calls, when the keeper looks at it: what the program's thread
    // would serve in a call (may be null).
    void (*serve)();
    // What the device's close still plays out itself (a sound server's
    // drain): it is closed once this much is left. 0 for a device whose
    // close drops what it holds: it is closed once all has been heard, and
    // `periodSeconds` is what it holds beyond what is queued (a period it
    // has taken already), which a cut's fade waits for.
    double drainedByClose;
    double (*periodSeconds)();
    // At the close, before the above: waits until the device says it has
    // played everything it was given, or the call is cut, serving what it
    // needs served meanwhile; whether it has (false at once where the
    // device cannot say: the close then goes by what is queued). Null for
    // neither. Called without the device lock.
    bool (*playOut)();
    void (*closePlayback)();

    // Capture: `deliver` gets the samples with `tag`. A device that needs
    // it starts with `startCapture` (may be null), once the policy is ready
    // for the rate it opened at.
    bool (*openCapture)(CardDelivery deliver, void* tag, int& rateHz, std::string& why);
    void (*startCapture)();
    void (*closeCapture)();

    // Whether the open playback (or capture) device runs (for tests).
    bool (*running)(bool capture);
};

extern const CardDevice kPulseDevice;  // desktop/sound/pulse.cpp
extern const CardDevice kSdlDevice;    // desktop/sound/sdl.cpp

// A cut's fade to nothing, so that the sound ends without a click: sample k
// of a fade of `length` samples is multiplied by (length - k) / (length + 1).
// `samples` holds its first `count` (at most `length`) samples.
void fadeToNothing(float* samples, size_t count, size_t length);

}  // namespace desktop
