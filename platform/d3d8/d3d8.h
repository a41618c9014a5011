// The Direct3D 8 layer: the interfaces of the runtime that the second renderer calls, written from
// what that renderer needs, with Direct3D's semantics (depth range 0 to 1, row vectors, pixel
// centres on integer coordinates, clockwise or counter-clockwise culling as seen on the screen,
// the fixed-function texture stages and lights), drawn with OpenGL on the window's context.
//
// The layer is a module of its own, "d3d8.so", loaded by its full path from the executable's
// folder and entered through "Direct3DCreate8". The window handle it is given is the platform
// layer's window (a PlatWindow); the module reaches the platform through the functions the
// executable exports.
//
// Interfaces are C-style tables: every object starts with lpVtbl, every call takes the object
// first, as in device->lpVtbl->SetRenderState(device, D3DRS_LIGHTING, FALSE).
#pragma once
#include <cstdint>

// ---- basic types ----

using HRESULT = int32_t;
using DWORD = uint32_t;
using UINT = unsigned;
using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using HWND = void *;  // a PlatWindow
using D3DCOLOR = DWORD;  // A, R, G, B from the high byte down: bytes B, G, R, A in memory

#ifndef TRUE
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
#endif

constexpr HRESULT D3D_OK = 0;
constexpr HRESULT D3DERR_INVALIDCALL = HRESULT(0x8876086C);
constexpr HRESULT D3DERR_NOTAVAILABLE = HRESULT(0x8876086A);
constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = HRESULT(0x8876017C);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000E);

constexpr UINT D3D_SDK_VERSION = 220;
constexpr UINT D3DADAPTER_DEFAULT = 0;

// The module and its entry.
constexpr const char D3D8_MODULE[] = "d3d8.so";
constexpr const char D3D8_ENTRY[] = "Direct3DCreate8";

struct RECT {
  int32_t left, top, right, bottom;
};
struct POINT {
  int32_t x, y;
};

// ---- enumerations ----

enum D3DFORMAT : uint32_t {
  D3DFMT_UNKNOWN = 0,
  D3DFMT_A8R8G8B8 = 21,
  D3DFMT_X8R8G8B8 = 22,
  D3DFMT_R5G6B5 = 23,
  D3DFMT_A1R5G5B5 = 25,
  D3DFMT_A4R4G4B4 = 26,
  D3DFMT_D24S8 = 75,
  D3DFMT_D16 = 80,
  D3DFMT_VERTEXDATA = 100,
  D3DFMT_INDEX16 = 101,
  D3DFMT_INDEX32 = 102,
};

enum D3DPOOL : uint32_t { D3DPOOL_DEFAULT = 0, D3DPOOL_MANAGED = 1, D3DPOOL_SYSTEMMEM = 2, D3DPOOL_SCRATCH = 3 };
enum D3DDEVTYPE : uint32_t { D3DDEVTYPE_HAL = 1, D3DDEVTYPE_REF = 2, D3DDEVTYPE_SW = 3 };
enum D3DSWAPEFFECT : uint32_t { D3DSWAPEFFECT_DISCARD = 1, D3DSWAPEFFECT_FLIP = 2, D3DSWAPEFFECT_COPY = 3 };
enum D3DRESOURCETYPE : uint32_t { D3DRTYPE_SURFACE = 1, D3DRTYPE_TEXTURE = 3, D3DRTYPE_VERTEXBUFFER = 6, D3DRTYPE_INDEXBUFFER = 7 };
enum D3DBACKBUFFER_TYPE : uint32_t { D3DBACKBUFFER_TYPE_MONO = 0 };

constexpr DWORD D3DUSAGE_RENDERTARGET = 0x1;
constexpr DWORD D3DUSAGE_DEPTHSTENCIL = 0x2;
constexpr DWORD D3DUSAGE_WRITEONLY = 0x8;
constexpr DWORD D3DUSAGE_DYNAMIC = 0x200;

