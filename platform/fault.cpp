// The platform layer's fault handling and thread suspension, over POSIX signals and Linux.
//
// Fault signals arrive on an alternate stack (a stack overflow still reports) and are mapped to
// the exception codes of the crash reporter. Uncaught C++ exceptions end in the terminate
// handler, which raises the abort signal with their own code. Once the handler is removed, every
// fault signal ends the process at once with status 255: a fault inside the reporter never loops.
#include <cxxabi.h>
#include <errno.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <typeinfo>

#include "platform/platform.h"

extern char **environ;
extern "C" char __ehdr_start;  // the linker's symbol for the executable's first loaded byte

namespace {

constexpr int faultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT};
constexpr uint32_t CODE_ACCESS_VIOLATION = 0xC0000005, CODE_BREAKPOINT = 0x80000003,
                   CODE_CXX_EXCEPTION = 0xE06D7363, CODE_ABORT = 0x40000015, CODE_INTEGER_DIVIDE = 0xC0000094,
                   CODE_INTEGER_OVERFLOW = 0xC0000095, CODE_PRIVILEGED = 0xC0000096;

PlatFaultHandler faultHandler = nullptr;
std::atomic<uint32_t> pendingCode{0};  // set by the terminate handler before it raises SIGABRT
char exceptionDetail[256];
PlatFault theFault;
std::terminate_handler previousTerminate = nullptr;

int suspendSignal() { return SIGRTMIN + 4; }

uint32_t codeOf(int signal, int sigCode) {
  switch (signal) {
    case SIGSEGV: case SIGBUS: return CODE_ACCESS_VIOLATION;
    case SIGILL: return sigCode == ILL_PRVOPC || sigCode == ILL_PRVREG ? CODE_PRIVILEGED : 0xC000001D;
    case SIGTRAP: return CODE_BREAKPOINT;
    case SIGABRT: return CODE_ABORT;
    case SIGFPE:
      switch (sigCode) {
        case FPE_INTDIV: return CODE_INTEGER_DIVIDE;
        case FPE_INTOVF: return CODE_INTEGER_OVERFLOW;
        case FPE_FLTDIV: return 0xC000008E;
        case FPE_FLTOVF: return 0xC0000091;
        case FPE_FLTUND: return 0xC0000093;
        case FPE_FLTRES: return 0xC000008F;
        case FPE_FLTINV: return 0xC0000090;
        case FPE_FLTSUB: return 0xC0000092;
        default: return 0xC0000090;
      }
    default: return 0;
  }
}

