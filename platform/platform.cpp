// The platform layer over SDL2 and POSIX.
#include "platform/platform.h"
#include "platform/offscreen.h"
#include "platform/sdlwindow.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

// ---- address region and global allocations ----
//
// One large reservation without access rights; blocks are carved from it by bumping an offset
// and made readable and writable as they are handed out, so that their pages are fresh zero pages
// committed only when touched. A released block gives its pages back; when it is the newest block,
// its address space is handed out again. On 64-bit targets the reservation spans all 4 GiB that a
// 32-bit offset can reach, so that a bad offset read from a file faults inside it instead of
// reaching other memory. The reservation starts on a huge-page boundary, and blocks of a huge
// page or more ask for huge pages, where the system has them: filling a fresh block then takes a
// page fault per 2 MB instead of per 4 KB where whole huge pages of it lie on huge-page
// boundaries. Blocks that are filled whole at once or live only a while are carved to span whole
// huge pages from a boundary; the others are not, as a huge page commits all of its 2 MB however
// little of it is touched. In AddressSanitizer builds the bytes past each block's requested size
// are poisoned, so a read past a block is reported even where its page would allow it.

uint8_t *plat_regionStart = nullptr;

namespace {

constexpr size_t REGION_SIZE = sizeof(void *) > 4 ? size_t(0xFFFFFFFF) + 1 : size_t(1) << 30;
constexpr size_t PAGE = 4096, HUGE_PAGE = size_t(2) << 20;

struct RegionBlock {
  size_t offset, size;
};

std::mutex regionLock;
size_t regionTop = PAGE;  // offset 0 stands for null, so the first page is never handed out
std::vector<RegionBlock> regionBlocks;

size_t pageRound(size_t n) { return (n + PAGE - 1) & ~(PAGE - 1); }
size_t hugePageRound(size_t n) { return (n + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1); }

// False when the address space cannot be had (a limit on it, for example): every allocation
// then fails, and its caller reports it.
bool reserveRegion() {
  if (plat_regionStart) return true;
  void *p = mmap(nullptr, REGION_SIZE + HUGE_PAGE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  plat_regionStart = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(p) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1));
  return true;
}

void *carveBlock(size_t size, bool wholeHugePages) {
  std::lock_guard<std::mutex> guard(regionLock);
  if (!reserveRegion()) return nullptr;
  if (size > REGION_SIZE) return nullptr;
  size_t bytes = pageRound(std::max<size_t>(size, 1)), offset = regionTop;
  bool huge = bytes >= HUGE_PAGE;
  if (huge && wholeHugePages) bytes = hugePageRound(bytes), offset = hugePageRound(offset);
  if (offset > REGION_SIZE || bytes > REGION_SIZE - offset) return nullptr;
  uint8_t *block = plat_regionStart + offset;
  if (mprotect(block, bytes, PROT_READ | PROT_WRITE) != 0) return nullptr;
  if (huge) madvise(block, bytes, MADV_HUGEPAGE);
  regionBlocks.push_back({offset, bytes});
  regionTop = offset + bytes;
  plat_unpoisonRegion(block, size);
  plat_poisonRegion(block + size, bytes - size);
  return block;
}

}  // namespace

uint8_t *plat_regionBase() {
  std::lock_guard<std::mutex> guard(regionLock);
  reserveRegion();
  return plat_regionStart;
}

size_t plat_regionSize() { return REGION_SIZE; }

// The room is mapped without access rights and given back at once: what counts is that the
// address space is there, under whatever limit the process has.
bool plat_reserveRegion(size_t room) {
  {
    std::lock_guard<std::mutex> guard(regionLock);
    if (!reserveRegion()) return false;
  }
  if (!room) return true;
  void *p = mmap(nullptr, room, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  munmap(p, room);
  return true;
}

size_t plat_addressSpaceLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return size_t(limit.rlim_cur);
}

int plat_processorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? int(n) : 1;
}

