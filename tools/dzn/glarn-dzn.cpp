// glarn-dzn: designs for the movie player, for the people who make them.
//
//   glarn-dzn build DESIGN.json OUT.dzn   compiles a design description (pictures are read from
//                                         the description's folder, JPEG or TGA)
//   glarn-dzn info FILE.dzn               lists what a design holds
//   glarn-dzn render FILE.dzn FRAME OUT.tga [--rate FPS] [--renderer opengl|d3d8]
//                                         draws the design at FRAME (in frames) through the
//                                         system's own player into a 640 x 480 TGA, played from
//                                         frame 0 as the show plays it, 60 frames a second, at FPS
//                                         design frames a second (25): the show clock for videos
//                                         and scenes is FRAME / FPS seconds
//                                         (the OpenGL renderer, or the Direct3D 8
//                                         one with --renderer d3d8)
//
// Exit status: 0 on success, 1 on a failure reported in one line, 2 on bad usage.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/system.h"
#include "core/video.h"
#include "kplash/dzn.h"
#include "kplash/kplash.h"
#include "media/effect.h"
#include "media/image.h"
#include "render/k3d.h"
#include "tools/cli/cli.h"
#include "tools/cli/outfile.h"
#include "tools/diskfile/diskfile.h"
#include "tools/dzn/dzncompiler.h"

namespace {

constexpr float showRate = 60;  // frames a second at which render plays a design up to its frame

const char usageText[] =
    "usage: glarn-dzn build DESIGN.json OUT.dzn\n"
    "       glarn-dzn info FILE.dzn\n"
    "       glarn-dzn render FILE.dzn FRAME OUT.tga [--rate FPS] [--renderer opengl|d3d8]\n";

// Pictures of a description, read by the image system from the description's folder. Loaded
// pictures lie bottom row first.
bool loadPicture(const std::string &name, DznPicture &picture, std::string &reason) {
  imaget image{};
  std::string said;
  cli::gatherBoxes(&said);
  interfaces.image->loadImage(name.c_str(), &image);
  cli::gatherBoxes(nullptr);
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
  if (!file) return cli::failure("cannot read " + in);
  nlohmann::json description;
  try {
    description = nlohmann::json::parse(file);
  } catch (const nlohmann::json::exception &e) {
    // Not JSON, or JSON with a number no double holds.
    return cli::failure(in + ": not JSON: " + e.what());
  }
  diskfile_startSystem(64 << 20, 64 << 20, cli::failOnFatal);
  diskfile_nameInFolder(in);
  DznCompileResult result = dzn_compile(description, loadPicture);
  if (!result.ok()) return cli::failure(in + ": " + result.error);
  if (!cli::writeWholeFile(out, result.bytes)) return cli::failure("cannot write " + out);
  std::printf("%s: %zu bytes\n", out.c_str(), result.bytes.size());
  return 0;
}

designt *load(const std::string &path) {
  diskfile_startSystem(64 << 20, 64 << 20, cli::failOnFatal);
  return interfaces.kplash->loadDZN(diskfile_nameInFolder(path).c_str());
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

int render(const std::string &path, float frame, float rate, const std::string &out, int depth) {
  designt *design = load(path);
  interfaces.video->initSystem();
  if (interfaces.video->setMode(640, 480, depth, 0, depth) != 0) return cli::failure("no display to draw on");
  // The window's first messages (its size among them) are taken before drawing.
  for (int i = 0; i < 4; i++) interfaces.video->showFrame();
  interfaces.effect->init();
  interfaces.time = 0;
  interfaces.kplash->prepareDZN(design);
  // The design plays from frame 0 as the show draws it, 60 times a second, up to the frame asked
  // for; the player draws each call what the movies held at the call before, interpolated. Each
  // frame but the last is presented, as the show presents its frames (the effects of the plug-in
  // move on as frames are presented).
  const float step = rate / showRate;
  for (float t = 0;; t += step) {
    float at = t < frame ? t : frame;
    interfaces.time = at / rate;
    interfaces.k3d->ClearBuffer();
    interfaces.k3d->ClearZBuffer();
    interfaces.kplash->showDZN(design, at);
    if (at == frame) break;
    interfaces.video->showFrame();
  }
  std::vector<uint8_t> pixels(640 * 480 * 4), topRowFirst;
  interfaces.k3d->GetBuffer(0, 0, 640, 480, pixels.data());
  for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
  // The frame buffer gives the bottom row first; the file has the top row first.
  for (int y = 479; y >= 0; y--)
    topRowFirst.insert(topRowFirst.end(), &pixels[size_t(y) * 640 * 4], &pixels[size_t(y + 1) * 640 * 4]);
  if (!cli::writeTGA(out, 640, 480, 32, true, topRowFirst)) return cli::failure("cannot write " + out);
  std::printf("%s: frame %g\n", out.c_str(), frame);
  // A box (an effect, a clip or a scene that could not be shown) makes the preview a failure.
  return cli::boxes() ? 1 : 0;
}

bool parseNumber(const std::string &text, float &value) {
  char *end = nullptr;
  value = std::strtof(text.c_str(), &end);
  return !text.empty() && *end == 0;
}

}  // namespace

const cli::Tool cli::tool{"glarn-dzn", usageText};

int main(int argc, char **argv) {
  cli::CommandLine line = cli::read(argc, argv, {}, {"--rate", "--renderer"});
  float rate = 25;
  if (const std::string *value = line.value("--rate"))
    if (!parseNumber(*value, rate) || rate <= 0) return cli::usage("--rate takes a positive number");
  const std::vector<std::string> &operands = line.operands;
  if (operands.empty()) return cli::usage();
  const std::string &command = operands[0];
  if (command == "build" && operands.size() == 3) return build(operands[1], operands[2]);
  if (command == "info" && operands.size() == 2) return info(operands[1]);
  float frame;
  if (command == "render" && operands.size() == 4 && parseNumber(operands[2], frame) && frame >= 0)
    return render(operands[1], frame, rate, operands[3], cli::rendererDepth(line));
  return cli::usage();
}
