// The emulated PC as a whole: its memory layout, the hooks through which a
// host (the SDL desktop or the test machine) stands behind it, the I/O ports
// and the interrupt flag, and the software interrupt of the sound driver.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/memory.h"

namespace pc {

// Machine layout: an IBM PCjr with memory expansion to 640 KiB.
//
//   0000:0000  interrupt vector table (1 KiB)
//   0040:0000  BIOS data area (256 bytes)
//   1800:0000  display page, 32 KiB, where BIOS data byte 0040:008A says
//              ((byte AND 6) << 10: the byte holds 06h)
//   2000:0000  program segment prefix (256 bytes), then program and stack
//   3000:0000  free memory: freeMemoryStart, up to the end of the block
//   A000:0000  end of the program's memory block (PSP word at offset 2)
//   F000:C000  glyph table of characters 0-127   (interrupt vector 44h)
//   F000:C400  glyph table of characters 128-255 (interrupt vector 1Fh)
//
// So freeMemoryBytes = (A000h - 3000h) x 16 = 458752 and the editor's
// maxBufferBytes = 458752 - 5200 = 453552.
struct Layout {
    uint16_t pspSegment = 0x2000;
    uint16_t freeSegment = 0x3000;      // first paragraph after the stack
    uint16_t blockEndSegment = 0xA000;  // PSP word at offset 2
};

constexpr FarPtr kBiosData{0x0040, 0x0000};
constexpr FarPtr kDisplayPageByte{0x0040, 0x008A};
constexpr uint8_t kDisplayPageValue = 0x06;
constexpr FarPtr kMotorTimeout{0x0040, 0x0040};
constexpr FarPtr kMotorStatus{0x0040, 0x003F};
constexpr FarPtr kLowFont{0xF000, 0xC000};
constexpr FarPtr kHighFont{0xF000, 0xC400};

// The registers of a sound driver call (software interrupt 4Dh).
struct Registers {
    uint8_t ah = 0, al = 0;
    uint16_t bx = 0, cx = 0;
    uint16_t ds = 0, si = 0;
};

// What a host provides. Every hook may be null where the host has nothing
// to do (a program without a window needs no presenting).
struct Host {
    // The program waits for a key: handle host events (presenting the
    // display page as needed) until a key is in the keyboard buffer.
    void (*waitForKey)() = nullptr;
    // The program peeks: handle pending host events without waiting.
    void (*pollEvents)() = nullptr;
    // The video mode changed (0Ah opens the picture, 3 closes it).
    void (*videoModeChanged)(uint8_t mode) = nullptr;
    // Software interrupt 4Dh, the sound driver.
    void (*soundInterrupt)(Registers& regs) = nullptr;
    // One character for the standard output (DOS function 02h).
    void (*writeStdout)(uint8_t character) = nullptr;
    // The program has ended: wait for what it has played to be heard.
    void (*programEnded)() = nullptr;
    // The program ends on the host's request (pc::requestTermination) with
    // work it has not saved: the host keeps `headerBytes` bytes from
    // `header`, then `dataBytes` bytes of emulated memory from `data`, in a
    // file of its own; true when all was written.
    bool (*keepUnsaved)(const uint8_t* header, uint16_t headerBytes, FarPtr data, int32_t dataBytes) = nullptr;
    // A line saying when and why the host asked the program to end, for
    // what it keeps (at most `room` - 1 characters and a NUL).
    void (*endingNote)(char* text, int room) = nullptr;
    // The same for work kept while the program goes on, before a command
    // destroys it; `reason` says which ("when Ctrl-C cleared it").
    void (*keepingNote)(const char* reason, char* text, int room) = nullptr;
    // A file the program created or opened for writing is being closed
    // with all its writes whole: `fd` reads its content from the start (for
    // a create over an existing file, the new content, before it takes the
    // old one's place). A host that keeps its files elsewhere as well (a
    // browser's store) copies it; false when it could not, and the close
    // then fails as on a full disk, the replaced file keeping its content.
    bool (*fileClosing)(const char* hostPath, int fd) = nullptr;
    // What the host made of the program's command line, for its first
    // screen (at most `room` - 1 characters of code page 437 and a NUL;
    // empty for nothing): a sound file that the next Record records, a file
    // it could not take. True when it is an error.
    bool (*startNote)(char* text, int room) = nullptr;
};

// Installs the host; the pointer must stay valid while programs run.
void setHost(const Host* host);
const Host& host();

// Clears memory and sets up the interrupt vectors, the BIOS data area, the
// glyph tables and the program segment prefix for `layout`; empties the
// keyboard buffer and the port log; sets video mode 3.
void resetMachine(const Layout& layout = Layout{});
const Layout& layout();

// I/O ports and the interrupt flag. Every event is kept in order so that
// tests can see exactly what a program did.
struct PortEvent {
    enum Kind : uint8_t { Out, DisableInterrupts, EnableInterrupts } kind;
    uint16_t port;
    uint8_t value;
    friend bool operator==(const PortEvent&, const PortEvent&) = default;
};
void outPort(uint16_t port, uint8_t value);
void disableInterrupts();  // CLI
void enableInterrupts();   // STI
bool interruptsEnabled();
const std::vector<PortEvent>& portLog();

// INT 4Dh.
void soundInterrupt(Registers& regs);

// The host's keeping of unsaved work (false, and an empty note, where the
// host keeps nothing; keepsUnsaved() tells the two falses apart).
bool keepsUnsaved();
bool keepUnsaved(const uint8_t* header, uint16_t headerBytes, FarPtr data, int32_t dataBytes);
void endingNote(char* text, int room);
void keepingNote(const char* reason, char* text, int room);

// The host's line for the program's first screen ("" where it has none);
// true when it is an error.
bool startNote(char* text, int room);

// The host's copy of a file being closed (true where the host keeps none).
bool fileClosing(const char* hostPath, int fd);

}  // namespace pc
