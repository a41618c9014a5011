// The capture's encoder. The main thread fills a ring of frame buffers and hands each over with
// its sound; the encoder's thread converts and encodes the pictures (H.264 through libx264 in
// yuv420p with BT.709's matrix, flags and limited range, or FFV1 on the RGB frames), cuts the
// sound into the audio encoder's frames (AAC, or FLAC), and writes both through libavformat's
// interleaving muxer. Files are bit-exact: the same frames and sound give the same bytes.
#include "capture/encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int RING = 4;  // frames the main thread may be ahead of the encoder

struct Slot {
  std::vector<uint8_t> pixels;
  std::vector<int16_t> sound;
};

struct Stream {
  AVCodecContext *codec = nullptr;
  AVStream *stream = nullptr;
  AVFrame *frame = nullptr;
  int64_t next = 0;  // pts of the next frame, in the codec's time base
};

EncoderSettings settings;
AVFormatContext *format = nullptr;
Stream video, audio;
SwsContext *convert = nullptr;
AVPacket *packet = nullptr;
std::vector<int16_t> pendingSound;  // sound not yet a whole audio frame

Slot slots[RING];
std::mutex lock;
std::condition_variable changed;
std::deque<int> filled;  // slots handed over, in order
int nextFree = 0, inUse = 0;
bool finishing = false;
std::thread worker;

std::string failure;  // the first one; nothing more is encoded after it
std::atomic<bool> failed{false};  // failure is set, for the main thread
double encodingSeconds = 0, waitingSeconds = 0;
int64_t fileBytes = 0;

using Clock = std::chrono::steady_clock;
double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool fail(const std::string &what, int code) {
  if (failure.empty()) {
    char reason[AV_ERROR_MAX_STRING_SIZE];
    av_strerror(code, reason, sizeof reason);
    failure = what + ": " + reason;
    failed = true;
  }
  return false;
}

bool report(char *error, size_t size) {
  std::snprintf(error, size, "%s", failure.c_str());
  return failure.empty();
}

// Writes every packet the encoder has ready; a null frame drains it.
bool encode(Stream &s, AVFrame *frame) {
  if (!failure.empty()) return false;
  int code = avcodec_send_frame(s.codec, frame);
  if (code < 0) return fail("cannot encode", code);
  while ((code = avcodec_receive_packet(s.codec, packet)) >= 0) {
    // A picture lasts one frame; the last one too, which the muxer cannot tell from a next one.
    if (!packet->duration && s.codec->codec_type == AVMEDIA_TYPE_VIDEO) packet->duration = 1;
    av_packet_rescale_ts(packet, s.codec->time_base, s.stream->time_base);
    packet->stream_index = s.stream->index;
    code = av_interleaved_write_frame(format, packet);
    if (code < 0) return fail(std::string("cannot write ") + settings.path, code);
  }
  return code == AVERROR(EAGAIN) || code == AVERROR_EOF ? true : fail("cannot encode", code);
}

bool encodePicture(const Slot &slot) {
  AVFrame *f = video.frame;
  int code = av_frame_make_writable(f);
  if (code < 0) return fail("cannot encode", code);
  const uint8_t *rows[1] = {slot.pixels.data()};
  const int stride[1] = {settings.width * 4};
  if (convert) {
    sws_scale(convert, rows, stride, 0, settings.height, f->data, f->linesize);
  } else {
    for (int y = 0; y < settings.height; y++)
      std::memcpy(f->data[0] + ptrdiff_t(y) * f->linesize[0], rows[0] + ptrdiff_t(y) * stride[0], size_t(stride[0]));
  }
  f->pts = video.next++;
  return encode(video, f);
}

