// Sound files told by their first bytes (codec/audio_mark.h): the marks
// murconv tells standard input by and murplay's command line names files by.
#include <gtest/gtest.h>

#include <string>

#include "codec/audio_mark.h"

namespace {

using codec::AudioMark;

TEST(AudioMark, IsToldFromTheFirstBytesAlone) {
    struct Case {
        const char* name;
        // A std::string carries its own length, so a row can hold zero bytes. Those rows pass the
        // count to the constructor, because a bare literal would end at its first zero: the WAV
        // row would shrink from 12 bytes to 5, and the .BIN row from 5 to 1.
        std::string bytes;
        AudioMark mark;
    };
    // The rows expecting None include near misses of the accepted marks: "RIF" lacks one byte,
    // "RIFX" differs only in its last, and " RIFF" starts one byte late. "ID3" is complete at
    // three bytes, so no common minimum of four can be applied.
    const Case cases[] = {
        // name                        first bytes                        mark
        {"a WAV file",                 std::string("RIFF\x24\0\0\0WAVE", 12), AudioMark::Wav},
        {"an RF64 file",               "RF64\xFF\xFF\xFF\xFF",             AudioMark::Rf64},
        {"a BW64 file",                "BW64....",                         AudioMark::Bw64},
        {"an AIFF file",               "FORM....AIFF",                     AudioMark::Aiff},
        {"an AU file",                 ".snd",                             AudioMark::Au},
        {"a CAF file",                 "caff",                             AudioMark::Caf},
        {"an Ogg file",                "OggS",                             AudioMark::Ogg},
        {"a FLAC file",                std::string("fLaC\0\0\0\x22", 8),  AudioMark::Flac},
        {"a WavPack file",             "wvpk",                             AudioMark::WavPack},
        {"an MP3 file's tag",          "ID3\x04",                          AudioMark::Id3},
        {"the tag's three bytes alone", "ID3",                             AudioMark::Id3},
        {"a mark cut short",           "RIF",                              AudioMark::None},
        {"a tag cut short",            "ID",                               AudioMark::None},
        {"a mark in the wrong case",   "riff",                             AudioMark::None},
        {"a mark one byte off",        "RIFX",                             AudioMark::None},
        {"a mark not at the start",    " RIFF",                            AudioMark::None},
        {"a .BIN file",                std::string("\xFD\0\x10\0\0", 5),   AudioMark::None},
        {"a .MUR file's description",  "Hello, said twice",                AudioMark::None},
        {"nothing",                    "",                                 AudioMark::None},
    };
    // Adding or removing a row stops the build until this count is changed too.
    static_assert(sizeof cases / sizeof cases[0] == 19);
    // EXPECT lets the remaining rows run after a mismatch, and the streamed name tells which row
    // failed.
    for (const Case& c : cases)
        EXPECT_EQ(int(codec::audioMarkOf(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size())),
                  int(c.mark))
            << c.name;
}

// A mark counts only within the bytes given: the same bytes cut before the
// mark ends tell nothing.
TEST(AudioMark, LooksNoFurtherThanTheBytesGiven) {
    const uint8_t bytes[] = {'f', 'L', 'a', 'C', 0};
    EXPECT_EQ(codec::audioMarkOf(bytes, 4), AudioMark::Flac);
    // The 'C' still lies in memory just after the three bytes given, so a read past the count
    // would find the whole mark and fail here.
    EXPECT_EQ(codec::audioMarkOf(bytes, 3), AudioMark::None);
    EXPECT_EQ(codec::audioMarkOf(bytes, 0), AudioMark::None);
}

}  // namespace
