// The show's data folder: the generator gives the same bytes on every run, and every file the
// scene scripts and the loading screen name is there and loads through the system's own loaders,
// with the properties the scripts rely on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/malloc.h"
#include "core/memsys.h"
#include "core/system.h"
#include "media/image.h"
#include "tools/diskfile/diskfile.h"

namespace fs = std::filesystem;

namespace {

// Every file the scripts, the loading screen and the program entry load by name.
const char *const SCRIPT_FILES[] = {"plackpixel.tga", "envcity2.tga", "zzzz.tga", "white.tga", "BLUEMA_2.jpg",
                                    "zlo2.3d", "mirovanet.ogg"};

std::vector<char> contents(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> names(const fs::path &folder) {
  std::set<std::string> out;
  for (const auto &entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

// The registry as the show fills it, with files read from the data folder by their show names.
class ContentData : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    getInterfaces();
    interfaces.mem->init(20000000);
    interfaces.tmem->init(20000000);
    interfaces.malloc->initSystem(16777216);
    interfaces.file = diskfile_getInterface();
    diskfile_setFolder(GLARN_CONTENT_DATA);
  }
  void TearDown() override {
    interfaces.tmem->free();
    interfaces.tmem->init(20000000);
  }
  static imaget load(const char *name) {
    imaget image{};
    interfaces.image->loadImage(name, &image);
    return image;
  }
};

// A second run of the generator, into a folder of its own, writes the build's folder again byte
// for byte.
TEST_F(ContentData, TwoRunsGiveIdenticalFolders) {
  fs::path again = fs::temp_directory_path() / ("glarn-content-" + std::to_string(getpid()));
  std::string command = std::string(GLARN_CONTENTGEN) + " --font " + GLARN_CONTENT_FONT + " " + again.string() +
                        " > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(names(again), names(GLARN_CONTENT_DATA));
  for (const std::string &name : names(GLARN_CONTENT_DATA))
    EXPECT_TRUE(contents(again / name) == contents(fs::path(GLARN_CONTENT_DATA) / name)) << name;
  fs::remove_all(again);
}

TEST_F(ContentData, EveryFileTheScriptsNameIsThere) {
  std::set<std::string> present = names(GLARN_CONTENT_DATA);
  for (const char *name : SCRIPT_FILES) EXPECT_TRUE(present.count(name)) << name;
}

// Every picture in the folder decodes through the image system at a size the renderer takes
// (a power of two, at most 1024), and none is the 640 x 480 that the JPEG loader skips.
TEST_F(ContentData, PicturesLoadThroughTheImageSystem) {
  int pictures = 0;
  for (const std::string &name : names(GLARN_CONTENT_DATA)) {
    std::string ext = name.substr(name.find('.') + 1);
    if (ext != "tga" && ext != "jpg") continue;
    pictures++;
    imaget image = load(name.c_str());
    EXPECT_TRUE(image.flags & IMAGE_LOADED) << name;
    EXPECT_TRUE(image.raw) << name;
    EXPECT_GT(image.width, 1) << name;
    EXPECT_EQ(image.width & (image.width - 1), 0) << name;
    EXPECT_EQ(image.height & (image.height - 1), 0) << name;
    EXPECT_LE(std::max(image.width, image.height), 1024) << name;
  }
  EXPECT_GE(pictures, 5);
}

// The fade picture covers the frame: opaque and dark everywhere. White is white. The environment
// map has a sky, lit windows and a dark lower half.
TEST_F(ContentData, PicturesHaveWhatTheScriptsDrawThemFor) {
  imaget fade = load("plackpixel.tga");
  const uint8_t *p = fade.raw.get();
  for (int i = 0; i < fade.width * fade.height; i++, p += 4) {
    ASSERT_EQ(p[3], 255) << i;
    ASSERT_LT(std::max({p[0], p[1], p[2]}), 40) << i;
  }
  imaget white = load("white.tga");
  p = white.raw.get();
  for (int i = 0; i < white.width * white.height; i++, p += 4) ASSERT_EQ(p[0] & p[1] & p[2] & p[3], 255) << i;

  imaget city = load("envcity2.tga");
  ASSERT_EQ(city.width, 256);
  auto brightness = [&](int x, int row) {  // rows bottom first, as loaded
    const uint8_t *q = city.raw.get() + (size_t(row) * city.width + x) * 4;
    return q[0] + q[1] + q[2];
  };
  int lit = 0;
  long lower = 0, upper = 0;
  for (int row = 0; row < city.height; row++)
    for (int x = 0; x < city.width; x++) {
      int b = brightness(x, row);
      if (row < city.height / 3) lower += b;  // the reflection
      if (row > city.height / 2) upper += b;  // the sky and the towers
      lit += row > city.height / 3 && b > 400;
    }
  EXPECT_GT(lit, 200);
  EXPECT_LT(lower, upper);
}

// The volume fills the scene's block exactly, and reads as a nebula when drawn as 150 additive
// slices at a fifth of its alpha: partly empty, and no column summed past white.
TEST_F(ContentData, VolumeIsA64CubeThatSlicesStayUnderWhite) {
  std::vector<uint8_t> volume(1048576 + 16);
  ASSERT_EQ(interfaces.file->loadFile("zlo2.3d", volume.data()), 1048576);
  auto texel = [&](int x, int y, int z) { return &volume[((size_t(z) * 64 + y) * 64 + x) * 4]; };
  int empty = 0;
  double brightest = 0, total = 0;
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++) {
      double sum = 0;
      for (int i = 0; i < 150; i++) {
        const uint8_t *t = texel(x, y, i * 64 / 150);
        empty += t[3] == 0;
        sum += std::max({t[0], t[1], t[2]}) / 255.0 * t[3] / 255.0 * 0.2;
      }
      brightest = std::max(brightest, sum);
      total += sum;
    }
  EXPECT_GT(empty, 64 * 64 * 150 / 5);
  EXPECT_LT(brightest, 2.5);
  EXPECT_GT(total / (64 * 64), 0.1);
}

}  // namespace
