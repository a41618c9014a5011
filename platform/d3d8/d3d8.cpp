// The Direct3D 8 layer on OpenGL. The device keeps all of Direct3D's state itself (render states,
// texture-stage states, transforms, viewport, material, lights, the streams) and hands it to
// OpenGL at every draw and clear, so that other code drawing with OpenGL on the same context
// between the device's calls (matrices, enables, blending, tests, bindings on the active texture
// unit) changes nothing the device assumes. What such code leaves alone and what costs OpenGL most
// to take again is handed over only when the device's own changes: lights, the material, the
// texture units' combiners, the units past the first with their textures, the textures'
// parameters and the vertex arrays. Resources keep their bytes in system memory, as the managed
// pool does; their OpenGL objects are made and refreshed when a draw first needs them, so a device
// without a window keeps and locks resources as any other, and refuses only what draws.
//
// Direct3D's conventions and where they meet OpenGL's:
// - matrices are row vectors (v' = v M), which are OpenGL's column-vector matrices stored as they
//   stand; the world, view and projection compose as world x view x projection;
// - clip depth runs from 0 to w, so every projection is followed by z' = 2z - w;
// - pixel centres lie on integer coordinates: the projection is followed by a shift of half a
//   pixel right and down, so that a primitive covers the pixels Direct3D's rule gives it;
// - render targets and surfaces are stored top row first; OpenGL's frame is bottom row first;
// - culling names the winding seen on the screen.
#include "platform/d3d8/d3d8.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace {

int liveObjects = 0;

// ---- OpenGL calls beyond 1.1 ----

struct GlCalls {
  PFNGLGENBUFFERSPROC genBuffers;
  PFNGLDELETEBUFFERSPROC deleteBuffers;
  PFNGLBINDBUFFERPROC bindBuffer;
  PFNGLBUFFERDATAPROC bufferData;
  PFNGLBUFFERSUBDATAPROC bufferSubData;
  PFNGLACTIVETEXTUREPROC activeTexture;
  void (*clientActiveTexture)(GLenum unit);
  PFNGLPROVOKINGVERTEXPROC provokingVertex;  // optional: flat shading by the first vertex
};
GlCalls gl;

extern const IDirect3DTexture8Vtbl textureVtbl;
extern const IDirect3DSurface8Vtbl surfaceVtbl;
extern const IDirect3DVertexBuffer8Vtbl vertexBufferVtbl;
extern const IDirect3DIndexBuffer8Vtbl indexBufferVtbl;

template <class F>
bool load(F &call, const char *name) {
  call = reinterpret_cast<F>(plat_glProcAddress(name));
  return call != nullptr;
}

bool loadGlCalls() {
  load(gl.provokingVertex, "glProvokingVertex");
  return load(gl.genBuffers, "glGenBuffers") && load(gl.deleteBuffers, "glDeleteBuffers") &&
         load(gl.bindBuffer, "glBindBuffer") && load(gl.bufferData, "glBufferData") &&
         load(gl.bufferSubData, "glBufferSubData") && load(gl.activeTexture, "glActiveTexture") &&
         load(gl.clientActiveTexture, "glClientActiveTexture");
}

// ---- formats ----

struct FormatInfo {
  D3DFORMAT format;
  int bytes;
  GLenum internal, format_, type;
};
constexpr FormatInfo formats[] = {
    {D3DFMT_A8R8G8B8, 4, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE},
    {D3DFMT_X8R8G8B8, 4, GL_RGB8, GL_BGRA, GL_UNSIGNED_BYTE},
    {D3DFMT_R5G6B5, 2, GL_RGB5, GL_RGB, GL_UNSIGNED_SHORT_5_6_5},
    {D3DFMT_A1R5G5B5, 2, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV},
    {D3DFMT_A4R4G4B4, 2, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV},
};

const FormatInfo *formatInfo(D3DFORMAT format) {
  for (const FormatInfo &f : formats)
    if (f.format == format) return &f;
  return nullptr;
}

// Rows of a surface start on 16-byte boundaries, as a display driver lays them out.
int pitchOf(const FormatInfo &f, UINT width) { return int((width * UINT(f.bytes) + 15) & ~15u); }

// ---- vertex formats ----

struct VertexLayout {
  UINT stride = 0;
  bool transformed = false;  // XYZRHW: screen positions
  int weights = 0;           // blend weights after the position
  int normal = -1, diffuse = -1, specular = -1;
  int texCount = 0;
  int texOffset[8] = {}, texSize[8] = {};
};

