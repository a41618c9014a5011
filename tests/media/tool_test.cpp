// glarn-image run as a picture maker runs it: its TGA holds the pixels the show decodes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/media/pictures.h"

using namespace pictures;

namespace {

Bytes readFile(const char *name) {
  std::ifstream f(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

int run(const std::string &arguments) { return std::system((std::string(GLARN_IMAGE_TOOL) + " " + arguments).c_str()); }

TEST(GlarnImage, ConvertWritesTheDecodedPixelsAsTga) {
  startImageSystem();
  Bytes stream = encodeJPEG(pattern(30, 20, 3));
  writeFile("tool input.jpg", stream);
  ASSERT_EQ(run("convert 'tool input.jpg' tool-out.tga > /dev/null"), 0);
  Bytes tga = readFile("tool-out.tga");
  ASSERT_EQ(tga.size(), 18u + 30 * 20 * 4);
  EXPECT_EQ(tga[2], 2);
  EXPECT_EQ(tga[12] | tga[13] << 8, 30);
  EXPECT_EQ(tga[16], 32);
  std::vector<uint32_t> expected = expectedPixels(decodeJPEG(stream), true);
  for (size_t i = 0; i < expected.size(); i++) {
    const uint8_t *p = &tga[18 + 4 * i];  // B, G, R, A
    ASSERT_EQ(uint32_t(p[2] | p[1] << 8 | p[0] << 16 | p[3] << 24), expected[i]) << "pixel " << i;
  }

  ASSERT_EQ(run("convert 'tool input.jpg' tool-pot.tga --pot > /dev/null 2>&1"), 0);
  Bytes pot = readFile("tool-pot.tga");
  EXPECT_EQ(pot[12] | pot[13] << 8, 32);
  EXPECT_EQ(pot[14] | pot[15] << 8, 32);

  EXPECT_NE(run("info missing.tga > /dev/null 2>&1"), 0);
  EXPECT_EQ(run("bogus > /dev/null 2>&1") >> 8, 2);
}

}  // namespace
