// glarn-disasm: the crash reporter's disassembler over the bytes of a file, one line per
// instruction in the crash file's line format, for tests and for reading crash reports.
//   glarn-disasm [--32 | --64] [--base ADDRESS] FILE [OFFSET [LENGTH]]
// OFFSET and LENGTH select the bytes where instructions start (default: from the start to the end
// of the file); the last of them may take bytes after the selection, as in the crash report's
// window. ADDRESS is the running address of the first byte (default: OFFSET). Numbers are decimal
// or 0x hex.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Reads the file a piece at a time: the selected bytes and, after them, the bytes that an
// instruction starting among them may take, never the rest of the file. An instruction that
// would run past the end of the file is shown as "???".
int disassemble(FILE *f, const std::string &path, unsigned long long offset, unsigned long long length,
                unsigned long long base, int mode) {
  struct stat st {};
  bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  if (regular && offset > (unsigned long long)st.st_size)
    return cli::failure("offset " + std::to_string(offset) + " is past the end of " + path + " (" +
                        std::to_string(st.st_size) + " bytes)");
  if (fseeko(f, off_t(offset), SEEK_SET) != 0) {
    for (unsigned long long skipped = 0; skipped < offset && std::fgetc(f) != EOF; skipped++) {
    }
  }
  constexpr size_t PIECE = 1 << 16;
  std::vector<uint8_t> bytes(PIECE + DISASM_SPARE);
  size_t have = 0, at = 0;  // bytes in the buffer, and where the next instruction starts
  unsigned long long left = length, address = base;  // bytes of the selection still to show
  bool end = false;
  char text[DISASM_TEXT];
  while (left > 0) {
    if (!end && have - at < size_t(DISASM_LONGEST)) {
      // Keep what is left of the piece and read the next one behind it.
      std::memmove(bytes.data(), bytes.data() + at, have - at);
      have -= at, at = 0;
      // The piece holds the rest of the selection and the bytes after it, or as much as fits.
      size_t wanted = left >= PIECE ? PIECE : size_t(left) + DISASM_LONGEST;
      size_t room = wanted > PIECE ? PIECE - have : wanted > have ? wanted - have : 0;
      size_t n = std::fread(bytes.data() + have, 1, room, f);
      if (std::ferror(f)) return cli::failure("cannot read " + path);
      end = n < room;
      have += n;
      std::memset(bytes.data() + have, 0, bytes.size() - have);
    }
    if (at >= have) break;
    const uint8_t *p = bytes.data() + at;
    const uint8_t *next = disasm_inst(p, intptr_t(uintptr_t(p) - uintptr_t(address)), text, mode);
    size_t size = size_t(next - p);
    if (at + size > have && end) std::snprintf(text, sizeof text, "???"), size = have - at;
    std::printf(mode == DISASM_64 ? "%016llx: %s\n" : "%08llx: %s\n", address, text);
    at += size, address += size;
    left = size >= left ? 0 : left - size;
  }
  return 0;
}

}  // namespace

const cli::Tool cli::tool{"glarn-disasm", "usage: glarn-disasm [--32 | --64] [--base ADDRESS] FILE [OFFSET [LENGTH]]\n",
                          "Disassembles the instructions that start in LENGTH bytes of FILE from OFFSET (default: all\n"
                          "of it), one line per instruction as the crash reporter writes them.\n"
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
  int status = disassemble(f, path, offset, hasLength ? length : UINT64_MAX, baseText ? base : offset, mode);
  std::fclose(f);
  if (status) return status;
  return std::fflush(stdout) == 0 ? 0 : 1;
}
