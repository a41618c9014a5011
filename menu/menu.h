// The start menu: a small frameless panel, composed in software over a snapshot of the desktop,
// that fades in, can be dragged by its opaque parts and offers full screen or window mode, start
// and exit. It runs on the application window the video system made, before the display mode is
// set, with a window procedure of its own for as long as it runs.
#pragma once
#include <cstdint>

#include "media/image.h"
#include "platform/platform.h"

// The caller's display settings, as the menu writes them.
struct menuSettingst {
  int32_t depth;       // 16, written once at start (what the show does with it: README)
  int32_t width;       // 640
  int32_t height;      // 480
  int32_t fullscreen;  // 1 full screen (the menu starts so), 0 a window
};

// Runs the menu; returns when the viewer starts the show, with the chosen mode in settings. When
// the viewer leaves (exit, or closing the window) the process ends with status 0.
void menu_initMenu(menuSettingst *settings);

// ---- the menu's parts, as its tests reach them ----

constexpr int MENU_WIDTH = 107, MENU_HEIGHT = 140;

struct MenuState {
  PlatWindow *hWnd;
  int wWidth, wHeight;        // the window's size
  int menuX, menuY;           // the window's position on the screen
  int screenWidth, screenHeight;
  uint8_t *background;        // the desktop snapshot: the whole screen, rows top first
  uint8_t menuBits[MENU_WIDTH * MENU_HEIGHT * 4];  // the composed menu, rows bottom first
  imaget mainImage, windowImage, fullscreenImage;  // B, G, R, A pixels, rows bottom first
  const imaget *selected;     // the picture of the selected mode
  int clickX, clickY;         // client position of the last left-button press
  int keyState;               // the buttons held at the last pointer move (PLAT_BUTTON_*)
  float alpha;                // the fade, 0 to 1
  int done;                   // set by start: the loop ends
  PlatWindowProc oldProc;     // the window's own procedure, put back at the end
  menuSettingst *settings;
};
MenuState *menu_getState();

void menu_loadData();
void menu_initMenuDCs();
void menu_initWindowProps();
void menu_WndProc(const PlatMessage &message);
void menu_onHitRun();
void menu_onOverRun();
// 1 when the pixel of image under client point x, y is not fully transparent.
int menu_alphaTest(int x, int y, const imaget *image);
void menu_paint();
// The fade's alpha, elapsed milliseconds after the menu started.
float menu_fadeAlpha(uint32_t elapsed);

void menu_exit();
void menu_go();
void menu_fullscreen();
void menu_window();
void menu_nop();

// The menu's software blend (not the renderer's drawing of the same name): image scaled to
// width x height at x, y of the menu bitmap (y counts rows from the bottom, as the bitmap lies in
// memory), by its own alpha times alpha (negative: full weight), clipped to the bitmap.
void k3d_RenderImage(float x, float y, float width, float height, float alpha, const imaget *image);