constexpr DWORD D3DLOCK_READONLY = 0x10;
constexpr DWORD D3DLOCK_NOSYSLOCK = 0x800;
constexpr DWORD D3DLOCK_NOOVERWRITE = 0x1000;
constexpr DWORD D3DLOCK_DISCARD = 0x2000;

constexpr DWORD D3DCREATE_MULTITHREADED = 0x4;
constexpr DWORD D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;
constexpr DWORD D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;

constexpr DWORD D3DPRESENTFLAG_LOCKABLE_BACKBUFFER = 0x1;

constexpr DWORD D3DCLEAR_TARGET = 0x1;
constexpr DWORD D3DCLEAR_ZBUFFER = 0x2;
constexpr DWORD D3DCLEAR_STENCIL = 0x4;

enum D3DTRANSFORMSTATETYPE : uint32_t {
  D3DTS_VIEW = 2,
  D3DTS_PROJECTION = 3,
  D3DTS_WORLD = 256,
};

enum D3DRENDERSTATETYPE : uint32_t {
  D3DRS_ZENABLE = 7,
  D3DRS_FILLMODE = 8,
  D3DRS_SHADEMODE = 9,
  D3DRS_ZWRITEENABLE = 14,
  D3DRS_ALPHATESTENABLE = 15,
  D3DRS_SRCBLEND = 19,
  D3DRS_DESTBLEND = 20,
  D3DRS_CULLMODE = 22,
  D3DRS_ZFUNC = 23,
  D3DRS_ALPHAREF = 24,
  D3DRS_ALPHAFUNC = 25,
  D3DRS_DITHERENABLE = 26,
  D3DRS_ALPHABLENDENABLE = 27,
  D3DRS_FOGENABLE = 28,
  D3DRS_SPECULARENABLE = 29,
  D3DRS_TEXTUREFACTOR = 60,
  D3DRS_LIGHTING = 137,
  D3DRS_AMBIENT = 139,
  D3DRS_COLORVERTEX = 141,
  D3DRS_NORMALIZENORMALS = 143,
  D3DRS_DIFFUSEMATERIALSOURCE = 145,
  D3DRS_AMBIENTMATERIALSOURCE = 147,
};
constexpr UINT D3DRS_COUNT = 256;  // render states are numbered below this

enum D3DZBUFFERTYPE : uint32_t { D3DZB_FALSE = 0, D3DZB_TRUE = 1 };
enum D3DFILLMODE : uint32_t { D3DFILL_POINT = 1, D3DFILL_WIREFRAME = 2, D3DFILL_SOLID = 3 };
enum D3DSHADEMODE : uint32_t { D3DSHADE_FLAT = 1, D3DSHADE_GOURAUD = 2 };
enum D3DCULL : uint32_t { D3DCULL_NONE = 1, D3DCULL_CW = 2, D3DCULL_CCW = 3 };
enum D3DCMPFUNC : uint32_t {
  D3DCMP_NEVER = 1,
  D3DCMP_LESS = 2,
  D3DCMP_EQUAL = 3,
  D3DCMP_LESSEQUAL = 4,
  D3DCMP_GREATER = 5,
  D3DCMP_NOTEQUAL = 6,
  D3DCMP_GREATEREQUAL = 7,
  D3DCMP_ALWAYS = 8,
};
enum D3DBLEND : uint32_t {
  D3DBLEND_ZERO = 1,
  D3DBLEND_ONE = 2,
  D3DBLEND_SRCCOLOR = 3,
  D3DBLEND_INVSRCCOLOR = 4,
  D3DBLEND_SRCALPHA = 5,
  D3DBLEND_INVSRCALPHA = 6,
  D3DBLEND_DESTALPHA = 7,
  D3DBLEND_INVDESTALPHA = 8,
  D3DBLEND_DESTCOLOR = 9,
  D3DBLEND_INVDESTCOLOR = 10,
};
// Material colour sources of lighting (D3DRS_DIFFUSEMATERIALSOURCE, ...).
enum D3DMATERIALCOLORSOURCE : uint32_t { D3DMCS_MATERIAL = 0, D3DMCS_COLOR1 = 1, D3DMCS_COLOR2 = 2 };

