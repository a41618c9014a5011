// The OpenGL renderer on a real display: every operation checked by the pixels it leaves in the
// 640 x 480 frame and by the render state it leaves behind.
#include <gtest/gtest.h>

#include <GL/glu.h>

#include <cmath>
#include <vector>

#include "media/image.h"

#include "render/frame.h"

using namespace frame;

namespace {

class Renderer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    open();
  }
  void SetUp() override {
    k3d()->resetViewport();
    k3d()->SetLight(nullptr, -1);
    clear();
  }
};

// ---- the device, the frame and the 2D operations ----

TEST_F(Renderer, IdentifiesItselfAndSetsUpTheFrameAsTheWindowIsSized) {
  EXPECT_EQ(std::strncmp(k3d()->QueryRenderer(), "K3D OpenGL Renderer v0.02.", 26), 0);
  EXPECT_GT(std::strlen(k3d()->QueryRenderer()), 27u);
  EXPECT_GE(integer(GL_DEPTH_BITS), 24);
  k3d()->Resize(W, H);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], W);
  EXPECT_EQ(viewport[3], H);
  EXPECT_EQ(integer(GL_DEPTH_FUNC), GL_LEQUAL);
  EXPECT_EQ(integer(GL_MATRIX_MODE), GL_MODELVIEW);
  GLfloat p[16];
  glGetFloatv(GL_PROJECTION_MATRIX, p);
  EXPECT_NEAR(p[5], 1 / std::tan(22.5 * M_PI / 180), 1e-5);  // 45 degrees
  EXPECT_NEAR(p[0], p[5] * H / W, 1e-5);
}

// The frame keeps alpha only where it has an alpha plane (a window has none): the clear value
// carries the zero alpha.
TEST_F(Renderer, ClearsToBlackWithZeroAlphaAndPresents) {
  imaget *white = solid(rgba(255, 255, 255));
  k3d()->RenderImage(0, 0, W, H, -1, white, 1);
  k3d()->ClearBuffer();
  uint8_t p[4];
  k3d()->GetBuffer(320, 240, 1, 1, p);
  EXPECT_EQ(p[0] | p[1] | p[2], 0);
  GLfloat clear[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  EXPECT_EQ(clear[0] + clear[1] + clear[2] + clear[3], 0.0f);
  unsigned before = plat_framesPresented(interfaces.video->getHWND());
  k3d()->ShowBuffer();
  EXPECT_EQ(plat_framesPresented(interfaces.video->getHWND()), before + 1);
}

// Rows of a four-row picture: red on top (v = 0), then green, blue, white.
uint32_t rowColour(int, int y) {
  static const uint32_t rows[4] = {rgba(255, 0, 0), rgba(0, 255, 0), rgba(0, 0, 255), rgba(255, 255, 255)};
  return rows[y];
}

TEST_F(Renderer, ImageCoversTheFrameWithTheFirstRowOnTop) {
  imaget *image = picture(4, 4, rowColour);
  k3d()->AddTexture(image, 0);
  k3d()->RenderImage(0, 0, W, H, -1, image, 1);
  EXPECT_EQ(litPixels(), W * H);
  // Row centres (the clamped edges fade into the border).
  EXPECT_TRUE(near(pixel(80, 60), {255, 0, 0, 0}));
  EXPECT_TRUE(near(pixel(560, 60), {255, 0, 0, 0}));
  EXPECT_TRUE(near(pixel(320, 180), {0, 255, 0, 0}));
  EXPECT_TRUE(near(pixel(80, 300), {0, 0, 255, 0}));
  EXPECT_TRUE(near(pixel(560, 420), {255, 255, 255, 0}));
  // A rectangle lands on its own pixels.
  clear();
  k3d()->RenderImage(100, 50, 200, 100, -1, image, 1);
  EXPECT_TRUE(near(pixel(125, 62), {255, 0, 0, 0}));
  EXPECT_TRUE(near(pixel(275, 137), {255, 255, 255, 0}));
  EXPECT_GT(pixel(100, 62).r, 100);
  EXPECT_GT(pixel(299, 137).g, 100);
  EXPECT_TRUE(near(pixel(99, 62), {0, 0, 0, 0}));
  EXPECT_TRUE(near(pixel(300, 137), {0, 0, 0, 0}));
  EXPECT_TRUE(near(pixel(125, 49), {0, 0, 0, 0}));
  EXPECT_TRUE(near(pixel(125, 150), {0, 0, 0, 0}));
}

TEST_F(Renderer, ImageAlphaAndModeChooseHowItMeetsTheFrame) {
  struct Case {
    float alpha;
    int mode;
    Rgba expected;  // a (200, 100, 0) image over a (0, 100, 200) frame
  } cases[] = {
      {-0.5f, 1, {200, 100, 0, 0}},  // opaque
      {-1.0f, 0, {200, 100, 0, 0}},
      {0.0f, 1, {0, 100, 200, 0}},   // nothing visible
      {0.5f, 1, {100, 100, 100, 0}}, // source alpha over the frame
      {0.5f, 0, {100, 150, 200, 0}}, // added
      {1.0f, 0, {200, 200, 200, 0}},
  };
  imaget *back = solid(rgba(0, 100, 200));
  imaget *front = solid(rgba(200, 100, 0));
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "alpha " << c.alpha << " mode " << c.mode);
    clear();
    k3d()->RenderImage(0, 0, W, H, -1, back, 1);
    glEnable(GL_LIGHTING);
    glEnable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_BLEND);
    k3d()->RenderImage(0, 0, W, H, c.alpha, front, c.mode);
    EXPECT_TRUE(near(pixel(320, 240), c.expected));
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_EQ(integer(GL_DEPTH_WRITEMASK), GL_TRUE);
    EXPECT_EQ(integer(GL_MATRIX_MODE), GL_MODELVIEW);
    GLfloat colour[4];
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_FLOAT_EQ(colour[0], 1.0f);
    EXPECT_FLOAT_EQ(colour[3], c.alpha < 0 ? 1.0f : c.alpha);
  }
  // Blending switched on before an opaque image stays on.
  glEnable(GL_BLEND);
  k3d()->RenderImage(0, 0, W, H, -1, front, 1);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  glDisable(GL_BLEND);
}

