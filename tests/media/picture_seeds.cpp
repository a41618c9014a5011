// Writes the seed corpora of the picture fuzz targets into a folder: small JPEG streams of every
// kind the decoder meets (each behind the byte that hands it to the decoder as it is), and TGA
// files of both depths and row orders.
//
//   picture_seeds jpeg|tga FOLDER
#include <cstdio>
#include <string>

#include "tests/media/pictures.h"

using namespace pictures;

namespace {

void writeSeed(const std::string &folder, const std::string &name, const Bytes &bytes, bool rawMarker) {
  Bytes seed;
  if (rawMarker) seed.push_back(0);  // an even first byte: the rest goes to the decoder unchanged
  seed.insert(seed.end(), bytes.begin(), bytes.end());
  writeFile(folder + "/" + name, seed);
}

// A TGA with an ID field, of the given depth and row order.
Bytes tga(int width, int height, int depth, bool topFirst) {
  return makeTGA(width, height, pattern(width, height, depth / 8).data,
                 {.depth = depth, .descriptor = uint8_t((depth == 32 ? 8 : 0) | (topFirst ? 0x20 : 0)), .id = "seed"});
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: picture_seeds jpeg|tga FOLDER\n");
    return 2;
  }
  std::string kind = argv[1], folder = argv[2];
  if (kind == "jpeg") {
    struct Seed {
      const char *name;
      Samples samples;
      EncodeOptions options;
    } seeds[] = {
        {"baseline.jpg", pattern(40, 24, 3), {}},
        {"progressive.jpg", pattern(33, 17, 3), {.progressive = true}},
        {"grey.jpg", pattern(20, 20, 1), {}},
        {"tables-first.jpg", pattern(24, 16, 3), {.tablesSeparately = true}},
        {"restarts.jpg", pattern(48, 32, 3), {.restartRows = 1}},
        {"cmyk.jpg", pattern(18, 10, 4), {.colourSpace = JCS_CMYK}},
        {"ycck.jpg", pattern(18, 10, 4), {.colourSpace = JCS_YCCK}},
    };
    for (const Seed &s : seeds) writeSeed(folder, s.name, encodeJPEG(s.samples, s.options), true);
    // A stream that opens with end of image, then start of image.
    Bytes swapped = encodeJPEG(pattern(16, 8, 3), {.tablesSeparately = true});
    std::swap(swapped[1], swapped[3]);
    writeSeed(folder, "opening-eoi.jpg", swapped, true);
  } else if (kind == "tga") {
    writeSeed(folder, "rgb-bottom-first.tga", tga(12, 7, 24, false), false);
    writeSeed(folder, "rgba-top-first.tga", tga(9, 5, 32, true), false);
    writeSeed(folder, "rgba-power-of-two.tga", tga(8, 8, 32, false), false);
    writeSeed(folder, "rgb-one-pixel.tga", tga(1, 1, 24, true), false);
  } else {
    std::fprintf(stderr, "picture_seeds: unknown kind %s\n", kind.c_str());
    return 2;
  }
  return 0;
}
