// The start menu as a viewer meets it: "vortax --menu" on the X display over a desktop picture,
// worked with real pointer events. The menu must be the main picture and the chosen mode's
// picture blended over the desktop, cut to its opaque pixels; dragging moves it by opaque pixels
// only; window or full screen, then start, plays the show in that mode; exit or closing ends it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/system.h"
#include "media/image.h"
#include "tools/diskfile/diskfile.h"

#include "showprocess.h"
#include "x11.h"

#include <X11/extensions/shape.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char MENU_TITLE[] = "Glarn demo system v0.98";
constexpr int MENU_W = 107, MENU_H = 140;

template <class Cond>
bool within(std::chrono::milliseconds limit, Cond cond) {
  for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(20ms))
    if (cond()) return true;
  return cond();
}

// The show started with --menu.
struct Show : ShowProcess {
  Show() : ShowProcess(VORTAX, "--menu") { EXPECT_TRUE(started()); }
};

// The desktop picture the menu is shown over: a colour of its own at every point.
uint32_t desktop(int x, int y) { return uint32_t((x * 255 / 1279) << 16 | (y * 255 / 719) << 8 | ((x ^ y) & 0xFF)); }

void saveTga(const std::string &path, XImage *image, int w, int h) {
  std::ofstream out(path, std::ios::binary);
  uint8_t header[18] = {0, 0, 2};
  header[12] = uint8_t(w), header[13] = uint8_t(w >> 8), header[14] = uint8_t(h), header[15] = uint8_t(h >> 8);
  header[16] = 24, header[17] = 0x20;  // rows top first
  out.write(reinterpret_cast<char *>(header), 18);
  for (int y = 0; y < h; y++)
    for (int xx = 0; xx < w; xx++) {
      unsigned long p = XGetPixel(image, xx, y);
      char bgr[3] = {char(p), char(p >> 8), char(p >> 16)};
      out.write(bgr, 3);
    }
}

class MenuOnDisplay : public ::testing::Test {
 protected:
  XConnection x;
  Window root = 0;
  int screenW = 0, screenH = 0;

  void SetUp() override {
    ASSERT_NE(x.d, nullptr);
    root = DefaultRootWindow(x.d);
    screenW = DisplayWidth(x.d, DefaultScreen(x.d));
    screenH = DisplayHeight(x.d, DefaultScreen(x.d));
    Pixmap picture = XCreatePixmap(x.d, root, unsigned(screenW), unsigned(screenH), unsigned(DefaultDepth(x.d, 0)));
    XImage *image = XGetImage(x.d, root, 0, 0, unsigned(screenW), unsigned(screenH), AllPlanes, ZPixmap);
    for (int yy = 0; yy < screenH; yy++)
      for (int xx = 0; xx < screenW; xx++) XPutPixel(image, xx, yy, desktop(xx, yy));
    GC gc = XCreateGC(x.d, picture, 0, nullptr);
    XPutImage(x.d, picture, gc, image, 0, 0, 0, 0, unsigned(screenW), unsigned(screenH));
    XFreeGC(x.d, gc);
    XDestroyImage(image);
    XSetWindowBackgroundPixmap(x.d, root, picture);
    XClearWindow(x.d, root);
    XFreePixmap(x.d, picture);
    XTestFakeMotionEvent(x.d, -1, 5, 5, CurrentTime);
    XSync(x.d, False);
  }
  void TearDown() override {
    if (!x.d) return;
    XSetWindowBackground(x.d, root, BlackPixel(x.d, 0));
    XClearWindow(x.d, root);
    XSync(x.d, False);
  }

  // The menu's window once it is on the screen.
  Window menu(Show &show) {
    Window w = 0;
    EXPECT_TRUE(within(20s, [&] {
      if (!w) w = x.find(MENU_TITLE, show.pid);
      XWindowAttributes a;
      return w && XGetWindowAttributes(x.d, w, &a) && a.map_state == IsViewable;
    }));
    return w;
  }
  void origin(Window w, int *ox, int *oy) {
    Window child;
    XTranslateCoordinates(x.d, w, root, 0, 0, ox, oy, &child);
  }
  void pointer(int px, int py) {
    XTestFakeMotionEvent(x.d, -1, px, py, CurrentTime);
    XSync(x.d, False);
    std::this_thread::sleep_for(30ms);
  }
  void button(bool down) {
    XTestFakeButtonEvent(x.d, 1, down, CurrentTime);
    XSync(x.d, False);
    std::this_thread::sleep_for(60ms);
  }
  // A click at a client point of the menu.
  void click(Window w, int cx, int cy) {
    int ox, oy;
    origin(w, &ox, &oy);
    pointer(ox + cx, oy + cy);
    button(true);
    button(false);
  }
  // Whether some pixel of the window is more than dark; saved as a picture when a path is given.
  bool lit(Window w, int width, int height, const std::string &path) {
    XImage *image = XGetImage(x.d, w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image) return false;
    bool any = false;
    for (int yy = 0; yy < height && !any; yy++)
      for (int xx = 0; xx < width && !any; xx++) {
        unsigned long p = XGetPixel(image, xx, yy);
        any = std::max({p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF}) > 24;
      }
    if (any && !path.empty()) saveTga(path, image, width, height);
    XDestroyImage(image);
    return any;
  }
  bool shaped(Window w) {
    Bool bounding = False, clip = False;
    int bx, by, cx, cy;
    unsigned bw, bh, cw, ch;
    XShapeQueryExtents(x.d, w, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch);
    return bounding;
  }
};

