// renderer_benchmark opengl|d3d8 nodes|show [FRAMES]: the time a frame takes through one
// renderer, on the display, presented without waiting for the display's refresh.
//   nodes  a scene of 1,000 lit, textured mesh nodes of twelve triangles each, drawn through the
//          renderer table as the engine draws a scene (camera, two lights, every node, lights off)
//   show   a frame of the show: scene 5 (a 3D scene captured into a corner, a stack of enlarged
//          copies of the capture, a design over it) played by its script with the show's data
// Prints the milliseconds a frame took, the median of five runs of FRAMES frames (100). Compare
// the renderers with runs that take turns, e.g.
//   for i in 1 2 3; do for r in opengl d3d8; do renderer_benchmark $r nodes; done; done
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/video.h"
#include "engine/math.h"
#include "media/effect.h"
#include "render/k3d.h"
#include "show/scenes.h"
#include "show/timeline.h"
#include "sound/ssab.h"
#include "tests/content/datafolder.h"
#include "tools/cli/cli.h"

const cli::Tool cli::tool{"renderer_benchmark", "usage: renderer_benchmark opengl|d3d8 nodes|show [FRAMES]\n"};

namespace {

using Clock = std::chrono::steady_clock;

template <class T>
T *alloc(int count = 1) {
  auto *p = static_cast<T *>(interfaces.mem->malloc(int32_t(sizeof(T) * size_t(count))));
  std::memset(static_cast<void *>(p), 0, sizeof(T) * size_t(count));
  return p;
}

// ---- 1,000 nodes ----

struct NodeScene {
  scenet *scene;
  std::vector<nodet *> nodes;
  camerat camera{0, {0, -60, 25}, {0, 0, 0}, 0, 0.8f};
  lightt lights[2];
};

// A cube of twelve triangles, three corners of its own each, with normals and coordinates.
objectt *cube() {
  static const float corners[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                      {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
  static const int sides[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
  objectt *m = alloc<objectt>();
  m->numFaces = 12;
  m->numVerts = 36;
  auto *faces = alloc<int32_t[3]>(12);
  auto *verts = alloc<pointt>(36), *normals = alloc<pointt>(36);
  auto *uv = alloc<float[2]>(36);
  static const int quad[6] = {0, 1, 2, 0, 2, 3};
  static const float quadUv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int s = 0, v = 0; s < 6; s++)
    for (int k = 0; k < 6; k++, v++) {
      const float *c = corners[sides[s][quad[k]]];
      verts[v] = {c[0], c[1], c[2]};
      normals[v] = {c[0], c[1], c[2]};
      interfaces.math->vNormalise(&normals[v]);
      uv[v][0] = quadUv[quad[k]][0];
      uv[v][1] = quadUv[quad[k]][1];
      faces[v / 3][v % 3] = v;
    }
  m->faces = faces;
  m->verts = verts;
  m->vnormals = normals;
  m->tverts = uv;
  return m;
}

NodeScene nodeScene() {
  NodeScene s;
  imaget *picture = alloc<imaget>();
  picture->width = picture->height = 64;
  picture->flags = IMAGE_LOADED;
  auto *pixels = alloc<uint32_t>(64 * 65);
  for (int i = 0; i < 64 * 64; i++) pixels[i] = ((i / 64 / 8 + i % 64 / 8) & 1) ? 0xFF3080C0 : 0xFFE0E0E0;
  picture->raw = reinterpret_cast<uint8_t *>(pixels);
  interfaces.k3d->AddTexture(picture, 1);
  texturet *map = alloc<texturet>();
  map->handle = picture->texture;
  auto *maps = alloc<ptr32<texturet>>(1);
  maps[0] = map;
  materialt *mat = alloc<materialt>();
  const float diffuse[4] = {0.9f, 0.8f, 0.7f, 1}, ambient[4] = {0.3f, 0.3f, 0.3f, 1};
  std::memcpy(mat->diffuse, diffuse, sizeof diffuse);
  std::memcpy(mat->ambient, ambient, sizeof ambient);
  mat->textures = maps;
  mat->numTextures = 1;
  auto *materials = alloc<ptr32<materialt>>(1);
  materials[0] = mat;
  s.scene = alloc<scenet>();
  s.scene->materials = materials;
  s.scene->numMaterials = 1;
  objectt *mesh = cube();
  for (int i = 0; i < 1000; i++) {
    nodet *n = alloc<nodet>();
    n->active = 1;
    n->type = NODE_MESH;
    n->object = mesh;
    interfaces.math->mLoadIdentity(&n->matrix);
    n->matrix.m[12] = float(i % 10 - 5) * 4;
    n->matrix.m[13] = float(i / 10 % 10 - 5) * 4;
    n->matrix.m[14] = float(i / 100 - 5) * 4;
    interfaces.k3d->addObject(n);
    s.nodes.push_back(n);
  }
  s.lights[0] = {{0, 0}, {20, -40, 30}};
  s.lights[1] = {{0, 0}, {-30, -20, -10}};
  return s;
}

void drawNodes(NodeScene &s) {
  interfaces.k3d->ClearBuffer();
  interfaces.k3d->ClearZBuffer();
  interfaces.k3d->SetCamera(&s.camera);
  for (int i = 0; i < 2; i++) interfaces.k3d->SetLight(&s.lights[i], i);
  for (nodet *n : s.nodes) interfaces.k3d->RenderObject(n, s.scene);
  interfaces.k3d->SetLight(nullptr, -1);
  interfaces.video->showFrame();
}

// ---- a show frame ----

// The clock: the scene's start on the stream clock, then its start plus each time, then past its
// end.
std::vector<float> times;
size_t reading = 0;
float streamTime(ssab_streamt *) {
  const size_t i = reading++;
  return float(main_sceneStart() + (i == 0 ? 0 : i <= times.size() ? times[i - 1] : 1000));
}

}  // namespace

int main(int argc, char **argv) {
  const cli::CommandLine line = cli::read(argc, argv, {});
  const auto &ops = line.operands;
  if (ops.size() < 2 || ops.size() > 3) return cli::usage();
  const int depth = ops[0] == "d3d8" ? 16 : ops[0] == "opengl" ? 32 : 0;
  if (!depth || (ops[1] != "nodes" && ops[1] != "show")) return cli::usage();
  const int frames = ops.size() == 3 ? std::atoi(ops[2].c_str()) : 100;
  if (frames <= 0) return cli::usage("FRAMES is a positive count");
  plat_setMessageBoxHook(cli::failOnFatal);
  openDataFolder();
  interfaces.video->initSystem();
  if (interfaces.video->setMode(640, 480, depth, 0, depth) != 0) return cli::failure("no display to draw on");
  for (int i = 0; i < 4; i++) interfaces.video->showFrame();
  plat_glWaitForRefresh(interfaces.video->getHWND(), 0);

  std::vector<double> runs;
  if (ops[1] == "nodes") {
    NodeScene s = nodeScene();
    drawNodes(s);
    for (int run = 0; run < 5; run++) {
      const auto t0 = Clock::now();
      for (int f = 0; f < frames; f++) drawNodes(s);
      runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / frames);
    }
  } else {
    interfaces.effect->init();
    main_initScenes();
    static SsabInterface clock = *interfaces.ssab;
    clock.getStreamTime = streamTime;
    interfaces.ssab = &clock;
    for (int run = 0; run < 6; run++) {
      times.clear();
      for (int f = 0; f < frames; f++) times.push_back(4.0f + float(f) / 60);
      reading = 0;
      const auto t0 = Clock::now();
      main_scene5();
      if (run > 0)  // the first run warms up
        runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / (frames + 1));
    }
  }
  std::sort(runs.begin(), runs.end());
  std::printf("%s %s: %.3f ms a frame\n", ops[0].c_str(), ops[1].c_str(), runs[runs.size() / 2]);
  return 0;
}
