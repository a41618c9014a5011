// Frames per second of each scene's own drawing on the OpenGL renderer: the capture cycles,
// stacks, volume slices and presentation, with scenes and designs that draw nothing (their cost
// is the engine's and the player's). Run under a display: DISPLAY=:n ./show_scenes_benchmark
#include <benchmark/benchmark.h>

#include "render/frame.h"
#include "show/scenes.h"
#include "tests/show/recorder.h"

namespace {

constexpr int framesPerRun = 50;

void setUp() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  frame::open();
  rec::install(nullptr);
  main_initScenes();
}

// Every frame of a run at the given scene time.
void SceneFrames(benchmark::State &state, void (*scene)(), float time) {
  setUp();
  const std::vector<float> times(framesPerRun - 1, time);
  for (auto _ : state) {
    rec::play(scene, times);
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * framesPerRun);
}

BENCHMARK_CAPTURE(SceneFrames, scene1, main_scene1, 20.0f)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(SceneFrames, scene2, main_scene2, 3.0f)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(SceneFrames, scene3, main_scene3, 5.0f)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(SceneFrames, scene4, main_scene4, 5.0f)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(SceneFrames, scene5, main_scene5, 5.0f)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(SceneFrames, scene7, main_scene7, 5.0f)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(SceneFrames, scene6, main_scene6, 5.0f)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(SceneFrames, scene8, main_scene8, 23.0f)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
