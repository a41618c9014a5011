// The Ogg Vorbis stream: the whole soundtrack file lives in the static heap and is fed to the
// decoder 4096 bytes at a time; each block request decodes what the bytes fed so far allow.
#include "sound/vorbis.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstdlib>
#include <cstring>

#include "archive/file.h"
#include "core/memsys.h"
#include "core/system.h"

static const char checkSource[] = "vorbis";

constexpr int CHUNK_SIZE = 4096;
constexpr int READOUT_FRAMES = 2048;
constexpr int MAX_PAGE_SIZE = 27 + 255 + 255 * 255;  // header, segment table, body

struct vorbis_streamt {
  ogg_sync_state oggSync;
  ogg_stream_state oggStream;
  ogg_page oggPage;
  ogg_packet oggPacket;
  vorbis_info vInfo;
  vorbis_comment vComment;
  vorbis_dsp_state vDsp;
  vorbis_block vBlock;
  uint8_t *raw;
  int32_t pos;
  int32_t size;
  // Whether the page last submitted to oggStream ends the stream: oggPage points into the sync
  // buffer, which the next chunk fed may move.
  bool pageEos;
  // Set once the last frames of the stream have been handed out; every later block is -1.
  bool ended;
  // The first link's format, which every later link of a chained file must keep.
  int32_t rate, channels;
  // Header packets of the current link still to read: 0 while it decodes audio.
  int headersLeft;
};

static vorbis_streamt *vorbis_initStream(const char *oggfile);
static void vorbis_closeStream(vorbis_streamt *stream);
static int vorbis_getBlock(vorbis_streamt *stream, int16_t *out);
static int vorbis_nextBlock(vorbis_streamt *stream);
static int32_t vorbis_getRate(vorbis_streamt *stream);

static const VorbisInterface vorbis_Interface{vorbis_initStream, vorbis_closeStream, vorbis_getBlock,
                                              vorbis_nextBlock, vorbis_getRate};
[[maybe_unused]] static const char identification[] = "Ogg Vorbis interface library v0.1";

const VorbisInterface *vorbis_getInterface() { return &vorbis_Interface; }

static void readHeaders(vorbis_streamt *stream);
static void reserveStreamBody(ogg_stream_state *oggStream);
static bool takePage(vorbis_streamt *stream);
static void startLink(vorbis_streamt *stream);
static void linkHeader(vorbis_streamt *stream);
static int convertFrames(const vorbis_streamt *stream, float **pcm, int frames, int16_t *out);

static vorbis_streamt *vorbis_initStream(const char *oggfile) {
  vorbis_streamt *stream;
  VALUE_CHECK(error_fail, "(int)(stream = (vorbis_streamt *)interfaces.mem->malloc(sizeof(vorbis_streamt)))",
              stream = static_cast<vorbis_streamt *>(interfaces.mem->malloc(sizeof(vorbis_streamt))));
  int32_t size;
  VALUE_CHECK(error_fail, "size = interfaces.file->loadFileToTemp(oggfile)",
              size = interfaces.file->loadFileToTemp(oggfile));
  VALUE_CHECK(error_fail, "(int)(stream->raw = interfaces.mem->malloc(size))",
              stream->raw = static_cast<uint8_t *>(interfaces.mem->malloc(size)));
  interfaces.mem->copyFromTemp(stream->raw, size);
  stream->size = size;
  stream->pos = 0;
  stream->pageEos = false;
  stream->ended = false;
  stream->headersLeft = 0;

  ogg_sync_init(&stream->oggSync);
  // Room for the largest page plus a chunk, taken once: feeding during play never allocates.
  ogg_sync_buffer(&stream->oggSync, MAX_PAGE_SIZE + CHUNK_SIZE);
  vorbis_nextBlock(stream);
  readHeaders(stream);
  stream->rate = int32_t(stream->vInfo.rate);
  stream->channels = stream->vInfo.channels;
  vorbis_synthesis_init(&stream->vDsp, &stream->vInfo);
  vorbis_block_init(&stream->vDsp, &stream->vBlock);
  return stream;
}

static int32_t vorbis_getRate(vorbis_streamt *stream) { return stream->rate; }

