// The scene loop, the interval-marking tool and the loading screen on a real display, with keys
// pressed on the X server as the viewer presses them and a soundtrack clock of the test's own.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "render/frame.h"
#include "kplash/kplash.h"
#include "show/timeline.h"
#include "sound/ssab.h"

using namespace frame;

namespace {

// The soundtrack clock: each reading is `step` seconds after the last.
float clockNow = 0.0f, clockStep = 0.25f;
ssab_streamt *clockStream = nullptr;
float testStreamTime(ssab_streamt *stream) {
  clockStream = stream;
  float t = clockNow;
  clockNow += clockStep;
  return t;
}
void testSoundDown() { std::fprintf(stderr, "sound system down\n"); }
const SsabInterface testClock = [] {
  SsabInterface t{};
  t.getStreamTime = testStreamTime;
  t.freeSystem = testSoundDown;
  return t;
}();
int track;  // stands in for the soundtrack stream
// The loading screen is tested here without a design: a movie player with empty slots.
const KplashInterface noPlayer{};

// A scene that records the time of every frame it draws, ends when time passes `end`, and can
// do what the viewer does at a given frame.
struct Scene {
  double end = 1e9;
  int actAt = -1;
  void (*act)() = nullptr;
  std::vector<float> times;

  static void frame(void *state) {
    Scene *s = static_cast<Scene *>(state);
    s->times.push_back(interfaces.time);
    if (int(s->times.size()) - 1 == s->actAt) s->act();
  }
  unsigned run() {
    unsigned before = plat_framesPresented(interfaces.video->getHWND());
    main_runScene(frame, this, end);
    return plat_framesPresented(interfaces.video->getHWND()) - before;
  }
};

// The key reaches the window through the X server; SDL sees it at its next look.
void key(KeySym sym, bool down) {
  static Keyboard keyboard;
  keyboard.key(sym, down);
  plat_sleep(50);
}
void tapEscape() {
  key(XK_Escape, true);
  key(XK_Escape, false);
}

// A movie player whose one design uploads a texture each time it is drawn, as a design that
// shows a clip does.
designt *loadUploading(const char *) { return reinterpret_cast<designt *>(&track); }
void prepareNothing(designt *) {}
int showUploading(designt *, float) {
  solid(rgba(4, 5, 6));
  return 0;
}
const KplashInterface uploadingPlayer{showUploading, prepareNothing, loadUploading};

// A movie player that records the design frames it is asked to show, by the design's name.
std::vector<std::pair<std::string, float>> shown;
designt *loadNamed(const char *name) { return reinterpret_cast<designt *>(const_cast<char *>(name)); }
int showNamed(designt *design, float frame) {
  shown.emplace_back(reinterpret_cast<const char *>(design), frame);
  return 0;
}
const KplashInterface recordingPlayer{showNamed, prepareNothing, loadNamed};

std::vector<std::string> logLines;
void recordLine(const char *text) { logLines.push_back(text); }

class Timeline : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    open();
    interfaces.ssab = &testClock;
    interfaces.kplash = &noPlayer;
    soundStream = reinterpret_cast<ssab_streamt *>(&track);
    log_setLineHook(recordLine);
  }
  // A process that ended with a key held leaves it down on the server, for this program's next
  // test and for the next program on the display.
  void SetUp() override {
    releaseKeys();
    plat_keyState(PLAT_KEY_ESCAPE);
    plat_keyState(PLAT_KEY_SPACE);
  }
  void TearDown() override { releaseKeys(); }
  static void releaseKeys() {
    key(XK_Escape, false);
    key(XK_space, false);
  }
};

TEST_F(Timeline, EachScenesClockStartsWhereTheSceneBeforeItEndedOnTheStream) {
  Scene scene;
  scene.end = 1.1;
  unsigned presented = scene.run();
  EXPECT_EQ(clockStream, soundStream);
  EXPECT_EQ(scene.times, (std::vector<float>{0, 0.25f, 0.5f, 0.75f, 1.0f}));
  EXPECT_EQ(presented, 5u);  // the frame past the end is neither drawn nor presented
  // The next scene starts at 1.1 on the stream, not at the reading of 1.25 that ended the first:
  // its first frame stands 0.4 s into it.
  EXPECT_EQ(main_sceneStart(), 1.1f);
  Scene next;
  next.end = 0.8;
  next.run();
  EXPECT_EQ(next.times, (std::vector<float>{1.5f - 1.1f, 1.75f - 1.1f}));
  EXPECT_EQ(main_sceneStart(), float(1.1f + 0.8));
}

TEST_F(Timeline, MarkingToolWritesTheTestForTheTimeSpaceWasHeld) {
  logLines.clear();
  interfaces.time = 2.0f;
  proclickster();
  key(XK_space, true);
  interfaces.time = 2.5f;
  proclickster();
  interfaces.time = 2.75f;
  proclickster();  // still held: nothing
  key(XK_space, false);
  interfaces.time = 3.0f;
  proclickster();
  proclickster();  // no mark open: nothing
  EXPECT_EQ(logLines, (std::vector<std::string>{"\t\tif(inInterval3(25000,", "5000)){\n\n\t\t}\n"}));
}

