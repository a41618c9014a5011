// The Direct3D 8 renderer: the renderer table on the Direct3D 8 layer, loaded at run time from the
// executable's folder. Meshes are drawn from vertex buffers filled once per mesh node (the mesh
// streams); the 2D operations draw small vertex buffers through projections of their own.
//
// Texture handles are 32-bit, too small for an interface pointer on every target: a handle names
// a slot of the renderer's texture table (low 16 bits, from 1) and the slot's use (high 16 bits),
// so that a handle whose texture was released names nothing, even after its slot is used again.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/system.h"
#include "engine/math.h"
#include "media/image.h"
#include "platform/platform.h"
#include "render/direct3d/meshstream.h"
#include "render/k3d.h"
#include "show/timeline.h"

// Draws the engine's nodes, images and quads through one Direct3D 8 device and hands its functions
// out as a table. k3d_Init must succeed before the drawing calls, because they use the device, the
// two 2D vertex buffers and the client size without testing them. A frame runs from a clear, which
// begins the scene, through the camera, lights and draws to k3d_ShowBuffer, which ends the scene
// and presents it. Draws share the device's render states and one set of saved transforms, so each
// sets the states it needs and puts many of them back. Meshes must be added to the mesh streams
// before they are drawn.
IDirect3DDevice8 *D3D_Device = nullptr;

static const char initSource[] = "k3d_init";
static const char textureSource[] = "k3d_textures";
static const char lightSource[] = "k3d_lights";

static PlatModule *D3D_Library = nullptr;
static IDirect3D8 *D3D = nullptr;
static D3DPRESENT_PARAMETERS d3dpp;
// The size plat_frameSize reports for the window at start; viewports, the camera's aspect and
// captures scale by it, whereas k3d_RenderImage divides by the frame size below.
static int clientWidth = 0, clientHeight = 0;
static int frameWidth = 0, frameHeight = 0;  // from k3d_Init: the 2D operations' frame
static D3DVIEWPORT8 fullViewport;
static matrixt viewMatrix, projectionMatrix;  // of the last k3d_SetCamera
// There is one saved set, not a stack: a second push before the pop would overwrite the transforms
// of the first.
static D3DMATRIX savedWorld, savedView, savedProjection;
static IDirect3DVertexBuffer8 *imageVB = nullptr, *quadVB = nullptr;
static IDirect3DSurface8 *readSurface = nullptr;  // the back buffer's copy for k3d_GetBuffer
static D3DMATERIAL8 material;
static D3DLIGHT8 dxlight;
static bool sceneBegun = false;

