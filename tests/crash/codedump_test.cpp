// The crash reporter's pieces: the symbol table (tables made here in its format, and the table
// the build embedded in this very program), the call checks of the stack walk, and the register,
// reason and thread lines of the report.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/system.h"
#include "crash/codedump.h"
#include "crash/disasm.h"
#include "platform/platform.h"

extern "C" const uint8_t glarn_symbolTable[];

namespace {

void putWord(std::string &out, uint32_t v) {
  for (int i = 0; i < 4; i++) out += char(v >> (8 * i));
}

void putDelta(std::string &out, uint32_t v) {
  std::string groups;
  do {
    groups.insert(groups.begin(), char(v & 0x7F));
    v >>= 7;
  } while (v);
  for (size_t i = 0; i + 1 < groups.size(); i++) groups[i] = char(groups[i] | 0x80);
  out += groups;
}

// A table whose routine k starts at first + the sum of the first k deltas.
std::string table(uint32_t first, const std::vector<uint32_t> &deltas, const std::vector<std::string> &names,
                  uint32_t segmentStart, uint32_t segmentLength, uint32_t build = CODEDUMP_BUILD) {
  std::string addresses, classes = std::string("List") + '\0' + "CodeDisassemblyWindow" + '\0', heap, segments;
  putWord(addresses, first);
  for (uint32_t d : deltas) putDelta(addresses, d);
  for (const std::string &n : names) heap += n + '\0';
  putWord(segments, segmentStart);
  putWord(segments, segmentLength);
  std::string t;
  putWord(t, build);
  putWord(t, uint32_t(addresses.size()));
  putWord(t, uint32_t(classes.size()));
  putWord(t, uint32_t(heap.size()));
  putWord(t, 1);
  return t + addresses + classes + heap + segments;
}

std::string exact(uintptr_t address) {
  char out[256];
  GetRoutineByAddr(address, out);
  return out;
}

std::string holding(uintptr_t address) {
  char out[256];
  return codedump_routineName(address, out) ? out : "(none)";
}

constexpr uintptr_t BASE = 0x400000;

TEST(SymbolTable, WalkAndExactLookup) {
  // Routines at 0x1000 ("alpha"), 0x1010 ("beta" and "gamma" share it), 0x1200 ("delta"), a
  // delta that ends delta at 0x1300, and the stream's last delta, which closes the walk.
  std::string t = table(0x1000, {0x10, 0, 0x1F0, 0x100, 0}, {"alpha", "beta", "gamma", "delta"}, 0x1000, 0x400);
  ASSERT_TRUE(InitDBG(reinterpret_cast<const uint8_t *>(t.data()), t.size(), BASE));
  EXPECT_EQ(codedump_tableBuild(), CODEDUMP_BUILD);
  EXPECT_EQ(holding(BASE + 0xFFF), "(none)");   // before the first routine
  EXPECT_EQ(holding(BASE + 0x1000), "alpha");
  EXPECT_EQ(holding(BASE + 0x100F), "alpha");
  EXPECT_EQ(holding(BASE + 0x1010), "gamma");   // names sharing an address: the last of them
  EXPECT_EQ(holding(BASE + 0x11FF), "gamma");
  EXPECT_EQ(holding(BASE + 0x12FF), "delta");   // a delta of 0x1F0 takes two bytes
  EXPECT_EQ(holding(BASE + 0x1300), "(none)");  // at or beyond the last start
  EXPECT_EQ(exact(BASE + 0x1000), "alpha");
  EXPECT_EQ(exact(BASE + 0x1001), "");          // one past a start
  EXPECT_EQ(exact(BASE + 0x1010), "gamma");
  EXPECT_EQ(exact(BASE + 0x1200), "delta");
  EXPECT_TRUE(codedump_inSegment(BASE + 0x1000));
  EXPECT_TRUE(codedump_inSegment(BASE + 0x13FF));
  EXPECT_FALSE(codedump_inSegment(BASE + 0x1400));
  EXPECT_FALSE(codedump_inSegment(BASE + 0xFFF));

  // The routine whose end is the stream's last delta has no name.
  t = table(0x1000, {0x10, 0x10}, {"alpha", "beta"}, 0x1000, 0x400);
  ASSERT_TRUE(InitDBG(reinterpret_cast<const uint8_t *>(t.data()), t.size(), BASE));
  EXPECT_EQ(holding(BASE + 0x1000), "alpha");
  EXPECT_EQ(holding(BASE + 0x1010), "(none)");
  EXPECT_EQ(exact(BASE + 0x1010), "");
}

TEST(SymbolTable, ClassMembers) {
  std::string t = table(0x2000, {4, 4, 4, 4, 4, 0},
                        {std::string("\x01\x01\x01"), std::string("\x01\x02\x02"), std::string("\x01\x01Init"),
                         std::string("\x01\x02\x05"), "plain"},
                        0x2000, 0x100);
  ASSERT_TRUE(InitDBG(reinterpret_cast<const uint8_t *>(t.data()), t.size(), BASE));
  EXPECT_EQ(exact(BASE + 0x2000), "List::List");
  EXPECT_EQ(exact(BASE + 0x2004), "CodeDisassemblyWindow::~CodeDisassemblyWindow");
  EXPECT_EQ(exact(BASE + 0x2008), "List::Init");
  EXPECT_EQ(exact(BASE + 0x200C), "CodeDisassemblyWindow::(special)");
  EXPECT_EQ(exact(BASE + 0x2010), "plain");
}

TEST(SymbolTable, DamagedOrForeignTables) {
  std::string t = table(0x1000, {0x10, 0x10}, {"a", "b"}, 0x1000, 0x20, 4711);
  ASSERT_TRUE(InitDBG(reinterpret_cast<const uint8_t *>(t.data()), t.size(), BASE));
  EXPECT_EQ(codedump_tableBuild(), 4711u);  // the call stack then gives its "Incorrect" line
  // Sizes that run past the table: no table, no lookups outside it.
  std::string cut = t.substr(0, t.size() - 5);
  EXPECT_FALSE(InitDBG(reinterpret_cast<const uint8_t *>(cut.data()), cut.size(), BASE));
  EXPECT_EQ(holding(BASE + 0x1000), "(none)");
  EXPECT_FALSE(codedump_inSegment(BASE + 0x1000));
  // A name heap without its last terminator gives no name rather than a read past it.
  std::string open = table(0x1000, {0x10, 0x10, 0x10}, {"a", "b"}, 0x1000, 0x30);
  ASSERT_TRUE(InitDBG(reinterpret_cast<const uint8_t *>(open.data()), open.size(), BASE));
  EXPECT_EQ(holding(BASE + 0x1010), "b");
  open[open.size() - 8 - 1] = 'x';
  ASSERT_TRUE(InitDBG(reinterpret_cast<const uint8_t *>(open.data()), open.size(), BASE));
  EXPECT_EQ(holding(BASE + 0x1000), "a");
  EXPECT_EQ(holding(BASE + 0x1010), "(none)");
}

// The build wrote this program's own table: our routines by their running addresses, whether
// or not the program is position-independent, and the reporter's classes through the class heap.
TEST(EmbeddedSymbolTable, NamesThisProgramsRoutines) {
  ASSERT_TRUE(InitDBG());
  EXPECT_EQ(codedump_tableBuild(), CODEDUMP_BUILD);
  uintptr_t decoder = reinterpret_cast<uintptr_t>(&disasm_inst);
  EXPECT_EQ(exact(decoder), "disasm_inst");
  EXPECT_EQ(exact(decoder + 1), "");
  EXPECT_EQ(holding(decoder + 1), "disasm_inst");
  EXPECT_TRUE(codedump_inSegment(decoder));

  uint32_t addressBytes = 0, classBytes = 0, nameBytes = 0;
  std::memcpy(&addressBytes, glarn_symbolTable + 4, 4);
  std::memcpy(&classBytes, glarn_symbolTable + 8, 4);
  std::memcpy(&nameBytes, glarn_symbolTable + 12, 4);
  const char *classes = reinterpret_cast<const char *>(glarn_symbolTable) + 20 + addressBytes;
  EXPECT_EQ(std::string(classes, classBytes), std::string("List") + '\0' + "CodeDisassemblyWindow" + '\0');
  std::string names(classes + classBytes, nameBytes);
  EXPECT_NE(names.find(std::string("\0\x01\x01\x01\0", 5)), std::string::npos);  // List::List
  EXPECT_NE(names.find(std::string("\0\x01\x01Init\0", 8)), std::string::npos);  // List::Init
  EXPECT_NE(names.find(std::string("\0\x01\x02parse\0", 9)), std::string::npos);
  EXPECT_NE(names.find(std::string("\0\x01\x02\x01\0", 5)), std::string::npos);  // its constructor
}

// What a return address may follow: the call forms of 32-bit code, and any call of 64-bit code.
TEST(CallCheck, CallsBeforeAReturnAddress) {
  struct Bytes {
    std::vector<uint8_t> b;
    bool call32, call64;
  };
  const Bytes cases[] = {
      {{0xE8, 1, 2, 3, 4}, true, true},                           // call near relative
      {{0xFF, 0x15, 0, 0x10, 0x40, 0}, true, true},               // call [absolute] / [rip+disp]
      {{0xFF, 0xD0}, true, true},                                 // call eax / rax
      {{0x41, 0xFF, 0xD0}, true, true},                           // call r8 (32-bit: FF D0 at the end)
      {{0xFF, 0x50, 0x08}, true, true},                           // call [eax+8]
      {{0xFF, 0x14, 0x24}, true, true},                           // call [esp] (scaled index)
      {{0xFF, 0x94, 0x24, 0, 1, 0, 0}, true, true},               // call [esp+100h] / [rsp+100h]
      {{0xFF, 0x90, 0, 1, 0, 0}, true, true},                     // call [eax+100h]
      {{0x41, 0xFF, 0x54, 0x24, 0x08}, true, true},               // call [r12+8] / [esp+8]
      {{0x89, 0xC3}, false, false},                               // mov ebx,eax
      {{0x90, 0x90, 0x90, 0x90, 0x90, 0x90}, false, false},       // nops
      {{0xFF, 0xE0}, false, false},                               // jmp eax
      {{0x48, 0x8B, 0x45, 0xF8}, false, false},                   // mov rax,[rbp-8]
  };
  for (const Bytes &c : cases) {
    std::vector<uint8_t> b(8 - c.b.size(), 0x90);
    b.insert(b.end(), c.b.begin(), c.b.end());
    EXPECT_EQ(IsValidCall(b.data() + b.size(), int(b.size())), c.call32) << int(c.b[0]) << " " << int(c.b[1]);
    EXPECT_EQ(IsValidCall64(b.data() + b.size(), int(b.size())), c.call64) << int(c.b[0]) << " " << int(c.b[1]);
  }
  // Too few bytes readable before the address for the form.
  const uint8_t e8[] = {0xE8, 1, 2, 3, 4};
  EXPECT_FALSE(IsValidCall(e8 + 5, 4));
  EXPECT_TRUE(IsValidCall(e8 + 5, 5));
}

TEST(CrashReport, RegistersReasonsAndThreads) {
  PlatFault fault{};
  fault.code = 0xC0000005;
  fault.cpu.rax = 0x1122334455667788;
  fault.cpu.rip = 0x401000;
  fault.cpu.cs = 0x33;
  fault.cpu.fpuStatus = 3 << 11;  // TOP = 3: MM0 is stack register 5
  for (int i = 0; i < 8; i++)
    for (int b = 0; b < 8; b++) fault.cpu.st[i][b] = uint8_t(i * 16 + b);
  fault.cpu.xmmCount = 16;
  char text[16384];
  disasm_addThread("Main thread");
  codedump_reportData(&fault, text, sizeof text);
  std::string report = text;
  EXPECT_NE(report.find("RAX = 1122334455667788\r\n"), std::string::npos);
  EXPECT_NE(report.find("CS:RIP = 0033:0000000000401000\r\n"), std::string::npos);
  EXPECT_NE(report.find("MM0 = 5756555453525150\r\n"), std::string::npos);
  EXPECT_NE(report.find("MM5 = 2726252423222120\r\n"), std::string::npos);  // stack register 2
  EXPECT_NE(report.find("Crash reason: Access Violation\r\n\r\nThread "), std::string::npos);
  EXPECT_NE(report.find(" (Main thread)\r\n\r\n"), std::string::npos);
  disasm_removeThread();

  fault.code = 0x12345678;
  codedump_reportData(&fault, text, sizeof text);
  EXPECT_NE(std::string(text).find("Crash reason: unknown exception 0x12345678\r\n"), std::string::npos);
  EXPECT_EQ(std::string(text).find("(Main thread)"), std::string::npos);  // deregistered
  EXPECT_STREQ(codedump_reason(0xC0000094), "Integer Divide-by-Zero");
  EXPECT_STREQ(codedump_reason(0xE06D7363), "Unhandled Microsoft C++ Exception");
  EXPECT_EQ(codedump_reason(0x12345678), nullptr);
}

}  // namespace