void *plat_globalAlloc(size_t size) { return carveBlock(size, false); }
void *plat_globalAllocHuge(size_t size) { return carveBlock(size, true); }

void *plat_globalFree(void *block) {
  std::lock_guard<std::mutex> guard(regionLock);
  if (!plat_regionStart) return block;
  size_t offset = static_cast<uint8_t *>(block) - plat_regionStart;
  auto it = std::find_if(regionBlocks.begin(), regionBlocks.end(),
                         [offset](const RegionBlock &b) { return b.offset == offset; });
  if (it == regionBlocks.end()) return block;
  plat_unpoisonRegion(block, it->size);
  madvise(block, it->size, MADV_DONTNEED);
  mprotect(block, it->size, PROT_NONE);
  regionBlocks.erase(it);
  // Blocks are kept in address order, so the newest block is the last.
  regionTop = regionBlocks.empty() ? PAGE : regionBlocks.back().offset + regionBlocks.back().size;
  return nullptr;
}

#if defined(__SANITIZE_ADDRESS__)
#define GLARN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GLARN_ASAN 1
#endif
#endif

#ifdef GLARN_ASAN
#include <sanitizer/asan_interface.h>
void plat_poisonRegion(const void *p, size_t n) { ASAN_POISON_MEMORY_REGION(p, n); }
void plat_unpoisonRegion(const void *p, size_t n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }
#else
void plat_poisonRegion(const void *, size_t) {}
void plat_unpoisonRegion(const void *, size_t) {}
#endif

// ---- private growable heaps ----
//
// Every block carries a header linking it into its heap, so that destroying the heap releases
// whatever is still allocated.

struct PlatHeapBlock {
  PlatHeapBlock *prev, *next;
};

struct PlatHeap {
  std::mutex lock;
  PlatHeapBlock head{&head, &head};
};

namespace {
constexpr size_t HEAP_HEADER = 16;  // keeps blocks 16-byte aligned on every target
static_assert(sizeof(PlatHeapBlock) <= HEAP_HEADER);
}  // namespace

PlatHeap *plat_heapCreate(size_t) { return new PlatHeap; }

void *plat_heapAlloc(PlatHeap *heap, size_t size) {
  if (!heap) return nullptr;
  auto *raw = static_cast<uint8_t *>(std::calloc(1, HEAP_HEADER + size));
  if (!raw) return nullptr;
  auto *b = reinterpret_cast<PlatHeapBlock *>(raw);
  std::lock_guard<std::mutex> guard(heap->lock);
  b->next = heap->head.next;
  b->prev = &heap->head;
  heap->head.next->prev = b;
  heap->head.next = b;
  return raw + HEAP_HEADER;
}

int plat_heapFree(PlatHeap *heap, void *block) {
  if (!heap || !block) return 0;
  auto *b = reinterpret_cast<PlatHeapBlock *>(static_cast<uint8_t *>(block) - HEAP_HEADER);
  std::lock_guard<std::mutex> guard(heap->lock);
  b->prev->next = b->next;
  b->next->prev = b->prev;
  std::free(b);
  return 1;
}

int plat_heapDestroy(PlatHeap *heap) {
  if (!heap) return 0;
  for (PlatHeapBlock *b = heap->head.next; b != &heap->head;) {
    PlatHeapBlock *next = b->next;
    std::free(b);
    b = next;
  }
  delete heap;
  return 1;
}

// ---- time ----

uint32_t plat_tickCount() {
  if (offscreen_active()) return offscreen_tickCount();
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint32_t(uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000);
}

// Set by a stop signal; taken back by the close message it becomes.
static std::atomic<bool> stopRequested{false};

// In slices, so that a stop signal ends the sleep soon even when another thread took it.
void plat_sleep(uint32_t milliseconds) {
  if (offscreen_active()) return offscreen_sleep(milliseconds);
  constexpr uint32_t SLICE = 10;
  uint32_t start = plat_tickCount();
  for (uint32_t slept = 0; slept < milliseconds && !stopRequested; slept = plat_tickCount() - start) {
    uint32_t n = std::min(milliseconds - slept, SLICE);
    timespec t{0, long(n) * 1000000L};
    nanosleep(&t, nullptr);
  }
}

