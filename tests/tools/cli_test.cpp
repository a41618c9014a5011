// The conventions the tools share: the command line with options anywhere, usage problems and
// failures in one line with their statuses, boxes as lines, and the TGA header.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tools/cli/cli.h"

// Exercises the code the command-line tools share, under a made-up tool whose name and usage text
// are defined here and show up in the expected messages. Calls that return are checked in place.
// Calls that end the process run in a child process, where the exit status and the whole of
// standard error are matched.
const cli::Tool cli::tool{"glarn-test", "usage: glarn-test THING\n", "details\n"};

namespace {

// Builds an argv with the program name first, as main receives it. The pointers lead into the
// local strings, so they hold only during the call. --pot is a plain switch, while --size and
// --fps take a value.
cli::CommandLine readLine(std::vector<std::string> arguments) {
  std::vector<char *> argv{const_cast<char *>("glarn-test")};
  for (std::string &a : arguments) argv.push_back(a.data());
  return cli::read(int(argv.size()), argv.data(), {"--pot"}, {"--size", "--fps"});
}

TEST(CommandLine, OptionsStandAnywhereAndNumbersAreOperands) {
  // Values may follow as the next argument or after an equals sign. -1.5 and a lone dash count as
  // operands, and everything after -- does too, even --pot.
  cli::CommandLine line =
      readLine({"in", "--pot", "--size", "3x4", "-1.5", "--fps=30", "-", "--size=5x6", "out", "--", "--pot", "-x"});
  EXPECT_EQ(line.operands, (std::vector<std::string>{"in", "-1.5", "-", "out", "--pot", "-x"}));
  // A repeated option is kept each time: --pot, --size twice and --fps.
  ASSERT_EQ(line.options.size(), 4u);
  EXPECT_TRUE(line.has("--pot"));
  EXPECT_FALSE(line.has("--frob"));
  ASSERT_NE(line.value("--size"), nullptr);
  EXPECT_EQ(*line.value("--size"), "5x6");  // the last given
  EXPECT_EQ(*line.value("--fps"), "30");
  EXPECT_EQ(line.value("--chain"), nullptr);
}

TEST(CommandLine, BadUsageEndsWithTheProblemAndTheUsage) {
  struct Case {
    std::vector<std::string> arguments;
    const char *errors;
  } cases[] = {
      {{"in", "--frob"}, "^glarn-test: unknown option --frob\nusage: glarn-test THING\n$"},
      {{"-x"}, "^glarn-test: unknown option -x\nusage: glarn-test THING\n$"},
      {{"in", "--size"}, "^glarn-test: --size needs a value\nusage: glarn-test THING\n$"},
      {{"--pot=1"}, "^glarn-test: unknown option --pot=1\n"},
  };
  for (const Case &c : cases) EXPECT_EXIT(readLine(c.arguments), ::testing::ExitedWithCode(2), c.errors);
  // Help wins over the unknown option behind it and leaves standard error empty.
  EXPECT_EXIT(readLine({"in", "--help", "--frob"}), ::testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT(std::exit(cli::usage()), ::testing::ExitedWithCode(2), "^usage: glarn-test THING\n$");
  EXPECT_EXIT(std::exit(cli::failure("cannot read x")), ::testing::ExitedWithCode(1), "^glarn-test: cannot read x\n$");
}

TEST(Boxes, OneLineEachAFatalOneEndsTheToolAsAFailure) {
  EXPECT_EXIT(
      {
        cli::failOnFatal("unexpected error!", "first\n");
        cli::printBox("unexpected error!", "second");
        std::exit(cli::boxes() == 2 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "^glarn-test: unexpected error! first\nglarn-test: unexpected error! second\n$");
  // A fatal box drops its title from the line and ends the tool with status 1.
  EXPECT_EXIT(cli::failOnFatal("fatal error!", "K3D error: x.k3d is damaged!\n"), ::testing::ExitedWithCode(1),
              "^glarn-test: K3D error: x.k3d is damaged!\n$");

  std::string gathered;
  // The count is compared with its earlier value, because gathered boxes must not add to it.
  int before = cli::boxes();
  cli::gatherBoxes(&gathered);
  cli::failOnFatal("unexpected error!", "one\n");
  cli::failOnFatal("unexpected error!", "two");
  // Ends the gathering before the string goes out of scope.
  cli::gatherBoxes(nullptr);
  EXPECT_EQ(gathered, "one; two");
  EXPECT_EQ(cli::boxes(), before);
}

TEST(Tga, HeaderGivesSizeDepthAndRowOrder) {
  struct Case {
    int bits;
    bool topRowFirst;
    // The low four bits give the alpha depth and 0x20 marks the top row as first, so 32 bits with
    // the top row first give 0x20 + 8 = 0x28.
    uint8_t descriptor;
  } cases[] = {{24, false, 0}, {32, false, 8}, {32, true, 0x28}};
  for (const Case &c : cases) {
    std::vector<uint8_t> pixels(size_t(300) * 2 * c.bits / 8, 7);
    ASSERT_TRUE(cli::writeTGA("cli.tga", 300, 2, c.bits, c.topRowFirst, pixels));
    std::ifstream f("cli.tga", std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), {});
    ASSERT_EQ(file.size(), 18 + pixels.size());
    EXPECT_EQ(file[2], 2);
    // Sizes are stored low byte first. 300 is 0x012c, so both bytes of the width are put to use.
    EXPECT_EQ(file[12] | file[13] << 8, 300);
    EXPECT_EQ(file[14] | file[15] << 8, 2);
    EXPECT_EQ(file[16], c.bits);
    EXPECT_EQ(file[17], c.descriptor);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 18, file.end()), pixels);
  }
  EXPECT_FALSE(cli::writeTGA("no-such-folder/cli.tga", 1, 1, 24, false, {1, 2, 3}));  // a folder that is not there
}

}  // namespace
