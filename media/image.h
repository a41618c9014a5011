// The image system: JPEG and TGA pictures become 32-bit pixel images; pixel operations.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/ptr32.h"

// The one image record of the system (28 bytes in every file that holds one).
struct imaget {
  int32_t id;           // DZN bitmap identifier
  uint32_t flags;       // bits 0-7: kind of encoded data at raw; 0x100: loaded; 0x2000: B, G, R, A
  int32_t width;
  int32_t height;
  uint32_t texture;     // renderer texture handle
  int32_t size;         // byte length of the encoded data while still encoded
  ptr32<uint8_t> raw;   // encoded data, then the pixels
};
static_assert(sizeof(imaget) == 28);
static_assert(offsetof(imaget, texture) == 16 && offsetof(imaget, raw) == 24);

constexpr uint32_t IMAGE_LOADED = 0x100;
constexpr uint32_t IMAGE_BGRA = 0x2000;

struct ImageInterface {
  void (*loadImage)(const char *name, imaget *image);
  void (*parseJPEG)(imaget *image);
  void (*loadJPEG)(const char *name, imaget *image);
  void (*loadTGA)(const char *name, imaget *image);
  void (*addAlpha)(imaget *image, int alpha);
  void (*image2Alpha)(imaget *image, imaget *alpha);
  void (*swapColors)(imaget *image);
  void (*invertColors)(imaget *image);
  void (*resample)(imaget *image, int width, int height);
  void (*adjustTo2n)(imaget *image);
};

const ImageInterface *image_getInterface();

// The library's inner parts that its tests and benchmarks measure directly.

// 0 for a power of two from 1 to 1024; the next power of two above n for n below 1024; -1 above.
int check2n(int n);

// The resampler's filter: newWidth x newHeight pixels at stride newWidth from a source of stride
// width, steps in 17.15 fixed point. The packed-integer filter (SSE2 where the machine has it,
// else the portable one) and the portable filter give identical bytes.
using ImageFilter = void (*)(const uint32_t *source, int32_t width, uint32_t *destination, int32_t newWidth,
                             int32_t newHeight, uint32_t xstep, uint32_t ystep);
extern const ImageFilter image_packedFilter;
extern const ImageFilter image_portableFilter;
