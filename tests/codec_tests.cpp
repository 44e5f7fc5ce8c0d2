// The sound driver's 1-bit codec: quiet must read as quiet and speech as
// sound to the editor's sound finder, pieces must continue one stream, and
// decoding must give back the sound with no idle tone and no DC.
#include "codec/codec.h"
#include "codec/resampler_table.h"
#include "codec/sound_file.h"
#include "codec/steady_math.h"

#include <gtest/gtest.h>
#include <samplerate.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "sound/finder.h"
#include "tests/sound_signals.h"

namespace {

using namespace soundsignals;

std::vector<uint8_t> encodeAll(const std::vector<float>& in, double bytesPerSecond, double rate,
                               size_t piece = 1000, std::vector<float>* tap = nullptr) {
    codec::Encoder e;
    e.tap = tap;
    EXPECT_TRUE(codec::startEncoder(e, bytesPerSecond, rate));
    std::vector<uint8_t> out;
    for (size_t at = 0; at < in.size(); at += piece)
        codec::encode(e, in.data() + at, std::min(piece, in.size() - at), out);
    codec::finishEncoder(e, out);
    codec::stopEncoder(e);
    return out;
}

std::vector<float> decodeAll(const std::vector<uint8_t>& bytes, double bytesPerSecond, double rate,
                             size_t piece = 997) {
    codec::Decoder d;
    EXPECT_TRUE(codec::startDecoder(d, bytesPerSecond, rate));
    std::vector<float> out;
    for (size_t at = 0; at < bytes.size(); at += piece)
        codec::decode(d, bytes.data() + at, std::min(piece, bytes.size() - at), out);
    codec::finishDecoder(d, out);
    codec::stopDecoder(d);
    return out;
}

// The editor's F over `bytes` as over a new recording (Record leaves no
// marks), with `sensitivity` for both searches: the finder's own search, so
// that these tests follow its rule.
SoundMarks findBlock(const std::vector<uint8_t>& bytes, int bytesPerSecond, int sensitivity) {
    const int32_t length = int32_t(bytes.size());
    const SoundSearch search{length, int16_t(bytesPerSecond), int16_t(sensitivity), int16_t(sensitivity), -1, -1};
    return searchSound(bytes.data(), length, search);
}

std::vector<float> resampled(const std::vector<float>& in, double from, double to) {
    std::vector<float> out(size_t(double(in.size()) * to / from) + 16);
    SRC_DATA data{};
    data.data_in = in.data();
    data.input_frames = long(in.size());
    data.data_out = out.data();
    data.output_frames = long(out.size());
    data.src_ratio = to / from;
    data.end_of_input = 1;
    src_simple(&data, SRC_SINC_BEST_QUALITY, 1);
    out.resize(size_t(data.output_frames_gen));
    return out;
}

// Speech between 1.5 s of background before and after.
struct Scene {
    std::vector<float> samples;
    int rate = 0;
    size_t speechStart = 0, speechEnd = 0;  // samples, where the speech is above 1 % of its peak
};

enum class Background { DigitalQuiet, Noise35, Hum };
const char* nameOf(Background b) {
    return b == Background::DigitalQuiet ? "digital quiet" : b == Background::Noise35 ? "noise -35 dBFS" : "hum";
}

Scene scene(Background background) {
    Audio s = speech();
    Scene sc;
    sc.rate = s.rate;
    size_t pad = size_t(1.5 * s.rate);
    sc.samples.assign(pad, 0.0f);
    sc.samples.insert(sc.samples.end(), s.samples.begin(), s.samples.end());
    sc.samples.insert(sc.samples.end(), pad, 0.0f);
    float peak = 0;
    for (float x : s.samples) peak = std::max(peak, std::fabs(x));
    size_t first = 0, last = 0;
    for (size_t i = 0; i < s.samples.size(); ++i)
        if (std::fabs(s.samples[i]) > 0.01f * peak) {
            if (!first) first = i;
            last = i;
        }
    sc.speechStart = pad + first;
    sc.speechEnd = pad + last;
    std::vector<float> extra;
    if (background == Background::Noise35) extra = noise(sc.samples.size(), -35);
    if (background == Background::Hum) {
        extra.assign(sc.samples.size(), 0.0f);
        const double hum[][2] = {{50, -30}, {100, -40}, {150, -45}};  // Hz, dBFS peak
        for (auto& h : hum) {
            std::vector<float> t = tone(sc.samples.size(), h[0], sc.rate, std::pow(10.0, h[1] / 20));
            for (size_t i = 0; i < t.size(); ++i) extra[i] += t[i];
        }
    }
    for (size_t i = 0; i < extra.size(); ++i) sc.samples[i] += extra[i];
    return sc;
}

class CodecSpeech : public ::testing::Test {
protected:
    void SetUp() override {
        if (speech().samples.empty()) GTEST_SKIP() << "espeak-ng is not installed";
    }
};

// Quiet and speech as the sound finder sees them, for every background and
// both speeds: quiet bytes nearly all of 3-5 one bits, speech with enough
// sound bytes, and the finder's marks near the true edges at sensitivities
// 1, 5 and 9.
TEST_F(CodecSpeech, QuietReadsAsQuietAndSpeechAsSoundToTheFinder) {
    for (Background background : {Background::DigitalQuiet, Background::Noise35, Background::Hum}) {
        Scene sc = scene(background);
        for (int speed : {3600, 8000}) {
            SCOPED_TRACE(std::string(nameOf(background)) + " at " + std::to_string(speed) + " bytes/s");
            std::vector<uint8_t> bytes = encodeAll(sc.samples, speed, sc.rate);
            auto byteAt = [&](size_t sample) { return size_t(double(sample) / sc.rate * speed); };
            size_t startByte = byteAt(sc.speechStart), endByte = byteAt(sc.speechEnd);
            // The first 0.2 s settle the filters and the level stage.
            double quietBefore = soundShare(bytes, size_t(0.2 * speed), startByte - size_t(0.1 * speed));
            double quietAfter = soundShare(bytes, endByte + size_t(0.1 * speed), bytes.size());
            double inSpeech = soundShare(bytes, startByte, endByte);
            std::printf("[codec] %-15s %5d B/s: sound bytes in quiet %.2f%% / %.2f%%, in speech %.1f%%\n",
                        nameOf(background), speed, 100 * quietBefore, 100 * quietAfter, 100 * inSpeech);
            EXPECT_LE(quietBefore, 0.005);
            EXPECT_LE(quietAfter, 0.005);
            EXPECT_GE(inSpeech, 0.2);
            for (int sensitivity : {1, 5, 9}) {
                SoundMarks m = findBlock(bytes, speed, sensitivity);
                double startMs = (double(m.markStart) - double(startByte)) * 1000.0 / speed;
                double endMs = (double(m.markEnd) - double(endByte)) * 1000.0 / speed;
                std::printf("[codec]   sensitivity %d: start %+.0f ms, end %+.0f ms\n", sensitivity, startMs,
                            endMs);
                ASSERT_GE(m.markStart, 0) << "sensitivity " << sensitivity;
                EXPECT_GE(startMs, -40) << "sensitivity " << sensitivity;
                EXPECT_LE(startMs, 120) << "sensitivity " << sensitivity;
                EXPECT_GE(endMs, -180) << "sensitivity " << sensitivity;
                EXPECT_LE(endMs, 40) << "sensitivity " << sensitivity;
            }
        }
    }
}

// The decoded speech against the band-limited signal the modulator saw
// (the codec alone) and against the band-limited original (the whole
// chain: high-pass, level stage, clipping, resampling both ways).
TEST_F(CodecSpeech, DecodedSpeechKeepsItsSignalToNoiseRatio) {
    Scene sc = scene(Background::DigitalQuiet);
    // The bars: a little under what was measured. The codec's own SNR is
    // lower than when the level stage's gain (x16 in digital quiet) drove
    // this word, near full scale as espeak-ng makes it, far into the clip,
    // before the automatic level lowered loud speech: a word within full
    // scale stands lower over the modulator's noise. Against the original
    // it rose, the clip gone. Since nothing is clipped ahead of the
    // modulator, what the modulator sees holds the peaks beyond full scale
    // that its bits give only in the samples after (8.9 and 15.5 dB before,
    // when they were clipped first), and the tilt at 3600 bytes/s; against
    // the original the decoded speech rose again (from 6.3 and 9.9 dB).
    struct Bar {
        int speed;
        double minCodecDb, minChainDb;
    };
    const Bar bars[] = {{3600, 6.5, 6.0}, {8000, 11.5, 9.8}};
    for (const Bar& c : bars) {
        SCOPED_TRACE(c.speed);
        std::vector<float> tap;
        std::vector<uint8_t> bytes = encodeAll(sc.samples, c.speed, sc.rate, 1000, &tap);
        std::vector<float> decoded = decodeAll(bytes, c.speed, sc.rate);
        double bitRate = 8.0 * c.speed, cutoff = codec::decoderCutoff(bitRate);

        // What the modulator saw, band-limited like the decoder (which also
        // takes out the slow offset under the sound), at the scene's rate.
        codec::Biquad a = codec::lowPass(cutoff, bitRate, 0.54119610);
        codec::Biquad b = codec::lowPass(cutoff, bitRate, 1.30656296);
        codec::Biquad ha = codec::highPass(100, bitRate, 0.54119610);
        codec::Biquad hb = codec::highPass(100, bitRate, 1.30656296);
        for (float& x : tap) x = float(codec::run(hb, codec::run(ha, codec::run(b, codec::run(a, x)))));
        std::vector<float> codecReference = resampled(tap, bitRate, sc.rate);
        double codecDb = snrDb(codecReference, decoded, 60);

        // The original, through the recording's high-pass and the decoder's
        // filters.
        std::vector<float> original = sc.samples;
        codec::Biquad h = codec::highPass(150, sc.rate, std::sqrt(0.5));
        codec::Biquad h1 = codec::highPass(100, sc.rate, 0.54119610);
        codec::Biquad h2 = codec::highPass(100, sc.rate, 1.30656296);
        codec::Biquad l1 = codec::lowPass(cutoff, sc.rate, 0.54119610);
        codec::Biquad l2 = codec::lowPass(cutoff, sc.rate, 1.30656296);
        for (float& x : original)
            x = float(codec::run(l2, codec::run(l1, codec::run(h2, codec::run(h1, codec::run(h, x))))));
        double chainDb = snrDb(original, decoded, 60);

        std::printf("[codec] SNR at %d B/s: codec %.1f dB, against the original %.1f dB\n", c.speed, codecDb,
                    chainDb);
        RecordProperty("snr_codec_" + std::to_string(c.speed), std::to_string(codecDb));
        RecordProperty("snr_original_" + std::to_string(c.speed), std::to_string(chainDb));
        EXPECT_GE(codecDb, c.minCodecDb);
        EXPECT_GE(chainDb, c.minChainDb);
    }
}

// Consecutive driver calls hand the codec pieces of any size; the result
// must not depend on where the pieces end.
TEST(Codec, PiecesOfAnySizeContinueOneStream) {
    std::vector<float> input = tone(48000, 440, 48000, 0.3);
    std::vector<float> n = noise(input.size(), -30);
    for (size_t i = 0; i < input.size(); ++i) input[i] += n[i];
    for (int speed : {1000, 3600, 8000, 20000}) {
        SCOPED_TRACE(speed);
        std::vector<uint8_t> whole = encodeAll(input, speed, 48000, input.size());
        std::vector<uint8_t> pieces = encodeAll(input, speed, 48000, 333);
        EXPECT_EQ(whole, pieces);
        std::vector<float> decodedWhole = decodeAll(whole, speed, 48000, whole.size());
        std::vector<float> decodedPieces = decodeAll(whole, speed, 48000, 7);
        // Alike but for the last sample or two of the stream, which the
        // resampler may keep back for a next piece that never comes.
        ASSERT_NEAR(double(decodedWhole.size()), double(decodedPieces.size()), 2);
        size_t common = std::min(decodedWhole.size(), decodedPieces.size()) - 2;
        EXPECT_TRUE(std::equal(decodedWhole.begin(), decodedWhole.begin() + long(common), decodedPieces.begin()));
    }
}

// The encoder's linear converter is libsamplerate's, to the bit: the same
// outputs, the same counts of samples used and made, call after call, at
// the ratios the encoder runs (up and down, close to 1 and far from it)
// and with the pieces the encoder hands it, a sample too few for an
// output included.
TEST(Codec, LinearConverterIsLibsampleratesBitForBit) {
    struct Case {
        double ratio;
        size_t piece;  // input samples a call
    };
    constexpr Case kCases[] = {
        // ratio              piece
        {28800.0 / 24000,     1000},
        {32000.0 / 22050,     4096},
        {26666.666666 / 24000, 333},
        {28800.0 / 16000,     2},
        {24000.0 / 24000.5,   777},
        {0.37,                50},
        {255.0,               3},
    };
    static_assert(std::size(kCases) == 7);
    std::vector<float> input(20000);
    uint32_t seed = 7;
    for (float& x : input) {
        seed = seed * 1664525u + 1013904223u;
        x = float(int32_t(seed) / 2147483648.0);
    }
    for (const Case& c : kCases) {
        int error = 0;
        SRC_STATE* src = src_new(SRC_LINEAR, 1, &error);
        ASSERT_NE(src, nullptr);
        codec::LinearConverter ours;
        codec::startLinearConverter(ours, c.ratio);
        std::vector<float> theirs, mine;
        size_t theirsAt = 0, mineAt = 0;
        bool same = true;
        for (size_t call = 0; theirsAt < input.size() && call < 100000 && same; ++call) {
            const size_t count = std::min(c.piece, input.size() - theirsAt);
            const long room = long(double(count) * c.ratio) + 64;
            std::vector<float> a(static_cast<size_t>(room)), b(static_cast<size_t>(room), -1.0f);
            SRC_DATA data{};
            data.data_in = input.data() + theirsAt;
            data.input_frames = long(count);
            data.data_out = a.data();
            data.output_frames = room;
            data.src_ratio = c.ratio;
            ASSERT_EQ(src_process(src, &data), 0);
            long used = 0, made = 0;
            codec::convertLinear(ours, input.data() + mineAt, long(count), b.data(), room, used, made);
            same = used == data.input_frames_used && made == data.output_frames_gen &&
                   std::memcmp(a.data(), b.data(), sizeof(float) * size_t(made)) == 0;
            EXPECT_TRUE(same) << "ratio " << c.ratio << ", call " << call << ": used " << used << " / "
                              << data.input_frames_used << ", made " << made << " / " << data.output_frames_gen;
            theirsAt += size_t(data.input_frames_used);
            mineAt += size_t(used);
            if (data.input_frames_used == 0 && data.output_frames_gen == 0) break;
        }
        EXPECT_GT(theirsAt, input.size() / 2) << "ratio " << c.ratio;
        src_delete(src);
    }
}

// The decoded length from the counts alone is the length a decode gives,
// whatever the pieces: murconv writes it into a WAV's header before the
// audio. Every speed's factor (the box-car's at high speeds, with bits
// left over at the end), rates up and down and equal to the processing
// rate (no resampler), and lengths around the decoder's own pieces.
TEST(Codec, DecodedLengthFromTheCountsIsTheDecodersLength) {
    struct Case {
        double bytesPerSecond, rateHz;
    };
    constexpr Case kCases[] = {
        // bytes/s  output Hz
        {1000,      8000},
        {1000,      192000},
        {3600,      48000},
        {3600,      22050},
        {3000,      24000},   // the processing rate: passed as it is
        {3601.9,    44100},   // a TimingValue's speed is no whole number
        {7000,      8000},    // factor 2: a box of two bits
        {9000,      96000},   // factor 3: bytes end within a box
        {20000,     48000},   // factor 6
        {20000,     8000},
    };
    static_assert(std::size(kCases) == 10);
    constexpr size_t kLengths[] = {0, 1, 2, 3, 1023, 1024, 1025, 4099, 30001};
    for (const Case& c : kCases) {
        for (size_t length : kLengths) {
            std::vector<uint8_t> bytes(length);
            for (size_t i = 0; i < length; ++i) bytes[i] = uint8_t(i * 73 + 5);
            for (size_t piece : {size_t(1), size_t(997), std::max<size_t>(1, length)}) {
                if (piece == 1 && length > 5000) continue;
                const size_t decoded = decodeAll(bytes, c.bytesPerSecond, c.rateHz, piece).size();
                EXPECT_EQ(codec::decodedFrames(int64_t(length), c.bytesPerSecond, c.rateHz), int64_t(decoded))
                    << c.bytesPerSecond << " bytes/s into " << c.rateHz << " Hz, " << length << " bytes in pieces of "
                    << piece;
            }
        }
    }
    // The longest .MUR file's count (2^31 - 1 bytes) at the slowest speed
    // into the highest rate: past 2^64 in 32.32 fixed point, and 192000 /
    // 8000 frames a bit but for the rounding of the 32.32 step (a few parts
    // in 10^9).
    const double bits = double(INT32_MAX) * 8;
    EXPECT_NEAR(double(codec::decodedFrames(int64_t(INT32_MAX), 1000, 192000)), bits * 24, bits * 24 * 1e-8);
}

// Sample bytes of a whole sound file as murconv and Record from a file get
// them (codec/sound_file.h), at `bytesPerSecond`.
std::vector<uint8_t> bytesOfFile(const std::string& path, size_t count, double bytesPerSecond) {
    codec::SoundFileInput in;
    std::string why;
    EXPECT_TRUE(codec::openSoundFileInput(in, path.c_str(), why)) << why;
    std::vector<uint8_t> bytes(count);
    codec::readSampleBytes(in, bytes.data(), count, bytesPerSecond);
    codec::closeSoundFileInput(in);
    return bytes;
}

// One bad sample in a float WAV (a damaged file, a broken capture) is no
// number or far beyond full scale. It counts as quiet, or as the largest
// input of its sign, and nothing else: the file's bytes are those of the
// same file with that value in its place, and the tone after it is still
// there (a NaN let through made every byte after it 00h).
TEST(Codec, BadSampleInAFloatFileLeavesTheRestOfTheRecording) {
    struct Case {
        const char* name;
        float bad;
        float countsAs;
    };
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr Case kCases[] = {
        // name        bad sample                                countsAs
        {"NaN", std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {"+Inf", kInf, 0.0f},
        {"-Inf", -kInf, 0.0f},
        {"huge", 1e30f, codec::kLargestInput},
        {"huge negative", -3e38f, -codec::kLargestInput},
        {"largest kept", codec::kLargestInput, codec::kLargestInput},
    };
    static_assert(std::size(kCases) == 6);
    const int rate = 48000, speed = 3600;
    const size_t at = size_t(rate), count = size_t(3 * speed);
    Audio a;
    a.rate = rate;
    a.samples = tone(size_t(3 * rate), 440, rate, 0.3);
    const std::string cleanPath = scratchDirectory() + "/clean.wav";
    ASSERT_TRUE(writeWav(cleanPath, a, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    const std::vector<uint8_t> cleanBytes = bytesOfFile(cleanPath, count, speed);
    ASSERT_GT(rms(decodeAll(cleanBytes, speed, rate), size_t(2 * rate), size_t(3 * rate)), 0.05);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string badPath = scratchDirectory() + "/bad.wav", goodPath = scratchDirectory() + "/good.wav";
        a.samples[at] = c.bad;
        ASSERT_TRUE(writeWav(badPath, a, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
        a.samples[at] = c.countsAs;
        ASSERT_TRUE(writeWav(goodPath, a, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
        const std::vector<uint8_t> bad = bytesOfFile(badPath, count, speed), good = bytesOfFile(goodPath, count, speed);
        // The tone is there in the last second of the file, as loud as in
        // the file without the bad sample.
        const std::vector<float> decoded = decodeAll(bad, speed, rate), clean = decodeAll(cleanBytes, speed, rate);
        const double level = rms(decoded, size_t(2 * rate), size_t(3 * rate));
        const double cleanLevel = rms(clean, size_t(2 * rate), size_t(3 * rate));
        EXPECT_GT(level, 0.7 * cleanLevel) << "the tone after the bad sample is lost";
        const size_t differ = size_t(std::mismatch(bad.begin(), bad.end(), good.begin()).first - bad.begin());
        EXPECT_EQ(differ, count) << "the bytes differ from byte " << differ << " on (the bad sample is in byte "
                                 << at * speed / rate << ")";
    }
}

// Digital quiet becomes the idle pattern 55h/AAh, which decodes to quiet.
TEST(Codec, DigitalQuietEncodesToTheIdlePattern) {
    std::vector<uint8_t> bytes = encodeAll(std::vector<float>(48000, 0.0f), 3600, 48000);
    ASSERT_GT(bytes.size(), 3000u);
    for (size_t i = 0; i < bytes.size(); ++i)
        ASSERT_TRUE(bytes[i] == 0x55 || bytes[i] == 0xAA) << "byte " << i << " is " << int(bytes[i]);
}

// Streams of other 1-bit encodings: the idle tones of sigma-delta
// modulators decode to quiet, and a comparator's constant level (all one
// bit value) decodes to no lasting DC, so nothing clicks at the device.
TEST(Codec, IdlePatternsAndConstantLevelsDecodeToQuiet) {
    struct Case {
        uint8_t byte;
        double maxRms;  // after the first half second
    };
    const Case cases[] = {{0x55, 0.001}, {0xAA, 0.001}, {0x99, 0.001}, {0x00, 0.01}, {0xFF, 0.01}};
    for (int speed : {1000, 3600, 20000}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(speed) + " bytes/s, byte " + std::to_string(c.byte));
            std::vector<float> out = decodeAll(std::vector<uint8_t>(size_t(speed) * 2, c.byte), speed, 48000);
            EXPECT_NEAR(double(out.size()), 96000, 50);
            EXPECT_LE(rms(out, 24000, out.size()), c.maxRms);
        }
    }
}

// A tone survives the round trip at every speed the editor offers, with
// its pitch and level, and with the low-pass following the bit rate at low
// speeds the modulator's noise stays out of it.
TEST(Codec, ToneRoundTripKeepsPitchAndLevelAtEverySpeed) {
    struct Case {
        int speed;
        double minSnrDb;
    };
    const Case cases[] = {{1000, 12}, {3600, 12}, {8000, 18}, {20000, 22}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        double hz = codec::decoderCutoff(8.0 * c.speed) / 4;
        std::vector<float> in = tone(48000 * 2, hz, 48000, 0.5);
        std::vector<float> out = decodeAll(encodeAll(in, c.speed, 48000), c.speed, 48000);
        // Zero crossings in the second second.
        int crossings = 0;
        for (size_t i = 48001; i < 96000 && i < out.size(); ++i) crossings += (out[i - 1] < 0) != (out[i] < 0);
        EXPECT_NEAR(crossings, 2 * hz, 2 * hz * 0.02);
        EXPECT_GT(rms(out, 48000, 96000), 0.2);
        std::vector<float> settledIn(in.begin() + 48000, in.end()), settledOut(out.begin() + 48000, out.end());
        double snr = snrDb(settledIn, settledOut, 400);
        std::printf("[codec] %.0f Hz tone at %d B/s: SNR %.1f dB\n", hz, c.speed, snr);
        EXPECT_GE(snr, c.minSnrDb);
    }
}

// The resampler's table, made many taps at a time, holds the very bits of
// the Kaiser-windowed sinc as each tap's own sums give it (kept here as
// they were written first), going up and going down by several factors:
// the sound that is played, and the files murconv writes, rest on them.
TEST(Codec, ResamplerTableIsTheWindowedSincBitForBit) {
    constexpr int kPhases = 1024;
    constexpr double kPi = 3.14159265358979323846, kBeta = 6.8;
    auto besselI0 = [](double x) {
        double sum = 1, term = 1, q = x * x / 4;
        for (int k = 1; k < 40 && term > sum * 1e-12; ++k) {
            term *= q / (double(k) * k);
            sum += term;
        }
        return sum;
    };
    struct Case {
        double from, to;
    };
    const Case cases[] = {{28800, 48000}, {28800, 44100}, {8000, 48000}, {28800, 22050},
                          {32000, 8000},  {26666.67, 8000}, {45000, 11025}, {40000, 44100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        codec::Resampler r;
        codec::startResampler(r, c.from, c.to);
        const double shrink = std::max(1.0, c.from / c.to), cutoff = 0.5 / shrink;
        const int taps = std::min(64, 2 * int(std::ceil(4 * shrink - 1e-9)));
        ASSERT_EQ(r.taps, taps);
        ASSERT_EQ(r.table.size(), size_t(kPhases + 1) * size_t(taps));
        const double half = taps / 2.0, window = besselI0(kBeta);
        for (int p = 0; p <= kPhases; ++p) {
            double h[64], sum = 0;
            for (int j = 0; j < taps; ++j) {
                double t = double(j - (taps / 2 - 1)) - double(p) / kPhases;
                double x = 2 * cutoff * t;
                double sinc = std::fabs(x) < 1e-12 ? 1 : codec::steadySin(kPi * x) / (kPi * x);
                double u = t / half;
                double w = std::fabs(u) >= 1 ? 0 : besselI0(kBeta * std::sqrt(1 - u * u)) / window;
                h[j] = sinc * w;
                sum += h[j];
            }
            for (int j = 0; j < taps; ++j) {
                const float want = float(h[j] / sum), got = r.table[size_t(p) * size_t(taps) + size_t(j)];
                ASSERT_EQ(std::memcmp(&got, &want, sizeof want), 0) << "phase " << p << ", tap " << j;
            }
        }
    }
}

// The table that every rise in rate takes, made ahead (codec/resampler_table.cpp),
// is the one the codec computes, bit for bit: a change to the computation
// that is not made ahead again fails here (tools/make-resampler-table.sh).
// And a resampler that rises in rate has those rows, one that falls its own.
TEST(Codec, ResamplerTableMadeAheadIsTheComputedOneBitForBit) {
    const std::vector<float> computed = codec::computedResamplerTable(codec::kRisingTableTaps, 0.5);
    ASSERT_EQ(computed.size(), std::size(codec::kRisingTableBits));
    for (size_t i = 0; i < computed.size(); ++i) {
        uint32_t bits;
        std::memcpy(&bits, &computed[i], sizeof bits);
        ASSERT_EQ(bits, codec::kRisingTableBits[i]) << "row " << i / codec::kRisingTableTaps << ", tap "
                                                    << i % codec::kRisingTableTaps;
    }
    struct Case {
        double from, to;
        bool madeAhead;
    };
    constexpr Case kCases[] = {
        // from      to      madeAhead
        {28800, 48000, true},
        {8000, 44100, true},
        {28800, 22050, false},
    };
    static_assert(std::size(kCases) == 3);
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        codec::Resampler r;
        codec::startResampler(r, c.from, c.to);
        const double cutoff = 0.5 / std::max(1.0, c.from / c.to);
        EXPECT_EQ(r.table, codec::computedResamplerTable(r.taps, cutoff));
        const bool same = r.table.size() == computed.size() &&
                          std::memcmp(r.table.data(), codec::kRisingTableBits, sizeof codec::kRisingTableBits) == 0;
        EXPECT_EQ(same, c.madeAhead);
    }
}

// The decoder's resampler on a tone of the band it is given: everything
// that is not the tone (images, aliases, the phases' rounding, ripple)
// stays far down, the time is kept, and the length follows the rates.
TEST(Codec, ResamplerImagesOfTheBandStayFarDown) {
    struct Case {
        double from, to, hz, maxResidualDb;
    };
    const Case cases[] = {
        {28800, 48000, 1000, -70}, {28800, 48000, 4000, -60}, {8000, 48000, 1111, -60},
        {28800, 22050, 3000, -60}, {26560, 44100, 4000, -60}, {32000, 48000, 4000, -60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.from)) + " to " + std::to_string(int(c.to)) + " Hz, tone " +
                     std::to_string(int(c.hz)));
        std::vector<float> in = tone(size_t(c.from), c.hz, c.from, 0.5);
        codec::Resampler r;
        codec::startResampler(r, c.from, c.to);
        std::vector<float> out;
        for (size_t at = 0; at < in.size(); at += 1000) {
            r.held.insert(r.held.end(), in.begin() + long(at), in.begin() + long(std::min(in.size(), at + 1000)));
            codec::resample(r, out);
        }
        codec::finishResampler(r, out);
        EXPECT_NEAR(double(out.size()), c.to, 2);
        // The tone at the output's rate, with its phase at time 0 kept:
        // the residual against it is all the resampler adds.
        std::vector<float> expected = tone(out.size(), c.hz, c.to, 0.5);
        double signal = 0, residual = 0;
        for (size_t i = out.size() / 10; i < out.size() * 9 / 10; ++i) {
            signal += double(expected[i]) * expected[i];
            residual += (double(out[i]) - expected[i]) * (double(out[i]) - expected[i]);
        }
        double db = 10 * std::log10(residual / signal);
        std::printf("[codec] resampler %5.0f -> %5.0f Hz, %4.0f Hz tone: residual %.1f dB\n", c.from, c.to, c.hz, db);
        EXPECT_LE(db, c.maxResidualDb);
    }
}

TEST(Codec, LevelStagePutsTheBackgroundAtMinus22WithinItsLimits) {
    struct Case {
        double floorDb, gain;
    };
    const Case cases[] = {{-35, 4.467}, {-30, 2.512}, {-22, 1}, {0, 1}, {-46.08, 16}, {-200, 16}};
    for (const Case& c : cases) EXPECT_NEAR(codec::gainForFloor(c.floorDb), c.gain, 0.01) << c.floorDb;
}

// The automatic level's lift: to the target, at most 24 dB up or down, and
// held down where a fricative's part above the byte rate or the background
// would come up too far (but never cut for them).
TEST(Codec, LiftForSpeechStaysWithinItsBounds) {
    struct Case {
        double speechDb, highDb, roomDb, targetDb, liftDb;
    };
    const Case cases[] = {
        // speech  high   room  target  lift
        {-20,      -40,   100,  -7,     13},   // quiet: up to the target
        {0,        -20,   100,  -7,     -7},   // loud: lowered to the target
        {30,       -20,   100,  -7,     -24},  // very loud: at most /16
        {0,        0,     -10,  -7,     -7},   // loud, over a loud background: lowered all the same
        {-60,      -80,   100,  -7,     24},   // very quiet: at most x16
        {-20,      -15,   100,  -7,     6},    // a loud fricative: its high part to -9 dB
        {-20,      -40,   5,    -7,     5},    // the background may rise 5 dB
        {-20,      -40,   -10,  -7,     0},    // a loud background: no lift, no cut
    };
    for (const Case& c : cases)
        EXPECT_NEAR(codec::liftForSpeech(c.speechDb, c.highDb, c.roomDb, c.targetDb), c.liftDb, 1e-9)
            << c.speechDb << " " << c.highDb << " " << c.roomDb;
    EXPECT_GT(codec::speechTargetFor(3600), codec::speechTargetFor(8000));
    EXPECT_LE(codec::speechTargetFor(5000), codec::speechTargetFor(3600));
    EXPECT_GE(codec::speechTargetFor(5000), codec::speechTargetFor(8000));
}

}  // namespace

namespace {
// White noise through a band-pass (two second-order sections), scaled to
// `rmsDb` dBFS: a fricative stands for this, 4 to 8 kHz.
std::vector<float> bandNoise(size_t count, double rate, double fromHz, double toHz, double rmsDb, uint32_t seed) {
    std::vector<float> v = noise(count, 0, seed);
    codec::Biquad h = codec::highPass(fromHz, rate, std::sqrt(0.5)), l = codec::lowPass(toHz, rate, std::sqrt(0.5));
    for (float& x : v) x = float(codec::run(l, codec::run(h, x)));
    double r = rms(v, 0, v.size()), g = std::pow(10.0, rmsDb / 20) / r;
    for (float& x : v) x = float(x * g);
    return v;
}

// `burst` laid into `count` samples of digital quiet from `at`.
std::vector<float> quietWith(size_t count, const std::vector<float>& burst, size_t at) {
    std::vector<float> v(count, 0.0f);
    for (size_t i = 0; i < burst.size() && at + i < count; ++i) v[at + i] = burst[i];
    return v;
}

// The first and the last sound byte, or -1.
std::pair<long, long> soundBytesSpan(const std::vector<uint8_t>& bytes) {
    long first = -1, last = -1;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (isSoundByte(bytes[i])) {
            if (first < 0) first = long(i);
            last = long(i);
        }
    return {first, last};
}
}  // namespace

// A fricative alone (4-8 kHz, no energy where a byte's count of one bits
// can follow it) leans the bytes under it: the detector's offset makes
// them sound bytes from its start to its end, and the quiet round it stays
// quiet. Without the offset, its bytes keep 3 to 5 one bits.
TEST(CodecDetector, FricativeLeansTheBytesUnderIt) {
    const double rate = 48000;
    for (int speed : {3600, 8000}) {
        SCOPED_TRACE(speed);
        std::vector<float> in = quietWith(size_t(2 * rate), bandNoise(size_t(0.2 * rate), rate, 4000, 8000, -30, 7),
                                          size_t(rate));
        std::vector<uint8_t> bytes = encodeAll(in, speed, rate);
        const size_t onset = size_t(speed), end = size_t(1.2 * speed);
        EXPECT_GE(soundShare(bytes, onset + size_t(0.02 * speed), end - size_t(0.02 * speed)), 0.8);
        EXPECT_LE(soundShare(bytes, 0, onset - size_t(0.05 * speed)), 0.0);
        EXPECT_LE(soundShare(bytes, end + size_t(0.05 * speed), bytes.size()), 0.0);
        // The bytes stay where the sound is: the offset rises and falls
        // within 30 ms of its edges.
        auto [first, last] = soundBytesSpan(bytes);
        EXPECT_NEAR(double(first), double(onset), 0.03 * speed);
        EXPECT_NEAR(double(last), double(end), 0.03 * speed);
    }
}

// A final stop after a closure: a burst of 15 ms, 60 ms after a vowel ends,
// is held long enough to lean as many bytes as the finder's end search
// needs at the highest sensitivity (more than 9/40 of its window).
TEST(CodecDetector, ShortFinalBurstIsHeldLongEnoughToBeFound) {
    const double rate = 48000;
    const int speed = 3600;
    std::vector<float> in(size_t(2.5 * rate), 0.0f);
    std::vector<float> vowel = tone(size_t(0.3 * rate), 220, rate, 0.3);
    std::copy(vowel.begin(), vowel.end(), in.begin() + long(rate));
    std::vector<float> burst = bandNoise(size_t(0.015 * rate), rate, 500, 5000, -32, 3);
    std::copy(burst.begin(), burst.end(), in.begin() + long(1.36 * rate));
    std::vector<uint8_t> bytes = encodeAll(in, speed, rate);
    const size_t from = size_t(1.32 * speed), to = size_t(1.45 * speed);
    size_t sound = 0;
    for (size_t i = from; i < to; ++i) sound += isSoundByte(bytes[i]);
    EXPECT_GT(sound, size_t(9 * (speed / 16) / 40));
    SoundMarks m = findBlock(bytes, speed, 9);
    EXPECT_GE(m.markEnd, long(1.375 * speed));
}

// The offset stays far below hearing: played back, a fricative in digital
// quiet leaves no more than -40 dB of its energy below 100 Hz in the
// 150 ms of quiet just before and just after it, where the offset rises
// and falls.
TEST(CodecDetector, OffsetLeavesNoThump) {
    const double rate = 48000;
    for (int speed : {3600, 8000}) {
        SCOPED_TRACE(speed);
        std::vector<float> in = quietWith(size_t(2 * rate), bandNoise(size_t(0.3 * rate), rate, 3000, 8000, -25, 9),
                                          size_t(rate));
        std::vector<float> out = decodeAll(encodeAll(in, speed, rate), speed, rate);
        const double level = rms(out, size_t(1.05 * rate), size_t(1.25 * rate));
        std::vector<float> low = out;
        // Energy below 100 Hz: an eighth-order low-pass.
        for (int k = 0; k < 4; ++k) {
            codec::Biquad f = codec::lowPass(100, rate, k % 2 ? 1.30656296 : 0.54119610);
            for (float& x : low) x = float(codec::run(f, x));
        }
        for (double from : {0.85, 1.3}) {
            double thump = rms(low, size_t(from * rate), size_t((from + 0.15) * rate));
            std::printf("[codec] %d B/s: below 100 Hz from %.2f s: %.1f dB\n", speed, from,
                        20 * std::log10(thump / level));
            EXPECT_LE(20 * std::log10(thump / level), -40) << "from " << from << " s";
        }
    }
}

// Noise that never changes leans nothing, however loud: the detector's
// floors follow each band's background, and only what stands above them
// counts.
TEST(CodecDetector, SteadyNoiseLeansNothing) {
    const double rate = 48000;
    struct Case {
        const char* what;
        std::vector<float> signal;
    };
    const Case cases[] = {
        {"white noise -30 dBFS", noise(size_t(6 * rate), -30, 5)},
        {"hiss -35 dBFS at 4-8 kHz", bandNoise(size_t(6 * rate), rate, 4000, 8000, -35, 6)},
        {"hum 50 Hz -25 dBFS", tone(size_t(6 * rate), 50, rate, 0.08)},
        // Steady from the first sample as a held vowel is, but its
        // harmonics lie below 300 Hz: a badly earthed microphone's hum.
        {"hum 50 Hz with harmonics to 150 Hz, -25 dBFS", [&] {
             std::vector<float> v(size_t(6 * rate));
             for (size_t i = 0; i < v.size(); ++i) {
                 const double t = double(i) / rate;
                 v[i] = float(0.075 * (std::sin(2 * M_PI * 50 * t) + 0.316 * std::sin(2 * M_PI * 100 * t + 1) +
                                       0.178 * std::sin(2 * M_PI * 150 * t + 2)));
             }
             return v;
         }()},
        // A microphone's own noise with its DC, there from the first
        // sample: the step into the recording is no sound.
        {"white noise -60 dBFS on a DC of 1 %", [&] {
             std::vector<float> v = noise(size_t(6 * rate), -60, 8);
             for (float& x : v) x += 0.01f;
             return v;
         }()},
        // A knock on the stand 0.5 s in, while nothing is known of the room
        // yet: a 40 Hz swing peaking at about -26 dBFS, taken below 100 Hz;
        // what of it leaks through the bands' high-pass lies below 300 Hz.
        {"white noise -60 dBFS on a DC of -2 %, a knock 0.5 s in", [&] {
             std::vector<float> v = noise(size_t(6 * rate), -60, 9), knock(v.size(), 0.0f);
             for (size_t n = 0; n < size_t(0.3 * rate); ++n) {
                 const double t = double(n) / rate, rise = t < 0.01 ? std::pow(std::sin(M_PI / 2 * t / 0.01), 2) : 1;
                 knock[size_t(0.5 * rate) + n] = float(0.05 * rise * std::exp(-t / 0.06) * std::sin(2 * M_PI * 40 * t));
             }
             codec::Biquad a = codec::lowPass(100, rate, 0.54119610), b = codec::lowPass(100, rate, 1.30656296);
             for (size_t i = 0; i < v.size(); ++i) v[i] += float(codec::run(b, codec::run(a, knock[i]))) - 0.02f;
             return v;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int speed : {3600, 8000}) {
            std::vector<uint8_t> bytes = encodeAll(c.signal, speed, rate);
            EXPECT_LE(soundShare(bytes, size_t(0.3 * speed), bytes.size()), 0.002) << speed;
            EXPECT_EQ(findBlock(bytes, speed, 1).markStart, -1) << speed;
        }
    }
}

// A recording as it comes: the word from the first sample, or after a few
// ms of quiet, when nothing is known of the room yet. espeak-ng's "six"
// starts with its /s/ 8 ms in; the block holds both /s/ at every level
// (the start mark lies at least half the finder's window, 31 ms, in).
TEST(CodecDetector, WordAtTheFirstSampleIsFoundWhole) {
    if (!haveCommand("espeak-ng")) GTEST_SKIP() << "espeak-ng is not installed";
    const std::string path = scratchDirectory() + "/six.wav";
    ASSERT_EQ(std::system(("espeak-ng -v en-us -w " + path + " six >/dev/null 2>&1").c_str()), 0);
    const Audio six = readWav(path);
    ASSERT_FALSE(six.samples.empty());
    float peak = 0;
    for (float x : six.samples) peak = std::max(peak, std::fabs(x));
    struct Case {
        double peakDb;
        double leadSeconds;  // of digital silence before the clip
    };
    constexpr Case kCases[] = {
        // peak dBFS  lead s
        {-6,          0},
        {-18,         0},
        {-30,         0},
        {-40,         0},
        {-30,         0.1},
        {-40,         0.25},
    };
    static_assert(std::size(kCases) == 6);
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.peakDb) + " dBFS after " + std::to_string(c.leadSeconds) + " s");
        const float gain = float(std::pow(10.0, c.peakDb / 20) / peak);
        std::vector<float> in(size_t(c.leadSeconds * six.rate), 0.0f);
        size_t first = 0, last = 0;
        for (size_t i = 0; i < six.samples.size(); ++i) {
            in.push_back(six.samples[i] * gain);
            if (std::fabs(six.samples[i]) > 0.02f * peak) {
                if (!first) first = in.size() - 1;
                last = in.size() - 1;
            }
        }
        for (int speed : {3600, 8000}) {
            SoundMarks m = findBlock(encodeAll(in, speed, six.rate), speed, 5);
            ASSERT_GE(m.markStart, 0) << speed;
            const double startMs = (m.markStart - double(first) / six.rate * speed) * 1000 / speed;
            const double endMs = (m.markEnd - double(last) / six.rate * speed) * 1000 / speed;
            EXPECT_LE(startMs, 45) << speed;
            EXPECT_GE(startMs, -40) << speed;
            EXPECT_GE(endMs, -40) << speed;
            EXPECT_LE(endMs, 80) << speed;
        }
    }
}

