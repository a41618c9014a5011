// The DZN design format: a relocatable memory image of the movie player's own records. The file is
// the signature "DZN!", the image offset of the relocation table, then the image (the design
// record at image offset 0). Every pointer field holds the image offset of its target in the file
// (0 for none) and a ptr32 after loading; the relocation table lists exactly the non-zero ones.
// The records are laid out here once, for the player and for the design compiler.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/ptr32.h"
#include "media/image.h"

namespace dzn {
constexpr char SIGNATURE[4] = {'D', 'Z', 'N', '!'};
constexpr int HEADER = 8;       // signature and relocation-table offset; the image follows
constexpr int MAX_LAYERS = 100;  // layers per movie, numbered 0 to 99

// Bitmap kinds (low byte of an encoded bitmap's flags).
constexpr uint32_t BITMAP_JPEG = 2;
constexpr uint32_t BITMAP_JPEG_ALPHA = 3;  // length, JPEG stream, zlib alpha plane
constexpr uint32_t BITMAP_LOSSLESS = 4;    // lossless record, 3-byte palette entries
constexpr uint32_t BITMAP_LOSSLESS_ALPHA = 5;  // lossless record, 4-byte palette entries

// Pixel formats of a lossless record.
constexpr uint8_t PIXELS_PALETTE = 3;  // one index byte a pixel, rows padded to 4 pixels
constexpr uint8_t PIXELS_16 = 4;       // R5 G6 B5 high byte first, rows padded to 2 pixels
constexpr uint8_t PIXELS_32 = 5;       // A, R, G, B

// Command types.
constexpr int32_t COMMAND_REMOVE = 0;
constexpr int32_t COMMAND_PLACE_SHAPE = 1;
constexpr int32_t COMMAND_PLACE_SPRITE = 2;

// Shape types set by the preparer.
constexpr int32_t SHAPE_PLAIN = 0;
constexpr int32_t SHAPE_VIDEO = 0x1000;
constexpr int32_t SHAPE_SCENE = 0x2000;
constexpr int32_t SHAPE_EFFECT = 0x3000;

// Design space spans 400 x 300 units for the 640 x 480 frame.
constexpr float SCREEN_SCALE = 1.6f;
// Bitmap space: a bitmap of width w spans w / 32 units (texture u = x * 32 / w).
constexpr float BITMAP_UNITS = 32.0f;
}  // namespace dzn

// Bounds what one frame of a design draws: the shapes and sprites on the layers of its main movie
// and of every movie its sprites show, each placement of a movie counted with all it holds.
constexpr int32_t DZN_MAX_SPRITES_PER_FRAME = 65536;

// A 2D matrix: (x, y) maps to (a x + b y + tx, c x + d y + ty).
struct affinet {
  float a, b, c, d, tx, ty;
};
static_assert(sizeof(affinet) == 24);

// A colour transform: multiplier and integer addend (in 1/255) per channel.
struct cxformt {
  float alphaMul;
  int32_t alphaAdd;
  float redMul;
  int32_t redAdd;
  float greenMul;
  int32_t greenAdd;
  float blueMul;
  int32_t blueAdd;
};
static_assert(sizeof(cxformt) == 32);

struct shapet {
  int32_t id;
  int32_t type;  // dzn::SHAPE_*, set by the preparer
  float xMin, yMin, xMax, yMax;
  ptr32<float[2]> points;  // outline; only four corners and the closing point (5) are drawn
  int32_t numPoints;
  // In the file: the filling bitmap's identifier held in .offset (0: none). After preparing: the
  // bitmap's imaget, or the embedded clip, scene or effect record.
  ptr32<void> bitmap;
  affinet bitmapMatrix;  // bitmap space to shape space
};
static_assert(sizeof(shapet) == 60);
static_assert(offsetof(shapet, type) == 4 && offsetof(shapet, xMin) == 8 && offsetof(shapet, yMax) == 20 &&
              offsetof(shapet, points) == 24 && offsetof(shapet, numPoints) == 28 &&
              offsetof(shapet, bitmap) == 32 && offsetof(shapet, bitmapMatrix) == 36);

