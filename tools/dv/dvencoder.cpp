// The clip encoder: frames through libswscale to 4:2:0 and libavcodec's MPEG-4 Part 2 encoder
// into the DV container; video files read with libavformat.
#include "tools/dv/dvencoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "media/dv.h"
#include "tools/cli/outfile.h"

namespace {

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Appends the low byte first whatever the machine's byte order: 640 (0x280) becomes 80 02 00 00.
void putLe32(std::vector<uint8_t> &out, uint32_t value) {
  for (int i = 0; i < 4; i++) out.push_back(uint8_t(value >> (8 * i)));
}

}  // namespace

// Builds the signature, clip record and frame table in memory, then writes them and the frames'
// bytes in the same order as the table. Since OutFile replaces the output only on commit(), a
// failure part way leaves an earlier file as it was.
bool dv_writeFile(const std::string &path, int width, int height, const std::vector<std::vector<uint8_t>> &frames,
                  std::string *error) {
  std::vector<uint8_t> header(dvfile::SIGNATURE, dvfile::SIGNATURE + 4);
  // The clip record: no parameter block yet, the size, frame 0 next, the frame count, speed and
  // start time 0 (set by the first display), the table right behind the record, no frame image.
  putLe32(header, 0);
  putLe32(header, uint32_t(width));
  putLe32(header, uint32_t(height));
  putLe32(header, 0);
  putLe32(header, uint32_t(frames.size()));
  putLe32(header, 0);
  putLe32(header, 0);
  putLe32(header, 0);
  // The signature and the eight words make 36 bytes; zeros fill the rest, so that the table starts
  // at offset HEADER.
  header.resize(dvfile::HEADER, 0);
  for (const auto &frame : frames) {
    // Each frame has an eight-byte entry, its size and a zero word, so three frames take 24 bytes
    // of table.
    putLe32(header, uint32_t(frame.size()));
    putLe32(header, 0);
  }
  cli::OutFile file(path);
  bool written = file.write(header.data(), header.size());
  for (const auto &frame : frames) written = written && file.write(frame.data(), frame.size());
  written = written && file.commit();
  if (!written && error) *error = "cannot write " + path;
  return written;
}

// ---- the frame encoder ----

struct DvEncoder::State {
  std::string path, error;
  AVCodecContext *context = nullptr;
  AVFrame *picture = nullptr;
  AVPacket *packet = nullptr;
  SwsContext *converter = nullptr;
  DvFrameLayout::Order converterOrder = DvFrameLayout::BGRA;
  std::vector<std::vector<uint8_t>> frames;
  // The timestamp of the next picture, which is also the number of pictures taken so far, as
  // frameCount() reports it.
  int64_t pts = 0;
  bool finished = false;

  // These calls accept null pointers, so a State that open() left half built can be destroyed as
  // well.
  ~State() {
    avcodec_free_context(&context);
    av_frame_free(&picture);
    av_packet_free(&packet);
    sws_freeContext(converter);
  }

  bool fail(const std::string &text) {
    error = text;
    return false;
  }

  // Sends a picture (null: the end) and keeps every packet the encoder gives back.
  bool encode(AVFrame *frame) {
    int sent = avcodec_send_frame(context, frame);
    if (sent < 0) return fail("MPEG-4 encoder: " + avError(sent));
    for (;;) {
      int got = avcodec_receive_packet(context, packet);
      // EAGAIN means the encoder wants another picture, and EOF that it is drained after the null
      // one; in both cases nothing is left to collect now.
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
      if (got < 0) return fail("MPEG-4 encoder: " + avError(got));
      // The bytes are copied because the packet's own buffer is released on the next line.
      frames.emplace_back(packet->data, packet->data + packet->size);
      av_packet_unref(packet);
    }
  }
};

DvEncoder::DvEncoder() : state(std::make_unique<State>()) {}
DvEncoder::~DvEncoder() = default;

