// Pictures as the generator makes them: RGBA pixels, top row first; written as uncompressed TGA
// (24 or 32 bits) or JPEG. And the noise every procedural texture is built from.
#pragma once
#include <cstdint>
#include <vector>

#include "content/output.h"
#include "content/palette.h"

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // width x height x 4 bytes, top row first

  Picture() = default;
  Picture(int width, int height) : width(width), height(height), rgba(size_t(width) * height * 4) {}
  uint8_t *at(int x, int y) { return &rgba[(size_t(y) * width + x) * 4]; }
  const uint8_t *at(int x, int y) const { return &rgba[(size_t(y) * width + x) * 4]; }
  // Colour components 0 to 1, clamped; alpha 0 to 1.
  void set(int x, int y, palette::Colour c, float alpha = 1);
};

// TGA type 2, bottom row first; 24 bits drop the alpha.
output::Bytes tgaFile(const Picture &picture, int bits);
// Baseline JPEG through libjpeg.
output::Bytes jpegFile(const Picture &picture, int quality);

namespace noise {

// Smooth value noise in 0..1 that repeats every `period` units on each axis.
float value2(float x, float y, int period, uint32_t seed);
float value3(float x, float y, float z, int period, uint32_t seed);

// Fractal sums of octaves (each twice the frequency, `gain` times the amplitude), in 0..1.
float fractal2(float x, float y, int period, int octaves, float gain, uint32_t seed);
float fractal3(float x, float y, float z, int period, int octaves, float gain, uint32_t seed);

// A repeatable number in 0..1 for an integer position.
float hash(int32_t x, int32_t y, int32_t z, uint32_t seed);

}  // namespace noise
