// The platform layer: the small set of operating-system services the libraries need, in their
// own vocabulary (a window whose messages are taken one at a time, a key query that answers
// "down now, or pressed since the last query", tick count, message boxes, global allocations
// from one reserved address region, private heaps, the executable's own path).
// Only this layer includes SDL2 or POSIX headers for these things.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- address region and global allocations ----

// Base of the one address region; every global allocation lies inside it. Reserved on first use;
// null when the address space cannot be reserved.
uint8_t *plat_regionBase();
// The base once the region is reserved (null before): what a 32-bit record pointer is added to.
extern uint8_t *plat_regionStart;
// Size of the reserved region in bytes (32-bit offsets address all of it).
size_t plat_regionSize();
// A fixed, zero-filled block carved from the region; null when the region is exhausted.
void *plat_globalAlloc(size_t size);
// A block as plat_globalAlloc's that, where it is a huge page or more, starts on a huge-page
// boundary and spans whole huge pages, so that it is committed 2 MB at a time where the system
// has huge pages: for a block that is filled whole at once, or that lives only a while, as each
// huge page touched stays committed, however little of it is used, until the block is released.
void *plat_globalAllocHuge(size_t size);
// Releases a block of plat_globalAlloc or plat_globalAllocHuge; returns null on success, the block
// on failure.
void *plat_globalFree(void *block);
// In AddressSanitizer builds, marks bytes of the region as not to be touched, or as usable
// again; nothing in other builds. The region's allocators keep what they have not handed out
// poisoned.
void plat_poisonRegion(const void *p, size_t n);
void plat_unpoisonRegion(const void *p, size_t n);

// ---- private growable heaps ----

struct PlatHeap;
PlatHeap *plat_heapCreate(size_t initialSize);
// Zero-filled block; null when out of memory.
void *plat_heapAlloc(PlatHeap *heap, size_t size);
// Non-zero on success.
int plat_heapFree(PlatHeap *heap, void *block);
// Releases every block and the heap; non-zero on success.
int plat_heapDestroy(PlatHeap *heap);

// ---- time ----

uint32_t plat_tickCount();  // milliseconds since an arbitrary start
// Sleeps; ends early when a stop signal has come (see plat_createWindow).
void plat_sleep(uint32_t milliseconds);

// ---- message boxes ----

// Shows a box with an OK button and waits for it. Without a display, or when the environment
// variable GLARN_MESSAGEBOX is "stderr", the title and text go to stderr instead.
void plat_messageBox(const char *title, const char *text);
// Tests record boxes instead of showing them; null restores the normal box.
using PlatMessageBoxHook = void (*)(const char *title, const char *text);
void plat_setMessageBoxHook(PlatMessageBoxHook hook);

// ---- keys ----

enum PlatKey { PLAT_KEY_SPACE = 0x20, PLAT_KEY_ESCAPE = 0x1B };
// Bit 0x8000: the key is down now; bit 1: it was pressed since the last query of this key.
int plat_keyState(int key);

// ---- the window ----

struct PlatWindow;

enum PlatMessageKind {
  PLAT_MSG_OTHER,     // any message the libraries do not handle
  PLAT_MSG_SIZE,      // a, b: new size of the frame the renderer draws into
  PLAT_MSG_ACTIVATE,  // a: 1 when the window was minimised or hidden, 0 when shown or restored
  PLAT_MSG_CLOSE,     // the user (or the window manager) asks to close the window
  PLAT_MSG_QUIT,      // posted by plat_postQuit
};
struct PlatMessage {
  int kind;
  int a, b;
};

// Creates the window, hidden, able to carry an OpenGL context. Null on failure, and without a
// display unless SDL_VIDEODRIVER names one of SDL's drivers that need none. From then on
// Ctrl+C (SIGINT) and SIGTERM ask to close the window: the next message taken is
// PLAT_MSG_CLOSE, ahead of any waiting, and sleeps end early; a second such signal ends the
// process at once.
PlatWindow *plat_createWindow(const char *title, int width, int height);
// The window's procedure: the messages that a call on the window produces itself (showing it
// gives its frame size and activation) are sent to it at once, before the call returns, as a
// window system sends them; without one they are queued for plat_peekMessage.
using PlatWindowProc = void (*)(const PlatMessage &message);
void plat_setWindowProc(PlatWindow *window, PlatWindowProc proc);
void plat_setWindowTitle(PlatWindow *window, const char *title);
// Shows the window with a frame of width x height pixels. Full screen takes the whole desktop
// without changing the display mode; the frame is then scaled to fit, with its aspect kept.
// While the window is shown the screen saver and monitor power-down are kept off.
void plat_showWindow(PlatWindow *window, int width, int height, int fullscreen);
// The size of the frame the renderer draws into (the window's client area as the renderer sees it).
void plat_frameSize(PlatWindow *window, int *width, int *height);
// Takes at most one message; returns 0 when the queue is empty.
int plat_peekMessage(PlatMessage *message);
void plat_postQuit();

// OpenGL on the window. The renderer draws straight into the window while the window is exactly
// the frame's size and has a depth buffer of 24 bits or more, else into an offscreen frame of the
// frame's size, which plat_glPresent scales onto the window before it swaps; each present chooses
// again for the next frame. Returns null when no context can be made.
void *plat_glCreateContext(PlatWindow *window, int colourBits, int depthBits, int stencilBits);
void plat_glDeleteContext(void *context);
void plat_glPresent(PlatWindow *window);
// Presenting stops waiting for the display's next refresh (wait 0), for frames that should follow
// each other as fast as they are drawn, and then waits again as it did before (wait 1). A window
// without a context is left as it is.
void plat_glWaitForRefresh(PlatWindow *window, int wait);
void *plat_glProcAddress(const char *name);
// Frames presented on the window so far.
unsigned plat_framesPresented(PlatWindow *window);

