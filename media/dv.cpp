// The video clip library: DV files loaded into the static heap and relocated in place, one
// decoder instance per clip, frames decoded straight into the clip's frame image.
#include "media/dv.h"

#include <cmath>
#include <cstring>

#include "archive/file.h"
#include "core/log.h"
#include "core/memsys.h"
#include "core/system.h"
#include "media/mpeg4.h"

static int dv_decBegin(dvt *clip, imaget *image);
static int dv_decEnd(dvt *clip);
static int dv_decDecode(dvt *clip, int32_t frame, imaget *image);
static dvt *dv_loadDV(const char *name);
static int dv_getNextFrame(dvt *clip, imaget *image);
static void dv_showAt(dvt *clip, float time);

static const DvInterface dv_Interface{dv_decBegin, dv_decEnd, dv_decDecode, dv_loadDV, dv_getNextFrame, dv_showAt};
[[maybe_unused]] static const char identification[] = "digital video library v0.1";

const DvInterface *dv_getInterface() { return &dv_Interface; }

static const char checkSource[] = "dv";

// ---- loading ----

static void damaged(const char *name, const char *reason) { error_fail("DV error: %s %s!", name, reason); }

// Sets every frame's address, checking that the table and the frames lie inside the file.
static bool relocate(uint8_t *file, int32_t size, const char *name) {
  auto *clip = reinterpret_cast<dvt *>(file + dvfile::RECORD);
  int64_t frames = clip->numFrames;
  if (clip->width <= 0 || clip->height <= 0 || clip->width > DV_MAX_SIDE || clip->height > DV_MAX_SIDE) {
    damaged(name, "has no valid frame size");
    return false;
  }
  int64_t table = dvfile::HEADER + int64_t(clip->frameTable.offset);
  int64_t data = dvfile::HEADER + 8 * frames;
  if (frames <= 0 || data > size || table + 8 * frames > size) {
    damaged(name, "is truncated or has no valid frame table");
    return false;
  }
  auto *entries = reinterpret_cast<dvFramet *>(file + table);
  for (int64_t i = 0; i < frames; i++) {
    if (entries[i].size < 0 || data + entries[i].size > size) {
      damaged(name, "is truncated (its frames run past the end of the file)");
      return false;
    }
    entries[i].data = file + data;
    data += entries[i].size;
  }
  clip->frameTable = entries;
  clip->params = nullptr;
  clip->image = imaget{};
  return true;
}

static dvt *dv_loadDV(const char *name) {
  char line[300];
  format_text(line, sizeof line, "video: %s\n", name);
  interfaces.log->addLine(line);
  int32_t size = int32_t(VALUE_CHECK(error_fail, "size = interfaces.file->loadFileToTemp(dvfile)",
                                     interfaces.file->loadFileToTemp(name)));
  if (!size) return nullptr;
  auto *file = static_cast<uint8_t *>(
      VALUE_CHECK(error_fail, "(int)(raw = interfaces.mem->malloc(size))", interfaces.mem->malloc(size)));
  if (!file) return nullptr;
  interfaces.mem->copyFromTemp(file, size);
  if (size < 4 || std::memcmp(file, dvfile::SIGNATURE, 4) != 0) {
    error_fail("DV error: %s not a DV file!", name);
    return nullptr;
  }
  if (size < dvfile::HEADER) {
    damaged(name, "is truncated (shorter than its header)");
    return nullptr;
  }
  if (!relocate(file, size, name)) return nullptr;
  return reinterpret_cast<dvt *>(file + dvfile::RECORD);
}

// ---- decoding ----

// Pixels of a frame image: room for its power-of-two size and one spare row, because the
// renderer resamples the frame in place at each upload. Beyond 1024 the frame keeps its size.
static int32_t framePixels(int32_t width, int32_t height) {
  int32_t w2 = check2n(width) > 0 ? check2n(width) : width;
  int32_t h2 = check2n(height) > 0 ? check2n(height) : height;
  return (h2 + 1) * w2;
}

// A fresh decoder instance for the clip, ready for frame 0.
static void startDecoder(dvt *clip) {
  mpeg4Paramst *params = clip->params;
  mpeg4_decore(clip, mpeg4::INITIALISE, params, nullptr);
  mpeg4PostProcessingt level{0};
  mpeg4_decore(clip, mpeg4::POST_PROCESSING, &level, nullptr);
}

