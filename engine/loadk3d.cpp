// The K3D loader: a scene file copied into the static heap and relocated in place, then its
// textures, vertex normals and renderer objects set up.
//
// The file is outside input: before anything is handed on, every relocated field, list element,
// record, array, string, count and index is checked against the image, so that the engine and the
// renderers, which trust the records, never reach outside the file. A file that fails a check is
// reported as damaged through the fatal box, as a file that is not a K3D file is.
#include "engine/loadk3d.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "archive/file.h"
#include "core/memsys.h"
#include "core/system.h"
#include "media/dv.h"
#include "media/image.h"
#include "render/k3d.h"

static const char checkSource[] = "loadk3d";

static void k3d_initSceneTextures(scenet *scene);
static void k3d_initTexture(texturet *entry);
static void k3d_generateSceneVertexNormals(scenet *scene);
static void k3d_addNodeObjects(nodet *node);
static bool validScene(scenet *scene, uint32_t imageOffset, uint32_t imageSize);

constexpr uint32_t IMAGE_START = 8;  // the image follows the magic and the relocation offset
constexpr int TEXTURE_PICTURE = 1;
constexpr int TEXTURE_VIDEO_KIND = 2;

static uint32_t word(const uint8_t *at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

scenet *k3d_loadK3d(const char *fileName) {
  int32_t size = int32_t(VALUE_CHECK(error_fatal, "size = interfaces.file->loadFileToTemp(k3dfile)",
                                     interfaces.file->loadFileToTemp(fileName)));
  uint8_t *raw = static_cast<uint8_t *>(
      VALUE_CHECK(error_fatal, "(int)(raw = interfaces.mem->malloc(size))", interfaces.mem->malloc(size)));
  interfaces.mem->copyFromTemp(raw, size);
  if (size < 4 || std::memcmp(raw, "K3D!", 4) != 0) {
    error_fatal("K3D error: %s not a K3D file!", fileName);
    return nullptr;
  }
  if (size < int32_t(IMAGE_START + sizeof(scenet))) error_fatal("K3D error: %s is damaged!", fileName);
  uint8_t *image = raw + IMAGE_START;
  const uint32_t imageSize = uint32_t(size) - IMAGE_START;
  const uint32_t imageOffset = regionOffset(image);

  // The relocation table: N, an unread word, then N - 1 image offsets of pointer fields. Each
  // field must lie in the image and hold a target in it (a null pointer is never listed) before it
  // becomes an address; a field listed twice then fails the check the second time.
  const uint64_t relocOffset = word(raw + 4);
  if (relocOffset + 4 > imageSize) error_fatal("K3D error: %s is damaged!", fileName);
  const uint64_t n = word(image + relocOffset);
  if (n > 1 && relocOffset + 4 * (n + 1) > imageSize) error_fatal("K3D error: %s is damaged!", fileName);
  for (uint64_t k = 2; k <= n; k++) {
    uint64_t field = word(image + relocOffset + 4 * k);
    if (field + 4 > imageSize || field % 4 || !word(image + field) || word(image + field) >= imageSize)
      error_fatal("K3D error: %s is damaged!", fileName);
    reinterpret_cast<ptr32<void> *>(image + field)->offset += imageOffset;
  }

  scenet *scene = reinterpret_cast<scenet *>(image);
  if (!validScene(scene, imageOffset, imageSize)) error_fatal("K3D error: %s is damaged!", fileName);
  return scene;
}

void k3d_initScene(scenet *scene) {
  k3d_initSceneTextures(scene);
  k3d_generateSceneVertexNormals(scene);
  k3d_addNodeObjects(scene->root);
}

// ---- textures ----

// The text after the last backslash of a path.
static char *getFileName(char *path) {
  char *slash = std::strrchr(path, '\\');
  return slash ? slash + 1 : path;
}

// Picture, or video for an extension beginning with a lowercase "a", which is rewritten in place
// to "dv" (intro.avi becomes intro.dv). A name without a "." is neither, and is not loaded.
static int getTextureType(char *name) {
  char *dot = std::strchr(name, '.');
  if (!dot) return 0;
  if (dot[1] != 'a') return TEXTURE_PICTURE;
  // The name is a string of the image, so at least the terminator follows the "a".
  // The rewrite stays inside the name: "x.a" becomes "x.d".
  dot[1] = 'd';
  if (dot[2]) {
    dot[2] = 'v';
    if (dot[3]) dot[3] = 0;
  }
  return TEXTURE_VIDEO_KIND;
}

static int32_t powerOfTwoAbove(int32_t n) {
  int32_t p = 1;
  while (p < n && p < (1 << 30)) p <<= 1;
  return p;
}

// Loaded pixels lie in the temporary heap, which is released when loading ends; a picture that a
// video map's drawing reads or changes every frame moves into the static heap, with the room
// (the power-of-two size and a spare row) the renderer's resampling had.
static void keepPixels(imaget *image) {
  int64_t bytes = (int64_t(powerOfTwoAbove(image->height)) + 1) * powerOfTwoAbove(image->width) * 4;
  if (!image->raw || bytes > INT32_MAX) return;
  uint8_t *kept = static_cast<uint8_t *>(VALUE_CHECK(error_fail, "(int)(kept = interfaces.mem->malloc(size))",
                                                     interfaces.mem->malloc(int32_t(bytes))));
  if (!kept) return;
  std::memcpy(kept, image->raw.get(), size_t(bytes));
  image->raw = kept;
}

static void k3d_initSceneTextures(scenet *scene) {
  for (int32_t i = 0; i < scene->numMaterials; i++) {
    materialt *mat = scene->materials[i];
    if (!mat) continue;
    for (int32_t t = 0; t < mat->numTextures; t++) k3d_initTexture(mat->textures[t]);
    if (mat->numTextures < 2) continue;
    texturet *e0 = mat->textures[0], *e1 = mat->textures[1];
    if ((e0->flags | e1->flags) & TEXTURE_VIDEO) {
      for (texturet *e : {e0, e1})
        if (!(e->flags & TEXTURE_VIDEO) && e->image) keepPixels(e->image);
      continue;
    }
    if (!e0->image || !e1->image) continue;
    interfaces.image->image2Alpha(e0->image, e1->image);
    interfaces.k3d->AddTexture(e0->image, 1);
    e0->handle = e0->image->texture;
  }
}

static void k3d_initTexture(texturet *entry) {
  if (!entry) return;
  // What a file stores in the fields the loader sets is not trusted.
  entry->flags &= ~TEXTURE_VIDEO;
  entry->image = nullptr;
  entry->clip = nullptr;
  if (!entry->fileName) return;
  char *name = getFileName(entry->fileName);
  imaget *image = static_cast<imaget *>(
      VALUE_CHECK(error_fail, "(int)(image = (imaget *)interfaces.mem->malloc(sizeof(imaget)))",
                  interfaces.mem->malloc(sizeof(imaget))));
  if (!image) return;
  switch (getTextureType(name)) {
    case TEXTURE_PICTURE:
      interfaces.image->loadImage(name, image);
      interfaces.k3d->AddTexture(image, 1);
      entry->image = image;
      entry->handle = image->texture;
      break;
    case TEXTURE_VIDEO_KIND:
      if (dvt *clip = interfaces.dv->loadDV(name)) {
        interfaces.dv->decBegin(clip, &clip->image);
        entry->clip = clip;
        entry->flags |= TEXTURE_VIDEO;
      }
      break;
  }
}

// ---- vertex normals ----

static void k3d_generateSceneVertexNormals(scenet *scene) {
  sceneListst *lists = scene->lists;
  std::vector<int32_t> counters;
  for (int32_t i = 0; i < lists->numObjects; i++) {
    objectt *cObj = lists->objects[i];
    if (cObj->vnormals) continue;
    counters.assign(size_t(cObj->numVerts), 0);
    cObj->vnormals = static_cast<pointt *>(VALUE_CHECK(
        error_fail, "(int)(cObj->vnormals = (pointt *)interfaces.mem->malloc(sizeof(pointt)*cObj->numVerts))",
        interfaces.mem->malloc(int32_t(sizeof(pointt)) * cObj->numVerts)));
    pointt *vnormals = cObj->vnormals;
    if (!vnormals) continue;
    std::memset(vnormals, 0, sizeof(pointt) * size_t(cObj->numVerts));
    for (int32_t f = 0; f < cObj->numFaces; f++)
      for (int k = 0; k < 3; k++) {
        int32_t v = cObj->faces[f][k];
        interfaces.math->vAdd(&vnormals[v], &cObj->fnormals[f]);
        counters[size_t(v)]++;
      }
    // A vertex no face uses keeps a zero normal.
    for (int32_t v = 0; v < cObj->numVerts; v++)
      if (counters[size_t(v)]) interfaces.math->vScale(&vnormals[v], 1.0f / float(counters[size_t(v)]));
  }
}

static void k3d_addNodeObjects(nodet *node) {
  if (node->object && node->type == NODE_MESH) interfaces.k3d->addObject(node);
  for (int32_t i = 0; i < node->numChildren; i++) k3d_addNodeObjects(node->children[i]);
}

// ---- checking a relocated image ----

namespace {

constexpr int MAX_DEPTH = 1000;  // the hierarchy walks recurse once per level

template <class T>
ptr32<T> as(ptr32<void> p) {
  ptr32<T> q;
  q.offset = p.offset;
  return q;
}

struct Checker {
  uint32_t base, size;
  scenet *scene;
  std::vector<bool> visited;           // node records reached, by 4-byte word of the image
  std::vector<std::pair<uint64_t, uint64_t>> regions;  // checked regions: image offset, bytes

  // A target of `bytes` bytes lies wholly inside the image, 4-byte aligned, and is claimed: at the
  // end no two claimed regions may share bytes (the same region may be reached again), because
  // the engine writes into records while it draws and no record may change another it trusts.
  template <class T>
  bool fits(const ptr32<T> &p, uint64_t bytes) {
    uint64_t at = uint64_t(p.offset) - base;
    return p.offset >= base && at % 4 == 0 && at + bytes <= size && claim(at, bytes);
  }
  template <class T>
  bool record(const ptr32<T> &p) {
    return p && fits(p, sizeof(T));
  }
  template <class T>
  bool array(const ptr32<T> &p, int32_t count) {
    return count >= 0 && (count == 0 || (p && fits(p, uint64_t(count) * sizeof(T))));
  }
  // Null, or a string terminated inside the image.
  bool string(const ptr32<char> &p) {
    if (!p) return true;
    uint64_t at = uint64_t(p.offset) - base;
    if (p.offset < base || at >= size) return false;
    const void *end = std::memchr(p.get(), 0, size - at);
    return end && claim(at, uint64_t(static_cast<const char *>(end) - p.get()) + 1);
  }

  bool claim(uint64_t at, uint64_t bytes) {
    if (bytes) regions.push_back({at, bytes});
    return true;
  }

  // The claimed regions are the same or apart.
  bool disjoint() {
    std::sort(regions.begin(), regions.end());
    regions.erase(std::unique(regions.begin(), regions.end()), regions.end());
    for (size_t i = 1; i < regions.size(); i++)
      if (regions[i].first < regions[i - 1].first + regions[i - 1].second) return false;
    return true;
  }

  bool tracks(const ptr32<trackt> &p, int count) {
    if (!fits(p, sizeof(trackt) * count) || !p) return false;
    for (int i = 0; i < count; i++) {
      const trackt &t = p[i];
      if (t.numKeys <= 0 || (t.type != TRACK_TCB && t.type != TRACK_BEZIER && t.type != TRACK_BEZIER2)) continue;
      uint64_t keySize = t.type == TRACK_TCB ? sizeof(tcbKeyt) : sizeof(bezierKeyt);
      if (!t.keys || !fits(t.keys, keySize * uint64_t(t.numKeys))) return false;
    }
    return true;
  }

  bool indices(const ptr32<int32_t[3]> &faces, int32_t numFaces, int32_t limit) const {
    for (int32_t f = 0; f < numFaces; f++)
      for (int k = 0; k < 3; k++)
        if (faces[f][k] < 0 || faces[f][k] >= limit) return false;
    return true;
  }

  bool mesh(const ptr32<objectt> &p) {
    if (!record(p)) return false;
    const objectt &m = *p;
    if (!array(m.faces, m.numFaces) || !array(m.verts, m.numVerts) || !indices(m.faces, m.numFaces, m.numVerts))
      return false;
    if ((m.fnormals && !array(m.fnormals, m.numFaces)) || (m.vnormals && !array(m.vnormals, m.numVerts)))
      return false;
    if (!m.vnormals && m.numFaces > 0 && !m.fnormals) return false;  // the normals come from the faces
    if (m.tfaces && !array(m.tfaces, m.numFaces)) return false;
    if (m.tverts) {
      // The texture coordinates are as many as the highest index that reaches them.
      const ptr32<int32_t[3]> &t = m.tfaces ? m.tfaces : m.faces;
      int32_t count = 0;
      for (int32_t f = 0; f < m.numFaces; f++)
        for (int k = 0; k < 3; k++) {
          if (t[f][k] < 0) return false;
          if (t[f][k] >= count) count = t[f][k] + 1;
        }
      if (!array(m.tverts, count)) return false;
    }
    return m.material >= 0 && m.material < scene->numMaterials;
  }

  bool material(const ptr32<materialt> &p) {
    if (!p) return true;
    if (!record(p) || !array(p->textures, p->numTextures)) return false;
    for (int32_t i = 0; i < p->numTextures; i++) {
      const ptr32<texturet> &e = p->textures[i];
      if (!record(e) || !string(e->fileName)) return false;
    }
    return true;
  }

  bool node(const ptr32<nodet> &p, int depth) {
    if (!record(p) || depth > MAX_DEPTH) return false;
    uint32_t word = (p.offset - base) / 4;
    if (visited[word]) return false;  // a node has one parent: no cycles, no shared subtrees
    visited[word] = true;
    nodet &n = *p;
    if (!string(n.name) || !array(n.children, n.numChildren)) return false;
    if (depth > 0 && (n.type == NODE_DUMMY || n.type == NODE_MESH) && !tracks(n.tracks, 3)) return false;
    if (n.type == NODE_MESH && !mesh(as<objectt>(n.object))) return false;
    for (int32_t i = 0; i < n.numChildren; i++)
      if (!node(n.children[i], depth + 1)) return false;
    return true;
  }

  bool camera(const ptr32<nodet> &p) {
    if (!record(p) || !string(p->name)) return false;
    if (p->object && !fits(p->object, sizeof(camerat))) return false;
    return !p->tracks || tracks(p->tracks, 4);
  }

  bool light(const ptr32<nodet> &p) { return record(p) && p->object && fits(p->object, sizeof(lightt)); }

  // The elements of a scene list are image offsets; each becomes an address of a record of
  // `bytes` bytes.
  template <class T>
  bool list(const ptr32<ptr32<T>> &elements, int32_t count, uint64_t bytes) {
    if (!array(elements, count)) return false;
    for (int32_t i = 0; i < count; i++) {
      uint32_t &offset = elements[i].offset;
      if (!offset || offset % 4 || uint64_t(offset) + bytes > size) return false;
      offset += base;
    }
    return true;
  }
};

}  // namespace

static bool validScene(scenet *scene, uint32_t imageOffset, uint32_t imageSize) {
  Checker c{imageOffset, imageSize, scene, std::vector<bool>(imageSize / 4 + 1), {}};
  if (!c.claim(0, sizeof(scenet)) || !c.record(scene->lists) || !c.string(scene->camera)) return false;
  sceneListst *lists = scene->lists;
  if (!c.list(lists->objects, lists->numObjects, sizeof(objectt)) || !c.list(lists->extra, lists->numExtra, 1) ||
      !c.list(lists->cameras, lists->numCameras, sizeof(nodet)) ||
      !c.list(lists->lights, lists->numLights, sizeof(nodet)))
    return false;
  if (!c.array(scene->materials, scene->numMaterials)) return false;
  for (int32_t i = 0; i < scene->numMaterials; i++)
    if (!c.material(scene->materials[i])) return false;
  for (int32_t i = 0; i < lists->numObjects; i++)
    if (!c.mesh(lists->objects[i])) return false;
  for (int32_t i = 0; i < lists->numCameras; i++)
    if (!c.camera(lists->cameras[i])) return false;
  for (int32_t i = 0; i < lists->numLights; i++)
    if (!c.light(lists->lights[i])) return false;
  return c.record(scene->root) && c.node(scene->root, 0) && c.disjoint();
}
