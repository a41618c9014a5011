// glarn-k3d import: a scene read by assimp written as K3D through the writer.
//
// The scene is turned from assimp's y-up axes to the engine's z-up ones by a top-level node
// "y-up to z-up" (a quarter turn about x) that holds the scene's root. Node transforms keep
// assimp's order (scale, then rotation, then translation); a node whose scale is not the same on
// all axes becomes two nodes, "NAME (turn)" with its rotation and translation, and NAME below it
// with its scale, because the engine scales after it rotates. Animation channels (the first
// animation) are sampled at every frame (30 per second) into tracks the engine interpolates
// linearly, so that the engine's values equal the scene's at every frame. Cameras and point
// lights are placed by their nodes' world transforms; a camera under animated nodes gets position
// and target tracks sampled at every frame.
#include "tools/k3d/import.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/memsys.h"
#include "engine/math.h"
#include "render/k3d.h"
#include "tools/cli/cli.h"
#include "tools/cli/outfile.h"
#include "tools/k3d/k3dwriter.h"

namespace {

constexpr double FPS = 30;
// Degrees of vertical view angle per unit of the engine's lens value; info multiplies by the same
// number, so the two have to agree.
constexpr double LENS_TO_DEGREES = 43.60936687437331;

struct Importer {
  const aiScene *scene = nullptr;
  const aiAnimation *animation = nullptr;
  double ticksPerSecond = 25;
  std::string outFolder, outStem;
  K3dScene k3d;
  std::map<std::string, const aiNodeAnim *> channels;
  std::map<std::string, const aiNode *> nodesByName;
  std::map<std::string, std::vector<uint8_t>> embedded;  // pictures to write beside the scene, by path
  bool gltf = false;  // read by assimp's glTF 2 reader
  int skinned = 0, morphed = 0, otherLights = 0, nonTriangles = 0, unloadableMaps = 0, orthographic = 0;
  // Highest animation frame so far, raised by frames() and then by the animation's duration. It
  // sets the scene length and the span of the camera tracks.
  int lastFrame = 0;

  // ---- sampling the animation ----

  template <class Key>
  static double keySeconds(const Key &k, double tps) {
    return k.mTime / tps;
  }

  // Linear between the two keys around the time, and held at the first or last value outside them;
  // n must be at least 1. With keys at ticks 0 and 25 and 25 ticks per second, 0.5 s gives u =
  // 0.5, halfway.
  aiVector3D vectorAt(const aiVectorKey *keys, unsigned n, double seconds) const {
    if (seconds <= keySeconds(keys[0], ticksPerSecond)) return keys[0].mValue;
    for (unsigned i = 0; i + 1 < n; i++) {
      double a = keySeconds(keys[i], ticksPerSecond), b = keySeconds(keys[i + 1], ticksPerSecond);
      if (seconds <= b) {
        // Two keys that do not ascend in time would divide by zero or less, so the later key's
        // value is taken instead.
        float u = b > a ? float((seconds - a) / (b - a)) : 1.0f;
        return keys[i].mValue + (keys[i + 1].mValue - keys[i].mValue) * u;
      }
    }
    return keys[n - 1].mValue;
  }

  aiQuaternion rotationAt(const aiQuatKey *keys, unsigned n, double seconds) const {
    if (seconds <= keySeconds(keys[0], ticksPerSecond)) return keys[0].mValue;
    for (unsigned i = 0; i + 1 < n; i++) {
      double a = keySeconds(keys[i], ticksPerSecond), b = keySeconds(keys[i + 1], ticksPerSecond);
      if (seconds <= b) {
        aiQuaternion q;
        // Interpolate is spherical, so the turn keeps an even speed between keys; normalising
        // takes out the rounding before the result becomes a K3D key.
        aiQuaternion::Interpolate(q, keys[i].mValue, keys[i + 1].mValue, b > a ? float((seconds - a) / (b - a)) : 1.0f);
        return q.Normalize();
      }
    }
    return keys[n - 1].mValue;
  }

