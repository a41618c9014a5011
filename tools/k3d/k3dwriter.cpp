/*
 * Turns a K3dScene into the bytes of a K3D file: an 8-byte header, an image of records that refer
 * to each other by offset, and a relocation table at the image's end. The key and track helpers
 * build the scene's animation, and k3dwriter_write does the rest. It checks the node links,
 * reserves the scene, list and node records so that their offsets are known, then appends meshes,
 * materials, node data and lists. These steps share one Image, which notes the pointer fields as
 * they are filled, so the table has to be made last. Input that breaks the rules ends the program
 * through misuse.
 */
#include "tools/k3d/k3dwriter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/k3d.h"
#include "tools/cli/outfile.h"

namespace {

// Does not return, so code after a failed check can index without testing again.
[[noreturn]] void misuse(const char *what) {
  std::fprintf(stderr, "k3dwriter: %s\n", what);
  std::abort();
}

// The image being built: records placed at 4-byte aligned offsets, and the offsets of every
// pointer field that holds a target (the relocation table).
class Image {
 public:
  // Offsets count from the start of this vector, not of the file. The scene record sits at offset
  // 0 and nothing points to it, which leaves 0 free to mean "no target".
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> pointerFields;

  // Rounds the end up to a multiple of 4: with 13 bytes present the new record starts at 16. The
  // resize fills padding and record with zeros, so fields that are not written later read as 0. It
  // may also move the storage, so callers keep offsets, not addresses.
  uint32_t reserve(size_t size) {
    uint32_t at = uint32_t((bytes.size() + 3) & ~size_t(3));
    bytes.resize(at + size);
    return at;
  }
  uint32_t add(const void *data, size_t size) {
    uint32_t at = reserve(size);
    // With size 0 the offset can be one past the last byte, where indexing is not allowed.
    if (size) std::memcpy(&bytes[at], data, size);
    return at;
  }
  template <class T>
  uint32_t addArray(const std::vector<T> &v) {
    // An empty vector gives 0, which pointer() stores as null and leaves out of the table.
    return v.empty() ? 0 : add(v.data(), v.size() * sizeof(T));
  }
  // The extra byte is the terminating zero.
  uint32_t addString(const std::string &s) { return s.empty() ? 0 : add(s.c_str(), s.size() + 1); }
  // Overwrites the whole record, pointer fields included, so it has to come before the pointer()
  // calls for the same record.
  template <class T>
  void put(uint32_t at, const T &record) {
    std::memcpy(&bytes[at], &record, sizeof record);
  }
  // A pointer field at image offset `field`: stored and listed when it has a target.
  void pointer(uint32_t field, uint32_t target) {
    std::memcpy(&bytes[field], &target, 4);
    if (target) pointerFields.push_back(field);
  }
  void word(uint32_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); }
};

// The track's keys in the record the engine reads for its type and slot.
uint32_t writeKeys(Image &image, const K3dTrack &track, bool rotation) {
  // Rotations get a record of their own, with two more zeroed members after the value where the
  // plain TCB record has one. The initialisers are positional: easeEnd goes before easeStart, the
  // reverse of their order in K3dKey.
  if (track.type == TRACK_TCB && rotation) {
    std::vector<quatKeyt> keys(track.keys.size());
    for (size_t i = 0; i < keys.size(); i++) {
      const K3dKey &k = track.keys[i];
      keys[i] = {{k.value[0], k.value[1], k.value[2], k.value[3]}, {}, {}, k.tension, k.continuity, k.bias,
                 k.easeEnd, k.easeStart, k.time};
    }
    return image.addArray(keys);
  }
  if (track.type == TRACK_TCB) {
    std::vector<tcbKeyt> keys(track.keys.size());
    for (size_t i = 0; i < keys.size(); i++) {
      const K3dKey &k = track.keys[i];
      keys[i] = {{k.value[0], k.value[1], k.value[2], k.value[3]}, {}, k.tension, k.continuity, k.bias,
                 k.easeEnd, k.easeStart, k.time};
    }
    return image.addArray(keys);
  }
  // Types other than TRACK_TCB end here; tension, continuity, bias and ease are not stored for
  // them.
  std::vector<bezierKeyt> keys(track.keys.size());
  for (size_t i = 0; i < keys.size(); i++) {
    const K3dKey &k = track.keys[i];
    keys[i] = {{k.value[0], k.value[1], k.value[2], k.value[3]}, {}, k.time};
  }
  return image.addArray(keys);
}

