// glarn-symtab: writes the crash reporter's symbol table into an executable, in the space the
// reporter reserves for it (section ".glarn_symbols"). Run by the build after linking and before
// an archive is appended.
//   glarn-symtab EXECUTABLE
// The table lists every routine of the executable's own symbols by start address, relative to the
// image's load address (so it is right whether or not the executable is position-independent):
// a header, the first start and the deltas between starts in 7-bit groups, the class-name heap,
// the routine names (members of the reporter's classes through the class heap), and the code
// sections as segments.
#include <cxxabi.h>
#include <elf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "crash/codedump.h"
#include "tools/cli/cli.h"

namespace {

struct Routine {
  uint64_t start, end;
  std::string name;
};

// The demangled name without its parameter list and qualifiers: what a person reads in a stack.
std::string displayName(const char *raw) {
  int status = 0;
  char *d = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
  std::string name = status == 0 && d ? d : raw;
  std::free(d);
  // Clone suffixes (" [clone .cold]") stay; the parameter list before them goes.
  std::string clones;
  for (size_t at; name.ends_with("]") && (at = name.rfind(" [clone ")) != std::string::npos;) {
    clones = name.substr(at) + clones;
    name.resize(at);
  }
  for (std::string_view tail : {" const", " &&", " &", " volatile"})
    while (name.size() > tail.size() && name.ends_with(tail)) name.erase(name.size() - tail.size());
  if (!name.empty() && name.back() == ')') {
    int depth = 0;
    for (size_t i = name.size(); i-- > 0;) {
      if (name[i] == ')') depth++;
      if (name[i] == '(' && --depth == 0) {
        if (i > 0) name.resize(i);
        break;
      }
    }
  }
  return name + clones;
}

// A member of one of the reporter's classes is stored as its class index in two bytes of 1 to
// 127, then 1 (constructor), 2 (destructor) or the member's name.
std::string encodeName(const std::string &name) {
  for (size_t c = 0; c < std::size(CODEDUMP_CLASSES); c++) {
    std::string cls = CODEDUMP_CLASSES[c], prefix = cls + "::";
    if (!name.starts_with(prefix)) continue;
    std::string member = name.substr(prefix.size());
    std::string code{char(c / 128 + 1), char(c % 128 + 1)};
    if (member == cls) return code + '\1';
    if (member == "~" + cls) return code + '\2';
    return code + member;
  }
  return name;
}

void putWord(std::string &out, uint32_t v) {
  for (int i = 0; i < 4; i++) out += char(v >> (8 * i));
}

void putDelta(std::string &out, uint64_t v) {
  char groups[10];
  int n = 0;
  do {
    groups[n++] = char(v & 0x7F);
    v >>= 7;
  } while (v);
  while (n-- > 0) out += char(groups[n] | (n ? 0x80 : 0));
}

// The ELF layouts of both word sizes.
struct Elf64 {
  using Ehdr = Elf64_Ehdr;
  using Shdr = Elf64_Shdr;
  using Phdr = Elf64_Phdr;
  using Sym = Elf64_Sym;
};
struct Elf32 {
  using Ehdr = Elf32_Ehdr;
  using Shdr = Elf32_Shdr;
  using Phdr = Elf32_Phdr;
  using Sym = Elf32_Sym;
};

template <class E>
int embed(const std::string &file, const char *path) {
  const auto *eh = reinterpret_cast<const typename E::Ehdr *>(file.data());
  auto inFile = [&](uint64_t offset, uint64_t size) { return offset <= file.size() && size <= file.size() - offset; };
  if (!inFile(eh->e_shoff, uint64_t(eh->e_shnum) * sizeof(typename E::Shdr)) || eh->e_shstrndx >= eh->e_shnum ||
      !inFile(eh->e_phoff, uint64_t(eh->e_phnum) * sizeof(typename E::Phdr)))
    return cli::failure(std::string(path) + ": damaged headers");
  const auto *sh = reinterpret_cast<const typename E::Shdr *>(file.data() + eh->e_shoff);
  const auto *ph = reinterpret_cast<const typename E::Phdr *>(file.data() + eh->e_phoff);
  const typename E::Shdr &names = sh[eh->e_shstrndx];
  auto sectionName = [&](const typename E::Shdr &s) {
    return s.sh_name < names.sh_size && inFile(names.sh_offset, names.sh_size) ? file.c_str() + names.sh_offset + s.sh_name : "";
  };

  // The load address the running program's addresses are relative to: that of the file's start.
  uint64_t base = 0;
  for (int i = 0; i < eh->e_phnum; i++)
    if (ph[i].p_type == PT_LOAD && ph[i].p_offset == 0) base = ph[i].p_vaddr;

  const typename E::Shdr *space = nullptr, *symtab = nullptr;
  for (int i = 0; i < eh->e_shnum; i++) {
    if (!std::strcmp(sectionName(sh[i]), ".glarn_symbols")) space = &sh[i];
    if (sh[i].sh_type == SHT_SYMTAB) symtab = &sh[i];
  }
  if (!space || space->sh_type != SHT_PROGBITS)
    return cli::failure(std::string(path) + " has no space for a symbol table");
  if (!symtab || symtab->sh_link >= eh->e_shnum || !inFile(symtab->sh_offset, symtab->sh_size))
    return cli::failure(std::string(path) + " has no symbols");
  const typename E::Shdr &strings = sh[symtab->sh_link];
  if (!inFile(strings.sh_offset, strings.sh_size)) return cli::failure(std::string(path) + ": damaged symbols");

  std::vector<Routine> routines;
  std::vector<bool> hasRoutines(eh->e_shnum);
  const auto *syms = reinterpret_cast<const typename E::Sym *>(file.data() + symtab->sh_offset);
  for (size_t i = 0; i < symtab->sh_size / sizeof(typename E::Sym); i++) {
    const typename E::Sym &s = syms[i];
    int type = s.st_info & 0xF;
    if ((type != STT_FUNC && type != STT_GNU_IFUNC) || s.st_shndx == SHN_UNDEF || s.st_shndx >= eh->e_shnum ||
        !(sh[s.st_shndx].sh_flags & SHF_EXECINSTR) || s.st_name >= strings.sh_size)
      continue;
    hasRoutines[s.st_shndx] = true;
    routines.push_back({s.st_value - base, s.st_value - base + s.st_size, displayName(file.c_str() + strings.sh_offset + s.st_name)});
  }
  if (routines.empty()) return cli::failure(std::string(path) + " has no routines");
  std::sort(routines.begin(), routines.end(), [](const Routine &a, const Routine &b) {
    return a.start != b.start ? a.start < b.start : a.name < b.name;
  });
  routines.erase(std::unique(routines.begin(), routines.end(),
                             [](const Routine &a, const Routine &b) { return a.start == b.start && a.name == b.name; }),
                 routines.end());

  // The address stream: the first start, one delta per further start, a delta to the end of the
  // last routine, and a last delta of 0: the routine that the stream's last delta ends is never
  // named, so this one stands after the real routines.
  std::string addresses, classHeap, nameHeap, segments;
  putWord(addresses, uint32_t(routines[0].start));
  uint64_t end = routines[0].end;
  for (size_t i = 1; i < routines.size(); i++) {
    putDelta(addresses, routines[i].start - routines[i - 1].start);
    end = std::max(end, routines[i].end);
  }
  putDelta(addresses, std::max(end, routines.back().start + 1) - routines.back().start);
  putDelta(addresses, 0);  // the stream's last delta closes the walk
  for (const char *cls : CODEDUMP_CLASSES) classHeap += std::string(cls) + '\0';
  for (const Routine &r : routines) nameHeap += encodeName(r.name) + '\0';
  uint32_t segmentCount = 0;
  for (int i = 0; i < eh->e_shnum; i++) {
    if (!hasRoutines[i]) continue;  // code sections with routines: the rest is named by module
    putWord(segments, uint32_t(sh[i].sh_addr - base));
    putWord(segments, uint32_t(sh[i].sh_size));
    segmentCount++;
  }
  std::string table;
  putWord(table, CODEDUMP_BUILD);
  putWord(table, uint32_t(addresses.size()));
  putWord(table, uint32_t(classHeap.size()));
  putWord(table, uint32_t(nameHeap.size()));
  putWord(table, segmentCount);
  table += addresses + classHeap + nameHeap + segments;
  if (table.size() > space->sh_size)
    return cli::failure("the symbol table (" + std::to_string(table.size()) + " bytes) does not fit the " +
                        std::to_string(space->sh_size) + " bytes reserved in " + path);
  table.resize(space->sh_size, '\0');

  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(std::streamoff(space->sh_offset));
  out.write(table.data(), std::streamsize(table.size()));
  if (!out.flush()) return cli::failure(std::string("cannot write ") + path);
  return 0;
}

}  // namespace

const cli::Tool cli::tool{"glarn-symtab", "usage: glarn-symtab EXECUTABLE\n",
                          "Writes the crash reporter's symbol table into the executable's reserved space.\n"};

int main(int argc, char **argv) {
  std::vector<std::string> operands = cli::read(argc, argv, {}).operands;
  if (operands.size() != 1) return cli::usage();
  const char *path = operands[0].c_str();
  std::ifstream in(path, std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) return cli::failure(std::string("cannot read ") + path);
  if (file.size() < sizeof(Elf64_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG))
    return cli::failure(std::string(path) + " is not an ELF executable");
  if (file[EI_CLASS] == ELFCLASS64) return embed<Elf64>(file, path);
  if (file[EI_CLASS] == ELFCLASS32) return embed<Elf32>(file, path);
  return cli::failure(std::string(path) + " is not a 32- or 64-bit ELF executable");
}