TEST_F(Renderer, QuadAlphaChoosesTheBlend) {
  struct Case {
    float alpha;
    bool blending;
    GLint source, destination;
    Rgba expected;  // a (100, 50, 0) coloured white quad over a (0, 100, 200) frame
  } cases[] = {
      {1.0f, true, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, {100, 50, 0, 0}},  // premultiplied over, alpha 1
      {0.999f, true, GL_SRC_ALPHA, GL_ONE, {100, 150, 200, 0}},        // added
      {0.5f, true, GL_SRC_ALPHA, GL_ONE, {50, 125, 200, 0}},
      {1.5f, true, GL_SRC_ALPHA, GL_ONE, {100, 150, 200, 0}},  // only exactly 1.0 is premultiplied
      {-1.0f, false, GL_SRC_ALPHA, GL_ONE, {100, 50, 0, 0}},           // not blended
  };
  imaget *back = solid(rgba(0, 100, 200));
  imaget *white = solid(rgba(255, 255, 255));
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "alpha " << c.alpha);
    clear();
    k3d()->RenderImage(0, 0, W, H, -1, back, 1);
    quadt quad{{{100, 100, 0}, {300, 100, 0}, {300, 200, 0}, {100, 200, 0}},
               {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
               white->texture,
               {100 / 255.0f, 50 / 255.0f, 0, c.alpha}};
    k3d()->renderQuad(&quad);
    EXPECT_TRUE(near(pixel(200, 150), c.expected));
    EXPECT_TRUE(near(pixel(99, 150), {0, 100, 200, 0}));
    EXPECT_TRUE(near(pixel(300, 150), {0, 100, 200, 0}));
    EXPECT_TRUE(near(pixel(200, 200), {0, 100, 200, 0}));
    EXPECT_EQ(integer(GL_BLEND_SRC), c.source);
    EXPECT_EQ(integer(GL_BLEND_DST), c.destination);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    GLfloat colour[4];
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_FLOAT_EQ(colour[3], c.alpha);
    // An alpha of -1 leaves blending as it was.
    glEnable(GL_BLEND);
    k3d()->renderQuad(&quad);
    EXPECT_EQ(bool(glIsEnabled(GL_BLEND)), !c.blending);
    glDisable(GL_BLEND);
  }
}