// A vowel held steady: harmonics of 120 Hz up to 4 kHz under formants at
// 700, 1200 and 2500 Hz, with 30 ms fades, peaking at `peakDb`.
std::vector<float> heldVowel(double seconds, double rate, double peakDb) {
    std::vector<float> v(size_t(seconds * rate));
    float peak = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        const double t = double(i) / rate;
        double x = 0;
        for (int k = 1; k * 120 < 4000; ++k) {
            const double f = k * 120.0;
            const double formants = std::exp(-std::pow((f - 700) / 300, 2)) +
                                    0.5 * std::exp(-std::pow((f - 1200) / 300, 2)) +
                                    0.2 * std::exp(-std::pow((f - 2500) / 400, 2)) + 0.02;
            x += formants / k * std::sin(2 * M_PI * f * t + k);
        }
        v[i] = float(x * std::min({1.0, t / 0.03, (seconds - t) / 0.03}));
        peak = std::max(peak, std::fabs(v[i]));
    }
    for (float& x : v) x *= float(std::pow(10.0, peakDb / 20) / peak);
    return v;
}

// Held sounds after quiet: flat over the whole look-ahead before the first
// word, as a room's noise stepping in is, and found all the same, because
// they stand too loud for a room's noise (a hiss) or hold their level from
// hop to hop as no noise does (a vowel, a tone).
TEST(CodecDetector, HeldSoundsAfterQuietAreFound) {
    const double rate = 48000;
    struct Case {
        const char* what;
        std::vector<float> sound;
    };
    const Case cases[] = {
        {"vowel 1.4 s, -30 dBFS peak", heldVowel(1.4, rate, -30)},
        {"vowel 1.4 s, -40 dBFS peak", heldVowel(1.4, rate, -40)},
        {"tone 1 kHz 0.9 s, -40 dBFS peak", [&] {
             std::vector<float> v = tone(size_t(0.9 * rate), 1000, rate, 0.01);
             for (size_t i = 0; i < 480; ++i) v[i] *= float(i) / 480, v[v.size() - 1 - i] *= float(i) / 480;
             return v;
         }()},
        {"hiss 4-8 kHz 1 s, -6 dBFS", bandNoise(size_t(1.0 * rate), rate, 4000, 8000, -6, 3)},
        {"hiss 4-8 kHz 2 s, -6 dBFS", bandNoise(size_t(2.0 * rate), rate, 4000, 8000, -6, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t lead = size_t(0.5 * rate);
        std::vector<float> in = quietWith(lead + c.sound.size() + size_t(rate), c.sound, lead);
        for (int speed : {3600, 8000}) {
            SoundMarks m = findBlock(encodeAll(in, speed, rate), speed, 5);
            ASSERT_GE(m.markStart, 0) << speed;
            EXPECT_NEAR(m.markStart, 0.5 * speed, 0.05 * speed) << speed;
            EXPECT_NEAR(m.markEnd, (0.5 + double(c.sound.size()) / rate) * speed, 0.05 * speed) << speed;
        }
    }
}

// A 1 kHz tone peaking at `peakDb`, with 10 ms fades.
std::vector<float> heldTone(double seconds, double rate, double peakDb) {
    std::vector<float> v = tone(size_t(seconds * rate), 1000, rate, std::pow(10.0, peakDb / 20));
    const size_t fade = size_t(0.01 * rate);
    for (size_t i = 0; i < fade; ++i) v[i] *= float(i) / float(fade), v[v.size() - 1 - i] *= float(i) / float(fade);
    return v;
}

// Held sounds longer than the look-ahead from the recording's first sample
// (or after a few ms of quiet), when nothing of the room is known yet: the
// whole look-ahead is the sound, as flat as a room's noise, but it holds
// its level from hop to hop as no noise does and stands above any room
// but a loud one, so it is found from its onset, not once the look-ahead
// reaches its end. (Noise or hum from the first sample is no sound:
// SteadyNoiseLeansNothing.)
TEST(CodecDetector, HeldSoundsFromTheFirstSampleAreFound) {
    const double rate = 48000;
    struct Case {
        const char* what;
        bool vowel;          // else a 1 kHz tone
        double seconds, peakDb;
        double leadSeconds;  // of digital quiet before it
        double noiseUnderDb; // the room's noise (150 Hz to 7 kHz) under the peak, from the first sample; 0: none
    };
    constexpr Case kCases[] = {
        // what              vowel  seconds  peak dBFS  lead s  noise under
        {"vowel",            true,  0.9,     -30,       0,      0},
        {"vowel",            true,  1.4,     -30,       0,      0},
        {"vowel",            true,  1.4,     -40,       0,      0},
        {"vowel",            true,  1.5,     -40,       0.05,   0},
        {"vowel",            true,  1.4,     -18,       0,      0},
        {"tone",             false, 0.9,     -40,       0,      0},
        {"tone",             false, 1.5,     -30,       0,      0},
        {"tone",             false, 1.5,     -40,       0.1,    0},
        {"tone",             false, 1.5,     -18,       0,      0},
        {"tone",             false, 1.5,     -6,        0,      0},
        {"vowel",            true,  1.5,     -6,        0,      0},
        // In a room's noise, which swings in the bands the sound leaves to it.
        {"vowel",            true,  1.5,     -30,       0,      20},
        {"vowel",            true,  1.0,     -40,       0,      20},
        {"tone",             false, 1.5,     -40,       0,      25},
    };
    static_assert(std::size(kCases) == 14);
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.seconds) + " s at " + std::to_string(c.peakDb) +
                     " dBFS after " + std::to_string(c.leadSeconds) + " s");
        const std::vector<float> sound = c.vowel ? heldVowel(c.seconds, rate, c.peakDb) : heldTone(c.seconds, rate, c.peakDb);
        const size_t lead = size_t(c.leadSeconds * rate);
        std::vector<float> in = quietWith(lead + sound.size() + size_t(rate), sound, lead);
        if (c.noiseUnderDb > 0) {
            const std::vector<float> room = bandNoise(in.size(), rate, 150, 7000, c.peakDb - c.noiseUnderDb, 12);
            for (size_t i = 0; i < in.size(); ++i) in[i] += room[i];
        }
        for (int speed : {3600, 8000}) {
            SoundMarks m = findBlock(encodeAll(in, speed, rate), speed, 5);
            ASSERT_GE(m.markStart, 0) << speed;
            // The finder marks a sound from the first sample half its
            // window (31 ms) in.
            EXPECT_NEAR(m.markStart, c.leadSeconds * speed, 0.06 * speed) << speed;
            EXPECT_NEAR(m.markEnd, (c.leadSeconds + c.seconds) * speed, 0.05 * speed) << speed;
        }
    }
}

