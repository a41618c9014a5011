// Scenes for the engine's tests: the system's memory and files from disk, K3D files made with the
// project's writer and loaded through the engine's table, and a renderer table that records what
// the loader asks of it (for the tests that need no display).
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "core/malloc.h"
#include "core/memsys.h"
#include "core/system.h"
#include "engine/engine.h"
#include "media/dv.h"
#include "media/image.h"
#include "platform/platform.h"
#include "render/k3d.h"
#include "tools/diskfile/diskfile.h"
#include "tools/k3d/k3dwriter.h"

namespace scenes {

// Boxes print their title and text on stderr, where death tests find them.
inline void printBox(const char *title, const char *text) { std::fprintf(stderr, "%s: %s\n", title, text); }

inline void startSystem() {
  static bool started = false;
  if (started) return;
  started = true;
  diskfile_startSystem(64 << 20, 20000000, printBox);
}

// What the loader asked of the recording renderer.
struct RendererLog {
  std::vector<nodet *> added;        // k3d_addObject
  std::vector<imaget *> textures;    // k3d_AddTexture, the images
  std::vector<int> mipmaps;          // k3d_AddTexture, the mipmap flags
  std::vector<std::string> clips;    // dv_loadDV, the names
  std::vector<std::string> drawn;    // k3d_RenderObject, the node names
  std::vector<camerat> cameras;      // k3d_SetCamera
  std::vector<int> lights;           // k3d_SetLight, the light numbers
};
inline RendererLog log;

inline void recordObject(nodet *node) { log.added.push_back(node); }
inline void recordTexture(imaget *image, int mipmap) {
  log.textures.push_back(image);
  log.mipmaps.push_back(mipmap);
  image->texture = uint32_t(log.textures.size());
}
inline void recordDrawing(nodet *node, scenet *) { log.drawn.push_back(node->name ? node->name.get() : ""); }
inline void recordCamera(camerat *camera) { log.cameras.push_back(*camera); }
inline void identityView(matrixt *out) { math_getInterface()->mLoadIdentity(out); }
inline void recordLight(lightt *, int n) { log.lights.push_back(n); }
inline dvt *recordClip(const char *name) {
  log.clips.push_back(name);
  return nullptr;
}

// The recording renderer and a clip library that finds no clips.
inline void useRecordingRenderer() {
  static K3dInterface renderer{};
  renderer.addObject = recordObject;
  renderer.AddTexture = recordTexture;
  renderer.RenderObject = recordDrawing;
  renderer.SetCamera = recordCamera;
  renderer.GetCameraMatrix = identityView;
  renderer.SetLight = recordLight;
  interfaces.k3d = &renderer;
  static DvInterface clips{};
  clips.loadDV = recordClip;
  interfaces.dv = &clips;
  log = {};
}

inline void writeBytes(const std::string &name, const std::vector<uint8_t> &bytes) {
  FILE *f = std::fopen(name.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

inline scenet *load(const K3dScene &scene, const std::string &name) {
  k3dwriter_save(scene, name.c_str());
  return interfaces.engine->loadK3d(name.c_str());
}

inline sceneListst *lists(scenet *scene) { return scene->lists; }

// A unit square in the z = 0 plane, facing +z, with texture coordinates.
inline K3dMesh square(int material = 0, float half = 1) {
  K3dMesh m;
  m.verts = {{-half, -half, 0}, {half, -half, 0}, {half, half, 0}, {-half, half, 0}};
  m.faces = {{0, 1, 2}, {0, 2, 3}};
  m.tverts = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  m.material = material;
  return m;
}

inline K3dMaterial colour(float r, float g, float b) {
  K3dMaterial m;
  m.ambient[0] = m.ambient[1] = m.ambient[2] = 0;
  m.diffuse[0] = r;
  m.diffuse[1] = g;
  m.diffuse[2] = b;
  return m;
}

}  // namespace scenes
