// The MPEG-4 Part 2 decoder component: the six operations of the clips' decoder interface over
// libavcodec's MPEG-4 decoder, each picture converted by libswscale straight into the caller's
// pixels. An instance's state lives in its STATE buffer and its bitstream buffer holds each
// compressed frame with the zero padding libavcodec reads past its end.
#include "media/mpeg4.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace {

struct Instance {
  AVCodecContext *context;
  AVFrame *picture;        // the last picture decoded, kept to be drawn again
  AVFrame *incoming;
  AVPacket *packet;
  AVBufferRef *bitstream;  // wraps the instance's bitstream buffer
  SwsContext *converter;
  int converterFrom[3];    // width, height and pixel format the converter takes
  int32_t capacity;        // bytes of a compressed frame the bitstream buffer takes
  uint8_t *narrowRows;     // rows of NARROW pixels that a narrower picture is converted into
};

// libswscale writes its packed pixels in groups, up to this many past a row's end. A frame's
// pixels have a spare row of at least its width after the last, which takes that for frames of
// this width or more; a narrower frame is converted into rows of this width, then copied.
constexpr int NARROW = 16;

Instance *current;

// Room for a compressed frame: twice the frame's 4:2:0 samples, far above what a coded frame takes.
int32_t bitstreamCapacity(const mpeg4Paramst *params) {
  int64_t samples = int64_t(params->width) * params->height * 3 / 2;
  return int32_t(samples * 2 + 65536);
}

void noRelease(void *, uint8_t *) {}

void release(Instance *instance) {
  avcodec_free_context(&instance->context);
  av_frame_free(&instance->picture);
  av_frame_free(&instance->incoming);
  av_packet_free(&instance->packet);
  av_buffer_unref(&instance->bitstream);
  sws_freeContext(instance->converter);
  instance->converter = nullptr;
  av_freep(&instance->narrowRows);
}

int32_t initialise(mpeg4Paramst *params) {
  auto *instance = reinterpret_cast<Instance *>(params->buffers[mpeg4::STATE].get());
  if (!instance || !params->buffers[mpeg4::BITSTREAM]) return mpeg4::ERROR;
  // A damaged frame is concealed or skipped without a word: the show prints nothing.
  av_log_set_level(AV_LOG_QUIET);
  // The buffer's earlier content is not an instance: a released one is set up afresh.
  *instance = Instance{};
  current = instance;
  const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
  instance->context = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!instance->context) return mpeg4::ERROR;
  instance->context->width = params->width;
  instance->context->height = params->height;
  // One thread: each frame comes out of the call that decodes it, with no frame of delay.
  instance->context->thread_count = 1;
  instance->capacity = bitstreamCapacity(params);
  instance->picture = av_frame_alloc();
  instance->incoming = av_frame_alloc();
  instance->packet = av_packet_alloc();
  instance->bitstream = av_buffer_create(params->buffers[mpeg4::BITSTREAM].get(),
                                         size_t(instance->capacity) + AV_INPUT_BUFFER_PADDING_SIZE, noRelease,
                                         nullptr, 0);
  if (!instance->picture || !instance->incoming || !instance->packet || !instance->bitstream ||
      avcodec_open2(instance->context, codec, nullptr) < 0) {
    release(instance);
    return mpeg4::ERROR;
  }
  return mpeg4::OK;
}

