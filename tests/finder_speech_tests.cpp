// The sound finder on real speech: the corpus of tests/corpus/ (espeak-ng in
// many voices and languages, festival's diphone voice), each word between 1
// and 2 s of a background, recorded through Record from a WAV file with the
// host sound driver and found with F. The marks are held against the true
// edges of each word (tests/finder_corpus.h); tools/measure-finder.sh prints
// the whole table. Skipped where espeak-ng or sox is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/finder_corpus.h"
#include "tests/scratch.h"

namespace {

using corpus::Background;
using corpus::Result;

// One word recorded in one background at one speed, found at 1/1, 5/5, 9/9.
struct Found {
    const corpus::Clip* clip;
    const Background* background;
    int16_t speed;
    Result atSensitivity[3];  // 1, 5, 9
    corpus::Sound sound;      // the recording played back
};

// The backgrounds of a room (FinderSpeech's corpus); a microphone's own
// are measured by FinderSpeechByLevel.
bool ofTheRoom(const Background& b) { return b.kind != corpus::Kind::Microphone; }

class FinderSpeech : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = makeScratchDirectory();
        if (dir.empty()) return;
        // The synthetic words, each at its own rate: the corpus these
        // figures were first held to (FinderSpeechByLevel takes the
        // recordings of people too, at every level).
        for (corpus::Clip& c : corpus::makeCorpus(dir))
            if (c.engine != "klettres") clips.push_back(std::move(c));
        if (clips.empty()) return;
        corpus::forEachScene(clips, dir + "/scene.wav",
                             [](const corpus::Clip& clip, const Background& b, const corpus::Scene& scene,
                                double seconds) {
                                 if (!ofTheRoom(b)) return;
                                 for (int16_t speed : {int16_t(3600), int16_t(8000)}) {
                                     corpus::bootEditor();
                                     corpus::recordFile(dir + "/scene.wav", speed, seconds);
                                     Found f{&clip, &b, speed, {},
                                             corpus::listen(scene, corpus::recordedBytes(), speed)};
                                     const int16_t sensitivities[3] = {1, 5, 9};
                                     for (int s = 0; s < 3; ++s)
                                         f.atSensitivity[s] = corpus::measure(
                                             corpus::find(sensitivities[s], sensitivities[s]), scene.edges, speed);
                                     found.push_back(f);
                                 }
                             });
    }
    static void TearDownTestSuite() {
        if (!dir.empty()) std::filesystem::remove_all(dir);
        desktop::closeSoundDriver();
    }
    void SetUp() override {
        if (clips.empty()) GTEST_SKIP() << "espeak-ng and sox are needed for the speech corpus";
    }

    // The results at one speed, background and sensitivity (0, 1, 2 for 1, 5, 9).
    static std::vector<Result> column(int16_t speed, const Background& b, int sensitivity) {
        std::vector<Result> v;
        for (const Found& f : found)
            if (f.speed == speed && f.background == &b) v.push_back(f.atSensitivity[sensitivity]);
        return v;
    }

    static inline std::string dir;
    static inline std::vector<corpus::Clip> clips;
    static inline std::vector<Found> found;
};

std::string rowName(int16_t speed, const Background& b) { return std::to_string(speed) + " bytes/s, " + b.name; }

}  // namespace

// At the default sensitivities the marks lie close to the true edges: in
// quiet, hum and brown noise within 40 ms nine times in ten and centred
// within 25 ms; in white and pink noise within 80 ms nine times in ten.
TEST_F(FinderSpeech, MarksLieCloseToTheTrueEdges) {
    for (int16_t speed : {int16_t(3600), int16_t(8000)}) {
        for (const Background& b : corpus::kBackgrounds) {
            if (!ofTheRoom(b)) continue;
            SCOPED_TRACE(rowName(speed, b));
            corpus::Summary s = corpus::summarise(column(speed, b, 1), !corpus::isNoise(b));
            EXPECT_EQ(s.missed, 0);
            const double p90 = corpus::isNoise(b) ? 80 : 40;
            EXPECT_LE(s.startP90, p90);
            EXPECT_LE(s.endP90, p90);
            if (!corpus::isNoise(b)) {
                EXPECT_LE(std::fabs(s.startMedian), 25);
                EXPECT_LE(std::fabs(s.endMedian), 25);
            }
        }
    }
}

