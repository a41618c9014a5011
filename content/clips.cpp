#include "content/clips.h"

#include <cmath>
#include <numbers>

#include "content/palette.h"
#include "content/picture.h"
#include "tools/dv/dvencoder.h"

namespace clips {

namespace {

constexpr float PI = std::numbers::pi_v<float>;

template <class F>
void encode(const output::Folder &folder, const char *name, int side, int frames, F colourAt) {
  DvEncoder clip;
  std::string path = folder.name() + "/" + name;
  if (!clip.open(path, side, side, 30, 4)) throw output::Failure(clip.error());
  Picture frame(side, side);
  for (int f = 0; f < frames; f++) {
    float t = float(f) / float(frames);
    for (int y = 0; y < side; y++)
      for (int x = 0; x < side; x++) frame.set(x, y, colourAt(float(x) / float(side), float(y) / float(side), t));
    if (!clip.addFrame(frame.rgba.data(), {DvFrameLayout::RGBA})) throw output::Failure(clip.error());
  }
  if (!clip.finish()) throw output::Failure(clip.error());
}

}  // namespace

void writeAll(const output::Folder &folder) {
  // Plasma: interfering waves through the cold ramp with a warm crest; t runs once round the loop,
  // so the 60 frames repeat without a jump.
  encode(folder, "plasma.dv", 128, 60, [](float u, float v, float t) {
    float a = 2 * PI * t;
    float w = std::sin(u * 9 + a) + std::sin(v * 7 - a) + std::sin((u + v) * 6 + 2 * a) +
              std::sin(std::hypot(u - 0.5f, v - 0.5f) * 18 - 2 * a);
    float k = 0.5f + 0.125f * w;
    return k > 0.78f ? palette::mix(palette::CYAN, palette::AMBER, (k - 0.78f) * 4.5f) : palette::cold(k);
  });
  // Radar: a sweep that turns once a second over range rings, leaving a fading trail; blips
  // light up as it passes them.
  encode(folder, "radar.dv", 128, 30, [](float u, float v, float t) {
    float x = u - 0.5f, y = v - 0.5f, r = std::hypot(x, y) * 2;
    if (r > 1) return palette::NIGHT;
    float behind = std::fmod(std::atan2(y, x) / (2 * PI) - t + 2.0f, 1.0f);  // 0 under the sweep
    float trail = std::exp(-behind * 9);
    float rings = std::exp(-std::pow(std::fmod(r * 4, 1.0f) - 0.5f, 2.0f) * 400) * 0.35f;
    float blips = 0;
    for (int k = 0; k < 5; k++) {
      float a = noise::hash(k, 0, 0, 501) * 2 * PI, d = 0.2f + 0.7f * noise::hash(k, 1, 0, 501);
      float bx = std::cos(a) * d / 2, by = std::sin(a) * d / 2;
      float lit = std::exp(-std::fmod(a / (2 * PI) - t + 2.0f, 1.0f) * 4);
      blips += std::exp(-(std::pow(x - bx, 2.0f) + std::pow(y - by, 2.0f)) * 4000) * lit;
    }
    palette::Colour c = palette::mix(palette::NIGHT, palette::CYAN, std::min(1.0f, trail * 0.6f + rings));
    return palette::mix(c, palette::AMBER, std::min(1.0f, blips));
  });
}

}  // namespace clips
