// The peer of murmex's key to sound (bench/sound_cost_bench.cpp): a minimal
// SDL program with a window ("sdlkeysound") and the sound device murmex's
// SDL path opens (48000 Hz, 32-bit float, mono, periods of 768 frames),
// opened and running from the start, that queues 0.3 s of a 440 Hz tone
// when W is pressed. Esc or the close button ends it.
#include <SDL.h>

#include <cmath>
#include <vector>

int main() {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) != 0) return 1;
    SDL_Window* window = SDL_CreateWindow("sdlkeysound", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 320, 200, 0);
    if (!window) return 1;
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
    SDL_AudioSpec want{}, got{};
    want.freq = 48000;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = 768;
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &got, 0);
    if (!device) return 1;
    SDL_PauseAudioDevice(device, 0);
    std::vector<float> tone(size_t(got.freq) * 3 / 10);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * float(std::sin(2 * M_PI * 440 * double(i) / got.freq));
    for (bool running = true; running;) {
        SDL_SetRenderDrawColor(renderer, 0, 0, 170, 255);
        SDL_RenderClear(renderer);
        SDL_RenderPresent(renderer);
        SDL_Event e;
        if (!SDL_WaitEvent(&e)) break;
        if (e.type == SDL_QUIT) running = false;
        if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE) running = false;
        if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_w)
            SDL_QueueAudio(device, tone.data(), Uint32(tone.size() * sizeof(float)));
    }
    SDL_CloseAudioDevice(device);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
