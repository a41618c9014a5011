// The show's scenes and designs drawn through the OpenGL renderer as the scripts draw them: every
// camera each script switches to shows something at several times of its scene, the glows flare on
// the music, and every design played at its script's rate shows something. With
// GLARN_CONTENT_SHOTS set to a folder, each view is also saved there as a PPM picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "content/score.h"
#include "content/showtime.h"
#include "core/video.h"
#include "engine/engine.h"
#include "kplash/kplash.h"
#include "media/effect.h"
#include "platform/platform.h"
#include "render/k3d.h"
#include "show/scenes.h"
#include "show/timeline.h"
#include "tests/content/datafolder.h"

namespace {

constexpr int W = 640, H = 480;

std::string boxes;
void recordBox(const char *title, const char *text) { boxes += std::string(title) + ": " + text + "\n"; }

char *staticCopy(const char *text) {
  size_t n = std::strlen(text) + 1;
  char *copy = static_cast<char *>(interfaces.mem->malloc(int32_t(n)));
  std::memcpy(copy, text, n);
  return copy;
}

class Scenes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    plat_setMessageBoxHook(recordBox);
    openDataFolder();
    interfaces.video->initSystem();
    interfaces.video->setMode(W, H, 32, 0, 32);
    interfaces.effect->init();
    for (int i = 0; i < 4; i++) interfaces.video->showFrame();
  }
};

int litPixels(std::vector<uint32_t> &buffer) {
  interfaces.k3d->GetBuffer(0, 0, W, H, buffer.data());
  int n = 0;
  for (uint32_t p : buffer) n += (p & 0xF0F0F0) != 0;
  return n;
}

