// What the platform layer's own files share about the window: the SDL window behind it.
#pragma once

struct PlatWindow;
struct SDL_Window;

SDL_Window *plat_sdlWindow(PlatWindow *window);
