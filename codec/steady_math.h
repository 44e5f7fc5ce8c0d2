// The few functions of libm that the codec's results hang on, written with
// the four operations alone, so that a recording comes out the same bit for
// bit on every platform (the desktop's glibc, the web page's musl): their
// libm versions differ in the last bit, and the recording's sigma-delta
// modulator turns any such difference into different sample bytes.
// Accurate to a few units in the last place.
#pragma once

// On x86-64 with GCC, a function that works on many values at once comes in
// a version for each width of vector the processor may have, chosen when
// the program starts.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define CODEC_LANES_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define CODEC_LANES_CLONES
#endif

namespace codec {

double steadySin(double x);
// steadySin of each of `count` values, bit for bit, many at a time: the
// series runs over all of them in step, which the processor overlaps.
void steadySinOf(const double* x, double* out, int count);
double steadyCos(double x);
double steadyLog10(double x);  // x > 0
double steadyPow10(double y);  // 10 to the power y

}  // namespace codec
