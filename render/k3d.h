// The renderer table: the twenty drawing operations every renderer offers, and the records
// that cross it. The records are read from K3D scene files exactly as laid out here (the loader
// relocates them in place), so every field has a fixed offset and every pointer is a ptr32.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/ptr32.h"
#include "engine/math.h"
#include "media/image.h"

struct dvt;
struct sceneListst;

// Node render flags; all other bits are ignored by the renderers.
constexpr uint32_t NODE_ALPHA_BLEND = 0x001;     // blended with source alpha, two-sided, unlit
constexpr uint32_t NODE_WIREFRAME = 0x002;       // drawn as outlines
constexpr uint32_t NODE_NO_DEPTH_WRITE = 0x008;  // the depth buffer is not written
constexpr uint32_t NODE_FIXED_TEXTURE = 0x010;   // material ignored, texture name 128 bound
constexpr uint32_t NODE_FACE_NORMALS = 0x040;    // lit with face normals
constexpr uint32_t NODE_ENV_MAP = 0x080;         // sphere environment mapping of the first texture
constexpr uint32_t NODE_NO_DEPTH_TEST = 0x100;   // drawn without depth test
constexpr uint32_t NODE_ADDITIVE = 0x200;        // blended with (source alpha, one)
constexpr uint32_t NODE_BILLBOARD = 0x400;       // faces the camera at the node's position, scaled 0.3

// Node types.
constexpr int32_t NODE_DUMMY = 0;
constexpr int32_t NODE_MESH = 1;

struct nodet {
  uint32_t active;             // zero: this node and its subtree are neither evaluated nor drawn
  uint32_t flags;              // NODE_* render flags
  ptr32<char> name;            // cameras are looked up by it
  int32_t type;                // NODE_DUMMY, NODE_MESH; other values are neither transformed nor drawn
  ptr32<void> object;          // mesh: objectt; camera node: camerat; light node: lightt
  ptr32<struct trackt> tracks; // the node's animation tracks
  uint32_t streamObject;       // mesh-stream object of a renderer that keeps one; 0 in the file
  quatt rotation;              // used without a rotation track
  pointt scale;                // used without a scale track
  pointt position;             // used without a position track
  pointt pivot;                // subtracted before rotation and scale
  uint32_t reserved[3];
  matrixt matrix;              // world matrix, recomputed every frame
  int32_t numChildren;
  ptr32<ptr32<nodet>> children;
};
static_assert(sizeof(nodet) == 164);
static_assert(offsetof(nodet, flags) == 4 && offsetof(nodet, name) == 8 && offsetof(nodet, type) == 12 &&
              offsetof(nodet, object) == 16 && offsetof(nodet, tracks) == 20 &&
              offsetof(nodet, streamObject) == 24 && offsetof(nodet, rotation) == 28 &&
              offsetof(nodet, scale) == 44 && offsetof(nodet, position) == 56 && offsetof(nodet, pivot) == 68 &&
              offsetof(nodet, matrix) == 92 && offsetof(nodet, numChildren) == 156 &&
              offsetof(nodet, children) == 160);

struct objectt {
  ptr32<int32_t[3]> faces;   // numFaces triangles of indices into verts
  ptr32<pointt> verts;       // numVerts positions in the node's local space
  ptr32<pointt> fnormals;    // one per face, or null
  ptr32<pointt> vnormals;    // one per vertex, or null in the file (then computed at scene start)
  ptr32<int32_t[3]> tfaces;  // triangles of indices into tverts, or null (faces index tverts)
  uint32_t reserved1[3];
  ptr32<float[2]> tverts;    // texture coordinates (u, v), or null (none are sent)
  uint32_t reserved2[3];
  int32_t material;          // index into the scene's material list
  uint32_t reserved3;
  int32_t numFaces;
  int32_t numVerts;
};
static_assert(sizeof(objectt) == 64);
static_assert(offsetof(objectt, verts) == 4 && offsetof(objectt, fnormals) == 8 &&
              offsetof(objectt, vnormals) == 12 && offsetof(objectt, tfaces) == 16 &&
              offsetof(objectt, tverts) == 32 && offsetof(objectt, material) == 48 &&
              offsetof(objectt, numFaces) == 56 && offsetof(objectt, numVerts) == 60);

struct texturet {
  uint32_t handle;           // texture handle bound when the material is drawn
  uint32_t flags;            // TEXTURE_VIDEO: the map is a video clip
  ptr32<char> fileName;      // map path as exported, backslash-separated
  ptr32<imaget> image;       // the map's image (a video map's current frame)
  ptr32<dvt> clip;           // the clip of a video map
};
static_assert(sizeof(texturet) == 20);
static_assert(offsetof(texturet, flags) == 4 && offsetof(texturet, fileName) == 8 &&
              offsetof(texturet, image) == 12 && offsetof(texturet, clip) == 16);

constexpr uint32_t TEXTURE_VIDEO = 0x1;

