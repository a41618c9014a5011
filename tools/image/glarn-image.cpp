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
// Error boxes of the system and its warnings go to stderr; the exit status is 1 after any box.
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

int usage() {
  std::fputs("usage: glarn-image convert IN OUT.tga [--pot] [--parse-jpeg]\n"
             "       glarn-image info IN\n",
             stderr);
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

bool load(const std::string &path, bool parseOnly, imaget *image) {
  std::string name = nameInFolder(path);
  if (!parseOnly) {
    interfaces.image->loadImage(name.c_str(), image);
    return true;
  }
  int32_t size = interfaces.file->loadFileToTemp(name.c_str());
  if (!size) {
    std::fprintf(stderr, "glarn-image: cannot read %s\n", path.c_str());
    return false;
  }
  image->raw = interfaces.mem->temparea;
  image->size = size;
  interfaces.image->parseJPEG(image);
  if (image->raw.get() == interfaces.mem->temparea && image->width != 1) {
    std::fprintf(stderr, "glarn-image: %s is not a JPEG stream the decoder accepts\n", path.c_str());
    return false;
  }
  return true;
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
  imaget image{}, probe{};
  bool failed = false;
  load(path, false, &image);
  const char *dot = std::strchr(nameInFolder(path).c_str(), '.');
  char kind = dot ? dot[1] : 0;
  const char *loader = (kind == 'j' || kind == 'J') ? "JPEG" : (kind == 't' || kind == 'T') ? "TGA" : "none";
  std::printf("file: %s\nloader: %s\n", path.c_str(), loader);
  std::printf("size: %dx%d\nflags: 0x%x\n", image.width, image.height, image.flags);
  if (image.width == 1 && image.height == 1 && image.raw.get() == interfaces.mem->temparea)
    std::printf("note: skipped (640x480 pictures are not decoded)\n");
  else if (boxes || (std::strcmp(loader, "JPEG") == 0 && !load(path, true, &probe)))
    failed = true;
  if (failed)
    std::printf("note: not loaded; the show would use one transparent pixel\n");
  else if (image.raw)
    describeResize(image);
  return failed ? 1 : 0;
}

int convert(const std::string &in, const char *out, bool pot, bool parseOnly) {
  imaget image{};
  if (!load(in, parseOnly, &image)) return 1;
  if (!image.raw) {
    std::fprintf(stderr, "glarn-image: %s: the name chooses no loader (use .jpg or .tga)\n", in.c_str());
    return 1;
  }
  if (pot) interfaces.image->adjustTo2n(&image);
  if (!writeTGA(out, image)) return 1;
  std::printf("%s: %dx%d\n", out, image.width, image.height);
  return boxes ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return usage();
  std::string command = argv[1];
  startSystem();
  if (command == "info" && argc == 3) return info(argv[2]);
  if (command != "convert" || argc < 4) return usage();
  bool pot = false, parseOnly = false;
  for (int i = 4; i < argc; i++) {
    if (!std::strcmp(argv[i], "--pot"))
      pot = true;
    else if (!std::strcmp(argv[i], "--parse-jpeg"))
      parseOnly = true;
    else
      return usage();
  }
  return convert(argv[2], argv[3], pot, parseOnly);
}
