// Start-up cost: the show's start-up steps up to the first presented frame, against a bare SDL2
// OpenGL window presenting its first frame, each run as a fresh process, the two in random
// order, ROUNDS times (default 15); then the resident memory of the show's start-up. Run under a
// display: core_startup_benchmark [ROUNDS]
#include <SDL.h>
#include <SDL_opengl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/malloc.h"
#include "core/memsys.h"
#include "core/system.h"
#include "core/video.h"
#include "render/k3d.h"

static long residentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

using Clock = std::chrono::steady_clock;
static double millisecondsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The show's start-up to its first presented frame.
static int showOnce() {
  auto t0 = Clock::now();
  getInterfaces();
  interfaces.log->initSystem("demosystem.log");
  interfaces.mem->init(20000000);
  interfaces.tmem->init(20000000);
  interfaces.malloc->initSystem(16777216);
  long heapsResident = residentKilobytes();
  interfaces.video->initSystem();
  interfaces.video->setMode(640, 480, 32, 0, 32);
  interfaces.video->setCaption("_vORTAX");
  interfaces.k3d->ClearBuffer();
  interfaces.k3d->ClearZBuffer();
  PlatWindow *w = interfaces.video->getHWND();
  while (plat_framesPresented(w) == 0) interfaces.video->showFrame();
  std::printf("%.3f %ld %ld\n", millisecondsSince(t0), heapsResident, residentKilobytes());
  freeSystem();
  return 0;
}

// The peer: a bare SDL2 window of the same size with an OpenGL context, cleared and presented.
static int bareOnce() {
  auto t0 = Clock::now();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_Window *window = SDL_CreateWindow("bare", 0, 0, 640, 480, SDL_WINDOW_OPENGL);
  SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
  if (!context) return 1;
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  SDL_GL_SwapWindow(window);
  std::printf("%.3f\n", millisecondsSince(t0));
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}

// Runs this program with one argument and returns the first line it prints.
static std::string runChild(const char *self, const char *mode) {
  std::string command = std::string("'") + self + "' " + mode;
  FILE *pipe = popen(command.c_str(), "r");
  char line[256] = {};
  if (!pipe || !std::fgets(line, sizeof line, pipe)) line[0] = 0;
  if (pipe) pclose(pipe);
  return line;
}

static void report(const char *what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  double median = v[v.size() / 2];
  std::printf("%-40s median %7.1f ms  min %7.1f  max %7.1f  (%zu runs)\n", what, median, v.front(), v.back(), v.size());
}

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "--show-once") == 0) return showOnce();
  if (argc > 1 && std::strcmp(argv[1], "--bare-once") == 0) return bareOnce();
  int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  if (rounds < 1) {
    std::fprintf(stderr, "usage: core_startup_benchmark [ROUNDS]\n");
    return 2;
  }
  std::vector<double> show, bare, ratio;
  long heapsResident = 0, resident = 0;
  std::mt19937 random(std::random_device{}());
  for (int r = 0; r < rounds; r++) {
    bool showFirst = random() & 1;
    std::string first = runChild(argv[0], showFirst ? "--show-once" : "--bare-once");
    std::string second = runChild(argv[0], showFirst ? "--bare-once" : "--show-once");
    const std::string &s = showFirst ? first : second, &b = showFirst ? second : first;
    double ms = 0, bareMs = 0;
    if (std::sscanf(s.c_str(), "%lf %ld %ld", &ms, &heapsResident, &resident) != 3 ||
        std::sscanf(b.c_str(), "%lf", &bareMs) != 1) {
      std::fprintf(stderr, "core_startup_benchmark: a start-up failed (is there a display?)\n");
      return 1;
    }
    show.push_back(ms);
    bare.push_back(bareMs);
    ratio.push_back(ms / bareMs);
  }
  report("start-up to first presented frame", show);
  report("bare SDL2 OpenGL window, first frame", bare);
  std::sort(ratio.begin(), ratio.end());
  std::printf("%-40s median %7.2fx min %6.2fx max %6.2fx\n", "show / bare, same round", ratio[ratio.size() / 2],
              ratio.front(), ratio.back());
  std::printf("resident memory after the heaps are set up: %ld kB\n", heapsResident);
  std::printf("resident memory after start-up: %ld kB\n", resident);
  return 0;
}
