// The scene scripts against recording tables and a clock of the test's own: what each scene
// loads, what it draws in each frame (the capture cycles, the stacks' rectangles and alphas,
// cameras and overlays), when it ends, and that every capture is deleted within its frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "show/scenes.h"
#include "tests/show/recorder.h"

using namespace rec;

namespace {

class Scenes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    install();
    // Scene 4 needs an OpenGL context; the display test loads it.
    main_initScene1();
    main_initScene2();
    main_initScene3();
    main_initScene5();
    main_initScene6();
    main_initScene7();
    main_initScene8();
  }
  void SetUp() override {
    faults.clear();
    liveCaptures.clear();
  }
  void TearDown() override {
    EXPECT_TRUE(liveCaptures.empty()) << "a capture outlived its scene";
    EXPECT_EQ(faults, std::vector<std::string>{});
  }
};

// The ops of a list of calls, runs of one op written as op*n.
std::string shape(const std::vector<Call> &list) {
  std::string out;
  for (size_t i = 0; i < list.size();) {
    size_t j = i;
    while (j < list.size() && list[j].op == list[i].op) j++;
    if (!out.empty()) out += ' ';
    out += list[i].op;
    if (j - i > 1) out += '*' + std::to_string(j - i);
    i = j;
  }
  return out;
}

std::vector<std::string> drawn(const std::vector<Call> &list, const std::string &op) {
  std::vector<std::string> out;
  for (const Call &c : only(list, op)) out.push_back(nameOf(c.object));
  return out;
}

// The frame presented at scene time t.
const Frame &at(const std::vector<Frame> &fs, float t) {
  for (const Frame &f : fs)
    if (std::fabs(f.time - t) < 1e-4f) return f;
  static const Frame none{};
  ADD_FAILURE() << "no frame at " << t;
  return none;
}

float weight(int i) { return i == 30 ? 0.99f : float(2.5 * 0.37037037037037035 * (std::exp(1.0 / std::abs(30 - i)) - 1)); }

TEST_F(Scenes, InitialisersLoadEachScenesDataAndSetItsParameters) {
  // Recorded in SetUpTestSuite by the initialisers 1, 2, 3, 5, 6, 7, 8.
  const std::vector<std::string> expected = {
      "k3d s1.k3d", "init s1.k3d", "image zzzz.tga", "texture zzzz.tga", "image plackpixel.tga",
      "texture plackpixel.tga", "dzn glarn.dzn", "prepare glarn.dzn",
      "k3d sun.k3d", "init sun.k3d", "image white.tga", "texture white.tga", "dzn qfx.dzn", "prepare qfx.dzn",
      "dzn splash.dzn", "prepare splash.dzn",
      "k3d s5_1.k3d", "init s5_1.k3d", "k3d s5_2.k3d", "init s5_2.k3d", "k3d s5_3.k3d", "init s5_3.k3d",
      "dzn collapse_bg.dzn", "prepare collapse_bg.dzn", "dzn collapse.dzn", "prepare collapse.dzn",
      "k3d s7.k3d", "init s7.k3d", "k3d s7_1.k3d", "init s7_1.k3d", "image envcity2.tga",
      "texture envcity2.tga", "dzn fx.dzn", "prepare fx.dzn",
      "k3d ezh.k3d", "init ezh.k3d", "dzn new.dzn", "prepare new.dzn", "dzn shad2.dzn", "prepare shad2.dzn",
      "image BLUEMA_2.jpg", "texture BLUEMA_2.jpg",
      "k3d s3.k3d", "init s3.k3d", "dzn nothing.dzn", "prepare nothing.dzn", "dzn zx.dzn", "prepare zx.dzn",
      "k3d final_zlo.K3D", "init final_zlo.K3D", "dzn t.dzn", "prepare t.dzn", "dzn noise.dzn",
      "prepare noise.dzn"};
  EXPECT_EQ(loads, expected);
  struct Expect {
    const char *name;
    float speed;
  };
  const Expect scenes[] = {{"s1.k3d", 0.6f}, {"sun.k3d", 1},  {"s5_1.k3d", 0.5f}, {"s5_2.k3d", 0.5f},
                           {"s5_3.k3d", 0.5f}, {"s7.k3d", 0.5f}, {"s7_1.k3d", 0.5f}, {"ezh.k3d", 1},
                           {"s3.k3d", 1},      {"final_zlo.K3D", 1}};
  for (const Expect &e : scenes) {
    const scenet *scene = nullptr;
    for (auto &[p, n] : names)
      if (n == e.name) scene = static_cast<const scenet *>(p);
    ASSERT_NE(scene, nullptr) << e.name;
    EXPECT_EQ(scene->speed, e.speed) << e.name;
    EXPECT_EQ(scene->frameOffset, 0.0f) << e.name;
    EXPECT_STREQ(scene->camera.get(), "Camera01") << e.name;
    // The name lies in the static heap, which the scene records' pointers may reach.
    EXPECT_NE(scene->camera.offset, 0u);
  }
}