// ---- message boxes ----

static PlatMessageBoxHook messageBoxHook = nullptr;

void plat_setMessageBoxHook(PlatMessageBoxHook hook) { messageBoxHook = hook; }

void plat_messageBox(const char *title, const char *text) {
  if (messageBoxHook) {
    messageBoxHook(title, text);
    return;
  }
  const char *mode = std::getenv("GLARN_MESSAGEBOX");
  bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
  if (display && !(mode && std::strcmp(mode, "stderr") == 0) &&
      SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr) == 0)
    return;
  std::fprintf(stderr, "%s: %s", title, text);
  if (!*text || text[std::strlen(text) - 1] != '\n') std::fputc('\n', stderr);
}

// ---- keys ----
//
// The key state comes from SDL's keyboard state and an event watch that remembers every press,
// so it is current even though the video system takes only one window message per frame.

static bool keyPressed[SDL_NUM_SCANCODES];

static SDL_Scancode scancodeOf(int key) {
  switch (key) {
    case PLAT_KEY_SPACE: return SDL_SCANCODE_SPACE;
    case PLAT_KEY_ESCAPE: return SDL_SCANCODE_ESCAPE;
    default: return SDL_SCANCODE_UNKNOWN;
  }
}

static int watchKeys(void *, SDL_Event *event) {
  if (event->type == SDL_KEYDOWN) keyPressed[event->key.keysym.scancode] = true;
  return 0;
}

int plat_keyState(int key) {
  SDL_Scancode code = scancodeOf(key);
  if (code == SDL_SCANCODE_UNKNOWN) return 0;
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_PumpEvents();
  int state = SDL_GetKeyboardState(nullptr)[code] ? 0x8000 : 0;
  if (keyPressed[code]) state |= 1;
  keyPressed[code] = false;
  return state;
}

// ---- the window ----

struct PlatWindow {
  SDL_Window *window;
  int frameWidth, frameHeight;
  unsigned presented;
  PlatWindowProc proc;
  void *context;
  // The renderer draws into the window itself while the window is the frame's size and deep
  // enough, else into the offscreen frame, which is then scaled onto the window.
  GLuint frameBuffer, colourBuffer, depthBuffer;
  int windowDepthBits;
  bool direct;
  bool noRefreshWait;
  int swapInterval;  // the swap interval before presenting stopped waiting
};

