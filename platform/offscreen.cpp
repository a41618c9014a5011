// Drawing without a display: an OpenGL context of EGL's with no surface at all, on Mesa's
// surfaceless platform where EGL has it (no display, no device), else on EGL's default display.
// The renderer draws into a frame buffer object of the frame's size, which a capture reads back.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/offscreen.h"
#include "platform/platform.h"

namespace {

// Frame buffer objects are not part of OpenGL 1.1; their entry points come from the driver.
PFNGLGENFRAMEBUFFERSPROC genFramebuffers;
PFNGLDELETEFRAMEBUFFERSPROC deleteFramebuffers;
PFNGLBINDFRAMEBUFFERPROC bindFramebuffer;
PFNGLGENRENDERBUFFERSPROC genRenderbuffers;
PFNGLDELETERENDERBUFFERSPROC deleteRenderbuffers;
PFNGLBINDRENDERBUFFERPROC bindRenderbuffer;
PFNGLRENDERBUFFERSTORAGEPROC renderbufferStorage;
PFNGLFRAMEBUFFERRENDERBUFFERPROC framebufferRenderbuffer;
PFNGLCHECKFRAMEBUFFERSTATUSPROC checkFramebufferStatus;
PFNGLBLITFRAMEBUFFERPROC blitFramebuffer;

// A frame buffer object with its colour and, for the frame drawn into, depth render buffers.
struct Target {
  GLuint frame = 0, colour = 0, depth = 0;
  int width = 0, height = 0;
};

const PlatOffscreenClient *client = nullptr;
EGLDisplay display = EGL_NO_DISPLAY;
EGLContext context = EGL_NO_CONTEXT;
Target drawn, scaled;
bool packInvert = false;  // glReadPixels can give rows from the top down
char error[256];

bool loadCalls() {
  const std::pair<void **, const char *> calls[] = {
      {reinterpret_cast<void **>(&genFramebuffers), "glGenFramebuffers"},
      {reinterpret_cast<void **>(&deleteFramebuffers), "glDeleteFramebuffers"},
      {reinterpret_cast<void **>(&bindFramebuffer), "glBindFramebuffer"},
      {reinterpret_cast<void **>(&genRenderbuffers), "glGenRenderbuffers"},
      {reinterpret_cast<void **>(&deleteRenderbuffers), "glDeleteRenderbuffers"},
      {reinterpret_cast<void **>(&bindRenderbuffer), "glBindRenderbuffer"},
      {reinterpret_cast<void **>(&renderbufferStorage), "glRenderbufferStorage"},
      {reinterpret_cast<void **>(&framebufferRenderbuffer), "glFramebufferRenderbuffer"},
      {reinterpret_cast<void **>(&checkFramebufferStatus), "glCheckFramebufferStatus"},
      {reinterpret_cast<void **>(&blitFramebuffer), "glBlitFramebuffer"}};
  for (const auto &[slot, name] : calls)
    if (!(*slot = reinterpret_cast<void *>(eglGetProcAddress(name)))) return false;
  return true;
}

bool fail(const char *reason) {
  std::snprintf(error, sizeof error, "%s (EGL error 0x%x)", reason, unsigned(eglGetError()));
  return false;
}

bool hasExtension(const char *list, const char *name) {
  size_t n = std::strlen(name);
  for (const char *p = list ? std::strstr(list, name) : nullptr; p; p = std::strstr(p + n, name))
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0)) return true;
  return false;
}

// Mesa's surfaceless platform needs neither a display nor a device; EGL's default display is the
// one of the window system, where there is one.
EGLDisplay openDisplay() {
  auto platformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (platformDisplay && hasExtension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_MESA_platform_surfaceless")) {
    EGLDisplay d = platformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) return d;
  }
  EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) return d;
  return EGL_NO_DISPLAY;
}

