// A program that faults on purpose, for the crash reporter's tests:
//   crash_faulter KIND
// It registers its main thread and a second thread, "Sound Thread", then faults three calls deep
// in the way KIND says: null, divide, illegal, throw, abort, breakpoint, overflow, jump, edge,
// heap, privileged (hlt), quotient and quotient-memory (INT_MIN / -1, the divisor in a register or
// in memory), strlen (the C library's strlen reads unmapped memory); thread (the second thread faults), both (both threads at once), loader (the main
// thread faults while the second thread is stopped inside dlopen, holding the loader's lock),
// stray-overflow (a thread that never registered overflows its stack), ended (a registered thread
// ends without deregistering, and another one registers after it); second installs a handler
// that faults itself as the reporter's handler could, after its first step, and stall one that
// never ends, with a deadline of one second. "jump" calls address 0; "edge" runs into an illegal
// instruction at the end of the last readable page, so that the code window is only partly
// readable. The second thread runs on a stack of the program's own
// with readable memory right above it that holds return addresses into main: a walk of its
// call stack that went past the stack's end would name main.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/system.h"
#include "platform/platform.h"

volatile int zero = 0;
volatile int sink;

// "heap": the faulting thread's heap calls from the fault on are reported on stderr, as the
// crash handler must make none.
extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t count, size_t size);
extern "C" void *__libc_realloc(void *block, size_t size);
thread_local bool watchHeap = false;
void heapCall() {
  static const char message[] = "heap call in the crash handler\n";
  if (watchHeap) plat_writeFd(2, message, sizeof message - 1);
}
extern "C" void *malloc(size_t size) {
  heapCall();
  return __libc_malloc(size);
}
extern "C" void *calloc(size_t count, size_t size) {
  heapCall();
  return __libc_calloc(count, size);
}
extern "C" void *realloc(void *block, size_t size) {
  heapCall();
  return __libc_realloc(block, size);
}

// Recurses until the stack runs out.
__attribute__((noinline)) int crash_recurse(int depth) {
  volatile char frame[256];
  frame[0] = char(depth);
  return depth == zero - 1 ? 0 : crash_recurse(depth + 1) + frame[0];
}

volatile int minusOne = -1, smallest = INT_MIN;

