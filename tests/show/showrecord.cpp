// Recording tables for the show's test programs, which link the system's libraries unchanged:
// the linker hands getInterfaces these wrappers in place of the libraries' own
// <library>_getInterface, each returning a copy of the library's table in which a few slots
// record and then call the library's own function. With the show's program entry (core/main.cpp)
// this plays exactly what vortax plays.
//
// On stdout, one line each as it happens:
//   load total T setup T archive T pictures T designs T scenes T uploads T loadscreen T
//        soundtrack T pause T other T bar P (milliseconds from the process start to the first scene
//        frame; P the loading bar's progress when loading ended, uploads against its length)
//   start I CLOCK RSS LIVE             (scene I of the play order begins at stream time CLOCK)
//   end I TIME LAST FRAMES WALL RSS LIVE ORIGIN
//                                      (it ended at scene time TIME; LAST is the time of its last
//                                       presented frame; FRAMES frames in WALL seconds; ORIGIN the
//                                       stream time of its clock's 0, as its first frame drew)
//   stop CLOCK RSS                      (the soundtrack is stopped at stream time CLOCK)
// RSS in kB; LIVE the GL objects alive (textures, lists, framebuffers, renderbuffers) when the GL
// counting library is preloaded, else -1.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <vector>

#include "archive/file.h"
#include "core/system.h"
#include "core/video.h"
#include "engine/engine.h"
#include "kplash/kplash.h"
#include "media/image.h"
#include "render/k3d.h"
#include "show/timeline.h"
#include "sound/ssab.h"
#include "sound/vorbis.h"
#include "tests/show/showplay.h"

