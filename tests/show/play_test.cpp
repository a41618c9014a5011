// The whole show played from start to its natural end, three times back to back, in a window on
// the X display with the sound server's null sink, through the show's own program entry with
// recording tables (showplay.cpp): every scene, in the play order, starts at the sum of the
// lengths before it on the stream clock and ends at its end time, each within one frame; the
// middle of each scene, grabbed from the screen, is a designed frame with no seam along its
// edges; the sink received the soundtrack's decoded samples, and the music had died away when
// the show stopped it; and no play leaves more resident memory or GL objects behind than the one
// before.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "tests/commandoutput.h"
#include "tests/show/png.h"
#include "x11.h"

extern char **environ;

namespace {

using namespace std::chrono_literals;

constexpr int RATE = 44100;
constexpr int W = 640, H = 480;

// The play order and the scene clock at which each scene's end test opens.
constexpr int PLAY_ORDER[8] = {1, 2, 3, 4, 5, 7, 6, 8};
constexpr double END_AT[8] = {37.0, 18.1439, 18.4076, 18.1532, 20.9024, 26.9265, 18.1726, 26.5603};

std::string temp(const std::string &name) { return "/tmp/glarn-showplay-" + std::to_string(getpid()) + "-" + name; }

std::vector<int16_t> readSamples(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<int16_t> samples(bytes.size() / 4 * 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// ---- the screen ----

struct Shot {
  int scene = 0;
  size_t colours = 0;  // distinct colours
  double lit = 0;      // share of pixels brighter than near-black
  double seam = 0;     // the largest step from an edge row or column of the frame to the next one in
};

// The window of the show that process pid plays, as it is on the screen, saved as a PNG when a
// path is given. Another show's window on the same display is not it.
Shot grab(XConnection &x, pid_t pid, int scene, const std::string &path) {
  Shot shot{scene};
  Window w = x.find("_vORTAX", pid);
  if (!w) return shot;
  XImage *image = XGetImage(x.d, w, 0, 0, W, H, AllPlanes, ZPixmap);
  if (!image) return shot;
  std::vector<uint8_t> rgb;
  std::unordered_set<unsigned long> colours;
  long lit = 0;
  for (int y = 0; y < H; y++)
    for (int xx = 0; xx < W; xx++) {
      unsigned long p = XGetPixel(image, xx, y) & 0xFFFFFF;
      uint8_t r = uint8_t(p >> 16), g = uint8_t(p >> 8), b = uint8_t(p);
      rgb.insert(rgb.end(), {r, g, b});
      colours.insert(p);
      lit += std::max({r, g, b}) > 24;
    }
  XDestroyImage(image);
  // A captured or drawn picture clamped to the border colour shows as a darker line along the
  // frame's edges: each edge line's mean level against the next line's, as a share of it (with
  // half a level of slack for the near-black).
  auto level = [&](int x0, int y0, int dx, int dy, int n) {
    double sum = 0;
    for (int i = 0; i < n; i++) {
      size_t at = 3 * (size_t(y0 + dy * i) * W + size_t(x0 + dx * i));
      sum += rgb[at] + rgb[at + 1] + rgb[at + 2];
    }
    return sum / (3.0 * n);
  };
  const double edges[4][2] = {{level(0, 0, 1, 0, W), level(0, 1, 1, 0, W)},
                              {level(0, H - 1, 1, 0, W), level(0, H - 2, 1, 0, W)},
                              {level(0, 0, 0, 1, H), level(1, 0, 0, 1, H)},
                              {level(W - 1, 0, 0, 1, H), level(W - 2, 0, 0, 1, H)}};
  for (const auto &e : edges) shot.seam = std::max(shot.seam, (std::abs(e[0] - e[1]) - 0.5) / std::max(e[1], 1.0));
  shot.colours = colours.size();
  shot.lit = double(lit) / (W * H);
  if (!path.empty()) png::writePng(path, rgb, W, H);
  return shot;
}

// ---- one play ----

struct Scene {
  int index = 0;
  double startClock = 0, endTime = 0, lastFrame = 0, wall = 0, origin = -1;
  long frames = 0, startRss = 0, endRss = 0, startLive = 0, endLive = 0;
};

struct Play {
  int status = -1;
  long maxRssKb = 0;
  std::string load;  // the load line
  std::vector<Scene> scenes;
  double stopClock = -1;
  long stopRss = 0;
  std::vector<Shot> shots;
  std::string glAtContextEnd, glAtExit;
  std::vector<int16_t> recording;
};

// Plays silence into the sink until destroyed, so that its monitor delivers from the start of a
// recording, whenever the show's stream joins: the sink adds zeros, which changes no sample.
struct Silence {
  pid_t pid = 0;
  Silence() {
    const char *argv[] = {"pacat", "--playback", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                          "--client-name=glarn-silence", "/dev/zero", nullptr};
    posix_spawnp(&pid, "pacat", nullptr, nullptr, const_cast<char **>(argv), environ);
  }
  ~Silence() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Records the sink's monitor into a file with parec until stopped.
struct Monitor {
  pid_t pid = 0;
  std::string path = temp("monitor.raw");
  Monitor() {
    std::string sink = output("pactl get-default-sink 2>/dev/null");
    while (!sink.empty() && sink.back() == '\n') sink.pop_back();
    std::string source = sink + ".monitor";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const char *argv[] = {"parec", "-d", source.c_str(), "--raw", "--format=s16le", "--rate=44100",
                          "--channels=2", "--latency-msec=5", nullptr};
    posix_spawnp(&pid, "parec", &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
  }
  std::vector<int16_t> stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      pid = 0;
    }
    std::vector<int16_t> samples = readSamples(path);
    std::remove(path.c_str());
    return samples;
  }
  ~Monitor() { stop(); }
};

Play play(int number, bool saveShots) {
  Play result;
  // The recording runs before the show starts: the silent stream keeps the monitor delivering,
  // so that a tenth of a second recorded shows that parec has joined (which on a busy machine
  // takes it a second or more).
  Monitor monitor;
  struct stat recorded {};
  for (auto limit = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < limit;
       std::this_thread::sleep_for(20ms))
    if (stat(monitor.path.c_str(), &recorded) == 0 && recorded.st_size >= RATE / 10 * 4) break;

  std::string glcount = temp("glcount.txt");
  std::remove(glcount.c_str());
  int out[2];
  if (pipe(out) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  setenv("GLARN_MESSAGEBOX", "stderr", 1);
  setenv("GLARN_GLCOUNT", glcount.c_str(), 1);
  setenv("LD_PRELOAD", GLCOUNT, 1);
  // GLARN_SHOWPLAY_RENDERER names the renderer the show plays through (vortax --renderer).
  const char *renderer = std::getenv("GLARN_SHOWPLAY_RENDERER");
  char *argv[] = {const_cast<char *>(SHOWPLAY), const_cast<char *>("--window"),
                  const_cast<char *>(renderer ? "--renderer" : nullptr), const_cast<char *>(renderer), nullptr};
  pid_t pid;
  int spawned = posix_spawn(&pid, SHOWPLAY, &actions, nullptr, argv, environ);
  unsetenv("LD_PRELOAD");
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return result;
  }

  // A show that does not end within twice its length is ended here, so that nothing keeps
  // playing after the test.
  std::atomic<bool> ended{false};
  std::thread watchdog([&] {
    for (auto limit = std::chrono::steady_clock::now() + 420s; !ended && std::chrono::steady_clock::now() < limit;)
      std::this_thread::sleep_for(100ms);
    if (!ended) kill(pid, SIGKILL);
  });

  // The report, line by line as the show plays; half-way through each scene, the screen.
  XConnection x;
  FILE *report = fdopen(out[0], "r");
  char line[512];
  while (std::fgets(line, sizeof line, report)) {
    std::istringstream in(line);
    std::string what;
    in >> what;
    if (what == "load") {
      result.load = line;
    } else if (what == "start") {
      Scene s;
      in >> s.index >> s.startClock >> s.startRss >> s.startLive;
      result.scenes.push_back(s);
      if (s.index >= 1 && s.index <= 8) {
        std::this_thread::sleep_for(std::chrono::duration<double>(END_AT[s.index - 1] / 2));
        int scene = PLAY_ORDER[s.index - 1];
        std::string path = saveShots ? std::string(SHOTS) + "/showplay-scene" + std::to_string(scene) + ".png" : "";
        result.shots.push_back(grab(x, pid, scene, path));
      }
    } else if (what == "end" && !result.scenes.empty()) {
      Scene &s = result.scenes.back();
      int index;
      in >> index >> s.endTime >> s.lastFrame >> s.frames >> s.wall >> s.endRss >> s.endLive >> s.origin;
    } else if (what == "stop") {
      in >> result.stopClock >> result.stopRss;
    }
  }
  fclose(report);
  rusage usage{};
  wait4(pid, &result.status, 0, &usage);
  ended = true;
  watchdog.join();
  result.maxRssKb = usage.ru_maxrss;
  std::this_thread::sleep_for(500ms);  // what the sink still plays reaches the recording
  result.recording = monitor.stop();

  std::ifstream counts(glcount);
  for (std::string l; std::getline(counts, l);) {
    if (l.rfind("context", 0) == 0) result.glAtContextEnd = l.substr(8);
    if (l.rfind("exit", 0) == 0) result.glAtExit = l.substr(5);
  }
  std::remove(glcount.c_str());

  std::printf("play %d: status %d, peak resident memory %ld kB\n%s", number, result.status, result.maxRssKb,
              result.load.c_str());
  for (const Scene &s : result.scenes)
    std::printf("  scene %d: clock from stream time %.4f s, first frame at %.4f s, ends at %.4f s (end test at "
                "%.4f, last frame %.4f), %ld frames, %.1f frames/s, resident %ld -> %ld kB, GL objects %ld -> %ld\n",
                PLAY_ORDER[s.index - 1], s.origin, s.startClock, s.endTime, END_AT[s.index - 1], s.lastFrame,
                s.frames, s.frames / s.endTime, s.startRss, s.endRss, s.startLive, s.endLive);
  for (const Shot &shot : result.shots)
    std::printf("  scene %d mid-way: %zu colours, %.0f%% lit, edge lines within %.1f%% of the next\n", shot.scene,
                shot.colours, shot.lit * 100, std::max(shot.seam, 0.0) * 100);
  std::printf("  soundtrack stopped at %.3f s; GL objects (made, deleted, alive) at the context's end: %s, at exit: %s\n",
              result.stopClock, result.glAtContextEnd.c_str(), result.glAtExit.c_str());
  std::fflush(stdout);
  return result;
}

// The first frame, one second in or later, where the decoded soundtrack is not silent.
size_t firstSound(const std::vector<int16_t> &decoded) {
  size_t at = RATE;
  while (2 * at < decoded.size() && decoded[2 * at] == 0 && decoded[2 * at + 1] == 0) at++;
  return at;
}

// Where the decoded soundtrack's first frame lies in the recording, found by the stretch of it
// that starts at frame at.
long findSoundtrack(const std::vector<int16_t> &recording, const std::vector<int16_t> &decoded, size_t at) {
  const size_t window = 512;
  if (decoded.size() < 2 * (at + window)) return -1;
  for (size_t r = at; 2 * (r + window) <= recording.size(); r++)
    if (std::equal(decoded.begin() + 2 * at, decoded.begin() + 2 * (at + window), recording.begin() + 2 * r))
      return long(r - at);
  return -1;
}

// The objects alive of each kind in a line of the GL counting library: "KIND MADE DELETED ALIVE ...".
std::vector<long> alive(const std::string &counts) {
  std::istringstream in(counts);
  std::vector<long> out;
  std::string kind;
  long made, deleted, live;
  while (in >> kind >> made >> deleted >> live) out.push_back(live);
  return out;
}

class ShowPlay : public ::testing::Test {
 protected:
  static inline std::vector<int16_t> decoded;
  std::unique_ptr<Silence> silence;
  void SetUp() override {
    struct stat st;
    if (stat(SHOWPLAY, &st) != 0) GTEST_SKIP() << SHOWPLAY << " is not built: the show's data is missing";
    std::string listing = output(std::string(GLARN_PACK) + " list " + SHOWPLAY);
    if (listing.find("data\\load.dzn") == std::string::npos)
      GTEST_SKIP() << "the show's data is not complete yet: no load.dzn in " << SHOWPLAY;
    XConnection x;
    ASSERT_NE(x.d, nullptr) << "no X display";
    ASSERT_EQ(output("pactl list short sink-inputs 2>/dev/null"), "") << "another program plays on the sound server";
    silence = std::make_unique<Silence>();
    if (decoded.empty()) {
      std::string ogg = temp("soundtrack.ogg"), raw = temp("soundtrack.raw");
      ASSERT_EQ(std::system((std::string(GLARN_PACK) + " extract " + SHOWPLAY + " 'data\\mirovanet.ogg' " + ogg +
                             " > /dev/null && " + GLARN_OGG + " decode " + ogg + " " + raw + " > /dev/null")
                                .c_str()),
                0);
      decoded = readSamples(raw);
      std::remove(ogg.c_str());
      std::remove(raw.c_str());
    }
  }
};

TEST_F(ShowPlay, ThreePlaysFromStartToEnd) {
  std::vector<Play> plays;
  for (int i = 1; i <= 3; i++) {
    plays.push_back(play(i, i == 1));
    const Play &p = plays.back();
    SCOPED_TRACE("play " + std::to_string(i));

    EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0) << "status " << p.status;
    EXPECT_FALSE(p.load.empty()) << "no first scene frame";
    // The loading bar came to its end with the last upload, not before and not short of it.
    const size_t bar = p.load.find(" bar ");
    ASSERT_NE(bar, std::string::npos);
    EXPECT_NEAR(std::atof(p.load.c_str() + bar + 5), 1.0, 0.03) << "the loading bar's length is not the uploads' count";

    // Every scene, in the play order, starts its clock where the lengths of the scenes before it
    // add up to on the stream clock, and draws its first frame within the frame in which the one
    // before ended; it ends at the first frame past its end test's opening, its last presented
    // frame at or before it.
    ASSERT_EQ(p.scenes.size(), 8u);
    double nominal = 0, frameTime = 0;
    for (size_t k = 0; k < 8; k++) {
      const Scene &s = p.scenes[k];
      SCOPED_TRACE("scene " + std::to_string(PLAY_ORDER[k]));
      EXPECT_EQ(s.index, int(k) + 1);
      EXPECT_NEAR(s.origin, nominal, 1e-3);
      EXPECT_GE(s.startClock, nominal - 1e-4);
      if (k) {
        const Scene &before = p.scenes[k - 1];
        EXPECT_LT(s.startClock - nominal, before.endTime - before.lastFrame + 0.002);
      }
      EXPECT_GT(s.endTime, END_AT[k]);
      EXPECT_LE(s.lastFrame, END_AT[k] + 1e-6);
      EXPECT_GT(s.frames, 10);
      nominal += END_AT[k];
      frameTime = s.endTime / double(std::max(s.frames, 1L));
    }
    // The soundtrack is stopped once the last scene has ended.
    EXPECT_GE(p.stopClock, nominal);
    EXPECT_LT(p.stopClock, nominal + 0.02 + 3 * frameTime);

    // The middle of each scene: a designed frame, not a black, blank or single-coloured one, with
    // no seam round it.
    ASSERT_EQ(p.shots.size(), 8u);
    for (const Shot &shot : p.shots) {
      EXPECT_GE(shot.colours, 64u) << "scene " << shot.scene;
      EXPECT_GE(shot.lit, 0.05) << "scene " << shot.scene;
      EXPECT_LT(shot.seam, 0.03) << "scene " << shot.scene << ": a seam along the frame's edge";
    }

    // The sink played the soundtrack's samples, from its first frame to where the show stopped
    // it, and nothing else. What the sink had already handed its monitor when the stream joined
    // it stays silence in the recording: a few milliseconds, a few tens on a busy machine.
    const size_t at = firstSound(decoded);
    long start = findSoundtrack(p.recording, decoded, at);
    ASSERT_GE(start, 0) << "the soundtrack was not found in the " << p.recording.size() / 2 << " recorded frames";
    const size_t played = std::min(p.recording.size() / 2 - size_t(start), decoded.size() / 2);
    auto sameFrame = [&](size_t i) {
      return p.recording[2 * (start + i)] == decoded[2 * i] && p.recording[2 * (start + i) + 1] == decoded[2 * i + 1];
    };
    size_t lead = at, same = at;
    while (lead > 0 && sameFrame(lead - 1)) lead--;
    while (same < played && sameFrame(same)) same++;
    std::printf("  the recording holds frames %zu to %zu of the soundtrack (%.3f s of %.3f s) from recorded frame %ld\n",
                lead, same, double(same) / RATE, double(decoded.size() / 2) / RATE, start);
    EXPECT_LT(lead, size_t(RATE / 20)) << "frames missed at the start";
    EXPECT_TRUE(std::all_of(p.recording.begin() + 2 * start, p.recording.begin() + 2 * (start + lead),
                            [](int16_t v) { return v == 0; }));
    EXPECT_GE(double(same) / RATE, p.stopClock - 0.02) << "the recording departs from the soundtrack at frame " << same;
    EXPECT_TRUE(std::all_of(p.recording.begin() + 2 * (start + same), p.recording.end(), [](int16_t v) { return v == 0; }))
        << "something other than the soundtrack after frame " << same;
    // The music has died away when the show stops it: no click at the stop.
    const size_t stop = size_t(start) + size_t(p.stopClock * RATE), tail = RATE / 20;
    ASSERT_LE(2 * stop, p.recording.size());
    double energy = 0;
    for (size_t i = 2 * (stop - tail); i < 2 * stop; i++) energy += double(p.recording[i]) * p.recording[i];
    const double tailDb = 10 * std::log10(std::max(energy / double(2 * tail), 1e-12) / (32768.0 * 32768.0));
    std::printf("  the last 50 ms before the stop: %.1f dBFS RMS\n", tailDb);
    EXPECT_LT(tailDb, -50.0);

    // Nothing made while the show played outlives it: the GL objects alive when the last scene
    // ends are those alive when the first began (what loading made, which goes with the context).
    EXPECT_EQ(p.scenes.back().endLive, p.scenes.front().startLive);
    EXPECT_GE(p.scenes.front().startLive, 0) << "the GL counting library was not loaded";
    EXPECT_FALSE(p.glAtContextEnd.empty());
    EXPECT_EQ(alive(p.glAtExit), alive(p.glAtContextEnd)) << "GL objects made after the context's end";
  }
  // From one play to the next: the same GL objects at the end, no more resident memory at the
  // end of any scene or at the peak (a few megabytes of the allocator's and the driver's
  // bookkeeping aside). The peak moves more: it grows with the frames drawn, each of which makes
  // and deletes textures whose blocks the driver's allocator reuses unevenly, and a faster host
  // draws more frames (4618, 4799 and 5594 in scene 6 gave peaks of 177, 180 and 182 MB).
  constexpr long slackKb = 4096, peakSlackKb = 8192;
  for (int i = 1; i < 3; i++) {
    if (plays[i].scenes.size() != plays[0].scenes.size()) continue;
    for (size_t k = 0; k < plays[i].scenes.size(); k++)
      EXPECT_LE(plays[i].scenes[k].endRss, plays[0].scenes[k].endRss + slackKb) << "play " << i + 1 << ", scene " << k + 1;
    EXPECT_EQ(alive(plays[i].glAtContextEnd), alive(plays[0].glAtContextEnd)) << "play " << i + 1;
    EXPECT_EQ(alive(plays[i].glAtExit), alive(plays[0].glAtExit)) << "play " << i + 1;
    EXPECT_LE(plays[i].maxRssKb, plays[0].maxRssKb + peakSlackKb) << "play " << i + 1;
  }
}

}  // namespace