// Quadrants of a 64 x 64 picture: top-left red, top-right green, bottom-left blue, bottom-right white.
uint32_t quadrant(int x, int y) {
  static const uint32_t colours[4] = {rgba(255, 0, 0), rgba(0, 255, 0), rgba(0, 0, 255), rgba(255, 255, 255)};
  return colours[(y >= 32) * 2 + (x >= 32)];
}

TEST_F(Renderer, CaptureOfTheCornerDrawsBackWhereItMust) {
  k3d()->setViewport(100, 50, 256, 256);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[0], 0);
  EXPECT_EQ(viewport[1], 0);
  EXPECT_EQ(viewport[2], 256);
  EXPECT_EQ(viewport[3], 256);
  // The whole frame's coordinates map onto the corner: the picture fills the lower-left 256 x 256.
  imaget *pattern = picture(64, 64, quadrant);
  k3d()->AddTexture(pattern, 0);
  k3d()->RenderImage(0, 0, W, H, -1, pattern, 1);
  k3d()->resetViewport();
  EXPECT_TRUE(near(pixel(10, H - 250), {255, 0, 0, 0}));
  EXPECT_TRUE(near(pixel(250, H - 250), {0, 255, 0, 0}));
  EXPECT_TRUE(near(pixel(10, H - 10), {0, 0, 255, 0}));
  EXPECT_TRUE(near(pixel(260, H - 10), {0, 0, 0, 0}));
  EXPECT_TRUE(near(pixel(10, H - 260), {0, 0, 0, 0}));

  imaget capture{};
  k3d()->GetTexture(0, 0, 256, 256, &capture);
  ASSERT_NE(capture.texture, 0u);
  glBindTexture(GL_TEXTURE_2D, capture.texture);
  GLint width, height, format;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  EXPECT_EQ(width, 256);
  EXPECT_EQ(height, 256);
  EXPECT_EQ(format, GL_RGB);
  EXPECT_EQ(capture.width, 0);  // only the handle is written

  // Drawn back at half the frame: the captured rows run from the frame's bottom up, so the first
  // texture row (v = 0, drawn on top) is the corner's bottom row: the picture comes back upside down.
  clear();
  k3d()->RenderImage(0, 0, 320, 240, -1, &capture, 1);
  EXPECT_TRUE(near(pixel(10, 10), {0, 0, 255, 0}));
  EXPECT_TRUE(near(pixel(310, 10), {255, 255, 255, 0}));
  EXPECT_TRUE(near(pixel(10, 230), {255, 0, 0, 0}));
  EXPECT_TRUE(near(pixel(310, 230), {0, 255, 0, 0}));
  EXPECT_TRUE(near(pixel(330, 10), {0, 0, 0, 0}));
  EXPECT_TRUE(near(pixel(10, 250), {0, 0, 0, 0}));
  k3d()->DeleteTexture(&capture);
  EXPECT_FALSE(glIsTexture(capture.texture));

  // A white corner captured and drawn over the whole frame is white to the frame's outermost
  // pixels: its edge texels are not filtered with a border colour (nor the picture's it shows).
  k3d()->setViewport(0, 0, 256, 256);
  clear();
  imaget *white = picture(4, 4, [](int, int) { return rgba(255, 255, 255); });
  k3d()->AddTexture(white, 0);
  k3d()->RenderImage(0, 0, W, H, -1, white, 1);
  k3d()->GetTexture(0, 0, 256, 256, &capture);
  k3d()->resetViewport();
  clear();
  k3d()->RenderImage(0, 0, W, H, -1, &capture, 1);
  for (int x : {0, 1, W / 2, W - 2, W - 1})
    for (int y : {0, 1, H / 2, H - 2, H - 1}) EXPECT_TRUE(near(pixel(x, y), pixel(W / 2, H / 2))) << x << ", " << y;
  EXPECT_TRUE(near(pixel(W / 2, H / 2), {255, 255, 255, 0}));
  k3d()->DeleteTexture(&capture);
}

// ---- textures ----

struct Level {
  int width, height;
  std::vector<uint32_t> texels;
};

Level readLevel(GLuint texture, int level, GLenum format = GL_RGBA) {
  glBindTexture(GL_TEXTURE_2D, texture);
  Level l;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &l.width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &l.height);
  l.texels.resize(size_t(l.width) * l.height);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (!l.texels.empty()) glGetTexImage(GL_TEXTURE_2D, level, format, GL_UNSIGNED_BYTE, l.texels.data());
  return l;
}