// `count` consecutive track records; the rotation slot of a mesh or dummy node holds quaternion keys.
uint32_t writeTracks(Image &image, const K3dTrack *tracks, int count, bool hasRotation) {
  // All records are reserved at once to keep them adjacent; the key arrays then land behind them.
  uint32_t at = image.reserve(sizeof(trackt) * count);
  for (int i = 0; i < count; i++) {
    const K3dTrack &t = tracks[i];
    uint32_t record = at + uint32_t(sizeof(trackt)) * i;
    // A track with a type but no keys is written as absent, with count 0 and a null key pointer.
    bool present = t.type != K3D_TRACK_ABSENT && !t.keys.empty();
    // Slot 1 is the rotation of a mesh or dummy but the target point of a camera, hence the flag.
    uint32_t keys = present ? writeKeys(image, t, hasRotation && i == K3D_ROTATION) : 0;
    image.word(record + offsetof(trackt, type), uint32_t(present ? t.type : K3D_TRACK_ABSENT));
    image.word(record + offsetof(trackt, numKeys), present ? uint32_t(t.keys.size()) : 0);
    image.pointer(record + offsetof(trackt, keys), keys);
  }
  return at;
}

// Normalised cross product of the edges a to b and a to c. Corners (0,0,0), (1,0,0), (0,1,0) give
// (0,0,1). The face's indices must have been checked before.
pointt faceNormal(const K3dMesh &mesh, const std::array<int32_t, 3> &f) {
  const pointt &a = mesh.verts[f[0]], &b = mesh.verts[f[1]], &c = mesh.verts[f[2]];
  pointt u{b.x - a.x, b.y - a.y, b.z - a.z}, v{c.x - a.x, c.y - a.y, c.z - a.z};
  pointt n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
  float l = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  // A triangle without area has length 0 and keeps a zero normal instead of dividing by zero.
  if (l > 0) n = {n.x / l, n.y / l, n.z / l};
  return n;
}

uint32_t writeMesh(Image &image, const K3dMesh &mesh, size_t numMaterials) {
  // The default material index is 0, so a scene with meshes needs at least one material.
  if (mesh.material < 0 || size_t(mesh.material) >= numMaterials) misuse("a mesh's material is out of range");
  for (const auto &f : mesh.faces)
    for (int32_t v : f)
      if (v < 0 || size_t(v) >= mesh.verts.size()) misuse("a face index is out of range");
  size_t numTverts = mesh.tverts.size();
  // Without tfaces the vertex indices also pick texture coordinates, so they are checked against
  // that count too.
  const auto &texFaces = mesh.tfaces.empty() ? mesh.faces : mesh.tfaces;
  if (numTverts)
    for (const auto &f : texFaces)
      for (int32_t t : f)
        if (t < 0 || size_t(t) >= numTverts) misuse("a texture face index is out of range");
  if (!mesh.tfaces.empty() && mesh.tfaces.size() != mesh.faces.size()) misuse("tfaces and faces differ in count");
  if (!mesh.fnormals.empty() && mesh.fnormals.size() != mesh.faces.size()) misuse("fnormals and faces differ in count");
  if (!mesh.vnormals.empty() && mesh.vnormals.size() != mesh.verts.size()) misuse("vnormals and verts differ in count");

  std::vector<pointt> fnormals = mesh.fnormals;
  // Runs after the index checks above, since faceNormal reads the corners unchecked.
  if (fnormals.empty())
    for (const auto &f : mesh.faces) fnormals.push_back(faceNormal(mesh, f));
  uint32_t at = image.reserve(sizeof(objectt));
  image.pointer(at + offsetof(objectt, faces), image.addArray(mesh.faces));
  image.pointer(at + offsetof(objectt, verts), image.addArray(mesh.verts));
  image.pointer(at + offsetof(objectt, fnormals), image.addArray(fnormals));
  image.pointer(at + offsetof(objectt, vnormals), image.addArray(mesh.vnormals));
  // Texture faces are dropped when there are no coordinates for them to index.
  image.pointer(at + offsetof(objectt, tfaces), numTverts ? image.addArray(mesh.tfaces) : 0);
  image.pointer(at + offsetof(objectt, tverts), image.addArray(mesh.tverts));
  image.word(at + offsetof(objectt, material), uint32_t(mesh.material));
  image.word(at + offsetof(objectt, numFaces), uint32_t(mesh.faces.size()));
  image.word(at + offsetof(objectt, numVerts), uint32_t(mesh.verts.size()));
  return at;
}

