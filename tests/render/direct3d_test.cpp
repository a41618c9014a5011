// The Direct3D 8 renderer on a real display, through its table and the layer beneath it: what the
// device holds after each operation (its state is read back through the layer's own calls, and a
// few device calls are watched through a copy of the device's table), the mesh streams'
// placements and contents, and the pixels the operations leave in the frame. With the environment
// variable GLARN_FRAME=WxH the frame (the client area the renderer sees) is that size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kplash/kplash.h"
#include "render/direct3d/meshstream.h"
#include "render/frame.h"
#include "show/timeline.h"
#include "sound/ssab.h"

using namespace frame;

namespace {

int frameWidth = W, frameHeight = H;

class Direct3D : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (const char *size = std::getenv("GLARN_FRAME")) std::sscanf(size, "%dx%d", &frameWidth, &frameHeight);
    // Mesa gives the name of a deleted OpenGL object to the next one made only when asked to, as
    // other drivers do unasked.
    setenv("force_gl_names_reuse", "true", 0);
    open(16, frameWidth, frameHeight);
  }
  void SetUp() override {
    k3d()->resetViewport();
    k3d()->SetLight(nullptr, -1);
    clear();
  }
};

const IDirect3DDevice8Vtbl *device() { return D3D_Device->lpVtbl; }

// The device's table with some calls replaced while the watch lasts.
struct Watch {
  IDirect3DDevice8Vtbl table = *D3D_Device->lpVtbl;
  const IDirect3DDevice8Vtbl *original = D3D_Device->lpVtbl;
  Watch() { D3D_Device->lpVtbl = &table; }
  ~Watch() { D3D_Device->lpVtbl = original; }
};

// What a watch saw: textures and vertex buffers made, and the state at each draw.
std::vector<IDirect3DTexture8 *> madeTextures;
std::vector<IDirect3DVertexBuffer8 *> madeBuffers;
struct Drawn {
  DWORD render[D3DRS_COUNT];
  DWORD stage0[D3DTSS_COUNT];
  IDirect3DTexture8 *texture;
  D3DMATERIAL8 material;
  D3DMATRIX world;
};
std::vector<Drawn> draws;
const IDirect3DDevice8Vtbl *realCalls;

HRESULT recordTexture(IDirect3DDevice8 *d, UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                      IDirect3DTexture8 **out) {
  HRESULT r = realCalls->CreateTexture(d, w, h, levels, usage, format, pool, out);
  if (r == D3D_OK) madeTextures.push_back(*out);
  return r;
}

HRESULT recordBuffer(IDirect3DDevice8 *d, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                     IDirect3DVertexBuffer8 **out) {
  HRESULT r = realCalls->CreateVertexBuffer(d, length, usage, fvf, pool, out);
  if (r == D3D_OK) madeBuffers.push_back(*out);
  return r;
}

Drawn deviceState() {
  Drawn s{};
  for (DWORD i = 0; i < D3DRS_COUNT; i++) realCalls->GetRenderState(D3D_Device, D3DRENDERSTATETYPE(i), &s.render[i]);
  for (DWORD i = 1; i < D3DTSS_COUNT; i++)
    realCalls->GetTextureStageState(D3D_Device, 0, D3DTEXTURESTAGESTATETYPE(i), &s.stage0[i]);
  realCalls->GetTexture(D3D_Device, 0, &s.texture);
  if (s.texture) s.texture->lpVtbl->Release(s.texture);
  realCalls->GetMaterial(D3D_Device, &s.material);
  realCalls->GetTransform(D3D_Device, D3DTS_WORLD, &s.world);
  return s;
}

HRESULT recordDraw(IDirect3DDevice8 *d, D3DPRIMITIVETYPE type, UINT start, UINT count) {
  draws.push_back(deviceState());
  return realCalls->DrawPrimitive(d, type, start, count);
}

struct Recording : Watch {
  Recording() {
    realCalls = original;
    madeTextures.clear();
    madeBuffers.clear();
    draws.clear();
    table.CreateTexture = recordTexture;
    table.CreateVertexBuffer = recordBuffer;
    table.DrawPrimitive = recordDraw;
  }
};

// The texels of a level, row by row.
std::vector<uint32_t> texels(IDirect3DTexture8 *t, UINT level) {
  D3DSURFACE_DESC desc;
  t->lpVtbl->GetLevelDesc(t, level, &desc);
  D3DLOCKED_RECT locked;
  std::vector<uint32_t> out;
  if (t->lpVtbl->LockRect(t, level, &locked, nullptr, D3DLOCK_READONLY) != D3D_OK) return out;
  for (UINT y = 0; y < desc.Height; y++)
    for (UINT x = 0; x < desc.Width; x++)
      out.push_back(static_cast<uint32_t *>(locked.pBits)[y * UINT(locked.Pitch) / 4 + x]);
  t->lpVtbl->UnlockRect(t, level);
  return out;
}

// The whole frame, and one pixel of it counted from the top-left.
std::vector<uint32_t> wholeFrame() {
  std::vector<uint32_t> pixels(size_t(frameWidth) * size_t(frameHeight));
  k3d()->GetBuffer(0, 0, frameWidth, frameHeight, pixels.data());
  return pixels;
}
Rgba at(const std::vector<uint32_t> &pixels, int x, int y) {
  uint32_t p = pixels[size_t(frameHeight - 1 - y) * size_t(frameWidth) + size_t(x)];
  return {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF), int(p >> 24)};
}