// k3d_SetCamera divides by this value and mPerspective multiplies by it, so it cancels out of the
// projection as long as both use the same constant.
constexpr float PI_APPROX = 3.14152692f;
constexpr DWORD FVF_2D = D3DFVF_XYZ | D3DFVF_TEX1;
struct Vertex2D {
  float x, y, z, u, v;
};
// The size is also the stride given to SetStreamSource, and has to match FVF_2D: three position
// floats and two texture floats make 20 bytes.
static_assert(sizeof(Vertex2D) == 20);
// Two triangles whose texture coordinates equal their positions, so a world matrix that scales and
// shifts the square places a whole image without touching the buffer.
static const Vertex2D unitSquare[6] = {{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {0, 1, 0, 0, 1},
                                       {1, 0, 0, 1, 0}, {1, 1, 0, 1, 1}, {0, 1, 0, 0, 1}};

// asD3D only recasts the pointer, so both types must hold the same sixteen floats in the same
// order, with the translation in elements 12 to 14.
static_assert(sizeof(matrixt) == sizeof(D3DMATRIX));
static const D3DMATRIX *asD3D(const matrixt *m) { return reinterpret_cast<const D3DMATRIX *>(m); }

// ---- texture handles ----

struct TextureSlot {
  // Null while the slot is free, which is how slotOf tells a released slot from one in use.
  IDirect3DTexture8 *texture;
  uint16_t use;
};
static std::vector<TextureSlot> textureSlots;
static std::vector<uint16_t> freeSlots;

// Takes the slot freed last, or appends one, and raises its use count. The first texture gets slot
// 0 with use 1, handle 0x00010001; once that is deleted, the next gets 0x00020001, so the old
// handle no longer matches. The texture's reference passes to the table unless 0 is returned, in
// which case the caller still has to release it.
static uint32_t addHandle(IDirect3DTexture8 *texture) {
  uint16_t slot;
  if (!freeSlots.empty()) {
    slot = freeSlots.back();
    freeSlots.pop_back();
  } else {
    // The handle stores slot + 1 in 16 bits, so the last usable slot is 65534, stored as 65535;
    // one more would spill into the use count.
    if (textureSlots.size() == 0xFFFF) return 0;
    slot = uint16_t(textureSlots.size());
    textureSlots.push_back({nullptr, 0});
  }
  TextureSlot &s = textureSlots[slot];
  s.texture = texture;
  s.use++;
  return uint32_t(s.use) << 16 | uint32_t(slot + 1);
}

// Finds the slot only when it holds a texture and its use count equals the handle's. The pointer
// goes into the vector, so it must not be kept across addHandle, which may move the elements.
static TextureSlot *slotOf(uint32_t handle) {
  // For handle 0 the subtraction wraps to a huge number, hence the separate test for zero.
  uint32_t slot = (handle & 0xFFFF) - 1;
  if ((handle & 0xFFFF) == 0 || slot >= textureSlots.size()) return nullptr;
  TextureSlot &s = textureSlots[slot];
  return s.texture && s.use == (handle >> 16) ? &s : nullptr;
}

// Null for a stale or zero handle; given to SetTexture, that leaves the stage without a texture.
static IDirect3DTexture8 *textureOf(uint32_t handle) {
  TextureSlot *s = slotOf(handle);
  return s ? s->texture : nullptr;
}

// ---- matrix helpers ----

static void mLoadIdentity(matrixt *m) {
  std::memset(m, 0, sizeof *m);
  m->m[0] = m->m[5] = m->m[10] = m->m[15] = 1;
}

// Takes the full vertical angle in degrees and looks down negative z. Depth runs from 0 to 1 as
// Direct3D expects: at z = -zn the two z terms cancel to 0, and at z = -zf both z and w come out
// as zf, giving 1.
static void mPerspective(float fov, float aspect, float zn, float zf, matrixt *out) {
  float h = fov / 2 * PI_APPROX / 180;
  float c = std::cos(h) / std::sin(h);
  mLoadIdentity(out);
  out->m[0] = c / aspect;
  out->m[5] = c;
  out->m[10] = zf / (zn - zf);
  out->m[11] = -1;
  out->m[14] = zn * out->m[10];
  out->m[15] = 0;
}

// An off-centre projection for the 2D operations, which draw on the plane z = -1 with n = 1. With
// l, r, b, t = 0, 1, 1, 0 the point (0, 0) lands at clip (-1, 1), the top left, and (1, 1) at (1,
// -1), the bottom right, so y runs downwards.
static void mFrustum(float l, float r, float b, float t, float n, float f, matrixt *out) {
  mLoadIdentity(out);
  out->m[0] = 2 * n / (r - l);
  out->m[5] = 2 * n / (t - b);
  out->m[8] = (r + l) / (r - l);
  out->m[9] = (t + b) / (t - b);
  out->m[10] = -(f + n) / (f - n);
  out->m[11] = -1;
  // With this term equal to element 10, the plane z = -1 comes out at depth 0, the near end of
  // Direct3D's range.
  out->m[14] = out->m[10];
  out->m[15] = 0;
}

static void d3d_PushTransform() {
  D3D_Device->lpVtbl->GetTransform(D3D_Device, D3DTS_WORLD, &savedWorld);
  D3D_Device->lpVtbl->GetTransform(D3D_Device, D3DTS_VIEW, &savedView);
  D3D_Device->lpVtbl->GetTransform(D3D_Device, D3DTS_PROJECTION, &savedProjection);
}

static void d3d_PopTransform() {
  D3D_Device->lpVtbl->SetTransform(D3D_Device, D3DTS_WORLD, &savedWorld);
  D3D_Device->lpVtbl->SetTransform(D3D_Device, D3DTS_VIEW, &savedView);
  D3D_Device->lpVtbl->SetTransform(D3D_Device, D3DTS_PROJECTION, &savedProjection);
}

// ---- the device ----

static std::string libraryPath() {
  std::string path = plat_executablePath();
  size_t slash = path.rfind('/');
  // Without a slash in the executable's path the bare module name is used, which leaves the search
  // to the system's loader.
  return slash == std::string::npos ? std::string(D3D8_MODULE) : path.substr(0, slash + 1) + D3D8_MODULE;
}

// Filled once and never written again; k3d_RenderImage varies only the world matrix.
static void k3d_ImageInit() {
  BYTE *bytes;
  D3D_Device->lpVtbl->CreateVertexBuffer(D3D_Device, sizeof unitSquare, D3DUSAGE_WRITEONLY, FVF_2D, D3DPOOL_DEFAULT, &imageVB);
  imageVB->lpVtbl->Lock(imageVB, 0, 0, &bytes, 0);
  std::memcpy(bytes, unitSquare, sizeof unitSquare);
  imageVB->lpVtbl->Unlock(imageVB);
}

// Rewritten for every quad, so it is a dynamic buffer, which the discarding lock in k3d_renderQuad
// requires.
static void k3d_initQuad() {
  D3D_Device->lpVtbl->CreateVertexBuffer(D3D_Device, 6 * sizeof(Vertex2D), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, FVF_2D,
                             D3DPOOL_DEFAULT, &quadVB);
}

// Loads the library, creates the device, then makes what depends on it: the 2D buffers and the
// full viewport. The window itself is returned as the device handle.
static void *k3d_Init(void *window, int width, int height, int, int mode) {
  const std::string path = libraryPath();
  check_value(error_fatal, D3D_Library = plat_moduleLoad(path.c_str()),
              "(int)(D3D_Library = LoadLibrary(\"d3d8.so\"))", initSource, __LINE__);
  auto create = reinterpret_cast<Direct3DCreate8Function>(plat_moduleSymbol(D3D_Library, D3D8_ENTRY));
  check_value(error_fatal, reinterpret_cast<void *>(create),
              "(int)(D3DCreate = GetProcAddress(D3D_Library,\"Direct3DCreate8\"))", initSource, __LINE__);
  check_value(error_fatal, D3D = create(D3D_SDK_VERSION), "(int)(D3D = D3DCreate(D3D_SDK_VERSION))", initSource,
              __LINE__);
  d3dpp = {};
  // Bit 0 of the mode selects full screen, the only case that sets a back buffer size. In windowed
  // mode the size stays zero, and Direct3D takes it from the window's client area.
  if (mode & 1) {
    d3dpp.Windowed = FALSE;
    d3dpp.BackBufferWidth = UINT(width);
    d3dpp.BackBufferHeight = UINT(height);
  } else {
    d3dpp.Windowed = TRUE;
  }
  d3dpp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  d3dpp.BackBufferFormat = D3DFMT_X8R8G8B8;
  d3dpp.EnableAutoDepthStencil = TRUE;
  d3dpp.AutoDepthStencilFormat = D3DFMT_D24S8;
  // Hardware vertex processing is tried first and software second; null is returned only when both
  // fail.
  if (D3D->lpVtbl->CreateDevice(D3D, D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                D3DCREATE_HARDWARE_VERTEXPROCESSING, &d3dpp, &D3D_Device) != D3D_OK &&
      D3D->lpVtbl->CreateDevice(D3D, D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                D3DCREATE_SOFTWARE_VERTEXPROCESSING, &d3dpp, &D3D_Device) != D3D_OK)
    return nullptr;
  k3d_ImageInit();
  k3d_initQuad();
  plat_frameSize(static_cast<PlatWindow *>(window), &clientWidth, &clientHeight);
  frameWidth = width;
  frameHeight = height;
  // Taken while the viewport is still the device's default over the whole back buffer;
  // k3d_resetViewport returns to it.
  D3D_Device->lpVtbl->GetViewport(D3D_Device, &fullViewport);
  return window;
}

static void k3d_Close() {
  if (readSurface) readSurface->lpVtbl->Release(readSurface);
  if (imageVB) imageVB->lpVtbl->Release(imageVB);
  if (D3D_Device) D3D_Device->lpVtbl->Release(D3D_Device);
  if (D3D) D3D->lpVtbl->Release(D3D);
  readSurface = nullptr;
  imageVB = nullptr;
  D3D_Device = nullptr;
  D3D = nullptr;
}

static void k3d_Resize(int, int) {}

// One scene a frame: begun by the first clear of the frame, ended when the frame is shown.
static void beginScene() {
  // The flag lets both clears be called in one frame, in either order, without a second BeginScene
  // inside an open scene.
  if (!sceneBegun) D3D_Device->lpVtbl->BeginScene(D3D_Device);
  sceneBegun = true;
}

// Clears colour only, to black; the depth buffer is left to k3d_ClearZBuffer.
static void k3d_ClearBuffer() {
  D3D_Device->lpVtbl->Clear(D3D_Device, 0, nullptr, D3DCLEAR_TARGET, 0, 10000.0f, 0);
  beginScene();
}

static void k3d_ClearZBuffer() {
  D3D_Device->lpVtbl->Clear(D3D_Device, 0, nullptr, D3DCLEAR_ZBUFFER, 0, 10000.0f, 0);
  beginScene();
}

static void k3d_ShowBuffer() {
  // A frame without a clear has no scene to end, and Present has to come after EndScene.
  if (sceneBegun) D3D_Device->lpVtbl->EndScene(D3D_Device);
  sceneBegun = false;
  D3D_Device->lpVtbl->Present(D3D_Device, nullptr, nullptr, nullptr, nullptr);
}

// The rectangle of the back buffer (x, y from its top-left) through a system-memory copy of it,
// made once and kept; its rows go out from the bottom up.
static void k3d_GetBuffer(int x, int y, int width, int height, void *pixels) {
  IDirect3DSurface8 *back;
  // GetBackBuffer adds a reference, which the Release at the end gives back on success and failure
  // alike.
  if (D3D_Device->lpVtbl->GetBackBuffer(D3D_Device, 0, D3DBACKBUFFER_TYPE_MONO, &back) != D3D_OK) return;
  D3DSURFACE_DESC desc;
  back->lpVtbl->GetDesc(back, &desc);
  // The copy takes the back buffer's size and format, because CopyRects does not convert between
  // formats.
  if (!readSurface) D3D_Device->lpVtbl->CreateImageSurface(D3D_Device, desc.Width, desc.Height, desc.Format, &readSurface);
  // The same rectangle serves as source, destination and lock area, so the locked pointer starts
  // at the rectangle's first pixel.
  const RECT rect{x, y, x + width, y + height};
  const POINT at{x, y};
  D3DLOCKED_RECT locked;
  if (readSurface && D3D_Device->lpVtbl->CopyRects(D3D_Device, back, &rect, 1, readSurface, &at) == D3D_OK &&
      readSurface->lpVtbl->LockRect(readSurface, &locked, &rect, D3DLOCK_READONLY) == D3D_OK) {
    auto *out = static_cast<uint8_t *>(pixels);
    // For a height of 3 the rows are copied in the order 2, 1, 0. The source steps by the
    // surface's pitch, which may exceed width * 4, while the output is packed. If the copy or the
    // lock fails, the caller's pixels stay untouched.
    for (int row = height - 1; row >= 0; row--, out += size_t(width) * 4)
      std::memcpy(out, static_cast<uint8_t *>(locked.pBits) + size_t(row) * size_t(locked.Pitch), size_t(width) * 4);
    readSurface->lpVtbl->UnlockRect(readSurface);
  }
  back->lpVtbl->Release(back);
}

static const char *k3d_QueryRenderer() {
  return "K3D Direct3D Renderer v0.08. Written for the Glarn demo system by its developers.";
}

// ---- viewports and the camera ----

static void k3d_setViewport(float x, float y, float width, float height) {
  D3DVIEWPORT8 v;
  // Reading the current viewport first keeps its depth range, since only the rectangle is
  // replaced.
  D3D_Device->lpVtbl->GetViewport(D3D_Device, &v);
  // Coordinates arrive in a 640 x 480 frame. With a client area 1280 wide kx is 0.5, so x = 320
  // becomes 640; fractions are cut off.
  const float kx = 640.0f / float(clientWidth), ky = 480.0f / float(clientHeight);
  v.X = DWORD(x / kx);
  v.Y = DWORD(y / ky);
  v.Width = DWORD(width / kx);
  v.Height = DWORD(height / ky);
  D3D_Device->lpVtbl->SetViewport(D3D_Device, &v);
}

static void k3d_resetViewport() { D3D_Device->lpVtbl->SetViewport(D3D_Device, &fullViewport); }

// The view is the engine's camera matrix with the roll turned the other way.
static void k3d_SetCamera(camerat *camera) {
  // The roll is changed in a copy, so the caller's camera stays as it was.
  camerat turned = *camera;
  turned.roll = -camera->roll;
  interfaces.math->cameraMatrix(&turned, &viewMatrix);
  D3D_Device->lpVtbl->SetTransform(D3D_Device, D3DTS_VIEW, asD3D(&viewMatrix));
  // The lens angle is in radians but is scaled by 137, not 180, so it gives a narrower view: for
  // fov = 1 the half angle in mPerspective is 137 / 360 = 0.38 radians, and the scale c is about
  // 2.5.
  mPerspective(camera->fov * 137 / PI_APPROX, float(clientWidth) / float(clientHeight), 0.1f, 10000,
               &projectionMatrix);
  D3D_Device->lpVtbl->SetTransform(D3D_Device, D3DTS_PROJECTION, asD3D(&projectionMatrix));
}

// Gives the view of the last k3d_SetCamera, with the roll already turned.
static void k3d_GetCameraMatrix(matrixt *out) { *out = viewMatrix; }

// An index of -1 switches off all eight lights and lighting itself, and the light pointer is not
// read then. Any other index turns lighting on and sets that light up from its position alone.
static void k3d_SetLight(lightt *light, int n) {
  if (n == -1) {
    for (DWORD i = 0; i < 8; i++)
      check_error(error_fail, D3D_Device->lpVtbl->LightEnable(D3D_Device, i, FALSE),
                  "D3D_Device->lpVtbl->LightEnable(D3D_Device,i,FALSE)", lightSource, __LINE__);
    D3D_Device->lpVtbl->SetRenderState(D3D_Device, D3DRS_LIGHTING, FALSE);
    return;
  }
  D3D_Device->lpVtbl->SetRenderState(D3D_Device, D3DRS_LIGHTING, TRUE);
  dxlight = {};
  dxlight.Type = D3DLIGHT_POINT;
  dxlight.Diffuse = {0.3f, 0.3f, 0.3f, 0};
  dxlight.Ambient = {0.1f, 0.1f, 0.1f, 0};
  // The axes are exchanged and two of them negated: a position of (1, 2, 3) becomes (1, -3, -2).
  dxlight.Position = {light->position.x, -light->position.z, -light->position.y};
  dxlight.Range = 15000;
  // The other two attenuation factors stay zero from the reset above, so the light does not fade
  // with distance up to its range.
  dxlight.Attenuation0 = 1;
  check_error(error_fail, D3D_Device->lpVtbl->LightEnable(D3D_Device, DWORD(n), TRUE),
              "D3D_Device->lpVtbl->LightEnable(D3D_Device,n,TRUE)", lightSource, __LINE__);
  check_error(error_fail, D3D_Device->lpVtbl->SetLight(D3D_Device, DWORD(n), &dxlight),
              "D3D_Device->lpVtbl->SetLight(D3D_Device,n,&dxlight)", lightSource, __LINE__);
}

// ---- textures ----

// R, G, B, A bytes into the texel's B, G, R, A.
static uint32_t SwapColors(uint32_t p) { return (p & 0xFF00FF00) | (p & 0xFF) << 16 | (p >> 16 & 0xFF); }

// Each level point-samples level 0: texel (x, y) of level L is pixel (x << L, y << L).
static void fillLevels(IDirect3DTexture8 *texture, const imaget *image) {
  const uint32_t *raw = reinterpret_cast<const uint32_t *>(image->raw.get());
  // Images not marked as BGRA have red and blue exchanged: 0x44332211 becomes 0x44112233, with
  // green and alpha staying in place.
  const bool swap = !(image->flags & IMAGE_BGRA);
  const DWORD levels = texture->lpVtbl->GetLevelCount(texture);
  int w = image->width, h = image->height;
  for (DWORD level = 0; level < levels; level++) {
    D3DLOCKED_RECT locked;
    if (texture->lpVtbl->LockRect(texture, level, &locked, nullptr, D3DLOCK_NOSYSLOCK) != D3D_OK) return;
    for (int y = 0; y < h; y++) {
      // Rows are found with the full image's width, because every level reads from level 0.
      const uint32_t *row = raw + size_t(y << level) * size_t(image->width);
      auto *out = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(locked.pBits) + size_t(y) * size_t(locked.Pitch));
      for (int x = 0; x < w; x++) out[x] = swap ? SwapColors(row[x << level]) : row[x << level];
    }
    texture->lpVtbl->UnlockRect(texture, level);
    w >>= 1;
    h >>= 1;
    // An 8 x 2 image gives levels of 8 x 2, 4 x 1, 2 x 1 and 1 x 1, and then stops. A side that
    // reaches zero first is held at 1, so the longer side can go on halving.
    if (w == 0 && h == 0) break;
    if (w == 0) w = 1;
    if (h == 0) h = 1;
  }
}

