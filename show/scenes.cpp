// The show's eight scenes: what each initialiser loads and what each scene draws frame by frame.
// Most scenes render into a 256 x 256 corner of the frame, capture it as a texture, and stack many
// translucent, scaled or shifted copies of it over the screen; every texture a capture makes is
// deleted within the same frame.
#include "show/scenes.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "archive/file.h"
#include "core/memsys.h"
#include "core/system.h"
#include "engine/engine.h"
#include "kplash/kplash.h"
#include "media/image.h"
#include "platform/platform.h"
#include "render/k3d.h"
#include "show/timeline.h"

void main_initScenes() {
  main_initScene1();
  main_initScene2();
  main_initScene3();
  main_initScene4();
  main_initScene5();
  main_initScene6();
  main_initScene7();
  main_initScene8();
}

void main_playScenes() {
  main_scene1();
  main_scene2();
  main_scene3();
  main_scene4();
  main_scene5();
  main_scene7();  // scene 7 plays before scene 6
  main_scene6();
  main_scene8();
}

// ---- shared resources ----

static imaget captureImage;    // its texture receives each 256 x 256 capture
static imaget fadePicture;     // "plackpixel.tga", drawn over the whole frame by scenes 1 and 8
static designt *splashDesign;  // "splash.dzn", scenes 2 and 4

constexpr int volumeSide = 64;
static uint8_t volumeData[volumeSide * volumeSide * volumeSide * 4];
static GLuint volumeTexture;

// The camera names the scripts switch between. Scene records point at them, so they live in the
// static heap; they are copied there by the first initialiser that needs them.
static const char *const cameraNameTexts[] = {"Camera01", "Camera02", "Camera03", "Camera04", "Camera05"};
static char *cameraNames5[5];
static char *cameraNames4[4];

// The sphere pulse of scene 5.
static float pulse, pulseStart, pulseLimit;
constexpr float sphereRest = 0.918f;
constexpr float pulseGrowth = 0.04f;  // per second
constexpr int sphereEntry = 3;        // the sphere's entry in the extra list of "s7.k3d"

// ---- loading ----

static char *staticCopy(const char *text) {
  size_t size = std::strlen(text) + 1;
  char *copy = static_cast<char *>(interfaces.mem->malloc(int32_t(size)));
  std::memcpy(copy, text, size);
  return copy;
}

static void copyCameraNames() {
  if (cameraNames5[0]) return;
  for (int i = 0; i < 5; i++) cameraNames5[i] = staticCopy(cameraNameTexts[i]);
  for (int i = 0; i < 4; i++) cameraNames4[i] = staticCopy(cameraNameTexts[i]);
}

static scenet *loadScene(const char *name, char *camera, float speed) {
  scenet *scene = interfaces.engine->loadK3d(name);
  interfaces.engine->initScene(scene);
  scene->camera = camera;
  scene->speed = speed;
  scene->frameOffset = 0;
  return scene;
}

static designt *loadDesign(const char *name) {
  designt *design = interfaces.kplash->loadDZN(name);
  interfaces.kplash->prepareDZN(design);
  return design;
}

static void loadPicture(const char *name, imaget *image) {
  interfaces.image->loadImage(name, image);
  interfaces.k3d->AddTexture(image, 0);
}

// ---- drawing helpers ----

// Captures are taken from a corner of the small view's 256 columns and as many of its rows as the
// picture needs. A blurred picture keeps its look drawn into the lower half (within 42 dB of the
// whole corner, at half the fragments): a zoom stack, which blurs the capture in every direction,
// and scene 4's volume, only 64 texels a side. A shift stack blurs only along the rows and keeps
// the rows of the capture it copies.
constexpr int cornerWidth = 256, fullRows = 256, halfRows = 128;
static int captureRows = fullRows;  // of the capture being copied
static int stackRows = fullRows;    // of the stack being drawn

