// The video system on a real X display: window, renderer selection, messages, presentation.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/memsys.h"
#include "core/system.h"
#include "core/video.h"
#include "render/k3d.h"

#include <GL/gl.h>

#include "x11.h"

namespace {

void boxToStderr(const char *title, const char *text) { std::fprintf(stderr, "[%s] %s|", title, text); }

// The start-up the show's entry does, without the data archive: registry, memory, window.
void startVideo() {
  plat_setMessageBoxHook(boxToStderr);
  getInterfaces();
  interfaces.mem->init(4 << 20);
}

// Runs frames until cond holds or many frames went by; gives the display time to answer.
template <class Cond>
bool frameUntil(Cond cond) {
  for (int i = 0; i < 400; i++) {
    if (cond()) return true;
    interfaces.video->showFrame();
    plat_sleep(5);
  }
  return cond();
}

TEST(VideoDeathTest, SetModeBeforeInitFailsAndSecondInitIsRefused) {
  EXPECT_EXIT(
      {
        startVideo();
        int before = interfaces.video->setMode(640, 480, 32, 0, 32);
        int first = interfaces.video->initSystem();
        int second = interfaces.video->initSystem();
        std::exit(before == -1 && first == 0 && second == -1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(VideoDeathTest, UnknownRendererDepthIsFatal) {
  EXPECT_EXIT(
      {
        startVideo();
        interfaces.video->initSystem();
        interfaces.video->setMode(640, 480, 32, 0, 24);
      },
      ::testing::ExitedWithCode(255), "^\\[fatal error!\\] \\(int\\)k3d \\(file video\\([0-9]+\\)\\) returned 0x0\n");
}

// Full screen: the frame fills the screen's height or width; bars fill the rest.
int fullScreenFrame() {
  startVideo();
  interfaces.video->initSystem();
  interfaces.video->setMode(640, 480, 32, 1, 32);
  XConnection x;
  int sw = DisplayWidth(x.d, 0), sh = DisplayHeight(x.d, 0);
  int w = sw, h = sw * 480 / 640;
  if (h > sh) h = sh, w = sh * 640 / 480;
  int left = (sw - w) / 2, top = (sh - h) / 2;
  bool shown = frameUntil([&] {
    glClearColor(0.2f, 0.4f, 0.8f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return x.pixelAt(left + 2, top + 2) == 0x3366CC && x.pixelAt(left + w - 3, top + h - 3) == 0x3366CC;
  });
  bool bars = (left < 2 || x.pixelAt(left - 2, sh / 2) == 0) && (top < 2 || x.pixelAt(sw / 2, top - 2) == 0);
  uint8_t corner[4] = {};
  interfaces.k3d->GetBuffer(639, 479, 1, 1, corner);  // read-backs stay in frame pixels
  if (!shown) return 1;
  if (!bars) return 2;
  return corner[2] == 51 ? 0 : 3;
}

TEST(VideoDeathTest, FullScreenScalesTheFrameToTheDesktopKeepingItsShape) {
  EXPECT_EXIT(std::exit(fullScreenFrame()), ::testing::ExitedWithCode(0), "");
}

class Video : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    startVideo();
    ASSERT_EQ(interfaces.video->initSystem(), 0);
    EXPECT_EQ(interfaces.k3d, nullptr);
    ASSERT_EQ(interfaces.video->setMode(640, 480, 32, 0, 32), 0);
    interfaces.video->setCaption("_vORTAX");
  }
  XConnection x;
};

TEST_F(Video, DepthThirtyTwoSelectsTheOpenGLRenderer) {
  EXPECT_EQ(interfaces.k3d, opengl_getInterface());
  EXPECT_EQ(std::string(interfaces.k3d->QueryRenderer()).rfind("K3D OpenGL Renderer v0.02.", 0), 0u);
}

TEST_F(Video, PresentedFrameIsOnScreenAndInTheFrameBuffer) {
  ASSERT_TRUE(x.d);
  Window w = x.find("_vORTAX");
  ASSERT_NE(w, 0u);
  glClearColor(0.2f, 0.4f, 0.8f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  uint8_t pixel[4];
  interfaces.k3d->GetBuffer(320, 240, 1, 1, pixel);
  EXPECT_EQ(pixel[0], 204);  // B, G, R, A
  EXPECT_EQ(pixel[1], 102);
  EXPECT_EQ(pixel[2], 51);
  int wx, wy;
  Window child;
  XTranslateCoordinates(x.d, w, DefaultRootWindow(x.d), 0, 0, &wx, &wy, &child);
  EXPECT_TRUE(frameUntil([&] {
    glClearColor(0.2f, 0.4f, 0.8f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return x.pixelAt(wx + 320, wy + 240) == 0x3366CC && x.pixelAt(wx + 5, wy + 475) == 0x3366CC;
  }));
}

TEST_F(Video, MinimisedWindowPresentsNothingUntilRestored) {
  Window w = x.find("_vORTAX");
  ASSERT_NE(w, 0u);
  PlatWindow *pw = interfaces.video->getHWND();
  XUnmapWindow(x.d, w);  // what a window manager does when it minimises
  XFlush(x.d);
  unsigned before = 0;
  ASSERT_TRUE(frameUntil([&] {
    unsigned now = plat_framesPresented(pw);
    bool still = now == before;
    before = now;
    return still;
  }));
  for (int i = 0; i < 20; i++) interfaces.video->showFrame();
  EXPECT_EQ(plat_framesPresented(pw), before);
  XMapWindow(x.d, w);
  XFlush(x.d);
  EXPECT_TRUE(frameUntil([&] { return plat_framesPresented(pw) > before; }));
}

TEST_F(Video, CloseRequestEndsTheShowForGood) {
  Window w = x.find("_vORTAX");
  ASSERT_NE(w, 0u);
  EXPECT_EQ(interfaces.video->done(), 0);
  x.closeRequest(w);
  EXPECT_TRUE(frameUntil([] { return interfaces.video->done() == 1; }));
  for (int i = 0; i < 5; i++) interfaces.video->showFrame();
  EXPECT_EQ(interfaces.video->done(), 1);
}

}  // namespace
