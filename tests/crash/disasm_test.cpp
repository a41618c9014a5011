// The disassembler: the 32-bit cases of its tables, the 64-bit mode's forms, and the view.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crash/disasm.h"

namespace {

// What one call of the decoder gave: the text it wrote, and the number of bytes it moved past, so
// that both can be checked against a table row.
struct Decoded {
  std::string text;
  int length;
};

// Decodes the first instruction of bytes, mapped to address 0x401000.
Decoded decode(std::vector<uint8_t> bytes, int mode = DISASM_32) {
  // The decoder may look past the end of a short instruction, so spare zero bytes go behind it.
  // This has to happen before data() is taken below, because resize may move the buffer.
  bytes.resize(bytes.size() + DISASM_SPARE);
  char text[DISASM_TEXT];
  // The second argument is the distance from the running address to the buffer, so a byte's
  // running address is its pointer minus this value. Printed jump targets then do not depend on
  // where the vector was allocated: EB FE at 0x401000 ends at 0x401002, and its displacement of -2
  // gives 401000.
  const uint8_t *end = disasm_inst(bytes.data(), intptr_t(uintptr_t(bytes.data()) - 0x401000), text, mode);
  return {text, int(end - bytes.data())};
}

// Stands in for the symbol table lookup: an empty string means that no routine starts at the
// address. The name takes 15 bytes with its terminator, which the caller's buffer must hold.
void nameRoutineAt401100(uintptr_t address, char *out) {
  std::strcpy(out, address == 0x401100 ? "CrashHandler@4" : "");
}

// One table row. The length is given apart from the text because a decoder that swallowed a
// padding byte could still print the right words.
struct Case {
  std::vector<uint8_t> bytes;
  const char *text;
  int length;
};

// Addresses and immediates are expected in hex. Relative targets count from the end of the
// instruction: 0F 84 with 0x100 is six bytes long, so it goes to 0x401000 + 6 + 0x100 = 401106. A
// byte immediate is sign-extended to the operand's size, so F0 in the sub row becomes fffffff0. A
// far call stores its offset before its selector, which is why 78 56 34 12 08 00 reads as
// 0008:12345678. The x87 rows have a tab after the mnemonic in place of padding.
TEST(Disasm32, TheTablesCases) {
  const Case cases[] = {
      {{0x55}, "push      ebp", 1},
      {{0x8B, 0xEC}, "mov       ebp,esp", 2},
      {{0x8B, 0x44, 0x24, 0x08}, "mov       eax,[esp+8]", 4},
      {{0x8B, 0x05, 0x00, 0x10, 0x40, 0x00}, "mov       eax,[000401000h]", 6},
      {{0xF3, 0xA5}, "rep movsd dword ptr [edi],dword ptr [esi]", 2},
      {{0xDF, 0xE0}, "fstsw\tax", 2},
      {{0xD9, 0xC9}, "fxch\tst(0),st(1)", 2},
      {{0xDA, 0xE1}, "db\tda,e1", 2},
      {{0xDD, 0xD9}, "fstp\tst(1)", 2},
      {{0xD9, 0xEE}, "fldz", 2},
      {{0x66, 0xA5}, "movsw     word ptr [edi],word ptr [esi]", 2},
      {{0x66, 0x60}, "pusha", 2},
      {{0x66, 0x99}, "cwd", 2},
      {{0x66, 0x50}, "push      ax", 2},
      {{0x66, 0x66, 0x50}, "push      eax", 3},
      {{0x67, 0x8B, 0x00}, "mov       eax,<<16-bit addr>>", 3},
      {{0x8B, 0x45, 0xF8}, "mov       eax,[ebp-8]", 3},
      {{0x8B, 0x80, 0x00, 0x01, 0x00, 0x00}, "mov       eax,[eax+0100h]", 6},
      {{0x8B, 0x04, 0x8D, 0x00, 0x20, 0x40, 0x00}, "mov       eax,[ecx*4+00402000]", 7},
      {{0x8D, 0x74, 0x26, 0x00}, "lea       esi,[esi+0]", 4},
      {{0xC7, 0x05, 0x00, 0x10, 0x40, 0x00, 0x01, 0x00, 0x00, 0x00}, "mov       [000401000h],00000001", 10},
      {{0x83, 0xEC, 0xF0}, "sub       esp,fffffff0", 3},
      {{0xC1, 0xE0, 0x04}, "shl       eax,04", 3},
      {{0xF6, 0xC1, 0x01}, "test      cl,01", 3},
      {{0xF7, 0xC1, 0x01, 0x00, 0x00, 0x00}, "test      ecx,00000001", 6},
      {{0xFF, 0x15, 0x00, 0x10, 0x40, 0x00}, "call      [000401000h]", 6},
      {{0xEB, 0xFE}, "jmp       401000", 2},
      {{0x74, 0x10}, "jz        401012", 2},
      {{0x0F, 0x84, 0x00, 0x01, 0x00, 0x00}, "jz        401106", 6},
      {{0xCD, 0x21}, "int       21", 2},
      {{0xCC}, "int       3", 1},
      {{0x9A, 0x78, 0x56, 0x34, 0x12, 0x08, 0x00}, "call      0008:12345678", 7},
      {{0xA1, 0x00, 0x10, 0x40, 0x00}, "mov       eax,dword ptr [00401000]", 5},
      {{0x0F, 0x20, 0xC0}, "mov       eax,cr0", 3},
      {{0x0F, 0x22, 0xD8}, "mov       cr3,eax", 3},
      {{0x0F, 0xB6, 0xC1}, "movzx     eax,cl", 3},
      {{0x0F, 0x6F, 0xC1}, "movq      mm0,mm1", 3},
      {{0x0F, 0x7E, 0xC8}, "movd      eax,mm1", 3},
      {{0x0F, 0x70, 0xC1, 0x1B}, "pshufw    mm0,mm1,1b", 4},
      {{0x0F, 0x71, 0xD1, 0x05}, "psrlw     mm1,5", 4},
      {{0x0F, 0x0F, 0xC1, 0xB4}, "pfmul     mm0,mm1", 4},
      {{0x0F, 0x0F, 0x44, 0x24, 0x08, 0x9E}, "pfadd     mm0,[esp+8]", 6},
      {{0x0F, 0x0F, 0xC1, 0x55}, "???", 4},
      {{0x0F, 0xAE, 0xF8}, "sfence", 3},
      {{0x0F, 0x18, 0x00}, "prefetchnta [eax]", 3},
      {{0xF0, 0x0F, 0xB1, 0x0A}, "lock cmpxchg [edx],ecx", 4},
      {{0x63, 0xC8}, "arpl      ax,", 2},
      {{0x98}, "cwde", 1},
      {{0x66, 0x98}, "cbw", 2},
      {{0xD6}, "???", 1},
      {{0x00, 0x00}, "add       [eax],al", 2},
      {{0xC8, 0x10, 0x00, 0x01}, "enter     0010,01", 4},
      {{0x2E, 0xA4}, "movsb     cs:byte ptr [edi],cs:byte ptr [esi]", 2},
  };
  for (const Case &c : cases) {
    Decoded d = decode(c.bytes);
    EXPECT_EQ(d.text, c.text);
    // A failed length comparison would show two bare numbers, so the expected text is added to
    // tell which row it was.
    EXPECT_EQ(d.length, c.length) << c.text;
  }
}

// Index 10 leaves room for nine characters and a space. A mnemonic of ten, such as vperm2i128,
// already pushes its operands one place to the right.
TEST(Disasm32, OperandColumnStartsAtTheEleventhCharacter) {
  EXPECT_EQ(decode({0x55}).text.find("ebp"), 10u);
  EXPECT_EQ(decode({0xF3, 0xA5}).text.find("dword"), 10u);  // "rep movsd" is 9 characters
  EXPECT_EQ(decode({0x0F, 0x18, 0x00}).text, "prefetchnta [eax]");  // long mnemonics take one space
}

// These two opcodes differ in signed against unsigned saturation, so a mixed-up name would still
// look plausible. ModRM C1 has register field 0 and operand field 1, hence mm0,mm1.
TEST(Disasm32, MendedRowsOfTheTwoByteTable) {
  EXPECT_EQ(decode({0x0F, 0x63, 0xC1}).text, "packsswb  mm0,mm1");
  EXPECT_EQ(decode({0x0F, 0x67, 0xC1}).text, "packuswb  mm0,mm1");
}

TEST(Disasm32, CallTargetsAreNamedOnlyAtARoutineStart) {
  // The namer is shared state that decode does not take as an argument, so it stays in force for
  // later decodes until it is replaced.
  disasm_setNamer(nameRoutineAt401100);
  // The call is five bytes long, so the displacement FB gives 0x401005 + 0xFB = 0x401100, the one
  // address with a name. FC lands a byte further on and stays a number; F6 FF FF FF is -10 and
  // gives 400ffb.
  EXPECT_EQ(decode({0xE8, 0xFB, 0x00, 0x00, 0x00}).text, "call      CrashHandler@4");
  EXPECT_EQ(decode({0xE8, 0xFC, 0x00, 0x00, 0x00}).text, "call      401101");
  EXPECT_EQ(decode({0xE8, 0xF6, 0xFF, 0xFF, 0xFF}).text, "call      400ffb");
  // Later tests in the same process expect plain numbers. The checks above are EXPECTs, which
  // carry on after a failure, so this line is still reached; a failed ASSERT would return before
  // it.
  disasm_setNamer(nullptr);
}

// An instruction is at most 15 bytes: a longer run of prefixes is one "???" of 15 bytes, and an
// instruction of exactly 15 bytes is whole.
TEST(Disasm32, PrefixFloodStopsAtTheLongestInstruction) {
  for (int mode : {DISASM_32, DISASM_64}) {
    for (uint8_t prefix : {0x66, 0xF3, 0x2E}) {
      // Sixteen prefixes are one more than an instruction may have. The ret behind them would
      // complete an instruction of 17 bytes if the decoder did not stop at the limit.
      std::vector<uint8_t> flood(16, prefix);
      flood.push_back(0xC3);
      Decoded d = decode(flood, mode);
      EXPECT_EQ(d.length, DISASM_LONGEST);
      EXPECT_EQ(d.text, "???");
    }
  }
  // 66 2E 0F 1F 84 00 with a 32-bit displacement is 10 bytes: five more 66s make 15.
  std::vector<uint8_t> longest = {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x2E, 0x0F, 0x1F, 0x84, 0x00, 0, 0, 0, 0};
  // ModRM 84 asks for an index byte and a 32-bit displacement. The index byte 00 means rax+rax,
  // and the zero displacement is still printed with its eight digits.
  Decoded d = decode(longest, DISASM_64);
  EXPECT_EQ(d.length, 15);
  EXPECT_EQ(d.text, "nop       [rax+rax+00000000]");
}

// Addresses relative to rip count from the end of the instruction: the seven-byte mov with
// displacement 0x10 reads 0x401000 + 7 + 0x10 = 401017. The REX bits extend register numbers, so
// 41 57 is push of 7 + 8 = r15, and 42 turns index 0 into r8. A bare 40 matters too: with it,
// register 6 of a byte move is sil, without it dh. Byte 06 has no meaning in this mode and is
// passed over as one byte.
TEST(Disasm64, CompilerForms) {
  const Case cases[] = {
      {{0x48, 0x89, 0xE5}, "mov       rbp,rsp", 3},
      {{0x41, 0x57}, "push      r15", 2},
      {{0x55}, "push      rbp", 1},
      {{0x48, 0x8B, 0x05, 0x10, 0x00, 0x00, 0x00}, "mov       rax,[00000000000401017h]", 7},
      {{0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00}, "nop       [rax+rax+0]", 6},
      {{0x66, 0x2E, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00}, "nop       [rax+rax+00000000]", 10},
      {{0xC5, 0xF9, 0x6F, 0x04, 0x24}, "vmovdqa   xmm0,[rsp]", 5},
      {{0xC5, 0xFD, 0xFE, 0xC1}, "vpaddd    ymm0,ymm0,ymm1", 4},
      {{0xF3, 0x0F, 0x10, 0x05, 0x00, 0x00, 0x00, 0x00}, "movss     xmm0,[00000000000401008h]", 8},
      {{0xF2, 0x48, 0x0F, 0x2A, 0xC0}, "cvtsi2sd  xmm0,rax", 5},
      {{0x66, 0x0F, 0xFE, 0xC1}, "paddd     xmm0,xmm1", 4},
      {{0x66, 0x41, 0x0F, 0x6F, 0x00}, "movdqa    xmm0,[r8]", 5},
      {{0x66, 0x48, 0x0F, 0x6E, 0xC0}, "movq      xmm0,rax", 5},
      {{0x66, 0x0F, 0x73, 0xDA, 0x08}, "psrldq    xmm2,8", 5},
      {{0xC4, 0xE3, 0x7D, 0x46, 0xC1, 0x20}, "vperm2i128 ymm0,ymm0,ymm1,20", 6},
      {{0xC5, 0xF8, 0x77}, "vzeroupper", 3},
      {{0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, "mov       rax,0807060504030201", 10},
      {{0x48, 0xC7, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF}, "mov       rax,ffffffffffffffff", 7},
      {{0x48, 0x63, 0xC7}, "movsxd    rax,edi", 3},
      {{0x4C, 0x8D, 0x44, 0x24, 0x08}, "lea       r8,[rsp+8]", 5},
      {{0x42, 0x8B, 0x04, 0x81}, "mov       eax,[rcx+r8*4]", 4},
      {{0x41, 0xFF, 0xD0}, "call      r8", 3},
      {{0xFF, 0x24, 0xC5, 0x00, 0x10, 0x00, 0x00}, "jmp       [rax*8+00001000]", 7},
      {{0xF3, 0xC3}, "rep ret", 2},
      {{0xF3, 0x48, 0xAB}, "rep stosq qword ptr [rdi],rax", 3},
      {{0x48, 0x98}, "cdqe", 2},
      {{0x48, 0x99}, "cqo", 2},
      {{0xF3, 0x0F, 0x1E, 0xFA}, "endbr64", 4},
      {{0x0F, 0x01, 0xD0}, "xgetbv", 3},
      {{0x40, 0x88, 0xC6}, "mov       sil,al", 3},
      {{0x66, 0x0F, 0x3A, 0x22, 0xC0, 0x01}, "pinsrd    xmm0,eax,01", 6},
      {{0x66, 0x48, 0x0F, 0x3A, 0x22, 0xC0, 0x01}, "pinsrq    xmm0,rax,01", 7},
      {{0x0F, 0xAE, 0x5C, 0x24, 0xFC}, "stmxcsr   [rsp-4]", 5},
      {{0xF3, 0x0F, 0xC2, 0xF0, 0x06}, "cmpnless  xmm6,xmm0", 5},
      {{0x0F, 0xC2, 0x44, 0x24, 0x08, 0x1F}, "cmpps     xmm0,[rsp+8],1f", 6},
      {{0x06}, "???", 1},
  };
  for (const Case &c : cases) {
    // The mode must be given here, since decode defaults to 32-bit code, where the bytes 40 to 4F
    // are inc and dec and not REX prefixes.
    Decoded d = decode(c.bytes, DISASM_64);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.length, c.length) << c.text;
  }
}

// AVX-512: the EVEX prefix with its mask, zeroing, broadcast and fifth register bits, an 8-bit
// displacement in units of the memory operand, W choosing the element size, and forms the
// tables lack still at their length; and the mask-register and bit-manipulation forms of VEX
// around them in the C library's string routines.
TEST(Disasm64, AvxFiveTwelve) {
  const Case cases[] = {
      {{0x62, 0xF1, 0x7F, 0xC9, 0x6F, 0x0F}, "vmovdqu8  zmm1{k1}{z},[rdi]", 6},
      {{0x62, 0xB1, 0xFD, 0x28, 0x6F, 0xC0}, "vmovdqa64 ymm0,ymm16", 6},
      {{0x62, 0xE1, 0xFE, 0x28, 0x6F, 0x66, 0x03}, "vmovdqu64 ymm20,[rsi+96]", 7},
      {{0x62, 0xF1, 0x7D, 0x48, 0x7F, 0x44, 0x24, 0x01}, "vmovdqa32 [rsp+64],zmm0", 8},
      {{0x62, 0xA3, 0x65, 0x20, 0x25, 0xE2, 0xFE}, "vpternlogd ymm20,ymm19,ymm18,fe", 7},
      {{0x62, 0xB2, 0x5D, 0x20, 0x26, 0xCC}, "vptestmb  k1,ymm20,ymm20", 6},
      {{0x62, 0xF3, 0x7D, 0x20, 0x3F, 0x40, 0xFD, 0x04}, "vpcmpneqb k0,ymm16,[rax-96]", 8},
      {{0x62, 0xF3, 0x7D, 0x20, 0x3E, 0x40, 0xFD, 0x01}, "vpcmpltub k0,ymm16,[rax-96]", 8},
      {{0x62, 0xF1, 0x7C, 0x58, 0x58, 0x40, 0x01}, "vaddps    zmm0,zmm0,[rax+4]{1to16}", 7},
      {{0x62, 0xF2, 0x7D, 0x48, 0x78, 0x40, 0x01}, "vpbroadcastb zmm0,[rax+1]", 7},
      {{0x62, 0xF5, 0x7C, 0x48, 0x58, 0xC1}, "???       zmm1", 6},
      {{0x62, 0xF3, 0x7D, 0x48, 0x54, 0xC1, 0x05}, "???       zmm1,05", 7},  // vfixupimmps
      {{0xC5, 0xFB, 0x93, 0xC1}, "kmovd     eax,k1", 4},
      {{0xC4, 0xE1, 0xFB, 0x92, 0xCB}, "kmovq     k1,rbx", 5},
      {{0xC4, 0xE1, 0xF9, 0x98, 0xC1}, "kortestd  k0,k1", 5},
      {{0xC4, 0xE2, 0xA0, 0xF5, 0xDA}, "bzhi      rbx,rdx,r11", 5},
      {{0xC4, 0xE2, 0x68, 0xF3, 0xCB}, "blsr      edx,ebx", 5},
  };
  for (const Case &c : cases) {
    Decoded d = decode(c.bytes, DISASM_64);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.length, c.length) << c.text;
  }
}

