// The K3D writer: builds a K3D scene file from plain descriptions, for the tools, the tests and the
// show's content generator. What it writes loads through the engine's loader unchanged.
//
// A scene is a K3dScene: fill its vectors and call k3dwriter_write (bytes) or k3dwriter_save (file).
//
//   K3dScene scene;
//   scene.length = 4800;                         // ticks, 160 per frame: here 30 frames, 1 second
//   scene.materials.push_back({});               // material 0: grey, untextured
//   scene.materials[0].maps = {{"C:\\maps\\wood.jpg"}};    // a picture map (.avi: a video map)
//   K3dMesh cube = ...;                          // verts, faces, optional UVs, material = 0
//   scene.meshes.push_back(cube);
//   K3dNode arm;                                 // a dummy node: transform only
//   arm.name = "arm";
//   arm.pivot = {1, 0, 0};                       // world = T(-pivot) R S T(position) x parent
//   arm.tracks[K3D_ROTATION] = k3dQuaternionTrack({k3dAxisAngleKey(0, 0, {0, 0, 1}),
//                                                  k3dAxisAngleKey(30, 3.14159f, {0, 0, 1})});
//   int armIndex = k3dAddNode(scene, arm);       // parent -1: a top-level node
//   K3dNode box;
//   box.name = "box";
//   box.mesh = 0;                                // a mesh node (node type 1)
//   box.parent = armIndex;
//   k3dAddNode(scene, box);
//   K3dNode eye;                                 // a camera node, found by its name
//   eye.name = "main";
//   eye.camera = K3dCamera{{0, -10, 2}, {0, 0, 0}, 0, 0.8f};
//   eye.tracks[K3D_CAMERA_POSITION] = k3dTcbTrack({k3dPointKey(0, {0, -10, 2}), k3dPointKey(30, {5, -8, 2})});
//   k3dAddNode(scene, eye);
//   K3dNode lamp;
//   lamp.light = K3dLight{{0, 0, 10}};
//   k3dAddNode(scene, lamp);
//   k3dwriter_save(scene, "scene.k3d");
//
// Nodes: a node is a mesh node when `mesh` is set, a camera node when `camera` is set, a light
// node when `light` is set, a dummy node otherwise. Every node sits in the hierarchy under its
// `parent` (an index into `nodes`, which must come earlier; -1 for the top level); camera and light
// nodes also go, in node order, into the scene's camera and light lists. Camera and light nodes are
// neither transformed nor drawn by the engine: a camera is placed by its record and its four
// tracks, in world space; a light by its record.
//
// Tracks: keys are in frames (30 per second), in ascending time order. Mesh and dummy nodes have
// three tracks (K3D_POSITION, K3D_ROTATION, K3D_SCALE); camera nodes four (K3D_CAMERA_POSITION,
// K3D_CAMERA_TARGET, K3D_CAMERA_FOV, K3D_CAMERA_ROLL). A track without keys is absent: the node's
// own `position`, `rotation` or `scale` (or the camera record's field) holds. Kinds:
//   - k3dTcbTrack: Kochanek-Bartels keys (tension, continuity, bias, ease per key), for points
//     (k3dPointKey) and scalars (k3dScalarKey);
//   - k3dQuaternionTrack: rotation keys as quaternions (k3dQuatKey) or axis-angle
//     (k3dAxisAngleKey, converted to a quaternion), splined over the sphere; rotation tracks only.
//     The engine turns points by its matrix of the quaternion taken as row vectors, which is the
//     opposite sense of the usual column-vector one: k3dAxisAngleKey(t, a, axis) turns by a
//     clockwise about the axis, seen from its tip (a quarter turn about +z takes +x to -y), so a
//     rotation from a package or a math library that turns counter-clockwise is stored with its
//     quaternion conjugated (w, -x, -y, -z), or its angle negated;
//   - k3dBezierTrack and k3dLinearTrack: keys the engine interpolates linearly (types 2 and 4),
//     3 components for points and 4 (w, x, y, z) for rotations.
//
// Meshes: triangles indexing `verts`. `fnormals` empty: the writer computes the face normals from
// the corners (counter-clockwise faces point their normal at the viewer). `vnormals` empty: the
// engine averages the face normals when the scene starts. `tverts` empty: no texture coordinates;
// `tfaces` empty: `faces` index `tverts` too. `material` indexes the scene's materials.
//
// Materials: colours R, G, B, A (the alpha is not drawn). `maps` are file paths as a 3D package
// exports them (backslashes allowed; the engine loads the name after the last backslash): the
// first is drawn, a second gives the first its alpha. A name whose extension begins with a
// lowercase "a" (clip.avi) is a video map and loads clip.dv.
//
// `extra`: byte blocks listed in the scene's extra list; the engine relocates them and never
// reads them.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/math.h"

