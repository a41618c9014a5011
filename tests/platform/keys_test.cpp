// Key state on a real display: "down now, or pressed since the last query".
#include <gtest/gtest.h>

#include "platform/platform.h"

#include <X11/keysym.h>

#include "x11.h"

namespace {

// Each key event is given time to reach the window.
void key(XConnection &x, KeySym sym, bool down) {
  x.key(sym, down);
  plat_sleep(50);
}

TEST(Keys, PressIsSeenOnceAfterReleaseAndWhileHeld) {
  PlatWindow *w = plat_createWindow("keys", 64, 64);
  ASSERT_NE(w, nullptr);
  plat_showWindow(w, 64, 64, 0);
  XConnection k;
  ASSERT_NE(k.d, nullptr);
  plat_sleep(200);
  PlatMessage m;
  while (plat_peekMessage(&m)) {
  }
  Window window = k.find("keys");
  ASSERT_NE(window, 0u);
  k.focus(window);

  EXPECT_EQ(plat_keyState(PLAT_KEY_ESCAPE), 0);
  key(k, XK_Escape, true);
  EXPECT_EQ(plat_keyState(PLAT_KEY_ESCAPE), 0x8001);  // down now, and pressed since the last query
  EXPECT_EQ(plat_keyState(PLAT_KEY_ESCAPE), 0x8000);  // still down
  key(k, XK_Escape, false);
  EXPECT_EQ(plat_keyState(PLAT_KEY_ESCAPE), 0);
  key(k, XK_space, true);
  key(k, XK_space, false);
  EXPECT_EQ(plat_keyState(PLAT_KEY_SPACE), 1);  // pressed and released between two queries
  EXPECT_EQ(plat_keyState(PLAT_KEY_SPACE), 0);
}

}  // namespace
