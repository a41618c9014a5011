// glarn-k3d: shows people who make shows what the engine makes of their K3D scenes, and brings
// scenes from 3D packages into K3D.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/memsys.h"
#include "core/system.h"
#include "core/video.h"
#include "engine/engine.h"
#include "media/dv.h"
#include "render/k3d.h"
#include "tools/cli/cli.h"
#include "tools/diskfile/diskfile.h"
#include "tools/k3d/import.h"
#include "tools/k3d/samples.h"

namespace {

// Reads a command and its operands, then prints a K3D scene's contents, evaluates it at one moment
// or draws a frame of it; importing and writing samples are handed to k3dimport_run and
// k3dsamples_write. The three commands that load a scene depend on main starting the disk system
// first. sample and render share showOnce, which picks the camera, sets the time and has the
// engine show the scene. They differ in what stands behind interfaces.k3d: sample installs a table
// of small functions that records the camera in lastCamera, while render opens a video mode and
// reads the pixels back.
const char usageText[] =
    "usage: glarn-k3d info FILE.k3d\n"
    "       glarn-k3d sample FILE.k3d CAMERA TIME\n"
    "       glarn-k3d render FILE.k3d CAMERA TIME OUT.tga [--renderer opengl|d3d8]\n"
    "       glarn-k3d import IN OUT.k3d\n"
    "       glarn-k3d samples FOLDER\n"
    "\n"
    "info    the hierarchy, meshes, materials and their maps, cameras, lights, track key counts\n"
    "        and the animation's length\n"
    "sample  the scene evaluated as the engine evaluates it at show time TIME (seconds, with the\n"
    "        speed, start time and frame offset stored in the file), through camera CAMERA (\"-\":\n"
    "        a camera of the tool's own at (0, -10, 0) looking at the origin):\n"
    "          frame F                    the animation frame\n"
    "          camera NAME position X Y Z target X Y Z roll R fov F\n"
    "          node NAME M0 ... M15       one line per evaluated node (dummy and mesh nodes that\n"
    "                                     are active), in hierarchy order: the name, then the\n"
    "                                     world matrix row by row (row vectors, translation in\n"
    "                                     M12 to M14); the name is all between \"node\" and the\n"
    "                                     last sixteen fields, \"-\" when the node has none\n"
    "render  one 640 x 480 frame drawn by the engine and the OpenGL renderer, or the Direct3D 8\n"
    "        one with --renderer d3d8 (needs a display), maps and clips taken from the scene\n"
    "        file's folder, written as a 32-bit TGA\n"
    "import  a scene of a 3D package (glTF 2.0 .gltf or .glb, and what else assimp reads) as K3D:\n"
    "        hierarchy, meshes, materials and their maps (embedded pictures written beside OUT),\n"
    "        cameras, point lights and the first animation; y-up scenes turned z-up\n"
    "samples small scenes of every kind of record the format holds, written into FOLDER (the\n"
    "        loader's fuzzing starts from them)\n";

// Loads a scene through the engine's loader, the file's folder serving as the data folder.
scenet *loadScene(const std::string &path) {
  return interfaces.engine->loadK3d(diskfile_nameInFolder(path).c_str());
}

// The result goes straight to %s, so a nameless node must give a real string and not null.
const char *nameOf(const nodet *node) { return node->name ? node->name.get() : "-"; }

// A node without a track array and a track with a negative count both read as 0 keys, so callers
// can ask for a track without checking first.
int keys(const trackt *tracks, int i) { return tracks ? tracks[i].numKeys > 0 ? tracks[i].numKeys : 0 : 0; }

// Compares addresses, not contents: the number printed for a node is the position of that very
// object in the scene's list, the same number info prints under "meshes". Gives -1 for an object
// outside the list.
int meshIndex(scenet *scene, const void *object) {
  sceneListst *l = scene->lists;
  for (int32_t i = 0; i < l->numObjects; i++)
    if (l->objects[i].get() == object) return i;
  return -1;
}

void printHierarchy(scenet *scene, const nodet *node, int depth) {
  std::printf("%*s%s", 2 * depth, "", nameOf(node));
  if (node->type == NODE_DUMMY || node->type == NODE_MESH) {
    if (node->type == NODE_MESH)
      std::printf(" (mesh %d)", meshIndex(scene, node->object));
    else
      std::printf(" (dummy)");
    std::printf(" position %g %g %g", node->position.x, node->position.y, node->position.z);
    if (node->pivot.x || node->pivot.y || node->pivot.z)
      std::printf(" pivot %g %g %g", node->pivot.x, node->pivot.y, node->pivot.z);
    // For dummy and mesh nodes the track slots are position, rotation, scale. Cameras use the same
    // array with another meaning for each slot, see info.
    std::printf(", keys: position %d, rotation %d, scale %d", keys(node->tracks, 0), keys(node->tracks, 1),
                keys(node->tracks, 2));
  } else {
    std::printf(" (type %d)", node->type);
  }
  if (!node->active) std::printf(", inactive");
  if (node->flags) std::printf(", flags 0x%x", node->flags);
  std::printf("\n");
  for (int32_t i = 0; i < node->numChildren; i++) printHierarchy(scene, node->children[i], depth + 1);
}

int info(const std::string &path) {
  scenet *scene = loadScene(path);
  sceneListst *l = scene->lists;
  // Length is stored in ticks, 160 to a frame and 30 frames to a second: 4800 ticks print as 30
  // frames and 1.000 s.
  float frames = float(scene->length) / 160;
  std::printf("file: %s\nlength: %d ticks (%g frames, %.3f s)\n", path.c_str(), scene->length, frames, frames / 30);
  std::printf("stored: speed %g, start time %g, frame offset %g, camera %s\n", scene->speed, scene->startTime,
              scene->frameOffset, scene->camera ? scene->camera.get() : "-");
  std::printf("materials: %d\n", scene->numMaterials);
  for (int32_t i = 0; i < scene->numMaterials; i++) {
    materialt *m = scene->materials[i];
    // A material slot may be empty. It is still listed, so that the numbers here keep matching the
    // material numbers printed for the meshes.
    if (!m) {
      std::printf("  %d: none\n", i);
      continue;
    }
    std::printf("  %d: diffuse %g %g %g, ambient %g %g %g", i, m->diffuse[0], m->diffuse[1], m->diffuse[2],
                m->ambient[0], m->ambient[1], m->ambient[2]);
    for (int32_t t = 0; t < m->numTextures; t++) {
      texturet *e = m->textures[t];
      std::printf("%s%s", t ? ", " : ", maps: ", e->fileName ? e->fileName.get() : "-");
    }
    std::printf("\n");
  }
  std::printf("meshes: %d\n", l->numObjects);
  for (int32_t i = 0; i < l->numObjects; i++) {
    objectt *o = l->objects[i];
    std::printf("  %d: %d vertices, %d faces, material %d%s%s\n", i, o->numVerts, o->numFaces, o->material,
                o->tverts ? ", texture coordinates" : "", o->vnormals ? ", vertex normals" : "");
  }
  std::printf("hierarchy:\n");
  // The root itself is not printed; its children start at depth 1, which indents them like the
  // entries of the other sections.
  for (int32_t i = 0; i < scene->root->numChildren; i++) printHierarchy(scene, scene->root->children[i], 1);
  std::printf("cameras: %d\n", l->numCameras);
  for (int32_t i = 0; i < l->numCameras; i++) {
    nodet *n = l->cameras[i];
    std::printf("  %s", nameOf(n));
    // A camera node without a camera record still gets its name and key counts. The factor turns
    // the stored fov into degrees: 0.8 gives about 34.9.
    if (camerat *c = static_cast<camerat *>(n->object.get()))
      std::printf(": position %g %g %g, target %g %g %g, roll %g, fov %g (%g degrees vertical)", c->position.x,
                  c->position.y, c->position.z, c->target.x, c->target.y, c->target.z, c->roll, c->fov,
                  c->fov * 43.60936687437331);
    // Camera track slots are position, target, fov, roll, so slot 2 is the fov here but the scale
    // in printHierarchy.
    std::printf(", keys: position %d, target %d, fov %d, roll %d\n", keys(n->tracks, 0), keys(n->tracks, 1),
                keys(n->tracks, 2), keys(n->tracks, 3));
  }
  std::printf("lights: %d\n", l->numLights);
  for (int32_t i = 0; i < l->numLights; i++) {
    nodet *n = l->lights[i];
    lightt *light = static_cast<lightt *>(n->object.get());
    std::printf("  %s: position %g %g %g\n", nameOf(n), light->position.x, light->position.y, light->position.z);
  }
  std::printf("extra: %d\n", l->numExtra);
  return 0;
}

// ---- evaluation without a display ----

camerat lastCamera;
// Copies the whole record, so sample can still read it after showScene has returned, whatever
// becomes of the engine's own.
void keepCamera(camerat *camera) { lastCamera = *camera; }
// Builds the matrix from the camera kept last, so SetCamera has to come before GetCameraMatrix for
// the answer to fit the current view.
void cameraView(matrixt *out) { interfaces.math->cameraMatrix(&lastCamera, out); }
void ignoreNode(nodet *, scenet *) {}
void ignoreLight(lightt *, int) {}
void ignoreTexture(imaget *) {}

// Entries not assigned here stay null. If evaluating a scene comes to need another renderer call,
// it must get a function here too. The table is static because interfaces.k3d keeps pointing at it
// after the return.
const K3dInterface *evaluatingRenderer() {
  static K3dInterface table{};
  table.SetCamera = keepCamera;
  table.GetCameraMatrix = cameraView;
  table.RenderObject = ignoreNode;
  table.SetLight = ignoreLight;
  table.DeleteTexture = ignoreTexture;
  return &table;
}

// The size has one byte more than the text for the terminating zero, which c_str() supplies to the
// copy.
char *staticCopy(const std::string &text) {
  char *copy = static_cast<char *>(interfaces.mem->malloc(int32_t(text.size() + 1)));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The whole text must be a number: "1.5" passes, while "1.5s" fails because parsing stops at the
// "s". *out is written even on failure, so callers must test the result first.
bool parseTime(const char *text, float *out) {
  char *end = nullptr;
  *out = std::strtof(text, &end);
  return end != text && !*end;
}

// Camera "-": a camera of the tool's own, at (0, -10, 0) looking at the origin, added to the
// scene's cameras, for scenes that have none.
void addOwnCamera(scenet *scene) {
  sceneListst *l = scene->lists;
  auto *list = static_cast<ptr32<nodet> *>(interfaces.mem->malloc(4 * (l->numCameras + 1)));
  // The scene's own cameras keep their indices; the new one takes the extra slot at the end.
  for (int32_t i = 0; i < l->numCameras; i++) list[i] = l->cameras[i];
  auto *node = static_cast<nodet *>(interfaces.mem->malloc(sizeof(nodet)));
  auto *camera = static_cast<camerat *>(interfaces.mem->malloc(sizeof(camerat)));
  *camera = {0, {0, -10, 0}, {0, 0, 0}, 0, 0.8f};
  *node = {};
  // Name and object are set after the node is cleared, or clearing would wipe them. The name "-"
  // is what lets showOnce find this camera by the same comparison as any other.
  node->name = staticCopy("-");
  node->object = camera;
  list[l->numCameras] = node;
  l->cameras = list;
  l->numCameras++;
}

// Shows the scene once at the time through the camera; false when the scene has no such camera.
bool showOnce(scenet *scene, const std::string &camera, float time, const std::string &path) {
  // Has to precede the search below, which would otherwise find no camera for "-".
  if (camera == "-") addOwnCamera(scene);
  // Replaces the camera stored in the file, so the one asked for is used.
  scene->camera = staticCopy(camera);
  sceneListst *l = scene->lists;
  bool found = false;
  for (int32_t i = 0; i < l->numCameras; i++)
    found |= l->cameras[i]->name && camera == l->cameras[i]->name.get();
  if (!found) {
    cli::failure(path + " has no camera named \"" + camera + "\"");
    return false;
  }
  // The time reaches the engine through this shared field, not as an argument, so it must be set
  // before showScene.
  interfaces.time = time;
  interfaces.engine->showScene(scene);
  return true;
}

void printNodes(const nodet *node) {
  // Returns before the children, so an inactive node hides everything below it. An active node of
  // another type prints nothing itself, but its children are still visited.
  if (!node->active) return;
  if (node->type == NODE_DUMMY || node->type == NODE_MESH) {
    std::printf("node %s", nameOf(node));
    // Nine significant digits are enough to read back the exact float.
    for (float v : node->matrix.m) std::printf(" %.9g", v);
    std::printf("\n");
  }
  for (int32_t i = 0; i < node->numChildren; i++) printNodes(node->children[i]);
}

int sample(const std::string &path, const std::string &camera, float time) {
  // Installed before loading, so that from here on calls through interfaces.k3d land in the table
  // and no display is needed.
  interfaces.k3d = evaluatingRenderer();
  scenet *scene = loadScene(path);
  if (!showOnce(scene, camera, time, path)) return 1;
  std::printf("frame %.9g\n", k3d_animationTime(scene, time));
  // Holds the evaluated camera only once showOnce has succeeded; the node matrices printed below
  // are likewise those the engine left behind.
  const camerat &c = lastCamera;
  std::printf("camera %s position %.9g %.9g %.9g target %.9g %.9g %.9g roll %.9g fov %.9g\n", camera.c_str(),
              c.position.x, c.position.y, c.position.z, c.target.x, c.target.y, c.target.z, c.roll, c.fov);
  for (int32_t i = 0; i < scene->root->numChildren; i++) printNodes(scene->root->children[i]);
  return 0;
}

// The order matters: the video mode is opened before the scene is loaded and initialised, the
// buffers are cleared before the scene is shown, and the pixels are read only afterwards.
int render(const std::string &path, const std::string &camera, float time, const char *out, int depth) {
  constexpr int W = 640, H = 480;
  interfaces.dv = dv_getInterface();
  if (interfaces.video->initSystem() != 0 || interfaces.video->setMode(W, H, depth, 0, depth) != 0)
    return cli::failure("cannot open a 640 x 480 frame (is a display available?)");
  scenet *scene = loadScene(path);
  interfaces.engine->initScene(scene);
  interfaces.k3d->ClearBuffer();
  interfaces.k3d->ClearZBuffer();
  if (!showOnce(scene, camera, time, path)) return 1;
  std::vector<uint8_t> pixels(size_t(W) * H * 4);
  interfaces.k3d->GetBuffer(0, 0, W, H, pixels.data());
  // Four bytes to a pixel, so the alpha bytes are at 3, 7, 11 and so on.
  for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;  // a preview is opaque
  if (!cli::writeTGA(out, W, H, 32, false, pixels)) return cli::failure(std::string("cannot write ") + out);
  std::printf("%s: %dx%d, frame %g\n", out, W, H, k3d_animationTime(scene, time));
  // A nonzero cli::boxes() makes the exit status 1 even though the picture has been written.
  return cli::boxes() ? 1 : 0;
}

}  // namespace

const cli::Tool cli::tool{"glarn-k3d", usageText};

int main(int argc, char **argv) {
  const cli::CommandLine line = cli::read(argc, argv, {}, {"--renderer"});
  const std::vector<std::string> &operands = line.operands;
  if (operands.empty()) return cli::usage();
  const std::string &command = operands[0];
  // Counts the command itself, so import with its two operands gives 3. The renderer option is not
  // among the operands: render expects 5 with or without it.
  size_t n = operands.size();
  if (command == "import") {
    if (n != 3) return cli::usage("import takes IN and OUT.k3d");
    return k3dimport_run(operands[1], operands[2]);
  }
  if (command == "samples") {
    if (n != 2) return cli::usage("samples takes FOLDER");
    return k3dsamples_write(operands[1]);
  }
  // Only info, sample and render get this far; import and samples have returned without the disk
  // system.
  diskfile_startSystem(64 << 20, 20000000, cli::failOnFatal);
  if (command == "info" && n == 2) return info(operands[1]);
  float time = 0;
  // TIME is operand 3 in both commands, so it is checked once, before any scene is loaded.
  if ((command == "sample" && n == 4) || (command == "render" && n == 5)) {
    if (!parseTime(operands[3].c_str(), &time)) return cli::usage("TIME is not a number: " + operands[3]);
    if (command == "sample") return sample(operands[1], operands[2], time);
    return render(operands[1], operands[2], time, operands[4].c_str(), cli::rendererDepth(line));
  }
  // Reached by unknown commands as well as by known ones with the wrong number of operands.
  return cli::usage("wrong operands for " + command);
}
