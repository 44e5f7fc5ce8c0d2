// WAV and RF64 written front to back into a pipe.
#include "conv/wav_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codec/pcm16.h"
#include "sound/driver.h"

namespace murconv {

namespace {

// Streams 16-bit mono WAV or RF64 to a descriptor that need not seek. startWavStream fixes the
// frame count and sends the header, writeWavStream decodes and sends audio piece by piece, and
// finishWavStream drains the decoder, then pads. They share the WavStream: `written` never passes
// `frames`, and the first write error stays in `error` and stops further output. The put helpers
// append little-endian fields to the header.
void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}
void put64(std::vector<uint8_t>& v, uint64_t x) {
    put32(v, uint32_t(x));
    put32(v, uint32_t(x >> 32));
}
void putMark(std::vector<uint8_t>& v, const char* mark) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(mark[i]));
}

bool writeAll(WavStream& s, const uint8_t* bytes, size_t count) {
    while (count > 0 && s.error == 0) {
        ssize_t n = ::write(s.fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 sets no errno, so a code is supplied; `error` must be nonzero for the
            // stream to stop.
            s.error = n < 0 ? errno : ENOSPC;
            return false;
        }
        bytes += n;
        count -= size_t(n);
    }
    return s.error == 0;
}

// Writes what s.audio holds, as 16-bit little-endian samples, up to the
// length the header gave.
void writeAudio(WavStream& s) {
    // Audio beyond the promised length is dropped: with 100 frames promised and 90 written, 15
    // decoded samples yield 10.
    size_t count = std::min<size_t>(s.audio.size(), size_t(std::max<int64_t>(0, s.frames - s.written)));
    s.pcm.resize(count);
    codec::pcm16FromFloat(s.audio.data(), count, s.pcm.data());
    s.audio.clear();
    s.bytes.resize(count * 2);
    for (size_t i = 0; i < count; ++i) {
        // Low byte first on any host: -2 is FFFEh and goes out as FE FF.
        s.bytes[2 * i] = uint8_t(uint16_t(s.pcm[i]));
        s.bytes[2 * i + 1] = uint8_t(uint16_t(s.pcm[i]) >> 8);
    }
    if (writeAll(s, s.bytes.data(), s.bytes.size())) s.written += int64_t(count);
}
}  // namespace

std::vector<uint8_t> wavHeader(codec::AudioKind kind, int rateHz, int64_t frames) {
    const uint64_t dataBytes = uint64_t(frames) * 2;
    std::vector<uint8_t> h;
    if (kind == codec::AudioKind::Rf64) {
        constexpr uint32_t kHeaderBytes = 104;
        putMark(h, "RF64");
        // All ones in a 32-bit size field sends the reader to ds64 for the real 64-bit size; the
        // data chunk below does the same.
        put32(h, 0xFFFFFFFF);
        putMark(h, "WAVE");
        putMark(h, "ds64");
        // Three 64-bit fields and the 32-bit table length: 24 + 4.
        put32(h, 28);
        // The RIFF size leaves out its own mark and size field: 1000 frames give 96 + 2000 = 2096.
        put64(h, kHeaderBytes - 8 + dataBytes);  // the RIFF size
        put64(h, dataBytes);
        put64(h, uint64_t(frames));
        put32(h, 0);  // no table
        putMark(h, "fmt ");
        // 16 basic bytes, the 2-byte extension size and the 22 bytes it counts.
        put32(h, 40);
        put16(h, 0xFFFE);  // extensible
        put16(h, 1);
        put32(h, uint32_t(rateHz));
        put32(h, uint32_t(rateHz) * 2);
        put16(h, 2);
        put16(h, 16);
        put16(h, 22);
        put16(h, 16);  // valid bits
        put32(h, 4);   // the front centre speaker
        static constexpr uint8_t kPcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        for (uint8_t b : kPcmGuid) h.push_back(b);
        putMark(h, "data");
        put32(h, 0xFFFFFFFF);
        return h;
    }
    putMark(h, "RIFF");
    // The 44 header bytes less the first 8, plus the audio: 2036 for 1000 frames. The sum has to
    // fit 32 bits, so longer audio needs the Rf64 kind.
    put32(h, uint32_t(36 + dataBytes));
    putMark(h, "WAVE");
    putMark(h, "fmt ");
    put32(h, 16);
    put16(h, 1);  // PCM
    put16(h, 1);
    put32(h, uint32_t(rateHz));
    put32(h, uint32_t(rateHz) * 2);
    put16(h, 2);
    put16(h, 16);
    putMark(h, "data");
    put32(h, uint32_t(dataBytes));
    return h;
}

bool startWavStream(WavStream& s, int fd, codec::AudioKind kind, int rateHz, int64_t sampleBytes,
                    double bytesPerSecond) {
    s = WavStream{};
    s.fd = fd;
    s.frames = codec::decodedFrames(sampleBytes, bytesPerSecond, rateHz);
    s.bytesPerSecond = bytesPerSecond;
    s.rate = rateHz;
    codec::startDecoder(s.decoder, bytesPerSecond, rateHz);
    const std::vector<uint8_t> header = wavHeader(kind, rateHz, s.frames);
    // The decoder is already started if this write fails, so finishWavStream is still needed to
    // stop it.
    return writeAll(s, header.data(), header.size());
}

void writeWavStream(WavStream& s, const uint8_t* sampleBytes, size_t count) {
    // In pieces whose audio stays small, however slow the speed.
    const size_t piece = codec::decodePieceBytes(s.bytesPerSecond, s.rate, count);
    for (size_t at = 0; at < count && s.error == 0; at += piece) {
        codec::decode(s.decoder, sampleBytes + at, std::min(piece, count - at), s.audio);
        writeAudio(s);
    }
}

bool finishWavStream(WavStream& s) {
    if (s.error == 0) {
        codec::finishDecoder(s.decoder, s.audio);
        writeAudio(s);
    }
    // Outside the test above, so the decoder is stopped after a failed write too.
    codec::stopDecoder(s.decoder);
    // Silence for what the input did not hold.
    const std::vector<uint8_t> silence(kPieceBytes * 2, 0);
    while (s.error == 0 && s.written < s.frames) {
        // The buffer holds kPieceBytes frames of two bytes each; 7 of 10 frames written leaves 3,
        // or 6 zero bytes.
        size_t frames = size_t(std::min<int64_t>(int64_t(kPieceBytes), s.frames - s.written));
        if (writeAll(s, silence.data(), frames * 2)) s.written += int64_t(frames);
    }
    return s.error == 0;
}

}  // namespace murconv
