// The video system on a real X display: window, renderer selection, messages, presentation.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

TEST(VideoDeathTest, ModeWithoutPixelsIsRefused) {
  struct Case {
    int width, height;
  } cases[] = {{0, 480}, {640, 0}, {0, 0}, {-640, 480}};
  for (const Case &c : cases) {
    EXPECT_EXIT(
        {
          startVideo();
          interfaces.video->initSystem();
          interfaces.video->setMode(c.width, c.height, 32, 0, 32);
          std::exit(0);
        },
        ::testing::ExitedWithCode(255),
        "^\\[fatal error!\\] Error 0xfffffffe in ChangeDisplaySettings\\(&dmScreenSettings,CDS_FULLSCREEN\\) "
        "\\(file video\\([0-9]+\\)\\)\n")
        << c.width << " x " << c.height;
  }
}

// Right after the mode is set the renderer has its state for the 640 x 480 frame, and the very
// first frame is presented and reaches the screen.
int stateAfterSetMode() {
  startVideo();
  interfaces.video->initSystem();
  interfaces.video->setMode(640, 480, 32, 0, 32);
  GLint depthFunc = 0, viewport[4] = {};
  glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
  interfaces.k3d->setViewport(0, 0, 16, 16);
  interfaces.k3d->resetViewport();
  glGetIntegerv(GL_VIEWPORT, viewport);
  if (depthFunc != GL_LEQUAL) return 1;
  if (viewport[2] != 640 || viewport[3] != 480) return 2;
  glClearColor(0.2f, 0.4f, 0.8f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  interfaces.video->showFrame();
  if (plat_framesPresented(interfaces.video->getHWND()) != 1) return 3;
  XConnection x;
  Window w = x.find("Glarn demo system v0.98");
  if (!w) return 4;
  int wx, wy;
  Window child;
  for (int i = 0; i < 100; i++) {
    XTranslateCoordinates(x.d, w, DefaultRootWindow(x.d), 0, 0, &wx, &wy, &child);
    if (x.pixelAt(wx + 320, wy + 240) == 0x3366CC) return 0;
    plat_sleep(20);
  }
  return 5;
}

TEST(VideoDeathTest, RendererStateAndFirstFrameRightAfterSetMode) {
  EXPECT_EXIT(std::exit(stateAfterSetMode()), ::testing::ExitedWithCode(0), "");
}

// A stop signal ends the show as closing the window does: a sleep in progress ends, and the next
// frames take the close request ahead of whatever else is waiting.
int runUntilStopped(int signalPipe) {
  startVideo();
  interfaces.video->initSystem();
  interfaces.video->setMode(640, 480, 32, 0, 32);
  for (int i = 0; i < 10; i++) interfaces.video->showFrame();
  if (write(signalPipe, "s", 1) != 1) return 1;
  plat_sleep(60000);
  int frames = 0;
  while (!interfaces.video->done() && frames < 100) {
    interfaces.video->showFrame();
    frames++;
  }
  return frames <= 2 ? 0 : 2;
}

TEST(VideoDeathTest, StopSignalsEndTheShowLikeAClosedWindow) {
  for (int sig : {SIGTERM, SIGINT}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      _exit(runUntilStopped(fds[1]));
    }
    close(fds[1]);
    char c;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    close(fds[0]);
    plat_sleep(100);
    kill(child, sig);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 200 && ended == 0; i++) {
      plat_sleep(100);
      ended = waitpid(child, &status, WNOHANG);
    }
    if (ended == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "signal " << sig << ": still sleeping 20 s later";
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "signal " << sig << ", status " << status;
  }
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

// A window of the frame's size is drawn into straight; once the window is given another size the
// frame is scaled onto it with bars, in frame pixels still; back at the frame's size it is drawn
// into straight again.
int resizedWindowFrame() {
  startVideo();
  interfaces.video->initSystem();
  interfaces.video->setMode(640, 480, 32, 0, 32);
  XConnection x;
  Window w = x.find("Glarn demo system v0.98");
  if (!w) return 1;
  int wx, wy;
  Window child;
  XTranslateCoordinates(x.d, w, DefaultRootWindow(x.d), 0, 0, &wx, &wy, &child);
  auto drawing = [] {
    GLint target = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &target);
    glClearColor(0.2f, 0.4f, 0.8f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return target;
  };
  if (!frameUntil([&] { return drawing() == 0 && x.pixelAt(wx + 5, wy + 475) == 0x3366CC; })) return 2;
  XResizeWindow(x.d, w, 1000, 480);
  XFlush(x.d);
  bool scaled = frameUntil([&] {
    return drawing() != 0 && x.pixelAt(wx + 185, wy + 240) == 0x3366CC && x.pixelAt(wx + 814, wy + 240) == 0x3366CC &&
           x.pixelAt(wx + 170, wy + 240) == 0 && x.pixelAt(wx + 830, wy + 240) == 0;
  });
  uint8_t corner[4] = {};
  interfaces.k3d->GetBuffer(639, 479, 1, 1, corner);
  if (!scaled) return 3;
  if (corner[2] != 51) return 4;
  XResizeWindow(x.d, w, 640, 480);
  XFlush(x.d);
  return frameUntil([&] { return drawing() == 0 && x.pixelAt(wx + 635, wy + 5) == 0x3366CC; }) ? 0 : 5;
}

TEST(VideoDeathTest, WindowOfTheFrameSizeIsDrawnIntoAndAnyOtherSizeGetsTheFrameScaled) {
  EXPECT_EXIT(std::exit(resizedWindowFrame()), ::testing::ExitedWithCode(0), "");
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
  k3d_closeRenderer();  // does nothing: the renderer stays selected and running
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
