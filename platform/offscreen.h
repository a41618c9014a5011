// The offscreen frame behind the window and OpenGL calls of the platform layer, while a recording
// uses it (platform.h, "drawing without a display"); for platform.cpp only.
#pragma once
#include <cstdint>

bool offscreen_active();
uint32_t offscreen_tickCount();
void offscreen_sleep(uint32_t milliseconds);
// The frame buffer of width x height that the renderer draws into, made current in the context;
// null when it cannot be made.
void *offscreen_createContext(int width, int height, int depthBits);
void offscreen_deleteContext(void *context);
void offscreen_present();
void *offscreen_procAddress(const char *name);