bool layoutOf(DWORD fvf, VertexLayout *out) {
  VertexLayout l;
  DWORD position = fvf & D3DFVF_POSITION_MASK;
  if (position == D3DFVF_XYZ) l.stride = 12;
  else if (position == D3DFVF_XYZRHW) l.stride = 16, l.transformed = true;
  else if (position >= 0x006) l.weights = int(position - 0x004) / 2, l.stride = 12 + 4 * UINT(l.weights);
  else return false;
  if (fvf & D3DFVF_NORMAL) l.normal = int(l.stride), l.stride += 12;
  if (fvf & D3DFVF_PSIZE) l.stride += 4;
  if (fvf & D3DFVF_DIFFUSE) l.diffuse = int(l.stride), l.stride += 4;
  if (fvf & D3DFVF_SPECULAR) l.specular = int(l.stride), l.stride += 4;
  l.texCount = int((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
  if (l.texCount > 8) return false;
  static constexpr int sizes[4] = {2, 3, 4, 1};
  for (int i = 0; i < l.texCount; i++) {
    l.texOffset[i] = int(l.stride);
    l.texSize[i] = sizes[(fvf >> (16 + 2 * i)) & 3];
    l.stride += UINT(l.texSize[i]) * 4;
  }
  *out = l;
  return true;
}

// ---- matrices ----

D3DMATRIX identity() {
  D3DMATRIX m{};
  m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1;
  return m;
}

// a x b: a applied first.
D3DMATRIX multiply(const D3DMATRIX &a, const D3DMATRIX &b) {
  D3DMATRIX r;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      float s = 0;
      for (int k = 0; k < 4; k++) s += a.m[i * 4 + k] * b.m[k * 4 + j];
      r.m[i * 4 + j] = s;
    }
  return r;
}

void colourOf(D3DCOLOR c, float out[4]) {
  out[0] = float((c >> 16) & 0xFF) / 255;
  out[1] = float((c >> 8) & 0xFF) / 255;
  out[2] = float(c & 0xFF) / 255;
  out[3] = float(c >> 24) / 255;
}

// ---- objects ----

struct Device;
unsigned serialOf(Device *d);
bool drawsFor(unsigned serial);

// What every resource of the layer shares: its references, and the device it was made by (by its
// serial number). A resource does not keep its device alive: one that outlives its device keeps
// its bytes, and its OpenGL object goes with the device's context.
struct Counted {
  UINT refs = 1;
  unsigned serial;
  explicit Counted(Device *d) : serial(serialOf(d)) { liveObjects++; }
  virtual ~Counted() { liveObjects--; }
  Counted(const Counted &) = delete;
  Counted &operator=(const Counted &) = delete;
};

template <class T>
UINT addRefOf(T *self) {
  return ++self->refs;
}
template <class T>
UINT releaseOf(T *self) {
  UINT left = --self->refs;
  if (left == 0) delete self;
  return left;
}

struct Texture;

enum class SurfaceKind { image, level, backBuffer };

// A surface: a texture level (whose references are its texture's), an image surface in system
// memory, or the back buffer (whose references are its device's, and whose pixels live in
// OpenGL's frame).
struct Surface : IDirect3DSurface8 {
  SurfaceKind kind;
  Texture *texture = nullptr;
  Device *device = nullptr;
  UINT level = 0;
  UINT refs = 1;
  const FormatInfo *format;
  UINT width, height;
  int pitch;
  std::vector<uint8_t> bits;
  bool locked = false, lockedReadOnly = false;
  Surface(SurfaceKind k, const FormatInfo *f, UINT w, UINT h);
  ~Surface();
  uint8_t *row(UINT y) { return bits.data() + size_t(y) * size_t(pitch); }
};

// Texture parameters as OpenGL was last given them for one texture object (zero: never).
struct Sampling {
  GLint mag, min, wrapS, wrapT;
  DWORD border;  // with a border address only
  bool operator==(const Sampling &) const = default;
};

struct Texture : IDirect3DTexture8, Counted {
  D3DPOOL pool;
  DWORD usage;
  std::vector<std::unique_ptr<Surface>> levels;
  GLuint name = 0;
  uint32_t dirty = 0;  // levels whose bytes OpenGL has not yet got
  Sampling sampling{};
  Texture(Device *d, D3DPOOL p, DWORD u) : Counted(d), pool(p), usage(u) {}
  ~Texture() override;
};

// What vertex and index buffers share.
struct BufferCore : Counted {
  UINT size;
  DWORD usage;
  D3DPOOL pool;
  std::vector<uint8_t> bytes;
  GLuint name = 0;
  int locks = 0;
  UINT dirtyFrom = 0, dirtyTo = 0;  // bytes OpenGL has not yet got
  bool orphan = true;               // OpenGL's storage is to be made afresh
  BufferCore(Device *d, UINT s, DWORD u, D3DPOOL p) : Counted(d), size(s), usage(u), pool(p), bytes(s), dirtyTo(s) {}
  ~BufferCore() override {
    if (name && drawsFor(serial)) gl.deleteBuffers(1, &name);
  }
  HRESULT lock(UINT offset, UINT length, BYTE **data, DWORD flags);
  HRESULT unlock();
  void bind(GLenum target);
  bool waiting() const { return !name || orphan || dirtyTo > dirtyFrom; }  // bytes OpenGL has not got
};

struct VertexBuffer : IDirect3DVertexBuffer8, BufferCore {
  DWORD fvf;
  VertexBuffer(Device *d, UINT s, DWORD u, DWORD f, D3DPOOL p) : BufferCore(d, s, u, p), fvf(f) {}
};

struct IndexBuffer : IDirect3DIndexBuffer8, BufferCore {
  D3DFORMAT format;
  IndexBuffer(Device *d, UINT s, DWORD u, D3DFORMAT f, D3DPOOL p) : BufferCore(d, s, u, p), format(f) {}
};

struct Direct3D : IDirect3D8 {
  UINT refs = 1;
};

struct Light {
  D3DLIGHT8 light;
  bool on;
};

// The vertex arrays OpenGL was last given: the buffer, its layout and the coordinate set of each
// texture unit (-1: none).
struct ArraysGiven {
  GLuint buffer;
  UINT stride, baseVertex;
  DWORD fvf;
  DWORD diffuse;
  int sets[D3D8_STAGES];
};

// What a texture unit was last given: its 2D texturing on, and the texture bound.
struct UnitGiven {
  bool on;
  GLuint name;
};

struct Device : IDirect3DDevice8 {
  UINT refs = 1;
  unsigned serial;
  Direct3D *d3d;
  PlatWindow *window = nullptr;
  void *context = nullptr;
  D3DPRESENT_PARAMETERS parameters{};
  UINT width = 0, height = 0;  // the back buffer
  Surface *backBuffer = nullptr;
  bool inScene = false;
  DWORD renderStates[D3DRS_COUNT] = {};
  DWORD stageStates[D3D8_STAGES][D3DTSS_COUNT] = {};
  Texture *textures[D3D8_STAGES] = {};
  D3DMATRIX world = identity(), view = identity(), projection = identity();
  D3DVIEWPORT8 viewport{};
  D3DMATERIAL8 material{};
  Light lights[8] = {};
  DWORD fvf = 0;
  VertexBuffer *stream = nullptr;
  UINT stride = 0;
  IndexBuffer *indices = nullptr;
  UINT baseVertex = 0;
  GLuint white = 0;  // the texture of a stage without one: opaque white
  Sampling whiteSampling{};
  unsigned glErrors = 0, firstGlError = 0;  // what OpenGL reported, looked at every present
  // Changes of the lights (with the material and the view they depend on) and of the stages'
  // combiners, and the changes OpenGL has last been given.
  unsigned lightsChanged = 1, lightsGiven = 0, stagesChanged = 1, stagesGiven = 0;
  ArraysGiven arraysGiven{};
  UnitGiven unitsGiven[D3D8_STAGES] = {};
};

Device *windowDevice = nullptr;  // the one device that draws on the window
unsigned devicesMade = 0;

unsigned serialOf(Device *d) { return d->serial; }
bool drawsFor(unsigned serial) { return windowDevice && windowDevice->serial == serial; }

Surface::Surface(SurfaceKind k, const FormatInfo *f, UINT w, UINT h)
    : kind(k), format(f), width(w), height(h), pitch(pitchOf(*f, w)) {
  if (k != SurfaceKind::backBuffer) bits.assign(size_t(pitch) * h, 0);
  if (k == SurfaceKind::image) liveObjects++;
}

Surface::~Surface() {
  if (kind == SurfaceKind::image) liveObjects--;
}

// OpenGL unbinds a texture it deletes, and may give its name to the next texture made.
Texture::~Texture() {
  if (!name || !drawsFor(serial)) return;
  for (UnitGiven &unit : windowDevice->unitsGiven)
    if (unit.name == name) unit.name = 0;
  glDeleteTextures(1, &name);
}

// ---- device lifetime ----

// When the device ends: OpenGL errors on its context are a fault, reported in one line on stderr;
// with GLARN_D3D8_REPORT set, the objects of the layer still alive are reported too.
void report(const Device *d) {
  if (d->glErrors)
    std::fprintf(stderr, "d3d8: %u OpenGL errors while drawing, the first 0x%x\n", d->glErrors, d->firstGlError);
  if (std::getenv("GLARN_D3D8_REPORT"))
    std::fprintf(stderr, "d3d8: %d objects alive when the device ends, %u OpenGL errors\n", liveObjects, d->glErrors);
}

// The last reference lets go of what the device holds bound, then of its context.
UINT deviceRelease(IDirect3DDevice8 *self) {
  Device *d = static_cast<Device *>(self);
  if (--d->refs) return d->refs;
  for (Texture *&t : d->textures)
    if (Texture *held = std::exchange(t, nullptr)) releaseOf(held);
  if (VertexBuffer *held = std::exchange(d->stream, nullptr)) releaseOf(held);
  if (IndexBuffer *held = std::exchange(d->indices, nullptr)) releaseOf(held);
  delete d->backBuffer;
  report(d);
  if (d->white) glDeleteTextures(1, &d->white);
  if (d->context) plat_glDeleteContext(d->context);
  if (windowDevice == d) windowDevice = nullptr;
  liveObjects--;
  if (--d->d3d->refs == 0) delete d->d3d;
  delete d;
  return 0;
}

// ---- state defaults ----

void setDefaults(Device *d) {
  DWORD *rs = d->renderStates;
  rs[D3DRS_ZENABLE] = d->parameters.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
  rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  rs[D3DRS_ZWRITEENABLE] = TRUE;
  rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
  rs[D3DRS_LIGHTING] = TRUE;
  rs[D3DRS_COLORVERTEX] = TRUE;
  rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
  for (DWORD s = 0; s < D3D8_STAGES; s++) {
    DWORD *ts = d->stageStates[s];
    ts[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    ts[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    ts[D3DTSS_COLORARG1] = ts[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    ts[D3DTSS_COLORARG2] = ts[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    ts[D3DTSS_TEXCOORDINDEX] = s;
    ts[D3DTSS_ADDRESSU] = ts[D3DTSS_ADDRESSV] = D3DTADDRESS_WRAP;
    ts[D3DTSS_MAGFILTER] = ts[D3DTSS_MINFILTER] = D3DTEXF_POINT;
    ts[D3DTSS_MIPFILTER] = D3DTEXF_NONE;
  }
  d->viewport = {0, 0, d->width, d->height, 0, 1};
}

// ---- resources into OpenGL ----

// A fresh texture gets storage for every level and the bytes of those written so far.
void uploadLevel(Texture *t, UINT level, bool fresh, bool written) {
  Surface &s = *t->levels[level];
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, s.pitch / s.format->bytes);
  if (fresh)
    glTexImage2D(GL_TEXTURE_2D, GLint(level), GLint(s.format->internal), GLsizei(s.width), GLsizei(s.height), 0,
                 s.format->format_, s.format->type, written ? s.bits.data() : nullptr);
  else
    glTexSubImage2D(GL_TEXTURE_2D, GLint(level), 0, 0, GLsizei(s.width), GLsizei(s.height), s.format->format_,
                    s.format->type, s.bits.data());
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// Binds the texture on the active unit, its OpenGL object made or refreshed first.
void bindTexture(Texture *t) {
  bool fresh = !t->name;
  if (fresh) glGenTextures(1, &t->name);
  glBindTexture(GL_TEXTURE_2D, t->name);
  if (fresh) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(t->levels.size()) - 1);
  for (UINT level = 0; level < t->levels.size(); level++) {
    const bool written = t->dirty & (1u << level);
    if (fresh || written) uploadLevel(t, level, fresh, written);
  }
  t->dirty = 0;
}

// Bytes written into a resource of the device that draws go to OpenGL as soon as they are
// unlocked, so that its objects are made where the resource is filled (while a show loads, for
// its textures and meshes); other code's bindings are left to it to make again.
void refresh(Texture *t) {
  if (!drawsFor(t->serial)) return;
  gl.activeTexture(GL_TEXTURE0);
  bindTexture(t);
}

void BufferCore::bind(GLenum target) {
  bool fresh = !name;
  if (fresh) gl.genBuffers(1, &name);
  gl.bindBuffer(target, name);
  if (orphan) {
    gl.bufferData(target, GLsizeiptr(size), nullptr, (usage & D3DUSAGE_DYNAMIC) ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    orphan = false;
  }
  if (dirtyTo > dirtyFrom) gl.bufferSubData(target, GLintptr(dirtyFrom), GLsizeiptr(dirtyTo - dirtyFrom), &bytes[dirtyFrom]);
  dirtyFrom = dirtyTo = 0;
}

// Locks: discard gives the whole buffer afresh (what it held is no longer promised), no-overwrite
// promises not to touch what draws already use; both are for dynamic buffers only. Locks nest; the
// bytes written reach OpenGL when a draw next uses the buffer.
HRESULT BufferCore::lock(UINT offset, UINT length, BYTE **data, DWORD flags) {
  if (!data) return D3DERR_INVALIDCALL;
  if (offset == 0 && length == 0) length = size;
  if (offset > size || length > size - offset) return D3DERR_INVALIDCALL;
  if ((flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE)) && !(usage & D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;
  if ((flags & D3DLOCK_READONLY) && (usage & D3DUSAGE_WRITEONLY)) return D3DERR_INVALIDCALL;
  if ((flags & D3DLOCK_DISCARD) && !locks) {
    orphan = true;
    dirtyFrom = 0;
    dirtyTo = 0;
  }
  if (!(flags & D3DLOCK_READONLY)) {
    if (dirtyTo == dirtyFrom) dirtyFrom = offset, dirtyTo = offset + length;
    dirtyFrom = std::min(dirtyFrom, offset);
    dirtyTo = std::max(dirtyTo, offset + length);
  }
  locks++;
  *data = bytes.data() + offset;
  return D3D_OK;
}

HRESULT BufferCore::unlock() {
  if (!locks) return D3DERR_INVALIDCALL;
  if (--locks == 0 && drawsFor(serial)) {
    bind(GL_ARRAY_BUFFER);
    gl.bindBuffer(GL_ARRAY_BUFFER, 0);
  }
  return D3D_OK;
}

// ---- state into OpenGL ----

GLenum compareOf(DWORD f) {
  static constexpr GLenum funcs[] = {GL_NEVER, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL,
                                     GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
  return f <= 8 ? funcs[f] : GL_ALWAYS;
}

GLenum blendOf(DWORD b) {
  static constexpr GLenum factors[] = {GL_ONE, GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA,
                                       GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_DST_COLOR,
                                       GL_ONE_MINUS_DST_COLOR};
  return b <= 10 ? factors[b] : GL_ONE;
}

void enable(GLenum cap, bool on) {
  if (on) glEnable(cap);
  else glDisable(cap);
}

void enableArray(GLenum array, bool on) {
  if (on) glEnableClientState(array);
  else glDisableClientState(array);
}

// The viewport: Direct3D counts rows from the top of the target, OpenGL from the bottom.
void applyViewport(Device *d) {
  const D3DVIEWPORT8 &v = d->viewport;
  glViewport(GLint(v.X), GLint(d->height - v.Y - v.Height), GLsizei(v.Width), GLsizei(v.Height));
  glDepthRange(v.MinZ, v.MaxZ);
}

// Direct3D's clip space into OpenGL's: depth 0..w becomes -w..w, and everything moves half a pixel
// right and down, where Direct3D's pixel centres lie. An edge through pixel centres then covers
// them by OpenGL's rule, which takes the centres on a left edge (as Direct3D does) and on a bottom
// edge of the frame as OpenGL stores it, where Direct3D takes those on a top edge as it sees it: a
// thirty-second of a pixel less down puts the tie on Direct3D's side.
D3DMATRIX clipFix(const D3DVIEWPORT8 &v) {
  constexpr float down = 0.5f - 1.0f / 32;
  D3DMATRIX f = identity();
  f.m[10] = 2;
  f.m[14] = -1;
  f.m[12] = v.Width ? 1.0f / float(v.Width) : 0;
  f.m[13] = v.Height ? -2 * down / float(v.Height) : 0;
  return f;
}

void applyLights(Device *d) {
  float ambient[4];
  colourOf(d->renderStates[D3DRS_AMBIENT], ambient);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
  const D3DMATERIAL8 &m = d->material;
  static const float none[4] = {0, 0, 0, 1};
  const bool specular = d->renderStates[D3DRS_SPECULARENABLE];
  // The viewer's place matters to specular light alone.
  glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, specular ? GL_TRUE : GL_FALSE);
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, &m.Ambient.r);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, &m.Diffuse.r);
  glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, &m.Emissive.r);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular ? &m.Specular.r : none);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, std::clamp(m.Power, 0.0f, 128.0f));
  // Light positions are world space: given to OpenGL under the view alone.
  glLoadMatrixf(d->view.m);
  for (GLenum i = 0; i < 8; i++) {
    const Light &l = d->lights[i];
    enable(GL_LIGHT0 + i, l.on);
    if (!l.on) continue;
    const D3DLIGHT8 &x = l.light;
    GLenum n = GL_LIGHT0 + i;
    glLightfv(n, GL_DIFFUSE, &x.Diffuse.r);
    glLightfv(n, GL_AMBIENT, &x.Ambient.r);
    glLightfv(n, GL_SPECULAR, specular ? &x.Specular.r : none);
    if (x.Type == D3DLIGHT_DIRECTIONAL) {
      const float towards[4] = {-x.Direction.x, -x.Direction.y, -x.Direction.z, 0};
      glLightfv(n, GL_POSITION, towards);
      glLightf(n, GL_SPOT_CUTOFF, 180);
      glLightf(n, GL_CONSTANT_ATTENUATION, 1);
      glLightf(n, GL_LINEAR_ATTENUATION, 0);
      glLightf(n, GL_QUADRATIC_ATTENUATION, 0);
      continue;
    }
    const float at[4] = {x.Position.x, x.Position.y, x.Position.z, 1};
    glLightfv(n, GL_POSITION, at);
    glLightf(n, GL_CONSTANT_ATTENUATION, x.Attenuation0);
    glLightf(n, GL_LINEAR_ATTENUATION, x.Attenuation1);
    glLightf(n, GL_QUADRATIC_ATTENUATION, x.Attenuation2);
    if (x.Type == D3DLIGHT_SPOT) {
      glLightfv(n, GL_SPOT_DIRECTION, &x.Direction.x);
      glLightf(n, GL_SPOT_CUTOFF, std::min(90.0f, x.Phi * 90.0f / float(M_PI)));
      glLightf(n, GL_SPOT_EXPONENT, std::clamp(x.Falloff, 0.0f, 128.0f));
    } else {
      glLightf(n, GL_SPOT_CUTOFF, 180);
    }
  }
}

void combineSource(bool alpha, int i, DWORD arg) {
  GLenum source;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_CURRENT: source = GL_PREVIOUS; break;
    case D3DTA_TEXTURE: source = GL_TEXTURE; break;
    case D3DTA_TFACTOR: source = GL_CONSTANT; break;
    default: source = GL_PRIMARY_COLOR; break;
  }
  const bool complement = arg & D3DTA_COMPLEMENT;
  GLenum operand;
  if (alpha || (arg & D3DTA_ALPHAREPLICATE)) operand = complement ? GL_ONE_MINUS_SRC_ALPHA : GL_SRC_ALPHA;
  else operand = complement ? GL_ONE_MINUS_SRC_COLOR : GL_SRC_COLOR;
  glTexEnvi(GL_TEXTURE_ENV, GLenum((alpha ? GL_SRC0_ALPHA : GL_SRC0_RGB) + i), GLint(source));
  glTexEnvi(GL_TEXTURE_ENV, GLenum((alpha ? GL_OPERAND0_ALPHA : GL_OPERAND0_RGB) + i), GLint(operand));
}

