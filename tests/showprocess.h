// The packed show started as a viewer starts it, with its message boxes on stderr; killed when
// the test is done with it and it still runs.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern char **environ;

struct ShowProcess {
  pid_t pid = 0;
  int status = -1;

  ShowProcess(const char *path, const char *option) {
    char *argv[] = {const_cast<char *>(path), const_cast<char *>(option), nullptr};
    setenv("GLARN_MESSAGEBOX", "stderr", 1);
    if (posix_spawn(&pid, path, nullptr, nullptr, argv, environ) != 0) pid = 0;
  }
  ~ShowProcess() {
    if (status == -1 && pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  bool started() const { return pid > 0; }
  // Waits up to `limit` for the show to end; true when it did.
  bool ended(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (status != -1 || waitpid(pid, &status, WNOHANG) == pid) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  bool exitedWith(int code) const { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }
};