  // The first key's and the last key's frames (unchecked values, which may be anything).
  template <class Key>
  std::pair<double, double> span(const Key *keys, unsigned n) const {
    return {std::floor(keySeconds(keys[0], ticksPerSecond) * FPS + 1e-6),
            std::ceil(keySeconds(keys[n - 1], ticksPerSecond) * FPS - 1e-6)};
  }

  // Frames from the first key's to the last key's, every frame (a span that playable() passed).
  template <class Key>
  std::vector<int> frames(const Key *keys, unsigned n) {
    auto [first, last] = span(keys, n);
    std::vector<int> f;
    for (int i = int(first); i <= int(last); i++) f.push_back(i);
    return f;
  }

  const aiNodeAnim *channel(const aiNode *node) const {
    auto it = channels.find(node->mName.C_Str());
    return it == channels.end() ? nullptr : it->second;
  }

  // The node's transform relative to its parent at a time of the animation.
  aiMatrix4x4 localAt(const aiNode *node, double seconds) const {
    // Starts from the node's static transform and replaces just the parts the channel has keys
    // for: a channel with rotation keys alone keeps the node's scale and translation.
    const aiNodeAnim *c = channel(node);
    if (!c) return node->mTransformation;
    aiVector3D s, t;
    aiQuaternion r;
    node->mTransformation.Decompose(s, r, t);
    if (c->mNumScalingKeys) s = vectorAt(c->mScalingKeys, c->mNumScalingKeys, seconds);
    if (c->mNumRotationKeys) r = rotationAt(c->mRotationKeys, c->mNumRotationKeys, seconds);
    if (c->mNumPositionKeys) t = vectorAt(c->mPositionKeys, c->mNumPositionKeys, seconds);
    return aiMatrix4x4(s, r, t);
  }

  // World transform in the engine's z-up axes.
  aiMatrix4x4 worldAt(const aiNode *node, double seconds) const {
    aiMatrix4x4 m = localAt(node, seconds);
    // Parents multiply from the left because assimp's matrices act on column vectors, so the
    // node's own transform is applied first.
    for (const aiNode *p = node->mParent; p; p = p->mParent) m = localAt(p, seconds) * m;
    aiMatrix4x4 up;
    // Takes y (0, 1, 0) to z (0, 0, 1). It is applied here because cameras and lights are written
    // at the top level, outside the node that turns the rest of the scene.
    aiMatrix4x4::RotationX(float(M_PI / 2), up);
    return up * m;
  }

  // A channel on an ancestor moves the node as well, so the chain is searched up to the root.
  bool animated(const aiNode *node) const {
    for (const aiNode *n = node; n; n = n->mParent)
      if (channel(n)) return true;
    return false;
  }

  // ---- records ----

  // The engine turns points by the matrix of its quaternion as a row vector, the opposite sense
  // of assimp's: it stores the conjugate.
  static quatt engineRotation(const aiQuaternion &q) { return {q.w, -q.x, -q.y, -q.z}; }

  static bool uniform(const aiVector3D &s) {
    // The tolerance is relative, plus a tiny absolute part so that an all-zero scale passes the
    // strict comparison. (2, 2, 2.000001) counts as uniform; a mirroring (1, 1, -1) does not.
    return std::fabs(s.x - s.y) < 1e-6f * std::fabs(s.x) + 1e-9f && std::fabs(s.x - s.z) < 1e-6f * std::fabs(s.x) + 1e-9f;
  }

  std::string mapName(const aiString &path) {
    std::string name = path.C_Str();
    // GetEmbeddedTexture gives null for a path to an outside file, whose name is then stored as it
    // stands. An embedded picture is looked up by address to get its index, which keeps the
    // written file names apart.
    if (const aiTexture *t = scene->GetEmbeddedTexture(path.C_Str())) {
      int index = 0;
      for (unsigned i = 0; i < scene->mNumTextures; i++)
        if (scene->mTextures[i] == t) index = int(i);
      name = writeEmbedded(t, index);
    }
    size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    for (char &c : ext) c = char(std::tolower(c));
    // Case does not matter, so "brick.TGA" passes while "brick.png" or a name without an extension
    // is counted. The name is stored either way; the count feeds the warning.
    if (ext != "jpg" && ext != "jpeg" && ext != "tga") unloadableMaps++;
    return name;
  }