// Forms the tables had wrong: names and lengths as objdump gives them.
TEST(Disasm64, MendedForms) {
  // Several opcodes here depend on the whole ModRM byte. After 0F 01, D1 is xsetbv, while 10 names
  // memory and gives lgdt. After F3 0F 1E, FA and FB are the endbr forms, a memory operand gives a
  // nop, and C8 with REX.W reads the shadow stack pointer. The xbegin target is relative as well:
  // 0x401000 + 6 + 0 = 401006.
  const Case cases[] = {
      {{0x66, 0x0F, 0x3A, 0x20, 0xC0, 0x01}, "pinsrb    xmm0,eax,01", 6},
      {{0xC4, 0xE3, 0x79, 0x20, 0xC0, 0x01}, "vpinsrb   xmm0,xmm0,eax,01", 6},
      {{0x0F, 0x01, 0xD1}, "xsetbv", 3},
      {{0x0F, 0x01, 0xF9}, "rdtscp", 3},
      {{0x0F, 0x01, 0xD5}, "xend", 3},
      {{0x0F, 0x01, 0xD6}, "xtest", 3},
      {{0x0F, 0x01, 0xF8}, "swapgs", 3},
      {{0x0F, 0x01, 0xCA}, "clac", 3},
      {{0x0F, 0x01, 0xCB}, "stac", 3},
      {{0x0F, 0x01, 0xC8}, "monitor", 3},
      {{0x0F, 0x01, 0xEE}, "rdpkru", 3},
      {{0x0F, 0x01, 0x10}, "lgdt      [rax]", 3},
      {{0xC7, 0xF8, 0x00, 0x00, 0x00, 0x00}, "xbegin    401006", 6},
      {{0xC6, 0xF8, 0xFF}, "xabort    ff", 3},
      {{0x0F, 0xFF, 0x00}, "ud0       eax,[rax]", 3},
      {{0x0F, 0xB9, 0xC0}, "ud1       eax,eax", 3},
      {{0x0F, 0xF7, 0xC1}, "maskmovq  mm0,mm1", 3},
      {{0xF2, 0x0F, 0x7C, 0xC1}, "haddps    xmm0,xmm1", 4},
      {{0xF2, 0x0F, 0x7D, 0xC1}, "hsubps    xmm0,xmm1", 4},
      {{0xF2, 0x0F, 0xD0, 0xC1}, "addsubps  xmm0,xmm1", 4},
      {{0xF2, 0x0F, 0xF0, 0x00}, "lddqu     xmm0,[rax]", 4},
      {{0x0F, 0x2C, 0xC1}, "cvttps2pi mm0,xmm1", 3},
      {{0x66, 0x0F, 0x2D, 0xC1}, "cvtpd2pi  mm0,xmm1", 4},
      {{0x0F, 0x2A, 0xC1}, "cvtpi2ps  xmm0,mm1", 3},
      {{0x0F, 0x19, 0x00}, "nop       [rax]", 3},
      {{0x0F, 0x1E, 0xC8}, "nop       eax", 3},
      {{0xF3, 0x0F, 0x1E, 0xFA}, "endbr64", 4},
      {{0xF3, 0x0F, 0x1E, 0xFB}, "endbr32", 4},
      {{0xF3, 0x0F, 0x1E, 0x00}, "rep nop   [rax]", 4},
      {{0xF3, 0x48, 0x0F, 0x1E, 0xC8}, "rdsspq    rax", 5},
  };
  for (const Case &c : cases) {
    Decoded d = decode(c.bytes, DISASM_64);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.length, c.length) << c.text;
  }
}

