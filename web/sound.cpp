// The page's sound driver: the calls' registers as the desktop's driver
// reads them (pc/sound_call.h), played bytes decoded into the audio ring,
// recorded audio encoded into bytes, with the codec the desktop uses.
#include "web/sound.h"

#include <algorithm>
#include <cstring>

#include "codec/codec.h"
#include "pc/keyboard.h"
#include "pc/memory.h"
#include "pc/sound_call.h"
#include "web/bridge.h"

namespace web {

namespace {

// The quiet byte: as many one bits as zero bits.
constexpr uint8_t kQuietByte = 0x55;
// Microphone samples taken in at most at once.
constexpr int32_t kRecordPiece = 4096;

struct Playing {
    bool active = false;
    double speed = 0;
    codec::Decoder decoder;
    std::vector<float> audio;
} playing;

struct Recording {
    bool active = false;
    bool fromSource = false;  // from the imported file, not the microphone
    double speed = 0;
    codec::Encoder encoder;
    std::vector<uint8_t> bytes;  // encoded ahead of the call that takes them
    std::vector<float> input;
    double quietPace = 0;  // the end of the quiet recorded in real time, in ms
} recording;

// An imported audio file that the next recording takes instead of the
// microphone.
struct Source {
    std::vector<float> samples;
    size_t next = 0;
    double rateHz = 0;
} source;

// A play call returns when this much is left to hear (as the desktop's
// driver hands over), so that the program's look for Esc between its
// pieces comes while its sound plays, not up to the ring's 1.4 s before.
// More than the desktop's 43 ms: the worker's next piece waits on the
// page's event loop too.
constexpr double kHandOverMs = 100;
// A cut (Esc in a Playback, a close) ends the sound as the desktop's
// driver does: 10 ms of what is queued, then a fade of 8 ms.
constexpr double kCutKeepMs = 10;
constexpr double kCutFadeMs = 8;

// Whether the call is to end at once: an Esc waits that stops the program's
// transfer, or the page is being closed.
bool playIsCut() { return pc::escCutsTransfer() || pc::requestWaiting(); }

int32_t samplesIn(double ms) { return int32_t(ms * audioRateHz() / 1000.0); }

void cutPlaying() { playCut(samplesIn(kCutKeepMs), samplesIn(kCutFadeMs)); }

// Hands `audio` to the ring, waiting for room, and with `handOver` waits on
// until kHandOverMs are left; while the page's audio does not run (it may
// wait for a click) it is dropped at the pace it would play. A cut drops
// what is left and ends what is queued (the waits look at the keys every
// 10 ms at most, and as often as the player takes samples).
void pushAudio(const std::vector<float>& audio, bool handOver) {
    size_t next = 0;
    while (next < audio.size()) {
        if (!audioRunning()) {
            double ms = 1000.0 * double(audio.size() - next) / audioRateHz();
            double end = nowMs() + ms;
            while (nowMs() < end) {
                serviceWhileWaiting();
                if (playIsCut()) return;
                sleepMs(std::min(10.0, end - nowMs()));
            }
            return;
        }
        if (playIsCut()) {
            cutPlaying();
            return;
        }
        int32_t room = playRoom();
        if (room <= 0) {
            serviceWhileWaiting();
            waitForPlayRoom(10);
            continue;
        }
        int32_t n = int32_t(std::min<size_t>(size_t(room), audio.size() - next));
        playPush(audio.data() + next, n);
        next += size_t(n);
    }
    while (handOver && audioRunning() && playQueued() > samplesIn(kHandOverMs)) {
        serviceWhileWaiting();
        if (playIsCut()) {
            cutPlaying();
            return;
        }
        waitForPlayRoom(10);
    }
}

void play(const uint8_t* bytes, size_t count, double speed) {
    if (!playing.active || playing.speed != speed) {
        if (playing.active) {
            playing.audio.clear();
            codec::finishDecoder(playing.decoder, playing.audio);
            pushAudio(playing.audio, false);
            codec::stopDecoder(playing.decoder);
        }
        playing.decoder = codec::Decoder{};
        codec::startDecoder(playing.decoder, speed, audioRateHz());
        playing.active = true;
        playing.speed = speed;
    }
    playing.audio.clear();
    codec::decode(playing.decoder, bytes, count, playing.audio);
    pushAudio(playing.audio, true);
}

void endPlaying() {
    if (!playing.active) return;
    playing.audio.clear();
    codec::finishDecoder(playing.decoder, playing.audio);
    pushAudio(playing.audio, false);
    codec::stopDecoder(playing.decoder);
    playing.active = false;
}

// Quiet in real time, as the desktop records without a sound card.
void recordQuiet(uint8_t* bytes, size_t count, double speed) {
    std::memset(bytes, kQuietByte, count);
    double now = nowMs();
    recording.quietPace = std::max(recording.quietPace, now) + 1000.0 * double(count) / speed;
    while (nowMs() < recording.quietPace) {
        serviceWhileWaiting();
        sleepMs(std::min(10.0, recording.quietPace - nowMs()));
    }
}

// The next input for the encoder: the imported file (then quiet), or what
// the microphone heard; false when the microphone gives nothing.
bool nextInput() {
    recording.input.resize(kRecordPiece);
    if (recording.fromSource) {
        size_t n = std::min<size_t>(kRecordPiece, source.samples.size() - std::min(source.next, source.samples.size()));
        std::copy_n(source.samples.begin() + ptrdiff_t(source.next), n, recording.input.begin());
        codec::fadeFileEnd(recording.input.data(), n, int64_t(source.next), int64_t(source.samples.size()),
                           source.rateHz);
        std::fill(recording.input.begin() + ptrdiff_t(n), recording.input.end(), 0.0f);
        source.next += n;
        return true;
    }
    int32_t n = takeRecorded(recording.input.data(), kRecordPiece, 20);
    recording.input.resize(size_t(n));
    return n > 0;
}

void record(uint8_t* bytes, size_t count, double speed) {
    if (!recording.active) {
        recording.active = true;
        recording.fromSource = !source.samples.empty();
        if (!recording.fromSource) {
            // The page may be asking the user: "Recording" shows meanwhile.
            askForMicrophone();
            showWhatWasDrawn();
            waitForMicrophoneAnswer();
        }
    }
    if (!recording.fromSource && microphoneState() != MicOpen) {
        // The page has said why.
        recordQuiet(bytes, count, speed);
        return;
    }
    if (recording.speed != speed) {
        if (recording.speed != 0) codec::stopEncoder(recording.encoder);
        recording.encoder = codec::Encoder{};
        double rate = recording.fromSource ? source.rateHz : audioRateHz();
        codec::startEncoder(recording.encoder, speed, rate);
        recording.speed = speed;
        recording.bytes.clear();
    }
    while (recording.bytes.size() < count) {
        if (!nextInput()) {
            serviceWhileWaiting();
            continue;
        }
        codec::encode(recording.encoder, recording.input.data(), recording.input.size(), recording.bytes);
    }
    std::memcpy(bytes, recording.bytes.data(), count);
    recording.bytes.erase(recording.bytes.begin(), recording.bytes.begin() + ptrdiff_t(count));
}

void endRecording() {
    if (!recording.active) return;
    if (recording.fromSource)
        source = Source{};
    else if (microphoneState() != MicClosed)
        closeMicrophone();
    if (recording.speed != 0) codec::stopEncoder(recording.encoder);
    recording = Recording{};
}

std::vector<uint8_t> callBytes;

}  // namespace

void soundInterrupt(pc::Registers& regs) {
    const pc::SoundCall call = pc::soundCallOf(regs);
    if (call.what == pc::SoundFunction::askInput) {
        // The page asks the browser for the microphone only when Record's
        // first call comes (asking at the prompt would put the browser's
        // question before the key), and it says under the picture when the
        // browser refuses it; so the answer here is "present", as a
        // driver that does not know the question gives.
        pc::answerAskInput(regs, true);
        return;
    }
    if (call.what == pc::SoundFunction::none || call.count == 0) return;
    size_t count = call.count;
    double speed = call.bytesPerSecond;
    callBytes.resize(count);
    if (call.what == pc::SoundFunction::play) {
        if (speed <= 0) return;
        pc::copyFromMemory(callBytes.data(), call.buffer, uint32_t(count));
        play(callBytes.data(), count, speed);
    } else {
        if (speed > 0)
            record(callBytes.data(), count, speed);
        else
            std::memset(callBytes.data(), kQuietByte, count);
        pc::copyToMemory(call.buffer, callBytes.data(), uint32_t(count));
    }
}

void endSoundStreams() {
    endPlaying();
    endRecording();
}

void drainPlayback() {
    endPlaying();
    while (audioRunning() && playQueued() > 0) waitForPlayRoom(50);
}

void recordNextFrom(std::vector<float> samples, double rateHz) {
    source.samples = std::move(samples);
    source.next = 0;
    source.rateHz = rateHz;
}

}  // namespace web
