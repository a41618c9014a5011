// Key state on a real display: "down now, or pressed since the last query".
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

struct Keyboard {
  Display *d = XOpenDisplay(nullptr);
  ~Keyboard() { XCloseDisplay(d); }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down, CurrentTime);
    XSync(d, False);
    plat_sleep(50);
  }
};

TEST(Keys, PressIsSeenOnceAfterReleaseAndWhileHeld) {
  PlatWindow *w = plat_createWindow("keys", 64, 64);
  ASSERT_NE(w, nullptr);
  plat_showWindow(w, 64, 64, 0);
  Keyboard k;
  ASSERT_NE(k.d, nullptr);
  // The keyboard follows the focus; with no window manager the test gives it to the window.
  plat_sleep(200);
  PlatMessage m;
  while (plat_peekMessage(&m)) {
  }
  Window root = DefaultRootWindow(k.d), parent, *children = nullptr, focus = 0;
  unsigned n = 0;
  XQueryTree(k.d, root, &root, &parent, &children, &n);
  for (unsigned i = 0; i < n; i++) {
    char *name = nullptr;
    if (XFetchName(k.d, children[i], &name) && name) {
      if (std::string(name) == "keys") focus = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  ASSERT_NE(focus, 0u);
  XSetInputFocus(k.d, focus, RevertToPointerRoot, CurrentTime);
  XSync(k.d, False);

  EXPECT_EQ(plat_keyState(PLAT_KEY_ESCAPE), 0);
  k.key(XK_Escape, true);
  EXPECT_EQ(plat_keyState(PLAT_KEY_ESCAPE), 0x8001);  // down now, and pressed since the last query
  EXPECT_EQ(plat_keyState(PLAT_KEY_ESCAPE), 0x8000);  // still down
  k.key(XK_Escape, false);
  EXPECT_EQ(plat_keyState(PLAT_KEY_ESCAPE), 0);
  k.key(XK_space, true);
  k.key(XK_space, false);
  EXPECT_EQ(plat_keyState(PLAT_KEY_SPACE), 1);  // pressed and released between two queries
  EXPECT_EQ(plat_keyState(PLAT_KEY_SPACE), 0);
}

}  // namespace
