// Every tool writes its output whole or not at all. Each one runs with the disk "full" (a limit on
// the size of the files it may write, which makes a write past it fail as a full disk does) and
// with /dev/full as OUT: it must say "cannot write OUT" in one line, end with status 1, and leave
// the OUT that was there as it was and no other file beside it. Without the limit the same run
// writes OUT, so that the limit is what failed it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sound/soundtest.h"

namespace fs = std::filesystem;

namespace {

struct ToolRun {
  int status;
  std::string err;
};

std::string readText(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

void writeText(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// Runs the program with its arguments, no file it writes larger than limit bytes (0: no limit).
ToolRun run(const std::vector<std::string> &arguments, rlim_t limit = 0) {
  pid_t child = fork();
  if (child == 0) {
    if (!std::freopen("tool.out", "w", stdout) || !std::freopen("tool.err", "w", stderr)) _exit(126);
    if (limit) {
      rlimit r{limit, limit};
      setrlimit(RLIMIT_FSIZE, &r);
      // A write past the limit then fails with EFBIG instead of ending the program.
      std::signal(SIGXFSZ, SIG_IGN);
    }
    std::vector<char *> argv;
    for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText("tool.err")};
}

std::vector<std::string> filesIn(const std::string &folder) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

// A 64 x 64 24-bit TGA of noise (which no encoder makes small).
void writeNoisePicture(const std::string &path) {
  std::string tga(18, '\0');
  tga[2] = 2;
  tga[12] = 64;
  tga[14] = 64;
  tga[16] = 24;
  uint32_t state = 12345;
  for (int i = 0; i < 64 * 64 * 3; i++) {
    state = state * 1103515245u + 12345u;
    tga += char(state >> 24);
  }
  writeText(path, tga);
}

// Ten frames of a moving gradient, 64 x 64, as a YUV4MPEG2 stream (a video file libavformat reads).
void writeVideo(const std::string &path) {
  std::string y4m = "YUV4MPEG2 W64 H64 F30:1 Ip A1:1 C420jpeg\n";
  for (int f = 0; f < 10; f++) {
    y4m += "FRAME\n";
    for (int y = 0; y < 64; y++)
      for (int x = 0; x < 64; x++) y4m += char((x * 4 + y * 2 + f * 16) & 0xFF);
    for (int i = 0; i < 2 * 32 * 32; i++) y4m += char((i * 7 + f * 5) & 0xFF);
  }
  writeText(path, y4m);
}

// A glTF scene of 200 nodes side by side.
void writeScene(const std::string &path) {
  std::string nodes, roots;
  for (int i = 0; i < 200; i++) {
    nodes += std::string(i ? ", " : "") + "{\"name\": \"node " + std::to_string(i) + "\", \"translation\": [" +
             std::to_string(i) + ", 0, 0]}";
    roots += std::string(i ? ", " : "") + std::to_string(i);
  }
  writeText(path, "{\"asset\": {\"version\": \"2.0\"}, \"scene\": 0, \"scenes\": [{\"nodes\": [" + roots +
                      "]}], \"nodes\": [" + nodes + "]}");
}

class WholeOrNothing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::remove_all("in");
    fs::create_directories("in/data");
    writeNoisePicture("in/noise.tga");
    writeNoisePicture("in/data/noise.tga");
    writeVideo("in/clip.y4m");
    writeScene("in/scene.gltf");
    writeText("in/design.json",
              R"({"bitmaps": [{"id": 1, "picture": "noise.tga", "encoding": "32-bit"}],
                  "shapes": [{"id": 1, "bitmap": 1, "rect": [0, 0, 50, 50]}],
                  "movies": [{"frames": [{"place": {"depth": 1, "shape": 1}}]}]})");
    writeText("in/program", std::string(8192, 'x'));
    ASSERT_TRUE(soundtest::encodeTune("in/tune.ogg", {1, 44100, 2, 0.4f, 0, 0.8f}));
    ASSERT_EQ(run({GLARN_DV_TOOL, "encode", "in/clip.y4m", "in/clip.dv"}).status, 0);
    ASSERT_EQ(run({GLARN_PACK_TOOL, "pack", "in/program", "in/data", "in/packed"}).status, 0);
    // A chained file whose second link has another rate, which the decoder gives up on half-way.
    ASSERT_TRUE(soundtest::encodeTune("in/second.ogg", {1, 22050, 2, 0.4f, 0, 0.8f, 0, 0x1234}));
    writeText("in/chained.ogg", readText("in/tune.ogg") + readText("in/second.ogg"));
  }

