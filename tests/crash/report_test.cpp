// The crash reporter end to end: a program that faults on purpose, run without a display, must
// end with status 255 and give its report on stderr and in "crashinfo.txt" next to itself.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

struct Crash {
  int status;
  std::string stderrText, crashFile;
};

// Runs a copy of the faulting program in a folder of its own, without a display.
Crash crash(const std::string &kind, const char *program = FAULTER) {
  fs::path folder = fs::temp_directory_path() / ("glarn-crash-" + kind + "-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::copy_file(program, folder / "faulter");
  // A report that hangs ends with the status of timeout, 124.
  std::string command = "env -u DISPLAY timeout 60 " + (folder / "faulter").string() + " " + kind + " 2> " +
                        (folder / "stderr.txt").string();
  int status = std::system(command.c_str());
  Crash c{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(folder / "stderr.txt"),
          readFile(folder / "crashinfo.txt")};
  fs::remove_all(folder);
  return c;
}

// The crash file's lines of a report that ran to its end, the process ending with status 255.
std::vector<std::string> wholeReport(const std::string &kind) {
  Crash c = crash(kind);
  EXPECT_EQ(c.status, 255) << kind;
  std::vector<std::string> l = lines(c.crashFile);
  EXPECT_TRUE(!l.empty() && l.back() == "-- End of report") << kind;
  return l;
}

size_t indexOf(const std::vector<std::string> &l, const std::string &part, size_t from = 0) {
  for (size_t i = from; i < l.size(); i++)
    if (l[i].find(part) != std::string::npos) return i;
  return std::string::npos;
}

struct Kind {
  const char *name;
  const char *reason;
  const char *faultingInstruction;  // what the marked line decodes to
};

TEST(CrashReport, EachFaultGivesTheWholeReport) {
  const Kind kinds[] = {
      {"null", "Crash reason: Access Violation", "mov "},
      {"divide", "Crash reason: Integer Divide-by-Zero", "idiv "},
      {"illegal", "Crash reason: Illegal instruction", "ud2"},
      {"throw", "Crash reason: Unhandled Microsoft C++ Exception", ""},
      {"abort", "Crash reason: Abort", ""},
      {"breakpoint", "Crash reason: Breakpoint", "int "},
      {"privileged", "Crash reason: Privileged Instruction", "hlt"},
      {"quotient", "Crash reason: Integer Overflow", "idiv "},
      {"quotient-memory", "Crash reason: Integer Overflow", "idiv "},
  };
  for (const Kind &k : kinds) {
    SCOPED_TRACE(k.name);
    Crash c = crash(k.name);
    EXPECT_EQ(c.status, 255);
    EXPECT_EQ(c.stderrText, c.crashFile);
    std::vector<std::string> l = lines(c.crashFile);
    ASSERT_GT(l.size(), 40u);
    EXPECT_EQ(l[0], "CodeDump crash report -- build 13720");
    EXPECT_EQ(l[1], "--------------------------------------");
    EXPECT_EQ(l[3], "Disassembly:");
    EXPECT_EQ(l.back(), "-- End of report");

    // Exactly one line of the disassembly is marked, and it is at the instruction pointer.
    size_t fault = indexOf(l, "      <-- FAULT");
    ASSERT_NE(fault, std::string::npos);
    EXPECT_EQ(indexOf(l, "      <-- FAULT", fault + 1), std::string::npos);
    size_t rip = indexOf(l, "CS:RIP = ");
    ASSERT_NE(rip, std::string::npos);
    std::string address = l[fault].substr(0, 16);
    if (std::string(k.name) == "breakpoint") {
      EXPECT_EQ(std::stoull(address, nullptr, 16) + 1, std::stoull(l[rip].substr(14), nullptr, 16));
    } else {
      EXPECT_EQ(l[rip].substr(14), address);
    }
    EXPECT_NE(l[fault].find(k.faultingInstruction, 18), std::string::npos) << l[fault];

    EXPECT_NE(indexOf(l, "RAX = "), std::string::npos);
    EXPECT_NE(indexOf(l, "R15 = "), std::string::npos);
    EXPECT_NE(indexOf(l, "EFLAGS = "), std::string::npos);
    EXPECT_NE(indexOf(l, "MM7 = "), std::string::npos);
    EXPECT_NE(indexOf(l, "XMM15 = "), std::string::npos);
    EXPECT_NE(indexOf(l, k.reason), std::string::npos);
    EXPECT_NE(indexOf(l, "Linux "), std::string::npos);

    size_t main = indexOf(l, "(Main thread)"), sound = indexOf(l, "(Sound Thread)");
    ASSERT_NE(main, std::string::npos);
    ASSERT_NE(sound, std::string::npos);
    EXPECT_EQ(sound, main + 1);
    EXPECT_EQ(l[main].rfind("Thread ", 0), 0u);

    // The call stack names our own functions, innermost first.
    size_t f = indexOf(l, ": crash_fault", sound), l2 = indexOf(l, ": crash_level2", sound);
    size_t l1 = indexOf(l, ": crash_level1", sound), m = indexOf(l, ": main", sound);
    EXPECT_NE(f, std::string::npos);
    EXPECT_LT(f, l2);
    EXPECT_LT(l2, l1);
    EXPECT_LT(l1, m);
    EXPECT_NE(m, std::string::npos);
  }
}

// A jump to address 0: nothing of the window can be read, so it shows zero bytes from address
// 0; the call stack starts at the caller.
TEST(CrashReport, AFaultAtAddressZeroReadsItsWindowFromZero) {
  Crash c = crash("jump");
  EXPECT_EQ(c.status, 255);
  std::vector<std::string> l = lines(c.crashFile);
  EXPECT_EQ(l[4], "0000000000000000: add       [rax],al      <-- FAULT");
  EXPECT_EQ(l[5], "0000000000000002: add       [rax],al");
  EXPECT_NE(indexOf(l, "Crash reason: Access Violation"), std::string::npos);
  EXPECT_NE(indexOf(l, ": crash_level2"), std::string::npos);
}

// The window's 32-byte pieces past the readable page stay zero; the ones before it are read.
TEST(CrashReport, APartlyReadableWindowKeepsWhatCanBeRead) {
  Crash c = crash("edge");
  EXPECT_EQ(c.status, 255);
  std::vector<std::string> l = lines(c.crashFile);
  size_t fault = indexOf(l, "      <-- FAULT");
  ASSERT_NE(fault, std::string::npos);
  EXPECT_EQ(l[fault].substr(13), "ffe: ud2      <-- FAULT");
  EXPECT_NE(l[fault - 1].find(": nop"), std::string::npos);
  EXPECT_EQ(l[fault + 1].substr(13), "000: add       [rax],al");
  EXPECT_NE(indexOf(l, "Crash reason: Illegal instruction"), std::string::npos);
}

TEST(CrashReport, AProgramThatIsNotPositionIndependentNamesItsRoutinesToo) {
  Crash c = crash("null", FAULTER_FIXED);
  EXPECT_EQ(c.status, 255);
  std::vector<std::string> l = lines(c.crashFile);
  size_t f = indexOf(l, ": crash_fault"), l1 = indexOf(l, ": crash_level1");
  EXPECT_NE(f, std::string::npos);
  EXPECT_LT(f, l1);
  EXPECT_NE(l1, std::string::npos);
  // A fixed load address: the executable's code lies low.
  EXPECT_EQ(l[f].rfind("0000000000", 0), 0u) << l[f];
}

// Everything the handler writes into was prepared at start-up: it makes no heap call.
TEST(CrashReport, TheHandlerTakesNoHeapMemory) {
  Crash c = crash("heap");
  EXPECT_EQ(c.status, 255);
  EXPECT_NE(c.crashFile.find("Crash reason: Access Violation"), std::string::npos);
  EXPECT_EQ(c.stderrText.find("heap call in the crash handler"), std::string::npos);
}

// A stack overflow is reported from the fault stack; the walk ends at the unreadable stack.
TEST(CrashReport, AStackOverflowIsReported) {
  Crash c = crash("overflow");
  EXPECT_EQ(c.status, 255);
  std::vector<std::string> l = lines(c.crashFile);
  EXPECT_NE(indexOf(l, "Crash reason: Access Violation"), std::string::npos);
  size_t fault = indexOf(l, "      <-- FAULT");
  ASSERT_NE(fault, std::string::npos);
  EXPECT_NE(indexOf(l, l[fault].substr(0, 16) + ": crash_recurse", fault + 1), std::string::npos);
}

// A fault on the second thread: its own stack is walked, and both threads are listed. The walk
// ends at the end of its stack, short of the return addresses into main just above it.
TEST(CrashReport, AFaultOnTheSoundThread) {
  Crash c = crash("thread");
  EXPECT_EQ(c.status, 255);
  std::vector<std::string> l = lines(c.crashFile);
  size_t sound = indexOf(l, "(Sound Thread)");
  EXPECT_EQ(indexOf(l, "(Main thread)") + 1, sound);
  size_t f = indexOf(l, ": crash_fault", sound), l1 = indexOf(l, ": crash_level1", sound);
  EXPECT_NE(f, std::string::npos);
  EXPECT_LT(f, l1);
  EXPECT_NE(l1, std::string::npos);
  EXPECT_EQ(indexOf(l, ": main", sound), std::string::npos);
}

// The second thread is stopped inside dlopen, in a module's constructor that holds the loader's
// lock: the report still names the routines of the modules, the C library's among them.
TEST(CrashReport, AThreadStoppedInsideTheLoaderHoldsNothingUp) {
  std::vector<std::string> l = wholeReport("loader");
  size_t sound = indexOf(l, "(Sound Thread)");
  size_t m = indexOf(l, ": main", sound), libc = indexOf(l, ": libc.so!", sound);
  EXPECT_NE(m, std::string::npos);
  EXPECT_NE(libc, std::string::npos);
  EXPECT_LT(m, libc);
}

// A fault in the C library's strlen, in the AVX-512 or AVX2 form that the processor chose: the
// instructions from the faulting one to the window's end are all decoded, the last of them from
// the code that follows the window.
TEST(CrashReport, AFaultInTheCLibrarysVectorCode) {
  std::vector<std::string> l = wholeReport("strlen");
  size_t fault = indexOf(l, "      <-- FAULT"), end = fault;
  ASSERT_NE(fault, std::string::npos);
  while (end < l.size() && !l[end].empty()) end++;
  EXPECT_GT(end - fault, 4u);
  EXPECT_NE(l[fault].find(": v"), std::string::npos) << l[fault];
  for (size_t i = fault; i < end; i++) EXPECT_EQ(l[i].find("???"), std::string::npos) << l[i];
  EXPECT_NE(indexOf(l, ": libc.so!", fault), std::string::npos);
}

// A thread that never registered overflows its stack: it has a fault stack all the same.
TEST(CrashReport, AStackOverflowOnAThreadThatNeverRegistered) {
  std::vector<std::string> l = wholeReport("stray-overflow");
  EXPECT_NE(indexOf(l, "Crash reason: Access Violation"), std::string::npos);
  EXPECT_NE(indexOf(l, ": crash_recurse", indexOf(l, "(Sound Thread)")), std::string::npos);
}

// A registered thread that ends without deregistering leaves the list: the threads are the ones
// that live, in order of registration.
TEST(CrashReport, AThreadThatEndsRegisteredLeavesTheList) {
  std::vector<std::string> l = wholeReport("ended");
  size_t main = indexOf(l, "(Main thread)");
  ASSERT_LT(main + 2, l.size());
  EXPECT_NE(l[main + 1].find("(Sound Thread)"), std::string::npos);
  EXPECT_NE(l[main + 2].find("(Late thread)"), std::string::npos);
  EXPECT_EQ(indexOf(l, "(Ended thread)"), std::string::npos);
}

// Two threads fault at once: one complete report, of one of them.
TEST(CrashReport, TwoThreadsFaultAtOnce) {
  for (int i = 0; i < 5; i++) {
    std::vector<std::string> l = wholeReport("both");
    size_t fault = indexOf(l, "      <-- FAULT");
    EXPECT_NE(fault, std::string::npos);
    EXPECT_EQ(indexOf(l, "      <-- FAULT", fault + 1), std::string::npos);
  }
}

TEST(CrashReport, UncaughtExceptionNamesItsTypeAndText) {
  Crash c = crash("throw");
  EXPECT_NE(c.crashFile.find("Exception: std::runtime_error: the test's own exception"), std::string::npos);
  // The stack runs through the library's throw into our function.
  EXPECT_NE(c.crashFile.find("__cxa_throw"), std::string::npos);
}

TEST(CrashReport, MessageBoxesOnStderrSendTheReportThereToo) {
  fs::path folder = fs::temp_directory_path() / ("glarn-crash-boxes-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::copy_file(FAULTER, folder / "faulter");
  std::string command = "DISPLAY=:0 GLARN_MESSAGEBOX=stderr " + (folder / "faulter").string() + " null 2> " +
                        (folder / "stderr.txt").string();
  int status = std::system(command.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_NE(readFile(folder / "stderr.txt").find("Crash reason: Access Violation"), std::string::npos);
  EXPECT_EQ(readFile(folder / "stderr.txt"), readFile(folder / "crashinfo.txt"));
  fs::remove_all(folder);
}

TEST(CrashReport, ASecondFaultInTheHandlerEndsAtOnce) {
  Crash c = crash("second");
  EXPECT_EQ(c.status, 255);
  EXPECT_TRUE(c.crashFile.empty());
}

// A handler that never ends is ended by its deadline, which runs its expiry first.
TEST(CrashReport, AHandlerThatStallsEndsAtItsDeadline) {
  Crash c = crash("stall");
  EXPECT_EQ(c.status, 255);
  EXPECT_EQ(c.stderrText, "the handler's deadline passed\n");
}

}  // namespace
