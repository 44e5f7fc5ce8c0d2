// The sound finder's speech corpus and its measurement: words spoken by
// espeak-ng and festival (tests/corpus/), laid in backgrounds of our own
// making, recorded through Record from a WAV file with the host sound
// driver, found with F, and held against the true edges of each word.
// tests/finder_speech_tests.cpp checks the figures; tests/finder_measure.cpp
// prints them as a table.
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "desktop/sound/driver.h"
#include "editor/sound_commands.h"
#include "editor/state.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/sound_call.h"
#include "pc/startup.h"
#include "sound/driver.h"
#include "tests/editor_fixture.h"
#include "tests/machine.h"
#include "tests/sound_signals.h"

namespace corpus {

using soundsignals::Audio;

struct Clip {
    std::string file, engine, voice, text;
    Audio audio;
};

// Makes the corpus in `dir` with tests/corpus/make_corpus.sh and reads it;
// empty when the tools are missing. `untrimmed`: only the recordings of
// people, each with its own noise before and after the word; `heldOut`: the
// voices kept out of the detector's tuning (tests/corpus/held_out.tsv).
inline std::vector<Clip> makeCorpus(const std::string& dir, bool untrimmed = false, bool heldOut = false) {
    std::string command = std::string("'") + MURMEX_SOURCE_DIR "/tests/corpus/make_corpus.sh' '" + dir + "'" +
                          (untrimmed ? " --untrimmed" : heldOut ? " --held-out" : "");
    if (std::system(command.c_str()) != 0) return {};
    std::vector<Clip> clips;
    std::ifstream list(dir + "/clips.tsv");
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        Clip c;
        std::getline(fields, c.file, '\t');
        std::getline(fields, c.engine, '\t');
        std::getline(fields, c.voice, '\t');
        std::getline(fields, c.text, '\t');
        c.audio = soundsignals::readWav(dir + "/" + c.file);
        if (!c.audio.samples.empty()) clips.push_back(std::move(c));
    }
    return clips;
}

// --- Levels. make_corpus.sh leaves every clip peaking at -3 dBFS; a scene
// takes it to the peak it is spoken at. The backgrounds of the room (hum,
// noise) move with the speech, standing at their named levels when the
// peak is -3 dBFS; a microphone's own noise, its DC and its rumble do not.
constexpr double kClipPeakDb = -3;
constexpr double kNamedAtPeakDb = -3;
constexpr double kLevels[] = {-6, -18, -30, -40};
// A word's true edges lie where it stands this far under its peak.
constexpr double kEdgeBelowPeakDb = 34;

// --- Backgrounds, each from a fixed seed, at a level given as RMS dBFS.
enum class Kind { Silence, White, Pink, Brown, Hum, Microphone };
struct Background {
    const char* name;
    Kind kind;
    double levelDb;
    double dcOffset;  // of full scale (Microphone only)
    double rumbleDb;  // RMS of the rumble below 150 Hz; 0: none (Microphone only)
    bool bumps;       // handling bumps before and after the word (Microphone only)
};
constexpr Background kBackgrounds[] = {
    // name                                  kind              levelDb  dcOffset  rumbleDb  bumps
    {"digital silence",                      Kind::Silence,    0,       0,        0,        false},
    {"hum 50 Hz",                            Kind::Hum,        -30,     0,        0,        false},
    {"brown noise -30 dBFS",                 Kind::Brown,      -30,     0,        0,        false},
    {"white noise -40 dBFS",                 Kind::White,      -40,     0,        0,        false},
    {"pink noise -35 dBFS",                  Kind::Pink,       -35,     0,        0,        false},
    {"self-noise -70 dBFS, DC",              Kind::Microphone, -70,     0.01,     0,        false},
    {"self-noise -60 dBFS, rumble, bumps",   Kind::Microphone, -60,     -0.02,    -45,      true},
    // A noisy microphone alone: 20 dB under a quiet speaker's peak.
    {"self-noise -60 dBFS",                  Kind::Microphone, -60,     0,        0,        false},
};
inline bool isNoise(const Background& b) { return b.kind == Kind::White || b.kind == Kind::Pink; }
inline bool movesWithSpeech(const Background& b) { return b.kind != Kind::Microphone; }

