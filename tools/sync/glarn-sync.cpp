// glarn-sync: how close the picture's hits lie to the music's onsets in a recording of a play,
// measured as a viewer sees and hears it. It reads the recording twice: the sound first, for show
// time 0 (the first sound) and the onsets (peaks of spectral flux), then the frames, for the hits
// (peaks of the frame-to-frame change of brightness: cuts, flashes, pulses), and prints per scene
// how many hits lie within the window of an onset, with the median and worst offset.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "content/showtime.h"
#include "tools/cli/cli.h"

namespace {

// ---- reading the recording ----

struct Failure {
  std::string text;
};

// One decoded stream of a recording, read packet by packet.
class Reader {
 public:
  Reader(const std::string &path, AVMediaType type) {
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) throw Failure{"cannot read " + path};
    if (avformat_find_stream_info(format, nullptr) < 0) throw Failure{path + ": no streams found"};
    const AVCodec *codec = nullptr;
    index = av_find_best_stream(format, type, -1, -1, &codec, 0);
    if (index < 0 || !codec)
      throw Failure{path + (type == AVMEDIA_TYPE_AUDIO ? ": no sound track" : ": no picture track")};
    context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(context, format->streams[index]->codecpar);
    context->thread_count = 0;  // as many as the machine has
    if (avcodec_open2(context, codec, nullptr) < 0) throw Failure{path + ": cannot decode its " + codec->name};
    timeBase = av_q2d(format->streams[index]->time_base);
    packet = av_packet_alloc();
    frame = av_frame_alloc();
  }
  ~Reader() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
  }
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  // The next decoded frame, or null at the end.
  AVFrame *next() {
    for (;;) {
      int code = avcodec_receive_frame(context, frame);
      if (code == 0) return frame;
      if (code == AVERROR_EOF) return nullptr;
      if (ended) {
        avcodec_send_packet(context, nullptr);
        continue;
      }
      if (av_read_frame(format, packet) < 0) {
        ended = true;
        continue;
      }
      if (packet->stream_index == index) avcodec_send_packet(context, packet);
      av_packet_unref(packet);
    }
  }
  // Seconds of the recording at which the frame is shown.
  double seconds(const AVFrame *f) const {
    int64_t pts = f->best_effort_timestamp == AV_NOPTS_VALUE ? 0 : f->best_effort_timestamp;
    return double(pts) * timeBase;
  }
  AVCodecContext *context = nullptr;

 private:
  AVFormatContext *format = nullptr;
  int index = -1;
  double timeBase = 0;
  AVPacket *packet = nullptr;
  AVFrame *frame = nullptr;
  bool ended = false;
};

// Sample i of channel c of a decoded sound frame, as a float in -1 .. 1.
float sampleAt(const AVFrame *f, int c, int i) {
  const auto format = AVSampleFormat(f->format);
  const int channels = f->ch_layout.nb_channels;
  const bool planar = av_sample_fmt_is_planar(format);
  const uint8_t *base = planar ? f->extended_data[c] : f->extended_data[0];
  const int at = planar ? i : i * channels + c;
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: return (float(base[at]) - 128) / 128;
    case AV_SAMPLE_FMT_S16: return float(reinterpret_cast<const int16_t *>(base)[at]) / 32768;
    case AV_SAMPLE_FMT_S32: return float(double(reinterpret_cast<const int32_t *>(base)[at]) / 2147483648.0);
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float *>(base)[at];
    case AV_SAMPLE_FMT_DBL: return float(reinterpret_cast<const double *>(base)[at]);
    default: throw Failure{std::string("sound in samples of ") + av_get_sample_fmt_name(format) + " cannot be read"};
  }
}

// The sound as one channel, the mean of its channels.
struct Sound {
  std::vector<float> samples;
  int rate = 0;
  double start = 0;  // seconds of the recording at its first sample
};

Sound readSound(const std::string &path) {
  Reader reader(path, AVMEDIA_TYPE_AUDIO);
  Sound sound;
  sound.rate = reader.context->sample_rate;
  bool first = true;
  while (AVFrame *f = reader.next()) {
    if (first) sound.start = reader.seconds(f), first = false;
    const int channels = f->ch_layout.nb_channels;
    for (int i = 0; i < f->nb_samples; i++) {
      float sum = 0;
      for (int c = 0; c < channels; c++) sum += sampleAt(f, c, i);
      sound.samples.push_back(sum / float(channels));
    }
  }
  if (sound.samples.empty() || sound.rate <= 0) throw Failure{path + ": the sound track is empty"};
  return sound;
}