// ---- sound libraries ----

// Quiets the notices that the sound host's libraries (ALSA, JACK) print on stderr while the host
// looks for devices; errors still reach the caller through the host's results. Call before the
// host starts.
void plat_quietSoundLibraries();

// ---- the executable ----

// Full path of the running executable; empty on failure.
const char *plat_executablePath();

// ---- files ----

// The whole file at path, mapped for reading, and its size; null when it cannot be opened or
// mapped (an empty file too). The bytes stay valid until plat_unmapFile.
const uint8_t *plat_mapFile(const char *path, size_t *size);
void plat_unmapFile(const uint8_t *bytes, size_t size);

// ---- loadable modules ----

struct PlatModule;
// Loads the module at this path and binds all its references at once. The path is used as it
// stands: a path with a folder is never looked up on the library search path. Null on failure,
// with the reason in plat_moduleError().
PlatModule *plat_moduleLoad(const char *path);
// The address of an exported name; null when the module has none of that name.
void *plat_moduleSymbol(PlatModule *module, const char *name);
void plat_moduleFree(PlatModule *module);
// Why the last load or look-up failed, as the system reports it.
const char *plat_moduleError();

// ---- fault handling and thread suspension ----
//
// What the crash reporter needs of the operating system: the faults of a thread delivered as an
// exception code with the processor state, on a stack of their own; threads stopped where they
// stand; memory read without faulting; the executable mappings and the loaded modules.

// Processor state at a fault, in the layout of neither system: registers of the processor the
// code runs on (x86-64; the low halves on 32-bit x86), and the saved floating-point area.
struct PlatCpuContext {
  uint64_t rax, rbx, rcx, rdx, rsi, rdi, rbp, rsp, r8, r9, r10, r11, r12, r13, r14, r15;
  uint64_t rip, flags;
  uint16_t cs, ds, es, fs, gs, ss;
  uint16_t fpuStatus;     // x87 status word; TOP is bits 11 to 13
  uint8_t st[8][16];      // x87 stack registers ST(0) to ST(7), 10 bytes each, mantissa first
  uint8_t xmm[16][16];    // SSE registers
  int xmmCount;           // 16 on x86-64, 8 on 32-bit x86, 0 when the area was not saved
};

struct PlatFault {
  uint32_t code;          // exception code: 0xC0000005 access violation, 0xC0000094 integer
                          // division by zero, 0xE06D7363 uncaught C++ exception, ...
  uintptr_t address;      // the faulting instruction
  PlatCpuContext cpu;
  const char *detail;     // the uncaught exception's type and text, or null
};

// Runs on the faulting thread, on an alternate signal stack; it must not return.
using PlatFaultHandler = void (*)(PlatFault *fault);

// Installs handler for the fault signals and for uncaught C++ exceptions, on an alternate stack
// for the calling thread (each registered thread calls plat_prepareFaultStack).
void plat_installFaultHandler(PlatFaultHandler handler);
// From now on a fault ends the process at once with status 255 (the handler's first step: a
// fault inside it never loops); a fault on another thread while the handler runs waits.
void plat_faultEndsProcess();
// Removes the handler: faults and uncaught exceptions are the system's again.
void plat_removeFaultHandler();
// Gives the calling thread an alternate stack for faults (one per thread, kept to its end).
void plat_prepareFaultStack();

// The calling thread's system-wide id.
uint32_t plat_threadId();
// Stops thread id where it stands until the process ends; 0 on failure.
int plat_suspendThread(uint32_t id);

// Reads size bytes at address without faulting; returns whether all of them could be read.
bool plat_readMemory(void *destination, uintptr_t address, size_t size);

// The executable mappings of the process, read afresh; returns how many were stored.
struct PlatRange {
  uintptr_t start, end;
};
int plat_executableRanges(PlatRange *ranges, int max);

// The module holding address and the nearest symbol at or below it from the module's own
// symbols: name without its path and extension, base, symbol (or empty) and its address.
struct PlatModuleSymbol {
  char module[128];
  uintptr_t base;
  char symbol[160];
  uintptr_t symbolAddress;
};
bool plat_symbolAt(uintptr_t address, PlatModuleSymbol *out);

// The system's name and version as one line, e.g. "Linux 6.1.0 (Debian GNU/Linux 12) [#1 SMP]".
void plat_systemVersion(char *out, size_t size);

// The load address of the executable's image: what the embedded symbol table is relative to.
uintptr_t plat_imageBase();

// Runs program with argument and writes input (length bytes) to its standard input; returns its
// exit status, or -1 when it could not be run. Safe in a fault handler: no allocation.
int plat_runWithInput(const char *program, const char *argument, const char *input, size_t length);
// Whether a display is available for a window of our own (not when GLARN_MESSAGEBOX is "stderr").
bool plat_hasDisplay();
// Whether path names a file this process may run.
bool plat_isExecutableFile(const char *path);
// Writes length bytes to a file descriptor (2: stderr), or to the file at path, replacing it;
// false on failure. Safe in a fault handler.
bool plat_writeFd(int fd, const char *data, size_t length);
bool plat_writeFile(const char *path, const char *data, size_t length);
// Ends the process at once: no exit handlers, no flushing.
[[noreturn]] void plat_exitNow(int status);
