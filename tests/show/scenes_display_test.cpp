// The scene scripts on the real OpenGL renderer: the volume effect of scene 4 drawn from its 3D
// texture, and no texture left behind by any scene's frames, counted in the GL context itself.
#include <gtest/gtest.h>

#include "render/frame.h"
#include "show/scenes.h"
#include "tests/show/recorder.h"

namespace {

// Texture names the context knows, among the first few thousand it hands out.
int liveTextures() {
  int n = 0;
  for (GLuint name = 1; name < 4096; name++) n += glIsTexture(name) == GL_TRUE;
  return n;
}

class ScenesOnOpenGL : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    frame::open();
    rec::install(nullptr);
  }
};

TEST_F(ScenesOnOpenGL, VolumeEffectAddsTheSlicesOfTheThreeDimensionalTexture) {
  int before = liveTextures();
  const uint8_t red[4] = {100, 0, 0, 255};
  std::memcpy(rec::volumeTexel, red, 4);
  main_initScene4();
  EXPECT_EQ(liveTextures(), before + 1);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  EXPECT_EQ(frame::boxes, "");

  interfaces.time = 0;
  frame::k3d()->ClearBuffer();
  frame::k3d()->ClearZBuffer();
  doScene();
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_3D));
  // 150 slices of red at a fifth, added: the middle saturates, nothing green or blue appears.
  frame::Rgba middle = frame::pixel(320, 240);
  EXPECT_EQ(middle.r, 255);
  EXPECT_EQ(middle.g, 0);
  EXPECT_EQ(middle.b, 0);
  // The slices reach a little beyond the frame's corners at this depth; the volume fills it.
  EXPECT_GT(frame::litPixels(), frame::W * frame::H / 2);

  // Texels of alpha 0 fail the alpha test: nothing is drawn.
  const uint8_t clear[4] = {100, 100, 100, 0};
  std::memcpy(rec::volumeTexel, clear, 4);
  main_initScene4();
  frame::k3d()->ClearBuffer();
  doScene();
  EXPECT_EQ(frame::litPixels(), 0);
}

TEST_F(ScenesOnOpenGL, NoSceneLeavesATextureBehind) {
  main_initScenes();
  const int loaded = liveTextures();
  EXPECT_GT(loaded, 0);
  struct Case {
    void (*scene)();
    std::vector<float> times;
  };
  const Case cases[] = {{main_scene1, {0.5f, 19.0f, 30.0f}}, {main_scene2, {3.0f, 10.0f}},
                        {main_scene3, {1.0f, 2.0f}},         {main_scene4, {1.0f, 18.0f}},
                        {main_scene5, {4.0f, 5.0f}},         {main_scene7, {11.0f, 18.0f}},
                        {main_scene6, {4.0f}},               {main_scene8, {10.0f, 23.0f}}};
  for (const Case &c : cases) {
    unsigned presented = plat_framesPresented(interfaces.video->getHWND());
    rec::play(c.scene, c.times);
    EXPECT_EQ(plat_framesPresented(interfaces.video->getHWND()) - presented, c.times.size() + 1) << c.times[0];
    EXPECT_EQ(liveTextures(), loaded);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }
  EXPECT_EQ(frame::boxes, "");
}

}  // namespace