void combine(bool alpha, DWORD op, DWORD arg1, DWORD arg2) {
  GLenum mode = GL_MODULATE;
  float scale = 1;
  switch (op) {
    case D3DTOP_SELECTARG1: mode = GL_REPLACE; break;
    case D3DTOP_SELECTARG2: mode = GL_REPLACE, arg1 = arg2; break;
    case D3DTOP_MODULATE2X: scale = 2; break;
    case D3DTOP_MODULATE4X: scale = 4; break;
    case D3DTOP_ADD: mode = GL_ADD; break;
    case D3DTOP_ADDSIGNED: mode = GL_ADD_SIGNED; break;
    case D3DTOP_SUBTRACT: mode = GL_SUBTRACT; break;
    case D3DTOP_DISABLE: mode = GL_REPLACE, arg1 = D3DTA_CURRENT; break;  // the alpha passes on
    default: break;
  }
  glTexEnvi(GL_TEXTURE_ENV, alpha ? GL_COMBINE_ALPHA : GL_COMBINE_RGB, GLint(mode));
  combineSource(alpha, 0, arg1);
  if (mode != GL_REPLACE) combineSource(alpha, 1, arg2);
  glTexEnvf(GL_TEXTURE_ENV, alpha ? GL_ALPHA_SCALE : GL_RGB_SCALE, scale);
}