static void clear() {
  interfaces.k3d->ClearBuffer();
  interfaces.k3d->ClearZBuffer();
}
static void corner(int rows) { interfaces.k3d->setViewport(0, 0, cornerWidth, float(rows)); }
static void smallView() { corner(fullRows); }
static void captureCorner(int rows) {
  interfaces.k3d->GetTexture(0, 0, cornerWidth, rows, &captureImage);
  captureRows = rows;
}
static void capture() { captureCorner(fullRows); }
static void dropCapture() { interfaces.k3d->DeleteTexture(&captureImage); }
static void show(scenet *scene) { interfaces.engine->showScene(scene); }
static void show(designt *design, float frame) { interfaces.kplash->showDZN(design, frame); }
static void fullScreen(imaget *image, float alpha, int mode) {
  interfaces.k3d->RenderImage(0, 0, 640, 480, alpha, image, mode);
}
static float sceneTime() { return interfaces.time; }
// The capture over the whole frame the right way up (its first row is the frame's bottom row,
// which a copy draws at the top), opaque where no blending is on.
static void stretchCapture() { interfaces.k3d->RenderImage(0, 480, 640, -480, -1, &captureImage, 0); }

// The first half of the capture cycle: the scene drawn into the corner and captured.
static void captureSmall(scenet *scene) {
  clear();
  smallView();
  show(scene);
  capture();
  clear();
}

// The stack drawn into its corner is captured in place of the capture it copied, and the corner
// cleared for the next stack.
static void restack() {
  dropCapture();
  captureCorner(stackRows);
  clear();
}

// The last stack captured, and the frame cleared for the full-size pass.
static void recapture() {
  restack();
  interfaces.k3d->resetViewport();
}

constexpr int maxCopies = 120;

// One copy of the capture in a stack: a rectangle of the frame (its width or height may be
// negative, which mirrors the copy) and its alpha.
struct Copy {
  float x, y, w, h, alpha;
};

// The part of a rectangle that lies on the frame, as left, top, right, bottom.
struct Span {
  float left, top, right, bottom;
  bool empty() const { return right <= left || bottom <= top; }
  bool inside(const Span &s) const { return s.left <= left && s.top <= top && right <= s.right && bottom <= s.bottom; }
};
static Span bounds(const Copy &c) {
  return {std::min(c.x, c.x + c.w), std::min(c.y, c.y + c.h), std::max(c.x, c.x + c.w), std::max(c.y, c.y + c.h)};
}
static Span onFrame(const Copy &c) {
  Span b = bounds(c);
  return {std::max(b.left, 0.0f), std::max(b.top, 0.0f), std::min(b.right, 640.0f), std::min(b.bottom, 480.0f)};
}

// Draws the copies of a stack in order, blended with `mode`, except those that cannot change
// what the frame shows: a copy wholly off the frame; a copy blended with an alpha below half a
// step of the 8-bit frame, which adds nothing and takes nothing away; and a copy whose part on
// the frame a later opaque copy covers whole. The capture is opaque (its texture has no alpha),
// so a copy laid over the frame (mode 1) with an alpha of 1 or more replaces every pixel it covers.
static void drawStack(const Copy *copies, int count, int mode, int rows) {
  constexpr float invisible = 0.5f / 255.0f;
  Span opaque[maxCopies] = {};  // the opaque copies' rectangles
  stackRows = rows;
  corner(rows);
  for (int i = 0; i < count; i++)
    if (mode != 0 && copies[i].alpha >= 1.0f) opaque[i] = bounds(copies[i]);
  for (int i = 0; i < count; i++) {
    const Copy &c = copies[i];
    const Span visible = onFrame(c);
    bool hidden = visible.empty() || (c.alpha >= 0 && c.alpha < invisible);
    for (int later = i + 1; later < count && !hidden; later++)
      hidden = !opaque[later].empty() && visible.inside(opaque[later]);
    if (!hidden) interfaces.k3d->RenderImage(c.x, c.y, c.w, c.h, c.alpha, &captureImage, mode);
  }
}

// The zoom stack: copy i of the capture enlarged by step(i) pixels on every side.
template <class Step, class Alpha>
static void zoomStack(Step step, Alpha alpha, int mode) {
  Copy copies[maxCopies];
  for (int i = 0; i < maxCopies; i++) {
    float s = step(i);
    copies[i] = {-s, -s, 640 + 2 * s, 480 + 2 * s, alpha(i)};
  }
  drawStack(copies, maxCopies, mode, halfRows);
}
static float zoomFade(int i) { return 1.0f - float(i) / 120.0f; }