namespace {

std::deque<PlatMessage> posted;
PlatWindow *theWindow = nullptr;

// Frame buffer objects are not part of OpenGL 1.1; their entry points come from the driver.
struct FrameBufferCalls {
  void(APIENTRY *genFramebuffers)(GLsizei, GLuint *);
  void(APIENTRY *deleteFramebuffers)(GLsizei, const GLuint *);
  void(APIENTRY *bindFramebuffer)(GLenum, GLuint);
  void(APIENTRY *genRenderbuffers)(GLsizei, GLuint *);
  void(APIENTRY *deleteRenderbuffers)(GLsizei, const GLuint *);
  void(APIENTRY *bindRenderbuffer)(GLenum, GLuint);
  void(APIENTRY *renderbufferStorage)(GLenum, GLenum, GLsizei, GLsizei);
  void(APIENTRY *framebufferRenderbuffer)(GLenum, GLenum, GLenum, GLuint);
  GLenum(APIENTRY *checkFramebufferStatus)(GLenum);
  void(APIENTRY *blitFramebuffer)(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum);
};
FrameBufferCalls fb;

template <class F>
bool load(F &f, const char *name) {
  f = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
  return f != nullptr;
}

bool loadFrameBufferCalls() {
  return load(fb.genFramebuffers, "glGenFramebuffers") && load(fb.deleteFramebuffers, "glDeleteFramebuffers") &&
         load(fb.bindFramebuffer, "glBindFramebuffer") && load(fb.genRenderbuffers, "glGenRenderbuffers") &&
         load(fb.deleteRenderbuffers, "glDeleteRenderbuffers") && load(fb.bindRenderbuffer, "glBindRenderbuffer") &&
         load(fb.renderbufferStorage, "glRenderbufferStorage") &&
         load(fb.framebufferRenderbuffer, "glFramebufferRenderbuffer") &&
         load(fb.checkFramebufferStatus, "glCheckFramebufferStatus") && load(fb.blitFramebuffer, "glBlitFramebuffer");
}

constexpr GLenum FRAMEBUFFER = 0x8D40, READ_FRAMEBUFFER = 0x8CA8, DRAW_FRAMEBUFFER = 0x8CA9,
                 RENDERBUFFER = 0x8D41, COLOR_ATTACHMENT0 = 0x8CE0, DEPTH_ATTACHMENT = 0x8D00,
                 DEPTH_STENCIL_ATTACHMENT = 0x821A, FRAMEBUFFER_COMPLETE = 0x8CD5, DEPTH24_STENCIL8 = 0x88F0;

// Builds the offscreen frame: colour and depth, the depth buffer as deep as asked when the
// driver has it, else 24 bits with stencil.
bool makeFrame(PlatWindow *w, int depthBits) {
  fb.genFramebuffers(1, &w->frameBuffer);
  fb.bindFramebuffer(FRAMEBUFFER, w->frameBuffer);
  fb.genRenderbuffers(1, &w->colourBuffer);
  fb.bindRenderbuffer(RENDERBUFFER, w->colourBuffer);
  fb.renderbufferStorage(RENDERBUFFER, GL_RGBA8, w->frameWidth, w->frameHeight);
  fb.framebufferRenderbuffer(FRAMEBUFFER, COLOR_ATTACHMENT0, RENDERBUFFER, w->colourBuffer);
  fb.genRenderbuffers(1, &w->depthBuffer);
  fb.bindRenderbuffer(RENDERBUFFER, w->depthBuffer);
  if (depthBits >= 32) {
    fb.renderbufferStorage(RENDERBUFFER, GL_DEPTH_COMPONENT32, w->frameWidth, w->frameHeight);
    fb.framebufferRenderbuffer(FRAMEBUFFER, DEPTH_ATTACHMENT, RENDERBUFFER, w->depthBuffer);
    if (glGetError() == GL_NO_ERROR && fb.checkFramebufferStatus(FRAMEBUFFER) == FRAMEBUFFER_COMPLETE) return true;
    fb.framebufferRenderbuffer(FRAMEBUFFER, DEPTH_ATTACHMENT, RENDERBUFFER, 0);
  }
  fb.renderbufferStorage(RENDERBUFFER, DEPTH24_STENCIL8, w->frameWidth, w->frameHeight);
  fb.framebufferRenderbuffer(FRAMEBUFFER, DEPTH_STENCIL_ATTACHMENT, RENDERBUFFER, w->depthBuffer);
  return fb.checkFramebufferStatus(FRAMEBUFFER) == FRAMEBUFFER_COMPLETE;
}

}  // namespace

// SDL's own handlers would turn the signal into a quit event seen only when the queue reaches it,
// and leave sleeps running. The handler only raises the flag; it is installed for one signal, so
// that a second one ends the process.
static void stopSignal(int) { stopRequested = true; }

static void catchStopSignals() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  struct sigaction action {};
  action.sa_handler = stopSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

