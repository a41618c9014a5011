// The window as a small software-drawn panel: frameless placement, the pointer, the continuous
// repainting, a snapshot of the screen, a bitmap copied into the window and the window's shape.
// SDL places the window; the pixels and the shape go to the X server straight, as SDL has no
// drawing of its own on a window that also carries an OpenGL context.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <vector>

#include "platform/platform.h"
#include "platform/sdlwindow.h"

namespace {

constexpr uint32_t REPAINT_INTERVAL = 10;  // milliseconds between two paint messages at most

bool repainting = false;  // the window is shown by plat_placeWindow and not hidden since
uint32_t lastPaint = 0;

struct X11Window {
  Display *display;
  Window window;
};

// The X display and window behind the window; false when it is not on an X display.
bool x11(PlatWindow *window, X11Window *out) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(plat_sdlWindow(window), &info) || info.subsystem != SDL_SYSWM_X11)
    return false;
  *out = {info.info.x11.display, info.info.x11.window};
  return true;
}

// A colour channel of an X pixel as a byte, by the visual's mask for it.
uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  int shift = __builtin_ctzl(mask);
  unsigned long max = mask >> shift;
  return uint8_t(((pixel & mask) >> shift) * 255 / max);
}

unsigned long toPixel(const uint8_t *bgra, const Visual *visual) {
  unsigned long pixel = 0;
  const unsigned long masks[3] = {visual->blue_mask, visual->green_mask, visual->red_mask};
  for (int c = 0; c < 3; c++) {
    if (!masks[c]) continue;
    int shift = __builtin_ctzl(masks[c]);
    unsigned long max = masks[c] >> shift;
    pixel |= ((bgra[c] * max + 127) / 255) << shift;
  }
  return pixel;
}

}  // namespace

void plat_setWindowPopup(PlatWindow *window, int popup) {
  SDL_SetWindowBordered(plat_sdlWindow(window), popup ? SDL_FALSE : SDL_TRUE);
}

void plat_placeWindow(PlatWindow *window, int x, int y, int width, int height, int topmost) {
  SDL_Window *w = plat_sdlWindow(window);
  SDL_SetWindowSize(w, width, height);
  SDL_SetWindowPosition(w, x, y);
  SDL_ShowWindow(w);
  SDL_SetWindowAlwaysOnTop(w, topmost ? SDL_TRUE : SDL_FALSE);
  if (topmost) {
    SDL_RaiseWindow(w);
    SDL_SetWindowInputFocus(w);
  }
  repainting = true;
}

void plat_moveWindow(PlatWindow *window, int x, int y) {
  SDL_Window *w = plat_sdlWindow(window);
  int oldX, oldY;
  SDL_GetWindowPosition(w, &oldX, &oldY);
  if (oldX != x || oldY != y) SDL_SetWindowPosition(w, x, y);
}

void plat_setShowState(PlatWindow *window, int state) {
  SDL_Window *w = plat_sdlWindow(window);
  switch (state) {
    case PLAT_SHOW_HIDDEN:
      SDL_SetWindowAlwaysOnTop(w, SDL_FALSE);
      SDL_HideWindow(w);
      repainting = false;
      break;
    case PLAT_SHOW_MINIMISED: SDL_MinimizeWindow(w); break;
    default: SDL_RestoreWindow(w); break;
  }
}

// A window that is never validated gets a paint message whenever its queue is empty, as a window
// system keeps sending one; waiting for the next event in between keeps the pointer's messages
// flowing while it repaints.
void plat_waitMessage(PlatMessage *message) {
  for (;;) {
    if (plat_peekMessage(message)) return;
    if (repainting) {
      uint32_t since = plat_tickCount() - lastPaint;
      if (since < REPAINT_INTERVAL && SDL_WaitEventTimeout(nullptr, int(REPAINT_INTERVAL - since))) continue;
      lastPaint = plat_tickCount();
      *message = {PLAT_MSG_PAINT, 0, 0};
      return;
    } else {
      SDL_WaitEventTimeout(nullptr, 100);  // a stop signal is seen within this time
    }
  }
}

int plat_cursorPosition(int *x, int *y) {
  return SDL_GetGlobalMouseState(x, y) & SDL_BUTTON_LMASK ? PLAT_BUTTON_LEFT : 0;
}

void plat_screenToClient(PlatWindow *window, int *x, int *y) {
  X11Window xw;
  Window child;
  if (x11(window, &xw)) {
    XTranslateCoordinates(xw.display, DefaultRootWindow(xw.display), xw.window, *x, *y, x, y, &child);
    return;
  }
  int wx, wy;
  SDL_GetWindowPosition(plat_sdlWindow(window), &wx, &wy);
  *x -= wx, *y -= wy;
}