// ---- the music's onsets ----

// In place, radix 2; the size is a power of two.
void fft(std::vector<std::complex<float>> &a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; i++) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j |= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const float angle = -2 * std::numbers::pi_v<float> / float(len);
    const std::complex<float> step(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < n; i += len) {
      std::complex<float> w(1);
      for (size_t k = 0; k < len / 2; k++, w *= step) {
        std::complex<float> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

// A peak of a curve: its index and its value.
struct Peak {
  size_t at;
  double value;
};

// Indexes where the curve is the greatest within `reach` on either side (the first of equal ones),
// at least `factor` times the mean within `context` on either side and at least `floor`.
std::vector<Peak> peaks(const std::vector<double> &curve, size_t reach, size_t context, double factor, double floor) {
  std::vector<double> sums(curve.size() + 1, 0);
  for (size_t i = 0; i < curve.size(); i++) sums[i + 1] = sums[i] + curve[i];
  std::vector<Peak> out;
  for (size_t i = 0; i < curve.size(); i++) {
    const double v = curve[i];
    if (v < floor || v <= 0) continue;
    bool greatest = true;
    for (size_t j = i > reach ? i - reach : 0; j <= std::min(curve.size() - 1, i + reach) && greatest; j++)
      greatest = j < i ? curve[j] < v : curve[j] <= v;
    if (!greatest) continue;
    const size_t from = i > context ? i - context : 0, to = std::min(curve.size(), i + context + 1);
    if (v >= factor * (sums[to] - sums[from]) / double(to - from)) out.push_back({i, v});
  }
  return out;
}

// Onsets in seconds of the sound: peaks of the spectral flux (the rise of magnitude summed over
// the bins) of windows 11.6 ms long every 1.5 ms, at a window's centre. A rise of loudness peaks
// the flux where the rise crosses the window's centre.
std::vector<double> onsets(const Sound &sound, double factor) {
  size_t size = 1;
  while (double(size) < 0.0116 * sound.rate) size <<= 1;
  const size_t hop = std::max<size_t>(1, size_t(std::lround(0.0015 * sound.rate)));
  std::vector<float> window(size);
  for (size_t i = 0; i < size; i++) window[i] = 0.5f - 0.5f * std::cos(2 * std::numbers::pi_v<float> * float(i) / float(size));
  std::vector<double> flux;
  std::vector<float> previous(size / 2 + 1, 0), magnitude(size / 2 + 1);
  std::vector<std::complex<float>> bins(size);
  for (size_t start = 0; start + size <= sound.samples.size(); start += hop) {
    for (size_t i = 0; i < size; i++) bins[i] = sound.samples[start + i] * window[i];
    fft(bins);
    double rise = 0;
    for (size_t k = 0; k <= size / 2; k++) {
      magnitude[k] = std::abs(bins[k]);
      rise += std::max(0.0f, magnitude[k] - previous[k]);
    }
    flux.push_back(flux.empty() ? 0 : rise);
    previous.swap(magnitude);
  }
  if (flux.empty()) return {};
  // A rise 60 dB under the loudest is no onset (the noise of silence).
  const double floor = 0.001 * *std::max_element(flux.begin(), flux.end());
  std::vector<double> out;
  const auto perSecond = double(sound.rate) / double(hop);
  for (const Peak &p : peaks(flux, size_t(0.03 * perSecond), size_t(0.25 * perSecond), factor, floor))
    out.push_back((double(p.at * hop) + double(size) / 2) / sound.rate);
  return out;
}

// Seconds of the sound at which its first sample that is not silence lies: half a step of 16 bits
// or more, in the mean of the channels.
double firstSound(const Sound &sound) {
  for (size_t i = 0; i < sound.samples.size(); i++)
    if (std::abs(sound.samples[i]) >= 0.5f / 32768) return double(i) / sound.rate;
  throw Failure{"the sound track is silent"};
}

// ---- the picture's hits ----

struct Region {
  int scene = 0;  // the scene's number
  int x = 0, y = 0, w = 0, h = 0;
};

struct Scene {
  int number;
  double from, to;  // show time
  const Region *region;
};

struct Change {
  double time;    // show time of the frame
  double amount;  // mean change of the blocks' brightness from the frame before, in levels of 255
};

// The frame is seen in blocks of 32 x 32 pixels: a cut, a flash or a pulse changes what a block
// shows as a whole, where grain and static that changes every frame leave its mean as it was.
constexpr int BLOCK = 32;

// The mean brightness of each block of the rectangle, in rows of blocks (partial blocks at the
// right and bottom edges count with the pixels they have).
std::vector<double> blockMeans(const std::vector<uint8_t> &grey, int width, int x0, int y0, int x1, int y1) {
  const int columns = (x1 - x0 + BLOCK - 1) / BLOCK, rows = (y1 - y0 + BLOCK - 1) / BLOCK;
  std::vector<double> sums(size_t(columns) * size_t(rows), 0), counts(sums.size(), 0);
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) {
      const size_t b = size_t((y - y0) / BLOCK) * size_t(columns) + size_t((x - x0) / BLOCK);
      sums[b] += grey[size_t(y) * size_t(width) + size_t(x)];
      counts[b]++;
    }
  for (size_t b = 0; b < sums.size(); b++) sums[b] /= counts[b];
  return sums;
}

// The frames' change over the region of the scene each frame lies in (the whole frame where its
// scene has none).
std::vector<Change> changes(const std::string &path, double zero, const std::vector<Scene> &scenes) {
  Reader reader(path, AVMEDIA_TYPE_VIDEO);
  SwsContext *toGrey = nullptr;
  std::vector<uint8_t> grey, previous;
  // The block means of the frame before, over the rectangle they were taken of.
  std::vector<double> before;
  std::array<int, 4> beforeRect{};
  std::vector<Change> out;
  while (AVFrame *f = reader.next()) {
    const int width = f->width, height = f->height;
    toGrey = sws_getCachedContext(toGrey, width, height, AVPixelFormat(f->format), width, height, AV_PIX_FMT_GRAY8,
                                  SWS_POINT, nullptr, nullptr, nullptr);
    if (!toGrey) throw Failure{"frames in pixels of " + std::string(av_get_pix_fmt_name(AVPixelFormat(f->format))) +
                               " cannot be read"};
    grey.resize(size_t(width) * size_t(height));
    uint8_t *rows[1] = {grey.data()};
    const int stride[1] = {width};
    sws_scale(toGrey, f->data, f->linesize, 0, height, rows, stride);
    const double time = reader.seconds(f) - zero;
    const Region *r = nullptr;
    for (const Scene &s : scenes)
      if (time >= s.from && time < s.to) r = s.region;
    const int x0 = r ? std::clamp(r->x, 0, width) : 0, y0 = r ? std::clamp(r->y, 0, height) : 0;
    const int x1 = r ? std::clamp(r->x + r->w, 0, width) : width, y1 = r ? std::clamp(r->y + r->h, 0, height) : height;
    const std::array<int, 4> rect{x0, y0, x1, y1};
    std::vector<double> now = blockMeans(grey, width, x0, y0, x1, y1);
    if (previous.size() == grey.size()) {
      // Where the rectangle changes (a scene with a region of its own begins or ends), the frame
      // before is seen anew over this one's.
      if (rect != beforeRect) before = blockMeans(previous, width, x0, y0, x1, y1);
      double sum = 0;
      for (size_t b = 0; b < now.size(); b++) sum += std::abs(now[b] - before[b]);
      out.push_back({time, now.empty() ? 0 : sum / double(now.size())});
    }
    previous.swap(grey);
    before.swap(now);
    beforeRect = rect;
  }
  sws_freeContext(toGrey);
  if (out.empty()) throw Failure{path + ": fewer than two frames"};
  return out;
}

// Hits: peaks of the change, each at the first frame of the rise to it (the earliest of the frames
// just before it whose change is at least half the peak's), so that a pulse drawn over a few
// frames counts from where a viewer sees it start.
std::vector<double> hits(const std::vector<Change> &frames, double factor, double least) {
  std::vector<double> curve;
  for (const Change &c : frames) curve.push_back(c.amount);
  const double span = frames.back().time - frames.front().time;
  const double perSecond = span > 0 ? double(frames.size() - 1) / span : 60;
  std::vector<double> out;
  for (const Peak &p : peaks(curve, std::max<size_t>(1, size_t(0.05 * perSecond)), size_t(0.5 * perSecond), factor, least)) {
    size_t first = p.at;
    while (first > 0 && curve[first - 1] >= p.value / 2) first--;
    out.push_back(frames[first].time);
  }
  return out;
}

// ---- matching ----

// The signed distance from t to the nearest onset (positive: t is later).
double offset(const std::vector<double> &sorted, double t) {
  auto after = std::lower_bound(sorted.begin(), sorted.end(), t);
  double best = 1e9;
  if (after != sorted.end()) best = t - *after;
  if (after != sorted.begin() && std::abs(t - *(after - 1)) < std::abs(best)) best = t - *(after - 1);
  return best;
}

std::string ms(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.1f ms", seconds * 1000);
  return text;
}

// ---- the command line ----

std::vector<double> numbers(const std::string &text, char separator) {
  std::vector<double> out;
  size_t at = 0;
  for (;;) {
    size_t end = text.find(separator, at);
    std::string part = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    char *rest = nullptr;
    double v = std::strtod(part.c_str(), &rest);
    if (part.empty() || *rest || !std::isfinite(v)) return {};
    out.push_back(v);
    if (end == std::string::npos) return out;
    at = end + 1;
  }
}

// "SCENE:X,Y,W,H", or false.
bool parseRegion(const std::string &text, Region &r) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  std::vector<double> scene = numbers(text.substr(0, colon), ','), box = numbers(text.substr(colon + 1), ',');
  if (scene.size() != 1 || box.size() != 4) return false;
  for (double v : box)
    if (v != std::floor(v) || v < 0 || v > 1e5) return false;
  r = {int(scene[0]), int(box[0]), int(box[1]), int(box[2]), int(box[3])};
  return r.w > 0 && r.h > 0 && double(r.scene) == scene[0];
}

