// Each scene of the show drawn at fixed show times by the show's own libraries on its own data, in
// a 640 x 480 window: milliseconds per frame and fragments per frame for every scene, and one
// frame at each time written as a PNG, so that two builds can be compared picture by picture.
//
// The program carries the show's data archive (packed as the show is) and stands beside the
// effects plug-in. It starts the system and loads every scene as the program entry does, then
// plays each scene function in the play order on a clock of its own: the scene is walked from 0
// in steps of STEP seconds (drawn and presented, not timed), so that what the script keeps from
// frame to frame (cameras, overlays, the pulse, the fades) is what the show has at that time; at
// each of 1/8, 2/8 ... 7/8 of the scene's length it presents two frames to settle, FRAMES timed
// frames, and one more that is read back. A frame's time runs from the present of the frame
// before it to its own present (finished); its fragments are the driver's fragment-shader
// invocations over the same stretch (GL_ARB_pipeline_statistics_query, "-" without it).
//
// Run on a display, from the build folder:
//   show_scenes_benchmark [--cores N] [--frames N] [--step S] [--scene N] [--at T,...] [--write DIR]
//                         [--reference DIR]
// --cores N runs on the first N processors the process may use, with Mesa's llvmpipe drawing on
// as many threads (LP_NUM_THREADS); --scene N plays scene N alone; --at T,... draws at those
// seconds of each scene's clock (those within it) instead of the eighths; --write DIR writes
// "sceneS-MS.png" (scene S at MS milliseconds of its clock); --reference DIR gives each scene's
// PSNR against the frames of the same names there (written by another build with the same --step),
// its lowest and at the middle.
#include <GL/gl.h>
#include <GL/glext.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/memsys.h"
#include "core/system.h"
#include "core/video.h"
#include "platform/platform.h"
#include "show/scenes.h"
#include "show/timeline.h"
#include "sound/ssab.h"
#include "tests/show/png.h"
#include "tools/cli/cli.h"

const cli::Tool cli::tool{"show_scenes_benchmark",
                          "Usage: show_scenes_benchmark [--cores N] [--frames N] [--step S] [--scene N] [--at T,...] "
                          "[--write DIR] [--reference DIR]\n",
                          "Draws every scene of the show at 1/8 ... 7/8 of its length in a 640 x 480 window and\n"
                          "reports milliseconds and fragments per frame for each scene.\n"
                          "  --cores N        run on N processors, llvmpipe drawing on N threads\n"
                          "  --frames N       timed frames at each time (default 8)\n"
                          "  --step S         seconds between the untimed frames that walk up to each time; 0 walks\n"
                          "                   straight there (default 0.1)\n"
                          "  --scene N        play scene N alone\n"
                          "  --at T,...       draw at these seconds of each scene's clock instead\n"
                          "  --write DIR      write the frame at each time as DIR/sceneS-MS.png\n"
                          "  --reference DIR  PSNR of each frame against DIR's frame of the same name\n"};