  // An embedded picture, kept to be written beside the scene once the scene is known to load.
  std::string writeEmbedded(const aiTexture *t, int index) {
    std::string ext = t->mHeight ? "tga" : (t->achFormatHint[0] ? t->achFormatHint : "bin");
    std::string name = outStem + "-" + std::to_string(index) + "." + ext;
    std::vector<uint8_t> &bytes = embedded[outFolder + name];
    if (!bytes.empty()) return name;
    const uint8_t *data = reinterpret_cast<const uint8_t *>(t->pcData);
    if (t->mHeight == 0) {
      bytes.assign(data, data + t->mWidth);
    } else {
      bytes.assign(18, 0);
      bytes[2] = 2;
      bytes[12] = uint8_t(t->mWidth);
      bytes[13] = uint8_t(t->mWidth >> 8);
      bytes[14] = uint8_t(t->mHeight);
      bytes[15] = uint8_t(t->mHeight >> 8);
      bytes[16] = 32;
      bytes[17] = 8 | 0x20;  // top row first
      bytes.insert(bytes.end(), data, data + size_t(t->mWidth) * t->mHeight * 4);  // B, G, R, A texels
    }
    return name;
  }

  void materials() {
    for (unsigned i = 0; i < scene->mNumMaterials; i++) {
      const aiMaterial *m = scene->mMaterials[i];
      K3dMaterial out;
      aiColor4D c(0.8f, 0.8f, 0.8f, 1);
      // The base colour is preferred, then the classic diffuse one; Get leaves c alone when the
      // key is missing, so light grey remains when neither exists.
      if (m->Get(AI_MATKEY_BASE_COLOR, c) != AI_SUCCESS) m->Get(AI_MATKEY_COLOR_DIFFUSE, c);
      out.diffuse[0] = c.r;
      out.diffuse[1] = c.g;
      out.diffuse[2] = c.b;
      out.diffuse[3] = c.a;
      aiColor4D a(0.2f, 0.2f, 0.2f, 1);
      m->Get(AI_MATKEY_COLOR_AMBIENT, a);
      out.ambient[0] = a.r;
      out.ambient[1] = a.g;
      out.ambient[2] = a.b;
      aiString path;
      // The test stops at the first slot that has a picture, so path belongs to that slot and a
      // material gets at most one map.
      if (m->GetTexture(aiTextureType_BASE_COLOR, 0, &path) == AI_SUCCESS ||
          m->GetTexture(aiTextureType_DIFFUSE, 0, &path) == AI_SUCCESS)
        out.maps.push_back({mapName(path)});
      k3d.materials.push_back(out);
    }
    // Meshes need a material to point to: the writer aborts on an index outside the list.
    if (k3d.materials.empty()) k3d.materials.push_back({});
  }

