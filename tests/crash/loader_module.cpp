// A module whose constructor keeps the loader busy for ever: dlopen holds the loader's lock while
// it runs. It says so first, with a byte to the pipe that CRASH_LOADER_PIPE names.
#include <unistd.h>

#include <cstdlib>

__attribute__((constructor)) static void holdTheLoader() {
  const char *fd = std::getenv("CRASH_LOADER_PIPE");
  if (!fd || write(std::atoi(fd), "x", 1) != 1) return;
  for (;;) pause();
}
