// TGA files of any content through the TGA loader and the power-of-two step.
#include "tests/media/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzing::start();
  fuzzing::placeInput(data, size);
  imaget image{};
  interfaces.image->loadTGA("fuzz.tga", &image);
  fuzzing::adjustLoadedPicture(&image);
  return 0;
}
