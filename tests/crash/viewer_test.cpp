// The crash report's window on a display: a program that faults on purpose shows "Program
// Failure" with the faulting line highlighted; Save writes crashinfo.txt next to the program and
// OK ends it with status 255.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "x11.h"

namespace fs = std::filesystem;

namespace {

// Runs a copied program in a child process, drives the window it raises over X11 and checks what
// the child leaves behind. Every run starts from a freshly emptied folder, and the returned pid
// and folder tie the later checks to that run. Whatever the child does in its own time is polled
// for, so the window must be found before it is clicked or closed. Reaping the child comes before
// its folder is removed.
std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

template <class Ready>
bool waitFor(Ready ready) {
  // The condition is tried before each sleep, so one that already holds costs nothing; 200 tries
  // of 25 ms give up after about 5 seconds.
  for (int i = 0; i < 200; i++) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

struct Faulter {
  fs::path folder;
  pid_t pid;
};

Faulter start(const char *kind) {
  // The pid is the test process's own, so both tests share this folder name, and clearing it first
  // keeps an earlier crashinfo.txt from satisfying a later check.
  fs::path folder = fs::temp_directory_path() / ("glarn-crashview-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::copy_file(FAULTER, folder / "faulter");
  std::string program = (folder / "faulter").string();
  pid_t pid = fork();
  if (pid == 0) {
    execl(program.c_str(), program.c_str(), kind, nullptr);
    // Reached only when execl fails. _exit skips the exit handlers copied from the test process,
    // and 127 cannot be mistaken for the expected 255.
    _exit(127);
  }
  return {folder, pid};
}

int exitStatus(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal gives -1, so a child that the fault kills outright does not match 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void click(XConnection &x, Window w, int wx, int wy) {
  int rx, ry;
  Window child;
  // XTest moves the pointer in screen coordinates, so the window-relative point is translated
  // first.
  XTranslateCoordinates(x.d, w, DefaultRootWindow(x.d), wx, wy, &rx, &ry, &child);
  XTestFakeMotionEvent(x.d, -1, rx, ry, CurrentTime);
  XTestFakeButtonEvent(x.d, 1, True, CurrentTime);
  XTestFakeButtonEvent(x.d, 1, False, CurrentTime);
  XSync(x.d, False);
}

TEST(CrashViewer, ShowsTheReportSavesItAndEndsWith255) {
  XConnection x;
  ASSERT_NE(x.d, nullptr);
  Faulter f = start("divide");
  Window w = 0;
  ASSERT_TRUE(waitFor([&] { return (w = x.find("Program Failure")) != 0; }));
  XWindowAttributes a;
  XGetWindowAttributes(x.d, w, &a);
  EXPECT_EQ(a.width, 700);
  EXPECT_EQ(a.height, 466);

  // The faulting line is filled with the highlight colour inside the disassembly list.
  int rx, ry;
  Window child;
  XTranslateCoordinates(x.d, w, DefaultRootWindow(x.d), 0, 0, &rx, &ry, &child);
  bool highlighted = waitFor([&] {
    // Every second row from 40 to 234 is sampled in one column.
    for (int y = 40; y < 236; y += 2)
      if (x.pixelAt(rx + 300, ry + y) == 0xFFA060) return true;
    return false;
  });
  EXPECT_TRUE(highlighted);

  // The other registered thread is stopped while the report is shown.
  fs::path alive = f.folder / "alive";
  ASSERT_TRUE(fs::exists(alive));
  auto before = fs::file_size(alive);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(fs::file_size(alive), before);

  fs::path crashFile = f.folder / "crashinfo.txt";
  EXPECT_FALSE(fs::exists(crashFile));
  // The point is (636, 374), inside the 700 by 466 window; OK below is at (636, 408).
  click(x, w, 293 * 2 + 50, 180 * 2 + 14);  // Save
  ASSERT_TRUE(waitFor([&] { return fs::exists(crashFile) && fs::file_size(crashFile) > 1000; }));
  std::string report = readFile(crashFile);
  EXPECT_NE(report.find("      <-- FAULT"), std::string::npos);
  EXPECT_NE(report.find("Crash reason: Integer Divide-by-Zero"), std::string::npos);
  EXPECT_NE(report.find(": crash_level1"), std::string::npos);
  EXPECT_NE(report.find("-- End of report"), std::string::npos);

  click(x, w, 293 * 2 + 50, 197 * 2 + 14);  // OK
  EXPECT_EQ(exitStatus(f.pid), 255);
  fs::remove_all(f.folder);
}

TEST(CrashViewer, ClosingTheWindowEndsWith255Too) {
  XConnection x;
  ASSERT_NE(x.d, nullptr);
  Faulter f = start("null");
  Window w = 0;
  ASSERT_TRUE(waitFor([&] { return (w = x.find("Program Failure")) != 0; }));
  x.closeRequest(w);
  EXPECT_EQ(exitStatus(f.pid), 255);
  fs::remove_all(f.folder);
}

}  // namespace
