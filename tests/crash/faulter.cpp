// A program that faults on purpose, for the crash reporter's tests:
//   crash_faulter null|divide|illegal|throw|abort|breakpoint
// It registers its main thread and a second thread, "Sound Thread", then faults three calls deep.
// "crash_faulter second" installs a handler that faults itself once the handler is removed.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "core/system.h"
#include "platform/platform.h"

volatile int zero = 0;
volatile int sink;

__attribute__((noinline)) void crash_fault(const char *kind) {
  if (!std::strcmp(kind, "null")) *static_cast<volatile int *>(nullptr) = 1;
  if (!std::strcmp(kind, "divide")) sink = 100 / zero;
  if (!std::strcmp(kind, "illegal")) __builtin_trap();
  if (!std::strcmp(kind, "throw")) throw std::runtime_error("the test's own exception");
  if (!std::strcmp(kind, "abort")) std::abort();
  if (!std::strcmp(kind, "breakpoint")) asm volatile("int3");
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
      plat_removeFaultHandler();
      *static_cast<volatile int *>(nullptr) = 2;
    });
    crash_level1("null");
    return 0;
  }
  disasm_init();
  std::atomic<bool> registered{false};
  std::thread sound([&] {
    disasm_addThread("Sound Thread");
    registered = true;
    for (;;) plat_sleep(1000);
  });
  while (!registered) plat_sleep(1);
  crash_level1(argv[1]);
  sound.detach();
  return 0;
}
