// The scene scripts on the real OpenGL renderer: the volume effect of scene 4 drawn from its 3D
// texture, and no texture left behind by any scene's frames, counted in the GL context itself.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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

// The frame as the scene loop presents it, read just before it is shown.
std::vector<uint32_t> presented;
const VideoInterface *realVideo;
void readThenShow() {
  presented.assign(frame::W * frame::H, 0);
  frame::k3d()->GetBuffer(0, 0, frame::W, frame::H, presented.data());
  realVideo->showFrame();
}

double psnr(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); i++)
    for (int shift : {0, 8, 16}) {
      const int d = int(a[i] >> shift & 255) - int(b[i] >> shift & 255);
      sum += d * d;
    }
  return sum == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / (sum / double(a.size() * 3)));
}

TEST_F(ScenesOnOpenGL, VolumeSceneDrawnInTheCornerAndStretchedShowsTheSamePictureTheRightWayUp) {
  // A volume of gentle gradients: red across, green up, blue through; its slices add up unclipped.
  rec::volumePattern = [](int x, int y, int z) { return frame::rgba(x / 8, y / 8, z % 8); };
  main_initScene4();
  rec::volumePattern = nullptr;
  realVideo = interfaces.video;
  VideoInterface tap = *realVideo;
  tap.showFrame = readThenShow;
  interfaces.video = &tap;
  rec::play(main_scene4, {1.0f});
  interfaces.video = realVideo;
  const std::vector<uint32_t> scene = presented;

  // The slices drawn over the whole frame at the same time.
  interfaces.time = 1.0f;
  frame::clear();
  doScene();
  std::vector<uint32_t> whole(frame::W * frame::H);
  frame::k3d()->GetBuffer(0, 0, frame::W, frame::H, whole.data());
  // Green grows towards the top of the frame in both.
  auto green = [](const std::vector<uint32_t> &f, int row) { return int(f[size_t(frame::H - 1 - row) * frame::W + 320] >> 8 & 255); };
  EXPECT_GT(green(whole, 100), green(whole, 380) + 40);
  EXPECT_GT(green(scene, 100), green(scene, 380) + 40);
  EXPECT_GT(psnr(scene, whole), 40.0);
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