TEST_F(Scenes, CaptureCyclesDrawTheirPassesInOrderAndDeleteEveryCaptureInTheFrame) {
  struct Case {
    void (*scene)();
    float time;
    const char *shape;
    std::vector<std::string> scenes, designs;
    std::vector<float> rows;  // of each capture's rectangle, all 256 columns wide
  };
  // A zoom stack is drawn into the corner's lower 128 rows, a shift stack into as many rows as
  // the capture it copies; each stack is captured from where it was drawn.
  const Case cases[] = {
      {main_scene1, 20.0f,
       "clear clearz view scene capture clear clearz view image*120 delete capture clear clearz view image*29 "
       "delete capture clear clearz reset image delete image dzn",
       {"s1.k3d"}, {"glarn.dzn"}, {256, 128, 128}},
      {main_scene3, 5.0f,
       "clear clearz view dzn scene*3 dzn capture clear clearz view image*113 delete capture clear clearz reset dzn "
       "scene*2 dzn image delete",
       {"s5_1.k3d", "s5_2.k3d", "s5_3.k3d", "s5_2.k3d", "s5_3.k3d"},
       {"collapse_bg.dzn", "collapse.dzn", "collapse_bg.dzn", "collapse.dzn"}, {256, 128}},
      {main_scene5, 5.0f,
       "clear clearz view scene capture clear clearz view image*116 delete capture clear clearz reset scene*2 image "
       "delete dzn",
       {"s7.k3d", "s7_1.k3d", "s7.k3d"}, {"fx.dzn"}, {256, 128}},
      {main_scene7, 5.0f,
       "clear clearz view scene capture clear clearz view image*60 delete capture clear clearz reset image delete dzn",
       {"s3.k3d"}, {"nothing.dzn"}, {256, 256}},
      {main_scene8, 5.0f,
       "clear clearz view scene capture clear clearz view image*116 delete capture clear clearz reset scene image "
       "delete dzn",
       {"final_zlo.K3D", "final_zlo.K3D"}, {"t.dzn"}, {256, 128}},
  };
  for (const Case &c : cases) {
    auto fs = play(c.scene, {c.time});
    ASSERT_EQ(fs.size(), 2u);
    const std::vector<Call> &calls = fs[1].calls;
    EXPECT_EQ(shape(calls), c.shape) << c.time;
    EXPECT_EQ(drawn(calls, "scene"), c.scenes);
    EXPECT_EQ(drawn(calls, "dzn"), c.designs);
    // The scene is drawn into the 256 x 256 corner; each capture takes the corner its pass drew
    // into. The first capture is what the first stack copies, the last what covers the frame.
    auto view = only(calls, "view"), captures = only(calls, "capture"), images = only(calls, "image");
    EXPECT_EQ(std::vector<float>(view[0].f, view[0].f + 4), (std::vector<float>{0, 0, 256, 256}));
    ASSERT_EQ(captures.size(), c.rows.size());
    for (size_t k = 0; k < captures.size(); k++) {
      EXPECT_EQ(std::vector<float>(captures[k].f, captures[k].f + 4), (std::vector<float>{0, 0, 256, c.rows[k]}));
      if (k > 0) {
        EXPECT_EQ(std::vector<float>(view[k].f, view[k].f + 4), (std::vector<float>{0, 0, 256, c.rows[k]}));
      }
    }
    EXPECT_EQ(images.front().texture, captures[0].texture);
    const Call &cover = c.scene == main_scene1 ? images[images.size() - 2] : images.back();
    EXPECT_EQ(cover.texture, captures.back().texture);
    // Scene 1's shift stack is drawn in its corner too, and its capture stretched over the frame
    // the right way up (a capture's first row is the frame's bottom one).
    const std::vector<float> whole = c.scene == main_scene1 ? std::vector<float>{0, 480, 640, -480}
                                                            : std::vector<float>{0, 0, 640, 480};
    EXPECT_EQ(std::vector<float>(cover.f, cover.f + 4), whole);
  }
}