// ---- scene records ----

// A mesh of n separate triangles in the static heap, with vertex normals (0, 0, 1), face normals
// (1, 0, 0) and texture coordinates (u = its vertex index, v = 0.5).
objectt *mesh(int faces) {
  objectt *m = alloc<objectt>();
  *m = {};
  m->numFaces = faces;
  m->numVerts = 3 * faces;
  auto *f = alloc<int32_t[3]>(faces);
  pointt *v = alloc<pointt>(3 * faces), *vn = alloc<pointt>(3 * faces), *fn = alloc<pointt>(faces);
  auto *t = alloc<float[2]>(3 * faces);
  for (int i = 0; i < faces; i++) {
    fn[i] = {1, 0, 0};
    for (int k = 0; k < 3; k++) {
      f[i][k] = 3 * i + k;
      v[3 * i + k] = {float(k == 1), float(k == 2), float(i)};
      vn[3 * i + k] = {0, 0, 1};
      t[3 * i + k][0] = float(3 * i + k);
      t[3 * i + k][1] = 0.5f;
    }
  }
  m->faces = f;
  m->verts = v;
  m->vnormals = vn;
  m->fnormals = fn;
  m->tverts = t;
  return m;
}

nodet *meshNode(objectt *m, uint32_t flags = 0) {
  nodet *n = alloc<nodet>();
  *n = {};
  n->active = 1;
  n->type = NODE_MESH;
  n->flags = flags;
  n->object = m;
  interfaces.math->mLoadIdentity(&n->matrix);
  return n;
}

const msObjt *streamOf(const nodet *n) {
  return n->streamObject ? reinterpret_cast<const msObjt *>(plat_regionStart + n->streamObject) : nullptr;
}

// ---- the device and textures ----

