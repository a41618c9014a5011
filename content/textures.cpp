// Each texture is a function of its pixel position only (noise with fixed seeds, shapes from
// arithmetic), so that it is the same on every run.
#include "content/textures.h"

#include <cmath>
#include <numbers>

using palette::Colour;

namespace textures {

namespace {

constexpr float PI = std::numbers::pi_v<float>;

template <class F>
Picture paint(int width, int height, F pixel) {
  Picture p(width, height);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      float alpha = 1;
      Colour c = pixel(float(x) / float(width), float(y) / float(height), alpha);
      p.set(x, y, c, alpha);
    }
  return p;
}

// The fade picture: the night colour, a touch darker towards the corners, covering the frame.
Picture fade() {
  return paint(256, 256, [](float u, float v, float &) {
    float r = std::hypot(u - 0.5f, v - 0.5f);
    return palette::scale(palette::NIGHT, 0.85f - 0.5f * r);
  });
}

// Brushed steel panels with darker seams and rivets.
Picture metal() {
  return paint(256, 256, [](float u, float v, float &) {
    float brushed = noise::fractal2(u * 4, v * 64, 4, 3, 0.5f, 11);
    float panel = noise::hash(int(u * 4), int(v * 4), 0, 12);
    float fu = std::fmod(u * 4, 1.0f), fv = std::fmod(v * 4, 1.0f);
    float seam = std::min({fu, fv, 1 - fu, 1 - fv}) < 0.02f ? 0.45f : 1.0f;
    float rivet = std::hypot(std::fmod(u * 16, 1.0f) - 0.5f, fv < 0.5f ? fv - 0.08f : fv - 0.92f) < 0.06f ? 1.25f : 1.0f;
    float k = (0.55f + 0.3f * brushed + 0.15f * panel) * seam * rivet;
    return palette::mix(palette::STEEL, palette::ICE, k * 0.55f);
  });
}

// A burning surface: warped fractal noise through the warm ramp.
Picture sun() {
  return paint(256, 256, [](float u, float v, float &) {
    float warp = noise::fractal2(u * 4, v * 4, 4, 3, 0.5f, 21);
    float f = noise::fractal2(u * 8 + warp * 2, v * 8 + warp * 2, 8, 5, 0.55f, 22);
    return palette::warm(0.35f + 0.75f * f * f);
  });
}

// A glowing grid of cold lines on the night, lines brighter where they cross.
Picture grid() {
  return paint(256, 256, [](float u, float v, float &) {
    auto line = [](float t) {
      float d = std::abs(std::fmod(t * 8, 1.0f) - 0.5f);
      return std::exp(-std::pow((0.5f - d) * 40, 2.0f));
    };
    float g = std::max(line(u), line(v)) + line(u) * line(v);
    float haze = noise::fractal2(u * 4, v * 4, 4, 3, 0.5f, 31) * 0.25f;
    return palette::mix(palette::NIGHT, palette::CYAN, std::min(1.0f, g * 0.9f + haze));
  });
}

// The floor of the hedgehog's hall: finer lines of the grid that fade into the dark towards the
// edges, where the floor would otherwise end at a hard horizon, round a faint pool of light.
Picture floorGrid() {
  return paint(512, 512, [](float u, float v, float &) {
    auto line = [](float t) {
      float d = std::abs(std::fmod(t * 28, 1.0f) - 0.5f);
      return std::exp(-std::pow((0.5f - d) * 30, 2.0f));
    };
    float r = std::min(1.0f, std::hypot(u - 0.5f, v - 0.5f) * 2.2f);
    float reach = std::pow(1 - r, 2.2f);
    float g = (std::max(line(u), line(v)) + line(u) * line(v)) * reach;
    float pool = std::exp(-r * r * 30) * 0.35f;
    return palette::mix(palette::scale(palette::NIGHT, reach), palette::CYAN, std::min(1.0f, g * 0.85f + pool));
  });
}

// The second map of the two-map material: soft bands with holes, read as alpha.
Picture mask() {
  return paint(256, 256, [](float u, float v, float &) {
    float bands = 0.5f + 0.5f * std::sin((v + 0.1f * noise::fractal2(u * 4, v * 4, 4, 3, 0.5f, 41)) * 2 * PI * 6);
    float k = std::clamp((bands - 0.35f) * 3, 0.0f, 1.0f);
    return Colour{k, k, k};
  });
}

// Chrome as a sphere map (the middle faces the viewer, the rim what lies behind the object): dark
// steel with a thin horizon line, a bright rim and one hot window highlight. The scripts add their
// captures of it three times over, so only the rim and the highlight may be bright: they become
// the glow round a dark, readable body.
Picture chrome() {
  return paint(256, 256, [](float u, float v, float &) {
    float r = std::hypot(u - 0.5f, v - 0.5f) * 2;
    float streak = noise::fractal2(u * 8, v * 2, 8, 3, 0.5f, 51);
    float band = std::exp(-std::pow((v - 0.56f) * 28, 2.0f)) * (0.6f + 0.4f * streak);
    float rim = std::exp(-std::pow((r - 0.9f) * 9, 2.0f));
    float spot = std::exp(-(std::pow(u - 0.34f, 2.0f) + std::pow(v - 0.3f, 2.0f)) * 900);
    Colour base = palette::scale(palette::cold(0.3f + 0.25f * (1 - v)), 0.25f + 0.15f * streak);
    Colour c = palette::mix(base, palette::STEEL, band * 0.5f);
    c = palette::mix(c, palette::CYAN, rim * 0.45f);
    return palette::mix(c, palette::ICE, spot);
  });
}

// Blue marble: veins of ice in steel and indigo.
Picture marble() {
  return paint(256, 256, [](float u, float v, float &) {
    float t = noise::fractal2(u * 4, v * 4, 4, 5, 0.55f, 61);
    float vein = std::abs(std::sin((u * 3 + v * 2 + t * 4) * PI));
    return palette::cold(0.2f + 0.6f * std::pow(1 - vein, 6.0f) + 0.25f * t);
  });
}

// The creature's skin: overlapping scales, dark at their rims.
Picture scales() {
  return paint(256, 256, [](float u, float v, float &) {
    float row = std::floor(v * 16), su = u * 16 + (int(row) % 2 ? 0.5f : 0), sv = v * 16;
    float d = std::hypot(std::fmod(su, 1.0f) - 0.5f, std::fmod(sv, 1.0f) - 0.2f);
    float shade = noise::hash(int(su), int(row), 0, 71);
    float k = std::clamp(1.1f - d * 1.6f, 0.0f, 1.0f);
    return palette::mix(palette::scale(palette::INDIGO, 0.7f), palette::mix(palette::STEEL, palette::AMBER, 0.25f * shade),
                        k);
  });
}

// Soft coloured noise, never drawn by the show but loaded by its first scene.
Picture clouds() {
  return paint(128, 128, [](float u, float v, float &alpha) {
    float f = noise::fractal2(u * 4, v * 4, 4, 4, 0.5f, 81);
    alpha = f;
    return palette::cold(f);
  });
}

Picture white() {
  return paint(64, 64, [](float, float, float &) { return Colour{1, 1, 1}; });
}

// A star flare: a hot core, four thin rays and a faint ring, all in the alpha.
Picture flare() {
  return paint(128, 128, [](float u, float v, float &alpha) {
    float x = u - 0.5f, y = v - 0.5f, r = std::hypot(x, y);
    float core = std::exp(-r * r * 200);
    float rays = (std::exp(-std::abs(x) * 120) + std::exp(-std::abs(y) * 120)) * std::max(0.0f, 1 - r * 2.2f);
    float ring = std::exp(-std::pow((r - 0.36f) * 60, 2.0f)) * 0.25f;
    alpha = std::min(1.0f, core + rays * 0.7f + ring);
    return palette::mix(palette::AMBER, palette::ICE, core);
  });
}

// The city at night as an environment: a sky that glows amber at the horizon, a skyline of towers
// with lit windows, and its blurred reflection below.
Picture envCity() {
  return paint(256, 256, [](float u, float v, float &) {
    const float horizon = 0.55f;
    float column = std::floor(u * 40);
    float height = 0.12f + 0.28f * std::pow(noise::hash(int(column), 0, 0, 91), 2.0f);
    float top = horizon - height;
    if (v < top) {
      float glowAmount = std::exp(-(horizon - v) * 6);
      return palette::mix(palette::cold(0.22f * (1 - v)), palette::AMBER, 0.6f * glowAmount);
    }
    if (v < horizon) {
      float wx = std::floor(u * 160), wy = std::floor(v * 128);
      bool lit = noise::hash(int(wx), int(wy), 1, 92) > 0.72f && std::fmod(u * 160, 1.0f) < 0.6f &&
                 std::fmod(v * 128, 1.0f) < 0.6f;
      Colour window = noise::hash(int(wx), int(wy), 2, 93) > 0.5f ? palette::AMBER : palette::CYAN;
      return lit ? window : palette::scale(palette::INDIGO, 0.5f);
    }
    float ripple = noise::fractal2(u * 16, v * 64, 16, 2, 0.5f, 94);
    float mirrored = 2 * horizon - v;
    float glowAmount = std::exp(-(v - horizon) * 5);
    return palette::mix(palette::scale(palette::INDIGO, 0.45f), palette::mix(palette::AMBER, palette::CYAN, ripple),
                        0.6f * glowAmount * (mirrored > 0 ? 1 : 0) * ripple);
  });
}

}  // namespace

