// The .MUR and .BIN layouts byte for byte, the speed conversions, the
// default extension, the shared readers and writers over DOS, and the
// headers and their damages read from a file's first bytes.
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "files/formats.h"
#include "files/header.h"
#include "pc/dos.h"
#include "tests/machine.h"

using namespace pc;
using testmachine::readHostFile;
using testmachine::writeHostFile;

namespace {

// The readers and writers, each over DOS on a fresh scratch directory.
class FileWriters : public testmachine::DiskTest {};
class FileReaders : public testmachine::DiskTest {};

// Segment and offset in the machine's memory. The writers take their samples from here and the
// readers put theirs here, so a test that checks contents fills the area first.
constexpr FarPtr kSamples{0x3145, 0};

// Sample bytes that differ from piece to piece, so that a piece written
// twice or skipped shows.
uint8_t sampleAt(int32_t i) { return uint8_t(i * 7 + (i >> 14)); }

// Index 0 of the pattern lies at `start`, so after a fill from kSamples the byte at
// advance(kSamples, 1000) is sampleAt(1000). The shift in the pattern matters for pieces of 16384:
// 16384 * 7 is a multiple of 256, so without it equal places in two pieces would hold equal bytes.
// With it sampleAt(0) is 0 and sampleAt(16384) is 1.
void fillSamples(FarPtr start, int32_t count) {
    for (int32_t i = 0; i < count; ++i) pokeByte(advance(start, i), sampleAt(i));
}

// Computed from the pattern and not read from machine memory, so a comparison also notices samples
// damaged in memory. `from` is an index into the pattern, not an address.
std::vector<uint8_t> samples(int32_t from, int32_t count) {
    std::vector<uint8_t> v;
    for (int32_t i = from; i < from + count; ++i) v.push_back(sampleAt(i));
    return v;
}

// `a` is taken by value, so the caller's header bytes stay as they were and can be used again.
std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// ---- Layouts ----

TEST(MurHeader, LiesInTheFileAsItsTableSays) {
    MurHeader h;
    // The filler shows which bytes the copy and the setters leave alone: the text ends with its
    // NUL in byte 2, and byte 79, the last of the description, must still be CCh.
    std::memset(&h, 0xCC, sizeof h);
    std::strcpy(h.description, "Hi");
    setMurBytesPerSecond(h, 3600);
    setMurByteCount(h, 0x01020304);
    // Points at the header itself, not at a copy, so the second comparison below sees the negative
    // values through the same pointer.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&h);
    EXPECT_EQ(b[0], 'H');
    EXPECT_EQ(b[2], 0);
    EXPECT_EQ(b[79], 0xCC);
    // Low byte first: 3600 is 0E10h and lies at 80 and 81 as 10 0E, the count 01020304h at 82 to
    // 85 as 04 03 02 01. Four different count bytes make a wrong order visible.
    const uint8_t tail[6] = {0x10, 0x0E, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(std::memcmp(b + 80, tail, 6), 0);
    EXPECT_EQ(murBytesPerSecond(h), 3600);
    EXPECT_EQ(murByteCount(h), 0x01020304);

    // Both fields are signed: -3 is FFFDh in two bytes and -2 is FFFFFFFEh in four. The getters
    // must carry the sign back, or the speed would read as 65533.
    setMurByteCount(h, -2);
    setMurBytesPerSecond(h, -3);
    const uint8_t negative[6] = {0xFD, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(b + 80, negative, 6), 0);
    EXPECT_EQ(murByteCount(h), -2);
    EXPECT_EQ(murBytesPerSecond(h), -3);
}

TEST(BloadHeader, LiesInTheFileAsItsTableSays) {
    // Words lie low byte first. The load length A4 0F is 0FA4h = 4004, which is the 4000 samples
    // plus the four bytes of the two counts that BLOAD loads along with them.
    const uint8_t file[11] = {0xFD, 0x00, 0x10, 0x00, 0x00, 0xA4, 0x0F, 0xA6, 0x00, 0xA0, 0x0F};
    BloadHeader h;
    BinCounts c;
    // The two structures lie back to back in the file, 7 bytes and then 4, so the counts begin at
    // byte 7. Padding in either structure would shift the fields checked below.
    std::memcpy(&h, file, 7);
    std::memcpy(&c, file + 7, 4);
    EXPECT_EQ(h.bloadId, kBloadId);
    EXPECT_EQ(readLe16(h.loadSegment), 0x1000);
    EXPECT_EQ(readLe16(h.loadOffset), 0x0000);
    EXPECT_EQ(bloadLoadLength(h), 4004);
    EXPECT_EQ(readLe16(c.timingValue), 166);
    EXPECT_EQ(readLe16(c.byteCount), 4000);
}

// ---- Speeds ----

TEST(TimingValue, OfASpeedIsTheTruncatedQuotientsLowWord) {
    struct Case {
        int16_t bytesPerSecond;
        uint16_t timingValue;
    };
    // The dividend is 597600. 597600 / 5000 is 119.52 and gives 119, 597600 / 20000 is 29.88 and
    // gives 29. Speed 0 gives 0 instead of a division. At speed 1 the quotient needs more than 16
    // bits, and 597600 - 9 * 65536 = 7776 remains.
    const Case cases[] = {
        {3600, 166}, {5000, 119}, {1000, 597}, {20000, 29}, {0, 0},
        {1, uint16_t(597600 & 0xFFFF)}, {-1, uint16_t(-597600)}, {32767, 18},
    };
    for (const Case& c : cases) EXPECT_EQ(timingValueOfSpeed(c.bytesPerSecond), c.timingValue) << c.bytesPerSecond;
}

TEST(TimingValue, ReadsBackAsASpeedThatMayDiffer) {
    struct Case {
        uint16_t timingValue;
        int16_t bytesPerSecond;
    };
    // The same dividend is divided again, so the fraction lost in writing shows: 5000 became 119,
    // and 597600 / 119 reads back as 5021. 3600 divides evenly and returns unchanged. 8000h must
    // count as 32768, giving 18; as a signed word it would give -18.
    const Case cases[] = {
        {166, 3600}, {119, 5021}, {0, 0}, {597, 1001}, {29, 20606},
        {1, int16_t(597600 & 0xFFFF)}, {65535, 9}, {0x8000, 18},  // unsigned: not a negative divisor
    };
    for (const Case& c : cases) EXPECT_EQ(speedOfTimingValue(c.timingValue), c.bytesPerSecond) << c.timingValue;
}

// ---- The default extension ----

TEST(AddDefaultExtension, AddsOnlyWhereNoPointStands) {
    struct Case {
        const char* name;
        const char* extension;
        const char* result;
    };
    // A point anywhere in the name stops the addition, even one in a directory part or at the very
    // end. An empty name still gets the extension, and an empty extension still gets its point.
    const Case cases[] = {
        {"A", "MUR", "A.MUR"},
        {"A.B", "MUR", "A.B"},
        {"A.", "MUR", "A."},
        {"..\\A", "MUR", "..\\A"},
        {"DIR.X\\A", "MUR", "DIR.X\\A"},
        {"", "MUR", ".MUR"},
        {"REC", "BIN", "REC.BIN"},
        {"REC", "WAVE", "REC.WAV"},  // at most three characters
        {"REC", "", "REC."},
        {"1234567890123456789", "MUR", "1234567890123456789.MUR"},
    };
    for (const Case& c : cases) {
        char buffer[32];
        // The filler reveals writes behind the result's NUL. The longest result takes 24 of the 32
        // bytes, so the loop below has bytes to check in every case.
        std::memset(buffer, 0xEE, sizeof buffer);
        std::strcpy(buffer, c.name);
        addDefaultExtension(buffer, c.extension);
        EXPECT_STREQ(buffer, c.result) << c.name;
        for (size_t i = std::strlen(c.result) + 1; i < sizeof buffer; ++i)
            ASSERT_EQ(uint8_t(buffer[i]), 0xEE) << c.name << ": byte " << i;
    }
}

// ---- Writers ----

TEST_F(FileWriters, MurFileIsTheHeaderThenTheSamples) {
    fillSamples(kSamples, 40000);
    MurHeader h;
    // The description bytes behind the NUL keep this filler, and the expected file is copied from
    // the same header. The writer must therefore put out the 86 bytes unchanged, without tidying
    // the unused ones.
    std::memset(&h, 0xFA, sizeof h);
    std::strcpy(h.description, "Speech");
    setMurBytesPerSecond(h, 3600);
    // The writer has no parameter for the count, so it learns from this field how many samples to
    // take from memory.
    setMurByteCount(h, 40000);
    Handle f = dosCreate("A.MUR", 0);
    EXPECT_TRUE(writeMurFile(f, h, kSamples));
    dosClose(f);
    std::vector<uint8_t> expected(reinterpret_cast<uint8_t*>(&h), reinterpret_cast<uint8_t*>(&h) + 86);
    // The file was created under an upper-case DOS name; on the host it is looked up in lower
    // case.
    EXPECT_EQ(readHostFile("a.mur"), cat(expected, samples(0, 40000)));
}

TEST_F(FileWriters, MurFileOfNoSamplesIsTheHeaderAlone) {
    // Zeroed, so the sample count is 0 and the speed bytes at 80 and 81 are the only ones in the
    // expected file that are not zero.
    MurHeader h{};
    setMurBytesPerSecond(h, 3600);
    Handle f = dosCreate("E.MUR", 0);
    EXPECT_TRUE(writeMurFile(f, h, kSamples));
    dosClose(f);
    std::vector<uint8_t> expected(86, 0);
    expected[80] = 0x10;
    expected[81] = 0x0E;
    EXPECT_EQ(readHostFile("e.mur"), expected);
}

TEST_F(FileWriters, MurWriterReportsADiskFullWherePiecesStop) {
    // 40000 bytes go as pieces of 16384, 16384 and 7232 behind the header.
    struct Case {
        const char* where;
        int64_t limit;
        bool saved;
    };
    // The limits count from the start of the file. 86 + 16384 + 5 stops five bytes into the second
    // piece, and 40085 leaves out just the last sample, which must still be reported. At 40086
    // everything fits.
    const Case cases[] = {
        {"in the header", 50, false},
        {"right after the header", 86, false},
        {"in the first piece", 86 + 100, false},
        {"in the middle piece", 86 + 16384 + 5, false},
        {"in the last piece", 86 + 32768 + 5, false},
        {"one byte short", 86 + 40000 - 1, false},
        {"exactly full", 86 + 40000, true},
    };
    fillSamples(kSamples, 40000);
    for (const Case& c : cases) {
        MurHeader h{};
        setMurByteCount(h, 40000);
        std::filesystem::remove(testmachine::tempPath("a.mur"));  // a new file keeps what fitted
        dosSetFaults(DosFaults{.fileSizeLimitBytes = c.limit});
        Handle f = dosCreate("A.MUR", 0);
        EXPECT_EQ(writeMurFile(f, h, kSamples), c.saved) << c.where;
        dosClose(f);
        // The size equals the limit in the failing cases too: the writer reports the failure but
        // leaves the partial file in place, neither deleting nor shortening it.
        EXPECT_EQ(int64_t(readHostFile("a.mur").size()), c.limit) << c.where;
    }
}

TEST_F(FileWriters, MurWriterFindsADiskFullInASmallSave) {
    fillSamples(kSamples, 1000);
    MurHeader h{};
    setMurByteCount(h, 1000);
    // Limits the free space of the disk instead of the size of the file. The 1086 bytes do not fit
    // in 500, and the samples are fewer than one full piece, so a shortage must be noticed even
    // when no further piece follows.
    dosSetFaults(DosFaults{.diskFreeBytes = 500});
    Handle f = dosCreate("S.MUR", 0);
    EXPECT_FALSE(writeMurFile(f, h, kSamples));
    dosClose(f);
}

TEST_F(FileWriters, BinFileOfAMarkedBlockIsHeaderCountsAndSamples) {
    fillSamples(kSamples, 6000);
    Handle f = dosCreate("B.BIN", 0);
    // The block starts 1000 samples into the filled area. The expected samples therefore begin at
    // pattern index 1000, and a writer that started at the buffer's beginning would fail.
    EXPECT_TRUE(writeBinFile(f, 3600, advance(kSamples, 1000), 4000));
    dosClose(f);
    const std::vector<uint8_t> header = {0xFD, 0x00, 0x10, 0x00, 0x00, 0xA4, 0x0F, 0xA6, 0x00, 0xA0, 0x0F};
    EXPECT_EQ(readHostFile("b.bin"), cat(header, samples(1000, 4000)));
}

TEST_F(FileWriters, BinFileOfNoSamplesIsElevenBytes) {
    Handle f = dosCreate("E.BIN", 0);
    EXPECT_TRUE(writeBinFile(f, 5000, kSamples, 0));
    dosClose(f);
    // Without samples the load length is still 4, for the two counts. 77h is 119, the TimingValue
    // of 5000 bytes per second.
    const std::vector<uint8_t> expected = {0xFD, 0x00, 0x10, 0x00, 0x00, 0x04, 0x00, 0x77, 0x00, 0x00, 0x00};
    EXPECT_EQ(readHostFile("e.bin"), expected);
}

TEST_F(FileWriters, BinWriterReportsADiskFullAnywhere) {
    fillSamples(kSamples, 4000);
    // The limits fall before the first byte, inside the 7-byte header, right behind it, inside the
    // counts, right behind them, and one byte before the end. The result is what counts here; the
    // partial files are not read.
    for (int64_t limit : {0, 3, 7, 9, 11, 11 + 3999}) {
        dosSetFaults(DosFaults{.fileSizeLimitBytes = limit});
        Handle f = dosCreate("B.BIN", 0);
        EXPECT_FALSE(writeBinFile(f, 3600, kSamples, 4000)) << "limit " << limit;
        dosClose(f);
    }
    // The counterpart to the failures above: 4011 bytes are exactly the header, the counts and the
    // samples, so a writer that always reported failure would not pass.
    dosSetFaults(DosFaults{.fileSizeLimitBytes = 11 + 4000});
    Handle f = dosCreate("B.BIN", 0);
    EXPECT_TRUE(writeBinFile(f, 3600, kSamples, 4000));
    dosClose(f);
}

TEST_F(FileWriters, BinWriterRefusesMoreThanLoadLengthCanCount) {
    fillSamples(kSamples, 65535);
    Handle f = dosCreate("BIG.BIN", 0);
    // The load length is a 16-bit word holding the samples plus 4. 65532 + 4 is 65536 and would
    // wrap to 0, while 65531 + 4 is 65535, the largest value that fits.
    EXPECT_FALSE(writeBinFile(f, 3600, kSamples, 65532));
    // Uses the same open file as the refused call. The size check below finds one complete file
    // and nothing more, so the refusal must come before anything is written.
    EXPECT_TRUE(writeBinFile(f, 3600, kSamples, 65531));
    dosClose(f);
    std::vector<uint8_t> file = readHostFile("big.bin");
    ASSERT_EQ(file.size(), 11u + 65531u);
    EXPECT_EQ(file[5] | (file[6] << 8), 65535);
    EXPECT_EQ(file[9] | (file[10] << 8), 65531);
}

// ---- Readers ----

TEST_F(FileReaders, MurReadersGiveWhatTheFileHolds) {
    MurHeader h;
    std::memset(&h, 0xFA, sizeof h);
    std::strcpy(h.description, "Back");
    setMurBytesPerSecond(h, 5000);
    setMurByteCount(h, 20000);
    std::vector<uint8_t> file(reinterpret_cast<uint8_t*>(&h), reinterpret_cast<uint8_t*>(&h) + 86);
    writeHostFile("r.mur", cat(file, samples(0, 20000)));
    // One byte more than the 40000 asked for below, so the last check can also look at the byte
    // right behind the requested range.
    fillMemory(kSamples, 0xEE, 40001);

    Handle f = dosOpen("R.MUR", 0);
    MurHeader read;
    // Reading the header leaves the file position at byte 86, where readSamples goes on. The two
    // calls must come in this order on the same handle.
    EXPECT_EQ(readMurHeader(f, read), 86);
    EXPECT_EQ(std::memcmp(&read, &h, 86), 0);
    // The file holds fewer samples than asked for: the read says so and
    // nothing behind them is touched.
    EXPECT_EQ(readSamples(f, kSamples, 40000), 20000);
    dosClose(f);
    for (int32_t i = 0; i < 20000; ++i) ASSERT_EQ(peekByte(advance(kSamples, i)), sampleAt(i)) << i;
    for (int32_t i = 20000; i <= 40000; ++i) ASSERT_EQ(peekByte(advance(kSamples, i)), 0xEE) << i;
}

TEST_F(FileReaders, AShortHeaderReadsAsZeroBehindTheFile) {
    writeHostFile("s.mur", std::vector<uint8_t>(30, 'x'));
    Handle f = dosOpen("S.MUR", 0);
    MurHeader h;
    // Filled with something other than zero, so the zeros expected behind byte 29 must come from
    // the reader and not from an untouched structure.
    std::memset(&h, 0x55, sizeof h);
    EXPECT_EQ(readMurHeader(f, h), 30);
    EXPECT_EQ(murByteCount(h), 0);
    EXPECT_EQ(murBytesPerSecond(h), 0);
    EXPECT_EQ(h.description[29], 'x');
    EXPECT_EQ(h.description[30], 0);
    dosClose(f);

    // Eight bytes: the whole 7-byte header and the low byte of the TimingValue. The missing high
    // byte reads as zero, so the value is 00A6h, and the count word, missing altogether, is 0.
    writeHostFile("s.bin", {0xFD, 0x00, 0x10, 0x00, 0x00, 0x20, 0x00, 0xA6});
    f = dosOpen("S.BIN", 0);
    BloadHeader b;
    BinCounts c;
    EXPECT_EQ(readBinHeader(f, b, c), 8);
    EXPECT_EQ(b.bloadId, 0xFD);
    EXPECT_EQ(bloadLoadLength(b), 0x20);
    EXPECT_EQ(readLe16(c.timingValue), 0xA6);
    EXPECT_EQ(readLe16(c.byteCount), 0);
    dosClose(f);
}

TEST_F(FileReaders, BinWrittenAndReadBackKeepsItsFields) {
    fillSamples(kSamples, 300);
    Handle f = dosCreate("RT.BIN", 0);
    ASSERT_TRUE(writeBinFile(f, 5000, kSamples, 300));
    dosClose(f);
    // Clears the samples the writer took from this place; otherwise a reader that stored nothing
    // would still pass the comparison at the end.
    fillMemory(kSamples, 0, 300);
    f = dosOpen("RT.BIN", 0);
    BloadHeader b;
    BinCounts c;
    EXPECT_EQ(readBinHeader(f, b, c), 11);
    EXPECT_EQ(speedOfTimingValue(readLe16(c.timingValue)), 5021);
    // The load length is 304, and the 4 bytes of the counts were already read with the header, so
    // 300 samples remain.
    EXPECT_EQ(readSamples(f, kSamples, bloadLoadLength(b) - 4), 300);
    dosClose(f);
    for (int32_t i = 0; i < 300; ++i) ASSERT_EQ(peekByte(advance(kSamples, i)), sampleAt(i)) << i;
}

TEST(MurHeader, ADescriptionWithoutNulStaysInsideItsField) {
    MurHeader h;
    // No NUL anywhere, not even in the speed and count behind the description, so an unbounded
    // copy would run past the field. The text must stop at 79 characters to leave room for its NUL
    // in the 80 bytes.
    std::memset(&h, 'A', sizeof h);
    char out[kDescriptionBytes + 8];
    std::memset(out, 0xEE, sizeof out);
    descriptionText(h, out);
    EXPECT_EQ(std::strlen(out), 79u);
    for (size_t i = kDescriptionBytes; i < sizeof out; ++i) EXPECT_EQ(uint8_t(out[i]), 0xEE);

    // The output still holds the 79 letters from before, so the short text must bring its own NUL.
    std::strcpy(h.description, "Short");
    descriptionText(h, out);
    EXPECT_STREQ(out, "Short");
}

// ---- Headers read from a file's first bytes ----

namespace {

// `count` is what the header claims and `held` is how many sample bytes really follow. They are
// separate so that a case can make them disagree: murStart(3600, 186, 100) claims 86 samples too
// many.
std::vector<uint8_t> murStart(int16_t bytesPerSecond, int32_t count, int32_t held) {
    MurHeader h{};
    std::strcpy(h.description, "Said");
    setMurBytesPerSecond(h, bytesPerSecond);
    setMurByteCount(h, count);
    std::vector<uint8_t> v(reinterpret_cast<uint8_t*>(&h), reinterpret_cast<uint8_t*>(&h) + sizeof h);
    v.resize(v.size() + size_t(held), 0x55);
    return v;
}

// The load length and the count word are given separately and not checked against each other, so
// cases can make them differ. For a sound file the caller passes the samples plus 4 as
// `loadLength`, such as 104 for 100.
std::vector<uint8_t> binStart(uint8_t id, uint16_t loadLength, uint16_t timingValue, uint16_t countWord, int32_t held) {
    std::vector<uint8_t> v(11 + size_t(held), 0x55);
    v[0] = id;
    writeLe16(&v[1], kBloadSegment);
    writeLe16(&v[3], kBloadOffset);
    writeLe16(&v[5], loadLength);
    writeLe16(&v[7], timingValue);
    writeLe16(&v[9], countWord);
    return v;
}

// Drops bytes from the end to imitate a file that stops early. A size beyond the vector would
// append zeros instead, so callers pass a smaller one.
std::vector<uint8_t> cutTo(std::vector<uint8_t> v, size_t size) {
    v.resize(size);
    return v;
}

// Goes through HeaderDamages::add, so the expected values hold whichever bit stands for a damage.
uint16_t bitsOf(std::initializer_list<HeaderDamage> damages) {
    HeaderDamages d;
    for (HeaderDamage x : damages) d.add(x);
    return d.bits;
}

// Negative, so no real length can equal it. It must also differ from kUnknownLength, since the
// loop replaces this value with the fixture's size but hands kUnknownLength on to the reader.
constexpr int64_t kWhole = -2;  // the file's length is the fixture's

}  // namespace

TEST(HeaderReading, SaysWhatTheHeaderSaysAndWhatIsWrongWithIt) {
    using D = HeaderDamage;
    constexpr int32_t kBuffer = kEditorBufferBytes;
    struct Case {
        const char* name;
        SoundFileKind kind;
        std::vector<uint8_t> bytes;
        int64_t fileBytes;  // kWhole, kUnknownLength or a length
        int32_t bufferBytes;
        int16_t bytesPerSecond;
        // The count as the header claims it, not cut down to what the file holds or the buffer
        // takes: 186 claimed with 100 held still gives 186. A negative count gives 0.
        int32_t sampleBytes;
        uint16_t damages;
    };
    // The .MUR cut to 84 bytes keeps the low half of its count: of 00FF1234h only 34 12 remain,
    // which reads as 1234h. No samples follow, so the count also reaches beyond the file. Cut to
    // 85 bytes with the length unknown, the count 9 survives and cannot be compared with the file,
    // leaving ShortHeader alone.
    const SoundFileKind mur = SoundFileKind::Mur, bin = SoundFileKind::Bin;
    // For a .BIN the samples come from the load length less 4, not from the count word. In the row
    // cut after 8 bytes, 20h - 4 gives 28 samples, while the missing count word reads as 0 and
    // disagrees. A load length below 4 gives 0 samples and counts as a disagreement even when the
    // count word is 0, as in the empty file.
    const Case cases[] = {
        // name                           kind  bytes                               file length     buffer  speed  samples  damages
        {".MUR as it should be",          mur, murStart(3600, 100, 100),           kWhole,         kBuffer, 3600, 100, 0},
        {".MUR of no samples",            mur, murStart(3600, 0, 0),               kWhole,         kBuffer, 3600, 0, 0},
        {".MUR counting more",            mur, murStart(3600, 186, 100),           kWhole,         kBuffer, 3600, 186, bitsOf({D::CountBeyondFile})},
        {".MUR counting less",            mur, murStart(3600, 99, 100),            kWhole,         kBuffer, 3600, 99, bitsOf({D::CountBelowFile})},
        {".MUR counting below 0",         mur, murStart(3600, -1, 0),              kWhole,         kBuffer, 3600, 0, bitsOf({D::NegativeCount})},
        {".MUR below 0 with samples",     mur, murStart(3600, -7, 10),             kWhole,         kBuffer, 3600, 0, bitsOf({D::NegativeCount, D::CountBelowFile})},
        {".MUR of speed 0",               mur, murStart(0, 10, 10),                kWhole,         kBuffer, 0, 10, bitsOf({D::NoSpeed})},
        {".MUR of a negative speed",      mur, murStart(-3, 10, 10),               kWhole,         kBuffer, -3, 10, bitsOf({D::NoSpeed})},
        {".MUR as long as the buffer",    mur, murStart(3600, kBuffer, 0),         kBuffer + 86,   kBuffer, 3600, kBuffer, 0},
        {".MUR longer than the buffer",   mur, murStart(3600, kBuffer + 1, 0),     kBuffer + 87,   kBuffer, 3600, kBuffer + 1, bitsOf({D::TooLongForEditor})},
        {".MUR longer than a buffer of 50", mur, murStart(3600, 51, 51),           kWhole,         50,      3600, 51, bitsOf({D::TooLongForEditor})},
        {".MUR of unknown length",        mur, murStart(3600, 500, 0),             kUnknownLength, kBuffer, 3600, 500, 0},
        {".MUR cut in its count",         mur, cutTo(murStart(3600, 0x00FF1234, 0), 84), kWhole,   kBuffer, 3600, 0x1234, bitsOf({D::ShortHeader, D::CountBeyondFile})},
        {".MUR cut in its text",          mur, std::vector<uint8_t>(30, 'x'),      kWhole,         kBuffer, 0, 0, bitsOf({D::ShortHeader, D::NoSpeed})},
        {".MUR cut, length unknown",      mur, cutTo(murStart(3600, 9, 0), 85),    kUnknownLength, kBuffer, 3600, 9, bitsOf({D::ShortHeader})},
        {"empty .MUR",                    mur, {},                                 kWhole,         kBuffer, 0, 0, bitsOf({D::ShortHeader, D::NoSpeed})},
        {".BIN as it should be",          bin, binStart(0xFD, 104, 166, 100, 100), kWhole,         kBuffer, 3600, 100, 0},
        {".BIN of no samples",            bin, binStart(0xFD, 4, 119, 0, 0),       kWhole,         kBuffer, 5021, 0, 0},
        {"no BLOAD id",                   bin, binStart(0xFE, 104, 166, 100, 100), kWhole,         kBuffer, 3600, 100, bitsOf({D::NotBload})},
        {"a count word that differs",     bin, binStart(0xFD, 104, 166, 99, 100),  kWhole,         kBuffer, 3600, 100, bitsOf({D::CountsDisagree})},
        {"a BLOAD length below 4",        bin, binStart(0xFD, 2, 166, 0, 0),       kWhole,         kBuffer, 3600, 0, bitsOf({D::CountsDisagree})},
        {".BIN counting more",            bin, binStart(0xFD, 204, 166, 200, 100), kWhole,         kBuffer, 3600, 200, bitsOf({D::CountBeyondFile})},
        {".BIN counting less",            bin, binStart(0xFD, 104, 166, 100, 150), kWhole,         kBuffer, 3600, 100, bitsOf({D::CountBelowFile})},
        {".BIN of TimingValue 0",         bin, binStart(0xFD, 104, 0, 100, 100),   kWhole,         kBuffer, 0, 100, bitsOf({D::NoSpeed})},
        {".BIN of TimingValue 65535",     bin, binStart(0xFD, 104, 65535, 100, 100), kWhole,       kBuffer, 9, 100, 0},
        {".BIN longer than a buffer of 50", bin, binStart(0xFD, 104, 166, 100, 100), kWhole,       50,      3600, 100, bitsOf({D::TooLongForEditor})},
        {".BIN of unknown length",        bin, binStart(0xFD, 104, 166, 100, 0),   kUnknownLength, kBuffer, 3600, 100, 0},
        {".BIN cut in its counts",        bin, {0xFD, 0x00, 0x10, 0x00, 0x00, 0x20, 0x00, 0xA6}, kWhole, kBuffer, 3600, 28,
         bitsOf({D::ShortHeader, D::CountsDisagree, D::CountBeyondFile})},
        {"empty .BIN",                    bin, {},                                 kWhole,         kBuffer, 0, 0,
         bitsOf({D::ShortHeader, D::NotBload, D::CountsDisagree, D::NoSpeed})},
    };
    // Must be raised together with the table; a row added or lost by accident stops the build.
    static_assert(sizeof cases / sizeof cases[0] == 29);
    for (const Case& c : cases) {
        const int64_t size = int64_t(c.bytes.size());
        // The reader gets the bytes at hand and the file's length separately, so a recording as
        // long as the buffer can be tested with its 86 header bytes alone.
        const int64_t fileBytes = c.fileBytes == kWhole ? size : c.fileBytes;
        HeaderDamages damages;
        int16_t bytesPerSecond = 0;
        int32_t sampleBytes = 0;
        // These stay raw even where the derived values are corrected: a count of -1 gives 0 sample
        // bytes, but its four FFh bytes must still stand in the header.
        std::vector<uint8_t> header;  // the fields as the reading holds them
        if (c.kind == mur) {
            MurReading r = readMurStart(c.bytes.data(), size, fileBytes, c.bufferBytes);
            damages = r.damages, bytesPerSecond = r.bytesPerSecond, sampleBytes = r.sampleBytes;
            header.assign(reinterpret_cast<uint8_t*>(&r.header), reinterpret_cast<uint8_t*>(&r.header) + 86);
        } else {
            BinReading r = readBinStart(c.bytes.data(), size, fileBytes, c.bufferBytes);
            damages = r.damages, bytesPerSecond = r.bytesPerSecond, sampleBytes = r.sampleBytes;
            header.assign(reinterpret_cast<uint8_t*>(&r.header), reinterpret_cast<uint8_t*>(&r.header) + 7);
            header.insert(header.end(), reinterpret_cast<uint8_t*>(&r.counts), reinterpret_cast<uint8_t*>(&r.counts) + 4);
            // The count word is reported as the file has it, even when it disagrees with the load
            // length: 99 beside 100 samples. The size test also keeps the expectation from reading
            // behind a short fixture.
            EXPECT_EQ(r.countWord, size >= 11 ? readLe16(&c.bytes[9]) : 0) << c.name;
        }
        // Compares the whole set of bits, so a damage reported in excess fails just as a missing
        // one does.
        EXPECT_EQ(damages.bits, c.damages) << c.name;
        EXPECT_EQ(bytesPerSecond, c.bytesPerSecond) << c.name;
        EXPECT_EQ(sampleBytes, c.sampleBytes) << c.name;
        // The header as the file holds it, and zero where the file ends.
        for (size_t i = 0; i < header.size(); ++i)
            ASSERT_EQ(header[i], i < c.bytes.size() ? c.bytes[i] : 0) << c.name << ": byte " << i;
    }
}
