// glarn-sync on recordings made here with the capture's encoder, whose onsets and hits lie at known
// times: a soft tone from show time 0, clicks on it, and white flashes a known number of frames
// from the clicks; one scene also flickers in its left half off the beat.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "capture/encoder.h"
#include "tests/commandoutput.h"

namespace {

constexpr int WIDTH = 160, HEIGHT = 120, FPS = 60, RATE = 44100;
constexpr int LEAD = 30;  // frames of silence before show time 0

std::string temp(const std::string &name) { return "/tmp/glarn-sync-" + std::to_string(getpid()) + "-" + name; }

// A click at frame `onset` (show time onset / 60) and a flash `late` frames after it.
struct Beat {
  int onset, late;
};

// Frames of show time 0 .. 4 s: scene 1 is the first two seconds, scene 2 the next two.
const std::vector<Beat> BEATS = {
    {18, 0}, {48, 1}, {78, 2},    // scene 1: on time, 16.7 and 33.3 ms late
    {138, -1}, {168, 3}, {198, 4},  // scene 2: 16.7 ms early, 50 and 66.7 ms late
};
constexpr int FRAMES = 240;

bool flickers(int frame) { return frame >= 125 && (frame / 7) % 2 == 1; }

void writeRecording(const std::string &path) {
  char error[256] = "";
  ASSERT_TRUE(encoder_open({path.c_str(), WIDTH, HEIGHT, FPS, true, 0}, error, sizeof error)) << error;
  ASSERT_TRUE(encoder_start(RATE, error, sizeof error)) << error;
  const int perFrame = RATE / FPS;
  std::vector<int16_t> sound(size_t(2 * perFrame));
  for (int f = -LEAD; f < FRAMES; f++) {
    uint8_t *pixels = encoder_nextFrame();
    ASSERT_NE(pixels, nullptr);
    double light = 40;
    for (const Beat &b : BEATS) {
      int since = f - (b.onset + b.late);
      if (since >= 0 && since < 8) light = std::max(light, 255 - 215 * since / 8.0);
    }
    for (int y = 0; y < HEIGHT; y++)
      for (int x = 0; x < WIDTH; x++) {
        const uint8_t v = uint8_t(x < WIDTH / 2 && flickers(f) ? 120 : light);
        uint8_t *p = pixels + 4 * (size_t(y) * WIDTH + size_t(x));
        p[0] = p[1] = p[2] = v, p[3] = 255;
      }
    for (int i = 0; i < perFrame; i++) {
      const int n = f * perFrame + i;  // samples of show time
      double v = 0;
      if (n >= 0) v = 0.003 * std::sin(n * 0.07);
      for (const Beat &b : BEATS) {
        int since = n - b.onset * perFrame;
        if (since >= 0 && since < 4000) v += 0.5 * std::exp(-since / 600.0) * std::sin(since * 0.31 + std::sin(since * 0.013) * 9);
      }
      sound[size_t(2 * i)] = sound[size_t(2 * i + 1)] = int16_t(std::lround(v * 32767));
    }
    encoder_submit(sound.data(), perFrame);
  }
  ASSERT_TRUE(encoder_finish(error, sizeof error)) << error;
}

struct Row {
  int scene = 0, hits = 0, within = 0;
  double median = 0, worst = 0;
};

// The table's row of the scene, read from the tool's output.
Row row(const std::string &output, int scene) {
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    Row r;
    double from, to;
    int onsets, of;
    if (std::sscanf(line.c_str(), " %d %lf %lf %d %d %d of %d %lf ms %lf ms", &r.scene, &from, &to, &onsets, &r.hits,
                    &r.within, &of, &r.median, &r.worst) == 9 &&
        r.scene == scene)
      return r;
  }
  ADD_FAILURE() << "no row for scene " << scene << " in\n" << output;
  return {};
}

class SyncTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { writeRecording(recording()); }
  static void TearDownTestSuite() { std::remove(recording().c_str()); }
  static std::string recording() { return temp("beats.mkv"); }
  static std::string run(const std::string &options) {
    return output(std::string(GLARN_SYNC_TOOL) + " " + recording() + " --scenes 0,2,4 " + options + " 2>&1");
  }
};

constexpr double FRAME_MS = 1000.0 / FPS;
constexpr double SLACK_MS = 4;  // the onsets' precision: windows every 1.5 ms

TEST_F(SyncTest, MeasuresEachFlashFromItsClick) {
  const std::string out = run("--region 2:80,0,80,120");
  EXPECT_NE(out.find("show time 0 at 0.5000 s"), std::string::npos) << out;
  Row one = row(out, 1), two = row(out, 2);
  EXPECT_EQ(one.hits, 3);
  EXPECT_EQ(one.within, 3);  // 0, 16.7 and 33.3 ms
  EXPECT_NEAR(one.median, FRAME_MS, SLACK_MS);
  EXPECT_NEAR(one.worst, 2 * FRAME_MS, SLACK_MS);
  EXPECT_EQ(two.hits, 3);
  EXPECT_EQ(two.within, 1);  // -16.7 ms; 50 and 66.7 ms are outside
  EXPECT_NEAR(two.median, 3 * FRAME_MS, SLACK_MS);
  EXPECT_NEAR(two.worst, 4 * FRAME_MS, SLACK_MS);
  EXPECT_NE(out.find("2 of 6 hits more than 40 ms from an onset"), std::string::npos) << out;

  const std::string wide = run("--region 2:80,0,80,120 --window 70");
  EXPECT_EQ(row(wide, 2).within, 3);
  EXPECT_NE(wide.find("all 6 hits within 70 ms of an onset"), std::string::npos) << wide;
}

TEST_F(SyncTest, FlickerOutsideTheRegionIsNoHit) {
  Row whole = row(run(""), 2);
  EXPECT_GT(whole.hits, 6);  // the flicker's every change
  EXPECT_LT(whole.within, whole.hits);
}

TEST_F(SyncTest, ListsHitsAndOnsets) {
  const std::string out = run("--region 2:80,0,80,120 --list");
  int onsets = 0, hits = 0;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    double t;
    if (std::sscanf(line.c_str(), "onset %lf s", &t) == 1) {
      onsets++;
      bool near = std::abs(t) < SLACK_MS / 1000;  // the tone's start
      for (const Beat &b : BEATS) near = near || std::abs(t - b.onset / double(FPS)) < SLACK_MS / 1000;
      EXPECT_TRUE(near) << "an onset at " << t << " s";
    }
    if (std::sscanf(line.c_str(), "hit %lf s", &t) == 1) hits++;
  }
  EXPECT_EQ(onsets, int(BEATS.size()) + 1);
  EXPECT_EQ(hits, int(BEATS.size()));
}

TEST_F(SyncTest, RefusesWhatItCannotMeasure) {
  const std::string tool = GLARN_SYNC_TOOL;
  struct Case {
    std::string arguments;
    int status;
    std::string message;
  } cases[] = {
      {temp("missing.mkv"), 1, "glarn-sync: cannot read " + temp("missing.mkv") + "\n"},
      {recording() + " --region 2:80,0,0,120", 2, "glarn-sync: bad --region 2:80,0,0,120\n"},
      {recording() + " --scenes 4,2", 2, "glarn-sync: bad --scenes 4,2\n"},
      {"", 2, ""},
  };
  for (const Case &c : cases) {
    const std::string err = temp("err.txt");
    const int status = std::system((tool + " " + c.arguments + " > /dev/null 2> " + err).c_str());
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.arguments;
    const std::string text = output("cat " + err);
    if (!c.message.empty()) {
      EXPECT_EQ(text.substr(0, text.find('\n') + 1), c.message) << c.arguments;
    }
    std::remove(err.c_str());
  }
}

}  // namespace
