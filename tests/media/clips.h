// Clips for the video clip tests and benchmark: DV files made with the clip encoder, with
// glarn-dv and with ffmpeg, loaded through the disk file table, and the reference decoding of
// the same stream by ffmpeg (libavcodec's own decoder, its pictures converted to B, G, R, 0).
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/malloc.h"
#include "core/memsys.h"
#include "core/system.h"
#include "media/dv.h"
#include "platform/platform.h"
#include "tools/diskfile/diskfile.h"
#include "tools/dv/dvencoder.h"

namespace clips {

using Bytes = std::vector<uint8_t>;
using Frame = std::vector<uint32_t>;  // width x height pixels B, G, R, 255, top row first

inline void startClipSystem() {
  static bool started = false;
  if (started) return;
  started = true;
  diskfile_startSystem(120 << 20, 20000000);
}

inline Bytes readFile(const std::string &name) {
  std::ifstream f(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

inline void writeFile(const std::string &name, const Bytes &bytes) {
  std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

inline bool run(const std::string &command) { return std::system(command.c_str()) == 0; }

// A picture that moves: colour bands sliding right and a square sliding down, in B, G, R, A.
inline Frame movingPicture(int width, int height, int t) {
  Frame pixels(size_t(width) * height);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      uint32_t b = uint32_t(128 + 127 * std::sin((x + 3 * t) * 0.15)), g = uint32_t((y * 255) / height);
      uint32_t r = uint32_t((x * 7 + t * 5) & 0xFF);
      bool square = x >= 10 && x < 30 && y >= (2 * t) % height && y < (2 * t) % height + 16;
      pixels[size_t(y) * width + x] = square ? 0xFFFFFFFFu : (b | g << 8 | r << 16 | 0xFF000000u);
    }
  return pixels;
}

// A clip of `frames` moving pictures made with the clip encoder.
inline void encodeMovingClip(const std::string &path, int width, int height, int frames) {
  DvEncoder clip;
  if (!clip.open(path, width, height)) std::abort();
  for (int t = 0; t < frames; t++)
    if (!clip.addFrame(movingPicture(width, height, t).data())) std::abort();
  if (!clip.finish()) std::abort();
}

// The compressed frames of a DV file, back to back: the clip's MPEG-4 elementary stream.
inline Bytes elementaryStream(const std::string &dvPath) {
  Bytes file = readFile(dvPath);
  Bytes stream(file.begin() + dvfile::HEADER + 8 * int64_t(file[20] | file[21] << 8 | file[22] << 16), file.end());
  return stream;
}

// ffmpeg's decoding of the clip's stream, each picture converted to B, G, R, 0.
inline std::vector<Frame> referenceFrames(const std::string &dvPath, int width, int height) {
  std::string stream = dvPath + ".m4v", raw = dvPath + ".bgr0";
  writeFile(stream, elementaryStream(dvPath));
  if (!run("ffmpeg -loglevel error -y -threads 1 -f m4v -i '" + stream + "' -f rawvideo -pix_fmt bgr0 '" + raw + "'"))
    std::abort();
  Bytes bytes = readFile(raw);
  size_t frameBytes = size_t(width) * height * 4;
  std::vector<Frame> frames;
  for (size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
    Frame frame(size_t(width) * height);
    std::memcpy(frame.data(), bytes.data() + at, frameBytes);
    frames.push_back(std::move(frame));
  }
  std::remove(stream.c_str());
  std::remove(raw.c_str());
  return frames;
}

// The pixels of the clip's frame image.
inline Frame pixelsOf(const dvt *clip) {
  const auto *p = reinterpret_cast<const uint32_t *>(clip->image.raw.get());
  return Frame(p, p + size_t(clip->width) * clip->height);
}

}  // namespace clips
