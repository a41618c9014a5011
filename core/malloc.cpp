// The malloc emulation: allocate and free pairs over a private growable heap. Its user is the
// JPEG decoder, whose memory back end (below) is wired to it.
#include "core/malloc.h"

#include <cstdio>

#include "core/log.h"
#include "core/system.h"
#include "platform/platform.h"

extern "C" {
#include <jpeglib.h>

#include <jerror.h>
}

static const char checkSource[] = "malloc";

static PlatHeap *heap = nullptr;

static void malloc_initSystem(int32_t heapSize) {
  heap = VALUE_CHECK(error_fail, "(int)(heap = HeapCreate(0,heapSize,0))", plat_heapCreate(heapSize));
}

// A heap never made (start-up ended before it) has nothing to destroy.
static void malloc_freeSystem() {
  if (!heap) return;
  VALUE_CHECK(error_fail, "(int)HeapDestroy(heap)", plat_heapDestroy(heap));
  heap = nullptr;
}

static void *malloc_malloc(int32_t size) {
  char text[64];
  format_text(text, sizeof text, "malloc %d\n", size);
  interfaces.log->addLine(text);
  void *mem = VALUE_CHECK(error_fail, "(int)(mem = (LPVOID)HeapAlloc(heap,HEAP_ZERO_MEMORY,size))",
                          plat_heapAlloc(heap, size_t(uint32_t(size))));
  format_text(text, sizeof text, "memory 0x%lx\n", (unsigned long)mem);
  interfaces.log->addLine(text);
  return mem;
}

static void malloc_free(void *handle) {
  VALUE_CHECK(error_fail, "(int)HeapFree(heap,0,(LPVOID)handle)", plat_heapFree(heap, handle));
}

static const MallocInterface table{malloc_initSystem, malloc_freeSystem, malloc_malloc, malloc_free};
[[maybe_unused]] static const char identification[] = "malloc emulation library v0.1";

const MallocInterface *malloc_getInterface() { return &table; }

// The JPEG library's system-dependent memory back end, without backing store: objects come
// from the malloc emulation. Linking libjpeg statically lets these take the place of the
// library's own back end.
extern "C" {
struct backing_store_struct;

void *jpeg_get_small(j_common_ptr, size_t size) { return interfaces.malloc->malloc(int32_t(size)); }
void jpeg_free_small(j_common_ptr, void *object, size_t) { interfaces.malloc->free(object); }
void *jpeg_get_large(j_common_ptr, size_t size) { return interfaces.malloc->malloc(int32_t(size)); }
void jpeg_free_large(j_common_ptr, void *object, size_t) { interfaces.malloc->free(object); }
size_t jpeg_mem_available(j_common_ptr, size_t, size_t maxBytesNeeded, size_t) { return maxBytesNeeded; }
void jpeg_open_backing_store(j_common_ptr cinfo, backing_store_struct *, long) {
  ERREXIT(cinfo, JERR_NO_BACKING_STORE);
}
long jpeg_mem_init(j_common_ptr) { return 0; }
void jpeg_mem_term(j_common_ptr) {}
}
