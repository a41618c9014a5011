// CodeDump, the crash reporter. When a fault escapes, the handler takes the reporter's handlers
// away (a second fault ends the process at once), stops the other registered threads, copies the
// code around the fault with reads that cannot fault, disassembles it, and prepares the report:
// the disassembly with the faulting line marked, the registers, the reason, the threads and an
// estimated call stack. A viewer program of our own shows it, since a crashed process is no place
// for a window toolkit; without a display the report goes to stderr and to "crashinfo.txt" next
// to the executable. Everything the handler writes into was prepared at start-up: it allocates
// nothing.
#include "crash/codedump.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/system.h"
#include "crash/disasm.h"
#include "platform/platform.h"

// The space the build fills with the symbol table after linking (glarn_embed_symbols).
extern "C" __attribute__((section(".glarn_symbols"), used, aligned(16)))
const uint8_t glarn_symbolTable[CODEDUMP_TABLE_SPACE] = {};

namespace {

#if defined(__x86_64__)
constexpr int CODE_MODE = DISASM_64;
constexpr const char *ADDRESS = "%016lx";
#else
constexpr int CODE_MODE = DISASM_32;
constexpr const char *ADDRESS = "%08lx";
#endif

// ---- symbol table ----

struct SymbolTable {
  uint32_t build = 0;
  uintptr_t base = 0;
  uint32_t first = 0;
  const uint8_t *deltas = nullptr, *deltasEnd = nullptr;
  const char *classes = nullptr, *names = nullptr;
  size_t classSize = 0, nameSize = 0;
  const uint8_t *segments = nullptr;
  uint32_t segmentCount = 0;
} dbg;

uint32_t word(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// The walk of the address stream: index of the routine holding address, or -1; exact tells
// whether address is that routine's first byte.
int walkDeltas(uintptr_t address, bool *exact) {
  if (!dbg.deltas) return -1;
  int64_t offset = int64_t(address - dbg.base) - int64_t(dbg.first);
  const uint8_t *p = dbg.deltas;
  int index = -1;
  uint64_t last = 0;
  while (offset >= 0) {
    if (p >= dbg.deltasEnd) return -1;
    uint64_t delta = 0;
    uint8_t b;
    do {
      b = *p++;
      delta = delta * 128 + (b & 0x7F);
    } while ((b & 0x80) && p < dbg.deltasEnd);
    offset -= int64_t(delta);
    last = delta;
    index++;
  }
  if (p >= dbg.deltasEnd || index == -1) return -1;
  *exact = offset + int64_t(last) == 0;
  return index;
}

// The displayed form of routine name `index`: class members through the class heap.
bool displayName(int index, char *out) {
  const char *name = GetNameFromHeap(dbg.names, dbg.nameSize, index);
  if (!name) return false;
  const uint8_t *u = reinterpret_cast<const uint8_t *>(name);
  if (u[0] >= 0x20) {
    std::snprintf(out, 256, "%s", name);
    return true;
  }
  if (!u[1]) return false;
  const char *cls = GetNameFromHeap(dbg.classes, dbg.classSize, (u[0] - 1) * 128 + (u[1] - 1));
  if (!cls) cls = "?";
  if (u[2] == 1) std::snprintf(out, 256, "%s::%s", cls, cls);
  else if (u[2] == 2) std::snprintf(out, 256, "%s::~%s", cls, cls);
  else if (u[2] < 0x20) std::snprintf(out, 256, "%s::(special)", cls);
  else std::snprintf(out, 256, "%s::%s", cls, name + 2);
  return true;
}

// ---- thread registry ----

struct ThreadRecord {
  const char *name;
  uint32_t id;
  uint32_t handle;  // what suspension needs of the thread: its system-wide id
  ListNode node;
  PlatRange stack;  // the thread's own stack: where a walk of its call stack ends
};

thread_local ThreadRecord threadRecord;
List threadList;
std::atomic<int> registrations{-1};
std::atomic_flag registryLock = ATOMIC_FLAG_INIT;

void lockRegistry() {
  while (registryLock.test_and_set(std::memory_order_acquire)) {
  }
}
void unlockRegistry() { registryLock.clear(std::memory_order_release); }

// The crash handler may have interrupted a thread inside the lock: it waits a while, then goes on.
bool lockRegistryForCrash() {
  for (int i = 0; i < 1 << 24; i++)
    if (!registryLock.test_and_set(std::memory_order_acquire)) return true;
  return false;
}

// ---- the report ----

struct Reason {
  uint32_t code;
  const char *text;
};
// Abort (0x40000015, the code of a program that ends itself with abort) is this system's own
// addition: a person reading the report should see that the program aborted.
constexpr Reason reasons[] = {
    {0xC0000005, "Access Violation"},     {0x80000003, "Breakpoint"},
    {0xC000008D, "FP Denormal Operand"},  {0xC000008E, "FP Divide-by-Zero"},
    {0xC000008F, "FP Inexact Result"},    {0xC0000090, "FP Invalid Operation"},
    {0xC0000091, "FP Overflow"},          {0xC0000092, "FP Stack Check"},
    {0xC0000093, "FP Underflow"},         {0xC0000094, "Integer Divide-by-Zero"},
    {0xC0000095, "Integer Overflow"},     {0xC0000096, "Privileged Instruction"},
    {0xC000001D, "Illegal instruction"},  {0xC0000008, "Invalid handle"},
    {0xE06D7363, "Unhandled Microsoft C++ Exception"}, {0x40000015, "Abort"},
};

// A block of report text in memory prepared at start-up.
struct Sink {
  char *data;
  size_t size, used;
  void add(const char *text, const char *end) {
    for (const char *s : {text, end})
      for (; *s && used + 1 < size; s++) data[used++] = *s;
    data[used] = 0;
  }
};

char fileText[256 * 1024], disassemblyText[64 * 1024], registerText[16 * 1024], stackText[32 * 1024];
char reasonText[520], viewerInput[384 * 1024];
Sink fileSink{fileText, sizeof fileText, 0}, disassemblySink{disassemblyText, sizeof disassemblyText, 0};
Sink registerSink{registerText, sizeof registerText, 0}, stackSink{stackText, sizeof stackText, 0};

// Prepared at start-up.
char crashFilePath[4096], viewerPath[4096], systemLine[512];

// One line (at most 258 characters) to a list and to the file; either may be null.
void Report(Sink *list, Sink *file, const char *format, ...) {
  char line[260];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, 259, format, args);
  va_end(args);
  if (list) list->add(line, "\n");
  if (file) file->add(line, "\r\n");
}

uint8_t codeBuffer[256 + DISASM_SPARE];
alignas(CodeDisassemblyWindow) unsigned char viewSpace[sizeof(CodeDisassemblyWindow)];
CodeDisassemblyWindow *view = nullptr;
PlatRange executable[1024];
int executableCount = 0;

bool isExecutable(uintptr_t address) {
  for (int i = 0; i < executableCount; i++)
    if (address >= executable[i].start && address < executable[i].end) return true;
  return false;
}

void ReportCrashData(Sink *list, Sink *reasonLabel, Sink *file, const PlatFault *fault) {
  const PlatCpuContext &c = fault->cpu;
#if defined(__x86_64__)
  const struct {
    const char *name;
    uint64_t value;
  } registers[] = {{"RAX", c.rax}, {"RBX", c.rbx}, {"RCX", c.rcx}, {"RDX", c.rdx}, {"RBP", c.rbp},
                   {"RSI", c.rsi}, {"RDI", c.rdi}, {"RSP", c.rsp}, {"R8", c.r8},   {"R9", c.r9},
                   {"R10", c.r10}, {"R11", c.r11}, {"R12", c.r12}, {"R13", c.r13}, {"R14", c.r14},
                   {"R15", c.r15}};
  for (const auto &r : registers) Report(list, file, "%s = %016lx", r.name, (unsigned long)r.value);
  Report(list, file, "CS:RIP = %04x:%016lx", c.cs, (unsigned long)c.rip);
  Report(list, file, "FS = %04x", c.fs);
  Report(list, file, "GS = %04x", c.gs);
#else
  Report(list, file, "EAX = %08lx", (unsigned long)c.rax);
  Report(list, file, "EBX = %08lx", (unsigned long)c.rbx);
  Report(list, file, "ECX = %08lx", (unsigned long)c.rcx);
  Report(list, file, "EDX = %08lx", (unsigned long)c.rdx);
  Report(list, file, "EBP = %08lx", (unsigned long)c.rbp);
  Report(list, file, "DS:ESI = %04x:%08lx", c.ds, (unsigned long)c.rsi);
  Report(list, file, "ES:EDI = %04x:%08lx", c.es, (unsigned long)c.rdi);
  Report(list, file, "SS:ESP = %04x:%08lx", c.ss, (unsigned long)c.rsp);
  Report(list, file, "CS:EIP = %04x:%08lx", c.cs, (unsigned long)c.rip);
  Report(list, file, "FS = %04x", c.fs);
  Report(list, file, "GS = %04x", c.gs);
#endif
  Report(list, file, "EFLAGS = %08lx", (unsigned long)c.flags);
  Report(list, file, "");
  // MMn is physical register n: stack register (n - TOP) & 7.
  int top = (c.fpuStatus >> 11) & 7;
  for (int i = 0; i < 8; i++) {
    const uint8_t *st = c.st[(i - top) & 7];
    Report(list, file, "MM%c = %08lx%08lx", '0' + i, (unsigned long)word(st + 4), (unsigned long)word(st));
  }
  for (int i = 0; i < c.xmmCount; i++) {
    const uint8_t *x = c.xmm[i];
    Report(list, file, "XMM%d = %08lx%08lx%08lx%08lx", i, (unsigned long)word(x + 12),
           (unsigned long)word(x + 8), (unsigned long)word(x + 4), (unsigned long)word(x));
  }
  const char *reason = codedump_reason(fault->code);
  char line[260];
  if (reason) std::snprintf(line, sizeof line, "Crash reason: %s", reason);
  else std::snprintf(line, sizeof line, "Crash reason: unknown exception 0x%08lx", (unsigned long)fault->code);
  if (reasonLabel) Report(reasonLabel, nullptr, "%s", line);
  if (file) Report(nullptr, file, "%s", line);
  if (fault->detail) Report(reasonLabel, file, "Exception: %s", fault->detail);
  Report(nullptr, file, "");
  codedump_threads(
      [](uint32_t id, const char *name, void *f) {
        Report(nullptr, static_cast<Sink *>(f), "Thread %08lx (%s)", (unsigned long)id, name ? name : "unknown");
      },
      file);
  Report(nullptr, file, "");
}

bool isCallBefore(uintptr_t address) {
  uint8_t before[8];
  for (int n = int(sizeof before); n >= 1; n--) {
    if (!plat_readMemory(before + sizeof before - n, address - size_t(n), size_t(n))) continue;
    return CODE_MODE == DISASM_64 ? IsValidCall64(before + sizeof before, n) : IsValidCall(before + sizeof before, n);
  }
  return false;
}

// The end of the faulting thread's stack: the registry's record of it, or else the end of the
// mapping that holds the stack pointer. The words past it belong to other memory.
uintptr_t stackEnd(uintptr_t stack) {
  const PlatRange &own = threadRecord.stack;
  if (threadRecord.node.next && stack >= own.start && stack < own.end) return own.end;
  PlatRange mapping;
  return plat_mappingAt(stack, &mapping) ? mapping.end : stack;
}

// The words of a stack from its pointer to its end, read a block at a time; where a block
// cannot be read whole, word by word up to the first that cannot be read.
struct StackWords {
  StackWords(uintptr_t from, uintptr_t to) : at(from), end(to) {}
  uintptr_t at, end;
  uintptr_t block[512];
  size_t count = 0, taken = 0;
  bool next(uintptr_t *word) {
    if (taken == count) {
      size_t left = (end - at) / sizeof(uintptr_t), n = left < 512 ? left : 512;
      if (n == 0) return false;
      if (!plat_readMemory(block, at, n * sizeof(uintptr_t))) {
        if (!plat_readMemory(block, at, sizeof(uintptr_t))) return false;
        n = 1;
      }
      at += n * sizeof(uintptr_t);
      count = n, taken = 0;
    }
    *word = block[taken++];
    return true;
  }
};

void ReportCrashCallStack(Sink *list, Sink *file, const PlatFault *fault) {
  if (codedump_tableBuild() != CODEDUMP_BUILD) {
    Report(list, file, "Incorrect DBEBUG.DBG file (build %d) for this version of CodeDump -- call stack unavailable.",
           int(codedump_tableBuild()));
    return;
  }
  executableCount = plat_executableRanges(executable, 1024);
  char format[64];
  int lines = 0;
  uintptr_t stack = uintptr_t(fault->cpu.rsp), end = stackEnd(stack);
  uintptr_t candidate = uintptr_t(fault->cpu.rip);
  StackWords words{stack, end};
  for (bool first = true; lines < 100; first = false) {
    if (!first && !words.next(&candidate)) break;
    if (!isExecutable(candidate) || (!first && !isCallBefore(candidate))) continue;
    // A return address may lie just past its routine (after a call that does not return): it
    // is named by the call instruction's last byte.
    uintptr_t named = first ? candidate : candidate - 1;
    char name[256];
    PlatModuleSymbol module;
    if (codedump_inSegment(named)) {
      if (!codedump_routineName(named, name)) continue;
      std::snprintf(format, sizeof format, "%s: %%s", ADDRESS);
      Report(list, file, format, (unsigned long)candidate, name);
    } else if (plat_symbolAt(named, &module)) {
      if (module.symbol[0]) {
        std::snprintf(format, sizeof format, "%s: %%s!%%s [%s+%%lx+%%lx]", ADDRESS, ADDRESS);
        Report(list, file, format, (unsigned long)candidate, module.module, module.symbol, (unsigned long)module.base,
               (unsigned long)(module.symbolAddress - module.base), (unsigned long)(candidate - module.symbolAddress));
      } else {
        std::snprintf(format, sizeof format, "%s: %%s!%s", ADDRESS, ADDRESS);
        Report(list, file, format, (unsigned long)candidate, module.module, (unsigned long)(candidate - module.base));
      }
    } else {
      std::snprintf(format, sizeof format, "%s: %s", ADDRESS, ADDRESS);
      Report(list, file, format, (unsigned long)candidate, (unsigned long)candidate);
    }
    lines++;
  }
}

// The crash file's text, and the viewer's lists.
void prepareReport(const PlatFault *fault) {
  Report(nullptr, &fileSink, "CodeDump crash report -- build %d\r\n--------------------------------------\r\n\r\nDisassembly:",
         int(CODEDUMP_BUILD));
  char line[512];
  for (int i = 0; i < view->count(); i++) {
    view->getInstruction(line, i);
    Report(nullptr, &fileSink, "%s", line);
    bool faulting = view->drawText(line, i);
    Report(&disassemblySink, nullptr, "%c%s", faulting ? '*' : ' ', line);
  }
  Report(nullptr, &fileSink, "");
  Report(nullptr, &fileSink, "%s", systemLine);
  Report(nullptr, &fileSink, "");
  ReportCrashData(&registerSink, nullptr, &fileSink, fault);
  Sink reasonSink{reasonText, sizeof reasonText, 0};
  ReportCrashData(nullptr, &reasonSink, nullptr, fault);
  Report(nullptr, &fileSink, "");
  ReportCrashCallStack(&stackSink, &fileSink, fault);
  Report(nullptr, &fileSink, "\r\n-- End of report");
}

// The viewer's input: its lists, the reason and the crash file's text, in sections.
size_t viewerMessage() {
  Sink m{viewerInput, sizeof viewerInput, 0};
  m.add("@disassembly\n", disassemblyText);
  m.add("@registers\n", registerText);
  m.add("@stack\n", stackText);
  m.add("@reason\n", reasonText);
  m.add("@file\n", fileText);
  return m.used;
}

// The report goes to stderr and to the crash file.
void writeReport() {
  plat_writeFd(2, fileText, fileSink.used);
  plat_writeFile(crashFilePath, fileText, fileSink.used);
}

// Making the report waits for nothing, but should anything hold it up, what is made so far is
// written after this long, and the process ends.
constexpr unsigned REPORT_SECONDS = 10;

void reportCutShort() {
  Report(nullptr, &fileSink, "\r\n-- Report cut short: not done within %u seconds", REPORT_SECONDS);
  writeReport();
}

void CrashHandler(PlatFault *fault) {
  plat_faultEndsProcess();
  plat_faultDeadline(REPORT_SECONDS, reportCutShort);
  bool locked = lockRegistryForCrash();
  uint32_t self = plat_threadId();
  for (ListNode *n = threadList.tail.previous; n && n->previous; n = n->previous) {
    const ThreadRecord *r = static_cast<const ThreadRecord *>(n->item);
    if (r->id && r->id != self) plat_suspendThread(r->handle);
  }
  if (locked) unlockRegistry();

  // A breakpoint reports the address after the int3 instruction; the report shows the int3.
  uint8_t previous = 0;
  if (fault->code == 0x80000003 && plat_readMemory(&previous, fault->address - 1, 1) && previous == 0xCC)
    fault->address--;
  uintptr_t rounded = fault->address & ~uintptr_t(31);
  uintptr_t start = rounded <= 128 ? 0 : rounded - 128;
  std::memset(codeBuffer, 0, sizeof codeBuffer);
  if (!plat_readMemory(codeBuffer, start, 256))
    for (int piece = 0; piece < 8; piece++)
      if (!plat_readMemory(codeBuffer + piece * 32, start + uintptr_t(piece) * 32, 32))
        std::memset(codeBuffer + piece * 32, 0, 32);
  // The instruction that starts last in the window may go on past it: where the code goes on
  // too, the spare bytes hold it, else they stay zero.
  plat_readMemory(codeBuffer + 256, start + 256, DISASM_SPARE);
  view = new (viewSpace) CodeDisassemblyWindow(codeBuffer, 256, start, CODE_MODE);
  view->setFault(fault->address);
  prepareReport(fault);

  // The viewer waits for its user, for as long as that takes.
  plat_faultDeadline(0, nullptr);
  int status = -1;
  if (plat_hasDisplay() && viewerPath[0]) status = plat_runWithInput(viewerPath, crashFilePath, viewerInput, viewerMessage());
  if (status != 255) writeReport();  // no viewer
  plat_exitNow(255);
}

}  // namespace

