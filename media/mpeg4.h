// The MPEG-4 Part 2 decoder component under the video clips: one entry point that takes an
// instance handle, an operation code and two parameters. Each instance keeps its state in the
// working buffers its owner allocates; the instance made current is the one that decodes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/ptr32.h"

namespace mpeg4 {
// Operation codes.
constexpr int MEMORY_REQUIREMENTS = 0x4000;  // (params, mpeg4Sizest *): the six buffer sizes
constexpr int INITIALISE = 0x8000;           // (params, -): ready to decode from the first frame
constexpr int POST_PROCESSING = 0x20000;     // (mpeg4PostProcessingt *, -)
constexpr int MAKE_CURRENT = 0x10001;        // (params, -)
constexpr int DECODE = 0;                    // (mpeg4Framet *, params); length 0: draw again
constexpr int RELEASE = 0x10000;             // (-, -): the current instance

// Output formats.
constexpr int32_t RGB32_BOTTOM_FIRST = 4;
constexpr int32_t RGB32_TOP_FIRST = 8;  // B, G, R, unused (255); the top row first

// The working buffers, in the order of the parameter block's addresses.
enum Buffer { REFERENCE_FRAMES, FORWARD_FRAMES, DISPLAY_FRAMES, STATE, TABLES, BITSTREAM, BUFFERS };

constexpr int32_t OK = 0, ERROR = -1;
}  // namespace mpeg4

// The parameter block of one instance (100 bytes, in the owner's static heap).
struct mpeg4Paramst {
  int32_t width;
  int32_t height;
  int32_t outputFormat;
  uint32_t unused;
  ptr32<uint8_t> buffers[mpeg4::BUFFERS];  // null for a buffer of size 0
  uint32_t reserved[15];
};
static_assert(sizeof(mpeg4Paramst) == 100 && offsetof(mpeg4Paramst, buffers) == 16);

struct mpeg4Sizest {
  int32_t size[mpeg4::BUFFERS];
};

struct mpeg4PostProcessingt {
  int32_t level;  // 0: none
};

// One frame to decode; with length 0, the last picture decoded is drawn again.
struct mpeg4Framet {
  ptr32<uint8_t> destination;       // the pixels, rowLength x 4 bytes a row
  ptr32<const uint8_t> bitstream;   // the compressed frame
  int32_t length;                   // its bytes
  int32_t render;                   // 1: produce the picture
  int32_t rowLength;                // pixels
};
static_assert(sizeof(mpeg4Framet) == 20);

int32_t mpeg4_decore(const void *handle, int operation, void *param1, void *param2);
