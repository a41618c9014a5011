// The bump heap shared by the static and the temporary memory system: blocks are multiples of
// 16 bytes handed out by moving a pointer; nothing is freed block by block except the newest.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/log.h"
#include "core/system.h"
#include "platform/platform.h"

struct BumpHeap {
  uint8_t *start, *heap;
  int32_t heapSize;
  int32_t lastSize;
  uint8_t *freePoint;
  bool lastBlockLive;  // the newest block may still be given back with freeLast

  // Block from the region: its pages are fresh zero pages, so the heap needs no clearing. What
  // is not handed out yet is poisoned in sanitizer builds, so that a read past a block is seen.
  void init(uint8_t *block, int32_t size) {
    if (block) plat_poisonRegion(block, size);
    start = heap = block;
    heapSize = size;
    lastSize = 0;
    freePoint = nullptr;
    lastBlockLive = false;
  }

  // A negative size, or one whose rounding passes 2^31, can never fit: it overflows like a block
  // too large for what is left, before anything is handed out.
  void *malloc(int32_t size, const char *overflowText) {
    int64_t rounded = (int64_t(size) + 15) & ~int64_t(15);
    if (size < 0 || rounded > heapSize) error_fatal(overflowText);
    heapSize -= int32_t(rounded);
    lastSize = int32_t(rounded);
    lastBlockLive = true;
    uint8_t *block = heap;
    heap += rounded;
    plat_unpoisonRegion(block, size_t(size));
    return block;
  }

  // Undoes the newest allocation once; a second call without a new allocation between would
  // give back an older block's memory (and could move heap below start), so it is refused.
  void freeLast() {
    if (!lastBlockLive) return;
    lastBlockLive = false;
    heap -= lastSize;
    heapSize += lastSize;
    plat_unpoisonRegion(heap, size_t(lastSize));
    std::memset(heap, 0, lastSize);
    plat_poisonRegion(heap, size_t(lastSize));
  }

  void setFreePoint() {
    if (!freePoint) freePoint = heap;
  }

  void freeMemFromPoint() {
    if (!freePoint) return;
    plat_poisonRegion(freePoint, size_t(heap - freePoint));
    heap = freePoint;
    freePoint = nullptr;
    lastBlockLive = false;
  }

  void reportUsage(const LogInterface *log, const char *format) const {
    char text[80];
    format_text(text, sizeof text, format, int(heap - start));
    log->addLine(text);
  }
};
