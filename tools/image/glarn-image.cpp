// glarn-image: shows picture makers what the system makes of their files.
//
//   glarn-image convert IN OUT.tga [--pot] [--parse-jpeg]
//       loads IN as the show does (the name after its first "." chooses JPEG or TGA) and writes
//       the decoded pixels as an uncompressed 32-bit TGA, rows in the order they lie in memory:
//       loaded pictures lie bottom row first, so OUT looks like IN. --pot first brings the
//       picture to power-of-two size as the renderer does before every upload. --parse-jpeg
//       decodes a JPEG stream with the JPEG decoder alone, as DZN bitmaps are decoded; its rows lie
//       top row first, so OUT shows the picture upside down.
//   glarn-image info IN
//       prints the decoded size, the flags and what the renderer's power-of-two step would do.
//
// Options may stand before or after the operands. Error boxes of the system and its warnings go
// to stderr; a picture that does not load (its box says why) gives exit status 1 and no OUT.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/memsys.h"
#include "core/system.h"
#include "media/image.h"
#include "tools/cli/cli.h"
#include "tools/diskfile/diskfile.h"

namespace {

// The image system's own warnings (skipped and resized pictures), each to the end of its line;
// other libraries' lines are left out.
void printWarning(const char *text) {
  static bool lineOpen = false;
  if (!lineOpen && std::strncmp(text, "warning", 7) != 0) return;
  std::fputs(text, stderr);
  lineOpen = *text && text[std::strlen(text) - 1] != '\n';
}

const char USAGE[] =
    "usage: glarn-image convert IN OUT.tga [--pot] [--parse-jpeg]\n"
    "       glarn-image info IN\n"
    "       glarn-image --help\n";

void startSystem() {
  diskfile_startSystem(20000000, 20000000, cli::failOnFatal);
  log_setLineHook(printWarning);
}

// Loads the picture as the show does; false when it did not load (a box has said why).
bool load(const std::string &path, bool parseOnly, imaget *image) {
  std::string name = diskfile_nameInFolder(path);
  if (!parseOnly) {
    interfaces.image->loadImage(name.c_str(), image);
    return cli::boxes() == 0;
  }
  int32_t size = interfaces.file->loadFileToTemp(name.c_str());
  if (!size) {
    cli::failure("cannot read " + path);
    return false;
  }
  image->raw = interfaces.mem->temparea;
  image->size = size;
  interfaces.image->parseJPEG(image);
  return cli::boxes() == 0;
}

// The pixels as they lie in memory (loaded pictures bottom row first), as B, G, R, A.
bool writeTGA(const char *path, const imaget &image) {
  const uint8_t *pixels = image.raw.get();
  size_t count = size_t(image.width) * image.height;
  std::vector<uint8_t> body(count * 4);
  int red = (image.flags & IMAGE_BGRA) ? 2 : 0;
  for (size_t i = 0; i < count; i++) {
    const uint8_t *p = pixels + 4 * i;
    uint8_t *q = &body[4 * i];
    q[0] = p[2 - red];
    q[1] = p[1];
    q[2] = p[red];
    q[3] = p[3];
  }
  if (cli::writeTGA(path, image.width, image.height, 32, false, body)) return true;
  cli::failure(std::string("cannot write ") + path);
  return false;
}

void describeResize(const imaget &image) {
  int nw = check2n(image.width), nh = check2n(image.height);
  if (nw == -1 || nh == -1)
    std::printf("resize: none possible, larger than 1024 (the upload reports a failed check)\n");
  else if (nw == 0 && nh == 0)
    std::printf("resize: none, already power-of-two size\n");
  else
    std::printf("resize: to %dx%d before upload\n", nw ? nw : image.width, nh ? nh : image.height);
}

int info(const std::string &path) {
  imaget image{};
  if (!load(path, false, &image)) return 1;
  std::string name = diskfile_nameInFolder(path);
  const char *dot = std::strchr(name.c_str(), '.');
  char kind = dot ? dot[1] : 0;
  std::printf("file: %s\nloader: %s\n", path.c_str(), (kind == 'j' || kind == 'J') ? "JPEG" : "TGA");
  std::printf("size: %dx%d\nflags: 0x%x\n", image.width, image.height, image.flags);
  if (image.width == 1 && image.height == 1 && image.raw.get() == interfaces.mem->temparea)
    std::printf("note: skipped (640x480 pictures are not decoded)\n");
  else
    describeResize(image);
  return 0;
}

int convert(const std::string &in, const char *out, bool pot, bool parseOnly) {
  imaget image{};
  if (!load(in, parseOnly, &image)) return 1;
  if (pot) interfaces.image->adjustTo2n(&image);
  if (cli::boxes() || !writeTGA(out, image)) return 1;
  std::printf("%s: %dx%d\n", out, image.width, image.height);
  return 0;
}

}  // namespace

const cli::Tool cli::tool{"glarn-image", USAGE};

int main(int argc, char **argv) {
  cli::CommandLine line = cli::read(argc, argv, {"--pot", "--parse-jpeg"});
  bool pot = line.has("--pot"), parseOnly = line.has("--parse-jpeg");
  const std::vector<std::string> &operands = line.operands;
  if (operands.empty()) return cli::usage("no command given");
  const std::string &command = operands[0];
  if (command == "info") {
    if (operands.size() != 2 || pot || parseOnly) return cli::usage("info takes IN and no options");
    startSystem();
    return info(operands[1]);
  }
  if (command != "convert") return cli::usage("unknown command " + command);
  if (operands.size() != 3) return cli::usage("convert takes IN OUT.tga");
  startSystem();
  return convert(operands[1], operands[2].c_str(), pot, parseOnly);
}