void copyContext(const ucontext_t *uc, PlatCpuContext *cpu) {
  std::memset(cpu, 0, sizeof *cpu);
#if defined(__x86_64__)
  const greg_t *g = uc->uc_mcontext.gregs;
  cpu->rax = g[REG_RAX], cpu->rbx = g[REG_RBX], cpu->rcx = g[REG_RCX], cpu->rdx = g[REG_RDX];
  cpu->rsi = g[REG_RSI], cpu->rdi = g[REG_RDI], cpu->rbp = g[REG_RBP], cpu->rsp = g[REG_RSP];
  cpu->r8 = g[REG_R8], cpu->r9 = g[REG_R9], cpu->r10 = g[REG_R10], cpu->r11 = g[REG_R11];
  cpu->r12 = g[REG_R12], cpu->r13 = g[REG_R13], cpu->r14 = g[REG_R14], cpu->r15 = g[REG_R15];
  cpu->rip = g[REG_RIP], cpu->flags = g[REG_EFL];
  uint64_t csgsfs = g[REG_CSGSFS];
  cpu->cs = uint16_t(csgsfs), cpu->gs = uint16_t(csgsfs >> 16), cpu->fs = uint16_t(csgsfs >> 32);
  cpu->ss = uint16_t(csgsfs >> 48);
  if (const _libc_fpstate *fp = uc->uc_mcontext.fpregs) {
    cpu->fpuStatus = fp->swd;
    for (int i = 0; i < 8; i++) std::memcpy(cpu->st[i], &fp->_st[i], 10);
    for (int i = 0; i < 16; i++) std::memcpy(cpu->xmm[i], &fp->_xmm[i], 16);
    cpu->xmmCount = 16;
  }
#elif defined(__i386__)
  const greg_t *g = uc->uc_mcontext.gregs;
  cpu->rax = uint32_t(g[REG_EAX]), cpu->rbx = uint32_t(g[REG_EBX]), cpu->rcx = uint32_t(g[REG_ECX]);
  cpu->rdx = uint32_t(g[REG_EDX]), cpu->rsi = uint32_t(g[REG_ESI]), cpu->rdi = uint32_t(g[REG_EDI]);
  cpu->rbp = uint32_t(g[REG_EBP]), cpu->rsp = uint32_t(g[REG_ESP]), cpu->rip = uint32_t(g[REG_EIP]);
  cpu->flags = uint32_t(g[REG_EFL]);
  cpu->cs = uint16_t(g[REG_CS]), cpu->ds = uint16_t(g[REG_DS]), cpu->es = uint16_t(g[REG_ES]);
  cpu->fs = uint16_t(g[REG_FS]), cpu->gs = uint16_t(g[REG_GS]), cpu->ss = uint16_t(g[REG_SS]);
  if (const _libc_fpstate *fp = uc->uc_mcontext.fpregs) {
    cpu->fpuStatus = uint16_t(fp->sw);
    for (int i = 0; i < 8; i++) std::memcpy(cpu->st[i], &fp->_st[i], 10);
  }
#endif
}

// ---- what the faulting instruction says ----

// The prefixes and the opcode of an instruction read from memory.
struct Instruction {
  uint8_t b[15] = {};
  int at = 0;  // the opcode's first byte
  bool rexW = false, rexX = false, rexB = false, rex = false, operand16 = false, address32 = false;
  int segment = 0;  // 0x64 (fs) or 0x65 (gs) when overridden

  explicit Instruction(uintptr_t address) {
    for (size_t n = sizeof b; n > 0 && !plat_readMemory(b, address, n); n--) {
    }
    for (; at < int(sizeof b) - 1; at++) {
      uint8_t p = b[at];
#if defined(__x86_64__)
      if ((p & 0xF0) == 0x40) {
        rex = true, rexW = p & 8, rexX = p & 2, rexB = p & 1;
        continue;
      }
#endif
      if (p == 0x66) operand16 = true;
      else if (p == 0x67) address32 = true;
      else if (p == 0x64 || p == 0x65) segment = p;
      else if (p != 0x26 && p != 0x2E && p != 0x36 && p != 0x3E && p != 0xF0 && p != 0xF2 && p != 0xF3) break;
      rex = rexW = rexX = rexB = false;  // REX counts only right before the opcode
    }
  }
  uint8_t op(int n = 0) const { return at + n < int(sizeof b) ? b[at + n] : 0; }
};

// What user mode may not run: such an instruction raises the processor's general-protection
// fault, which Linux reports as a plain segmentation fault.
bool isPrivileged(const Instruction &i) {
  uint8_t o = i.op();
  // hlt, cli, sti, in, out, ins, outs
  if (o == 0xF4 || o == 0xFA || o == 0xFB || (o >= 0xE4 && o <= 0xE7) || (o >= 0xEC && o <= 0xEF) ||
      (o >= 0x6C && o <= 0x6F))
    return true;
  if (o != 0x0F) return false;
  uint8_t t = i.op(1), m = i.op(2);
  int reg = (m >> 3) & 7;
  switch (t) {
    case 0x06: case 0x07: case 0x08: case 0x09: case 0x20: case 0x21: case 0x22: case 0x23:
    case 0x30: case 0x32: case 0x35:
      return true;  // clts, sysret, invd, wbinvd, mov to and from cr and dr, wrmsr, rdmsr, sysexit
    case 0x00: return reg == 2 || reg == 3;  // lldt, ltr
    case 0x01:
      if (m == 0xF8 || m == 0xD1) return true;  // swapgs, xsetbv
      return reg == 6 || (m < 0xC0 && (reg == 2 || reg == 3 || reg == 7));  // lmsw, lgdt, lidt, invlpg
    default: return false;
  }
}

