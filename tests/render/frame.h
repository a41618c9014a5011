// Test ground for everything that draws: the show's window and renderer opened through the video
// system on the X display, pixels read back from the 640 x 480 frame, and records built in the
// static heap (the one address region) the way loaders build them.
#pragma once
#include <GL/gl.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/malloc.h"
#include "core/memsys.h"
#include "core/system.h"
#include "core/video.h"
#include "engine/math.h"
#include "kplash/kplash.h"
#include "media/image.h"
#include "render/k3d.h"

namespace frame {

constexpr int W = 640, H = 480;

inline const K3dInterface *k3d() { return interfaces.k3d; }

// Message boxes shown so far, "title: text" each, instead of boxes waiting on the screen.
inline std::string boxes;
inline void recordBox(const char *title, const char *text) { boxes += std::string(title) + ": " + text; }

// The libraries a frame needs, the window shown in a window (not full screen), the renderer open
// (the colour depth chooses it: 32 OpenGL, 16 Direct3D 8) on a frame of width x height, and the
// messages of showing the window taken, so that each later frame is presented.
inline void open(int depth = 32, int width = W, int height = H) {
  static bool opened = false;
  if (opened) return;
  opened = true;
  plat_setMessageBoxHook(recordBox);
  interfaces.mem = mem_getInterface();
  interfaces.mem->init(64 << 20);
  interfaces.malloc = malloc_getInterface();
  interfaces.video = video_getInterface();
  interfaces.log = log_getInterface();
  interfaces.kplash = kplash_getInterface();
  interfaces.image = image_getInterface();
  interfaces.math = math_getInterface();
  interfaces.video->initSystem();
  interfaces.video->setMode(width, height, depth, 0, depth);
  for (int i = 0; i < 4; i++) interfaces.video->showFrame();
}

template <class T>
T *alloc(int count = 1) {
  return static_cast<T *>(interfaces.mem->malloc(int32_t(sizeof(T) * count)));
}

struct Rgba {
  int r, g, b, a;
};

// The pixel at column x, row y counted from the top of the frame.
inline Rgba pixel(int x, int y) {
  uint8_t p[4];
  k3d()->GetBuffer(x, H - 1 - y, 1, 1, p);
  return {p[2], p[1], p[0], p[3]};
}

inline bool near(Rgba p, Rgba q, int tolerance = 3) {
  return std::abs(p.r - q.r) <= tolerance && std::abs(p.g - q.g) <= tolerance && std::abs(p.b - q.b) <= tolerance;
}

// Pixels of the whole frame that are not black.
inline int litPixels() {
  static uint32_t buffer[W * H];
  k3d()->GetBuffer(0, 0, W, H, buffer);
  int n = 0;
  for (uint32_t p : buffer) n += (p & 0xFFFFFF) != 0;
  return n;
}

inline GLint integer(GLenum name) {
  GLint v[4];
  glGetIntegerv(name, v);
  return v[0];
}

inline void clear() {
  k3d()->ClearBuffer();
  k3d()->ClearZBuffer();
}

// A picture in the static heap, R, G, B, A bytes per pixel unless bgra, with the spare row
// the image system allocates.
inline imaget *picture(int width, int height, uint32_t (*colour)(int x, int y), bool bgra = false) {
  imaget *image = alloc<imaget>();
  image->width = width;
  image->height = height;
  image->flags = IMAGE_LOADED | (bgra ? IMAGE_BGRA : 0);
  uint32_t *pixels = alloc<uint32_t>(width * (height + 1));
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) pixels[y * width + x] = colour(x, y);
  image->raw = reinterpret_cast<uint8_t *>(pixels);
  return image;
}

// Bytes R, G, B, A as one little-endian pixel.
constexpr uint32_t rgba(int r, int g, int b, int a = 255) {
  return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// A solid texture of one colour.
inline imaget *solid(uint32_t colour) {
  static uint32_t c;
  c = colour;
  imaget *image = picture(4, 4, [](int, int) { return c; });
  k3d()->AddTexture(image, 0);
  return image;
}

// The test's own connection to the display, standing in for the viewer at the keyboard. Keys go
// to the window under the pointer, which rests in the middle of the screen, over the show's window.
struct Keyboard {
  Display *d = XOpenDisplay(nullptr);
  ~Keyboard() {
    if (d) XCloseDisplay(d);
  }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down, CurrentTime);
    XSync(d, False);
  }
};

}  // namespace frame