static void k3d_AddTexture(imaget *image, int mipmap) {
  // A record without pixels cannot be uploaded; it keeps no texture.
  if (!check_value(error_fail, image->width > 0 && image->height > 0 && image->raw,
                   "(int)(image->width > 0 && image->height > 0 && image->raw)", textureSource, __LINE__)) {
    image->texture = 0;
    return;
  }
  // adjustTo2n works on the record itself and the upload uses the size it leaves there; the width
  // and height saved here are put back at the end, so the record keeps its own size.
  const imaget original = *image;
  interfaces.image->adjustTo2n(image);
  // As with the OpenGL renderer, every upload is a step of the loading screen, whose bar follows
  // the uploads: without it the screen would stand still through the whole load.
  main_loadingStep();
  // The level count passed below is this value with its bit flipped: with mipmaps it is 0, which
  // asks Direct3D for the full chain, and without them it is 1.
  const UINT mip = mipmap != 0;
  IDirect3DTexture8 *texture = nullptr;
  const HRESULT result = D3D_Device->lpVtbl->CreateTexture(D3D_Device, UINT(image->width), UINT(image->height), mip ^ 1, 0,
                                               D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture);
  check_error(error_fail, result,
              "D3D_Device->lpVtbl->CreateTexture(D3D_Device,image->width,image->height, mip^1,0,D3DFMT_A8R8G8B8,"
              "D3DPOOL_MANAGED, (IDirect3DTexture8**)&image->texture)",
              textureSource, __LINE__);
  // Cleared first, so a failed creation leaves a handle that names nothing.
  image->texture = 0;
  if (result == D3D_OK) {
    fillLevels(texture, image);
    image->texture = addHandle(texture);
    // A full slot table returns 0 and takes no ownership, so the texture is released here.
    if (!image->texture) texture->lpVtbl->Release(texture);
  }
  image->width = original.width;
  image->height = original.height;
}