// The identification header comes alone on the first page; the comment and setup headers
// follow on as many pages as they need.
static void readHeaders(vorbis_streamt *stream) {
  if (ogg_sync_pageout(&stream->oggSync, &stream->oggPage) != 1)
    error_fatal("Input does not appear to be an Ogg bitstream.\n");
  ogg_stream_init(&stream->oggStream, ogg_page_serialno(&stream->oggPage));
  reserveStreamBody(&stream->oggStream);
  vorbis_info_init(&stream->vInfo);
  vorbis_comment_init(&stream->vComment);
  if (ogg_stream_pagein(&stream->oggStream, &stream->oggPage) < 0)
    error_fatal("Error reading first page of Ogg bitstream data.\n");
  if (ogg_stream_packetout(&stream->oggStream, &stream->oggPacket) != 1)
    error_fatal("Error reading initial header packet.\n");
  if (vorbis_synthesis_headerin(&stream->vInfo, &stream->vComment, &stream->oggPacket) < 0)
    error_fatal("This Ogg bitstream does not contain Vorbis audio data.\n");

  int headers = 0;
  while (headers < 2) {
    int result = ogg_sync_pageout(&stream->oggSync, &stream->oggPage);
    if (result < 0) continue;
    if (result == 0) {
      // A file that ends before both headers arrived would otherwise wait here for ever.
      if (vorbis_nextBlock(stream) < 0) error_fatal("Corrupt secondary header.  Exiting.\n");
      continue;
    }
    // Pages of other logical streams of a multiplexed file are not the soundtrack's.
    if (ogg_page_serialno(&stream->oggPage) != stream->oggStream.serialno) continue;
    ogg_stream_pagein(&stream->oggStream, &stream->oggPage);
    stream->pageEos = ogg_page_eos(&stream->oggPage);
    while (headers < 2) {
      result = ogg_stream_packetout(&stream->oggStream, &stream->oggPacket);
      if (result == 0) break;
      // A header the decoder refuses would leave it without code books for the audio packets.
      if (result < 0 || vorbis_synthesis_headerin(&stream->vInfo, &stream->vComment, &stream->oggPacket) < 0)
        error_fatal("Corrupt secondary header.  Exiting.\n");
      headers++;
    }
  }
  vorbis_nextBlock(stream);
}

static void vorbis_closeStream(vorbis_streamt *stream) {
  ogg_stream_clear(&stream->oggStream);
  vorbis_block_clear(&stream->vBlock);
  vorbis_dsp_clear(&stream->vDsp);
  vorbis_comment_clear(&stream->vComment);
  vorbis_info_clear(&stream->vInfo);
  ogg_sync_clear(&stream->oggSync);
}

// Decodes every frame the pages complete so far allow, up to VORBIS_BLOCK_FRAMES; what does not
// fit stays in the decoder for the next call. The links of a chained file play one after
// another. The end of the stream (-1) is reported on the call after the one that handed out the
// last frames.
static int vorbis_getBlock(vorbis_streamt *stream, int16_t *out) {
  if (stream->ended) return -1;
  int total = 0;
  for (;;) {
    float **pcm;
    int ready;
    while ((ready = vorbis_synthesis_pcmout(&stream->vDsp, &pcm)) > 0) {
      int frames = ready < READOUT_FRAMES ? ready : READOUT_FRAMES;
      if (frames > VORBIS_BLOCK_FRAMES - total) frames = VORBIS_BLOCK_FRAMES - total;
      if (frames == 0) return total;
      out += convertFrames(stream, pcm, frames, out);
      total += frames;
      vorbis_synthesis_read(&stream->vDsp, frames);
    }

    int result = ogg_stream_packetout(&stream->oggStream, &stream->oggPacket);
    if (result < 0) continue;
    if (result > 0) {
      if (stream->headersLeft) linkHeader(stream);
      else if (vorbis_synthesis(&stream->vBlock, &stream->oggPacket) == 0)
        vorbis_synthesis_blockin(&stream->vDsp, &stream->vBlock);
      continue;
    }

    if (!takePage(stream)) {
      // After the last page of the soundtrack's stream, only the end of the data ends it: a
      // chained file's next link may still come.
      if (!stream->pageEos || stream->pos < stream->size) return total;
      stream->ended = true;
      return total > 0 ? total : -1;
    }
  }
}

