// glarn-image run as a picture maker runs it: its TGA holds the pixels the show decodes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/media/pictures.h"

using namespace pictures;

namespace {

// A file that cannot be opened reads as empty, so the size checks after a call also catch output
// that was never written.
Bytes readFile(const char *name) {
  std::ifstream f(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Gives the raw wait status, not the exit code: 0 still means success, but exit code 2 arrives as
// 0x200, hence the shift by 8 where a code is compared.
int run(const std::string &arguments) { return std::system((std::string(GLARN_IMAGE_TOOL) + " " + arguments).c_str()); }

TEST(GlarnImage, ConvertWritesTheDecodedPixelsAsTga) {
  startImageSystem();
  Bytes stream = encodeJPEG(pattern(30, 20, 3));
  writeFile("tool input.jpg", stream);
  ASSERT_EQ(run("convert 'tool input.jpg' tool-out.tga > /dev/null"), 0);
  Bytes tga = readFile("tool-out.tga");
  // 18 header bytes, no ID field, then 2400 bytes of pixels. It must hold before the loop below
  // indexes the file.
  ASSERT_EQ(tga.size(), 18u + 30 * 20 * 4);
  EXPECT_EQ(tga[2], 2);
  EXPECT_EQ(tga[12] | tga[13] << 8, 30);
  EXPECT_EQ(tga[16], 32);
  std::vector<uint32_t> expected = expectedPixels(decodeJPEG(stream), true);
  for (size_t i = 0; i < expected.size(); i++) {
    const uint8_t *p = &tga[18 + 4 * i];  // B, G, R, A
    // Repacked with red in the low byte, as expectedPixels packs it: B 10, G 20, R 30, A 255 gives
    // 0xFF0A141E.
    ASSERT_EQ(uint32_t(p[2] | p[1] << 8 | p[0] << 16 | p[3] << 24), expected[i]) << "pixel " << i;
  }

  // Height 20 is nearer to 16 than to 32, so a result of 32 shows that sizes round up.
  ASSERT_EQ(run("convert 'tool input.jpg' tool-pot.tga --pot > /dev/null 2>&1"), 0);
  Bytes pot = readFile("tool-pot.tga");
  EXPECT_EQ(pot[12] | pot[13] << 8, 32);
  EXPECT_EQ(pot[14] | pot[15] << 8, 32);

  EXPECT_NE(run("info missing.tga > /dev/null 2>&1"), 0);
  EXPECT_EQ(run("bogus > /dev/null 2>&1") >> 8, 2);
}

struct Outcome {
  int status;
  std::string errors;  // what the tool wrote to stderr
};
Outcome runCapturingErrors(const std::string &arguments) {
  // The order of redirections matters: stderr takes over the pipe first, then stdout alone is
  // discarded. Reversed, both would be lost.
  FILE *p = popen((std::string(GLARN_IMAGE_TOOL) + " " + arguments + " 2>&1 >/dev/null").c_str(), "r");
  Outcome r{-1, ""};
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.errors.append(buf, n);
  int status = pclose(p);
  // A tool killed by a signal gives -1, which no expected exit code matches.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Pictures that do not load: both commands say why in one line, exit 1, and convert writes
// nothing.
TEST(GlarnImage, PicturesThatDoNotLoadFailInOneLine) {
  startImageSystem();
  Bytes good = encodeJPEG(pattern(30, 20, 3));
  writeFile("random.jpg", Bytes(300, 0x37));
  // 90 bytes end among the header tables, before any scan data.
  writeFile("cut.jpg", Bytes(good.begin(), good.begin() + 90));
  // Valid JPEG bytes under both names, so only the name can be the reason for failing.
  writeFile("picture.png", good);
  writeFile("wood.v2.jpg", good);
  struct Case {
    const char *file, *message;
  } cases[] = {{"random.jpg", "random.jpg: JPEG not decoded: "},
               {"cut.jpg", "cut.jpg: JPEG not decoded: "},
               {"picture.png", "picture.png: the name chooses no picture loader"},
               {"wood.v2.jpg", "wood.v2.jpg: the name chooses no picture loader"},
               {"missing.jpg", "loadFileToTemp(jpegfile)"}};
  for (const Case &c : cases) {
    for (std::string command : {"convert", "info"}) {
      SCOPED_TRACE(command + " " + c.file);
      // A leftover from an earlier round would look like output of this one.
      std::remove("failed.tga");
      Outcome r = runCapturingErrors(command + " " + c.file + (command == "convert" ? " failed.tga" : ""));
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
      EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
      EXPECT_FALSE(std::filesystem::exists("failed.tga"));
    }
  }
}

// info names the loader of long names too; options go before or after the operands.
TEST(GlarnImage, InfoAndOptionsAnywhere) {
  startImageSystem();
  writeFile("a-rather-long-picture-name.jpg", encodeJPEG(pattern(30, 20, 3)));
  FILE *p = popen((std::string(GLARN_IMAGE_TOOL) + " info a-rather-long-picture-name.jpg").c_str(), "r");
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_NE(out.find("loader: JPEG\nsize: 30x20\n"), std::string::npos) << out;
  EXPECT_NE(out.find("resize: to 32x32 before upload"), std::string::npos) << out;

  // The first test writes the same name; a stale copy could pass the checks below.
  std::remove("tool-pot.tga");
  ASSERT_EQ(run("convert --pot a-rather-long-picture-name.jpg tool-pot.tga > /dev/null 2>&1"), 0);
  Bytes pot = readFile("tool-pot.tga");
  ASSERT_GE(pot.size(), 18u);
  EXPECT_EQ(pot[12] | pot[13] << 8, 32);
  EXPECT_EQ(run("--help > /dev/null"), 0);
  // Neither file is created here, and a failed load exits 1, so 2 shows the option was refused
  // first.
  EXPECT_EQ(run("convert --frob a.jpg b.tga > /dev/null 2>&1") >> 8, 2);
}

}  // namespace
