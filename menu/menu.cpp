// The start menu: three pictures blended over a snapshot of the desktop into a 107 x 140 bitmap,
// copied into the application window made frameless, topmost and (where the display can) shaped
// like the main picture; fixed hit areas choose the mode, start the show or leave.
#include "menu/menu.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/malloc.h"
#include "core/memsys.h"
#include "core/system.h"
#include "core/video.h"

static const char checkSource[] = "menu";

static MenuState menu;

MenuState *menu_getState() { return &menu; }

namespace {

// A hit area: a client point is inside when left < x < right and top < y < bottom.
struct HitArea {
  int left, top, right, bottom;
  void (*click)();
  void (*over)();
  void (*notOver)();
  bool inside(int x, int y) const { return left < x && x < right && top < y && y < bottom; }
};

const HitArea areas[] = {
    {10, 113, 29, 123, menu_exit, menu_nop, menu_nop},
    {10, 129, 38, 139, menu_go, menu_nop, menu_nop},
    {10, 73, 58, 83, menu_fullscreen, menu_nop, menu_nop},
    {10, 84, 58, 92, menu_window, menu_nop, menu_nop},
};

void loadPicture(const char *name, imaget *image) {
  *image = imaget{};
  interfaces.image->loadImage(name, image);
  interfaces.image->swapColors(image);
}

// The whole screen into the snapshot. Where the menu is on the screen the screen shows the menu,
// not the desktop: there the snapshot keeps what it held before.
void takeSnapshot(bool menuOnScreen) {
  if (!menu.background) return;
  const int w = menu.wWidth, h = menu.wHeight;
  static uint8_t under[MENU_WIDTH * MENU_HEIGHT * 4];
  auto underWindow = [&](bool save) {
    for (int row = 0; row < h; row++)
      for (int col = 0; col < w; col++) {
        int x = menu.menuX + col, y = menu.menuY + row;
        if (x < 0 || y < 0 || x >= menu.screenWidth || y >= menu.screenHeight) continue;
        uint8_t *screen = menu.background + (size_t(y) * menu.screenWidth + x) * 4;
        uint8_t *kept = under + (size_t(row) * w + col) * 4;
        save ? std::memcpy(kept, screen, 4) : std::memcpy(screen, kept, 4);
      }
  };
  if (menuOnScreen) underWindow(true);
  plat_snapshotScreen(menu.hWnd, 0, 0, menu.screenWidth, menu.screenHeight, menu.background);
  if (menuOnScreen) underWindow(false);
}

// The part of the snapshot under the window into the menu bitmap (rows bottom first); what lies
// beyond the screen is black. False when there is no snapshot.
bool copyBackground() {
  if (!menu.background) return false;
  for (int row = 0; row < menu.wHeight; row++) {
    uint8_t *out = menu.menuBits + size_t(menu.wHeight - 1 - row) * menu.wWidth * 4;
    int y = menu.menuY + row;
    for (int col = 0; col < menu.wWidth; col++, out += 4) {
      int x = menu.menuX + col;
      if (x < 0 || y < 0 || x >= menu.screenWidth || y >= menu.screenHeight) {
        out[0] = out[1] = out[2] = 0, out[3] = 255;
        continue;
      }
      std::memcpy(out, menu.background + (size_t(y) * menu.screenWidth + x) * 4, 4);
    }
  }
  return true;
}

}  // namespace