__attribute__((noinline)) void crash_fault(const char *kind) {
  if (!std::strcmp(kind, "privileged")) asm volatile("hlt");
  if (!std::strcmp(kind, "strlen")) sink = int(std::strlen(reinterpret_cast<const char *>(uintptr_t(minusOne) & 0xFFF0)));
  if (!std::strcmp(kind, "quotient")) sink = smallest / minusOne;
  if (!std::strcmp(kind, "quotient-memory")) {
    int quotient = INT_MIN;
    asm volatile("cltd\n\tidivl %1" : "+a"(quotient) : "m"(minusOne) : "edx");
    sink = quotient;
  }
  if (!std::strcmp(kind, "heap")) watchHeap = true;
  if (!std::strcmp(kind, "null") || watchHeap) *static_cast<volatile int *>(nullptr) = 1;
  if (!std::strcmp(kind, "divide")) sink = 100 / zero;
  if (!std::strcmp(kind, "illegal")) __builtin_trap();
  if (!std::strcmp(kind, "throw")) throw std::runtime_error("the test's own exception");
  if (!std::strcmp(kind, "abort")) std::abort();
  if (!std::strcmp(kind, "breakpoint")) asm volatile("int3");
  if (!std::strcmp(kind, "overflow")) sink = crash_recurse(0);
  if (!std::strcmp(kind, "jump")) {
    void (*volatile nowhere)() = nullptr;
    nowhere();
  }
  if (!std::strcmp(kind, "edge")) {
    auto *pages = static_cast<uint8_t *>(
        mmap(nullptr, 8192, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    munmap(pages + 4096, 4096);
    std::memset(pages, 0x90, 4096);
    pages[4094] = 0x0F, pages[4095] = 0x0B;  // ud2
    reinterpret_cast<void (*)()>(pages + 4000)();
  }
  asm volatile("" ::: "memory");
}

__attribute__((noinline)) void crash_level2(const char *kind) {
  crash_fault(kind);
  asm volatile("" ::: "memory");
}

__attribute__((noinline)) void crash_level1(const char *kind) {
  crash_level2(kind);
  asm volatile("" ::: "memory");
}

// A return address into main, kept by the call that main makes first.
uintptr_t returnIntoMain;
__attribute__((noinline)) void noteReturnIntoMain() {
  returnIntoMain = uintptr_t(__builtin_return_address(0));
  asm volatile("" ::: "memory");
}

struct Second {
  const char *kind;
  std::atomic<bool> go{false}, registered{false};
  std::string alive;
} second;

// The second thread shows that it runs by adding a byte to "alive" next to the program every
// 10 ms; with "thread" it is the one that faults, with "both" it faults with the main thread.
void *secondThread(void *) {
  disasm_addThread("Sound Thread");
  second.registered = true;
  bool both = !std::strcmp(second.kind, "both");
  if (both)
    while (!second.go) {
    }
  if (both || !std::strcmp(second.kind, "thread")) crash_level1("null");
  if (!std::strcmp(second.kind, "loader")) dlopen(LOADER_MODULE, RTLD_NOW);
  for (;;) {
    if (FILE *f = std::fopen(second.alive.c_str(), "ab")) std::fputc('.', f), std::fclose(f);
    plat_sleep(10);
  }
}

// The second thread's stack, and a page of return addresses into main right above it, in a
// mapping of its own as a library's would be.
void startSecondThread() {
  constexpr size_t STACK = 1 << 20;
  auto *stack = static_cast<uint8_t *>(
      mmap(nullptr, STACK + 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  int bait = memfd_create("bait", 0);
  if (stack == MAP_FAILED || bait < 0 || ftruncate(bait, 4096) != 0) std::abort();
  auto *above = static_cast<uintptr_t *>(
      mmap(stack + STACK, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, bait, 0));
  if (above == MAP_FAILED) std::abort();
  for (size_t i = 0; i < 4096 / sizeof(uintptr_t); i++) above[i] = returnIntoMain;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, stack, STACK);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, secondThread, nullptr) != 0) std::abort();
  while (!second.registered) plat_sleep(1);
}

int main(int argc, char **argv) {
  noteReturnIntoMain();
  if (argc != 2) return 2;
  const char *kind = argv[1];
  if (!std::strcmp(kind, "second")) {
    plat_installFaultHandler([](PlatFault *) {
      plat_faultEndsProcess();
      *static_cast<volatile int *>(nullptr) = 2;
    });
    crash_level1("null");
    return 0;
  }
  if (!std::strcmp(kind, "stall")) {
    plat_installFaultHandler([](PlatFault *) {
      plat_faultEndsProcess();
      plat_faultDeadline(1, [] {
        static const char message[] = "the handler's deadline passed\n";
        plat_writeFd(2, message, sizeof message - 1);
      });
      for (;;) {
      }
    });
    crash_level1("null");
    return 0;
  }
  disasm_init();
  std::string alive = plat_executablePath();
  second.alive = alive.substr(0, alive.rfind('/') + 1) + "alive";
  second.kind = kind;
  // The loader's lock is held once the module's constructor has written to the pipe.
  int loading[2];
  if (pipe(loading) != 0) return 1;
  setenv("CRASH_LOADER_PIPE", std::to_string(loading[1]).c_str(), 1);
  startSecondThread();
  if (!std::strcmp(kind, "thread"))
    for (;;) plat_sleep(1000);
  if (!std::strcmp(kind, "loader")) {
    char byte;
    if (read(loading[0], &byte, 1) != 1) return 1;
  }
  if (!std::strcmp(kind, "stray-overflow")) {
    std::thread([] { sink = crash_recurse(0); }).join();
  }
  if (!std::strcmp(kind, "ended")) {
    std::thread([] { disasm_addThread("Ended thread"); }).join();
    std::thread late([] {
      disasm_addThread("Late thread");
      for (;;) plat_sleep(1000);
    });
    late.detach();
    plat_sleep(50);
  }
  second.go = true;
  bool plainFault = !std::strcmp(kind, "both") || !std::strcmp(kind, "ended") || !std::strcmp(kind, "loader");
  crash_level1(plainFault ? "null" : kind);
  return 0;
}
