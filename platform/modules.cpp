// The platform layer's view of the process from inside, over Linux: its memory read without
// faulting, its mappings, and the loaded modules with their exported names, read from the
// modules' images rather than through the loader. All of it is safe in a fault handler: plain
// reads and system calls, no allocation, no lock.
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

bool plat_readMemory(void *destination, uintptr_t address, size_t size) {
  iovec local{destination, size}, remote{reinterpret_cast<void *>(address), size};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == ssize_t(size);
}

namespace {

// One line of /proc/self/maps.
struct Mapping {
  uintptr_t start, end, offset;
  bool readable, executable;
  const char *path;  // "" for anonymous memory
};

// Calls visit for every mapping of the process until it returns false. Plain reads into a
// buffer on the stack: no allocation, safe in a fault handler.
template <class Visit>
void forEachMapping(Visit visit) {
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[4096], line[512];
  size_t used = 0;
  ssize_t n;
  bool going = true;
  while (going && (n = read(fd, buffer, sizeof buffer)) > 0) {
    for (ssize_t i = 0; going && i < n; i++) {
      if (buffer[i] != '\n') {
        if (used < sizeof line - 1) line[used++] = buffer[i];
        continue;
      }
      line[used] = 0;
      used = 0;
      char *p;
      Mapping m{};
      m.start = std::strtoull(line, &p, 16);
      m.end = std::strtoull(p + 1, &p, 16);
      if (std::strlen(p) < 6) continue;
      m.readable = p[1] == 'r', m.executable = p[3] == 'x';
      m.offset = std::strtoull(p + 6, &p, 16);
      for (int field = 0; field < 2; field++) {  // device and inode
        while (*p == ' ') p++;
        while (*p && *p != ' ') p++;
      }
      while (*p == ' ') p++;
      m.path = p;
      going = visit(m);
    }
  }
  close(fd);
}

// ---- modules and their exported names, read from their images in memory ----
//
// The loader's own look-up (dladdr) takes the loader's lock, which a stopped thread may hold
// (one inside dlopen or dlclose): a crash report would wait for ever. The images of the loaded
// modules carry the same dynamic symbol tables, and reads that cannot fault take them from there.

using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);
using Dyn = ElfW(Dyn);
using Sym = ElfW(Sym);

struct Module {
  uintptr_t start, end, bias;
  uintptr_t symbols, strings;
  size_t stringSize;
  uint32_t symbolCount;
  char name[128];
};
constexpr int MAX_MODULES = 512;
Module modules[MAX_MODULES];
int moduleCount = 0;

template <class T>
bool readValue(T *out, uintptr_t address) {
  return plat_readMemory(out, address, sizeof *out);
}

// The symbol count of a GNU hash table: past the highest bucket's chain. Its words are read a
// block at a time.
uint32_t gnuHashSymbolCount(uintptr_t table) {
  uint32_t header[4];
  if (!plat_readMemory(header, table, sizeof header)) return 0;
  uint32_t buckets = header[0] < (1u << 20) ? header[0] : 0, offset = header[1];
  uintptr_t bucketAt = table + 16 + uintptr_t(header[2]) * sizeof(ElfW(Addr));
  uint32_t highest = 0, block[256];
  for (uint32_t first = 0; first < buckets; first += 256) {
    uint32_t n = buckets - first < 256 ? buckets - first : 256;
    if (!plat_readMemory(block, bucketAt + 4 * uintptr_t(first), 4 * size_t(n))) return 0;
    for (uint32_t i = 0; i < n; i++)
      if (block[i] > highest) highest = block[i];
  }
  if (highest < offset) return offset;
  uintptr_t chain = bucketAt + 4 * uintptr_t(buckets) + 4 * uintptr_t(highest - offset);
  for (uint32_t i = 0; i < (1u << 20);) {
    // The chain may end just before unreadable memory: then it is read word by word.
    uintptr_t at = chain + 4 * uintptr_t(i);
    size_t n = plat_readMemory(block, at, sizeof block) ? 256 : readValue(block, at) ? 1 : 0;
    if (!n) return 0;
    for (size_t k = 0; k < n; k++, i++)
      if (block[k] & 1) return highest + i + 1;
  }
  return 0;
}