void menu_initMenu(menuSettingst *settings) {
  menu.settings = settings;
  *settings = {16, 640, 480, 1};
  menu.wWidth = MENU_WIDTH;
  menu.wHeight = MENU_HEIGHT;
  menu.done = 0;
  menu.keyState = 0;
  menu.alpha = 0;
  // The pictures live in the temporary heap only while the menu runs.
  interfaces.tmem->setFreePoint();
  menu_loadData();
  menu.hWnd = VALUE_CHECK(error_fatal, "(int)(hWnd = interfaces.video->getHWND())", interfaces.video->getHWND());
  plat_setWindowPopup(menu.hWnd, 1);
  menu_initMenuDCs();
  menu_initWindowProps();

  const uint32_t start = plat_tickCount();
  while (!menu.done) {
    PlatMessage message;
    if (!plat_peekMessage(&message)) plat_waitMessage(&message);
    if (message.kind == PLAT_MSG_QUIT) menu_exit();
    menu_WndProc(message);
    menu.alpha = menu_fadeAlpha(plat_tickCount() - start);
  }

  plat_setShowState(menu.hWnd, PLAT_SHOW_HIDDEN);
  plat_setWindowShape(menu.hWnd, nullptr, 0, 0);
  plat_setWindowProc(menu.hWnd, menu.oldProc);
  interfaces.malloc->free(menu.background);
  menu.background = nullptr;
  interfaces.tmem->freeMemFromPoint();
}

void menu_loadData() {
  loadPicture("menu\\main_nav.tga", &menu.mainImage);
  loadPicture("menu\\nav_1.tga", &menu.windowImage);
  loadPicture("menu\\nav_2.tga", &menu.fullscreenImage);
  menu.selected = &menu.fullscreenImage;
}

// The snapshot is taken before the window is on the screen, so that none of the menu is in it.
void menu_initMenuDCs() {
  plat_screenSize(menu.hWnd, &menu.screenWidth, &menu.screenHeight);
  menu.background = static_cast<uint8_t *>(
      interfaces.malloc->malloc(int32_t(int64_t(menu.screenWidth) * menu.screenHeight * 4)));
  menu.menuX = menu.screenWidth / 2 - MENU_WIDTH / 2;
  menu.menuY = menu.screenHeight / 2 - MENU_HEIGHT / 2;
  takeSnapshot(false);
  // Where the display has shapes, the transparent pixels are not part of the window at all.
  static uint8_t mask[MENU_WIDTH * MENU_HEIGHT];
  for (int y = 0; y < MENU_HEIGHT; y++)
    for (int x = 0; x < MENU_WIDTH; x++) mask[y * MENU_WIDTH + x] = uint8_t(menu_alphaTest(x, y, &menu.mainImage));
  plat_setWindowShape(menu.hWnd, mask, MENU_WIDTH, MENU_HEIGHT);
  plat_placeWindow(menu.hWnd, menu.menuX, menu.menuY, menu.wWidth, menu.wHeight, 1);
}

void menu_initWindowProps() {
  menu.oldProc = plat_windowProc(menu.hWnd);
  plat_setWindowProc(menu.hWnd, menu_WndProc);
}

void menu_WndProc(const PlatMessage &message) {
  switch (message.kind) {
    case PLAT_MSG_PAINT: {
      // Paint messages keep coming while the menu runs: they carry the fade and the drag. The
      // drag ends when the button is up, even before a pointer move has said so: the pointer may
      // already be elsewhere.
      int x, y;
      const int held = plat_cursorPosition(&x, &y);
      if ((menu.keyState & held & PLAT_BUTTON_LEFT) && menu_alphaTest(menu.clickX, menu.clickY, &menu.mainImage)) {
        menu.menuX = x - menu.clickX;
        menu.menuY = y - menu.clickY;
        plat_moveWindow(menu.hWnd, menu.menuX, menu.menuY);
      }
      menu_onOverRun();
      menu_paint();
      break;
    }
    case PLAT_MSG_CLOSE: plat_postQuit(); break;
    case PLAT_MSG_ACTIVATEAPP:
      if (message.a) {
        takeSnapshot(true);
        plat_setShowState(menu.hWnd, PLAT_SHOW_RESTORED);
      } else {
        plat_setShowState(menu.hWnd, PLAT_SHOW_MINIMISED);
      }
      break;
    case PLAT_MSG_MOUSEMOVE:
      menu.keyState = message.a;
      menu_onOverRun();
      break;
    case PLAT_MSG_LBUTTONDOWN:
      menu.clickX = int(uint32_t(message.b) & 0xFFFF);
      menu.clickY = int(uint32_t(message.b) >> 16);
      menu_onHitRun();
      break;
    default: break;  // the move and every other message: nothing
  }
}

