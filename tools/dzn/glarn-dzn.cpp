// glarn-dzn: designs for the movie player, for the people who make them.
//
//   glarn-dzn build DESIGN.json OUT.dzn   compiles a design description (pictures are read from
//                                         the description's folder, JPEG or TGA)
//   glarn-dzn info FILE.dzn               lists what a design holds
//   glarn-dzn render FILE.dzn FRAME OUT.tga [--rate FPS]
//                                         draws the design at FRAME (in frames) through the
//                                         system's own player into a 640 x 480 TGA, played from
//                                         frame 0 as the show plays it, 60 frames a second, at FPS
//                                         design frames a second (25): the show clock for videos
//                                         and scenes is FRAME / FPS seconds
//
// Exit status: 0 on success, 1 on a failure reported in one line, 2 on bad usage.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/malloc.h"
#include "core/memsys.h"
#include "core/system.h"
#include "core/video.h"
#include "kplash/dzn.h"
#include "kplash/kplash.h"
#include "media/effect.h"
#include "media/image.h"
#include "platform/platform.h"
#include "render/k3d.h"
#include "tools/diskfile/diskfile.h"
#include "tools/dzn/dzncompiler.h"

namespace {

constexpr float showRate = 60;  // frames a second at which render plays a design up to its frame

const char usageText[] =
    "usage: glarn-dzn build DESIGN.json OUT.dzn\n"
    "       glarn-dzn info FILE.dzn\n"
    "       glarn-dzn render FILE.dzn FRAME OUT.tga [--rate FPS]\n";

int usage() {
  std::fputs(usageText, stderr);
  return 2;
}

int failure(const std::string &text) {
  std::fprintf(stderr, "glarn-dzn: %s\n", text.c_str());
  return 1;
}

int boxes = 0;
std::string *collected = nullptr;  // while set, box texts are gathered here instead of printed

// A box becomes one line on stderr; a fatal one ends the tool at once with status 1.
void printBox(const char *title, const char *text) {
  boxes++;
  std::string line = text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  if (collected && std::strcmp(title, "fatal error!") != 0) {
    *collected += (collected->empty() ? "" : "; ") + line;
    return;
  }
  std::fprintf(stderr, "glarn-dzn: %s %s\n", title, line.c_str());
  if (std::strcmp(title, "fatal error!") == 0) std::_Exit(1);
}

void startSystem() {
  getInterfaces();
  interfaces.mem->init(64 << 20);
  interfaces.tmem->init(64 << 20);
  interfaces.malloc->initSystem(16777216);
  interfaces.file = diskfile_getInterface();
  plat_setMessageBoxHook(printBox);
}

// The folder of a path becomes the data folder; the file's own name is returned.
std::string nameInFolder(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  diskfile_setFolder(path.substr(0, slash + 1).c_str());
  return path.substr(slash + 1);
}

// Pictures of a description, read by the image system from the description's folder. Loaded
// pictures lie bottom row first.
bool loadPicture(const std::string &name, DznPicture &picture, std::string &reason) {
  imaget image{};
  std::string said;
  collected = &said;
  interfaces.image->loadImage(name.c_str(), &image);
  collected = nullptr;
  if (!said.empty() || !image.raw || (image.width == 1 && image.height == 1 && !image.flags)) {
    reason = "cannot read the picture " + name + " (JPEG or 24/32-bit TGA)" + (said.empty() ? "" : ": " + said);
    return false;
  }
  picture.width = image.width;
  picture.height = image.height;
  picture.rgba.resize(size_t(image.width) * image.height * 4);
  const uint8_t *pixels = image.raw.get();
  int red = (image.flags & IMAGE_BGRA) ? 2 : 0;
  for (int y = 0; y < image.height; y++)
    for (int x = 0; x < image.width; x++) {
      const uint8_t *p = pixels + (size_t(image.height - 1 - y) * image.width + x) * 4;
      uint8_t *q = &picture.rgba[(size_t(y) * image.width + x) * 4];
      q[0] = p[red];
      q[1] = p[1];
      q[2] = p[2 - red];
      q[3] = p[3];
    }
  return true;
}

int build(const std::string &in, const std::string &out) {
  std::ifstream file(in);
  if (!file) return failure("cannot read " + in);
  nlohmann::json description;
  try {
    description = nlohmann::json::parse(file);
  } catch (const nlohmann::json::parse_error &e) {
    return failure(in + ": not JSON: " + e.what());
  }
  startSystem();
  nameInFolder(in);
  DznCompileResult result = dzn_compile(description, loadPicture);
  if (!result.ok()) return failure(in + ": " + result.error);
  std::ofstream o(out, std::ios::binary);
  o.write(reinterpret_cast<const char *>(result.bytes.data()), std::streamsize(result.bytes.size()));
  o.close();
  if (!o) return failure("cannot write " + out);
  std::printf("%s: %zu bytes\n", out.c_str(), result.bytes.size());
  return 0;
}

designt *load(const std::string &path) {
  startSystem();
  return interfaces.kplash->loadDZN(nameInFolder(path).c_str());
}

// The picture size of an encoded bitmap: from a lossless record, or by decoding the JPEG stream.
void bitmapSize(const imaget &bitmap, int &width, int &height) {
  const uint8_t *data = bitmap.raw.get();
  uint32_t kind = bitmap.flags & 0xFF;
  width = height = 0;
  if ((kind == dzn::BITMAP_LOSSLESS || kind == dzn::BITMAP_LOSSLESS_ALPHA) && bitmap.size >= 5) {
    width = data[1] | data[2] << 8;
    height = data[3] | data[4] << 8;
  } else if (kind == dzn::BITMAP_JPEG || kind == dzn::BITMAP_JPEG_ALPHA) {
    imaget copy = bitmap;
    if (kind == dzn::BITMAP_JPEG_ALPHA) {
      copy.raw = copy.raw.get() + 4;
      copy.size -= 4;
    }
    interfaces.image->parseJPEG(&copy);
    width = copy.width;
    height = copy.height;
  }
}

int info(const std::string &path) {
  designt *design = load(path);
  std::printf("design: %s\n", path.c_str());
  std::printf("bitmaps: %d\n", design->numBitmaps);
  for (int i = 0; i < design->numBitmaps; i++) {
    const imaget &b = *design->bitmaps[i];
    int w, h;
    bitmapSize(b, w, h);
    std::printf("  bitmap %d: %s, %d x %d, %d bytes\n", b.id,
                dzn_encodingName(b.flags & 0xFF, b.raw.get(), b.size).c_str(), w, h, b.size);
  }
  std::printf("shapes: %d\n", design->numShapes);
  for (int i = 0; i < design->numShapes; i++) {
    const shapet &s = *design->shapes[i];
    std::printf("  shape %d: bitmap %d, bounds (%g, %g) to (%g, %g), %d points\n", s.id, int32_t(s.bitmap.offset),
                s.xMin, s.yMin, s.xMax, s.yMax, s.numPoints);
  }
  std::printf("movies: %d\n", design->numMovies);
  for (int i = 0; i < design->numMovies; i++) {
    const moviet &m = *design->movies[i];
    std::vector<int> layers;
    std::vector<std::string> embedded;
    for (int f = 0; f < m.numFrames; f++)
      for (commandt *c = m.frames[f].commands; c; c = c->next) {
        int depth = -1;
        if (c->type == dzn::COMMAND_PLACE_SHAPE) depth = static_cast<placet *>(c->data.get())->depth;
        if (c->type == dzn::COMMAND_PLACE_SPRITE) {
          spritet *s = static_cast<spritet *>(c->data.get());
          depth = s->depth;
          if (s->name) embedded.push_back(std::string(s->name.get()) + " on layer " + std::to_string(depth));
        }
        bool known = depth < 0;
        for (int l : layers) known = known || l == depth;
        if (!known) layers.push_back(depth);
      }
    std::printf("  movie %d%s: %d frames, layers", m.id, i == 0 ? " (main)" : "", m.numFrames);
    for (int l : layers) std::printf(" %d", l);
    std::printf("%s\n", layers.empty() ? " none" : "");
    for (const std::string &e : embedded) std::printf("    sprite %s\n", e.c_str());
  }
  return 0;
}

// The frame as a 32-bit TGA, top row first (the frame buffer gives the bottom row first).
bool writeTGA(const std::string &path, const std::vector<uint8_t> &bgraBottomUp) {
  uint8_t header[18] = {};
  header[2] = 2;
  header[12] = 640 & 0xFF;
  header[13] = 640 >> 8;
  header[14] = 480 & 0xFF;
  header[15] = 480 >> 8;
  header[16] = 32;
  header[17] = 0x28;  // eight alpha bits, top row first
  std::ofstream o(path, std::ios::binary);
  o.write(reinterpret_cast<const char *>(header), sizeof header);
  for (int y = 479; y >= 0; y--)
    o.write(reinterpret_cast<const char *>(&bgraBottomUp[size_t(y) * 640 * 4]), 640 * 4);
  o.close();
  return bool(o);
}

int render(const std::string &path, float frame, float rate, const std::string &out) {
  designt *design = load(path);
  interfaces.video->initSystem();
  if (interfaces.video->setMode(640, 480, 32, 0, 32) != 0) return failure("no display to draw on");
  // The window's first messages (its size among them) are taken before drawing.
  for (int i = 0; i < 4; i++) interfaces.video->showFrame();
  interfaces.effect->init();
  interfaces.time = 0;
  interfaces.kplash->prepareDZN(design);
  // The design plays from frame 0 as the show draws it, 60 times a second, up to the frame asked
  // for; the player draws each call what the movies held at the call before, interpolated.
  const float step = rate / showRate;
  for (float t = 0;; t += step) {
    float at = t < frame ? t : frame;
    interfaces.time = at / rate;
    interfaces.k3d->ClearBuffer();
    interfaces.k3d->ClearZBuffer();
    interfaces.kplash->showDZN(design, at);
    if (at == frame) break;
  }
  std::vector<uint8_t> pixels(640 * 480 * 4);
  interfaces.k3d->GetBuffer(0, 0, 640, 480, pixels.data());
  for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
  if (!writeTGA(out, pixels)) return failure("cannot write " + out);
  std::printf("%s: frame %g\n", out.c_str(), frame);
  return 0;
}

bool parseNumber(const std::string &text, float &value) {
  char *end = nullptr;
  value = std::strtof(text.c_str(), &end);
  return !text.empty() && *end == 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> operands;
  float rate = 25;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(usageText, stdout);
      return 0;
    }
    if (a == "--rate") {
      if (i + 1 >= argc || !parseNumber(argv[++i], rate) || rate <= 0) return usage();
    } else if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) {
      return usage();
    } else {
      operands.push_back(a);
    }
  }
  if (operands.empty()) return usage();
  const std::string &command = operands[0];
  if (command == "build" && operands.size() == 3) return build(operands[1], operands[2]);
  if (command == "info" && operands.size() == 2) return info(operands[1]);
  float frame;
  if (command == "render" && operands.size() == 4 && parseNumber(operands[2], frame) && frame >= 0)
    return render(operands[1], frame, rate, operands[3]);
  return usage();
}
