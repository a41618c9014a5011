// The disassembler against the system's objdump: every instruction of the built show's code in
// 64-bit mode, and of our own sources compiled for 32-bit x86 in 32-bit mode. Prints the
// figures and the instructions that differ.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crash/disasm.h"

namespace fs = std::filesystem;

namespace {

// Measures disasm_inst against objdump by giving both the same raw .text bytes. The tests extract
// that section with objcopy, parse objdump's listing into pairs of offset and text, and hand these
// with the bytes to compare, which returns counts and sample differences. compare decodes twice:
// once from each offset that objdump gives, so that one wrong length can't spoil the instructions
// after it, and once end to end by our own lengths, which shows whether a walk stays in step. The
// figures are printed before agreement is checked, so a failing run still shows them.
struct Reference {
  size_t offset;
  std::string text;
};

// Returns the command's standard output. Its exit status is dropped, so a command that fails shows
// only as empty or short text; the tests therefore demand a minimum number of instructions.
std::string run(const std::string &command) {
  std::string out;
  if (FILE *p = popen(command.c_str(), "r")) {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

std::vector<uint8_t> readBytes(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// objdump's instructions of a raw code file: offset and text.
std::vector<Reference> objdump(const fs::path &raw, const char *machine) {
  std::vector<Reference> out;
  std::istringstream in(run("objdump -D -b binary -m " + std::string(machine) + " -M intel --no-show-raw-insn " + raw.string()));
  for (std::string line; std::getline(in, line);) {
    size_t colon = line.find(":\t");
    // Header and blank lines lack the colon and tab, or don't start with a space.
    if (colon == std::string::npos || line[0] != ' ') continue;
    // "  1f:\tret" gives offset 31 and text "ret": the number is hexadecimal, and the 2 skips the
    // colon and the tab.
    out.push_back({std::stoul(line.substr(0, colon), nullptr, 16), line.substr(colon + 2)});
  }
  return out;
}

// The instruction's own mnemonic: prefix words skipped, condition aliases and string-operation
// sizes made one spelling, so that both disassemblers' names compare.
std::string mnemonic(const std::string &text) {
  static const std::set<std::string> prefixes = {"rep", "repz", "repnz", "repe", "repne", "lock", "data16",
                                                 "cs", "ds", "ss", "es", "fs", "gs", "notrack", "bnd", "addr32"};
  std::istringstream in(text);
  std::string m;
  // Stops at the first word that is no prefix. A text of prefixes alone keeps the last one, since
  // a read at the end leaves m as it was.
  while (in >> m && (prefixes.count(m) || m.starts_with("rex"))) {
  }
  m = m.substr(0, m.find('\t'));
  static const std::map<std::string, std::string> conditions = {
      {"z", "e"}, {"nz", "ne"}, {"c", "b"}, {"nc", "ae"}, {"nae", "b"}, {"nb", "ae"}, {"na", "be"},
      {"nbe", "a"}, {"pe", "p"}, {"po", "np"}, {"nge", "l"}, {"nl", "ge"}, {"ng", "le"}, {"nle", "g"}};
  // cmovnz splits into cmov and nz and becomes cmovne; jnae becomes jb. A suffix that isn't in the
  // table leaves the name alone.
  for (const char *stem : {"cmov", "set", "j"}) {
    if (!m.starts_with(stem) || m == "jmp" || m == "jecxz" || m == "jrcxz") continue;
    auto c = conditions.find(m.substr(std::strlen(stem)));
    if (c != conditions.end()) m = stem + c->second;
    break;
  }
  // movsb and movsd both become movs, so operand size plays no part in the comparison. The length
  // condition keeps longer names such as movsxd whole.
  for (const char *s : {"movs", "stos", "lods", "scas", "cmps", "ins", "outs"})
    if (m.size() == std::strlen(s) + 1 && m.starts_with(s) && std::strchr("bwdq", m.back())) m = s;
  static const std::map<std::string, std::string> aliases = {
      {"movabs", "mov"}, {"int3", "int"}, {"fwait", "wait"}, {"sal", "shl"}, {"retq", "ret"}};
  auto a = aliases.find(m);
  return a == aliases.end() ? m : a->second;
}

// Whether an instruction of 64-bit code carries the EVEX prefix: 62 after any legacy prefixes.
bool isEvex(const uint8_t *p, size_t length) {
  // strchr also finds the string's closing zero, so the loop tests p[i] itself as well, or a zero
  // byte would pass as a prefix.
  size_t i = 0;
  while (i < length && std::strchr("\x26\x2e\x36\x3e\x64\x65\x66\x67\xf0\xf2\xf3", p[i]) && p[i]) i++;
  return i + 1 < length && p[i] == 0x62;
}

struct Comparison {
  // namesAgree counts an instruction only if its length agrees too, so it can't exceed
  // lengthsAgree; describedAgree looks at lengths alone.
  size_t instructions = 0, lengthsAgree = 0, namesAgree = 0, described = 0, describedAgree = 0;
  size_t ourBoundaries = 0, sharedBoundaries = 0;
  size_t evex = 0, evexLengthsAgree = 0, evexNamesAgree = 0;
  std::vector<std::string> differences;
};

// Decodes at each of objdump's boundaries, and separately walks the code as the view does.
Comparison compare(const std::vector<uint8_t> &code, const std::vector<Reference> &reference, int mode) {
  Comparison c;
  std::vector<uint8_t> padded = code;
  // The added bytes are zero and let the decoder look past the last instruction without leaving
  // the buffer. Lengths and loop ends below still use code.size().
  padded.resize(code.size() + DISASM_SPARE);
  std::set<size_t> boundaries;
  for (const Reference &r : reference) boundaries.insert(r.offset);
  char text[DISASM_TEXT];
  for (size_t i = 0; i < reference.size(); i++) {
    const Reference &r = reference[i];
    // An instruction ends where the next begins, the last one at the end of the code: offsets 0, 3
    // and 5 in 9 bytes give lengths 3, 2 and 4.
    size_t length = (i + 1 < reference.size() ? reference[i + 1].offset : code.size()) - r.offset;
    const uint8_t *end = disasm_inst(padded.data() + r.offset, intptr_t(padded.data()), text, mode);
    size_t ours = size_t(end - (padded.data() + r.offset));
    std::string t = text;
    bool lengthOk = ours == length, nameOk = mnemonic(t) == mnemonic(r.text);
    bool described = t.find("???") == std::string::npos && t.rfind("db\t", 0) != 0 && r.text != "(bad)";
    c.instructions++;
    c.lengthsAgree += lengthOk;
    c.namesAgree += lengthOk && nameOk;
    // These counts are meant for 64-bit code; in 32-bit code the byte 62 can also be the BOUND
    // instruction.
    if (isEvex(padded.data() + r.offset, length)) {
      c.evex++;
      c.evexLengthsAgree += lengthOk;
      c.evexNamesAgree += lengthOk && nameOk;
    }
    c.described += described;
    c.describedAgree += described && lengthOk;
    // In 64-bit mode a wrong length or name is listed, in 32-bit mode only a wrong length of a
    // described instruction. The list stops at 40 while the counts go on.
    if ((!lengthOk || (mode == DISASM_64 && !nameOk)) && (mode == DISASM_64 || described) && c.differences.size() < 40) {
      char line[512];
      std::snprintf(line, sizeof line, "%6zx: objdump %zu \"%s\", ours %zu \"%s\"", r.offset, length, r.text.c_str(), ours, text);
      c.differences.push_back(line);
    }
  }
  // If objdump has boundaries 0, 3 and 5 and our walk stops at 0, 3, 4 and 5, three of our four
  // are shared. A boundary that we step over isn't counted itself.
  for (const uint8_t *p = padded.data(); p < padded.data() + code.size();) {
    c.ourBoundaries++;
    c.sharedBoundaries += boundaries.count(size_t(p - padded.data()));
    p = disasm_inst(p, 0, text, mode);
  }
  return c;
}

// Callers first assert a minimum number of instructions, so no percentage divides by zero.
void print(const char *what, const Comparison &c) {
  std::printf("%s: %zu instructions; lengths agree %zu (%.4f%%), lengths and mnemonics agree %zu (%.4f%%);\n"
              "  walking the code: %zu of our %zu boundaries are objdump's (%.4f%%)\n",
              what, c.instructions, c.lengthsAgree, 100.0 * c.lengthsAgree / c.instructions, c.namesAgree,
              100.0 * c.namesAgree / c.instructions, c.sharedBoundaries, c.ourBoundaries,
              100.0 * c.sharedBoundaries / c.ourBoundaries);
  for (const std::string &d : c.differences) std::printf("  %s\n", d.c_str());
}

// The process id keeps simultaneous runs apart, and the name keeps the tests of one run apart.
// What an earlier process with the same id left is removed first.
fs::path workFolder(const char *name) {
  fs::path folder = fs::temp_directory_path() / (std::string("glarn-objdump-") + name + "-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// The 64-bit code of an executable or library's .text against objdump's.
Comparison compare64(const std::string &file, const char *what) {
  fs::path folder = workFolder(what);
  fs::path raw = folder / "text.bin";
  // Stays all zero if objcopy fails, which the callers' minimum count then catches.
  Comparison c;
  if (std::system(("objcopy -O binary --only-section=.text " + file + " " + raw.string()).c_str()) == 0)
    c = compare(readBytes(raw), objdump(raw, "i386:x86-64"), DISASM_64);
  fs::remove_all(folder);
  return c;
}

TEST(AgainstObjdump, TheShowsCodeIn64BitMode) {
  Comparison c = compare64(SHOW_EXECUTABLE, "show");
  // Without this, an empty comparison would pass, as zero equals zero.
  ASSERT_GT(c.instructions, 10000u);
  print("64-bit, the show's .text", c);
  EXPECT_EQ(c.lengthsAgree, c.instructions);
  EXPECT_EQ(c.namesAgree, c.instructions);
  EXPECT_EQ(c.sharedBoundaries, c.ourBoundaries);
}

// The C library's code, which holds the AVX-512 (EVEX) forms of its string and memory routines
// that the processor may choose: every instruction objdump decodes gets its length, so that the
// view steps over them.
TEST(AgainstObjdump, TheCLibrarysCodeIn64BitMode) {
  std::string library = run("gcc -print-file-name=libc.so.6");
  // gcc ends the path with a newline, which would cut the objcopy command in two.
  Comparison c = compare64(library.substr(0, library.find('\n')), "libc");
  ASSERT_GT(c.instructions, 100000u);
  print("64-bit, the C library's .text", c);
  std::printf("  EVEX: %zu instructions, lengths agree %zu, lengths and mnemonics agree %zu\n", c.evex,
              c.evexLengthsAgree, c.evexNamesAgree);
  // Names are only printed for this library; lengths and the walk must agree fully.
  EXPECT_EQ(c.evexLengthsAgree, c.evex);
  EXPECT_EQ(c.lengthsAgree, c.instructions);
  EXPECT_EQ(c.sharedBoundaries, c.ourBoundaries);
}

// Our own libraries compiled for 32-bit x86 (Pentium III: x87, MMX and SSE), linked into one
// relocatable object.
TEST(AgainstObjdump, ThirtyTwoBitCodeTheTablesDescribe) {
  fs::path folder = workFolder("32");
  std::string objects;
  int n = 0;
  for (const char *source : {"crash/disasm.cpp", "engine/math.cpp", "engine/spline.cpp", "engine/engine.cpp",
                             "kplash/play.cpp", "media/dv.cpp", "sound/vorbis.cpp", "core/memsys.cpp",
                             "render/opengl/opengl.cpp", "archive/file.cpp"}) {
    // Objects are numbered, 0.o for the first source, so equal file names in different folders
    // couldn't collide.
    std::string object = (folder / (std::to_string(n++) + ".o")).string();
    std::string command = "g++ -m32 -std=c++20 -O2 -march=pentium3 -I" + std::string(SOURCE_DIR) +
                          " -I/usr/include/SDL2 -c " + std::string(SOURCE_DIR) + "/" + source + " -o " + object;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    objects += " " + object;
  }
  fs::path raw = folder / "text.bin";
  // Merges the .text sections into one. Relocations stay open, which does no harm because operands
  // aren't compared.
  ASSERT_EQ(std::system(("ld -m elf_i386 -r" + objects + " -o " + (folder / "all.o").string()).c_str()), 0);
  ASSERT_EQ(std::system(("objcopy -O binary --only-section=.text " + (folder / "all.o").string() + " " + raw.string()).c_str()), 0);
  std::vector<uint8_t> code = readBytes(raw);
  std::vector<Reference> reference = objdump(raw, "i386");
  // The bytes and the listing are in memory by now.
  fs::remove_all(folder);
  ASSERT_GT(reference.size(), 5000u);
  Comparison c = compare(code, reference, DISASM_32);
  print("32-bit, our sources for the Pentium III", c);
  std::printf("  described by the tables: %zu of %zu (%.4f%%), of them with the right length %zu (%.4f%%)\n",
              c.described, c.instructions, 100.0 * c.described / c.instructions, c.describedAgree,
              100.0 * c.describedAgree / c.described);
  // Only described instructions must have the right length; mnemonics, the rest and the walk are
  // just reported.
  EXPECT_EQ(c.describedAgree, c.described);
}

}  // namespace