  // The scene's triangle meshes, by assimp index; -1 for meshes without triangles.
  std::vector<int> meshIndex;
  void meshes() {
    for (unsigned i = 0; i < scene->mNumMeshes; i++) {
      const aiMesh *m = scene->mMeshes[i];
      if (m->mNumBones) skinned++;
      if (m->mNumAnimMeshes) morphed++;
      K3dMesh out;
      // An index out of range falls back to material 0, which exists because materials() leaves at
      // least one.
      out.material = int32_t(m->mMaterialIndex < k3d.materials.size() ? m->mMaterialIndex : 0);
      for (unsigned v = 0; v < m->mNumVertices; v++) {
        // Normals and texture coordinates are filled for all vertices or none, so their counts
        // match. No separate texture faces are made; the vertex faces index the coordinates too.
        out.verts.push_back({m->mVertices[v].x, m->mVertices[v].y, m->mVertices[v].z});
        if (m->mNormals) out.vnormals.push_back({m->mNormals[v].x, m->mNormals[v].y, m->mNormals[v].z});
        if (m->mTextureCoords[0]) out.tverts.push_back({m->mTextureCoords[0][v].x, m->mTextureCoords[0][v].y});
      }
      for (unsigned f = 0; f < m->mNumFaces; f++) {
        const aiFace &face = m->mFaces[f];
        // The writer aborts on a face index out of range, so such faces are dropped here, along
        // with points and lines.
        if (face.mNumIndices != 3 || face.mIndices[0] >= m->mNumVertices || face.mIndices[1] >= m->mNumVertices ||
            face.mIndices[2] >= m->mNumVertices)
          continue;
        out.faces.push_back({int32_t(face.mIndices[0]), int32_t(face.mIndices[1]), int32_t(face.mIndices[2])});
      }
      if (out.faces.empty()) {
        nonTriangles++;
        // The placeholder keeps this list in step with assimp's numbering: meshes of triangles,
        // lines and triangles give 0, -1, 1.
        meshIndex.push_back(-1);
        continue;
      }
      meshIndex.push_back(int(k3d.meshes.size()));
      k3d.meshes.push_back(std::move(out));
    }
  }

  K3dTrack pointTrack(const aiVectorKey *channel, unsigned n) {
    std::vector<K3dKey> keys;
    for (int f : frames(channel, n)) {
      aiVector3D v = vectorAt(channel, n, f / FPS);
      keys.push_back(k3dPointKey(f, {v.x, v.y, v.z}));
    }
    return k3dBezierTrack(keys);
  }

  // The flags let node() split one channel over two nodes. A part without keys gets no track,
  // leaving the node's static value in the record.
  void tracks(K3dNode &node, const aiNodeAnim *c, bool position, bool rotation, bool scale) {
    if (position && c->mNumPositionKeys) node.tracks[K3D_POSITION] = pointTrack(c->mPositionKeys, c->mNumPositionKeys);
    if (scale && c->mNumScalingKeys) node.tracks[K3D_SCALE] = pointTrack(c->mScalingKeys, c->mNumScalingKeys);
    if (rotation && c->mNumRotationKeys) {
      std::vector<K3dKey> keys;
      quatt previous{1, 0, 0, 0};
      for (int f : frames(c->mRotationKeys, c->mNumRotationKeys)) {
        quatt q = engineRotation(rotationAt(c->mRotationKeys, c->mNumRotationKeys, f / FPS));
        // Neighbouring keys on the same side of the sphere, so that blending them turns the short way.
        if (!keys.empty() && q.w * previous.w + q.x * previous.x + q.y * previous.y + q.z * previous.z < 0)
          q = {-q.w, -q.x, -q.y, -q.z};
        // Holds the key after any change of sign, so that the next one is compared with what was
        // stored. q and -q are the same rotation: after (1, 0, 0, 0), a key with w = -0.9 gives a
        // negative product and is stored negated.
        previous = q;
        keys.push_back(k3dQuatKey(f, q));
      }
      node.tracks[K3D_ROTATION] = k3dBezierTrack(keys);
    }
  }

  bool scaleIsUniform(const aiNode *node, const aiVector3D &s) const {
    // One uneven key in the channel is enough for the split, since the choice between one and two
    // nodes holds for the whole animation.
    if (!uniform(s)) return false;
    if (const aiNodeAnim *c = channel(node))
      for (unsigned i = 0; i < c->mNumScalingKeys; i++)
        if (!uniform(c->mScalingKeys[i].mValue)) return false;
    return true;
  }

