/*
 * Renders one line of text with FreeType into a picture whose alpha channel holds the glyph
 * shapes. The constructor opens the library and the face, and the destructor closes them. Drawing
 * takes two passes, because the picture's size is known only once every glyph has been placed.
 */
#include "content/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <climits>

namespace text {

struct Font::Library {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
};

Font::Font(const std::string &file) : ft(new Library) {
  if (FT_Init_FreeType(&ft->library) || FT_New_Face(ft->library, file.c_str(), 0, &ft->face)) {
    // The destructor does not run when a constructor throws, so the library and the struct are
    // released here; the library is null if its own start failed.
    if (ft->library) FT_Done_FreeType(ft->library);
    delete ft;
    throw output::Failure("cannot read the font " + file);
  }
}

Font::~Font() {
  // The face belongs to the library, so it must go first.
  FT_Done_Face(ft->face);
  FT_Done_FreeType(ft->library);
  delete ft;
}

Picture Font::line(const std::string &text, int pixelSize, palette::Colour colour, int margin, int tracking) const {
  FT_Face face = ft->face;
  FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixelSize));
  struct Placed {
    int x, y, width, height;
    std::vector<uint8_t> coverage;
  };
  // First pass: each glyph's bitmap at its pen position (pixels, y down from the baseline).
  std::vector<Placed> glyphs;
  int pen = 0, left = INT_MAX, right = INT_MIN, top = INT_MAX, bottom = INT_MIN;
  FT_UInt previous = 0;
  for (unsigned char ch : text) {
    if (ch >= 0x80) continue;
    FT_UInt index = FT_Get_Char_Index(face, ch);
    if (previous && index && FT_HAS_KERNING(face)) {
      FT_Vector kern;
      FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &kern);
      // FreeType gives 26.6 fixed point, 64 units to a pixel: a kern of -64 moves the pen back by
      // 1.
      pen += int(kern.x >> 6);
    }
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER)) continue;
    FT_GlyphSlot g = face->glyph;
    Placed p{pen + g->bitmap_left, -g->bitmap_top, int(g->bitmap.width), int(g->bitmap.rows), {}};
    // The next load reuses the glyph slot, so the coverage is copied out, row by row since pitch
    // may differ from width.
    for (int row = 0; row < p.height; row++) {
      const uint8_t *src = g->bitmap.buffer + row * g->bitmap.pitch;
      p.coverage.insert(p.coverage.end(), src, src + p.width);
    }
    // A space has no pixels: it leaves the bounds alone but still advances the pen.
    if (p.width && p.height) {
      left = std::min(left, p.x), right = std::max(right, p.x + p.width);
      top = std::min(top, p.y), bottom = std::max(bottom, p.y + p.height);
    }
    glyphs.push_back(std::move(p));
    pen += int(g->advance.x >> 6) + tracking;
    previous = index;
  }
  // The bounds are still at their start values, so nothing was visible.
  if (left > right) return Picture(2 * margin + 1, 2 * margin + 1);
  // Second pass: the coverage into one picture, brightest glyph wins where two overlap.
  Picture out(right - left + 2 * margin, bottom - top + 2 * margin);
  for (int y = 0; y < out.height; y++)
    for (int x = 0; x < out.width; x++) out.set(x, y, colour, 0);
  for (const Placed &p : glyphs)
    for (int row = 0; row < p.height; row++)
      for (int col = 0; col < p.width; col++) {
        // With left -1 and margin 2, a glyph at x -1 starts in column 2.
        uint8_t *px = out.at(p.x - left + margin + col, p.y - top + margin + row);
        px[3] = std::max(px[3], p.coverage[size_t(row) * p.width + col]);
      }
  return out;
}

}  // namespace text
