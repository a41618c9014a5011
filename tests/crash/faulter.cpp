// A program that faults on purpose, for the crash reporter's tests:
//   crash_faulter null|divide|illegal|throw|abort|breakpoint|overflow|jump|edge|thread|both|heap|second
// It registers its main thread and a second thread, "Sound Thread", then faults three calls deep.
// "crash_faulter second" installs a handler that faults itself as the reporter's handler could:
// after its first step. "jump" calls address 0; "edge" runs into an illegal instruction at the
// end of the last readable page, so that the code window is only partly readable.
#include <sys/mman.h>

#include <atomic>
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

__attribute__((noinline)) void crash_fault(const char *kind) {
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

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  if (!std::strcmp(argv[1], "second")) {
    plat_installFaultHandler([](PlatFault *) {
      plat_faultEndsProcess();
      *static_cast<volatile int *>(nullptr) = 2;
    });
    crash_level1("null");
    return 0;
  }
  disasm_init();
  // The second thread shows that it runs by adding a byte to "alive" next to the program every
  // 10 ms; with "thread" it is the one that faults, with "both" it faults with the main thread.
  std::string alive = plat_executablePath();
  alive = alive.substr(0, alive.rfind('/') + 1) + "alive";
  bool soundFaults = !std::strcmp(argv[1], "thread"), both = !std::strcmp(argv[1], "both");
  std::atomic<bool> go{false};
  std::atomic<bool> registered{false};
  std::thread sound([&] {
    disasm_addThread("Sound Thread");
    registered = true;
    if (both)
      while (!go) {
      }
    if (soundFaults || both) crash_level1("null");
    for (;;) {
      if (FILE *f = std::fopen(alive.c_str(), "ab")) std::fputc('.', f), std::fclose(f);
      plat_sleep(10);
    }
  });
  while (!registered) plat_sleep(1);
  if (soundFaults) {
    for (;;) plat_sleep(1000);
  }
  go = true;
  crash_level1(both ? "null" : argv[1]);
  sound.detach();
  return 0;
}
