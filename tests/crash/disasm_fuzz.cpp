// Fuzzes the disassembler with the input as code, in the 16-, 32- and 64-bit modes: every
// instruction is decoded from a copy of exactly DISASM_LONGEST bytes (AddressSanitizer catches a
// read past them), must advance by 1 to DISASM_LONGEST bytes, and its text must fit; the view is
// built over a 256-byte window with exactly its 16 spare bytes behind it, and every line written.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "crash/disasm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  char text[DISASM_TEXT + 1];
  for (int mode : {DISASM_16, DISASM_32, DISASM_64}) {
    for (size_t at = 0; at < size;) {
      std::unique_ptr<uint8_t[]> bytes(new uint8_t[DISASM_LONGEST]());
      std::memcpy(bytes.get(), data + at, size - at < size_t(DISASM_LONGEST) ? size - at : size_t(DISASM_LONGEST));
      text[DISASM_TEXT] = 0x5A;
      const uint8_t *end = disasm_inst(bytes.get(), intptr_t(bytes.get()) - 0x401000, text, mode);
      size_t length = size_t(end - bytes.get());
      if (length < 1 || length > size_t(DISASM_LONGEST) || text[DISASM_TEXT] != 0x5A || !std::memchr(text, 0, DISASM_TEXT))
        std::abort();
      at += length;
    }
    std::unique_ptr<uint8_t[]> window(new uint8_t[256 + DISASM_SPARE]());
    std::memcpy(window.get(), data, size < 256 ? size : 256);
    CodeDisassemblyWindow view(window.get(), 256, 0x7f0000401000, mode);
    view.setFault(0x7f0000401080);
    char line[512];
    for (int i = 0; i < view.count(); i = view.getInstruction(line, i)) {
    }
  }
  return 0;
}
