/*
 * Generates the test data for packing and unpacking: text, machine code, sound, pictures, noise
 * and zeros, which makeCorpus gathers into named files. The synthetic kinds use fixed seeds, so
 * repeated calls in one build return the same bytes. The text and the program are read from the
 * running system instead, so their content, and the program's size, can differ between machines
 * and builds.
 */
#include "corpus.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace {

// Returns an empty vector when the file cannot be opened, which corpusText relies on to pass over
// unreadable texts.
std::vector<uint8_t> readAll(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace

// Real prose from the system's licence texts, repeated with numbered section marks until size.
std::vector<uint8_t> corpusText(size_t size) {
  std::vector<uint8_t> prose;
  for (const auto &entry : std::filesystem::directory_iterator("/usr/share/common-licenses")) {
    if (!entry.is_regular_file()) continue;
    std::vector<uint8_t> t = readAll(entry.path().string());
    prose.insert(prose.end(), t.begin(), t.end());
  }
  // Stands in when no text could be read; one part is then already long enough to fill the
  // request.
  if (prose.empty()) prose.assign(size, 'x');
  std::vector<uint8_t> out;
  // The changing number keeps the parts from being exact repeats of each other; the last part is
  // cut off by the resize below.
  for (int part = 1; out.size() < size; part++) {
    std::string mark = "\n== part " + std::to_string(part) + " ==\n";
    out.insert(out.end(), mark.begin(), mark.end());
    out.insert(out.end(), prose.begin(), prose.end());
  }
  out.resize(size);
  return out;
}

std::vector<uint8_t> corpusProgram() { return readAll("/proc/self/exe"); }

// A chord with a slow tremolo and a little noise, 44100 Hz, little-endian 16-bit stereo.
std::vector<uint8_t> corpusPcm16Stereo(size_t frames) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 120);
  std::vector<uint8_t> out;
  out.reserve(frames * 4);
  for (size_t i = 0; i < frames; i++) {
    double t = double(i) / 44100;
    // The envelope swings between 0.2 and 1.0, so the chord peaks below 11000 and the clipping
    // further down is only a guard against extreme noise.
    double env = 0.6 + 0.4 * std::sin(2 * M_PI * 0.7 * t);
    double v = env * (6000 * std::sin(2 * M_PI * 220 * t) + 3000 * std::sin(2 * M_PI * 277.2 * t) +
                      2000 * std::sin(2 * M_PI * 329.6 * t));
    for (int c = 0; c < 2; c++) {
      // The right channel is the left at 0.8 of its level, with noise drawn separately: the two
      // are closely related but never a plain scaled copy.
      int s = int(std::lround(v * (c ? 0.8 : 1.0) + noise(rng)));
      s = std::max(-32768, std::min(32767, s));
      out.push_back(uint8_t(s & 0xFF));
      out.push_back(uint8_t((s >> 8) & 0xFF));
    }
  }
  return out;
}

// Unsigned 8-bit PCM, one or two channels.
std::vector<uint8_t> corpusPcm8(size_t frames, int channels) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> noise(-2, 2);
  std::vector<uint8_t> out;
  for (size_t i = 0; i < frames; i++) {
    double t = double(i) / 22050;
    for (int c = 0; c < channels; c++) {
      // The second channel sounds at 550 Hz against 440. With a peak of 90 and noise of at most 2,
      // samples stay within 36 to 220 around the midpoint 128.
      double v = 90 * std::sin(2 * M_PI * (440 + 110 * c) * t) * (0.5 + 0.5 * std::sin(2 * M_PI * 1.5 * t));
      out.push_back(uint8_t(std::max(0, std::min(255, 128 + int(v) + noise(rng)))));
    }
  }
  return out;
}

// A picture with smooth shading, a few hard-edged shapes and sensor-like noise, B G R per pixel.
std::vector<uint8_t> corpusPicture24(int width, int height) {
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0, 2.5);
  std::vector<uint8_t> out;
  out.reserve(size_t(width) * size_t(height) * 3);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      double u = double(x) / width, v = double(y) / height;
      double shade = 0.5 + 0.25 * std::sin(6 * u + 2 * v) + 0.2 * std::cos(5 * v - 3 * u * v);
      // The radius is 0.2 of each dimension, so at 320 by 240 the shape is an ellipse reaching 64
      // pixels sideways and 48 up and down.
      bool disc = (u - 0.6) * (u - 0.6) + (v - 0.4) * (v - 0.4) < 0.04;
      bool bar = v > 0.75 && v < 0.82;
      double rgb[3] = {shade * 200 + 30 * u, shade * 150 + 60 * v, shade * 120 + 40};
      if (disc) rgb[0] = 230 - 40 * v, rgb[1] = 60 + 20 * u, rgb[2] = 50;
      if (bar) rgb[0] = rgb[1] = rgb[2] = 20;
      for (int c = 2; c >= 0; c--) out.push_back(uint8_t(std::max(0.0, std::min(255.0, rgb[c] + noise(rng)))));
    }
  }
  return out;
}

std::vector<CorpusFile> makeCorpus() {
  std::mt19937 rng(3);
  std::vector<uint8_t> random(300000);
  for (uint8_t &b : random) b = uint8_t(rng());
  std::vector<uint8_t> program = corpusProgram();
  // Larger than the window: text, then the program, then the text again 1.2 MB back.
  std::vector<uint8_t> big = corpusText(1300000);
  big.insert(big.end(), program.begin(), program.end());
  // The same call gives the same bytes, so this copy matches the first at a distance of 1300000
  // plus the program's size.
  std::vector<uint8_t> text = corpusText(1300000);
  big.insert(big.end(), text.begin(), text.end());
  return {
      {"readme.txt", corpusText(60000)},
      {"Scenes/Intro.K3D", program},
      {"noise.bin", random},
      {"zeros.raw", std::vector<uint8_t>(250000, 0)},
      {"sound/mono8.raw", corpusPcm8(40000, 1)},
      {"sound/stereo8.raw", corpusPcm8(40000, 2)},
      {"sound/stereo16.raw", corpusPcm16Stereo(150000)},
      {"pictures/plasma.tga", corpusPicture24(320, 240)},
      {"empty.dat", {}},
      {"big/text.txt", corpusText(2500000)},
      {"big/mixed.bin", big},
  };
}