GLint wrapOf(DWORD a) {
  switch (a) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    default: return GL_REPEAT;
  }
}

GLint minFilterOf(DWORD min, DWORD mip) {
  const bool linear = min >= D3DTEXF_LINEAR;
  if (mip == D3DTEXF_NONE) return linear ? GL_LINEAR : GL_NEAREST;
  if (mip == D3DTEXF_POINT) return linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
  return linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
}

// The sampler states of a stage as the texture parameters OpenGL keeps with each texture object.
Sampling samplingOf(const DWORD *ts) {
  Sampling s{ts[D3DTSS_MAGFILTER] >= D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST,
             minFilterOf(ts[D3DTSS_MINFILTER], ts[D3DTSS_MIPFILTER]), wrapOf(ts[D3DTSS_ADDRESSU]),
             wrapOf(ts[D3DTSS_ADDRESSV]), 0};
  if (s.wrapS == GL_CLAMP_TO_BORDER || s.wrapT == GL_CLAMP_TO_BORDER) s.border = ts[D3DTSS_BORDERCOLOR];
  return s;
}

// The parameters of the texture bound on the active unit, given when they differ from what that
// texture last got.
void giveSampling(Sampling &given, const Sampling &s) {
  if (given == s) return;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, s.mag);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, s.min);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, s.wrapS);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, s.wrapT);
  if (s.wrapS == GL_CLAMP_TO_BORDER || s.wrapT == GL_CLAMP_TO_BORDER) {
    float border[4];
    colourOf(s.border, border);
    glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
  }
  given = s;
}

// The texture stages: each enabled stage is a texture unit combining its two arguments; the first
// disabled colour operation ends the chain. Returns the number of enabled stages.
//
// Choosing another texture unit makes OpenGL look at every unit afresh at the next draw, so a unit
// past the first is chosen only when what it was last given changes. Unit 0 stays the active one
// between draws, and other code on the context works on it: its enable and binding are given at
// every draw (a repeated one costs OpenGL nothing).
UINT applyStages(Device *d) {
  const bool combiners = d->stagesGiven != d->stagesChanged;
  float factor[4];
  colourOf(d->renderStates[D3DRS_TEXTUREFACTOR], factor);
  UINT enabled = 0, active = 0;
  for (UINT s = 0; s < D3D8_STAGES; s++) {
    const DWORD *ts = d->stageStates[s];
    const bool on = enabled == s && ts[D3DTSS_COLOROP] != D3DTOP_DISABLE;
    Texture *t = on ? d->textures[s] : nullptr;
    const Sampling sampling = samplingOf(ts);
    Sampling &samplingGiven = t ? t->sampling : d->whiteSampling;
    UnitGiven &unit = d->unitsGiven[s];
    if (on) enabled++;
    const bool same = unit.on == on && (!on || (!combiners && samplingGiven == sampling &&
                                               (t ? t->name && !t->dirty && unit.name == t->name : unit.name == d->white)));
    if (s > 0 && same) continue;
    if (active != s) gl.activeTexture(GL_TEXTURE0 + (active = s));
    enable(GL_TEXTURE_2D, on);
    unit.on = on;
    if (!on) continue;
    if (t) bindTexture(t);
    else glBindTexture(GL_TEXTURE_2D, d->white);
    unit.name = t ? t->name : d->white;
    giveSampling(samplingGiven, sampling);
    if (!combiners) continue;
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, factor);
    combine(false, ts[D3DTSS_COLOROP], ts[D3DTSS_COLORARG1], ts[D3DTSS_COLORARG2]);
    combine(true, ts[D3DTSS_ALPHAOP], ts[D3DTSS_ALPHAARG1], ts[D3DTSS_ALPHAARG2]);
  }
  if (active != 0) gl.activeTexture(GL_TEXTURE0);
  d->stagesGiven = d->stagesChanged;
  return enabled;
}

void applyRenderStates(Device *d) {
  const DWORD *rs = d->renderStates;
  enable(GL_DEPTH_TEST, rs[D3DRS_ZENABLE] != D3DZB_FALSE);
  glDepthFunc(compareOf(rs[D3DRS_ZFUNC]));
  glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  const DWORD fill = rs[D3DRS_FILLMODE];
  glPolygonMode(GL_FRONT_AND_BACK, fill == D3DFILL_POINT ? GL_POINT : fill == D3DFILL_WIREFRAME ? GL_LINE : GL_FILL);
  glShadeModel(rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT ? GL_FLAT : GL_SMOOTH);
  // Culling names the winding seen on the screen; OpenGL's front faces are those seen
  // counter-clockwise, whatever way the rows of the frame are stored.
  const DWORD cull = rs[D3DRS_CULLMODE];
  enable(GL_CULL_FACE, cull == D3DCULL_CW || cull == D3DCULL_CCW);
  glFrontFace(GL_CCW);
  glCullFace(cull == D3DCULL_CW ? GL_BACK : GL_FRONT);
  enable(GL_ALPHA_TEST, rs[D3DRS_ALPHATESTENABLE]);
  glAlphaFunc(compareOf(rs[D3DRS_ALPHAFUNC]), float(rs[D3DRS_ALPHAREF] & 0xFF) / 255);
  enable(GL_BLEND, rs[D3DRS_ALPHABLENDENABLE]);
  glBlendFunc(blendOf(rs[D3DRS_SRCBLEND]), blendOf(rs[D3DRS_DESTBLEND]));
  enable(GL_NORMALIZE, rs[D3DRS_NORMALIZENORMALS]);
  glDisable(GL_FOG);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_TEXTURE_GEN_S);
  glDisable(GL_TEXTURE_GEN_T);
}

