// Machine set-up, the host hooks, ports and the interrupt flag.
#include "pc/machine.h"

#include <cstring>

#include "pc/glyphs.h"
#include "pc/keyboard.h"
#include "pc/mouse.h"
#include "pc/video.h"

namespace pc {

namespace {
const Host kNoHost{};
const Host* currentHost = &kNoHost;
Layout currentLayout;
std::vector<PortEvent> ports;
bool interruptFlag = true;

void setVector(uint8_t n, FarPtr target) { pokeFar(FarPtr{0, uint16_t(n * 4)}, target); }
}  // namespace

void setHost(const Host* h) { currentHost = h ? h : &kNoHost; }
const Host& host() { return *currentHost; }
const Layout& layout() { return currentLayout; }

void resetMachine(const Layout& l) {
    currentLayout = l;
    clearMemory();
    ports.clear();
    interruptFlag = true;
    clearKeyboard();
    listenToMouse(false);

    // Glyph tables in the ROM area and the vectors that point at them.
    copyToMemory(kLowFont, glyphs, 128 * 8);
    copyToMemory(kHighFont, glyphs + 128 * 8, 128 * 8);
    setVector(0x44, kLowFont);
    setVector(0x1F, kHighFont);

    // BIOS data: the CRT/CPU page register names the display page.
    pokeByte(kDisplayPageByte, kDisplayPageValue);

    // Program segment prefix: INT 20h at offset 0, the end of the memory
    // block at offset 2, an empty command tail at 80h.
    FarPtr psp{l.pspSegment, 0};
    pokeWord(psp, 0x20CD);
    pokeWord(FarPtr{l.pspSegment, 2}, l.blockEndSegment);
    pokeByte(FarPtr{l.pspSegment, 0x80}, 0);
    pokeByte(FarPtr{l.pspSegment, 0x81}, 0x0D);

    resetVideo();
}

void outPort(uint16_t port, uint8_t value) { ports.push_back({PortEvent::Out, port, value}); }
void disableInterrupts() {
    interruptFlag = false;
    ports.push_back({PortEvent::DisableInterrupts, 0, 0});
}
void enableInterrupts() {
    interruptFlag = true;
    ports.push_back({PortEvent::EnableInterrupts, 0, 0});
}
bool interruptsEnabled() { return interruptFlag; }
const std::vector<PortEvent>& portLog() { return ports; }

void soundInterrupt(Registers& regs) {
    if (currentHost->soundInterrupt) currentHost->soundInterrupt(regs);
}

bool keepsUnsaved() { return currentHost->keepUnsaved != nullptr; }

bool keepUnsaved(const uint8_t* header, uint16_t headerBytes, FarPtr data, int32_t dataBytes) {
    return currentHost->keepUnsaved && currentHost->keepUnsaved(header, headerBytes, data, dataBytes);
}

void endingNote(char* text, int room) {
    if (room > 0) text[0] = 0;
    if (currentHost->endingNote && room > 0) currentHost->endingNote(text, room);
}

void keepingNote(const char* reason, char* text, int room) {
    if (room > 0) text[0] = 0;
    if (currentHost->keepingNote && room > 0) currentHost->keepingNote(reason, text, room);
}

bool startNote(char* text, int room) {
    if (room > 0) text[0] = 0;
    return currentHost->startNote && room > 0 && currentHost->startNote(text, room);
}

bool fileClosing(const char* hostPath, int fd) {
    return !currentHost->fileClosing || currentHost->fileClosing(hostPath, fd);
}

}  // namespace pc
