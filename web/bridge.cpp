// The calls of bridge.h, in the worker's JavaScript: `self.murmex` holds the
// shared buffers that the page made (web/page/worker.js says their layout).
#include "web/bridge.h"

#include <emscripten.h>

namespace web {

namespace {

// clang-format off
EM_JS(int, jsTakeEvent, (int32_t* out), {
    const c = self.murmex.control;
    const read = Atomics.load(c, 1);
    if (Atomics.load(c, 0) === read) return 0;
    const at = 64 + 4 * (read % 256);
    for (let i = 0; i < 4; i++) HEAP32[(out >> 2) + i] = Atomics.load(c, at + i);
    Atomics.store(c, 1, read + 1);
    return 1;
});

// Atomics.wait sleeps only if slot 0, the write counter, still equals the read counter, so an
// event that comes between the check and the wait is not slept through. A new value alone does not
// wake a sleeper; that takes a notify on the slot or the timeout.
EM_JS(void, jsWaitForEvent, (double timeoutMs), {
    const c = self.murmex.control;
    const read = Atomics.load(c, 1);
    if (Atomics.load(c, 0) !== read) return;
    Atomics.wait(c, 0, read, timeoutMs < 0 ? Infinity : timeoutMs);
});

// This cell has to stay 0: with another value in it the wait would return at once.
EM_JS(void, jsSleep, (double ms), {
    Atomics.wait(self.murmex.sleeper, 0, 0, ms);
});

// The slice copies 640 x 200 x 4 = 512000 bytes, so the caller may draw in its own buffer again as
// soon as this returns. The copy is handed over to the page, not copied a second time.
EM_JS(void, jsPresent, (const uint8_t* rgba), {
    const copy = HEAPU8.slice(rgba, rgba + 640 * 200 * 4);
    postMessage({picture: new Uint8ClampedArray(copy.buffer)}, [copy.buffer]);
});

// The read counter goes along, so the message says how far the program has got with the events.
EM_JS(void, jsTellWaiting, (), { postMessage({waiting: Atomics.load(self.murmex.control, 1)}); });

EM_JS(void, jsTellUnsaved, (int unsaved), { postMessage({unsaved: !!unsaved}); });

EM_JS(void, jsTellOverview, (const uint8_t* pairs, int32_t columns, int32_t length, int32_t view, int32_t markStart,
                             int32_t markEnd), {
    const copy = HEAPU8.slice(pairs, pairs + 2 * columns);
    postMessage({overview: copy, length, view, markStart, markEnd}, [copy.buffer]);
});

EM_JS(void, jsKeepDraft, (const uint8_t* bytes, int32_t count), {
    const copy = HEAPU8.slice(bytes, bytes + count);
    postMessage({draft: copy}, [copy.buffer]);
});

EM_JS(void, jsTellDraftDone, (int saved), { postMessage({draftDone: true, saved: !!saved}); });

EM_JS(void, jsTellLine, (const char* text, int isError), {
    postMessage({line: UTF8ToString(text), isError: !!isError});
});

// Slot 2 carries the answer and is cleared before the post: cleared later, it could wipe out a
// quick answer and leave the wait without an end. An answer that comes before the wait makes it
// return at once. There is no timeout; 1 means stored, and another value counts as refused.
EM_JS(int, jsStoreFile, (const char* name, const uint8_t* bytes, int32_t count), {
    const c = self.murmex.control;
    Atomics.store(c, 2, 0);
    postMessage({store: UTF8ToString(name), bytes: HEAPU8.slice(bytes, bytes + count)});
    Atomics.wait(c, 2, 0);
    return Atomics.load(c, 2) === 1 ? 1 : 0;
});

// The name's length is the second 32-bit number of the area, and the name starts at byte 8. It is
// cut to `room` - 1 bytes to leave space for the closing 0, so `room` must be at least 1.
EM_JS(void, jsTransferName, (char* name, int room), {
    const t = self.murmex.transfer;
    const length = Math.min(new Int32Array(t.buffer, 0, 2)[1], room - 1);
    for (let i = 0; i < length; i++) HEAPU8[name + i] = t[8 + i];
    HEAPU8[name + length] = 0;
});

EM_JS(void, jsTellTransferTaken, (), { postMessage({transferTaken: true}); });

EM_JS(void, jsSendWav, (const char* name, const uint8_t* bytes, int32_t count), {
    const copy = HEAPU8.slice(bytes, bytes + count);
    postMessage({wav: UTF8ToString(name), bytes: copy}, [copy.buffer]);
});

// `offset` counts from byte 128, behind the name, so a transfer can be taken in pieces: offset
// 1000 with count 500 copies bytes 1128 to 1627 of the area.
EM_JS(void, jsTransferBytes, (void* to, int32_t offset, int32_t count), {
    HEAPU8.set(self.murmex.transfer.subarray(128 + offset, 128 + offset + count), to);
});

// Slot 0 of playHead counts samples written, slot 1 samples read. Both run on past the ring's
// length and wrap at 32 bits; | 0 keeps the difference right: a write counter just wrapped to
// -2147483648 is 1 ahead of a read counter at 2147483647.
EM_JS(int32_t, jsPlayRoom, (), {
    const h = self.murmex.playHead;
    return self.murmex.playData.length - ((Atomics.load(h, 0) - Atomics.load(h, 1)) | 0);
});

// Does not check for room: more samples than playRoom gave would overwrite ones not yet played.
// The write counter is stored after the samples, so that it does not cover slots still unfilled.
// The page is told only when the flag in slot 6 was 0.
EM_JS(void, jsPlayPush, (const float* samples, int32_t count), {
    const h = self.murmex.playHead, d = self.murmex.playData;
    let write = Atomics.load(h, 0);
    const from = HEAPF32.subarray(samples >> 2, (samples >> 2) + count);
    for (let i = 0; i < count; i++, write++) d[(write >>> 0) % d.length] = from[i];
    Atomics.store(h, 0, write | 0);
    if (Atomics.compareExchange(self.murmex.control, 6, 0, 1) === 0) postMessage({playing: true});
});

// With 1000 samples queued, keep 200 and fade 100, samples 200 to 299 are scaled from 0.99 down to
// 0 and the write counter moves back to 300 past the read counter, which drops the other 700. With
// 250 queued the fade shrinks to 50; with 200 or fewer nothing changes.
EM_JS(void, jsPlayCut, (int32_t keep, int32_t fade), {
    // The player reads on meanwhile, less than `keep` samples (it takes 128
    // at a time), so the samples faded and the new end are still ahead of it.
    const h = self.murmex.playHead, d = self.murmex.playData;
    const read = Atomics.load(h, 1), queued = (Atomics.load(h, 0) - read) | 0;
    if (queued <= keep) return;
    const faded = Math.min(fade, queued - keep);
    for (let i = 0; i < faded; i++) d[((read + keep + i) >>> 0) % d.length] *= 1 - (i + 1) / faded;
    Atomics.store(h, 0, (read + keep + faded) | 0);
});

EM_JS(int32_t, jsPlayQueued, (), {
    const h = self.murmex.playHead;
    return (Atomics.load(h, 0) - Atomics.load(h, 1)) | 0;
});

EM_JS(int, jsAudioRunning, (), { return Atomics.load(self.murmex.control, 4); });
EM_JS(double, jsAudioRate, (), { return Atomics.load(self.murmex.control, 5); });

// Waking says only that the read counter was notified, not how much room there is, so playRoom has
// to be asked again. Unlike in jsWaitForEvent, a negative timeout does not wait without end:
// Atomics.wait takes it as 0.
EM_JS(void, jsWaitForPlayRoom, (double timeoutMs), {
    const h = self.murmex.playHead;
    Atomics.wait(h, 1, Atomics.load(h, 1), timeoutMs);
});

// The state is set before the post, so that it cannot overwrite the page's answer, and
// jsWaitForMicrophoneAnswer finds the 1 it sleeps on.
EM_JS(void, jsAskForMicrophone, (), {
    Atomics.store(self.murmex.control, 3, 1);
    postMessage({microphone: true});
});

EM_JS(void, jsCloseMicrophone, (), {
    Atomics.store(self.murmex.control, 3, 0);
    postMessage({microphone: false});
});

EM_JS(int, jsMicrophoneState, (), { return Atomics.load(self.murmex.control, 3); });

// Returns at once unless the state is 1, and has no timeout. It does not give the answer;
// microphoneState does.
EM_JS(void, jsWaitForMicrophoneAnswer, (), { Atomics.wait(self.murmex.control, 3, 1); });

// Waits only when the ring is empty, so it can return fewer samples than `room`, and 0 after a
// timeout. Samples beyond `room` stay for the next call. The read counter moves on only after the
// samples are copied out.
EM_JS(int32_t, jsTakeRecorded, (float* to, int32_t room, double timeoutMs), {
    const h = self.murmex.recHead, d = self.murmex.recData;
    let read = Atomics.load(h, 1);
    if (Atomics.load(h, 0) === read) Atomics.wait(h, 0, read, timeoutMs);
    const count = Math.min(room, (Atomics.load(h, 0) - read) | 0);
    for (let i = 0; i < count; i++, read++) HEAPF32[(to >> 2) + i] = d[(read >>> 0) % d.length];
    Atomics.store(h, 1, read | 0);
    return count;
});
// clang-format on

}  // namespace

// The script writes four 32-bit words from `kind` on, so Event has to keep kind, a, b and c in
// this order. When no event waits, `e` is left as it was.
bool takeEvent(Event& e) { return jsTakeEvent(&e.kind) != 0; }
void waitForEvent(double timeoutMs) { jsWaitForEvent(timeoutMs); }
void sleepMs(double ms) { jsSleep(ms); }
double nowMs() { return emscripten_get_now(); }
void present(const uint8_t* rgba) { jsPresent(rgba); }
void tellWaiting() { jsTellWaiting(); }
void tellUnsaved(bool unsaved) { jsTellUnsaved(unsaved); }
void tellOverview(const uint8_t* pairs, int32_t columns, int32_t length, int32_t view, int32_t markStart,
                  int32_t markEnd) {
    jsTellOverview(pairs, columns, length, view, markStart, markEnd);
}
void keepDraft(const uint8_t* bytes, int32_t count) { jsKeepDraft(bytes, count); }
void tellDraftDone(bool saved) { jsTellDraftDone(saved); }
void tellLine(const char* text, bool isError) { jsTellLine(text, isError); }
bool storeFile(const char* name, const uint8_t* bytes, int32_t count) { return jsStoreFile(name, bytes, count) != 0; }
void transferName(char* name, int room) { jsTransferName(name, room); }
void transferBytes(void* to, int32_t offset, int32_t count) { jsTransferBytes(to, offset, count); }
void tellTransferTaken() { jsTellTransferTaken(); }
void sendWav(const char* name, const uint8_t* bytes, int32_t count) { jsSendWav(name, bytes, count); }
int32_t playRoom() { return jsPlayRoom(); }
void playPush(const float* samples, int32_t count) { jsPlayPush(samples, count); }
int32_t playQueued() { return jsPlayQueued(); }
void playCut(int32_t keep, int32_t fade) { jsPlayCut(keep, fade); }
bool audioRunning() { return jsAudioRunning() != 0; }
double audioRateHz() { return jsAudioRate(); }
void waitForPlayRoom(double timeoutMs) { jsWaitForPlayRoom(timeoutMs); }
void askForMicrophone() { jsAskForMicrophone(); }
void closeMicrophone() { jsCloseMicrophone(); }
// The cast relies on slot 3 holding MicState's own numbers, such as the 0 and 1 that the scripts
// above store there.
MicState microphoneState() { return MicState(jsMicrophoneState()); }
void waitForMicrophoneAnswer() { jsWaitForMicrophoneAnswer(); }
int32_t takeRecorded(float* to, int32_t room, double timeoutMs) { return jsTakeRecorded(to, room, timeoutMs); }

}  // namespace web
