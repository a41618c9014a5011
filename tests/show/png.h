// Frames of the show as PNG files: 8-bit RGB, rows top first, written with no row filter, and
// read back in the same form (what writePng writes; other PNG files are refused).
#pragma once
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace png {

// False when the file cannot be written.
inline bool writePng(const std::string &path, const std::vector<uint8_t> &rgb, int w, int h) {
  std::vector<uint8_t> raw;
  for (int y = 0; y < h; y++) {
    raw.push_back(0);
    raw.insert(raw.end(), rgb.begin() + size_t(y) * w * 3, rgb.begin() + size_t(y + 1) * w * 3);
  }
  uLongf size = compressBound(uLong(raw.size()));
  std::vector<uint8_t> packed(size);
  compress2(packed.data(), &size, raw.data(), uLong(raw.size()), 9);
  packed.resize(size);
  std::ofstream out(path, std::ios::binary);
  auto be32 = [&](uint32_t v) {
    uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out.write(reinterpret_cast<char *>(b), 4);
  };
  auto chunk = [&](const char *type, const std::vector<uint8_t> &data) {
    be32(uint32_t(data.size()));
    out.write(type, 4);
    out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(type), 4);
    if (!data.empty()) crc = crc32(crc, data.data(), uInt(data.size()));
    be32(uint32_t(crc));
  };
  out.write("\x89PNG\r\n\x1a\n", 8);
  chunk("IHDR", {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 24), uint8_t(h >> 16),
                 uint8_t(h >> 8), uint8_t(h), 8, 2, 0, 0, 0});
  chunk("IDAT", packed);
  chunk("IEND", {});
  out.close();
  return bool(out);
}

// The RGB pixels of a file written by writePng with the given size; empty when the file is
// missing, of another size or form, or damaged.
inline std::vector<uint8_t> readPng(const std::string &path, int w, int h) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto be32 = [&](size_t at) {
    const auto *b = reinterpret_cast<const uint8_t *>(bytes.data() + at);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  };
  if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {};
  std::string packed;
  bool header = false;
  for (size_t at = 8; at + 12 <= bytes.size();) {
    const uint32_t length = be32(at);
    if (length > bytes.size() - at - 12) return {};
    const std::string type = bytes.substr(at + 4, 4);
    if (type == "IHDR")
      header = length == 13 && be32(at + 8) == uint32_t(w) && be32(at + 12) == uint32_t(h) &&
               bytes.compare(at + 16, 5, std::string("\x08\x02\x00\x00\x00", 5)) == 0;
    if (type == "IDAT") packed += bytes.substr(at + 8, length);
    at += 12 + length;
  }
  const size_t row = size_t(w) * 3 + 1;
  std::vector<uint8_t> raw(row * size_t(h));
  uLongf size = uLongf(raw.size());
  if (!header || uncompress(raw.data(), &size, reinterpret_cast<const Bytef *>(packed.data()), uLong(packed.size())) !=
                     Z_OK || size != raw.size())
    return {};
  std::vector<uint8_t> rgb;
  for (int y = 0; y < h; y++) {
    if (raw[y * row] != 0) return {};
    rgb.insert(rgb.end(), raw.begin() + long(y * row + 1), raw.begin() + long((y + 1) * row));
  }
  return rgb;
}

}  // namespace png
