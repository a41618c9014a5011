// The file system: every data file comes from the archive appended to the executable.
#pragma once
#include <cstdint>

struct FileInterface {
  void *(*initSystem)(void *arg);                          // returns the decompression window
  int32_t (*loadFile)(const char *name, uint8_t *dest);    // unpacked size; 0 on failure
  int32_t (*loadFileToTemp)(const char *name);             // into the temporary area
  void (*freeSystem)();
};

const FileInterface *file_getInterface();
