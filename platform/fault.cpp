// The platform layer's fault handling and thread suspension, over POSIX signals and Linux.
//
// Fault signals arrive on an alternate stack (a stack overflow still reports) and are mapped to
// the exception codes of the crash reporter. Uncaught C++ exceptions end in the terminate
// handler, which raises the abort signal with their own code. Once the handler is removed, every
// fault signal ends the process at once with status 255: a fault inside the reporter never loops.
#include <cxxabi.h>
#include <errno.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#include "platform/platform.h"

extern char **environ;
extern "C" char __ehdr_start;  // the linker's symbol for the executable's first loaded byte

namespace {

constexpr int faultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT};
constexpr uint32_t CODE_ACCESS_VIOLATION = 0xC0000005, CODE_BREAKPOINT = 0x80000003,
                   CODE_CXX_EXCEPTION = 0xE06D7363, CODE_ABORT = 0x40000015;

PlatFaultHandler faultHandler = nullptr;
std::atomic<uint32_t> pendingCode{0};  // set by the terminate handler before it raises SIGABRT
char exceptionDetail[256];
PlatFault theFault;
std::terminate_handler previousTerminate = nullptr;

int suspendSignal() { return SIGRTMIN + 4; }

uint32_t codeOf(int signal, int sigCode) {
  switch (signal) {
    case SIGSEGV: case SIGBUS: return CODE_ACCESS_VIOLATION;
    case SIGILL: return sigCode == ILL_PRVOPC || sigCode == ILL_PRVREG ? 0xC0000096 : 0xC000001D;
    case SIGTRAP: return CODE_BREAKPOINT;
    case SIGABRT: return CODE_ABORT;
    case SIGFPE:
      switch (sigCode) {
        case FPE_INTDIV: return 0xC0000094;
        case FPE_INTOVF: return 0xC0000095;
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
  theFault.code = code;
  copyContext(static_cast<ucontext_t *>(context), &theFault.cpu);
  theFault.address = uintptr_t(theFault.cpu.rip);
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

}  // namespace

// Fault stacks come from a fixed pool: threads that must not touch the heap (the sound
// callback's) prepare theirs too.
void plat_prepareFaultStack() {
  constexpr int STACKS = 8;
  constexpr size_t STACK_SIZE = 128 * 1024;
  alignas(64) static char pool[STACKS][STACK_SIZE];
  static std::atomic<int> taken{0};
  thread_local bool prepared = false;
  if (prepared) return;
  int slot = taken++;
  if (slot >= STACKS) return;
  stack_t st{};
  st.ss_sp = pool[slot];
  st.ss_size = STACK_SIZE;
  prepared = sigaltstack(&st, nullptr) == 0;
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

// Parses /proc/self/maps with plain reads: no allocation, safe in a fault handler.
int plat_executableRanges(PlatRange *ranges, int max) {
  int fd = open("/proc/self/maps", O_RDONLY);
  if (fd < 0) return 0;
  int count = 0;
  char buffer[4096], line[512];
  size_t used = 0;
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    for (ssize_t i = 0; i < n; i++) {
      if (buffer[i] != '\n') {
        if (used < sizeof line - 1) line[used++] = buffer[i];
        continue;
      }
      line[used] = 0;
      used = 0;
      char *end;
      uintptr_t start = std::strtoull(line, &end, 16);
      uintptr_t stop = std::strtoull(end + 1, &end, 16);
      if (end[0] == ' ' && end[3] == 'x' && count < max) ranges[count++] = {start, stop};
    }
  }
  close(fd);
  return count;
}

bool plat_symbolAt(uintptr_t address, PlatModuleSymbol *out) {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void *>(address), &info) || !info.dli_fname) return false;
  const char *file = std::strrchr(info.dli_fname, '/');
  std::snprintf(out->module, sizeof out->module, "%s", file ? file + 1 : info.dli_fname);
  if (char *dot = std::strrchr(out->module, '.')) *dot = 0;
  out->base = uintptr_t(info.dli_fbase);
  std::snprintf(out->symbol, sizeof out->symbol, "%s", info.dli_sname ? info.dli_sname : "");
  out->symbolAddress = uintptr_t(info.dli_saddr);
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
