#include "content/volume.h"

#include <cmath>

#include "content/picture.h"

namespace volume {

output::Bytes nebula() {
  output::Bytes texels(size_t(SIDE) * SIDE * SIDE * 4);
  // The noise repeats every 64 texels on each axis, as the texture repeats: the slices slide
  // through it over time without a seam.
  constexpr float SCALE = 4.0f / SIDE;
  size_t i = 0;
  for (int z = 0; z < SIDE; z++)
    for (int y = 0; y < SIDE; y++)
      for (int x = 0; x < SIDE; x++) {
        float fx = float(x) * SCALE, fy = float(y) * SCALE, fz = float(z) * SCALE;
        float warp = noise::fractal3(fx, fy, fz, 4, 2, 0.5f, 201);
        float gas = noise::fractal3(fx + warp, fy + warp, fz + warp, 4, 5, 0.55f, 202);
        float density = std::clamp((gas - 0.48f) * 3.2f, 0.0f, 1.0f);
        float heat = std::clamp((noise::fractal3(fx, fy, fz, 4, 3, 0.5f, 203) - 0.55f) * 4, 0.0f, 1.0f);
        palette::Colour c = palette::mix(palette::cold(0.45f + 0.55f * density), palette::warm(0.55f + 0.4f * density),
                                         heat * density);
        // Dense enough to glow where the gas is thick, thin enough that the greetings read over it.
        float alpha = std::pow(density, 1.6f) * 0.11f;
        auto byte = [](float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
        texels[i++] = byte(c.r);
        texels[i++] = byte(c.g);
        texels[i++] = byte(c.b);
        texels[i++] = byte(alpha);
      }
  return texels;
}

}  // namespace volume
