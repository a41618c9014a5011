// The archive container and its entry into the RAR reader, below the file interface: what the
// packing tool and the tests use to read an executable that carries an archive exactly as the
// show reads it.
#pragma once
#include <cstdint>

// The path buffer holding "data\" followed by name (overwritten by the next call); null for a
// name of more than 58 characters, which no request can use.
const char *GetFileName(const char *name);

// Opens the container of the running executable; a container that cannot be opened ends the
// program with a fatal box. Returns the decompression window.
void *InitURARLib(void *arg);
// Opens the container of the executable at path: reads the trailer, checks the prefix, reads and
// unscrambles the archive region. Returns the window, or null when the file cannot be read or its
// trailer points outside it. A later call replaces the archive of the earlier one.
void *InitURARLibFile(const char *path);

// Extracts the member named path into dest. Returns 1 when the member was found, decoded and its
// bytes match its CRC, with *sizeOut holding the number of bytes written; 0 otherwise. A member
// larger than capacity is refused. The system passes no password: encrypted members are refused.
constexpr uint32_t UNPACK_NO_LIMIT = 0xFFFFFFFFu;
int32_t UnpackFile(uint8_t *dest, int32_t *sizeOut, const char *path, uint32_t capacity = UNPACK_NO_LIMIT);

// A block head as the reader's scan meets it: file headers (type 0x74) and sub-blocks (0x77).
struct ArchiveMember {
  uint8_t blockType;
  uint16_t headFlags;
  uint32_t packSize, unpSize, fileCrc;
  uint8_t unpVer, method;
  const char *name;  // file headers only: at most 259 bytes
};
// Calls visit for each file header and sub-block of the open archive, in archive order, until
// visit returns nonzero or the scan ends. Returns the number of blocks visited. *complete (when
// given) tells whether the scan was stopped by visit or ended with the data or at an
// end-of-archive block, rather than at a head or member cut short or damaged.
using ArchiveVisitor = int (*)(const ArchiveMember &member, void *context);
int32_t ListArchive(ArchiveVisitor visit, void *context, bool *complete = nullptr);

// The reader's name comparison: 0 when the names are equal regardless of letter case and of "/"
// versus "\", 1 otherwise.
int stricomp(const char *a, const char *b);
// One character as that comparison sees it: capitals to small letters, "/" and "\" (and the
// punctuation that folds onto them) to "_".
char foldName(char c);

// ---- between the container and the reader ----

// The unscrambled archive in memory and the window that every request reads and decodes with.
void rar_setArchive(const uint8_t *data, uint32_t length, uint8_t *window);
int32_t ExtrFile(uint8_t *dest, int32_t *sizeOut, const char *path, uint32_t capacity);

// ---- a read-only stream over one caller's buffer ----

int mopen(const uint8_t *data, int32_t size);
// Copies len bytes from the position on and advances it; bytes beyond the end read as 0 and make
// merror report. Returns 1 when all len bytes lay inside the buffer, else 0.
int mread(void *dst, int32_t len);
int mgetc();  // the byte at the position as a signed 8-bit value (-1 beyond the end)
int32_t mseek(void *handle, int32_t offset, int origin);
int32_t mtell();
int merror();  // 1 when the position lies beyond the size
