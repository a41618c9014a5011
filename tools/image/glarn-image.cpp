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
#include "core/malloc.h"
#include "core/memsys.h"
#include "core/system.h"
#include "media/image.h"
#include "platform/platform.h"
#include "tools/diskfile/diskfile.h"

namespace {

int boxes = 0;

void printBox(const char *title, const char *text) {
  boxes++;
  std::fprintf(stderr, "%s %s", title, text);
  if (!*text || text[std::strlen(text) - 1] != '\n') std::fputc('\n', stderr);
}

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

int usage(const char *what) {
  std::fprintf(stderr, "glarn-image: %s\n%s", what, USAGE);
  return 2;
}

void startSystem() {
  getInterfaces();
  interfaces.mem->init(20000000);
  interfaces.tmem->init(20000000);
  interfaces.malloc->initSystem(16777216);
  interfaces.file = diskfile_getInterface();
  plat_setMessageBoxHook(printBox);
  log_setLineHook(printWarning);
}

// The file's folder serves as the data folder, so that the name judged by the loader is the
// file's own name.
std::string nameInFolder(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  diskfile_setFolder(path.substr(0, slash + 1).c_str());
  return path.substr(slash + 1);
}

// Loads the picture as the show does; false when it did not load (a box has said why).
bool load(const std::string &path, bool parseOnly, imaget *image) {
  std::string name = nameInFolder(path);
  if (!parseOnly) {
    interfaces.image->loadImage(name.c_str(), image);
    return boxes == 0;
  }
  int32_t size = interfaces.file->loadFileToTemp(name.c_str());
  if (!size) {
    std::fprintf(stderr, "glarn-image: cannot read %s\n", path.c_str());
    return false;
  }
  image->raw = interfaces.mem->temparea;
  image->size = size;
  interfaces.image->parseJPEG(image);
  return boxes == 0;
}

bool writeTGA(const char *path, const imaget &image) {
  uint8_t header[18] = {};
  header[2] = 2;
  header[12] = uint8_t(image.width);
  header[13] = uint8_t(image.width >> 8);
  header[14] = uint8_t(image.height);
  header[15] = uint8_t(image.height >> 8);
  header[16] = 32;
  header[17] = 8;  // eight alpha bits; the first row stored is the bottom one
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
  FILE *f = std::fopen(path, "wb");
  bool written = f && std::fwrite(header, 1, sizeof header, f) == sizeof header &&
                 std::fwrite(body.data(), 1, body.size(), f) == body.size();
  if (f && std::fclose(f) != 0) written = false;
  if (!written) std::fprintf(stderr, "glarn-image: cannot write %s\n", path);
  return written;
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
  std::string name = nameInFolder(path);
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
  if (boxes || !writeTGA(out, image)) return 1;
  std::printf("%s: %dx%d\n", out, image.width, image.height);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  bool pot = false, parseOnly = false;
  std::vector<std::string> operands;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(USAGE, stdout);
      return 0;
    }
    if (a == "--pot")
      pot = true;
    else if (a == "--parse-jpeg")
      parseOnly = true;
    else if (a.size() > 1 && a[0] == '-')
      return usage(("unknown option " + a).c_str());
    else
      operands.push_back(a);
  }
  if (operands.empty()) return usage("no command given");
  const std::string &command = operands[0];
  if (command == "info") {
    if (operands.size() != 2 || pot || parseOnly) return usage("info takes IN and no options");
    startSystem();
    return info(operands[1]);
  }
  if (command != "convert") return usage(("unknown command " + command).c_str());
  if (operands.size() != 3) return usage("convert takes IN OUT.tga");
  startSystem();
  return convert(operands[1], operands[2].c_str(), pot, parseOnly);
}
