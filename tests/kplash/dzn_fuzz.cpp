// DZN files of any content through the loader, the preparer (bitmaps decoded) and a few frames of
// playback, with a renderer, clip library, engine and effects manager that do nothing. A fatal
// box (a damaged or foreign file) ends the load the way the show ends: here it returns to the
// next input. The static heap is one of the target's own, emptied and cleared after every input;
// a design that asks for more than it holds meets failed allocations.
#include <csetjmp>
#include <initializer_list>

#include "engine/engine.h"
#include "kplash/kplash.h"
#include "media/dv.h"
#include "media/effect.h"
#include "render/k3d.h"
#include "tests/media/fuzzing.h"

namespace {

std::jmp_buf fatalExit;

void boxOrFatal(const char *title, const char *) {
  if (std::strcmp(title, "fatal error!") == 0) std::longjmp(fatalExit, 1);
}

scenet *noScene(const char *) { return nullptr; }
void ignoreScene(scenet *) {}
dvt *noClip(const char *) { return nullptr; }
effectt *noEffect(const char *) { return nullptr; }

// The static heap of one input: a block of the address region; what is not handed out is
// poisoned, so that a read past a record is caught.
constexpr int32_t STATIC_HEAP = 20000000;
uint8_t *staticHeap = nullptr;
int32_t staticUsed = 0, lastBlock = 0;
void *boundedMalloc(int32_t size) {
  int32_t rounded = (size + 15) & ~15;
  if (size < 0 || rounded > STATIC_HEAP - staticUsed) return nullptr;
  void *block = staticHeap + staticUsed;
  staticUsed += rounded;
  lastBlock = rounded;
  ASAN_UNPOISON_MEMORY_REGION(block, size);
  return block;
}
void freeLastBlock() {
  staticUsed -= lastBlock;
  ASAN_UNPOISON_MEMORY_REGION(staticHeap + staticUsed, lastBlock);
  std::memset(staticHeap + staticUsed, 0, size_t(lastBlock));
  ASAN_POISON_MEMORY_REGION(staticHeap + staticUsed, lastBlock);
  lastBlock = 0;
}
void emptyStaticHeap() {
  ASAN_UNPOISON_MEMORY_REGION(staticHeap, staticUsed);
  std::memset(staticHeap, 0, size_t(staticUsed));
  ASAN_POISON_MEMORY_REGION(staticHeap, STATIC_HEAP);
  staticUsed = lastBlock = 0;
}

void startPlayer() {
  static bool started = false;
  if (started) return;
  started = true;
  fuzzing::start();
  plat_setMessageBoxHook(boxOrFatal);
  staticHeap = static_cast<uint8_t *>(plat_globalAlloc(STATIC_HEAP));
  ASAN_POISON_MEMORY_REGION(staticHeap, STATIC_HEAP);
  static MemInterface mem = *mem_getInterface();
  mem.malloc = boundedMalloc;
  mem.freeLast = freeLastBlock;
  mem.temparea = interfaces.mem->temparea;
  interfaces.mem = &mem;
  interfaces.k3d = fuzzing::nullRenderer();
  static EngineInterface engine{noScene, ignoreScene, ignoreScene};
  interfaces.engine = &engine;
  static DvInterface dv{};
  dv.loadDV = noClip;
  interfaces.dv = &dv;
  static EffectInterface effects{nullptr, nullptr, noEffect};
  interfaces.effect = &effects;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  startPlayer();
  fuzzing::placeInput(data, size);
  if (!setjmp(fatalExit)) {
    designt *design = interfaces.kplash->loadDZN("fuzz.dzn");
    interfaces.kplash->prepareDZN(design);
    for (float time : {0.0f, 0.5f, 1.25f, 7.75f, 3.0f, 40.5f}) interfaces.kplash->showDZN(design, time);
  }
  emptyStaticHeap();
  return 0;
}