// General register n (the instruction encoding's numbering) of a context.
uint64_t generalRegister(const PlatCpuContext &c, int n) {
  const uint64_t values[16] = {c.rax, c.rcx, c.rdx, c.rbx, c.rsp, c.rbp, c.rsi, c.rdi,
                               c.r8,  c.r9,  c.r10, c.r11, c.r12, c.r13, c.r14, c.r15};
  return values[n & 15];
}

// The processor raises one fault for a division by zero and for a quotient too large for its
// register (INT_MIN / -1): a faulting div or idiv whose divisor is not 0 overflowed.
bool isDivideOverflow(const Instruction &i, const PlatCpuContext &c) {
  uint8_t o = i.op(), m = i.op(1);
  if ((o != 0xF6 && o != 0xF7) || ((m >> 3) & 7) < 6) return false;
  int size = o == 0xF6 ? 1 : i.rexW ? 8 : i.operand16 ? 2 : 4;
  int mod = m >> 6, rm = m & 7, next = i.at + 2;
  uint64_t divisor = 0;
  if (mod == 3) {
    int n = rm | (i.rexB ? 8 : 0);
    divisor = size == 1 && !i.rex && rm >= 4 ? generalRegister(c, rm - 4) >> 8 : generalRegister(c, n);
  } else {
#if defined(__i386__)
    if (i.address32) return false;  // 16-bit addressing
#endif
    uint64_t address = 0;
    bool ripRelative = false;
    if (rm == 4) {
      uint8_t sib = i.b[next++];
      int base = (sib & 7) | (i.rexB ? 8 : 0), index = ((sib >> 3) & 7) | (i.rexX ? 8 : 0);
      if (index != 4) address += generalRegister(c, index) << (sib >> 6);
      if ((sib & 7) == 5 && mod == 0) mod = 2;
      else address += generalRegister(c, base);
    } else if (rm == 5 && mod == 0) {
      mod = 2;
#if defined(__x86_64__)
      ripRelative = true;
#endif
    } else {
      address += generalRegister(c, rm | (i.rexB ? 8 : 0));
    }
    if (mod == 1) address += uint64_t(int64_t(int8_t(i.b[next++])));
    if (mod == 2) {
      int32_t disp;
      std::memcpy(&disp, i.b + next, 4);
      next += 4;
      address += uint64_t(int64_t(disp));
    }
    if (ripRelative) address += c.rip + uint64_t(next);
    if (i.address32) address &= 0xFFFFFFFFu;
#if defined(__x86_64__)
    if (i.segment) {
      unsigned long segmentBase = 0;
      syscall(SYS_arch_prctl, i.segment == 0x64 ? 0x1003 : 0x1004, &segmentBase);  // ARCH_GET_FS, _GS
      address += segmentBase;
    }
#endif
    if (!plat_readMemory(&divisor, uintptr_t(address), size_t(size))) return false;
  }
  if (size < 8) divisor &= (uint64_t(1) << (8 * size)) - 1;
  return divisor != 0;
}

void onSuspend(int) {
  for (;;) pause();
}

std::atomic<uint32_t> reportingThread{0};

// A second fault inside the handler ends the process; one on another thread while the report is
// made waits, as that thread is stopped anyway.
void endAtOnce(int) {
  uint32_t reporter = reportingThread;
  if (reporter && reporter != plat_threadId()) onSuspend(0);
  _exit(255);
}

