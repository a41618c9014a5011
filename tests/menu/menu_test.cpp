// The start menu's rules without a display: its hit areas and their strict bounds, the fade, the
// software blend's arithmetic and clipping, the opacity test that decides a drag, and the
// pictures the generator made for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/memsys.h"
#include "core/system.h"
#include "media/image.h"
#include "menu/menu.h"
#include "tools/diskfile/diskfile.h"

namespace {

MenuState &state() { return *menu_getState(); }

// An image whose pixel at buffer column x, row y is pixel(x, y), from the temporary heap.
template <class F>
imaget picture(int width, int height, F pixel) {
  imaget image{};
  image.width = width;
  image.height = height;
  auto *pixels = static_cast<uint8_t *>(interfaces.tmem->malloc(width * height * 4));
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      uint32_t p = pixel(x, y);
      std::memcpy(pixels + (size_t(y) * width + x) * 4, &p, 4);
    }
  image.raw = pixels;
  return image;
}

// The menu bitmap's pixel at column x, memory row y (from the bottom).
uint32_t bit(int x, int y) {
  uint32_t p;
  std::memcpy(&p, state().menuBits + (size_t(y) * MENU_WIDTH + x) * 4, 4);
  return p;
}

void fillBitmap(uint32_t p) {
  for (int i = 0; i < MENU_WIDTH * MENU_HEIGHT; i++) std::memcpy(state().menuBits + i * 4, &p, 4);
}

class Menu : public ::testing::Test {
 protected:
  menuSettingst settings{16, 640, 480, 1};
  static void SetUpTestSuite() {
    if (!interfaces.mem) diskfile_startSystem(4 << 20, 4 << 20);
  }
  void SetUp() override {
    interfaces.tmem->free();
    interfaces.tmem->init(4 << 20);
    state().settings = &settings;
    state().selected = &state().fullscreenImage;
    state().done = 0;
  }
  static void click(int x, int y) { menu_WndProc({PLAT_MSG_LBUTTONDOWN, PLAT_BUTTON_LEFT, PLAT_POSITION(x, y)}); }
};

TEST_F(Menu, ClicksChooseTheModeAndStartInsideTheirAreasOnly) {
  click(20, 88);
  EXPECT_EQ(settings.fullscreen, 0);
  EXPECT_EQ(state().selected, &state().windowImage);
  click(20, 78);
  EXPECT_EQ(settings.fullscreen, 1);
  EXPECT_EQ(state().selected, &state().fullscreenImage);
  EXPECT_EQ(settings.width, 640);
  EXPECT_EQ(settings.height, 480);
  EXPECT_EQ(settings.depth, 16);

  // On the borders (all four bounds are strict) and in the gap between the two mode areas.
  for (auto [x, y] : {std::pair{10, 118}, {29, 118}, {20, 113}, {20, 123}, {10, 88}, {58, 88}, {20, 92},
                      {20, 83}, {20, 84}, {38, 130}, {20, 139}, {60, 100}}) {
    click(20, 88);  // window mode, so that a full-screen click would show
    click(x, y);
    EXPECT_EQ(settings.fullscreen, 0) << x << ", " << y;
    EXPECT_EQ(state().done, 0) << x << ", " << y;
  }
  click(57, 91);  // the window area's last pixel
  EXPECT_EQ(state().selected, &state().windowImage);
  click(20, 130);
  EXPECT_EQ(state().done, 1);
  EXPECT_EQ(settings.fullscreen, 0);
}

