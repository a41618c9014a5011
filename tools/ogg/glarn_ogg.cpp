// glarn-ogg: the soundtrack through the show's own sound libraries, for the people who make
// soundtracks.
//   glarn-ogg decode FILE.ogg OUT.raw   the PCM the show plays: 16-bit little-endian stereo at
//                                       the file's own rate
//   glarn-ogg play FILE.ogg             plays it and prints the show's clock once a second
// Bad input gives the library's message on stderr and a non-zero status.
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/malloc.h"
#include "core/memsys.h"
#include "core/system.h"
#include "platform/platform.h"
#include "sound/ssab.h"
#include "sound/vorbis.h"
#include "tools/diskfile/diskfile.h"

// The show's static heap size; the soundtrack's copy lives in it.
constexpr int32_t STATIC_HEAP_SIZE = 20000000;

static void printBox(const char *title, const char *text) { std::fprintf(stderr, "glarn-ogg: %s %s", title, text); }

static int usage() {
  std::fprintf(stderr, "usage: glarn-ogg decode FILE.ogg OUT.raw\n       glarn-ogg play FILE.ogg\n");
  return 2;
}

// Decodes as the sound output does: what the data fed so far gives, then the next chunk.
static int decode(const char *oggName, const char *rawName) {
  vorbis_streamt *stream = interfaces.vorbis->initStream(oggName);
  FILE *out = std::fopen(rawName, "wb");
  if (!out) {
    std::fprintf(stderr, "glarn-ogg: cannot write %s\n", rawName);
    return 1;
  }
  std::vector<int16_t> block(2 * VORBIS_BLOCK_FRAMES);
  long total = 0;
  bool written = true;
  int32_t rate = interfaces.vorbis->getRate(stream);
  for (;;) {
    int frames = interfaces.vorbis->getBlock(stream, block.data());
    if (frames < 0) break;
    written = written && std::fwrite(block.data(), 4, frames, out) == size_t(frames);
    total += frames;
    if (interfaces.vorbis->nextBlock(stream) < 0 && frames == 0) break;
  }
  interfaces.vorbis->closeStream(stream);
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "glarn-ogg: cannot write %s\n", rawName);
    return 1;
  }
  std::printf("%ld frames (%.3f s) of 16-bit stereo at %d Hz written to %s\n", total,
              double(total) / rate, int(rate), rawName);
  return 0;
}

static int play(const char *oggName) {
  interfaces.ssab->initSystem();
  vorbis_streamt *stream = interfaces.vorbis->initStream(oggName);
  ssab_streamt *sStream = interfaces.ssab->startStream(stream);
  while (Pa_IsStreamActive(sStream->paStream) == 1) {
    plat_sleep(1000);
    std::printf("%.3f s\n", interfaces.ssab->getStreamTime(sStream));
    std::fflush(stdout);
  }
  std::printf("end at %.3f s\n", interfaces.ssab->getStreamTime(sStream));
  interfaces.ssab->stopStream(sStream);
  interfaces.vorbis->closeStream(stream);
  return 0;
}

int main(int argc, char **argv) {
  bool decoding = argc == 4 && !std::strcmp(argv[1], "decode");
  bool playing = argc == 3 && !std::strcmp(argv[1], "play");
  if (!decoding && !playing) return usage();

  plat_setMessageBoxHook(printBox);
  getInterfaces();
  interfaces.mem->init(STATIC_HEAP_SIZE);
  interfaces.malloc->initSystem(16777216);
  interfaces.file = diskfile_getInterface();
  int status = decoding ? decode(argv[2], argv[3]) : play(argv[2]);
  freeSystem();
  return status;
}
