// The platform layer's fault handling and thread suspension, over POSIX signals and Linux.
//
// Fault signals arrive on an alternate stack (a stack overflow still reports) and are mapped to
// the exception codes of the crash reporter. Uncaught C++ exceptions end in the terminate
// handler, which raises the abort signal with their own code. Once the handler is removed, every
// fault signal ends the process at once with status 255: a fault inside the reporter never loops.
// Every thread that pthread_create starts gets a stack for its faults. What the reporter reads of
// the process (memory, mappings, modules) is in modules.cpp.
#include <cxxabi.h>
#include <errno.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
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
