// The file system: every data file comes from the archive appended to the executable. At start-up
// the archive region is read whole and unscrambled; each request extracts one member through the
// RAR reader into the caller's buffer or the temporary area.
#include "archive/file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "archive/container.h"
#include "archive/rar20.h"
#include "archive/scramble.h"
#include "core/log.h"
#include "core/memsys.h"
#include "core/system.h"
#include "platform/platform.h"

namespace {

constexpr int PATH_BUFFER_SIZE = 64;
constexpr char FOLDER[] = "data\\";
constexpr size_t NAME_LIMIT = PATH_BUFFER_SIZE - (sizeof FOLDER - 1) - 1;  // 58 characters

uint8_t *archiveData;
uint32_t archiveLength;
int32_t isOpen;
uint8_t *window;
char pathBuffer[PATH_BUFFER_SIZE] = "data\\";

// Reads the trailer, checks the prefix and reads the archive region of an open executable file.
// Returns the region's block, or null when the trailer points outside the file, a read fails or
// a region that is not empty does not begin with the archive's marker (an executable without an
// archive, whose last bytes happen to point into itself).
uint8_t *readRegion(FILE *f, uint32_t *length) {
  if (std::fseek(f, 0, SEEK_END) != 0) return nullptr;
  long fileSize = std::ftell(f);
  if (fileSize < long(container::TRAILER_SIZE) || uint64_t(fileSize) > 0xFFFFFFFFu) return nullptr;
  uint32_t size = uint32_t(fileSize);
  uint8_t trailer[container::TRAILER_SIZE];
  if (std::fseek(f, long(size - container::TRAILER_SIZE), SEEK_SET) != 0 ||
      std::fread(trailer, 1, sizeof trailer, f) != sizeof trailer)
    return nullptr;
  uint32_t w1 = rar20::get32(trailer), w2 = rar20::get32(trailer + 4);
  uint32_t prefix = w1 ^ w2;
  if (prefix > size) return nullptr;

  static uint8_t chunk[65536];
  uint32_t h = container::PREFIX_CHECK_START;
  std::rewind(f);
  for (uint32_t done = 0; done < prefix;) {
    uint32_t n = std::min<uint32_t>(sizeof chunk, prefix - done);
    if (std::fread(chunk, 1, n, f) != n) return nullptr;
    h = container::prefixCheckUpdate(h, chunk, n);
    done += n;
  }
  uint32_t offset = w1 ^ h;
  if (offset > size - container::TRAILER_SIZE) return nullptr;
  *length = size - container::TRAILER_SIZE - offset;

  uint8_t *block = static_cast<uint8_t *>(plat_globalAlloc(std::max<uint32_t>(*length, 1)));
  if (!block) return nullptr;
  if (std::fseek(f, long(offset), SEEK_SET) != 0 || std::fread(block, 1, *length, f) != *length ||
      (*length && (*length < sizeof rar20::MARKER || std::memcmp(block, rar20::MARKER, sizeof rar20::MARKER) != 0))) {
    plat_globalFree(block);
    return nullptr;
  }
  container::scrambleRegion(block, *length);
  return block;
}

int32_t file_unpack(const char *name, uint8_t *dest, uint32_t capacity) {
  const char *path = GetFileName(name);
  if (!path) return 0;
  int32_t size = 0;
  int32_t ok = UnpackFile(dest, &size, path, capacity);
  interfaces.log->addLine("unpack file: ");
  interfaces.log->addLine(path);
  interfaces.log->addLine("\n");
  return ok ? size : 0;
}

void *file_initSystem(void *arg) { return InitURARLib(arg); }
int32_t file_loadFile(const char *name, uint8_t *dest) { return file_unpack(name, dest, UNPACK_NO_LIMIT); }
int32_t file_loadFileToTemp(const char *name) { return file_unpack(name, interfaces.mem->temparea, TEMP_SIZE); }
// The archive copy and the window live until the process ends.
void file_freeSystem() {}

const FileInterface table{file_initSystem, file_loadFile, file_loadFileToTemp, file_freeSystem};
[[maybe_unused]] const char identification[] = "file system library v0.2";

}  // namespace

const FileInterface *file_getInterface() { return &table; }

// "data\" followed by name, in the one path buffer; null for a name of more than 58 characters.
const char *GetFileName(const char *name) {
  size_t n = std::strlen(name);
  if (n > NAME_LIMIT) return nullptr;
  std::memcpy(pathBuffer + sizeof FOLDER - 1, name, n + 1);
  return pathBuffer;
}

void *InitURARLib(void *) {
  const char *path = plat_executablePath();
  void *w = InitURARLibFile(path);
  if (!w) error_fatal("The data archive of %s is missing or damaged.\n", path);
  return w;
}

void *InitURARLibFile(const char *path) {
  // The window is taken first and once, so that a replaced archive copy is the newest block and
  // its address space is handed out again.
  if (!window) window = static_cast<uint8_t *>(plat_globalAlloc(rar20::WINDOW_SIZE));
  if (!window) return nullptr;
  if (archiveData) plat_globalFree(archiveData);
  archiveData = nullptr;
  isOpen = 0;
  rar_setArchive(nullptr, 0, window);
  FILE *f = std::fopen(path, "rb");
  if (!f) return nullptr;
  archiveData = readRegion(f, &archiveLength);
  std::fclose(f);
  if (!archiveData) return nullptr;
  rar_setArchive(archiveData, archiveLength, window);
  isOpen = 1;
  return window;
}

int32_t UnpackFile(uint8_t *dest, int32_t *sizeOut, const char *path, uint32_t capacity) {
  *sizeOut = 0;
  if (!isOpen) return 0;
  return ExtrFile(dest, sizeOut, path, capacity);
}

// ---- the memory stream ----

namespace {
const uint8_t *streamData;
int32_t streamSize, streamPos;
}  // namespace

int mopen(const uint8_t *data, int32_t size) {
  streamData = data;
  streamSize = size;
  streamPos = 0;
  return 1;
}

int mread(void *dst, int32_t len) {
  if (len <= 0) return len == 0;
  int32_t inside = streamPos >= 0 && streamPos < streamSize ? std::min(len, streamSize - streamPos) : 0;
  if (inside) std::memcpy(dst, streamData + streamPos, size_t(inside));
  std::memset(static_cast<uint8_t *>(dst) + inside, 0, size_t(len - inside));
  streamPos += len;
  return inside == len;
}

int mgetc() {
  int c = streamPos >= 0 && streamPos < streamSize ? int(static_cast<int8_t>(streamData[streamPos])) : -1;
  streamPos++;
  return c;
}

int32_t mseek(void *, int32_t offset, int origin) {
  switch (origin) {
    case 0:
      streamPos = offset;
      return 0;
    case 1:
      return streamPos += offset;
    case 2:
      return streamPos = streamSize;
    default:
      return 1;
  }
}

int32_t mtell() { return streamPos; }
int merror() { return streamPos > streamSize ? 1 : 0; }