inline void scaleToRms(std::vector<float>& v, double levelDb) {
    double r = soundsignals::rms(v, 0, v.size());
    if (r <= 0) return;
    float g = float(std::pow(10.0, levelDb / 20) / r);
    for (float& s : v) s *= g;
}

// Brown noise: integrated white noise, leaking below 5 Hz so that it does
// not wander off.
inline std::vector<float> brownNoise(size_t count, int rate, uint32_t& seed) {
    std::vector<float> v(count);
    double y = 0, leak = 1 - 2 * M_PI * 5 / rate;
    for (float& s : v) {
        seed = seed * 1664525u + 1013904223u;
        s = float(y = leak * y + double(seed >> 8) / double(1 << 24) * 2 - 1);
    }
    return v;
}

// `peakDb`: the peak the word is spoken at, which the room's backgrounds
// follow.
inline std::vector<float> background(const Background& b, size_t count, int rate, uint32_t seed,
                                     double peakDb = kNamedAtPeakDb) {
    std::vector<float> v(count, 0.0f);
    auto white = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1 << 24) * 2 - 1;
    };
    switch (b.kind) {
    case Kind::Silence:
        return v;
    case Kind::White:
    case Kind::Microphone:
        for (float& s : v) s = float(white());
        break;
    case Kind::Pink: {
        // Paul Kellet's economy filter: within 0.5 dB of 1/f above 10 Hz.
        double b0 = 0, b1 = 0, b2 = 0;
        for (float& s : v) {
            double w = white();
            b0 = 0.99765 * b0 + w * 0.0990460;
            b1 = 0.96300 * b1 + w * 0.2965164;
            b2 = 0.57000 * b2 + w * 1.0526913;
            s = float(b0 + b1 + b2 + w * 0.1848);
        }
        break;
    }
    case Kind::Brown:
        v = brownNoise(count, rate, seed);
        break;
    case Kind::Hum:
        // Mains hum with its harmonics, as a badly earthed microphone gives it.
        for (size_t i = 0; i < count; ++i) {
            double t = double(i) / rate;
            v[i] = float(std::sin(2 * M_PI * 50 * t) + 0.316 * std::sin(2 * M_PI * 100 * t + 1) +
                         0.178 * std::sin(2 * M_PI * 150 * t + 2));
        }
        break;
    }
    scaleToRms(v, b.levelDb + (movesWithSpeech(b) ? peakDb - kNamedAtPeakDb : 0));
    if (b.kind != Kind::Microphone) return v;
    if (b.rumbleDb < 0) {
        // Rumble: brown noise taken below 80 Hz (4th order), as a stand or
        // traffic gives it.
        std::vector<float> rumble = brownNoise(count, rate, seed);
        codec::Biquad a = codec::lowPass(80, rate, 0.54119610), c = codec::lowPass(80, rate, 1.30656296);
        for (float& x : rumble) x = float(codec::run(c, codec::run(a, x)));
        scaleToRms(rumble, b.rumbleDb);
        for (size_t i = 0; i < count; ++i) v[i] += rumble[i];
    }
    if (b.bumps) {
        // A knock on the stand 0.5 s in and 0.6 s before the end: a 40 Hz
        // swing peaking at about -26 dBFS, rising over 10 ms and dying away
        // over 60 ms, taken below 100 Hz (4th order): nothing of it lies
        // above 150 Hz, where the word's edges are measured.
        std::vector<float> bump(count, 0.0f);
        for (double at : {0.5, double(count) / rate - 0.6}) {
            if (at < 0) continue;
            for (size_t i = size_t(at * rate), n = 0; i < count && n < size_t(0.3 * rate); ++i, ++n) {
                double t = double(n) / rate, rise = t < 0.01 ? std::pow(std::sin(M_PI / 2 * t / 0.01), 2) : 1;
                bump[i] += float(0.05 * rise * std::exp(-t / 0.06) * std::sin(2 * M_PI * 40 * t));
            }
        }
        codec::Biquad a = codec::lowPass(100, rate, 0.54119610), c = codec::lowPass(100, rate, 1.30656296);
        for (size_t i = 0; i < count; ++i) v[i] += float(codec::run(c, codec::run(a, bump[i])));
    }
    for (float& x : v) x += float(b.dcOffset);
    return v;
}

