// glarn-ogg as the people who make soundtracks use it: decode writes exactly the PCM the show
// plays; bad input gives the library's message and a non-zero status.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <sys/wait.h>

#include "soundtest.h"

using namespace soundtest;

namespace {

// Runs the command-line tool as a child process through the shell and checks its printed text, its
// exit status and the raw file it leaves. Tests build an input under a temporary name, call
// runTool and examine the returned Result. For good input the expected bytes come from
// referenceDecode, so the tool is measured against libvorbisfile and not against itself.
struct Result {
  int status;
  std::string output;
};

// The arguments go to the shell unquoted, so paths must hold no spaces. Standard error is merged
// into the pipe because the tests look for messages in one string. A status of -1 means the tool
// could not be started or did not exit normally.
Result runTool(const std::string &arguments) {
  const char *tool = std::getenv("GLARN_OGG");
  std::string command = std::string(tool ? tool : "glarn-ogg") + " " + arguments + " 2>&1";
  Result result{-1, ""};
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) result.output += line;
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return result;
}

TEST(GlarnOgg, DecodeWritesThePcmTheShowPlays) {
  std::string ogg = tempPath("tool.ogg"), raw = tempPath("tool.raw");
  // Bitrate 0 selects the quality 0.6, and the peak of 1.2 brings clipping into the comparison. 15
  // s at 44100 Hz give the 661500 frames looked for below.
  ASSERT_TRUE(encodeTune(ogg, {2, 44100, 15, 0.6f, 0, 1.2f}));
  Result result = runTool("decode " + ogg + " " + raw);
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("661500 frames (15.000 s) of 16-bit stereo at 44100 Hz"), std::string::npos)
      << result.output;

  std::ifstream in(raw, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<int16_t> expected = referenceDecode(ogg);
  // This must stop the test on a mismatch, because std::equal below reads as many bytes as the
  // expected data has.
  ASSERT_EQ(bytes.size(), expected.size() * 2);
  std::vector<unsigned char> little;
  // The file is compared low byte first whatever the host's byte order: -2 is 0xfffe and becomes
  // fe, ff.
  for (int16_t s : expected) {
    little.push_back(uint8_t(s & 0xff));
    little.push_back(uint8_t(uint16_t(s) >> 8));
  }
  EXPECT_TRUE(std::equal(little.begin(), little.end(), reinterpret_cast<const unsigned char *>(bytes.data())));

  // A mono file of another rate: written as stereo frames at the file's own rate.
  ASSERT_TRUE(encodeTune(ogg, {1, 48000, 2, 0.4f, 0, 0.8f}));
  result = runTool("decode " + ogg + " " + raw);
  EXPECT_NE(result.output.find("96000 frames (2.000 s) of 16-bit stereo at 48000 Hz"), std::string::npos)
      << result.output;
  std::remove(ogg.c_str());
  std::remove(raw.c_str());
}

TEST(GlarnOgg, BadInputGivesTheLibraryMessage) {
  std::string text = tempPath("tool.txt"), raw = tempPath("tool-bad.raw");
  std::ofstream(text) << std::string(5000, '#');
  // Status 2 marks wrong usage, here a decode without its output file; 255 marks input the library
  // refused.
  const struct {
    std::string arguments;
    int status;
    const char *message;
  } cases[] = {
      {"decode " + text + " " + raw, 255, "Input does not appear to be an Ogg bitstream."},
      {"play " + text, 255, "Input does not appear to be an Ogg bitstream."},
      {"decode /nonexistent/glarn.ogg " + raw, 255, "size = interfaces.file->loadFileToTemp(oggfile)"},
      {"decode " + text, 2, "usage: glarn-ogg"},
  };
  for (const auto &c : cases) {
    Result result = runTool(c.arguments);
    EXPECT_EQ(result.status, c.status) << c.arguments << "\n" << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << c.arguments << "\n" << result.output;
  }
  std::remove(text.c_str());
  std::remove(raw.c_str());
}

}  // namespace