void onFault(int signal, siginfo_t *info, void *context) {
  // Faults of two threads at once: the first is reported, the other waits to be stopped.
  uint32_t none = 0;
  if (!reportingThread.compare_exchange_strong(none, plat_threadId())) onSuspend(0);
  uint32_t code = codeOf(signal, info->si_code);
  if (signal == SIGABRT && pendingCode) code = pendingCode;
  copyContext(static_cast<ucontext_t *>(context), &theFault.cpu);
  theFault.address = uintptr_t(theFault.cpu.rip);
  if ((signal == SIGSEGV && info->si_code == SI_KERNEL) || code == CODE_INTEGER_DIVIDE) {
    Instruction faulting(theFault.address);
    if (code == CODE_ACCESS_VIOLATION && isPrivileged(faulting)) code = CODE_PRIVILEGED;
    if (code == CODE_INTEGER_DIVIDE && isDivideOverflow(faulting, theFault.cpu)) code = CODE_INTEGER_OVERFLOW;
  }
  theFault.code = code;
  theFault.detail = code == CODE_CXX_EXCEPTION && exceptionDetail[0] ? exceptionDetail : nullptr;
  if (faultHandler) faultHandler(&theFault);
  _exit(255);
}

// An exception that no handler caught: name it, then report it as a fault of this thread.
void onTerminate() {
  char type[128] = "unknown type";
  if (std::type_info *t = abi::__cxa_current_exception_type()) {
    int status = 0;
    char *name = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
    std::snprintf(type, sizeof type, "%s", status == 0 && name ? name : t->name());
    std::free(name);
  }
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception &e) {
      std::snprintf(exceptionDetail, sizeof exceptionDetail, "%s: %s", type, e.what());
    } catch (...) {
      std::snprintf(exceptionDetail, sizeof exceptionDetail, "%s", type);
    }
  }
  pendingCode = CODE_CXX_EXCEPTION;
  raise(SIGABRT);
  _exit(255);
}

void setHandler(int signal, void (*action)(int, siginfo_t *, void *), void (*plain)(int)) {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_ONSTACK | SA_NODEFER;
  if (action) {
    sa.sa_flags |= SA_SIGINFO;
    sa.sa_sigaction = action;
  } else {
    sa.sa_handler = plain;
  }
  sigaction(signal, &sa, nullptr);
}

constexpr size_t FAULT_STACK_SIZE = 128 * 1024;

bool hasFaultStack() {
  stack_t current{};
  return sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE);
}

// ---- a fault stack for every thread started in the process ----
//
// A thread that overflows its stack can be reported only from a stack of its own for faults,
// and a new thread starts without one. Every thread created through pthread_create (ours and the
// libraries', such as the sound host's) gets one at its start, mapped for it and unmapped when it
// ends. The sanitizers of the fuzz build watch thread creation themselves and keep theirs.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define GLARN_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GLARN_SANITIZED 1
#endif

#if !defined(GLARN_SANITIZED)
pthread_key_t faultStackKey;
pthread_once_t faultStackOnce = PTHREAD_ONCE_INIT;

void releaseFaultStack(void *stack) {
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  munmap(stack, FAULT_STACK_SIZE);
}

struct ThreadStart {
  void *(*start)(void *);
  void *argument;
};

void *startWithFaultStack(void *p) {
  ThreadStart s = *static_cast<ThreadStart *>(p);
  delete static_cast<ThreadStart *>(p);
  void *stack = mmap(nullptr, FAULT_STACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (stack != MAP_FAILED) {
    stack_t st{};
    st.ss_sp = stack;
    st.ss_size = FAULT_STACK_SIZE;
    if (sigaltstack(&st, nullptr) == 0) pthread_setspecific(faultStackKey, stack);
    else munmap(stack, FAULT_STACK_SIZE);
  }
  return s.start(s.argument);
}
#endif

}  // namespace

#if !defined(GLARN_SANITIZED)
extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *),
                              void *argument) noexcept {
  using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
  static const Create create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (!create) return EAGAIN;
  pthread_once(&faultStackOnce, [] { pthread_key_create(&faultStackKey, releaseFaultStack); });
  ThreadStart *s = new (std::nothrow) ThreadStart{start, argument};
  if (!s) return EAGAIN;
  int result = create(thread, attributes, startWithFaultStack, s);
  if (result != 0) delete s;
  return result;
}
#endif