TEST_F(Direct3D, IdentifiesItselfAndOpensAWindowedDeviceOnTheFrame) {
  EXPECT_EQ(std::string(k3d()->QueryRenderer()).rfind("K3D Direct3D Renderer v0.08.", 0), 0u);
  EXPECT_GT(std::strlen(k3d()->QueryRenderer()), 29u);
  IDirect3DSurface8 *back;
  ASSERT_EQ(device()->GetBackBuffer(D3D_Device, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  D3DSURFACE_DESC desc;
  back->lpVtbl->GetDesc(back, &desc);
  back->lpVtbl->Release(back);
  EXPECT_EQ(int(desc.Width), frameWidth);
  EXPECT_EQ(int(desc.Height), frameHeight);
  EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
  unsigned before = plat_framesPresented(interfaces.video->getHWND());
  interfaces.video->showFrame();
  EXPECT_EQ(plat_framesPresented(interfaces.video->getHWND()), before + 1);
}

// Levels point-sample level 0; pixels in R, G, B, A order become A8R8G8B8 texels.
TEST_F(Direct3D, TexturesFillEveryLevelFromLevelZero) {
  Recording watch;
  imaget *row = picture(4, 1, [](int x, int) { return rgba(10 * x + 1, 2, 3, 200); });
  k3d()->AddTexture(row, 1);
  imaget *flat = picture(4, 1, [](int x, int) { return rgba(10 * x + 1, 2, 3, 200); });
  k3d()->AddTexture(flat, 0);
  imaget *video = picture(2, 2, [](int x, int y) { return uint32_t(0xFF000000 | (x + 2 * y) << 8 | 0x30); }, true);
  k3d()->AddTexture(video, 1);
  imaget *odd = picture(300, 200, [](int, int) { return rgba(9, 9, 9); });
  k3d()->AddTexture(odd, 0);
  ASSERT_EQ(madeTextures.size(), 4u);
  IDirect3DTexture8 *chain = madeTextures[0];
  ASSERT_EQ(chain->lpVtbl->GetLevelCount(chain), 3u);
  const uint32_t pixel0 = 0xC8010203, pixel2 = 0xC8150203;  // A 200, R 1 or 21, G 2, B 3
  EXPECT_EQ(texels(chain, 0), (std::vector<uint32_t>{pixel0, 0xC80B0203, pixel2, 0xC81F0203}));
  EXPECT_EQ(texels(chain, 1), (std::vector<uint32_t>{pixel0, pixel2}));
  EXPECT_EQ(texels(chain, 2), (std::vector<uint32_t>{pixel0}));
  EXPECT_EQ(madeTextures[1]->lpVtbl->GetLevelCount(madeTextures[1]), 1u);
  // B, G, R, A pixels go in as they are, on every level.
  EXPECT_EQ(texels(madeTextures[2], 0), (std::vector<uint32_t>{0xFF000030, 0xFF000130, 0xFF000230, 0xFF000330}));
  EXPECT_EQ(texels(madeTextures[2], 1), (std::vector<uint32_t>{0xFF000030}));
  // The record keeps the picture's size; the texture has the resampled one.
  D3DSURFACE_DESC desc;
  madeTextures[3]->lpVtbl->GetLevelDesc(madeTextures[3], 0, &desc);
  EXPECT_EQ(desc.Width, 512u);
  EXPECT_EQ(desc.Height, 256u);
  EXPECT_EQ(odd->width, 300);
  EXPECT_EQ(odd->height, 200);
  // Handles name different textures; a deleted one names none, and deleting it again does nothing.
  EXPECT_NE(row->texture, 0u);
  EXPECT_NE(row->texture, flat->texture);
  for (imaget *image : {row, flat, video, odd}) {
    const uint32_t handle = image->texture;
    k3d()->DeleteTexture(image);
    EXPECT_EQ(image->texture, handle);
    k3d()->DeleteTexture(image);
  }
  EXPECT_EQ(boxes, "");
}

// A movie player that records the lengths it is asked to show the loading bar at.
std::vector<float> barLengths;
designt *loadNamed(const char *name) { return reinterpret_cast<designt *>(const_cast<char *>(name)); }
void prepareNothing(designt *) {}
int showNamed(designt *design, float frame) {
  if (std::string(reinterpret_cast<const char *>(design)) == "loadbar.dzn") barLengths.push_back(frame);
  return 0;
}

// As with the OpenGL renderer, every upload is a step of the loading screen: it presents a
// loading frame whose bar has grown by one upload, and the last frame shows the bar full.
TEST_F(Direct3D, EveryUploadIsAStepOfTheLoadingScreen) {
  const KplashInterface player{showNamed, prepareNothing, loadNamed};
  const KplashInterface *kept = std::exchange(interfaces.kplash, &player);
  barLengths.clear();
  main_initLoading();
  const unsigned before = plat_framesPresented(interfaces.video->getHWND());
  for (int i = 0; i < 3; i++) solid(rgba(1, 2, 3));
  const unsigned presented = plat_framesPresented(interfaces.video->getHWND()) - before;
  main_freeLoading();
  interfaces.kplash = kept;
  EXPECT_EQ(presented, 3u);
  ASSERT_EQ(barLengths.size(), 4u);
  EXPECT_GT(barLengths[0], 0.0f);
  EXPECT_LT(barLengths[0], barLengths[1]);
  EXPECT_LT(barLengths[1], barLengths[2]);
  EXPECT_EQ(barLengths[3], 100.0f);
}

// ---- viewports, the camera and lights ----

TEST_F(Direct3D, ViewportsArePlacedAtTheirCornerAndScaledToTheClientArea) {
  const DWORD k = DWORD(frameWidth / W);  // 1 on a 640 x 480 client area, 2 on 1280 x 960
  k3d()->setViewport(320, 240, 256, 256);
  D3DVIEWPORT8 v;
  device()->GetViewport(D3D_Device, &v);
  EXPECT_EQ(v.X, 320 * k);
  EXPECT_EQ(v.Y, 240 * k);
  EXPECT_EQ(v.Width, 256 * k);
  EXPECT_EQ(v.Height, 256 * k);
  EXPECT_EQ(v.MinZ, 0.0f);
  EXPECT_EQ(v.MaxZ, 1.0f);
  // Drawing keeps to it: an image over the whole frame lights only the viewport's pixels.
  k3d()->setViewport(0, 0, 256, 256);
  k3d()->RenderImage(0, 0, W, H, -1, solid(rgba(255, 255, 255)), 1);
  const std::vector<uint32_t> pixels = wholeFrame();
  EXPECT_EQ(at(pixels, int(10 * k), int(10 * k)).r, 255);
  EXPECT_EQ(at(pixels, int(250 * k), int(250 * k)).r, 255);
  EXPECT_EQ(at(pixels, int(260 * k), int(10 * k)).r, 0);
  EXPECT_EQ(at(pixels, int(10 * k), int(260 * k)).r, 0);
  k3d()->resetViewport();
  device()->GetViewport(D3D_Device, &v);
  EXPECT_EQ(int(v.Width), frameWidth);
  EXPECT_EQ(int(v.Height), frameHeight);
}

TEST_F(Direct3D, LightsArePointLightsAtTheirMappedPositionAndAllGoOffTogether) {
  lightt light{};
  light.position = {1, 2, 3};
  k3d()->SetLight(&light, 2);
  D3DLIGHT8 l;
  ASSERT_EQ(device()->GetLight(D3D_Device, 2, &l), D3D_OK);
  EXPECT_EQ(l.Type, D3DLIGHT_POINT);
  EXPECT_EQ(l.Position.x, 1.0f);
  EXPECT_EQ(l.Position.y, -3.0f);
  EXPECT_EQ(l.Position.z, -2.0f);
  EXPECT_EQ(l.Diffuse.r, 0.3f);
  EXPECT_EQ(l.Ambient.g, 0.1f);
  EXPECT_EQ(l.Range, 15000.0f);
  EXPECT_EQ(l.Attenuation0, 1.0f);
  BOOL on;
  device()->GetLightEnable(D3D_Device, 2, &on);
  EXPECT_TRUE(on);
  DWORD lighting;
  device()->GetRenderState(D3D_Device, D3DRS_LIGHTING, &lighting);
  EXPECT_TRUE(lighting);
  k3d()->SetLight(nullptr, -1);
  for (DWORD i = 0; i < 8; i++) {
    device()->GetLightEnable(D3D_Device, i, &on);
    EXPECT_FALSE(on) << i;
  }
  device()->GetRenderState(D3D_Device, D3DRS_LIGHTING, &lighting);
  EXPECT_FALSE(lighting);
  EXPECT_EQ(boxes, "");
}

TEST_F(Direct3D, TheCameraGivesTheEnginesViewAndADepthRangeOfZeroToOne) {
  camerat camera{0, {3, -10, 2}, {0, 0, 1}, 0.3f, 0.8f};
  k3d()->SetCamera(&camera);
  matrixt view, expected;
  k3d()->GetCameraMatrix(&view);
  camerat turned = camera;
  turned.roll = -camera.roll;
  interfaces.math->cameraMatrix(&turned, &expected);
  for (int i = 0; i < 16; i++) EXPECT_FLOAT_EQ(view.m[i], expected.m[i]) << i;
  D3DMATRIX projection;
  device()->GetTransform(D3D_Device, D3DTS_PROJECTION, &projection);
  // A point on the near plane goes to depth 0, one on the far plane to depth 1 (z / w).
  for (float distance : {0.1f, 10000.0f}) {
    const float z = -distance * projection.m[10] + projection.m[14], w = -distance * projection.m[11];
    EXPECT_NEAR(z / w, distance < 1 ? 0 : 1, 1e-4) << distance;
  }
  EXPECT_NEAR(projection.m[5], 1 / std::tan(0.8 * 137 / 3.14152692 / 2 * 3.14152692 / 180), 1e-4);
  EXPECT_NEAR(projection.m[0] * frameWidth / frameHeight, projection.m[5], 1e-4);
}

// ---- 2D operations ----

TEST_F(Direct3D, AQuadWithoutATextureDrawsNothingAndChangesNoState) {
  realCalls = device();
  k3d()->RenderImage(0, 0, W, H, 0.5f, solid(rgba(40, 80, 120)), 1);
  const Drawn before = deviceState();
  const std::vector<uint32_t> frameBefore = wholeFrame();
  quadt quad{};
  quad.corners[1] = {640, 0, 0};
  quad.corners[2] = {640, 480, 0};
  quad.corners[3] = {0, 480, 0};
  quad.colour[0] = quad.colour[1] = quad.colour[2] = quad.colour[3] = 1;
  k3d()->renderQuad(&quad);
  const Drawn after = deviceState();
  EXPECT_EQ(std::memcmp(before.render, after.render, sizeof before.render), 0);
  EXPECT_EQ(std::memcmp(before.stage0, after.stage0, sizeof before.stage0), 0);
  EXPECT_EQ(before.texture, after.texture);
  EXPECT_EQ(std::memcmp(&before.world, &after.world, sizeof before.world), 0);
  EXPECT_EQ(wholeFrame(), frameBefore);
}

// Rows of a four-row picture: red on top (v = 0), then green, blue, white.
uint32_t rowColour(int, int y) {
  static const uint32_t rows[4] = {rgba(255, 0, 0), rgba(0, 255, 0), rgba(0, 0, 255), rgba(255, 255, 255)};
  return rows[y];
}

TEST_F(Direct3D, ImagesAndQuadsLandOnTheirPixelsAndBlendByTheirAlpha) {
  imaget *image = picture(4, 4, rowColour);
  k3d()->AddTexture(image, 0);
  for (D3DTEXTURESTAGESTATETYPE s : {D3DTSS_ADDRESSU, D3DTSS_ADDRESSV})
    device()->SetTextureStageState(D3D_Device, 0, s, D3DTADDRESS_WRAP);
  k3d()->RenderImage(0, 0, W, H, -1, image, 1);
  std::vector<uint32_t> pixels = wholeFrame();
  const int kx = frameWidth / W, ky = frameHeight / H;
  EXPECT_TRUE(near(at(pixels, 80 * kx, 60 * ky), {255, 0, 0, 0}));
  EXPECT_TRUE(near(at(pixels, 320 * kx, 180 * ky), {0, 255, 0, 0}));
  EXPECT_TRUE(near(at(pixels, 80 * kx, 300 * ky), {0, 0, 255, 0}));
  EXPECT_TRUE(near(at(pixels, 560 * kx, 420 * ky), {255, 255, 255, 0}));
  // Pixel centres lie on whole coordinates: the top-left pixel's centre is the texture's corner,
  // where wrapped addressing meets the white bottom row halfway; the last pixel is covered.
  // Pixel centres lie on whole coordinates: the corner pixels' centres are the texture's corners,
  // where wrapped addressing meets the opposite rows and columns halfway; every edge pixel is
  // covered.
  for (auto [x, y] : {std::pair{0, 0}, {frameWidth - 1, frameHeight - 1}, {0, frameHeight - 1}, {frameWidth - 1, 0}})
    EXPECT_TRUE(near(at(pixels, x, y), {255, 128, 128, 0}, 4)) << x << ", " << y;

  struct Case {
    float alpha;
    Rgba expected;  // a (200, 100, 0) image over a (0, 100, 200) frame
  } cases[] = {
      {-0.5f, {200, 100, 0, 0}},  // opaque
      {0.0f, {0, 100, 200, 0}},   // nothing visible
      {0.5f, {100, 100, 100, 0}}, // source alpha over the frame, whatever the mode
      {2.0f, {200, 100, 0, 0}},   // counts as 1
  };
  imaget *back = solid(rgba(0, 100, 200));
  imaget *front = solid(rgba(200, 100, 0));
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "alpha " << c.alpha);
    clear();
    device()->SetRenderState(D3D_Device, D3DRS_ALPHABLENDENABLE, FALSE);
    k3d()->RenderImage(0, 0, W, H, -1, back, 1);
    k3d()->RenderImage(0, 0, W, H, c.alpha, front, 0);
    EXPECT_TRUE(near(at(wholeFrame(), 320 * kx, 240 * ky), c.expected, 2));
  }
  // Quads: alpha exactly 1 is premultiplied colour over the frame, another alpha adds.
  struct QuadCase {
    float alpha;
    Rgba expected;
  } quads[] = {{1.0f, {200, 100, 0, 0}}, {0.5f, {100, 150, 200, 0}}};
  for (const QuadCase &c : quads) {
    SCOPED_TRACE(testing::Message() << "quad alpha " << c.alpha);
    clear();
    device()->SetRenderState(D3D_Device, D3DRS_ALPHABLENDENABLE, FALSE);
    k3d()->RenderImage(0, 0, W, H, -1, back, 1);
    quadt quad{};
    quad.corners[0] = {100, 100, 0};
    quad.corners[1] = {300, 100, 0};
    quad.corners[2] = {300, 200, 0};
    quad.corners[3] = {100, 200, 0};
    quad.texture = front->texture;
    quad.colour[0] = quad.colour[1] = quad.colour[2] = 1;
    quad.colour[3] = c.alpha;
    k3d()->renderQuad(&quad);
    pixels = wholeFrame();
    EXPECT_TRUE(near(at(pixels, 200 * kx, 150 * ky), c.expected, 2));
    EXPECT_TRUE(near(at(pixels, 99 * kx, 150 * ky), {0, 100, 200, 0}, 2));
    EXPECT_TRUE(near(at(pixels, 200 * kx, 201 * ky), {0, 100, 200, 0}, 2));
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A capture is a texture of the viewport's corner, its rows from the bottom up.
TEST_F(Direct3D, CapturesTheFramesCornerAsATexture) {
  imaget *image = picture(4, 4, rowColour);
  k3d()->AddTexture(image, 0);
  k3d()->setViewport(0, 0, 256, 256);
  k3d()->RenderImage(0, 0, W, H, -1, image, 1);
  imaget capture{};
  k3d()->GetTexture(0, 0, 256, 256, &capture);
  ASSERT_NE(capture.texture, 0u);
  k3d()->resetViewport();
  clear();
  k3d()->RenderImage(0, 0, W, H, -1, &capture, 1);
  const std::vector<uint32_t> pixels = wholeFrame();
  const int kx = frameWidth / W, ky = frameHeight / H;
  EXPECT_TRUE(near(at(pixels, 320 * kx, 60 * ky), {255, 255, 255, 0}));  // the corner's bottom row on top
  EXPECT_TRUE(near(at(pixels, 320 * kx, 420 * ky), {255, 0, 0, 0}));
  k3d()->DeleteTexture(&capture);
}

// ---- 3D objects and the mesh streams ----

// Face after face, first fit: a buffer takes a mesh while it has more room than the mesh's
// vertices, else the next buffer does, else a new one.
TEST_F(Direct3D, MeshStreamsPlaceMeshesOneAfterAnother) {
  Recording watch;
  nodet *hundred = meshNode(mesh(100)), *fifty = meshNode(mesh(50), NODE_FACE_NORMALS);
  nodet *large = meshNode(mesh(5461)), *filler = meshNode(mesh(5311)), *last = meshNode(mesh(1));
  nodet *none = meshNode(nullptr);
  for (nodet *n : {hundred, fifty, large, filler, last, none}) k3d()->addObject(n);
  struct Case {
    const nodet *node;
    int buffer, start, vertices;
  } cases[] = {
      {hundred, 0, 0, 300},  {fifty, 0, 300, 150},  {large, 1, 0, 16383},  // 16384 - 450 is not more
      {filler, 0, 450, 15933},  // leaves buffer 0 with room for one vertex, buffer 1 too
      {last, 2, 0, 3},
  };
  for (const Case &c : cases) {
    const msObjt *o = streamOf(c.node);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->VBnum, c.buffer);
    EXPECT_EQ(o->vertStart, c.start);
    EXPECT_EQ(o->numVerts, c.vertices);
    EXPECT_EQ(o->flags & MS_TRIANGLE_LIST, MS_TRIANGLE_LIST);
  }
  EXPECT_EQ(streamOf(fifty)->flags, MS_TRIANGLE_LIST | MS_FACE_NORMALS);
  EXPECT_EQ(streamOf(none), nullptr);
  ASSERT_EQ(madeBuffers.size(), 3u);
  D3DVERTEXBUFFER_DESC desc;
  madeBuffers[0]->lpVtbl->GetDesc(madeBuffers[0], &desc);
  EXPECT_EQ(desc.Size, 655360u);
  EXPECT_EQ(desc.FVF, 0x212u);
  // Contents: position, the vertex normal or, with face normals, the face's, texture coordinates.
  BYTE *bytes;
  ASSERT_EQ(madeBuffers[0]->lpVtbl->Lock(madeBuffers[0], 0, 0, &bytes, 0), D3D_OK);
  const auto *v = reinterpret_cast<const VERTEX_W_2TEXTUREt *>(bytes);
  EXPECT_EQ(v[4].x, 1.0f);  // face 1, corner 1
  EXPECT_EQ(v[4].z, 1.0f);
  EXPECT_EQ(v[4].nz, 1.0f);
  EXPECT_EQ(v[4].u, 4.0f);
  EXPECT_EQ(v[4].v, 0.5f);
  EXPECT_EQ(v[300 + 5].nx, 1.0f);  // the fifty's face 1, corner 2
  EXPECT_EQ(v[300 + 5].nz, 0.0f);
  EXPECT_EQ(v[300 + 5].y, 1.0f);
  madeBuffers[0]->lpVtbl->Unlock(madeBuffers[0]);
  EXPECT_EQ(boxes, "");
}

TEST_F(Direct3D, ObjectsDrawWithTheStatesTheirFlagsAsk) {
  materialt *mat = alloc<materialt>();
  *mat = {};
  const float diffuse[4] = {0.5f, 0.25f, 1, 0.2f}, ambient[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  std::memcpy(mat->diffuse, diffuse, sizeof diffuse);
  std::memcpy(mat->ambient, ambient, sizeof ambient);
  imaget *wood = solid(rgba(120, 80, 40));
  texturet *map = alloc<texturet>();
  *map = {};
  map->handle = wood->texture;
  auto *maps = alloc<ptr32<texturet>>(1);
  maps[0] = map;
  mat->textures = maps;
  mat->numTextures = 1;
  scenet *scene = alloc<scenet>();
  *scene = {};
  auto *materials = alloc<ptr32<materialt>>(2);
  materials[0] = mat;
  materials[1] = nullptr;
  scene->materials = materials;
  scene->numMaterials = 2;
  camerat camera{0, {0, -10, 0}, {0, 0, 0}, 0, 0.8f};
  lightt light{};
  light.position = {0, -5, 5};

  struct Case {
    uint32_t flags;
    int material;
    std::function<void(const Drawn &)> check;
  } cases[] = {
      {0, 0,
       [](const Drawn &d) {
         EXPECT_EQ(d.render[D3DRS_CULLMODE], D3DCULL_CW);
         EXPECT_FALSE(d.render[D3DRS_ALPHABLENDENABLE]);
         EXPECT_TRUE(d.render[D3DRS_LIGHTING]);
         EXPECT_EQ(d.render[D3DRS_FILLMODE], D3DFILL_SOLID);
         EXPECT_EQ(d.stage0[D3DTSS_ADDRESSU], D3DTADDRESS_CLAMP);
         EXPECT_EQ(d.stage0[D3DTSS_MIPFILTER], D3DTEXF_POINT);
         EXPECT_EQ(d.material.Diffuse.g, 0.25f);
         EXPECT_EQ(d.material.Diffuse.a, 1.0f);
         EXPECT_EQ(d.material.Ambient.b, 0.3f);
         EXPECT_NE(d.texture, nullptr);
         EXPECT_EQ(d.world.m[12], 2.0f);  // the node's matrix
       }},
      {NODE_ALPHA_BLEND, 0,
       [](const Drawn &d) {
         EXPECT_EQ(d.render[D3DRS_CULLMODE], D3DCULL_NONE);
         EXPECT_TRUE(d.render[D3DRS_ALPHABLENDENABLE]);
         EXPECT_EQ(d.render[D3DRS_SRCBLEND], D3DBLEND_SRCALPHA);
         EXPECT_EQ(d.render[D3DRS_DESTBLEND], D3DBLEND_INVSRCALPHA);
         EXPECT_FALSE(d.render[D3DRS_LIGHTING]);
         EXPECT_TRUE(d.render[D3DRS_ALPHATESTENABLE]);
         EXPECT_EQ(d.render[D3DRS_ALPHAFUNC], D3DCMP_GREATER);
         EXPECT_EQ(d.render[D3DRS_TEXTUREFACTOR], 0xFFFFFFFFu);
         EXPECT_EQ(d.stage0[D3DTSS_ALPHAOP], D3DTOP_MODULATE);
         EXPECT_EQ(d.stage0[D3DTSS_ALPHAARG2], D3DTA_TFACTOR);
       }},
      {NODE_WIREFRAME | NODE_NO_DEPTH_WRITE, 0,
       [](const Drawn &d) {
         EXPECT_EQ(d.render[D3DRS_FILLMODE], D3DFILL_WIREFRAME);
         EXPECT_FALSE(d.render[D3DRS_ZWRITEENABLE]);
       }},
      {0, 1,  // an empty material entry: untextured white
       [](const Drawn &d) {
         EXPECT_EQ(d.texture, nullptr);
         EXPECT_EQ(d.material.Diffuse.r + d.material.Diffuse.g + d.material.Diffuse.b, 3.0f);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags << " material " << c.material);
    objectt *m = mesh(2);
    m->material = c.material;
    nodet *node = meshNode(m, c.flags);
    node->matrix.m[12] = 2;
    k3d()->addObject(node);
    clear();
    k3d()->SetCamera(&camera);
    k3d()->SetLight(&light, 0);
    {
      Recording watch;
      k3d()->RenderObject(node, scene);
      ASSERT_EQ(draws.size(), 1u);
      c.check(draws[0]);
    }
    // Afterwards the device is as before the flags: blending, alpha test, fill, depth writes, lighting.
    realCalls = device();
    const Drawn after = deviceState();
    EXPECT_FALSE(after.render[D3DRS_ALPHABLENDENABLE]);
    EXPECT_FALSE(after.render[D3DRS_ALPHATESTENABLE]);
    EXPECT_EQ(after.render[D3DRS_FILLMODE], D3DFILL_SOLID);
    EXPECT_TRUE(after.render[D3DRS_ZWRITEENABLE]);
    EXPECT_TRUE(after.render[D3DRS_LIGHTING]);
    EXPECT_EQ(after.stage0[D3DTSS_ALPHAOP], D3DTOP_SELECTARG1);
    EXPECT_EQ(after.stage0[D3DTSS_ALPHAARG2], D3DTA_CURRENT);
    EXPECT_EQ(after.world.m[12], 0.0f);
  }
  EXPECT_EQ(mat->diffuse[3], 1.0f);  // the record's alphas are set to 1
  EXPECT_EQ(mat->ambient[3], 1.0f);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  EXPECT_EQ(boxes, "");
}

// ---- the layer's draws over other code's ----

// A texture of one texel, made and filled through the layer's own calls.
IDirect3DTexture8 *texelTexture(D3DCOLOR colour) {
  IDirect3DTexture8 *t = nullptr;
  EXPECT_EQ(device()->CreateTexture(D3D_Device, 1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
  D3DLOCKED_RECT locked;
  t->lpVtbl->LockRect(t, 0, &locked, nullptr, 0);
  *static_cast<uint32_t *>(locked.pBits) = colour;
  t->lpVtbl->UnlockRect(t, 0);
  return t;
}

// The device's render states, the states and textures of its first two stages and its
// transforms, given back when a test that draws with the device's own calls ends.
struct KeptState {
  static constexpr D3DTRANSFORMSTATETYPE transforms[3] = {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION};
  DWORD render[D3DRS_COUNT];
  DWORD stages[2][D3DTSS_COUNT];
  IDirect3DTexture8 *textures[2];
  D3DMATRIX matrices[3];
  KeptState() {
    for (DWORD i = 0; i < D3DRS_COUNT; i++) device()->GetRenderState(D3D_Device, D3DRENDERSTATETYPE(i), &render[i]);
    for (DWORD s = 0; s < 2; s++) {
      for (DWORD i = 1; i < D3DTSS_COUNT; i++)
        device()->GetTextureStageState(D3D_Device, s, D3DTEXTURESTAGESTATETYPE(i), &stages[s][i]);
      device()->GetTexture(D3D_Device, s, &textures[s]);
    }
    for (int i = 0; i < 3; i++) device()->GetTransform(D3D_Device, transforms[i], &matrices[i]);
  }
  ~KeptState() {
    for (DWORD i = 0; i < D3DRS_COUNT; i++) device()->SetRenderState(D3D_Device, D3DRENDERSTATETYPE(i), render[i]);
    for (DWORD s = 0; s < 2; s++) {
      for (DWORD i = 1; i < D3DTSS_COUNT; i++)
        device()->SetTextureStageState(D3D_Device, s, D3DTEXTURESTAGESTATETYPE(i), stages[s][i]);
      device()->SetTexture(D3D_Device, s, textures[s]);
      if (textures[s]) textures[s]->lpVtbl->Release(textures[s]);
    }
    for (int i = 0; i < 3; i++) device()->SetTransform(D3D_Device, transforms[i], &matrices[i]);
  }
};

// The layer hands OpenGL only what changed since its last draw for most of its state, and must
// still draw what its state says: after other code has bound a texture of its own on the active
// unit, and after a texture on a later stage was released and its OpenGL name went to the next
// texture made.
TEST_F(Direct3D, DrawsTakeTheStagesTexturesAfterOtherCodesBindingsAndReleasedTextures) {
  const KeptState kept;
  const D3DMATRIX identity{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  for (D3DTRANSFORMSTATETYPE t : KeptState::transforms) device()->SetTransform(D3D_Device, t, &identity);
  device()->SetRenderState(D3D_Device, D3DRS_LIGHTING, FALSE);
  device()->SetRenderState(D3D_Device, D3DRS_ZENABLE, D3DZB_FALSE);
  device()->SetRenderState(D3D_Device, D3DRS_CULLMODE, D3DCULL_NONE);
  device()->SetRenderState(D3D_Device, D3DRS_ALPHABLENDENABLE, FALSE);
  device()->SetRenderState(D3D_Device, D3DRS_ALPHATESTENABLE, FALSE);
  device()->SetRenderState(D3D_Device, D3DRS_FILLMODE, D3DFILL_SOLID);
  for (DWORD s = 0; s < 2; s++) {
    device()->SetTextureStageState(D3D_Device, s, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device()->SetTextureStageState(D3D_Device, s, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device()->SetTextureStageState(D3D_Device, s, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device()->SetTextureStageState(D3D_Device, s, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    device()->SetTextureStageState(D3D_Device, s, D3DTSS_TEXCOORDINDEX, 0);
  }
  // The second stage samples as the first does, so that a texture on both is given one way.
  for (D3DTEXTURESTAGESTATETYPE state : {D3DTSS_MAGFILTER, D3DTSS_MINFILTER, D3DTSS_MIPFILTER, D3DTSS_ADDRESSU,
                                         D3DTSS_ADDRESSV}) {
    DWORD value;
    device()->GetTextureStageState(D3D_Device, 0, state, &value);
    device()->SetTextureStageState(D3D_Device, 1, state, value);
  }
  // The whole frame in clip space, two triangles of position and coordinates.
  struct Vertex {
    float x, y, z, u, v;
  };
  const Vertex corners[6] = {{-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}, {1, 1, 0.5f, 1, 0},
                             {-1, -1, 0.5f, 0, 1}, {1, 1, 0.5f, 1, 0},  {-1, 1, 0.5f, 0, 0}};
  IDirect3DVertexBuffer8 *buffer = nullptr;
  ASSERT_EQ(device()->CreateVertexBuffer(D3D_Device, sizeof corners, D3DUSAGE_WRITEONLY, D3DFVF_XYZ | D3DFVF_TEX1,
                                         D3DPOOL_MANAGED, &buffer),
            D3D_OK);
  BYTE *bytes;
  buffer->lpVtbl->Lock(buffer, 0, 0, &bytes, 0);
  std::memcpy(bytes, corners, sizeof corners);
  buffer->lpVtbl->Unlock(buffer);
  const auto draw = [&] {
    device()->SetStreamSource(D3D_Device, 0, buffer, sizeof(Vertex));
    device()->SetVertexShader(D3D_Device, D3DFVF_XYZ | D3DFVF_TEX1);
    EXPECT_EQ(device()->DrawPrimitive(D3D_Device, D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
    return pixel(W / 2, H / 2);
  };
  IDirect3DTexture8 *red = texelTexture(0xFFFF0000), *green = texelTexture(0xFF00FF00);

  // The first stage's texture, drawn again after other code bound its own on the active unit.
  device()->SetTextureStageState(D3D_Device, 1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  device()->SetTexture(D3D_Device, 0, red);
  EXPECT_TRUE(near(draw(), {255, 0, 0, 255}));
  GLuint other;
  glGenTextures(1, &other);
  glBindTexture(GL_TEXTURE_2D, other);
  EXPECT_TRUE(near(draw(), {255, 0, 0, 255}));
  glDeleteTextures(1, &other);

  // The second stage's texture over the first stage's texture factor, chosen afresh; then
  // released, its name going to the next texture made, which both stages take (the first for its
  // sampling alone).
  device()->SetRenderState(D3D_Device, D3DRS_TEXTUREFACTOR, 0xFFFFFF00);
  device()->SetTextureStageState(D3D_Device, 0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
  EXPECT_TRUE(near(draw(), {255, 255, 0, 255}));
  device()->SetTextureStageState(D3D_Device, 1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device()->SetTexture(D3D_Device, 1, red);
  EXPECT_TRUE(near(draw(), {255, 0, 0, 255}));
  device()->SetTexture(D3D_Device, 1, green);
  EXPECT_TRUE(near(draw(), {0, 255, 0, 255}));
  device()->SetTexture(D3D_Device, 1, nullptr);
  green->lpVtbl->Release(green);
  IDirect3DTexture8 *blue = texelTexture(0xFF0000FF);
  device()->SetTexture(D3D_Device, 0, blue);
  device()->SetTexture(D3D_Device, 1, blue);
  EXPECT_TRUE(near(draw(), {0, 0, 255, 255}));

  for (DWORD s = 0; s < 2; s++) device()->SetTexture(D3D_Device, s, nullptr);
  device()->SetStreamSource(D3D_Device, 0, nullptr, 0);
  red->lpVtbl->Release(red);
  blue->lpVtbl->Release(blue);
  buffer->lpVtbl->Release(buffer);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// ---- what ends the run ----

void fatalBoxesOnStderr() {
  interfaces.ssab = ssab_getInterface();  // shut down by the fatal box
  plat_setMessageBoxHook(nullptr);
  setenv("GLARN_MESSAGEBOX", "stderr", 1);
}

TEST_F(Direct3D, AMeshTooLargeForAFreshBufferEndsTheRunWithItsSize) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  nodet *node = meshNode(mesh(5462));
  node->name = [] {
    char *name = alloc<char>(5);
    std::strcpy(name, "huge");
    return name;
  }();
  EXPECT_EXIT((fatalBoxesOnStderr(), k3d()->addObject(node)), testing::ExitedWithCode(255),
              "fatal error!.*Mesh \"huge\" has 16386 vertices; a vertex buffer holds at most 16383!");
}

TEST_F(Direct3D, TheHundredAndFirstVertexBufferEndsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  objectt *full = mesh(5461);
  EXPECT_EXIT(
      {
        fatalBoxesOnStderr();
        for (int i = 0; i <= MS_BUFFERS; i++) k3d()->addObject(meshNode(full));
      },
      testing::ExitedWithCode(255), "fatal error!.*VertexBuffer overrun!");
}

}  // namespace
