// glarn-ogg: the soundtrack through the show's own sound libraries, for the people who make
// soundtracks.
//   glarn-ogg decode FILE.ogg OUT.raw   the PCM the show plays: 16-bit little-endian stereo at
//                                       the file's own rate
//   glarn-ogg play FILE.ogg             plays it and prints the show's clock once a second
// Bad input gives the library's message on stderr and a non-zero status.
#include <cstdio>
#include <string>
#include <vector>

#include "core/system.h"
#include "platform/platform.h"
#include "sound/ssab.h"
#include "sound/vorbis.h"
#include "tools/cli/cli.h"
#include "tools/cli/outfile.h"
#include "tools/diskfile/diskfile.h"

// The show's static heap size; the soundtrack's copy lives in it.
constexpr int32_t STATIC_HEAP_SIZE = 20000000;

// Decodes as the sound output does: what the data fed so far gives, then the next chunk.
static int decode(const char *oggName, const char *rawName) {
  vorbis_streamt *stream = interfaces.vorbis->initStream(oggName);
  // A stream that the library gives up on half-way ends the tool through its fatal box; the
  // output then stays as it was.
  cli::OutFile out(rawName);
  std::vector<int16_t> block(2 * VORBIS_BLOCK_FRAMES);
  long total = 0;
  bool written = true;
  int32_t rate = interfaces.vorbis->getRate(stream);
  for (;;) {
    int frames = interfaces.vorbis->getBlock(stream, block.data());
    if (frames < 0) break;
    written = written && out.write(block.data(), size_t(frames) * 4);
    total += frames;
    if (interfaces.vorbis->nextBlock(stream) < 0 && frames == 0) break;
  }
  interfaces.vorbis->closeStream(stream);
  if (!written || !out.commit()) return cli::failure(std::string("cannot write ") + rawName);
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

const cli::Tool cli::tool{"glarn-ogg", "usage: glarn-ogg decode FILE.ogg OUT.raw\n       glarn-ogg play FILE.ogg\n"};

int main(int argc, char **argv) {
  std::vector<std::string> operands = cli::read(argc, argv, {}).operands;
  bool decoding = operands.size() == 3 && operands[0] == "decode";
  bool playing = operands.size() == 2 && operands[0] == "play";
  if (!decoding && !playing) return cli::usage();

  // A fatal box ends the tool as it ends the show: its shutdown, then status 255.
  diskfile_startSystem(STATIC_HEAP_SIZE, 0, cli::printBox);
  int status = decoding ? decode(operands[1].c_str(), operands[2].c_str()) : play(operands[1].c_str());
  freeSystem();
  return status;
}
