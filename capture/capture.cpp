// The show recording itself. Once the capture begins, the platform draws offscreen and hands each
// presented frame here; the capture clock is the number of frames made so far, divided by their
// rate: the platform's tick count and sleeps follow it (the loading screen's animation, the pause
// before the soundtrack), and the sound output plays silently, its stream clock counting the
// frames of sound taken here for each frame. So every frame is drawn, and the show's scripts run
// as they do on the screen. The frames within the chosen span of show time are read back, scaled
// to the capture's size, and handed with their sound to the encoder.
#include "capture/capture.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "archive/file.h"
#include "capture/encoder.h"
#include "core/memsys.h"
#include "core/system.h"
#include "platform/platform.h"
#include "sound/ssab.h"

namespace {

constexpr int FRAME_WIDTH = 640, FRAME_HEIGHT = 480;
// The rate the system plays its soundtrack at, where the soundtrack does not say its own.
constexpr int32_t SYSTEM_RATE = 44100;
constexpr uint32_t MAX_RATE = 768000;  // beyond it a header's rate is taken as damaged
// The show's H.264 quality: low enough that its dark gradients keep their steps.
constexpr int DEFAULT_QUALITY = 16;
constexpr double PROGRESS_SECONDS = 0.25, SPEED_SECONDS = 2;

using Clock = std::chrono::steady_clock;
double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

CaptureOptions options;
int width, height;
int32_t rate = SYSTEM_RATE;
int64_t soundLength = 0;  // the soundtrack's frames of sound; 0 when not known

int64_t frames = 0;         // frames of the capture clock made so far
int64_t streamFrame = -1;   // the frame at which the soundtrack started, -1 before
int64_t fromFrame = 0, toFrame = INT64_MAX;  // the recorded span, in frames from the soundtrack's start
int64_t written = 0, soundWritten = 0;
bool spanOver = false;  // the span has been recorded, or cannot be: the show is asked to end
bool pausing = false;
int scene = 0;          // scenes begun, counted in the order they play
float sceneTime = 0;
std::vector<int16_t> sound;

Clock::time_point started, lastPresent, lastProgress, speedStart;
int64_t speedFrames = 0;
double speed = 0;  // frames a second over the last few seconds
double drawing = 0, reading = 0;
bool progressShown = false;

// The first frame of sound of frame k of the capture clock: the soundtrack's first frame of sound
// lies at the first of the frame where it starts.
int64_t soundAt(int64_t k) { return k * rate / options.fps; }

bool recording(int64_t k) {
  if (spanOver) return false;
  if (streamFrame < 0) return options.from < 0;
  int64_t show = k - streamFrame;
  return show >= fromFrame && show < toFrame;
}

// m:ss.ss, or m:ss without the hundredths.
std::string clockText(double seconds, bool hundredths = true) {
  char text[32];
  int minutes = int(seconds / 60);
  if (hundredths) std::snprintf(text, sizeof text, "%d:%05.2f", minutes, seconds - 60.0 * minutes);
  else std::snprintf(text, sizeof text, "%d:%02d", minutes, int(seconds) % 60);
  return text;
}

// Frames the capture is still to make: to the end of the span, or of the soundtrack, after the
// pause of a second still to come.
int64_t framesLeft() {
  int64_t start = streamFrame >= 0 ? streamFrame : frames + options.fps;
  int64_t end = toFrame;
  if (end == INT64_MAX) {
    if (!soundLength) return -1;
    end = soundLength * options.fps / rate;
  }
  return std::max<int64_t>(0, start + end - frames);
}

void showProgress() {
  if (!isatty(2) || since(lastProgress) < PROGRESS_SECONDS) return;
  lastProgress = Clock::now();
  // The speed of the last few seconds: the loading screen's frames are quicker than the scenes'.
  if (speed == 0 || since(speedStart) >= SPEED_SECONDS) {
    speed = (frames - speedFrames) / std::max(since(speedStart), 1e-6);
    speedStart = lastProgress;
    speedFrames = frames;
  }
  std::string where = streamFrame < 0 ? (pausing ? "pause" : "loading") : "scene " + std::to_string(scene);
  std::string show = streamFrame < 0 ? "-" : clockText(double(frames - streamFrame) / options.fps);
  int64_t left = framesLeft();
  std::string remaining = left < 0 || speed <= 0 ? "" : ", about " + clockText(left / speed, false) + " left";
  std::fprintf(stderr, "\r%s, show time %s, %.1f frames a second%s\033[K", where.c_str(), show.c_str(), speed,
               remaining.c_str());
  progressShown = true;
}

// One frame of the capture clock: the frame last presented, with its frame of sound.
void makeFrame() {
  const int64_t k = frames;
  if (streamFrame < 0 && interfaces.ssab->takeSound(nullptr, 0) > 0) streamFrame = k;
  if (streamFrame >= 0 && (scene == 0 || interfaces.time < sceneTime)) scene++;
  sceneTime = interfaces.time;
  const int n = int(soundAt(k + 1) - soundAt(k));
  sound.resize(size_t(2 * n));
  interfaces.ssab->takeSound(sound.data(), n);
  bool over = streamFrame >= 0 && k + 1 - streamFrame >= toFrame;
  if (recording(k)) {
    if (uint8_t *pixels = encoder_nextFrame()) {
      Clock::time_point start = Clock::now();
      plat_offscreenRead(width, height, pixels);
      reading += since(start);
      encoder_submit(sound.data(), n);
      written++;
      soundWritten += n;
    } else {
      over = true;  // the file cannot be written: the failure is reported at the end
    }
  }
  frames++;
  if (over && !spanOver) {
    spanOver = true;
    plat_postQuit();  // the show ends as when its window is closed
  }
  showProgress();
}

void present(void *) {
  drawing += since(lastPresent);
  makeFrame();
  lastPresent = Clock::now();
}

uint32_t tickCount(void *) { return uint32_t(frames * 1000 / options.fps); }

// What the screen shows while the show sleeps: the frame last presented, for that long.
void sleep(void *, uint32_t milliseconds) {
  const uint32_t end = tickCount(nullptr) + milliseconds;
  pausing = true;
  while (tickCount(nullptr) < end) makeFrame();
  pausing = false;
  lastPresent = Clock::now();
}

void close(void *) {
  char error[512];
  if (progressShown) std::fputs("\r\033[K", stderr);
  // The show may end from its loading screen, where it ends the process as a success at once.
  if (!encoder_finish(error, sizeof error)) {
    std::fprintf(stderr, "vortax: %s\n", error);
    std::exit(1);
  }
  const double wall = std::max(since(started), 1e-6);
  const EncoderTimes times = encoder_times();
  std::printf("vortax: wrote %s: %lld frames of %d x %d at %d a second (%s), sound %s at %d Hz, %.1f MB; "
              "%s at %.1f frames a second (drawing %.0f %%, read-back %.0f %%, waiting for the encoder %.0f %%; "
              "encoder busy %.0f %%)\n",
              options.path, static_cast<long long>(written), width, height, options.fps,
              clockText(double(written) / options.fps).c_str(), clockText(double(soundWritten) / rate).c_str(),
              int(rate), double(times.bytes) / 1e6, clockText(wall).c_str(), frames / wall, 100 * drawing / wall,
              100 * reading / wall, 100 * times.waiting / wall, 100 * times.encoding / wall);
  std::fflush(stdout);
}

const PlatOffscreenClient client{present, tickCount, sleep, close, nullptr};

int usage(const char *text) {
  std::fprintf(stderr, "vortax: %s (try 'vortax --help')\n", text);
  return 2;
}

bool endsWith(const char *text, const char *end) {
  size_t n = std::strlen(text), m = std::strlen(end);
  return n >= m && strcasecmp(text + n - m, end) == 0;
}

// A number that is the whole argument and lies within [low, high].
bool number(const char *text, double low, double high, bool whole, double *out) {
  char *end;
  double v = std::strtod(text, &end);
  if (end == text || *end || !std::isfinite(v) || v < low || v > high || (whole && v != std::floor(v))) return false;
  *out = v;
  return true;
}

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

}  // namespace