namespace {

constexpr int W = 640, H = 480;
constexpr int eighths = 8;
constexpr int settleFrames = 2;

struct Scene {
  int number;
  void (*play)();
  float length;  // the scene clock at its end test
};
constexpr Scene playOrder[] = {{1, main_scene1, 37.0f},    {2, main_scene2, 18.1439f}, {3, main_scene3, 18.4076f},
                               {4, main_scene4, 18.1532f}, {5, main_scene5, 20.9024f}, {7, main_scene7, 26.9265f},
                               {6, main_scene6, 18.1726f}, {8, main_scene8, 26.5603f}};

// ---- the frames of one scene and the clock that plays them ----

enum Kind { WALK, SETTLE, TIMED, READ };
struct Entry {
  float time;
  Kind kind;
};

std::vector<Entry> entries;  // entry n is the frame the scene loop presents n-th
size_t readings;             // clock readings of the scene so far

// The scene's start on the stream clock, where its first frame is drawn, then each entry's time.
float streamTime(ssab_streamt *) {
  const size_t n = readings++;
  return float(main_sceneStart() + (n == 0 ? 0 : n < entries.size() ? entries[n].time : 1000.0f));
}

// The eighths of the scene's length, or the times given that lie within it.
std::vector<float> sceneTimes(float length, const std::vector<float> &given) {
  std::vector<float> times;
  for (int j = 1; given.empty() && j < eighths; j++) times.push_back(length * float(j) / eighths);
  for (float t : given)
    if (t < length) times.push_back(t);
  return times;
}

std::vector<Entry> sceneEntries(const std::vector<float> &times, float step, int frames) {
  std::vector<Entry> list{{0, WALK}};
  float walked = 0;
  for (float at : times) {
    if (step > 0)
      for (; walked + step < at; walked += step) list.push_back({walked + step, WALK});
    walked = at;
    for (int i = 0; i < settleFrames; i++) list.push_back({at, SETTLE});
    for (int i = 0; i < frames; i++) list.push_back({at, TIMED});
    list.push_back({at, READ});
  }
  return list;
}

// ---- the frame tap ----

using Clock = std::chrono::steady_clock;

struct Queries {
  PFNGLGENQUERIESPROC gen;
  PFNGLBEGINQUERYPROC begin;
  PFNGLENDQUERYPROC end;
  PFNGLGETQUERYOBJECTUI64VPROC result;
  GLuint query = 0;
  bool running = false;
} fragments;

struct Measured {
  std::vector<double> ms, fragments;
  std::vector<std::pair<float, std::vector<uint8_t>>> shots;  // the frame read at each time
};
Measured measured;

const VideoInterface *realVideo;
Clock::time_point lastPresent;

std::vector<uint8_t> readFrame() {
  std::vector<uint8_t> rows(size_t(W) * H * 3), rgb(rows.size());
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
  for (int y = 0; y < H; y++)
    std::copy_n(rows.begin() + long(size_t(H - 1 - y) * W * 3), W * 3, rgb.begin() + long(size_t(y) * W * 3));
  return rgb;
}

void tapShowFrame() {
  const size_t n = readings - 1;  // the frame drawn after the last reading
  const Entry entry = n < entries.size() ? entries[n] : Entry{0, WALK};
  if (entry.kind == READ) measured.shots.emplace_back(entry.time, readFrame());
  if (fragments.running) fragments.end(GL_FRAGMENT_SHADER_INVOCATIONS_ARB);
  realVideo->showFrame();
  glFinish();
  const Clock::time_point now = Clock::now();
  GLuint64 count = 0;
  if (fragments.running) fragments.result(fragments.query, GL_QUERY_RESULT, &count);
  if (entry.kind == TIMED) {
    measured.ms.push_back(std::chrono::duration<double, std::milli>(now - lastPresent).count());
    measured.fragments.push_back(double(count));
  }
  lastPresent = Clock::now();
  if (fragments.query) {
    fragments.begin(GL_FRAGMENT_SHADER_INVOCATIONS_ARB, fragments.query);
    fragments.running = true;
  }
}

void startFragmentQueries() {
  const char *extensions = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
  if (!extensions || !std::strstr(extensions, "GL_ARB_pipeline_statistics_query")) return;
  fragments.gen = reinterpret_cast<PFNGLGENQUERIESPROC>(plat_glProcAddress("glGenQueries"));
  fragments.begin = reinterpret_cast<PFNGLBEGINQUERYPROC>(plat_glProcAddress("glBeginQuery"));
  fragments.end = reinterpret_cast<PFNGLENDQUERYPROC>(plat_glProcAddress("glEndQuery"));
  fragments.result = reinterpret_cast<PFNGLGETQUERYOBJECTUI64VPROC>(plat_glProcAddress("glGetQueryObjectui64v"));
  if (fragments.gen && fragments.begin && fragments.end && fragments.result) fragments.gen(1, &fragments.query);
}

// ---- figures ----

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

double mean(const std::vector<double> &v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / double(v.size());
}

// Peak signal-to-noise ratio of two RGB frames in dB; infinite for equal frames.
double psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); i++) sum += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
  if (sum == 0) return INFINITY;
  return 10 * std::log10(255.0 * 255.0 / (sum / double(a.size())));
}

std::string shotName(int scene, float time) {
  return "scene" + std::to_string(scene) + "-" + std::to_string(int(std::lround(time * 1000))) + ".png";
}

std::string decibels(double db) {
  if (std::isnan(db)) return "-";
  if (std::isinf(db)) return "exact";
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", db);
  return text;
}

// Processors 0 ... n-1 of those the process may use.
bool useProcessors(int n) {
  cpu_set_t allowed, chosen;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  CPU_ZERO(&chosen);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < n; cpu++)
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &chosen);
      taken++;
    }
  return CPU_COUNT(&chosen) == n && sched_setaffinity(0, sizeof chosen, &chosen) == 0;
}

double number(const cli::CommandLine &line, const char *option, double otherwise, double least) {
  const std::string *text = line.value(option);
  if (!text) return otherwise;
  char *end;
  const double v = std::strtod(text->c_str(), &end);
  if (end == text->c_str() || *end || !(v >= least)) std::exit(cli::usage(std::string(option) + " takes a number"));
  return v;
}