struct materialt {
  uint32_t reserved1[3];
  float ambient[4];           // R, G, B, A
  float diffuse[4];           // R, G, B, A; also the colour when drawn unlit
  float colour3[4];           // not used for drawing
  uint32_t reserved2;
  ptr32<ptr32<texturet>> textures;
  int32_t numTextures;        // 0: untextured
};
static_assert(sizeof(materialt) == 72);
static_assert(offsetof(materialt, ambient) == 12 && offsetof(materialt, diffuse) == 28 &&
              offsetof(materialt, colour3) == 44 && offsetof(materialt, textures) == 64 &&
              offsetof(materialt, numTextures) == 68);

struct camerat {
  uint32_t reserved;
  pointt position;  // eye, world space
  pointt target;    // point looked at
  float roll;       // about the viewing direction, radians
  float fov;        // lens angle, radians
};
static_assert(sizeof(camerat) == 36);
static_assert(offsetof(camerat, position) == 4 && offsetof(camerat, target) == 16 &&
              offsetof(camerat, roll) == 28 && offsetof(camerat, fov) == 32);

struct lightt {
  uint32_t reserved[2];
  pointt position;  // world space
};
static_assert(sizeof(lightt) == 20 && offsetof(lightt, position) == 8);

// The scene record (at the start of a loaded K3D image). The renderer reads only `materials`.
struct scenet {
  ptr32<nodet> root;                  // its children are the top-level nodes
  ptr32<ptr32<materialt>> materials;  // numMaterials entries, each may be null
  uint32_t reserved;
  int32_t numMaterials;
  ptr32<sceneListst> lists;
  ptr32<char> camera;                 // name of the camera to view through
  float speed;
  float startTime;                    // -1: set by the first showing
  float frameOffset;
  int32_t length;                     // ticks, 160 per frame
};
static_assert(sizeof(scenet) == 40);
static_assert(offsetof(scenet, materials) == 4 && offsetof(scenet, numMaterials) == 12 &&
              offsetof(scenet, lists) == 16 && offsetof(scenet, camera) == 20 && offsetof(scenet, speed) == 24 &&
              offsetof(scenet, startTime) == 28 && offsetof(scenet, frameOffset) == 32 &&
              offsetof(scenet, length) == 36);

// The scene lists record: every mesh, the camera and light nodes, and a list the engine relocates
// but never reads. The list elements are relocated by the loader itself.
struct sceneListst {
  ptr32<ptr32<objectt>> objects;
  ptr32<ptr32<void>> extra;
  ptr32<ptr32<nodet>> cameras;
  ptr32<ptr32<nodet>> lights;
  int32_t numObjects;
  int32_t numExtra;
  int32_t numCameras;
  int32_t numLights;  // lights 0 to numLights - 1 are switched on for every frame
};
static_assert(sizeof(sceneListst) == 32);
static_assert(offsetof(sceneListst, extra) == 4 && offsetof(sceneListst, cameras) == 8 &&
              offsetof(sceneListst, lights) == 12 && offsetof(sceneListst, numObjects) == 16 &&
              offsetof(sceneListst, numExtra) == 20 && offsetof(sceneListst, numCameras) == 24 &&
              offsetof(sceneListst, numLights) == 28);

// A screen-space quad, built in memory by its caller (never stored in a file).
struct quadt {
  pointt corners[4];  // x, y in frame pixels, origin top-left, y down; z not read
  float uv[4][2];     // texture coordinates of the corners
  uint32_t texture;
  float colour[4];    // R, G, B, A; an alpha of exactly -1.0 draws without blending
};

// The renderer table. The slot order is fixed: the effects plug-in reads it by position.
struct K3dInterface {
  // Opens the renderer on the window (a PlatWindow) for a frame of width x height; returns the
  // device handle, null when no device can be opened.
  void *(*initSystem)(void *window, int width, int height, int depth, int mode);
  void (*Close)();
  void (*Resize)(int width, int height);
  void (*RenderObject)(nodet *node, scenet *scene);
  void (*addObject)(nodet *node);
  void (*AddTexture)(imaget *image, int mipmap);
  void (*DeleteTexture)(imaget *image);
  void (*SetCamera)(camerat *camera);
  void (*GetCameraMatrix)(matrixt *out);
  // width x height pixels of B, G, R, A, bottom row first, rows packed.
  void (*GetBuffer)(int x, int y, int width, int height, void *pixels);
  void (*ShowBuffer)();
  void (*ClearBuffer)();
  void (*ClearZBuffer)();
  void (*RenderImage)(float x, float y, float width, float height, float alpha, imaget *image, int mode);
  void (*SetLight)(lightt *light, int n);
  void (*renderQuad)(quadt *quad);
  void (*setViewport)(float x, float y, float width, float height);
  void (*resetViewport)();
  const char *(*QueryRenderer)();
  void (*GetTexture)(int x, int y, int width, int height, imaget *image);
};

const K3dInterface *opengl_getInterface();
// The Direct3D 8 table: the first nineteen slots, and the capture of slot 19 (see the README).
const K3dInterface *direct3d_getInterface();
