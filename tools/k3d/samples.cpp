/*
 * Builds three scenes in memory, one left empty, one holding a single camera and one mixing many
 * features, and saves them in turn through the writer. The large scene grows in dependency order:
 * materials, then the meshes that index them, then nodes that index meshes and earlier nodes. The
 * first failed save ends the run with a failure status.
 */
#include "tools/k3d/samples.h"

#include "render/k3d.h"
#include "tools/cli/cli.h"
#include "tools/k3d/k3dwriter.h"

namespace {

// The first face's edges give (2,0,0) x (2,0,2) = (0,-4,0), so the front looks along -y, towards a
// default camera at y = -10. With tfaces empty, faces index tverts too, so both lists must keep
// the same corner order.
K3dMesh square(int material) {
  K3dMesh m;
  m.verts = {{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}};
  m.faces = {{0, 1, 2}, {0, 2, 3}};
  m.tverts = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  m.material = material;
  return m;
}

// Hierarchy with pivots, every kind of track, materials with one and two maps and a video map,
// blended and environment-mapped nodes, two cameras (one animated), a light and extra blocks.
K3dScene everything() {
  K3dScene s;
  // 9600 / 160 = 60 frames, the time of the last keys below.
  s.length = 9600;
  s.camera = "main";
  K3dMaterial plain, mapped, twoMaps, video;
  mapped.maps = {{"C:\\maps\\wood.jpg"}};
  twoMaps.maps = {{"colour.tga"}, {"mask.tga"}};
  video.maps = {{"C:\\clips\\clip.avi"}, {"mask.tga"}};
  s.materials = {plain, mapped, twoMaps, video};
  for (int i = 0; i < 4; i++) s.meshes.push_back(square(i));
  K3dMesh lit = square(0);
  lit.vnormals = {{0, -1, 0}, {0, -1, 0}, {0, -1, 0}, {0, -1, 0}};
  lit.tfaces = {{0, 1, 2}, {0, 2, 3}};
  s.meshes.push_back(lit);

  K3dNode arm;
  arm.name = "arm";
  arm.pivot = {1, 0, 0};
  arm.tracks[K3D_POSITION] = k3dTcbTrack({k3dPointKey(0, {0, 0, 0}), k3dPointKey(30, {1, 0, 0}), k3dPointKey(60, {0, 1, 0})});
  arm.tracks[K3D_ROTATION] = k3dQuaternionTrack({k3dAxisAngleKey(0, 0, {0, 0, 1}), k3dAxisAngleKey(60, 3, {0, 0, 1})});
  arm.tracks[K3D_SCALE] = k3dBezierTrack({k3dPointKey(0, {1, 1, 1}), k3dPointKey(60, {2, 2, 2})});
  int parent = k3dAddNode(s, arm);
  // The bound covers meshes 0 to 3, one per material, plus lit at index 4.
  for (int i = 0; i < 5; i++) {
    K3dNode n;
    n.name = "mesh" + std::to_string(i);
    n.mesh = i;
    n.parent = parent;
    n.flags = i == 1 ? NODE_ALPHA_BLEND : i == 2 ? NODE_ADDITIVE | NODE_WIREFRAME : i == 4 ? NODE_ENV_MAP : 0;
    // The second key has w = 0 and z = 1: a half turn about z.
    n.tracks[K3D_ROTATION] = k3dLinearTrack({k3dQuatKey(0, {1, 0, 0, 0}), k3dQuatKey(20, {0, 0, 0, 1})});
    k3dAddNode(s, n);
  }
  K3dNode hidden;
  hidden.active = 0;
  hidden.mesh = 0;
  k3dAddNode(s, hidden);
  K3dNode main;
  main.name = "main";
  main.camera = K3dCamera{};
  // Without a target track, the record's target, the origin, holds while the camera moves.
  main.tracks[K3D_CAMERA_POSITION] = k3dTcbTrack({k3dPointKey(0, {0, -10, 0}), k3dPointKey(60, {5, -10, 2})});
  main.tracks[K3D_CAMERA_FOV] = k3dTcbTrack({k3dScalarKey(0, 0.8f), k3dScalarKey(60, 1.0f)});
  main.tracks[K3D_CAMERA_ROLL] = k3dTcbTrack({k3dScalarKey(0, 0), k3dScalarKey(60, 0.3f)});
  k3dAddNode(s, main);
  K3dNode still;
  still.name = "still";
  still.camera = K3dCamera{};
  k3dAddNode(s, still);
  K3dNode lamp;
  lamp.light = K3dLight{{0, -5, 5}};
  k3dAddNode(s, lamp);
  s.extra = {{1, 2, 3, 4}};
  return s;
}

}  // namespace

int k3dsamples_write(const std::string &folder) {
  K3dScene empty;
  K3dScene camera;
  K3dNode eye;
  eye.name = "eye";
  eye.camera = K3dCamera{};
  k3dAddNode(camera, eye);
  const std::pair<const char *, K3dScene> scenes[] = {{"empty.k3d", empty}, {"camera.k3d", camera}, {"everything.k3d", everything()}};
  for (const auto &[name, scene] : scenes) {
    std::string path = folder + "/" + name;
    // Scenes saved before a failure stay in the folder.
    if (!k3dwriter_save(scene, path.c_str())) return cli::failure("cannot write " + path);
  }
  return 0;
}