  void node(const aiNode *n, int parent) {
    aiVector3D s, t;
    aiQuaternion r;
    n->mTransformation.Decompose(s, r, t);
    const aiNodeAnim *c = channel(n);
    K3dNode full;
    full.name = n->mName.C_Str();
    full.parent = parent;
    if (scaleIsUniform(n, s)) {
      full.rotation = engineRotation(r);
      full.scale = {s.x, s.y, s.z};
      full.position = {t.x, t.y, t.z};
      if (c) tracks(full, c, true, true, true);
    } else {
      K3dNode turn;
      turn.name = full.name + " (turn)";
      turn.parent = parent;
      turn.rotation = engineRotation(r);
      turn.position = {t.x, t.y, t.z};
      if (c) tracks(turn, c, true, true, false);
      full.parent = k3dAddNode(k3d, turn);
      full.scale = {s.x, s.y, s.z};
      if (c) tracks(full, c, false, false, true);
    }
    std::vector<int> own = ownMeshes(n);
    if (own.size() == 1) full.mesh = own[0];
    int index = k3dAddNode(k3d, full);
    if (own.size() > 1)
      for (size_t i = 0; i < own.size(); i++) {
        K3dNode part;
        part.name = full.name + "#" + std::to_string(i);
        part.parent = index;
        part.mesh = own[i];
        k3dAddNode(k3d, part);
      }
    for (unsigned i = 0; i < n->mNumChildren; i++) node(n->mChildren[i], index);
  }

  std::vector<int> ownMeshes(const aiNode *n) const {
    std::vector<int> own;
    for (unsigned i = 0; i < n->mNumMeshes; i++)
      if (n->mMeshes[i] < meshIndex.size() && meshIndex[n->mMeshes[i]] >= 0) own.push_back(meshIndex[n->mMeshes[i]]);
    return own;
  }

  // ---- what the engine can play ----

  // Names the nodes, and says why the scene as node() and the sampling would write it is one the
  // engine cannot load ("" when it can): a hierarchy too deep, keys past a scene's length, or
  // more keys than a file the engine loads holds. Before anything is sampled, and without
  // recursion, so that neither a chain of nodes nor a long animation can exhaust the tool.
  std::string unplayable() {
    int deepest = 0;
    // Nodes in the order that node() visits them; the top-level node "y-up to z-up" is at depth 1.
    std::vector<std::pair<const aiNode *, int>> open{{scene->mRootNode, 1}};
    while (!open.empty()) {
      auto [n, above] = open.back();
      open.pop_back();
      nodesByName[n->mName.C_Str()] = n;
      aiVector3D s, t;
      aiQuaternion r;
      n->mTransformation.Decompose(s, r, t);
      int depth = above + (scaleIsUniform(n, s) ? 1 : 2);  // "NAME (turn)" above NAME
      deepest = std::max(deepest, depth + (ownMeshes(n).size() > 1 ? 1 : 0));  // its parts "NAME#i"
      for (unsigned i = n->mNumChildren; i-- > 0;) open.push_back({n->mChildren[i], depth});
    }
    if (deepest > K3D_MAX_DEPTH)
      return "the hierarchy would be " + std::to_string(deepest) + " nodes deep, more than the " +
             std::to_string(K3D_MAX_DEPTH) + " the engine loads";
    if (!animation) return "";
    const double longest = double(INT32_MAX / K3D_TICKS_PER_FRAME);  // a scene's length is 32-bit ticks
    const std::string tooLong = "the animation has keys past " + std::to_string(int(longest / FPS)) +
                                " s, the longest a scene of the engine runs";
    double keys = 0, last = 0;
    auto count = [&](auto *channelKeys, unsigned n) {
      if (!n) return true;
      auto [first, final] = span(channelKeys, n);
      if (!(std::fabs(first) <= longest && std::fabs(final) <= longest)) return false;
      keys += std::max(0.0, final - first + 1);
      last = std::max(last, final);
      return true;
    };
    for (const auto &[name, c] : channels)
      if (nodesByName.count(name) && (!count(c->mPositionKeys, c->mNumPositionKeys) ||
                                      !count(c->mRotationKeys, c->mNumRotationKeys) ||
                                      !count(c->mScalingKeys, c->mNumScalingKeys)))
        return tooLong;
    double duration = std::ceil(animation->mDuration / ticksPerSecond * FPS - 1e-6);
    if (!(std::fabs(duration) <= longest)) return tooLong;
    lastFrame = int(std::max(last, duration));
    // An animated camera gets position and target keys at every frame.
    for (unsigned i = 0; i < scene->mNumCameras; i++) {
      auto found = nodesByName.find(scene->mCameras[i]->mName.C_Str());
      if (found != nodesByName.end() && animated(found->second)) keys += 2.0 * (lastFrame + 1);
    }
    if (keys * sizeof(bezierKeyt) > TEMP_SIZE)
      return "the animation would take " + std::to_string(uint64_t(keys)) + " keys of " +
             std::to_string(sizeof(bezierKeyt)) + " bytes, more than the " + std::to_string(TEMP_SIZE) +
             " bytes of a scene the engine loads";
    return "";
  }