// The shift stack: 60 copies of the capture side by side in x, weighted towards copy 30.
template <class X>
static void shiftStack(X x, float weight, int mode) {
  Copy copies[60];
  for (int i = 0; i < 60; i++) {
    float a = i == 30 ? 0.99f : float(2.5 * 0.37037037037037035 * (std::exp(1.0 / std::abs(30 - i)) - 1.0));
    copies[i] = {x(i), 0, 640, 480, weight * a};
  }
  drawStack(copies, 60, mode, captureRows);
}

// A scene ends at the first frame past the opening of its end test's inInterval3 window, so that
// a frame longer than the window cannot carry the scene past its end.
constexpr double opensAt3(int start) { return (start - 500) * 0.0001; }

// ---- scene 1 ----

static scenet *scene1;
static imaget unusedPicture1;  // "zzzz.tga": uploaded, never drawn
static designt *glarnDesign;

void main_initScene1() {
  scene1 = loadScene("s1.k3d", staticCopy("Camera01"), 0.6f);
  loadPicture("zzzz.tga", &unusedPicture1);
  loadPicture("plackpixel.tga", &fadePicture);
  glarnDesign = loadDesign("glarn.dzn");
}

struct Scene1State {
  float designStart = 0;
};

// The blur factor of the frame's own time: 0.2, or that of the blur window the frame lies in (later
// tests win; the windows do not overlap). The frame's zoom step uses it, so that each blur opens and
// closes on the first frame drawn inside and outside its window, on the music's accents.
static float scene1Blur() {
  float blur = 0.2f;
  if (inInterval(18.7f, 0.9f)) blur = 0.05f;
  if (inInterval(19.8f, 0.9f)) blur = 0.02f;
  if (inInterval(20.9f, 0.7f)) blur = 0.03f;
  if (inInterval(21.8f, 0.9f)) blur = 0.05f;
  if (inInterval2(23.3f, 23.8f)) blur = 0.03f;
  if (inInterval2(24.1f, 24.8f)) blur = 0.02f;
  if (inInterval2(25.4f, 26.0f)) blur = 0.05f;
  if (inInterval2(26.35f, 27.1f)) blur = 0.04f;
  return blur;
}

static void scene1Frame(void *state) {
  Scene1State &st = *static_cast<Scene1State *>(state);
  captureSmall(scene1);
  const float blur = scene1Blur();
  zoomStack([blur](int i) { return float(i - 90) / blur; }, zoomFade, 1);

  const float f = sceneTime() < 25.0f ? sceneTime() * 0.04f : 1.0f;
  restack();
  // At time 0 the copies have no finite position; the opaque fade picture covers the frame then.
  if (f != 0) shiftStack([f](int i) { return float(i - 45) / f; }, 1.0f, 1);
  // The shift stack, drawn in its corner like every stack, covers the frame.
  recapture();
  stretchCapture();
  dropCapture();
  fullScreen(&fadePicture, 1 - f, 1);

  if (blur == 0.2f) st.designStart = sceneTime();
  else show(glarnDesign, (sceneTime() - st.designStart) * 25);
}

void main_scene1() {
  Scene1State state;
  main_runScene(scene1Frame, &state, 37.0);
}

// ---- scene 2 ----

static scenet *sunScene;
static imaget unusedPicture2;  // "white.tga": uploaded, never drawn
static designt *qfxDesign;

void main_initScene2() {
  copyCameraNames();
  sunScene = loadScene("sun.k3d", cameraNames5[0], 1.0f);
  loadPicture("white.tga", &unusedPicture2);
  qfxDesign = loadDesign("qfx.dzn");
  splashDesign = loadDesign("splash.dzn");
}

struct Scene2State {
  float splashStart = 0;
};

