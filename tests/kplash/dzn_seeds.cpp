// Writes the seed corpus of the DZN fuzz target into a folder: designs made by the design
// compiler with every bitmap encoding, sprites (plain and embedding a clip, a scene and an
// effect), tweens, removals and colour transforms; and designs that pass the loader but once
// made the player fault or stall (stored shapes, a kept movie on a shape, a shared sprite,
// doubling sprites).
//
//   dzn_seeds FOLDER
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/kplash/damaged.h"
#include "tools/dzn/dzncompiler.h"

using nlohmann::json;

namespace {

// A picture with as many colours as asked for, and alpha when asked.
bool seedPicture(const std::string &name, DznPicture &p, std::string &) {
  p.width = p.height = 16;
  bool alpha = name.find("alpha") != std::string::npos, few = name.find("few") != std::string::npos;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      uint8_t r = uint8_t(few ? (x & 3) * 64 : x * 16), g = uint8_t(few ? (y & 1) * 128 : y * 16);
      p.rgba.insert(p.rgba.end(), {r, g, uint8_t(few ? 0 : x * y), uint8_t(alpha ? x * 16 + y : 255)});
    }
  return true;
}

const char *const designs[] = {
    R"dzn({"bitmaps": [{"id": 1, "picture": "few", "encoding": "palette"},
                    {"id": 2, "picture": "few alpha"},
                    {"id": 3, "color": [8, 12, 16, 255], "size": [3, 5], "encoding": "16-bit"},
                    {"id": 4, "picture": "many alpha", "encoding": "32-bit"},
                    {"id": 5, "picture": "many", "encoding": "jpeg"},
                    {"id": 6, "picture": "many alpha", "encoding": "jpeg-alpha"}],
        "shapes": [{"id": 1, "bitmap": 1, "rect": [0, 0, 40, 40]}, {"id": 2, "bitmap": 2, "rect": [50, 0, 40, 40]},
                   {"id": 3, "bitmap": 3, "rect": [100, 0, 40, 40]}, {"id": 4, "bitmap": 4, "rect": [150, 0, 40, 40]},
                   {"id": 5, "bitmap": 5, "rect": [200, 0, 40, 40]}, {"id": 6, "bitmap": 6, "rect": [250, 0, 40, 40]}],
        "movies": [{"length": 4, "frames": [{"place": [{"depth": 1, "shape": 1}, {"depth": 2, "shape": 2},
                                                      {"depth": 3, "shape": 3}, {"depth": 4, "shape": 4},
                                                      {"depth": 5, "shape": 5}, {"depth": 6, "shape": 6}]},
                                           null, {"remove": [1, 2]}]}]})dzn",
    R"dzn({"bitmaps": [{"id": 1, "color": [255, 128, 0, 255], "size": [8, 8]}],
        "shapes": [{"id": 10, "bitmap": 1, "rect": [0, 0, 100, 50]},
                   {"id": 11, "bitmap": 1, "corners": [[-20, -20], [20, -20], [20, 20], [-20, 20]]},
                   {"id": 12, "points": [[0, 0], [1, 0], [1, 1], [0, 1]]}],
        "movies": [{"length": 30,
                    "frames": [{"place": [{"depth": 1, "shape": 10, "x": 20, "color": [1, 0.5, 1, 0.5],
                                           "colorAdd": [10, -10, 0, 0]},
                                          {"depth": 2, "movie": 20, "x": 200, "y": 150, "name": "logo"},
                                          {"depth": 3, "shape": 12, "matrix": null}]},
                               {"move": {"depth": 2, "rotate": 45, "color": [0, 1, 0, 1]}}],
                    "tweens": [{"depth": 1, "ease": "inout", "keys": [{"frame": 2, "x": 0}, {"frame": 20, "x": 300}]}]},
                   {"id": 20, "length": 7, "frames": [{"place": [{"depth": 0, "shape": 11},
                                                                  {"depth": 1, "movie": 21, "scale": 0.5}]}]},
                   {"id": 21, "frames": [{"place": {"depth": 0, "shape": 11, "matrix": [1, 0.5, 0, 1, 3, 4]}}]}]})dzn",
    R"dzn({"shapes": [{"id": 1, "rect": [0, 0, 100, 100], "bitmapSize": [64, 64]}],
        "movies": [{"frames": [{"place": [{"depth": 1, "movie": 2, "name": "video(clip.dv,64)"},
                                          {"depth": 2, "movie": 3, "name": "scene(s.k3d,Camera01,5,128)"},
                                          {"depth": 3, "movie": 4, "name": "effect(plasma)"}]}]},
                   {"id": 2, "frames": [{"place": {"depth": 0, "shape": 1}}]},
                   {"id": 3, "frames": [{"place": {"depth": 0, "shape": 1}}]},
                   {"id": 4, "frames": [{"place": {"depth": 0, "shape": 1}}]}]})dzn",
};

}  // namespace

static void write(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dzn_seeds FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  for (size_t i = 0; i < std::size(designs); i++) {
    DznCompileResult r = dzn_compile(json::parse(designs[i]), seedPicture);
    if (!r.ok()) {
      std::fprintf(stderr, "dzn_seeds: design %zu: %s\n", i, r.error.c_str());
      return 1;
    }
    write(folder + "/design" + std::to_string(i) + ".dzn", r.bytes);
  }
  write(folder + "/stored-video-shape.dzn", damaged::storedShape(dzn::SHAPE_VIDEO));
  write(folder + "/stored-scene-shape.dzn", damaged::storedShape(dzn::SHAPE_SCENE));
  write(folder + "/stored-effect-shape.dzn", damaged::storedShape(dzn::SHAPE_EFFECT));
  write(folder + "/kept-movie-on-a-shape.dzn", damaged::keptMovieOnAShape());
  write(folder + "/shared-sprite.dzn", damaged::sharedSprite());
  write(folder + "/doubling-sprites.dzn", damaged::doubling(17));
  return 0;
}
