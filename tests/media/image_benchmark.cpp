// Throughput of the resampler (both filters) and of JPEG decoding against libjpeg decoding the
// same stream to its own rows (what djpeg does), on a 1000 x 750 photograph-like picture and on
// every JPEG of the show's data folder. Both write their pixels to fresh memory of the temporary
// heap, as the show's loading does. The benchmark writes the 1000 x 750 JPEG to
// "benchmark.jpg", so that the same file can be timed with djpeg. Cases interleaved:
//   media_image_benchmark --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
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

Bytes photograph() {
  Samples samples = pattern(1000, 750, 3);
  // Photographic content: smooth gradients with noise, as a texture is.
  std::mt19937 random(4);
  for (uint8_t &b : samples.data) b = uint8_t(b / 2 + random() % 64);
  Bytes stream = encodeJPEG(samples);
  writeFile("benchmark.jpg", stream);
  return stream;
}

void parseJPEG(benchmark::State &state, const Bytes *stream) {
  auto *data = static_cast<uint8_t *>(interfaces.mem->malloc(int32_t(stream->size())));
  interfaces.tmem->setFreePoint();
  int64_t pixels = 0;
  for (auto _ : state) {
    std::memcpy(data, stream->data(), stream->size());
    imaget image{};
    image.raw = data;
    image.size = int32_t(stream->size());
    interfaces.image->parseJPEG(&image);
    benchmark::DoNotOptimize(image.raw.get());
    pixels += int64_t(image.width) * image.height;
    interfaces.tmem->free();
    interfaces.tmem->init(20000000);
  }
  interfaces.mem->freeLast();
  state.SetItemsProcessed(pixels);
}

// The peer: libjpeg alone, decoding to its own rows.
void libjpegRows(benchmark::State &state, const Bytes *stream) {
  int64_t pixels = 0;
  for (auto _ : state) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    err.error_exit = jpegAbort;
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, stream->data(), stream->size());
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    size_t bpl = size_t(d.output_width) * d.output_components;
    auto *out = static_cast<JSAMPLE *>(interfaces.tmem->malloc(int32_t(bpl * d.output_height)));
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = out + d.output_scanline * bpl;
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(out);
    pixels += int64_t(d.output_width) * d.output_height;
    interfaces.tmem->free();
    interfaces.tmem->init(20000000);
  }
  state.SetItemsProcessed(pixels);
}

void repeated(benchmark::internal::Benchmark *b) {
  b->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
}

}  // namespace

BENCHMARK_CAPTURE(resample, packed_300x200_to_512x256, image_packedFilter, 300, 200, 512, 256)->Apply(repeated);
BENCHMARK_CAPTURE(resample, portable_300x200_to_512x256, image_portableFilter, 300, 200, 512, 256)->Apply(repeated);
BENCHMARK_CAPTURE(resample, packed_640x481_to_1024x512, image_packedFilter, 640, 481, 1024, 512)->Apply(repeated);
BENCHMARK_CAPTURE(resample, portable_640x481_to_1024x512, image_portableFilter, 640, 481, 1024, 512)->Apply(repeated);

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  startImageSystem();
  static std::vector<std::pair<std::string, Bytes>> streams = {{"photograph_1000x750", photograph()}};
  std::vector<std::filesystem::path> shown;
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator(GLARN_SHOW_DATA, error))
    if (entry.path().extension() == ".jpg") shown.push_back(entry.path());
  if (error) std::fprintf(stderr, "media_image_benchmark: no show data in %s; its pictures are left out\n", GLARN_SHOW_DATA);
  std::sort(shown.begin(), shown.end());
  for (const auto &path : shown) {
    std::ifstream f(path, std::ios::binary);
    streams.push_back({"show_" + path.filename().string(), Bytes(std::istreambuf_iterator<char>(f), {})});
  }
  for (const auto &[name, stream] : streams) {
    benchmark::RegisterBenchmark(("parseJPEG/" + name).c_str(), parseJPEG, &stream)->Apply(repeated);
    benchmark::RegisterBenchmark(("libjpegRows/" + name).c_str(), libjpegRows, &stream)->Apply(repeated);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
