// The show's data folder: the generator gives the same bytes on every run, and every file the
// scene scripts and the loading screen name is there and loads through the system's own loaders,
// with the properties the scripts rely on.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "content/showtime.h"
#include "engine/engine.h"
#include "media/image.h"
#include "render/k3d.h"
#include "tests/content/datafolder.h"

namespace fs = std::filesystem;

namespace {

// Every file the scripts, the loading screen and the program entry load by name.
const char *const SCRIPT_FILES[] = {"s1.k3d", "s3.k3d", "s5_1.k3d", "s5_2.k3d", "s5_3.k3d", "s7.k3d", "s7_1.k3d",
                                    "sun.k3d", "ezh.k3d", "final_zlo.K3D", "load.dzn", "loadbar.dzn", "splash.dzn",
                                    "collapse.dzn", "collapse_bg.dzn", "zx.dzn", "t.dzn", "qfx.dzn", "noise.dzn",
                                    "new.dzn", "greets.dzn", "glarn.dzn", "fx.dzn", "nothing.dzn", "shad2.dzn",
                                    "plackpixel.tga", "envcity2.tga",
                                    "zzzz.tga", "white.tga", "BLUEMA_2.jpg", "zlo2.3d", "mirovanet.ogg"};

std::vector<char> contents(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> names(const fs::path &folder) {
  std::set<std::string> out;
  for (const auto &entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

// Every file under the folder, by its path in it.
std::set<std::string> files(const fs::path &folder) {
  std::set<std::string> out;
  for (const auto &entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) out.insert(fs::relative(entry.path(), folder).string());
  return out;
}

// The registry as the show fills it, with files read from the data folder by their show names.
class ContentData : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { openDataFolder(); }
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
  EXPECT_EQ(files(again), files(GLARN_CONTENT_DATA));
  for (const std::string &name : files(GLARN_CONTENT_DATA))
    EXPECT_TRUE(contents(again / name) == contents(fs::path(GLARN_CONTENT_DATA) / name)) << name;
  fs::remove_all(again);
}

int generator(const std::string &arguments) {
  return WEXITSTATUS(std::system((std::string(GLARN_CONTENTGEN) + " " + arguments + " > /dev/null 2>&1").c_str()));
}

// The generator as a command: help, bad usage and a folder it cannot write.
TEST_F(ContentData, GeneratorFollowsTheToolConventions) {
  EXPECT_EQ(generator("--help"), 0);
  EXPECT_EQ(generator(""), 2);
  EXPECT_EQ(generator("--font"), 2);
  EXPECT_EQ(generator("--bogus x"), 2);
  EXPECT_EQ(generator(std::string("--font ") + GLARN_CONTENT_FONT), 2);
  EXPECT_EQ(generator(std::string("--font ") + GLARN_CONTENT_FONT + " /dev/null/data"), 1);
  EXPECT_EQ(generator("--font /dev/null /tmp/glarn-content-nofont"), 1);
  fs::remove_all("/tmp/glarn-content-nofont");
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

void walk(nodet *node, std::vector<nodet *> &out) {
  out.push_back(node);
  for (int i = 0; i < node->numChildren; i++) walk(node->children[i].get(), out);
}

// Each scene has the cameras its script switches to; the sphere's script finds the sphere at
// entry 3 of the extra list and a picture in the first map of the first material.
TEST_F(ContentData, ScenesHaveTheCamerasAndEntriesTheScriptsUse) {
  for (const SceneFile &file : sceneFiles()) {
    scenet *scene = interfaces.engine->loadK3d(file.file);
    ASSERT_TRUE(scene) << file.file;
    std::set<std::string> cameras;
    for (int i = 0; i < scene->lists->numCameras; i++) cameras.insert(scene->lists->cameras[i]->name.get());
    for (const char *name : file.cameras) EXPECT_TRUE(cameras.count(name)) << file.file << " " << name;
    // No scene loops while shown: the engine loops on its clock's frames, 30 a second, before it
    // applies the speed.
    EXPECT_GE(scene->length / 160, (showtime::scenes()[size_t(file.position)].length) * 30) << file.file;
  }
  scenet *sphere = interfaces.engine->loadK3d("s7.k3d");
  ASSERT_GE(sphere->lists->numExtra, 4);
  auto *node = static_cast<nodet *>(sphere->lists->extra[3].get());
  EXPECT_STREQ(node->name.get(), "Sphere");
  EXPECT_EQ(node->type, NODE_MESH);
  EXPECT_TRUE(node->flags & NODE_ENV_MAP);
  EXPECT_EQ(node->tracks.get()[2].numKeys, 0) << "its scale is the script's";
  materialt *first = sphere->materials[0].get();
  ASSERT_GE(first->numTextures, 1);
  std::string map = first->textures[0]->fileName.get();
  EXPECT_EQ(map.substr(map.size() - 4), ".jpg");
}

// Across the show: a video map, a two-map material, blended, additive and environment-mapped
// nodes, and motion on every scene.
TEST_F(ContentData, ScenesUseEveryKindOfMaterialAndNode) {
  int video = 0, twoMaps = 0, blended = 0, additive = 0, envMapped = 0;
  for (const SceneFile &file : sceneFiles()) {
    scenet *scene = interfaces.engine->loadK3d(file.file);
    for (int m = 0; m < scene->numMaterials; m++) {
      materialt *mat = scene->materials[m].get();
      twoMaps += mat->numTextures == 2;
      for (int t = 0; t < mat->numTextures; t++) {
        std::string name = mat->textures[t]->fileName.get();
        video += name.substr(name.size() - 4) == ".avi";
      }
    }
    std::vector<nodet *> nodes;  // the root is neither transformed nor drawn
    for (int i = 0; i < scene->root->numChildren; i++) walk(scene->root->children[i].get(), nodes);
    int animated = 0;
    for (nodet *n : nodes) {
      blended += (n->flags & NODE_ALPHA_BLEND) != 0;
      additive += (n->flags & NODE_ADDITIVE) != 0;
      envMapped += (n->flags & NODE_ENV_MAP) != 0;
      if (n->type == NODE_DUMMY || n->type == NODE_MESH)
        for (int t = 0; t < 3; t++) animated += n->tracks.get()[t].numKeys > 1;
    }
    EXPECT_GT(animated, 0) << file.file;
  }
  EXPECT_GT(video, 0);
  EXPECT_GT(twoMaps, 0);
  EXPECT_GT(blended, 0);
  EXPECT_GT(additive, 0);
  EXPECT_GT(envMapped, 0);
}

}  // namespace