void menu_onHitRun() {
  for (const HitArea &area : areas)
    if (area.inside(menu.clickX, menu.clickY)) area.click();
}

void menu_onOverRun() {
  int x, y;
  plat_cursorPosition(&x, &y);
  plat_screenToClient(menu.hWnd, &x, &y);
  for (const HitArea &area : areas) (area.inside(x, y) ? area.over : area.notOver)();
}

int menu_alphaTest(int x, int y, const imaget *image) {
  if (x < 0 || y < 0 || x >= image->width || y >= image->height || !image->raw) return 0;
  return image->raw[(size_t(image->height - y - 1) * image->width + x) * 4 + 3] != 0;
}

void menu_paint() {
  VALUE_CHECK(error_fatal, "BitBlt(menuDC,0,0,wWidth,wHeight,backgroundDC,menuX,menuY,SRCCOPY)", copyBackground());
  k3d_RenderImage(0, 0, float(menu.mainImage.width), float(menu.mainImage.height), menu.alpha, &menu.mainImage);
  k3d_RenderImage(10, 50, float(menu.selected->width), float(menu.selected->height), menu.alpha, menu.selected);
  VALUE_CHECK(error_fatal, "BitBlt(windowDC,0,0,wWidth,wHeight,menuDC,0,0,SRCCOPY)",
              plat_showBitmap(menu.hWnd, menu.menuBits, menu.wWidth, menu.wHeight, 1));
}

float menu_fadeAlpha(uint32_t elapsed) {
  float t = float(elapsed) * 0.001f;
  return t < 2 ? t * 0.5f : 1.0f;
}

void menu_exit() { std::exit(0); }
void menu_go() { menu.done = 1; }

void menu_fullscreen() {
  *menu.settings = {menu.settings->depth, 640, 480, 1};
  menu.selected = &menu.fullscreenImage;
}

void menu_window() {
  *menu.settings = {menu.settings->depth, 640, 480, 0};
  menu.selected = &menu.windowImage;
}

void menu_nop() {}

namespace {

// One axis of the blend's clipping against a bitmap of size pixels: the target's first pixel,
// the source pixels skipped and the count drawn (0 or less: nothing).
struct Span {
  int first, skipped, count;
};

Span clipSpan(float position, float length, int size) {
  int skipped = 0;
  if (position < 0) {
    skipped = int(-position);
    position = 0;
  }
  if (float(skipped) >= length || position > float(size)) return {0, 0, 0};
  int over = int(position + length - float(size));
  int count = over > 0 ? int(length - float(over)) : int(length) - skipped;
  // A picture that starts left of the bitmap and ends right of it: never past its own end.
  count = std::min(count, int(length) - skipped);
  return {int(position), skipped, count};
}

}  // namespace

void k3d_RenderImage(float x, float y, float width, float height, float alpha, const imaget *image) {
  const Span cols = clipSpan(x, width, MENU_WIDTH), rows = clipSpan(y, height, MENU_HEIGHT);
  if (cols.count <= 0 || rows.count <= 0 || !image->raw) return;
  const int64_t sx = int64_t(float(image->width) / width * 65536.0f);
  const int64_t sy = int64_t(float(image->height) / height * 65536.0f);
  const int a = alpha < 0 ? 64 : std::min(int(alpha * 64), 64);
  const int64_t firstColumn = (sx * cols.skipped) >> 16;
  for (int r = 0; r < rows.count; r++) {
    const uint8_t *source = image->raw.get() + size_t((sy * (rows.skipped + r)) >> 16) * image->width * 4;
    uint8_t *target = menu.menuBits + (size_t(rows.first + r) * MENU_WIDTH + cols.first) * 4;
    for (int c = 0; c < cols.count; c++, target += 4) {
      const uint8_t *s = source + (firstColumn + ((sx * c) >> 16)) * 4;
      const int wa = ((s[3] >> 2) * a) >> 6, wb = 64 - wa;
      for (int i = 0; i < 4; i++) target[i] = uint8_t(std::min(((s[i] * wa) >> 6) + ((target[i] * wb) >> 6), 255));
    }
  }
}