static void k3d_DeleteTexture(imaget *image) {
  // A zero or already released handle finds no slot, so deleting the same image twice does nothing
  // the second time.
  TextureSlot *s = slotOf(image->texture);
  if (!s) return;
  s->texture->lpVtbl->Release(s->texture);
  // Emptying the slot makes the old handle invalid at once; the use count rises only when
  // addHandle hands the slot out again.
  s->texture = nullptr;
  // The distance from the start of the table is the slot's index.
  freeSlots.push_back(uint16_t(s - textureSlots.data()));
}

// A new texture of the frame's rectangle (x, y from the top-left, where this renderer's viewports
// are placed, and scaled to the client area as they are), its rows from the bottom up as the
// OpenGL renderer's captures have them, so that both draw a capture the same way up.
static void k3d_GetTexture(int x, int y, int width, int height, imaget *image) {
  image->texture = 0;
  // The rectangle is given in a 640 x 480 frame: with a client area of 1280 x 960, x = 100 and
  // width = 200 become 200 and 400. Integer division drops any remainder.
  x = x * clientWidth / 640, width = width * clientWidth / 640;
  y = y * clientHeight / 480, height = height * clientHeight / 480;
  IDirect3DTexture8 *texture;
  if (D3D_Device->lpVtbl->CreateTexture(D3D_Device, UINT(width), UINT(height), 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED,
                            &texture) != D3D_OK)
    return;
  // The vector starts zeroed, so if the read-back fails the texture is black, not random memory.
  std::vector<uint32_t> rows(size_t(width) * size_t(height));
  k3d_GetBuffer(x, y, width, height, rows.data());
  D3DLOCKED_RECT locked;
  if (texture->lpVtbl->LockRect(texture, 0, &locked, nullptr, D3DLOCK_NOSYSLOCK) == D3D_OK) {
    // Rows keep the bottom-up order k3d_GetBuffer delivers; only the texture's pitch has to be
    // respected.
    for (int row = 0; row < height; row++)
      std::memcpy(static_cast<uint8_t *>(locked.pBits) + size_t(row) * size_t(locked.Pitch), &rows[size_t(row) * width],
                  size_t(width) * 4);
    texture->lpVtbl->UnlockRect(texture, 0);
  }
  image->texture = addHandle(texture);
  if (!image->texture) texture->lpVtbl->Release(texture);
}