// One audio frame of n stereo frames from the start of the pending sound.
bool encodeSound(int n) {
  AVFrame *f = audio.frame;
  f->nb_samples = n;
  int code = av_frame_make_writable(f);
  if (code < 0) return fail("cannot encode", code);
  const int16_t *in = pendingSound.data();
  if (audio.codec->sample_fmt == AV_SAMPLE_FMT_FLTP) {
    float *left = reinterpret_cast<float *>(f->data[0]), *right = reinterpret_cast<float *>(f->data[1]);
    for (int i = 0; i < n; i++) {
      left[i] = float(in[2 * i]) / 32768.0f;
      right[i] = float(in[2 * i + 1]) / 32768.0f;
    }
  } else {
    std::memcpy(f->data[0], in, size_t(n) * 4);
  }
  pendingSound.erase(pendingSound.begin(), pendingSound.begin() + 2 * n);
  f->pts = audio.next;
  audio.next += n;
  return encode(audio, f);
}

bool encodeSlot(const Slot &slot) {
  pendingSound.insert(pendingSound.end(), slot.sound.begin(), slot.sound.end());
  const int n = audio.codec->frame_size;
  while (pendingSound.size() >= size_t(2 * n))
    if (!encodeSound(n)) return false;
  return encodePicture(slot);
}

void work() {
  for (;;) {
    int index;
    {
      std::unique_lock<std::mutex> guard(lock);
      changed.wait(guard, [] { return !filled.empty() || finishing; });
      if (filled.empty()) return;
      index = filled.front();
    }
    Clock::time_point start = Clock::now();
    if (failure.empty()) encodeSlot(slots[index]);
    std::lock_guard<std::mutex> guard(lock);
    encodingSeconds += since(start);
    filled.pop_front();
    inUse--;
    changed.notify_all();
  }
}

AVCodecContext *openCodec(const char *name, Stream &s) {
  const AVCodec *codec = avcodec_find_encoder_by_name(name);
  if (!codec) {
    failure = std::string("libavcodec has no ") + name + " encoder";
    return nullptr;
  }
  s.stream = avformat_new_stream(format, nullptr);
  s.codec = avcodec_alloc_context3(codec);
  if (format->oformat->flags & AVFMT_GLOBALHEADER) s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  s.codec->flags |= AV_CODEC_FLAG_BITEXACT;
  return s.codec;
}

bool finishCodec(Stream &s, const char *name) {
  int code = avcodec_open2(s.codec, s.codec->codec, nullptr);
  if (code < 0) return fail(std::string("cannot open the ") + name + " encoder", code);
  avcodec_parameters_from_context(s.stream->codecpar, s.codec);
  s.stream->time_base = s.codec->time_base;
  s.frame = av_frame_alloc();
  s.frame->format = s.codec->codec_type == AVMEDIA_TYPE_VIDEO ? int(s.codec->pix_fmt) : int(s.codec->sample_fmt);
  s.frame->width = s.codec->width;
  s.frame->height = s.codec->height;
  s.frame->nb_samples = s.codec->frame_size;
  av_channel_layout_copy(&s.frame->ch_layout, &s.codec->ch_layout);
  code = av_frame_get_buffer(s.frame, 0);
  return code < 0 ? fail("cannot encode", code) : true;
}