// espeak-ng's `text` (en-us), peaking at `peakDb`; empty without espeak-ng.
std::vector<float> spoken(const std::string& name, const std::string& text, double peakDb, int& rate) {
    const std::string path = scratchDirectory() + "/" + name + ".wav";
    if (std::system(("espeak-ng -v en-us -w " + path + " '" + text + "' >/dev/null 2>&1").c_str()) != 0) return {};
    Audio a = readWav(path);
    rate = a.rate;
    float peak = 0;
    for (float x : a.samples) peak = std::max(peak, std::fabs(x));
    for (float& x : a.samples) x *= float(std::pow(10.0, peakDb / 20) / peak);
    return a.samples;
}

// A second phrase, much quieter, 0.6 s after the first in digital silence:
// it is measured against its own level, not the first phrase's, and the
// block ends with it.
TEST(CodecDetector, QuieterPhraseAfterDigitalSilenceEndsTheBlock) {
    if (!haveCommand("espeak-ng")) GTEST_SKIP() << "espeak-ng is not installed";
    struct Case {
        double firstDb, secondDb;  // peaks, dBFS
    };
    constexpr Case kCases[] = {
        // first  second
        {-6,      -26},
        {-6,      -36},
        {-18,     -48},
    };
    static_assert(std::size(kCases) == 3);
    int rate = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.firstDb) + " then " + std::to_string(c.secondDb) + " dBFS");
        std::vector<float> in = spoken("first", "Turn left here.", c.firstDb, rate);
        const std::vector<float> second = spoken("second", "then stop at the gate.", c.secondDb, rate);
        ASSERT_FALSE(in.empty() || second.empty());
        in.resize(in.size() + size_t(0.6 * rate), 0.0f);
        size_t last = 0;
        for (float x : second) {
            in.push_back(x);
            if (std::fabs(x) > std::pow(10.0, (c.secondDb - 34) / 20)) last = in.size() - 1;
        }
        in.resize(in.size() + size_t(rate), 0.0f);
        for (int speed : {3600, 8000}) {
            SoundMarks m = findBlock(encodeAll(in, speed, rate), speed, 5);
            ASSERT_GE(m.markStart, 0) << speed;
            EXPECT_NEAR(m.markEnd, double(last) / rate * speed, 0.06 * speed) << speed;
        }
    }
}

