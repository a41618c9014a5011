// glarn-dv: makes video clips for the show and shows what the show makes of them.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "core/system.h"
#include "media/dv.h"
#include "tools/cli/cli.h"
#include "tools/diskfile/diskfile.h"
#include "tools/dv/dvencoder.h"

namespace {

// Runs one of four subcommands on clip files. main checks the options and the operand count, then
// passes the work to one function per command. encode and wrap go through the dvencoder.h calls
// and do not start the system. info and decode load the clip through loadClip, which starts it
// first, so what they print or write comes from the show's own reader. Each of the four returns
// the process's exit status.
const char usageText[] =
    "usage: glarn-dv encode IN OUT.dv [--size WxH] [--fps N]\n"
    "       glarn-dv wrap IN OUT.dv\n"
    "       glarn-dv info FILE.dv\n"
    "       glarn-dv decode FILE.dv FRAME OUT.tga\n"
    "\n"
    "encode  any video file libavformat reads, scaled to WxH (default: its own size, made even and at\n"
    "        most 1024 on a side), coded as MPEG-4 Part 2 at N frames per second (default 30, the\n"
    "        rate the show plays)\n"
    "wrap    the MPEG-4 Part 2 frames of a video file, as they are, in the DV container\n"
    "info    what the show's clip library reads from a DV file\n"
    "decode  frame FRAME (from 0) as the show decodes it, written as a 24-bit TGA\n";

// Starts the system and loads a clip through the show's own loader, the file's folder serving as
// the data folder.
dvt *loadClip(const std::string &path) {
  // interfaces.dv is used on the next line, so the system has to be started before it.
  diskfile_startSystem(64 << 20, 20000000, cli::failOnFatal);
  return interfaces.dv->loadDV(diskfile_nameInFolder(path).c_str());
}

bool parseNumber(const char *text, int *value) {
  char *end = nullptr;
  long n = std::strtol(text, &end, 10);
  // Refuses empty text, trailing characters and values outside 1 to 100000, which also covers
  // strtol's clamped result on overflow and keeps the cast to int exact. "30fps" stops at the "f"
  // and fails; *value then keeps its old content.
  if (end == text || *end || n <= 0 || n > 100000) return false;
  *value = int(n);
  return true;
}

bool parseSize(const char *text, int *width, int *height) {
  const char *x = std::strchr(text, 'x');
  if (!x) return false;
  // Splits at the first "x": "256x128" gives 256 and 128, while "256x128x2" fails because its
  // second part does not end after 128. *width may be set even when the height is refused.
  std::string w(text, x);
  return parseNumber(w.c_str(), width) && parseNumber(x + 1, height);
}

int encode(const std::string &in, const std::string &out, DvEncodeOptions options) {
  bool terminal = isatty(STDERR_FILENO);
  if (terminal)
    // The line is rewritten when the percentage moves, or every second of clip when the
    // input's length is unknown.
    options.progress = [](int frames, double done) {
      // Static, so that the last printed step outlives a single call; -1 lets step 0 print too.
      static int shown = -1;
      // A known length counts in percent (0.426 gives 42), an unknown one in whole seconds of clip
      // (95 frames at 30 per second give 3).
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
  // Goes back to the start of the line and erases it, so that the progress text does not run into
  // the result or error that follows.
  if (terminal) std::fputs("\r\033[K", stderr);
  if (frames < 0) return cli::failure(error);
  std::printf("%s: %d frames\n", out.c_str(), frames);
  return 0;
}

int wrap(const std::string &in, const std::string &out) {
  std::string error;
  int frames = dv_wrapVideo(in, out, &error);
  if (frames < 0) return cli::failure(error);
  std::printf("%s: %d frames\n", out.c_str(), frames);
  return 0;
}

int info(const std::string &path) {
  dvt *clip = loadClip(path);
  if (!clip) return 1;
  // 64 bits, since the sum can pass what the 32-bit frame sizes hold.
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
  return cli::boxes() ? 1 : 0;
}

// The frame as a 24-bit TGA, the bottom row first.
bool writeTGA(const std::string &path, const imaget &image) {
  std::vector<uint8_t> body;
  body.reserve(size_t(image.width) * image.height * 3);
  const uint8_t *pixels = image.raw.get();
  for (int32_t y = image.height - 1; y >= 0; y--) {
    // Keeps three of a pixel's four bytes, in their order. Widening to size_t first keeps the
    // offset out of int arithmetic.
    const uint8_t *row = pixels + size_t(y) * image.width * 4;
    for (int32_t x = 0; x < image.width; x++) body.insert(body.end(), row + 4 * x, row + 4 * x + 3);
  }
  return cli::writeTGA(path, image.width, image.height, 24, false, body);
}

int decode(const std::string &path, const char *frameText, const std::string &out) {
  char *end = nullptr;
  long frame = std::strtol(frameText, &end, 10);
  // Parsed here and not by parseNumber, which refuses 0, the first frame. A bad number ends the
  // run before the system starts.
  if (end == frameText || *end || frame < 0) return cli::usage("FRAME must be a frame number from 0");
  dvt *clip = loadClip(path);
  if (!clip) return 1;
  if (frame >= clip->numFrames)
    return cli::failure(path + " has " + std::to_string(clip->numFrames) + " frames (0 to " +
                        std::to_string(clip->numFrames - 1) + ")");
  interfaces.dv->decBegin(clip, &clip->image);
  // A frame is coded from the ones before it, so frame 5 needs 0 to 5 decoded in order into the
  // same image.
  for (int32_t i = 0; i <= frame; i++) interfaces.dv->decDecode(clip, i, &clip->image);
  if (!writeTGA(out, clip->image)) return cli::failure("cannot write " + out);
  std::printf("%s: frame %ld, %dx%d\n", out.c_str(), frame, clip->width, clip->height);
  return cli::boxes() ? 1 : 0;
}

}  // namespace

const cli::Tool cli::tool{"glarn-dv", usageText};

int main(int argc, char **argv) {
  // Failures are reported in one line of our own; the libraries' own chatter stays off stderr.
  av_log_set_level(AV_LOG_QUIET);
  cli::CommandLine line = cli::read(argc, argv, {}, {"--size", "--fps"});
  DvEncodeOptions options;
  if (const std::string *size = line.value("--size"))
    if (!parseSize(size->c_str(), &options.width, &options.height)) return cli::usage("--size takes WxH, e.g. 256x256");
  if (const std::string *fps = line.value("--fps"))
    if (!parseNumber(fps->c_str(), &options.fps)) return cli::usage("--fps takes a positive number");
  const std::vector<std::string> &operands = line.operands;
  if (operands.empty()) return cli::usage();
  const std::string &command = operands[0];
  size_t count = operands.size() - 1;
  // Checked before the dispatch, so that wrap, info and decode refuse the two options instead of
  // ignoring them.
  if (!line.options.empty() && command != "encode") return cli::usage("--size and --fps belong to encode");
  if (command == "encode" && count == 2) return encode(operands[1], operands[2], options);
  if (command == "wrap" && count == 2) return wrap(operands[1], operands[2]);
  if (command == "info" && count == 1) return info(operands[1]);
  if (command == "decode" && count == 3) return decode(operands[1], operands[2].c_str(), operands[3]);
  // Also reached by a known command with the wrong number of operands.
  return cli::usage("wrong command or operands: " + command);
}
