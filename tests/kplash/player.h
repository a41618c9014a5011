// Test ground for the movie player: designs written by the design compiler into files that the
// player reads through a file interface of the test's own, the show's renderer on the X display
// with its calls recorded on the way, and an engine that records the scenes it is asked for.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "archive/file.h"
#include "engine/engine.h"
#include "kplash/dzn.h"
#include "render/frame.h"
#include "tools/dzn/dzncompiler.h"

namespace player {

using nlohmann::json;

// ---- files ----

inline std::map<std::string, std::vector<uint8_t>> files;

inline int32_t loadFileToTemp(const char *name) {
  auto it = files.find(name);
  if (it == files.end()) return 0;
  std::memcpy(interfaces.mem->temparea, it->second.data(), it->second.size());
  return int32_t(it->second.size());
}
inline const FileInterface fileTable{nullptr, nullptr, loadFileToTemp, nullptr};

// ---- the renderer, recorded ----

struct Calls {
  std::vector<quadt> quads;
  std::vector<std::array<float, 4>> viewports;
  std::vector<std::vector<uint32_t>> uploads;  // the pixels of each upload, before resampling
  int deletes = 0;
};
inline Calls calls;
inline K3dInterface recording;
inline const K3dInterface *real = nullptr;

inline void recordQuad(quadt *q) {
  calls.quads.push_back(*q);
  real->renderQuad(q);
}
inline void recordViewport(float x, float y, float w, float h) {
  calls.viewports.push_back({x, y, w, h});
  real->setViewport(x, y, w, h);
}
inline void recordUpload(imaget *image, int mipmap) {
  const uint32_t *p = reinterpret_cast<const uint32_t *>(image->raw.get());
  calls.uploads.emplace_back(p, p + size_t(image->width) * image->height);
  real->AddTexture(image, mipmap);
}
inline void recordDelete(imaget *image) {
  calls.deletes++;
  real->DeleteTexture(image);
}

// ---- the engine, recorded ----

struct SceneCall {
  scenet *scene;
  std::string camera;
};
inline std::vector<std::string> scenesLoaded;
inline std::vector<SceneCall> scenesShown;
inline scenet *loadScene(const char *name) {
  scenesLoaded.push_back(name);
  scenet *s = frame::alloc<scenet>();
  s->length = 4800;
  return s;
}
inline void initScene(scenet *) {}
inline void showScene(scenet *s) { scenesShown.push_back({s, s->camera.get()}); }
inline const EngineInterface engineTable{loadScene, initScene, showScene};

// ---- log and boxes ----

inline std::string logText;
inline void recordLine(const char *text) { logText += text; }

// The system with the show's renderer on the display, the test's files, recording tables.
inline void start() {
  static bool started = false;
  if (!started) {
    started = true;
    frame::open();
    interfaces.tmem = tmem_getInterface();
    interfaces.tmem->init(64 << 20);
    interfaces.malloc->initSystem(16 << 20);
    real = interfaces.k3d;
    recording = *real;
    recording.renderQuad = recordQuad;
    recording.setViewport = recordViewport;
    recording.AddTexture = recordUpload;
    recording.DeleteTexture = recordDelete;
    interfaces.k3d = &recording;
    interfaces.file = &fileTable;
    interfaces.engine = &engineTable;
    log_setLineHook(recordLine);
  }
  calls = {};
  logText.clear();
  frame::boxes.clear();
}

// ---- designs ----

// Pictures named "w x h" by a test: the colours the test put under that name.
inline std::map<std::string, DznPicture> pictures;
inline bool findPicture(const std::string &name, DznPicture &picture, std::string &reason) {
  auto it = pictures.find(name);
  if (it == pictures.end()) {
    reason = "no picture " + name;
    return false;
  }
  picture = it->second;
  return true;
}

inline std::vector<uint8_t> compile(const json &description) {
  DznCompileResult r = dzn_compile(description, findPicture);
  EXPECT_TRUE(r.ok()) << r.error;
  return r.bytes;
}

// The design loaded from a file of the given name, not yet prepared.
inline designt *load(const std::vector<uint8_t> &bytes, const char *name = "test.dzn") {
  files[name] = bytes;
  return interfaces.kplash->loadDZN(name);
}

inline designt *prepared(const json &description) {
  designt *d = load(compile(description));
  interfaces.kplash->prepareDZN(d);
  return d;
}

// A white 4 x 4 bitmap 1 and a 10 x 10 shape 1 filled with it.
inline json whiteSquare() {
  return json::parse(R"({"bitmaps": [{"id": 1, "color": [255, 255, 255, 255], "size": [4, 4]}],
                         "shapes": [{"id": 1, "bitmap": 1, "rect": [0, 0, 10, 10]}]})");
}

// A movie of `frames` frames that places shape 1 at `look` in its first frame.
inline json movieWith(int frames, const json &place) { return {{"length", frames}, {"frames", {{{"place", place}}}}}; }

// Draws the design at the given frame times on a cleared frame.
inline int show(designt *d, float time) {
  frame::clear();
  calls.quads.clear();
  return interfaces.kplash->showDZN(d, time);
}

}  // namespace player