TEST_F(Scenes, ZoomStacksEnlargeEachCopyBySteppedMarginsWithFadingAlphas) {
  struct Case {
    void (*scene)();
    float (*step)(int);
    float (*alpha)(int);
    int mode;
    bool (*left)(int);  // the copies left out, which cannot change the frame
  };
  const Case cases[] = {
      // Scene 1's first frame uses the blur factor 0.2: copy 26 has no width, copy 42 no height.
      {main_scene1, [](int i) { return float(i - 90) / 0.2f; }, [](int i) { return 1 - i / 120.0f; }, 1,
       [](int i) { return i == 26 || i == 42; }},
      // Scene 3 starts with the factor 0.5; the next frame takes 1 + 0.9 sin(time) of this one.
      // From copy 113 on, the alphas are below half a step of the 8-bit frame and add nothing.
      {main_scene3, [](int i) { return i * 0.5f; }, [](int i) { return (1 - i / 120.0f) / 30; }, 0,
       [](int i) { return i >= 113; }},
      {main_scene5, [](int i) { return 4.0f * i; }, [](int i) { return (1 - i / 120.0f) * 0.05f; }, 0,
       [](int i) { return i >= 116; }},
      {main_scene8, [](int i) { return 5.0f * i; }, [](int i) { return (1 - i / 120.0f) * 0.05f; }, 0,
       [](int i) { return i >= 116; }},
  };
  for (const Case &c : cases) {
    auto fs = play(c.scene, {});
    auto images = only(fs[0].calls, "image");
    size_t n = 0;
    for (int i = 0; i < 120; i++) {
      if (c.left(i)) continue;
      ASSERT_LT(n, images.size());
      float s = c.step(i);
      const float *r = images[n].f;
      EXPECT_NEAR(r[0], -s, 1e-3f * (1 + std::fabs(s))) << i;
      EXPECT_NEAR(r[1], -s, 1e-3f * (1 + std::fabs(s))) << i;
      EXPECT_NEAR(r[2], 640 + 2 * s, 1e-3f * (1 + std::fabs(s))) << i;
      EXPECT_NEAR(r[3], 480 + 2 * s, 1e-3f * (1 + std::fabs(s))) << i;
      EXPECT_NEAR(r[4], c.alpha(i), 1e-6f) << i;
      EXPECT_EQ(images[n].mode, c.mode);
      n++;
    }
    // What follows the stack draws another texture than the stack's.
    ASSERT_LT(n, images.size());
    EXPECT_NE(images[n].texture, images[0].texture);
  }
  // Scene 3's second frame: step i * k with k = 1 + 0.9 sin(1.0) from the first.
  auto fs = play(main_scene3, {1.0f, 2.0f});
  float k = 1 + 0.9f * std::sin(1.0f);
  auto images = only(fs[2].calls, "image");
  EXPECT_NEAR(images[100].f[0], -100 * k, 1e-3f);
  EXPECT_NEAR(images.back().f[4], k, 1e-6f);
}