// Everything a draw depends on, from the device's state. Returns false for a vertex format that
// the pipeline cannot draw.
bool applyState(Device *d, const VertexLayout &layout) {
  if (layout.transformed || layout.weights) return false;
  applyViewport(d);
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixf(multiply(d->projection, clipFix(d->viewport)).m);
  glMatrixMode(GL_MODELVIEW);
  applyRenderStates(d);
  const DWORD *rs = d->renderStates;
  const bool lighting = rs[D3DRS_LIGHTING];
  enable(GL_LIGHTING, lighting);
  // Vertex colours: without lighting the vertex's own (opaque white without one); with lighting
  // the material's, or the vertex's where the diffuse source says so.
  const bool vertexDiffuse = layout.diffuse >= 0 &&
                             (!lighting || (rs[D3DRS_COLORVERTEX] && rs[D3DRS_DIFFUSEMATERIALSOURCE] == D3DMCS_COLOR1));
  glDisable(GL_COLOR_MATERIAL);
  if (lighting && d->lightsGiven != d->lightsChanged) {
    applyLights(d);
    d->lightsGiven = d->lightsChanged;
  }
  if (vertexDiffuse && lighting) {
    glColorMaterial(GL_FRONT_AND_BACK, GL_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
  }
  if (!vertexDiffuse && !lighting) glColor4f(1, 1, 1, 1);
  glLoadMatrixf(multiply(d->world, d->view).m);
  const UINT stages = applyStages(d);

  // The vertex arrays, at offsets into the stream's buffer, given again when they change (other
  // code on the context draws without them).
  if (d->stream->waiting()) d->stream->bind(GL_ARRAY_BUFFER);
  ArraysGiven arrays{d->stream->name, d->stride, d->baseVertex, d->fvf, vertexDiffuse, {}};
  static_assert(sizeof(ArraysGiven) == 4 * (5 + D3D8_STAGES));  // no padding: compared byte by byte
  for (UINT s = 0; s < D3D8_STAGES; s++) {
    const int set = int(d->stageStates[s][D3DTSS_TEXCOORDINDEX] & 0xFFFF);
    arrays.sets[s] = s < stages && set < layout.texCount ? set : -1;
  }
  if (layout.normal < 0 && lighting) glNormal3f(0, 0, 0);
  if (std::memcmp(&arrays, &d->arraysGiven, sizeof arrays) == 0) return true;
  d->arraysGiven = arrays;
  gl.bindBuffer(GL_ARRAY_BUFFER, d->stream->name);
  const uint8_t *base = nullptr;
  base += size_t(d->baseVertex) * d->stride;
  const GLsizei stride = GLsizei(d->stride);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, stride, base);
  enableArray(GL_NORMAL_ARRAY, layout.normal >= 0);
  if (layout.normal >= 0) glNormalPointer(GL_FLOAT, stride, base + layout.normal);
  enableArray(GL_COLOR_ARRAY, vertexDiffuse);
  if (vertexDiffuse) glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, stride, base + layout.diffuse);
  for (UINT s = 0; s < D3D8_STAGES; s++) {
    gl.clientActiveTexture(GL_TEXTURE0 + s);
    const int set = arrays.sets[s];
    enableArray(GL_TEXTURE_COORD_ARRAY, set >= 0);
    if (set >= 0) glTexCoordPointer(layout.texSize[set], GL_FLOAT, stride, base + layout.texOffset[set]);
  }
  gl.bindBuffer(GL_ARRAY_BUFFER, 0);
  gl.clientActiveTexture(GL_TEXTURE0);
  return true;
}

// Vertices a primitive count takes, and the OpenGL mode; false for an unknown type.
bool primitives(D3DPRIMITIVETYPE type, UINT count, GLenum *mode, UINT *vertices) {
  switch (type) {
    case D3DPT_POINTLIST: *mode = GL_POINTS, *vertices = count; return true;
    case D3DPT_LINELIST: *mode = GL_LINES, *vertices = 2 * count; return true;
    case D3DPT_LINESTRIP: *mode = GL_LINE_STRIP, *vertices = count + 1; return true;
    case D3DPT_TRIANGLELIST: *mode = GL_TRIANGLES, *vertices = 3 * count; return true;
    case D3DPT_TRIANGLESTRIP: *mode = GL_TRIANGLE_STRIP, *vertices = count + 2; return true;
    case D3DPT_TRIANGLEFAN: *mode = GL_TRIANGLE_FAN, *vertices = count + 2; return true;
    default: return false;
  }
}

// What every draw needs: a scene, a window, a stream of the vertex format's size or more, unlocked.
bool readyToDraw(Device *d, VertexLayout *layout) {
  return d->inScene && d->context && d->stream && !d->stream->locks && layoutOf(d->fvf, layout) &&
         d->stride >= layout->stride;
}

// ---- the device's calls ----

Device *dev(IDirect3DDevice8 *self) { return static_cast<Device *>(self); }

UINT deviceAddRef(IDirect3DDevice8 *self) { return ++dev(self)->refs; }

HRESULT createTexture(IDirect3DDevice8 *self, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                      D3DPOOL pool, IDirect3DTexture8 **out) {
  const FormatInfo *f = formatInfo(format);
  if (!out || !f || width == 0 || height == 0 || width > 4096 || height > 4096 || pool > D3DPOOL_SYSTEMMEM ||
      (usage & ~D3DUSAGE_RENDERTARGET))
    return D3DERR_INVALIDCALL;
  UINT chain = 1;
  for (UINT w = width, h = height; w > 1 || h > 1; w >>= 1, h >>= 1) chain++;
  if (levels > chain) return D3DERR_INVALIDCALL;
  if (levels == 0) levels = chain;
  auto *t = new Texture(dev(self), pool, usage);
  t->lpVtbl = &textureVtbl;
  for (UINT level = 0; level < levels; level++) {
    auto s = std::make_unique<Surface>(SurfaceKind::level, f, std::max(1u, width >> level),
                                       std::max(1u, height >> level));
    s->lpVtbl = &surfaceVtbl;
    s->texture = t;
    s->level = level;
    t->levels.push_back(std::move(s));
  }
  *out = t;
  return D3D_OK;
}

HRESULT createVertexBuffer(IDirect3DDevice8 *self, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                           IDirect3DVertexBuffer8 **out) {
  VertexLayout layout;
  if (!out || length == 0 || pool > D3DPOOL_SYSTEMMEM || (fvf && (!layoutOf(fvf, &layout) || length < layout.stride)))
    return D3DERR_INVALIDCALL;
  auto *b = new VertexBuffer(dev(self), length, usage, fvf, pool);
  b->lpVtbl = &vertexBufferVtbl;
  *out = b;
  return D3D_OK;
}

HRESULT createIndexBuffer(IDirect3DDevice8 *self, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DIndexBuffer8 **out) {
  if (!out || length == 0 || pool > D3DPOOL_SYSTEMMEM || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32))
    return D3DERR_INVALIDCALL;
  auto *b = new IndexBuffer(dev(self), length, usage, format, pool);
  b->lpVtbl = &indexBufferVtbl;
  *out = b;
  return D3D_OK;
}

HRESULT createImageSurface(IDirect3DDevice8 *, UINT width, UINT height, D3DFORMAT format,
                           IDirect3DSurface8 **out) {
  const FormatInfo *f = formatInfo(format);
  if (!out || !f || width == 0 || height == 0 || width > 8192 || height > 8192) return D3DERR_INVALIDCALL;
  auto *s = new Surface(SurfaceKind::image, f, width, height);
  s->lpVtbl = &surfaceVtbl;
  *out = s;
  return D3D_OK;
}

HRESULT getBackBuffer(IDirect3DDevice8 *self, UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface8 **out) {
  if (!out || index != 0) return D3DERR_INVALIDCALL;
  dev(self)->refs++;
  *out = dev(self)->backBuffer;
  return D3D_OK;
}

// The rectangle of the back buffer as OpenGL's frame rows give it, stored top row first.
void readFrame(Device *d, const RECT &r, uint8_t *out, int pitch) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  std::vector<uint8_t> rows(size_t(w) * size_t(h) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(r.left, GLint(d->height) - r.bottom, w, h, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
  for (int y = 0; y < h; y++)
    std::memcpy(out + size_t(y) * size_t(pitch), &rows[size_t(h - 1 - y) * size_t(w) * 4], size_t(w) * 4);
}

bool inside(const RECT &r, UINT width, UINT height) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && UINT(r.right) <= width &&
         UINT(r.bottom) <= height;
}

void markWritten(Surface *s) {
  if (s->kind != SurfaceKind::level) return;
  s->texture->dirty |= 1u << s->level;
  refresh(s->texture);
}

HRESULT copyRects(IDirect3DDevice8 *self, IDirect3DSurface8 *source, const RECT *rects, UINT count,
                  IDirect3DSurface8 *destination, const POINT *points) {
  Device *d = dev(self);
  auto *from = static_cast<Surface *>(source), *to = static_cast<Surface *>(destination);
  if (!from || !to || from == to || from->format != to->format || from->locked || to->locked ||
      to->kind == SurfaceKind::backBuffer || (from->kind == SurfaceKind::backBuffer && !d->context))
    return D3DERR_INVALIDCALL;
  const RECT whole{0, 0, int32_t(from->width), int32_t(from->height)};
  if (!rects) count = 1;
  for (UINT i = 0; i < count; i++) {
    const RECT r = rects ? rects[i] : whole;
    const POINT p = points ? points[i] : POINT{r.left, r.top};
    const RECT placed{p.x, p.y, p.x + r.right - r.left, p.y + r.bottom - r.top};
    if (!inside(r, from->width, from->height) || !inside(placed, to->width, to->height)) return D3DERR_INVALIDCALL;
  }
  const int bytes = from->format->bytes;
  for (UINT i = 0; i < count; i++) {
    const RECT r = rects ? rects[i] : whole;
    const POINT p = points ? points[i] : POINT{r.left, r.top};
    uint8_t *out = to->row(UINT(p.y)) + p.x * bytes;
    if (from->kind == SurfaceKind::backBuffer) {
      readFrame(d, r, out, to->pitch);
    } else {
      for (int y = r.top; y < r.bottom; y++)
        std::memcpy(out + size_t(y - r.top) * size_t(to->pitch), from->row(UINT(y)) + r.left * bytes,
                    size_t(r.right - r.left) * size_t(bytes));
    }
  }
  markWritten(to);
  return D3D_OK;
}

