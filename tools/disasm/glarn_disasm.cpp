// glarn-disasm: the crash reporter's disassembler over the bytes of a file, one line per
// instruction in the crash file's line format, for tests and for reading crash reports.
//   glarn-disasm [--32 | --64] [--base ADDRESS] FILE [OFFSET [LENGTH]]
// OFFSET and LENGTH select the bytes (default: from the start to the end of the file); ADDRESS
// is the running address of the first of them (default: OFFSET). Numbers are decimal or 0x hex.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "crash/disasm.h"
#include "tools/cli/cli.h"

namespace {

bool number(const char *text, unsigned long long *out) {
  char *end;
  *out = std::strtoull(text, &end, 0);
  return *text && *text != '-' && !*end;
}

}  // namespace

const cli::Tool cli::tool{"glarn-disasm", "usage: glarn-disasm [--32 | --64] [--base ADDRESS] FILE [OFFSET [LENGTH]]\n",
                          "Disassembles LENGTH bytes of FILE from OFFSET (default: all of it), one line per "
                          "instruction\nas the crash reporter writes them.\n"
                          "  --32, --64      32-bit or 64-bit (default) x86 code\n"
                          "  --base ADDRESS  running address of the first byte (default: OFFSET)\n"};

int main(int argc, char **argv) {
  cli::CommandLine line = cli::read(argc, argv, {"--32", "--64"}, {"--base"});
  int mode = DISASM_64;
  for (const auto &option : line.options)
    if (option.first != "--base") mode = option.first == "--32" ? DISASM_32 : DISASM_64;
  unsigned long long base = 0, offset = 0, length = 0;
  const std::string *baseText = line.value("--base");
  if (baseText && !number(baseText->c_str(), &base)) return cli::usage();
  const std::vector<std::string> &operands = line.operands;
  if (operands.empty() || operands.size() > 3) return cli::usage();
  if (operands.size() > 1 && !number(operands[1].c_str(), &offset)) return cli::usage();
  bool hasLength = operands.size() > 2;
  if (hasLength && !number(operands[2].c_str(), &length)) return cli::usage();

  const std::string &path = operands[0];
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return cli::failure("cannot read " + path);
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  bool failed = std::ferror(f);
  std::fclose(f);
  if (failed) return cli::failure("cannot read " + path);
  if (offset > bytes.size())
    return cli::failure("offset " + std::to_string(offset) + " is past the end of " + path + " (" +
                        std::to_string(bytes.size()) + " bytes)");
  if (!hasLength || length > bytes.size() - offset) length = bytes.size() - offset;
  if (!baseText) base = offset;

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
