// The x86 disassembler of the crash reporter: one instruction at a time into text, and the
// disassembly view that holds the line starts of a window of code.
#pragma once
#include <cstddef>
#include <cstdint>

// Modes of disasm_inst: the 16- and 32-bit modes of the 32-bit processor (operand and address
// size states at the start of an instruction) and the 64-bit mode of x86-64.
enum { DISASM_16 = 0, DISASM_32 = 1, DISASM_64 = 2 };

// Longest text disasm_inst writes, terminator included.
constexpr int DISASM_TEXT = 256;
// The longest x86 instruction: bytes the decoder reads from an instruction's start at most. A
// longer run of prefixes is no instruction: its 15 bytes are one "???" line.
constexpr int DISASM_LONGEST = 15;
// Readable bytes a buffer keeps after the last byte an instruction may start at.
constexpr int DISASM_SPARE = 16;

// Decodes the instruction at code into out (DISASM_TEXT bytes) and returns the address of the
// byte after it. rebase maps buffer positions to running addresses: position - rebase = address.
// Always advances, and never reads more than DISASM_LONGEST bytes from code.
const uint8_t *disasm_inst(const uint8_t *code, intptr_t rebase, char *out, int mode);

// Names call and jump targets: writes the name of the routine starting exactly at address into
// out (at most 256 bytes) or an empty text. Null: targets are shown as addresses.
using DisasmNamer = void (*)(uintptr_t address, char *out);
void disasm_setNamer(DisasmNamer namer);

// Appends src at dst without a terminator; returns the end.
char *strtack(char *dst, const char *src);

// The disassembly view: the line starts of a window of copied code, and each line as text.
class CodeDisassemblyWindow {
 public:
  static constexpr int MAX_LINES = 1024;

  // code holds length bytes to show plus DISASM_SPARE readable bytes after them; base is the
  // running address of code[0].
  CodeDisassemblyWindow(const uint8_t *code, size_t length, uintptr_t base, int mode);
  void parse();
  // Writes line index (the crash file's form) into buffer (at least 512 bytes); returns the
  // next index, or 0 when index is not below the line count.
  int getInstruction(char *buffer, int index) const;
  // The same line as the dialog draws it: the routine's name in place of a routine start's
  // address, the instruction text after it. Returns whether the line is the faulting one.
  bool drawText(char *buffer, int index) const;

  int count() const { return lineCount; }
  void setFault(uintptr_t address) { fault = address; }

 private:
  uintptr_t address(int index) const { return base + size_t(lines[index] - code); }

  const uint8_t *code;
  intptr_t rebase;
  uintptr_t base;
  size_t length;
  uintptr_t fault = 0;
  int mode;
  const uint8_t *lines[MAX_LINES];
  int lineCount = 0;
};