namespace {

// Seconds since boot, the clock of the process's own start time.
double now() {
  timespec t;
  clock_gettime(CLOCK_BOOTTIME, &t);
  return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

double processStart() {
  FILE *f = std::fopen("/proc/self/stat", "r");
  unsigned long long ticks = 0;
  if (f) {
    // Field 22 is the start time in clock ticks since boot; field 2 may hold spaces, so skip
    // past its closing parenthesis.
    int c;
    while ((c = std::fgetc(f)) != EOF && c != ')') {
    }
    for (int field = 3; field < 22; field++)
      if (std::fscanf(f, " %*s") != 0) break;
    if (std::fscanf(f, " %llu", &ticks) != 1) ticks = 0;
    std::fclose(f);
  }
  return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

long rssKb() {
  FILE *f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long liveGlObjects() {
  using Live = long (*)();
  static Live live = reinterpret_cast<Live>(dlsym(RTLD_DEFAULT, "glcount_live"));
  return live ? live() : -1;
}

// ---- time spent loading, each call charged to the innermost kind it runs in ----

enum Kind { ARCHIVE, PICTURES, DESIGNS, SCENES, UPLOADS, LOADSCREEN, SOUNDTRACK, KINDS };
const char *const kindNames[KINDS] = {"archive", "pictures", "designs", "scenes", "uploads", "loadscreen", "soundtrack"};

struct Open {
  Kind kind;
  double start, inner;
};
std::vector<Open> open;
double spent[KINDS];
bool loading = true;  // until the soundtrack is opened
double modeSet, lastLoadEnd, pauseTime;

void enter(Kind kind) {
  if (loading) open.push_back({kind, now(), 0});
}
void leave() {
  if (!loading || open.empty()) return;
  Open o = open.back();
  open.pop_back();
  double t = now(), elapsed = t - o.start;
  spent[o.kind] += elapsed - o.inner;
  if (!open.empty()) open.back().inner += elapsed;
  lastLoadEnd = t;
}
template <class R, class... A>
R timed(Kind kind, R (*f)(A...), A... a) {
  enter(kind);
  if constexpr (std::is_void_v<R>) {
    f(a...);
    leave();
  } else {
    R r = f(a...);
    leave();
    return r;
  }
}

// ---- the scenes on the stream clock ----

ssab_streamt *stream;
int scene = -1;            // index in the play order of the scene running, -1 before the first
bool sceneOpen = false;    // a scene has begun and not yet ended
float sceneOrigin, lastPresented;
long frames;
double sceneWall;
bool firstFrameSeen;

// The scene loop reads the clock once as a scene begins and once after each presented frame; a
// reading that follows another with no frame between is the start of the next scene, and the one
// before it the time at which the ending scene's end test held.
bool presentedSinceReading = true;
float lastClock;

void endScene(float clock) {
  std::printf("end %d %.6f %.6f %ld %.3f %ld %ld %.6f\n", scene + 1, clock - sceneOrigin, lastPresented, frames,
              now() - sceneWall, rssKb(), liveGlObjects(), sceneOrigin);
  std::fflush(stdout);
  sceneOpen = false;
}

void startScene(float clock) {
  scene++;
  sceneOpen = true;
  sceneOrigin = clock;  // until its first frame says otherwise
  lastPresented = 0;
  frames = 0;
  sceneWall = now();
  std::printf("start %d %.6f %ld %ld\n", scene + 1, clock, rssKb(), liveGlObjects());
  std::fflush(stdout);
}

}  // namespace

void showplay_printLoad() {
  double t0 = processStart(), t = now();
  double total = t - t0, setup = modeSet - t0, parts = setup + pauseTime;
  std::printf("load total %.1f setup %.1f", total * 1000, setup * 1000);
  for (int k = 0; k < KINDS; k++) {
    std::printf(" %s %.1f", kindNames[k], spent[k] * 1000);
    parts += spent[k];
  }
  std::printf(" pause %.1f other %.1f bar %.3f\n", pauseTime * 1000, (total - parts) * 1000, main_loadingProgress());
  std::fflush(stdout);
}

namespace {

// ---- the recording slots ----

const SsabInterface *realSsab;
SsabInterface ssab;
ssab_streamt *startStream(vorbis_streamt *v) {
  ssab_streamt *s = timed(SOUNDTRACK, realSsab->startStream, v);
  loading = false;
  stream = s;
  return s;
}
float getStreamTime(ssab_streamt *s) {
  float clock = realSsab->getStreamTime(s);
  if (s == stream) {
    if (!presentedSinceReading && sceneOpen) {
      endScene(lastClock);
      startScene(clock);
    } else if (!sceneOpen) {
      startScene(clock);
    }
    presentedSinceReading = false;
    lastClock = clock;
  }
  return clock;
}
void stopStream(ssab_streamt *s) {
  float clock = realSsab->getStreamTime(s);
  if (sceneOpen) endScene(lastClock);
  std::printf("stop %.6f %ld\n", clock, rssKb());
  std::fflush(stdout);
  realSsab->stopStream(s);
}

const VideoInterface *realVideo;
VideoInterface video;
void showFrame() {
  if (loading) {
    enter(LOADSCREEN);
    realVideo->showFrame();
    leave();
    return;
  }
  if (stream && sceneOpen) {
    // The frame drew at the scene time the loop set from the last reading.
    if (frames == 0) sceneOrigin = lastClock - interfaces.time;
    lastPresented = interfaces.time;
    frames++;
    presentedSinceReading = true;
  }
  realVideo->showFrame();
  if (stream && !firstFrameSeen) {
    firstFrameSeen = true;
    showplay_printLoad();
  }
}

const K3dInterface *realK3d;
K3dInterface k3d;
void addTexture(imaget *image, int mipmap) { timed(UPLOADS, realK3d->AddTexture, image, mipmap); }

int setMode(int width, int height, int bpp, int fullscreen, int rendererDepth) {
  int result = realVideo->setMode(width, height, bpp, fullscreen, rendererDepth);
  realK3d = interfaces.k3d;
  k3d = *realK3d;
  k3d.AddTexture = addTexture;
  interfaces.k3d = &k3d;
  modeSet = now();
  return result;
}

const FileInterface *realFile;
FileInterface file;
int32_t loadFile(const char *name, uint8_t *dest) { return timed(ARCHIVE, realFile->loadFile, name, dest); }
int32_t loadFileToTemp(const char *name) { return timed(ARCHIVE, realFile->loadFileToTemp, name); }

const ImageInterface *realImage;
ImageInterface image;
void loadImage(const char *name, imaget *i) { timed(PICTURES, realImage->loadImage, name, i); }

const KplashInterface *realKplash;
KplashInterface kplash;
designt *loadDZN(const char *name) { return timed(DESIGNS, realKplash->loadDZN, name); }
void prepareDZN(designt *d) { timed(DESIGNS, realKplash->prepareDZN, d); }
int showDZN(designt *d, float frame) {
  if (!loading) return realKplash->showDZN(d, frame);
  return timed(LOADSCREEN, realKplash->showDZN, d, frame);
}

const EngineInterface *realEngine;
EngineInterface engine;
scenet *loadK3d(const char *name) { return timed(SCENES, realEngine->loadK3d, name); }
void initScene(scenet *s) { timed(SCENES, realEngine->initScene, s); }

const VorbisInterface *realVorbis;
VorbisInterface vorbis;
vorbis_streamt *initStream(const char *name) {
  pauseTime = now() - lastLoadEnd;
  return timed(SOUNDTRACK, realVorbis->initStream, name);
}

}  // namespace

// The linker's --wrap names for the libraries' getInterface functions.
extern "C" {
const SsabInterface *__real__Z17ssab_getInterfacev();
const VideoInterface *__real__Z18video_getInterfacev();
const FileInterface *__real__Z17file_getInterfacev();
const ImageInterface *__real__Z18image_getInterfacev();
const KplashInterface *__real__Z19kplash_getInterfacev();
const EngineInterface *__real__Z19engine_getInterfacev();
const VorbisInterface *__real__Z19vorbis_getInterfacev();

const SsabInterface *__wrap__Z17ssab_getInterfacev() {
  realSsab = __real__Z17ssab_getInterfacev();
  ssab = *realSsab;
  ssab.startStream = startStream;
  ssab.getStreamTime = getStreamTime;
  ssab.stopStream = stopStream;
  return &ssab;
}
const VideoInterface *__wrap__Z18video_getInterfacev() {
  realVideo = __real__Z18video_getInterfacev();
  video = *realVideo;
  video.setMode = setMode;
  video.showFrame = showFrame;
  return &video;
}
const FileInterface *__wrap__Z17file_getInterfacev() {
  realFile = __real__Z17file_getInterfacev();
  file = *realFile;
  file.loadFile = loadFile;
  file.loadFileToTemp = loadFileToTemp;
  return &file;
}
const ImageInterface *__wrap__Z18image_getInterfacev() {
  realImage = __real__Z18image_getInterfacev();
  image = *realImage;
  image.loadImage = loadImage;
  return &image;
}
const KplashInterface *__wrap__Z19kplash_getInterfacev() {
  realKplash = __real__Z19kplash_getInterfacev();
  kplash = *realKplash;
  kplash.loadDZN = loadDZN;
  kplash.prepareDZN = prepareDZN;
  kplash.showDZN = showDZN;
  return &kplash;
}
const EngineInterface *__wrap__Z19engine_getInterfacev() {
  realEngine = __real__Z19engine_getInterfacev();
  engine = *realEngine;
  engine.loadK3d = loadK3d;
  engine.initScene = initScene;
  return &engine;
}
const VorbisInterface *__wrap__Z19vorbis_getInterfacev() {
  realVorbis = __real__Z19vorbis_getInterfacev();
  vorbis = *realVorbis;
  vorbis.initStream = initStream;
  return &vorbis;
}
}