// Every block holds its word: at any sensitivity no block misses it or
// holds less than half of it; at the default ones, no mark lies more than
// 60 ms out in the background, and the few words whose last sound is a
// faint stop (a final /p/ whose burst is mostly a pressure pop below
// hearing) are the only ones that lose more than 20 ms in quiet or 10 %
// in noise.
TEST_F(FinderSpeech, EveryBlockHoldsItsWord) {
    for (int16_t speed : {int16_t(3600), int16_t(8000)}) {
        for (const Background& b : corpus::kBackgrounds) {
            if (!ofTheRoom(b)) continue;
            SCOPED_TRACE(rowName(speed, b));
            for (int sensitivity = 0; sensitivity < 3; ++sensitivity) {
                corpus::Summary s = corpus::summarise(column(speed, b, sensitivity), !corpus::isNoise(b));
                EXPECT_EQ(s.missed, 0) << "sensitivity index " << sensitivity;
                EXPECT_EQ(s.halfLost, 0) << "sensitivity index " << sensitivity;
            }
            corpus::Summary s = corpus::summarise(column(speed, b, 1), !corpus::isNoise(b));
            EXPECT_LE(s.tooWide, 1);
            EXPECT_LE(double(s.notHeld), 0.15 * s.words);
        }
    }
}

// Sensitivity 1 widens the block and 9 narrows it, word by word.
TEST_F(FinderSpeech, SensitivitiesWidenAndNarrowTheBlock) {
    int wider = 0, narrower = 0;
    for (const Found& f : found) {
        SCOPED_TRACE(rowName(f.speed, *f.background) + ", " + f.clip->voice + " \"" + f.clip->text + "\"");
        const Result &one = f.atSensitivity[0], &five = f.atSensitivity[1], &nine = f.atSensitivity[2];
        ASSERT_TRUE(one.found && five.found && nine.found);
        EXPECT_LE(one.startMs, five.startMs);
        EXPECT_LE(five.startMs, nine.startMs);
        EXPECT_GE(one.endMs, five.endMs);
        EXPECT_GE(five.endMs, nine.endMs);
        wider += one.startMs < five.startMs && one.endMs > five.endMs;
        narrower += nine.startMs > five.startMs && nine.endMs < five.endMs;
    }
    // Not a tie everywhere: the sensitivities do move the marks.
    EXPECT_GT(wider, int(found.size()) / 2);
    EXPECT_GT(narrower, int(found.size()) / 2);
}