int capture_parseOption(int argc, char **argv, int *i, CaptureOptions *o) {
  struct Option {
    const char *name;
    double low, high;
    bool whole;
    const char *value;  // what it takes, for the message; null: no value
  };
  static const Option table[] = {
      {"--capture", 0, 0, false, "a file"},
      {"--fps", 1, 240, true, "a whole number of frames a second from 1 to 240"},
      {"--scale", 1, 8, true, "a whole number from 1 to 8"},
      {"--quality", 0, 51, true, "a constant rate factor from 0 to 51"},
      {"--from", 0, 1e6, false, "seconds of show time, 0 or more"},
      {"--to", 0, 1e6, false, "seconds of show time, 0 or more"},
      {"--lossless", 0, 0, false, nullptr},
  };
  const char *arg = argv[*i];
  for (const Option &option : table) {
    if (std::strcmp(arg, option.name) != 0) continue;
    o->given = true;
    if (!option.value) {
      o->lossless = true;
      return 1;
    }
    std::string message = std::string(option.name) + " takes " + option.value;
    if (*i + 1 >= argc) return usage(message.c_str()), -1;
    const char *value = argv[++*i];
    const ptrdiff_t which = &option - table;
    if (which == 0) {
      o->path = value;
      return 1;
    }
    double v;
    if (!number(value, option.low, option.high, option.whole, &v)) return usage((message + ", not '" + value + "'").c_str()), -1;
    switch (which) {
      case 1: o->fps = int(v); break;
      case 2: o->scale = int(v); break;
      case 3: o->quality = int(v); break;
      case 4: o->from = v; break;
      case 5: o->to = v; break;
    }
    return 1;
  }
  return 0;
}