// The same rows in 32-bit code: the x87 conditional moves, the rows the two-byte table lacked,
// and the register forms of 0F 01.
TEST(Disasm32, MendedForms) {
  // The low three bits of the second x87 byte pick the stack register: D1 is D0 + 1, hence st(1).
  const Case cases[] = {
      {{0xDA, 0xC8}, "fcmove\tst(0),st(0)", 2},
      {{0xDA, 0xD1}, "fcmovbe\tst(0),st(1)", 2},
      {{0x0F, 0xB9, 0xC0}, "ud1       eax,eax", 3},
      {{0x0F, 0xFF, 0x00}, "ud0       eax,[eax]", 3},
      {{0x0F, 0xF7, 0xC1}, "maskmovq  mm0,mm1", 3},
      {{0x0F, 0x1C, 0x40, 0x00}, "nop       [eax+0]", 4},
      {{0x0F, 0x01, 0xD0}, "xgetbv", 3},
      {{0x0F, 0x01, 0xE0}, "smsw      ax", 3},
  };
  for (const Case &c : cases) {
    Decoded d = decode(c.bytes);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.length, c.length) << c.text;
  }
  // The x87 escapes mean the same in both modes, so the text must not change with the mode.
  EXPECT_EQ(decode({0xDA, 0xC8}, DISASM_64).text, "fcmove\tst(0),st(0)");
}