struct layert {
  uint32_t flags;  // LAYER_MATRIX, LAYER_COLOR
  int32_t type;    // 0 empty, 1 shape, 2 sprite
  int32_t aux;
  ptr32<void> object;  // shapet or moviet
  float color[4];      // R, G, B, A
  affinet matrix;
  float nextColor[4];
  affinet nextMatrix;
  // What object is (1 a shape, 2 a movie): type may already tell what the next frame places
  // there, and a sprite that keeps its movie keeps whatever the layer holds.
  int32_t objectType;
};
static_assert(sizeof(layert) == 100);
constexpr uint32_t LAYER_MATRIX = 1;
constexpr uint32_t LAYER_COLOR = 2;

struct commandt;

struct framet {
  ptr32<commandt> commands;  // first command of the frame, or none
  uint32_t reserved;
};
static_assert(sizeof(framet) == 8);

struct moviet {
  int32_t id;  // shares one identifier space with the shapes
  ptr32<framet> frames;
  ptr32<layert> layers;  // MAX_LAYERS layers, given by the preparer
  int32_t numFrames;
  float time;  // position in frames at which the movie was last shown
};
static_assert(sizeof(moviet) == 20);
static_assert(offsetof(moviet, frames) == 4 && offsetof(moviet, layers) == 8 &&
              offsetof(moviet, numFrames) == 12 && offsetof(moviet, time) == 16);

struct placet {
  int32_t id;
  int32_t depth;  // layer number
  int32_t aux;
  uint32_t reserved;
  ptr32<shapet> shape;  // resolved by the preparer
  ptr32<affinet> matrix;
  ptr32<cxformt> cxform;
};
static_assert(sizeof(placet) == 28);
static_assert(offsetof(placet, depth) == 4 && offsetof(placet, aux) == 8 && offsetof(placet, shape) == 16 &&
              offsetof(placet, matrix) == 20 && offsetof(placet, cxform) == 24);

struct spritet {
  uint32_t reserved;
  int32_t id;  // -1 keeps the movie already on the layer
  int32_t depth;
  int32_t aux;
  ptr32<char> name;      // instance text: "video(", "scene(", "effect(" embed an object
  ptr32<moviet> sMovie;  // resolved by the preparer
  ptr32<affinet> matrix;
  ptr32<cxformt> cxform;
};
static_assert(sizeof(spritet) == 32);
static_assert(offsetof(spritet, id) == 4 && offsetof(spritet, depth) == 8 && offsetof(spritet, aux) == 12 &&
              offsetof(spritet, name) == 16 && offsetof(spritet, sMovie) == 20 &&
              offsetof(spritet, matrix) == 24 && offsetof(spritet, cxform) == 28);

struct commandt {
  int32_t type;  // dzn::COMMAND_*
  // Remove: the layer number itself in .offset (never relocated); place shape: a placet; place
  // sprite: a spritet.
  ptr32<void> data;
  ptr32<commandt> next;
};
static_assert(sizeof(commandt) == 12);
static_assert(offsetof(commandt, data) == 4 && offsetof(commandt, next) == 8);

struct designt {
  ptr32<ptr32<imaget>> bitmaps;
  int32_t numBitmaps;
  ptr32<ptr32<shapet>> shapes;
  int32_t numShapes;
  ptr32<ptr32<moviet>> movies;  // movies[0] is the main movie
  int32_t numMovies;
};
static_assert(sizeof(designt) == 24);
static_assert(offsetof(designt, numBitmaps) == 4 && offsetof(designt, shapes) == 8 &&
              offsetof(designt, numShapes) == 12 && offsetof(designt, movies) == 16 &&
              offsetof(designt, numMovies) == 20);