// ---- the hooks ----

void disasm_init() {
  InitDBG();
  disasm_setNamer(GetRoutineByAddr);
  const char *exe = plat_executablePath();
  const char *slash = std::strrchr(exe, '/');
  int folder = slash ? int(slash - exe + 1) : 0;
  std::snprintf(crashFilePath, sizeof crashFilePath, "%.*scrashinfo.txt", folder, exe);
  std::snprintf(viewerPath, sizeof viewerPath, "%.*sglarn-crashview", folder, exe);
  if (!plat_isExecutableFile(viewerPath)) std::snprintf(viewerPath, sizeof viewerPath, "%s", GLARN_CRASHVIEW_BUILT);
  plat_systemVersion(systemLine, sizeof systemLine);
  plat_installFaultHandler(CrashHandler);
  InitThreadData("Main thread");
}

void disasm_free() {
  plat_removeFaultHandler();
  DeinitThreadData();
}

void disasm_addThread(const char *name) {
  plat_prepareFaultStack();
  InitThreadData(name);
}

void disasm_removeThread() { DeinitThreadData(); }

// ---- thread registry ----

List::List() { Init(); }

void List::Init() {
  head.next = &tail;
  head.previous = nullptr;
  tail.previous = &head;
  tail.next = nullptr;
}

