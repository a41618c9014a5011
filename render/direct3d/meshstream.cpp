// The mesh streams: meshes copied once into shared write-only vertex buffers, filled front to back
// and never freed, moved or reused. Every object is a plain triangle list: normals and texture
// coordinates are expanded per corner, so no index buffer is needed.
#include "render/direct3d/meshstream.h"

#include "core/memsys.h"
#include "core/system.h"
#include "render/k3d.h"

static const char checkSource[] = "meshstream";

struct msVBt {
  IDirect3DVertexBuffer8 *VB;
  int32_t numVerts;  // vertices already used
};
static msVBt msVB[MS_BUFFERS];
static int numVB = 0;

static void ms_addVerts(const objectt *mesh, msObjt *object, const nodet *node);
static int ms_addVB();
static void ms_fillVB(msVBt *entry, const objectt *mesh, uint32_t flags);

msObjt *ms_addObject(nodet *node) {
  const objectt *mesh = static_cast<const objectt *>(node->object.get());
  if (!mesh) return nullptr;
  msObjt *msObj;
  VALUE_CHECK(error_fatal, "(int)(msObj = (msObjt *)interfaces.mem->malloc(sizeof(msObjt)))",
              msObj = static_cast<msObjt *>(interfaces.mem->malloc(sizeof(msObjt))));
  *msObj = {};
  msObj->flags = MS_TRIANGLE_LIST;
  if (node->flags & NODE_FACE_NORMALS) msObj->flags |= MS_FACE_NORMALS;
  ms_addVerts(mesh, msObj, node);
  return msObj;
}

void ms_renderObject(const msObjt *obj) {
  if (obj->numVerts < 3) return;  // nothing to draw
  IDirect3DVertexBuffer8 *vb = msVB[obj->VBnum].VB;
  ERROR_CHECK(error_fatal,
              "D3D_Device->lpVtbl->SetStreamSource(D3D_Device,0,msVB[obj->VBnum].VB,sizeof(VERTEX_W_2TEXTUREt))",
              D3D_Device->lpVtbl->SetStreamSource(D3D_Device, 0, vb, sizeof(VERTEX_W_2TEXTUREt)));
  ERROR_CHECK(error_fatal, "D3D_Device->lpVtbl->SetVertexShader(D3D_Device,D3DFVF_VERTEX_W_2TEXTURE)",
              D3D_Device->lpVtbl->SetVertexShader(D3D_Device, D3DFVF_VERTEX_W_2TEXTURE));
  ERROR_CHECK(error_fatal, "D3D_Device->lpVtbl->DrawPrimitive(D3D_Device,D3DPT_TRIANGLELIST,obj->vertStart,obj->numVerts/3)",
              D3D_Device->lpVtbl->DrawPrimitive(D3D_Device, D3DPT_TRIANGLELIST, UINT(obj->vertStart),
                                                UINT(obj->numVerts / 3)));
}

// The first buffer with room for more than the count, else a new one. A mesh of VB_POINTS
// vertices or more fits no buffer, not even a fresh one, and is refused.
static void ms_addVerts(const objectt *mesh, msObjt *object, const nodet *node) {
  const int32_t count = 3 * mesh->numFaces;
  if (mesh->numFaces < 0 || count >= VB_POINTS)
    error_fatal("Mesh \"%s\" has %d vertices; a vertex buffer holds at most %d!\n",
                node->name ? node->name.get() : "", count, VB_POINTS - 1);
  int i = 0;
  while (i < numVB && !(VB_POINTS - msVB[i].numVerts > count)) i++;
  if (i == numVB) i = ms_addVB();
  object->vertStart = msVB[i].numVerts;
  object->VBnum = i;
  object->numVerts = count;
  ms_fillVB(&msVB[i], mesh, object->flags);
}

static int ms_addVB() {
  if (numVB == MS_BUFFERS) error_fatal("VertexBuffer overrun!\n");
  ERROR_CHECK(error_fatal,
              "D3D_Device->lpVtbl->CreateVertexBuffer( D3D_Device, VB_POINTS*sizeof(VERTEX_W_2TEXTUREt), "
              "D3DUSAGE_WRITEONLY,D3DFVF_VERTEX_W_2TEXTURE, D3DPOOL_DEFAULT,&msVB[numVB].VB)",
              D3D_Device->lpVtbl->CreateVertexBuffer(D3D_Device, VB_POINTS * sizeof(VERTEX_W_2TEXTUREt),
                                                     D3DUSAGE_WRITEONLY, D3DFVF_VERTEX_W_2TEXTURE, D3DPOOL_DEFAULT,
                                                     &msVB[numVB].VB));
  msVB[numVB].numVerts = 0;
  return numVB++;
}

// Vertex 3f + k is corner k of face f: its position, the face's normal (with face normals) or the
// corner's vertex normal, and its texture coordinates; what the mesh lacks is left unwritten.
static void ms_fillVB(msVBt *entry, const objectt *mesh, uint32_t flags) {
  const int32_t count = 3 * mesh->numFaces;
  if (count == 0) return;
  BYTE *bytes;
  ERROR_CHECK(error_fatal,
              "entry->VB->lpVtbl->Lock(entry->VB,entry->numVerts*sizeof(VERTEX_W_2TEXTUREt),"
              "count*sizeof(VERTEX_W_2TEXTUREt),&bytes,D3DLOCK_NOSYSLOCK)",
              entry->VB->lpVtbl->Lock(entry->VB, UINT(entry->numVerts) * sizeof(VERTEX_W_2TEXTUREt),
                                      UINT(count) * sizeof(VERTEX_W_2TEXTUREt), &bytes, D3DLOCK_NOSYSLOCK));
  auto *v = reinterpret_cast<VERTEX_W_2TEXTUREt *>(bytes);
  const int32_t(*faces)[3] = mesh->faces;
  const int32_t(*tfaces)[3] = mesh->tfaces;
  const float(*tverts)[2] = mesh->tverts;
  const pointt *verts = mesh->verts, *fnormals = mesh->fnormals, *vnormals = mesh->vnormals;
  const bool faceNormals = fnormals && (flags & MS_FACE_NORMALS);
  for (int32_t f = 0; f < mesh->numFaces; f++) {
    for (int k = 0; k < 3; k++, v++) {
      const int32_t corner = faces[f][k];
      v->x = verts[corner].x, v->y = verts[corner].y, v->z = verts[corner].z;
      const pointt *n = faceNormals ? &fnormals[f] : vnormals ? &vnormals[corner] : nullptr;
      if (n) v->nx = n->x, v->ny = n->y, v->nz = n->z;
      if (tverts) {
        const float *t = tverts[tfaces ? tfaces[f][k] : corner];
        v->u = t[0], v->v = t[1];
      }
    }
  }
  ERROR_CHECK(error_fatal, "entry->VB->lpVtbl->Unlock(entry->VB)", entry->VB->lpVtbl->Unlock(entry->VB));
  entry->numVerts += count;
}
