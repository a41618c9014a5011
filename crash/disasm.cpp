// The table-driven x86 disassembler and the disassembly view of the crash reporter.
//
// The 16- and 32-bit modes decode the integer instruction set of the 80386 to Pentium class,
// x87, MMX with the integer extensions that came with SSE, 3DNow! and the SSE prefetch and fence
// instructions, from the one-byte, two-byte, group, 3DNow! and x87 tables below. Every row packs
// the instruction's operand layout into one 32-bit descriptor.
//
// The 64-bit mode decodes what a compiler emits for x86-64: the same tables with the REX
// prefixes, the 64-bit operand size and the rows that x86-64 changes, and the SSE to SSE4.2 and
// AVX/AVX2 instructions from the extension table, which is keyed by opcode map and mandatory
// prefix (or the VEX prefix's implied one).
#include "crash/disasm.h"

#include <cstdio>
#include <cstring>

namespace {

// ---- descriptors ----

constexpr uint32_t D(uint32_t a, uint32_t b = 0, uint32_t c = 0) { return a | b << 6 | c << 12; }
// A descriptor holds three six-bit operand codes in bits 0 to 17, the mnemonic fix in bits 18 and
// 19, the kind in bits 20 to 25 and the group in bits 26 to 31. D(Gv, Ev), for example, is 24 | 20
// << 6 = 0x518.
constexpr uint32_t FIX(uint32_t f) { return f << 18; }
constexpr uint32_t KIND(uint32_t k) { return k << 20; }
// Groups count from 1, so that 0 can mean "no group"; applyGroup subtracts the 1 again.
constexpr uint32_t GRP(uint32_t g) { return g << 26; }
// A whole-word marker, not a packed descriptor: its kind and group fields would both read as 63,
// far outside the tables. It must be compared as a whole before the fields are looked at, as
// decode32 does ahead of applyGroup.
constexpr uint32_t ESC_3DNOW = 0xFFFFFF00;

// The three operand slots together; zero means that the row names no operand, which is how
// applyGroup sees that nothing will consume the ModR/M byte.
constexpr uint32_t operandsOf(uint32_t d) { return d & 0x3FFFF; }
constexpr uint32_t fixOf(uint32_t d) { return (d >> 18) & 3; }
constexpr uint32_t kindOf(uint32_t d) { return (d >> 20) & 0x3F; }
constexpr uint32_t groupOf(uint32_t d) { return d >> 26; }

// Values 1 to 6 have no name here: they are the segment override prefixes, and decode32 uses the
// value less 1 as the index into overrides.
enum Kind : uint32_t { K_INST = 0, K_OPSIZE = 7, K_ADDRSIZE = 8, K_ESCAPE = 9, K_WORD = 10 };

// Operand codes.
enum : uint32_t {
  AL_ = 1, CL_, DX_, eAX, CS_, DS_, SS_, ES_, FS_, GS_, ONE, THREE, Ap, Cd, Dd,
  Eb, Ed, Mp, Mq, Ev, Mt, Ew, Gb, Gv, NOTEXT, Ib, IbM, Iv, Iw, Jb, Jz, M, Ev2, Mp2, Ob,
  MODRM = 36,  // 64-bit tables: consumes the ModR/M byte, no text
  Ov = 39, Pq, Pq2, Nq, Qq, Qq2, Rd, Sw, Xb, Xv, Yb, Yv,
  Hx = 51,  // 64-bit tables: vector register named by the VEX prefix; dropped without one
  Lx = 52,  // 64-bit tables: vector register in the high bits of a trailing byte immediate
  Kr = 53,  // 64-bit tables: mask register from the reg field
  Kv = 54,  // 64-bit tables: mask register named by the VEX prefix
  Km = 55,  // 64-bit tables: mask register or memory from the ModR/M byte
  By = 56,  // 64-bit tables: general register named by the VEX prefix
  Is = 60, Ibs, Rb, Rv,
};

struct Row {
  const char *mn;
  uint32_t d;
};

// The six encodings that an arithmetic operation has at the start of its block of eight opcodes:
// byte and full size in both directions, then the two accumulator forms with an immediate.
#define ALU(m) {m, D(Eb, Gb)}, {m, D(Ev, Gv)}, {m, D(Gb, Eb)}, {m, D(Gv, Ev)}, {m, D(AL_, Ib)}, {m, D(eAX, Iv)}
// Eight equal rows for eight consecutive opcodes; which register is meant comes from the low three
// bits of the opcode, read by the Rb and Rv cases of operand().
#define REG8(m, op) {m, D(op)}, {m, D(op)}, {m, D(op)}, {m, D(op)}, {m, D(op)}, {m, D(op)}, {m, D(op)}, {m, D(op)}
// The order is that of the processor's condition code, the low four bits of the opcode, so the
// position in the expansion selects the condition: 0x74 is the fifth row of its block, "jz".
#define CONDITIONS(prefix, op)                                                                   \
  {prefix "o", op}, {prefix "no", op}, {prefix "c", op}, {prefix "nc", op}, {prefix "z", op},    \
      {prefix "nz", op}, {prefix "be", op}, {prefix "a", op}, {prefix "s", op}, {prefix "ns", op}, \
      {prefix "p", op}, {prefix "np", op}, {prefix "l", op}, {prefix "ge", op}, {prefix "le", op}, \
      {prefix "g", op}
#define MMX(m) {m, D(Pq, Qq)}
#define NONE {nullptr, 0}

// Indexed by the opcode byte, so a row's position is its meaning and a missing or extra row would
// shift the rest. Mnemonics are those of the 32-bit operand size; the fix field adapts them for 16
// bits, and decode64 replaces the rows that differ in 64-bit code.
const Row oneByte[256] = {
    // 00
    ALU("add"), {"push", D(ES_)}, {"pop", D(ES_)},
    ALU("or"), {"push", D(CS_)}, {nullptr, KIND(K_ESCAPE)},
    // 10
    ALU("adc"), {"push", D(SS_)}, {"pop", D(SS_)},
    ALU("sbb"), {"push", D(DS_)}, {"pop", D(DS_)},
    // 20
    ALU("and"), {nullptr, KIND(4)}, {"daa", 0},
    ALU("sub"), {nullptr, KIND(1)}, {"das", 0},
    // 30
    ALU("xor"), {nullptr, KIND(3)}, {"aaa", 0},
    ALU("cmp"), {nullptr, KIND(2)}, {"aas", 0},
    // 40
    REG8("inc", Rv), REG8("dec", Rv),
    // 50
    REG8("push", Rv), REG8("pop", Rv),
    // 60
    {"pushad", FIX(1)}, {"popad", FIX(1)}, {"bound", D(Gv, Ev2)}, {"arpl", D(Ew, NOTEXT)},
    {nullptr, KIND(5)}, {nullptr, KIND(6)}, {nullptr, KIND(K_OPSIZE)}, {nullptr, KIND(K_ADDRSIZE)},
    {"push", D(Iv)}, {"imul", D(Gv, Ev, Iv)}, {"push", D(Ib)}, {"imul", D(Gv, Ev, Ibs)},
    {"insb", D(Yb, DX_)}, {"insd", D(Yv, DX_) | FIX(2)}, {"outsb", D(DX_, Xb)}, {"outsd", D(DX_, Xv) | FIX(2)},
    // 70
    CONDITIONS("j", D(Jb)),
    // 80
    {nullptr, D(Eb, Ib) | GRP(1)}, {nullptr, D(Ev, Iv) | GRP(1)}, {nullptr, D(Eb, Ib) | GRP(1)},
    {nullptr, D(Ev, Ibs) | GRP(1)},
    {"test", D(Eb, Gb)}, {"test", D(Ev, Gv)}, {"xchg", D(Eb, Gb)}, {"xchg", D(Ev, Gv)},
    {"mov", D(Eb, Gb)}, {"mov", D(Ev, Gv)}, {"mov", D(Gb, Eb)}, {"mov", D(Gv, Ev)},
    {"mov", D(Ew, Sw)}, {"lea", D(Gv, M)}, {"mov", D(Sw, Ew)}, {"pop", D(Ev)},
    // 90
    {"nop", 0}, {"xchg", D(eAX, Rv)}, {"xchg", D(eAX, Rv)}, {"xchg", D(eAX, Rv)},
    {"xchg", D(eAX, Rv)}, {"xchg", D(eAX, Rv)}, {"xchg", D(eAX, Rv)}, {"xchg", D(eAX, Rv)},
    {"cbw", 0}, {"cdq", FIX(3)}, {"call", D(Ap)}, {"wait", 0},
    {"pushfd", FIX(1)}, {"popfd", FIX(1)}, {"sahf", 0}, {"lahf", 0},
    // A0
    {"mov", D(AL_, Ob)}, {"mov", D(eAX, Ov)}, {"mov", D(Ob, AL_)}, {"mov", D(Ov, eAX)},
    {"movsb", D(Yb, Xb)}, {"movsd", D(Yv, Xv) | FIX(2)}, {"cmpsb", D(Xb, Yb)}, {"cmpsd", D(Xv, Yv) | FIX(2)},
    {"test", D(AL_, Ib)}, {"test", D(eAX, Iv)}, {"stosb", D(Yb, AL_)}, {"stosd", D(Yv, eAX) | FIX(2)},
    {"lodsb", D(AL_, Xb)}, {"lodsd", D(eAX, Xv) | FIX(2)}, {"scasb", D(AL_, Yb)}, {"scasd", D(eAX, Yv) | FIX(2)},
    // B0
    {"mov", D(Rb, Ib)}, {"mov", D(Rb, Ib)}, {"mov", D(Rb, Ib)}, {"mov", D(Rb, Ib)},
    {"mov", D(Rb, Ib)}, {"mov", D(Rb, Ib)}, {"mov", D(Rb, Ib)}, {"mov", D(Rb, Ib)},
    {"mov", D(Rv, Iv)}, {"mov", D(Rv, Iv)}, {"mov", D(Rv, Iv)}, {"mov", D(Rv, Iv)},
    {"mov", D(Rv, Iv)}, {"mov", D(Rv, Iv)}, {"mov", D(Rv, Iv)}, {"mov", D(Rv, Iv)},
    // C0
    {nullptr, D(Eb, Ib) | GRP(2)}, {nullptr, D(Ev, Ib) | GRP(2)}, {"ret", D(Iw)}, {"ret", 0},
    {"les", D(Gv, Mp)}, {"lds", D(Gv, Mp)}, {"mov", D(Eb, Ib)}, {"mov", D(Ev, Iv)},
    {"enter", D(Iw, Ib)}, {"leave", 0}, {"retf", D(Iw)}, {"retf", 0},
    {"int", D(THREE)}, {"int", D(Ib)}, {"into", 0}, {"iret", 0},
    // D0
    {nullptr, D(Eb, ONE) | GRP(2)}, {nullptr, D(Ev, ONE) | GRP(2)}, {nullptr, D(Eb, CL_) | GRP(2)},
    {nullptr, D(Ev, CL_) | GRP(2)},
    {"aam", D(Ib)}, {"aad", D(Ib)}, NONE, {"xlat", 0},
    {nullptr, GRP(13)}, {nullptr, GRP(14)}, {nullptr, GRP(15)}, {nullptr, GRP(16)},
    {nullptr, GRP(17)}, {nullptr, GRP(18)}, {nullptr, GRP(19)}, {nullptr, GRP(20)},
    // E0
    {"loopne", D(Jb)}, {"loope", D(Jb)}, {"loop", D(Jb)}, {"jecxz", D(Jb)},
    {"in", D(AL_, Ib)}, {"in", D(eAX, Ib)}, {"out", D(Ib, AL_)}, {"out", D(Ib, eAX)},
    {"call", D(Jz)}, {"jmp", D(Jz)}, {"jmp", D(Ap)}, {"jmp", D(Jb)},
    {"in", D(AL_, DX_)}, {"in", D(eAX, DX_)}, {"out", D(DX_, AL_)}, {"out", D(DX_, eAX)},
    // F0
    {"lock", KIND(K_WORD)}, NONE, {"repne", KIND(K_WORD)}, {"rep", KIND(K_WORD)},
    {"hlt", 0}, {"cmc", 0}, {nullptr, D(Eb) | GRP(3)}, {nullptr, D(Ev) | GRP(3)},
    {"clc", 0}, {"stc", 0}, {"cli", 0}, {"sti", 0},
    {"cld", 0}, {"std", 0}, {nullptr, GRP(4)}, {nullptr, GRP(5)},
};

// The two-byte table. Mended against the processor manuals: 0F 63 is packsswb (the table had
// packusdw, an SSE4.1 instruction of 66 0F 38 2B) and 0F 67 is packuswb (the table had packsswb);
// and rows the table lacked, each with its ModR/M byte: the hint nops 0F 19 to 0F 1E, ud1 (0F B9,
// which the table had as "invalid" without its ModR/M byte), maskmovq (0F F7) and ud0 (0F FF).
const Row twoByte[256] = {
    // 00
    {nullptr, GRP(6)}, {nullptr, GRP(7)}, {"lar", D(Gv, Ew)}, {"lsl", D(Gv, Ew)},
    NONE, NONE, {"clts", 0}, NONE,
    {"invd", 0}, {"wbinvd", 0}, NONE, {"ud2", 0},
    NONE, {nullptr, GRP(21)}, {"femms", 0}, {nullptr, ESC_3DNOW},
    // 10
    NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE,
    {nullptr, GRP(23)}, {"nop", D(Ev)}, {"nop", D(Ev)}, {"nop", D(Ev)},
    {"nop", D(Ev)}, {"nop", D(Ev)}, {"nop", D(Ev)}, NONE,
    // 20
    {"mov", D(Rd, Cd)}, {"mov", D(Rd, Dd)}, {"mov", D(Cd, Rd)}, {"mov", D(Dd, Rd)},
    NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE,
    // 30
    {"wrmsr", 0}, {"rdtsc", 0}, {"rdmsr", 0}, {"rdpmc", 0},
    NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE,
    // 40
    CONDITIONS("cmov", D(Gv, Ev)),
    // 50
    NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE,
    // 60
    MMX("punpcklbw"), MMX("punpcklwd"), MMX("punpckldq"), MMX("packsswb"),
    MMX("pcmpgtb"), MMX("pcmpgtw"), MMX("pcmpgtd"), MMX("packuswb"),
    MMX("punpckhbw"), MMX("punpckhwd"), MMX("punpckhdq"), MMX("packssdw"),
    NONE, NONE, {"movd", D(Pq, Ed)}, MMX("movq"),
    // 70
    {"pshufw", D(Pq, Qq, Ib)}, {nullptr, GRP(10)}, {nullptr, GRP(11)}, {nullptr, GRP(12)},
    MMX("pcmpeqb"), MMX("pcmpeqw"), MMX("pcmpeqd"), {"emms", 0},
    NONE, NONE, NONE, NONE, NONE, NONE, {"movd", D(Ed, Pq)}, {"movq", D(Qq, Pq)},
    // 80
    CONDITIONS("j", D(Jz)),
    // 90
    CONDITIONS("set", D(Eb)),
    // A0
    {"push", D(FS_)}, {"pop", D(FS_)}, {"cpuid", 0}, {"bt", D(Ev, Gv)},
    {"shld", D(Ev, Gv, Ib)}, {"shld", D(Ev, Gv, CL_)}, NONE, NONE,
    {"push", D(GS_)}, {"pop", D(GS_)}, {"rsm", 0}, {"bts", D(Ev, Gv)},
    {"shrd", D(Ev, Gv, Ib)}, {"shrd", D(Ev, Gv, CL_)}, {nullptr, GRP(22)}, {"imul", D(Gv, Ev)},
    // B0
    {"cmpxchg", D(Eb, Gb)}, {"cmpxchg", D(Ev, Gv)}, {"lss", D(Gv, Mp)}, {"btr", D(Ev, Gv)},
    {"lfs", D(Gv, Mp)}, {"lgs", D(Gv, Mp)}, {"movzx", D(Gv, Eb)}, {"movzx", D(Gv, Ew)},
    NONE, {"ud1", D(Gv, Ev)}, {nullptr, GRP(8)}, {"btc", D(Ev, Gv)},
    {"bsf", D(Gv, Ev)}, {"bsr", D(Gv, Ev)}, {"movsx", D(Gv, Eb)}, {"movsx", D(Gv, Ew)},
    // C0
    {"xadd", D(Eb, Gb)}, {"xadd", D(Ev, Gv)}, NONE, NONE, NONE, NONE, NONE, {nullptr, GRP(9)},
    REG8("bswap", Rv),
    // D0
    NONE, MMX("psrlw"), MMX("psrld"), MMX("psrlq"), NONE, MMX("pmullw"), NONE, NONE,
    MMX("psubusb"), MMX("psubusw"), MMX("pminub"), MMX("pand"),
    MMX("paddusb"), MMX("paddusw"), MMX("pmaxub"), MMX("pandn"),
    // E0
    MMX("pavgb"), MMX("psraw"), MMX("psrad"), MMX("pavgw"), MMX("pmulhuw"), MMX("pmulhw"), NONE,
    {"movntq", D(Qq, Pq)},
    MMX("psubsb"), MMX("psubsw"), MMX("pminsw"), MMX("por"),
    MMX("paddsb"), MMX("paddsw"), MMX("pmaxsw"), MMX("pxor"),
    // F0
    NONE, MMX("psllw"), MMX("pslld"), MMX("psllq"), NONE, MMX("pmaddwd"), MMX("psadbw"), {"maskmovq", D(Pq, Nq) | D(0, 0, MODRM)},
    MMX("psubb"), MMX("psubw"), MMX("psubd"), NONE, MMX("paddb"), MMX("paddw"), MMX("paddd"), {"ud0", D(Gv, Ev)},
};

// Builds a group in which the eight members share one operand layout; op may be 0 when the
// opcode's own row already gives the operands.
#define GROUP8(a, b, c, d_, e, f, g, h, op) \
  {{a, op}, {b, op}, {c, op}, {d_, op}, {e, op}, {f, op}, {g, op}, {h, op}}

// Indexed by group number less 1, then by the reg field of the ModR/M byte. A member's descriptor
// is ORed into that of the opcode, so the two must not fill the same slot: "test" in group 3
// leaves its first slot empty because F6 and F7 already put Eb or Ev there.
const Row groups[23][8] = {
    GROUP8("add", "or", "adc", "sbb", "and", "sub", "xor", "cmp", 0),
    GROUP8("rol", "ror", "rcl", "rcr", "shl", "shr", nullptr, "sar", 0),
    {{"test", D(0, Is)}, NONE, {"not", 0}, {"neg", 0}, {"mul", 0}, {"imul", 0}, {"div", 0}, {"idiv", 0}},
    GROUP8("inc", "dec", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, D(Eb)),
    {{"inc", D(Ev)}, {"dec", D(Ev)}, {"call", D(Ev)}, {"call", D(Mp)},
     {"jmp", D(Ev)}, {"jmp", D(Mp)}, {"push", D(Ev)}, {nullptr, D(Ev)}},
    GROUP8("sldt", "str", "lldt", "ltr", "verr", "verw", nullptr, nullptr, D(Ew)),
    {{"sgdt", D(M)}, {"sidt", D(M)}, {"lgdt", D(M)}, {"lidt", D(M)},
     {"smsw", D(Ew)}, {nullptr, D(M)}, {"lmsw", D(Ew)}, {"invlpg", D(M)}},
    GROUP8(nullptr, nullptr, nullptr, nullptr, "bt", "bts", "btr", "btc", D(Ev, Ib)),
    GROUP8(nullptr, "cmpxchg8b", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, D(M)),
    GROUP8(nullptr, nullptr, "psrlw", nullptr, "psraw", nullptr, "psllw", nullptr, D(Nq, IbM)),
    GROUP8(nullptr, nullptr, "psrld", nullptr, "psrad", nullptr, "pslld", nullptr, D(Nq, IbM)),
    GROUP8(nullptr, nullptr, "psrlq", nullptr, nullptr, nullptr, "psllq", nullptr, D(Nq, IbM)),
    GROUP8("fadd", "fmul", "fcom", "fcomp", "fsub", "fsubr", "fdiv", "fdivr", D(Ed)),
    {{"fld", D(Ed)}, {nullptr, D(Ed)}, {"fst", D(Ed)}, {"fstp", D(Ed)},
     {"fldenv", D(Eb)}, {"fldcw", D(Ew)}, {"fstenv", D(Eb)}, {"fstcw", D(Ew)}},
    GROUP8("fiadd", "fimul", "ficom", "ficomp", "fisub", "fisubr", "fidiv", "fidivr", D(Ed)),
    {{"fild", D(Ed)}, {nullptr, D(Ed)}, {"fist", D(Ed)}, {"fistp", D(Ed)},
     {nullptr, D(Ed)}, {"fld", D(Mt)}, {nullptr, D(Ed)}, {"fstp", D(Mt)}},
    GROUP8("fadd", "fmul", "fcom", "fcomp", "fsub", "fsubr", "fdiv", "fdivr", D(Mq)),
    {{"fld", D(Mq)}, {nullptr, D(Mq)}, {"fst", D(Mq)}, {"fstp", D(Mq)},
     {"frstor", D(Eb)}, {nullptr, D(Mq)}, {"fsave", D(Eb)}, {"fstsw", D(Ew)}},
    GROUP8("fiadd", "fimul", "ficom", "ficomp", "fisub", "fisubr", "fidiv", "fidivr", D(Ew)),
    {{"fild", D(Ew)}, {nullptr, D(Ew)}, {"fist", D(Ew)}, {"fistp", D(Ew)},
     {"fbld", D(Eb)}, {"fild", D(Mq)}, {"fbstp", D(Eb)}, {"fistp", D(Mq)}},
    GROUP8("prefetch", "prefetchw", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, D(Qq2)),
    GROUP8(nullptr, nullptr, nullptr, nullptr, nullptr, "lfence", "mfence", "sfence", 0),
    GROUP8("prefetchnta", "prefetcht0", "prefetcht1", "prefetcht2", nullptr, nullptr, nullptr, nullptr, D(M)),
};

// One 3DNow! operation, named by the byte that follows its operands; a null mnemonic ends the
// table.
struct Suffix {
  uint8_t suffix;
  const char *mn;
  uint32_t d;
};
const Suffix suffixes3DNow[] = {
    {0x0D, "pi2fd", D(Pq, Qq)},   {0x1D, "pf2id", D(Pq, Qq)},    {0x90, "pfcmpge", D(Pq, Qq)},
    {0x94, "pfmin", D(Pq, Qq)},   {0x96, "pfrcp", D(Pq, Qq)},    {0x97, "pfrsqrt", D(Pq, Qq)},
    {0x9A, "pfsub", D(Pq, Qq)},   {0x9E, "pfadd", D(Pq, Qq)},    {0xA0, "pfcmpgt", D(Pq, Qq)},
    {0xA4, "pfmax", D(Pq, Qq)},   {0xA6, "pfrcpit1", D(Pq, Qq)}, {0xA7, "pfsqit1", D(Pq, Qq)},
    {0xAA, "pfsubr", D(Pq, Qq)},  {0xAE, "pfacc", D(Pq, Qq)},    {0xB0, "pfcmpeq", D(Pq, Qq)},
    {0xB4, "pfmul", D(Pq, Qq)},   {0xB6, "pfrcpit2", D(Pq, Qq)}, {0xB7, "pmulhrw", D(Pq, Qq)},
    {0xBF, "pavgusb", D(Pq, Qq)}, {0, nullptr, 0},
};

// A register form of an x87 instruction. Either mn and format are set, and the low three bits of
// the ModR/M byte are the stack register number, or list is set, and those bits choose one of
// eight complete texts. A null or empty text means that there is no such instruction.
struct X87 {
  const char *mn;
  const char *format;
  const char *const *list = nullptr;
};
const char *const fnopList[8] = {"fnop"};
const char *const fchsList[8] = {"fchs", "fabs", "", "", "ftst", "fxam"};
const char *const fld1List[8] = {"fld1", "fldl2t", "fldl2e", "fldpi", "fldlg2", "fldln2", "fldz"};
const char *const f2xm1List[8] = {"f2xm1", "fyl2x", "fptan", "fpatan", "fxtract", "fprem1", "fdecstp", "fincstp"};
const char *const fpremList[8] = {"fprem", "fyl2xp1", "fsqrt", "fsincos", "frndint", "fscale", "fsin", "fcos"};
const char *const fucomppList[8] = {"", "fucompp"};
const char *const fclexList[8] = {"", "", "fclex", "finit"};
const char *const fcomppList[8] = {"", "fcompp"};
const char *const fstswList[8] = {"fstsw\tax"};

constexpr const char *ST0_STN = "st(0),st(%d)";
constexpr const char *STN_ST0 = "st(%d),st(0)";
constexpr const char *STN = "st(%d)";
constexpr X87 X87_NONE = {nullptr, nullptr, nullptr};

// Mended against the processor manuals: DA C8+i is fcmove and DA D0+i fcmovbe (the table had them
// the other way round).
const X87 x87Forms[64] = {
    // D8
    {"fadd", ST0_STN}, {"fmul", ST0_STN}, {"fcom", ST0_STN}, {"fcomp", ST0_STN},
    {"fsub", ST0_STN}, {"fsubr", ST0_STN}, {"fdiv", ST0_STN}, {"fdivr", ST0_STN},
    // D9
    {"fld", ST0_STN}, {"fxch", ST0_STN}, {nullptr, nullptr, fnopList}, X87_NONE,
    {nullptr, nullptr, fchsList}, {nullptr, nullptr, fld1List}, {nullptr, nullptr, f2xm1List},
    {nullptr, nullptr, fpremList},
    // DA
    {"fcmovb", ST0_STN}, {"fcmove", ST0_STN}, {"fcmovbe", ST0_STN}, {"fcmovu", ST0_STN},
    X87_NONE, {nullptr, nullptr, fucomppList}, X87_NONE, X87_NONE,
    // DB
    {"fcmovnb", ST0_STN}, {"fcmovne", ST0_STN}, {"fcmovnbe", ST0_STN}, {"fcmovnu", ST0_STN},
    {nullptr, nullptr, fclexList}, {"fucomi", ST0_STN}, {"fcomi", ST0_STN}, X87_NONE,
    // DC
    {"fadd", STN_ST0}, {"fmul", STN_ST0}, X87_NONE, X87_NONE,
    {"fsubr", STN_ST0}, {"fsub", STN_ST0}, {"fdivr", STN_ST0}, {"fdiv", STN_ST0},
    // DD
    {"ffree", STN}, X87_NONE, {"fst", STN}, {"fstp", STN},
    {"fucom", STN}, {"fucomp", STN_ST0}, X87_NONE, X87_NONE,
    // DE
    {"faddp", STN_ST0}, {"fmulp", STN_ST0}, X87_NONE, {nullptr, nullptr, fcomppList},
    {"fsubrp", STN_ST0}, {"fsubp", STN_ST0}, {"fdivrp", STN_ST0}, {"fdivp", STN_ST0},
    // DF
    X87_NONE, X87_NONE, X87_NONE, X87_NONE,
    {nullptr, nullptr, fstswList}, {"fucomip", ST0_STN}, {"fcomip", ST0_STN}, X87_NONE,
};

// ---- the 64-bit mode's extension table ----

// Opcode maps and mandatory prefixes of the extension rows.
enum { MAP_0F = 1, MAP_0F38 = 2, MAP_0F3A = 3 };
enum { P_NONE = 0, P_66 = 1, P_F3 = 2, P_F2 = 3 };
// Extension descriptors reuse the layout; fix 1 turns the mnemonic's last "d" into "q" under a
// 64-bit operand size (movd/movq, pextrd/pextrq), and the codes 40 to 44 name vector registers.
enum ExtFlags : uint16_t {
  F_VEXONLY = 1,     // exists only with a VEX (or EVEX) prefix; the mnemonic carries its "v"
  F_QSUFFIX = 2,     // the mnemonic's last "d" becomes "q" under REX.W or VEX.W (movd/movq)
  F_DEST32 = 4,      // the general register operand is 32 bits wide whatever the operand size
  F_MMX = 8,         // the vector operands are MMX registers
  F_INTEGER = 16,    // no vector operands: 66 sizes the operands, F2 and F3 are repeat prefixes
  F_EVEXONLY = 32,   // exists only with an EVEX prefix (AVX-512); the mnemonic carries its "v"
  F_W0 = 64,         // only with W = 0
  F_W1 = 128,        // only with W = 1
  F_GPR = 256,       // a VEX form on general registers (BMI): sized by W
  F_PREDICATE = 512, // a compare whose immediate names its predicate, as the manuals write them
};
struct Ext {
  uint8_t map, op, prefix;
  const char *mn;
  uint32_t d;
  uint32_t extra = 0;  // a fourth operand: a trailing byte immediate or register
  uint16_t flags = 0;
  uint8_t element = 0;  // bytes of the memory operand of a scalar form (EVEX displacements)
};

// The vector register of the reg field, and a vector register or memory from the ModR/M byte.
constexpr uint32_t V = Pq, W = Qq;
constexpr uint32_t VHW = D(V, Hx, W), VW = D(V, W), WV = D(W, V);

#define SSE4(op, ps, pd, ss, sd)                                                         \
  {MAP_0F, op, P_NONE, ps, VHW}, {MAP_0F, op, P_66, pd, VHW}, {MAP_0F, op, P_F3, ss, VHW}, \
      {MAP_0F, op, P_F2, sd, VHW}
#define P66(op, m) {MAP_0F, op, P_66, m, VHW}
// The mask-register operations: pp and W give the width (b, w, d, q).
#define KWIDTHS(op, m, d)                                                              \
  {MAP_0F, op, P_NONE, m "w", d, 0, F_VEXONLY | F_W0}, {MAP_0F, op, P_NONE, m "q", d, 0, F_VEXONLY | F_W1}, \
      {MAP_0F, op, P_66, m "b", d, 0, F_VEXONLY | F_W0}, {MAP_0F, op, P_66, m "d", d, 0, F_VEXONLY | F_W1}
#define KOP(op, m) KWIDTHS(op, m, D(Kr, Kv, Km))
#define EV(map, op, p, m, d) {map, op, p, m, d, 0, F_EVEXONLY}
#define EVW(map, op, p, m0, m1, d) {map, op, p, m0, d, 0, F_EVEXONLY | F_W0}, {map, op, p, m1, d, 0, F_EVEXONLY | F_W1}
#define P38(op, m, ...) {MAP_0F38, op, P_66, m, __VA_ARGS__}
#define P3A(op, m, ...) {MAP_0F3A, op, P_66, m, __VA_ARGS__}

const Ext extensions[] = {
    // moves, conversions and arithmetic of the 0F map
    {MAP_0F, 0x10, P_NONE, "movups", VW}, {MAP_0F, 0x10, P_66, "movupd", VW},
    {MAP_0F, 0x10, P_F3, "movss", VW, 0, 0, 4}, {MAP_0F, 0x10, P_F2, "movsd", VW, 0, 0, 8},
    {MAP_0F, 0x11, P_NONE, "movups", WV}, {MAP_0F, 0x11, P_66, "movupd", WV},
    {MAP_0F, 0x11, P_F3, "movss", WV, 0, 0, 4}, {MAP_0F, 0x11, P_F2, "movsd", WV, 0, 0, 8},
    {MAP_0F, 0x12, P_NONE, "movlps", VHW}, {MAP_0F, 0x12, P_66, "movlpd", VHW},
    {MAP_0F, 0x12, P_F2, "movddup", VW}, {MAP_0F, 0x12, P_F3, "movsldup", VW},
    {MAP_0F, 0x13, P_NONE, "movlps", WV}, {MAP_0F, 0x13, P_66, "movlpd", WV},
    {MAP_0F, 0x14, P_NONE, "unpcklps", VHW}, {MAP_0F, 0x14, P_66, "unpcklpd", VHW},
    {MAP_0F, 0x15, P_NONE, "unpckhps", VHW}, {MAP_0F, 0x15, P_66, "unpckhpd", VHW},
    {MAP_0F, 0x16, P_NONE, "movhps", VHW}, {MAP_0F, 0x16, P_66, "movhpd", VHW},
    {MAP_0F, 0x16, P_F3, "movshdup", VW},
    {MAP_0F, 0x17, P_NONE, "movhps", WV}, {MAP_0F, 0x17, P_66, "movhpd", WV},
    {MAP_0F, 0x28, P_NONE, "movaps", VW}, {MAP_0F, 0x28, P_66, "movapd", VW},
    {MAP_0F, 0x29, P_NONE, "movaps", WV}, {MAP_0F, 0x29, P_66, "movapd", WV},
    {MAP_0F, 0x2A, P_NONE, "cvtpi2ps", D(V, Qq2)}, {MAP_0F, 0x2A, P_66, "cvtpi2pd", D(V, Qq2)},
    {MAP_0F, 0x2C, P_NONE, "cvttps2pi", D(Pq2, W)}, {MAP_0F, 0x2C, P_66, "cvttpd2pi", D(Pq2, W)},
    {MAP_0F, 0x2D, P_NONE, "cvtps2pi", D(Pq2, W)}, {MAP_0F, 0x2D, P_66, "cvtpd2pi", D(Pq2, W)},
    {MAP_0F, 0x2A, P_F3, "cvtsi2ss", D(V, Hx, Ev)}, {MAP_0F, 0x2A, P_F2, "cvtsi2sd", D(V, Hx, Ev)},
    {MAP_0F, 0x2B, P_NONE, "movntps", WV}, {MAP_0F, 0x2B, P_66, "movntpd", WV},
    {MAP_0F, 0x2C, P_F3, "cvttss2si", D(Gv, W)}, {MAP_0F, 0x2C, P_F2, "cvttsd2si", D(Gv, W)},
    {MAP_0F, 0x2D, P_F3, "cvtss2si", D(Gv, W)}, {MAP_0F, 0x2D, P_F2, "cvtsd2si", D(Gv, W)},
    {MAP_0F, 0x2E, P_NONE, "ucomiss", VW}, {MAP_0F, 0x2E, P_66, "ucomisd", VW},
    {MAP_0F, 0x2F, P_NONE, "comiss", VW}, {MAP_0F, 0x2F, P_66, "comisd", VW},
    {MAP_0F, 0x50, P_NONE, "movmskps", D(Gv, W), 0, F_DEST32}, {MAP_0F, 0x50, P_66, "movmskpd", D(Gv, W), 0, F_DEST32},
    {MAP_0F, 0x51, P_NONE, "sqrtps", VW}, {MAP_0F, 0x51, P_66, "sqrtpd", VW},
    {MAP_0F, 0x51, P_F3, "sqrtss", VHW}, {MAP_0F, 0x51, P_F2, "sqrtsd", VHW},
    {MAP_0F, 0x52, P_NONE, "rsqrtps", VW}, {MAP_0F, 0x52, P_F3, "rsqrtss", VHW},
    {MAP_0F, 0x53, P_NONE, "rcpps", VW}, {MAP_0F, 0x53, P_F3, "rcpss", VHW},
    {MAP_0F, 0x54, P_NONE, "andps", VHW}, {MAP_0F, 0x54, P_66, "andpd", VHW},
    {MAP_0F, 0x55, P_NONE, "andnps", VHW}, {MAP_0F, 0x55, P_66, "andnpd", VHW},
    {MAP_0F, 0x56, P_NONE, "orps", VHW}, {MAP_0F, 0x56, P_66, "orpd", VHW},
    {MAP_0F, 0x57, P_NONE, "xorps", VHW}, {MAP_0F, 0x57, P_66, "xorpd", VHW},
    SSE4(0x58, "addps", "addpd", "addss", "addsd"), SSE4(0x59, "mulps", "mulpd", "mulss", "mulsd"),
    SSE4(0x5A, "cvtps2pd", "cvtpd2ps", "cvtss2sd", "cvtsd2ss"),
    {MAP_0F, 0x5B, P_NONE, "cvtdq2ps", VW}, {MAP_0F, 0x5B, P_66, "cvtps2dq", VW},
    {MAP_0F, 0x5B, P_F3, "cvttps2dq", VW},
    SSE4(0x5C, "subps", "subpd", "subss", "subsd"), SSE4(0x5D, "minps", "minpd", "minss", "minsd"),
    SSE4(0x5E, "divps", "divpd", "divss", "divsd"), SSE4(0x5F, "maxps", "maxpd", "maxss", "maxsd"),
    // SSE2 integer forms whose MMX rows the two-byte table lacks
    P66(0x6C, "punpcklqdq"), P66(0x6D, "punpckhqdq"),
    {MAP_0F, 0x6E, P_66, "movd", D(V, Ev), 0, F_QSUFFIX, 4}, {MAP_0F, 0x6F, P_66, "movdqa", VW},
    {MAP_0F, 0x6F, P_F3, "movdqu", VW},
    {MAP_0F, 0x70, P_66, "pshufd", D(V, W, Ib)}, {MAP_0F, 0x70, P_F3, "pshufhw", D(V, W, Ib)},
    {MAP_0F, 0x70, P_F2, "pshuflw", D(V, W, Ib)},
    {MAP_0F, 0x7E, P_66, "movd", D(Ev, V), 0, F_QSUFFIX, 4}, {MAP_0F, 0x7E, P_F3, "movq", VW, 0, 0, 8},
    {MAP_0F, 0x7F, P_66, "movdqa", WV}, {MAP_0F, 0x7F, P_F3, "movdqu", WV},
    {MAP_0F, 0xC2, P_NONE, "cmpps", VHW, Ib, F_PREDICATE}, {MAP_0F, 0xC2, P_66, "cmppd", VHW, Ib, F_PREDICATE},
    {MAP_0F, 0xC2, P_F3, "cmpss", VHW, Ib, F_PREDICATE}, {MAP_0F, 0xC2, P_F2, "cmpsd", VHW, Ib, F_PREDICATE},
    {MAP_0F, 0xC4, P_NONE, "pinsrw", D(V, Ed, Ib), 0, F_MMX}, {MAP_0F, 0xC4, P_66, "pinsrw", D(V, Hx, Ed), Ib},
    {MAP_0F, 0xC5, P_NONE, "pextrw", D(Gv, W, Ib), 0, F_MMX | F_DEST32},
    {MAP_0F, 0xC5, P_66, "pextrw", D(Gv, W, Ib), 0, F_DEST32},
    {MAP_0F, 0xC6, P_NONE, "shufps", VHW, Ib}, {MAP_0F, 0xC6, P_66, "shufpd", VHW, Ib},
    P66(0xD4, "paddq"), {MAP_0F, 0xD6, P_66, "movq", WV, 0, 0, 8},
    {MAP_0F, 0xD7, P_NONE, "pmovmskb", D(Gv, W), 0, F_MMX | F_DEST32},
    {MAP_0F, 0xD7, P_66, "pmovmskb", D(Gv, W), 0, F_DEST32},
    // SSE3
    {MAP_0F, 0x7C, P_66, "haddpd", VHW}, {MAP_0F, 0x7C, P_F2, "haddps", VHW},
    {MAP_0F, 0x7D, P_66, "hsubpd", VHW}, {MAP_0F, 0x7D, P_F2, "hsubps", VHW},
    {MAP_0F, 0xD0, P_66, "addsubpd", VHW}, {MAP_0F, 0xD0, P_F2, "addsubps", VHW},
    {MAP_0F, 0xF0, P_F2, "lddqu", VW},
    {MAP_0F, 0xE6, P_66, "cvttpd2dq", VW}, {MAP_0F, 0xE6, P_F3, "cvtdq2pd", VW},
    {MAP_0F, 0xE6, P_F2, "cvtpd2dq", VW}, {MAP_0F, 0xE7, P_66, "movntdq", WV},
    P66(0xF4, "pmuludq"), P66(0xFB, "psubq"), {MAP_0F, 0xF7, P_66, "maskmovdqu", VW},
    {MAP_0F, 0xD4, P_NONE, "paddq", VW, 0, F_MMX}, {MAP_0F, 0xF4, P_NONE, "pmuludq", VW, 0, F_MMX},
    {MAP_0F, 0xFB, P_NONE, "psubq", VW, 0, F_MMX},
    // integer instructions of the 0F map that the two-byte table lacks
    {MAP_0F, 0x05, P_NONE, "syscall", 0, 0, F_INTEGER}, {MAP_0F, 0x1F, P_NONE, "nop", D(Ev), 0, F_INTEGER},
    {MAP_0F, 0xC3, P_NONE, "movnti", D(Ev, Gv), 0, F_INTEGER},
    {MAP_0F, 0xB8, P_F3, "popcnt", D(Gv, Ev), 0, F_INTEGER}, {MAP_0F, 0xBC, P_F3, "tzcnt", D(Gv, Ev), 0, F_INTEGER},
    {MAP_0F, 0xBD, P_F3, "lzcnt", D(Gv, Ev), 0, F_INTEGER},
    // SSSE3 and SSE4 of the 0F 38 map
    P38(0x00, "pshufb", VHW), P38(0x01, "phaddw", VHW), P38(0x02, "phaddd", VHW),
    P38(0x03, "phaddsw", VHW), P38(0x04, "pmaddubsw", VHW), P38(0x05, "phsubw", VHW),
    P38(0x06, "phsubd", VHW), P38(0x08, "psignb", VHW), P38(0x09, "psignw", VHW),
    P38(0x0A, "psignd", VHW), P38(0x0B, "pmulhrsw", VHW), P38(0x10, "pblendvb", VW),
    P38(0x14, "blendvps", VW), P38(0x15, "blendvpd", VW), P38(0x17, "ptest", VW),
    P38(0x1C, "pabsb", VW), P38(0x1D, "pabsw", VW), P38(0x1E, "pabsd", VW),
    P38(0x20, "pmovsxbw", VW), P38(0x21, "pmovsxbd", VW), P38(0x22, "pmovsxbq", VW),
    P38(0x23, "pmovsxwd", VW), P38(0x24, "pmovsxwq", VW), P38(0x25, "pmovsxdq", VW),
    P38(0x28, "pmuldq", VHW), P38(0x29, "pcmpeqq", VHW), P38(0x2A, "movntdqa", VW),
    P38(0x2B, "packusdw", VHW),
    P38(0x30, "pmovzxbw", VW), P38(0x31, "pmovzxbd", VW), P38(0x32, "pmovzxbq", VW),
    P38(0x33, "pmovzxwd", VW), P38(0x34, "pmovzxwq", VW), P38(0x35, "pmovzxdq", VW),
    P38(0x37, "pcmpgtq", VHW), P38(0x38, "pminsb", VHW), P38(0x39, "pminsd", VHW),
    P38(0x3A, "pminuw", VHW), P38(0x3B, "pminud", VHW), P38(0x3C, "pmaxsb", VHW),
    P38(0x3D, "pmaxsd", VHW), P38(0x3E, "pmaxuw", VHW), P38(0x3F, "pmaxud", VHW),
    P38(0x40, "pmulld", VHW), P38(0x41, "phminposuw", VW),
    {MAP_0F38, 0xF0, P_F2, "crc32", D(Gv, Eb), 0, F_INTEGER}, {MAP_0F38, 0xF1, P_F2, "crc32", D(Gv, Ev), 0, F_INTEGER},
    {MAP_0F38, 0xF0, P_NONE, "movbe", D(Gv, M), 0, F_INTEGER}, {MAP_0F38, 0xF1, P_NONE, "movbe", D(M, Gv), 0, F_INTEGER},
    // AVX and AVX2 of the 0F 38 map
    {MAP_0F38, 0x16, P_66, "vpermps", VHW, 0, F_VEXONLY},
    {MAP_0F38, 0x18, P_66, "vbroadcastss", VW, 0, F_VEXONLY, 4},
    {MAP_0F38, 0x19, P_66, "vbroadcastsd", VW, 0, F_VEXONLY, 8},
    {MAP_0F38, 0x1A, P_66, "vbroadcastf128", VW, 0, F_VEXONLY},
    {MAP_0F38, 0x36, P_66, "vpermd", VHW, 0, F_VEXONLY},
    {MAP_0F38, 0x45, P_66, "vpsrlvd", VHW, 0, F_VEXONLY | F_QSUFFIX},
    {MAP_0F38, 0x46, P_66, "vpsravd", VHW, 0, F_VEXONLY},
    {MAP_0F38, 0x47, P_66, "vpsllvd", VHW, 0, F_VEXONLY | F_QSUFFIX},
    {MAP_0F38, 0x58, P_66, "vpbroadcastd", VW, 0, F_VEXONLY, 4},
    {MAP_0F38, 0x59, P_66, "vpbroadcastq", VW, 0, F_VEXONLY, 8},
    {MAP_0F38, 0x5A, P_66, "vbroadcasti128", VW, 0, F_VEXONLY},
    {MAP_0F38, 0x78, P_66, "vpbroadcastb", VW, 0, F_VEXONLY, 1},
    {MAP_0F38, 0x79, P_66, "vpbroadcastw", VW, 0, F_VEXONLY, 2},
    {MAP_0F38, 0x8C, P_66, "vpmaskmovd", VHW, 0, F_VEXONLY | F_QSUFFIX},
    {MAP_0F38, 0x8E, P_66, "vpmaskmovd", D(W, Hx, V), 0, F_VEXONLY | F_QSUFFIX},
    // SSE4 of the 0F 3A map, each with a byte immediate
    P3A(0x08, "roundps", D(V, W, Ib)), P3A(0x09, "roundpd", D(V, W, Ib)),
    P3A(0x0A, "roundss", VHW, Ib), P3A(0x0B, "roundsd", VHW, Ib), P3A(0x0C, "blendps", VHW, Ib),
    P3A(0x0D, "blendpd", VHW, Ib), P3A(0x0E, "pblendw", VHW, Ib), P3A(0x0F, "palignr", VHW, Ib),
    P3A(0x14, "pextrb", D(Ev, V, Ib)), P3A(0x15, "pextrw", D(Ev, V, Ib)),
    P3A(0x16, "pextrd", D(Ev, V, Ib), 0, F_QSUFFIX), P3A(0x17, "extractps", D(Ev, V, Ib)),
    P3A(0x20, "pinsrb", D(V, Hx, Ed), Ib), P3A(0x21, "insertps", VHW, Ib),
    P3A(0x22, "pinsrd", D(V, Hx, Ev), Ib, F_QSUFFIX),
    P3A(0x40, "dpps", VHW, Ib), P3A(0x41, "dppd", VHW, Ib), P3A(0x42, "mpsadbw", VHW, Ib),
    P3A(0x44, "pclmulqdq", VHW, Ib), P3A(0x60, "pcmpestrm", D(V, W, Ib)),
    P3A(0x61, "pcmpestri", D(V, W, Ib)), P3A(0x62, "pcmpistrm", D(V, W, Ib)),
    P3A(0x63, "pcmpistri", D(V, W, Ib)),
    // AVX and AVX2 of the 0F 3A map
    {MAP_0F3A, 0x00, P_66, "vpermq", D(V, W, Ib), 0, F_VEXONLY},
    {MAP_0F3A, 0x01, P_66, "vpermpd", D(V, W, Ib), 0, F_VEXONLY},
    {MAP_0F3A, 0x02, P_66, "vpblendd", VHW, Ib, F_VEXONLY},
    {MAP_0F3A, 0x04, P_66, "vpermilps", D(V, W, Ib), 0, F_VEXONLY},
    {MAP_0F3A, 0x05, P_66, "vpermilpd", D(V, W, Ib), 0, F_VEXONLY},
    {MAP_0F3A, 0x06, P_66, "vperm2f128", VHW, Ib, F_VEXONLY},
    {MAP_0F3A, 0x18, P_66, "vinsertf128", VHW, Ib, F_VEXONLY},
    {MAP_0F3A, 0x19, P_66, "vextractf128", D(W, V, Ib), 0, F_VEXONLY},
    {MAP_0F3A, 0x38, P_66, "vinserti128", VHW, Ib, F_VEXONLY},
    {MAP_0F3A, 0x39, P_66, "vextracti128", D(W, V, Ib), 0, F_VEXONLY},
    {MAP_0F3A, 0x46, P_66, "vperm2i128", VHW, Ib, F_VEXONLY},
    {MAP_0F3A, 0x4A, P_66, "vblendvps", VHW, Lx, F_VEXONLY},
    {MAP_0F3A, 0x4B, P_66, "vblendvpd", VHW, Lx, F_VEXONLY},
    {MAP_0F3A, 0x4C, P_66, "vpblendvb", VHW, Lx, F_VEXONLY},
    // mask registers (VEX)
    KOP(0x41, "kand"), KOP(0x42, "kandn"), KOP(0x45, "kor"), KOP(0x46, "kxnor"), KOP(0x47, "kxor"),
    KOP(0x4A, "kadd"), KWIDTHS(0x44, "knot", D(Kr, Km)), KWIDTHS(0x90, "kmov", D(Kr, Km)),
    KWIDTHS(0x91, "kmov", D(Km, Kr)), KWIDTHS(0x98, "kortest", D(Kr, Km)), KWIDTHS(0x99, "ktest", D(Kr, Km)),
    {MAP_0F, 0x4B, P_66, "kunpckbw", D(Kr, Kv, Km), 0, F_VEXONLY | F_W0},
    {MAP_0F, 0x4B, P_NONE, "kunpckwd", D(Kr, Kv, Km), 0, F_VEXONLY | F_W0},
    {MAP_0F, 0x4B, P_NONE, "kunpckdq", D(Kr, Kv, Km), 0, F_VEXONLY | F_W1},
    {MAP_0F, 0x92, P_NONE, "kmovw", D(Kr, Ed), 0, F_VEXONLY}, {MAP_0F, 0x92, P_66, "kmovb", D(Kr, Ed), 0, F_VEXONLY},
    {MAP_0F, 0x92, P_F2, "kmovd", D(Kr, Ed), 0, F_VEXONLY | F_W0},
    {MAP_0F, 0x92, P_F2, "kmovq", D(Kr, Ev), 0, F_VEXONLY | F_W1},
    {MAP_0F, 0x93, P_NONE, "kmovw", D(Gv, Km), 0, F_VEXONLY | F_DEST32},
    {MAP_0F, 0x93, P_66, "kmovb", D(Gv, Km), 0, F_VEXONLY | F_DEST32},
    {MAP_0F, 0x93, P_F2, "kmovd", D(Gv, Km), 0, F_VEXONLY | F_W0 | F_DEST32},
    {MAP_0F, 0x93, P_F2, "kmovq", D(Gv, Km), 0, F_VEXONLY | F_W1},
    // bit manipulation on general registers (VEX)
    {MAP_0F38, 0xF2, P_NONE, "andn", D(Gv, By, Ev), 0, F_GPR},
    {MAP_0F38, 0xF3, P_NONE, nullptr, D(By, Ev), 0, F_GPR},  // blsr, blsmsk, blsi by the reg field
    {MAP_0F38, 0xF5, P_NONE, "bzhi", D(Gv, Ev, By), 0, F_GPR},
    {MAP_0F38, 0xF5, P_F3, "pext", D(Gv, By, Ev), 0, F_GPR}, {MAP_0F38, 0xF5, P_F2, "pdep", D(Gv, By, Ev), 0, F_GPR},
    {MAP_0F38, 0xF6, P_F2, "mulx", D(Gv, By, Ev), 0, F_GPR},
    {MAP_0F38, 0xF7, P_NONE, "bextr", D(Gv, Ev, By), 0, F_GPR}, {MAP_0F38, 0xF7, P_66, "shlx", D(Gv, Ev, By), 0, F_GPR},
    {MAP_0F38, 0xF7, P_F3, "sarx", D(Gv, Ev, By), 0, F_GPR}, {MAP_0F38, 0xF7, P_F2, "shrx", D(Gv, Ev, By), 0, F_GPR},
    {MAP_0F3A, 0xF0, P_F2, "rorx", D(Gv, Ev, Ib), 0, F_GPR},
    // AVX-512 (EVEX): the forms whose names differ from their VEX forms, and those without one
    EVW(MAP_0F, 0x6F, P_66, "vmovdqa32", "vmovdqa64", VW), EVW(MAP_0F, 0x7F, P_66, "vmovdqa32", "vmovdqa64", WV),
    EVW(MAP_0F, 0x6F, P_F3, "vmovdqu32", "vmovdqu64", VW), EVW(MAP_0F, 0x7F, P_F3, "vmovdqu32", "vmovdqu64", WV),
    EVW(MAP_0F, 0x6F, P_F2, "vmovdqu8", "vmovdqu16", VW), EVW(MAP_0F, 0x7F, P_F2, "vmovdqu8", "vmovdqu16", WV),
    EVW(MAP_0F, 0xDB, P_66, "vpandd", "vpandq", VHW), EVW(MAP_0F, 0xDF, P_66, "vpandnd", "vpandnq", VHW),
    EVW(MAP_0F, 0xEB, P_66, "vpord", "vporq", VHW), EVW(MAP_0F, 0xEF, P_66, "vpxord", "vpxorq", VHW),
    EV(MAP_0F, 0x64, P_66, "vpcmpgtb", D(Kr, Hx, W)), EV(MAP_0F, 0x65, P_66, "vpcmpgtw", D(Kr, Hx, W)),
    EV(MAP_0F, 0x66, P_66, "vpcmpgtd", D(Kr, Hx, W)), EV(MAP_0F, 0x74, P_66, "vpcmpeqb", D(Kr, Hx, W)),
    EV(MAP_0F, 0x75, P_66, "vpcmpeqw", D(Kr, Hx, W)), EV(MAP_0F, 0x76, P_66, "vpcmpeqd", D(Kr, Hx, W)),
    EV(MAP_0F38, 0x29, P_66, "vpcmpeqq", D(Kr, Hx, W)), EV(MAP_0F38, 0x37, P_66, "vpcmpgtq", D(Kr, Hx, W)),
    EVW(MAP_0F38, 0x26, P_66, "vptestmb", "vptestmw", D(Kr, Hx, W)),
    EVW(MAP_0F38, 0x26, P_F3, "vptestnmb", "vptestnmw", D(Kr, Hx, W)),
    EVW(MAP_0F38, 0x27, P_66, "vptestmd", "vptestmq", D(Kr, Hx, W)),
    EVW(MAP_0F38, 0x27, P_F3, "vptestnmd", "vptestnmq", D(Kr, Hx, W)),
    EVW(MAP_0F38, 0x28, P_F3, "vpmovm2b", "vpmovm2w", D(V, Km)), EVW(MAP_0F38, 0x38, P_F3, "vpmovm2d", "vpmovm2q", D(V, Km)),
    EVW(MAP_0F38, 0x29, P_F3, "vpmovb2m", "vpmovw2m", D(Kr, W)), EVW(MAP_0F38, 0x39, P_F3, "vpmovd2m", "vpmovq2m", D(Kr, W)),
    EVW(MAP_0F38, 0x64, P_66, "vpblendmd", "vpblendmq", VHW), EVW(MAP_0F38, 0x66, P_66, "vpblendmb", "vpblendmw", VHW),
    EVW(MAP_0F38, 0x62, P_66, "vpexpandb", "vpexpandw", VW), EVW(MAP_0F38, 0x63, P_66, "vpcompressb", "vpcompressw", WV),
    EVW(MAP_0F38, 0x89, P_66, "vpexpandd", "vpexpandq", VW), EVW(MAP_0F38, 0x8B, P_66, "vpcompressd", "vpcompressq", WV),
    EVW(MAP_0F38, 0x8D, P_66, "vpermb", "vpermw", VHW), EVW(MAP_0F38, 0x75, P_66, "vpermi2b", "vpermi2w", VHW),
    EVW(MAP_0F38, 0x7D, P_66, "vpermt2b", "vpermt2w", VHW), EVW(MAP_0F38, 0x76, P_66, "vpermi2d", "vpermi2q", VHW),
    EVW(MAP_0F38, 0x7E, P_66, "vpermt2d", "vpermt2q", VHW),
    {MAP_0F38, 0x7A, P_66, "vpbroadcastb", D(V, Ed), 0, F_EVEXONLY},
    {MAP_0F38, 0x7B, P_66, "vpbroadcastw", D(V, Ed), 0, F_EVEXONLY},
    {MAP_0F38, 0x7C, P_66, "vpbroadcastd", D(V, Ev), 0, F_EVEXONLY | F_QSUFFIX},
    {MAP_0F3A, 0x3E, P_66, "vpcmpub", D(Kr, Hx, W), Ib, F_EVEXONLY | F_W0 | F_PREDICATE},
    {MAP_0F3A, 0x3E, P_66, "vpcmpuw", D(Kr, Hx, W), Ib, F_EVEXONLY | F_W1 | F_PREDICATE},
    {MAP_0F3A, 0x3F, P_66, "vpcmpb", D(Kr, Hx, W), Ib, F_EVEXONLY | F_W0 | F_PREDICATE},
    {MAP_0F3A, 0x3F, P_66, "vpcmpw", D(Kr, Hx, W), Ib, F_EVEXONLY | F_W1 | F_PREDICATE},
    {MAP_0F3A, 0x1E, P_66, "vpcmpud", D(Kr, Hx, W), Ib, F_EVEXONLY | F_W0 | F_PREDICATE},
    {MAP_0F3A, 0x1E, P_66, "vpcmpuq", D(Kr, Hx, W), Ib, F_EVEXONLY | F_W1 | F_PREDICATE},
    {MAP_0F3A, 0x1F, P_66, "vpcmpd", D(Kr, Hx, W), Ib, F_EVEXONLY | F_W0 | F_PREDICATE},
    {MAP_0F3A, 0x1F, P_66, "vpcmpq", D(Kr, Hx, W), Ib, F_EVEXONLY | F_W1 | F_PREDICATE},
    {MAP_0F3A, 0x25, P_66, "vpternlogd", VHW, Ib, F_EVEXONLY | F_W0},
    {MAP_0F3A, 0x25, P_66, "vpternlogq", VHW, Ib, F_EVEXONLY | F_W1},
    {MAP_0F3A, 0x18, P_66, "vinsertf32x4", VHW, Ib, F_EVEXONLY | F_W0},
    {MAP_0F3A, 0x1A, P_66, "vinsertf64x4", VHW, Ib, F_EVEXONLY | F_W1},
    {MAP_0F3A, 0x38, P_66, "vinserti32x4", VHW, Ib, F_EVEXONLY | F_W0},
    {MAP_0F3A, 0x3A, P_66, "vinserti64x4", VHW, Ib, F_EVEXONLY | F_W1},
    {MAP_0F3A, 0x19, P_66, "vextractf32x4", D(W, V, Ib), 0, F_EVEXONLY | F_W0},
    {MAP_0F3A, 0x1B, P_66, "vextractf64x4", D(W, V, Ib), 0, F_EVEXONLY | F_W1},
    {MAP_0F3A, 0x39, P_66, "vextracti32x4", D(W, V, Ib), 0, F_EVEXONLY | F_W0},
    {MAP_0F3A, 0x3B, P_66, "vextracti64x4", D(W, V, Ib), 0, F_EVEXONLY | F_W1},
};

// The vector shifts by an immediate (0F 71 to 73 with 66 or VEX), by map opcode and reg field.
const char *const vectorShifts[3][8] = {
    {nullptr, nullptr, "psrlw", nullptr, "psraw", nullptr, "psllw", nullptr},
    {nullptr, nullptr, "psrld", nullptr, "psrad", nullptr, "pslld", nullptr},
    {nullptr, nullptr, "psrlq", "psrldq", nullptr, nullptr, "psllq", "pslldq"},
};

// 0F AE with a memory operand in 64-bit code.
const char *const stateGroup[8] = {"fxsave", "fxrstor", "ldmxcsr", "stmxcsr", "xsave", "xrstor", "xsaveopt", "clflush"};

// ---- register names ----

const char *const regs8[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
// With a REX prefix, even one with no bits set, the byte registers 4 to 7 are the low bytes of
// rsp, rbp, rsi and rdi instead of ah, ch, dh and bh.
const char *const regs8Rex[16] = {"al", "cl", "dl", "bl", "spl", "bpl", "sil", "dil",
                                  "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b"};
// The upper eight names here and in the two lists below are reached through the REX or VEX
// extension bits, which stay clear in the 16- and 32-bit modes.
const char *const regs16[16] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di",
                                "r8w", "r9w", "r10w", "r11w", "r12w", "r13w", "r14w", "r15w"};
const char *const regs32[16] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi",
                                "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
const char *const regs64[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15"};
// Indexed by the three-bit register field; the encodings 6 and 7 name no segment register but
// still need an entry.
const char *const segments[8] = {"es", "cs", "ss", "ds", "fs", "gs", "???", "???"};
// In the order of the kinds 1 to 6 of the opcode table, which differs from the processor's
// numbering of the segment registers above.
const char *const overrides[6] = {"cs:", "ds:", "ss:", "es:", "fs:", "gs:"};

// Register-name selectors of a ModR/M operand besides the sizes: the vector names (MMX, or xmm
// and wider in vector instructions), and the MMX names whatever the instruction.
enum { NAMES_MMX = 0, NAMES_MM = 1 };

// Shared by the decoder, for call and jump targets, and by the disassembly view, for line
// addresses. While it is null, addresses are printed as numbers.
DisasmNamer namer = nullptr;

// One instruction being decoded.
struct Decoder {
  const uint8_t *start, *p;
  intptr_t rebase;
  int mode;
  char *text, *o;
  int osize = 32, asize = 32;  // 16, 32 or 64
  const char *seg = "";
  uint8_t opcode = 0, modrm = 0;
  // 64-bit mode: REX (or VEX) register extensions, and vector state.
  bool rexPresent = false, rexW = false, rexR = false, rexX = false, rexB = false;
  bool vector = false;  // the MMX operand codes name xmm (or ymm) registers
  bool vex = false;  // VEX or EVEX
  int vectorLength = 0;  // 0, 1, 2: xmm, ymm, zmm
  int vexReg = 0;
  // EVEX (AVX-512): the high bits of the vector registers, the mask, zeroing, broadcast, and
  // the element size of a scalar memory operand (0: the whole vector), which scales an 8-bit
  // displacement.
  bool evex = false, rexR2 = false, zeroing = false, broadcast = false;
  int mask = 0, element = 0;
  bool decorated = false;  // the mask is written after the first operand
  bool lock = false, usedPrefix = false;  // usedPrefix: F2, F3 or 66 was the mandatory prefix
  int rep = 0;                            // the last of F2 (P_F2) and F3 (P_F3)
  bool modrmTaken = false;
  char *ripField = nullptr;  // RIP-relative operand whose target is written once the end is known
  int32_t ripDisp = 0;

  // Every byte is read through here: nothing past DISASM_LONGEST bytes from the start. An
  // instruction that would be longer is overlong.
  bool overlong = false;
  uint8_t peek(int ahead = 0) const {
    return p + ahead < start + DISASM_LONGEST ? p[ahead] : 0;
  }
  uint8_t fetch() {
    uint8_t b = peek();
    if (p < start + DISASM_LONGEST) p++;
    else overlong = true;
    return b;
  }
  uint32_t fetchN(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v |= uint32_t(fetch()) << (8 * i);
    return v;
  }
  uintptr_t address(const uint8_t *at) const { return uintptr_t(at) - uintptr_t(rebase); }

  // Adds no terminator; finish() writes the one that counts.
  void put(const char *s) { o = strtack(o, s); }
  template <class... A>
  void putf(const char *format, A... args) {
    o += std::snprintf(o, size_t(text + DISASM_TEXT - o), format, args...);
  }

  const char *reg(int n, int size) const {
    switch (size) {
      case 8: return rexPresent ? regs8Rex[n] : regs8[n & 7];
      case 16: return regs16[n];
      case 32: return regs32[n];
      case 64: return regs64[n];
      default: return nullptr;
    }
  }
  void vectorReg(int n) {
    if (vector) putf(vectorLength == 2 ? "zmm%d" : vectorLength == 1 ? "ymm%d" : "xmm%d", n);
    else putf("mm%d", n & 7);
  }
  int regField() const { return ((modrm >> 3) & 7) | (rexR ? 8 : 0); }
  int rmField() const { return (modrm & 7) | (rexB ? 8 : 0); }

  void decode32();
  bool registerForm01();
  void decode64();
  void decodeVex(uint8_t b);
  void decodeEvex();
  void vectorInstruction(int map, int pp, uint8_t op);
  void putPrefixWords();
  void applyGroup(Row &row);
  void instruction(const char *mn, uint32_t d, uint8_t op);
  void operand(uint32_t code);
  void modrmOperand(int names);
  void memoryOperand(int names);
  int modrmLength(int at) const;
  void x87(uint8_t b);
  void escape3DNow();
  bool extension(int map, uint8_t op, int prefix);
  void finish();
};

// What both modes share: mnemonic, size fix, padding and operands.
void Decoder::instruction(const char *mn, uint32_t d, uint8_t op) {
  opcode = op;
  put(mn ? mn : "???");
  if (mn && osize == 16) {
    switch (fixOf(d)) {
      case 1: o--; break;
      case 2: o[-1] = 'w'; break;
      case 3: o[-2] = 'w', o[-1] = 'd'; break;
    }
  }
  modrm = peek();
  bool first = true;
  for (int shift = 0; shift < 18; shift += 6) {
    uint32_t code = (d >> shift) & 0x3F;
    if (!code) continue;
    if (code == MODRM) {
      fetch();
      modrmTaken = true;
      continue;
    }
    if (code == Hx && !vex) continue;
    if (first) {
      while (o - text < 9) *o++ = ' ';
      *o++ = ' ';
    } else {
      *o++ = ',';
    }
    operand(code);
    if (first && evex) {
      if (mask) putf("{k%d}", mask);
      if (zeroing) put("{z}");
    }
    first = false;
  }
}

void Decoder::operand(uint32_t code) {
  bool wide = mode == DISASM_64;
  switch (code) {
    case AL_: put("al"); break;
    case CL_: put("cl"); break;
    case DX_: put("dx"); break;
    case eAX: put(reg(0, osize)); break;
    case CS_: case DS_: case SS_: case ES_: case FS_: case GS_: {
      static const char *const names[] = {"cs", "ds", "ss", "es", "fs", "gs"};
      put(names[code - CS_]);
      break;
    }
    case ONE: put("1"); break;
    case THREE: put("3"); break;
    case Ap: {
      if (osize == 32) {
        uint32_t offset = fetchN(4);
        putf("%04x:%08lx", unsigned(fetchN(2)), (unsigned long)offset);
      } else {
        uint32_t offset = fetchN(2);
        putf("%04x:%04x", unsigned(fetchN(2)), unsigned(offset));
      }
      break;
    }
    case Cd: putf("cr%d", regField()); break;
    case Dd: putf("dr%d", regField()); break;
    case Eb: modrmOperand(8); break;
    case Ed: case Mq: case Mt: modrmOperand(32); break;
    case Mp: case Mp2: case Ev: case Ev2: case M: modrmOperand(osize); break;
    case Ew: modrmOperand(16); break;
    case Gb: put(reg(regField(), 8)); break;
    case Gv: put(reg(regField(), osize)); break;
    case Ib: putf("%02x", unsigned(fetch())); break;
    case IbM:
      if (!modrmTaken) fetch();
      modrmTaken = true;
      putf("%d", unsigned(fetch()));
      break;
    case Iv:
      if (osize == 64 && opcode >= 0xB8 && opcode <= 0xBF && !vector) {
        uint64_t low = fetchN(4);
        putf("%016llx", (unsigned long long)(low | uint64_t(fetchN(4)) << 32));
      } else if (osize == 64) {
        putf("%016llx", (unsigned long long)(int64_t)(int32_t)fetchN(4));
      } else if (osize == 32) {
        putf("%08lx", (unsigned long)fetchN(4));
      } else {
        putf("%04x", unsigned(fetchN(2)));
      }
      break;
    case Iw: putf("%04x", unsigned(fetchN(2))); break;
    case Jb: {
      int8_t disp = int8_t(fetch());
      uintptr_t target = address(p) + uintptr_t(intptr_t(disp));
      if (osize == 16 && !wide) putf("%x", unsigned(target & 0xFFFF));
      else putf("%lx", (unsigned long)target);
      break;
    }
    case Jz: {
      if (osize == 16 && !wide) {
        int16_t disp = int16_t(fetchN(2));
        putf("%x", unsigned((address(p) + uintptr_t(intptr_t(disp))) & 0xFFFF));
        break;
      }
      int32_t disp = int32_t(fetchN(4));
      uintptr_t target = address(p) + uintptr_t(intptr_t(disp));
      if (!wide) target &= 0xFFFFFFFFu;
      char name[256] = "";
      if (namer) namer(target, name);
      if (name[0]) put(name);
      else putf("%lx", (unsigned long)target);
      break;
    }
    case Ob: case Ov: {
      const char *size = code == Ob ? "byte ptr" : osize == 64 ? "qword ptr" : osize == 32 ? "dword ptr" : "word ptr";
      if (asize == 64) {
        uint64_t low = fetchN(4);
        putf("%s [%016llx]", size, (unsigned long long)(low | uint64_t(fetchN(4)) << 32));
      } else if (asize == 32) {
        putf("%s [%08lx]", size, (unsigned long)fetchN(4));
      } else {
        putf("%s [%04x]", size, unsigned(fetchN(2)));
      }
      break;
    }
    case Pq: vectorReg(regField() | (rexR2 ? 16 : 0)); break;
    case Pq2: putf("mm%d", (modrm >> 3) & 7); break;
    case Nq: vectorReg(rmField() | (evex && rexX ? 16 : 0)); break;
    case Kr: putf("k%d", (modrm >> 3) & 7); break;
    case Kv: putf("k%d", vexReg & 7); break;
    case Km:
      if ((modrm >> 6) == 3) {
        fetch();
        modrmTaken = true;
        putf("k%d", modrm & 7);
      } else {
        modrmOperand(64);
      }
      break;
    case By: put(reg(vexReg & 15, osize)); break;
    case Qq: modrmOperand(NAMES_MMX); break;
    case Qq2: modrmOperand(NAMES_MM); break;
    case Rd:
      modrm = fetch();
      modrmTaken = true;
      put(reg(rmField(), wide ? 64 : 32));
      break;
    case Sw: put(segments[(modrm >> 3) & 7]); break;
    case Xb: case Xv: case Yb: case Yv: {
      const char *index = code == Xb || code == Xv ? (asize == 64 ? "rsi" : asize == 32 ? "esi" : "si")
                                                   : (asize == 64 ? "rdi" : asize == 32 ? "edi" : "di");
      if (code == Xb || code == Yb) putf("%sbyte ptr [%s]", seg, index);
      else putf("%s%s [%s]", seg, osize == 64 ? "qword ptr" : osize == 32 ? "dword ptr" : "word ptr", index);
      break;
    }
    case Hx: vectorReg(vexReg); break;
    case Lx: vectorReg(fetch() >> 4); break;
    case Is: operand(opcode & 1 ? Iv : Ib); break;
    case Ibs: {
      int8_t v = int8_t(fetch());
      if (osize == 64) putf("%016llx", (unsigned long long)(int64_t)v);
      else if (osize == 32) putf("%08lx", (unsigned long)(uint32_t)(int32_t)v);
      else putf("%04x", unsigned(uint16_t(v)));
      break;
    }
    case Rb: put(reg((opcode & 7) | (rexB ? 8 : 0), 8)); break;
    case Rv: put(reg((opcode & 7) | (rexB ? 8 : 0), osize)); break;
    default: break;  // codes without text
  }
}

// A ModR/M operand; names selects the register names of mod 3 (8, 16, 32, 64 or the vector
// names). The memory forms name the address registers of the address size.
void Decoder::modrmOperand(int names) {
  modrm = fetch();
  modrmTaken = true;
  if (asize == 16) {
    put("<<16-bit addr>>");
    return;
  }
  if ((modrm >> 6) == 3) {
    if (names == NAMES_MMX) vectorReg(rmField() | (evex && rexX ? 16 : 0));
    else if (names == NAMES_MM) putf("mm%d", modrm & 7);
    else put(reg(rmField(), names));
    return;
  }
  memoryOperand(names);
  // An EVEX broadcast repeats one element of memory over the vector.
  if (evex && broadcast && names == NAMES_MMX) putf("{1to%d}", (16 << vectorLength) / (rexW ? 8 : 4));
}

// The memory forms of a ModR/M operand. An EVEX instruction's 8-bit displacement counts in
// units of its memory operand: the element, or the whole vector.
void Decoder::memoryOperand(int names) {
  int mod = modrm >> 6, rm = modrm & 7;
  int scale8 = !evex || names != NAMES_MMX ? 1 : broadcast ? (rexW ? 8 : 4) : element ? element : 16 << vectorLength;
  bool wide = mode == DISASM_64;
  int addr = asize;
  if (rm == 4) {
    uint8_t sib = fetch();
    int base = (sib & 7) | (rexB ? 8 : 0), index = ((sib >> 3) & 7) | (rexX ? 8 : 0), scale = sib >> 6;
    put("[");
    bool written = false;
    if (!((sib & 7) == 5 && mod == 0)) {
      put(reg(base, addr));
      written = true;
    }
    if (index != 4) {
      if (written) put("+");
      put(reg(index, addr));
      if (scale) putf("*%c", "1248"[scale]);
      written = true;
    }
    if (mod == 1) {
      putf("%+d", int(int8_t(fetch())) * scale8);
    } else if (mod == 2 || (sib & 7) == 5) {
      uint32_t disp = fetchN(4);
      if (wide && written && int32_t(disp) < 0) putf("-%08lx", (unsigned long)(0u - disp));
      else putf("%s%08lx", written ? "+" : "", (unsigned long)disp);
    }
    put("]");
    return;
  }
  if (mod == 0 && rm == 5) {
    uint32_t disp = fetchN(4);
    if (wide) {
      // RIP-relative: the target is the instruction's end plus the displacement.
      ripField = o;
      ripDisp = int32_t(disp);
      put("[0................h]");
    } else {
      putf("[0%08lxh]", (unsigned long)disp);
    }
    return;
  }
  const char *r = reg(rmField(), addr);
  if (mod == 0) {
    putf("[%s]", r);
  } else if (mod == 1) {
    putf("[%s%+d]", r, int(int8_t(fetch())) * scale8);
  } else {
    uint32_t disp = fetchN(4);
    if (wide && int32_t(disp) < 0) putf("[%s-0%lxh]", r, (unsigned long)(0u - disp));
    else putf("[%s+0%lxh]", r, (unsigned long)disp);
  }
}

// Bytes of the ModR/M byte at offset `at` with its SIB byte and displacement.
int Decoder::modrmLength(int at) const {
  // Only looks ahead and consumes nothing, so that a byte behind the operand can be read before
  // the operand is decoded. It must agree with what modrmOperand consumes: 44 24 08 is one ModR/M,
  // one SIB and one displacement byte, 3 in all.
  uint8_t m = peek(at);
  int mod = m >> 6, rm = m & 7;
  if (asize == 16 || mod == 3) return 1;
  int n = 1;
  if (rm == 4) {
    n++;
    // A SIB byte without a base register brings four bytes of displacement even though mod is 0.
    if (mod == 0 && (peek(at + 1) & 7) == 5) n += 4;
  } else if (mod == 0 && rm == 5) {
    n += 4;
  }
  if (mod == 1) n += 1;
  if (mod == 2) n += 4;
  return n;
}

void Decoder::x87(uint8_t b) {
  // Callers come here only when this byte is C0 or above, the register forms. Memory forms go
  // through the groups 13 to 20 of the opcode table.
  uint8_t m = fetch();
  const X87 &row = x87Forms[(b - 0xD8) * 8 + ((m >> 3) & 7)];
  const char *entry = row.list ? row.list[m & 7] : nullptr;
  if (row.mn) {
    putf("%s\t", row.mn);
    putf(row.format, m & 7);
  } else if (entry && entry[0]) {
    put(entry);
  } else {
    // Both bytes are already consumed, so an unassigned combination is shown as data and decoding
    // goes on after it.
    putf("db\t%02x,%02x", unsigned(b), unsigned(m));
  }
}

// 0F 0F: the suffix byte after the MMX r/m operand names the instruction.
void Decoder::escape3DNow() {
  // The suffix stands behind the operand's SIB byte and displacement, yet the name must be printed
  // first. In 0F 0F C1 9E the length is 1, so the suffix is 9E, "pfadd".
  int length = modrmLength(0);
  uint8_t suffix = peek(length);
  const Suffix *s = suffixes3DNow;
  while (s->mn && s->suffix != suffix) s++;
  if (s->mn) {
    instruction(s->mn, s->d, 0x0F);
  } else {
    put("???");
    // Without a row no operand decoder runs, so the operand bytes are skipped by hand to reach the
    // suffix.
    for (int i = 0; i < length; i++) fetch();
  }
  // Takes the suffix byte in both cases; instruction() has stopped just before it.
  fetch();
}

// 0F 01 with a register ModR/M byte: the system and extension instructions that the byte names
// (group 7's rows are memory forms, but for smsw and lmsw). Returns whether it decoded one.
bool Decoder::registerForm01() {
  struct Form {
    uint8_t modrm;
    const char *mn;
  };
  static const Form forms[] = {
      {0xC1, "vmcall"}, {0xC2, "vmlaunch"}, {0xC3, "vmresume"}, {0xC4, "vmxoff"}, {0xC8, "monitor"},
      {0xC9, "mwait"}, {0xCA, "clac"}, {0xCB, "stac"}, {0xCF, "encls"}, {0xD0, "xgetbv"},
      {0xD1, "xsetbv"}, {0xD4, "vmfunc"}, {0xD5, "xend"}, {0xD6, "xtest"}, {0xD7, "enclu"},
      {0xD8, "vmrun"}, {0xD9, "vmmcall"}, {0xDA, "vmload"}, {0xDB, "vmsave"}, {0xDC, "stgi"},
      {0xDD, "clgi"}, {0xDE, "skinit"}, {0xDF, "invlpga"}, {0xEE, "rdpkru"}, {0xEF, "wrpkru"},
      {0xF8, "swapgs"}, {0xF9, "rdtscp"}, {0xFA, "monitorx"}, {0xFB, "mwaitx"}, {0xFC, "clzero"},
      {0xFD, "rdpru"},
  };
  uint8_t m = peek();
  int reg = (m >> 3) & 7;
  if (m < 0xC0 || reg == 4 || reg == 6) return false;
  fetch();
  const char *mn = nullptr;
  for (const Form &f : forms)
    if (f.modrm == m) mn = f.mn;
  put(mn ? mn : "???");
  return true;
}

void Decoder::decode32() {
  for (;;) {
    uint8_t b = fetch();
    if (b >= 0xD8 && b <= 0xDF && peek() >= 0xC0) {
      x87(b);
      return;
    }
    Row row = oneByte[b];
    if (kindOf(row.d) == K_ESCAPE) {
      b = fetch();
      row = twoByte[b];
      if (row.d == ESC_3DNOW) {
        escape3DNow();
        return;
      }
      if (b == 0x01 && registerForm01()) return;
    } else if (b == 0x98 && osize == 32) {
      row.mn = "cwde";  // mended: 98 with a 32-bit operand size is cwde, not cbw
    }
    applyGroup(row);
    switch (kindOf(row.d)) {
      case 1: case 2: case 3: case 4: case 5: case 6: seg = overrides[kindOf(row.d) - 1]; continue;
      case K_OPSIZE: osize = osize == 32 ? 16 : 32; continue;
      case K_ADDRSIZE: asize = asize == 32 ? 16 : 32; continue;
      case K_WORD:
        put(row.mn);
        put(" ");
        continue;
      default: instruction(row.mn, row.d, b); return;
    }
  }
}

// Looks the instruction up in the extension table: first with its mandatory prefix, then, for
// the integer rows, without one. Returns whether it was found (and decoded).
bool Decoder::extension(int map, uint8_t op, int prefix) {
  // The best row: an EVEX form with the mandatory prefix, then any other form with it, then an
  // integer row without one.
  const Ext *found = nullptr;
  int best = 0;
  for (const Ext &e : extensions) {
    if (e.map != map || e.op != op || ((e.flags & F_W0) && rexW) || ((e.flags & F_W1) && !rexW) ||
        ((e.flags & F_EVEXONLY) && !evex) || ((e.flags & (F_VEXONLY | F_GPR)) && !vex) || ((e.flags & F_GPR) && evex))
      continue;
    int score = e.prefix == prefix ? (e.flags & F_EVEXONLY ? 3 : 2)
                : e.prefix == P_NONE && (e.flags & F_INTEGER) && !vex ? 1 : 0;
    if (score > best) best = score, found = &e;
  }
  if (!found) return false;
  const Ext &e = *found;
  if (e.flags & F_GPR) {
    vector = false;
    osize = rexW ? 64 : 32;
    usedPrefix = true;
  } else if (!(e.flags & F_INTEGER)) {
    vector = !(e.flags & F_MMX);
    osize = e.flags & F_DEST32 ? 32 : rexW ? 64 : 32;
    usedPrefix = true;
  } else if (e.prefix != P_NONE) {
    usedPrefix = true;
  }
  element = e.element == 4 && (e.flags & F_QSUFFIX) && rexW ? 8 : e.element;
  const char *name = e.mn;
  // 0F 38 F3 is a group: blsr, blsmsk and blsi.
  static const char *const bitGroup[8] = {nullptr, "blsr", "blsmsk", "blsi"};
  if (!name) name = bitGroup[(peek() >> 3) & 7];
  // 0F 12 and 0F 16 between two registers move a half across.
  if (map == MAP_0F && prefix == P_NONE && (op == 0x12 || op == 0x16) && peek() >= 0xC0)
    name = op == 0x12 ? "movhlps" : "movlhps";
  // Compares with one of the basic predicates name it, as the manuals write them: after "cmp"
  // (cmpeqps) or after "vpcmp" for the integer compares (vpcmpltub), which name six of them.
  static const char *const predicates[8] = {"eq", "lt", "le", "unord", "neq", "nlt", "nle", "ord"};
  static const char *const integerPredicates[8] = {"eq", "lt", "le", nullptr, "neq", "nlt", "nle", nullptr};
  char compare[24];
  uint8_t predicate = e.flags & F_PREDICATE ? peek(modrmLength(0)) : 0xFF;
  bool integer = name && !std::strncmp(name, "vpcmp", 5);
  const char *predicateName = predicate < 8 ? (integer ? integerPredicates : predicates)[predicate] : nullptr;
  if (predicateName) {
    int stem = integer ? 5 : 3;
    std::snprintf(compare, sizeof compare, "%.*s%s%s", stem, name, predicateName, name + stem);
    name = compare;
  }
  // Carry-less multiplies of one of the four pairings of halves name it, as objdump writes them.
  uint8_t pairing = map == MAP_0F3A && op == 0x44 ? peek(modrmLength(0)) : 0xFF;
  bool paired = (pairing & 0xEE) == 0;
  if (paired) {
    std::snprintf(compare, sizeof compare, "pclmul%sq%sqdq", pairing & 0x01 ? "h" : "l", pairing & 0x10 ? "h" : "l");
    name = compare;
  }
  char mn[32];
  bool ownV = e.flags & (F_VEXONLY | F_EVEXONLY | F_GPR);
  std::snprintf(mn, sizeof mn, "%s%s", vex && !ownV ? "v" : "", name ? name : "");
  size_t n = std::strlen(mn);
  if ((e.flags & F_QSUFFIX) && rexW && n && mn[n - 1] == 'd') mn[n - 1] = 'q';
  putPrefixWords();
  instruction(name ? mn : nullptr, e.d, op);
  if (predicateName || paired) {
    fetch();
  } else if (e.extra) {
    *o++ = ',';
    operand(e.extra);
  }
  return true;
}

void Decoder::putPrefixWords() {
  // The word depends on whether the prefix was spent on choosing an instruction, so each decoding
  // path calls this once that is settled and before the mnemonic. Clearing rep makes a second call
  // harmless.
  if (rep && !usedPrefix) put(rep == P_F3 ? "rep " : "repne ");
  rep = 0;
}

// Takes the group row that the reg field of the coming ModR/M byte selects.
void Decoder::applyGroup(Row &row) {
  // The reg field is peeked, not consumed, because the operand in the same byte is still to be
  // decoded.
  if (!groupOf(row.d)) return;
  const Row &g = groups[groupOf(row.d) - 1][(peek() >> 3) & 7];
  row.mn = g.mn;
  // Combines the operands of the opcode with those of the member: F7 with reg field 0 joins Ev and
  // Is into "test" with an immediate.
  row.d |= g.d;
  // A member without operands, such as "lfence" in 0F AE E8, would leave its ModR/M byte to be
  // read as the next opcode.
  if (!operandsOf(row.d)) fetch();
}

void Decoder::decode64() {
  bool p66 = false;
  uint8_t b;
  for (;;) {
    b = fetch();
    if ((b & 0xF0) == 0x40) {
      rexPresent = true;
      rexW = b & 8, rexR = b & 4, rexX = b & 2, rexB = b & 1;
      continue;
    }
    bool prefix = true;
    switch (b) {
      case 0x26: seg = "es:"; break;
      case 0x2E: seg = "cs:"; break;
      case 0x36: seg = "ss:"; break;
      case 0x3E: seg = "ds:"; break;
      case 0x64: seg = "fs:"; break;
      case 0x65: seg = "gs:"; break;
      case 0x66: p66 = true; break;
      case 0x67: asize = 32; break;
      case 0xF0: lock = true; break;
      case 0xF2: rep = P_F2; break;
      case 0xF3: rep = P_F3; break;
      default: prefix = false;
    }
    if (!prefix) break;
    rexPresent = rexW = rexR = rexX = rexB = false;  // a REX prefix counts only right before the opcode
  }
  asize = asize == 32 ? 32 : 64;
  osize = rexW ? 64 : p66 ? 16 : 32;
  int mandatory = rep ? rep : p66 ? P_66 : P_NONE;
  if (lock) put("lock ");

  if (b == 0xC4 || b == 0xC5) {
    decodeVex(b);
    return;
  }
  if (b == 0x62) {
    decodeEvex();
    return;
  }
  if (b >= 0xD8 && b <= 0xDF && peek() >= 0xC0) {
    putPrefixWords();
    x87(b);
    return;
  }
  if (b == 0x0F) {
    uint8_t op = fetch();
    if (op == 0x38 || op == 0x3A) {
      int map = op == 0x38 ? MAP_0F38 : MAP_0F3A;
      uint8_t op3 = fetch();
      if (!extension(map, op3, mandatory) && !(rep && p66 && extension(map, op3, P_66))) {
        putPrefixWords();
        instruction(nullptr, map == MAP_0F3A ? D(M, Ib) : D(M), op3);
      }
      return;
    }
    if (op == 0x0F) {
      escape3DNow();
      return;
    }
    if (op == 0x1E && rep == P_F3 && peek() >= 0xC0) {
      // F3 0F 1E: endbr64 and endbr32 at two ModR/M bytes, rdssp at reg field 1, else a hint nop
      uint8_t m = peek();
      const char *name = m == 0xFA ? "endbr64" : m == 0xFB ? "endbr32" : ((m >> 3) & 7) == 1 ? (rexW ? "rdsspq" : "rdsspd") : nullptr;
      if (name) {
        usedPrefix = true;
        putPrefixWords();
        instruction(name, ((m >> 3) & 7) == 1 ? D(Ev) : D(MODRM), op);
        return;
      }
    }
    if (extension(MAP_0F, op, mandatory) || (rep && p66 && extension(MAP_0F, op, P_66))) return;
    Row row = twoByte[op];
    if (p66 && op >= 0x71 && op <= 0x73) {
      // SSE2 shifts by an immediate
      vector = true;
      osize = 32;
      putPrefixWords();
      instruction(vectorShifts[op - 0x71][(peek() >> 3) & 7], D(Nq, IbM), op);
      return;
    }
    if (p66 && row.mn && operandsOf(row.d) == D(Pq, Qq)) {
      // SSE2 integer forms of the MMX rows
      vector = true;
      osize = 32;
    }
    putPrefixWords();
    if (op == 0x01 && registerForm01()) return;
    if (op == 0xAE && (peek() >> 6) != 3) {
      instruction(stateGroup[(peek() >> 3) & 7], D(M), op);
      return;
    }
    applyGroup(row);
    if (op == 0xC7 && rexW && row.mn) row.mn = "cmpxchg16b";
    instruction(row.mn, row.d, op);
    return;
  }

  if ((b == 0xC6 || b == 0xC7) && peek() == 0xF8) {
    // the transactional-memory forms of the mov rows' ModR/M byte F8
    fetch();
    putPrefixWords();
    instruction(b == 0xC7 ? "xbegin" : "xabort", D(b == 0xC7 ? Jz : Ib), b);
    return;
  }
  Row row = oneByte[b];
  switch (b) {
    case 0x06: case 0x07: case 0x0E: case 0x16: case 0x17: case 0x1E: case 0x1F: case 0x27:
    case 0x2F: case 0x37: case 0x3F: case 0x60: case 0x61: case 0x62: case 0x82: case 0x9A:
    case 0xCE: case 0xD4: case 0xD5: case 0xEA:
      row = {nullptr, 0};  // not in 64-bit mode
      break;
    case 0x63: row = {"movsxd", D(Gv, Ed)}; break;
    case 0x90:
      if (rexB || p66) row = {"xchg", D(eAX, Rv)};
      else if (rep == P_F3) row = {"pause", 0}, usedPrefix = true;
      break;
    case 0x98: row.mn = osize == 64 ? "cdqe" : osize == 32 ? "cwde" : "cbw"; break;
    case 0x99: row.mn = osize == 64 ? "cqo" : osize == 32 ? "cdq" : "cwd"; break;
    case 0x9C: row = {osize == 16 ? "pushf" : "pushfq", 0}; break;
    case 0x9D: row = {osize == 16 ? "popf" : "popfq", 0}; break;
    case 0xE3: row.mn = asize == 64 ? "jrcxz" : "jecxz"; break;
  }
  // Stack operations and near branches work on 64 bits without REX.W.
  int reg = (peek() >> 3) & 7;
  bool stack = (b >= 0x50 && b <= 0x5F) || b == 0x8F || b == 0x68 || b == 0x6A || b == 0xC2 ||
               b == 0xC3 || (b == 0xFF && (reg == 2 || reg == 4 || reg == 6));
  if (stack && !p66) osize = 64;
  putPrefixWords();
  applyGroup(row);
  char mn[16];
  if (row.mn && fixOf(row.d) == 2 && osize == 64) {
    std::snprintf(mn, sizeof mn, "%s", row.mn);
    mn[std::strlen(mn) - 1] = 'q';
    row.mn = mn;
  }
  instruction(row.mn, row.d, b);
}

// C4 and C5: the VEX prefix gives the register extensions (inverted), the opcode map, W, the
// second source register, the vector length and an implied mandatory prefix.
void Decoder::decodeVex(uint8_t b) {
  uint8_t v1 = fetch(), v2 = v1;
  int map = MAP_0F;
  rexR = !(v1 & 0x80);
  if (b == 0xC4) {
    rexX = !(v1 & 0x40), rexB = !(v1 & 0x20);
    map = v1 & 0x1F;
    v2 = fetch();
    rexW = v2 & 0x80;
  }
  vexReg = (~v2 >> 3) & 15;
  vectorLength = (v2 >> 2) & 1;
  vectorInstruction(map, v2 & 3, fetch());
}

// 62: the EVEX prefix of AVX-512 adds to VEX's fields a fifth bit to each vector register, a
// mask register, zeroing, broadcast (or, between registers, rounding) and a 512-bit length.
void Decoder::decodeEvex() {
  uint8_t p0 = fetch(), p1 = fetch(), p2 = fetch();
  rexR = !(p0 & 0x80), rexX = !(p0 & 0x40), rexB = !(p0 & 0x20), rexR2 = !(p0 & 0x10);
  rexW = p1 & 0x80;
  vexReg = ((~p1 >> 3) & 15) | (p2 & 8 ? 0 : 16);
  zeroing = p2 & 0x80;
  vectorLength = (p2 >> 5) & 3;
  broadcast = p2 & 0x10;
  mask = p2 & 7;
  evex = true;
  uint8_t op = fetch();
  if (broadcast && (peek() >> 6) == 3) broadcast = false, vectorLength = 2;  // rounding: 512 bits
  if (vectorLength == 3) vectorLength = 2;
  vectorInstruction(p0 & 7, p1 & 3, op);
}

// The instruction after a VEX or EVEX prefix: pp is the implied mandatory prefix.
void Decoder::vectorInstruction(int map, int pp, uint8_t op) {
  static const int impliedPrefix[4] = {P_NONE, P_66, P_F3, P_F2};
  vex = true;
  vector = true;
  osize = rexW ? 64 : 32;
  if (map == MAP_0F && op == 0x77 && pp == 0 && !evex) {
    put(vectorLength ? "vzeroall" : "vzeroupper");
    return;
  }
  if (extension(map, op, impliedPrefix[pp])) return;
  char mn[24];
  if (map == MAP_0F && pp == 1 && op >= 0x71 && op <= 0x73) {
    const char *shift = vectorShifts[op - 0x71][(peek() >> 3) & 7];
    std::snprintf(mn, sizeof mn, "v%s", shift ? shift : "???");
    instruction(shift ? mn : nullptr, D(Hx, Nq, IbM), op);
    return;
  }
  if (map == MAP_0F && pp == 1 && twoByte[op].mn && operandsOf(twoByte[op].d) == D(Pq, Qq)) {
    std::snprintf(mn, sizeof mn, "v%s", twoByte[op].mn);
    instruction(mn, VHW, op);
    return;
  }
  // A form the tables lack: its length still follows from the opcode map, where the 0F 3A map
  // and a few rows of the 0F map (70 to 73, C2, C4 to C6) take a byte immediate.
  bool immediate = map == MAP_0F3A || (map == MAP_0F && ((op >= 0x70 && op <= 0x73) || op == 0xC2 || (op >= 0xC4 && op <= 0xC6)));
  instruction(nullptr, immediate ? D(W, Ib) : D(W), op);
}

// The RIP-relative target is known once the whole instruction is read.
void Decoder::finish() {
  // p now stands behind any immediate, which is what the processor counts from. 48 8B 05 10 00 00
  // 00 at 401000 is 7 bytes long, so the target is 401007 + 10 = 401017.
  if (ripField) {
    char target[24];
    std::snprintf(target, sizeof target, "%016llx", (unsigned long long)(address(p) + uintptr_t(intptr_t(ripDisp))));
    // Skips the "[0" of the placeholder and copies the sixteen digits without their terminator,
    // leaving the closing "h]" in place.
    std::memcpy(ripField + 2, target, 16);
  }
  *o = 0;
}

}  // namespace

// Returns the new end so that calls can be chained. It writes no terminator; the caller must add
// one after the last piece.
char *strtack(char *dst, const char *src) {
  while (*src) *dst++ = *src++;
  return dst;
}

// Applies to every later decoding in the program, and null turns names off.
void disasm_setNamer(DisasmNamer n) { namer = n; }

const uint8_t *disasm_inst(const uint8_t *code, intptr_t rebase, char *out, int mode) {
  Decoder d{code, code, rebase, mode, out, out};
  if (mode == DISASM_64) {
    d.asize = 64;
    d.decode64();
  } else {
    d.osize = d.asize = mode == DISASM_32 ? 32 : 16;
    d.decode32();
  }
  d.finish();
  if (d.overlong) std::snprintf(out, DISASM_TEXT, "???");
  return d.p;
}

// ---- the disassembly view ----

CodeDisassemblyWindow::CodeDisassemblyWindow(const uint8_t *c, size_t len, uintptr_t b, int m)
    : code(c), rebase(intptr_t(uintptr_t(c) - b)), base(b), length(len), mode(m) {
  // The lines are found once here, so the other methods can reach an instruction by index without
  // decoding from the start.
  parse();
}

void CodeDisassemblyWindow::parse() {
  // Only the lengths matter in this pass. The text is thrown away and made again when a line is
  // shown, so just a pointer is kept per line.
  char text[DISASM_TEXT];
  lineCount = 0;
  const uint8_t *at = code;
  // Stops at the end of the code or when the line table is full. The last instruction may begin
  // inside the range and reach beyond it.
  while (at < code + length && lineCount < MAX_LINES) {
    lines[lineCount++] = at;
    at = disasm_inst(at, rebase, text, mode);
  }
}

int CodeDisassemblyWindow::getInstruction(char *buffer, int index) const {
  // Returns 0 past the last line and otherwise the index to ask for next, so a caller can loop
  // until it gets 0.
  if (index >= lineCount) return 0;
  char name[256] = "", text[DISASM_TEXT];
  uintptr_t at = address(index);
  if (namer) namer(at, name);
  disasm_inst(lines[index], rebase, text, mode);
  char *o = buffer;
  // The routine's name, cut to 200 characters, goes on a line of its own above the instruction
  // when the namer knows this address.
  if (name[0]) o += std::sprintf(o, "%.200s: \n", name);
  o += std::sprintf(o, mode == DISASM_64 ? "%016lx: " : "%08lx: ", (unsigned long)at);
  o = strtack(o, text);
  if (at == fault) o = strtack(o, "      <-- FAULT");
  *o = 0;
  return index + 1;
}

bool CodeDisassemblyWindow::drawText(char *buffer, int index) const {
  // The buffer is emptied first, so an index past the end leaves a valid empty text.
  buffer[0] = 0;
  if (index >= lineCount) return false;
  char name[256] = "", text[DISASM_TEXT];
  uintptr_t at = address(index);
  if (namer) namer(at, name);
  disasm_inst(lines[index], rebase, text, mode);
  // Unlike getInstruction, this keeps to one line: the name takes the place of the address.
  if (name[0]) std::sprintf(buffer, "%.200s: %s", name, text);
  else std::sprintf(buffer, mode == DISASM_64 ? "%016lx: %s" : "%08lx: %s", (unsigned long)at, text);
  // The faulting line is reported through the result, not marked in the text, so the caller can
  // draw it differently.
  return at == fault;
}