TEST_F(Menu, ExitEndsTheProcessWithStatusZero) {
  EXPECT_EXIT(click(20, 118), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(click(28, 122), ::testing::ExitedWithCode(0), "");
}

TEST_F(Menu, FadeReachesFullWeightAfterTwoSeconds) {
  EXPECT_EQ(menu_fadeAlpha(0), 0.0f);
  EXPECT_EQ(menu_fadeAlpha(500), 0.25f);
  EXPECT_LT(menu_fadeAlpha(1999), 1.0f);
  EXPECT_EQ(menu_fadeAlpha(2000), 1.0f);
  EXPECT_EQ(menu_fadeAlpha(60000), 1.0f);

  // An opaque source byte 200 over 100: at 0.5 s the global weight is 16 of 64, so the pixel's
  // weight is (63 * 16) >> 6 = 15; from 2 s on it is 63 of 64.
  imaget opaque = picture(1, 1, [](int, int) { return 0xFFC8C8C8u; });
  struct Case {
    uint32_t elapsed;
    int expected;
  } cases[] = {{0, 100}, {500, ((200 * 15) >> 6) + ((100 * 49) >> 6)}, {2000, ((200 * 63) >> 6) + ((100 * 1) >> 6)},
               {9000, 197}};
  for (const Case &c : cases) {
    fillBitmap(0x64646464u);
    k3d_RenderImage(5, 5, 1, 1, menu_fadeAlpha(c.elapsed), &opaque);
    EXPECT_EQ(bit(5, 5) & 0xFF, uint32_t(c.expected)) << c.elapsed;
  }
}

TEST_F(Menu, BlendWeighsEachPixelByItsTopSixAlphaBits) {
  // Alpha 3 has no weight at all; 4 is 1 of 64; a negative global alpha is full weight.
  struct Case {
    uint32_t alpha;
    float global;
    int expected;
  } cases[] = {{3, 1, 64}, {4, 1, ((255 * 1) >> 6) + ((64 * 63) >> 6)}, {128, -1, ((255 * 32) >> 6) + ((64 * 32) >> 6)},
               {255, 5, ((255 * 63) >> 6) + 1}};
  for (const Case &c : cases) {
    imaget image = picture(1, 1, [&](int, int) { return c.alpha << 24 | 0xFFFFFF; });
    fillBitmap(0x40404040u);
    k3d_RenderImage(0, 0, 1, 1, c.global, &image);
    EXPECT_EQ(bit(0, 0) & 0xFF, uint32_t(c.expected)) << c.alpha << " at " << c.global;
  }
}

// Every source pixel carries its column in byte 0 and its row in byte 1, opaque, over a black
// bitmap at full weight: a drawn pixel reads back its source column and row times 63 / 64.
uint32_t drawn(int column, int row) { return uint32_t(((column * 63) >> 6) | ((row * 63) >> 6) << 8 | 251u << 24); }

TEST_F(Menu, BlendIsClippedToTheBitmap) {
  imaget wide = picture(130, 150, [](int x, int y) { return 0xFF000000u | uint32_t(y) << 8 | uint32_t(x); });
  struct Case {
    float x, y, w, h;
    int firstColumn, columns, skippedColumns;
    int firstRow, rows, skippedRows;
  } cases[] = {
      {20, 30, 50, 40, 20, 50, 0, 30, 40, 0},        // inside
      {-5, 0, 50, 10, 0, 45, 5, 0, 10, 0},           // left edge: the first five columns skipped
      {100, 0, 20, 10, 100, 7, 0, 0, 10, 0},         // right edge: seven columns, none into the next row
      {0, 135, 10, 20, 0, 10, 0, 135, 5, 0},         // top edge
      {0, -7, 10, 20, 0, 10, 0, 0, 13, 7},           // bottom edge
      {-10, -5, 130, 150, 0, 107, 10, 0, 140, 5},    // larger than the bitmap on every side
      {-10, 0, 115, 10, 0, 105, 10, 0, 10, 0},       // from left of it to right of it: never past its end
      {-20, 0, 20, 10, 0, 0, 0, 0, 0, 0},            // wholly to the left
      {107, 0, 20, 10, 0, 0, 0, 0, 0, 0},            // at the right edge
      {108, 0, 20, 10, 0, 0, 0, 0, 0, 0},            // past it
      {0, 141, 10, 10, 0, 0, 0, 0, 0, 0},            // above the top
  };
  for (const Case &c : cases) {
    fillBitmap(0);
    // The picture's own pixels one to one: the source is cut to the drawn size.
    imaget cut = wide;
    cut.width = int(c.w), cut.height = int(c.h);
    std::vector<uint8_t> pixels(size_t(cut.width) * cut.height * 4);
    for (int y = 0; y < cut.height; y++)
      std::memcpy(&pixels[size_t(y) * cut.width * 4], wide.raw.get() + size_t(y) * wide.width * 4, size_t(cut.width) * 4);
    auto *copy = static_cast<uint8_t *>(interfaces.tmem->malloc(int(pixels.size())));
    std::memcpy(copy, pixels.data(), pixels.size());
    cut.raw = copy;
    k3d_RenderImage(c.x, c.y, c.w, c.h, 1, &cut);
    int painted = 0;
    for (int y = 0; y < MENU_HEIGHT; y++)
      for (int x = 0; x < MENU_WIDTH; x++) {
        bool inside = x >= c.firstColumn && x < c.firstColumn + c.columns && y >= c.firstRow && y < c.firstRow + c.rows;
        uint32_t expected = inside ? drawn(x - c.firstColumn + c.skippedColumns, y - c.firstRow + c.skippedRows) : 0;
        ASSERT_EQ(bit(x, y), expected) << "case at " << c.x << ", " << c.y << ": pixel " << x << ", " << y;
        painted += inside;
      }
    EXPECT_EQ(painted, c.columns * c.rows);
  }
}

TEST_F(Menu, BlendScalesByNearestNeighbour) {
  imaget small = picture(2, 2, [](int x, int y) { return 0xFF000000u | uint32_t(y * 100) << 8 | uint32_t(x * 100); });
  fillBitmap(0);
  k3d_RenderImage(10, 20, 4, 4, 1, &small);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) EXPECT_EQ(bit(10 + x, 20 + y), drawn(x / 2 * 100, y / 2 * 100)) << x << ", " << y;
}

