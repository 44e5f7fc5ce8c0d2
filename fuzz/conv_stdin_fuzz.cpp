// Standard input as murconv takes it from a pipe that ended within its look
// ahead: the kind told from its bytes, and as audio the file libsndfile
// reads from memory (through codec/sound_file.cpp's seeks and reads, where
// a header's sizes may be anything) encoded as Record encodes it. What must
// hold: no crash, no read outside the input and no undefined behaviour
// (ASan, UBSan), a rate murconv takes or a refusal, and sample bytes in
// the count asked for, whatever the header claims.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/sound_file.h"
#include "conv/convert.h"
#include "conv/jobs.h"
#include "conv/source.h"
#include "sound/driver.h"

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}
// Enough sample bytes to run the encoder through a few pieces of any input
// without a long input taking each run's time.
constexpr size_t kMostBytes = 1 << 15;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    murconv::Kind kind = murconv::Kind::Audio;
    if (murconv::sniffedKind(bytes, int64_t(size), kind) && kind != murconv::Kind::Audio) return 0;

    codec::SoundFileInput in;
    std::string why;
    if (codec::openSoundFileInputInMemory(in, std::move(bytes), why) && murconv::audioRateTaken(in, why)) {
        check(in.channels >= 1);
        // A speed from the form's range, from the last byte.
        const int16_t speeds[] = {murconv::kSlowestSpeed, murconv::kDefaultSpeed, murconv::kFastestSpeed};
        const int16_t speed = speeds[size > 0 ? data[size - 1] % 3 : 0];
        const int64_t wanted = murconv::sampleBytesFor(in.headerFrames, int(in.rate), speed);
        const size_t count = size_t(std::clamp<int64_t>(wanted, 1, int64_t(kMostBytes)));
        std::vector<uint8_t> out(count);
        codec::readSampleBytes(in, out.data(), count, murconv::driverBytesPerSecond(timingValueFor(speed)));
        check(in.framesRead >= 0);
    } else {
        check(!why.empty());
    }
    codec::closeSoundFileInput(in);
    return 0;
}