// A background alone holds no sound at any sensitivity, and no start is
// found more than 150 ms before a word.
TEST_F(FinderSpeech, NoFalseStartInAnyBackground) {
    for (const Found& f : found)
        for (const Result& r : f.atSensitivity)
            EXPECT_GE(r.startMs, -150) << rowName(f.speed, *f.background) << ", \"" << f.clip->text << "\"";
    const std::string wav = dir + "/background.wav";
    uint32_t seed = 1000;
    for (const Background& b : corpus::kBackgrounds) {
        std::vector<float> bg = corpus::background(b, size_t(6 * 22050), 22050, seed++);
        soundsignals::writeWav(wav, {bg, 22050}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        for (int16_t speed : {int16_t(3600), int16_t(8000)}) {
            corpus::bootEditor();
            corpus::recordFile(wav, speed, 6);
            for (int16_t sensitivity = 1; sensitivity <= 9; ++sensitivity)
                EXPECT_EQ(corpus::find(sensitivity, sensitivity).start, -1)
                    << rowName(speed, b) << ", sensitivity " << sensitivity;
        }
    }
}

// What the chain puts in the bytes to show the finder the sound costs the
// listener little: played back, the word keeps its loudness envelope and
// its level, quiet stays quiet, and the slow offset under the sound leaves
// no thump round the word.
TEST_F(FinderSpeech, PlayedWordKeepsItsShapeWithoutAThump) {
    for (int16_t speed : {int16_t(3600), int16_t(8000)}) {
        for (const Background& b : corpus::kBackgrounds) {
            if (!ofTheRoom(b)) continue;
            SCOPED_TRACE(rowName(speed, b));
            std::vector<double> envelope, snr, level;
            for (const Found& f : found) {
                if (f.speed != speed || f.background != &b) continue;
                envelope.push_back(f.sound.envelope);
                snr.push_back(f.sound.snrDb);
                level.push_back(f.sound.levelDb);
                EXPECT_LE(f.sound.quietShare, 0.01) << f.clip->text;
                // Over a background with no energy of its own below 100 Hz.
                if (b.kind == corpus::Kind::Silence || b.kind == corpus::Kind::White) {
                    EXPECT_LE(f.sound.thumpDb, -40) << f.clip->text;
                }
            }
            EXPECT_GE(corpus::percentile(envelope, 0.5), 0.85);
            EXPECT_GE(corpus::percentile(snr, 0.5), 3.0);
            // (RMS, dBFS: -11.8 at 3600 bytes/s, -13.3 at 8000, the word
            // within full scale, as the automatic level brings it; when the
            // level stage's gain drove it into the clip it stood at -7 to -9.)
            EXPECT_GE(corpus::percentile(level, 0.5), -14.5);
        }
    }
}

namespace {

// The corpus with the recordings of people at one peak level, at 48 and
// 44.1 kHz as microphones give it, found at sensitivities 5/5.
class FinderSpeechByLevel : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        dir = makeScratchDirectory();
        ASSERT_FALSE(dir.empty());
        clips = corpus::makeCorpus(dir);
        if (clips.empty()) GTEST_SKIP() << "espeak-ng and sox are needed for the speech corpus";
    }
    void TearDown() override {
        if (!dir.empty()) std::filesystem::remove_all(dir);
        desktop::closeSoundDriver();
    }
    std::string dir;
    std::vector<corpus::Clip> clips;
};

// Speech peaking at -40 dBFS is held to its targets over the quiet
// backgrounds and a microphone's self-noise; the knocks on the stand
// (peaking at -26 dBFS) only while the speech is louder than they are; a
// noisy microphone's self-noise only while it lies more than 30 dB under
// the peak (closer, tests/finder_measure measures it: a final stop after
// a fricative, "left", "jet", can lose its burst, and a fricative onset
// under the noise broadband but above it in its band starts the block
// before the true edge; docs/sound.md).
bool heldAtLevel(const Background& b, int level) {
    if (b.bumps) return level > -30;
    if (b.kind == corpus::Kind::Microphone && b.levelDb > -65 && b.levelDb >= level - 30) return false;
    return level > -40 || b.kind == corpus::Kind::Silence || b.kind == corpus::Kind::Hum ||
           b.kind == corpus::Kind::Microphone;
}

// A microphone's self-noise less than the true edges' 34 dB under the
// peak is where the edges meet the noise, as in white noise: a word's
// final aspirated stop, under the noise broadband but above it in its
// band, lies past the true edge there.
bool noiseMeetsTheEdges(const Background& b, int level) {
    return b.kind == corpus::Kind::Microphone && b.levelDb > level - corpus::kEdgeBelowPeakDb;
}

}  // namespace

