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
// Reserves the region (once) and checks that `room` more bytes of address space can still be
// mapped beside it, for what others map into the process (a graphics driver, the sound output,
// their threads); false when either cannot be had.
bool plat_reserveRegion(size_t room);
// The process's limit on its address space in bytes (ulimit -v), or 0 when it has none.
size_t plat_addressSpaceLimit();
// The number of processors online.
int plat_processorCount();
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
  PLAT_MSG_PAINT,        // the window is to be drawn again (see plat_placeWindow)
  PLAT_MSG_ACTIVATEAPP,  // a: 1 when the window got the keyboard focus, 0 when it lost it
  PLAT_MSG_MOVE,         // the window was moved
  PLAT_MSG_MOUSEMOVE,    // a: the buttons held (PLAT_BUTTON_*), b: the pointer (PLAT_POSITION)
  PLAT_MSG_LBUTTONDOWN,  // the left button went down; a and b as for PLAT_MSG_MOUSEMOVE
};
// The pointer's position in the window's client area, as a pointer message carries it: x in the
// low 16 bits, y in the high 16 bits.
constexpr int PLAT_POSITION(int x, int y) { return int((uint32_t(x) & 0xFFFF) | (uint32_t(y) << 16)); }
enum PlatButton { PLAT_BUTTON_LEFT = 1 };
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
PlatWindowProc plat_windowProc(PlatWindow *window);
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

// ---- the window as a small software-drawn panel (the start menu) ----
//
// What a window drawn in software over the desktop needs: placement anywhere on the screen
// without a frame, the pointer, a snapshot of the screen, a 32-bit bitmap copied into the window
// and, where the display has it, a window shape. The bitmaps are B, G, R, A bytes a pixel.

// Without a frame or caption (1), or with the frame the window was made with (0).
void plat_setWindowPopup(PlatWindow *window, int popup);
// Shows the window at x, y on the screen with a client area of width x height. Topmost keeps it
// above the other windows and gives it the keyboard focus. From then on, while it is shown, the
// window is repainted continuously: plat_waitMessage gives it a paint message whenever no other
// message is waiting (at most once every 10 ms).
void plat_placeWindow(PlatWindow *window, int x, int y, int width, int height, int topmost);
// Moves the window, keeping its size; nothing when it is already there.
void plat_moveWindow(PlatWindow *window, int x, int y);
enum PlatShowState { PLAT_SHOW_HIDDEN, PLAT_SHOW_MINIMISED, PLAT_SHOW_RESTORED };
// Hidden, the window is no longer kept above the others nor repainted.
void plat_setShowState(PlatWindow *window, int state);
// The next message as plat_peekMessage takes it, waiting for one when none is there.
void plat_waitMessage(PlatMessage *message);
// The pointer on the screen, and a screen point in the window's client coordinates. Returns the
// buttons held now (PLAT_BUTTON_*), which may be ahead of the pointer messages still waiting.
int plat_cursorPosition(int *x, int *y);
void plat_screenToClient(PlatWindow *window, int *x, int *y);
// The size of the screen the window is on; 0 x 0 when it cannot be had.
void plat_screenSize(PlatWindow *window, int *width, int *height);
// The screen's rectangle at x, y of width x height into pixels (rows top first, width x 4 bytes a
// row, alpha 255); what lies outside the screen is black. False, leaving pixels as they were, when
// the screen cannot be read.
bool plat_snapshotScreen(PlatWindow *window, int x, int y, int width, int height, uint8_t *pixels);
// Copies a bitmap of width x height into the window's client area at 0, 0; rows bottom first when
// bottomUp is set. False when the window cannot be drawn into so.
bool plat_showBitmap(PlatWindow *window, const uint8_t *pixels, int width, int height, int bottomUp);
// Where the display has window shapes, only the pixels whose mask byte is not 0 (width x height
// bytes, rows top first) remain of the window, on the screen and for the pointer; a null mask
// gives the window its whole rectangle again. False when the display has no shapes.
bool plat_setWindowShape(PlatWindow *window, const uint8_t *mask, int width, int height);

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

// ---- drawing without a display ----
//
// For a recording of the show. Once plat_useOffscreen has succeeded, plat_createWindow makes no
// window but a frame of its size, drawn in an OpenGL context of its own that needs no display
// (EGL on Mesa's surfaceless platform, else on EGL's default display), and the window and OpenGL
// calls above act on that frame: presenting hands it to the client. The tick count and sleeps
// follow the client's clock, so that the show's time passes as its frames are made, however long
// they take to draw. Stop signals still become close messages.
struct PlatOffscreenClient {
  void (*present)(void *user);                       // a frame is finished
  uint32_t (*tickCount)(void *user);                 // what plat_tickCount answers
  void (*sleep)(void *user, uint32_t milliseconds);  // what plat_sleep does
  void (*close)(void *user);                         // the context goes: no frame follows
  void *user;
};
// Makes the context; false, with the reason in plat_offscreenError(), when none can be made.
bool plat_useOffscreen(const PlatOffscreenClient *client);
const char *plat_offscreenError();
// The frame last finished, scaled to width x height with the window's filtering (linear), as rows
// of B, G, R, A bytes from the top row down.
void plat_offscreenRead(int width, int height, uint8_t *pixels);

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
// Gives the calling thread an alternate stack for faults when it has none (every thread that
// pthread_create starts gets one at its start).
void plat_prepareFaultStack();
// Calls call(argument) on the calling thread when it ends; one per thread, a later call replaces
// it, and a null call removes it.
void plat_atThreadEnd(void (*call)(void *), void *argument);
// Arms a deadline for the fault handler running on the calling thread: when it has not ended the
// process within seconds, expired runs on that thread and the process ends with status 255.
// Zero seconds disarms it.
void plat_faultDeadline(unsigned seconds, void (*expired)());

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
// The mapping that holds address (a thread's stack, for one), read afresh; false when none does.
bool plat_mappingAt(uintptr_t address, PlatRange *out);

// The module holding address and the nearest symbol at or below it from the module's exported
// symbols: name without its path and extension, base, symbol (or empty) and its address. Reads
// the modules' images without the loader's lock: safe while a stopped thread holds it.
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