  // Position and target of a camera at a time, in the engine's axes.
  void cameraAt(const aiCamera *cam, const aiNode *n, double seconds, pointt *position, pointt *target) const {
    aiMatrix4x4 w = worldAt(n, seconds);
    // assimp's glTF 2 reader copies the node's translation into the camera's own position, which
    // the node's transform already holds.
    aiVector3D p = w * (gltf ? aiVector3D(0, 0, 0) : cam->mPosition);
    // The 3x3 part leaves out the node's translation, which must not bend a direction. Normalising
    // puts the target one unit ahead whatever the scale.
    aiVector3D d = aiMatrix3x3(w) * cam->mLookAt;
    d.Normalize();
    *position = {p.x, p.y, p.z};
    *target = {p.x + d.x, p.y + d.y, p.z + d.z};
  }

  void cameras() {
    for (unsigned i = 0; i < scene->mNumCameras; i++) {
      const aiCamera *cam = scene->mCameras[i];
      auto found = nodesByName.find(cam->mName.C_Str());
      if (found == nodesByName.end()) continue;
      const aiNode *n = found->second;
      // A parallel projection has no lens angle to store, so such cameras are counted and left
      // out.
      if (cam->mOrthographicWidth > 0 || cam->mHorizontalFOV <= 0) {
        orthographic++;
        continue;
      }
      K3dCamera record;
      cameraAt(cam, n, 0, &record.position, &record.target);
      // The engine's lens gives the vertical angle. assimp gives half the horizontal angle, except
      // that its glTF 2 reader gives the vertical angle times the aspect ratio.
      double aspect = cam->mAspect > 0 ? cam->mAspect : 4.0 / 3.0;
      // For a half angle of 45 degrees and an aspect of 4/3, tan 45 / (4/3) = 0.75, whose
      // arctangent is 36.87 degrees; the vertical angle is 73.74 degrees and the stored lens value
      // about 1.69.
      double vertical = gltf ? cam->mHorizontalFOV / aspect : 2 * std::atan(std::tan(cam->mHorizontalFOV) / aspect);
      record.fov = float(vertical * 180 / M_PI / LENS_TO_DEGREES);
      K3dNode node;
      node.name = cam->mName.C_Str();
      node.camera = record;
      if (animated(n)) {
        std::vector<K3dKey> positions, targets;
        // The camera node has no parent to move it, so its path is baked into its own tracks. Both
        // ends are included: a lastFrame of 60 gives 61 keys.
        for (int f = 0; f <= lastFrame; f++) {
          pointt p, t;
          cameraAt(cam, n, f / FPS, &p, &t);
          positions.push_back(k3dPointKey(f, p));
          targets.push_back(k3dPointKey(f, t));
        }
        node.tracks[K3D_CAMERA_POSITION] = k3dBezierTrack(positions);
        node.tracks[K3D_CAMERA_TARGET] = k3dBezierTrack(targets);
      }
      k3dAddNode(k3d, node);
    }
  }

  void lights() {
    for (unsigned i = 0; i < scene->mNumLights; i++) {
      const aiLight *light = scene->mLights[i];
      auto found = nodesByName.find(light->mName.C_Str());
      if (light->mType != aiLightSource_POINT || found == nodesByName.end()) {
        otherLights++;
        continue;
      }
      // The light is placed where it stands at time 0; it gets no tracks.
      aiVector3D p = worldAt(found->second, 0) * light->mPosition;
      K3dNode node;
      node.name = light->mName.C_Str();
      node.light = K3dLight{{p.x, p.y, p.z}};
      k3dAddNode(k3d, node);
    }
  }