// Colour and depth as the renderer asks for them: the depth buffer as deep as asked where the
// driver has it, else 24 bits with stencil.
bool makeTarget(Target &t, int width, int height, int depthBits) {
  t.width = width;
  t.height = height;
  genFramebuffers(1, &t.frame);
  bindFramebuffer(GL_FRAMEBUFFER, t.frame);
  genRenderbuffers(1, &t.colour);
  bindRenderbuffer(GL_RENDERBUFFER, t.colour);
  renderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t.colour);
  if (depthBits) {
    genRenderbuffers(1, &t.depth);
    bindRenderbuffer(GL_RENDERBUFFER, t.depth);
    bool deep = false;
    if (depthBits >= 32) {
      renderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT32, width, height);
      framebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, t.depth);
      deep = glGetError() == GL_NO_ERROR && checkFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
      if (!deep) framebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
    }
    if (!deep) {
      renderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
      framebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t.depth);
    }
  }
  return checkFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void deleteTarget(Target &t) {
  if (t.colour) deleteRenderbuffers(1, &t.colour);
  if (t.depth) deleteRenderbuffers(1, &t.depth);
  if (t.frame) deleteFramebuffers(1, &t.frame);
  t = Target{};
}

}  // namespace

bool plat_useOffscreen(const PlatOffscreenClient *offscreenClient) {
  display = openDisplay();
  if (display == EGL_NO_DISPLAY) return fail("no EGL display");
  if (!hasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context"))
    return fail("EGL cannot make a context current without a surface");
  if (!eglBindAPI(EGL_OPENGL_API)) return fail("EGL has no OpenGL");
  const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                               EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
  EGLConfig config;
  EGLint configs = 0;
  if (!eglChooseConfig(display, attributes, &config, 1, &configs) || configs < 1)
    return fail("no EGL configuration for OpenGL");
  context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
  if (context == EGL_NO_CONTEXT) return fail("no OpenGL context");
  if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) return fail("the context cannot be made current");
  if (!loadCalls()) return fail("OpenGL without frame buffer objects");
  packInvert = hasExtension(reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS)), "GL_MESA_pack_invert");
  client = offscreenClient;
  return true;
}

const char *plat_offscreenError() { return error; }

// Rows come from the top down where the driver can read them so (Mesa's pack inversion): the frame
// of its own size is read as it is. Else, or scaled, the frame is first blitted into the frame of
// the size asked for, flipped as it goes.
void plat_offscreenRead(int width, int height, uint8_t *pixels) {
  const bool direct = packInvert && width == drawn.width && height == drawn.height;
  if (direct) {
    bindFramebuffer(GL_READ_FRAMEBUFFER, drawn.frame);
  } else {
    if (scaled.width != width || scaled.height != height) {
      deleteTarget(scaled);
      makeTarget(scaled, width, height, 0);
    }
    // The blit is clipped by the scissor box; the renderer's state is left as it was.
    GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    if (scissor) glDisable(GL_SCISSOR_TEST);
    bindFramebuffer(GL_READ_FRAMEBUFFER, drawn.frame);
    bindFramebuffer(GL_DRAW_FRAMEBUFFER, scaled.frame);
    const bool same = width == drawn.width && height == drawn.height;
    blitFramebuffer(0, 0, drawn.width, drawn.height, 0, height, width, 0, GL_COLOR_BUFFER_BIT,
                    same ? GL_NEAREST : GL_LINEAR);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    bindFramebuffer(GL_READ_FRAMEBUFFER, scaled.frame);
  }
  GLint alignment;
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  if (direct) glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
  glReadPixels(0, 0, width, height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, pixels);
  if (direct) glPixelStorei(GL_PACK_INVERT_MESA, GL_FALSE);
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  bindFramebuffer(GL_FRAMEBUFFER, drawn.frame);
}

bool offscreen_active() { return client != nullptr; }

uint32_t offscreen_tickCount() { return client->tickCount(client->user); }

void offscreen_sleep(uint32_t milliseconds) { client->sleep(client->user, milliseconds); }

void *offscreen_createContext(int width, int height, int depthBits) {
  if (!makeTarget(drawn, width, height, depthBits)) {
    deleteTarget(drawn);
    return nullptr;
  }
  glViewport(0, 0, width, height);
  return context;
}

void offscreen_deleteContext(void *) {
  client->close(client->user);
  deleteTarget(scaled);
  deleteTarget(drawn);
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display, context);
  eglTerminate(display);
  context = EGL_NO_CONTEXT;
  display = EGL_NO_DISPLAY;
}

// The frame is finished before the client has it, so that what it spends reading the frame is
// the reading alone.
void offscreen_present() {
  glFinish();
  client->present(client->user);
}

void *offscreen_procAddress(const char *name) { return reinterpret_cast<void *>(eglGetProcAddress(name)); }
