// Designs that pass the loader and are still hostile: made by the design compiler, then changed
// where a bad writer or a hand could change them, for the player's tests and the seeds of its
// fuzz target alike.
#pragma once
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "kplash/dzn.h"
#include "tools/dzn/dzncompiler.h"

namespace damaged {

using Bytes = std::vector<uint8_t>;
using nlohmann::json;

// Words of the file, at file offsets; of the image, at image offsets (as stored, before the
// loader relocates them).
inline uint8_t *fileAt(Bytes &file, size_t at) {
  if (at + 4 > file.size()) throw std::out_of_range("past the design file");
  return file.data() + at;
}
inline uint32_t word(Bytes &file, uint32_t at) {
  uint32_t v;
  std::memcpy(&v, fileAt(file, dzn::HEADER + size_t(at)), 4);
  return v;
}
inline void setWord(Bytes &file, uint32_t at, uint32_t v) { std::memcpy(fileAt(file, dzn::HEADER + size_t(at)), &v, 4); }

// Image offsets of records of the stored design.
inline uint32_t movie(Bytes &f, int i) { return word(f, word(f, offsetof(designt, movies)) + 4 * i); }
inline uint32_t shape(Bytes &f, int i) { return word(f, word(f, offsetof(designt, shapes)) + 4 * i); }
// The data record (placet or spritet) of command `index` of frame `frame` of movie `m`.
inline uint32_t commandData(Bytes &f, int m, int frame, int index) {
  uint32_t c = word(f, word(f, movie(f, m) + offsetof(moviet, frames)) + frame * sizeof(framet));
  for (int i = 0; i < index; i++) c = word(f, c + offsetof(commandt, next));
  return word(f, c + offsetof(commandt, data));
}

// Lists one more pointer field for relocation (the compiler writes the table last).
inline void listPointer(Bytes &f, uint32_t fieldAt) {
  uint32_t table;
  std::memcpy(&table, fileAt(f, 4), 4);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(&fieldAt);
  f.insert(f.end(), p, p + 4);
  setWord(f, table, word(f, table) + 1);
}

inline Bytes compile(const std::string &description) {
  DznCompileResult r = dzn_compile(json::parse(description), [](const std::string &, DznPicture &, std::string &) {
    return false;
  });
  if (!r.ok()) throw std::runtime_error("the design compiler refused a damaged design's base: " + r.error);
  return r.bytes;
}

// A place-shape command whose shape field is stored filled in, with a shape whose stored type
// makes its bitmap word (an offset near the end of the address region) an embedded clip, scene or
// effect.
inline Bytes storedShape(int32_t type) {
  Bytes f = compile(R"({"bitmaps": [{"id": 1, "color": [255, 255, 255, 255], "size": [4, 4]}],
                        "shapes": [{"id": 1, "bitmap": 1, "rect": [0, 0, 10, 10]},
                                   {"id": 2, "bitmap": 1, "rect": [20, 0, 10, 10]}],
                        "movies": [{"length": 3, "frames": [{"place": {"depth": 1, "shape": 1}}]}]})");
  uint32_t place = commandData(f, 0, 0, 0), stored = shape(f, 1);
  setWord(f, place + offsetof(placet, shape), stored);
  listPointer(f, place + offsetof(placet, shape));
  setWord(f, stored + offsetof(shapet, type), uint32_t(type));
  setWord(f, stored + offsetof(shapet, bitmap), 0xFFFFF000u);
  return f;
}

// A sprite that keeps its movie (identifier -1) on a layer that holds a shape: frame 1 moves the
// sprite of layer 2, and the move is turned to layer 1, where frame 0 placed a shape whose bounds
// read as a movie's fields point far into the address region.
inline Bytes keptMovieOnAShape() {
  Bytes f = compile(R"({"bitmaps": [{"id": 1, "color": [255, 255, 255, 255], "size": [4, 4]}],
                        "shapes": [{"id": 1, "bitmap": 1, "rect": [10, 10, 10, 10]}],
                        "movies": [{"length": 4, "frames": [{"place": [{"depth": 1, "shape": 1},
                                                                      {"depth": 2, "movie": 20}]},
                                                           {"move": {"depth": 2, "x": 5}}]},
                                   {"id": 20, "frames": [{"place": {"depth": 0, "shape": 1}}]}]})");
  setWord(f, commandData(f, 0, 1, 0) + offsetof(spritet, depth), 1);
  return f;
}

// A sprite record that two movies share: movie 30 is given the frames of movie 20, whose sprite
// places movie 30. Preparing movie 30 first refuses the sprite as one that would contain itself,
// preparing movie 20 after it takes it again, and movie 30 then contains itself.
inline Bytes sharedSprite() {
  Bytes f = compile(R"({"bitmaps": [{"id": 1, "color": [255, 255, 255, 255], "size": [4, 4]}],
                        "shapes": [{"id": 1, "bitmap": 1, "rect": [0, 0, 10, 10]}],
                        "movies": [{"frames": [{"place": [{"depth": 1, "movie": 20}, {"depth": 2, "shape": 1}]}]},
                                   {"id": 30, "frames": [{"place": {"depth": 0, "shape": 1}}]},
                                   {"id": 20, "frames": [{"place": {"depth": 0, "movie": 30}}]}]})");
  setWord(f, movie(f, 1) + offsetof(moviet, frames), word(f, movie(f, 2) + offsetof(moviet, frames)));
  return f;
}

// Movies 1 to n each place the next one twice (movie n places a shape twice): a frame draws 2^n
// sprites from a file of a few kilobytes. Made as movies that each place the last one twice,
// which the compiler takes, then pointed at the next one.
inline Bytes doubling(int n) {
  json d = json::parse(R"({"bitmaps": [{"id": 1, "color": [255, 255, 255, 255], "size": [4, 4]}],
                           "shapes": [{"id": 1, "bitmap": 1, "rect": [0, 0, 10, 10]}]})");
  // The compiler refuses a movie shown by two sprites, so each sprite is compiled showing a movie
  // of its own (after the chain), and then made to show the next movie of the chain.
  json movies = json::array({{{"frames", {{{"place", {{"depth", 1}, {"movie", 101}}}}}}}});
  json own = json::array();
  for (int i = 1; i <= n; i++) {
    json places = json::array({{{"depth", 1}, {"shape", 1}}, {{"depth", 2}, {"shape", 1}, {"x", 20}}});
    if (i < n) {
      places = json::array({{{"depth", 1}, {"movie", 1000 + 2 * i}}, {{"depth", 2}, {"movie", 1001 + 2 * i}}});
      for (int k = 0; k < 2; k++)
        own.push_back({{"id", 1000 + 2 * i + k}, {"frames", {{{"place", {{"depth", 0}, {"shape", 1}}}}}}});
    }
    movies.push_back({{"id", 100 + i}, {"frames", {{{"place", places}}}}});
  }
  movies.insert(movies.end(), own.begin(), own.end());
  d["movies"] = movies;
  Bytes f = compile(d.dump());
  for (int i = 1; i < n; i++)
    for (int k = 0; k < 2; k++) setWord(f, commandData(f, i, 0, k) + offsetof(spritet, id), uint32_t(101 + i));
  return f;
}

}  // namespace damaged