enum D3DTEXTURESTAGESTATETYPE : uint32_t {
  D3DTSS_COLOROP = 1,
  D3DTSS_COLORARG1 = 2,
  D3DTSS_COLORARG2 = 3,
  D3DTSS_ALPHAOP = 4,
  D3DTSS_ALPHAARG1 = 5,
  D3DTSS_ALPHAARG2 = 6,
  D3DTSS_TEXCOORDINDEX = 11,
  D3DTSS_ADDRESSU = 13,
  D3DTSS_ADDRESSV = 14,
  D3DTSS_BORDERCOLOR = 15,
  D3DTSS_MAGFILTER = 16,
  D3DTSS_MINFILTER = 17,
  D3DTSS_MIPFILTER = 18,
};
constexpr UINT D3DTSS_COUNT = 29;  // texture-stage states are numbered below this
constexpr UINT D3D8_STAGES = 4;    // texture stages of the device

enum D3DTEXTUREOP : uint32_t {
  D3DTOP_DISABLE = 1,
  D3DTOP_SELECTARG1 = 2,
  D3DTOP_SELECTARG2 = 3,
  D3DTOP_MODULATE = 4,
  D3DTOP_MODULATE2X = 5,
  D3DTOP_MODULATE4X = 6,
  D3DTOP_ADD = 7,
  D3DTOP_ADDSIGNED = 8,
  D3DTOP_SUBTRACT = 10,
};
// Stage arguments, with their modifiers.
constexpr DWORD D3DTA_DIFFUSE = 0x0;
constexpr DWORD D3DTA_CURRENT = 0x1;
constexpr DWORD D3DTA_TEXTURE = 0x2;
constexpr DWORD D3DTA_TFACTOR = 0x3;
constexpr DWORD D3DTA_SELECTMASK = 0xF;
constexpr DWORD D3DTA_COMPLEMENT = 0x10;
constexpr DWORD D3DTA_ALPHAREPLICATE = 0x20;

enum D3DTEXTUREADDRESS : uint32_t {
  D3DTADDRESS_WRAP = 1,
  D3DTADDRESS_MIRROR = 2,
  D3DTADDRESS_CLAMP = 3,
  D3DTADDRESS_BORDER = 4,
};
enum D3DTEXTUREFILTERTYPE : uint32_t { D3DTEXF_NONE = 0, D3DTEXF_POINT = 1, D3DTEXF_LINEAR = 2 };

enum D3DPRIMITIVETYPE : uint32_t {
  D3DPT_POINTLIST = 1,
  D3DPT_LINELIST = 2,
  D3DPT_LINESTRIP = 3,
  D3DPT_TRIANGLELIST = 4,
  D3DPT_TRIANGLESTRIP = 5,
  D3DPT_TRIANGLEFAN = 6,
};

enum D3DLIGHTTYPE : uint32_t { D3DLIGHT_POINT = 1, D3DLIGHT_SPOT = 2, D3DLIGHT_DIRECTIONAL = 3 };

// Flexible vertex format bits: what a vertex holds, in this order.
constexpr DWORD D3DFVF_XYZ = 0x002;
constexpr DWORD D3DFVF_XYZRHW = 0x004;
constexpr DWORD D3DFVF_POSITION_MASK = 0x00E;  // 0x006 to 0x00E: XYZ with 1 to 5 blend weights
constexpr DWORD D3DFVF_NORMAL = 0x010;
constexpr DWORD D3DFVF_PSIZE = 0x020;
constexpr DWORD D3DFVF_DIFFUSE = 0x040;
constexpr DWORD D3DFVF_SPECULAR = 0x080;
constexpr DWORD D3DFVF_TEXCOUNT_MASK = 0xF00;
constexpr DWORD D3DFVF_TEXCOUNT_SHIFT = 8;
constexpr DWORD D3DFVF_TEX1 = 0x100;
constexpr DWORD D3DFVF_TEX2 = 0x200;
// Coordinates of set n: two floats unless bits 16 + 2n say 3 (one), 1 (three) or 2 (four).
constexpr DWORD D3DFVF_TEXCOORDSIZE1(int n) { return 3u << (n * 2 + 16); }
constexpr DWORD D3DFVF_TEXCOORDSIZE3(int n) { return 1u << (n * 2 + 16); }
constexpr DWORD D3DFVF_TEXCOORDSIZE4(int n) { return 2u << (n * 2 + 16); }