HRESULT beginScene(IDirect3DDevice8 *self) {
  if (dev(self)->inScene) return D3DERR_INVALIDCALL;
  dev(self)->inScene = true;
  return D3D_OK;
}

HRESULT endScene(IDirect3DDevice8 *self) {
  if (!dev(self)->inScene) return D3DERR_INVALIDCALL;
  dev(self)->inScene = false;
  return D3D_OK;
}

HRESULT clear(IDirect3DDevice8 *self, DWORD count, const RECT *rects, DWORD flags, D3DCOLOR colour, float z,
              DWORD stencil) {
  Device *d = dev(self);
  if (!d->context || (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) || (count && !rects))
    return D3DERR_INVALIDCALL;
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !d->parameters.EnableAutoDepthStencil)
    return D3DERR_INVALIDCALL;
  GLbitfield mask = 0;
  if (flags & D3DCLEAR_TARGET) {
    float c[4];
    colourOf(colour, c);
    glClearColor(c[0], c[1], c[2], c[3]);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    mask |= GL_COLOR_BUFFER_BIT;
  }
  if (flags & D3DCLEAR_ZBUFFER) {
    glClearDepth(std::clamp(z, 0.0f, 1.0f));
    glDepthMask(GL_TRUE);
    mask |= GL_DEPTH_BUFFER_BIT;
  }
  if (flags & D3DCLEAR_STENCIL) {
    glClearStencil(GLint(stencil));
    glStencilMask(~0u);
    mask |= GL_STENCIL_BUFFER_BIT;
  }
  // The viewport bounds every clear; rectangles narrow it further.
  const D3DVIEWPORT8 &v = d->viewport;
  const RECT port{int32_t(v.X), int32_t(v.Y), int32_t(v.X + v.Width), int32_t(v.Y + v.Height)};
  // A clear of the whole target needs no scissor, and OpenGL clears it fastest without one.
  const bool whole = !count && v.X == 0 && v.Y == 0 && v.Width >= d->width && v.Height >= d->height;
  enable(GL_SCISSOR_TEST, !whole);
  for (DWORD i = 0; i < (count ? count : 1); i++) {
    RECT r = port;
    if (count) {
      r.left = std::max(r.left, rects[i].left);
      r.top = std::max(r.top, rects[i].top);
      r.right = std::min(r.right, rects[i].right);
      r.bottom = std::min(r.bottom, rects[i].bottom);
      if (r.left >= r.right || r.top >= r.bottom) continue;
    }
    glScissor(r.left, GLint(d->height) - r.bottom, r.right - r.left, r.bottom - r.top);
    glClear(mask);
  }
  glDisable(GL_SCISSOR_TEST);
  return D3D_OK;
}

HRESULT present(IDirect3DDevice8 *self, const RECT *, const RECT *, HWND, const void *) {
  Device *d = dev(self);
  if (!d->context || d->inScene) return D3DERR_INVALIDCALL;
  for (GLenum e; (e = glGetError()) != GL_NO_ERROR;)
    if (d->glErrors++ == 0) d->firstGlError = e;
  plat_glPresent(d->window);
  return D3D_OK;
}

D3DMATRIX *transformOf(Device *d, D3DTRANSFORMSTATETYPE state) {
  switch (state) {
    case D3DTS_WORLD: return &d->world;
    case D3DTS_VIEW: return &d->view;
    case D3DTS_PROJECTION: return &d->projection;
    default: return nullptr;
  }
}

// Light positions are given to OpenGL under the view: a new view changes them.
void viewChanged(Device *d, D3DTRANSFORMSTATETYPE state) {
  if (state == D3DTS_VIEW) d->lightsChanged++;
}

HRESULT setTransform(IDirect3DDevice8 *self, D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix) {
  D3DMATRIX *m = transformOf(dev(self), state);
  if (!m || !matrix) return D3DERR_INVALIDCALL;
  if (std::memcmp(m, matrix, sizeof *m) != 0) viewChanged(dev(self), state);
  *m = *matrix;
  return D3D_OK;
}

HRESULT getTransform(IDirect3DDevice8 *self, D3DTRANSFORMSTATETYPE state, D3DMATRIX *matrix) {
  D3DMATRIX *m = transformOf(dev(self), state);
  if (!m || !matrix) return D3DERR_INVALIDCALL;
  *matrix = *m;
  return D3D_OK;
}

HRESULT multiplyTransform(IDirect3DDevice8 *self, D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix) {
  D3DMATRIX *m = transformOf(dev(self), state);
  if (!m || !matrix) return D3DERR_INVALIDCALL;
  *m = multiply(*matrix, *m);
  viewChanged(dev(self), state);
  return D3D_OK;
}

// A viewport may reach past the back buffer's edges; what falls outside is not drawn. It goes to
// OpenGL at once as well, so that what others draw on the context between the device's calls
// (scene 4's volume) lands in it, as with the OpenGL renderer.
HRESULT setViewport(IDirect3DDevice8 *self, const D3DVIEWPORT8 *v) {
  if (!v || v->Width == 0 || v->Height == 0 || !(v->MinZ >= 0 && v->MinZ <= v->MaxZ && v->MaxZ <= 1))
    return D3DERR_INVALIDCALL;
  Device *d = dev(self);
  d->viewport = *v;
  if (d->window) applyViewport(d);
  return D3D_OK;
}

HRESULT getViewport(IDirect3DDevice8 *self, D3DVIEWPORT8 *v) {
  if (!v) return D3DERR_INVALIDCALL;
  *v = dev(self)->viewport;
  return D3D_OK;
}

HRESULT setMaterial(IDirect3DDevice8 *self, const D3DMATERIAL8 *m) {
  if (!m) return D3DERR_INVALIDCALL;
  if (std::memcmp(&dev(self)->material, m, sizeof *m) != 0) dev(self)->lightsChanged++;
  dev(self)->material = *m;
  return D3D_OK;
}

HRESULT getMaterial(IDirect3DDevice8 *self, D3DMATERIAL8 *m) {
  if (!m) return D3DERR_INVALIDCALL;
  *m = dev(self)->material;
  return D3D_OK;
}

// Eight lights, as many as the device can have on at once. A light enabled before it was set is
// the default one: white, directional, shining along +z.
D3DLIGHT8 defaultLight() {
  D3DLIGHT8 l{};
  l.Type = D3DLIGHT_DIRECTIONAL;
  l.Diffuse = {1, 1, 1, 0};
  l.Direction = {0, 0, 1};
  return l;
}

HRESULT setLight(IDirect3DDevice8 *self, DWORD index, const D3DLIGHT8 *light) {
  if (index >= 8 || !light || light->Type < D3DLIGHT_POINT || light->Type > D3DLIGHT_DIRECTIONAL ||
      (light->Type != D3DLIGHT_DIRECTIONAL && !(light->Range > 0)))
    return D3DERR_INVALIDCALL;
  dev(self)->lights[index].light = *light;
  dev(self)->lightsChanged++;
  return D3D_OK;
}

HRESULT getLight(IDirect3DDevice8 *self, DWORD index, D3DLIGHT8 *light) {
  if (index >= 8 || !light || dev(self)->lights[index].light.Type == 0) return D3DERR_INVALIDCALL;
  *light = dev(self)->lights[index].light;
  return D3D_OK;
}

HRESULT lightEnable(IDirect3DDevice8 *self, DWORD index, BOOL on) {
  if (index >= 8) return D3DERR_INVALIDCALL;
  Light &l = dev(self)->lights[index];
  if (l.light.Type == 0) l.light = defaultLight();
  l.on = on != 0;
  dev(self)->lightsChanged++;
  return D3D_OK;
}

HRESULT getLightEnable(IDirect3DDevice8 *self, DWORD index, BOOL *on) {
  if (index >= 8 || !on || dev(self)->lights[index].light.Type == 0) return D3DERR_INVALIDCALL;
  *on = dev(self)->lights[index].on;
  return D3D_OK;
}

HRESULT setRenderState(IDirect3DDevice8 *self, D3DRENDERSTATETYPE state, DWORD value) {
  if (state >= D3DRS_COUNT) return D3DERR_INVALIDCALL;
  Device *d = dev(self);
  if (d->renderStates[state] == value) return D3D_OK;
  d->renderStates[state] = value;
  if (state == D3DRS_AMBIENT || state == D3DRS_SPECULARENABLE) d->lightsChanged++;
  if (state == D3DRS_TEXTUREFACTOR) d->stagesChanged++;
  return D3D_OK;
}