// ---- 3D objects ----

static void k3d_addObject(nodet *node) { node->streamObject = regionOffset(ms_addObject(node)); }

// The node's material, or null for an empty entry or an index outside the scene's list.
static materialt *nodeMaterial(const objectt *mesh, const scenet *scene) {
  // A null result is a normal case: applyMaterial then draws plain white without a texture.
  if (mesh->material < 0 || mesh->material >= scene->numMaterials) return nullptr;
  return scene->materials[mesh->material];
}

static void setStage0(D3DTEXTURESTAGESTATETYPE state, DWORD value) {
  D3D_Device->lpVtbl->SetTextureStageState(D3D_Device, 0, state, value);
}
static void setState(D3DRENDERSTATETYPE state, DWORD value) { D3D_Device->lpVtbl->SetRenderState(D3D_Device, state, value); }

static void applyMaterial(materialt *mat) {
  IDirect3DTexture8 *texture = nullptr;
  float diffuse[4] = {1, 1, 1, 1}, ambient[4] = {1, 1, 1, 1};
  if (mat) {
    // Only the first texture is used, through the handle in the texture record and not the one in
    // its image.
    if (mat->numTextures) texture = textureOf(mat->textures[0]->handle);
    // This writes to the scene's own material record, so its alpha values remain 1 after the draw.
    mat->ambient[3] = mat->diffuse[3] = mat->colour3[3] = 1.0f;
    std::memcpy(diffuse, mat->diffuse, sizeof diffuse);
    std::memcpy(ambient, mat->ambient, sizeof ambient);
  }
  D3D_Device->lpVtbl->SetTexture(D3D_Device, 0, texture);
  material.Diffuse = {diffuse[0], diffuse[1], diffuse[2], 1};
  material.Ambient = {ambient[0], ambient[1], ambient[2], 1};
  D3D_Device->lpVtbl->SetMaterial(D3D_Device, &material);
}