static void scene2Frame(void *state) {
  Scene2State &st = *static_cast<Scene2State *>(state);
  clear();
  sunScene->camera = cameraNames5[0];
  if (inInterval3(24085, 16685)) sunScene->camera = cameraNames5[1];
  if (inInterval3(45571, 21397)) sunScene->camera = cameraNames5[2];
  if (inInterval3(66968, 20260)) sunScene->camera = cameraNames5[4];
  if (inInterval3(113979, 20622)) sunScene->camera = cameraNames5[3];
  if (inInterval3(136904, 19199)) sunScene->camera = cameraNames5[2];
  if (inInterval3(159747, 18975)) sunScene->camera = cameraNames5[1];

  // The sun runs at 0.65 of the clock.
  interfaces.time = float(interfaces.time * 0.65);
  show(sunScene);
  interfaces.time = float(interfaces.time * 1.5384615384615383);
  show(qfxDesign, sceneTime() * 25);
  // The splash plays from its first frame each time the view leaves the first camera.
  if (sunScene->camera.get() == cameraNames5[0]) st.splashStart = sceneTime();
  else show(splashDesign, (sceneTime() - st.splashStart) * 50);
}

void main_scene2() {
  Scene2State state;
  main_runScene(scene2Frame, &state, opensAt3(181939));
}

// ---- scene 3 ----

static scenet *collapseScenes[3];
static designt *collapseBackground, *collapseDesign;

void main_initScene3() {
  const char *names[3] = {"s5_1.k3d", "s5_2.k3d", "s5_3.k3d"};
  for (int i = 0; i < 3; i++) collapseScenes[i] = loadScene(names[i], staticCopy("Camera01"), 0.5f);
  collapseBackground = loadDesign("collapse_bg.dzn");
  collapseDesign = loadDesign("collapse.dzn");
}

struct Scene3State {
  float k = 0.5f;
};

// The background at one design frame a second, the scenes from `first` on, the collapse design.
static void drawCollapse(int first) {
  show(collapseBackground, sceneTime());
  for (int i = first; i < 3; i++) show(collapseScenes[i]);
  show(collapseDesign, sceneTime() * 25);
}

static void scene3Frame(void *state) {
  Scene3State &st = *static_cast<Scene3State *>(state);
  clear();
  smallView();
  drawCollapse(0);
  capture();
  clear();
  const float k = st.k;
  zoomStack([k](int i) { return float(i) * k; }, [](int i) { return zoomFade(i) / 30; }, 0);
  recapture();
  drawCollapse(1);
  fullScreen(&captureImage, st.k, 0);
  dropCapture();
  st.k = 1.0f + 0.9f * std::sin(sceneTime());
}

void main_scene3() {
  Scene3State state;
  main_runScene(scene3Frame, &state, opensAt3(184576));
}

// ---- scene 4 ----

static designt *greetsDesign;

void main_initScene4() {
  interfaces.file->loadFile("zlo2.3d", volumeData);
  auto texImage3D = reinterpret_cast<PFNGLTEXIMAGE3DPROC>(plat_glProcAddress("glTexImage3D"));
  if (!texImage3D) error_fatal("No Geforce3 - No Demo!");
  glEnable(GL_TEXTURE_3D);
  glGenTextures(1, &volumeTexture);
  glBindTexture(GL_TEXTURE_3D, volumeTexture);
  texImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, volumeSide, volumeSide, volumeSide, 0, GL_RGBA, GL_UNSIGNED_BYTE,
             volumeData);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glDisable(GL_TEXTURE_3D);
  greetsDesign = loadDesign("greets.dzn");
}

void doScene() {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(80.0, 1.333, double(0.1f), 1000.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glEnable(GL_TEXTURE_3D);
  glBindTexture(GL_TEXTURE_3D, volumeTexture);
  glTranslatef(0, 0, -0.7f);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_ALPHA_TEST);
  glAlphaFunc(GL_NOTEQUAL, 0);
  glColor4f(1, 1, 1, 0.2f);
  glRotatef(10 * std::sin(sceneTime()), 0, 1, 0.3f);
  glTranslatef(0, 0, -1);
  for (int i = 0; i < 150; i++) {
    glTranslatef(0, 0, 1.0f / 140.0f);
    // The fourth corner advances more slowly through the volume.
    const float r = float(i) / 150.0f + sceneTime() * 0.25f;
    const float r2 = float(i) * 0.005f + sceneTime() * 0.25f;
    glBegin(GL_QUADS);
    glTexCoord3f(1, 1, r);
    glVertex3f(1, 1, 0);
    glTexCoord3f(1, 0, r);
    glVertex3f(1, -1, 0);
    glTexCoord3f(0, 0, r);
    glVertex3f(-1, -1, 0);
    glTexCoord3f(0, 1, r2);
    glVertex3f(-1, 1, 0);
    glEnd();
  }
  glDisable(GL_TEXTURE_3D);
}

