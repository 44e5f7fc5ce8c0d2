// murplay: the PlayNode chain, the switches /P and /D, and the texts it
// writes to the standard output.
#include "player/player.h"

#include <cstring>

#include "files/formats.h"
#include "files/header.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/startup.h"
#include "sound/driver.h"

PlayerState playerState;

namespace {

// A PlayNode in free memory: `next` (far pointer), the 86-byte MurHeader,
// then the samples. A node and the end marker behind it take byteCount + 94.
constexpr int32_t kLinkBytes = 4;
constexpr int32_t kHeaderBytes = sizeof(MurHeader);
constexpr int32_t kSamplesAt = kLinkBytes + kHeaderBytes;  // 90
constexpr int32_t kNodeOverhead = kSamplesAt + kLinkBytes;  // 94
// What a file larger than all of free memory leaves free.
constexpr int32_t kCutMarginBytes = 1024;
constexpr int kNameChars = 39;
constexpr pc::FarPtr kEndOfChain{0, 0};

// Name of the file being loaded: 39 characters, ".MUR" and a NUL.
char fileName[kNameChars + 4 + 1];
pc::FarPtr freeMemoryEnd;

void writeText(const char* text) { pc::dosWriteText(text); }

// The header of a PlayNode, kept apart from memory until the node's place is
// settled, so that nothing is written at or beyond freeMemoryEnd.
//
// A file too short for its header: the bytes it does not supply read as 0
// and the node holds no samples. A negative byteCount cannot be a count of
// bytes: the node holds no samples either. Both still make one empty play.
void readHeader(pc::Handle handle, MurHeader& header) {
    int32_t got = readMurHeader(handle, header);
    MurReading mur = readMurStart(reinterpret_cast<const uint8_t*>(&header), got, kUnknownLength);
    if (mur.damages.hasAny({HeaderDamage::ShortHeader, HeaderDamage::NegativeCount}))
        setMurByteCount(header, 0);
}

int32_t roomFrom(pc::FarPtr at) { return pc::distance(at, freeMemoryEnd); }

// Whether the end marker's link fits in front of freeMemoryEnd.
bool linkFits(pc::FarPtr at) { return roomFrom(at) >= kLinkBytes; }

void switchMotorOff() {
    // Done at once rather than left to the BIOS time-out. The emulated
    // machine is a PCjr, whose diskette controller port F2h always exists,
    // so the three writes are always made; on the host no drive stands
    // behind them.
    pc::disableInterrupts();
    pc::pokeByte(pc::kMotorTimeout, 0);
    pc::pokeByte(pc::kMotorStatus, uint8_t(pc::peekByte(pc::kMotorStatus) & 0xF0));
    pc::outPort(0xF2, 0x80);
    pc::enableInterrupts();
}

void playChain() {
    switchMotorOff();
    // The walk follows `next` up to the end marker; it also stops at chainEnd
    // so that a free memory too small to hold even the end marker's link is
    // never read as a node.
    pc::FarPtr node = pc::freeMemoryStart;
    while (!(node == playerState.chainEnd)) {
        pc::FarPtr next = pc::peekFar(node);
        if (next == kEndOfChain) break;
        MurHeader header;
        pc::copyFromMemory(&header, pc::advance(node, kLinkBytes), kHeaderBytes);
        playSpan(pc::advance(node, kSamplesAt), murByteCount(header), timingValueFor(murBytesPerSecond(header)));
        node = next;
    }
    playerState.batchPending = false;
}

// Up to the first NUL; all 80 bytes of a field that holds none.
void writeDescription(const MurHeader& header) {
    for (int i = 0; i < kDescriptionBytes && header.description[i] != 0; ++i)
        pc::dosWriteChar(uint8_t(header.description[i]));
    writeText("\r\n");
}

void loadFile(const char* word) {
    size_t n = std::strlen(word);
    if (n > size_t(kNameChars)) n = kNameChars;
    std::memcpy(fileName, word, n);
    fileName[n] = 0;
    addDefaultExtension(fileName, "MUR");

    pc::Handle handle = pc::dosOpen(fileName, 0);
    if (handle == pc::kNoHandle) {
        ++playerState.filesNotOpened;
        writeText("\r\nERROR: File ");
        writeText(fileName);
        writeText(" not found\r\n");
        return;
    }

    PlayerState& s = playerState;
    if (linkFits(s.chainEnd)) pc::pokeFar(s.chainEnd, kEndOfChain);
    MurHeader header;
    readHeader(handle, header);

    bool placed = true;
    if (int64_t(roomFrom(s.chainEnd)) < int64_t(murByteCount(header)) + kNodeOverhead) {
        playChain();
        pc::dosSeek(handle, 0);
        s.chainEnd = pc::freeMemoryStart;
        if (linkFits(s.chainEnd)) pc::pokeFar(s.chainEnd, kEndOfChain);
        readHeader(handle, header);
        if (int64_t(pc::freeMemoryBytes) < int64_t(murByteCount(header)) + kNodeOverhead) {
            // Free memory too small for the margin leaves no samples at all;
            // below the 94 bytes of an empty node the file cannot be loaded.
            int32_t cut = pc::freeMemoryBytes - kCutMarginBytes;
            setMurByteCount(header, cut > 0 ? cut : 0);
            placed = pc::freeMemoryBytes >= kNodeOverhead;
        }
    }

    writeText(fileName);
    writeText(" ");
    if (s.showDescriptions) writeDescription(header);
    if (!placed) {
        pc::dosClose(handle);
        return;
    }
    s.batchPending = true;

    pc::FarPtr samples = pc::advance(s.chainEnd, kSamplesAt);
    // A file shorter than its header says plays only the bytes it has.
    int32_t got = readSamples(handle, samples, murByteCount(header));
    pc::dosClose(handle);
    setMurByteCount(header, got);

    pc::FarPtr endMarker = pc::advance(samples, got);
    pc::pokeFar(s.chainEnd, endMarker);
    pc::copyToMemory(pc::advance(s.chainEnd, kLinkBytes), &header, kHeaderBytes);
    pc::pokeFar(endMarker, kEndOfChain);
    s.chainEnd = endMarker;
}

}  // namespace

int murplayMain(int argc, char** argv) {
    PlayerState& s = playerState;
    s.chainEnd = pc::freeMemoryStart;
    s.batchPending = false;
    s.showDescriptions = false;
    s.filesNotOpened = 0;
    freeMemoryEnd = pc::advance(pc::freeMemoryStart, pc::freeMemoryBytes);

    writeText("Murplay - plays .MUR sound files\r\n\n");
    writeText("Loading: ");
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (word[0] != '/') {
            loadFile(word);
            continue;
        }
        switch (word[1]) {
        case 'P':
        case 'p':
            writeText("Press a key to continue\r\n");
            pc::biosReadKey();
            break;
        case 'D':
        case 'd':
            s.showDescriptions = true;
            break;
        default:
            break;  // any other switch is ignored
        }
    }
    if (s.batchPending) playChain();
    writeText("\r\n");
    return 0;
}