uint32_t writeMaterial(Image &image, const K3dMaterial &material) {
  materialt record{};
  std::memcpy(record.ambient, material.ambient, sizeof record.ambient);
  std::memcpy(record.diffuse, material.diffuse, sizeof record.diffuse);
  std::memcpy(record.colour3, material.colour3, sizeof record.colour3);
  record.numTextures = int32_t(material.maps.size());
  uint32_t at = image.add(&record, sizeof record);
  // The textures pointer stays null from the zeroed record.
  if (material.maps.empty()) return at;
  // The list is reserved before its entries, and each slot is filled once its entry has an offset.
  // The chain from material to list to entry to file name is relocated at each step.
  uint32_t list = image.reserve(4 * material.maps.size());
  image.pointer(at + offsetof(materialt, textures), list);
  for (size_t i = 0; i < material.maps.size(); i++) {
    uint32_t entry = image.reserve(sizeof(texturet));
    image.word(entry + offsetof(texturet, flags), material.maps[i].flags);
    image.pointer(entry + offsetof(texturet, fileName), image.addString(material.maps[i].fileName));
    image.pointer(list + 4 * uint32_t(i), entry);
  }
  return at;
}

// A list of the scene lists record: each element is an image offset that the loader relocates
// itself, so the elements are not entered in the relocation table.
uint32_t writeList(Image &image, const std::vector<uint32_t> &elements) { return image.addArray(elements); }

}  // namespace

static K3dKey key(int32_t time, float v0, float v1, float v2, float v3) {
  K3dKey k;
  k.time = time;
  k.value[0] = v0;
  k.value[1] = v1;
  k.value[2] = v2;
  k.value[3] = v3;
  return k;
}
K3dKey k3dScalarKey(int32_t time, float value) { return key(time, value, 0, 0, 0); }
K3dKey k3dPointKey(int32_t time, pointt value) { return key(time, 0, value.x, value.y, value.z); }
K3dKey k3dQuatKey(int32_t time, quatt value) { return key(time, value.w, value.x, value.y, value.z); }

// A quaternion holds half the angle: a quarter turn about z gives about (0.707, 0, 0, 0.707). An
// axis that is not of unit length would give a quaternion that is not of unit length either.
K3dKey k3dAxisAngleKey(int32_t time, float angle, pointt axis) {
  float s = std::sin(angle / 2);
  return k3dQuatKey(time, {std::cos(angle / 2), axis.x * s, axis.y * s, axis.z * s});
}

// Equal times are refused as well as falling ones; a track of no keys or one key passes. A
// K3dTrack filled in by hand does not go through this check.
static K3dTrack track(int32_t type, std::vector<K3dKey> keys) {
  for (size_t i = 1; i < keys.size(); i++)
    if (keys[i].time <= keys[i - 1].time) misuse("track keys must have strictly ascending times");
  return {type, std::move(keys)};
}
K3dTrack k3dTcbTrack(std::vector<K3dKey> keys) { return track(TRACK_TCB, std::move(keys)); }
// Same type as k3dTcbTrack: writeKeys chooses the quaternion record by the slot the track sits in,
// not by this call.
K3dTrack k3dQuaternionTrack(std::vector<K3dKey> keys) { return track(TRACK_TCB, std::move(keys)); }
K3dTrack k3dBezierTrack(std::vector<K3dKey> keys) { return track(TRACK_BEZIER, std::move(keys)); }
K3dTrack k3dLinearTrack(std::vector<K3dKey> keys) { return track(TRACK_BEZIER2, std::move(keys)); }