struct Scene4State {
  float splashStart = 0;
};

static void scene4Frame(void *state) {
  Scene4State &st = *static_cast<Scene4State *>(state);
  // The slices are drawn into the corner and the capture stretched over the frame: the same
  // picture at an eighth of the fragments. The stretch is added with the blending the slices left
  // on, onto the cleared frame.
  clear();
  corner(halfRows);
  doScene();
  captureCorner(halfRows);
  clear();
  interfaces.k3d->resetViewport();
  stretchCapture();
  dropCapture();
  show(greetsDesign, sceneTime() * 25);
  if (inInterval3(182000, 532)) st.splashStart = sceneTime();
  if (inInterval3(182500, 6276)) show(splashDesign, (sceneTime() - st.splashStart) * 50);
}

void main_scene4() {
  Scene4State state;
  main_runScene(scene4Frame, &state, opensAt3(182032));
}

// ---- scene 5 ----

static scenet *sphereScene, *cityScene;
static imaget envPicture;  // "envcity2.tga", the sphere's environment in the full-size pass
static designt *fxDesign;

void main_initScene5() {
  sphereScene = loadScene("s7.k3d", staticCopy("Camera01"), 0.5f);
  cityScene = loadScene("s7_1.k3d", staticCopy("Camera01"), 0.5f);
  loadPicture("envcity2.tga", &envPicture);
  fxDesign = loadDesign("fx.dzn");
}

// The first texture entry of the scene's first material, or null when the scene has none.
static texturet *firstTexture(scenet *scene) {
  if (scene->numMaterials < 1 || !scene->materials[0]) return nullptr;
  materialt *material = scene->materials[0];
  if (material->numTextures < 1) return nullptr;
  return material->textures[0];
}

static nodet *sphereNode() {
  sceneListst *lists = sphereScene->lists;
  if (!lists || lists->numExtra <= sphereEntry) return nullptr;
  return static_cast<nodet *>(lists->extra[sphereEntry].get());
}

void startSphereScale(float limit) {
  if (pulse != 0) return;
  pulse = sphereRest;
  pulseStart = sceneTime();
  pulseLimit = limit;
}

float doSphere() {
  float s = sphereRest;
  if (pulse != 0) {
    pulse = (sceneTime() - pulseStart) * pulseGrowth + sphereRest;
    if (pulse > pulseLimit) pulse = 0;
    else s = pulse;
  }
  if (nodet *sphere = sphereNode()) sphere->scale = {s, s, s};
  return s;
}

static void scene5Frame(void *) {
  clear();
  smallView();
  // The small pass draws the sphere unlit.
  sceneListst *lists = sphereScene->lists;
  const int32_t lights = lists ? lists->numLights : 0;
  if (lists) lists->numLights = 0;
  show(sphereScene);
  if (lists) lists->numLights = lights;
  capture();
  clear();
  zoomStack([](int i) { return 4.0f * float(i); }, [](int i) { return zoomFade(i) * 0.05f; }, 0);
  recapture();
  show(cityScene);
  // The full-size pass maps the city onto the sphere.
  texturet *texture = firstTexture(sphereScene);
  const uint32_t handle = texture ? texture->handle : 0;
  if (texture) texture->handle = envPicture.texture;
  show(sphereScene);
  if (texture) texture->handle = handle;
  fullScreen(&captureImage, 1.0f, 0);
  dropCapture();
  show(fxDesign, sceneTime() * 25);

  static const int triggers[][2] = {{38319, 5983},   {61218, 4727},   {83775, 4421},  {106368, 3919},
                                    {129528, 2365},  {136648, 2762},  {152030, 3208}, {175100, 2483},
                                    {181216, 3757},  {197909, 4482}};
  for (const auto &t : triggers)
    if (inInterval3(t[0], t[1])) startSphereScale(1.05f);
  doSphere();
}