bool openVideo() {
  const char *name = settings.lossless ? "ffv1" : "libx264";
  AVCodecContext *c = openCodec(name, video);
  if (!c) return false;
  c->width = settings.width;
  c->height = settings.height;
  c->time_base = {1, settings.fps};
  c->framerate = {settings.fps, 1};
  c->color_range = settings.lossless ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  if (settings.lossless) {
    c->pix_fmt = AV_PIX_FMT_BGR0;
    c->level = 3;
    c->thread_count = 0;
    av_opt_set(c->priv_data, "slicecrc", "1", 0);
    av_opt_set_int(c, "slices", 16, AV_OPT_SEARCH_CHILDREN);
  } else {
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->gop_size = 4 * settings.fps;  // a key frame every four seconds, for seeking
    av_opt_set_int(c->priv_data, "crf", settings.quality, 0);
    av_opt_set(c->priv_data, "preset", "medium", 0);
    // Adaptive quantisation that favours dark, flat areas: the show's dark gradients keep their
    // steps instead of banding.
    av_opt_set(c->priv_data, "x264-params", "aq-mode=3", 0);
    convert = sws_getContext(settings.width, settings.height, AV_PIX_FMT_BGRA, settings.width, settings.height,
                             AV_PIX_FMT_YUV420P, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr,
                             nullptr);
    const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(convert, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  }
  return finishCodec(video, name);
}

bool openAudio(int32_t rate) {
  const bool flac = settings.lossless || format->oformat == av_guess_format("matroska", nullptr, nullptr);
  const char *name = flac ? "flac" : "aac";
  AVCodecContext *c = openCodec(name, audio);
  if (!c) return false;
  c->sample_rate = rate;
  c->time_base = {1, rate};
  av_channel_layout_default(&c->ch_layout, 2);
  c->sample_fmt = flac ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP;
  if (!flac) c->bit_rate = 256000;
  return finishCodec(audio, name);
}

}  // namespace

bool encoder_open(const EncoderSettings &s, char *error, size_t size) {
  settings = s;
  av_log_set_level(AV_LOG_QUIET);  // the encoders' notices; failures come back as results
  int code = avformat_alloc_output_context2(&format, nullptr, nullptr, s.path);
  if (code < 0) return fail(std::string("cannot write ") + s.path, code), report(error, size);
  format->flags |= AVFMT_FLAG_BITEXACT;
  code = avio_open(&format->pb, s.path, AVIO_FLAG_WRITE);
  if (code < 0) fail(std::string("cannot write ") + s.path, code);
  return report(error, size);
}

bool encoder_start(int32_t rate, char *error, size_t size) {
  packet = av_packet_alloc();
  av_dict_set(&format->metadata, "title", "_vORTAX", 0);
  if (openVideo() && openAudio(rate)) {
    int code = avformat_write_header(format, nullptr);
    if (code < 0) fail(std::string("cannot write ") + settings.path, code);
  }
  if (!failure.empty()) return report(error, size);
  for (Slot &slot : slots) slot.pixels.resize(size_t(settings.width) * size_t(settings.height) * 4);
  worker = std::thread(work);
  return true;
}

uint8_t *encoder_nextFrame() {
  if (failed) return nullptr;
  std::unique_lock<std::mutex> guard(lock);
  Clock::time_point start = Clock::now();
  changed.wait(guard, [] { return inUse < RING; });
  waitingSeconds += since(start);
  return slots[nextFree].pixels.data();
}

void encoder_submit(const int16_t *sound, int soundFrames) {
  std::lock_guard<std::mutex> guard(lock);
  slots[nextFree].sound.assign(sound, sound + 2 * soundFrames);
  filled.push_back(nextFree);
  nextFree = (nextFree + 1) % RING;
  inUse++;
  changed.notify_all();
}

bool encoder_finish(char *error, size_t size) {
  if (worker.joinable()) {
    {
      std::lock_guard<std::mutex> guard(lock);
      finishing = true;
      changed.notify_all();
    }
    worker.join();
    Clock::time_point start = Clock::now();
    if (!pendingSound.empty()) encodeSound(int(pendingSound.size() / 2));
    encode(audio, nullptr);
    encode(video, nullptr);
    int code = av_write_trailer(format);
    if (code < 0) fail(std::string("cannot write ") + settings.path, code);
    encodingSeconds += since(start);
  }
  if (format && format->pb) {
    fileBytes = avio_size(format->pb);
    int code = avio_closep(&format->pb);
    if (code < 0) fail(std::string("cannot write ") + settings.path, code);
  }
  return report(error, size);
}

EncoderTimes encoder_times() {
  std::lock_guard<std::mutex> guard(lock);
  return {encodingSeconds, waitingSeconds, fileBytes};
}
