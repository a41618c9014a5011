// The pictures that the seed descriptions of the design fuzz targets name: 16 x 16, with few
// colours when the name says "few" and alpha when it says "alpha".
#pragma once
#include <string>

#include "tools/dzn/dzncompiler.h"

inline bool seedPicture(const std::string &name, DznPicture &p, std::string &) {
  p.width = p.height = 16;
  p.rgba.clear();
  bool alpha = name.find("alpha") != std::string::npos, few = name.find("few") != std::string::npos;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      uint8_t r = uint8_t(few ? (x & 3) * 64 : x * 16), g = uint8_t(few ? (y & 1) * 128 : y * 16);
      p.rgba.insert(p.rgba.end(), {r, g, uint8_t(few ? 0 : x * y), uint8_t(alpha ? x * 16 + y : 255)});
    }
  return true;
}
