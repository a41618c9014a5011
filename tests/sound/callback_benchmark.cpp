// The output callback's cost per 8192-frame host buffer on a 44.1 kHz stereo soundtrack: the
// decoding and copying it does between two buffers, which must stay well under the buffer's
// 186 ms of sound.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "sound/ssab.h"
#include "soundtest.h"

using namespace soundtest;

namespace {

constexpr unsigned long BUFFER_FRAMES = 8192;
constexpr double BUFFER_SECONDS = BUFFER_FRAMES / 44100.0;

// Encodes a 120-second stereo tune when constructed and deletes the file when destroyed, so the
// path is valid only during the object's lifetime.
struct Soundtrack {
  std::string path;
  explicit Soundtrack(long bitrate) : path(tempPath("benchmark-" + std::to_string(bitrate) + ".ogg")) {
    encodeTune(path, {2, 44100, 120, 0, bitrate, 0.8f});
  }
  ~Soundtrack() { std::remove(path.c_str()); }
};

void callbackPerBuffer(benchmark::State &state) {
  initSystemForFiles();
  // Static because the library may call this function several times per bitrate: both files are
  // encoded once, at the first call, and removed at exit.
  static Soundtrack low(96000), high(320000);
  const Soundtrack &track = state.range(0) == 96000 ? low : high;
  auto sStream = std::make_unique<ssab_streamt>();
  std::vector<int16_t> out(2 * BUFFER_FRAMES);
  std::vector<double> seconds;
  PaStreamCallbackTimeInfo times{0, 0, 0};
  bool open = false;
  for (auto _ : state) {
    // The tune lasts about 646 buffers (120 * 44100 / 8192), so a longer run reopens it, with the
    // timer paused to keep opening out of the result.
    if (!open || sStream->ended) {
      state.PauseTiming();
      if (open) {
        interfaces.vorbis->closeStream(sStream->vorbis);
        interfaces.mem->freeMemFromPoint();
      }
      // Set before each open and matched by one freeMemFromPoint after the close, here or below
      // the loop.
      interfaces.mem->setFreePoint();
      sStream = std::make_unique<ssab_streamt>();
      sStream->vorbis = interfaces.vorbis->initStream(track.path.c_str());
      open = true;
      state.ResumeTiming();
    }
    // Each call is also timed singly, since the library's average would hide the slowest one.
    auto start = std::chrono::steady_clock::now();
    paCallback(nullptr, out.data(), BUFFER_FRAMES, &times, 0, sStream.get());
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // Both times advance together, keeping the output latency at zero.
    times.currentTime = times.outputBufferDacTime += BUFFER_SECONDS;
    benchmark::DoNotOptimize(out.data());
  }
  if (open) {
    interfaces.vorbis->closeStream(sStream->vorbis);
    interfaces.mem->freeMemFromPoint();
  }
  std::sort(seconds.begin(), seconds.end());
  double median = seconds[seconds.size() / 2], most = seconds.back();
  state.counters["median_ms"] = median * 1e3;
  state.counters["max_ms"] = most * 1e3;
  // A callback of 18.6 ms would give 0.1.
  state.counters["max_share_of_buffer"] = most / BUFFER_SECONDS;
}
BENCHMARK(callbackPerBuffer)->Arg(96000)->Arg(320000)->Unit(benchmark::kMicrosecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