// The generator's pictures as the menu loads them: B, G, R, A, rows bottom first.
struct Pictures {
  imaget main{}, fullscreen{};
  Pictures() {
    if (!interfaces.mem) diskfile_startSystem(4 << 20, 4 << 20);
    diskfile_setFolder(GLARN_CONTENT_DATA);
    for (auto [name, image] : {std::pair{"menu/main_nav.tga", &main}, {"menu/nav_2.tga", &fullscreen}}) {
      interfaces.image->loadImage(name, image);
      interfaces.image->swapColors(image);
    }
  }
  // Byte c of a picture's pixel at column x, memory row m; null outside the picture.
  static const uint8_t *at(const imaget &image, int x, int m) {
    if (x < 0 || m < 0 || x >= image.width || m >= image.height) return nullptr;
    return image.raw.get() + (size_t(m) * image.width + x) * 4;
  }
};

// A picture pixel over a target pixel at full weight: (source x w) >> 6 + (target x (64 - w)) >> 6,
// w the source alpha's top six bits.
void blend(uint8_t *target, const uint8_t *source) {
  if (!source) return;
  int wa = source[3] >> 2;
  for (int i = 0; i < 3; i++) target[i] = uint8_t(std::min(((source[i] * wa) >> 6) + ((target[i] * (64 - wa)) >> 6), 255));
}

TEST_F(MenuOnDisplay, MenuIsItsPicturesBlendedOverTheDesktopAndExitEndsIt) {
  Pictures pictures;
  ASSERT_TRUE(pictures.main.raw && pictures.fullscreen.raw);
  Show show;
  Window w = menu(show);
  ASSERT_NE(w, 0u);
  int ox, oy;
  origin(w, &ox, &oy);
  EXPECT_EQ(ox, screenW / 2 - MENU_W / 2);
  EXPECT_EQ(oy, screenH / 2 - MENU_H / 2);
  XWindowAttributes a;
  XGetWindowAttributes(x.d, w, &a);
  EXPECT_EQ(a.width, MENU_W);
  EXPECT_EQ(a.height, MENU_H);
  // The window's shape is the main picture's pixels that are not fully clear.
  ASSERT_TRUE(shaped(w));
  int count = 0, ordering = 0;
  XRectangle *rects = XShapeGetRectangles(x.d, w, ShapeBounding, &count, &ordering);
  long shapeArea = 0, opaque = 0;
  for (int i = 0; i < count; i++) shapeArea += long(rects[i].width) * rects[i].height;
  if (rects) XFree(rects);
  for (int m = 0; m < pictures.main.height; m++)
    for (int col = 0; col < pictures.main.width; col++) opaque += Pictures::at(pictures.main, col, m)[3] != 0;
  EXPECT_EQ(shapeArea, opaque);
  EXPECT_LT(opaque, long(MENU_W) * MENU_H);

  // Halfway through the fade the focus goes elsewhere and comes back: the menu takes a new
  // snapshot of the desktop, in which it must not find itself.
  std::this_thread::sleep_for(1000ms);
  x.focus(root);
  std::this_thread::sleep_for(500ms);  // longer than the toolkit waits before it reports a focus change
  x.focus(w);
  // Faded in after two seconds: every pixel as the rule gives it, the transparent corners the
  // desktop itself.
  std::this_thread::sleep_for(1500ms);
  const int margin = 40;
  XImage *shot = XGetImage(x.d, root, ox - margin, oy - margin, MENU_W + 2 * margin, MENU_H + 2 * margin, AllPlanes,
                           ZPixmap);
  ASSERT_NE(shot, nullptr);
  saveTga("menu-screen.tga", shot, MENU_W + 2 * margin, MENU_H + 2 * margin);
  int wrong = 0, firstX = -1, firstY = -1;
  for (int row = 0; row < MENU_H; row++)
    for (int col = 0; col < MENU_W; col++) {
      uint32_t d = desktop(ox + col, oy + row);
      uint8_t expected[4] = {uint8_t(d), uint8_t(d >> 8), uint8_t(d >> 16), 255};
      int m = MENU_H - 1 - row;  // the menu bitmap's rows are bottom first
      blend(expected, Pictures::at(pictures.main, col, m));
      blend(expected, Pictures::at(pictures.fullscreen, col - 10, m - 50));
      unsigned long p = XGetPixel(shot, col + margin, row + margin) & 0xFFFFFF;
      if (p != (uint32_t(expected[2]) << 16 | expected[1] << 8 | expected[0]) && wrong++ == 0) firstX = col, firstY = row;
    }
  XDestroyImage(shot);
  EXPECT_EQ(wrong, 0) << "first wrong pixel at " << firstX << ", " << firstY;

  click(w, 20, 118);
  EXPECT_TRUE(show.ended(10s));
  EXPECT_TRUE(show.exitedWith(0));
  EXPECT_EQ(x.find("_vORTAX", show.pid), 0u);
}

