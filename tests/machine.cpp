// The test host behind the emulated PC.
#include "tests/machine.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "pc/dos.h"
#include "pc/glyphs.h"
#include "pc/mouse.h"
#include "pc/sound_call.h"
#include "pc/video.h"
#include "tests/scratch.h"

namespace testmachine {

std::vector<SoundCall> soundCalls;
std::vector<pc::Registers> listenCalls;
std::string stdoutText;
std::vector<uint8_t> recordSource;
void (*onSoundCall)(const pc::Registers&) = nullptr;
bool soundInputMissing = false;
int inputQuestions = 0;
void (*onWaitForKey)() = nullptr;
std::vector<KeptFile> keptFiles;
std::string endingNoteText;
bool keepingFails = false;

namespace {
// Position in recordSource of the next byte to hand out. It carries over from one record call to
// the next and goes on counting past the end; only boot() sets it back.
size_t recordNext = 0;

// The hook runs before the queues are checked, so keys it pushes count at once. A waiting mouse
// event is enough to carry on. The exception unwinds through the running program up to
// runUntilOutOfKeys() or the test itself.
void waitForKey() {
    if (onWaitForKey) onWaitForKey();
    if (pc::keysWaiting() == 0 && pc::mouseEventsWaiting() == 0) throw OutOfKeys{};
}

void soundInterrupt(pc::Registers& regs) {
    if (pc::soundCallOf(regs).what == pc::SoundFunction::askInput) {
        ++inputQuestions;
        pc::answerAskInput(regs, !soundInputMissing);
        return;
    }
    if (pc::soundCallOf(regs).what == pc::SoundFunction::listen) {
        listenCalls.push_back(regs);
        return;
    }
    // The input question and the listening calls have returned above, so neither reaches this hook
    // nor soundCalls.
    if (onSoundCall) onSoundCall(regs);
    SoundCall call{regs, {}};
    pc::FarPtr buffer{regs.ds, regs.si};
    // With ah 1, an odd al plays, while 0 and 2 record. Any other call, such as al 4, is still
    // listed below, with no bytes.
    bool plays = regs.ah == 1 && (regs.al & 1);
    bool records = regs.ah == 1 && (regs.al == 0 || regs.al == 2);
    if (plays) {
        // The bytes are copied during the call, so the list stays right if the program refills its
        // buffer later.
        call.bytes.resize(regs.cx);
        pc::copyFromMemory(call.bytes.data(), buffer, regs.cx);
    } else if (records) {
        // With a source of 3 bytes and cx 5, the buffer gets those 3 bytes and then 55h twice;
        // recordNext ends at 5, so the next call gets only 55h.
        for (uint32_t i = 0; i < regs.cx; ++i) {
            uint8_t b = recordNext < recordSource.size() ? recordSource[recordNext] : 0x55;
            ++recordNext;
            pc::pokeByte(pc::advance(buffer, int32_t(i)), b);
        }
    }
    soundCalls.push_back(std::move(call));
}

void writeStdout(uint8_t c) { stdoutText.push_back(char(c)); }

bool keepUnsaved(const uint8_t* header, uint16_t headerBytes, pc::FarPtr data, int32_t count) {
    // A zero or negative count gives an empty copy, while the entry below keeps the count just as
    // it was passed.
    std::vector<uint8_t> bytes(count > 0 ? size_t(count) : 0);
    pc::copyFromMemory(bytes.data(), data, uint32_t(bytes.size()));
    // The entry is added whatever keepingFails says, so a test can look at what was handed over
    // even when the program is told that keeping failed.
    keptFiles.push_back({std::vector<uint8_t>(header, header + headerBytes), pc::linearOf(data).value, count, bytes});
    return !keepingFails;
}

void endingNote(char* text, int room) { std::snprintf(text, size_t(room), "%s", endingNoteText.c_str()); }
void keepingNote(const char* reason, char* text, int room) {
    std::snprintf(text, size_t(room), "%s %s", endingNoteText.c_str(), reason);
}

const pc::Host kTestHost{
    .waitForKey = waitForKey,
    .pollEvents = nullptr,
    .videoModeChanged = nullptr,
    .soundInterrupt = soundInterrupt,
    .writeStdout = writeStdout,
    .programEnded = nullptr,
    .keepUnsaved = keepUnsaved,
    .endingNote = endingNote,
    .keepingNote = keepingNote,
};

uint8_t cellGlyphByte(int column, int row, int line, int plane) {
    int y = row * 8 + line;
    uint32_t at = uint32_t(y & 3) * 8192 + uint32_t(y >> 2) * 160 + uint32_t(column) * 2 + plane;
    return pc::peekByte(pc::advance(pc::displayPage(), int32_t(at)));
}
}  // namespace

namespace {
// Host path of the directory in use; empty means there is none, which removeTempDirectory() relies
// on.
std::string tempDirectory;
}

std::string useTempDirectory() {
    removeTempDirectory();
    // Also when a test program ends without its fixture's TearDown.
    static const bool removedAtExit = std::atexit(removeTempDirectory) == 0;
    (void)removedAtExit;
    // Not a valid 8.3 name, so that drive C: has its root right here.
    tempDirectory = makeScratchDirectory();
    if (tempDirectory.empty()) throw std::runtime_error("no temporary directory");
    pc::dosStartIn(tempDirectory.c_str(), "");
    return tempDirectory;
}

// Does nothing when no directory is in use, so the fixture, boot() and the exit handler may each
// call it. Open files are closed before the directory under them is deleted.
void removeTempDirectory() {
    if (tempDirectory.empty()) return;
    pc::dosResetFiles();  // closes what the test left open
    pc::dosForgetAliases();  // a later directory may get the same name
    // Passing an error code keeps remove_all from throwing on a file system error, which matters
    // in a handler run at exit.
    std::error_code ignored;
    std::filesystem::remove_all(tempDirectory, ignored);
    tempDirectory.clear();
}

std::string tempPath(const std::string& name) { return tempDirectory + "/" + name; }

void writeHostFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(tempDirectory + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that cannot be opened reads as empty; hostFileExists() tells a missing file from an empty
// one.
std::vector<uint8_t> readHostFile(const std::string& name) {
    std::ifstream in(tempDirectory + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool hostFileExists(const std::string& name) {
    return std::filesystem::exists(tempDirectory + "/" + name);
}

// Hooks, scripted input and the lists go back to their defaults here, so a test must set its own
// after this call.
void boot(const pc::Layout& layout) {
    removeTempDirectory();
    pc::resetMachine(layout);
    // Needed although removeTempDirectory() does it too, as that returns early when there is no
    // directory.
    pc::dosResetFiles();
    pc::setHost(&kTestHost);
    soundCalls.clear();
    soundInputMissing = false;
    inputQuestions = 0;
    listenCalls.clear();
    stdoutText.clear();
    recordSource.clear();
    recordNext = 0;
    onSoundCall = nullptr;
    onWaitForKey = nullptr;
    keptFiles.clear();
    keepingFails = false;
    endingNoteText = "Kept by the test host";
}

void pressKeys(std::initializer_list<pc::KeyCode> keys) {
    for (pc::KeyCode k : keys) pc::pushKey(k);
}

void typeText(const char* text) {
    // Going through uint8_t keeps characters above 127 from turning into negative key codes where
    // char is signed.
    for (; *text; ++text) pc::pushKey(pc::KeyCode(uint8_t(*text)));
}

std::string pixels(int x0, int y0, int x1, int y1) {
    std::string s;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) s += ".123"[pc::pixelColour(x, y)];
        s += '\n';
    }
    return s;
}

// Bit 1 is set by any nonzero byte in plane 0, bit 2 by any in plane 1. A glyph drawn in plane 1
// alone gives 2, one in both planes gives 3.
int cellAttribute(int column, int row) {
    int a = 0;
    for (int line = 0; line < 8; ++line) {
        if (cellGlyphByte(column, row, line, 0)) a |= 1;
        if (cellGlyphByte(column, row, line, 1)) a |= 2;
    }
    return a;
}

std::string textAt(int row, int c0, int c1, int attribute) {
    std::string s;
    for (int c = c0; c <= c1; ++c) {
        uint8_t cell[8];
        bool clean = true;
        for (int line = 0; line < 8; ++line) {
            uint8_t p0 = cellGlyphByte(c, row, line, 0), p1 = cellGlyphByte(c, row, line, 1);
            uint8_t g = (attribute & 1) ? p0 : p1;
            // A plane whose attribute bit is set must hold the glyph, and the other must be empty.
            // For attribute 2 the glyph comes from plane 1 and plane 0 must be 0; for 3 both
            // planes must be equal.
            if (p0 != ((attribute & 1) ? g : 0) || p1 != ((attribute & 2) ? g : 0)) clean = false;
            cell[line] = g;
        }
        char found = '?';
        if (clean) {
            // Printable ASCII first, so that look-alike glyphs elsewhere never win.
            for (int pass = 0; pass < 2 && found == '?'; ++pass) {
                for (int code = 0; code < 256; ++code) {
                    bool printable = code >= 32 && code < 127;
                    if (printable != (pass == 0)) continue;
                    if (std::memcmp(cell, &pc::glyphs[code * 8], 8) == 0) {
                        found = char(code);
                        break;
                    }
                }
            }
        }
        s += found;
    }
    return s;
}

// Each byte is mixed in before the multiplication, so the order of bytes counts as well as their
// values. The product wraps at 64 bits. Changing either constant changes every hash, including any
// a test compares against.
uint64_t displayHash() {
    uint64_t h = 1469598103934665603ull;
    const uint8_t* p = pc::hostAddress(pc::displayPage());
    for (uint32_t i = 0; i < pc::kDisplayPageBytes; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

namespace {
// PNG stores its numbers with the high byte first: 320 becomes 00 00 01 40.
void putBig32(std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}
void chunk(FILE* f, const char* type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    putBig32(out, uint32_t(data.size()));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The checksum covers the type and the data but not the length, hence the 4 bytes skipped. The
    // length field counts the data alone.
    uint32_t crc = uint32_t(crc32(0, out.data() + 4, uInt(out.size() - 4)));
    putBig32(out, crc);
    std::fwrite(out.data(), 1, out.size(), f);
}
}  // namespace

bool writeDisplayPng(const std::string& path) {
    static uint8_t colours[pc::kScreenHeight][pc::kScreenWidth];
    pc::displayColours(colours);
    std::vector<uint8_t> raw;
    for (int y = 0; y < pc::kScreenHeight; ++y) {
        // Each PNG row starts with a filter type; 0 means the pixels follow unfiltered.
        raw.push_back(0);
        for (int x = 0; x < pc::kScreenWidth; ++x) {
            pc::Rgb c = pc::kColours[pc::paletteRegister(colours[y][x])];
            raw.insert(raw.end(), {c.r, c.g, c.b});
        }
    }
    // Worst-case size for the buffer; compress() then puts the real size in packedSize, and the
    // resize drops the unused tail.
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    compress(packed.data(), &packedSize, raw.data(), uLong(raw.size()));
    packed.resize(packedSize);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::fwrite(signature, 1, 8, f);
    std::vector<uint8_t> ihdr;
    putBig32(ihdr, pc::kScreenWidth);
    putBig32(ihdr, pc::kScreenHeight);
    // 8 bits per channel, colour type 2 (RGB without a palette), then the standard compression and
    // filter methods and no interlacing.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    chunk(f, "IHDR", ihdr);
    chunk(f, "IDAT", packed);
    chunk(f, "IEND", {});
    return std::fclose(f) == 0;
}

void MachineTest::TearDown() {
    if (HasFailure()) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name() + ".png";
        // Parameterized tests have slashes in their names, which would be taken for directories:
        // "A/B.C/0.png" becomes "A_B.C_0.png".
        for (char& c : name)
            if (c == '/') c = '_';
        if (writeDisplayPng(name)) std::printf("screen written to %s\n", name.c_str());
    }
}

}  // namespace testmachine
