// Sound files told by their first bytes.
#include "codec/audio_mark.h"

#include <cstring>

namespace codec {

namespace {

struct Mark {
    const char* bytes;
    // Excludes the literal's closing zero, which the comparison must not reach.
    size_t count;
    AudioMark mark;
};
// No mark begins another, so at most one row matches and their order is free.
constexpr Mark kMarks[] = {
    // bytes  count  mark
    {"RIFF", 4, AudioMark::Wav},
    {"RF64", 4, AudioMark::Rf64},
    {"BW64", 4, AudioMark::Bw64},
    {"FORM", 4, AudioMark::Aiff},
    {".snd", 4, AudioMark::Au},
    {"caff", 4, AudioMark::Caf},
    {"OggS", 4, AudioMark::Ogg},
    {"fLaC", 4, AudioMark::Flac},
    {"wvpk", 4, AudioMark::WavPack},
    {"ID3", 3, AudioMark::Id3},
};
static_assert(sizeof kMarks / sizeof kMarks[0] == 10);

}  // namespace

AudioMark audioMarkOf(const uint8_t* bytes, size_t count) {
    // The length test comes first, so memcmp never reads past `count`: three bytes can match only
    // "ID3".
    for (const Mark& m : kMarks)
        if (count >= m.count && std::memcmp(bytes, m.bytes, m.count) == 0) return m.mark;
    return AudioMark::None;
}

}  // namespace codec
