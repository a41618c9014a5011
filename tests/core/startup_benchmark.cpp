// Start-up cost: the show's start-up steps up to the first presented frame, and the resident
// memory afterwards. Run under a display: core_startup_benchmark
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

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

int main() {
  auto t0 = std::chrono::steady_clock::now();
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
  auto t1 = std::chrono::steady_clock::now();
  std::printf("start-up to first presented frame: %.1f ms\n",
              std::chrono::duration<double, std::milli>(t1 - t0).count());
  std::printf("resident memory after the heaps are set up: %ld kB\n", heapsResident);
  std::printf("resident memory after start-up: %ld kB\n", residentKilobytes());
  freeSystem();
  return 0;
}
