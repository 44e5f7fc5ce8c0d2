#!/usr/bin/env python3
"""Prints the true edges of the speech in a 16-bit mono WAV file, in seconds:
the start of the first and the end of the last 10 ms whose energy is above
-40 dBFS (the rule tests/finder_corpus.h measures the sound finder by)."""
import math
import struct
import sys
import wave

with wave.open(sys.argv[1], "rb") as f:
    assert f.getsampwidth() == 2 and f.getnchannels() == 1, "16-bit mono only"
    rate = f.getframerate()
    data = f.readframes(f.getnframes())
samples = struct.unpack("<%dh" % (len(data) // 2), data)
frame = rate // 100
first = last = None
for at in range(0, len(samples) - frame + 1, frame):
    energy = sum((s / 32768.0) ** 2 for s in samples[at:at + frame]) / frame
    if energy > 0 and 10 * math.log10(energy) > -40:
        if first is None:
            first = at
        last = at + frame
if first is None:
    sys.exit("no speech above -40 dBFS")
print("%.3f %.3f" % (first / rate, last / rate))