TEST(Disasm64, RelativeTargetsUseTheRunningAddress) {
  disasm_setNamer(nameRoutineAt401100);
  EXPECT_EQ(decode({0xE8, 0xFB, 0x00, 0x00, 0x00}, DISASM_64).text, "call      CrashHandler@4");
  // The displacement is the lowest 32-bit value and is sign-extended to 64 bits: 0x401005 -
  // 0x80000000 wraps to ffffffff80401005. Cutting the sum to 32 bits would lose the upper half.
  EXPECT_EQ(decode({0xE9, 0x00, 0x00, 0x00, 0x80}, DISASM_64).text, "jmp       ffffffff80401005");
  disasm_setNamer(nullptr);
}

TEST(DisassemblyView, LinesFaultMarkAndTheSpareBytes) {
  // 255 bytes of nop, then a five-byte mov starting at the window's last byte.
  uint8_t code[256 + DISASM_SPARE] = {};
  std::memset(code, 0x90, 255);
  // The operand of this mov lies wholly in the spare bytes, which are zero, so its text below ends
  // in 00000000.
  code[255] = 0xB8;
  CodeDisassemblyWindow view(code, 256, 0x401000, DISASM_32);
  view.setFault(0x401002);
  // 255 nops and the mov make 256 lines. As each nop is one byte long, a line's index equals its
  // offset in the window. The checks below use such indices, so a wrong count ends the test here.
  ASSERT_EQ(view.count(), 256);
  char line[512];
  // The return value is the index of the following line, which lets a caller walk the view by
  // feeding it back in.
  EXPECT_EQ(view.getInstruction(line, 2), 3);
  EXPECT_STREQ(line, "00401002: nop      <-- FAULT");
  view.getInstruction(line, 1);
  EXPECT_STREQ(line, "00401001: nop");
  EXPECT_EQ(view.getInstruction(line, 255), 256);
  EXPECT_STREQ(line, "004010ff: mov       eax,00000000");
  // An index one past the last line gives 0, whereas the last line itself gives the count.
  EXPECT_EQ(view.getInstruction(line, 256), 0);
  EXPECT_TRUE(view.drawText(line, 2));
  EXPECT_FALSE(view.drawText(line, 3));
}

TEST(DisassemblyView, RoutineStartsGetANameLine) {
  uint8_t code[256 + DISASM_SPARE] = {};
  std::memset(code, 0x90, 256);
  // Set before the view is built and cleared after its last line is read, so the name is there
  // whichever step asks for it.
  disasm_setNamer(nameRoutineAt401100);
  CodeDisassemblyWindow view(code, 256, 0x401080, DISASM_32);
  char line[512];
  view.getInstruction(line, 0x80);
  EXPECT_STREQ(line, "CrashHandler@4: \n00401100: nop");
  view.drawText(line, 0x80);
  EXPECT_STREQ(line, "CrashHandler@4: nop");
  disasm_setNamer(nullptr);
}

TEST(DisassemblyView, SixtyFourBitAddresses) {
  uint8_t code[256 + DISASM_SPARE] = {};
  std::memset(code, 0x90, 256);
  // This base does not fit in 32 bits. Addresses in this mode are printed with sixteen digits,
  // leading zeros included, against eight in the 32-bit view.
  CodeDisassemblyWindow view(code, 256, 0x7f0000401000, DISASM_64);
  char line[512];
  view.getInstruction(line, 0);
  EXPECT_STREQ(line, "00007f0000401000: nop");
}

}  // namespace
