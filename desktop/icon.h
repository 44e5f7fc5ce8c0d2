// murmex's icon on its window.
#pragma once

struct SDL_Window;

namespace desktop {

// Gives `window` the 64 x 64 icon of share/icons (the desktop entry's icon).
void setWindowIcon(SDL_Window* window);

}  // namespace desktop