TEST_F(Scenes, SceneOneBlursOnItsAccentsRestartsItsDesignAndFadesIn) {
  // The zoom step of a frame uses the blur factor of its own time: the first frame inside a
  // window blurs, the first past it does not, whatever the frame before was.
  struct Blur {
    float time, blur;
  };
  const Blur blurs[] = {{18.5f, 0.2f}, {18.72f, 0.05f}, {19.58f, 0.05f}, {19.62f, 0.2f}, {19.9f, 0.02f}, {26.5f, 0.04f}};
  std::vector<float> blurTimes;
  for (Blur b : blurs) blurTimes.push_back(b.time);
  auto blurred = play(main_scene1, blurTimes);
  for (Blur b : blurs)
    EXPECT_NEAR(only(at(blurred, b.time).calls, "image")[0].f[0], 90 / b.blur, 1e-3f * 90 / b.blur) << b.time;
  auto fs = play(main_scene1, steps(0.01f, 30.0f, 0.01f));
  // The shift stack: copy i at (i - 45) / f, f = time * 0.04 before 25 s. Copy 31's alpha is
  // above 1: laid over the frame, it covers every pixel of copies 0 to 30 that is on the frame,
  // which are left out. At 1 s copies 0 to 19 lie wholly off the frame too.
  for (float time : {1.0f, 10.0f}) {
    auto frame = only(at(fs, time).calls, "image");
    ASSERT_EQ(frame.size(), 118u + 29u + 2u) << time;
    for (int i = 31; i < 60; i++) {
      const Call &c = frame[118 + i - 31];
      EXPECT_NEAR(c.f[0], (i - 45) / (time * 0.04f), 1e-3f) << i;
      EXPECT_NEAR(c.f[4], weight(i), 1e-6f) << i;
      EXPECT_EQ(c.mode, 1);
    }
  }
  // The fade picture: opaque at 0, transparent from 25 s on; the first frame has no shift copies.
  auto fade = [&](const Frame &f) { return only(f.calls, "image").back(); };
  EXPECT_EQ(nameOf(fade(fs[0]).object), "plackpixel.tga");
  EXPECT_EQ(fade(fs[0]).f[4], 1.0f);
  EXPECT_EQ(only(fs[0].calls, "image").size(), 118u + 2u);
  EXPECT_NEAR(fade(at(fs, 10.0f)).f[4], 0.6f, 1e-5f);
  EXPECT_EQ(fade(at(fs, 25.5f)).f[4], 0.0f);
  // The design shows only inside a blur window, from its first frame at each window's start.
  struct Design {
    float time, windowStart;  // -1: no design
  };
  for (Design d : {Design{10.0f, -1}, Design{18.8f, 18.7f}, Design{19.0f, 18.7f}, Design{19.7f, -1},
                   Design{19.9f, 19.8f}, Design{26.0f, -1}}) {
    auto design = only(at(fs, d.time).calls, "dzn");
    if (d.windowStart < 0) {
      EXPECT_TRUE(design.empty()) << d.time;
      continue;
    }
    ASSERT_EQ(design.size(), 1u) << d.time;
    EXPECT_EQ(nameOf(design[0].object), "glarn.dzn");
    // From the last frame before the window, at 25 frames a second.
    EXPECT_GE(design[0].f[0], (d.time - d.windowStart - 0.001f) * 25) << d.time;
    EXPECT_LE(design[0].f[0], (d.time - d.windowStart + 0.011f) * 25) << d.time;
  }
}

TEST_F(Scenes, SceneTwoCutsBetweenItsCamerasAndRestartsTheSplashWhenTheViewLeavesTheFirst) {
  struct Case {
    float time;
    const char *camera;
    float leftFirst;  // when the view last left Camera01; -1: no splash
  };
  // Camera03 hands over to Camera05 directly, so the splash runs on across that cut.
  const Case cases[] = {{0.5f, "Camera01", -1},        {2.5f, "Camera02", 2.3585f},  {3.0f, "Camera02", 2.3585f},
                        {4.2f, "Camera01", -1},        {4.6f, "Camera03", 4.5071f},  {6.7f, "Camera05", 4.5071f},
                        {10.0f, "Camera01", -1},       {11.4f, "Camera04", 11.3479f}, {13.7f, "Camera03", 13.6404f},
                        {16.0f, "Camera02", 15.9247f}, {17.0f, "Camera02", 15.9247f}, {18.0f, "Camera01", -1}};
  auto fs = play(main_scene2, steps(0.01f, 19.0f, 0.01f));
  EXPECT_NEAR(fs.back().time, 18.14f, 0.006f);
  for (const Case &c : cases) {
    const Frame &f = at(fs, c.time);
    auto scenes = only(f.calls, "scene");
    ASSERT_EQ(scenes.size(), 1u);
    EXPECT_EQ(scenes[0].camera, c.camera) << c.time;
    // The sun runs at 0.65 of the clock.
    EXPECT_NEAR(scenes[0].f[0], c.time * 0.65f, 1e-4f);
    auto designs = only(f.calls, "dzn");
    ASSERT_EQ(designs.size(), c.leftFirst < 0 ? 1u : 2u) << c.time;
    EXPECT_EQ(nameOf(designs[0].object), "qfx.dzn");
    EXPECT_NEAR(designs[0].f[0], c.time * 25, 1e-2f);
    if (c.leftFirst >= 0) {
      // From the last frame with Camera01, at 50 frames a second.
      EXPECT_EQ(nameOf(designs[1].object), "splash.dzn");
      EXPECT_GE(designs[1].f[0], (c.time - c.leftFirst) * 50 - 0.01f) << c.time;
      EXPECT_LE(designs[1].f[0], (c.time - c.leftFirst + 0.0101f) * 50) << c.time;
    }
  }
}