PlatWindow *plat_createWindow(const char *title, int width, int height) {
  if (offscreen_active()) {
    catchStopSignals();
    return theWindow = new PlatWindow{nullptr, width, height, 0, nullptr, nullptr, 0, 0, 0, 0, false, false, 0};
  }
  if (!SDL_WasInit(SDL_INIT_VIDEO)) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    // Without a display SDL falls back to drawing nowhere; only a caller who asks for that
    // (SDL_VIDEODRIVER) gets it.
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!std::getenv("SDL_VIDEODRIVER") && driver &&
        (!std::strcmp(driver, "offscreen") || !std::strcmp(driver, "dummy"))) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      return nullptr;
    }
    catchStopSignals();
    SDL_AddEventWatch(watchKeys, nullptr);
  }
  // A depth buffer on the window itself lets the renderer draw straight into it; a display
  // without such a visual gets the default one (the offscreen frame then holds the depth).
  constexpr Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE;
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_Window *sw = SDL_CreateWindow(title, 0, 0, width, height, flags);
  if (!sw) {
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    sw = SDL_CreateWindow(title, 0, 0, width, height, flags);
  }
  if (!sw) return nullptr;
  theWindow = new PlatWindow{sw, width, height, 0, nullptr, nullptr, 0, 0, 0, 0, false, false, 0};
  return theWindow;
}

void plat_setWindowProc(PlatWindow *window, PlatWindowProc proc) { window->proc = proc; }
PlatWindowProc plat_windowProc(PlatWindow *window) { return window->proc; }
SDL_Window *plat_sdlWindow(PlatWindow *window) { return window->window; }

// A message the window itself produces: to its procedure at once, or queued without one.
static void sendMessage(PlatWindow *window, const PlatMessage &message) {
  if (window->proc) window->proc(message);
  else posted.push_back(message);
}

void plat_setWindowTitle(PlatWindow *window, const char *title) {
  if (window->window) SDL_SetWindowTitle(window->window, title);
}

void plat_showWindow(PlatWindow *window, int width, int height, int fullscreen) {
  window->frameWidth = width;
  window->frameHeight = height;
  if (!window->window) {
    // An offscreen frame: shown on no screen.
  } else if (fullscreen) {
    // The whole desktop, borderless, in its current mode; the window manager's full-screen state
    // on top where there is a window manager.
    SDL_Rect desktop;
    SDL_GetDisplayBounds(0, &desktop);
    SDL_SetWindowBordered(window->window, SDL_FALSE);
    SDL_SetWindowPosition(window->window, desktop.x, desktop.y);
    SDL_SetWindowSize(window->window, desktop.w, desktop.h);
    SDL_ShowWindow(window->window);
    SDL_SetWindowFullscreen(window->window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    SDL_ShowCursor(SDL_DISABLE);
  } else {
    SDL_SetWindowFullscreen(window->window, 0);
    SDL_SetWindowBordered(window->window, SDL_TRUE);
    SDL_SetWindowSize(window->window, width, height);
    SDL_SetWindowPosition(window->window, 0, 0);
    SDL_ShowWindow(window->window);
  }
  if (window->window) SDL_DisableScreenSaver();
  // Showing a window tells its owner the size of what it draws into and that it is active.
  sendMessage(window, {PLAT_MSG_SIZE, width, height});
  sendMessage(window, {PLAT_MSG_ACTIVATE, 0, 0});
}

void plat_frameSize(PlatWindow *window, int *width, int *height) {
  *width = window->frameWidth;
  *height = window->frameHeight;
}

// The frame the renderer draws into keeps its size whatever the window's size on the screen, so
// the window's own size changes are no size messages.
static PlatMessage translate(const SDL_Event &e) {
  if (e.type == SDL_QUIT) return {PLAT_MSG_CLOSE, 0, 0};
  if (e.type == SDL_MOUSEMOTION)
    return {PLAT_MSG_MOUSEMOVE, e.motion.state & SDL_BUTTON_LMASK ? PLAT_BUTTON_LEFT : 0,
            PLAT_POSITION(e.motion.x, e.motion.y)};
  if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT)
    return {PLAT_MSG_LBUTTONDOWN, PLAT_BUTTON_LEFT, PLAT_POSITION(e.button.x, e.button.y)};
  if (e.type != SDL_WINDOWEVENT || !theWindow) return {PLAT_MSG_OTHER, 0, 0};
  switch (e.window.event) {
    case SDL_WINDOWEVENT_EXPOSED: return {PLAT_MSG_PAINT, 0, 0};
    case SDL_WINDOWEVENT_MOVED: return {PLAT_MSG_MOVE, 0, 0};
    case SDL_WINDOWEVENT_FOCUS_GAINED: return {PLAT_MSG_ACTIVATEAPP, 1, 0};
    case SDL_WINDOWEVENT_FOCUS_LOST: return {PLAT_MSG_ACTIVATEAPP, 0, 0};
    case SDL_WINDOWEVENT_MINIMIZED:
    case SDL_WINDOWEVENT_HIDDEN: return {PLAT_MSG_ACTIVATE, 1, 0};
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_SHOWN: return {PLAT_MSG_ACTIVATE, 0, 0};
    case SDL_WINDOWEVENT_CLOSE: return {PLAT_MSG_CLOSE, 0, 0};
    default: return {PLAT_MSG_OTHER, 0, 0};
  }
}

