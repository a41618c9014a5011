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
}

}  // namespace clips
