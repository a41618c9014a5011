// The video system: the show's one window, the display mode, the renderer chosen by colour
// depth, one window message per frame and the presentation of each finished frame.
#include "core/video.h"

#include "core/memsys.h"
#include "core/system.h"
#include "platform/platform.h"
#include "render/k3d.h"

static const char checkSource[] = "video";
static const char windowName[] = "Glarn demo system v0.98";

static PlatWindow *hWnd = nullptr;
static const K3dInterface *k3d = nullptr;
static void *hDC = nullptr;  // what the renderer's start returned; kept, not used again
static uint8_t *frameBuffer = nullptr;
static int active = 0;  // 1 while the window is not minimised
static int done = 0;    // 1 for good once a quit message was taken

// What the display-mode switch answers for a mode it cannot set.
constexpr int64_t DISP_CHANGE_BADMODE = -2;

static void windowProc(const PlatMessage &message);

void k3d_loadRenderer(int depth, const K3dInterface **table) {
  if (depth == 32) *table = opengl_getInterface();
  else if (depth == 16) *table = direct3d_getInterface();
}

void k3d_closeRenderer() {}

static int video_initSystem() {
  if (hWnd || k3d) return -1;
  hWnd = VALUE_CHECK(error_fatal, "(int)hWnd", plat_createWindow(windowName, 320, 240));
  plat_setWindowProc(hWnd, windowProc);
  return 0;
}

// Showing the window sends its size (stored by the renderer, which has no context yet) and its
// activation straight to the window procedure. The renderer's context exists only once it has
// started, so the size is given to it again then: its depth test, viewport and projection are set
// before the first frame is drawn. A mode without pixels is refused as the display would refuse it.
static int video_setMode(int width, int height, int bpp, int fullscreen, int rendererDepth) {
  if (!hWnd) return -1;
  if (width <= 0 || height <= 0)
    ERROR_CHECK(error_fatal, "ChangeDisplaySettings(&dmScreenSettings,CDS_FULLSCREEN)", DISP_CHANGE_BADMODE);
  k3d_loadRenderer(rendererDepth, &k3d);
  VALUE_CHECK(error_fatal, "(int)k3d", k3d);
  interfaces.k3d = k3d;
  plat_showWindow(hWnd, width, height, fullscreen);
  hDC = VALUE_CHECK(error_fatal, "(int)(hDC = k3d->initSystem(hWnd,640,480,bpp,flag))",
                    k3d->initSystem(hWnd, 640, 480, bpp, fullscreen));
  windowProc({PLAT_MSG_SIZE, width, height});
  if (!frameBuffer) frameBuffer = static_cast<uint8_t *>(interfaces.mem->malloc(bpp / 8 * width * height));
  return 0;
}

// The window procedure: what the show does with each message of its window.
static void windowProc(const PlatMessage &message) {
  switch (message.kind) {
    case PLAT_MSG_SIZE:
      if (k3d) k3d->Resize(message.a, message.b);
      break;
    case PLAT_MSG_ACTIVATE: active = message.a == 0; break;
    case PLAT_MSG_CLOSE: plat_postQuit(); break;
    default: break;
  }
}

static void video_showFrame() {
  PlatMessage message;
  if (plat_peekMessage(&message)) {
    if (message.kind == PLAT_MSG_QUIT) done = 1;
    else windowProc(message);
  }
  if (active) k3d->ShowBuffer();
}

static void video_freeSystem() {
  if (k3d) k3d->Close();
}

static int video_getFrameBuffer(int, int, int, int, void **out) {
  k3d->GetBuffer(0, 0, 320, 240, frameBuffer);
  *out = frameBuffer;
  return 0;
}

static int video_done() { return done; }
static PlatWindow *video_getHWND() { return hWnd; }
static void video_setCaption(const char *text) { plat_setWindowTitle(hWnd, text); }

static const VideoInterface table{video_setMode, video_freeSystem, video_initSystem, video_showFrame,
                                  video_getFrameBuffer, video_done, video_getHWND, video_setCaption};
[[maybe_unused]] static const char identification[] = "video system library v0.2";

const VideoInterface *video_getInterface() { return &table; }
