// The bump heap shared by the static and the temporary memory system: blocks are multiples of
// 16 bytes handed out by moving a pointer; nothing is freed block by block except the newest.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/log.h"
#include "core/system.h"

struct BumpHeap {
  uint8_t *start, *heap;
  int32_t heapSize;
  int32_t lastSize;
  uint8_t *freePoint;
  bool lastBlockLive;  // the newest block may still be given back with freeLast

  // Block from the region: its pages are fresh zero pages, so the heap needs no clearing.
  void init(uint8_t *block, int32_t size) {
    start = heap = block;
    heapSize = size;
    lastSize = 0;
    freePoint = nullptr;
    lastBlockLive = false;
  }

  void *malloc(int32_t size, const char *overflowText) {
    size = (size + 15) & ~15;
    heapSize -= size;
    if (heapSize < 0) error_fatal(overflowText);
    lastSize = size;
    lastBlockLive = true;
    uint8_t *block = heap;
    heap += size;
    return block;
  }

  // Undoes the newest allocation once; a second call without a new allocation between would
  // give back an older block's memory (and could move heap below start), so it is refused.
  void freeLast() {
    if (!lastBlockLive) return;
    lastBlockLive = false;
    heap -= lastSize;
    heapSize += lastSize;
    std::memset(heap, 0, lastSize);
  }

  void setFreePoint() {
    if (!freePoint) freePoint = heap;
  }

  void freeMemFromPoint() {
    if (!freePoint) return;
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