// `in` encoded after the room `room` was heard (hearRoom) before it.
std::vector<uint8_t> encodeAfterRoom(const std::vector<float>& room, const std::vector<float>& in, double bytesPerSecond,
                                     double rate) {
    codec::Encoder e;
    EXPECT_TRUE(codec::startEncoder(e, bytesPerSecond, rate));
    codec::hearRoom(e, room.data(), room.size());
    std::vector<uint8_t> out;
    for (size_t at = 0; at < in.size(); at += 1000) codec::encode(e, in.data() + at, std::min<size_t>(1000, in.size() - at), out);
    codec::finishEncoder(e, out);
    codec::stopEncoder(e);
    return out;
}

// What Record heard while it waited for its key is the recording's room:
// the bytes are the recording's alone, as many as without it; the room's
// noise alone leans nothing; a word spoken at once after the key (or a
// little later) is found whole, in a room whose steady whine of 400 Hz
// (a fan's, a hard disk's) would pass, from the first sample, for a held
// vowel: without the room, the block opens on it.
TEST(CodecDetector, RoomHeardBeforeTheRecordingIsItsBackground) {
    if (!haveCommand("espeak-ng")) GTEST_SKIP() << "espeak-ng is not installed";
    struct Case {
        const char* text;
        double peakDb;
        double noiseUnderDb;  // the room's noise (150 Hz to 7 kHz) under the peak
        double whineDb;       // a steady 400 Hz in the room, RMS dBFS (0: none)
        double afterKeySeconds;
    };
    constexpr Case kCases[] = {
        // text              peak dBFS  noise under  whine dBFS  after the key s
        {"six",              -30,       30,          0,          0},
        {"Turn left here.",  -30,       30,          0,          0},
        {"fish",             -40,       30,          0,          0},
        {"six",              -30,       35,          -50,        0.3},
        {"seven",            -40,       35,          -62,        0.2},
    };
    static_assert(std::size(kCases) == 5);
    int rate = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.peakDb) + " dBFS");
        const std::vector<float> word = spoken("word", c.text, c.peakDb, rate);
        ASSERT_FALSE(word.empty());
        const size_t lead = size_t(c.afterKeySeconds * rate);
        std::vector<float> all = bandNoise(size_t(rate) + lead + word.size() + size_t(rate), rate, 150, 7000,
                                           c.peakDb - c.noiseUnderDb, 21);
        if (c.whineDb < 0) {
            const std::vector<float> whine = tone(all.size(), 400, rate, std::pow(10.0, c.whineDb / 20) * std::sqrt(2.0));
            for (size_t i = 0; i < all.size(); ++i) all[i] += whine[i];
        }
        const std::vector<float> room(all.begin(), all.begin() + rate);
        std::vector<float> in(all.begin() + rate, all.end());
        size_t first = 0, last = 0;
        for (size_t i = 0; i < word.size(); ++i) {
            in[lead + i] += word[i];
            if (std::fabs(word[i]) > std::pow(10.0, (c.peakDb - 34) / 20)) {
                if (!first) first = lead + i;
                last = lead + i;
            }
        }
        const std::vector<float> roomAlone(all.begin() + rate, all.end());
        for (int speed : {3600, 8000}) {
            const std::vector<uint8_t> bytes = encodeAfterRoom(room, in, speed, rate);
            EXPECT_EQ(bytes.size(), encodeAll(in, speed, rate).size()) << speed;
            EXPECT_EQ(findBlock(encodeAfterRoom(room, roomAlone, speed, rate), speed, 1).markStart, -1) << speed;
            const SoundMarks m = findBlock(bytes, speed, 5);
            ASSERT_GE(m.markStart, 0) << speed;
            const double startMs = (m.markStart - double(first) / rate * speed) * 1000 / speed;
            const double endMs = (m.markEnd - double(last) / rate * speed) * 1000 / speed;
            // (The faint /f/ of "fish" at -40 dBFS is marked 53 ms in.)
            EXPECT_LE(startMs, 60) << speed;
            EXPECT_GE(startMs, -40) << speed;
            EXPECT_GE(endMs, -40) << speed;
            EXPECT_LE(endMs, 80) << speed;
        }
    }
}