int plat_peekMessage(PlatMessage *message) {
  if (stopRequested.exchange(false)) {
    *message = {PLAT_MSG_CLOSE, 0, 0};
    return 1;
  }
  if (!posted.empty()) {
    *message = posted.front();
    posted.pop_front();
    return 1;
  }
  SDL_Event e;
  if (!SDL_WasInit(SDL_INIT_VIDEO) || !SDL_PollEvent(&e)) return 0;
  *message = translate(e);
  return 1;
}

void plat_postQuit() { posted.push_back({PLAT_MSG_QUIT, 0, 0}); }

// Where the next frame is drawn: the window when its drawable is exactly the frame's size and
// has a depth buffer of 24 bits or more, else the offscreen frame.
static void chooseTarget(PlatWindow *window) {
  int dw, dh;
  SDL_GL_GetDrawableSize(window->window, &dw, &dh);
  window->direct = dw == window->frameWidth && dh == window->frameHeight && window->windowDepthBits >= 24;
  fb.bindFramebuffer(FRAMEBUFFER, window->direct ? 0 : window->frameBuffer);
}

void *plat_glCreateContext(PlatWindow *window, int colourBits, int depthBits, int stencilBits) {
  if (!window->window) return offscreen_createContext(window->frameWidth, window->frameHeight, depthBits);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_BUFFER_SIZE, colourBits);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, stencilBits);
  SDL_GLContext context = SDL_GL_CreateContext(window->window);
  if (!context) return nullptr;
  if (!loadFrameBufferCalls() || !makeFrame(window, depthBits)) {
    SDL_GL_DeleteContext(context);
    return nullptr;
  }
  fb.bindFramebuffer(FRAMEBUFFER, 0);
  GLint windowDepth = 0;
  glGetIntegerv(GL_DEPTH_BITS, &windowDepth);
  window->windowDepthBits = windowDepth;
  window->context = context;
  chooseTarget(window);
  glViewport(0, 0, window->frameWidth, window->frameHeight);
  return context;
}

void plat_glDeleteContext(void *context) {
  if (!context) return;
  if (offscreen_active()) return offscreen_deleteContext(context);
  SDL_GL_MakeCurrent(theWindow ? theWindow->window : nullptr, nullptr);
  SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context));
  if (theWindow && theWindow->context == context) {
    theWindow->context = nullptr;
    theWindow->frameBuffer = theWindow->colourBuffer = theWindow->depthBuffer = 0;
    theWindow->noRefreshWait = false;
  }
}