HRESULT getRenderState(IDirect3DDevice8 *self, D3DRENDERSTATETYPE state, DWORD *value) {
  if (state >= D3DRS_COUNT || !value) return D3DERR_INVALIDCALL;
  *value = dev(self)->renderStates[state];
  return D3D_OK;
}

// A texture set on a stage is held (one reference) until another takes its place.
HRESULT setTexture(IDirect3DDevice8 *self, DWORD stage, IDirect3DTexture8 *texture) {
  if (stage >= D3D8_STAGES) return D3DERR_INVALIDCALL;
  auto *t = static_cast<Texture *>(texture);
  if (t) t->refs++;
  if (Texture *old = std::exchange(dev(self)->textures[stage], t)) releaseOf(old);
  return D3D_OK;
}

HRESULT getTexture(IDirect3DDevice8 *self, DWORD stage, IDirect3DTexture8 **texture) {
  if (stage >= D3D8_STAGES || !texture) return D3DERR_INVALIDCALL;
  Texture *t = dev(self)->textures[stage];
  if (t) t->refs++;
  *texture = t;
  return D3D_OK;
}

HRESULT setTextureStageState(IDirect3DDevice8 *self, DWORD stage, D3DTEXTURESTAGESTATETYPE state, DWORD value) {
  if (stage >= D3D8_STAGES || state == 0 || state >= D3DTSS_COUNT) return D3DERR_INVALIDCALL;
  DWORD &held = dev(self)->stageStates[stage][state];
  if (held != value && state >= D3DTSS_COLOROP && state <= D3DTSS_ALPHAARG2) dev(self)->stagesChanged++;
  held = value;
  return D3D_OK;
}

HRESULT getTextureStageState(IDirect3DDevice8 *self, DWORD stage, D3DTEXTURESTAGESTATETYPE state, DWORD *value) {
  if (stage >= D3D8_STAGES || state == 0 || state >= D3DTSS_COUNT || !value) return D3DERR_INVALIDCALL;
  *value = dev(self)->stageStates[stage][state];
  return D3D_OK;
}

HRESULT setVertexShader(IDirect3DDevice8 *self, DWORD fvf) {
  VertexLayout layout;
  if (!layoutOf(fvf, &layout)) return D3DERR_INVALIDCALL;
  dev(self)->fvf = fvf;
  return D3D_OK;
}

HRESULT setStreamSource(IDirect3DDevice8 *self, UINT stream, IDirect3DVertexBuffer8 *buffer, UINT stride) {
  if (stream != 0) return D3DERR_INVALIDCALL;
  auto *b = static_cast<VertexBuffer *>(buffer);
  if (b) b->refs++;
  if (VertexBuffer *old = std::exchange(dev(self)->stream, b)) releaseOf(old);
  dev(self)->stride = stride;
  return D3D_OK;
}

HRESULT setIndices(IDirect3DDevice8 *self, IDirect3DIndexBuffer8 *buffer, UINT baseVertex) {
  auto *b = static_cast<IndexBuffer *>(buffer);
  if (b) b->refs++;
  if (IndexBuffer *old = std::exchange(dev(self)->indices, b)) releaseOf(old);
  dev(self)->baseVertex = baseVertex;
  return D3D_OK;
}

HRESULT drawPrimitive(IDirect3DDevice8 *self, D3DPRIMITIVETYPE type, UINT start, UINT count) {
  Device *d = dev(self);
  VertexLayout layout;
  GLenum mode;
  UINT vertices;
  if (!readyToDraw(d, &layout) || !primitives(type, count, &mode, &vertices) || count == 0 ||
      (uint64_t(start) + vertices) * d->stride > d->stream->size)
    return D3DERR_INVALIDCALL;
  // The arrays start at the buffer's first vertex whatever vertex the draw starts at, so that
  // draws from one buffer (the meshes of a scene) give OpenGL its arrays once.
  const UINT base = std::exchange(d->baseVertex, 0);  // the base vertex is for indexed draws
  const bool drawn = applyState(d, layout);
  d->baseVertex = base;
  if (!drawn) return D3DERR_INVALIDCALL;
  glDrawArrays(mode, GLint(start), GLsizei(vertices));
  return D3D_OK;
}

HRESULT drawIndexedPrimitive(IDirect3DDevice8 *self, D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices,
                             UINT startIndex, UINT count) {
  Device *d = dev(self);
  VertexLayout layout;
  GLenum mode;
  UINT indices;
  if (!readyToDraw(d, &layout) || !d->indices || d->indices->locks || !primitives(type, count, &mode, &indices) ||
      count == 0)
    return D3DERR_INVALIDCALL;
  const UINT indexBytes = d->indices->format == D3DFMT_INDEX16 ? 2 : 4;
  if ((uint64_t(startIndex) + indices) * indexBytes > d->indices->size ||
      (uint64_t(d->baseVertex) + minIndex + numVertices) * d->stride > d->stream->size)
    return D3DERR_INVALIDCALL;
  if (!applyState(d, layout)) return D3DERR_INVALIDCALL;
  d->indices->bind(GL_ELEMENT_ARRAY_BUFFER);
  glDrawElements(mode, GLsizei(indices), indexBytes == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                 reinterpret_cast<const void *>(uintptr_t(startIndex) * indexBytes));
  gl.bindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  return D3D_OK;
}

const IDirect3DDevice8Vtbl deviceVtbl{
    deviceAddRef,   deviceRelease,    createTexture,   createVertexBuffer,  createIndexBuffer,
    createImageSurface, getBackBuffer, copyRects,      beginScene,          endScene,
    clear,          present,          setTransform,    getTransform,        multiplyTransform,
    setViewport,    getViewport,      setMaterial,     getMaterial,         setLight,
    getLight,       lightEnable,      getLightEnable,  setRenderState,      getRenderState,
    setTexture,     getTexture,       setTextureStageState, getTextureStageState, setVertexShader,
    setStreamSource, setIndices,      drawPrimitive,   drawIndexedPrimitive,
};

// ---- surfaces ----

Surface *surf(IDirect3DSurface8 *self) { return static_cast<Surface *>(self); }

UINT surfaceAddRef(IDirect3DSurface8 *self) {
  Surface *s = surf(self);
  if (s->texture) return ++s->texture->refs;
  if (s->device) return ++s->device->refs;
  return ++s->refs;
}

UINT surfaceRelease(IDirect3DSurface8 *self) {
  Surface *s = surf(self);
  if (s->texture) return releaseOf(s->texture);
  if (s->device) return deviceRelease(s->device);
  return releaseOf(s);
}

HRESULT surfaceDesc(IDirect3DSurface8 *self, D3DSURFACE_DESC *desc) {
  Surface *s = surf(self);
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = {s->format->format,
           D3DRTYPE_SURFACE,
           s->kind == SurfaceKind::backBuffer ? D3DUSAGE_RENDERTARGET : 0,
           s->kind == SurfaceKind::image ? D3DPOOL_SYSTEMMEM : s->texture ? s->texture->pool : D3DPOOL_DEFAULT,
           UINT(s->pitch) * s->height,
           0,
           s->width,
           s->height};
  return D3D_OK;
}

