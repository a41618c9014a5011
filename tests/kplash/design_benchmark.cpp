// One frame of a design of 100 layers of textured shapes, each moving every frame, drawn by the
// movie player, against the renderer's quad calls alone for the same 100 quads in a bare loop:
// the ratio of the two is the player's own cost. Run under a display:
//   DISPLAY=:n ./kplash_design_benchmark
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "archive/file.h"
#include "kplash/dzn.h"
#include "tests/render/frame.h"
#include "tools/dzn/dzncompiler.h"

using namespace frame;
using nlohmann::json;

namespace {

constexpr int layers = 100;

std::vector<uint8_t> designFile;
int32_t loadDesign(const char *) {
  std::memcpy(interfaces.mem->temparea, designFile.data(), designFile.size());
  return int32_t(designFile.size());
}
const FileInterface files{nullptr, nullptr, loadDesign, nullptr};

std::vector<quadt> recorded;
const K3dInterface *renderer = nullptr;
void recordQuad(quadt *q) { recorded.push_back(*q); }

// 100 shapes with 32 x 32 bitmaps of their own, each on its own layer, tweened across the frame.
json hundredLayers() {
  json d = {{"bitmaps", json::array()}, {"shapes", json::array()}, {"movies", json::array()}};
  json frame0 = json::array(), tweens = json::array();
  for (int i = 0; i < layers; i++) {
    d["bitmaps"].push_back({{"id", i + 1}, {"color", {(i * 37) % 256, (i * 91) % 256, 255 - i, 255}}, {"size", {32, 32}}});
    d["shapes"].push_back({{"id", i + 1}, {"bitmap", i + 1}, {"rect", {0, 0, 40, 40}}});
    frame0.push_back({{"depth", i}, {"shape", i + 1}});
    tweens.push_back({{"depth", i},
                      {"keys", {{{"frame", 0}, {"x", (i % 10) * 36}, {"y", (i / 10) * 26}, {"rotate", 0}},
                                {{"frame", 99}, {"x", 360 - (i % 10) * 36}, {"y", 260 - (i / 10) * 26}, {"rotate", 360}}}}});
  }
  d["movies"].push_back({{"frames", {{{"place", frame0}}}}, {"tweens", tweens}});
  return d;
}

// The design prepared, the driver warmed up (its first frames are slower, which would favour
// whichever side runs second), and the quads of one frame of the steady state that both sides
// then draw: every frame is shown at the same time, so that both draw the same quads, while the
// player still traces the next frame, applies the current one, interpolates and draws all 100
// layers each time.
designt *design() {
  static designt *d = nullptr;
  if (d) return d;
  open();
  interfaces.tmem = tmem_getInterface();
  interfaces.tmem->init(64 << 20);
  interfaces.malloc->initSystem(16 << 20);
  interfaces.file = &files;
  designFile = dzn_compile(hundredLayers(), nullptr).bytes;
  d = interfaces.kplash->loadDZN("bench.dzn");
  interfaces.kplash->prepareDZN(d);
  interfaces.kplash->showDZN(d, 0);
  for (uint32_t start = plat_tickCount(); plat_tickCount() - start < 3000;) {
    clear();
    interfaces.kplash->showDZN(d, 0.5f);
    glFinish();
  }
  renderer = interfaces.k3d;
  K3dInterface recording = *renderer;
  recording.renderQuad = recordQuad;
  interfaces.k3d = &recording;
  interfaces.kplash->showDZN(d, 0.5f);
  interfaces.k3d = renderer;
  return d;
}

void DesignFrameThroughThePlayer(benchmark::State &state) {
  designt *d = design();
  for (auto _ : state) {
    clear();
    interfaces.kplash->showDZN(d, 0.5f);
    glFinish();
  }
  state.counters["quads"] = double(recorded.size());
}

void SameQuadsBareLoop(benchmark::State &state) {
  design();
  for (auto _ : state) {
    clear();
    for (quadt &q : recorded) k3d()->renderQuad(&q);
    glFinish();
  }
  state.counters["quads"] = double(recorded.size());
}

// The player's own work, its quads handed to a renderer that drops them.
void ignoreQuad(quadt *) {}
void PlayerAloneQuadsDropped(benchmark::State &state) {
  designt *d = design();
  K3dInterface dropping = *renderer;
  dropping.renderQuad = ignoreQuad;
  interfaces.k3d = &dropping;
  for (auto _ : state) interfaces.kplash->showDZN(d, 0.5f);
  interfaces.k3d = renderer;
}

// Calls past the main movie's end, where it loops on: the time moves on by a twentieth of a
// frame a call, as a scene's clock does, its quads dropped.
void PlayerAlonePastTheEnd(benchmark::State &state) {
  designt *d = design();
  K3dInterface dropping = *renderer;
  dropping.renderQuad = ignoreQuad;
  interfaces.k3d = &dropping;
  int64_t call = 0;
  for (auto _ : state) interfaces.kplash->showDZN(d, 150 + 0.05f * float(call++ % 100000));
  interfaces.k3d = renderer;
}

}  // namespace

BENCHMARK(PlayerAloneQuadsDropped)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlayerAlonePastTheEnd)->Unit(benchmark::kMicrosecond);
BENCHMARK(DesignFrameThroughThePlayer)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(SameQuadsBareLoop)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(DesignFrameThroughThePlayer)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(SameQuadsBareLoop)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK_MAIN();