int k3dAddNode(K3dScene &scene, K3dNode node) {
  scene.nodes.push_back(std::move(node));
  return int(scene.nodes.size()) - 1;
}

std::vector<uint8_t> k3dwriter_write(const K3dScene &scene) {
  const size_t numNodes = scene.nodes.size();
  // Indexed by parent + 1, so parent -1 goes to entry 0 and parent 2 to entry 3.
  std::vector<std::vector<uint32_t>> children(numNodes + 1);  // [0]: the root's
  for (size_t i = 0; i < numNodes; i++) {
    const K3dNode &n = scene.nodes[i];
    // Requiring an earlier parent rules out cycles; node 0 can only have parent -1.
    if (n.parent < -1 || n.parent >= int(i)) misuse("a node's parent must be an earlier node or -1");
    if (n.mesh >= int(scene.meshes.size())) misuse("a node's mesh is out of range");
    if (int(n.mesh >= 0) + int(n.camera.has_value()) + int(n.light.has_value()) > 1)
      misuse("a node is a mesh, a camera or a light, not more than one");
    children[n.parent + 1].push_back(uint32_t(i));
  }

  Image image;
  // Fixed records come first because they refer to each other: a node's child list needs offsets
  // of nodes whose contents are written later.
  const uint32_t sceneAt = image.reserve(sizeof(scenet));
  const uint32_t listsAt = image.reserve(sizeof(sceneListst));
  const uint32_t rootAt = image.reserve(sizeof(nodet));
  std::vector<uint32_t> nodeAt(numNodes);
  for (size_t i = 0; i < numNodes; i++) nodeAt[i] = image.reserve(sizeof(nodet));

  std::vector<uint32_t> meshAt;
  // Offsets are kept in scene order, so a node's mesh index looks up its record directly, and
  // nodes with the same index share one record.
  for (const K3dMesh &mesh : scene.meshes) meshAt.push_back(writeMesh(image, mesh, scene.materials.size()));
  std::vector<uint32_t> materialAt;
  for (const K3dMaterial &material : scene.materials) materialAt.push_back(writeMaterial(image, material));

  std::vector<uint32_t> cameraNodes, lightNodes;
  // Fills a reserved node record and appends what hangs from it. A null n stands for the scene's
  // root, which stays an active dummy with no rotation, unit scale and no name. Camera and light
  // nodes are also noted for the scene lists, so the order of calls sets the order of those lists.
  auto writeNode = [&](uint32_t at, const K3dNode *n, const std::vector<uint32_t> &kids) {
    nodet record{};
    record.active = 1;
    record.type = NODE_DUMMY;
    record.rotation = {1, 0, 0, 0};
    record.scale = {1, 1, 1};
    uint32_t object = 0, tracks = 0;
    if (n) {
      record.active = n->active;
      record.flags = n->flags;
      record.rotation = n->rotation;
      record.scale = n->scale;
      record.position = n->position;
      record.pivot = n->pivot;
      if (n->mesh >= 0) {
        record.type = NODE_MESH;
        object = meshAt[n->mesh];
      } else if (n->camera) {
        record.type = K3D_NODE_CAMERA;
        camerat cam{0, n->camera->position, n->camera->target, n->camera->roll, n->camera->fov};
        object = image.add(&cam, sizeof cam);
        cameraNodes.push_back(at);
      } else if (n->light) {
        record.type = K3D_NODE_LIGHT;
        lightt light{{0, 0}, n->light->position};
        object = image.add(&light, sizeof light);
        lightNodes.push_back(at);
      }
      // Nodes other than cameras get three track records even if all are absent. A camera gets
      // four, or a null pointer when none of them has keys.
      if (!n->camera) {
        tracks = writeTracks(image, n->tracks, 3, true);
      } else {
        bool any = false;
        for (const K3dTrack &t : n->tracks) any |= t.type != K3D_TRACK_ABSENT && !t.keys.empty();
        if (any) tracks = writeTracks(image, n->tracks, 4, false);
      }
    }
    record.numChildren = int32_t(kids.size());
    // The record goes in first; the pointer calls below then set fields that it holds as zero.
    image.put(at, record);
    image.pointer(at + offsetof(nodet, name), n ? image.addString(n->name) : 0);
    image.pointer(at + offsetof(nodet, object), object);
    image.pointer(at + offsetof(nodet, tracks), tracks);
    std::vector<uint32_t> childAt;
    for (uint32_t c : kids) childAt.push_back(nodeAt[c]);
    uint32_t list = image.addArray(childAt);
    // The list's elements are pointer fields themselves and need entries besides the one for the
    // list. Without children the loop does not run, so offset 0 is not touched.
    for (size_t k = 0; k < childAt.size(); k++) image.pointer(list + 4 * uint32_t(k), childAt[k]);
    image.pointer(at + offsetof(nodet, children), list);
  };
  writeNode(rootAt, nullptr, children[0]);
  for (size_t i = 0; i < numNodes; i++) writeNode(nodeAt[i], &scene.nodes[i], children[i + 1]);

  std::vector<uint32_t> extraAt;
  // An empty block still gets an offset and a place in the list, so numExtra counts it.
  for (const auto &block : scene.extra) extraAt.push_back(image.add(block.data(), block.size()));

  scenet record{};
  record.numMaterials = int32_t(scene.materials.size());
  record.speed = scene.speed;
  record.startTime = scene.startTime;
  record.frameOffset = scene.frameOffset;
  record.length = scene.length;
  image.put(sceneAt, record);
  image.pointer(sceneAt + offsetof(scenet, root), rootAt);
  image.pointer(sceneAt + offsetof(scenet, lists), listsAt);
  image.pointer(sceneAt + offsetof(scenet, camera), image.addString(scene.camera));
  uint32_t materials = image.addArray(materialAt);
  // Unlike the elements of the lists record below, these are entered in the relocation table.
  for (size_t i = 0; i < materialAt.size(); i++) image.pointer(materials + 4 * uint32_t(i), materialAt[i]);
  image.pointer(sceneAt + offsetof(scenet, materials), materials);

  sceneListst lists{};
  lists.numObjects = int32_t(meshAt.size());
  lists.numExtra = int32_t(extraAt.size());
  lists.numCameras = int32_t(cameraNodes.size());
  lists.numLights = int32_t(lightNodes.size());
  image.put(listsAt, lists);
  image.pointer(listsAt + offsetof(sceneListst, objects), writeList(image, meshAt));
  image.pointer(listsAt + offsetof(sceneListst, extra), writeList(image, extraAt));
  image.pointer(listsAt + offsetof(sceneListst, cameras), writeList(image, cameraNodes));
  image.pointer(listsAt + offsetof(sceneListst, lights), writeList(image, lightNodes));

  // Relocation table: N, an unread word, then the N - 1 pointer fields.
  std::vector<uint32_t> table{uint32_t(image.pointerFields.size() + 1), 0};
  // No pointer() call may follow this copy, or its field would be missing from the table. Three
  // pointer fields give the words 4, 0 and then the three offsets.
  table.insert(table.end(), image.pointerFields.begin(), image.pointerFields.end());
  uint32_t relocAt = image.addArray(table);

  // Header: the four magic bytes, then the table's offset within the image. Image offset 0 is
  // therefore byte 8 of the file.
  std::vector<uint8_t> file(8 + image.bytes.size());
  std::memcpy(file.data(), "K3D!", 4);
  std::memcpy(&file[4], &relocAt, 4);
  std::memcpy(&file[8], image.bytes.data(), image.bytes.size());
  return file;
}

// The bytes are complete before the path is handed on, so a scene that fails a check ends the
// program before any writing starts.
bool k3dwriter_save(const K3dScene &scene, const char *path) {
  return cli::writeWholeFile(path, k3dwriter_write(scene));
}