// Takes `v` above 150 Hz (4th-order Butterworth): what a word is measured on,
// as a breath or a bump on the microphone is no part of it.
inline std::vector<float> above150(const std::vector<float>& v, int rate) {
    codec::Biquad a = codec::highPass(150, rate, 0.54119610), b = codec::highPass(150, rate, 1.30656296);
    std::vector<float> out(v.size());
    for (size_t i = 0; i < v.size(); ++i) out[i] = float(codec::run(b, codec::run(a, v[i])));
    return out;
}

// The level in dBFS of `v` above 150 Hz.
inline double levelAbove150Db(const std::vector<float>& v, int rate) {
    if (v.empty()) return -200;
    double r = soundsignals::rms(above150(v, rate), 0, v.size());
    return r > 0 ? 20 * std::log10(r) : -200;
}

// The true edges of a word, in seconds from the start of the clean clip:
// the first and the last 10 ms of the clip above 150 Hz whose energy is
// above both kEdgeBelowPeakDb under the peak and the background's level
// above 150 Hz.
struct Edges {
    double start = 0, end = 0;
    bool found = false;
};
// (`highPassed` false: the whole band, for where the word's sound lies
// below hearing as well.)
inline Edges trueEdges(const Audio& clean, double backgroundDb, double peakDb = kNamedAtPeakDb,
                       bool highPassed = true) {
    const size_t frame = size_t(clean.rate / 100);
    const double floorDb = std::max(peakDb - kEdgeBelowPeakDb, backgroundDb);
    const std::vector<float> high = highPassed ? above150(clean.samples, clean.rate) : clean.samples;
    Edges e;
    for (size_t at = 0; at + frame <= high.size(); at += frame) {
        double r = soundsignals::rms(high, at, at + frame);
        if (r <= 0 || 20 * std::log10(r) <= floorDb) continue;
        if (!e.found) e.start = double(at) / clean.rate;
        e.end = double(at + frame) / clean.rate;
        e.found = true;
    }
    return e;
}

// A word's final stop: a short burst after a closure, in a word whose
// text ends in a stop. In 10 ms frames the clip is loud in a band when it
// stands 6 dB above the background in it and no more than 40 dB under the
// peak; the last run of loud frames is a final burst when it lasts at most
// 60 ms and comes 30 to 300 ms after the loud frame before it. Where the
// burst (of a longer one, an aspirated /t/, its first 20 ms) ends, in
// seconds from the start of the clip; 0: none.
constexpr double kBurstBands[][2] = {
    // from Hz  to Hz
    {150, 300},
    {300, 700},
    {700, 1500},
    {1500, 4000},
    {4000, 10000},
};
inline std::vector<std::vector<double>> bandFramesDb(const std::vector<float>& v, int rate) {
    const size_t frame = size_t(rate / 100);
    std::vector<std::vector<double>> levels;
    for (const auto& band : kBurstBands) {
        const double to = std::min(band[1], 0.45 * rate);
        codec::Biquad hp = codec::highPass(band[0], rate, std::sqrt(0.5));
        codec::Biquad lp = codec::lowPass(to, rate, std::sqrt(0.5));
        std::vector<double> row;
        double e = 0;
        for (size_t i = 0; i < v.size(); ++i) {
            double y = codec::run(lp, codec::run(hp, v[i]));
            e += y * y;
            if ((i + 1) % frame == 0) {
                row.push_back(10 * std::log10(e / double(frame) + 1e-20));
                e = 0;
            }
        }
        levels.push_back(row);
    }
    return levels;
}
// Whether a clip's text ends in a stop (t, k, p, d): only there is a short
// last burst a stop's release rather than a click or a smack of the lips.
inline bool endsInStop(const std::string& text) {
    for (size_t k = text.size(); k-- > 0;) {
        const char c = char(std::tolower(static_cast<unsigned char>(text[k])));
        if (std::isalpha(static_cast<unsigned char>(c))) return c == 't' || c == 'k' || c == 'p' || c == 'd';
    }
    return false;
}
inline double finalBurstEnd(const Audio& clean, const std::vector<float>& background, double peakDb) {
    const auto clip = bandFramesDb(clean.samples, clean.rate), room = bandFramesDb(background, clean.rate);
    std::vector<double> floorDb;
    for (const auto& row : room) {
        double e = 0;
        for (double x : row) e += std::pow(10.0, x / 10);
        floorDb.push_back(std::max(10 * std::log10(e / double(std::max<size_t>(1, row.size())) + 1e-20) + 6,
                                   peakDb - 40));
    }
    const size_t frames = clip[0].size();
    auto loud = [&](size_t f) {
        for (size_t b = 0; b < clip.size(); ++b)
            if (clip[b][f] > floorDb[b]) return true;
        return false;
    };
    size_t end = frames;
    while (end > 0 && !loud(end - 1)) --end;
    if (end == 0) return 0;
    size_t start = end;
    while (start > 0 && loud(start - 1)) --start;
    size_t before = start;
    while (before > 0 && !loud(before - 1)) --before;
    const size_t run = end - start, gap = start - before;
    if (before == 0 || run > 6 || gap < 3 || gap > 30) return 0;
    // Of a longer burst (an aspirated /t/), its first 20 ms.
    return double(std::min(end, start + 2)) / 100;
}