// ---- records ----

struct D3DMATRIX {
  float m[16];  // row vectors: v' = v M; rows of four, the translation in elements 12 to 14
};
struct D3DVECTOR {
  float x, y, z;
};
struct D3DCOLORVALUE {
  float r, g, b, a;
};
struct D3DVIEWPORT8 {
  DWORD X, Y, Width, Height;  // pixels of the render target, origin at its top-left
  float MinZ, MaxZ;
};
struct D3DMATERIAL8 {
  D3DCOLORVALUE Diffuse, Ambient, Specular, Emissive;
  float Power;
};
struct D3DLIGHT8 {
  D3DLIGHTTYPE Type;
  D3DCOLORVALUE Diffuse, Specular, Ambient;
  D3DVECTOR Position, Direction;
  float Range, Falloff, Attenuation0, Attenuation1, Attenuation2, Theta, Phi;
};
struct D3DPRESENT_PARAMETERS {
  UINT BackBufferWidth, BackBufferHeight;  // 0 in a window: the window's frame size
  D3DFORMAT BackBufferFormat;
  UINT BackBufferCount;
  uint32_t MultiSampleType;
  D3DSWAPEFFECT SwapEffect;
  HWND hDeviceWindow;
  BOOL Windowed;
  BOOL EnableAutoDepthStencil;
  D3DFORMAT AutoDepthStencilFormat;
  DWORD Flags;
  UINT FullScreen_RefreshRateInHz;
  UINT FullScreen_PresentationInterval;
};
struct D3DLOCKED_RECT {
  int32_t Pitch;  // bytes from one row to the next
  void *pBits;
};
struct D3DSURFACE_DESC {
  D3DFORMAT Format;
  D3DRESOURCETYPE Type;
  DWORD Usage;
  D3DPOOL Pool;
  UINT Size;
  uint32_t MultiSampleType;
  UINT Width, Height;
};
struct D3DVERTEXBUFFER_DESC {
  D3DFORMAT Format;
  D3DRESOURCETYPE Type;
  DWORD Usage;
  D3DPOOL Pool;
  UINT Size;
  DWORD FVF;
};
struct D3DINDEXBUFFER_DESC {
  D3DFORMAT Format;
  D3DRESOURCETYPE Type;
  DWORD Usage;
  D3DPOOL Pool;
  UINT Size;
};

// ---- interfaces ----

struct IDirect3D8;
struct IDirect3DDevice8;
struct IDirect3DSurface8;
struct IDirect3DTexture8;
struct IDirect3DVertexBuffer8;
struct IDirect3DIndexBuffer8;

struct IDirect3D8Vtbl {
  UINT (*AddRef)(IDirect3D8 *self);
  UINT (*Release)(IDirect3D8 *self);
  UINT (*GetAdapterCount)(IDirect3D8 *self);
  HRESULT (*CreateDevice)(IDirect3D8 *self, UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviour,
                          D3DPRESENT_PARAMETERS *parameters, IDirect3DDevice8 **device);
};
struct IDirect3D8 {
  const IDirect3D8Vtbl *lpVtbl;
};