bool DvEncoder::open(const std::string &path, int width, int height, int fps, int quality) {
  // A new State drops the frames, error and encoder of an earlier clip, so one DvEncoder can be
  // opened again.
  state = std::make_unique<State>();
  State &s = *state;
  s.path = path;
  // Even sides are needed because 4:2:0 keeps one colour sample for each block of 2x2 pixels.
  if (width <= 0 || height <= 0 || width % 2 || height % 2 || width > DV_MAX_SIDE || height > DV_MAX_SIDE)
    return s.fail("frame size " + std::to_string(width) + "x" + std::to_string(height) +
                  " is not possible (both sides must be even, from 2 to " + std::to_string(DV_MAX_SIDE) + ")");
  if (fps <= 0) return s.fail("frame rate must be positive");
  const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (!codec) return s.fail("this libavcodec has no MPEG-4 Part 2 encoder");
  s.context = avcodec_alloc_context3(codec);
  s.picture = av_frame_alloc();
  s.packet = av_packet_alloc();
  if (!s.context || !s.picture || !s.packet) return s.fail("out of memory");
  AVCodecContext *c = s.context;
  c->width = width;
  c->height = height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  // With a time base of one frame, timestamps are plain frame numbers: at 25 fps, pts 50 is two
  // seconds in.
  c->time_base = AVRational{1, fps};
  c->framerate = AVRational{fps, 1};
  // At most ten seconds between key frames, which is 250 frames at 25 fps.
  c->gop_size = 10 * fps;
  // Without B-frames the packets come out in display order. The container needs that, as its table
  // holds no timestamps.
  c->max_b_frames = 0;
  c->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_BITEXACT;
  // The quantiser is held to 2..31, where lower is finer, and scaled to libavcodec's lambda units:
  // a quality of 0 is taken as 2, and 40 as 31.
  c->global_quality = FF_QP2LAMBDA * std::min(std::max(quality, 2), 31);
  // One thread: the coded bitstream does not depend on the machine's processor count.
  c->thread_count = 1;
  int opened = avcodec_open2(c, codec, nullptr);
  if (opened < 0) return s.fail("MPEG-4 encoder: " + avError(opened));
  s.picture->format = c->pix_fmt;
  s.picture->width = width;
  s.picture->height = height;
  // Format and size must be set before this call, which works out the planes from them; alignment
  // 0 lets the library choose.
  int buffer = av_frame_get_buffer(s.picture, 0);
  if (buffer < 0) return s.fail("MPEG-4 encoder: " + avError(buffer));
  return true;
}

// Converts one picture to 4:2:0 in the reused frame and encodes it at once. The coded packets
// gather in memory until finish() writes them.
bool DvEncoder::addFrame(const void *pixels, const DvFrameLayout &layout) {
  State &s = *state;
  if (!s.context || s.finished) return s.fail("no clip is open");
  int width = s.context->width, height = s.context->height;
  AVPixelFormat format = layout.order == DvFrameLayout::RGBA ? AV_PIX_FMT_RGB0 : AV_PIX_FMT_BGR0;
  // The converter is kept from picture to picture and rebuilt only when the channel order changes,
  // since the size is fixed by open().
  if (!s.converter || s.converterOrder != layout.order) {
    sws_freeContext(s.converter);
    s.converter = sws_getContext(width, height, format, width, height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                                 nullptr, nullptr);
    s.converterOrder = layout.order;
    if (!s.converter) return s.fail("no pixel converter for this layout");
  }
  // A rowPixels of 0 or less means that rows are packed, width pixels of four bytes each.
  int stride = 4 * (layout.rowPixels > 0 ? layout.rowPixels : width);
  const uint8_t *top = static_cast<const uint8_t *>(pixels);
  if (layout.bottomRowFirst) {
    // Starts at the last row in memory and steps backwards, which flips the picture without a
    // copy. For 640x480 packed pixels, top moves by 479 * 2560 = 1226240 bytes and the stride
    // becomes -2560.
    top += ptrdiff_t(height - 1) * stride;
    stride = -stride;
  }
  // The encoder may still hold a reference to the previous picture's buffer; this call then
  // provides a separate one, so that the scaling does not overwrite data in use.
  int made = av_frame_make_writable(s.picture);
  if (made < 0) return s.fail("MPEG-4 encoder: " + avError(made));
  const uint8_t *planes[4] = {top, nullptr, nullptr, nullptr};
  int strides[4] = {stride, 0, 0, 0};
  sws_scale(s.converter, planes, strides, 0, height, s.picture->data, s.picture->linesize);
  s.picture->pts = s.pts++;
  return s.encode(s.picture);
}