  std::string leftOut() const {
    std::vector<std::string> parts;
    auto add = [&](int n, const char *what) {
      // A count of zero adds nothing, so the text is empty when all counts are zero. Otherwise it
      // reads like "skins of meshes (2), orthographic cameras (1)".
      if (n) parts.push_back(std::string(what) + " (" + std::to_string(n) + ")");
    };
    add(skinned, "skins of meshes");
    add(morphed, "morph targets of meshes");
    if (animation) add(int(animation->mNumMorphMeshChannels + animation->mNumMeshChannels), "mesh animation channels");
    add(scene->mNumAnimations > 1 ? int(scene->mNumAnimations - 1) : 0, "animations after the first");
    add(otherLights, "lights that are not point lights");
    add(orthographic, "orthographic cameras");
    add(nonTriangles, "meshes of points or lines");
    add(unloadableMaps, "maps the show cannot load, not JPEG or TGA");
    std::string text;
    for (const std::string &p : parts) text += (text.empty() ? "" : ", ") + p;
    return text;
  }
};

}  // namespace

int k3dimport_run(const std::string &in, const std::string &out) {
  Assimp::Importer reader;
  const aiScene *scene = reader.ReadFile(in, aiProcess_Triangulate | aiProcess_SortByPType);
  if (!scene || !scene->mRootNode) return cli::failure("cannot import " + in + ": " + reader.GetErrorString());
  Importer im;
  im.scene = scene;
  std::string extension = in.substr(in.rfind('.') + 1);
  for (char &c : extension) c = char(std::tolower(c));
  im.gltf = extension == "gltf" || extension == "glb";
  size_t slash = out.rfind('/');
  im.outFolder = slash == std::string::npos ? "" : out.substr(0, slash + 1);
  std::string file = out.substr(im.outFolder.size());
  im.outStem = file.substr(0, file.rfind('.'));
  if (scene->mNumAnimations) {
    im.animation = scene->mAnimations[0];
    if (im.animation->mTicksPerSecond > 0) im.ticksPerSecond = im.animation->mTicksPerSecond;
    for (unsigned i = 0; i < im.animation->mNumChannels; i++)
      im.channels[im.animation->mChannels[i]->mNodeName.C_Str()] = im.animation->mChannels[i];
  }
  im.materials();
  im.meshes();
  std::string refused = im.unplayable();
  if (!refused.empty()) return cli::failure(in + ": " + refused);
  K3dNode up;
  up.name = "y-up to z-up";
  up.rotation = Importer::engineRotation(aiQuaternion(aiVector3D(1, 0, 0), float(M_PI / 2)));
  im.node(scene->mRootNode, k3dAddNode(im.k3d, up));
  im.cameras();
  im.lights();
  im.k3d.length = im.lastFrame * K3D_TICKS_PER_FRAME;
  std::vector<uint8_t> bytes = k3dwriter_write(im.k3d);
  if (bytes.size() > size_t(TEMP_SIZE))
    return cli::failure(in + ": the scene would take " + std::to_string(bytes.size()) + " bytes, more than the " +
                        std::to_string(TEMP_SIZE) + " the engine loads");
  std::string warning = im.leftOut();
  if (!warning.empty()) cli::warn("left out: " + warning);
  for (const auto &[path, picture] : im.embedded)
    if (!cli::writeWholeFile(path, picture)) return cli::failure("cannot write " + path);
  if (!cli::writeWholeFile(out, bytes)) return cli::failure("cannot write " + out);
  std::printf("%s: %zu nodes, %zu meshes, %u cameras, %zu materials, %d frames\n", out.c_str(), im.k3d.nodes.size(),
              im.k3d.meshes.size(), scene->mNumCameras, im.k3d.materials.size(), im.lastFrame);
  return 0;
}