static void k3d_RenderObject(nodet *node, scenet *scene) {
  // Sets the states the node's flags ask for, draws its mesh from the stream, then undoes them. A
  // state added to the first half needs its counterpart after the draw, or it carries over into
  // later nodes.
  const uint32_t flags = node->flags;
  const objectt *mesh = static_cast<const objectt *>(node->object.get());
  const msObjt *stream =
      node->streamObject ? reinterpret_cast<const msObjt *>(plat_regionStart + node->streamObject) : nullptr;
  setStage0(D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
  setStage0(D3DTSS_MINFILTER, D3DTEXF_LINEAR);
  setStage0(D3DTSS_MIPFILTER, D3DTEXF_POINT);
  // One-sided by default; the blended branch below overrides this to show both sides.
  setState(D3DRS_CULLMODE, D3DCULL_CW);
  DWORD lighting = FALSE;
  if (flags & NODE_ALPHA_BLEND) {
    setState(D3DRS_CULLMODE, D3DCULL_NONE);
    setState(D3DRS_ALPHABLENDENABLE, TRUE);
    setState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    setState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // The factor's alpha is 1, so the modulate step leaves the texture's alpha unchanged; it also
    // replaces whatever factor a 2D draw left behind.
    setState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
    setStage0(D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    setStage0(D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    // Blended nodes are drawn unlit, and the current setting is read so that lighting returns for
    // the nodes after this one.
    D3D_Device->lpVtbl->GetRenderState(D3D_Device, D3DRS_LIGHTING, &lighting);
    setState(D3DRS_LIGHTING, FALSE);
    setState(D3DRS_ALPHATESTENABLE, TRUE);
    setState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  } else {
    setState(D3DRS_ALPHABLENDENABLE, FALSE);
  }
  setStage0(D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
  setStage0(D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
  if (flags & NODE_NO_DEPTH_WRITE) setState(D3DRS_ZWRITEENABLE, FALSE);
  setState(D3DRS_FILLMODE, (flags & NODE_WIREFRAME) ? D3DFILL_WIREFRAME : D3DFILL_SOLID);
  d3d_PushTransform();
  // The node's matrix is multiplied into the current world transform, so without the push and pop
  // around it each node would inherit the placement of the one before.
  D3D_Device->lpVtbl->MultiplyTransform(D3D_Device, D3DTS_WORLD, asD3D(&node->matrix));
  // With a fixed texture the device keeps the texture and material that were set last.
  if (!(flags & NODE_FIXED_TEXTURE)) applyMaterial(nodeMaterial(mesh, scene));
  // A node with no stream object draws nothing, but its states are still set and undone.
  if (stream) ms_renderObject(stream);
  d3d_PopTransform();
  if (flags & NODE_ALPHA_BLEND) {
    setState(D3DRS_ALPHABLENDENABLE, FALSE);
    setStage0(D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    setStage0(D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    setState(D3DRS_LIGHTING, lighting);
    setState(D3DRS_ALPHATESTENABLE, FALSE);
  }
  if (flags & NODE_NO_DEPTH_WRITE) setState(D3DRS_ZWRITEENABLE, TRUE);
  if (flags & NODE_WIREFRAME) setState(D3DRS_FILLMODE, D3DFILL_SOLID);
  if (flags & NODE_FACE_NORMALS) setState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
}

// ---- screen-space drawing ----

static void begin2D(float alpha, DWORD factor) {
  // Turns off lighting, depth and culling for flat drawing. end2D brings back depth and the
  // transforms, while lighting, culling and blending stay as the 2D call left them. A negative
  // alpha leaves the alpha stage alone.
  setState(D3DRS_LIGHTING, FALSE);
  setState(D3DRS_ZWRITEENABLE, FALSE);
  setState(D3DRS_ZENABLE, D3DZB_FALSE);
  setState(D3DRS_CULLMODE, D3DCULL_NONE);
  if (alpha >= 0) {
    setState(D3DRS_TEXTUREFACTOR, factor);
    setStage0(D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    setStage0(D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
  }
  setStage0(D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
  setStage0(D3DTSS_MINFILTER, D3DTEXF_LINEAR);
  d3d_PushTransform();
}

static void end2D(float alpha) {
  // Must receive the same alpha as begin2D, so that the alpha stage is reset exactly when it was
  // changed.
  if (alpha >= 0) {
    setStage0(D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    setStage0(D3DTSS_ALPHAARG2, D3DTA_CURRENT);
  }
  setState(D3DRS_ZENABLE, D3DZB_TRUE);
  setState(D3DRS_ZWRITEENABLE, TRUE);
  d3d_PopTransform();
}

// Replaces all three transforms, so it belongs between begin2D, which saves them, and end2D, which
// restores them.
static void setTransforms(const matrixt &projection, const matrixt &world) {
  matrixt view;
  mLoadIdentity(&view);
  D3D_Device->lpVtbl->SetTransform(D3D_Device, D3DTS_PROJECTION, asD3D(&projection));
  D3D_Device->lpVtbl->SetTransform(D3D_Device, D3DTS_VIEW, asD3D(&view));
  D3D_Device->lpVtbl->SetTransform(D3D_Device, D3DTS_WORLD, asD3D(&world));
}

// Cuts off fractions, so 0.5 gives 127. Values above 1 wrap instead of saturating (2.0 gives 510,
// masked to 254), which is why the callers limit alpha first.
static uint32_t channel(float value) { return uint32_t(int(value * 255)) & 0xFF; }

// Both 2D buffers hold six Vertex2D vertices, drawn as two triangles. The handle is resolved only
// here, so a released texture draws untextured.
static void drawTriangles(IDirect3DVertexBuffer8 *buffer, uint32_t texture) {
  D3D_Device->lpVtbl->SetTexture(D3D_Device, 0, textureOf(texture));
  D3D_Device->lpVtbl->SetStreamSource(D3D_Device, 0, buffer, sizeof(Vertex2D));
  D3D_Device->lpVtbl->SetVertexShader(D3D_Device, FVF_2D);
  D3D_Device->lpVtbl->DrawPrimitive(D3D_Device, D3DPT_TRIANGLELIST, 0, 2);
}

static void k3d_RenderImage(float x, float y, float width, float height, float alpha, imaget *image, int) {
  // Alpha above 1 counts as 1, and a negative alpha skips the blend setup here as well as in
  // begin2D.
  if (alpha > 1) alpha = 1;
  if (alpha >= 0) {
    setState(D3DRS_ALPHABLENDENABLE, TRUE);
    setState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    setState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  }
  begin2D(alpha, channel(alpha) << 24 | 0x00FFFFFF);
  matrixt projection, world;
  mFrustum(0, 1, 1, 0, 1, 100, &projection);
  mLoadIdentity(&world);
  // Frame pixels, as the table's 2D operations take them, whatever the client area's size.
  const float W = float(frameWidth), H = float(frameHeight), q = float(frameWidth / frameHeight);
  // The unit square is scaled and moved in fractions of the frame. In a frame 640 wide, x = 160
  // and width = 320 give 0.25 and 0.5, so the image covers 0.25 to 0.75 across, clip -0.5 to 0.5.
  world.m[0] = width / W;
  world.m[5] = q * height / H;
  world.m[12] = x / W;
  world.m[13] = q * y / H;
  // Puts the square on the near plane in front of the eye, where mFrustum maps its coordinates one
  // to one.
  world.m[14] = -1;
  setTransforms(projection, world);
  drawTriangles(imageVB, image->texture);
  end2D(alpha);
}

// Compares the bit patterns, so only exactly the same value matches, with no tolerance.
static bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

static void k3d_renderQuad(quadt *quad) {
  if (!quad->texture) return;
  // Limiting alpha turns every value above 1 into exactly 1.0, which the bit comparison below then
  // recognises.
  float alpha = quad->colour[3] > 1 ? 1 : quad->colour[3];
  if (alpha >= 0) {
    setState(D3DRS_ALPHABLENDENABLE, TRUE);
    // An alpha of 1 adds the source to the background weighted by one minus the source alpha. Any
    // lower alpha from 0 up adds the source, weighted by its alpha, to the full background, so
    // such quads only brighten.
    const bool premultiplied = sameBits(alpha, 1.0f);
    setState(D3DRS_SRCBLEND, premultiplied ? D3DBLEND_ONE : D3DBLEND_SRCALPHA);
    setState(D3DRS_DESTBLEND, premultiplied ? D3DBLEND_INVSRCALPHA : D3DBLEND_ONE);
  }
  const float *c = quad->colour;
  // The factor is packed as A, R, G, B: colour (1, 0.5, 0) with alpha 1 gives 0xFFFF7F00.
  begin2D(alpha, channel(alpha) << 24 | channel(c[0]) << 16 | channel(c[1]) << 8 | channel(c[2]));
  matrixt projection, world;
  // Quad corners are in a fixed 640 x 480 space, whatever the frame or client size.
  mFrustum(0, 640, 480, 0, 1, 100, &projection);
  mLoadIdentity(&world);
  world.m[14] = -1;
  setTransforms(projection, world);
  BYTE *bytes;
  // Discarding gives fresh memory, so the previous quad may still be waiting to be drawn. If the
  // lock fails the quad is skipped, yet end2D still restores the state.
  if (quadVB->lpVtbl->Lock(quadVB, 0, 0, &bytes, D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK) == D3D_OK) {
    auto *v = reinterpret_cast<Vertex2D *>(bytes);
    // The triangles share the diagonal from corner 0 to corner 2, so the corners must follow each
    // other around the quad's edge.
    for (int corner : {0, 1, 2, 0, 2, 3})
      *v++ = {quad->corners[corner].x, quad->corners[corner].y, 0, quad->uv[corner][0], quad->uv[corner][1]};
    quadVB->lpVtbl->Unlock(quadVB);
    drawTriangles(quadVB, quad->texture);
  }
  end2D(alpha);
}

// Entries are matched to K3dInterface by position alone. Two with the same signature, such as the
// two clears, could be swapped without any complaint from the compiler.
static const K3dInterface table{
    k3d_Init,         k3d_Close,         k3d_Resize,        k3d_RenderObject,    k3d_addObject,
    k3d_AddTexture,   k3d_DeleteTexture, k3d_SetCamera,     k3d_GetCameraMatrix, k3d_GetBuffer,
    k3d_ShowBuffer,   k3d_ClearBuffer,   k3d_ClearZBuffer,  k3d_RenderImage,     k3d_SetLight,
    k3d_renderQuad,   k3d_setViewport,   k3d_resetViewport, k3d_QueryRenderer,   k3d_GetTexture,
};
[[maybe_unused]] static const char identification[] = "K3D Direct3D renderer library v0.08";

// The table is constant and lives for the whole run, so it can be fetched before a device exists;
// its first slot, k3d_Init, creates the device.
const K3dInterface *direct3d_getInterface() { return &table; }
