// The image system set up for fuzzing: the input is the file the loaders are given, placed in the
// temporary area as the archive would place it, with everything behind it poisoned so that a
// read past the data is caught. The temporary heap and the JPEG library's malloc emulation get
// budgets: a picture whose header asks for more memory than a show has meets a failed
// allocation, the path the loaders must survive, instead of ending the process.
#pragma once
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstring>

#include "archive/file.h"
#include "core/malloc.h"
#include "core/memsys.h"
#include "core/system.h"
#include "media/image.h"
#include "platform/platform.h"
#include "render/k3d.h"

namespace fuzzing {

inline int32_t inputSize = 0;

inline void quietBox(const char *, const char *) {}

inline int32_t inputToTemp(const char *) { return inputSize; }

// The temporary heap of one input: a block of the address region, emptied before every input;
// what is not handed out is poisoned, and 16 poisoned bytes at least follow every block, so that
// a write past a pixel buffer is caught even where it would land in the next block.
constexpr int32_t TEMP_HEAP = 20000000;
inline uint8_t *tempHeap = nullptr;
inline int32_t tempUsed = 0;
inline void *boundedTempMalloc(int32_t size) {
  int32_t rounded = ((size + 15) & ~15) + 16;
  if (size < 0 || rounded > TEMP_HEAP - tempUsed) return nullptr;
  void *block = tempHeap + tempUsed;
  tempUsed += rounded;
  ASAN_UNPOISON_MEMORY_REGION(block, size);
  return block;
}

// The malloc emulation with a ceiling on what is allocated at once.
inline int64_t outstanding = 0;
constexpr int64_t MALLOC_BUDGET = 256 << 20;
inline void *boundedMalloc(int32_t size) {
  if (size < 0 || outstanding + size > MALLOC_BUDGET) return nullptr;
  auto *block = static_cast<uint8_t *>(malloc_getInterface()->malloc(size + 16));
  if (!block) return nullptr;
  std::memcpy(block, &size, sizeof size);
  outstanding += size;
  return block + 16;
}
inline void boundedFree(void *handle) {
  auto *block = static_cast<uint8_t *>(handle) - 16;
  int32_t size;
  std::memcpy(&size, block, sizeof size);
  outstanding -= size;
  malloc_getInterface()->free(block);
}

inline void start() {
  static bool started = false;
  if (started) return;
  started = true;
  getInterfaces();
  interfaces.mem->init(20000000);
  interfaces.malloc->initSystem(16777216);
  tempHeap = static_cast<uint8_t *>(plat_globalAlloc(TEMP_HEAP));
  static FileInterface file{};
  file.loadFileToTemp = inputToTemp;
  interfaces.file = &file;
  static MemInterface tmem = *tmem_getInterface();
  tmem.malloc = boundedTempMalloc;
  interfaces.tmem = &tmem;
  static MallocInterface bounded = *malloc_getInterface();
  bounded.malloc = boundedMalloc;
  bounded.free = boundedFree;
  interfaces.malloc = &bounded;
  plat_setMessageBoxHook(quietBox);
}

// Empties the temporary heap, places the input in the temporary area and poisons the rest of it.
inline void placeInput(const uint8_t *data, size_t size) {
  tempUsed = 0;
  ASAN_POISON_MEMORY_REGION(tempHeap, TEMP_HEAP);
  uint8_t *temp = interfaces.mem->temparea;
  size = size < size_t(TEMP_SIZE) ? size : size_t(TEMP_SIZE);
  ASAN_UNPOISON_MEMORY_REGION(temp, TEMP_SIZE);
  std::memcpy(temp, data, size);
  ASAN_POISON_MEMORY_REGION(temp + size, TEMP_SIZE - size);
  inputSize = int32_t(size);
}

// A renderer that draws nothing, for loading, preparing and showing scenes and designs: textures
// get numbers, the camera matrix is the identity.
inline uint32_t textures = 0;
inline void numberTexture(imaget *image, int) { image->texture = ++textures; }
inline void ignoreImage(imaget *) {}
inline void ignoreObject(nodet *) {}
inline void ignoreDrawing(nodet *, scenet *) {}
inline void ignoreCamera(camerat *) {}
inline void identityView(matrixt *out) { interfaces.math->mLoadIdentity(out); }
inline void ignoreLight(lightt *, int) {}
inline void ignoreQuad(quadt *) {}
inline void ignoreViewport(float, float, float, float) {}
inline void ignore() {}
inline const K3dInterface *nullRenderer() {
  static K3dInterface table{};
  table.addObject = ignoreObject;
  table.RenderObject = ignoreDrawing;
  table.AddTexture = numberTexture;
  table.DeleteTexture = ignoreImage;
  table.SetCamera = ignoreCamera;
  table.GetCameraMatrix = identityView;
  table.SetLight = ignoreLight;
  table.renderQuad = ignoreQuad;
  table.setViewport = ignoreViewport;
  table.resetViewport = ignore;
  table.ClearBuffer = ignore;
  table.ClearZBuffer = ignore;
  return &table;
}

// After loading: the resampler uses the temporary area as scratch, as the renderer's upload does.
inline void adjustLoadedPicture(imaget *image) {
  ASAN_UNPOISON_MEMORY_REGION(interfaces.mem->temparea, TEMP_SIZE);
  if (image->raw && image->raw.get() != interfaces.mem->temparea) interfaces.image->adjustTo2n(image);
}

}  // namespace fuzzing
