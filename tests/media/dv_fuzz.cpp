// DV files of any content through the clip loader, the decoder set-up and the decoding of their
// frames, forward, looping and out of order, as the show's callers drive them.
#include "tests/media/fuzzing.h"

#include "media/dv.h"

// The clip's allocations come from the fuzzing heap, emptied for every input, poisoned where it
// is not handed out, and failing (instead of ending the process) when a clip asks for too much.
static void useFuzzingHeap() {
  static MemInterface mem = *interfaces.mem;
  mem.malloc = fuzzing::boundedTempMalloc;
  interfaces.mem = &mem;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzing::start();
  useFuzzingHeap();
  fuzzing::placeInput(data, size);
  const DvInterface &dv = *interfaces.dv;
  if (dvt *clip = dv.loadDV("fuzz.dv")) {
    dv.decBegin(clip, &clip->image);
    for (int i = 0; i < 12; i++) dv.getNextFrame(clip, &clip->image);
    for (int tick = 0; tick < 8; tick++) dv.showAt(clip, 1.0f + float(tick) * 0.4f);
    dv.decDecode(clip, clip->numFrames - 1, &clip->image);
    dv.decDecode(clip, clip->numFrames, &clip->image);
    dv.decEnd(clip);
  }
  return 0;
}
