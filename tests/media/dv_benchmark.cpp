// Clip decoding through the clip library (decoder adapter, libavcodec, libswscale to B, G, R, 0)
// against ffmpeg decoding the same stream to bgr0 with -benchmark, both on one thread. The clip
// is 300 frames of moving test pictures at 512 x 384 made with the clip encoder; its stream is
// kept as "benchmark.m4v" so that ffmpeg can be timed by hand, too.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "media/mpeg4.h"
#include "tests/media/clips.h"

using namespace clips;

namespace {

constexpr int FRAMES = 300;

void makeClip() {
  static bool made = false;
  if (made) return;
  made = true;
  startClipSystem();
  if (!run("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=512x384:rate=30 -t 10 -c:v ffv1 benchmark.mkv"))
    std::abort();
  DvEncodeOptions options;
  std::string error;
  if (dv_encodeVideo("benchmark.mkv", "benchmark.dv", options, &error) != FRAMES) std::abort();
  writeFile("benchmark.m4v", elementaryStream("benchmark.dv"));
}

void clipLibrary(benchmark::State &state) {
  makeClip();
  dvt *clip = interfaces.dv->loadDV("benchmark.dv");
  interfaces.dv->decBegin(clip, &clip->image);
  for (auto _ : state)
    for (int i = 0; i < FRAMES; i++) interfaces.dv->decDecode(clip, i, &clip->image);
  state.SetItemsProcessed(int64_t(state.iterations()) * FRAMES);
}

// The adapter without the conversion (render flag 0): the decoder's share of the time.
void adapterDecodeOnly(benchmark::State &state) {
  makeClip();
  dvt *clip = interfaces.dv->loadDV("benchmark.dv");
  interfaces.dv->decBegin(clip, &clip->image);
  for (auto _ : state)
    for (int i = 0; i < FRAMES; i++) {
      mpeg4_decore(clip, mpeg4::MAKE_CURRENT, clip->params.get(), nullptr);
      mpeg4Framet frame{clip->image.raw, clip->frameTable[i].data.get(), clip->frameTable[i].size, 0, clip->width};
      mpeg4_decore(clip, mpeg4::DECODE, &frame, clip->params.get());
    }
  state.SetItemsProcessed(int64_t(state.iterations()) * FRAMES);
}

// ffmpeg's own account of its run ("bench: utime=... rtime=...s").
void ffmpegBgr0(benchmark::State &state) {
  makeClip();
  for (auto _ : state) {
    FILE *out = popen("ffmpeg -hide_banner -benchmark -threads 1 -filter_threads 1 -f m4v -i benchmark.m4v "
                      "-pix_fmt bgr0 -f null - 2>&1",
                      "r");
    double seconds = -1;
    char line[512];
    while (std::fgets(line, sizeof line, out))
      if (const char *r = std::strstr(line, "rtime=")) seconds = std::atof(r + 6);
    pclose(out);
    if (seconds < 0) state.SkipWithError("ffmpeg gave no benchmark line");
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * FRAMES);
}

BENCHMARK(clipLibrary)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(adapterDecodeOnly)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(ffmpegBgr0)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