// Describes the module whose image starts at start (its mapping of file offset 0).
bool readModule(uintptr_t start, const char *path, Module *m) {
  Ehdr eh;
  if (!readValue(&eh, start) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) || eh.e_phentsize != sizeof(Phdr))
    return false;
  uintptr_t low = UINTPTR_MAX, high = 0, dynamic = 0, firstLoad = UINTPTR_MAX;
  Phdr headers[64];
  int count = eh.e_phnum < 64 ? eh.e_phnum : 64;
  if (!plat_readMemory(headers, start + eh.e_phoff, sizeof(Phdr) * size_t(count))) return false;
  for (int i = 0; i < count; i++) {
    const Phdr &ph = headers[i];
    if (ph.p_type == PT_LOAD) {
      if (ph.p_offset == 0) firstLoad = ph.p_vaddr;
      if (ph.p_vaddr < low) low = ph.p_vaddr;
      if (ph.p_vaddr + ph.p_memsz > high) high = ph.p_vaddr + ph.p_memsz;
    }
    if (ph.p_type == PT_DYNAMIC) dynamic = ph.p_vaddr;
  }
  if (firstLoad == UINTPTR_MAX) return false;
  *m = Module{};
  m->bias = start - (firstLoad & ~uintptr_t(4095));
  m->start = m->bias + (low & ~uintptr_t(4095));
  m->end = m->bias + high;
  const char *file = std::strrchr(path, '/');
  std::snprintf(m->name, sizeof m->name, "%s", file ? file + 1 : path);
  if (char *dot = std::strrchr(m->name, '.')) *dot = 0;
  if (!dynamic) return true;
  // The loader relocates the table addresses of a writable dynamic section in place; those of
  // a read-only one (the kernel's vDSO) stay relative to the module.
  uintptr_t hash = 0, gnuHash = 0;
  Dyn entries[64];
  bool block = false;
  for (int i = 0; i < 512; i++) {
    // A block of entries at a time, or one at a time where the section ends just before
    // unreadable memory.
    uintptr_t at = m->bias + dynamic + uintptr_t(i) * sizeof(Dyn);
    if (i % 64 == 0) block = plat_readMemory(entries, at, sizeof entries);
    Dyn d;
    if (block) d = entries[i % 64];
    else if (!readValue(&d, at)) break;
    if (d.d_tag == DT_NULL) break;
    uintptr_t value = uintptr_t(d.d_un.d_ptr);
    uintptr_t address = value < m->bias ? value + m->bias : value;
    if (d.d_tag == DT_SYMTAB) m->symbols = address;
    if (d.d_tag == DT_STRTAB) m->strings = address;
    if (d.d_tag == DT_STRSZ) m->stringSize = size_t(value);
    if (d.d_tag == DT_HASH) hash = address;
    if (d.d_tag == DT_GNU_HASH) gnuHash = address;
  }
  uint32_t chains = 0;
  if (hash && readValue(&chains, hash + 4)) m->symbolCount = chains;
  else if (gnuHash) m->symbolCount = gnuHashSymbolCount(gnuHash);
  if (!m->symbols || !m->strings) m->symbolCount = 0;
  return true;
}

void readModules() {
  moduleCount = 0;
  forEachMapping([](const Mapping &map) {
    if (map.offset == 0 && map.readable && (map.path[0] == '/' || !std::strcmp(map.path, "[vdso]")) &&
        moduleCount < MAX_MODULES && readModule(map.start, map.path, &modules[moduleCount]))
      moduleCount++;
    return true;
  });
}

const Module *moduleAt(uintptr_t address) {
  for (int i = 0; i < moduleCount; i++)
    if (address >= modules[i].start && address < modules[i].end) return &modules[i];
  return nullptr;
}

// A zero-terminated text that may end just before unreadable memory.
void readText(uintptr_t address, char *out, size_t size) {
  size_t n = 0;
  while (n + 1 < size) {
    size_t piece = 4096 - ((address + n) & 4095);
    if (piece > size - 1 - n) piece = size - 1 - n;
    if (!plat_readMemory(out + n, address + n, piece)) break;
    char *end = static_cast<char *>(std::memchr(out + n, 0, piece));
    if (end) return;
    n += piece;
  }
  out[n] = 0;
}

}  // namespace

int plat_executableRanges(PlatRange *ranges, int max) {
  int count = 0;
  forEachMapping([&](const Mapping &m) {
    if (m.executable && count < max) ranges[count++] = {m.start, m.end};
    return true;
  });
  return count;
}

bool plat_mappingAt(uintptr_t address, PlatRange *out) {
  bool found = false;
  forEachMapping([&](const Mapping &m) {
    if (address >= m.start && address < m.end) *out = {m.start, m.end}, found = true;
    return !found;
  });
  return found;
}

// The nearest defined routine at or below the address among the module's exported names.
bool plat_symbolAt(uintptr_t address, PlatModuleSymbol *out) {
  const Module *m = moduleAt(address);
  if (!m) {
    readModules();
    m = moduleAt(address);
  }
  if (!m) return false;
  std::snprintf(out->module, sizeof out->module, "%s", m->name);
  out->base = m->start;
  out->symbol[0] = 0;
  out->symbolAddress = 0;
  uintptr_t best = 0;
  uint32_t bestName = 0;
  Sym chunk[128];
  for (uint32_t first = 0; first < m->symbolCount; first += 128) {
    uint32_t n = m->symbolCount - first < 128 ? m->symbolCount - first : 128;
    if (!plat_readMemory(chunk, m->symbols + uintptr_t(first) * sizeof(Sym), n * sizeof(Sym))) break;
    for (uint32_t i = 0; i < n; i++) {
      const Sym &s = chunk[i];
      int type = ELF64_ST_TYPE(s.st_info);
      if (s.st_shndx == SHN_UNDEF || s.st_shndx == SHN_ABS || !s.st_value || s.st_name >= m->stringSize ||
          (type != STT_FUNC && type != STT_GNU_IFUNC && type != STT_NOTYPE))
        continue;
      uintptr_t at = m->bias + uintptr_t(s.st_value);
      if (at <= address && at > best) best = at, bestName = s.st_name;
    }
  }
  if (best) {
    readText(m->strings + bestName, out->symbol, sizeof out->symbol);
    out->symbolAddress = best;
  }
  return true;
}