struct IDirect3DDevice8Vtbl {
  UINT (*AddRef)(IDirect3DDevice8 *self);
  UINT (*Release)(IDirect3DDevice8 *self);
  // Resources.
  HRESULT (*CreateTexture)(IDirect3DDevice8 *self, UINT width, UINT height, UINT levels, DWORD usage,
                           D3DFORMAT format, D3DPOOL pool, IDirect3DTexture8 **texture);
  HRESULT (*CreateVertexBuffer)(IDirect3DDevice8 *self, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                IDirect3DVertexBuffer8 **buffer);
  HRESULT (*CreateIndexBuffer)(IDirect3DDevice8 *self, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                               IDirect3DIndexBuffer8 **buffer);
  HRESULT (*CreateImageSurface)(IDirect3DDevice8 *self, UINT width, UINT height, D3DFORMAT format,
                                IDirect3DSurface8 **surface);
  HRESULT (*GetBackBuffer)(IDirect3DDevice8 *self, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface8 **surface);
  // Copies rectangles (null: the whole source) to the points (null: the same places) of another
  // surface of the same format.
  HRESULT (*CopyRects)(IDirect3DDevice8 *self, IDirect3DSurface8 *source, const RECT *rects, UINT count,
                       IDirect3DSurface8 *destination, const POINT *points);
  // Frames.
  HRESULT (*BeginScene)(IDirect3DDevice8 *self);
  HRESULT (*EndScene)(IDirect3DDevice8 *self);
  // Clears the rectangles (null: the whole viewport) within the viewport. A depth outside 0 to 1
  // is clamped to it.
  HRESULT (*Clear)(IDirect3DDevice8 *self, DWORD count, const RECT *rects, DWORD flags, D3DCOLOR colour, float z,
                   DWORD stencil);
  HRESULT (*Present)(IDirect3DDevice8 *self, const RECT *source, const RECT *destination, HWND window,
                     const void *dirtyRegion);
  // State.
  HRESULT (*SetTransform)(IDirect3DDevice8 *self, D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix);
  HRESULT (*GetTransform)(IDirect3DDevice8 *self, D3DTRANSFORMSTATETYPE state, D3DMATRIX *matrix);
  // The transform becomes matrix x transform (matrix applied first).
  HRESULT (*MultiplyTransform)(IDirect3DDevice8 *self, D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix);
  HRESULT (*SetViewport)(IDirect3DDevice8 *self, const D3DVIEWPORT8 *viewport);
  HRESULT (*GetViewport)(IDirect3DDevice8 *self, D3DVIEWPORT8 *viewport);
  HRESULT (*SetMaterial)(IDirect3DDevice8 *self, const D3DMATERIAL8 *material);
  HRESULT (*GetMaterial)(IDirect3DDevice8 *self, D3DMATERIAL8 *material);
  HRESULT (*SetLight)(IDirect3DDevice8 *self, DWORD index, const D3DLIGHT8 *light);
  HRESULT (*GetLight)(IDirect3DDevice8 *self, DWORD index, D3DLIGHT8 *light);
  HRESULT (*LightEnable)(IDirect3DDevice8 *self, DWORD index, BOOL enable);
  HRESULT (*GetLightEnable)(IDirect3DDevice8 *self, DWORD index, BOOL *enable);
  HRESULT (*SetRenderState)(IDirect3DDevice8 *self, D3DRENDERSTATETYPE state, DWORD value);
  HRESULT (*GetRenderState)(IDirect3DDevice8 *self, D3DRENDERSTATETYPE state, DWORD *value);
  HRESULT (*SetTexture)(IDirect3DDevice8 *self, DWORD stage, IDirect3DTexture8 *texture);
  HRESULT (*GetTexture)(IDirect3DDevice8 *self, DWORD stage, IDirect3DTexture8 **texture);
  HRESULT (*SetTextureStageState)(IDirect3DDevice8 *self, DWORD stage, D3DTEXTURESTAGESTATETYPE state, DWORD value);
  HRESULT (*GetTextureStageState)(IDirect3DDevice8 *self, DWORD stage, D3DTEXTURESTAGESTATETYPE state,
                                  DWORD *value);
  // Geometry: the fixed-function pipeline takes a flexible vertex format as its vertex shader.
  HRESULT (*SetVertexShader)(IDirect3DDevice8 *self, DWORD fvf);
  HRESULT (*SetStreamSource)(IDirect3DDevice8 *self, UINT stream, IDirect3DVertexBuffer8 *buffer, UINT stride);
  HRESULT (*SetIndices)(IDirect3DDevice8 *self, IDirect3DIndexBuffer8 *buffer, UINT baseVertex);
  HRESULT (*DrawPrimitive)(IDirect3DDevice8 *self, D3DPRIMITIVETYPE type, UINT startVertex, UINT count);
  HRESULT (*DrawIndexedPrimitive)(IDirect3DDevice8 *self, D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices,
                                  UINT startIndex, UINT count);
};
struct IDirect3DDevice8 {
  const IDirect3DDevice8Vtbl *lpVtbl;
};

