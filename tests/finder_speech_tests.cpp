// The sound finder on real speech: espeak-ng says two sentences, sox pads
// them with 1.5 s of quiet before and after (and, for two of the backgrounds,
// lays room noise under the whole file), Record takes the file in through
// the host sound driver's WAV backend, and the finder's marks are measured
// against the true edges of the speech. Skipped where espeak-ng or sox is
// missing.
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "editor/state.h"
#include "pc/host/sound.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/startup.h"
#include "sound/commands.h"
#include "sound/driver.h"
#include "tests/machine.h"

namespace {

constexpr double kPadSeconds = 1.5;
constexpr const char* kSentences = "The quick brown fox jumps over the lazy dog. Please record this sentence.";

bool haveTool(const char* name) {
    std::string command = std::string("command -v ") + name + " > /dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

bool run(const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()) == 0; }

std::vector<float> readMono(const std::string& path, int* rate) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> frames(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    std::vector<float> mono(size_t(info.frames));
    for (size_t i = 0; i < mono.size(); ++i) {
        float sum = 0;
        for (int c = 0; c < info.channels; ++c) sum += frames[i * size_t(info.channels) + size_t(c)];
        mono[i] = sum / float(info.channels);
    }
    *rate = info.samplerate;
    return mono;
}

// The true edges of the clean speech, in seconds: the first and the last
// sample within 50 dB of its peak.
struct Edges {
    double start = 0, end = 0;
};
Edges speechEdges(const std::vector<float>& samples, int rate) {
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    const float floor = peak * 0.00316f;  // -50 dB
    size_t first = 0, last = samples.size() - 1;
    while (first < samples.size() && std::fabs(samples[first]) < floor) ++first;
    while (last > first && std::fabs(samples[last]) < floor) --last;
    return {double(first) / rate, double(last + 1) / rate};
}

// 10 ms RMS envelope of `samples` from `from` seconds, `seconds` long.
std::vector<double> envelope(const std::vector<float>& samples, int rate, double from, double seconds) {
    const size_t frame = size_t(rate / 100);
    std::vector<double> e;
    for (size_t at = size_t(from * rate); at + frame <= samples.size() && e.size() < size_t(seconds * 100);
         at += frame) {
        double sum = 0;
        for (size_t i = at; i < at + frame; ++i) sum += double(samples[i]) * samples[i];
        e.push_back(std::sqrt(sum / double(frame)));
    }
    return e;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    size_t n = std::min(a.size(), b.size());
    if (n < 2) return 0;
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
    ma /= double(n), mb /= double(n);
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < n; ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

// The host sound driver in place of the test machine's recording one.
void driverInterrupt(pc::Registers& regs) { pchost::soundDriverInterrupt(regs); }
void noKeys() { throw testmachine::OutOfKeys{}; }
const pc::Host kSpeechHost{
    .waitForKey = noKeys,
    .pollEvents = nullptr,
    .videoModeChanged = nullptr,
    .soundInterrupt = driverInterrupt,
    .writeStdout = nullptr,
    .programEnded = nullptr,
};

// The backgrounds of the speech: digital quiet, low room noise and loud
// room noise (the loudest that the codec's gain is made for).
struct Background {
    const char* name;
    const char* file;
    int noiseDb;  // dBFS of the white noise; 0 for none
};
constexpr Background kBackgrounds[] = {
    // name             file            noiseDb
    {"quiet",           "quiet.wav",    0},
    {"noise -50 dBFS",  "noisy50.wav",  -50},
    {"noise -35 dBFS",  "noisy35.wav",  -35},
};

class FinderSpeech : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!haveTool("espeak-ng") || !haveTool("sox")) return;
        dir = std::filesystem::temp_directory_path() / ("finder_speech_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        const std::string d = dir.string();
        ready = run("espeak-ng -v en-us -w '" + d + "/speech.wav' '" + std::string(kSentences) + "'") &&
                run("sox '" + d + "/speech.wav' '" + d + "/quiet.wav' pad 1.5 1.5");
        if (!ready) return;
        int rate = 0;
        clean = readMono(d + "/speech.wav", &rate);
        cleanRate = rate;
        padded = readMono(d + "/quiet.wav", &rate);
        const double total = double(clean.size()) / rate + 2 * kPadSeconds;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", total);
        // Room noise (white, repeatable) under the whole file, and on its own
        // for the searches that must find nothing.
        for (const Background& b : kBackgrounds) {
            if (b.noiseDb == 0) continue;
            const std::string noise = d + "/noise" + std::to_string(-b.noiseDb) + ".wav";
            ready = ready &&
                    run("sox -R -n -r " + std::to_string(rate) + " -c 1 -b 16 '" + noise + "' synth " + seconds +
                        " whitenoise vol " + std::to_string(b.noiseDb) + "dB") &&
                    run("sox -R -m -v 1 '" + d + "/quiet.wav' -v 1 '" + noise + "' '" + d + "/" + b.file + "'");
        }
    }
    static void TearDownTestSuite() {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    void SetUp() override {
        if (!ready) GTEST_SKIP() << "espeak-ng and sox are needed";
        testmachine::boot();
        pc::setHost(&kSpeechHost);
        pc::freeMemoryStart = pc::FarPtr{0x3000, 0};
        pc::freeMemoryBytes = 458752;
        initEditor();
    }
    void TearDown() override {
        pchost::closeSoundDriver();
        unsetenv("MURMEX_SOUND_IN");
        unsetenv("MURMEX_SOUND_OUT");
    }
    // Record takes `file` in at `speed`, eight seconds of it.
    void recordFile(const std::string& file, int16_t speed) {
        setenv("MURMEX_SOUND", "wav", 1);
        setenv("MURMEX_SOUND_UNPACED", "1", 1);
        setenv("MURMEX_SOUND_IN", (dir / file).c_str(), 1);
        unsetenv("MURMEX_SOUND_OUT");
        pchost::openSoundDriver(nullptr);
        editorState.bytesPerSecond = speed;
        editorState.bufferBytes = int32_t(speed) * 8;
        pc::pushKey(' ');
        recordCommand();
        pchost::closeSoundDriver();
    }
    static inline std::filesystem::path dir;
    static inline bool ready = false;
    static inline std::vector<float> clean, padded;  // the speech alone, and padded with quiet
    static inline int cleanRate = 0;
};

struct Measured {
    int16_t speed;
    const char* background;
    int16_t sensitivity;
    double startMs, endMs;  // mark minus true edge
};

}  // namespace