void main_scene5() { main_runScene(scene5Frame, nullptr, opensAt3(209524)); }

// ---- scene 6 ----

static scenet *ezhScene;
static designt *newDesign, *unusedDesign6;  // "shad2.dzn": loaded, never drawn
static imaget unusedPicture6;               // "BLUEMA_2.jpg": uploaded, never drawn

void main_initScene6() {
  copyCameraNames();
  ezhScene = loadScene("ezh.k3d", staticCopy("Camera01"), 1.0f);
  newDesign = loadDesign("new.dzn");
  unusedDesign6 = loadDesign("shad2.dzn");
  loadPicture("BLUEMA_2.jpg", &unusedPicture6);
}

static void scene6Frame(void *) {
  clear();
  show(ezhScene);
  show(newDesign, sceneTime() * 25);
  // Each switch stays in force after its window closes.
  if (inInterval3(39576, 2474)) ezhScene->camera = cameraNames4[1];
  if (inInterval3(84773, 2822)) ezhScene->camera = cameraNames4[2];
  if (inInterval3(119020, 3181)) ezhScene->camera = cameraNames4[3];
  if (inInterval3(141971, 2826)) ezhScene->camera = cameraNames4[2];
}

void main_scene6() { main_runScene(scene6Frame, nullptr, opensAt3(182226)); }

// ---- scene 7 ----

static scenet *s3Scene;
static designt *nothingDesign, *zxDesign;
static designt *overlay7;  // the current overlay design

void main_initScene7() {
  copyCameraNames();
  s3Scene = loadScene("s3.k3d", cameraNames4[0], 1.0f);
  nothingDesign = loadDesign("nothing.dzn");
  zxDesign = loadDesign("zx.dzn");
  overlay7 = nothingDesign;
}

static void scene7Frame(void *) {
  captureSmall(s3Scene);
  shiftStack([](int i) { return float(2 * i - 90); }, 0.2f, 0);
  recapture();
  // The scene itself is never drawn at full size.
  fullScreen(&captureImage, 1.0f, 0);
  dropCapture();
  // The camera and overlay set here stay in force after the windows close.
  if (inInterval3(109277, 6174)) s3Scene->camera = cameraNames4[2];
  if (inInterval3(172768, 6000)) {
    overlay7 = zxDesign;
    s3Scene->camera = cameraNames4[1];
  }
  show(overlay7, sceneTime() * 25);
}

void main_scene7() { main_runScene(scene7Frame, nullptr, opensAt3(269765)); }

// ---- scene 8 ----

static scenet *finalScene;
static designt *tDesign, *noiseDesign;

void main_initScene8() {
  copyCameraNames();
  finalScene = loadScene("final_zlo.K3D", cameraNames4[0], 1.0f);
  tDesign = loadDesign("t.dzn");
  noiseDesign = loadDesign("noise.dzn");
}

struct Scene8State {
  float fadeStart = 0;  // 0 until the last noise window
};

static void scene8Frame(void *state) {
  Scene8State &st = *static_cast<Scene8State *>(state);
  captureSmall(finalScene);
  zoomStack([](int i) { return 5.0f * float(i); }, [](int i) { return zoomFade(i) * 0.05f; }, 0);
  recapture();
  show(finalScene);
  fullScreen(&captureImage, 1.0f, 0);
  dropCapture();
  show(tDesign, sceneTime() * 25);

  static const int noise[][2] = {{91203, 7036},   {105293, 2362}, {110004, 7056},
                                 {121766, 4704},  {133582, 7012}, {145288, 4727},
                                 {164121, 21185}, {192361, 9423}, {213645, 11773}};
  bool noisy = false;
  for (const auto &n : noise) noisy = noisy || inInterval3(n[0], n[1]);
  if (noisy) show(noiseDesign, sceneTime() * 25);
  // The fade to black starts where the last noise window closes.
  if (inInterval3(213645, 11773)) st.fadeStart = sceneTime();
  if (st.fadeStart != 0) fullScreen(&fadePicture, (sceneTime() - st.fadeStart) * 0.25f, 1);
}

void main_scene8() {
  Scene8State state;
  main_runScene(scene8Frame, &state, opensAt3(266103));
}
