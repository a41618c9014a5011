// The engine's costs against their floors: loading a large scene against copying its file into
// the heap, and evaluating and drawing a 1,000-node scene against the same OpenGL calls issued in
// a bare loop. Needs a display (the drawing runs on the show's renderer).
#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <cmath>

#include "engine/engine.h"
#include "media/dv.h"
#include "tools/diskfile/diskfile.h"
#include "tools/k3d/k3dwriter.h"

#include "tests/render/frame.h"

using namespace frame;

namespace {

// A cube of 12 triangles around (x, y, z).
K3dMesh cube(float x, float y, float z, float half) {
  K3dMesh m;
  for (int i = 0; i < 8; i++)
    m.verts.push_back({x + (i & 1 ? half : -half), y + (i & 2 ? half : -half), z + (i & 4 ? half : -half)});
  m.faces = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
             {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  return m;
}

// nodes mesh nodes in groups of ten under animated dummies, each with its own animated tracks.
K3dScene grid(int nodes, int vertsPerMesh) {
  K3dScene s;
  s.length = 9600;
  s.materials = {K3dMaterial{}};
  K3dNode cam;
  cam.name = "main";
  cam.camera = K3dCamera{{0, -60, 10}, {0, 0, 0}, 0, 0.8f};
  k3dAddNode(s, cam);
  K3dNode lamp;
  lamp.light = K3dLight{{0, -50, 50}};
  k3dAddNode(s, lamp);
  int group = -1;
  for (int i = 0; i < nodes; i++) {
    if (i % 10 == 0) {
      K3dNode g;
      g.tracks[K3D_ROTATION] = k3dQuaternionTrack({k3dAxisAngleKey(0, 0, {0, 0, 1}), k3dAxisAngleKey(30, 1, {0, 0, 1}),
                                                   k3dAxisAngleKey(60, 2, {0, 0, 1})});
      group = k3dAddNode(s, g);
    }
    K3dMesh m = cube(0, 0, 0, 0.5f);
    while (int(m.verts.size()) < vertsPerMesh) {
      K3dMesh more = cube(float(m.verts.size() % 7), 0, 0, 0.2f);
      for (auto f : more.faces) m.faces.push_back({f[0] + int(m.verts.size()), f[1] + int(m.verts.size()), f[2] + int(m.verts.size())});
      m.verts.insert(m.verts.end(), more.verts.begin(), more.verts.end());
    }
    s.meshes.push_back(m);
    K3dNode n;
    n.mesh = i;
    n.parent = group;
    n.position = {float(i % 40) - 20, float(i / 40) * 2, 0};
    n.tracks[K3D_POSITION] = k3dTcbTrack({k3dPointKey(0, n.position), k3dPointKey(60, {n.position.x, n.position.y, 3})});
    n.tracks[K3D_SCALE] = k3dTcbTrack({k3dPointKey(0, {1, 1, 1}), k3dPointKey(60, {0.5f, 0.5f, 0.5f})});
    k3dAddNode(s, n);
  }
  return s;
}

// Each iteration's allocations come from a block emptied before the next.
uint8_t *block = nullptr;
int32_t used = 0;
void *blockMalloc(int32_t size) {
  void *p = block + used;
  used += (size + 15) & ~15;
  return p;
}

void startSystem() {
  static bool started = false;
  if (started) return;
  started = true;
  open();
  plat_setMessageBoxHook([](const char *title, const char *text) { std::fprintf(stderr, "%s %s\n", title, text); });
  interfaces.tmem = tmem_getInterface();
  interfaces.tmem->init(20000000);
  interfaces.file = diskfile_getInterface();
  interfaces.engine = engine_getInterface();
  interfaces.dv = dv_getInterface();
  block = static_cast<uint8_t *>(interfaces.mem->malloc(32 << 20));
}

// While it lives, the static heap is a block emptied at every iteration.
struct LoadingHeap {
  const MemInterface *heap = interfaces.mem;
  LoadingHeap() {
    static MemInterface mem = *interfaces.mem;
    mem.malloc = blockMalloc;
    interfaces.mem = &mem;
  }
  ~LoadingHeap() { interfaces.mem = heap; }
};

// ---- loading: 1,000 meshes of 200 vertices, about 10 MB ----

const char *largeScene() {
  static bool written = false;
  if (!written) {
    written = true;
    k3dwriter_save(grid(1000, 200), "large.k3d");
  }
  return "large.k3d";
}

void BM_LoadLargeScene(benchmark::State &state) {
  startSystem();
  const char *name = largeScene();
  LoadingHeap heap;
  for (auto _ : state) {
    used = 0;
    benchmark::DoNotOptimize(interfaces.engine->loadK3d(name));
  }
}

// The floor: the same file read into the temporary area and copied into the heap.
void BM_CopyLargeSceneFile(benchmark::State &state) {
  startSystem();
  const char *name = largeScene();
  LoadingHeap heap;
  for (auto _ : state) {
    used = 0;
    int32_t size = interfaces.file->loadFileToTemp(name);
    void *raw = interfaces.mem->malloc(size);
    interfaces.mem->copyFromTemp(raw, size);
    benchmark::DoNotOptimize(raw);
  }
}

// ---- one frame of a 1,000-node scene ----

scenet *thousandNodes() {
  static scenet *scene = nullptr;
  if (!scene) {
    k3dwriter_save(grid(1000, 8), "thousand.k3d");
    scene = interfaces.engine->loadK3d("thousand.k3d");
    interfaces.engine->initScene(scene);
    static char name[] = "main";
    char *copy = alloc<char>(5);
    std::memcpy(copy, name, 5);
    scene->camera = copy;
    scene->speed = 1;
    scene->startTime = 0;
  }
  return scene;
}

void BM_ShowThousandNodeScene(benchmark::State &state) {
  startSystem();
  scenet *scene = thousandNodes();
  float time = 0;
  for (auto _ : state) {
    clear();
    interfaces.time = time += 0.01f;
    interfaces.engine->showScene(scene);
    glFinish();
  }
}

// The floor: the calls the renderer makes for the same nodes, from their last matrices, in a loop.
void BM_BareGlThousandNodes(benchmark::State &state) {
  startSystem();
  scenet *scene = thousandNodes();
  interfaces.time = 0.5f;
  interfaces.engine->showScene(scene);  // the matrices of one frame
  std::vector<nodet *> meshes;
  std::vector<nodet *> stack{scene->root};
  while (!stack.empty()) {
    nodet *n = stack.back();
    stack.pop_back();
    if (n->type == NODE_MESH) meshes.push_back(n);
    for (int32_t i = 0; i < n->numChildren; i++) stack.push_back(n->children[i]);
  }
  camerat *camera = static_cast<camerat *>(scene->lists->cameras[0]->object.get());
  lightt *light = static_cast<lightt *>(scene->lists->lights[0]->object.get());
  materialt *mat = scene->materials[0];
  for (auto _ : state) {
    clear();
    k3d()->SetCamera(camera);
    k3d()->SetLight(light, 0);
    for (nodet *n : meshes) {
      const objectt *o = static_cast<const objectt *>(n->object.get());
      glEnable(GL_CULL_FACE);
      glPushMatrix();
      glMultMatrixf(n->matrix.m);
      glEnable(GL_DEPTH_TEST);
      glAlphaFunc(GL_GREATER, 0);
      glDisable(GL_TEXTURE_2D);
      glColor4fv(mat->diffuse);
      glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, mat->ambient);
      glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, mat->diffuse);
      glBegin(GL_TRIANGLES);
      for (int32_t f = 0; f < o->numFaces; f++)
        for (int k = 0; k < 3; k++) {
          glNormal3fv(&o->vnormals[o->faces[f][k]].x);
          glVertex3fv(&o->verts[o->faces[f][k]].x);
        }
      glEnd();
      glDisable(GL_ALPHA_TEST);
      glDisable(GL_DEPTH_TEST);
      glPopMatrix();
    }
    k3d()->SetLight(nullptr, -1);
    glFinish();
  }
}

BENCHMARK(BM_LoadLargeScene)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyLargeSceneFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowThousandNodeScene)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareGlThousandNodes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