void InitThreadData(const char *name) { TarvoInitializeThread(name); }
void DeinitThreadData() { TarvoDeinitializeThread(); }

// A thread's record lives in its own storage, which goes when the thread ends: a thread that
// ends registered is deregistered then, so that the list never keeps a record that is gone.
void TarvoInitializeThread(const char *name) {
  uint32_t id = plat_threadId();
  ThreadRecord &r = threadRecord;
  if (r.node.next) return;
  PlatRange stack{};
  int here = 0;
  plat_mappingAt(uintptr_t(&here), &stack);
  lockRegistry();
  registrations++;
  r.handle = id;
  r.node.item = &r;
  r.name = name;
  r.id = id;
  r.stack = stack;
  r.node.previous = &threadList.head;
  r.node.next = threadList.head.next;
  threadList.head.next->previous = &r.node;
  threadList.head.next = &r.node;
  unlockRegistry();
  plat_atThreadEnd([](void *) { TarvoDeinitializeThread(); }, nullptr);
}

void TarvoDeinitializeThread() {
  ThreadRecord &r = threadRecord;
  lockRegistry();
  if (r.node.next) {
    r.node.next->previous = r.node.previous;
    r.node.previous->next = r.node.next;
    r.node.next = r.node.previous = nullptr;
    r.name = nullptr;
    r.id = r.handle = 0;
    registrations--;
  }
  unlockRegistry();
  plat_atThreadEnd(nullptr, nullptr);
}