// A recording's own room noise often steps in out of digital silence a
// while before the first word, 40-50 dB under it, when nothing of the
// speech is known yet: it leans no byte and starts no block, whether the
// word is in view of the look-ahead or far beyond it, while the word is
// still found from its onset.
TEST(CodecDetector, RoomNoiseSteppingInBeforeTheFirstWordLeansNothing) {
    const double rate = 48000;
    struct Case {
        const char* what;
        double fromHz, toHz, levelDb;  // the room's noise
        double leadSeconds;            // from its step to the word
    };
    const Case cases[] = {
        // what                                    from Hz  to Hz   dBFS  lead s
        {"broadband noise -52 dBFS, 0.3 s ahead",  150,     10000,  -52,  0.3},
        {"broadband noise -52 dBFS, 0.7 s ahead",  150,     10000,  -52,  0.7},
        {"broadband noise -52 dBFS, 1.5 s ahead",  150,     10000,  -52,  1.5},
        {"low rumble of a room -46 dBFS, 0.7 s",   150,     700,    -46,  0.7},
        {"hiss -55 dBFS, 1.5 s ahead",             2000,    10000,  -55,  1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double stepAt = 1.2, wordAt = stepAt + c.leadSeconds, wordSeconds = 0.3, total = wordAt + 1.5;
        std::vector<float> in = quietWith(size_t(total * rate),
                                          bandNoise(size_t((total - stepAt) * rate), rate, c.fromHz, c.toHz, c.levelDb, 9),
                                          size_t(stepAt * rate));
        const std::vector<float> word = bandNoise(size_t(wordSeconds * rate), rate, 300, 3000, -9, 10);
        for (size_t i = 0; i < word.size(); ++i) in[size_t(wordAt * rate) + i] += word[i];
        for (int speed : {3600, 8000}) {
            std::vector<uint8_t> bytes = encodeAll(in, speed, rate);
            EXPECT_LE(soundShare(bytes, size_t(stepAt * speed), size_t((wordAt - 0.05) * speed)), 0.0) << speed;
            const SoundMarks m = findBlock(bytes, speed, 5);
            EXPECT_NEAR(double(m.markStart), wordAt * speed, 0.04 * speed) << speed;
            EXPECT_NEAR(double(m.markEnd), (wordAt + wordSeconds) * speed, 0.04 * speed) << speed;
        }
    }
}

// Pieces of any size give the same bytes while the detector is at work,
// even a piece far longer than the look-ahead (a second of 8 kHz input),
// at the speeds the driver runs at (597600 / TimingValue: 8075.7 for
// 8000, 20606.9 for 20000), with every stream of bytes as long as its input.
TEST(CodecDetector, BurstsEncodeAlikeInPiecesOfAnySize) {
    for (double rate : {8000.0, 44100.0, 48000.0}) {
        for (double speed : {1000.0, 3600.0, 597600.0 / 74, 597600.0 / 29}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz at " + std::to_string(speed) + " bytes/s");
            std::vector<float> in = quietWith(
                size_t(3 * rate), bandNoise(size_t(0.4 * rate), rate, 1000, 3000, -30, 11), size_t(1.5 * rate));
            std::vector<uint8_t> whole = encodeAll(in, speed, rate, in.size());
            EXPECT_EQ(whole, encodeAll(in, speed, rate, 777));
            EXPECT_NEAR(double(whole.size()), 3 * speed, 1);
            EXPECT_GT(soundShare(whole, size_t(1.55 * speed), size_t(1.85 * speed)), 0.5);
        }
    }
}

namespace {
// A vowel-like word: a 150 Hz voice with harmonics up to 3 kHz under a
// syllable's envelope (20 ms rise and fall), peaking at `peakDb` dBFS.
std::vector<float> vowel(size_t count, double rate, double peakDb) {
    std::vector<float> v(count);
    const double rise = 0.02 * rate;
    for (size_t i = 0; i < count; ++i) {
        double t = double(i) / rate, sum = 0;
        for (int h = 2; h * 150 <= 3000; ++h) sum += std::sin(2 * M_PI * 150 * h * t + h) / h;
        double edge = std::min({1.0, double(i) / rise, double(count - i) / rise});
        v[i] = float(sum * edge);
    }
    float peak = 0;
    for (float x : v) peak = std::max(peak, std::fabs(x));
    const float g = float(std::pow(10.0, peakDb / 20) / peak);
    for (float& x : v) x *= g;
    return v;
}

// `word` laid into `into` from second `at`.
void lay(std::vector<float>& into, const std::vector<float>& word, double at, double rate) {
    const size_t from = size_t(at * rate);
    for (size_t i = 0; i < word.size() && from + i < into.size(); ++i) into[from + i] += word[i];
}

std::vector<uint8_t> encodeLevelled(const std::vector<float>& in, double bytesPerSecond, double rate, bool level,
                                    std::vector<float>* tap = nullptr) {
    codec::Encoder e;
    e.automaticLevel = level;
    e.tap = tap;
    EXPECT_TRUE(codec::startEncoder(e, bytesPerSecond, rate));
    std::vector<uint8_t> out;
    for (size_t at = 0; at < in.size(); at += 1000)
        codec::encode(e, in.data() + at, std::min<size_t>(1000, in.size() - at), out);
    codec::finishEncoder(e, out);
    codec::stopEncoder(e);
    return out;
}

double dbOf(double x) { return 20 * std::log10(x + 1e-12); }
}  // namespace

// The automatic level, on words in digital quiet and over a microphone's
// self-noise: played back, a quiet word comes out louder than without it,
// a loud one quieter (the level stage's gain, x16 in digital quiet, drove
// it into the clip) and clipped far less; and the background alone gives
// the very bytes it gave without it.
TEST(CodecLevel, LiftsQuietWordsAndLeavesLoudOnesAndTheBackground) {
    const double rate = 48000;
    struct Case {
        const char* what;
        double peakDb;              // of the word; 0: no word
        double noiseDb;             // of the background (RMS); 0: digital quiet
        double playedDb[2][2];      // played word against the chain without the level: least, most; at 3600 and 8000 bytes/s
    };
    const Case cases[] = {
        // what                             peak   noise  played against without: least, most (3600; 8000)
        {"word at -40 dBFS in quiet",        -40,   0,     {{9, 24.5}, {6, 24.5}}},
        {"word at -30 dBFS over self-noise", -30,   -70,   {{4, 24.5}, {0, 24.5}}},
        {"word at -6 dBFS in quiet",         -6,    0,     {{-12, -3}, {-12, -3}}},
        {"word at -18 dBFS over self-noise", -18,   -70,   {{-5, 0.5}, {-5, 0.5}}},
        {"self-noise alone",                 0,     -60,   {{0, 0}, {0, 0}}},
    };
    static_assert(std::size(cases) == 5);
    for (const Case& c : cases) {
        for (int k = 0; k < 2; ++k) {
            const int speed = k == 0 ? 3600 : 8000;
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(speed) + " bytes/s");
            std::vector<float> in =
                c.noiseDb < 0 ? noise(size_t(3 * rate), c.noiseDb, 21) : std::vector<float>(size_t(3 * rate));
            if (c.peakDb < 0) lay(in, vowel(size_t(0.5 * rate), rate, c.peakDb), 1.2, rate);
            std::vector<float> tapWith, tapWithout;
            std::vector<uint8_t> with = encodeLevelled(in, speed, rate, true, &tapWith);
            std::vector<uint8_t> without = encodeLevelled(in, speed, rate, false, &tapWithout);
            if (c.peakDb == 0) {
                EXPECT_EQ(with, without);
                continue;
            }
            std::vector<float> a = decodeAll(with, speed, rate), b = decodeAll(without, speed, rate);
            const double playedDb = dbOf(rms(a, size_t(1.25 * rate), size_t(1.65 * rate))) -
                                    dbOf(rms(b, size_t(1.25 * rate), size_t(1.65 * rate)));
            // The samples the modulator takes at full scale (the clip).
            auto clipped = [](const std::vector<float>& tap) {
                size_t n = 0;
                for (float v : tap) n += std::fabs(v) >= 0.999f;
                return double(n) / double(std::max<size_t>(1, tap.size()));
            };
            std::printf("[codec] %s at %d B/s: played %.1f dB louder; clipped %.2f%% (without %.2f%%)\n", c.what,
                        speed, playedDb, 100 * clipped(tapWith), 100 * clipped(tapWithout));
            EXPECT_GE(playedDb, c.playedDb[k][0]);
            EXPECT_LE(playedDb, c.playedDb[k][1]);
            // Every word reaches the modulator with few samples in the clip
            // (the detector's offset under it takes some headroom), a loud
            // one far fewer than where the level stage's gain drove it.
            EXPECT_LE(clipped(tapWith), 0.02);
            if (c.peakDb > -10) {
                EXPECT_LE(clipped(tapWith), clipped(tapWithout) * 0.5);
            }
        }
    }
}

