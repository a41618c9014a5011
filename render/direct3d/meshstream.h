// The Direct3D renderer's mesh streams: every mesh node copied once, when its scene starts, into
// large shared vertex buffers, and drawn from there with one call.
#pragma once
#include <cstdint>

#include "platform/d3d8/d3d8.h"

struct nodet;

// The renderer's device, which the mesh streams fill and draw with.
extern IDirect3DDevice8 *D3D_Device;

constexpr int VB_POINTS = 16384;  // vertices per vertex buffer
constexpr int MS_BUFFERS = 100;   // vertex buffers at most

// The vertex of a mesh: position, normal, two sets of texture coordinates (the second never
// written).
struct VERTEX_W_2TEXTUREt {
  float x, y, z;
  float nx, ny, nz;
  float u, v;
  float u2, v2;
};
static_assert(sizeof(VERTEX_W_2TEXTUREt) == 40);
constexpr DWORD D3DFVF_VERTEX_W_2TEXTURE = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2;

constexpr uint32_t MS_TRIANGLE_LIST = 0x1;  // three vertices per face, no index buffer
constexpr uint32_t MS_FACE_NORMALS = 0x2;   // the node had faceNormals

// Where one mesh lives: seven 32-bit fields, in the static heap. The index-buffer fields belong to
// indexed objects, which this system never makes.
struct msObjt {
  uint32_t flags;
  int32_t VBnum;
  int32_t IBnum;
  int32_t indexStart;
  int32_t vertStart;
  int32_t numFaces;
  int32_t numVerts;
};
static_assert(sizeof(msObjt) == 28);

// The node's mesh copied into the vertex buffers; null for a node without a mesh.
msObjt *ms_addObject(nodet *node);
// Draws the object with the device's current state.
void ms_renderObject(const msObjt *object);
