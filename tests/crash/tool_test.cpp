// glarn-disasm as its users run it: the crash file's line format in both modes, a slice of a
// file at a running address, options on either side of the operands, and its statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Result {
  int status;
  std::string out;
};

Result run(const std::string &arguments) {
  std::string command = std::string(DISASM_TOOL) + " " + arguments + " 2>&1";
  Result r{-1, ""};
  if (FILE *p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return r;
}

class DisasmTool : public ::testing::Test {
 protected:
  void SetUp() override {
    path = fs::temp_directory_path() / ("glarn-disasm-" + std::to_string(getpid()) + ".bin");
    std::ofstream(path, std::ios::binary) << std::string("\x90\x55\x8b\xec\x8b\x44\x24\x08\xe8\x00\x00\x00\x00\xc3", 14);
  }
  void TearDown() override { fs::remove(path); }
  fs::path path;
};

TEST_F(DisasmTool, ThirtyTwoBitLinesAtARunningAddress) {
  Result r = run("--32 --base 0x401000 " + path.string() + " 1");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "00401000: push      ebp\n"
            "00401001: mov       ebp,esp\n"
            "00401003: mov       eax,[esp+8]\n"
            "00401007: call      40100c\n"
            "0040100c: ret\n");
}

TEST_F(DisasmTool, SixtyFourBitSliceWithOptionsAfterTheOperands) {
  Result r = run(path.string() + " 4 4 --64");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0000000000000004: mov       eax,[rsp+8]\n");
}

TEST_F(DisasmTool, Statuses) {
  Result help = run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: glarn-disasm"), std::string::npos);
  EXPECT_EQ(run("").status, 2);
  EXPECT_EQ(run("--16 " + path.string()).status, 2);
  EXPECT_EQ(run(path.string() + " x").status, 2);
  Result missing = run("/nonexistent/code.bin");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "glarn-disasm: cannot read /nonexistent/code.bin\n");
  EXPECT_EQ(run(path.string() + " 100").status, 1);
}

}  // namespace