// Under a loud vowel the detector's offset gives way to the vowel's peaks
// (0.51-0.53 of full scale on average under this one before), and the
// bytes under it still read as sound to the finder far more often than
// its most demanding sensitivity asks (9: more than 22.5 % of a window).
TEST(CodecLevel, LoudVowelGetsTheOffsetsRoomAndStaysSound) {
    const double rate = 48000;
    for (int speed : {3600, 8000}) {
        SCOPED_TRACE(speed);
        std::vector<float> in(size_t(3 * rate));
        lay(in, vowel(size_t(0.5 * rate), rate, -6), 1.2, rate);
        std::vector<float> tap;
        const std::vector<uint8_t> bytes = encodeLevelled(in, speed, rate, true, &tap);
        const double bitRate = double(tap.size()) / 3.0;
        double sum = 0;
        for (size_t i = size_t(1.3 * bitRate); i < size_t(1.6 * bitRate); ++i) sum += tap[i];
        // The vowel's own mean is nothing: what is left is the offset.
        const double offset = sum / (0.3 * bitRate);
        const double sound = soundShare(bytes, size_t(1.25 * speed), size_t(1.65 * speed));
        std::printf("[codec] loud vowel at %d B/s: offset %.2f under it, %.0f%% sound bytes\n", speed, offset,
                    100 * sound);
        EXPECT_LE(offset, 0.45);
        EXPECT_GE(offset, 0.3);
        EXPECT_GE(sound, 0.4);
    }
}