// Scales the offscreen frame onto the window's back buffer with its aspect kept (black bars).
static void scaleFrameOntoWindow(PlatWindow *window) {
  int dw, dh;
  SDL_GL_GetDrawableSize(window->window, &dw, &dh);
  int fw = window->frameWidth, fh = window->frameHeight;
  int w = dw, h = int(int64_t(dw) * fh / fw);
  if (h > dh) {
    h = dh;
    w = int(int64_t(dh) * fw / fh);
  }
  int x = (dw - w) / 2, y = (dh - h) / 2;
  GLfloat clear[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  fb.bindFramebuffer(DRAW_FRAMEBUFFER, 0);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  fb.bindFramebuffer(READ_FRAMEBUFFER, window->frameBuffer);
  fb.blitFramebuffer(0, 0, fw, fh, x, y, x + w, y + h, GL_COLOR_BUFFER_BIT,
                     (w == fw && h == fh) ? GL_NEAREST : GL_LINEAR);
  glClearColor(clear[0], clear[1], clear[2], clear[3]);
}

// Swaps, a frame drawn offscreen scaled onto the window first; then chooses where the next frame
// is drawn, as the window's size may have changed.
void plat_glPresent(PlatWindow *window) {
  if (!window->window) {
    offscreen_present();
    window->presented++;
    return;
  }
  if (!window->context) return;
  if (!window->direct) scaleFrameOntoWindow(window);
  SDL_GL_SwapWindow(window->window);
  chooseTarget(window);
  window->presented++;
}

void plat_glWaitForRefresh(PlatWindow *window, int wait) {
  if (!window || !window->context || window->noRefreshWait == !wait) return;
  if (!wait) window->swapInterval = SDL_GL_GetSwapInterval();
  SDL_GL_SetSwapInterval(wait ? window->swapInterval : 0);
  window->noRefreshWait = !wait;
}

void *plat_glProcAddress(const char *name) {
  return offscreen_active() ? offscreen_procAddress(name) : SDL_GL_GetProcAddress(name);
}

unsigned plat_framesPresented(PlatWindow *window) { return window->presented; }

// ---- sound libraries ----
//
// The libraries are those the sound host was built with; they are looked up in the running
// program, so that a host without them needs nothing here.

static void quietAlsa(const char *, int, const char *, int, const char *, ...) {}
static void quietJack(const char *) {}

void plat_quietSoundLibraries() {
  using AlsaHandler = void (*)(const char *, int, const char *, int, const char *, ...);
  using JackHandler = void (*)(const char *);
  if (auto set = reinterpret_cast<int (*)(AlsaHandler)>(dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler")))
    set(quietAlsa);
  for (const char *name : {"jack_set_error_function", "jack_set_info_function"})
    if (auto set = reinterpret_cast<void (*)(JackHandler)>(dlsym(RTLD_DEFAULT, name))) set(quietJack);
}

// ---- the executable ----

const char *plat_executablePath() {
  static char path[4096];
  if (!path[0]) {
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    path[n > 0 ? n : 0] = 0;
  }
  return path;
}

// ---- files ----

#include <fcntl.h>
#include <sys/stat.h>

const uint8_t *plat_mapFile(const char *path, size_t *size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  void *p = MAP_FAILED;
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    *size = size_t(st.st_size);
    p = mmap(nullptr, *size, PROT_READ, MAP_PRIVATE, fd, 0);
  }
  close(fd);
  return p == MAP_FAILED ? nullptr : static_cast<const uint8_t *>(p);
}

void plat_unmapFile(const uint8_t *bytes, size_t size) {
  if (bytes) munmap(const_cast<uint8_t *>(bytes), size);
}

// ---- loadable modules ----

#include <dlfcn.h>

static char moduleError[512];

static void keepModuleError() {
  const char *reason = dlerror();
  std::snprintf(moduleError, sizeof moduleError, "%s", reason ? reason : "unknown reason");
}

PlatModule *plat_moduleLoad(const char *path) {
  void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!module) keepModuleError();
  return static_cast<PlatModule *>(module);
}

void *plat_moduleSymbol(PlatModule *module, const char *name) {
  dlerror();
  void *address = dlsym(module, name);
  if (!address) keepModuleError();
  return address;
}

void plat_moduleFree(PlatModule *module) {
  if (module) dlclose(module);
}

const char *plat_moduleError() { return moduleError; }