// The picture in B, G, R (and 255) at the block's frame size, whatever size the stream codes.
void convert(Instance *instance, const mpeg4Paramst *params, const mpeg4Framet *frame) {
  const AVFrame *picture = instance->picture;
  // Made again only when the stream's pictures change: sws_getCachedContext rebuilt it for every
  // frame here, which doubled the cost of the conversion.
  const int from[3] = {picture->width, picture->height, picture->format};
  if (!instance->converter || std::memcmp(from, instance->converterFrom, sizeof from) != 0) {
    sws_freeContext(instance->converter);
    instance->converter = sws_getContext(picture->width, picture->height, AVPixelFormat(picture->format),
                                         params->width, params->height, AV_PIX_FMT_BGR0, SWS_BICUBIC, nullptr,
                                         nullptr, nullptr);
    std::memcpy(instance->converterFrom, from, sizeof from);
  }
  if (!instance->converter) return;
  int stride = frame->rowLength * 4;
  uint8_t *top = frame->destination.get();
  if (params->outputFormat == mpeg4::RGB32_BOTTOM_FIRST) {
    top += ptrdiff_t(params->height - 1) * stride;
    stride = -stride;
  }
  const bool narrow = params->width < NARROW;
  if (narrow && !instance->narrowRows) {
    instance->narrowRows = static_cast<uint8_t *>(av_malloc(size_t(params->height + 1) * NARROW * 4));
    if (!instance->narrowRows) return;
  }
  uint8_t *planes[4] = {narrow ? instance->narrowRows : top, nullptr, nullptr, nullptr};
  int strides[4] = {narrow ? NARROW * 4 : stride, 0, 0, 0};
  sws_scale(instance->converter, picture->data, picture->linesize, 0, picture->height, planes, strides);
  if (narrow)
    for (int y = 0; y < params->height; y++)
      std::memcpy(top + ptrdiff_t(y) * stride, instance->narrowRows + ptrdiff_t(y) * NARROW * 4,
                  size_t(params->width) * 4);
}

// A frame record of length 0 asks for the last picture again: the caller's pixels may have been
// changed since (the renderer resamples a frame image in place when it uploads it).
int32_t decode(const mpeg4Framet *frame, const mpeg4Paramst *params) {
  Instance *instance = current;
  if (!instance || !instance->context || frame->length < 0 || frame->length > instance->capacity)
    return mpeg4::ERROR;
  bool render = frame->render && frame->destination;
  if (frame->length == 0) {
    if (!instance->picture->data[0]) return mpeg4::ERROR;
    if (render) convert(instance, params, frame);
    return mpeg4::OK;
  }
  uint8_t *bitstream = instance->bitstream->data;
  std::memcpy(bitstream, frame->bitstream.get(), size_t(frame->length));
  std::memset(bitstream + frame->length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  AVPacket *packet = instance->packet;
  packet->buf = av_buffer_ref(instance->bitstream);
  packet->data = bitstream;
  packet->size = frame->length;
  int sent = packet->buf ? avcodec_send_packet(instance->context, packet) : AVERROR(ENOMEM);
  av_packet_unref(packet);
  if (sent < 0) return mpeg4::ERROR;
  int32_t result = mpeg4::ERROR;
  while (avcodec_receive_frame(instance->context, instance->incoming) == 0) {
    av_frame_unref(instance->picture);
    av_frame_move_ref(instance->picture, instance->incoming);
    if (render) convert(instance, params, frame);
    result = mpeg4::OK;
  }
  return result;
}

}  // namespace

int32_t mpeg4_decore(const void *, int operation, void *param1, void *param2) {
  auto *params = static_cast<mpeg4Paramst *>(param1);
  switch (operation) {
    case mpeg4::MEMORY_REQUIREMENTS: {
      // libavcodec keeps its own reference, forward and display frames and tables.
      auto *sizes = static_cast<mpeg4Sizest *>(param2);
      std::memset(sizes, 0, sizeof *sizes);
      sizes->size[mpeg4::STATE] = int32_t(sizeof(Instance));
      sizes->size[mpeg4::BITSTREAM] = bitstreamCapacity(params) + AV_INPUT_BUFFER_PADDING_SIZE;
      return mpeg4::OK;
    }
    case mpeg4::INITIALISE:
      return initialise(params);
    case mpeg4::POST_PROCESSING:
      return mpeg4::OK;  // libavcodec's MPEG-4 decoder does no post-processing
    case mpeg4::MAKE_CURRENT:
      current = reinterpret_cast<Instance *>(params->buffers[mpeg4::STATE].get());
      return mpeg4::OK;
    case mpeg4::DECODE:
      return decode(static_cast<const mpeg4Framet *>(param1), static_cast<const mpeg4Paramst *>(param2));
    case mpeg4::RELEASE:
      if (current) release(current);
      return mpeg4::OK;
    default:
      return mpeg4::ERROR;
  }
}