// Threads that have none yet (the main thread, threads started before the handler was installed
// or past pthread_create) take theirs from a fixed pool: they may be threads that must not touch
// the heap, such as the sound callback's.
void plat_prepareFaultStack() {
  constexpr int STACKS = 8;
  alignas(64) static char pool[STACKS][FAULT_STACK_SIZE];
  static std::atomic<int> taken{0};
  if (hasFaultStack()) return;
  int slot = taken++;
  if (slot >= STACKS) return;
  stack_t st{};
  st.ss_sp = pool[slot];
  st.ss_size = FAULT_STACK_SIZE;
  sigaltstack(&st, nullptr);
}

namespace {

pthread_key_t threadEndKey;
pthread_once_t threadEndOnce = PTHREAD_ONCE_INIT;
struct ThreadEnd {
  void (*call)(void *);
  void *argument;
};
thread_local ThreadEnd threadEnd;

// The deadline of a fault report: a timer of the faulting thread, whose signal runs the expiry.
int deadlineSignal() { return SIGRTMIN + 5; }
void (*deadlineExpired)() = nullptr;
int deadlineTimer = -1;

void onDeadline(int) {
  if (deadlineExpired) deadlineExpired();
  _exit(255);
}

}  // namespace

void plat_atThreadEnd(void (*call)(void *), void *argument) {
  pthread_once(&threadEndOnce, [] {
    pthread_key_create(&threadEndKey, [](void *end) {
      ThreadEnd *e = static_cast<ThreadEnd *>(end);
      if (e->call) e->call(e->argument);
    });
  });
  threadEnd = {call, argument};
  pthread_setspecific(threadEndKey, call ? &threadEnd : nullptr);
}

void plat_faultDeadline(unsigned seconds, void (*expired)()) {
  if (deadlineTimer < 0) {
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = deadlineSignal();
    event._sigev_un._tid = pid_t(plat_threadId());
    int id = -1;
    if (syscall(SYS_timer_create, CLOCK_MONOTONIC, &event, &id) != 0) return;
    deadlineTimer = id;
  }
  deadlineExpired = expired;
  if (expired) setHandler(deadlineSignal(), nullptr, onDeadline);
  itimerspec when{};
  when.it_value.tv_sec = time_t(seconds);
  syscall(SYS_timer_settime, deadlineTimer, 0, &when, nullptr);
}

void plat_installFaultHandler(PlatFaultHandler handler) {
  faultHandler = handler;
  plat_prepareFaultStack();
  for (int s : faultSignals) setHandler(s, onFault, nullptr);
  setHandler(suspendSignal(), nullptr, onSuspend);
  std::terminate_handler previous = std::set_terminate(onTerminate);
  if (previous != onTerminate) previousTerminate = previous;
}

void plat_faultEndsProcess() {
  faultHandler = nullptr;
  for (int s : faultSignals) setHandler(s, nullptr, endAtOnce);
}

void plat_removeFaultHandler() {
  faultHandler = nullptr;
  for (int s : faultSignals) setHandler(s, nullptr, SIG_DFL);
  std::set_terminate(previousTerminate);
}

uint32_t plat_threadId() { return uint32_t(syscall(SYS_gettid)); }

int plat_suspendThread(uint32_t id) {
  return syscall(SYS_tgkill, getpid(), pid_t(id), suspendSignal()) == 0;
}

bool plat_readMemory(void *destination, uintptr_t address, size_t size) {
  iovec local{destination, size}, remote{reinterpret_cast<void *>(address), size};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == ssize_t(size);
}