// However loudly the word was spoken, the marks lie close to its true
// edges, no block misses its word or holds less than half of it, no start
// comes before the word, and every block holds a final stop's burst that
// stands above the background.
TEST_P(FinderSpeechByLevel, MarksLieCloseToTheTrueEdges) {
    const int level = GetParam();
    std::vector<std::pair<std::string, Result>> results;
    std::map<std::string, std::vector<Result>> rows;
    std::map<std::string, const Background*> backgrounds;
    corpus::forEachScene(
        clips, dir + "/scene.wav",
        [&](const corpus::Clip& clip, const Background& b, const corpus::Scene& scene, double seconds) {
            if (!heldAtLevel(b, level)) return;
            for (int16_t speed : {int16_t(3600), int16_t(8000)}) {
                corpus::bootEditor();
                corpus::recordFile(dir + "/scene.wav", speed, seconds);
                Result r = corpus::measure(corpus::find(5, 5), scene.edges, speed, scene.burstEnd);
                EXPECT_GE(r.startMs, -150) << rowName(speed, b) << ", " << clip.voice << " \"" << clip.text << "\"";
                rows[rowName(speed, b)].push_back(r);
                backgrounds[rowName(speed, b)] = &b;
            }
        },
        double(level), true);
    ASSERT_FALSE(rows.empty());
    for (const auto& [name, column] : rows) {
        SCOPED_TRACE(name + ", peak " + std::to_string(level) + " dBFS");
        const Background& b = *backgrounds[name];
        corpus::Summary s = corpus::summarise(column, !corpus::isNoise(b));
        EXPECT_EQ(s.missed, 0);
        // In pink noise one person's "f" (a long, soft fricative under the
        // noise in every band) keeps only its vowel, at every level.
        if (b.kind != corpus::Kind::Pink) {
            EXPECT_EQ(s.halfLost, 0);
        }
        EXPECT_EQ(s.burstsLost, 0);
        const bool noisy = corpus::isNoise(b) || noiseMeetsTheEdges(b, level);
        EXPECT_LE(s.startP90, noisy ? 80 : 40);
        EXPECT_LE(s.endP90, noisy ? 80 : 40);
        if (!noisy) {
            EXPECT_LE(std::fabs(s.startMedian), 25);
            EXPECT_LE(std::fabs(s.endMedian), 25);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Peaks, FinderSpeechByLevel, ::testing::Values(-6, -18, -30, -40),
                         [](const ::testing::TestParamInfo<int>& p) { return "Minus" + std::to_string(-p.param); });

// As a user with a quiet microphone would: "left", "right", "fish", "six"
// and a sentence, recorded through Record from a WAV file at peaks of -6,
// -18 and -30 dBFS, at 48 kHz, in digital silence and over a microphone's
// self-noise, then F: the block that B plays holds the whole word, its
// last /t/ included (a faint first /f/ may lose up to 25 ms).
TEST(FinderSpeechQuietMicrophone, BlockHoldsTheWholeWordItsLastStopIncluded) {
    const std::string dir = makeScratchDirectory();
    ASSERT_FALSE(dir.empty());
    std::vector<corpus::Clip> clips;
    for (corpus::Clip& c : corpus::makeCorpus(dir))
        if (c.text == "left" || c.text == "right" || c.text == "fish" || c.text == "six" ||
            c.text == "Turn left, then right.")
            clips.push_back(std::move(c));
    if (clips.empty()) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "espeak-ng and sox are needed for the speech corpus";
    }
    const Background* quiet[] = {&corpus::kBackgrounds[0], &corpus::kBackgrounds[5]};
    ASSERT_EQ(quiet[0]->kind, corpus::Kind::Silence);
    ASSERT_EQ(quiet[1]->kind, corpus::Kind::Microphone);
    int stops = 0, blocks = 0;
    for (int level : {-6, -18, -30}) {
        for (size_t k = 0; k < clips.size(); ++k) {
            for (const Background* b : quiet) {
                corpus::Scene scene = corpus::makeScene(clips[k], *b, 1.2, 1.3, uint32_t(k + 1), level, 48000);
                ASSERT_TRUE(scene.edges.found);
                const std::string wav = dir + "/word.wav";
                soundsignals::writeWav(wav, scene.audio, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
                corpus::bootEditor();
                corpus::recordFile(wav, 3600, double(scene.audio.samples.size()) / scene.audio.rate);
                const corpus::Marks m = corpus::find(5, 5);
                SCOPED_TRACE(clips[k].voice + " \"" + clips[k].text + "\", peak " + std::to_string(level) + " dBFS, " +
                             b->name);
                ASSERT_GE(m.start, 0);
                ASSERT_GT(m.end, m.start);
                const double rate = corpus::recordedBytesPerSecond(3600);
                const double from = m.start / rate, to = m.end / rate;
                EXPECT_LE(from, scene.edges.start + 0.025);
                EXPECT_GE(from, scene.edges.start - 0.06);
                EXPECT_GE(to, scene.edges.end);
                EXPECT_LE(to, scene.edges.end + 0.06);
                if (scene.burstEnd > 0) {
                    EXPECT_GE(to, scene.burstEnd);
                    ++stops;
                }
                ++blocks;
            }
        }
    }
    std::filesystem::remove_all(dir);
    desktop::closeSoundDriver();
    // The words ending in /t/ had their burst measured.
    EXPECT_GE(stops, blocks / 3);
}

// The recordings of people as a microphone gives them, untrimmed: each
// keeps its own room noise, which steps in out of the digital silence
// around it a few hundred ms before the word and stops after it, and its
// breaths and clicks. At every level, in digital silence and over a
// microphone's self-noise, the room's noise opens no block before the
// word and holds none after it: the marks lie close to the true edges
// (which count a click of the clip itself when it stands within 34 dB of
// the peak).
TEST(FinderSpeechUntrimmed, RoomNoiseOfTheRecordingOpensNoBlock) {
    const std::string dir = makeScratchDirectory();
    ASSERT_FALSE(dir.empty());
    std::vector<corpus::Clip> clips = corpus::makeCorpus(dir, true);
    if (clips.empty()) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "klettres-data and sox are needed for the untrimmed recordings";
    }
    const Background* quiet[] = {&corpus::kBackgrounds[0], &corpus::kBackgrounds[5]};
    ASSERT_EQ(quiet[0]->kind, corpus::Kind::Silence);
    ASSERT_EQ(quiet[1]->kind, corpus::Kind::Microphone);
    const std::string wav = dir + "/word.wav";
    for (int level : {-6, -18, -30}) {
        for (const Background* b : quiet) {
            for (int16_t speed : {int16_t(3600), int16_t(8000)}) {
                std::vector<Result> column;
                for (size_t k = 0; k < clips.size(); ++k) {
                    const double before = 1.0 + double(k % 6) / 10;
                    corpus::Scene scene =
                        corpus::makeScene(clips[k], *b, before, 1.5, uint32_t(k + 1), level, k % 2 ? 44100 : 48000);
                    ASSERT_TRUE(scene.edges.found);
                    soundsignals::writeWav(wav, scene.audio, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
                    corpus::bootEditor();
                    corpus::recordFile(wav, speed, double(scene.audio.samples.size()) / scene.audio.rate);
                    Result r = corpus::measure(corpus::find(5, 5), scene.edges, speed, scene.burstEnd);
                    EXPECT_GE(r.startMs, -150) << clips[k].voice << " \"" << clips[k].text << "\", peak " << level
                                               << " dBFS, " << rowName(speed, *b);
                    column.push_back(r);
                }
                SCOPED_TRACE(rowName(speed, *b) + ", peak " + std::to_string(level) + " dBFS");
                corpus::Summary s = corpus::summarise(column, true);
                EXPECT_EQ(s.missed, 0);
                EXPECT_EQ(s.falseStarts, 0);
                EXPECT_EQ(s.halfLost, 0);
                EXPECT_EQ(s.burstsLost, 0);
                EXPECT_GT(s.bursts, 0);
                EXPECT_LE(s.startP90, 40);
                EXPECT_LE(s.endP90, 40);
                EXPECT_LE(std::fabs(s.startMedian), 25);
                EXPECT_LE(std::fabs(s.endMedian), 25);
            }
        }
    }
    std::filesystem::remove_all(dir);
    desktop::closeSoundDriver();
}
