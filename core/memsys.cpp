// The static memory system: the heap everything the show loads lives in, and the temporary
// area into which data files are unpacked.
#include "core/memsys.h"

#include <cstdio>

#include "core/bumpheap.h"
#include "core/system.h"
#include "platform/platform.h"

static const char checkSource[] = "memsys";

static BumpHeap heap;

static void *mem_init(int32_t heapSize);
static void mem_free();
// Sizes are rounded up to 16, so 20 bytes take 32. Overflow ends the program, so callers get no
// null to test for.
static void *mem_malloc(int32_t size) { return heap.malloc(size, "heap overflow!"); }
static void mem_freeLast() { heap.freeLast(); }
// The first mark holds until it is released; setting it again before then changes nothing.
static void mem_setFreePoint() { heap.setFreePoint(); }
static void mem_freeMemFromPoint() { heap.freeMemFromPoint(); }
static void mem_copyFromTemp(void *dst, int32_t size);

// Not const, since mem_init fills in temparea and mem_free clears it for everyone holding the
// table.
static MemInterface mem_Interface{mem_init,         mem_free,         mem_malloc,
                                  mem_freeLast,     mem_setFreePoint, mem_freeMemFromPoint,
                                  mem_copyFromTemp, nullptr};
[[maybe_unused]] static const char identification[] = "memory system library v0.2";

const MemInterface *mem_getInterface() { return &mem_Interface; }

// Address space left beside the region for what others map into the process: the graphics
// driver and the sound output. Mesa's software renderer starts a thread per processor, each with
// its stack and malloc arena; on Xvfb with llvmpipe the show maps 0.9 GiB beside its region with
// one such thread and 140 MiB more for each further one.
static size_t roomBesideRegion() {
  constexpr size_t MB = size_t(1) << 20;
  constexpr size_t base = sizeof(void *) > 4 ? 1024 * MB : 256 * MB;
  constexpr size_t perProcessor = sizeof(void *) > 4 ? 144 * MB : 16 * MB;
  return base + perProcessor * size_t(plat_processorCount());
}

// Without the room the driver fails to load, or fails inside, long after start-up: the program
// ends here instead, with what it needs.
static void checkAddressSpace() {
  size_t room = roomBesideRegion();
  if (plat_reserveRegion(room)) return;
  constexpr size_t MB = size_t(1) << 20;
  unsigned region = unsigned(plat_regionSize() / MB), beside = unsigned(room / MB);
  char why[64] = "this process cannot map them";
  if (unsigned limit = unsigned(plat_addressSpaceLimit() / MB))
    std::snprintf(why, sizeof why, "this process is limited to %u MB (ulimit -v)", limit);
  error_fatal("Not enough address space: the system needs %u MB, its region of %u MB and %u MB beside it for the "
              "graphics driver and the sound output, and %s.",
              region + beside, region, beside, why);
}

static void *mem_init(int32_t heapSize) {
  checkAddressSpace();
  uint8_t *block = static_cast<uint8_t *>(VALUE_CHECK(
      error_fatal, "(int)(start = heap = GlobalAlloc(GMEM_FIXED,heapSize))", plat_globalAlloc(heapSize)));
  heap.init(block, heapSize);
  mem_Interface.temparea = static_cast<uint8_t *>(VALUE_CHECK(
      error_fatal, "(int)(mem_Interface.temparea = GlobalAlloc(GMEM_FIXED,TEMP_SIZE))", plat_globalAlloc(TEMP_SIZE)));
  return mem_Interface.temparea;
}

static void mem_free() {
  // Must come before the reset below, which clears the pointers the usage is computed from.
  heap.reportUsage(interfaces.log, "static memory usage: %d\n");
  // GlobalFree returns null on success, so a nonzero result is the error; error_fail only reports
  // it and shutdown goes on.
  ERROR_CHECK(error_fail, "(int)GlobalFree(mem_Interface.temparea)",
              int64_t(intptr_t(plat_globalFree(mem_Interface.temparea))));
  ERROR_CHECK(error_fail, "(int)GlobalFree(start)", int64_t(intptr_t(plat_globalFree(heap.start))));
  mem_Interface.temparea = nullptr;
  // With size 0, a later request for any positive size overflows instead of touching freed memory.
  heap.init(nullptr, 0);
}

// Copies at most the temporary area's size: what lies beyond it is not a file's data.
static void mem_copyFromTemp(void *dst, int32_t size) {
  // A size of 20000000 copies 16777216 bytes and leaves the rest of dst as it was.
  if (size > TEMP_SIZE) size = TEMP_SIZE;
  // A negative size would turn into a huge unsigned count in memcpy.
  if (size > 0) std::memcpy(dst, mem_Interface.temparea, size);
}