namespace {

// One line of /proc/self/maps.
struct Mapping {
  uintptr_t start, end, offset;
  bool readable, executable;
  const char *path;  // "" for anonymous memory
};

// Calls visit for every mapping of the process until it returns false. Plain reads into a
// buffer on the stack: no allocation, safe in a fault handler.
template <class Visit>
void forEachMapping(Visit visit) {
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[4096], line[512];
  size_t used = 0;
  ssize_t n;
  bool going = true;
  while (going && (n = read(fd, buffer, sizeof buffer)) > 0) {
    for (ssize_t i = 0; going && i < n; i++) {
      if (buffer[i] != '\n') {
        if (used < sizeof line - 1) line[used++] = buffer[i];
        continue;
      }
      line[used] = 0;
      used = 0;
      char *p;
      Mapping m{};
      m.start = std::strtoull(line, &p, 16);
      m.end = std::strtoull(p + 1, &p, 16);
      if (std::strlen(p) < 6) continue;
      m.readable = p[1] == 'r', m.executable = p[3] == 'x';
      m.offset = std::strtoull(p + 6, &p, 16);
      for (int field = 0; field < 2; field++) {  // device and inode
        while (*p == ' ') p++;
        while (*p && *p != ' ') p++;
      }
      while (*p == ' ') p++;
      m.path = p;
      going = visit(m);
    }
  }
  close(fd);
}

// ---- modules and their exported names, read from their images in memory ----
//
// The loader's own look-up (dladdr) takes the loader's lock, which a stopped thread may hold
// (one inside dlopen or dlclose): a crash report would wait for ever. The images of the loaded
// modules carry the same dynamic symbol tables, and reads that cannot fault take them from there.

using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);
using Dyn = ElfW(Dyn);
using Sym = ElfW(Sym);

struct Module {
  uintptr_t start, end, bias;
  uintptr_t symbols, strings;
  size_t stringSize;
  uint32_t symbolCount;
  char name[128];
};
constexpr int MAX_MODULES = 512;
Module modules[MAX_MODULES];
int moduleCount = 0;

template <class T>
bool readValue(T *out, uintptr_t address) {
  return plat_readMemory(out, address, sizeof *out);
}

// The symbol count of a GNU hash table: past the highest bucket's chain. Its words are read a
// block at a time.
uint32_t gnuHashSymbolCount(uintptr_t table) {
  uint32_t header[4];
  if (!plat_readMemory(header, table, sizeof header)) return 0;
  uint32_t buckets = header[0] < (1u << 20) ? header[0] : 0, offset = header[1];
  uintptr_t bucketAt = table + 16 + uintptr_t(header[2]) * sizeof(ElfW(Addr));
  uint32_t highest = 0, block[256];
  for (uint32_t first = 0; first < buckets; first += 256) {
    uint32_t n = buckets - first < 256 ? buckets - first : 256;
    if (!plat_readMemory(block, bucketAt + 4 * uintptr_t(first), 4 * size_t(n))) return 0;
    for (uint32_t i = 0; i < n; i++)
      if (block[i] > highest) highest = block[i];
  }
  if (highest < offset) return offset;
  uintptr_t chain = bucketAt + 4 * uintptr_t(buckets) + 4 * uintptr_t(highest - offset);
  for (uint32_t i = 0; i < (1u << 20);) {
    // The chain may end just before unreadable memory: then it is read word by word.
    uintptr_t at = chain + 4 * uintptr_t(i);
    size_t n = plat_readMemory(block, at, sizeof block) ? 256 : readValue(block, at) ? 1 : 0;
    if (!n) return 0;
    for (size_t k = 0; k < n; k++, i++)
      if (block[k] & 1) return highest + i + 1;
  }
  return 0;
}