bool DvEncoder::finish() {
  State &s = *state;
  if (!s.context || s.finished) return s.fail("no clip is open");
  // Set before the flush, so that even after a failed finish() no more pictures are sent to an
  // encoder that has been told of the end.
  s.finished = true;
  if (!s.encode(nullptr)) return false;
  if (s.frames.empty()) return s.fail("the clip has no frames");
  // The output is first touched here; a clip given up earlier leaves no trace on the disk.
  return dv_writeFile(s.path, s.context->width, s.context->height, s.frames, &s.error);
}

int DvEncoder::frameCount() const { return int(state->pts); }
const std::string &DvEncoder::error() const { return state->error; }

// ---- video files ----

namespace {

// An opened video file: its container, its video stream and, when asked for, a decoder of it.
struct Input {
  AVFormatContext *format = nullptr;
  AVCodecContext *decoder = nullptr;
  int stream = -1;
  std::string error;

  ~Input() {
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
  }

  bool open(const std::string &path, bool decode) {
    int opened = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
    if (opened < 0) return fail(path + ": " + avError(opened));
    if (avformat_find_stream_info(format, nullptr) < 0) return fail(path + ": no stream information");
    const AVCodec *codec = nullptr;
    stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0) return fail(path + ": no video stream");
    // dv_wrapVideo() stops here: it copies coded packets and needs no decoder, which stays null.
    if (!decode) return true;
    if (!codec) return fail(path + ": no decoder for its video stream");
    decoder = avcodec_alloc_context3(codec);
    if (!decoder || avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar) < 0)
      return fail("out of memory");
    int ready = avcodec_open2(decoder, codec, nullptr);
    if (ready < 0) return fail(path + ": " + avError(ready));
    return true;
  }

  bool fail(const std::string &text) {
    error = text;
    return false;
  }

  // Valid only after open() has succeeded, because stream is -1 until then.
  AVStream *video() const { return format->streams[stream]; }

  // Seconds the file lasts; negative when unknown.
  double duration() const {
    // The stream's duration counts in its own time base (180000 at 1/90000 is 2 seconds), the
    // container's in AV_TIME_BASE units. The stream's is preferred when both are known.
    if (video()->duration > 0) return double(video()->duration) * av_q2d(video()->time_base);
    if (format->duration > 0) return double(format->duration) / AV_TIME_BASE;
    return -1;
  }
};

// Decoded pictures scaled to the clip's size. Output frame k shows the last picture whose time,
// counted from the first picture and rounded to the nearest output frame, is at most k; so
// pictures are repeated or dropped as the two rates differ, and timestamps rounded to
// milliseconds by the container do not shift a picture by a frame.
struct Resampler {
  // Both references must outlive the Resampler; dv_encodeVideo() declares clip and options before
  // it.
  DvEncoder &clip;
  const DvEncodeOptions &options;
  SwsContext *scaler = nullptr;
  std::vector<uint32_t> held;  // the last picture, scaled, B, G, R, unused
  bool holding = false;
  double origin = 0;           // time of the first picture
  int64_t heldFrame = 0;       // output frame from which the held picture shows
  // Also the index of the next output frame to write.
  int written = 0;
  double length;

  Resampler(DvEncoder &clip, const DvEncodeOptions &options, double length)
      : clip(clip), options(options), held(size_t(options.width) * options.height), length(length) {}
  ~Resampler() { sws_freeContext(scaler); }

