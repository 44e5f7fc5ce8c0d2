// murconv's recordings in memory, and the .MUR and .BIN files as bytes:
// read as the editor's Load reads them (without its buffer's limit), written
// byte for byte as its Save writes them. The layouts are files/formats.h's,
// the headers' damages and the words for them files/header.h's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/formats.h"
#include "files/header.h"

namespace murconv {

struct Recording {
    std::vector<uint8_t> samples;
    int16_t bytesPerSecond = 3600;
    // The description field as a .MUR file holds it; for a recording that
    // came from no .MUR file, the field Save writes for an empty text.
    char description[kDescriptionBytes];
    Recording();
};

// The field Save writes for `text` (at most 78 code page 437 characters):
// the text, a NUL, the field editor's fill marks (FAh) up to offset 77, a
// NUL at 78 and 0 at 79.
void setDescription(Recording& r, const std::string& text);

// What reading a file found besides its recording.
enum class Damage { None, Short, DamagedHeader };
constexpr const char* kShortFileWarning = damageWords(SoundFileKind::Mur, HeaderDamage::CountBeyondFile).murconv;
constexpr const char* kDamagedHeaderWarning = damageWords(SoundFileKind::Mur, HeaderDamage::NegativeCount).murconv;

// A .MUR file: the 86-byte header (bytes a short file lacks read as 0), then
// as many sample bytes as the header counts and the file holds; a negative
// count holds none.
Damage readMur(const std::vector<uint8_t>& file, Recording& r);
// A .BIN file; false when its first byte is not FDh (the recording is then
// unchanged). The speed is 597600 / TimingValue; the samples are those the
// BLOAD length counts and the file holds, no more than the count word says.
bool readBin(const std::vector<uint8_t>& file, Recording& r, Damage& damage);
constexpr const char* kNotBloadError = damageWords(SoundFileKind::Bin, HeaderDamage::NotBload).murconv;

std::vector<uint8_t> murFile(const Recording& r);
// False when the recording has more sample bytes than a .BIN file counts.
bool binFile(const Recording& r, std::vector<uint8_t>& out);
constexpr const char* kBinTooLongError = "Block over 65531 bytes, .BIN file NOT saved";

}  // namespace murconv