  void SetUp() override {
    fs::remove_all("out");
    fs::create_directories("out");
  }
};

struct Case {
  const char *tool;
  std::vector<std::string> arguments;  // "OUT" stands for the output
};

std::vector<std::string> command(const Case &c, const std::string &out) {
  std::vector<std::string> line{c.tool};
  for (const std::string &a : c.arguments) line.push_back(a == "OUT" ? out : a);
  return line;
}

const Case cases[] = {
    {GLARN_IMAGE_TOOL, {"convert", "in/noise.tga", "OUT"}},
    {GLARN_OGG_TOOL, {"decode", "in/tune.ogg", "OUT"}},
    {GLARN_DV_TOOL, {"encode", "in/clip.y4m", "OUT"}},
    {GLARN_DV_TOOL, {"decode", "in/clip.dv", "3", "OUT"}},
    {GLARN_K3D_TOOL, {"import", "in/scene.gltf", "OUT"}},
    {GLARN_DZN_TOOL, {"build", "in/design.json", "OUT"}},
    {GLARN_PACK_TOOL, {"pack", "in/program", "in/data", "OUT"}},
    {GLARN_PACK_TOOL, {"extract", "in/packed", "data\\noise.tga", "OUT"}},
};

TEST_F(WholeOrNothing, AFullDiskLeavesTheOutputThatWasThere) {
  const std::string out = "out/result", before = "what was there before\n";
  for (const Case &c : cases) {
    std::vector<std::string> line = command(c, out);
    SCOPED_TRACE(line[0] + " " + line[1]);
    writeText(out, before);
    ToolRun full = run(line, 4096);
    EXPECT_EQ(full.status, 1) << full.err;
    EXPECT_EQ(full.err, fs::path(c.tool).filename().string() + ": cannot write " + out + "\n");
    EXPECT_EQ(readText(out), before);
    EXPECT_EQ(filesIn("out"), std::vector<std::string>{"result"});

    ToolRun room = run(line);
    EXPECT_EQ(room.status, 0) << room.err;
    EXPECT_GT(fs::file_size(out), 4096u);
    EXPECT_EQ(filesIn("out"), std::vector<std::string>{"result"});

    ToolRun device = run(command(c, "/dev/full"));
    EXPECT_EQ(device.status, 1) << device.err;
    EXPECT_EQ(device.err, fs::path(c.tool).filename().string() + ": cannot write /dev/full\n");
  }
}

TEST_F(WholeOrNothing, AStreamThatFailsHalfWayLeavesTheOutputThatWasThere) {
  writeText("out/pcm", "what was there before\n");
  ToolRun r = run({GLARN_OGG_TOOL, "decode", "in/chained.ogg", "out/pcm"});
  EXPECT_EQ(r.status, 255) << r.err;  // the show's fatal end
  EXPECT_NE(r.err.find("differ in sample rate or channels"), std::string::npos) << r.err;
  EXPECT_EQ(readText("out/pcm"), "what was there before\n");
  EXPECT_EQ(filesIn("out"), std::vector<std::string>{"pcm"});
}

TEST_F(WholeOrNothing, AReplacedOutputKeepsItsPermissionsAndALinkKeepsPointingAtIt) {
  writeText("out/target", "old");
  fs::permissions("out/target", fs::perms(0640));
  fs::create_symlink("target", "out/link");
  ASSERT_EQ(run({GLARN_IMAGE_TOOL, "convert", "in/noise.tga", "out/link"}).status, 0);
  EXPECT_TRUE(fs::is_symlink("out/link"));
  EXPECT_GT(fs::file_size("out/target"), 64u * 64 * 4);
  EXPECT_EQ(fs::status("out/target").permissions() & fs::perms::all, fs::perms(0640));
}

}  // namespace