// Surfaces in system memory and levels of textures outside the default pool can be locked; the
// back buffer's pixels are OpenGL's, reached by copying them to an image surface.
HRESULT lockSurface(Surface *s, D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags) {
  if (!locked || s->locked || s->kind == SurfaceKind::backBuffer) return D3DERR_INVALIDCALL;
  if (s->texture && s->texture->pool == D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  RECT r{0, 0, int32_t(s->width), int32_t(s->height)};
  if (rect) {
    if (!inside(*rect, s->width, s->height)) return D3DERR_INVALIDCALL;
    r = *rect;
  }
  s->locked = true;
  s->lockedReadOnly = flags & D3DLOCK_READONLY;
  locked->Pitch = s->pitch;
  locked->pBits = s->row(UINT(r.top)) + r.left * s->format->bytes;
  return D3D_OK;
}

HRESULT unlockSurface(Surface *s) {
  if (!s->locked) return D3DERR_INVALIDCALL;
  s->locked = false;
  if (!s->lockedReadOnly) markWritten(s);
  return D3D_OK;
}

HRESULT surfaceLock(IDirect3DSurface8 *self, D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags) {
  return lockSurface(surf(self), locked, rect, flags);
}
HRESULT surfaceUnlock(IDirect3DSurface8 *self) { return unlockSurface(surf(self)); }

// ---- textures ----

Texture *tex(IDirect3DTexture8 *self) { return static_cast<Texture *>(self); }

UINT textureAddRef(IDirect3DTexture8 *self) { return addRefOf(tex(self)); }
UINT textureRelease(IDirect3DTexture8 *self) { return releaseOf(tex(self)); }
DWORD levelCount(IDirect3DTexture8 *self) { return DWORD(tex(self)->levels.size()); }

HRESULT levelDesc(IDirect3DTexture8 *self, UINT level, D3DSURFACE_DESC *desc) {
  if (level >= tex(self)->levels.size()) return D3DERR_INVALIDCALL;
  HRESULT r = surfaceDesc(tex(self)->levels[level].get(), desc);
  if (r == D3D_OK) desc->Type = D3DRTYPE_TEXTURE, desc->Usage = tex(self)->usage;
  return r;
}

HRESULT surfaceLevel(IDirect3DTexture8 *self, UINT level, IDirect3DSurface8 **out) {
  if (level >= tex(self)->levels.size() || !out) return D3DERR_INVALIDCALL;
  tex(self)->refs++;
  *out = tex(self)->levels[level].get();
  return D3D_OK;
}

HRESULT textureLock(IDirect3DTexture8 *self, UINT level, D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags) {
  if (level >= tex(self)->levels.size()) return D3DERR_INVALIDCALL;
  return lockSurface(tex(self)->levels[level].get(), locked, rect, flags);
}

HRESULT textureUnlock(IDirect3DTexture8 *self, UINT level) {
  if (level >= tex(self)->levels.size()) return D3DERR_INVALIDCALL;
  return unlockSurface(tex(self)->levels[level].get());
}

// ---- buffers ----

template <class I, class B>
struct BufferCalls {
  static B *of(I *self) { return static_cast<B *>(self); }
  static UINT addRef(I *self) { return ++of(self)->refs; }
  static UINT release(I *self) { return releaseOf(of(self)); }
  static HRESULT lock(I *self, UINT offset, UINT size, BYTE **data, DWORD flags) {
    return of(self)->lock(offset, size, data, flags);
  }
  static HRESULT unlock(I *self) { return of(self)->unlock(); }
};
using VertexCalls = BufferCalls<IDirect3DVertexBuffer8, VertexBuffer>;
using IndexCalls = BufferCalls<IDirect3DIndexBuffer8, IndexBuffer>;

HRESULT vertexBufferDesc(IDirect3DVertexBuffer8 *self, D3DVERTEXBUFFER_DESC *desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  VertexBuffer *b = VertexCalls::of(self);
  *desc = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, b->usage, b->pool, b->size, b->fvf};
  return D3D_OK;
}

HRESULT indexBufferDesc(IDirect3DIndexBuffer8 *self, D3DINDEXBUFFER_DESC *desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  IndexBuffer *b = IndexCalls::of(self);
  *desc = {b->format, D3DRTYPE_INDEXBUFFER, b->usage, b->pool, b->size};
  return D3D_OK;
}

// ---- the runtime's object ----

Direct3D *d3dOf(IDirect3D8 *self) { return static_cast<Direct3D *>(self); }

UINT d3dAddRef(IDirect3D8 *self) { return ++d3dOf(self)->refs; }
UINT d3dRelease(IDirect3D8 *self) {
  UINT left = --d3dOf(self)->refs;
  if (left == 0) delete d3dOf(self);
  return left;
}
UINT adapterCount(IDirect3D8 *) { return 1; }

// The device draws on its window with an OpenGL context of the window's frame size (the back
// buffer of a window is the frame; a full-screen device gives its size, which the platform's frame
// has already). Without a window it keeps state and resources and draws nothing.
HRESULT createDevice(IDirect3D8 *self, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                     D3DPRESENT_PARAMETERS *p, IDirect3DDevice8 **out) {
  if (!out || !p || adapter != D3DADAPTER_DEFAULT) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF) return D3DERR_NOTAVAILABLE;
  const DWORD processing = behaviour & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING);
  if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING && processing != D3DCREATE_HARDWARE_VERTEXPROCESSING)
    return D3DERR_INVALIDCALL;
  if (p->SwapEffect < D3DSWAPEFFECT_DISCARD || p->SwapEffect > D3DSWAPEFFECT_COPY || p->BackBufferCount > 1)
    return D3DERR_INVALIDCALL;
  D3DFORMAT format = p->BackBufferFormat == D3DFMT_UNKNOWN && p->Windowed ? D3DFMT_X8R8G8B8 : p->BackBufferFormat;
  if (format != D3DFMT_X8R8G8B8 && format != D3DFMT_A8R8G8B8) return D3DERR_NOTAVAILABLE;
  if (p->EnableAutoDepthStencil && p->AutoDepthStencilFormat != D3DFMT_D24S8 && p->AutoDepthStencilFormat != D3DFMT_D16)
    return D3DERR_NOTAVAILABLE;
  auto *window = static_cast<PlatWindow *>(p->hDeviceWindow ? p->hDeviceWindow : focus);
  UINT width = p->BackBufferWidth, height = p->BackBufferHeight;
  if (window && p->Windowed && (width == 0 || height == 0)) {
    int w, h;
    plat_frameSize(window, &w, &h);
    width = width ? width : UINT(w);
    height = height ? height : UINT(h);
  }
  if (width == 0 || height == 0) return D3DERR_INVALIDCALL;
  if (window && windowDevice) return D3DERR_NOTAVAILABLE;

  auto *d = new Device;
  d->serial = ++devicesMade;
  liveObjects++;
  d->lpVtbl = &deviceVtbl;
  d->d3d = d3dOf(self);
  d->d3d->refs++;
  d->window = window;
  d->parameters = *p;
  d->parameters.BackBufferFormat = format;
  d->parameters.BackBufferWidth = d->width = width;
  d->parameters.BackBufferHeight = d->height = height;
  d->parameters.BackBufferCount = 1;
  d->parameters.hDeviceWindow = window;
  if (window) {
    const int depthBits = !p->EnableAutoDepthStencil ? 0 : p->AutoDepthStencilFormat == D3DFMT_D16 ? 16 : 24;
    d->context = plat_glCreateContext(window, 32, depthBits, depthBits == 24 ? 8 : 0);
    if (!d->context || !loadGlCalls()) {
      d->backBuffer = nullptr;
      deviceRelease(d);
      return D3DERR_NOTAVAILABLE;
    }
    windowDevice = d;
    if (gl.provokingVertex) gl.provokingVertex(GL_FIRST_VERTEX_CONVENTION);
    static const uint32_t whitePixel = 0xFFFFFFFF;
    glGenTextures(1, &d->white);
    glBindTexture(GL_TEXTURE_2D, d->white);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_BGRA, GL_UNSIGNED_BYTE, &whitePixel);
  }
  d->backBuffer = new Surface(SurfaceKind::backBuffer, formatInfo(format), width, height);
  d->backBuffer->lpVtbl = &surfaceVtbl;
  d->backBuffer->device = d;
  setDefaults(d);
  *out = d;
  return D3D_OK;
}

const IDirect3D8Vtbl d3dVtbl{d3dAddRef, d3dRelease, adapterCount, createDevice};

const IDirect3DTexture8Vtbl textureVtbl{textureAddRef, textureRelease, levelCount,   levelDesc,
                                        surfaceLevel,  textureLock,    textureUnlock};
const IDirect3DSurface8Vtbl surfaceVtbl{surfaceAddRef, surfaceRelease, surfaceDesc, surfaceLock, surfaceUnlock};
const IDirect3DVertexBuffer8Vtbl vertexBufferVtbl{VertexCalls::addRef, VertexCalls::release, vertexBufferDesc,
                                                  VertexCalls::lock, VertexCalls::unlock};
const IDirect3DIndexBuffer8Vtbl indexBufferVtbl{IndexCalls::addRef, IndexCalls::release, indexBufferDesc,
                                                IndexCalls::lock, IndexCalls::unlock};

}  // namespace

extern "C" IDirect3D8 *Direct3DCreate8(UINT sdkVersion) {
  if (sdkVersion != D3D_SDK_VERSION) return nullptr;
  auto *d3d = new Direct3D;
  d3d->lpVtbl = &d3dVtbl;
  return d3d;
}

extern "C" int d3d8_liveObjects() { return liveObjects; }

UINT d3d8_fvfStride(DWORD fvf) {
  VertexLayout layout;
  return layoutOf(fvf, &layout) ? layout.stride : 0;
}
