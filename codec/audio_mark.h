// The sound file formats that mark their files in the first bytes: what
// murconv tells standard input's kind by, and what murplay's command line
// names a file that is no .MUR file as. Needs no libsndfile: murplay is
// built without it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codec {

enum class AudioMark : uint8_t {
    None,     // no mark of these
    Wav,      // "RIFF"
    Rf64,     // "RF64", a WAV file beyond 4 GiB
    Bw64,     // "BW64", the broadcast one
    Aiff,     // "FORM"
    Au,       // ".snd"
    Caf,      // "caff"
    Ogg,      // "OggS"
    Flac,     // "fLaC"
    WavPack,  // "wvpk"
    Id3,      // "ID3", the tag that MP3 files start with
};

// The mark the first `count` bytes of a file begin with.
AudioMark audioMarkOf(const uint8_t* bytes, size_t count);

}  // namespace codec