// A word in its background: `before` and `after` seconds of the background
// alone around it, the background under the whole of it.
struct Scene {
    Audio audio;
    double before = 0;
    Edges edges;             // in seconds of the scene
    Edges wholeEdges;        // the same with what lies below 150 Hz (a pop, a DC step) counted
    double burstEnd = 0;     // of a final stop after its closure, in seconds of the scene; 0: none
};
// The word peaks at `peakDb`; the scene is at `rate` (0: the clip's own).
inline Scene makeScene(const Clip& c, const Background& b, double before, double after, uint32_t seed,
                       double peakDb = kNamedAtPeakDb, int rate = 0) {
    Scene s;
    Audio clip = c.audio;
    if (rate > 0 && rate != clip.rate) {
        codec::Resampler r;
        codec::startResampler(r, clip.rate, rate);
        std::vector<float> out;
        r.held.insert(r.held.end(), clip.samples.begin(), clip.samples.end());
        codec::resample(r, out);
        codec::finishResampler(r, out);
        clip = {out, rate};
    }
    const float gain = float(std::pow(10.0, (peakDb - kClipPeakDb) / 20));
    for (float& x : clip.samples) x *= gain;
    rate = clip.rate;
    s.before = before;
    size_t pre = size_t(before * rate), post = size_t(after * rate);
    std::vector<float> bg = background(b, pre + clip.samples.size() + post, rate, seed, peakDb);
    s.audio.rate = rate;
    s.audio.samples = bg;
    for (size_t i = 0; i < clip.samples.size(); ++i) s.audio.samples[pre + i] += clip.samples[i];
    Edges clean = trueEdges(clip, levelAbove150Db(bg, rate), peakDb);
    s.edges = {clean.start + before, clean.end + before, clean.found};
    Edges whole = trueEdges(clip, levelAbove150Db(bg, rate), peakDb, false);
    s.wholeEdges = {whole.start + before, whole.end + before, whole.found};
    const double burst = endsInStop(c.text) ? finalBurstEnd(clip, bg, peakDb) : 0;
    if (burst > 0) s.burstEnd = burst + before;
    return s;
}

