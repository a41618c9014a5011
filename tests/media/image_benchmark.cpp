// Throughput of the resampler (both filters) and of JPEG decoding. The benchmark writes the
// JPEG it decodes to "benchmark.jpg", so that the same file can be timed with djpeg.
#include <benchmark/benchmark.h>

#include <random>

#include "tests/media/pictures.h"

using namespace pictures;

namespace {

void resample(benchmark::State &state, ImageFilter filter, int w, int h, int nw, int nh) {
  std::mt19937 random(3);
  std::vector<uint32_t> source(size_t(h + 2) * w + 8);
  for (uint32_t &p : source) p = random();
  std::vector<uint32_t> out(size_t(nw) * nh);
  uint32_t xstep = uint32_t(double(w) / nw * 32768), ystep = uint32_t(double(h) / nh * 32768);
  for (auto _ : state) {
    filter(source.data(), w, out.data(), nw, nh, xstep, ystep);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * nw * nh);
}

void parseJPEG(benchmark::State &state) {
  startImageSystem();
  Samples samples = pattern(1000, 750, 3);
  // Photographic content: smooth gradients with noise, as a texture is.
  std::mt19937 random(4);
  for (uint8_t &b : samples.data) b = uint8_t(b / 2 + random() % 64);
  Bytes stream = encodeJPEG(samples);
  writeFile("benchmark.jpg", stream);
  auto *data = static_cast<uint8_t *>(interfaces.mem->malloc(int32_t(stream.size())));
  interfaces.tmem->setFreePoint();
  for (auto _ : state) {
    std::memcpy(data, stream.data(), stream.size());
    imaget image{};
    image.raw = data;
    image.size = int32_t(stream.size());
    interfaces.image->parseJPEG(&image);
    benchmark::DoNotOptimize(image.raw.get());
    interfaces.tmem->free();
    interfaces.tmem->init(20000000);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * samples.width * samples.height);
}

}  // namespace

BENCHMARK_CAPTURE(resample, packed_300x200_to_512x256, image_packedFilter, 300, 200, 512, 256);
BENCHMARK_CAPTURE(resample, portable_300x200_to_512x256, image_portableFilter, 300, 200, 512, 256);
BENCHMARK_CAPTURE(resample, packed_640x481_to_1024x512, image_packedFilter, 640, 481, 1024, 512);
BENCHMARK_CAPTURE(resample, portable_640x481_to_1024x512, image_portableFilter, 640, 481, 1024, 512);
BENCHMARK(parseJPEG)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