void codedump_threads(void (*visit)(uint32_t id, const char *name, void *context), void *context) {
  bool locked = lockRegistryForCrash();
  for (ListNode *n = threadList.tail.previous; n && n->previous; n = n->previous) {
    const ThreadRecord *r = static_cast<const ThreadRecord *>(n->item);
    visit(r->id, r->name, context);
  }
  if (locked) unlockRegistry();
}

// ---- symbol table ----

bool InitDBG() {
  const uint8_t *table = glarn_symbolTable;
  asm("" : "+r"(table));  // the build writes the table after compiling: never fold its bytes
  return InitDBG(table, CODEDUMP_TABLE_SPACE, plat_imageBase());
}

bool InitDBG(const uint8_t *table, size_t size, uintptr_t base) {
  dbg = SymbolTable{};
  if (size < 24) return false;
  uint64_t addresses = word(table + 4), classes = word(table + 8), names = word(table + 12);
  uint64_t segments = word(table + 16);
  if (addresses < 4 || 20 + addresses + classes + names + 8 * segments > size) {
    dbg.build = word(table);
    return false;
  }
  dbg.build = word(table);
  dbg.base = base;
  dbg.first = word(table + 20);
  dbg.deltas = table + 24;
  dbg.deltasEnd = table + 20 + addresses;
  dbg.classes = reinterpret_cast<const char *>(dbg.deltasEnd);
  dbg.classSize = classes;
  dbg.names = dbg.classes + classes;
  dbg.nameSize = names;
  dbg.segments = reinterpret_cast<const uint8_t *>(dbg.names + names);
  dbg.segmentCount = uint32_t(segments);
  return true;
}