// The times of --at, seconds of the scene clock separated by commas.
std::vector<float> timeList(const cli::CommandLine &line) {
  std::vector<float> times;
  const std::string *text = line.value("--at");
  for (size_t at = 0; text && at <= text->size();) {
    const size_t comma = std::min(text->find(',', at), text->size());
    const std::string item = text->substr(at, comma - at);
    char *end;
    const double t = std::strtod(item.c_str(), &end);
    if (item.empty() || *end || !(t > 0)) std::exit(cli::usage("--at takes times above 0 separated by commas"));
    times.push_back(float(t));
    at = comma + 1;
  }
  std::sort(times.begin(), times.end());
  return times;
}

}  // namespace

static uint8_t fileArgument[16];

int main(int argc, char **argv) {
  const cli::CommandLine line = cli::read(argc, argv, {}, {"--cores", "--frames", "--step", "--scene", "--at", "--write", "--reference"});
  if (!line.operands.empty()) return cli::usage("no operands are taken");
  const int cores = int(number(line, "--cores", 0, 1));
  const int frames = int(number(line, "--frames", 8, 1));
  const float step = float(number(line, "--step", 0.1, 0));
  const int only = int(number(line, "--scene", 0, 1));
  const std::vector<float> given = timeList(line);
  if (only > 8) return cli::usage("--scene takes 1 to 8");
  const std::string *writeTo = line.value("--write"), *reference = line.value("--reference");
  if (cores && !useProcessors(cores)) return cli::failure("cannot run on " + std::to_string(cores) + " processors");
  if (cores) setenv("LP_NUM_THREADS", std::to_string(cores).c_str(), 1);

  initParamst params{20000000, 20000000, fileArgument};
  Interfaces *system = initSystem(&params);
  system->video->setMode(W, H, 32, 0, 32);
  plat_glWaitForRefresh(system->video->getHWND(), 0);
  main_initScenes();
  system->tmem->free();

  realVideo = system->video;
  VideoInterface tap = *realVideo;
  tap.showFrame = tapShowFrame;
  system->video = &tap;
  SsabInterface clock = *system->ssab;
  clock.getStreamTime = streamTime;
  system->ssab = &clock;
  startFragmentQueries();

  std::printf("%s; %s; %d timed frames at %s\n", reinterpret_cast<const char *>(glGetString(GL_RENDERER)),
              cores ? (std::to_string(cores) + " processors, LP_NUM_THREADS " + std::to_string(cores)).c_str()
                    : "every processor",
              frames, given.empty() ? "each eighth of a scene" : "each time given");
  std::printf("scene  frames/s  ms/frame  p95 ms  Mfragments/frame  PSNR dB lowest  middle\n");
  for (const Scene &scene : playOrder) {
    if (only && scene.number != only) continue;
    std::fprintf(stderr, "show_scenes_benchmark: scene %d\n", scene.number);
    const std::vector<float> times = sceneTimes(scene.length, given);
    entries = sceneEntries(times, step, frames);
    readings = 0;
    measured = {};
    lastPresent = Clock::now();
    scene.play();

    double lowest = NAN, middle = NAN;
    for (size_t i = 0; i < measured.shots.size(); i++) {
      const auto &[time, rgb] = measured.shots[i];
      const std::string name = shotName(scene.number, time);
      if (writeTo && !png::writePng(*writeTo + "/" + name, rgb, W, H))
        return cli::failure("cannot write " + *writeTo + "/" + name);
      if (!reference) continue;
      const std::vector<uint8_t> before = png::readPng(*reference + "/" + name, W, H);
      if (before.empty()) return cli::failure("no frame " + *reference + "/" + name + " to compare with");
      const double db = psnr(before, rgb);
      lowest = std::isnan(lowest) ? db : std::min(lowest, db);
      if (i == times.size() / 2) middle = db;
    }
    const double meanMs = mean(measured.ms);
    char fragmentText[32] = "-";
    if (fragments.query) std::snprintf(fragmentText, sizeof fragmentText, "%.2f", mean(measured.fragments) / 1e6);
    std::printf("%5d  %8.1f  %8.1f  %6.1f  %16s  %14s  %6s\n", scene.number, meanMs > 0 ? 1000 / meanMs : 0,
                percentile(measured.ms, 0.5), percentile(measured.ms, 0.95), fragmentText, decibels(lowest).c_str(),
                decibels(middle).c_str());
    std::fflush(stdout);
  }
  if (fragments.running) fragments.end(GL_FRAGMENT_SHADER_INVOCATIONS_ARB);
  freeSystem();
  return 0;
}
