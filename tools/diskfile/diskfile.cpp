/*
 * Serves the file interface from the disk: a name is joined to one folder shared by the whole
 * process, and the file is read whole. diskfile_startSystem() fills the interface registry, starts
 * the heaps and then installs the table. Loading to the temporary area goes through
 * interfaces.mem, so it needs that start-up first.
 */
#include "tools/diskfile/diskfile.h"

#include <cstdio>
#include <string>

#include "core/malloc.h"
#include "core/memsys.h"
#include "core/system.h"

static std::string folder;

void diskfile_setFolder(const char *name) {
  folder = name;
  // The added slash lets readWhole() simply join folder and name; an empty folder stays empty.
  if (!folder.empty() && folder.back() != '/') folder += '/';
}

std::string diskfile_nameInFolder(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  // The slash is kept, so "/a.dat" gives the folder "/" and not the empty one.
  diskfile_setFolder(path.substr(0, slash + 1).c_str());
  return path.substr(slash + 1);
}

static void *diskfile_initSystem(void *) { return nullptr; }
static void diskfile_freeSystem() {}

// The byte count, or 0 when the file cannot be read or does not fit the destination.
static int32_t readWhole(const char *name, uint8_t *dest, long capacity) {
  FILE *file = std::fopen((folder + name).c_str(), "rb");
  if (!file) return 0;
  long size = -1;
  // size stays -1 when the seek fails. An empty file is refused too, because 0 is the failure
  // result.
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  bool fits = size > 0 && size <= capacity && std::fseek(file, 0, SEEK_SET) == 0 &&
              std::fread(dest, 1, size_t(size), file) == size_t(size);
  std::fclose(file);
  return fits ? int32_t(size) : 0;
}

// The caller's buffer must have room for TEMP_SIZE bytes, the only limit checked here.
static int32_t diskfile_loadFile(const char *name, uint8_t *dest) { return readWhole(name, dest, TEMP_SIZE); }
static int32_t diskfile_loadFileToTemp(const char *name) {
  return readWhole(name, interfaces.mem->temparea, TEMP_SIZE);
}

static const FileInterface table{diskfile_initSystem, diskfile_loadFile, diskfile_loadFileToTemp,
                                 diskfile_freeSystem};

const FileInterface *diskfile_getInterface() { return &table; }

// The tool's boxes come first: a start-up that fails (no address space for the region) is the
// tool's failure.
void diskfile_startSystem(int32_t staticHeap, int32_t tempHeap, PlatMessageBoxHook boxes) {
  if (boxes) plat_setMessageBoxHook(boxes);
  getInterfaces();
  interfaces.mem->init(staticHeap);
  if (tempHeap) interfaces.tmem->init(tempHeap);
  interfaces.malloc->initSystem(16777216);
  interfaces.file = &table;
}
