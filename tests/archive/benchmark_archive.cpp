// Decoding speed of the RAR 2.0 method against zlib's inflate on the same data, and the packer's
// compressed size against zlib at level 9:
//   archive_benchmark --benchmark_counters_tabular=true
// Decoding alone, interleaved with inflate on the same data:
//   archive_benchmark --benchmark_filter='Decode|Inflate' --benchmark_enable_random_interleaving=true
// The show's own packed executable (the build's vortax, or the one named by GLARN_SHOW): opening
// it against reading the file, and each of its compressed members against inflate:
//   archive_benchmark --benchmark_filter=Show --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "archive/container.h"
#include "archive/rar20.h"
#include "archive_helpers.h"
#include "corpus.h"
#include "tools/pack/packer.h"

namespace {

const std::vector<uint8_t> &sample(int kind) {
  static std::map<int, std::vector<uint8_t>> cache;
  auto it = cache.find(kind);
  if (it != cache.end()) return it->second;
  std::vector<uint8_t> d;
  switch (kind) {
    case 0: d = corpusText(2000000); break;
    case 1: d = corpusProgram(); d.resize(std::min<size_t>(d.size(), 3000000)); break;
    case 2: d = corpusPcm16Stereo(300000); break;
    case 3: d = corpusPicture24(640, 480); break;
    default: d = corpusPcm8(400000, 1); break;
  }
  return cache[kind] = d;
}
const char *kindName(int kind) {
  static const char *names[] = {"text", "program", "pcm16_stereo", "picture24", "pcm8_mono"};
  return names[kind];
}

std::vector<uint8_t> zlibCompress(const std::vector<uint8_t> &data) {
  uLongf size = compressBound(uLong(data.size()));
  std::vector<uint8_t> out(size);
  compress2(out.data(), &size, data.data(), uLong(data.size()), 9);
  out.resize(size);
  return out;
}

void BM_RarDecode(benchmark::State &state) {
  int kind = int(state.range(0));
  const std::vector<uint8_t> &data = sample(kind);
  std::vector<pack::MemberReport> report;
  std::vector<uint8_t> archive = pack::buildArchive({{"data\\m", data}}, pack::PackOptions{}, &report);
  TempDir dir;
  openContainer(dir, archive);
  std::vector<uint8_t> out(data.size());
  for (auto _ : state) {
    int32_t size = 0;
    if (!UnpackFile(out.data(), &size, "data\\m")) state.SkipWithError("extraction failed");
    benchmark::DoNotOptimize(out.data());
  }
  if (out != data) state.SkipWithError("wrong bytes");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
  std::vector<uint8_t> z = zlibCompress(data);
  state.counters["rar_bytes"] = double(report[0].packSize);
  state.counters["zlib9_bytes"] = double(z.size());
  state.counters["rar_vs_zlib9"] = double(report[0].packSize) / double(z.size());
  state.counters["audio_channels"] = report[0].audioChannels;
  state.SetLabel(kindName(kind));
}

void BM_ZlibInflate(benchmark::State &state) {
  int kind = int(state.range(0));
  const std::vector<uint8_t> &data = sample(kind);
  std::vector<uint8_t> z = zlibCompress(data);
  std::vector<uint8_t> out(data.size());
  for (auto _ : state) {
    uLongf size = uLongf(out.size());
    if (uncompress(out.data(), &size, z.data(), uLong(z.size())) != Z_OK) state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
  state.SetLabel(kindName(kind));
}

void BM_Pack(benchmark::State &state) {
  const std::vector<uint8_t> &data = sample(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(pack::buildArchive({{"data\\m", data}}, pack::PackOptions{}, nullptr));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
  state.SetLabel(kindName(int(state.range(0))));
}

void BM_ZlibDeflate9(benchmark::State &state) {
  const std::vector<uint8_t> &data = sample(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(zlibCompress(data));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
  state.SetLabel(kindName(int(state.range(0))));
}

// The machine is shared: each decoding figure is taken several times, and the median and the
// fastest run are what to compare.
void repeatedRuns(benchmark::internal::Benchmark *b) {
  b->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
  b->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); });
}

// ---- the show's own packed executable ----

std::string showPath() {
  const char *path = std::getenv("GLARN_SHOW");
  return path ? path : GLARN_SHOW_EXE;
}

void BM_ShowOpen(benchmark::State &state) {
  std::string path = showPath();
  for (auto _ : state)
    if (!InitURARLibFile(path.c_str())) state.SkipWithError("the show's container does not open");
}

// The peer of opening: reading the same file whole into a fresh block.
void BM_ShowReadFile(benchmark::State &state) {
  std::string path = showPath();
  for (auto _ : state) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
      state.SkipWithError("the show cannot be read");
      break;
    }
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::rewind(f);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    benchmark::DoNotOptimize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
  }
}