  // Rounds to the nearest output frame: at 30 fps, 0.067 seconds after the origin is 2.01, so
  // frame 2.
  int64_t frameAt(double time) const { return int64_t(std::llround((time - origin) * options.fps)); }

  // Writes the held picture for every output frame before `frame`.
  bool emitUntil(int64_t frame) {
    // Does nothing before the first picture. With a picture held from frame 0 and the next due at
    // 3, it writes frames 0, 1 and 2. When the next falls on the same frame, nothing is written
    // and the held picture is dropped.
    while (holding && written < frame) {
      if (!clip.addFrame(held.data())) return false;
      written++;
      // The fraction is capped at 1, because the stated length may be shorter than what is
      // decoded; -1 tells that the length is unknown.
      if (options.progress) options.progress(written, length > 0 ? std::min(1.0, double(written) / options.fps / length) : -1);
    }
    return true;
  }

  bool take(const AVFrame *picture, double time) {
    // The first picture sets the origin, so its own frame is 0 whatever time it carries.
    if (!holding) origin = time;
    int64_t frame = frameAt(time);
    // The old picture has to be written out before the scaling below overwrites held.
    if (!emitUntil(frame)) return false;
    // Reuses the scaler while the size and pixel format stay the same and replaces it when they
    // change in mid-stream.
    scaler = sws_getCachedContext(scaler, picture->width, picture->height, AVPixelFormat(picture->format),
                                  options.width, options.height, AV_PIX_FMT_BGR0, SWS_BICUBIC, nullptr, nullptr,
                                  nullptr);
    if (!scaler) return false;
    uint8_t *planes[4] = {reinterpret_cast<uint8_t *>(held.data()), nullptr, nullptr, nullptr};
    int strides[4] = {options.width * 4, 0, 0, 0};
    sws_scale(scaler, picture->data, picture->linesize, 0, picture->height, planes, strides);
    holding = true;
    heldFrame = frame;
    return true;
  }

  // The last picture lasts one input frame.
  bool end(double frameTime) {
    // At least one frame, so the last picture is not lost when the input is faster than the clip:
    // 60 fps into 25 gives 0.42, which rounds to 0 and is raised to 1.
    return emitUntil(heldFrame + std::max<int64_t>(1, std::llround(frameTime * options.fps)));
  }
};

}  // namespace