const char *const usageText =
    "usage: glarn-sync RECORDING [--window MS] [--region SCENE:X,Y,W,H]... [--scenes START,...,END]\n"
    "                  [--start SECONDS] [--onset-threshold F] [--hit-threshold F] [--least LEVELS]\n"
    "                  [--list]\n";
const char *const detailsText =
    "\nMeasures how close the picture's hits lie to the music's onsets in a recording of a play with\n"
    "its sound (the show's capture, or a screen-and-sink recording). Onsets are peaks of the sound's\n"
    "spectral flux; hits are peaks of the mean change of brightness from one frame to the next, seen\n"
    "in blocks of 32 x 32 pixels (cuts, flashes, pulses; not grain or static), each counted from the\n"
    "first frame of its rise. For each scene it prints its onsets and hits, how many hits lie within\n"
    "the window of an onset, and the median and worst offset of a hit from its nearest onset\n"
    "(positive: the picture is late).\n"
    "\n"
    "  --window MS            the window, 40 ms by default\n"
    "  --region SCENE:X,Y,W,H measure only this rectangle of the scene's frames (pixels of the\n"
    "                         recording from its top left); SCENE is the scene's number\n"
    "  --scenes START,...,END the scenes' starts and the last one's end in show time, numbered\n"
    "                         from 1 (by default the show's eight scenes at their nominal starts)\n"
    "  --start SECONDS        show time 0 in seconds of the recording (by default its first sample\n"
    "                         that is not silence: the soundtrack's first)\n"
    "  --onset-threshold F    an onset's flux is at least F times its mean within 0.25 s (2)\n"
    "  --hit-threshold F      a hit's change is at least F times its mean within 0.5 s (2)\n"
    "  --least LEVELS         and at least LEVELS of 255 (1)\n"
    "  --list                 every hit with its offset, and the onsets, before the table\n";

