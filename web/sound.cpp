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

// A piece of the program's memory that a record call asked for and that
// has not had all its bytes yet (the microphone's calls return on the
// stream's clock: below).
struct Piece {
    pc::FarPtr at;
    uint32_t count = 0;
    uint32_t written = 0;
};

struct Recording {
    bool active = false;
    bool fromSource = false;  // from the imported file, not the microphone
    double speed = 0;
    codec::Encoder encoder;
    std::vector<uint8_t> bytes;  // encoded ahead of the call that takes them
    std::vector<float> input;
    double quietPace = 0;  // the end of the quiet recorded in real time, in ms
    // The microphone's stream: when it began, the bytes its calls asked for,
    // the pieces still waiting for theirs (oldest first), and whether a cut
    // ended it (the next call begins a new one).
    double startMs = 0;
    uint64_t asked = 0;
    std::vector<Piece> waiting;
    bool cut = false;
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

// A cut: an Esc that stops Record's span, or the page closing.
bool recordIsCut() { return pc::escCutsTransfer() || pc::requestWaiting(); }

// The microphone's record calls return on the stream's clock: a call
// returns when its last byte is due (the time of the bytes asked for since
// the stream began), with the bytes the encoder has made by then; the rest
// of its piece, what the detector's look-ahead still holds back (830 ms
// until its first word, 130 ms after it), is written into the program's
// memory as the next call's input brings it out. Between the pieces of
// Record's span the editor only counts the seconds down, and the span's
// last piece waits for all its bytes, so that every byte the editor reads
// is the one a call that waited for all of its bytes would have given, and
// each second of the countdown takes a second (the first took the
// look-ahead's 0.83 s more). A call returns later when the pieces before it
// still wait for more than this.
constexpr double kMostWaitingSeconds = 1.0;

size_t bytesWaiting() {
    size_t n = 0;
    for (const Piece& p : recording.waiting) n += p.count - p.written;
    return n;
}

// The bytes made so far into the pieces that wait for them, oldest first.
void deliverBytes() {
    size_t from = 0;
    while (!recording.waiting.empty() && from < recording.bytes.size()) {
        Piece& p = recording.waiting.front();
        uint32_t n = uint32_t(std::min<size_t>(p.count - p.written, recording.bytes.size() - from));
        pc::copyToMemory(pc::advance(p.at, int32_t(p.written)), recording.bytes.data() + from, n);
        p.written += n;
        from += n;
        if (p.written == p.count) recording.waiting.erase(recording.waiting.begin());
    }
    recording.bytes.erase(recording.bytes.begin(), recording.bytes.begin() + ptrdiff_t(from));
}

// A cut ends the microphone's stream at once, as the desktop's driver cuts:
// what came in, the encoder's look-ahead written out after it, then quiet
// for the rest of the pieces. The next call begins a new stream.
void cutStream() {
    recording.input.resize(kRecordPiece);
    for (int32_t n; (n = takeRecorded(recording.input.data(), kRecordPiece, 0)) > 0;)
        codec::encode(recording.encoder, recording.input.data(), size_t(n), recording.bytes);
    codec::finishEncoder(recording.encoder, recording.bytes);
    deliverBytes();
    for (const Piece& p : recording.waiting)
        pc::fillMemory(pc::advance(p.at, int32_t(p.written)), kQuietByte, p.count - p.written);
    recording.waiting.clear();
    recording.bytes.clear();
    recording.cut = true;
}

// Encodes the microphone's input until the pieces waiting have at most
// `most` bytes to come and `dueMs` has passed; false when a cut ended the
// stream meanwhile.
bool encodeUntil(size_t most, double dueMs) {
    for (;;) {
        deliverBytes();
        if (!recording.cut && !recording.waiting.empty() && recordIsCut()) cutStream();
        if (recording.cut) return false;
        if (bytesWaiting() <= most && (recording.waiting.empty() || nowMs() >= dueMs)) return true;
        // The countdown's pictures at most once a display frame, and the
        // page's events (an Esc cuts).
        serviceWhileWaiting();
        if (recording.cut) return false;
        if (!nextInput()) continue;
        codec::encode(recording.encoder, recording.input.data(), recording.input.size(), recording.bytes);
    }
}

// Whether the microphone's stream has begun; false when the page has no
// microphone for it (it has said why).
bool microphoneStream(double speed) {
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
    if (!recording.fromSource && microphoneState() != MicOpen) return false;
    if (recording.speed != speed || recording.cut) {
        // A stream at another speed ends with what its pieces wait for.
        if (recording.speed != 0 && !recording.cut) encodeUntil(0, 0);
        if (recording.speed != 0) codec::stopEncoder(recording.encoder);
        recording.encoder = codec::Encoder{};
        double rate = recording.fromSource ? source.rateHz : audioRateHz();
        codec::startEncoder(recording.encoder, speed, rate);
        recording.speed = speed;
        recording.bytes.clear();
        recording.waiting.clear();
        recording.startMs = nowMs();
        recording.asked = 0;
        recording.cut = false;
    }
    return true;
}

// Records `count` bytes into the program's memory at `at`; `last` when the
// piece ends Record's span.
void record(pc::FarPtr at, uint32_t count, double speed, bool last) {
    if (!microphoneStream(speed)) {
        std::vector<uint8_t> quiet(count);
        recordQuiet(quiet.data(), count, speed);
        pc::copyToMemory(at, quiet.data(), count);
        return;
    }
    if (recording.fromSource) {
        // The imported file: every byte at once.
        while (recording.bytes.size() < count) {
            nextInput();
            codec::encode(recording.encoder, recording.input.data(), recording.input.size(), recording.bytes);
        }
        pc::copyToMemory(at, recording.bytes.data(), count);
        recording.bytes.erase(recording.bytes.begin(), recording.bytes.begin() + ptrdiff_t(count));
        return;
    }
    // Quiet until the bytes come, so that nothing of an earlier recording
    // stands there meanwhile.
    pc::fillMemory(at, kQuietByte, count);
    recording.waiting.push_back({at, count, 0});
    recording.asked += count;
    encodeUntil(last ? 0 : size_t(kMostWaitingSeconds * speed), recording.startMs + 1000.0 * double(recording.asked) / speed);
}

void endRecording() {
    if (!recording.active) return;
    // Pieces that still wait (a span that did not end where the editor's
    // does) get their bytes as the stream brings them.
    if (!recording.fromSource && recording.speed != 0 && !recording.cut) encodeUntil(0, 0);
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
    } else if (speed > 0) {
        record(call.buffer, uint32_t(count), speed, endsRecordedSpan(call.buffer, uint32_t(count)));
    } else {
        pc::fillMemory(call.buffer, kQuietByte, uint32_t(count));
    }
}

void cutRecordingWhenAsked() {
    if (recording.active && !recording.cut && !recording.waiting.empty() && recordIsCut()) cutStream();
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
