// The generator's type: lines rendered through FreeType from the Debian font it is given.
#include <gtest/gtest.h>

#include "content/text.h"

namespace {

// Renders short lines with the font and checks the RGBA pictures that come back for size, colour,
// edges and spacing, then a load that must fail. Ink is measured by counting the pixels whose
// alpha, the fourth byte of each, is above 127.
int coverage(const Picture &p) {
  int sum = 0;
  for (size_t i = 3; i < p.rgba.size(); i += 4) sum += p.rgba[i] > 127;
  return sum;
}

TEST(Text, LinesAreAntialiasedGlyphsInTheirColour) {
  text::Font font(GLARN_CONTENT_FONT);
  Picture title = font.line("_vORTAX", 48, palette::ICE, 4);
  EXPECT_GT(title.width, 150);
  EXPECT_GT(title.height, 30);
  EXPECT_LT(title.height, 80);
  EXPECT_GT(coverage(title), 1000);
  bool partial = false;
  for (size_t i = 3; i < title.rgba.size(); i += 4) partial |= title.rgba[i] > 0 && title.rgba[i] < 255;
  EXPECT_TRUE(partial) << "anti-aliased edges";
  // The first pixel lies in the clear margin, so even a pixel of zero alpha carries the text's
  // colour.
  EXPECT_EQ(title.rgba[0], 225);  // ICE's red
  // The margin stays clear.
  for (int x = 0; x < title.width; x++) ASSERT_EQ(title.at(x, 0)[3], 0);
}

TEST(Text, KerningAndTrackingMoveTheLetters) {
  text::Font font(GLARN_CONTENT_FONT);
  int apart = font.line("A", 40, palette::ICE).width + font.line("V", 40, palette::ICE).width;
  EXPECT_LT(font.line("AV", 40, palette::ICE).width, apart - 4);
  // Tracking of 10 widens two letters by 10: once for their gap, not after the last letter.
  EXPECT_EQ(font.line("AV", 40, palette::ICE, 2, 10).width, font.line("AV", 40, palette::ICE).width + 10);
  EXPECT_EQ(coverage(font.line("   ", 40, palette::ICE)), 0);
}

TEST(Text, AFileThatIsNoFontIsReported) {
  EXPECT_THROW(text::Font(GLARN_CONTENT_DATA "/zlo2.3d"), output::Failure);
}

}  // namespace
