// The peer of murmex's window in the benchmarks: a minimal SDL2 program
// that shows a 640 x 200 picture in a 4:3 window of murmex's size (the
// largest whole multiple of 640 x 480 that fits the desktop), blocks in
// SDL_WaitEvent, shows a changed picture for every key, and ends at 'y' or
// the close button. It does what a window of its kind cannot do with less.
//   sdl_window_peer [TITLE]
#include <SDL.h>

#include <cstdint>
#include <vector>

namespace {
constexpr int kWidth = 640, kHeight = 200;

void draw(std::vector<uint32_t>& pixels, int picture) {
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            pixels[size_t(y * kWidth + x)] = ((x + y + picture * 8) & 64) ? 0xFFFF5555u : 0xFF5555FFu;
}

void show(SDL_Renderer* renderer, SDL_Texture* texture, const std::vector<uint32_t>& pixels) {
    SDL_UpdateTexture(texture, nullptr, pixels.data(), kWidth * 4);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
}
}  // namespace

int main(int argc, char** argv) {
    const char* title = argc > 1 ? argv[1] : "sdlpeer";
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        SDL_Log("SDL_Init: %s", SDL_GetError());
        return 1;
    }
    int scale = 1;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0)
        while (640 * (scale + 1) <= usable.w && 480 * (scale + 1) <= usable.h) ++scale;
    SDL_Window* window =
        SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640 * scale, 480 * scale, 0);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    if (!renderer) {
        SDL_Log("no window: %s", SDL_GetError());
        return 1;
    }
    SDL_RenderSetLogicalSize(renderer, 640, 480);
    SDL_Texture* texture =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight);
    std::vector<uint32_t> pixels(size_t(kWidth * kHeight));
    int picture = 0;
    draw(pixels, picture);
    show(renderer, texture, pixels);
    for (bool running = true; running;) {
        SDL_Event e;
        if (!SDL_WaitEvent(&e)) break;
        switch (e.type) {
        case SDL_QUIT:
            running = false;
            break;
        case SDL_KEYDOWN:
            if (e.key.keysym.sym == SDLK_y) {
                running = false;
                break;
            }
            draw(pixels, ++picture);
            show(renderer, texture, pixels);
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_EXPOSED) show(renderer, texture, pixels);
            break;
        default:
            break;
        }
    }
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
