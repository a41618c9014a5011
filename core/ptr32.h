// 32-bit record pointers. The system's file formats are relocatable memory images whose records
// hold 32-bit pointer fields; a native 64-bit pointer does not fit there. A ptr32<T> holds the
// offset of its target from the base of the one address region (0 stands for null) and reads like
// a pointer. Whatever it points at must lie inside the region.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "platform/platform.h"

// Storing an address from outside the region is a programming error: it is caught where it
// happens, in every build (one compare, paid when a field is assigned, not when it is read).
[[noreturn]] inline void ptr32_outsideRegion(const void *p) {
  std::fprintf(stderr, "a 32-bit record pointer may only point into the address region: %p\n", p);
  std::abort();
}

// Offset of p in the address region; p must lie inside it (null gives 0).
inline uint32_t regionOffset(const void *p) {
  if (!p) return 0;
  const uint8_t *b = static_cast<const uint8_t *>(p);
  if (!plat_regionStart || b <= plat_regionStart || size_t(b - plat_regionStart) >= plat_regionSize())
    ptr32_outsideRegion(p);
  return uint32_t(b - plat_regionStart);
}

template <class T>
struct ptr32 {
  uint32_t offset;  // from the region's base; 0 is null

  ptr32() = default;
  ptr32(std::nullptr_t) : offset(0) {}
  ptr32(T *p) : offset(regionOffset(p)) {}
  ptr32 &operator=(T *p) {
    offset = regionOffset(p);
    return *this;
  }
  ptr32 &operator=(std::nullptr_t) {
    offset = 0;
    return *this;
  }

  T *get() const { return offset ? reinterpret_cast<T *>(plat_regionStart + offset) : nullptr; }
  operator T *() const { return get(); }
  T *operator->() const { return get(); }
  template <class U = T>
    requires(!std::is_void_v<U>)
  U &operator*() const {
    return *get();
  }
  template <class U = T>
    requires(!std::is_void_v<U>)
  U &operator[](ptrdiff_t i) const {
    return get()[i];
  }
  explicit operator bool() const { return offset != 0; }

  // A stored file offset becomes a pointer: add the offset of the image in the region.
  void relocate(uint32_t imageOffset) {
    if (offset) offset += imageOffset;
  }
};

static_assert(sizeof(ptr32<int>) == 4);
