// The file system: every data file comes from the archive appended to the executable. At start-up
// the archive region is read whole and unscrambled; each request extracts one member through the
// RAR reader into the caller's buffer or the temporary area.
#include "archive/file.h"

#include <algorithm>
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

// Reads the trailer, checks the prefix and unscrambles the archive region of an executable file's
// bytes into a block of its own. Returns the block, or null when the trailer points outside the
// file or a region that is not empty does not begin with the archive's marker (an executable
// without an archive, whose last bytes happen to point into itself).
uint8_t *readRegion(const uint8_t *file, size_t fileSize, uint32_t *length) {
  if (fileSize < container::TRAILER_SIZE || fileSize > 0xFFFFFFFFu) return nullptr;
  uint32_t size = uint32_t(fileSize);
  uint32_t w1 = rar20::get32(file + size - 8), w2 = rar20::get32(file + size - 4);
  uint32_t prefix = w1 ^ w2;
  if (prefix > size) return nullptr;
  uint32_t offset = w1 ^ container::prefixCheck(file, prefix);
  if (offset > size - container::TRAILER_SIZE) return nullptr;
  *length = size - container::TRAILER_SIZE - offset;
  const uint8_t *region = file + offset;
  if (*length && (*length < sizeof rar20::MARKER || std::memcmp(region, rar20::MARKER, sizeof rar20::MARKER) != 0))
    return nullptr;
  uint8_t *block = static_cast<uint8_t *>(plat_globalAllocHuge(std::max<uint32_t>(*length, 1)));
  if (block) container::scrambleRegion(region, block, *length);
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
  size_t fileSize = 0;
  const uint8_t *file = plat_mapFile(path, &fileSize);
  if (!file) return nullptr;
  archiveData = readRegion(file, fileSize, &archiveLength);
  plat_unmapFile(file, fileSize);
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