// Every word in every background, with 1 to 2 s of the background before
// and after it (different for each word), at the clip's own rate or, with
// `microphoneRates`, at 48 and 44.1 kHz by turns, written to `wav`; then
// f(clip, background, scene, seconds). With `leadsMs`, a recording as it
// comes: the word after one of those leads of its background (by turns),
// from the first sample on when it is 0.
template <typename F>
void forEachScene(const std::vector<Clip>& clips, const std::string& wav, F f, double peakDb = kNamedAtPeakDb,
                  bool microphoneRates = false, const std::vector<int>& leadsMs = {}) {
    uint32_t seed = 1;
    for (const Background& b : kBackgrounds) {
        for (size_t k = 0; k < clips.size(); ++k) {
            double before = 1.0 + double((k * 7) % 11) / 10, after = 1.0 + double((k * 5 + 3) % 11) / 10;
            if (!leadsMs.empty()) before = leadsMs[(k + size_t(seed)) % leadsMs.size()] / 1000.0;
            const int rate = microphoneRates ? (k % 2 ? 44100 : 48000) : 0;
            Scene scene = makeScene(clips[k], b, before, after, seed++, peakDb, rate);
            if (!scene.edges.found) continue;
            soundsignals::writeWav(wav, scene.audio, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
            f(clips[k], b, scene, double(scene.audio.samples.size()) / scene.audio.rate);
        }
    }
}

// The host sound driver in place of the test machine's recording one.
inline void driverInterrupt(pc::Registers& regs) { desktop::soundDriverInterrupt(regs); }
inline void noKeys() { throw testmachine::OutOfKeys{}; }
inline const pc::Host kDriverHost{
    .waitForKey = noKeys,
    .pollEvents = nullptr,
    .videoModeChanged = nullptr,
    .soundInterrupt = driverInterrupt,
    .writeStdout = nullptr,
    .programEnded = nullptr,
};

// Boots the test machine with the editor's defaults and the host driver.
inline void bootEditor() {
    testmachine::boot();
    pc::setHost(&kDriverHost);
    testmachine::startEditor();
}

// Record takes `wav` in at `speed` through the WAV backend, `bufferBytes`
// of it.
inline void recordBytes(const std::string& wav, int16_t speed, int32_t bufferBytes) {
    setenv("MURMEX_SOUND", "wav", 1);
    setenv("MURMEX_SOUND_UNPACED", "1", 1);
    setenv("MURMEX_SOUND_IN", wav.c_str(), 1);
    unsetenv("MURMEX_SOUND_OUT");
    desktop::openSoundDriver(nullptr);
    editorState.bytesPerSecond = speed;
    editorState.bufferBytes = bufferBytes;
    pc::pushKey(' ');
    recordCommand();
    desktop::closeSoundDriver();
    unsetenv("MURMEX_SOUND_IN");
    unsetenv("MURMEX_SOUND");
    unsetenv("MURMEX_SOUND_UNPACED");
}

// The same for `seconds` of it (the whole recording buffer when it is longer).
inline void recordFile(const std::string& wav, int16_t speed, double seconds) {
    recordBytes(wav, speed, std::min(int32_t(std::ceil(seconds * speed)), editorState.maxBufferBytes));
}

// The recorded bytes, as the finder reads them.
inline std::vector<uint8_t> recordedBytes() {
    std::vector<uint8_t> bytes(size_t(editorState.bufferBytes));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = sampleByte(int32_t(i));
    return bytes;
}

struct Marks {
    int32_t start = -1, end = -1;
};
inline Marks find(int16_t startSensitivity, int16_t endSensitivity) {
    editorState.startSensitivity = startSensitivity;
    editorState.endSensitivity = endSensitivity;
    editorState.markStart = editorState.markEnd = -1;
    findSound();
    return {editorState.markStart, editorState.markEnd};
}

// One word found in one background: marks against the true edges.
struct Result {
    bool found = false;        // both marks set
    double startMs = 0;        // mark minus true edge; below 0: early
    double endMs = 0;          // mark minus true edge; above 0: late
    double coveredShare = 0;   // of the word, inside the marks
    double cutMs = 0;          // of the word, outside the marks (the larger side)
    double extraMs = 0;        // of the background, inside the marks (the larger side)
    bool hasBurst = false;     // the word ends in a stop after its closure
    bool burstLost = false;    // and the block ends before that burst does
    double burstMs = 0;        // the end mark minus the end of that burst
};
// Byte positions become times at the speed the driver records at, 597600 /
// TimingValue bytes per second (8075.7 for 8000: the TimingValue is 74).
inline double recordedBytesPerSecond(int16_t speed) {
    return pc::bytesPerSecondFor(uint16_t(timingValueFor(speed)));
}
// `burstEnd`: where the word's final stop ends (0: it has none).
inline Result measure(const Marks& m, const Edges& e, int16_t speed, double burstEnd = 0) {
    Result r;
    r.hasBurst = r.burstLost = burstEnd > 0;
    if (m.start < 0 || m.end < 0) return r;
    r.found = true;
    const double rate = recordedBytesPerSecond(speed);
    double s = double(m.start) / rate, t = double(m.end) / rate;
    r.startMs = (s - e.start) * 1000;
    r.endMs = (t - e.end) * 1000;
    double inside = std::max(0.0, std::min(t, e.end) - std::max(s, e.start));
    r.coveredShare = inside / (e.end - e.start);
    r.cutMs = std::max({0.0, r.startMs, -r.endMs});
    r.extraMs = std::max({0.0, -r.startMs, r.endMs});
    r.burstLost = r.hasBurst && t < burstEnd;
    r.burstMs = r.hasBurst ? (t - burstEnd) * 1000 : 0;
    return r;
}

// How the recording sounds, played back through the driver's decoder at
// 48000 Hz, against the input band-limited to what the chain keeps
// (150 Hz up to the decoder's cut-off), over the word.
struct Sound {
    double snrDb = 0;       // of the played word against the band-limited input
    double envelope = 0;    // correlation of their 10 ms loudness envelopes
    double levelDb = 0;     // RMS of the played word, dBFS
    double thumpDb = 0;     // below 100 Hz within 100 ms of either edge, against the word's level
    double quietShare = 0;  // sound bytes in the background before the word
};
inline std::vector<float> resampledTo(const std::vector<float>& in, double from, double to) {
    codec::Resampler r;
    codec::startResampler(r, from, to);
    std::vector<float> out;
    r.held.insert(r.held.end(), in.begin(), in.end());
    codec::resample(r, out);
    codec::finishResampler(r, out);
    return out;
}
inline void filter(std::vector<float>& v, codec::Biquad a, codec::Biquad b) {
    for (float& x : v) x = float(codec::run(b, codec::run(a, x)));
}
inline Sound listen(const Scene& scene, const std::vector<uint8_t>& bytes, int16_t speed) {
    constexpr double kRate = 48000;
    const double bytesPerSecond = recordedBytesPerSecond(speed);
    codec::Decoder d;
    codec::startDecoder(d, bytesPerSecond, kRate);
    std::vector<float> played;
    codec::decode(d, bytes.data(), bytes.size(), played);
    codec::finishDecoder(d, played);
    codec::stopDecoder(d);

    if (const char* dump = std::getenv("MX_DUMP")) {
        static int n = 0;
        if (n++ == 0) soundsignals::writeWav(dump, {played, int(kRate)}, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    }
    std::vector<float> reference = resampledTo(scene.audio.samples, scene.audio.rate, kRate);
    const double cutoff = codec::decoderCutoff(8 * bytesPerSecond);
    filter(reference, codec::highPass(150, kRate, 0.54119610), codec::highPass(150, kRate, 1.30656296));
    filter(reference, codec::lowPass(cutoff, kRate, 0.54119610), codec::lowPass(cutoff, kRate, 1.30656296));

    const size_t from = size_t(scene.edges.start * kRate), to = size_t(scene.edges.end * kRate);
    Sound s;
    if (to > played.size() || to > reference.size() || to <= from) return s;
    std::vector<float> word(played.begin() + long(from), played.begin() + long(to));
    std::vector<float> wanted(reference.begin() + long(from), reference.begin() + long(to));
    s.snrDb = soundsignals::snrDb(wanted, word, 96);
    const double level = soundsignals::rms(word, 0, word.size());
    s.levelDb = 20 * std::log10(level + 1e-12);
    std::vector<double> a, b;
    for (size_t at = 0; at + 480 <= word.size(); at += 480) {
        a.push_back(soundsignals::rms(word, at, at + 480));
        b.push_back(soundsignals::rms(wanted, at, at + 480));
    }
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
    ma /= double(a.size()), mb /= double(a.size());
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    s.envelope = saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
    // Energy below 100 Hz in the 150 ms just outside each edge, where the
    // offset rises and falls over the background (a DFT of 6.7 Hz bins
    // under a Hann window), above what the background alone has there
    // (150 ms from 0.4 s), against the word's energy.
    double thump = 0, background = -1;
    for (double from : {0.4, scene.wholeEdges.start - 0.15, scene.wholeEdges.end}) {
        const size_t n = size_t(0.15 * kRate);
        const size_t a0 = size_t(std::max(0.0, from) * kRate);
        if (a0 + n > played.size()) continue;
        double low = 0, window = 0;
        for (int k = 0; double(k) / 0.15 < 100; ++k) {
            double re = 0, im = 0;
            for (size_t i = 0; i < n; ++i) {
                double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n));
                double x = played[a0 + i] * w, phase = 2 * M_PI * double(k) * double(i) / double(n);
                re += x * std::cos(phase);
                im -= x * std::sin(phase);
            }
            // One-sided: bins above 0 stand for their mirror too.
            low += (k == 0 ? 1 : 2) * (re * re + im * im);
        }
        for (size_t i = 0; i < n; ++i) {
            double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n));
            window += w * w;
        }
        // Parseval: the sum over all bins is n times the windowed energy.
        double e = low / double(n) / window;
        if (background < 0)
            background = e;
        else
            thump = std::max(thump, e - background);
    }
    s.thumpDb = 10 * std::log10((thump + 1e-24) / (level * level + 1e-24));
    const double quietEnd = std::max(0.0, scene.edges.start - 0.3) * bytesPerSecond;
    s.quietShare = soundsignals::soundShare(bytes, size_t(0.2 * bytesPerSecond), size_t(quietEnd));
    return s;
}

