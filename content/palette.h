// The show's one palette: a night of deep blues, cold light for the machines and the type, and one
// warm pair (amber and ember) kept for what burns: the sun, the flares, the accents.
#pragma once
#include <algorithm>
#include <cstdint>

namespace palette {

struct Colour {
  float r, g, b;
};

constexpr Colour NIGHT{0.031f, 0.039f, 0.086f};  // the background of every scene
constexpr Colour INDIGO{0.106f, 0.125f, 0.329f};
constexpr Colour STEEL{0.204f, 0.369f, 0.588f};
constexpr Colour CYAN{0.353f, 0.784f, 0.902f};
constexpr Colour ICE{0.882f, 0.949f, 0.973f};    // type and highlights
constexpr Colour AMBER{1.0f, 0.690f, 0.282f};
constexpr Colour EMBER{0.910f, 0.337f, 0.173f};

constexpr Colour mix(Colour a, Colour b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

constexpr Colour scale(Colour c, float k) { return {c.r * k, c.g * k, c.b * k}; }

// Night through indigo, steel and cyan to ice: the cold ramp of the show (t from 0 to 1).
inline Colour cold(float t) {
  const Colour stops[] = {NIGHT, INDIGO, STEEL, CYAN, ICE};
  t = std::clamp(t, 0.0f, 1.0f) * 4;
  int i = std::min(int(t), 3);
  return mix(stops[i], stops[i + 1], t - float(i));
}

// Night through ember and amber to ice: the warm ramp (t from 0 to 1).
inline Colour warm(float t) {
  const Colour stops[] = {NIGHT, EMBER, AMBER, ICE};
  t = std::clamp(t, 0.0f, 1.0f) * 3;
  int i = std::min(int(t), 2);
  return mix(stops[i], stops[i + 1], t - float(i));
}

}  // namespace palette