// Takes the next complete page of the soundtrack into oggStream; false when none is complete.
// Pages of other logical streams are stepped over; a stream that begins after the soundtrack's
// stream ended is its next link.
static bool takePage(vorbis_streamt *stream) {
  for (;;) {
    int result = ogg_sync_pageout(&stream->oggSync, &stream->oggPage);
    if (result < 0) continue;
    if (result == 0) return false;
    if (ogg_page_serialno(&stream->oggPage) == stream->oggStream.serialno && !stream->pageEos) break;
    if (stream->pageEos && ogg_page_bos(&stream->oggPage)) {
      startLink(stream);
      break;
    }
  }
  ogg_stream_pagein(&stream->oggStream, &stream->oggPage);
  stream->pageEos = ogg_page_eos(&stream->oggPage);
  return true;
}

// The next link of a chained file: its three headers come first, in its own pages. The decoder
// of the link before is cleared while the format it was made for is still there (its buffers are
// sized by it); everything it had decoded has been handed out.
static void startLink(vorbis_streamt *stream) {
  ogg_stream_reset_serialno(&stream->oggStream, ogg_page_serialno(&stream->oggPage));
  vorbis_block_clear(&stream->vBlock);
  vorbis_dsp_clear(&stream->vDsp);
  vorbis_comment_clear(&stream->vComment);
  vorbis_info_clear(&stream->vInfo);
  vorbis_info_init(&stream->vInfo);
  vorbis_comment_init(&stream->vComment);
  stream->headersLeft = 3;
}

// One header of a new link; after the last, the decoder starts again with the link's code books.
// The output runs at one rate with one channel layout, which every link must keep.
static void linkHeader(vorbis_streamt *stream) {
  if (vorbis_synthesis_headerin(&stream->vInfo, &stream->vComment, &stream->oggPacket) < 0)
    error_fatal("Corrupt secondary header.  Exiting.\n");
  if (--stream->headersLeft) return;
  if (stream->vInfo.rate != stream->rate || stream->vInfo.channels != stream->channels)
    error_fatal("The links of this chained Ogg bitstream differ in sample rate or channels.\n");
  vorbis_synthesis_init(&stream->vDsp, &stream->vInfo);
  vorbis_block_init(&stream->vDsp, &stream->vBlock);
}

// libogg grows a stream's body buffer as pages come in. Grown here once, for a packet continued
// from the page before plus the largest page the format allows, so that no page taken during
// play reallocates it.
static void reserveStreamBody(ogg_stream_state *oggStream) {
  constexpr long BODY_SIZE = 2 * MAX_PAGE_SIZE;
  if (oggStream->body_storage >= BODY_SIZE) return;
  void *body = std::realloc(oggStream->body_data, BODY_SIZE);
  if (!body) return;
  oggStream->body_data = static_cast<unsigned char *>(body);
  oggStream->body_storage = BODY_SIZE;
}

static int vorbis_nextBlock(vorbis_streamt *stream) {
  char *buffer = ogg_sync_buffer(&stream->oggSync, CHUNK_SIZE);
  int n = stream->size - stream->pos;
  if (n > CHUNK_SIZE) n = CHUNK_SIZE;
  std::memcpy(buffer, stream->raw + stream->pos, n);
  ogg_sync_wrote(&stream->oggSync, n);
  stream->pos += n;
  return n ? n : -1;
}

// One sample: the decoder's float times 32767, truncated toward zero and clipped to 16 bits.
static inline int16_t toSample(float value) {
  double v = value * 32767.0;
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  if (v != v) return 0;
  return int16_t(int(v));
}

// Where the front right channel lies in Vorbis's channel order, by channel count: the front left
// is always the first; with three channels or from five on, the centre comes between the two.
static int frontRight(int channels) {
  if (channels < 2) return 0;
  return channels == 2 || channels == 4 ? 1 : 2;
}

// Writes stereo frames whatever the stream carries: a mono stream plays on both channels, a
// stream with more channels gives its front left and front right. Returns the number of samples
// written.
static int convertFrames(const vorbis_streamt *stream, float **pcm, int frames, int16_t *out) {
  const float *left = pcm[0];
  const float *right = pcm[frontRight(stream->vInfo.channels)];
  for (int j = 0; j < frames; j++) {
    out[2 * j] = toSample(left[j]);
    out[2 * j + 1] = toSample(right[j]);
  }
  return 2 * frames;
}
