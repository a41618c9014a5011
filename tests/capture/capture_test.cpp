// The show recording itself, as a person recording it for a video site runs it: the packed show
// with --capture, no display and no sound device, and the files it writes read back with ffprobe
// and ffmpeg. Captures are kept to a few seconds of show time, or to a low frame rate.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/commandoutput.h"

extern char **environ;

namespace {

constexpr int RATE = 44100;

std::string temp(const std::string &name) { return "/tmp/glarn-capture-" + std::to_string(getpid()) + "-" + name; }

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Result {
  int status = -1;
  std::string out, err;
};

// The show with these arguments, without a display: stdout and stderr kept apart.
pid_t start(const std::vector<std::string> &args, const std::string &out, const std::string &err) {
  std::vector<char *> argv{const_cast<char *>(VORTAX)};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char *> env;
  for (char **e = environ; *e; e++)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "PULSE_", 6) != 0) env.push_back(*e);
  env.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn(&pid, VORTAX, &files, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

Result finish(pid_t pid, const std::string &out, const std::string &err) {
  Result r;
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = readFile(out);
  r.err = readFile(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return r;
}

Result vortax(const std::vector<std::string> &args) {
  std::string out = temp("stdout"), err = temp("stderr");
  return finish(start(args, out, err), out, err);
}

// One value of ffprobe's for a stream ("v:0", "a:0") or the container ("format").
std::string probe(const std::string &file, const std::string &stream, const std::string &entry) {
  std::string select = stream == "format" ? "-show_entries format=" + entry
                                          : "-select_streams " + stream + " -show_entries stream=" + entry;
  std::string v = output("ffprobe -v error " + select + " -of default=nw=1:nk=1 " + file);
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

int decodedFrames(const std::string &file) {
  return std::atoi(output("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                          "-of default=nw=1:nk=1 " + file).c_str());
}

// The hash of every decoded picture, in order.
std::vector<std::string> frameHashes(const std::string &file) {
  std::istringstream lines(output("ffmpeg -v error -i " + file + " -map 0:v -f framemd5 -"));
  std::vector<std::string> hashes;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.rfind(' ') + 1));
  return hashes;
}

std::vector<int16_t> samples(const std::string &bytes) {
  std::vector<int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

std::vector<int16_t> decodedSound(const std::string &file) {
  return samples(output("ffmpeg -v error -i " + file + " -map 0:a -f s16le -"));
}

// The soundtrack as the show's own decoder gives it.
const std::vector<int16_t> &soundtrack() {
  static std::vector<int16_t> pcm = [] {
    std::string ogg = temp("soundtrack.ogg"), raw = temp("soundtrack.raw");
    output(std::string(GLARN_PACK) + " extract " + VORTAX + " 'data\\mirovanet.ogg' " + ogg);
    output(std::string(GLARN_OGG) + " decode " + ogg + " " + raw);
    std::vector<int16_t> s = samples(readFile(raw));
    std::remove(ogg.c_str());
    std::remove(raw.c_str());
    return s;
  }();
  return pcm;
}

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(VORTAX, X_OK) != 0) GTEST_SKIP() << VORTAX << " is not built";
  }
  void TearDown() override {
    for (const std::string &f : files) std::remove(f.c_str());
  }
  std::string file(const std::string &name) {
    files.push_back(temp(name));
    return files.back();
  }
  std::vector<std::string> files;
};

// From the first loading frame, at a rate whose frames do not hold whole frames of sound: the
// sound is silence up to the frame where the soundtrack starts, then the soundtrack sample for
// sample; the second before it repeats the last loading frame (the pause); a second capture
// decodes to the same pictures.
TEST_F(Capture, LosslessCapturesAreTheSameAndTheSoundtrackStartsAtItsFrame) {
  constexpr int FPS = 24;
  const std::string a = file("a.mkv"), b = file("b.mkv");
  for (const std::string &f : {a, b}) {
    Result r = vortax({"--capture", f, "--lossless", "--fps", std::to_string(FPS), "--to", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("vortax: wrote " + f + ": "), std::string::npos) << r.out;
  }
  EXPECT_EQ(probe(a, "v:0", "codec_name"), "ffv1");
  EXPECT_EQ(probe(a, "v:0", "pix_fmt"), "bgr0");
  EXPECT_EQ(probe(a, "a:0", "codec_name"), "flac");
  EXPECT_EQ(probe(a, "a:0", "sample_rate"), std::to_string(RATE));

  const std::vector<std::string> hashes = frameHashes(a);
  EXPECT_EQ(frameHashes(b), hashes);
  // The loading screen animates, then the pause and a second of the show.
  const int n = int(hashes.size()), streamFrame = n - FPS;
  ASSERT_GT(streamFrame, 2 * FPS);
  for (int k = streamFrame - FPS; k < streamFrame; k++) EXPECT_EQ(hashes[k], hashes[streamFrame - FPS - 1]) << k;
  EXPECT_NE(hashes[0], hashes[streamFrame - FPS - 1]);

  const std::vector<int16_t> sound = decodedSound(a);
  auto soundAt = [](int64_t k) { return size_t(k * RATE / FPS) * 2; };
  ASSERT_EQ(sound.size(), soundAt(n));
  const size_t first = soundAt(streamFrame);
  EXPECT_TRUE(std::all_of(sound.begin(), sound.begin() + long(first), [](int16_t s) { return s == 0; }));
  const std::vector<int16_t> &music = soundtrack();
  ASSERT_GE(music.size(), sound.size() - first);
  EXPECT_TRUE(std::equal(sound.begin() + long(first), sound.end(), music.begin()));
  EXPECT_TRUE(std::any_of(music.begin(), music.begin() + long(sound.size() - first), [](int16_t s) { return s != 0; }));
}

// A span of show time at twice the size, in both containers: H.264 in yuv420p with BT.709's
// flags, the frames its span holds at the rate, and sound as long.
TEST_F(Capture, SpanAtTwiceTheSizePlaysWithItsFramesAndSound) {
  struct Case {
    const char *name, *audio;
  } cases[] = {{"span.mp4", "aac"}, {"span.mkv", "flac"}};
  for (const Case &c : cases) {
    const std::string f = file(c.name);
    Result r = vortax({"--scale", "2", "--from", "5", "--capture", f, "--to", "6.5", "--fps", "30"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe(f, "v:0", "codec_name"), "h264") << c.name;
    EXPECT_EQ(probe(f, "v:0", "width") + "x" + probe(f, "v:0", "height"), "1280x960");
    EXPECT_EQ(probe(f, "v:0", "pix_fmt"), "yuv420p");
    EXPECT_EQ(probe(f, "v:0", "color_space") + " " + probe(f, "v:0", "color_primaries") + " " +
                  probe(f, "v:0", "color_transfer") + " " + probe(f, "v:0", "color_range"),
              "bt709 bt709 bt709 tv");
    EXPECT_EQ(decodedFrames(f), 45) << c.name;
    EXPECT_NEAR(std::atof(probe(f, "format", "duration").c_str()), 1.5, 1.0 / 30) << c.name;
    EXPECT_EQ(probe(f, "a:0", "codec_name"), c.audio);
    // AAC codes in frames of 1024 and begins with its priming; the decoded sound is within a frame.
    const double seconds = double(decodedSound(f).size()) / 2 / RATE;
    EXPECT_NEAR(seconds, 1.5, 2048.0 / RATE) << c.name;
  }
}

// The show's own program entry with the recording tables (showplay) reports each scene's start on
// the stream clock, its frames and the scene clock of its last frame, counted from the scene's
// nominal start (the clock's origin, which it reports too): in the capture each scene
// has those frames, one after the other; and a capture of just the frames around the first
// scene's end, by the show itself, gives the same two pictures there, the scene's last and the
// next one's first.
TEST_F(Capture, ScenesEndOnTheirLastFrames) {
  constexpr int FPS = 10, TO = 56;
  const std::string whole = file("scenes.mkv");
  std::istringstream lines(output(std::string(SHOWPLAY) + " --capture " + whole + " --lossless --fps " +
                                  std::to_string(FPS) + " --to " + std::to_string(TO) + " 2>&1"));
  struct Scene {
    double start = -1, last = 0, origin = 0;  // first frame's stream time; last frame's scene time; clock origin
    long frames = 0;
  };
  std::vector<Scene> scenes;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::string what;
    int index;
    double endTime;
    in >> what >> index;
    if (what == "start") scenes.resize(size_t(index)), in >> scenes.back().start;
    if (what == "end") {
      double seconds;
      long memory, objects;
      in >> endTime >> scenes.back().last >> scenes.back().frames >> seconds >> memory >> objects >>
          scenes.back().origin;
    }
  }
  ASSERT_GE(scenes.size(), 3u);
  const std::vector<std::string> hashes = frameHashes(whole);
  const int streamFrame = int(hashes.size()) - TO * FPS;
  ASSERT_GT(streamFrame, 0);
  for (size_t i = 0; i < 2; i++) {
    const Scene &s = scenes[i];
    const long first = std::lround(s.start * FPS), next = std::lround(scenes[i + 1].start * FPS);
    EXPECT_EQ(first + s.frames, next) << "scene " << i + 1;
    EXPECT_EQ(std::lround((s.origin + s.last) * FPS), next - 1) << "scene " << i + 1;
    EXPECT_NE(hashes[size_t(streamFrame + next - 1)], hashes[size_t(streamFrame + next)]) << "scene " << i + 1;
  }

  const long end = std::lround(scenes[1].start * FPS);
  const std::string around = file("around.mkv");
  char from[32], to[32];
  std::snprintf(from, sizeof from, "%.3f", double(end - 1) / FPS);
  std::snprintf(to, sizeof to, "%.3f", double(end + 1) / FPS);
  Result r = vortax({"--capture", around, "--lossless", "--fps", std::to_string(FPS), "--from", from, "--to", to});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> pair = frameHashes(around);
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(pair[0], hashes[size_t(streamFrame + end - 1)]);
  EXPECT_EQ(pair[1], hashes[size_t(streamFrame + end)]);
}

// Ctrl-C ends the capture where it is, with a file that plays to that point.
TEST_F(Capture, InterruptEndsWithAPlayableFile) {
  const std::string f = file("stopped.mp4"), out = temp("stdout"), err = temp("stderr");
  pid_t pid = start({"--capture", f, "--fps", "20"}, out, err);
  // Until the show is well into its first scene (the file holds the header at once).
  for (int i = 0; i < 600 && readFile(f).size() < 200000; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(pid, SIGINT);
  Result r = finish(pid, out, err);
  EXPECT_EQ(r.status, 0) << r.err;
  const int frames = decodedFrames(f);
  EXPECT_GT(frames, 0);
  EXPECT_NE(r.out.find(": " + std::to_string(frames) + " frames"), std::string::npos) << r.out;
  EXPECT_NEAR(double(decodedSound(f).size()) / 2 / RATE, frames / 20.0, 2048.0 / RATE);
}

// Bad usage is refused with one line and status 2; an output that cannot be written with one
// line and status 1, before anything is drawn (the file is never made), or once it fills up.
TEST_F(Capture, BadOptionsAndUnwritableOutputsAreRefusedInOneLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *line;
  } cases[] = {
      {{"--capture"}, 2, "vortax: --capture takes a file (try 'vortax --help')"},
      {{"--capture", "show.avi"}, 2, "vortax: the capture is written to an .mp4 or .mkv file, not 'show.avi' (try 'vortax --help')"},
      {{"--fps", "30"}, 2, "vortax: the capture options go with --capture OUT.mp4|OUT.mkv (try 'vortax --help')"},
      {{"--capture", "x.mp4", "--fps", "0"}, 2,
       "vortax: --fps takes a whole number of frames a second from 1 to 240, not '0' (try 'vortax --help')"},
      {{"--capture", "x.mp4", "--scale", "1.5"}, 2, "vortax: --scale takes a whole number from 1 to 8, not '1.5' (try 'vortax --help')"},
      {{"--capture", "x.mp4", "--from", "-2"}, 2, "vortax: --from takes seconds of show time, 0 or more, not '-2' (try 'vortax --help')"},
      {{"--capture", "x.mp4", "--from", "8", "--to", "8"}, 2, "vortax: --to must come after --from (try 'vortax --help')"},
      {{"--capture", "x.mp4", "--lossless"}, 2, "vortax: --lossless writes Matroska: give an .mkv file (try 'vortax --help')"},
      {{"--lossless", "--quality", "10", "--capture", "x.mkv"}, 2, "vortax: --quality is for H.264, not --lossless (try 'vortax --help')"},
      {{"--capture", "no-such-folder/show.mkv"}, 1, "vortax: cannot write no-such-folder/show.mkv: No such file or directory"},
      {{"--capture", "/proc/show.mp4"}, 1, "vortax: cannot write /proc/show.mp4: No such file or directory"},
  };
  for (const Case &c : cases) {
    Result r = vortax(c.args);
    EXPECT_EQ(r.status, c.status) << c.line;
    EXPECT_EQ(r.err, std::string(c.line) + "\n");
    EXPECT_EQ(r.out, "");
  }
  // A file that fills up as it is written: the capture ends there, with status 1.
  const std::string full = file("full.mkv");
  ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
  Result r = vortax({"--capture", full, "--lossless", "--fps", "10"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vortax: cannot write " + full + ": No space left on device\n");
  EXPECT_EQ(r.out, "");

  Result help = vortax({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--capture OUT.mp4|OUT.mkv [--fps N] [--scale K] [--lossless]"), std::string::npos);
}

}  // namespace