// Statistics of a column of results.
inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    double at = p * double(v.size() - 1);
    size_t k = size_t(at);
    double f = at - double(k);
    return k + 1 < v.size() ? v[k] * (1 - f) + v[k + 1] * f : v[k];
}

// Everything one row of the table says about a set of results.
struct Summary {
    int words = 0, missed = 0, falseStarts = 0, halfLost = 0, notHeld = 0, tooWide = 0;
    int bursts = 0, burstsLost = 0;  // words ending in a stop after its closure, and those whose block cuts it
    double startMedian = 0, startP90 = 0, endMedian = 0, endP90 = 0;
};
// `quiet`: the background is not noise, so a held word has at most 20 ms
// outside the marks; in noise at least 90 % of it is inside.
inline Summary summarise(const std::vector<Result>& results, bool quiet) {
    Summary s;
    std::vector<double> starts, ends, startAbs, endAbs;
    for (const Result& r : results) {
        ++s.words;
        s.bursts += r.hasBurst;
        s.burstsLost += r.burstLost;
        if (!r.found) {
            ++s.missed;
            ++s.notHeld;
            ++s.halfLost;
            continue;
        }
        if (r.startMs < -150) ++s.falseStarts;
        if (r.coveredShare < 0.5) ++s.halfLost;
        if (quiet ? r.cutMs > 20 : r.coveredShare < 0.9) ++s.notHeld;
        if (r.extraMs > 60) ++s.tooWide;
        starts.push_back(r.startMs);
        ends.push_back(r.endMs);
        startAbs.push_back(std::fabs(r.startMs));
        endAbs.push_back(std::fabs(r.endMs));
    }
    s.startMedian = percentile(starts, 0.5);
    s.endMedian = percentile(ends, 0.5);
    s.startP90 = percentile(startAbs, 0.9);
    s.endP90 = percentile(endAbs, 0.9);
    return s;
}

}  // namespace corpus
