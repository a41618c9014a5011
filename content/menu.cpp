// The panel is 107 x 140, as the menu's window; its click areas are fixed by the menu, so every
// label sits in its area: full screen (x 11 to 57, y 74 to 82), window (y 85 to 91), exit (x 11
// to 28, y 114 to 122) and start (x 11 to 37, y 130 to 138). The mode pictures are drawn at x 10,
// their bottom row on y 89, and hold both mode labels, the chosen one lit and marked.
#include "content/menu.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "content/palette.h"
#include "content/picture.h"
#include "content/textures.h"

using palette::Colour;

namespace startmenu {

namespace {

constexpr int WIDTH = 107, HEIGHT = 140;
constexpr int NAV_X = 10, NAV_WIDTH = 88, NAV_HEIGHT = 40, NAV_TOP = 89 - NAV_HEIGHT + 1;
constexpr int LABEL_X = 12, LABEL_SIZE = 9;
// The two mode labels lie a row apart: a size whose ascenders stay out of the other's area.
constexpr int MODE_SIZE = 8;

// src over dst at x, y (straight alpha).
void over(Picture &dst, const Picture &src, int x, int y) {
  for (int row = 0; row < src.height; row++)
    for (int col = 0; col < src.width; col++) {
      int tx = x + col, ty = y + row;
      if (tx < 0 || ty < 0 || tx >= dst.width || ty >= dst.height) continue;
      const uint8_t *s = src.at(col, row);
      uint8_t *d = dst.at(tx, ty);
      float sa = s[3] / 255.0f, da = d[3] / 255.0f, a = sa + da * (1 - sa);
      if (a <= 0) continue;
      for (int c = 0; c < 3; c++) d[c] = uint8_t(std::lround((s[c] * sa + d[c] * da * (1 - sa)) / a));
      d[3] = uint8_t(std::lround(a * 255));
    }
}

// A line of type whose glyphs stand on the baseline row (none of the labels has a descender).
void label(Picture &dst, const text::Font &type, const char *text, int x, int baseline, Colour colour,
           int size = LABEL_SIZE) {
  Picture line = type.line(text, size, colour, 0);
  over(dst, line, x, baseline - line.height + 1);
}

// Distance from the pixel centre to the panel's rounded outline: negative inside.
float panelDistance(int x, int y, float radius) {
  float px = float(x) + 0.5f, py = float(y) + 0.5f;
  float qx = std::max(std::abs(px - WIDTH / 2.0f) - (WIDTH / 2.0f - radius), 0.0f);
  float qy = std::max(std::abs(py - HEIGHT / 2.0f) - (HEIGHT / 2.0f - radius), 0.0f);
  return std::hypot(qx, qy) - radius;
}

// A thin rule from x0 to x1 that fades out at both ends.
void rule(Picture &dst, int x0, int x1, int y, Colour colour, float alpha) {
  Picture line(x1 - x0, 1);
  for (int x = 0; x < line.width; x++) {
    float u = float(x) / float(line.width - 1);
    line.set(x, 0, colour, alpha * std::min(1.0f, std::min(u, 1 - u) * 6));
  }
  over(dst, line, x0, y);
}

// The panel: a night body, translucent, darkening upwards into indigo, with a cold rim and
// clear rounded corners; the title, a warm rule, a glow, and the labels of exit and start.
Picture mainPicture(const text::Font &type) {
  Picture p(WIDTH, HEIGHT);
  for (int y = 0; y < HEIGHT; y++)
    for (int x = 0; x < WIDTH; x++) {
      float d = panelDistance(x, y, 9);
      float coverage = std::clamp(0.5f - d, 0.0f, 1.0f);
      float rim = std::clamp(1.5f - std::abs(d + 1.0f), 0.0f, 1.0f);
      float v = float(y) / float(HEIGHT - 1);
      Colour body = palette::mix(palette::INDIGO, palette::NIGHT, 0.35f + 0.65f * v);
      Colour c = palette::mix(body, palette::mix(palette::STEEL, palette::CYAN, 1 - v), rim);
      p.set(x, y, c, coverage * (0.86f + 0.14f * rim));
    }
  Picture title = type.line("_vORTAX", 17, palette::ICE, 0);
  over(p, title, (WIDTH - title.width) / 2, 10);
  Picture subtitle = type.line("glarn demo", 8, palette::CYAN, 0, 1);
  over(p, subtitle, (WIDTH - subtitle.width) / 2, 34);
  rule(p, 10, 97, 46, palette::AMBER, 0.9f);
  label(p, type, "mode", LABEL_X, 65, palette::STEEL, 8);
  rule(p, 10, 97, 103, palette::STEEL, 0.8f);
  Picture glow = textures::glow(34, palette::CYAN);
  over(p, glow, 66, 104);
  label(p, type, "exit", LABEL_X, 121, palette::cold(0.85f));
  label(p, type, "start", LABEL_X, 137, palette::AMBER);
  return p;
}

// Both mode labels, the chosen one (0: full screen, 1: window) in the type's colour with a warm
// mark after it, the other dimmed; clear everywhere else.
Picture modePicture(const text::Font &type, int chosen) {
  Picture p(NAV_WIDTH, NAV_HEIGHT);
  const char *names[2] = {"full screen", "window"};
  const int baselines[2] = {81, 89};
  for (int i = 0; i < 2; i++) {
    Colour colour = i == chosen ? palette::ICE : palette::cold(0.5f);
    Picture line = type.line(names[i], MODE_SIZE, colour, 0);
    over(p, line, LABEL_X - NAV_X, baselines[i] - line.height + 1 - NAV_TOP);
    if (i != chosen) continue;
    // A small triangle pointing back at the label, level with its lower-case letters.
    Picture mark(5, 7);
    for (int y = 0; y < 7; y++)
      for (int x = 0; x < 5; x++)
        mark.set(x, y, palette::AMBER, std::clamp(float(x) - float(std::abs(y - 3)) * 1.2f + 0.5f, 0.0f, 1.0f));
    over(p, mark, LABEL_X - NAV_X + line.width + 4, baselines[i] - 6 - NAV_TOP);
  }
  return p;
}

}  // namespace

void writeAll(const output::Folder &folder, const text::Font &type) {
  std::error_code error;
  std::filesystem::create_directories(folder.name() + "/menu", error);
  if (error) throw output::Failure("cannot make " + folder.name() + "/menu: " + error.message());
  folder.write("menu/main_nav.tga", tgaFile(mainPicture(type), 32));
  folder.write("menu/nav_1.tga", tgaFile(modePicture(type, 1), 32));
  folder.write("menu/nav_2.tga", tgaFile(modePicture(type, 0), 32));
}

}  // namespace startmenu