TEST_F(Menu, OpacityIsReadFromTheRowUnderTheClientPoint) {
  // Rows bottom first: the client's top row is the buffer's last. Only alpha 0 is transparent.
  imaget image = picture(4, 3, [](int x, int y) { return (y == 2 && x == 1) || (y == 0 && x == 3) ? 0x01000000u : 0; });
  EXPECT_EQ(menu_alphaTest(1, 0, &image), 1);
  EXPECT_EQ(menu_alphaTest(3, 2, &image), 1);
  EXPECT_EQ(menu_alphaTest(1, 2, &image), 0);
  EXPECT_EQ(menu_alphaTest(0, 0, &image), 0);
  for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {4, 0}, {0, 3}}) EXPECT_EQ(menu_alphaTest(x, y, &image), 0) << x << ", " << y;
}

// The generator's pictures, as the image system loads them: the panel with clear corners and an
// opaque body, and the lit labels in the hit areas; each mode picture lights its own mode.
TEST_F(Menu, PicturesCarryTheLabelsInTheHitAreas) {
  diskfile_setFolder(GLARN_CONTENT_DATA);
  imaget images[3];
  const char *names[3] = {"menu/main_nav.tga", "menu/nav_1.tga", "menu/nav_2.tga"};
  for (int i = 0; i < 3; i++) {
    images[i] = imaget{};
    interfaces.image->loadImage(names[i], &images[i]);
    interfaces.image->swapColors(&images[i]);
    ASSERT_TRUE(images[i].raw) << names[i];
  }
  const imaget &panel = images[0];
  ASSERT_EQ(panel.width, MENU_WIDTH);
  ASSERT_EQ(panel.height, MENU_HEIGHT);
  for (auto [x, y] : {std::pair{0, 0}, {106, 0}, {0, 139}, {106, 139}}) EXPECT_EQ(menu_alphaTest(x, y, &panel), 0);
  for (int y = 10; y < 130; y++) ASSERT_EQ(menu_alphaTest(53, y, &panel), 1) << y;

  // The brightest pixel of an area, drawn as the menu draws it (x, y client; a mode picture at 10
  // and with its bottom row on y 89).
  auto brightest = [](const imaget &image, int left, int top, int right, int bottom, int dx, int dy) {
    int most = 0;
    for (int y = top + 1; y < bottom; y++)
      for (int x = left + 1; x < right; x++) {
        int ix = x - dx, iy = y - dy;
        if (ix < 0 || iy < 0 || ix >= image.width || iy >= image.height) continue;
        const uint8_t *p = image.raw.get() + (size_t(image.height - 1 - iy) * image.width + ix) * 4;
        most = std::max(most, (p[0] + p[1] + p[2]) * p[3] / 255);
      }
    return most;
  };
  EXPECT_GT(brightest(panel, 10, 113, 29, 123, 0, 0), 400);  // exit
  EXPECT_GT(brightest(panel, 10, 129, 38, 139, 0, 0), 400);  // start
  const imaget &window = images[1], &full = images[2];
  const int dy = 89 - window.height + 1;
  EXPECT_EQ(full.height, window.height);
  EXPECT_GT(brightest(full, 10, 73, 58, 83, 10, dy), 600);  // full screen, lit
  EXPECT_GT(brightest(window, 10, 84, 58, 92, 10, dy), 600);  // window, lit
  EXPECT_LT(brightest(window, 10, 73, 58, 83, 10, dy), 450);  // and each the other dimmed
  EXPECT_LT(brightest(full, 10, 84, 58, 92, 10, dy), 450);
}

}  // namespace
