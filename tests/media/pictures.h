// Pictures for the image tests and benchmarks: the image system over the disk file table, JPEG
// streams written and read back with libjpeg itself, TGA files written byte by byte.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "core/log.h"
#include "core/malloc.h"
#include "core/memsys.h"
#include "core/system.h"
#include "media/image.h"
#include "tools/diskfile/diskfile.h"

namespace pictures {

using Bytes = std::vector<uint8_t>;

// The memory systems, the malloc emulation the JPEG library allocates from, and files from disk.
inline void startImageSystem() {
  static bool started = false;
  if (started) return;
  started = true;
  diskfile_startSystem(20000000, 20000000);
}

inline void writeFile(const std::string &name, const Bytes &bytes) {
  FILE *f = std::fopen(name.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A picture as libjpeg sees it: rows top first, `components` bytes per pixel.
struct Samples {
  int width = 0, height = 0, components = 0;
  Bytes data;
};

// A test pattern with edges and gradients, so that every decoding step shows in the pixels.
inline Samples pattern(int width, int height, int components) {
  Samples s{width, height, components, Bytes(size_t(width) * height * components)};
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      for (int c = 0; c < components; c++)
        s.data[(size_t(y) * width + x) * components + c] =
            uint8_t((x * (3 + c) + y * (5 - c) + ((x / 8 + y / 8) % 2) * 90) & 0xFF);
  return s;
}

struct EncodeOptions {
  bool progressive = false;
  int restartRows = 0;
  bool tablesSeparately = false;  // a tables-only stream, then the abbreviated image
  J_COLOR_SPACE colourSpace = JCS_UNKNOWN;  // four components: JCS_CMYK or JCS_YCCK as stored
};

[[noreturn]] inline void jpegAbort(j_common_ptr info) {
  char text[JMSG_LENGTH_MAX];
  info->err->format_message(info, text);
  std::fprintf(stderr, "libjpeg: %s\n", text);
  std::abort();
}

inline Bytes encodeJPEG(const Samples &s, const EncodeOptions &options = {}) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  err.error_exit = jpegAbort;
  jpeg_create_compress(&c);
  c.image_width = s.width;
  c.image_height = s.height;
  c.input_components = s.components;
  c.in_color_space = s.components == 1 ? JCS_GRAYSCALE : s.components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&c);
  if (options.colourSpace != JCS_UNKNOWN) jpeg_set_colorspace(&c, options.colourSpace);
  jpeg_set_quality(&c, 85, TRUE);
  if (options.progressive) jpeg_simple_progression(&c);
  c.restart_in_rows = options.restartRows;

  Bytes out;
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  if (options.tablesSeparately) {
    jpeg_mem_dest(&c, &buffer, &size);
    jpeg_write_tables(&c);
    out.assign(buffer, buffer + size);
    std::free(buffer);
    buffer = nullptr;
    size = 0;
  }
  jpeg_mem_dest(&c, &buffer, &size);
  jpeg_start_compress(&c, options.tablesSeparately ? FALSE : TRUE);
  for (int y = 0; y < s.height; y++) {
    JSAMPROW row = const_cast<JSAMPLE *>(&s.data[size_t(y) * s.width * s.components]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  out.insert(out.end(), buffer, buffer + size);
  std::free(buffer);
  jpeg_destroy_compress(&c);
  return out;
}

// What libjpeg itself decodes a stream to, in its own output format.
inline Samples decodeJPEG(const Bytes &stream) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  err.error_exit = jpegAbort;
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, stream.data(), stream.size());
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  Samples s{int(d.output_width), int(d.output_height), d.output_components, {}};
  s.data.resize(size_t(s.width) * s.height * s.components);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = &s.data[size_t(d.output_scanline) * s.width * s.components];
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return s;
}

// The 32-bit pixels the system makes of decoded samples: R, G, B, 255, a grey byte in all three.
inline std::vector<uint32_t> expectedPixels(const Samples &s, bool bottomRowFirst) {
  std::vector<uint32_t> pixels;
  for (int r = 0; r < s.height; r++) {
    int y = bottomRowFirst ? s.height - 1 - r : r;
    for (int x = 0; x < s.width; x++) {
      const uint8_t *p = &s.data[(size_t(y) * s.width + x) * s.components];
      uint8_t red = p[0], green = s.components == 1 ? p[0] : p[1], blue = s.components == 1 ? p[0] : p[2];
      pixels.push_back(red | green << 8 | blue << 16 | 0xFF000000u);
    }
  }
  return pixels;
}

inline std::vector<uint32_t> pixelsOf(const imaget &image) {
  const uint32_t *p = reinterpret_cast<const uint32_t *>(image.raw.get());
  return std::vector<uint32_t>(p, p + size_t(image.width) * image.height);
}

// An uncompressed true-colour TGA: pixels B, G, R(, A) in file order.
struct TgaOptions {
  int type = 2;
  int depth = 32;
  uint8_t descriptor = 0;
  std::string id = "";
};
inline Bytes makeTGA(int width, int height, const Bytes &pixelBytes, const TgaOptions &options = {}) {
  Bytes file(18, 0);
  file[0] = uint8_t(options.id.size());
  file[2] = uint8_t(options.type);
  file[12] = uint8_t(width);
  file[13] = uint8_t(width >> 8);
  file[14] = uint8_t(height);
  file[15] = uint8_t(height >> 8);
  file[16] = uint8_t(options.depth);
  file[17] = options.descriptor;
  for (char c : options.id) file.push_back(uint8_t(c));
  for (uint8_t b : pixelBytes) file.push_back(b);
  return file;
}

}  // namespace pictures