const char *GetNameFromHeap(const char *heap, size_t size, int n) {
  const char *p = heap, *end = heap + size;
  for (; n > 0 && p < end; n--) p += strnlen(p, size_t(end - p)) + 1;
  if (p >= end || !std::memchr(p, 0, size_t(end - p))) return nullptr;
  return p;
}

void GetRoutineByAddr(uintptr_t address, char *out) {
  out[0] = 0;
  bool exact = false;
  int index = walkDeltas(address, &exact);
  if (index >= 0 && exact && !displayName(index, out)) out[0] = 0;
}

bool codedump_routineName(uintptr_t address, char *out) {
  bool exact;
  int index = walkDeltas(address, &exact);
  return index >= 0 && displayName(index, out);
}

bool codedump_inSegment(uintptr_t address) {
  uint64_t relative = address - dbg.base;
  for (uint32_t i = 0; i < dbg.segmentCount; i++) {
    uint64_t start = word(dbg.segments + 8 * i), length = word(dbg.segments + 8 * i + 4);
    if (relative >= start && relative < start + length) return true;
  }
  return false;
}

uint32_t codedump_tableBuild() { return dbg.build; }

size_t codedump_reportData(const PlatFault *fault, char *out, size_t size) {
  Sink sink{out, size, 0};
  out[0] = 0;
  ReportCrashData(nullptr, nullptr, &sink, fault);
  return sink.used;
}