TEST_F(Scenes, CamerasAndOverlaysSetInAWindowStayAfterItCloses) {
  struct Case {
    float time;
    const char *camera;   // drawn in the frame after the one at `time`
    const char *overlay;  // drawn in the frame at `time`; null: scene 6 has none
  };
  const std::vector<Case> scene6 = {{3.0f, "Camera01", nullptr}, {4.0f, "Camera02", nullptr},
                                    {8.0f, "Camera02", nullptr}, {8.5f, "Camera03", nullptr},
                                    {12.0f, "Camera04", nullptr}, {14.2f, "Camera03", nullptr},
                                    {18.0f, "Camera03", nullptr}};
  const std::vector<Case> scene7 = {{10.0f, "Camera01", "nothing.dzn"}, {11.0f, "Camera03", "nothing.dzn"},
                                    {17.0f, "Camera03", "nothing.dzn"}, {17.5f, "Camera02", "zx.dzn"},
                                    {26.0f, "Camera02", "zx.dzn"}, {26.5f, "Camera02", "zx.dzn"}};
  using Script = void (*)();
  for (auto [scene, cases] : {std::pair<Script, std::vector<Case>>{main_scene6, scene6}, {main_scene7, scene7}}) {
    std::vector<float> t;
    for (const Case &c : cases) t.push_back(c.time);
    auto fs = play(scene, t);
    ASSERT_EQ(fs.size(), cases.size() + 1);
    for (size_t i = 0; i + 1 < cases.size(); i++) {
      EXPECT_EQ(only(fs[i + 2].calls, "scene").at(0).camera, cases[i].camera) << cases[i].time;
      if (cases[i].overlay) {
        EXPECT_EQ(drawn(fs[i + 1].calls, "dzn").at(0), cases[i].overlay) << cases[i].time;
      }
    }
  }
  // Scene 6 draws its scene and design at full size, nothing captured.
  auto fs = play(main_scene6, {1.0f});
  EXPECT_EQ(shape(fs[1].calls), "clear clearz scene dzn");
  EXPECT_NEAR(only(fs[1].calls, "dzn")[0].f[0], 25.0f, 1e-4f);
  // Scene 7's shift stack: copy i at 2i - 90 with a fifth of the weights, added.
  auto images = only(play(main_scene7, {})[0].calls, "image");
  for (int i = 0; i < 60; i++) {
    EXPECT_EQ(images[i].f[0], float(2 * i - 90));
    EXPECT_NEAR(images[i].f[4], 0.2f * weight(i), 1e-6f);
    EXPECT_EQ(images[i].mode, 0);
  }
}

TEST_F(Scenes, SceneFivePulsesTheSphereAndIgnoresTriggersWhileItGrows) {
  // Frames every 0.05 s; the scale drawn in a frame is the one set at the end of the frame before.
  auto fs = play(main_scene5, steps(0.05f, 20.0f, 0.05f));
  auto scaleAt = [&](float t) {
    const Frame &f = at(fs, t);
    return only(f.calls, "scene").at(0).sphere;
  };
  EXPECT_NEAR(scaleAt(3.75f), 0.918f, 1e-6f);
  // The trigger window opens at 3.7819: the frame at 3.80 starts the pulse.
  EXPECT_NEAR(scaleAt(3.85f), 0.918f, 1e-6f);
  EXPECT_NEAR(scaleAt(3.90f), 0.918f + 0.05f * 0.04f, 1e-5f);
  EXPECT_NEAR(scaleAt(6.10f), 0.918f + 2.25f * 0.04f, 1e-5f);  // the trigger at 6.0718 is ignored
  EXPECT_NEAR(scaleAt(7.10f), 0.918f + 3.25f * 0.04f, 1e-5f);
  EXPECT_NEAR(scaleAt(7.20f), 0.918f, 1e-6f);  // past 1.05 it snaps back
  EXPECT_NEAR(scaleAt(8.45f), 0.918f + 0.05f * 0.04f, 1e-5f);  // the next pulse from 8.35
  float largest = 0;
  for (const Frame &f : fs) largest = std::max(largest, only(f.calls, "scene")[0].sphere);
  EXPECT_LE(largest, 1.05f);
  EXPECT_GT(largest, 1.04f);
  // The small pass draws the sphere without lights, the full-size pass with the city mapped on
  // it; both are restored afterwards.
  auto scenes = only(fs[10].calls, "scene");
  ASSERT_EQ(scenes.size(), 3u);
  EXPECT_EQ(scenes[0].lights, 0);
  EXPECT_EQ(scenes[0].firstTexture, sceneTextureHandle);
  EXPECT_EQ(scenes[2].lights, sceneLights);
  EXPECT_NE(scenes[2].firstTexture, sceneTextureHandle);
  EXPECT_EQ(only(fs[11].calls, "scene")[0].firstTexture, sceneTextureHandle);
  const scenet *sphere = static_cast<const scenet *>(scenes[0].object);
  EXPECT_EQ(sphere->lists->numLights, sceneLights);
}