struct ShowMember {
  std::string name;
  std::vector<uint8_t> data, deflated;
};

// The open container is the reader's one state: the synthetic decoding runs, which may come in
// between, open their own.
void BM_ShowDecode(benchmark::State &state, const ShowMember *m) {
  std::vector<uint8_t> out(m->data.size());
  if (!InitURARLibFile(showPath().c_str())) state.SkipWithError("the show's container does not open");
  for (auto _ : state) {
    int32_t size = 0;
    if (!UnpackFile(out.data(), &size, m->name.c_str())) state.SkipWithError("extraction failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m->data.size()));
}

void BM_ShowInflate(benchmark::State &state, const ShowMember *m) {
  std::vector<uint8_t> out(m->data.size());
  for (auto _ : state) {
    uLongf size = uLongf(out.size());
    if (uncompress(out.data(), &size, m->deflated.data(), uLong(m->deflated.size())) != Z_OK)
      state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m->data.size()));
}

// Registers the show's benchmarks when its executable opens: its compressed members, each
// extracted once here and deflated at level 9 for its peer.
void registerShow() {
  std::string path = showPath();
  if (!InitURARLibFile(path.c_str())) {
    std::fprintf(stderr, "archive_benchmark: %s does not open; the show's benchmarks are left out\n", path.c_str());
    return;
  }
  static std::vector<ShowMember> members;
  ListArchive(
      [](const ArchiveMember &m, void *) {
        if (m.blockType == rar20::FILE_HEAD && m.method != rar20::METHOD_STORE && m.unpSize > 0)
          members.push_back({m.name, std::vector<uint8_t>(m.unpSize), {}});
        return 0;
      },
      nullptr);
  for (ShowMember &m : members) {
    int32_t size = 0;
    UnpackFile(m.data.data(), &size, m.name.c_str());
    m.deflated = zlibCompress(m.data);
  }
  benchmark::RegisterBenchmark("BM_ShowOpen", BM_ShowOpen)->Apply(repeatedRuns);
  benchmark::RegisterBenchmark("BM_ShowReadFile", BM_ShowReadFile)->Apply(repeatedRuns);
  for (const ShowMember &m : members) {
    std::string name = m.name.substr(m.name.find_first_of("\\/") + 1);
    benchmark::RegisterBenchmark(("BM_ShowDecode/" + name).c_str(), BM_ShowDecode, &m)->Apply(repeatedRuns);
    benchmark::RegisterBenchmark(("BM_ShowInflate/" + name).c_str(), BM_ShowInflate, &m)->Apply(repeatedRuns);
  }
}

}  // namespace

void decodeRuns(benchmark::internal::Benchmark *b) { repeatedRuns(b->DenseRange(0, 4)); }
BENCHMARK(BM_RarDecode)->Apply(decodeRuns);
BENCHMARK(BM_ZlibInflate)->Apply(decodeRuns);
BENCHMARK(BM_Pack)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ZlibDeflate9)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  registerShow();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