TEST_F(MenuOnDisplay, DragMovesTheMenuByOpaquePixelsOnlyAndClosingEndsIt) {
  Show show;
  Window w = menu(show);
  ASSERT_NE(w, 0u);
  int ox, oy;
  origin(w, &ox, &oy);

  // Grabbed on its body and moved in steps: the grab point stays under the pointer.
  pointer(ox + 53, oy + 60);
  button(true);
  for (int i = 1; i <= 10; i++) pointer(ox + 53 + 10 * i, oy + 60 + 5 * i);
  int nx = 0, ny = 0;
  EXPECT_TRUE(within(3s, [&] {
    origin(w, &nx, &ny);
    return nx == ox + 100 && ny == oy + 50;
  })) << "the menu is at " << nx << ", " << ny << ", from " << ox << ", " << oy;
  int px, py, cx, cy;
  unsigned mask;
  Window r, child;
  XQueryPointer(x.d, w, &r, &child, &px, &py, &cx, &cy, &mask);
  EXPECT_EQ(cx, 53);
  EXPECT_EQ(cy, 60);
  button(false);

  // Pressed on a clear corner, it stays where it is.
  pointer(nx + 1, ny + 1);
  button(true);
  for (int i = 1; i <= 8; i++) pointer(nx + 1 + 5 * i, ny + 1 + 5 * i);
  std::this_thread::sleep_for(300ms);
  int sx, sy;
  origin(w, &sx, &sy);
  EXPECT_EQ(sx, nx);
  EXPECT_EQ(sy, ny);
  button(false);

  x.closeRequest(w);
  EXPECT_TRUE(show.ended(10s));
  EXPECT_TRUE(show.exitedWith(0));
}

// Window or full screen, then start: the show's window in that mode, no longer shaped like the
// menu; closing it while it loads ends the show with 0.
TEST_F(MenuOnDisplay, StartPlaysTheShowInTheChosenMode) {
  struct Case {
    const char *mode;
    int y;
    bool fullscreen;
  } cases[] = {{"window", 88, false}, {"full screen", 78, true}};
  for (const Case &c : cases) {
    Show show;
    Window w = menu(show);
    ASSERT_NE(w, 0u) << c.mode;
    if (c.fullscreen) click(w, 20, 88);  // the window mode first, then full screen again
    click(w, 20, c.y);
    click(w, 20, 130);
    Window played = 0;
    EXPECT_TRUE(within(20s, [&] { return (played = x.find("_vORTAX", show.pid)) != 0; })) << c.mode;
    ASSERT_NE(played, 0u) << c.mode;
    XWindowAttributes a{};
    EXPECT_TRUE(within(5s, [&] {
      XGetWindowAttributes(x.d, played, &a);
      return a.map_state == IsViewable && a.width == (c.fullscreen ? screenW : 640);
    })) << c.mode;
    EXPECT_EQ(a.width, c.fullscreen ? screenW : 640) << c.mode;
    EXPECT_EQ(a.height, c.fullscreen ? screenH : 480) << c.mode;
    EXPECT_FALSE(shaped(played)) << c.mode;
    // The show draws in it: the loading screen lights the window.
    EXPECT_TRUE(within(20s, [&] { return lit(played, a.width, a.height, c.fullscreen ? "" : "menu-show-window.tga"); }))
        << c.mode;
    x.closeRequest(played);
    EXPECT_TRUE(show.ended(20s)) << c.mode;
    EXPECT_TRUE(show.exitedWith(0)) << c.mode;
  }
}

}  // namespace
