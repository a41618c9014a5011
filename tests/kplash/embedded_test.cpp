// Sprites that embed a video clip, a K3D scene or an effect, drawn through the system's own clip
// library, scene engine and effects manager on the display.
#include <fstream>
#include <iterator>

#include "media/dv.h"
#include "media/effect.h"
#include "tests/kplash/player.h"
#include "tools/dv/dvencoder.h"
#include "tools/k3d/k3dwriter.h"

using namespace player;
using frame::near;
using frame::pixel;

namespace {

class Embedded : public ::testing::Test {
 protected:
  void SetUp() override {
    start();
    interfaces.dv = dv_getInterface();
    interfaces.engine = engine_getInterface();
    interfaces.effect = effect_getInterface();
  }
  void TearDown() override { interfaces.engine = &engineTable; }
};

// A design whose main movie places sprite movie 40 on layer 1, named `name`; movie 40 places the
// bitmapless shape 2, 100 x 100 units, which shows what the name embeds (a picture of
// pictureSide pixels square stretched over it).
designt *embedding(const std::string &name, const json &sprite = json::object(), int pictureSide = 64) {
  json d = whiteSquare();
  d["shapes"].push_back({{"id", 2}, {"rect", {0, 0, 100, 100}}, {"bitmapSize", {pictureSide, pictureSide}}});
  json s = sprite;
  s["depth"] = 1;
  s["movie"] = 40;
  s["name"] = name;
  d["movies"] = json::array({{{"frames", json::array({{{"place", s}}})}},
                             {{"id", 40}, {"frames", json::array({{{"place", {{"depth", 0}, {"shape", 2}}}}})}}});
  return prepared(d);
}

shapet *embeddedShape(designt *d) { return d->shapes[1]; }

// A clip of 50 frames of 64 x 64; frame i is grey 5 i.
std::vector<uint8_t> greyClip() {
  const char *path = "kplash-grey.dv";
  DvEncoder clip;
  EXPECT_TRUE(clip.open(path, 64, 64)) << clip.error();
  std::vector<uint32_t> pixels(64 * 64);
  for (int i = 0; i < 50; i++) {
    uint32_t g = uint32_t(5 * i);
    std::fill(pixels.begin(), pixels.end(), g | g << 8 | g << 16);
    clip.addFrame(pixels.data());
  }
  EXPECT_TRUE(clip.finish()) << clip.error();
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
  std::remove(path);
  return bytes;
}

TEST_F(Embedded, AVideoShapeShowsTheFrameOfTheShowTime) {
  files["grey.dv"] = greyClip();
  interfaces.time = 2.0f;
  designt *d = embedding("video(grey.dv,128)");
  shapet *s = embeddedShape(d);
  ASSERT_EQ(s->type, dzn::SHAPE_VIDEO);
  dvt *clip = static_cast<dvt *>(s->bitmap.get());
  ASSERT_NE(clip, nullptr);
  EXPECT_FLOAT_EQ(clip->speed, 1.0f);
  EXPECT_NE(logText.find("kplash loading video: grey.dv\n"), std::string::npos);
  show(d, 0);
  EXPECT_EQ(clip->startTime, 2.0f);
  // One second after the first display: frames 0 to 29 decoded, frame 29 shown, without
  // blending, its texture made and deleted for the one drawing.
  interfaces.time = 3.0f;
  int deletes = calls.deletes;
  show(d, 25);
  EXPECT_EQ(clip->current, 30);
  ASSERT_EQ(calls.quads.size(), 1u);
  EXPECT_EQ(calls.quads[0].colour[3], -1.0f);
  EXPECT_EQ(calls.deletes, deletes + 1);
  EXPECT_TRUE(near(pixel(80, 80), {145, 145, 145, 0}, 6)) << pixel(80, 80).r;

  // The speed of the name in 1/128: half speed.
  files["half.dv"] = files["grey.dv"];
  designt *half = embedding("video(half.dv,64)");
  EXPECT_FLOAT_EQ(static_cast<dvt *>(embeddedShape(half)->bitmap.get())->speed, 0.5f);
}

TEST_F(Embedded, ASceneShapeDrawsTheSceneThroughItsCamera) {
  K3dScene scene;
  scene.length = 4800;
  K3dMaterial orange;
  orange.diffuse[0] = 1;
  orange.diffuse[1] = 0.5f;
  orange.diffuse[2] = 0;
  scene.materials.push_back(orange);
  K3dMesh square;
  square.verts = {{-5, 0, -5}, {5, 0, -5}, {5, 0, 5}, {-5, 0, 5}};
  square.faces = {{0, 1, 2}, {0, 2, 3}};
  scene.meshes.push_back(square);
  K3dNode mesh;
  mesh.name = "wall";
  mesh.mesh = 0;
  mesh.flags = NODE_ALPHA_BLEND;  // unlit, in the material's colour
  k3dAddNode(scene, mesh);
  K3dNode camera;
  camera.name = "Front";
  camera.camera = K3dCamera{{0, -10, 0}, {0, 0, 0}, 0, 0.8f};
  k3dAddNode(scene, camera);
  files["wall.k3d"] = k3dwriter_write(scene);

  designt *d = embedding("scene(wall.k3d,Front,0,128)", {{"x", 10}, {"y", 20}, {"scaleY", 0.5}});
  ASSERT_EQ(embeddedShape(d)->type, dzn::SHAPE_SCENE);
  show(d, 0);
  ASSERT_EQ(calls.viewports.size(), 1u);
  EXPECT_EQ(calls.viewports[0], (std::array<float, 4>{16, 32, 160, 160}));
  // The renderer puts every viewport at the frame's lower-left corner.
  EXPECT_TRUE(near(pixel(80, 400), {255, 128, 0, 0}, 4));
  EXPECT_TRUE(near(pixel(200, 400), {0, 0, 0, 0}));
  EXPECT_TRUE(near(pixel(80, 200), {0, 0, 0, 0}));
}

TEST_F(Embedded, AnEffectThatThePlugInLacksIsReportedAndDrawsNothing) {
  interfaces.effect->init();
  designt *d = embedding("effect(plasma)");
  EXPECT_NE(frame::boxes.find("effect \"plasma\" not found!"), std::string::npos) << frame::boxes;
  EXPECT_EQ(embeddedShape(d)->bitmap.get(), nullptr);
  show(d, 0);
  EXPECT_TRUE(calls.quads.empty());
  EXPECT_EQ(frame::litPixels(), 0);
}

// An effects manager of the test's own with one effect, whose start counts its calls.
int starts = 0;
effectt *testEffect = nullptr;
void countStart() { starts++; }
effectt *findEffect(const char *name) { return std::strcmp(name, "stripes") == 0 ? testEffect : nullptr; }
const EffectInterface testEffects{nullptr, nullptr, findEffect};

TEST_F(Embedded, AnEffectShapeStartsTheEffectAndDrawsItsTexture) {
  imaget *picture = frame::picture(4, 4, [](int, int) { return frame::rgba(0, 200, 255); });
  interfaces.k3d->AddTexture(picture, 0);
  testEffect = frame::alloc<effectt>();
  static const char name[] = "stripes";
  char *copy = frame::alloc<char>(sizeof name);
  std::memcpy(copy, name, sizeof name);
  testEffect->name = copy;
  EffectStart *cell = frame::alloc<EffectStart>();
  *cell = countStart;
  testEffect->start = cell;
  testEffect->width = 4;
  testEffect->height = 4;
  testEffect->texture = picture->texture;
  interfaces.effect = &testEffects;
  designt *d = embedding("effect(stripes)", json::object(), 4);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(embeddedShape(d)->type, dzn::SHAPE_EFFECT);
  show(d, 0);
  ASSERT_EQ(calls.quads.size(), 1u);
  EXPECT_EQ(calls.quads[0].texture, picture->texture);
  EXPECT_NEAR(calls.quads[0].uv[2][0], 1.0f, 1e-5);  // mapped by the effect's width
  EXPECT_TRUE(near(pixel(80, 80), {0, 200, 255, 0}));
  // Until the effect has a picture, with a texture and a size, its shape shows nothing.
  const GLuint texture = picture->texture;
  struct Case {
    uint32_t texture;
    int32_t width, height;
  };
  for (const Case &c : {Case{0, 4, 4}, Case{texture, 0, 0}, Case{texture, 4, 0}, Case{texture, 0, 4}}) {
    testEffect->texture = c.texture;
    testEffect->width = c.width;
    testEffect->height = c.height;
    show(d, 0.5f);
    EXPECT_TRUE(calls.quads.empty()) << c.texture << " " << c.width << " x " << c.height;
    EXPECT_EQ(frame::litPixels(), 0) << c.texture << " " << c.width << " x " << c.height;
  }
}

}  // namespace