// Describes the module whose image starts at start (its mapping of file offset 0).
bool readModule(uintptr_t start, const char *path, Module *m) {
  Ehdr eh;
  if (!readValue(&eh, start) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) || eh.e_phentsize != sizeof(Phdr))
    return false;
  uintptr_t low = UINTPTR_MAX, high = 0, dynamic = 0, firstLoad = UINTPTR_MAX;
  Phdr headers[64];
  int count = eh.e_phnum < 64 ? eh.e_phnum : 64;
  if (!plat_readMemory(headers, start + eh.e_phoff, sizeof(Phdr) * size_t(count))) return false;
  for (int i = 0; i < count; i++) {
    const Phdr &ph = headers[i];
    if (ph.p_type == PT_LOAD) {
      if (ph.p_offset == 0) firstLoad = ph.p_vaddr;
      if (ph.p_vaddr < low) low = ph.p_vaddr;
      if (ph.p_vaddr + ph.p_memsz > high) high = ph.p_vaddr + ph.p_memsz;
    }
    if (ph.p_type == PT_DYNAMIC) dynamic = ph.p_vaddr;
  }
  if (firstLoad == UINTPTR_MAX) return false;
  *m = Module{};
  m->bias = start - (firstLoad & ~uintptr_t(4095));
  m->start = m->bias + (low & ~uintptr_t(4095));
  m->end = m->bias + high;
  const char *file = std::strrchr(path, '/');
  std::snprintf(m->name, sizeof m->name, "%s", file ? file + 1 : path);
  if (char *dot = std::strrchr(m->name, '.')) *dot = 0;
  if (!dynamic) return true;
  // The loader relocates the table addresses of a writable dynamic section in place; those of
  // a read-only one (the kernel's vDSO) stay relative to the module.
  uintptr_t hash = 0, gnuHash = 0;
  Dyn entries[64];
  bool block = false;
  for (int i = 0; i < 512; i++) {
    // A block of entries at a time, or one at a time where the section ends just before
    // unreadable memory.
    uintptr_t at = m->bias + dynamic + uintptr_t(i) * sizeof(Dyn);
    if (i % 64 == 0) block = plat_readMemory(entries, at, sizeof entries);
    Dyn d;
    if (block) d = entries[i % 64];
    else if (!readValue(&d, at)) break;
    if (d.d_tag == DT_NULL) break;
    uintptr_t value = uintptr_t(d.d_un.d_ptr);
    uintptr_t address = value < m->bias ? value + m->bias : value;
    if (d.d_tag == DT_SYMTAB) m->symbols = address;
    if (d.d_tag == DT_STRTAB) m->strings = address;
    if (d.d_tag == DT_STRSZ) m->stringSize = size_t(value);
    if (d.d_tag == DT_HASH) hash = address;
    if (d.d_tag == DT_GNU_HASH) gnuHash = address;
  }
  uint32_t chains = 0;
  if (hash && readValue(&chains, hash + 4)) m->symbolCount = chains;
  else if (gnuHash) m->symbolCount = gnuHashSymbolCount(gnuHash);
  if (!m->symbols || !m->strings) m->symbolCount = 0;
  return true;
}

void readModules() {
  moduleCount = 0;
  forEachMapping([](const Mapping &map) {
    if (map.offset == 0 && map.readable && (map.path[0] == '/' || !std::strcmp(map.path, "[vdso]")) &&
        moduleCount < MAX_MODULES && readModule(map.start, map.path, &modules[moduleCount]))
      moduleCount++;
    return true;
  });
}

const Module *moduleAt(uintptr_t address) {
  for (int i = 0; i < moduleCount; i++)
    if (address >= modules[i].start && address < modules[i].end) return &modules[i];
  return nullptr;
}

// A zero-terminated text that may end just before unreadable memory.
void readText(uintptr_t address, char *out, size_t size) {
  size_t n = 0;
  while (n + 1 < size) {
    size_t piece = 4096 - ((address + n) & 4095);
    if (piece > size - 1 - n) piece = size - 1 - n;
    if (!plat_readMemory(out + n, address + n, piece)) break;
    char *end = static_cast<char *>(std::memchr(out + n, 0, piece));
    if (end) return;
    n += piece;
  }
  out[n] = 0;
}

}  // namespace

int plat_executableRanges(PlatRange *ranges, int max) {
  int count = 0;
  forEachMapping([&](const Mapping &m) {
    if (m.executable && count < max) ranges[count++] = {m.start, m.end};
    return true;
  });
  return count;
}