void save(const std::vector<uint32_t> &buffer, const std::string &name) {
  const char *folder = std::getenv("GLARN_CONTENT_SHOTS");
  if (!folder) return;
  FILE *f = std::fopen((std::string(folder) + "/" + name + ".ppm").c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P6 %d %d 255\n", W, H);
  for (int y = H - 1; y >= 0; y--)
    for (int x = 0; x < W; x++) {
      const uint8_t *p = reinterpret_cast<const uint8_t *>(&buffer[size_t(y) * W + x]);
      std::fputc(p[2], f), std::fputc(p[1], f), std::fputc(p[0], f);
    }
  std::fclose(f);
}

TEST_F(Scenes, EveryCameraOfEveryScriptShowsTheScene) {
  std::vector<uint32_t> buffer(W * H);
  for (const SceneFile &view : sceneFiles()) {
    scenet *scene = interfaces.engine->loadK3d(view.file);
    ASSERT_TRUE(scene) << view.file;
    interfaces.engine->initScene(scene);
    scene->speed = view.rate;
    scene->frameOffset = 0;
    double length = showtime::scenes()[size_t(view.position)].length;
    for (const char *camera : view.cameras) {
      scene->camera = staticCopy(camera);
      for (double at : {0.1, 0.5, 0.9}) {
        interfaces.time = float(length * at);
        interfaces.k3d->ClearBuffer();
        interfaces.k3d->ClearZBuffer();
        interfaces.engine->showScene(scene);
        int lit = litPixels(buffer);
        EXPECT_GT(lit, W * H / 50) << view.file << " " << camera << " at " << interfaces.time << " s";
        save(buffer, std::string(view.file) + "-" + camera + "-" + std::to_string(int(at * 10)));
        interfaces.video->showFrame();
      }
    }
  }
  EXPECT_EQ(boxes, "");
}

// The glows of the opening flare on the intro's chords and bell notes (every fourth beat up to
// beat 32), and the finale's on the script's noise bursts: the frame a scene frame after is
// brighter than the one a scene frame before. The glows are billboards, which the renderers draw
// at one size whatever their node's scale.
TEST_F(Scenes, GlowsFlareOnTheMusic) {
  std::vector<double> intro;
  for (int beat = 4; beat <= 32; beat += 4) intro.push_back(score::beatTime(beat));
  std::vector<double> bursts;
  for (const showtime::Event &e : showtime::scenes()[7].events) bursts.push_back(e.time);
  const struct {
    const char *file;
    float rate;
    std::vector<double> times;
  } flares[] = {{"s1.k3d", 0.6f, intro}, {"final_zlo.K3D", 1.0f, bursts}};
  std::vector<uint32_t> buffer(W * H);
  for (const auto &f : flares) {
    scenet *scene = interfaces.engine->loadK3d(f.file);
    ASSERT_TRUE(scene) << f.file;
    interfaces.engine->initScene(scene);
    scene->speed = f.rate;
    scene->frameOffset = 0;
    scene->startTime = 0;
    scene->camera = staticCopy("Camera01");
    auto brightness = [&](double at) {
      interfaces.time = float(at);
      interfaces.k3d->ClearBuffer();
      interfaces.k3d->ClearZBuffer();
      interfaces.engine->showScene(scene);
      interfaces.k3d->GetBuffer(0, 0, W, H, buffer.data());
      interfaces.video->showFrame();
      double sum = 0;
      for (uint32_t p : buffer) sum += (p & 0xFF) + (p >> 8 & 0xFF) + (p >> 16 & 0xFF);
      return sum;
    };
    const double frame = 1 / (30.0 * f.rate);
    for (double at : f.times) EXPECT_GT(brightness(at + frame), brightness(at - frame) * 1.15) << f.file << " at " << at << " s";
  }
  EXPECT_EQ(boxes, "");
}

// The loading screen's bar comes to its end with the last texture that the scene initialisers
// upload: its length is the count of the show's loading uploads.
TEST_F(Scenes, LoadingBarIsFullWithTheLastUploadOfTheScenes) {
  EXPECT_EXIT(
      {
        main_initLoading();
        main_initScenes();
        const float progress = main_loadingProgress();
        main_freeLoading();
        std::fprintf(stderr, "the bar at %.4f of its length\n", progress);
        std::exit(progress == 1.0f && boxes.empty() ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "the bar at 1.0000 of its length");
}

// Every design the scripts and the loading screen show, played from where its script first shows it
// (its frame 0 for most) at its script's rate (design frames a second) by the system's movie player: each shows something
// at the times given (seconds of its scene). The one the scripts load and never draw only loads
// and prepares.
TEST_F(Scenes, EveryDesignDrawsAtItsScriptsRate) {
  struct Shown {
    const char *file;
    float rate;
    std::vector<float> times;  // empty: the design is never drawn
    float from = 0;            // the scene time at which the script first shows it
  };
  const Shown designs[] = {
      {"load.dzn", 20 / 0.7f, {0.5f, 2}},   {"loadbar.dzn", 100, {0.5f, 1}},  {"glarn.dzn", 25, {0.1f, 0.4f}},    {"splash.dzn", 50, {0.05f, 0.15f}},
      {"qfx.dzn", 25, {0.5f, 3, 9}},        {"collapse_bg.dzn", 1, {1, 9, 17}}, {"collapse.dzn", 25, {1, 9}},
      {"greets.dzn", 25, {2, 9, 15}},       {"fx.dzn", 25, {1, 10}},            {"zx.dzn", 25, {17.5f, 25}, 17.23f},
      {"new.dzn", 25, {1, 9}},              {"t.dzn", 25, {24, 26}},            {"noise.dzn", 25, {9.2f, 9.6f}, 9.07f},
      {"nothing.dzn", 25, {1, 12, 16}},     {"shad2.dzn", 25, {}},
  };
  std::vector<uint32_t> buffer(W * H);
  // Plays the design on from scene time t up to `at`, presenting every frame but the last.
  auto play = [](designt *design, float rate, float &t, float at) {
    for (; t <= at; t += 1 / 25.0f) {
      interfaces.time = t;
      interfaces.k3d->ClearBuffer();
      interfaces.k3d->ClearZBuffer();
      interfaces.kplash->showDZN(design, t * rate);
      if (t + 1 / 25.0f <= at) interfaces.video->showFrame();
    }
  };
  for (const Shown &shown : designs) {
    designt *design = interfaces.kplash->loadDZN(shown.file);
    ASSERT_TRUE(design) << shown.file;
    interfaces.kplash->prepareDZN(design);
    float t = shown.from;
    for (float at : shown.times) {
      play(design, shown.rate, t, at);
      const int lit = litPixels(buffer);
      EXPECT_GT(lit, W * H / 400) << shown.file << " at " << at << " s";
      save(buffer, std::string(shown.file) + "-" + std::to_string(int(at * 10)));
      interfaces.video->showFrame();
      // Started late, it lights as much of the frame as when played from its first frame (what
      // flickers may differ in its pattern, not in its extent).
      if (shown.from > 0 && at == shown.times.front()) {
        designt *again = interfaces.kplash->loadDZN(shown.file);
        interfaces.kplash->prepareDZN(again);
        float fromStart = 0;
        play(again, shown.rate, fromStart, at);
        EXPECT_NEAR(litPixels(buffer), lit, W * H / 400) << shown.file << " at " << at << " s, played from its start";
        interfaces.video->showFrame();
      }
    }
  }
  EXPECT_EQ(boxes, "");
}

}  // namespace