// The table of distances, printed; the marks at the default sensitivity 5
// lie within 90 ms of the true start and 130 ms of the true end, and every
// sensitivity finds a block.
TEST_F(FinderSpeech, MarksLandNearTheTrueEdges) {
    const Edges edges = speechEdges(clean, cleanRate);
    std::vector<Measured> table;
    for (int16_t speed : {int16_t(3600), int16_t(8000)}) {
        for (const Background& background : kBackgrounds) {
            recordFile(background.file, speed);
            for (int16_t sensitivity : {int16_t(1), int16_t(5), int16_t(9)}) {
                editorState.startSensitivity = sensitivity;
                editorState.endSensitivity = sensitivity;
                findSound();
                const std::string row =
                    std::to_string(speed) + " " + background.name + " " + std::to_string(sensitivity);
                ASSERT_NE(editorState.markStart, -1) << row;
                ASSERT_NE(editorState.markEnd, -1) << row;
                double trueStart = (kPadSeconds + edges.start) * speed;
                double trueEnd = (kPadSeconds + edges.end) * speed;
                Measured m{speed, background.name, sensitivity, (editorState.markStart - trueStart) * 1000 / speed,
                           (editorState.markEnd - trueEnd) * 1000 / speed};
                table.push_back(m);
                if (sensitivity == 5) {
                    EXPECT_LE(std::fabs(m.startMs), 90) << row;
                    EXPECT_LE(std::fabs(m.endMs), 130) << row;
                }
            }
        }
    }
    std::printf("speech %.3f s to %.3f s of the clean file, padded by %.1f s\n", edges.start, edges.end,
                kPadSeconds);
    std::printf("| bytes/s | background | sensitivity | markStart - true start | markEnd - true end |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const Measured& m : table)
        std::printf("| %d | %s | %d | %+.0f ms | %+.0f ms |\n", m.speed, m.background, m.sensitivity, m.startMs,
                    m.endMs);
}

// Quiet and room noise alone hold no sound at any sensitivity.
TEST_F(FinderSpeech, NoFalseStartInQuietOrNoise) {
    run("sox -n -r 22050 -c 1 -b 16 '" + (dir / "silence.wav").string() + "' trim 0 8");
    for (int16_t speed : {int16_t(3600), int16_t(8000)}) {
        for (const char* file : {"silence.wav", "noise50.wav", "noise35.wav"}) {
            recordFile(file, speed);
            for (int16_t sensitivity = 1; sensitivity <= 9; ++sensitivity) {
                editorState.startSensitivity = sensitivity;
                editorState.endSensitivity = sensitivity;
                editorState.markEnd = -1;
                findSound();
                EXPECT_EQ(editorState.markStart, -1) << speed << " " << file << " sensitivity " << sensitivity;
            }
        }
    }
}

// The marked block, played back through the WAV backend, keeps the shape
// of the speech: the 10 ms loudness envelopes of the played block and of
// the same stretch of the original correlate well. (A plain, repeatable
// stand-in for "still intelligible".)
TEST_F(FinderSpeech, PlayedBlockFollowsTheSpeech) {
    for (int16_t speed : {int16_t(3600), int16_t(8000)}) {
        recordFile("noisy50.wav", speed);
        editorState.startSensitivity = editorState.endSensitivity = 5;
        findSound();
        ASSERT_NE(editorState.markStart, -1) << speed;
        const std::string out = (dir / ("played" + std::to_string(speed) + ".wav")).string();
        setenv("MURMEX_SOUND_OUT", out.c_str(), 1);
        unsetenv("MURMEX_SOUND_IN");
        pchost::openSoundDriver(nullptr);
        playSpan(samplePointer(editorState.markStart), editorState.markEnd - editorState.markStart,
                 timingValueFor(speed));
        pchost::closeSoundDriver();

        int rate = 0;
        std::vector<float> played = readMono(out, &rate);
        ASSERT_FALSE(played.empty()) << speed;
        const double from = double(editorState.markStart) / speed;
        const double seconds = double(editorState.markEnd - editorState.markStart) / speed;
        std::vector<double> original = envelope(padded, cleanRate, from, seconds);
        // The codec's delay is a few milliseconds; take the best lag within 50 ms.
        double best = -1;
        for (int lag = 0; lag <= 5; ++lag) {
            std::vector<double> p = envelope(played, rate, lag / 100.0, seconds);
            best = std::max(best, correlation(original, p));
        }
        std::printf("%d bytes/s: envelope correlation of the played block %.2f\n", speed, best);
        EXPECT_GT(best, 0.75) << speed;
    }
}