void plat_screenSize(PlatWindow *window, int *width, int *height) {
  SDL_Rect bounds{0, 0, 0, 0};
  int display = SDL_GetWindowDisplayIndex(plat_sdlWindow(window));
  if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) bounds = {0, 0, 0, 0};
  *width = bounds.w, *height = bounds.h;
}

bool plat_snapshotScreen(PlatWindow *window, int x, int y, int width, int height, uint8_t *pixels) {
  X11Window xw;
  if (!x11(window, &xw) || width <= 0 || height <= 0) return false;
  Display *d = xw.display;
  Window root = DefaultRootWindow(d);
  XWindowAttributes screen;
  if (!XGetWindowAttributes(d, root, &screen)) return false;
  // The server reads only what lies on the screen: the rest is black.
  int left = std::max(x, 0), top = std::max(y, 0);
  int right = std::min(x + width, screen.width), bottom = std::min(y + height, screen.height);
  XImage *image = nullptr;
  if (left < right && top < bottom) {
    image = XGetImage(d, root, left, top, unsigned(right - left), unsigned(bottom - top), AllPlanes, ZPixmap);
    if (!image) return false;
  }
  for (int row = 0; row < height; row++)
    for (int col = 0; col < width; col++) {
      uint8_t *out = pixels + (size_t(row) * width + col) * 4;
      int sx = x + col, sy = y + row;
      unsigned long p = 0;
      if (image && sx >= left && sx < right && sy >= top && sy < bottom) p = XGetPixel(image, sx - left, sy - top);
      out[0] = channel(p, screen.visual->blue_mask);
      out[1] = channel(p, screen.visual->green_mask);
      out[2] = channel(p, screen.visual->red_mask);
      out[3] = 255;
    }
  if (image) XDestroyImage(image);
  return true;
}

bool plat_showBitmap(PlatWindow *window, const uint8_t *pixels, int width, int height, int bottomUp) {
  X11Window xw;
  XWindowAttributes attributes;
  if (!x11(window, &xw) || !XGetWindowAttributes(xw.display, xw.window, &attributes)) return false;
  XImage *image = XCreateImage(xw.display, attributes.visual, unsigned(attributes.depth), ZPixmap, 0, nullptr,
                               unsigned(width), unsigned(height), 32, 0);
  if (!image) return false;
  std::vector<char> data(size_t(image->bytes_per_line) * height);
  image->data = data.data();
  // A window of 32 bits a pixel may be shown with its alpha by a compositor: it is opaque.
  const Visual *v = attributes.visual;
  const unsigned long opaque =
      attributes.depth == 32 ? ~(v->red_mask | v->green_mask | v->blue_mask) & 0xFFFFFFFFul : 0;
  for (int row = 0; row < height; row++) {
    const uint8_t *source = pixels + size_t(bottomUp ? height - 1 - row : row) * width * 4;
    for (int col = 0; col < width; col++) XPutPixel(image, col, row, toPixel(source + col * 4, v) | opaque);
  }
  GC gc = XCreateGC(xw.display, xw.window, 0, nullptr);
  XPutImage(xw.display, xw.window, gc, image, 0, 0, 0, 0, unsigned(width), unsigned(height));
  XFreeGC(xw.display, gc);
  XFlush(xw.display);
  image->data = nullptr;  // the vector owns it
  XDestroyImage(image);
  return true;
}

bool plat_setWindowShape(PlatWindow *window, const uint8_t *mask, int width, int height) {
  X11Window xw;
  int events, errors;
  if (!x11(window, &xw) || !XShapeQueryExtension(xw.display, &events, &errors)) return false;
  if (!mask) {
    XShapeCombineMask(xw.display, xw.window, ShapeBounding, 0, 0, None, ShapeSet);
  } else {
    // One rectangle for every run of kept pixels in a row.
    std::vector<XRectangle> runs;
    for (int row = 0; row < height; row++)
      for (int col = 0; col < width;) {
        if (!mask[size_t(row) * width + col]) {
          col++;
          continue;
        }
        int start = col;
        while (col < width && mask[size_t(row) * width + col]) col++;
        runs.push_back({short(start), short(row), static_cast<unsigned short>(col - start), 1});
      }
    XShapeCombineRectangles(xw.display, xw.window, ShapeBounding, 0, 0, runs.data(), int(runs.size()), ShapeSet,
                            YXBanded);
  }
  XFlush(xw.display);
  return true;
}
