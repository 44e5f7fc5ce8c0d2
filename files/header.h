// The header of a .MUR or .BIN file read from the bytes at the start of
// the file, and what is wrong with it. Load, murplay, murconv and the
// page's import read every header here and decide each for itself what a
// damage means: Load and murconv take what the file holds and warn,
// murplay plays what it holds, the page refuses the file. What each of
// them says of a damage stands beside it in kDamageWords.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "files/formats.h"

enum class SoundFileKind : uint8_t { Mur, Bin };

enum class HeaderDamage : uint8_t {
    ShortHeader,       // the file ends inside its header: what it lacks reads as 0
    NegativeCount,     // .MUR: a sample count below 0, which counts nothing
    NotBload,          // .BIN: the first byte is not the BLOAD id FDh
    CountsDisagree,    // .BIN: the BLOAD length less 4 is below 0, or not the count word
    CountBeyondFile,   // the header counts more sample bytes than follow it
    CountBelowFile,    // more bytes follow the header than it counts
    NoSpeed,           // a speed of 0 or below (of a .BIN file: of its TimingValue)
    TooLongForEditor,  // more sample bytes than the editor's SampleBuffer holds
};

struct HeaderDamages {
    uint16_t bits = 0;
    bool has(HeaderDamage d) const { return (bits >> unsigned(d)) & 1u; }
    bool hasAny(std::initializer_list<HeaderDamage> ds) const {
        for (HeaderDamage d : ds)
            if (has(d)) return true;
        return false;
    }
    void add(HeaderDamage d) { bits = uint16_t(bits | (1u << unsigned(d))); }
    bool none() const { return bits == 0; }
};

// What the header says. `sampleBytes` is what it counts behind itself (a
// .MUR file's count, a .BIN file's BLOAD length less 4), 0 where that is
// below 0.
struct MurReading {
    MurHeader header;        // zero where the file ends
    int16_t bytesPerSecond;  // as the file stores it
    int32_t sampleBytes;
    HeaderDamages damages;
};
struct BinReading {
    BloadHeader header;      // zero where the file ends
    BinCounts counts;
    int16_t bytesPerSecond;  // of the TimingValue
    int32_t sampleBytes;
    uint16_t countWord;      // the count word, which may differ from sampleBytes
    HeaderDamages damages;
};

// The file's length where the caller does not know it (a DOS read, a
// pipe): CountBeyondFile and CountBelowFile are then not reported, and the
// caller learns from its reads of the samples what the file holds.
constexpr int64_t kUnknownLength = -1;

// `bytes` holds the first `count` bytes of a file (what is behind the
// header is not looked at); `fileBytes` is the file's whole length.
// `bufferBytes` is the SampleBuffer's size: kEditorBufferBytes, or the one
// the editor laid out in the memory it was given.
MurReading readMurStart(const uint8_t* bytes, int64_t count, int64_t fileBytes,
                        int32_t bufferBytes = kEditorBufferBytes);
BinReading readBinStart(const uint8_t* bytes, int64_t count, int64_t fileBytes,
                        int32_t bufferBytes = kEditorBufferBytes);

// What each program says of a damage: Load on its screen, murconv after
// "murconv: NAME: " (a warning after "warning: " too), the page after
// "NAME was not imported: "; nullptr where a program does not look at it.
struct DamageWords {
    SoundFileKind kind;
    HeaderDamage damage;
    const char* load;
    const char* murconv;
    const char* import;
};
constexpr const char* kLoadShortFile = "WARNING: File is shorter than its header says";
constexpr const char* kLoadDamagedHeader = "WARNING: File header is damaged";
constexpr const char* kLoadTooLarge = "WARNING: File too large for memory";
constexpr const char* kLoadNotBload = "ERROR: File is not a BLoad format file";
constexpr const char* kConvShortFile = "file is shorter than its header says";
constexpr const char* kConvDamagedHeader = "file header is damaged";
constexpr const char* kConvNotBload = "File is not a BLoad format file";
constexpr const char* kImportShortMur = "it is shorter than a .MUR file's header";
constexpr const char* kImportShortBin = "it is shorter than a .BIN file's header";
constexpr const char* kImportWrongCount = "its header's sample count is not what follows it";
constexpr const char* kImportNoSpeed = "its header gives no recording speed";
constexpr const char* kImportTooLong = "it is too long for the editor";
constexpr const char* kImportNotBload = "it is not a BLoad format file";
constexpr DamageWords kDamageWords[] = {
    // kind              damage                          Load                murconv             the page's import
    {SoundFileKind::Mur, HeaderDamage::ShortHeader,      kLoadShortFile,     kConvShortFile,     kImportShortMur},
    {SoundFileKind::Mur, HeaderDamage::NegativeCount,    kLoadDamagedHeader, kConvDamagedHeader, kImportWrongCount},
    {SoundFileKind::Mur, HeaderDamage::CountBeyondFile,  kLoadShortFile,     kConvShortFile,     kImportWrongCount},
    {SoundFileKind::Mur, HeaderDamage::CountBelowFile,   nullptr,            nullptr,            kImportWrongCount},
    {SoundFileKind::Mur, HeaderDamage::NoSpeed,          nullptr,            nullptr,            kImportNoSpeed},
    {SoundFileKind::Mur, HeaderDamage::TooLongForEditor, kLoadTooLarge,      nullptr,            kImportTooLong},
    {SoundFileKind::Bin, HeaderDamage::ShortHeader,      kLoadShortFile,     kConvShortFile,     kImportShortBin},
    {SoundFileKind::Bin, HeaderDamage::NotBload,         kLoadNotBload,      kConvNotBload,      kImportNotBload},
    {SoundFileKind::Bin, HeaderDamage::CountsDisagree,   kLoadDamagedHeader, kConvDamagedHeader, kImportWrongCount},
    {SoundFileKind::Bin, HeaderDamage::CountBeyondFile,  kLoadShortFile,     kConvShortFile,     kImportWrongCount},
    {SoundFileKind::Bin, HeaderDamage::CountBelowFile,   nullptr,            nullptr,            kImportWrongCount},
    {SoundFileKind::Bin, HeaderDamage::NoSpeed,          nullptr,            nullptr,            kImportNoSpeed},
    // A .BIN file counts at most 65531 bytes: too long only for a buffer smaller than the editor's.
    {SoundFileKind::Bin, HeaderDamage::TooLongForEditor, kLoadTooLarge,      nullptr,            nullptr},
};
static_assert(sizeof kDamageWords / sizeof kDamageWords[0] == 13);

// The row of a damage of a kind; a damage the kind cannot have (a .MUR
// file is never NotBload, nor has CountsDisagree) gets a row of nullptr.
constexpr DamageWords damageWords(SoundFileKind kind, HeaderDamage damage) {
    for (const DamageWords& w : kDamageWords)
        if (w.kind == kind && w.damage == damage) return w;
    return {kind, damage, nullptr, nullptr, nullptr};
}