// A click (a few samples at full scale, a knock on the microphone or a
// bad sample) in a quiet recording is no speech: the level after it is
// the one without it, once a few tens of ms have passed. (The speech
// level is measured over 30 ms, which a click cannot fill: taken as the
// loudest speech, it lowered a quiet word after it by 20 dB or more for
// seconds.)
TEST(CodecLevel, ClickLeavesTheLevelAfterItAlone) {
    const double rate = 48000;
    struct Case {
        const char* what;
        double noiseDb;  // of the background (RMS); 0: digital quiet
        double clickAt;  // seconds; the next word comes at 1.6 s
    };
    constexpr Case cases[] = {
        // what                          noise  click at
        {"click in digital quiet",       0,     1.55},
        {"click over self-noise",        -70,   1.55},
        {"click long before the word",   -70,   1.2},
    };
    static_assert(std::size(cases) == 3);
    for (const Case& c : cases) {
        for (int speed : {3600, 8000}) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(speed) + " bytes/s");
            std::vector<float> in =
                c.noiseDb < 0 ? noise(size_t(3 * rate), c.noiseDb, 5) : std::vector<float>(size_t(3 * rate));
            lay(in, vowel(size_t(0.4 * rate), rate, -30), 0.6, rate);
            lay(in, vowel(size_t(0.5 * rate), rate, -30), 1.6, rate);
            std::vector<float> clicked = in;
            const size_t at = size_t(c.clickAt * rate);
            for (size_t i = 0; i < 4; ++i) clicked[at + i] = 1.0f;
            std::vector<float> tapWith;
            const std::vector<float> with =
                decodeAll(encodeLevelled(clicked, speed, rate, true, &tapWith), speed, rate);
            const std::vector<float> without = decodeAll(encodeLevelled(in, speed, rate, true), speed, rate);
            const double bitRate = double(tapWith.size()) / 3.0;
            // The word after the click as played, from 50 ms after the
            // click on.
            const size_t from = size_t(std::max(1.6, c.clickAt + 0.05) * rate), to = size_t(2.1 * rate);
            const double changeDb = dbOf(rms(with, from, to)) - dbOf(rms(without, from, to));
            std::printf("[codec] %s at %d B/s: the word after it %.2f dB against without the click\n", c.what, speed,
                        changeDb);
            EXPECT_NEAR(changeDb, 0, 0.5);
            // Nothing of the click itself reaches the clip.
            float loudest = 0;
            for (size_t i = size_t((c.clickAt - 0.01) * bitRate); i < size_t((c.clickAt + 0.01) * bitRate); ++i)
                loudest = std::max(loudest, std::fabs(tapWith[i]));
            std::printf("[codec]   the click reaches the modulator at %.2f\n", loudest);
            EXPECT_LT(loudest, 0.999f);
        }
    }
}

