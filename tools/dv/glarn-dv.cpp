// glarn-dv: makes video clips for the show and shows what the show makes of them.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "core/malloc.h"
#include "core/memsys.h"
#include "core/system.h"
#include "media/dv.h"
#include "platform/platform.h"
#include "tools/diskfile/diskfile.h"
#include "tools/dv/dvencoder.h"

namespace {

const char usageText[] =
    "usage: glarn-dv encode IN OUT.dv [--size WxH] [--fps N]\n"
    "       glarn-dv wrap IN OUT.dv\n"
    "       glarn-dv info FILE.dv\n"
    "       glarn-dv decode FILE.dv FRAME OUT.tga\n"
    "\n"
    "encode  any video file libavformat reads, scaled to WxH (default: its own size, made even),\n"
    "        coded as MPEG-4 Part 2 at N frames per second (default 30, the rate the show plays)\n"
    "wrap    the MPEG-4 Part 2 frames of a video file, as they are, in the DV container\n"
    "info    what the show's clip library reads from a DV file\n"
    "decode  frame FRAME (from 0) as the show decodes it, written as a 24-bit TGA\n";

int usage(const char *problem) {
  if (problem) std::fprintf(stderr, "glarn-dv: %s\n", problem);
  std::fputs(usageText, stderr);
  return 2;
}

int failure(const std::string &text) {
  std::fprintf(stderr, "glarn-dv: %s\n", text.c_str());
  return 1;
}

int boxes = 0;
void printBox(const char *title, const char *text) {
  boxes++;
  std::fprintf(stderr, "glarn-dv: %s %s", title, text);
  if (!*text || text[std::strlen(text) - 1] != '\n') std::fputc('\n', stderr);
}

void startSystem() {
  getInterfaces();
  interfaces.mem->init(64 << 20);
  interfaces.tmem->init(20000000);
  interfaces.malloc->initSystem(16777216);
  interfaces.file = diskfile_getInterface();
  plat_setMessageBoxHook(printBox);
}

// Loads a clip through the show's own loader, the file's folder serving as the data folder.
dvt *loadClip(const std::string &path) {
  size_t slash = path.rfind('/');
  std::string name = path;
  if (slash != std::string::npos) {
    diskfile_setFolder(path.substr(0, slash + 1).c_str());
    name = path.substr(slash + 1);
  }
  return interfaces.dv->loadDV(name.c_str());
}

bool parseNumber(const char *text, int *value) {
  char *end = nullptr;
  long n = std::strtol(text, &end, 10);
  if (end == text || *end || n <= 0 || n > 100000) return false;
  *value = int(n);
  return true;
}

bool parseSize(const char *text, int *width, int *height) {
  const char *x = std::strchr(text, 'x');
  if (!x) return false;
  std::string w(text, x);
  return parseNumber(w.c_str(), width) && parseNumber(x + 1, height);
}

int encode(const std::string &in, const std::string &out, DvEncodeOptions options) {
  bool terminal = isatty(STDERR_FILENO);
  if (terminal)
    // The line is rewritten when the percentage moves, or every second of clip when the
    // input's length is unknown.
    options.progress = [](int frames, double done) {
      static int shown = -1;
      int step = done >= 0 ? int(done * 100) : frames / DV_FRAMES_PER_SECOND;
      if (step == shown) return;
      shown = step;
      if (done >= 0)
        std::fprintf(stderr, "\rencoding: frame %d (%d%%)", frames, step);
      else
        std::fprintf(stderr, "\rencoding: frame %d", frames);
    };
  std::string error;
  int frames = dv_encodeVideo(in, out, options, &error);
  if (terminal) std::fputs("\r\033[K", stderr);
  if (frames < 0) return failure(error);
  std::printf("%s: %d frames\n", out.c_str(), frames);
  return 0;
}

int wrap(const std::string &in, const std::string &out) {
  std::string error;
  int frames = dv_wrapVideo(in, out, &error);
  if (frames < 0) return failure(error);
  std::printf("%s: %d frames\n", out.c_str(), frames);
  return 0;
}

int info(const std::string &path) {
  startSystem();
  dvt *clip = loadClip(path);
  if (!clip) return 1;
  int64_t total = 0;
  int32_t largest = 0;
  for (int32_t i = 0; i < clip->numFrames; i++) {
    total += clip->frameTable[i].size;
    largest = std::max(largest, clip->frameTable[i].size);
  }
  std::printf("file: %s\nsize: %dx%d\nframes: %d (%.2f s at %d frames per second)\n", path.c_str(), clip->width,
              clip->height, clip->numFrames, double(clip->numFrames) / DV_FRAMES_PER_SECOND, DV_FRAMES_PER_SECOND);
  std::printf("speed: %g%s\nnext frame: %d (decoding starts there)\n", double(clip->speed),
              clip->speed == 0 ? " (plays as 1)" : "", clip->current);
  std::printf("coded bytes: %lld (largest frame %d)\n", static_cast<long long>(total), largest);
  return boxes ? 1 : 0;
}

bool writeTGA(const std::string &path, const imaget &image) {
  uint8_t header[18] = {};
  header[2] = 2;
  header[12] = uint8_t(image.width);
  header[13] = uint8_t(image.width >> 8);
  header[14] = uint8_t(image.height);
  header[15] = uint8_t(image.height >> 8);
  header[16] = 24;
  std::vector<uint8_t> body;
  body.reserve(size_t(image.width) * image.height * 3);
  const uint8_t *pixels = image.raw.get();
  for (int32_t y = image.height - 1; y >= 0; y--) {  // the file stores the bottom row first
    const uint8_t *row = pixels + size_t(y) * image.width * 4;
    for (int32_t x = 0; x < image.width; x++) body.insert(body.end(), row + 4 * x, row + 4 * x + 3);
  }
  FILE *file = std::fopen(path.c_str(), "wb");
  bool written = file && std::fwrite(header, 1, sizeof header, file) == sizeof header &&
                 std::fwrite(body.data(), 1, body.size(), file) == body.size();
  if (file && std::fclose(file) != 0) written = false;
  return written;
}

int decode(const std::string &path, const char *frameText, const std::string &out) {
  char *end = nullptr;
  long frame = std::strtol(frameText, &end, 10);
  if (end == frameText || *end || frame < 0) return usage("FRAME must be a frame number from 0");
  startSystem();
  dvt *clip = loadClip(path);
  if (!clip) return 1;
  if (frame >= clip->numFrames)
    return failure(path + " has " + std::to_string(clip->numFrames) + " frames (0 to " +
                   std::to_string(clip->numFrames - 1) + ")");
  interfaces.dv->decBegin(clip, &clip->image);
  for (int32_t i = 0; i <= frame; i++) interfaces.dv->decDecode(clip, i, &clip->image);
  if (!writeTGA(out, clip->image)) return failure("cannot write " + out);
  std::printf("%s: frame %ld, %dx%d\n", out.c_str(), frame, clip->width, clip->height);
  return boxes ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
  // Failures are reported in one line of our own; the libraries' own chatter stays off stderr.
  av_log_set_level(AV_LOG_QUIET);
  std::vector<std::string> operands;
  DvEncodeOptions options;
  bool sized = false, paced = false;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(usageText, stdout);
      return 0;
    }
    std::string value;
    bool takesValue = arg == "--size" || arg == "--fps";
    if (takesValue) {
      if (i + 1 >= argc) return usage((arg + " needs a value").c_str());
      value = argv[++i];
    } else if (arg.rfind("--size=", 0) == 0 || arg.rfind("--fps=", 0) == 0) {
      value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage(("unknown option " + arg).c_str());
    } else {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--size") {
      if (!parseSize(value.c_str(), &options.width, &options.height)) return usage("--size takes WxH, e.g. 256x256");
      sized = true;
    } else {
      if (!parseNumber(value.c_str(), &options.fps)) return usage("--fps takes a positive number");
      paced = true;
    }
  }
  if (operands.empty()) return usage(nullptr);
  const std::string &command = operands[0];
  size_t count = operands.size() - 1;
  if ((sized || paced) && command != "encode") return usage("--size and --fps belong to encode");
  if (command == "encode" && count == 2) return encode(operands[1], operands[2], options);
  if (command == "wrap" && count == 2) return wrap(operands[1], operands[2]);
  if (command == "info" && count == 1) return info(operands[1]);
  if (command == "decode" && count == 3) return decode(operands[1], operands[2].c_str(), operands[3]);
  return usage(("wrong command or operands: " + command).c_str());
}