struct IDirect3DSurface8Vtbl {
  UINT (*AddRef)(IDirect3DSurface8 *self);
  UINT (*Release)(IDirect3DSurface8 *self);
  HRESULT (*GetDesc)(IDirect3DSurface8 *self, D3DSURFACE_DESC *desc);
  HRESULT (*LockRect)(IDirect3DSurface8 *self, D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags);
  HRESULT (*UnlockRect)(IDirect3DSurface8 *self);
};
struct IDirect3DSurface8 {
  const IDirect3DSurface8Vtbl *lpVtbl;
};

struct IDirect3DTexture8Vtbl {
  UINT (*AddRef)(IDirect3DTexture8 *self);
  UINT (*Release)(IDirect3DTexture8 *self);
  DWORD (*GetLevelCount)(IDirect3DTexture8 *self);
  HRESULT (*GetLevelDesc)(IDirect3DTexture8 *self, UINT level, D3DSURFACE_DESC *desc);
  HRESULT (*GetSurfaceLevel)(IDirect3DTexture8 *self, UINT level, IDirect3DSurface8 **surface);
  HRESULT (*LockRect)(IDirect3DTexture8 *self, UINT level, D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags);
  HRESULT (*UnlockRect)(IDirect3DTexture8 *self, UINT level);
};
struct IDirect3DTexture8 {
  const IDirect3DTexture8Vtbl *lpVtbl;
};

struct IDirect3DVertexBuffer8Vtbl {
  UINT (*AddRef)(IDirect3DVertexBuffer8 *self);
  UINT (*Release)(IDirect3DVertexBuffer8 *self);
  HRESULT (*GetDesc)(IDirect3DVertexBuffer8 *self, D3DVERTEXBUFFER_DESC *desc);
  // size 0 (with offset 0) locks the whole buffer.
  HRESULT (*Lock)(IDirect3DVertexBuffer8 *self, UINT offset, UINT size, BYTE **data, DWORD flags);
  HRESULT (*Unlock)(IDirect3DVertexBuffer8 *self);
};
struct IDirect3DVertexBuffer8 {
  const IDirect3DVertexBuffer8Vtbl *lpVtbl;
};

struct IDirect3DIndexBuffer8Vtbl {
  UINT (*AddRef)(IDirect3DIndexBuffer8 *self);
  UINT (*Release)(IDirect3DIndexBuffer8 *self);
  HRESULT (*GetDesc)(IDirect3DIndexBuffer8 *self, D3DINDEXBUFFER_DESC *desc);
  HRESULT (*Lock)(IDirect3DIndexBuffer8 *self, UINT offset, UINT size, BYTE **data, DWORD flags);
  HRESULT (*Unlock)(IDirect3DIndexBuffer8 *self);
};
struct IDirect3DIndexBuffer8 {
  const IDirect3DIndexBuffer8Vtbl *lpVtbl;
};

// The entry: the runtime's object for the SDK version, null for any other version.
using Direct3DCreate8Function = IDirect3D8 *(*)(UINT sdkVersion);
extern "C" IDirect3D8 *Direct3DCreate8(UINT sdkVersion);

// Beyond the runtime's interfaces: objects of the layer alive now (devices, surfaces, textures,
// buffers; the IDirect3D8 objects not counted), for leak checks. Entered as "d3d8_liveObjects".
extern "C" int d3d8_liveObjects();
// The size in bytes of one vertex of a flexible vertex format; 0 for a format without a position.
UINT d3d8_fvfStride(DWORD fvf);
