// The show's timeline: the scene loop driven by the soundtrack's playback position, the interval
// tests, the interval-marking tool and the loading screen.
#include "show/timeline.h"

#include <algorithm>
#include <cstdlib>

#include "core/log.h"
#include "core/system.h"
#include "core/video.h"
#include "kplash/kplash.h"
#include "platform/platform.h"
#include "render/k3d.h"
#include "sound/ssab.h"

ssab_streamt *soundStream = nullptr;

static designt *loadingDesign = nullptr;  // "load.dzn", played on the clock
static designt *loadingBar = nullptr;     // "loadbar.dzn", drawn over it at the loading's progress
static int texturesLoaded = 0;            // uploads since the loading screen was prepared
static uint32_t loadingStartTick = 0;
// The loading step does nothing while this is set: before the loading screen is prepared, while
// its own design loads, and for good once loading is over.
static int loadingDisabled = 1;
static int drawingLoadingFrame = 0;  // a loading frame is being drawn
static int markStart = 0;   // open mark of the interval-marking tool, 0.1 ms units; 0: none
static int escaped = 0;     // Escape ended a scene: the rest of the show is skipped
// Stream time at which the current scene's clock starts, in the stream clock's own precision, so
// that a reading equal to it is the scene's time 0.
static float sceneStart = 0;

constexpr float loadingUnitMs = 700.0f;
constexpr float loadingFramesPerUnit = 20.0f;
// The textures that the scene initialisers upload, the loading bar's full length, and the bar's
// frame that shows it full.
constexpr int loadingTextures = 132;
constexpr float barFullFrame = 100.0f;

// ---- interval tests ----

int inInterval(float start, float length) {
  float time = interfaces.time;
  return start < time && time < start + length;
}

int inInterval2(float start, float end) {
  float time = interfaces.time;
  return start < time && time < end;
}

int inInterval3(int start, int length) {
  double time = interfaces.time;
  return (start - 500) * 0.0001 < time && time < (start - 500 + length) * 0.0001;
}

// ---- interval marking ----

void proclickster() {
  int v = int(interfaces.time * 10000.0);
  char text[1000];
  if ((plat_keyState(PLAT_KEY_SPACE) & 1) && markStart == 0) {
    format_text(text, sizeof text, "\t\tif(inInterval3(%d,", v);
    interfaces.log->addLine(text);
    markStart = v;
  }
  if (plat_keyState(PLAT_KEY_SPACE) == 0 && markStart != 0) {
    format_text(text, sizeof text, "%d)){\n\n\t\t}\n", v - markStart);
    interfaces.log->addLine(text);
    markStart = 0;
  }
}

// ---- the scene loop ----

static float streamTime() { return interfaces.ssab->getStreamTime(soundStream); }

static int escapePressed() {
  if (plat_keyState(PLAT_KEY_ESCAPE)) escaped = 1;
  return escaped;
}

double main_sceneStart() { return sceneStart; }

void main_runScene(SceneFrame frame, void *state, double end) {
  if (interfaces.video->done() || escaped) return;
  for (;;) {
    const double time = double(streamTime()) - sceneStart;
    if (time > end) {
      sceneStart = float(sceneStart + end);
      return;
    }
    interfaces.time = float(time);
    if (escapePressed()) return;
    frame(state);
    proclickster();
    interfaces.video->showFrame();
    if (interfaces.video->done()) return;
  }
}

// ---- the loading screen ----

void main_initLoading() {
  loadingDisabled = 1;
  // Without a DZN player the loading screen shows an empty frame.
  const KplashInterface *kplash = interfaces.kplash;
  if (kplash->loadDZN) {
    loadingDesign = kplash->loadDZN("load.dzn");
    kplash->prepareDZN(loadingDesign);
    loadingBar = kplash->loadDZN("loadbar.dzn");
    kplash->prepareDZN(loadingBar);
  }
  loadingDisabled = 0;
  texturesLoaded = 0;
  interfaces.time = 0;
  loadingStartTick = plat_tickCount();
  // A frame follows each upload; waiting for the display's refresh would make the loading last
  // a refresh per upload.
  plat_glWaitForRefresh(interfaces.video->getHWND(), 0);
}

float main_loadingProgress() { return float(texturesLoaded) / float(loadingTextures); }

static void drawLoadingFrame(float barFrame) {
  drawingLoadingFrame = 1;
  interfaces.k3d->ClearBuffer();
  interfaces.k3d->ClearZBuffer();
  if (loadingDesign) interfaces.kplash->showDZN(loadingDesign, interfaces.time * loadingFramesPerUnit);
  if (loadingBar) interfaces.kplash->showDZN(loadingBar, barFrame);
  interfaces.video->showFrame();
  drawingLoadingFrame = 0;
  interfaces.time = float(plat_tickCount() - loadingStartTick) / loadingUnitMs;
}

void main_loadingStep() {
  // Once loading is over this does nothing, and asks for no key either: the query would take the
  // "pressed since the last query" of an Escape tap from the scene loop. A texture uploaded while
  // the loading frame draws (a clip or a scene on the loading screen) does not draw it again.
  if (loadingDisabled || drawingLoadingFrame) return;
  if (interfaces.video->done() || plat_keyState(PLAT_KEY_ESCAPE)) {
    freeSystem();
    std::_Exit(0);
  }
  texturesLoaded++;
  drawLoadingFrame(std::min(main_loadingProgress(), 1.0f) * barFullFrame);
}

// The last loading frame shows the bar full, whatever the count of uploads came to: it stands
// through the pause before the show.
void main_freeLoading() {
  if (!loadingDisabled) drawLoadingFrame(barFullFrame);
  loadingDisabled = 1;
  plat_glWaitForRefresh(interfaces.video->getHWND(), 1);
}