uint32_t distinct(int x, int y) { return rgba(x * 7 & 255, y * 13 & 255, (x ^ y) & 255, 255 - (x + y) % 256); }

// A picture whose buffer has room for its power-of-two size and a spare row, as the image
// system's buffers have.
imaget *resamplablePicture(int width, int height) {
  imaget *image = picture(width, height, distinct);
  int w2 = 1, h2 = 1;
  while (w2 < width) w2 <<= 1;
  while (h2 < height) h2 <<= 1;
  uint8_t *buffer = frame::alloc<uint8_t>(size_t(w2) * (h2 + 1) * 4);
  std::memcpy(buffer, image->raw.get(), size_t(width) * (height + 1) * 4);
  image->raw = buffer;
  return image;
}

TEST_F(Renderer, TextureOfAnOddSizedPictureIsResampledButKeepsThePicture) {
  imaget *image = resamplablePicture(300, 200);
  uint8_t *raw = image->raw;
  imaget *resampled = resamplablePicture(300, 200);
  interfaces.image->resample(resampled, 512, 256);
  std::vector<uint32_t> own(reinterpret_cast<uint32_t *>(raw), reinterpret_cast<uint32_t *>(raw) + 300 * 201);
  k3d()->AddTexture(image, 0);
  EXPECT_EQ(image->width, 300);
  EXPECT_EQ(image->height, 200);
  EXPECT_EQ(image->raw.get(), raw);
  Level level0 = readLevel(image->texture, 0);
  ASSERT_EQ(level0.width, 512);
  ASSERT_EQ(level0.height, 256);
  // The texture holds the resampled pixels; the record keeps the picture's own.
  EXPECT_EQ(std::memcmp(level0.texels.data(), resampled->raw.get(), 512 * 256 * 4), 0);
  EXPECT_EQ(std::memcmp(raw, own.data(), own.size() * 4), 0);
  EXPECT_EQ(readLevel(image->texture, 1).width, 0);  // no mipmaps
  GLint wrapS, wrapT, minFilter, magFilter;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
  // Clamped to the edge texel: no border colour blends into the picture's edges.
  EXPECT_EQ(wrapS, GL_CLAMP_TO_EDGE);
  EXPECT_EQ(wrapT, GL_CLAMP_TO_EDGE);
  EXPECT_EQ(minFilter, GL_LINEAR);
  EXPECT_EQ(magFilter, GL_LINEAR);
  // Each upload makes a new texture.
  GLuint first = image->texture;
  k3d()->AddTexture(image, 0);
  EXPECT_NE(image->texture, first);
  EXPECT_TRUE(glIsTexture(first));
}