// One key of any track. The value's components follow the engine's dimension rule: a scalar is
// value[0]; a point is value[1..3]; a rotation is value[0..3] = w, x, y, z.
struct K3dKey {
  int32_t time = 0;  // frames
  float value[4] = {};
  float tension = 0, continuity = 0, bias = 0;
  float easeStart = 0, easeEnd = 0;  // TCB keys: ease spans of the segment starting here
};

constexpr int32_t K3D_TRACK_ABSENT = 0;
struct K3dTrack {
  int32_t type = K3D_TRACK_ABSENT;  // TRACK_TCB, TRACK_BEZIER or TRACK_BEZIER2 (math.h)
  std::vector<K3dKey> keys;
};

K3dKey k3dScalarKey(int32_t time, float value);
K3dKey k3dPointKey(int32_t time, pointt value);
K3dKey k3dQuatKey(int32_t time, quatt value);
K3dKey k3dAxisAngleKey(int32_t time, float angle, pointt axis);  // axis of unit length
K3dTrack k3dTcbTrack(std::vector<K3dKey> keys);
K3dTrack k3dQuaternionTrack(std::vector<K3dKey> keys);
K3dTrack k3dBezierTrack(std::vector<K3dKey> keys);
K3dTrack k3dLinearTrack(std::vector<K3dKey> keys);

// Track slots of a node.
enum { K3D_POSITION = 0, K3D_ROTATION = 1, K3D_SCALE = 2 };
enum { K3D_CAMERA_POSITION = 0, K3D_CAMERA_TARGET = 1, K3D_CAMERA_FOV = 2, K3D_CAMERA_ROLL = 3 };

// Node types the writer gives camera and light nodes (any type but 0 and 1 is neither
// transformed nor drawn).
constexpr int32_t K3D_NODE_CAMERA = 2;
constexpr int32_t K3D_NODE_LIGHT = 3;

struct K3dCamera {
  pointt position{0, -10, 0};
  pointt target{0, 0, 0};
  float roll = 0;    // radians
  float fov = 0.8f;  // lens angle in radians; the vertical field of view is fov x 43.609 degrees
};

struct K3dLight {
  pointt position{0, 0, 0};
};

struct K3dNode {
  std::string name;         // empty: the node has no name
  int parent = -1;          // index of an earlier node; -1: top level
  uint32_t active = 1;      // 0 hides the node and its subtree
  uint32_t flags = 0;       // NODE_* render flags (render/k3d.h)
  quatt rotation{1, 0, 0, 0};
  pointt scale{1, 1, 1};
  pointt position{0, 0, 0};
  pointt pivot{0, 0, 0};
  int mesh = -1;            // index into meshes: a mesh node
  std::optional<K3dCamera> camera;
  std::optional<K3dLight> light;
  K3dTrack tracks[4];       // see the track slots; camera nodes without keys store no tracks
};

struct K3dMesh {
  std::vector<pointt> verts;
  std::vector<std::array<int32_t, 3>> faces;
  std::vector<pointt> fnormals;
  std::vector<pointt> vnormals;
  std::vector<std::array<float, 2>> tverts;
  std::vector<std::array<int32_t, 3>> tfaces;
  int32_t material = 0;
};

struct K3dMap {
  std::string fileName;
  uint32_t flags = 0;  // stored; the loader sets bit 0 on video maps
};

struct K3dMaterial {
  float ambient[4] = {0.2f, 0.2f, 0.2f, 1};
  float diffuse[4] = {0.8f, 0.8f, 0.8f, 1};
  float colour3[4] = {0, 0, 0, 1};
  std::vector<K3dMap> maps;
};

struct K3dScene {
  std::vector<K3dNode> nodes;
  std::vector<K3dMesh> meshes;
  std::vector<K3dMaterial> materials;
  std::vector<std::vector<uint8_t>> extra;
  int32_t length = 0;       // ticks, 160 per frame
  float speed = 1;          // the show's scripts usually set these three after loading
  float startTime = 0;
  float frameOffset = 0;
  std::string camera;       // stored camera name; empty: none
};

// What the engine's loader takes: nodes at most this many levels below the scene's root (the
// top-level nodes are at level 1), and a scene length of 32-bit ticks.
constexpr int K3D_MAX_DEPTH = 1000;
constexpr int32_t K3D_TICKS_PER_FRAME = 160;

// Appends a node and returns its index.
int k3dAddNode(K3dScene &scene, K3dNode node);

// The file's bytes. Indices out of range (a parent, a mesh, a material) are programming errors
// of the caller and end the program with a message on stderr.
std::vector<uint8_t> k3dwriter_write(const K3dScene &scene);
// Writes the file whole or not at all (tools/cli/outfile.h); false when it cannot be written.
bool k3dwriter_save(const K3dScene &scene, const char *path);