TEST_F(Scenes, SceneEightAddsNoiseInItsWindowsAndFadesOutAfterTheLast) {
  struct Case {
    float time;
    bool noise;
    float fade;  // -1: no fade picture
  };
  const Case cases[] = {{9.0f, false, -1},  {9.1f, true, -1},   {9.8f, false, -1}, {10.5f, true, -1},
                        {17.0f, true, -1},  {18.5f, false, -1}, {21.4f, true, 0}, {22.4f, true, 0},
                        {22.6f, false, 0.2f * 0.25f}, {24.4f, false, 2.0f * 0.25f}, {26.5f, false, 4.1f * 0.25f}};
  std::vector<float> t;
  for (const Case &c : cases) t.push_back(c.time);
  auto fs = play(main_scene8, t);
  for (const Case &c : cases) {
    const Frame &f = at(fs, c.time);
    auto designs = drawn(f.calls, "dzn");
    EXPECT_EQ(designs, c.noise ? (std::vector<std::string>{"t.dzn", "noise.dzn"}) : (std::vector<std::string>{"t.dzn"}))
        << c.time;
    const Call &last = only(f.calls, "image").back();
    if (c.fade < 0) {
      EXPECT_NE(nameOf(last.object), "plackpixel.tga") << c.time;
    } else {
      EXPECT_EQ(nameOf(last.object), "plackpixel.tga") << c.time;
      EXPECT_NEAR(last.f[4], c.fade, 1e-5f) << c.time;
      EXPECT_EQ(last.mode, 1);
    }
  }
}

TEST_F(Scenes, EachSceneEndsAtTheFirstFramePastItsEndTime) {
  struct Case {
    void (*scene)();
    float end;
  };
  const Case cases[] = {{main_scene1, 37.0f},    {main_scene2, 18.1439f}, {main_scene3, 18.4076f},
                        {main_scene5, 20.9024f}, {main_scene7, 26.9265f}, {main_scene6, 18.1726f},
                        {main_scene8, 26.5603f}};
  for (const Case &c : cases) {
    const double start = main_sceneStart();
    auto fs = play(c.scene, steps(0.02f, 40.0f, 0.02f));
    ASSERT_FALSE(fs.empty());
    EXPECT_LE(fs.back().time, c.end) << c.end;
    EXPECT_GT(fs.back().time, c.end - 0.0201f) << c.end;
    // The frame past the end draws nothing, and the next scene's clock starts at the end.
    EXPECT_TRUE(calls.empty()) << c.end;
    EXPECT_NEAR(main_sceneStart() - start, c.end, 1e-4) << c.end;
    // A frame that jumps over a whole end window still ends the scene.
    EXPECT_EQ(play(c.scene, {c.end - 0.5f, c.end + 2.0f}).size(), 2u) << c.end;
  }
}

TEST_F(Scenes, AClosedWindowEndsEverySceneBeforeItDraws) {
  windowDone = 1;
  for (void (*scene)() : {main_scene1, main_scene2, main_scene3, main_scene5, main_scene7, main_scene6, main_scene8}) {
    EXPECT_TRUE(play(scene, {1.0f}).empty());
    EXPECT_TRUE(calls.empty());
  }
  windowDone = 0;
}

TEST_F(Scenes, SceneFourWithoutTheThreeDimensionalTextureEntryPointIsFatal) {
  EXPECT_EXIT(
      {
        setenv("GLARN_MESSAGEBOX", "stderr", 1);
        main_initScene4();
      },
      ::testing::ExitedWithCode(255), "fatal error!.*No Geforce3 - No Demo!");
}

}  // namespace