TEST_F(Timeline, EscapeHeldAtTheStartReturnsBeforeDrawingAndEndsTheShow) {
  EXPECT_EXIT(
      {
        key(XK_Escape, true);
        Scene first;
        unsigned presented = first.run();
        key(XK_Escape, false);
        Scene later;
        later.run();
        std::exit(first.times.size() == 0 && presented == 0 && later.times.size() == 0 ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST_F(Timeline, EscapeTappedDuringAShowSkipsEveryLaterScene) {
  EXPECT_EXIT(
      {
        Scene first;
        first.actAt = 2;
        first.act = tapEscape;
        first.run();
        Scene later;
        later.run();
        std::exit(first.times.size() == 3 && later.times.empty() ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST_F(Timeline, EscapeTappedBeforeATextureUploadDuringTheShowStillEndsIt) {
  EXPECT_EXIT(
      {
        Scene first;
        first.end = 5.0;
        first.actAt = 2;
        // The tap, then what the effects plug-in does after every presented frame.
        first.act = [] {
          tapEscape();
          solid(rgba(1, 2, 3));
        };
        first.run();
        std::exit(first.times.size() == 3 ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST_F(Timeline, QuitTakenInTheLastFrameOfASceneEndsEveryLaterScene) {
  EXPECT_EXIT(
      {
        Scene first;
        first.actAt = 3;
        first.act = plat_postQuit;  // what closing the window posts
        unsigned presented = first.run();
        Scene later;
        unsigned laterPresented = later.run();
        std::exit(first.times.size() == 4 && presented == 4 && interfaces.video->done() && later.times.empty() &&
                          laterPresented == 0
                      ? 7
                      : 1);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST_F(Timeline, LoadingScreenAdvancesOneFramePerUploadedTexture) {
  PlatWindow *window = interfaces.video->getHWND();
  imaget *white = solid(rgba(255, 255, 255));
  // Before the loading screen is prepared an upload draws nothing, and Escape does not end it.
  key(XK_Escape, true);
  unsigned before = plat_framesPresented(window);
  solid(rgba(1, 2, 3));
  EXPECT_EQ(plat_framesPresented(window), before);
  key(XK_Escape, false);

  main_initLoading();
  EXPECT_EQ(interfaces.time, 0.0f);
  k3d()->RenderImage(0, 0, W, H, -1, white, 1);
  before = plat_framesPresented(window);
  solid(rgba(1, 2, 3));
  EXPECT_EQ(plat_framesPresented(window), before + 1);
  EXPECT_EQ(litPixels(), 0);  // cleared; without a DZN player nothing is drawn on it
  plat_sleep(140);
  solid(rgba(1, 2, 3));
  EXPECT_EQ(plat_framesPresented(window), before + 2);
  EXPECT_GE(interfaces.time, 0.2f);  // loading units of 700 ms
  EXPECT_LT(interfaces.time, 1.0f);

  // Retiring it draws its last frame; then uploads draw nothing, and Escape does not end it.
  main_freeLoading();
  EXPECT_EQ(plat_framesPresented(window), before + 3);
  float time = interfaces.time;
  key(XK_Escape, true);
  solid(rgba(1, 2, 3));
  key(XK_Escape, false);
  EXPECT_EQ(plat_framesPresented(window), before + 3);
  EXPECT_EQ(interfaces.time, time);
}

TEST_F(Timeline, LoadingBarFollowsTheUploadsAndIsFullInTheLastFrame) {
  interfaces.kplash = &recordingPlayer;
  shown.clear();
  main_initLoading();
  std::vector<float> times;
  for (int i = 0; i < 3; i++) {
    times.push_back(interfaces.time);
    solid(rgba(1, 2, 3));
    plat_sleep(30);
  }
  const float progress = main_loadingProgress();
  times.push_back(interfaces.time);
  main_freeLoading();
  interfaces.kplash = &noPlayer;
  // Each frame: the screen at 20 frames per loading unit, then the bar over it, a step further
  // for each upload and full in the last frame.
  ASSERT_EQ(shown.size(), 8u);
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(shown[2 * i].first, "load.dzn");
    EXPECT_FLOAT_EQ(shown[2 * i].second, times[i] * 20);
    EXPECT_EQ(shown[2 * i + 1].first, "loadbar.dzn");
  }
  EXPECT_GT(progress, 0.0f);
  EXPECT_LT(progress, 0.1f);
  for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(shown[2 * i + 1].second, 100 * progress * float(i + 1) / 3) << i;
  EXPECT_EQ(shown[7].second, 100.0f);
}

TEST_F(Timeline, AnUploadWhileTheLoadingFrameDrawsDoesNotDrawItAgain) {
  EXPECT_EXIT(
      {
        interfaces.kplash = &uploadingPlayer;
        PlatWindow *window = interfaces.video->getHWND();
        main_initLoading();
        unsigned before = plat_framesPresented(window);
        solid(rgba(1, 2, 3));
        unsigned presented = plat_framesPresented(window) - before;
        main_freeLoading();
        std::exit(presented == 1 ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST_F(Timeline, LoadingScreenFramesDoNotWaitForTheDisplaysRefresh) {
  // As the driver of a display with swap control does, presenting waits for the refresh.
  if (SDL_GL_SetSwapInterval(1) != 0) GTEST_SKIP() << "the display's driver has no swap control";
  main_initLoading();
  EXPECT_EQ(SDL_GL_GetSwapInterval(), 0);
  main_freeLoading();
  EXPECT_EQ(SDL_GL_GetSwapInterval(), 1);  // the scenes' frames wait again
}

TEST_F(Timeline, EscapeWhileLoadingShutsDownAndEndsWithStatusZero) {
  EXPECT_EXIT(
      {
        main_initLoading();
        solid(rgba(1, 2, 3));
        key(XK_Escape, true);
        solid(rgba(1, 2, 3));
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "sound system down");
}

}  // namespace
