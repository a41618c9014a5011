// Inside the 3D engine: the loader's operations that the engine table publishes, and the fields
// of a video clip record that the texture set-up and the scene drawing use.
#pragma once
#include <cstddef>
#include <cstdint>

#include "media/image.h"

struct scenet;
struct dvt;

scenet *k3d_loadK3d(const char *fileName);
void k3d_initScene(scenet *scene);

// The leading fields of a clip record (the record of a DV file, 4 bytes into it).
struct clipFields {
  uint32_t params;
  int32_t width;
  int32_t height;
  int32_t current;    // next frame to decode
  int32_t numFrames;
  float speed;        // 0: 1.0, set at the first display
  float startTime;    // show time of the first display; 0 until then
  uint32_t frameTable;
  imaget image;       // the decoded frame
};
static_assert(sizeof(clipFields) == 60 && offsetof(clipFields, current) == 12 &&
              offsetof(clipFields, numFrames) == 16 && offsetof(clipFields, speed) == 20 &&
              offsetof(clipFields, startTime) == 24 && offsetof(clipFields, image) == 32);

inline clipFields *clip_fields(dvt *clip) { return reinterpret_cast<clipFields *>(clip); }
