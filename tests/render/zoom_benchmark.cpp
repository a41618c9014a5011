// One frame of the show's 120-copy zoom stack drawn through k3d_RenderImage, against the same
// OpenGL calls issued by a bare loop in the same run: the ratio of the two is the renderer's own
// overhead. Run under a display: DISPLAY=:n ./render_zoom_benchmark
#include <benchmark/benchmark.h>

#include "frame.h"

using namespace frame;

namespace {

constexpr int copies = 120;
constexpr float blur = 0.2f;

void drawStack(imaget *image) {
  clear();
  for (int i = 0; i < copies; i++) {
    float s = (i - 90) / blur;
    k3d()->RenderImage(-s, -s, W + 2 * s, H + 2 * s, 1 - i / 120.0f, image, 1);
  }
  glFinish();
}

// The captured corner; the first call also warms the driver up (its first frames are slower,
// which would favour whichever side runs second).
imaget *capture() {
  static imaget *image = nullptr;
  if (!image) {
    open();
    image = picture(256, 256, [](int x, int y) { return rgba(x, y, (x ^ y) & 255); });
    k3d()->AddTexture(image, 0);
    for (uint32_t start = plat_tickCount(); plat_tickCount() - start < 3000;) drawStack(image);
  }
  return image;
}

void setViewport(benchmark::State &state) {
  if (state.range(0)) k3d()->setViewport(0, 0, 256, 256);
  else k3d()->resetViewport();
}

void ZoomStackThroughTheRenderer(benchmark::State &state) {
  imaget *image = capture();
  setViewport(state);
  for (auto _ : state) drawStack(image);
}

// What each k3d_RenderImage of the stack sends, written out in the loop.
void ZoomStackBareGL(benchmark::State &state) {
  imaget *image = capture();
  setViewport(state);
  for (auto _ : state) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glClear(GL_DEPTH_BUFFER_BIT);
    for (int i = 0; i < copies; i++) {
      float s = (i - 90) / blur, x = -s, y = -s, w = W + 2 * s, h = H + 2 * s;
      glDisable(GL_LIGHTING);
      glMatrixMode(GL_MODELVIEW);
      glPushMatrix();
      glLoadIdentity();
      glTranslatef(0, 0, -1);
      glMatrixMode(GL_PROJECTION);
      glPushMatrix();
      glLoadIdentity();
      glFrustum(0, W, H, 0, 1, 100);
      glEnable(GL_BLEND);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      glColor4f(1, 1, 1, 1 - i / 120.0f);
      glDepthMask(GL_FALSE);
      glDisable(GL_DEPTH_TEST);
      glDisable(GL_CULL_FACE);
      glEnable(GL_TEXTURE_2D);
      glBindTexture(GL_TEXTURE_2D, image->texture);
      glBegin(GL_QUADS);
      glTexCoord2i(0, 0);
      glVertex2f(x, y);
      glTexCoord2i(1, 0);
      glVertex2f(x + w, y);
      glTexCoord2i(1, 1);
      glVertex2f(x + w, y + h);
      glTexCoord2i(0, 1);
      glVertex2f(x, y + h);
      glEnd();
      glDisable(GL_BLEND);
      glEnable(GL_DEPTH_TEST);
      glDepthMask(GL_TRUE);
      glPopMatrix();
      glMatrixMode(GL_MODELVIEW);
      glPopMatrix();
    }
    glFinish();
  }
}

// Argument: 0 for the whole frame, 1 for the 256 x 256 corner of a render-to-texture pass.
BENCHMARK(ZoomStackThroughTheRenderer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1)->Repetitions(3);
BENCHMARK(ZoomStackBareGL)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
