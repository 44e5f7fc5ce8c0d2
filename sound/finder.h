// The sound finder: slides a window of 1/16 second over a recording,
// forwards for the start of the sound and backwards for its end, and marks
// the stretch between them as the block. The search is a function of the
// bytes alone, so that the editor's F and the converter mark the same block;
// the editor's command draws its texts around it.
#pragma once

#include <cstdint>

// A byte carries sound when it has fewer than 3 or more than 5 one bits;
// 3 to 5 is what quiet looks like in 1-bit samples.
bool isSoundByte(uint8_t sample);

// What the search is given besides the bytes.
struct SoundSearch {
    int32_t bufferBytes;       // length of the recording: where the searches stop
    int16_t bytesPerSecond;    // the window is bytesPerSecond / 16 bytes
    int16_t startSensitivity;  // 1 to 9
    int16_t endSensitivity;
    int32_t markStart;         // the marks before the search: both kept when it is refused,
    int32_t markEnd;           // the end mark also when no start is found
};

// What it finds, and its progress as the editor shows it.
struct SoundMarks {
    int32_t markStart;    // -1 when no start was found (or the end search left no block)
    int32_t markEnd;
    bool refused;         // a negative window (from a damaged speed): nothing was searched,
                          // the marks are the ones given
    bool startFound;      // else the end search did not run and markEnd is the one given
    bool endFound;        // the end search crossed its threshold
    int16_t startSeconds; // the start search's second counter where it stopped
    int16_t endSeconds;   // the end search's second counter where it stopped
};

// Searches the recording whose byte at position p is bytes[p]. Only
// positions 0 to readableBytes - 1 are read; others (the first window of a
// recording shorter than one window reaches past its end) count as quiet.
SoundMarks searchSound(const uint8_t* bytes, int32_t readableBytes, const SoundSearch& search);

// The editor's command without its closing redraw: sets markStart and
// markEnd from the SampleBuffer and draws the search's texts in the message
// area, so that they can be seen before the menu covers them.
void locateSound();
