// The test's own connection to the X display, standing in for a window manager, the viewer at
// the keyboard and a screen grab. Include it after the system's headers: X11 defines macros that
// clash with common names.
#pragma once
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstring>
#include <thread>

struct XConnection {
  Display *d = open();
  ~XConnection() {
    if (d) XCloseDisplay(d);
  }

  // Windows of other programs may go away while the test walks the tree or speaks to them: the
  // error for a window that is gone is no fault of the test; any other goes to Xlib's handler.
  static inline XErrorHandler xlibHandler = nullptr;
  static int ignoreGoneWindows(Display *display, XErrorEvent *error) {
    return error->error_code == BadWindow ? 0 : xlibHandler(display, error);
  }

  // The server resets when its last client leaves, and a connection tried in that moment is
  // refused: a test that starts right after another tries again for a while.
  static Display *open() {
    if (!xlibHandler) xlibHandler = XSetErrorHandler(ignoreGoneWindows);
    for (int i = 0; i < 40; i++) {
      if (Display *display = XOpenDisplay(nullptr)) return display;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
  }

  // The process that made a window, as the window says (_NET_WM_PID); 0 when it does not say.
  long processOf(Window w) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char *value = nullptr;
    long pid = 0;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &value) == Success && value) {
      if (items == 1 && format == 32) pid = *reinterpret_cast<long *>(value);
      XFree(value);
    }
    return pid;
  }

  // The window with this title, searched from w down, made by the process pid unless pid is 0;
  // 0 when there is none.
  Window find(Window w, const char *title, long pid = 0) {
    char *name = nullptr;
    if (XFetchName(d, w, &name) && name) {
      bool match = std::strcmp(name, title) == 0 && (!pid || processOf(w) == pid);
      XFree(name);
      if (match) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
      for (unsigned i = 0; i < n && !found; i++) found = find(children[i], title, pid);
      if (children) XFree(children);
    }
    return found;
  }
  Window find(const char *title, long pid = 0) { return find(DefaultRootWindow(d), title, pid); }

  // What a window manager sends when the user closes a window.
  void closeRequest(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
  }

  // Keys go to the window with the focus; without a window manager the test hands it over.
  void focus(Window w) {
    XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
  }

  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down, CurrentTime);
    XSync(d, False);
  }

  // The colour on the screen at x, y, as 0xRRGGBB.
  unsigned long pixelAt(int x, int y) {
    XImage *image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return p & 0xFFFFFF;
  }
};
