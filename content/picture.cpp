/*
 * Turns float colours into RGBA bytes, packs finished pictures into TGA or JPEG files in memory,
 * and supplies the tiling noise. All the noise rests on hash, which gives each lattice point a
 * fixed number; value3 blends the eight points around a position and fractal3 sums octaves of
 * that. Nothing keeps state between calls, so equal arguments give equal results.
 */
#include "content/picture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

extern "C" {
#include <jpeglib.h>
}

namespace {

uint8_t byte(float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); }

// Its slope is zero at 0 and 1, which hides creases where noise cells meet.
float smooth(float t) { return t * t * (3 - 2 * t); }

// The second step handles negative v, whose remainder is negative in C++: -1 with period 4 gives
// -1 + 4 = 3.
int wrap(int v, int period) { return ((v % period) + period) % period; }

}  // namespace

void Picture::set(int x, int y, palette::Colour c, float alpha) {
  uint8_t *p = at(x, y);
  p[0] = byte(c.r);
  p[1] = byte(c.g);
  p[2] = byte(c.b);
  p[3] = byte(alpha);
}

output::Bytes tgaFile(const Picture &picture, int bits) {
  int bytes = bits / 8;
  output::Bytes file(18);
  file[2] = 2;  // uncompressed true colour
  // Sizes are stored low byte first: a width of 300 becomes 44, 1.
  file[12] = uint8_t(picture.width), file[13] = uint8_t(picture.width >> 8);
  file[14] = uint8_t(picture.height), file[15] = uint8_t(picture.height >> 8);
  file[16] = uint8_t(bits);
  file[17] = bytes == 4 ? 8 : 0;  // alpha bits; origin bottom left
  file.reserve(18 + size_t(picture.width) * picture.height * bytes);
  for (int y = picture.height - 1; y >= 0; y--)
    for (int x = 0; x < picture.width; x++) {
      const uint8_t *p = picture.at(x, y);
      // TGA stores blue, green, red.
      file.insert(file.end(), {p[2], p[1], p[0]});
      if (bytes == 4) file.push_back(p[3]);
    }
  return file;
}

output::Bytes jpegFile(const Picture &picture, int quality) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = JDIMENSION(picture.width);
  cinfo.image_height = JDIMENSION(picture.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Needs in_color_space set beforehand, and resets the quality, so jpeg_set_quality must follow.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(size_t(picture.width) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    for (int x = 0; x < picture.width; x++)
      for (int c = 0; c < 3; c++) row[size_t(x) * 3 + c] = picture.at(x, int(cinfo.next_scanline))[c];
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  // Copied only after jpeg_finish_compress, which flushes the data and sets buffer and size. The
  // library leaves the buffer to the caller, hence the free below.
  output::Bytes file(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return file;
}

namespace noise {

float hash(int32_t x, int32_t y, int32_t z, uint32_t seed) {
  uint32_t h = seed ^ 0x9E3779B9u;
  for (uint32_t v : {uint32_t(x), uint32_t(y), uint32_t(z)}) {
    h ^= v + 0x7F4A7C15u + (h << 6) + (h >> 2);
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
  }
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  // The top 24 bits fit a float exactly, so the result stays below 1.
  return float(h >> 8) * (1.0f / 16777216.0f);
}

float value2(float x, float y, int period, uint32_t seed) { return value3(x, y, 0, period, seed); }

float value3(float x, float y, float z, int period, uint32_t seed) {
  int x0 = int(std::floor(x)), y0 = int(std::floor(y)), z0 = int(std::floor(z));
  float fx = smooth(x - float(x0)), fy = smooth(y - float(y0)), fz = smooth(z - float(z0));
  auto h = [&](int dx, int dy, int dz) {
    // Wrapping the corners makes the noise tile: with period 4, x = 3.5 blends points 3 and 0.
    return hash(wrap(x0 + dx, period), wrap(y0 + dy, period), wrap(z0 + dz, period), seed);
  };
  auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
  float c00 = lerp(h(0, 0, 0), h(1, 0, 0), fx), c10 = lerp(h(0, 1, 0), h(1, 1, 0), fx);
  float c01 = lerp(h(0, 0, 1), h(1, 0, 1), fx), c11 = lerp(h(0, 1, 1), h(1, 1, 1), fx);
  return lerp(lerp(c00, c10, fy), lerp(c01, c11, fy), fz);
}

float fractal2(float x, float y, int period, int octaves, float gain, uint32_t seed) {
  return fractal3(x, y, 0, period, octaves, gain, seed);
}

float fractal3(float x, float y, float z, int period, int octaves, float gain, uint32_t seed) {
  float sum = 0, amplitude = 1, total = 0;
  // Coordinates and period double together, so each octave still tiles over the original period.
  // Three octaves at gain 0.5 weigh 1, 0.5 and 0.25, and dividing by 1.75 keeps the sum in range;
  // at least one octave is needed.
  for (int o = 0; o < octaves; o++) {
    sum += value3(x, y, z, period, seed + uint32_t(o) * 101u) * amplitude;
    total += amplitude;
    amplitude *= gain;
    x *= 2, y *= 2, z *= 2;
    period *= 2;
  }
  return sum / total;
}

}  // namespace noise