// A second upload of the same record makes the same texture as the first, with mipmaps or
// without, for pictures resampled in either dimension or in both.
TEST_F(Renderer, ASecondUploadOfARecordGivesTheSameTexture) {
  struct Case {
    int width, height, mipmap;
  };
  for (const Case &c : {Case{24, 24, 1}, Case{24, 24, 0}, Case{300, 200, 0}, Case{256, 200, 1}, Case{5, 64, 0},
                        Case{64, 64, 1}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    imaget *image = resamplablePicture(c.width, c.height);
    k3d()->AddTexture(image, c.mipmap);
    Level first = readLevel(image->texture, 0), firstMip = readLevel(image->texture, 1);
    k3d()->AddTexture(image, c.mipmap);
    Level second = readLevel(image->texture, 0), secondMip = readLevel(image->texture, 1);
    ASSERT_GE(second.width, c.width);
    ASSERT_GE(second.height, c.height);
    EXPECT_EQ(second.texels, first.texels);
    EXPECT_EQ(secondMip.texels, firstMip.texels);
  }
}

// A record with no pixels to upload gives a box and no texture, and the renderer goes on.
TEST_F(Renderer, RecordsWithoutPixelsAreRefused) {
  struct Case {
    int width, height;
    bool pixels;
  } cases[] = {{0, 0, true}, {64, 0, true}, {0, 64, true}, {-4, 4, true}, {4, 4, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << (c.pixels ? "" : ", no pixels"));
    imaget *image = picture(4, 4, distinct);
    image->width = c.width;
    image->height = c.height;
    if (!c.pixels) image->raw = nullptr;
    image->texture = 77;
    boxes.clear();
    k3d()->AddTexture(image, 1);
    EXPECT_EQ(image->texture, 0u);
    EXPECT_NE(boxes.find("image->width > 0 && image->height > 0 && image->raw"), std::string::npos) << boxes;
  }
  boxes.clear();
}

TEST_F(Renderer, MipmapsArePointSampledFromLevelZero) {
  struct Case {
    int width, height;
    std::vector<std::pair<int, int>> levels;  // sizes of levels 1 and up
    bool bgra;
  } cases[] = {
      {256, 64, {{128, 32}, {64, 16}, {32, 8}, {16, 4}, {8, 2}, {4, 1}, {2, 1}, {1, 1}}, false},
      {256, 64, {{128, 32}, {64, 16}, {32, 8}, {16, 4}, {8, 2}, {4, 1}, {2, 1}, {1, 1}}, true},
      {4, 1, {{2, 1}, {1, 1}}, false},
      {1, 1, {}, false},
      {8, 32, {{4, 16}, {2, 8}, {1, 4}, {1, 2}, {1, 1}}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << (c.bgra ? " B, G, R, A" : ""));
    imaget *image = picture(c.width, c.height, distinct, c.bgra);
    k3d()->AddTexture(image, 1);
    // Reading back in the picture's own byte order gives its bytes: colours are kept on every level.
    GLenum order = c.bgra ? GL_BGRA : GL_RGBA;
    const uint32_t *level0 = reinterpret_cast<const uint32_t *>(image->raw.get());
    Level read0 = readLevel(image->texture, 0, order);
    EXPECT_EQ(std::memcmp(read0.texels.data(), level0, size_t(c.width) * c.height * 4), 0);
    for (size_t i = 0; i < c.levels.size(); i++) {
      int L = int(i) + 1;
      Level level = readLevel(image->texture, L, order);
      ASSERT_EQ(level.width, c.levels[i].first) << "level " << L;
      ASSERT_EQ(level.height, c.levels[i].second) << "level " << L;
      for (int y = 0; y < level.height; y++)
        for (int x = 0; x < level.width; x++)
          ASSERT_EQ(level.texels[y * level.width + x], level0[(y << L) * c.width + (x << L)])
              << "level " << L << " texel " << x << ", " << y;
    }
    EXPECT_EQ(readLevel(image->texture, int(c.levels.size()) + 1).width, 0);
    GLint wrap, minFilter;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    EXPECT_EQ(wrap, GL_REPEAT);
    EXPECT_EQ(minFilter, GL_LINEAR_MIPMAP_LINEAR);
  }
  // Level-1 texel (3, 5) of the 256 x 64 picture is its pixel (6, 10).
  imaget *image = picture(256, 64, distinct);
  k3d()->AddTexture(image, 1);
  EXPECT_EQ(readLevel(image->texture, 1).texels[5 * 128 + 3], distinct(6, 10));
  // A B, G, R, A picture shows its red byte as red on every level.
  imaget *bgra = picture(16, 16, [](int, int) { return rgba(10, 20, 250); }, true);
  k3d()->AddTexture(bgra, 1);
  for (int L = 0; L <= 4; L++) EXPECT_EQ(readLevel(bgra->texture, L).texels[0], rgba(250, 20, 10)) << L;
}

TEST_F(Renderer, PictureBeyondTheImageLimitGetsAllItsMipmaps) {
  // 2048 x 1024: level 1 needs 4 MiB, more than the usual scratch block.
  imaget *image = picture(2048, 1024, distinct);
  boxes.clear();
  k3d()->AddTexture(image, 1);
  EXPECT_NE(boxes.find("unexpected error!: (int)(newWidth = check2n(image->width))!=-1"), std::string::npos);
  Level level1 = readLevel(image->texture, 1);
  ASSERT_EQ(level1.width, 1024);
  ASSERT_EQ(level1.height, 512);
  EXPECT_EQ(level1.texels[511 * 1024 + 1023], distinct(2046, 1022));
  EXPECT_EQ(readLevel(image->texture, 11).width, 1);
}

}  // namespace
