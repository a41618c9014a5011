// JPEG streams of any content through the JPEG decoder and the power-of-two step. An input whose
// first byte is odd is laid over one of a few valid streams (baseline, progressive, grey, split
// tables, restart markers), so that a bounded run reaches deep into the decoder; an even first
// byte hands the rest of the input over as it is.
#include <vector>

#include "tests/media/fuzzing.h"
#include "tests/media/pictures.h"

namespace {

std::vector<pictures::Bytes> seeds;

void makeSeeds() {
  using pictures::encodeJPEG;
  using pictures::pattern;
  seeds.push_back(encodeJPEG(pattern(40, 24, 3)));
  seeds.push_back(encodeJPEG(pattern(33, 17, 3), {.progressive = true}));
  seeds.push_back(encodeJPEG(pattern(20, 20, 1)));
  seeds.push_back(encodeJPEG(pattern(24, 16, 3), {.tablesSeparately = true}));
  seeds.push_back(encodeJPEG(pattern(48, 32, 3), {.restartRows = 1}));
}

// The seed with the input's bytes from offset 3 xored onto it from a position the input chooses,
// cut at a length it chooses.
pictures::Bytes overlay(const uint8_t *data, size_t size) {
  pictures::Bytes stream = seeds[(data[0] >> 1) % seeds.size()];
  if (size < 3) return stream;
  size_t at = (data[1] | data[2] << 8) % stream.size();
  for (size_t i = 3; i < size && at < stream.size(); i++, at++) stream[at] ^= data[i];
  if (data[0] & 0x80) stream.resize(at);
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzing::start();
  if (seeds.empty()) makeSeeds();
  if (size && (data[0] & 1)) {
    pictures::Bytes stream = overlay(data, size);
    fuzzing::placeInput(stream.data(), stream.size());
  } else {
    fuzzing::placeInput(size ? data + 1 : data, size ? size - 1 : 0);
  }
  imaget image{};
  image.raw = interfaces.mem->temparea;
  image.size = fuzzing::inputSize;
  interfaces.image->parseJPEG(&image);
  fuzzing::adjustLoadedPicture(&image);
  return 0;
}
