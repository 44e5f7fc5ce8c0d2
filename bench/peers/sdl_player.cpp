// The peer of murplay through the sound card (bench/soundcard_bench.cpp): a
// minimal SDL player with the device murplay opens (48000 Hz, 32-bit float,
// mono, periods of 768 frames), that queues a whole 16-bit mono WAV at once,
// waits for the queue to run dry and closes.
#include <SDL.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sdl_player FILE.wav\n");
        return 2;
    }
    if (SDL_Init(SDL_INIT_AUDIO) != 0) return 1;
    SDL_AudioSpec file{};
    Uint8* bytes = nullptr;
    Uint32 length = 0;
    if (!SDL_LoadWAV(argv[1], &file, &bytes, &length) || file.format != AUDIO_S16LSB || file.channels != 1) return 1;
    std::vector<float> samples(length / 2);
    const Sint16* pcm = reinterpret_cast<const Sint16*>(bytes);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(pcm[i]) / 32767.0f;
    SDL_FreeWAV(bytes);

    SDL_AudioSpec want{}, got{};
    want.freq = file.freq;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = 768;
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &got, 0);
    if (!device) return 1;
    SDL_QueueAudio(device, samples.data(), Uint32(samples.size() * sizeof(float)));
    SDL_PauseAudioDevice(device, 0);
    while (SDL_GetQueuedAudioSize(device) > 0) SDL_Delay(10);
    SDL_CloseAudioDevice(device);
    SDL_Quit();
    return 0;
}
