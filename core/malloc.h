// The malloc emulation: allocate and free pairs over a private growable heap.
#pragma once
#include <cstdint>

struct MallocInterface {
  void (*initSystem)(int32_t heapSize);
  void (*freeSystem)();
  void *(*malloc)(int32_t size);  // zero-filled; null on failure
  void (*free)(void *handle);
};

const MallocInterface *malloc_getInterface();