// ---- reasons and call checks ----

const char *codedump_reason(uint32_t code) {
  for (const Reason &r : reasons)
    if (r.code == code) return r.text;
  return nullptr;
}

// The register-plus-displacement forms are also taken at their true lengths: FF 90+r with a
// 32-bit displacement is 6 bytes long, and FF 54 with a SIB byte and an 8-bit displacement 4.
bool IsValidCall(const uint8_t *end, int length) {
  if (length >= 5 && end[-5] == 0xE8) return true;
  if (length >= 3 && end[-3] == 0xFF && end[-2] == 0x14) return true;
  if (length >= 6 && end[-6] == 0xFF && end[-5] == 0x15) return true;
  if (length >= 2 && end[-2] == 0xFF && (end[-1] < 0x40 || (end[-1] >= 0xD0 && end[-1] <= 0xD7))) return true;
  if (length >= 3 && end[-3] == 0xFF && end[-2] >= 0x50 && end[-2] <= 0x57) return true;
  if (length >= 4 && end[-4] == 0xFF && end[-3] == 0x54) return true;
  if (length >= 6 && end[-6] == 0xFF && end[-5] >= 0x90 && end[-5] <= 0x97 && end[-5] != 0x94) return true;
  if (length >= 7 && end[-7] == 0xFF && end[-6] >= 0x90 && end[-6] <= 0x97) return true;
  return false;
}

// 64-bit code: some call instruction (with its REX prefix, SIB byte and displacement) must end
// exactly at end; the decoder says which.
bool IsValidCall64(const uint8_t *end, int length) {
  uint8_t bytes[DISASM_SPARE + 8] = {};
  for (int n = 2; n <= length && n <= 8; n++) {
    std::memcpy(bytes, end - n, size_t(n));
    char text[DISASM_TEXT];
    const uint8_t *after = disasm_inst(bytes, 0, text, DISASM_64);
    if (after == bytes + n && (end[-n] == 0xE8 || (end[-n] & 0xF0) == 0x40 || end[-n] == 0xFF) &&
        std::strncmp(text, "call ", 5) == 0)
      return true;
  }
  return false;
}