double number(const cli::CommandLine &line, const char *option, double fallback, double low) {
  const std::string *text = line.value(option);
  if (!text) return fallback;
  std::vector<double> v = numbers(*text, ',');
  if (v.size() != 1 || v[0] < low) std::exit(cli::usage(std::string("bad ") + option + " " + *text));
  return v[0];
}

}  // namespace

const cli::Tool cli::tool{"glarn-sync", usageText, detailsText};

int main(int argc, char **argv) {
  cli::CommandLine line = cli::read(argc, argv, {"--list"},
                                    {"--window", "--region", "--scenes", "--start", "--onset-threshold",
                                     "--hit-threshold", "--least"});
  if (line.operands.size() != 1) return cli::usage();
  const std::string path = line.operands[0];
  const double window = number(line, "--window", 40, 0) / 1000;
  const double onsetFactor = number(line, "--onset-threshold", 2, 0), hitFactor = number(line, "--hit-threshold", 2, 0);
  const double least = number(line, "--least", 1, 0);

  std::vector<Region> regions;
  for (const auto &[option, value] : line.options)
    if (option == "--region") {
      Region r;
      if (!parseRegion(value, r)) return cli::usage("bad --region " + value);
      regions.push_back(r);
    }
  auto regionOf = [&](int number) -> const Region * {
    for (const Region &r : regions)
      if (r.scene == number) return &r;
    return nullptr;
  };
  std::vector<Scene> scenes;
  if (const std::string *text = line.value("--scenes")) {
    std::vector<double> bounds = numbers(*text, ',');
    if (bounds.size() < 2 || !std::is_sorted(bounds.begin(), bounds.end()))
      return cli::usage("bad --scenes " + *text);
    for (size_t k = 0; k + 1 < bounds.size(); k++)
      scenes.push_back({int(k + 1), bounds[k], bounds[k + 1], regionOf(int(k + 1))});
  } else {
    for (int p = 0; p < 8; p++) {
      const int number = showtime::scenes()[size_t(p)].number;
      scenes.push_back({number, showtime::sceneStart(p), showtime::sceneStart(p + 1), regionOf(number)});
    }
  }

  try {
    av_log_set_level(AV_LOG_ERROR);
    const Sound sound = readSound(path);
    const double zero = line.has("--start") ? number(line, "--start", 0, -1e9) : sound.start + firstSound(sound);
    std::vector<double> music;
    for (double t : onsets(sound, onsetFactor)) music.push_back(sound.start + t - zero);
    const std::vector<double> picture = hits(changes(path, zero, scenes), hitFactor, least);

    if (line.has("--list")) {
      for (double t : music) std::printf("onset %9.4f s\n", t);
      for (double t : picture) std::printf("hit   %9.4f s  %s\n", t, ms(offset(music, t)).c_str());
    }
    std::printf("show time 0 at %.4f s of the recording\n", zero);
    std::printf("scene      from        to  onsets  hits  within %.0f ms   median     worst\n", window * 1000);
    size_t total = 0, within = 0;
    for (const Scene &s : scenes) {
      std::vector<double> offsets;
      for (double t : picture)
        if (t >= s.from && t < s.to) offsets.push_back(offset(music, t));
      const auto heard = std::count_if(music.begin(), music.end(), [&](double t) { return t >= s.from && t < s.to; });
      const auto near = size_t(std::count_if(offsets.begin(), offsets.end(), [&](double o) { return std::abs(o) <= window; }));
      total += offsets.size(), within += near;
      std::printf("%5d  %8.3f  %8.3f  %6ld  %4zu  %4zu of %-4zu", s.number, s.from, s.to, long(heard), offsets.size(), near,
                  offsets.size());
      if (!offsets.empty()) {
        std::vector<double> sorted = offsets;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
        const double worst = *std::max_element(offsets.begin(), offsets.end(),
                                               [](double a, double b) { return std::abs(a) < std::abs(b); });
        std::printf("  %9s  %9s", ms(median).c_str(), ms(worst).c_str());
      }
      std::printf("%s\n", s.region ? "  (region)" : "");
    }
    if (within == total) std::printf("all %zu hits within %.0f ms of an onset\n", total, window * 1000);
    else std::printf("%zu of %zu hits more than %.0f ms from an onset\n", total - within, total, window * 1000);
  } catch (const Failure &f) {
    return cli::failure(f.text);
  }
  return 0;
}
