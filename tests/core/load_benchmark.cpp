// The show's whole loading on its own data, against the sum of its decoders' own times on the
// same files. The program carries the show's data archive (packed as the show is) and runs the
// show's start-up and loading: the container opened, the loading screen, every scene's files
// unpacked, decoded and uploaded. Then, with the display still up, it times the decoders alone on
// every file that loading requested, in the same order: the container's opening (unscrambling
// and prefix check), each member's extraction, each JPEG's decoding, and the decoding of each
// design's bitmaps (libjpeg for JPEG bitmaps, zlib's inflate for lossless ones and alpha
// planes). The loading is split into the start-up (registry, heaps, container, window, sound
// output), the loading screen's frames (one clear, one design frame and one present per uploaded
// texture, drawn by the OpenGL driver) and the rest, the loading work proper. After the loading it
// goes on as the program entry does, to the first presented frame of scene 1: the temporary heap
// released, the pause of 1000 ms, the soundtrack unpacked, opened and started. For the driver's
// share, it presents as many frames as the loading screen did with nothing drawn but the clears.
// Each figure is the median of ROUNDS fresh processes (default 7). Run under a display:
// core_load_benchmark [ROUNDS]
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/container.h"
#include "archive/file.h"
#include "core/memsys.h"
#include "core/system.h"
#include "core/video.h"
#include "kplash/dzn.h"
#include "kplash/kplash.h"
#include "media/image.h"
#include "platform/platform.h"
#include "render/k3d.h"
#include "show/scenes.h"
#include "show/timeline.h"
#include "sound/ssab.h"
#include "sound/vorbis.h"

