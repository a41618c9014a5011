// Video clips: MPEG-4 coded frames stored one after another in a DV file, decoded on request
// into the clip's frame image (B, G, R and an unused byte, which libswscale sets to 255; top row first).
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/ptr32.h"
#include "media/image.h"

// A DV file: the signature "DV!!", the clip record, the frame table, then the compressed frames
// back to back in frame order. All values little-endian.
namespace dvfile {
constexpr uint8_t SIGNATURE[4] = {'D', 'V', '!', '!'};
constexpr int32_t RECORD = 4;   // file offset of the clip record
constexpr int32_t HEADER = 64;  // the signature and the record; the frame table's offset counts from here
}  // namespace dvfile

// One entry of the frame table. The file's `data` is not read: loading sets it.
struct dvFramet {
  int32_t size;         // bytes of the compressed frame
  ptr32<uint8_t> data;  // the compressed frame
};
static_assert(sizeof(dvFramet) == 8 && offsetof(dvFramet, data) == 4);

struct mpeg4Paramst;

// The clip record, used in place in the loaded file.
struct dvt {
  ptr32<mpeg4Paramst> params;     // the decoder instance's parameter block (set by decBegin)
  int32_t width;
  int32_t height;
  int32_t current;                 // next frame to decode
  int32_t numFrames;
  float speed;                     // playback speed; 0 means 1 (set at the first display)
  float startTime;                 // show time of the first display; 0 until then
  ptr32<dvFramet> frameTable;      // stored as an offset from file offset 64
  imaget image;                    // the decoded frame
};
static_assert(sizeof(dvt) == 60);
static_assert(offsetof(dvt, width) == 4 && offsetof(dvt, height) == 8 && offsetof(dvt, current) == 12 &&
              offsetof(dvt, numFrames) == 16 && offsetof(dvt, speed) == 20 && offsetof(dvt, startTime) == 24 &&
              offsetof(dvt, frameTable) == 28 && offsetof(dvt, image) == 32);

// Frames per second of the show's clock at which clips play.
constexpr int DV_FRAMES_PER_SECOND = 30;
// The largest frame side: beyond it the image system has no power-of-two size for the frame.
constexpr int32_t DV_MAX_SIDE = 1024;

struct DvInterface {
  // Sets up the clip's decoder and its frame image; 0, or -1 for a null clip.
  int (*decBegin)(dvt *clip, imaget *image);
  // Releases the clip's decoder; 0.
  int (*decEnd)(dvt *clip);
  // Decodes frame `frame` into image; frames go in order after frame 0, and frame 0 starts the
  // stream over. 0, or -1 for a null clip.
  int (*decDecode)(dvt *clip, int32_t frame, imaget *image);
  // Loads a DV file into the static heap; null when it cannot be loaded (a box says why).
  dvt *(*loadDV)(const char *name);
  // Decodes frame `current` and steps it on, wrapping to 0: 1 when that was the last frame.
  int (*getNextFrame)(dvt *clip, imaget *image);
  // The frame choice of every caller that shows a clip against the show's clock: on the first
  // display startTime becomes `time` and a speed of 0 becomes 1; the target is
  // truncate((time - startTime) x speed x 30) mod numFrames; frames are decoded forward until
  // `current` reaches it, and when the target has wrapped below `current` the clip starts over
  // from frame 0, so a looping clip keeps playing. The frame image then holds frame target - 1,
  // drawn afresh when the same frame is shown again (uploading resamples it in place).
  void (*showAt)(dvt *clip, float time);
};

const DvInterface *dv_getInterface();
