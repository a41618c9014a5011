// Writes the seed corpus of the DZN fuzz target into a folder: designs made by the design
// compiler with every bitmap encoding, sprites (plain and embedding a clip, a scene and an
// effect), tweens, removals and colour transforms; and designs that pass the loader but once
// made the player fault or stall (stored shapes, a kept movie on a shape, a shared sprite,
// doubling sprites). With --descriptions it writes the seeds of the design compiler's fuzz
// target instead: the same descriptions as JSON, and descriptions that the compiler must refuse
// (a number no double holds, arrays nested 20,000 deep, a design past the player's temporary
// area, movies that double what a frame draws, a movie shown by two sprites, a member whose
// name holds a line break).
//
//   dzn_seeds [--descriptions] FOLDER
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/kplash/damaged.h"
#include "tests/kplash/seedpicture.h"

using nlohmann::json;

namespace {

// The position of a design here becomes the number in its file name. The raw strings need the dzn
// delimiter because names such as "video(clip.dv,64)" contain a closing parenthesis followed by a
// quote, which would end a plain raw string. In the last design, movies 2 to 4 each open by
// placing a shape, which the compiler demands of a sprite with such a special name.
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

// n movies, each placing the next one on two layers.
std::string doubling(int n) {
  std::string movies = R"({"frames": [{"place": [{"depth": 0, "movie": 2}, {"depth": 1, "movie": 2}]}]})";
  for (int m = 2; m <= n; m++)
    movies += ", {\"id\": " + std::to_string(m) + ", \"frames\": [{\"place\": [{\"depth\": 0, \"movie\": " +
              std::to_string(m + 1) + "}, {\"depth\": 1, \"movie\": " + std::to_string(m + 1) + "}]}]}";
  movies += ", {\"id\": " + std::to_string(n + 1) + R"(, "frames": [{"place": {"depth": 0, "shape": 1}}]})";
  return R"({"shapes": [{"id": 1, "rect": [0, 0, 1, 1]}], "movies": [)" + movies + "]}";
}

void writeSeed(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

void writeBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  writeSeed(path, std::string(bytes.begin(), bytes.end()));
}

}  // namespace

int main(int argc, char **argv) {
  bool descriptions = argc == 3 && std::string(argv[1]) == "--descriptions";
  if (argc != 2 && !descriptions) {
    std::fprintf(stderr, "usage: dzn_seeds [--descriptions] FOLDER\n");
    return 2;
  }
  const std::string folder = argv[argc - 1];
  if (descriptions) {
    for (size_t i = 0; i < std::size(designs); i++) writeSeed(folder + "/design" + std::to_string(i) + ".json", designs[i]);
    writeSeed(folder + "/number.json", R"({"movies": [{"length": 1)" + std::string(400, '0') + "}]}");
    writeSeed(folder + "/nested.json", "{\"movies\": " + std::string(20000, '[') + std::string(20000, ']') + "}");
    writeSeed(folder + "/tween.json", R"({"shapes": [{"id": 1, "rect": [0, 0, 1, 1]}],
        "movies": [{"frames": [{"place": {"depth": 0, "shape": 1}}],
                    "tweens": [{"depth": 0, "keys": [{"frame": 0, "x": 0}, {"frame": 999999, "x": 1}]}]}]})");
    writeSeed(folder + "/doubling.json", doubling(30));
    writeSeed(folder + "/newline.json", R"({"movies": [{"fr\names": [{"place": {"depth": 1, "movie": 2}}]}]})");
    writeSeed(folder + "/shared.json", R"({"shapes": [{"id": 1, "rect": [0, 0, 1, 1]}],
        "movies": [{"frames": [{"place": [{"depth": 1, "movie": 2}, {"depth": 2, "movie": 2}]}]},
                   {"id": 2, "frames": [{"place": {"depth": 0, "shape": 1}}]}]})");
    return 0;
  }
  for (size_t i = 0; i < std::size(designs); i++) {
    DznCompileResult r = dzn_compile(json::parse(designs[i]), seedPicture);
    if (!r.ok()) {
      std::fprintf(stderr, "dzn_seeds: design %zu: %s\n", i, r.error.c_str());
      return 1;
    }
    writeBytes(folder + "/design" + std::to_string(i) + ".dzn", r.bytes);
  }
  writeBytes(folder + "/stored-video-shape.dzn", damaged::storedShape(dzn::SHAPE_VIDEO));
  writeBytes(folder + "/stored-scene-shape.dzn", damaged::storedShape(dzn::SHAPE_SCENE));
  writeBytes(folder + "/stored-effect-shape.dzn", damaged::storedShape(dzn::SHAPE_EFFECT));
  writeBytes(folder + "/kept-movie-on-a-shape.dzn", damaged::keptMovieOnAShape());
  writeBytes(folder + "/shared-sprite.dzn", damaged::sharedSprite());
  writeBytes(folder + "/doubling-sprites.dzn", damaged::doubling(17));
  return 0;
}
