// The temporary memory system: a second bump heap for what is needed only while the show
// loads; released in one piece when loading ends.
#include "core/bumpheap.h"
#include "core/memsys.h"
#include "core/system.h"
#include "platform/platform.h"

// Puts one file-wide BumpHeap behind a MemInterface table, the same type as the registry's mem
// entry. init gives the heap its single block, so it must run before the first allocation.
static const char checkSource[] = "tmemsys";

static BumpHeap heap;

// A failed allocation ends the process in error_fatal, so the heap is not set up on a null block.
static void *mem_init(int32_t heapSize) {
  heap.init(static_cast<uint8_t *>(VALUE_CHECK(error_fatal, "(int)(start = heap = GlobalAlloc(GMEM_FIXED,heapSize))",
                                               plat_globalAllocHuge(heapSize))),
            heapSize);
  return nullptr;
}

static void mem_free() {
  heap.reportUsage(interfaces.log, "temporary memory usage: %d\n");
  // GlobalFree answers null on success, hence the error-code check; error_fail returns, so the
  // reset below runs either way.
  ERROR_CHECK(error_fail, "(int)GlobalFree(start)", int64_t(intptr_t(plat_globalFree(heap.start))));
  heap.init(nullptr, 0);
}

static void *mem_malloc(int32_t size) { return heap.malloc(size, "temporary heap overflow!"); }
static void mem_freeLast() { heap.freeLast(); }
static void mem_setFreePoint() { heap.setFreePoint(); }
static void mem_freeMemFromPoint() { heap.freeMemFromPoint(); }

// The last two entries are null and must not be called through this table.
static const MemInterface table{mem_init,     mem_free,         mem_malloc,           mem_freeLast,
                                mem_setFreePoint, mem_freeMemFromPoint, nullptr, nullptr};
[[maybe_unused]] static const char identification[] = "temporary memory system library v0.3";

const MemInterface *tmem_getInterface() { return &table; }
