// Text for the show's designs: lines of type rendered through FreeType from the font file the
// generator is given (DejaVu Sans Bold, from fonts-dejavu-core), anti-aliased, kerned.
#pragma once
#include <string>

#include "content/picture.h"

namespace text {

class Font {
 public:
  // Throws output::Failure when the file is not a font FreeType reads.
  explicit Font(const std::string &file);
  ~Font();
  Font(const Font &) = delete;
  Font &operator=(const Font &) = delete;

  // One line in `colour`, the glyphs' coverage as alpha, with `margin` clear pixels round it and
  // `tracking` extra pixels between letters. Characters outside ASCII are not drawn.
  Picture line(const std::string &text, int pixelSize, palette::Colour colour, int margin = 2, int tracking = 0) const;

 private:
  struct Library;
  Library *ft;
};

}  // namespace text
