#!/usr/bin/env python3
"""Prints the true edges of the speech in a 16-bit mono WAV file, in seconds:
the start of the first and the end of the last 10 ms of the clip above
150 Hz (4th-order Butterworth: a breath or a knock is no part of a word)
whose energy is above 34 dB under the clip's peak, the rule that
tests/finder_corpus.h measures the sound finder by. It follows the clip's
own level, so a word spoken quietly has the same edges as a loud one."""
import math
import struct
import sys
import wave

BELOW_PEAK_DB = 34


def high_pass(samples, rate, q):
    """A second-order Butterworth section at 150 Hz (RBJ's high-pass)."""
    w = 2 * math.pi * 150 / rate
    alpha = math.sin(w) / (2 * q)
    cw = math.cos(w)
    a0 = 1 + alpha
    b0, b1, b2 = (1 + cw) / 2 / a0, -(1 + cw) / a0, (1 + cw) / 2 / a0
    a1, a2 = -2 * cw / a0, (1 - alpha) / a0
    x1 = x2 = y1 = y2 = 0.0
    out = []
    for x in samples:
        y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
        x2, x1, y2, y1 = x1, x, y1, y
        out.append(y)
    return out


with wave.open(sys.argv[1], "rb") as f:
    assert f.getsampwidth() == 2 and f.getnchannels() == 1, "16-bit mono only"
    rate = f.getframerate()
    data = f.readframes(f.getnframes())
samples = [s / 32768.0 for s in struct.unpack("<%dh" % (len(data) // 2), data)]
peak = max((abs(s) for s in samples), default=0)
if peak == 0:
    sys.exit("no speech: the file is silent")
floor = (peak * 10 ** (-BELOW_PEAK_DB / 20)) ** 2
high = high_pass(high_pass(samples, rate, 0.54119610), rate, 1.30656296)
frame = rate // 100
first = last = None
for at in range(0, len(high) - frame + 1, frame):
    if sum(s * s for s in high[at:at + frame]) / frame > floor:
        if first is None:
            first = at
        last = at + frame
if first is None:
    sys.exit("no speech above 150 Hz")
print("%.3f %.3f" % (first / rate, last / rate))
