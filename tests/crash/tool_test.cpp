// The crash tools as their users run them. glarn-disasm: the crash file's line format in both
// modes, a slice of a file at a running address, options on either side of the operands, and its
// statuses; glarn-symtab on a 32-bit executable.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Runs the two command-line tools as child processes and checks their exit statuses and what they
// leave behind. The disassembler's tests share a fixture that writes a 14-byte code file, and they
// compare the captured output of run. The symbol tool's test builds a small program, lets the tool
// work on it and then searches the executable's bytes.
struct Result {
  int status;
  std::string out;
};

Result run(const std::string &arguments) {
  // Both streams go into one string, so error messages can be checked as well.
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
    // The length is given because the code contains zero bytes, at which a plain C string would
    // end. The stream is a temporary, so the file is closed before a test starts the tool.
    std::ofstream(path, std::ios::binary) << std::string("\x90\x55\x8b\xec\x8b\x44\x24\x08\xe8\x00\x00\x00\x00\xc3", 14);
  }
  void TearDown() override { fs::remove(path); }
  fs::path path;
};

// The operand 1 skips the leading 90, and the base belongs to the first byte shown, so 55 is at
// 00401000. The call at 401007 is 5 bytes long with displacement 0, hence 40100c.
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

// Offset 4 and length 4 select 8B 44 24 08. Without a base the address is the offset in the file.
TEST_F(DisasmTool, SixtyFourBitSliceWithOptionsAfterTheOperands) {
  Result r = run(path.string() + " 4 4 --64");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0000000000000004: mov       eax,[rsp+8]\n");
}

// The selected bytes are read, and those after them that an instruction starting among them
// takes, but no more: a slice far into /dev/zero, which has no end. Past the end of a file there
// are no bytes: an instruction cut by it, or one longer than 15 bytes, is "???".
TEST_F(DisasmTool, ReadsTheSliceAndTheBytesItsInstructionsTake) {
  fs::path odd = path.string() + ".odd";
  std::ofstream(odd, std::ios::binary) << std::string("\xe8\x10\0\0\0", 5) + std::string(16, '\x66') + "\xc3" +
                                              "\x48\xb8\x01\x02";
  Result slice = run(odd.string() + " 0 1");
  Result whole = run(odd.string());
  fs::remove(odd);
  EXPECT_EQ(slice.status, 0);
  EXPECT_EQ(slice.out, "0000000000000000: call      15\n");
  EXPECT_EQ(whole.status, 0);
  EXPECT_EQ(whole.out,
            "0000000000000000: call      15\n0000000000000005: ???\n0000000000000014: ret\n"
            "0000000000000016: ???\n");
  Result far = run("/dev/zero 3000000000 4");
  EXPECT_EQ(far.status, 0);
  EXPECT_EQ(far.out, "00000000b2d05e00: add       [rax],al\n00000000b2d05e02: add       [rax],al\n");
}

// Status 2 stands for a wrong command line, 1 for a file that cannot be read or an offset beyond
// its 14 bytes.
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

namespace {

// glarn-symtab on a 32-bit program with the reserved space: the table's header, its first
// routine relative to the load address, and the names of the program's routines.
TEST(SymtabTool, ThirtyTwoBitExecutable) {
  fs::path folder = fs::temp_directory_path() / ("glarn-symtab-" + std::to_string(getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "p.cpp") << "__attribute__((section(\".glarn_symbols\"), used)) const unsigned char t[4096] = {};\n"
                                     "__attribute__((noinline)) int routine_one(int x) { return x * 3; }\n"
                                     "int main(int argc, char **) { return routine_one(argc); }\n";
  std::string exe = (folder / "p").string();
  ASSERT_EQ(std::system(("g++ -m32 -O1 -no-pie " + (folder / "p.cpp").string() + " -o " + exe).c_str()), 0);
  std::string command = std::string(SYMTAB_TOOL) + " " + exe;
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::string binary;
  {
    std::ifstream in(exe, std::ios::binary);
    binary.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // 13720 is 0x3598, stored with its low byte first. The names are searched from this point on.
  size_t at = binary.find(std::string("\x98\x35\x00\x00", 4));  // build 13720
  ASSERT_NE(at, std::string::npos);
  // The explicit length includes the closing zero. The compiler's own symbol for this function is
  // _Z11routine_onei, so the plain name followed by zero does not match that.
  EXPECT_NE(binary.find(std::string("routine_one\0", 12), at), std::string::npos);
  EXPECT_NE(binary.find(std::string("main\0", 5), at), std::string::npos);
  EXPECT_NE(binary.find(std::string("List\0CodeDisassemblyWindow\0", 27), at), std::string::npos);
  // The exit status is in the high byte of what system returns; a source file in place of an
  // executable must give 1.
  EXPECT_EQ(std::system((std::string(SYMTAB_TOOL) + " " + (folder / "p.cpp").string() + " 2> /dev/null").c_str()) >> 8, 1);
  fs::remove_all(folder);
}

}  // namespace
