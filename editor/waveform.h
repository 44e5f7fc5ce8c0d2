// The waveform window: 640 bytes of the SampleBuffer as a line graph, and
// the position read-out of row 0.
#pragma once

#include <cstdint>

// The number of 1 bits of a sample byte, 0 to 8.
uint8_t byteDensity(uint8_t sample);
// Draws the window whose column 0 shows `offset`; callers clear the band first.
void drawWaveform(int32_t offset);
// viewOffset + 8 and - 8, drawing only the 8 new columns.
void stepWindowForward();
void stepWindowBack();
// The read-out of the window centre in bytes and seconds, row 0.
void showPosition();
