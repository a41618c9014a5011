// The sound output end to end, through the real output path: a test tune plays on the default
// sink while the sink's monitor is recorded; the recording must equal the decoded PCM and the
// show's clock must follow the frames the device actually played.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"
#include "sound/ssab.h"
#include "soundtest.h"

using namespace soundtest;

namespace {

constexpr int RATE = 44100;

std::string commandOutput(const std::string &command) {
  std::string text;
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) text += line;
    pclose(pipe);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The sink's monitor recorded by parec in a child process; each read is stamped with the time it
// arrived, so that the recording tells when the sink played each frame.
class MonitorRecording {
 public:
  explicit MonitorRecording(const std::string &source) {
    int fds[2];
    if (pipe(fds) != 0) return;
    child = fork();
    if (child == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      execlp("parec", "parec", "-d", source.c_str(), "--raw", "--format=s16le", "--rate=44100", "--channels=2",
             "--latency-msec=5", static_cast<char *>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    pipeIn = fds[0];
    reader = std::thread([this] { read(); });
  }
  ~MonitorRecording() { stop(); }

  void stop() {
    if (child > 0) {
      kill(child, SIGTERM);
      waitpid(child, nullptr, 0);
      child = -1;
    }
    if (reader.joinable()) reader.join();
    if (pipeIn >= 0) close(pipeIn);
    pipeIn = -1;
  }

  std::vector<int16_t> samples;
  struct Arrival {
    double time;   // seconds on the steady clock
    size_t frames; // frames received once this read had arrived
  };
  std::vector<Arrival> arrivals;
  std::atomic<size_t> received{0};

 private:
  void read() {
    std::vector<char> chunk(65536);
    std::string bytes;
    ssize_t n;
    while ((n = ::read(pipeIn, chunk.data(), chunk.size())) > 0) {
      bytes.append(chunk.data(), size_t(n));
      arrivals.push_back({now(), bytes.size() / 4});
      received = bytes.size() / 4;
    }
    samples.resize(bytes.size() / 4 * 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  }
  pid_t child = -1;
  int pipeIn = -1;
  std::thread reader;
};

// Where the tune's first frame lies in the recording, found by a stretch of it one second in.
long findTune(const std::vector<int16_t> &recording, const std::vector<int16_t> &tune) {
  const size_t at = RATE, window = 256;
  for (size_t r = at; 2 * (r + window) <= recording.size(); r++)
    if (std::equal(tune.begin() + 2 * at, tune.begin() + 2 * (at + window), recording.begin() + 2 * r))
      return long(r - at);
  return -1;
}

struct Reading {
  double time;
  float clock;
};

// A test tune, decoded for reference, started on the default sink while the sink's monitor
// records from before it.
struct MonitoredTune {
  std::string path;
  std::vector<int16_t> tune;
  std::unique_ptr<MonitorRecording> monitor;
  vorbis_streamt *stream = nullptr;
  ssab_streamt *sStream = nullptr;
};

void startMonitoredTune(const std::string &name, double seconds, MonitoredTune *t) {
  std::string sink = commandOutput("pactl get-default-sink 2>/dev/null");
  ASSERT_FALSE(sink.empty()) << "no sound server answers";

  initSystemForFiles();
  t->path = tempPath(name);
  ASSERT_TRUE(encodeTune(t->path, {2, RATE, seconds, 0.5f, 0, 0.8f}));
  vorbis_streamt *decoder = interfaces.vorbis->initStream(t->path.c_str());
  t->tune = decodeStream(decoder);
  interfaces.vorbis->closeStream(decoder);
  ASSERT_EQ(t->tune.size(), size_t(2 * seconds * RATE));

  interfaces.ssab->initSystem();
  t->monitor = std::make_unique<MonitorRecording>(sink + ".monitor");
  for (int i = 0; i < 500 && t->monitor->received < RATE / 5; i++) plat_sleep(10);
  ASSERT_GE(t->monitor->received, size_t(RATE / 5)) << "the monitor records nothing";
  t->stream = interfaces.vorbis->initStream(t->path.c_str());
  t->sStream = interfaces.ssab->startStream(t->stream);
}

TEST(SoundOutput, PlaysTheTuneAndTheClockFollowsThePlayedFrames) {
  MonitoredTune t;
  ASSERT_NO_FATAL_FAILURE(startMonitoredTune("output-tune.ogg", 10, &t));
  const std::string &path = t.path;
  const std::vector<int16_t> &tune = t.tune;
  MonitorRecording &monitor = *t.monitor;
  vorbis_streamt *stream = t.stream;
  ssab_streamt *sStream = t.sStream;
  std::vector<Reading> readings;
  double end = 0;
  while (readings.size() < 2000 && (!end || now() < end + 0.5)) {
    readings.push_back({now(), interfaces.ssab->getStreamTime(sStream)});
    if (!end && Pa_IsStreamActive(sStream->paStream) != 1) end = now();
    plat_sleep(10);
  }
  interfaces.ssab->stopStream(sStream);
  interfaces.vorbis->closeStream(stream);
  plat_sleep(300);
  monitor.stop();
  std::remove(path.c_str());

  // The recording holds the tune, sample for sample, followed by silence. A stream that joins a
  // running sink is mixed in from the sink's current read position, but the few milliseconds the
  // sink had already handed its monitor stay silence there: the first frames may be missing.
  const std::vector<int16_t> &recording = monitor.samples;
  long start = findTune(recording, tune);
  ASSERT_GE(start, 0) << "the tune was not found in the " << recording.size() / 2 << " recorded frames";
  ASSERT_LE(2 * size_t(start) + tune.size(), recording.size()) << "the tune's end was not recorded";
  size_t lead = 0;
  while (lead < tune.size() && recording[2 * start + lead] != tune[lead]) lead++;
  std::printf("the monitor missed the first %zu frames of the tune\n", lead / 2);
  EXPECT_LT(lead / 2, size_t(RATE / 100));
  EXPECT_TRUE(std::all_of(recording.begin() + 2 * start, recording.begin() + 2 * start + lead,
                          [](int16_t s) { return s == 0; }));
  EXPECT_TRUE(std::equal(tune.begin() + lead, tune.end(), recording.begin() + 2 * start + lead));
  EXPECT_TRUE(std::all_of(recording.begin() + 2 * start + tune.size(), recording.end(),
                          [](int16_t s) { return s == 0; }));

  // When the tune's first frame was played: a frame that has arrived has been played, so the
  // read that arrived soonest after its frames bounds the start most tightly.
  double tuneStart = 1e300;
  for (const auto &arrival : monitor.arrivals)
    if (arrival.frames > size_t(start))
      tuneStart = std::min(tuneStart, arrival.time - double(arrival.frames - start) / RATE);

  // The clock: near 0 at the start, never backwards, within 20 ms of what had been played, and
  // at the tune's length once it is over.
  double worst = 0;
  EXPECT_LT(readings.front().clock, 0.02f);
  for (size_t i = 0; i < readings.size(); i++) {
    if (i) {
      ASSERT_GE(readings[i].clock, readings[i - 1].clock) << "reading " << i;
    }
    double played = std::clamp(readings[i].time - tuneStart, 0.0, 10.0);
    worst = std::max(worst, std::abs(readings[i].clock - played));
  }
  std::printf("%zu clock readings, largest distance from the played frames: %.1f ms\n", readings.size(),
              worst * 1000);
  EXPECT_LT(worst, 0.020);
  EXPECT_EQ(readings.back().clock, 10.0f);
  EXPECT_EQ(readings[readings.size() - 20].clock, 10.0f) << "the clock stands still at the end";
}

// A stop in the middle of the tune: the sink plays the tune unchanged up to the stop, then the
// 20 ms that fade it out, frame by frame, then silence; no cut at full level.
TEST(SoundOutput, AStopInTheMiddleFadesTheTuneOut) {
  MonitoredTune t;
  ASSERT_NO_FATAL_FAILURE(startMonitoredTune("fade-tune.ogg", 6, &t));
  for (int i = 0; i < 1000 && interfaces.ssab->getStreamTime(t.sStream) < 2.0f; i++) plat_sleep(10);
  interfaces.ssab->stopStream(t.sStream);
  interfaces.vorbis->closeStream(t.stream);
  plat_sleep(300);
  t.monitor->stop();
  std::remove(t.path.c_str());

  const std::vector<int16_t> &recording = t.monitor->samples, &tune = t.tune;
  const long start = findTune(recording, tune);
  ASSERT_GE(start, 0) << "the tune was not found in the " << recording.size() / 2 << " recorded frames";
  const long fade = RATE / 50, frames = long(recording.size() / 2) - start;
  const auto at = [&](long j, int c) { return j < frames ? recording[2 * (start + j) + c] : int16_t(0); };
  // The first frame that differs from the tune lies within the fade, whose first frame has gain 1.
  long differs = RATE;
  while (differs < frames && at(differs, 0) == tune[2 * differs] && at(differs, 1) == tune[2 * differs + 1]) differs++;
  ASSERT_LT(differs, long(tune.size() / 2) - fade) << "the tune played to its end";
  std::printf("the stop came %.3f s into the tune\n", double(differs) / RATE);
  bool found = false;
  for (long from = std::max(0L, differs - fade + 1); from <= differs && !found; from++) {
    bool fits = true;
    for (long k = 0; k < fade && fits; k++)
      for (int c = 0; c < 2; c++) fits = fits && at(from + k, c) == tune[2 * (from + k) + c] * (fade - k) / fade;
    for (long j = from + fade; j < frames && fits; j++) fits = at(j, 0) == 0 && at(j, 1) == 0;
    found = fits;
  }
  EXPECT_TRUE(found) << "no 20 ms fade followed by silence where the recording leaves the tune";
}

// A test tune opened as the show opens its soundtrack; the file is gone once it is loaded.
vorbis_streamt *openTune(const std::string &name, const Tune &tune) {
  initSystemForFiles();
  std::string path = tempPath(name);
  encodeTune(path, tune);
  vorbis_streamt *stream = interfaces.vorbis->initStream(path.c_str());
  std::remove(path.c_str());
  return stream;
}

// Opening the output prints nothing: the host's device search is quiet.
void playQuietly() {
  vorbis_streamt *stream = openTune("quiet.ogg", {2, RATE, 0.5, 0.4f, 0, 0.8f});
  interfaces.ssab->initSystem();
  ssab_streamt *sStream = interfaces.ssab->startStream(stream);
  for (int i = 0; i < 300 && Pa_IsStreamActive(sStream->paStream) == 1; i++) plat_sleep(10);
  interfaces.ssab->stopStream(sStream);
  interfaces.vorbis->closeStream(stream);
  interfaces.ssab->freeSystem();
  std::exit(0);
}

TEST(SoundOutput, OpeningTheOutputPrintsNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, whose host starts anew
  EXPECT_EXIT(playQuietly(), ::testing::ExitedWithCode(0), ::testing::IsEmpty());
}

// A soundtrack of another rate plays at its own speed: the output opens at its rate, and the
// clock counts its frames, ending at the tune's length.
TEST(SoundOutput, PlaysAtTheSoundtracksOwnRate) {
  initSystemForFiles();
  interfaces.ssab->initSystem();
  for (int rate : {48000, 8000, 22050}) {
    SCOPED_TRACE(rate);
    vorbis_streamt *stream = openTune("rate.ogg", {2, rate, 1.5, 0.4f, 0, 0.8f});
    ssab_streamt *sStream = interfaces.ssab->startStream(stream);
    EXPECT_EQ(Pa_GetStreamInfo(sStream->paStream)->sampleRate, double(rate));
    for (int i = 0; i < 1000 && Pa_IsStreamActive(sStream->paStream) == 1; i++) plat_sleep(10);
    EXPECT_EQ(interfaces.ssab->getStreamTime(sStream), 1.5f);
    interfaces.ssab->stopStream(sStream);
    interfaces.vorbis->closeStream(stream);
  }
}

}  // namespace

namespace {

void recordBox(const char *title, const char *text) { std::fprintf(stderr, "[%s] %s", title, text); }

// With no sound server to reach there is no output device: the open is the fatal error.
void openWithoutDevice() {
  setenv("PULSE_SERVER", "unix:/nonexistent/glarn-no-sound-server", 1);
  plat_setMessageBoxHook(recordBox);
  vorbis_streamt *stream = openTune("no-device.ogg", {2, RATE, 1, 0.4f, 0, 0.8f});
  interfaces.ssab->initSystem();
  interfaces.ssab->startStream(stream);
  std::exit(0);
}

TEST(SoundOutput, WithoutAnyDeviceTheOpenIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The code is the host's (no device at all, or a default device that cannot be opened).
  EXPECT_EXIT(openWithoutDevice(), ::testing::ExitedWithCode(255),
              ::testing::ContainsRegex("\\[fatal error!\\] Error 0x[0-9a-f]+ in Pa_OpenDefaultStream\\(&sStream->paStream,"
                                       "0,2,paInt16,SAMPLE_RATE,0x2000,0,paCallback,sStream\\) \\(file ssab\\([0-9]+\\)\\)\n"));
}

}  // namespace

namespace {

// A decoder that gives endless 4096-frame blocks and counts the calls made on the main thread.
std::thread::id mainThread;
std::atomic<int> mainThreadDecodes{0};
int endlessGetBlock(vorbis_streamt *, int16_t *out) {
  if (std::this_thread::get_id() == mainThread) mainThreadDecodes++;
  std::fill_n(out, 2 * 4096, int16_t(1000));
  return 4096;
}
int endlessNextBlock(vorbis_streamt *) { return 4096; }
int32_t endlessRate(vorbis_streamt *) { return RATE; }
const VorbisInterface endlessDecoder{nullptr, nullptr, endlessGetBlock, endlessNextBlock, endlessRate};

// Skipping stops the output, decodes and discards the given number of blocks on the caller's
// thread, and starts the output again; the clock goes on from the frames already played.
TEST(SoundOutput, SkippingDecodesWhileTheOutputIsStopped) {
  initSystemForFiles();
  interfaces.ssab->initSystem();
  const VorbisInterface *decoder = interfaces.vorbis;
  interfaces.vorbis = &endlessDecoder;
  mainThread = std::this_thread::get_id();
  ssab_streamt *sStream = interfaces.ssab->startStream(nullptr);
  for (int blocks : {0, 5}) {
    plat_sleep(400);
    float before = interfaces.ssab->getStreamTime(sStream);
    mainThreadDecodes = 0;
    interfaces.ssab->setStreamTime(sStream, blocks);
    EXPECT_EQ(mainThreadDecodes, blocks);
    EXPECT_EQ(Pa_IsStreamActive(sStream->paStream), 1);
    plat_sleep(800);
    float after = interfaces.ssab->getStreamTime(sStream);
    EXPECT_GT(after, before + 0.3f) << blocks << " blocks skipped";
    EXPECT_LT(after, before + 1.0f) << blocks << " blocks skipped";
  }
  interfaces.ssab->stopStream(sStream);
  interfaces.vorbis = decoder;
}

}  // namespace