namespace {

using Clock = std::chrono::steady_clock;
double millisecondsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The files loading asks for, in order, seen through the file interface.
std::vector<std::string> requested;
const FileInterface *realFile;
int32_t spyLoadFile(const char *name, uint8_t *dest) {
  requested.push_back(name);
  return realFile->loadFile(name, dest);
}
int32_t spyLoadFileToTemp(const char *name) {
  requested.push_back(name);
  return realFile->loadFileToTemp(name);
}

// Time spent drawing and presenting the loading screen's frames, seen through the tables it
// draws with.
double screenMs;
const VideoInterface *realVideo;
const K3dInterface *realK3d;
const KplashInterface *realKplash;
template <class F>
auto timedScreen(F f) {
  auto t = Clock::now();
  f();
  screenMs += millisecondsSince(t);
}
void spyShowFrame() { timedScreen(realVideo->showFrame); }
void spyClearBuffer() { timedScreen(realK3d->ClearBuffer); }
void spyClearZBuffer() { timedScreen(realK3d->ClearZBuffer); }
int spyShowDZN(designt *design, float frame) {
  int over = 0;
  timedScreen([&] { over = realKplash->showDZN(design, frame); });
  return over;
}

// After the loading: the first frame that a scene presents ends the show. The table wrapped is
// the one that loading left, which the effects plug-in may have wrapped in turn.
constexpr double pauseMs = 1000;  // the program entry's pause before the soundtrack starts
const VideoInterface *scenesVideo;
Clock::time_point firstFrameAt;
bool firstFramePresented;
void spyFirstFrame() {
  scenesVideo->showFrame();
  if (!firstFramePresented) firstFrameAt = Clock::now();
  firstFramePresented = true;
}
int spyDone() { return firstFramePresented || scenesVideo->done(); }

bool hasExtension(const std::string &name, const char *extension) {
  std::string tail = name.size() >= 4 ? name.substr(name.size() - 4) : "";
  for (char &c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
  return tail == extension;
}

// Milliseconds that libjpeg takes to decode a JPEG stream through the image system.
double timeJpeg(Interfaces *system, uint8_t *stream, int32_t size) {
  imaget image{};
  image.raw = stream;
  image.size = size;
  auto t = Clock::now();
  system->image->parseJPEG(&image);
  double ms = millisecondsSince(t);
  system->tmem->free();
  system->tmem->init(20000000);
  return ms;
}

// Milliseconds that zlib's inflate takes to decode a whole stream: at most a 1024 x 1024
// bitmap's pixels and its palette.
double timeInflate(const uint8_t *stream, int64_t size) {
  static std::vector<uint8_t> out((4 << 20) + 1024);
  if (size <= 0) return 0;
  auto t = Clock::now();
  z_stream zs{};
  zs.next_in = const_cast<uint8_t *>(stream);
  zs.avail_in = uInt(size);
  zs.next_out = out.data();
  zs.avail_out = uInt(out.size());
  if (inflateInit(&zs) == Z_OK) {
    inflate(&zs, Z_FINISH);
    inflateEnd(&zs);
  }
  return millisecondsSince(t);
}

// Milliseconds that decoding a loaded (not prepared) design's bitmaps takes.
double timeBitmaps(Interfaces *system, const designt *design) {
  double ms = 0;
  for (int32_t i = 0; i < design->numBitmaps; i++) {
    const imaget *bitmap = design->bitmaps[i];
    uint8_t *data = bitmap->raw.get();
    int32_t size = bitmap->size;
    if (bitmap->flags == dzn::BITMAP_JPEG) ms += timeJpeg(system, data, size);
    if (bitmap->flags == dzn::BITMAP_JPEG_ALPHA && size >= 4) {
      uint32_t jpegLength;
      std::memcpy(&jpegLength, data, 4);
      if (jpegLength > uint32_t(size - 4)) continue;
      ms += timeJpeg(system, data + 4, int32_t(jpegLength));
      ms += timeInflate(data + 4 + jpegLength, int64_t(size) - 4 - jpegLength);
    }
    if ((bitmap->flags == dzn::BITMAP_LOSSLESS || bitmap->flags == dzn::BITMAP_LOSSLESS_ALPHA) && size >= 6)
      ms += data[0] == dzn::PIXELS_PALETTE ? timeInflate(data + 6, size - 6) : timeInflate(data + 5, size - 5);
  }
  return ms;
}

int loadOnce() {
  auto t0 = Clock::now();
  static uint8_t fileArgument[16];
  initParamst params{20000000, 20000000, fileArgument};
  Interfaces *system = initSystem(&params);
  double opened = millisecondsSince(t0);
  realFile = system->file;
  static FileInterface spy = *realFile;
  spy.loadFile = spyLoadFile;
  spy.loadFileToTemp = spyLoadFileToTemp;
  system->file = &spy;
  system->video->setMode(640, 480, 32, 0, 32);
  system->video->setCaption("_vORTAX");
  double started = millisecondsSince(t0);
  realVideo = system->video;
  realK3d = system->k3d;
  realKplash = system->kplash;
  static VideoInterface video = *realVideo;
  static K3dInterface k3d = *realK3d;
  static KplashInterface kplash = *realKplash;
  video.showFrame = spyShowFrame;
  k3d.ClearBuffer = spyClearBuffer;
  k3d.ClearZBuffer = spyClearZBuffer;
  kplash.showDZN = spyShowDZN;
  system->video = &video;
  system->k3d = &k3d;
  system->kplash = &kplash;
  main_initLoading();
  main_initScenes();
  main_freeLoading();
  double loaded = millisecondsSince(t0);
  unsigned frames = plat_framesPresented(system->video->getHWND());
  const double screen = screenMs;
  const size_t loadingFiles = requested.size();

  // The rest of the program entry, to the first scene frame; the file spy stays, so the
  // soundtrack's member follows loading's files.
  scenesVideo = system->video;
  static VideoInterface firstFrameVideo = *scenesVideo;
  firstFrameVideo.showFrame = spyFirstFrame;
  firstFrameVideo.done = spyDone;
  system->video = &firstFrameVideo;
  system->tmem->free();
  plat_sleep(unsigned(pauseMs));
  vorbis_streamt *stream = system->vorbis->initStream("mirovanet.ogg");
  soundStream = system->ssab->startStream(stream);
  main_playScenes();
  system->ssab->stopStream(soundStream);
  system->vorbis->closeStream(stream);
  if (!firstFramePresented) return 1;
  double firstFrame = std::chrono::duration<double, std::milli>(firstFrameAt - t0).count();
  system->file = realFile;
  system->video = realVideo;
  system->k3d = realK3d;
  system->kplash = realKplash;

  // The decoders alone on the same files, the temporary heap set up again.
  system->tmem->init(20000000);
  auto t1 = Clock::now();
  if (!InitURARLibFile(plat_executablePath())) return 1;
  double container = millisecondsSince(t1), extraction = 0, jpeg = 0, bitmaps = 0, soundtrack = 0;
  for (size_t i = 0; i < requested.size(); i++) {
    const std::string &name = requested[i];
    auto t = Clock::now();
    int32_t size = system->file->loadFileToTemp(name.c_str());
    (i < loadingFiles ? extraction : soundtrack) += millisecondsSince(t);
    if (size <= 0) continue;
    if (hasExtension(name, ".jpg")) {
      auto *stream = static_cast<uint8_t *>(system->mem->malloc(size));
      std::memcpy(stream, system->mem->temparea, size_t(size));
      jpeg += timeJpeg(system, stream, size);
      system->mem->freeLast();
    }
    if (hasExtension(name, ".dzn")) {
      bitmaps += timeBitmaps(system, system->kplash->loadDZN(name.c_str()));
      system->mem->freeLast();
    }
  }

  // The loading screen's frames with nothing drawn but the clears.
  plat_glWaitForRefresh(system->video->getHWND(), 0);
  auto t2 = Clock::now();
  for (unsigned i = 0; i < frames; i++) {
    system->k3d->ClearBuffer();
    system->k3d->ClearZBuffer();
    system->video->showFrame();
  }
  double emptyFrames = millisecondsSince(t2);
  std::printf("%.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f %zu %u %.3f %.3f %.3f\n", loaded, opened, started, screen,
              container, extraction, jpeg, bitmaps, loadingFiles, frames, firstFrame, soundtrack, emptyFrames);
  freeSystem();
  return 0;
}

std::string runChild(const char *self) {
  std::string command = std::string("'") + self + "' --once";
  FILE *pipe = popen(command.c_str(), "r");
  char line[256] = {};
  if (!pipe || !std::fgets(line, sizeof line, pipe)) line[0] = 0;
  if (pipe) pclose(pipe);
  return line;
}

// One fresh process's figures, as loadOnce prints them, and what follows from them.
struct Round {
  double loaded, opened, started, screen, container, extraction, jpeg, bitmaps, first, soundtrack, empty;
  double work() const { return loaded - started - screen; }
  double decoders() const { return container + extraction + jpeg + bitmaps; }
};

// The median, least and greatest of a figure over the rounds, in milliseconds or as a ratio.
template <class F>
void report(const char *what, const std::vector<Round> &rounds, F figure, bool ratio = false) {
  std::vector<double> v;
  for (const Round &r : rounds) v.push_back(figure(r));
  std::sort(v.begin(), v.end());
  if (ratio)
    std::printf("%-44s median %7.2fx min %6.2fx max %6.2fx\n", what, v[v.size() / 2], v.front(), v.back());
  else
    std::printf("%-44s median %7.1f ms  min %7.1f  max %7.1f\n", what, v[v.size() / 2], v.front(), v.back());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "--once") == 0) return loadOnce();
  int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  if (rounds < 1) {
    std::fprintf(stderr, "usage: core_load_benchmark [ROUNDS]\n");
    return 2;
  }
  std::vector<Round> all;
  size_t files = 0;
  unsigned frames = 0;
  for (int i = 0; i < rounds; i++) {
    Round r;
    if (std::sscanf(runChild(argv[0]).c_str(), "%lf %lf %lf %lf %lf %lf %lf %lf %zu %u %lf %lf %lf", &r.loaded,
                    &r.opened, &r.started, &r.screen, &r.container, &r.extraction, &r.jpeg, &r.bitmaps, &files,
                    &frames, &r.first, &r.soundtrack, &r.empty) != 13) {
      std::fprintf(stderr, "core_load_benchmark: the show's loading failed (is there a display?)\n");
      return 1;
    }
    all.push_back(r);
  }
  report("start to the end of loading", all, [](const Round &r) { return r.loaded; });
  report("  start-up: heaps, container, window, sound", all, [](const Round &r) { return r.opened; });
  report("  start-up with the display mode and renderer", all, [](const Round &r) { return r.started; });
  report("  loading screen, clears, design and presents", all, [](const Round &r) { return r.screen; });
  std::printf("    frames presented by the loading screen: %u\n", frames);
  report("    the same frames with only the clears", all, [](const Round &r) { return r.empty; });
  report("  loading work (the rest)", all, [](const Round &r) { return r.work(); });
  report("start to the first scene frame", all, [](const Round &r) { return r.first; });
  std::printf("  of which the pause before the soundtrack:   %7.1f ms\n", pauseMs);
  std::printf("decoders alone on the same %zu files:\n", files);
  report("  container (unscramble, prefix check)", all, [](const Round &r) { return r.container; });
  report("  members extracted", all, [](const Round &r) { return r.extraction; });
  report("  JPEG pictures decoded", all, [](const Round &r) { return r.jpeg; });
  report("  design bitmaps decoded (JPEG, inflate)", all, [](const Round &r) { return r.bitmaps; });
  report("  sum", all, [](const Round &r) { return r.decoders(); });
  report("  and the soundtrack's member extracted", all, [](const Round &r) { return r.soundtrack; });
  report("loading / decoders, same process", all, [](const Round &r) { return r.loaded / r.decoders(); }, true);
  report("loading work / decoders, same process", all, [](const Round &r) { return r.work() / r.decoders(); }, true);
  report("first scene frame / decoders and soundtrack", all,
         [](const Round &r) { return r.first / (r.decoders() + r.soundtrack); }, true);
  report("  the same without the pause", all,
         [](const Round &r) { return (r.first - pauseMs) / (r.decoders() + r.soundtrack); }, true);
  return 0;
}
