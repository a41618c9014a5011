// glarn-disasm: the crash reporter's disassembler over the bytes of a file, one line per
// instruction in the crash file's line format, for tests and for reading crash reports.
//   glarn-disasm [--32 | --64] [--base ADDRESS] FILE [OFFSET [LENGTH]]
// OFFSET and LENGTH select the bytes (default: from the start to the end of the file); ADDRESS
// is the running address of the first of them (default: OFFSET). Numbers are decimal or 0x hex.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crash/disasm.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: glarn-disasm [--32 | --64] [--base ADDRESS] FILE [OFFSET [LENGTH]]\n");
  return 2;
}

bool number(const char *text, unsigned long long *out) {
  char *end;
  *out = std::strtoull(text, &end, 0);
  return *text && *text != '-' && !*end;
}

}  // namespace

int main(int argc, char **argv) {
  int mode = DISASM_64;
  unsigned long long base = 0, offset = 0, length = 0;
  bool hasBase = false, hasLength = false;
  std::vector<const char *> operands;
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::printf("usage: glarn-disasm [--32 | --64] [--base ADDRESS] FILE [OFFSET [LENGTH]]\n"
                  "Disassembles LENGTH bytes of FILE from OFFSET (default: all of it), one line per instruction\n"
                  "as the crash reporter writes them.\n"
                  "  --32, --64      32-bit or 64-bit (default) x86 code\n"
                  "  --base ADDRESS  running address of the first byte (default: OFFSET)\n");
      return 0;
    }
    if (!std::strcmp(argv[i], "--32")) mode = DISASM_32;
    else if (!std::strcmp(argv[i], "--64")) mode = DISASM_64;
    else if (!std::strcmp(argv[i], "--base") && i + 1 < argc && number(argv[i + 1], &base)) hasBase = true, i++;
    else if (argv[i][0] == '-' && argv[i][1]) return usage();
    else operands.push_back(argv[i]);
  }
  if (operands.empty() || operands.size() > 3) return usage();
  if (operands.size() > 1 && !number(operands[1], &offset)) return usage();
  if (operands.size() > 2 && !(hasLength = number(operands[2], &length))) return usage();

  FILE *f = std::fopen(operands[0], "rb");
  if (!f) {
    std::fprintf(stderr, "glarn-disasm: cannot read %s\n", operands[0]);
    return 1;
  }
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  bool failed = std::ferror(f);
  std::fclose(f);
  if (failed) {
    std::fprintf(stderr, "glarn-disasm: cannot read %s\n", operands[0]);
    return 1;
  }
  if (offset > bytes.size()) {
    std::fprintf(stderr, "glarn-disasm: offset %llu is past the end of %s (%zu bytes)\n", offset, operands[0], bytes.size());
    return 1;
  }
  if (!hasLength || length > bytes.size() - offset) length = bytes.size() - offset;
  if (!hasBase) base = offset;

  // The selected bytes and the spare bytes an instruction at their end may read.
  std::vector<uint8_t> code(bytes.begin() + long(offset), bytes.begin() + long(offset + length));
  code.resize(code.size() + DISASM_SPARE);
  intptr_t rebase = intptr_t(uintptr_t(code.data()) - uintptr_t(base));
  char text[DISASM_TEXT];
  for (const uint8_t *p = code.data(); p < code.data() + length;) {
    unsigned long address = (unsigned long)(uintptr_t(p) - uintptr_t(rebase));
    p = disasm_inst(p, rebase, text, mode);
    std::printf(mode == DISASM_64 ? "%016lx: %s\n" : "%08lx: %s\n", address, text);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
