// The test machine: the emulated PC with a scripted keyboard, a recording
// sound driver, the standard output kept as bytes, and the display page
// readable as pixels and writable as a PNG for a person to look at.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "pc/keyboard.h"
#include "pc/machine.h"

namespace testmachine {

// Thrown when the program waits for a key that the script does not hold:
// a test that runs out of keys fails instead of hanging.
struct OutOfKeys {};

struct SoundCall {
    pc::Registers regs;
    std::vector<uint8_t> bytes;  // what a play call handed over (at the time of the call)
    uint32_t linear() const { return (uint32_t(regs.ds) << 4) + regs.si; }
};

// Everything the test host saw: the record and play calls (and any call
// that is none), and apart from them the listening calls, which move no
// bytes.
extern std::vector<SoundCall> soundCalls;
extern std::vector<pc::Registers> listenCalls;
extern std::string stdoutText;
// Bytes that record calls write, in order; after the end, 55h.
extern std::vector<uint8_t> recordSource;
// Called (when set) whenever the program waits for a key and the script is
// empty; it may push keys. When it pushes none the run is out of keys.
extern void (*onWaitForKey)();
// Called (when set) at every sound call, before it is recorded; lets a test
// look at the screen while a piece plays.
extern void (*onSoundCall)(const pc::Registers&);
// The driver's answer to the program's question whether recording hears
// anything (pc::kAskInput): set, it says there is no input. The questions
// are counted apart, not listed in soundCalls, as no sound moves.
extern bool soundInputMissing;
extern int inputQuestions;

// What the program handed the host to keep when it ended on the host's
// request (pc::keepUnsaved), in order, and the note the host gives for it
// (pc::endingNote; boot() sets "Kept by the test host"; what is kept before
// a command destroys it has the reason after that: pc::keepingNote).
struct KeptFile {
    std::vector<uint8_t> header;
    uint32_t linear;  // where the data starts in emulated memory
    int32_t count;
    std::vector<uint8_t> bytes;  // the data as it was when it was handed over
};
extern std::vector<KeptFile> keptFiles;
extern std::string endingNoteText;
// Set: every keep is handed over (and listed above) but says it could not
// be written whole, as a full or unwritable state directory makes it.
extern bool keepingFails;

// Resets the machine with `layout` and installs the test host.
void boot(const pc::Layout& layout = pc::Layout{});
void pressKeys(std::initializer_list<pc::KeyCode> keys);
void typeText(const char* text);

// DOS over a fresh empty temporary directory: it becomes the start and
// current directory, and the root of drive C:. Returns its host path. It is
// removed, with all in it, by removeTempDirectory() or the next boot().
std::string useTempDirectory();
void removeTempDirectory();
// Host files inside the temporary directory (`name` relative to it).
std::string tempPath(const std::string& name);
void writeHostFile(const std::string& name, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readHostFile(const std::string& name);
bool hostFileExists(const std::string& name);

// Runs `f` until it returns or runs out of keys; returns false when it ran out.
template <typename F>
bool runUntilOutOfKeys(F f) {
    try {
        f();
        return true;
    } catch (const OutOfKeys&) {
        return false;
    }
}

// The display page as text art, one character per pixel ('.', '1', '2', '3'),
// for the pixels x0..x1, y0..y1.
std::string pixels(int x0, int y0, int x1, int y1);
// The text drawn in a character cell row, read back by matching glyphs:
// columns c0..c1 of `row`; cells that match no glyph of `attribute` read '?'.
std::string textAt(int row, int c0, int c1, int attribute);
// The attribute a cell's foreground pixels have (0 when the cell is blank).
int cellAttribute(int column, int row);
// A hash of the whole display page.
uint64_t displayHash();
// Writes the display page through the palette as a PNG file.
bool writeDisplayPng(const std::string& path);

// A gtest fixture that boots the machine for every test and writes a PNG
// of the screen when the test fails. Suites derive their own from it (and
// from DiskTest), named by what their tests show.
class MachineTest : public ::testing::Test {
protected:
    void SetUp() override { boot(); }
    void TearDown() override;
};

// The same with DOS over a fresh temporary directory.
class DiskTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        useTempDirectory();
    }
    void TearDown() override {
        MachineTest::TearDown();
        removeTempDirectory();
    }
};

}  // namespace testmachine
