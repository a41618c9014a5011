// Test ground for the scene scripts: engine, DZN player, image, file, video and sound tables of
// the test's own that record what a scene asks for, frame by frame, and a soundtrack clock that
// gives the scene loop the times a test chooses. The renderer table records too, or, on a
// display, the real OpenGL renderer draws while the capture textures are still counted.
#pragma once
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/file.h"
#include "core/log.h"
#include "core/malloc.h"
#include "core/memsys.h"
#include "core/system.h"
#include "core/video.h"
#include "engine/engine.h"
#include "kplash/kplash.h"
#include "media/image.h"
#include "render/k3d.h"
#include "show/timeline.h"
#include "sound/ssab.h"

namespace rec {

// One call of a scene. f holds the call's numbers: a rectangle and alpha for an image, the
// rectangle of a viewport or capture, the frame of a design, the clock of a scene drawing.
struct Call {
  std::string op;
  float f[5] = {};
  const void *object = nullptr;  // the scene, design or image drawn
  int mode = 0;
  uint32_t texture = 0;     // the texture drawn, captured or deleted
  std::string camera;       // scene: the camera it views through
  int lights = 0;           // scene: the lights it switches on
  uint32_t firstTexture = 0;  // scene: the handle of its first material's first texture
  float sphere = 0;         // scene: the scale of the node its extra list names fourth
};
inline Call named(const char *op) {
  Call c;
  c.op = op;
  return c;
}
struct Frame {
  float time;
  std::vector<Call> calls;
};

inline std::vector<Frame> frames;   // presented frames
inline std::vector<Call> calls;     // calls since the last presented frame
inline std::vector<std::string> loads;  // what the initialisers loaded, in order
inline std::vector<std::string> faults;
inline std::set<uint32_t> liveCaptures;
inline std::map<const void *, std::string> names;  // loaded scenes and designs by address
inline uint32_t nextHandle = 1000;
inline int windowDone = 0;

inline std::string nameOf(const void *p) { return names.count(p) ? names[p] : "?"; }

// ---- the scene engine: each scene a small record in the static heap ----

struct Scene {
  scenet scene;
  sceneListst lists;
  ptr32<void> extra[4];
  nodet nodes[4];
  ptr32<materialt> materialList[1];
  materialt material;
  ptr32<texturet> textureList[1];
  texturet texture;
};
constexpr uint32_t sceneTextureHandle = 77;
constexpr int sceneLights = 2;

inline scenet *loadK3d(const char *name) {
  Scene *s = static_cast<Scene *>(interfaces.mem->malloc(sizeof(Scene)));
  std::memset(static_cast<void *>(s), 0, sizeof(Scene));
  s->scene.lists = &s->lists;
  s->lists.numLights = sceneLights;
  s->lists.numExtra = 4;
  s->lists.extra = s->extra;
  for (int i = 0; i < 4; i++) {
    s->extra[i] = &s->nodes[i];
    s->nodes[i].scale = {1, 1, 1};
  }
  s->scene.numMaterials = 1;
  s->scene.materials = s->materialList;
  s->materialList[0] = &s->material;
  s->material.numTextures = 1;
  s->material.textures = s->textureList;
  s->textureList[0] = &s->texture;
  s->texture.handle = sceneTextureHandle;
  s->scene.speed = -1;
  s->scene.frameOffset = -1;
  names[s] = name;
  loads.push_back(std::string("k3d ") + name);
  return &s->scene;
}
inline void initScene(scenet *scene) { loads.push_back("init " + nameOf(scene)); }
inline void showScene(scenet *scene) {
  Call c = named("scene");
  c.object = scene;
  c.f[0] = interfaces.time;
  c.camera = scene->camera ? scene->camera.get() : "";
  c.lights = scene->lists->numLights;
  c.firstTexture = scene->materials[0]->textures[0]->handle;
  c.sphere = reinterpret_cast<Scene *>(scene)->nodes[3].scale.x;
  calls.push_back(c);
}
inline const EngineInterface engine{loadK3d, initScene, showScene};

// ---- the DZN player ----

inline designt *loadDZN(const char *name) {
  designt *d = static_cast<designt *>(interfaces.mem->malloc(4));
  names[d] = name;
  loads.push_back(std::string("dzn ") + name);
  return d;
}
inline void prepareDZN(designt *d) { loads.push_back("prepare " + nameOf(d)); }
inline int showDZN(designt *d, float frame) {
  Call c = named("dzn");
  c.object = d;
  c.f[0] = frame;
  calls.push_back(c);
  return 0;
}
inline const KplashInterface kplash{showDZN, prepareDZN, loadDZN};

// ---- pictures and files ----

// Every picture a white 4 x 4 square in the static heap, with the row the image system adds.
inline void loadImage(const char *name, imaget *image) {
  loads.push_back(std::string("image ") + name);
  names[image] = name;
  image->width = image->height = 4;
  image->flags = IMAGE_LOADED | IMAGE_BGRA;
  uint8_t *pixels = static_cast<uint8_t *>(interfaces.mem->malloc(4 * 5 * 4));
  std::memset(pixels, 255, 4 * 5 * 4);
  image->raw = pixels;
}
inline const ImageInterface image = [] {
  ImageInterface t{};
  t.loadImage = loadImage;
  t.adjustTo2n = image_getInterface()->adjustTo2n;  // what the renderer asks of a picture
  return t;
}();

// The volume the file table hands out: every texel the same colour, or the colour the pattern
// gives each texel (R, G, B, A bytes) when one is set.
inline uint8_t volumeTexel[4] = {100, 0, 0, 255};
inline uint32_t (*volumePattern)(int x, int y, int z) = nullptr;
inline int32_t loadFile(const char *name, uint8_t *dest) {
  loads.push_back(std::string("file ") + name);
  for (int i = 0; i < 64 * 64 * 64; i++) {
    const uint32_t texel = volumePattern ? volumePattern(i % 64, i / 64 % 64, i / 4096) : 0;
    std::memcpy(dest + 4 * i, volumePattern ? reinterpret_cast<const uint8_t *>(&texel) : volumeTexel, 4);
  }
  return 64 * 64 * 64 * 4;
}
inline const FileInterface file = [] {
  FileInterface t{};
  t.loadFile = loadFile;
  return t;
}();

// ---- the renderer ----

inline void push(const char *op) { calls.push_back(named(op)); }
inline void clearBuffer() { push("clear"); }
inline void clearZBuffer() { push("clearz"); }
inline void setViewport(float x, float y, float w, float h) {
  Call c = named("view");
  c.f[0] = x, c.f[1] = y, c.f[2] = w, c.f[3] = h;
  calls.push_back(c);
}
inline void resetViewport() { push("reset"); }
inline void addTexture(imaget *image, int mipmap) {
  image->texture = nextHandle++;
  loads.push_back("texture " + nameOf(image) + (mipmap ? " mipmapped" : ""));
}
inline void captureTexture(uint32_t handle, int x, int y, int w, int h) {
  Call c = named("capture");
  c.f[0] = float(x), c.f[1] = float(y), c.f[2] = float(w), c.f[3] = float(h);
  c.texture = handle;
  calls.push_back(c);
  liveCaptures.insert(handle);
}
inline void deleteTexture(uint32_t handle) {
  Call c = named("delete");
  c.texture = handle;
  calls.push_back(c);
  if (!liveCaptures.erase(handle)) faults.push_back("deleted texture " + std::to_string(handle) + ", not a live capture");
}
inline void getTexture(int x, int y, int w, int h, imaget *image) {
  image->texture = nextHandle++;
  captureTexture(image->texture, x, y, w, h);
}
inline void renderImage(float x, float y, float w, float h, float alpha, imaget *image, int mode) {
  Call c = named("image");
  c.f[0] = x, c.f[1] = y, c.f[2] = w, c.f[3] = h, c.f[4] = alpha;
  c.object = image;
  c.mode = mode;
  c.texture = image->texture;
  calls.push_back(c);
}
inline const K3dInterface renderer = [] {
  K3dInterface t{};
  t.ClearBuffer = clearBuffer;
  t.ClearZBuffer = clearZBuffer;
  t.setViewport = setViewport;
  t.resetViewport = resetViewport;
  t.AddTexture = addTexture;
  t.DeleteTexture = [](imaget *image) { deleteTexture(image->texture); };
  t.GetTexture = getTexture;
  t.RenderImage = renderImage;
  return t;
}();

// ---- the window and the clock ----

inline void endFrame(float time) {
  frames.push_back({time, calls});
  calls.clear();
  if (!liveCaptures.empty()) faults.push_back("a capture outlived the frame at " + std::to_string(time));
}
inline void showFrame() { endFrame(interfaces.time); }
inline int done() { return windowDone; }
inline void nothing() {}
inline const VideoInterface video = [] {
  VideoInterface t{};
  t.showFrame = showFrame;
  t.done = done;
  t.freeSystem = nothing;
  return t;
}();

// The clock reads the scene's start at the scene's start, then that plus each of the times in
// turn, then a time past every scene's end. The scene's start is where the scenes before left the
// show's clock.
inline std::vector<float> times;
inline size_t reading = 0;
inline float streamTime(ssab_streamt *) {
  float t = reading == 0 ? 0.0f : reading <= times.size() ? times[reading - 1] : 1000.0f;
  reading++;
  return float(main_sceneStart() + t);
}
inline const SsabInterface clock = [] {
  SsabInterface t{};
  t.getStreamTime = streamTime;
  t.freeSystem = nothing;
  return t;
}();

// The system as the scenes see it, with the static heap real (records point into it). A null
// renderer leaves the one in the registry (the real one on a display).
inline void install(const K3dInterface *k3d = &renderer) {
  static bool memory = false;
  if (!memory) {
    memory = true;
    interfaces.mem = mem_getInterface();
    interfaces.mem->init(8 << 20);
    interfaces.malloc = malloc_getInterface();
    interfaces.log = log_getInterface();
    interfaces.malloc->initSystem(1 << 20);
  }
  interfaces.engine = &engine;
  interfaces.kplash = &kplash;
  interfaces.image = &image;
  interfaces.file = &file;
  interfaces.ssab = &clock;
  if (k3d) {
    interfaces.k3d = k3d;
    interfaces.video = &video;
  }
}

// Plays one scene function at the scene times given (the first frame is always drawn at 0);
// returns the frames it presented.
inline std::vector<Frame> play(void (*scene)(), std::vector<float> at) {
  frames.clear();
  calls.clear();
  times = std::move(at);
  reading = 0;
  scene();
  return frames;
}

// Times from `from` to `to` at `step`.
inline std::vector<float> steps(float from, float to, float step) {
  std::vector<float> t;
  for (int i = 0; from + step * float(i) <= to; i++) t.push_back(from + step * float(i));
  return t;
}

// The calls of a frame with the given op.
inline std::vector<Call> only(const std::vector<Call> &list, const std::string &op) {
  std::vector<Call> out;
  for (const Call &c : list)
    if (c.op == op) out.push_back(c);
  return out;
}

}  // namespace rec
