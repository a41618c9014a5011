// A file table that reads straight from the disk into the temporary area, so that a tool can
// hand the sound libraries a file by its path through interfaces.file, exactly as the show's
// archive hands them the soundtrack.
#pragma once
#include <cstdio>

#include "archive/file.h"
#include "core/memsys.h"
#include "core/system.h"

// The file's length, or 0 when it cannot be read or does not fit the temporary area.
inline int32_t diskFile_loadFileToTemp(const char *name) {
  FILE *file = std::fopen(name, "rb");
  if (!file) return 0;
  size_t size = std::fread(interfaces.mem->temparea, 1, TEMP_SIZE, file);
  bool whole = std::fgetc(file) == EOF && !std::ferror(file);
  std::fclose(file);
  return whole ? int32_t(size) : 0;
}

inline void *diskFile_initSystem(void *) { return nullptr; }
inline int32_t diskFile_loadFile(const char *, uint8_t *) { return 0; }
inline void diskFile_freeSystem() {}

inline const FileInterface *diskFile_getInterface() {
  static const FileInterface table{diskFile_initSystem, diskFile_loadFile, diskFile_loadFileToTemp,
                                   diskFile_freeSystem};
  return &table;
}
