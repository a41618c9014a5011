// The video system: the show's one window, the display mode, renderer selection, one window
// message per frame and the presentation of each finished frame.
#pragma once

struct K3dInterface;
struct PlatWindow;

struct VideoInterface {
  int (*setMode)(int width, int height, int bpp, int fullscreen, int rendererDepth);
  void (*freeSystem)();
  int (*initSystem)();
  void (*showFrame)();
  int (*getFrameBuffer)(int x, int y, int w, int h, void **out);
  int (*done)();
  PlatWindow *(*getHWND)();
  void (*setCaption)(const char *text);
};

const VideoInterface *video_getInterface();

// Writes the renderer table for a colour depth into *table: 32 selects OpenGL, 16 Direct3D;
// any other depth leaves *table unchanged.
void k3d_loadRenderer(int depth, const K3dInterface **table);
// Nothing to do: a renderer is closed through its own table.
void k3d_closeRenderer();
