// The DOS services that are not about files.
#include "pc/dos.h"

#include "pc/machine.h"

namespace pc {

FarPtr dosGetInterruptVector(uint8_t n) { return peekFar(FarPtr{0, uint16_t(n * 4)}); }

void dosWriteChar(uint8_t character) {
    if (host().writeStdout) host().writeStdout(character);
}

void dosWriteText(const char* text) {
    for (; *text; ++text) dosWriteChar(uint8_t(*text));
}

}  // namespace pc
