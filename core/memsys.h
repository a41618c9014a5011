// The memory systems: two bump heaps (static and temporary) with one table type, and the
// 16 MB temporary area into which data files are unpacked.
#pragma once
#include <cstdint>

constexpr int32_t TEMP_SIZE = 16777216;

struct MemInterface {
  void *(*init)(int32_t heapSize);  // static: returns the temporary area; temporary: null
  void (*free)();
  void *(*malloc)(int32_t size);
  void (*freeLast)();
  void (*setFreePoint)();
  void (*freeMemFromPoint)();
  void (*copyFromTemp)(void *dst, int32_t size);  // null in the temporary system
  uint8_t *temparea;                              // null in the temporary system
};

const MemInterface *mem_getInterface();
const MemInterface *tmem_getInterface();