int dv_encodeVideo(const std::string &inputPath, const std::string &output, const DvEncodeOptions &given,
                   std::string *error) {
  Input input;
  auto fail = [&](const std::string &text) {
    if (error) *error = text;
    return -1;
  };
  if (!input.open(inputPath, true)) return fail(input.error);
  // A copy, because a size left open by the caller is filled in below.
  DvEncodeOptions options = given;
  if (options.width <= 0 || options.height <= 0) {
    // The input's own size, scaled down with its shape kept when it is larger than a clip can be.
    double scale = std::min(1.0, double(DV_MAX_SIDE) / std::max(input.decoder->width, input.decoder->height));
    // Clearing the lowest bit rounds down to the even side the encoder needs: 853 becomes 852. The
    // height is treated alike.
    options.width = int(input.decoder->width * scale) & ~1;
    options.height = int(input.decoder->height * scale) & ~1;
  }
  if (options.fps <= 0) return fail("frame rate must be positive");
  DvEncoder clip;
  if (!clip.open(output, options.width, options.height, options.fps, options.quality)) return fail(clip.error());

  AVStream *video = input.video();
  double base = av_q2d(video->time_base);
  // Timestamps count from the stream's start, taken as 0 when the container does not tell it.
  int64_t first = video->start_time == AV_NOPTS_VALUE ? 0 : video->start_time;
  AVRational rate = av_guess_frame_rate(input.format, video, nullptr);
  // Without a known input rate, a picture is taken to last one output frame.
  double frameTime = rate.num > 0 ? 1.0 / av_q2d(rate) : 1.0 / options.fps;
  Resampler resampler(clip, options, input.duration());
  AVPacket *packet = av_packet_alloc();
  AVFrame *picture = av_frame_alloc();
  double lastTime = 0;
  int count = 0;
  // Shared with drain(): once it is false, both the decoding and the reading stop.
  bool ok = packet && picture;
  auto drain = [&]() {
    while (ok && avcodec_receive_frame(input.decoder, picture) == 0) {
      int64_t pts = picture->best_effort_timestamp;
      // A picture without a timestamp is placed one input frame after the previous one, or at 0
      // when it is the first.
      double time = pts == AV_NOPTS_VALUE ? lastTime + (count ? frameTime : 0) : double(pts - first) * base;
      // Times never run backwards, which keeps the output frame numbers in take() from falling.
      time = std::max(time, count ? lastTime : 0.0);
      ok = resampler.take(picture, time);
      lastTime = time;
      count++;
      av_frame_unref(picture);
    }
  };
  while (ok && av_read_frame(input.format, packet) >= 0) {
    // A packet the decoder refuses is skipped and does not end the conversion. Draining after each
    // accepted packet makes room for the next.
    if (packet->stream_index == input.stream && avcodec_send_packet(input.decoder, packet) >= 0) drain();
    av_packet_unref(packet);
  }
  if (ok) {
    // The null packet marks the end, and the decoder then hands out the pictures it still held
    // back for reordering.
    avcodec_send_packet(input.decoder, nullptr);
    drain();
  }
  av_packet_free(&packet);
  av_frame_free(&picture);
  // The clip has no error text when the scaler or an allocation failed, so a general message
  // stands in.
  if (!ok) return fail(clip.error().empty() ? "cannot convert the pictures of " + inputPath : clip.error());
  if (!count) return fail(inputPath + ": no picture could be decoded");
  // end() writes the last held picture and must come before finish(), which closes the clip to
  // further frames.
  if (!resampler.end(frameTime) || !clip.finish()) return fail(clip.error());
  return clip.frameCount();
}

// Copies the coded packets unchanged, one per clip frame and in file order, without decoding.
// Their timestamps are not kept.
int dv_wrapVideo(const std::string &inputPath, const std::string &output, std::string *error) {
  Input input;
  auto fail = [&](const std::string &text) {
    if (error) *error = text;
    return -1;
  };
  if (!input.open(inputPath, false)) return fail(input.error);
  const AVCodecParameters *codec = input.video()->codecpar;
  if (codec->codec_id != AV_CODEC_ID_MPEG4) return fail(inputPath + ": the video stream is not MPEG-4 Part 2");
  if (codec->width > DV_MAX_SIDE || codec->height > DV_MAX_SIDE)
    return fail(inputPath + ": its pictures are larger than a clip can be (" + std::to_string(DV_MAX_SIDE) +
                " on a side); encode it to a smaller size instead");
  std::vector<std::vector<uint8_t>> frames;
  AVPacket *packet = av_packet_alloc();
  while (packet && av_read_frame(input.format, packet) >= 0) {
    if (packet->stream_index == input.stream) {
      // Only the first frame can get the headers in front, and only when it does not already begin
      // with the same bytes. The size test comes first, so that memcmp does not read past a short
      // packet.
      std::vector<uint8_t> frame(packet->data, packet->data + packet->size);
      // The stream's headers, held apart by some containers, open the first frame.
      if (frames.empty() && codec->extradata_size > 0 &&
          (packet->size < codec->extradata_size ||
           std::memcmp(packet->data, codec->extradata, size_t(codec->extradata_size)) != 0))
        frame.insert(frame.begin(), codec->extradata, codec->extradata + codec->extradata_size);
      frames.push_back(std::move(frame));
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  // Also the way out when the packet could not be allocated, since the loop is then skipped.
  if (frames.empty()) return fail(inputPath + ": no frames");
  std::string written;
  if (!dv_writeFile(output, codec->width, codec->height, frames, &written)) return fail(written);
  return int(frames.size());
}