static int dv_decBegin(dvt *clip, imaget *image) {
  if (!clip) return -1;
  auto *params = static_cast<mpeg4Paramst *>(VALUE_CHECK(
      error_fail, "(int)(dv->params = interfaces.mem->malloc(100))", interfaces.mem->malloc(sizeof(mpeg4Paramst))));
  if (!params) return -1;
  *params = mpeg4Paramst{};
  params->width = clip->width;
  params->height = clip->height;
  params->outputFormat = mpeg4::RGB32_TOP_FIRST;
  clip->params = params;

  image->width = clip->width;
  image->height = clip->height;
  image->flags = IMAGE_BGRA;
  image->raw = static_cast<uint8_t *>(VALUE_CHECK(error_fail, "(int)(image->raw = interfaces.mem->malloc(size))",
                                                  interfaces.mem->malloc(framePixels(clip->width, clip->height) * 4)));

  mpeg4Sizest sizes{};
  mpeg4_decore(clip, mpeg4::MEMORY_REQUIREMENTS, params, &sizes);
  for (int i = 0; i < mpeg4::BUFFERS; i++)
    if (sizes.size[i] > 0)
      params->buffers[i] = static_cast<uint8_t *>(VALUE_CHECK(
          error_fail, "(int)(buffer = interfaces.mem->malloc(size))", interfaces.mem->malloc(sizes.size[i])));
  startDecoder(clip);
  return 0;
}

static int dv_decEnd(dvt *clip) {
  if (!clip || !clip->params) return 0;
  mpeg4_decore(clip, mpeg4::MAKE_CURRENT, clip->params.get(), nullptr);
  mpeg4_decore(clip, mpeg4::RELEASE, nullptr, nullptr);
  return 0;
}

// A damaged frame leaves the image as it was (black before the first good frame). Frames are
// decoded only into an image of the clip's size, which decBegin made room for.
static int dv_decDecode(dvt *clip, int32_t index, imaget *image) {
  if (!clip) return -1;
  if (!clip->params || !image->raw || image->width != clip->width || image->height != clip->height || index < 0 ||
      index >= clip->numFrames)
    return 0;
  mpeg4_decore(clip, mpeg4::MAKE_CURRENT, clip->params.get(), nullptr);
  // Frame 0 starts the stream: a clip that comes round to it again starts with a fresh decoder.
  if (index == 0) {
    mpeg4_decore(clip, mpeg4::RELEASE, nullptr, nullptr);
    startDecoder(clip);
  }
  const dvFramet &entry = clip->frameTable[index];
  mpeg4Framet frame{image->raw, entry.data.get(), entry.size, 1, image->width};
  mpeg4_decore(clip, mpeg4::DECODE, &frame, clip->params.get());
  return 0;
}

static void redrawFrame(dvt *clip) {
  imaget &image = clip->image;
  if (!clip->params || !image.raw || image.width != clip->width || image.height != clip->height) return;
  mpeg4_decore(clip, mpeg4::MAKE_CURRENT, clip->params.get(), nullptr);
  mpeg4Framet again{image.raw, nullptr, 0, 1, image.width};
  mpeg4_decore(clip, mpeg4::DECODE, &again, clip->params.get());
}

static int dv_getNextFrame(dvt *clip, imaget *image) {
  if (!clip) return -1;
  dv_decDecode(clip, clip->current, image);
  int last = clip->current == clip->numFrames - 1;
  clip->current = clip->numFrames > 0 ? (clip->current + 1) % clip->numFrames : 0;
  return last;
}

static void dv_showAt(dvt *clip, float time) {
  if (!clip || clip->numFrames <= 0) return;
  if (clip->startTime == 0) clip->startTime = time;
  if (clip->speed == 0) clip->speed = 1;
  double frames = (double(time) - clip->startTime) * clip->speed * DV_FRAMES_PER_SECOND;
  // A speed or time past any clip's length (or not a number) shows the first frame.
  int64_t elapsed = std::fabs(frames) < 1e15 ? int64_t(frames) : 0;
  int32_t target = int32_t(elapsed % clip->numFrames);
  if (target < 0) target += clip->numFrames;
  if (target < clip->current) clip->current = 0;
  bool decoded = clip->current < target;
  for (; clip->current < target; clip->current++) dv_decDecode(clip, clip->current, &clip->image);
  // The renderer resamples a frame of other than power-of-two size in place when it uploads it:
  // a frame shown again is drawn afresh from the decoder's last picture.
  if (!decoded && (check2n(clip->width) || check2n(clip->height))) redrawFrame(clip);
}