bool plat_mappingAt(uintptr_t address, PlatRange *out) {
  bool found = false;
  forEachMapping([&](const Mapping &m) {
    if (address >= m.start && address < m.end) *out = {m.start, m.end}, found = true;
    return !found;
  });
  return found;
}

// The nearest defined routine at or below the address among the module's exported names.
bool plat_symbolAt(uintptr_t address, PlatModuleSymbol *out) {
  const Module *m = moduleAt(address);
  if (!m) {
    readModules();
    m = moduleAt(address);
  }
  if (!m) return false;
  std::snprintf(out->module, sizeof out->module, "%s", m->name);
  out->base = m->start;
  out->symbol[0] = 0;
  out->symbolAddress = 0;
  uintptr_t best = 0;
  uint32_t bestName = 0;
  Sym chunk[128];
  for (uint32_t first = 0; first < m->symbolCount; first += 128) {
    uint32_t n = m->symbolCount - first < 128 ? m->symbolCount - first : 128;
    if (!plat_readMemory(chunk, m->symbols + uintptr_t(first) * sizeof(Sym), n * sizeof(Sym))) break;
    for (uint32_t i = 0; i < n; i++) {
      const Sym &s = chunk[i];
      int type = ELF64_ST_TYPE(s.st_info);
      if (s.st_shndx == SHN_UNDEF || s.st_shndx == SHN_ABS || !s.st_value || s.st_name >= m->stringSize ||
          (type != STT_FUNC && type != STT_GNU_IFUNC && type != STT_NOTYPE))
        continue;
      uintptr_t at = m->bias + uintptr_t(s.st_value);
      if (at <= address && at > best) best = at, bestName = s.st_name;
    }
  }
  if (best) {
    readText(m->strings + bestName, out->symbol, sizeof out->symbol);
    out->symbolAddress = best;
  }
  return true;
}

void plat_systemVersion(char *out, size_t size) {
  utsname u{};
  uname(&u);
  char distribution[128] = "";
  if (FILE *f = std::fopen("/etc/os-release", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      if (std::strncmp(line, "PRETTY_NAME=", 12)) continue;
      char *v = line + 12;
      v += *v == '"';
      v[std::strcspn(v, "\"\n")] = 0;
      std::snprintf(distribution, sizeof distribution, "%s", v);
    }
    std::fclose(f);
  }
  std::snprintf(out, size, "%s %s (%s %s) [%s]", u.sysname, u.release, distribution, u.machine, u.version);
}

uintptr_t plat_imageBase() { return uintptr_t(&__ehdr_start); }

int plat_runWithInput(const char *program, const char *argument, const char *input, size_t length) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  // The raw system call: the library's fork runs handlers that may take locks a crashed
  // process holds.
  pid_t child = pid_t(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
  if (child < 0) return -1;
  if (child == 0) {
    dup2(pipeEnds[0], 0);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    char *const argv[] = {const_cast<char *>(program), const_cast<char *>(argument), nullptr};
    execve(program, argv, environ);
    _exit(127);
  }
  close(pipeEnds[0]);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
  plat_writeFd(pipeEnds[1], input, length);
  close(pipeEnds[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) return -1;
  return WEXITSTATUS(status);
}

// GLARN_MESSAGEBOX=stderr, which sends message boxes to stderr, sends the crash report there too.
bool plat_hasDisplay() {
  const char *display = std::getenv("DISPLAY"), *boxes = std::getenv("GLARN_MESSAGEBOX");
  return display && display[0] && !(boxes && !std::strcmp(boxes, "stderr"));
}

bool plat_isExecutableFile(const char *path) { return access(path, X_OK) == 0; }

bool plat_writeFd(int fd, const char *data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= size_t(n);
  }
  return true;
}

bool plat_writeFile(const char *path, const char *data, size_t length) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool written = plat_writeFd(fd, data, length);
  return close(fd) == 0 && written;
}

void plat_exitNow(int status) { _exit(status); }