int capture_begin(const CaptureOptions *o) {
  options = *o;
  if (!options.path) return usage("the capture options go with --capture OUT.mp4|OUT.mkv");
  const bool matroska = endsWith(options.path, ".mkv");
  if (!matroska && !endsWith(options.path, ".mp4"))
    return usage((std::string("the capture is written to an .mp4 or .mkv file, not '") + options.path + "'").c_str());
  if (options.lossless && !matroska) return usage("--lossless writes Matroska: give an .mkv file");
  if (options.lossless && options.quality >= 0) return usage("--quality is for H.264, not --lossless");
  if (options.to >= 0 && options.to <= std::max(options.from, 0.0)) return usage("--to must come after --from");
  if (options.quality < 0) options.quality = DEFAULT_QUALITY;
  width = FRAME_WIDTH * options.scale;
  height = FRAME_HEIGHT * options.scale;
  if (options.from >= 0) fromFrame = int64_t(std::ceil(options.from * options.fps - 1e-6));
  if (options.to >= 0) toFrame = int64_t(std::ceil(options.to * options.fps - 1e-6));

  // A capture runs unattended: the system's message boxes become lines on stderr.
  setenv("GLARN_MESSAGEBOX", "stderr", 1);
  if (!plat_useOffscreen(&client)) {
    std::fprintf(stderr, "vortax: no OpenGL context for the capture: %s\n", plat_offscreenError());
    return 1;
  }
  char error[512];
  if (!encoder_open({options.path, width, height, options.fps, options.lossless, options.quality}, error, sizeof error)) {
    std::fprintf(stderr, "vortax: %s\n", error);
    return 1;
  }
  started = lastPresent = speedStart = Clock::now();
  return 0;
}

// The rate from the Vorbis identification header at the start of the first page, the length from
// the last page's granule position.
int capture_prepare(const char *soundtrack) {
  const int32_t size = interfaces.file->loadFileToTemp(soundtrack);
  const uint8_t *data = interfaces.mem->temparea;
  if (size > 27 && std::memcmp(data, "OggS", 4) == 0) {
    const int32_t at = 27 + data[26];
    const uint8_t *header = data + at;
    if (at + 16 <= size && header[0] == 1 && std::memcmp(header + 1, "vorbis", 6) == 0 && le32(header + 12) > 0 &&
        le32(header + 12) <= MAX_RATE)
      rate = int32_t(le32(header + 12));
    for (int32_t at = size - 27; at >= 0; at--)
      if (const uint8_t *page = data + at; std::memcmp(page, "OggS", 4) == 0) {
        const int64_t granule = int64_t(le32(page + 6) | uint64_t(le32(page + 10)) << 32);
        if (granule > 0) soundLength = granule;
        break;
      }
  }
  char error[512];
  if (!encoder_start(rate, error, sizeof error)) {
    std::fprintf(stderr, "vortax: %s\n", error);
    return 1;
  }
  return 0;
}