Picture glow(int size, Colour colour) {
  return paint(size, size, [&](float u, float v, float &alpha) {
    float r = std::hypot(u - 0.5f, v - 0.5f) * 2;
    alpha = std::clamp(std::exp(-r * r * 4) - 0.02f, 0.0f, 1.0f);
    return palette::mix(colour, palette::ICE, alpha * alpha);
  });
}

std::vector<Named> all() {
  return {
      {"plackpixel.tga", tgaFile(fade(), 24)},
      {"envcity2.tga", tgaFile(envCity(), 24)},
      {"zzzz.tga", tgaFile(clouds(), 32)},
      {"white.tga", tgaFile(white(), 24)},
      {"BLUEMA_2.jpg", jpegFile(marble(), 90)},
      {"metal.jpg", jpegFile(metal(), 90)},
      {"sun.jpg", jpegFile(sun(), 90)},
      {"grid.jpg", jpegFile(grid(), 90)},
      {"floor.jpg", jpegFile(floorGrid(), 90)},
      {"mask.jpg", jpegFile(mask(), 90)},
      {"chrome.jpg", jpegFile(chrome(), 90)},
      {"scales.jpg", jpegFile(scales(), 90)},
      {"glow.tga", tgaFile(glow(128, palette::AMBER), 32)},
      {"coldglow.tga", tgaFile(glow(128, palette::CYAN), 32)},
      {"flare.tga", tgaFile(flare(), 32)},
  };
}

}  // namespace textures