// Between two quiet words the lift is frozen: at the modulator the
// pause's background stands as far above the chain without the level at
// its end as at its start (not pumped up while it lasts), and its bytes
// still read as quiet.
TEST(CodecLevel, PauseBetweenWordsIsNotPumpedUp) {
    const double rate = 48000;
    for (int speed : {3600, 8000}) {
        SCOPED_TRACE(speed);
        std::vector<float> in = noise(size_t(5 * rate), -75, 33);
        lay(in, vowel(size_t(0.4 * rate), rate, -40), 0.8, rate);
        lay(in, vowel(size_t(0.4 * rate), rate, -40), 3.8, rate);
        std::vector<float> tapWith, tapWithout;
        std::vector<uint8_t> bytes = encodeLevelled(in, speed, rate, true, &tapWith);
        encodeLevelled(in, speed, rate, false, &tapWithout);
        const double bitRate = tapWith.size() / 5.0;
        auto liftDb = [&](double from, double to) {
            return dbOf(rms(tapWith, size_t(from * bitRate), size_t(to * bitRate))) -
                   dbOf(rms(tapWithout, size_t(from * bitRate), size_t(to * bitRate)));
        };
        const double early = liftDb(1.4, 1.9), late = liftDb(3.0, 3.5), before = liftDb(0.3, 0.6);
        std::printf("[codec] pause at %d B/s: lifted %.1f dB after the first word, %.1f before the next; %.1f dB "
                    "before the first\n", speed, early, late, before);
        EXPECT_NEAR(before, 0, 0.01);
        EXPECT_GT(early, 3);
        EXPECT_NEAR(late, early, 0.5);
        EXPECT_LE(soundShare(bytes, size_t(1.5 * speed), size_t(3.5 * speed)), 0.002);
        EXPECT_EQ(findBlock(std::vector<uint8_t>(bytes.begin() + long(1.4 * speed), bytes.begin() + long(3.6 * speed)),
                            speed, 1)
                      .markStart,
                  -1);
    }
}

// The look-ahead sets the lift before the sound it is for: a quiet word's
// onset is lifted as much as its middle, and when a loud sound follows a
// quiet one without a pause, the lift is down before it comes (in its
// first 30 ms no higher than later).
TEST(CodecLevel, LiftIsSetBeforeAnOnsetWithoutOvershoot) {
    const double rate = 48000;
    for (int speed : {3600, 8000}) {
        SCOPED_TRACE(speed);
        std::vector<float> in(size_t(3 * rate));
        std::vector<float> quiet = vowel(size_t(0.6 * rate), rate, -40), loud = vowel(size_t(0.6 * rate), rate, -20);
        // The loud part starts at full level: no rise of its own.
        for (size_t i = 0; i < quiet.size(); ++i) in[size_t(1.0 * rate) + i] = quiet[i];
        for (size_t i = size_t(0.03 * rate); i < loud.size(); ++i) in[size_t(1.57 * rate) + i] = loud[i];
        std::vector<float> a = decodeAll(encodeLevelled(in, speed, rate, true), speed, rate);
        std::vector<float> b = decodeAll(encodeLevelled(in, speed, rate, false), speed, rate);
        auto liftDb = [&](double from, double to) {
            const size_t i = size_t(from * rate), j = size_t(to * rate);
            return dbOf(rms(a, i, j)) - dbOf(rms(b, i, j));
        };
        const double onset = liftDb(1.02, 1.05), middle = liftDb(1.2, 1.5);
        const double loudOnset = liftDb(1.60, 1.63), loudLater = liftDb(1.75, 2.1);
        std::printf("[codec] at %d B/s: quiet word lifted %.1f dB at its onset, %.1f in its middle; loud part %.1f, "
                    "then %.1f\n", speed, onset, middle, loudOnset, loudLater);
        EXPECT_GE(middle, 6);
        EXPECT_GE(onset, middle - 1.5);
        EXPECT_LE(loudOnset, loudLater + 0.5);
        EXPECT_LE(loudLater, 1);
    }
}
