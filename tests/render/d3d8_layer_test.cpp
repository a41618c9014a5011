// The Direct3D 8 layer without a window: a device made for no window keeps state and resources as
// any other and refuses only what draws, so its semantics are checked here through its own calls:
// the texture levels and pitches, locks, the state tables and their defaults, the matrix
// conventions, the vertex strides, references and the objects left alive.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/d3d8/d3d8.h"

namespace {

// Owns the Direct3D object and the windowless device that a test works on, and releases both when
// the test's scope ends. The interfaces are C-style function tables, so each call goes through
// `v()` and passes `d` again as its first argument.
struct Device {
  IDirect3D8 *d3d = Direct3DCreate8(D3D_SDK_VERSION);
  IDirect3DDevice8 *d = nullptr;
  // A size must be given because the window is null and there is nothing else to take it from. The
  // default width and height differ, so a mix-up of the two would show in the viewport and back
  // buffer checks.
  explicit Device(UINT width = 64, UINT height = 32) {
    D3DPRESENT_PARAMETERS p{};
    p.BackBufferWidth = width;
    p.BackBufferHeight = height;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.Windowed = TRUE;
    p.EnableAutoDepthStencil = TRUE;
    p.AutoDepthStencilFormat = D3DFMT_D24S8;
    // EXPECT and not ASSERT: a fatal assertion returns from its function, which a constructor does
    // not allow. On failure the test is marked failed and runs on.
    EXPECT_EQ(d3d->lpVtbl->CreateDevice(d3d, D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                                        D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &d),
              D3D_OK);
  }
  ~Device() {
    // The device goes before the object that made it. `d` is still null if creation failed.
    if (d) d->lpVtbl->Release(d);
    d3d->lpVtbl->Release(d3d);
  }
  IDirect3DDevice8 *operator->() const { return d; }
  const IDirect3DDevice8Vtbl *v() const { return d->lpVtbl; }
};

TEST(Direct3DLayer, GivesItsObjectOnlyForItsVersionAndRefusesDevicesItCannotMake) {
  EXPECT_EQ(Direct3DCreate8(120), nullptr);
  IDirect3D8 *d3d = Direct3DCreate8(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  // Starts null and is passed to all four refused calls below, so the check after them shows that
  // none of them wrote a device.
  IDirect3DDevice8 *d = nullptr;
  D3DPRESENT_PARAMETERS p{};
  p.SwapEffect = D3DSWAPEFFECT_DISCARD;
  p.Windowed = TRUE;
  // No window and no size: nothing to take the back buffer's size from.
  EXPECT_EQ(d3d->lpVtbl->CreateDevice(d3d, 0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &d),
            D3DERR_INVALIDCALL);
  // With a size given, each refusal that follows has one cause of its own: the software device
  // type, then no vertex processing flag, then an adapter other than the first.
  p.BackBufferWidth = p.BackBufferHeight = 16;
  EXPECT_EQ(d3d->lpVtbl->CreateDevice(d3d, 0, D3DDEVTYPE_SW, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &d),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d->lpVtbl->CreateDevice(d3d, 0, D3DDEVTYPE_HAL, nullptr, 0, &p, &d), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d->lpVtbl->CreateDevice(d3d, 1, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &d),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(d, nullptr);
  // Software vertex processing on the HAL device type is accepted; it is the software device type
  // that was refused above.
  EXPECT_EQ(d3d->lpVtbl->CreateDevice(d3d, 0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &d),
            D3D_OK);
  d->lpVtbl->Release(d);
  d3d->lpVtbl->Release(d3d);
}

// Levels of a texture: each half the last, a dimension that reaches 1 staying 1, rows of each
// level on 16-byte boundaries.
TEST(Direct3DLayer, TextureLevelsHalveDownToOneByOneWithAlignedPitches) {
  Device dev;
  // `levels` is what is asked for, 0 meaning the whole chain down to 1 x 1. `sizes` and `pitches`
  // are parallel, one entry for each level expected. A pitch is width times bytes per texel,
  // rounded up to 16: at width 150 with 4 bytes, 600 becomes 608; at width 5 with 2 bytes, 10
  // becomes 16.
  struct Case {
    UINT width, height, levels;
    D3DFORMAT format;
    std::vector<std::pair<UINT, UINT>> sizes;
    std::vector<int> pitches;
  } cases[] = {
      {4, 1, 0, D3DFMT_A8R8G8B8, {{4, 1}, {2, 1}, {1, 1}}, {16, 16, 16}},
      {256, 64, 0, D3DFMT_A8R8G8B8,
       {{256, 64}, {128, 32}, {64, 16}, {32, 8}, {16, 4}, {8, 2}, {4, 1}, {2, 1}, {1, 1}},
       {1024, 512, 256, 128, 64, 32, 16, 16, 16}},
      {300, 200, 3, D3DFMT_A8R8G8B8, {{300, 200}, {150, 100}, {75, 50}}, {1200, 608, 304}},
      {5, 3, 1, D3DFMT_R5G6B5, {{5, 3}}, {16}},
      {1, 1, 0, D3DFMT_X8R8G8B8, {{1, 1}}, {16}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " levels " << c.levels);
    IDirect3DTexture8 *t = nullptr;
    ASSERT_EQ(dev.v()->CreateTexture(dev.d, c.width, c.height, c.levels, 0, c.format, D3DPOOL_MANAGED, &t), D3D_OK);
    // Fatal, because the loop below indexes the levels and both expected lists by this count.
    ASSERT_EQ(t->lpVtbl->GetLevelCount(t), c.sizes.size());
    for (UINT level = 0; level < c.sizes.size(); level++) {
      D3DSURFACE_DESC desc;
      ASSERT_EQ(t->lpVtbl->GetLevelDesc(t, level, &desc), D3D_OK);
      EXPECT_EQ(desc.Width, c.sizes[level].first);
      EXPECT_EQ(desc.Height, c.sizes[level].second);
      EXPECT_EQ(desc.Format, c.format);
      D3DLOCKED_RECT locked;
      ASSERT_EQ(t->lpVtbl->LockRect(t, level, &locked, nullptr, 0), D3D_OK);
      EXPECT_EQ(locked.Pitch, c.pitches[level]);
      EXPECT_EQ(t->lpVtbl->UnlockRect(t, level), D3D_OK);
    }
    D3DSURFACE_DESC desc;
    // Levels count from 0, so the number of levels is itself the first index refused.
    EXPECT_EQ(t->lpVtbl->GetLevelDesc(t, UINT(c.sizes.size()), &desc), D3DERR_INVALIDCALL);
    t->lpVtbl->Release(t);
  }
  IDirect3DTexture8 *t = nullptr;
  // A 4 x 1 texture has three levels, of widths 4, 2 and 1, so a request for four is refused and
  // not cut down. The next two calls fail on a zero width and on a depth format.
  EXPECT_EQ(dev.v()->CreateTexture(dev.d, 4, 1, 4, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev.v()->CreateTexture(dev.d, 0, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev.v()->CreateTexture(dev.d, 4, 4, 1, 0, D3DFMT_D24S8, D3DPOOL_MANAGED, &t), D3DERR_INVALIDCALL);
}

TEST(Direct3DLayer, ALockedLevelIsTheLevelsBytesAndLocksOnceAtATime) {
  Device dev;
  IDirect3DTexture8 *t = nullptr;
  ASSERT_EQ(dev.v()->CreateTexture(dev.d, 8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
  D3DLOCKED_RECT whole, part, again;
  ASSERT_EQ(t->lpVtbl->LockRect(t, 0, &whole, nullptr, 0), D3D_OK);
  // The level is still held by `whole`. The refused call gets a rectangle of its own, so `whole`
  // stays usable for the write below.
  EXPECT_EQ(t->lpVtbl->LockRect(t, 0, &again, nullptr, 0), D3DERR_INVALIDCALL);
  // Pitch counts bytes while the pointer steps over 4-byte texels, hence the division. Eight
  // texels of 4 bytes give a pitch of 32, so the index is 3 * 32 / 4 + 2 = 26.
  static_cast<uint32_t *>(whole.pBits)[3 * whole.Pitch / 4 + 2] = 0x11223344;  // row 3, column 2
  ASSERT_EQ(t->lpVtbl->UnlockRect(t, 0), D3D_OK);
  EXPECT_EQ(t->lpVtbl->UnlockRect(t, 0), D3DERR_INVALIDCALL);
  // A rectangle starts at its top-left texel, with the level's pitch.
  const RECT r{2, 3, 5, 7};
  // The rectangle's left is 2 and its top is 3, so the first texel of `part` is the one written
  // above. This also shows that the bytes outlive the unlock.
  ASSERT_EQ(t->lpVtbl->LockRect(t, 0, &part, &r, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(part.Pitch, whole.Pitch);
  EXPECT_EQ(*static_cast<uint32_t *>(part.pBits), 0x11223344u);
  t->lpVtbl->UnlockRect(t, 0);
  // Right and bottom are exclusive: `outside` ends at column 9 of a level 8 wide, and `empty` has
  // left equal to right and so covers no column.
  const RECT outside{6, 0, 9, 1}, empty{2, 2, 2, 3};
  EXPECT_EQ(t->lpVtbl->LockRect(t, 0, &part, &outside, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(t->lpVtbl->LockRect(t, 0, &part, &empty, 0), D3DERR_INVALIDCALL);
  // Other levels lock on their own.
  ASSERT_EQ(t->lpVtbl->LockRect(t, 1, &part, nullptr, 0), D3D_OK);
  ASSERT_EQ(t->lpVtbl->LockRect(t, 2, &again, nullptr, 0), D3D_OK);
  EXPECT_NE(part.pBits, again.pBits);
  t->lpVtbl->UnlockRect(t, 1);
  t->lpVtbl->UnlockRect(t, 2);
  // An 8 x 8 chain has levels 0 to 3, of sizes 8, 4, 2 and 1; 4 is the first index past it.
  EXPECT_EQ(t->lpVtbl->LockRect(t, 4, &part, nullptr, 0), D3DERR_INVALIDCALL);
  t->lpVtbl->Release(t);
  // A texture of the default pool is not the application's to lock.
  ASSERT_EQ(dev.v()->CreateTexture(dev.d, 8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t), D3D_OK);
  EXPECT_EQ(t->lpVtbl->LockRect(t, 0, &whole, nullptr, 0), D3DERR_INVALIDCALL);
  t->lpVtbl->Release(t);
}

TEST(Direct3DLayer, BufferLocksKeepTheirRangesAndTheirRules) {
  Device dev;
  // The two buffers differ only in the dynamic usage flag, so a lock flag that one takes and the
  // other refuses depends on that flag alone.
  IDirect3DVertexBuffer8 *fixed = nullptr, *dynamic = nullptr;
  ASSERT_EQ(dev.v()->CreateVertexBuffer(dev.d, 120, D3DUSAGE_WRITEONLY, D3DFVF_XYZ | D3DFVF_TEX1, D3DPOOL_DEFAULT,
                                        &fixed),
            D3D_OK);
  ASSERT_EQ(dev.v()->CreateVertexBuffer(dev.d, 120, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DFVF_XYZ | D3DFVF_TEX1,
                                        D3DPOOL_DEFAULT, &dynamic),
            D3D_OK);
  BYTE *whole, *part;
  // Size 0 at offset 0 is the whole buffer; a range is the bytes at its offset.
  ASSERT_EQ(fixed->lpVtbl->Lock(fixed, 0, 0, &whole, 0), D3D_OK);
  ASSERT_EQ(fixed->lpVtbl->Lock(fixed, 40, 20, &part, 0), D3D_OK);  // locks nest
  EXPECT_EQ(part, whole + 40);
  // Two locks are open, so two unlocks succeed, and the third finds none left to close.
  EXPECT_EQ(fixed->lpVtbl->Unlock(fixed), D3D_OK);
  EXPECT_EQ(fixed->lpVtbl->Unlock(fixed), D3D_OK);
  EXPECT_EQ(fixed->lpVtbl->Unlock(fixed), D3DERR_INVALIDCALL);
  // One lock on an otherwise unlocked buffer and the result it must give. The range may end
  // exactly at the end: 100 + 20 = 120 fits the 120 bytes, 100 + 21 does not.
  struct Case {
    IDirect3DVertexBuffer8 *buffer;
    UINT offset, size;
    DWORD flags;
    HRESULT result;
  } cases[] = {
      {fixed, 100, 20, 0, D3D_OK},
      {fixed, 100, 21, 0, D3DERR_INVALIDCALL},   // past the end
      {fixed, 121, 0, 0, D3DERR_INVALIDCALL},
      {fixed, 0, 0, D3DLOCK_DISCARD, D3DERR_INVALIDCALL},  // discard and no-overwrite: dynamic only
      {fixed, 0, 0, D3DLOCK_NOOVERWRITE, D3DERR_INVALIDCALL},
      {fixed, 0, 0, D3DLOCK_READONLY, D3DERR_INVALIDCALL},  // a write-only buffer is not read
      {fixed, 0, 0, D3DLOCK_NOSYSLOCK, D3D_OK},
      {dynamic, 0, 0, D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK, D3D_OK},
      {dynamic, 60, 60, D3DLOCK_NOOVERWRITE, D3D_OK},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " " << c.size << " flags 0x" << std::hex << c.flags);
    BYTE *p = nullptr;
    EXPECT_EQ(c.buffer->lpVtbl->Lock(c.buffer, c.offset, c.size, &p, c.flags), c.result);
    // Only a lock that was granted is closed. Since locks nest, one left open would carry over
    // into the next case.
    if (c.result == D3D_OK) c.buffer->lpVtbl->Unlock(c.buffer);
  }
  D3DVERTEXBUFFER_DESC desc;
  dynamic->lpVtbl->GetDesc(dynamic, &desc);
  EXPECT_EQ(desc.Size, 120u);
  EXPECT_EQ(desc.FVF, D3DFVF_XYZ | D3DFVF_TEX1);
  EXPECT_EQ(desc.Usage, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY);
  fixed->lpVtbl->Release(fixed);
  dynamic->lpVtbl->Release(dynamic);
  IDirect3DIndexBuffer8 *indices = nullptr;
  // An index buffer takes an index format; a colour format is refused.
  EXPECT_EQ(dev.v()->CreateIndexBuffer(dev.d, 12, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &indices), D3DERR_INVALIDCALL);
  ASSERT_EQ(dev.v()->CreateIndexBuffer(dev.d, 12, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &indices), D3D_OK);
  // Bytes 10 and 11 are the last of the six 16-bit indices. Reading is allowed here because this
  // buffer was made without the write-only usage.
  ASSERT_EQ(indices->lpVtbl->Lock(indices, 10, 2, &part, D3DLOCK_READONLY), D3D_OK);
  indices->lpVtbl->Unlock(indices);
  indices->lpVtbl->Release(indices);
}

// The device starts in Direct3D's default state; each state keeps what it is given.
TEST(Direct3DLayer, RenderAndStageStatesStartAtTheirDefaultsAndKeepWhatIsSet) {
  Device dev;
  struct RenderCase {
    D3DRENDERSTATETYPE state;
    DWORD value;
  } renderDefaults[] = {
      {D3DRS_ZENABLE, D3DZB_TRUE},        {D3DRS_FILLMODE, D3DFILL_SOLID},     {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
      {D3DRS_ZWRITEENABLE, TRUE},         {D3DRS_ALPHATESTENABLE, FALSE},      {D3DRS_SRCBLEND, D3DBLEND_ONE},
      {D3DRS_DESTBLEND, D3DBLEND_ZERO},   {D3DRS_CULLMODE, D3DCULL_CCW},       {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
      {D3DRS_ALPHAREF, 0},                {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},    {D3DRS_ALPHABLENDENABLE, FALSE},
      {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF},  {D3DRS_LIGHTING, TRUE},              {D3DRS_AMBIENT, 0},
      {D3DRS_SPECULARENABLE, FALSE},      {D3DRS_COLORVERTEX, TRUE},
  };
  for (const RenderCase &c : renderDefaults) {
    // A marker that is no default in the table, so a getter that reports success without writing
    // the value is caught. The stage loop below does the same.
    DWORD v = 0xDEAD;
    ASSERT_EQ(dev.v()->GetRenderState(dev.d, c.state, &v), D3D_OK);
    EXPECT_EQ(v, c.value) << "render state " << c.state;
  }
  // Stage 0 starts with working colour and alpha operations while the later stages checked here
  // start disabled. The default texture coordinate index is the stage's own number, so stage 2
  // gives 2.
  struct StageCase {
    DWORD stage;
    D3DTEXTURESTAGESTATETYPE state;
    DWORD value;
  } stageDefaults[] = {
      {0, D3DTSS_COLOROP, D3DTOP_MODULATE},    {1, D3DTSS_COLOROP, D3DTOP_DISABLE},
      {0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1},  {3, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
      {0, D3DTSS_COLORARG1, D3DTA_TEXTURE},    {0, D3DTSS_COLORARG2, D3DTA_CURRENT},
      {2, D3DTSS_ALPHAARG1, D3DTA_TEXTURE},    {2, D3DTSS_ALPHAARG2, D3DTA_CURRENT},
      {0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP},  {1, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP},
      {0, D3DTSS_MAGFILTER, D3DTEXF_POINT},    {0, D3DTSS_MINFILTER, D3DTEXF_POINT},
      {0, D3DTSS_MIPFILTER, D3DTEXF_NONE},     {2, D3DTSS_TEXCOORDINDEX, 2},
  };
  for (const StageCase &c : stageDefaults) {
    DWORD v = 0xDEAD;
    ASSERT_EQ(dev.v()->GetTextureStageState(dev.d, c.stage, c.state, &v), D3D_OK);
    EXPECT_EQ(v, c.value) << "stage " << c.stage << " state " << c.state;
  }
  EXPECT_EQ(dev.v()->SetRenderState(dev.d, D3DRS_TEXTUREFACTOR, 0x80FF0000), D3D_OK);
  // The argument is a source combined with a modifier bit; the read below expects both back
  // unchanged.
  EXPECT_EQ(dev.v()->SetTextureStageState(dev.d, 1, D3DTSS_ALPHAARG2, D3DTA_TFACTOR | D3DTA_COMPLEMENT), D3D_OK);
  DWORD v;
  dev.v()->GetRenderState(dev.d, D3DRS_TEXTUREFACTOR, &v);
  EXPECT_EQ(v, 0x80FF0000u);
  dev.v()->GetTextureStageState(dev.d, 1, D3DTSS_ALPHAARG2, &v);
  EXPECT_EQ(v, D3DTA_TFACTOR | D3DTA_COMPLEMENT);
  dev.v()->GetTextureStageState(dev.d, 0, D3DTSS_ALPHAARG2, &v);
  EXPECT_EQ(v, D3DTA_CURRENT);  // the other stages keep theirs
  // D3D8_STAGES and the two COUNT values below are used as the first numbers past their tables,
  // and each setter must refuse them.
  EXPECT_EQ(dev.v()->SetTextureStageState(dev.d, D3D8_STAGES, D3DTSS_COLOROP, D3DTOP_ADD), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev.v()->SetTextureStageState(dev.d, 0, D3DTEXTURESTAGESTATETYPE(D3DTSS_COUNT), 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev.v()->SetRenderState(dev.d, D3DRENDERSTATETYPE(D3DRS_COUNT), 0), D3DERR_INVALIDCALL);
  // The viewport starts as the whole back buffer, depth 0 to 1.
  D3DVIEWPORT8 port;
  // The expected size is Device's default back buffer, 64 x 32.
  dev.v()->GetViewport(dev.d, &port);
  EXPECT_EQ(port.X + port.Y, 0u);
  EXPECT_EQ(port.Width, 64u);
  EXPECT_EQ(port.Height, 32u);
  EXPECT_EQ(port.MinZ, 0.0f);
  EXPECT_EQ(port.MaxZ, 1.0f);
  // `flat` has a width of 0, and `backwards` has its near depth, 0.8, beyond its far depth, 0.2.
  // Each is otherwise well formed.
  const D3DVIEWPORT8 flat{0, 0, 0, 10, 0, 1}, backwards{0, 0, 10, 10, 0.8f, 0.2f};
  EXPECT_EQ(dev.v()->SetViewport(dev.d, &flat), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev.v()->SetViewport(dev.d, &backwards), D3DERR_INVALIDCALL);
}

// Row vectors: a point is multiplied from the left, and a multiplied transform applies its matrix
// first.
TEST(Direct3DLayer, TransformsAreRowVectorMatricesMultipliedInFront) {
  Device dev;
  // The matrix is listed row by row, with the translation in the last row, elements 12 to 14,
  // where a row vector's fourth component picks it up.
  D3DMATRIX translate{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1}};
  D3DMATRIX scale{{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}};
  ASSERT_EQ(dev.v()->SetTransform(dev.d, D3DTS_WORLD, &translate), D3D_OK);
  // The result must be scale times translate. The other order would move first and give (12, 14,
  // 16), since (1 + 5) * 2 = 12, so the point below tells the two apart.
  ASSERT_EQ(dev.v()->MultiplyTransform(dev.d, D3DTS_WORLD, &scale), D3D_OK);
  D3DMATRIX world;
  dev.v()->GetTransform(dev.d, D3DTS_WORLD, &world);
  // (1, 1, 1) scaled first, then moved: (7, 8, 9).
  const float p[4] = {1, 1, 1, 1};
  float out[4] = {};
  // Row vector times matrix: component j sums p[k] times row k, column j. For j = 0 that is 1 * 2
  // + 0 + 0 + 1 * 5 = 7.
  for (int j = 0; j < 4; j++)
    for (int k = 0; k < 4; k++) out[j] += p[k] * world.m[k * 4 + j];
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], 8);
  EXPECT_EQ(out[2], 9);
  EXPECT_EQ(out[3], 1);
  D3DMATRIX view;
  dev.v()->GetTransform(dev.d, D3DTS_VIEW, &view);  // untouched: identity
  EXPECT_EQ(view.m[0] + view.m[5] + view.m[10] + view.m[15], 4);
  EXPECT_EQ(view.m[12], 0);
  EXPECT_EQ(dev.v()->SetTransform(dev.d, D3DTRANSFORMSTATETYPE(16), &scale), D3DERR_INVALIDCALL);
}

TEST(Direct3DLayer, VertexFormatsGiveTheirStrides) {
  // The stride is the sum of the parts the format names: position 12 bytes, or 16 with RHW; normal
  // 12; each colour, point size or blend weight 4; each texture coordinate set 8 unless a size bit
  // says otherwise. So position, normal and two sets give 12 + 12 + 16 = 40, and sets of three
  // floats and one float give 12 + 12 + 4 = 28.
  struct Case {
    DWORD fvf;
    UINT stride;
  } cases[] = {
      {D3DFVF_XYZ, 12},
      {D3DFVF_XYZ | D3DFVF_TEX1, 20},
      {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2, 40},
      {D3DFVF_XYZRHW | D3DFVF_DIFFUSE, 20},
      {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR, 32},
      {0x006 | D3DFVF_TEX1, 24},  // one blend weight
      {0x00E, 32},                // five
      {D3DFVF_XYZ | D3DFVF_PSIZE, 16},
      {D3DFVF_XYZ | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(0) | D3DFVF_TEXCOORDSIZE1(1), 28},
      {D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE4(0), 28},
      {D3DFVF_NORMAL, 0},  // no position
  };
  // A format without a position has no stride, which is reported as 0.
  for (const Case &c : cases) EXPECT_EQ(d3d8_fvfStride(c.fvf), c.stride) << "0x" << std::hex << c.fvf;
}

TEST(Direct3DLayer, LightsAreEightAndAnUnsetOneSwitchedOnIsTheDefault) {
  Device dev;
  D3DLIGHT8 light;
  // A light that was neither set nor switched on cannot be read; switching it on below is what
  // gives it the default values.
  EXPECT_EQ(dev.v()->GetLight(dev.d, 0, &light), D3DERR_INVALIDCALL);
  ASSERT_EQ(dev.v()->LightEnable(dev.d, 0, TRUE), D3D_OK);
  ASSERT_EQ(dev.v()->GetLight(dev.d, 0, &light), D3D_OK);
  EXPECT_EQ(light.Type, D3DLIGHT_DIRECTIONAL);
  EXPECT_EQ(light.Diffuse.r, 1.0f);
  EXPECT_EQ(light.Direction.z, 1.0f);
  // Zeroed, so its range is 0 until it is filled in below, which is why the first attempt to set
  // it fails.
  D3DLIGHT8 point{};
  point.Type = D3DLIGHT_POINT;
  point.Position = {1, -3, -2};
  EXPECT_EQ(dev.v()->SetLight(dev.d, 3, &point), D3DERR_INVALIDCALL);  // a point light needs a range
  point.Range = 15000;
  point.Attenuation0 = 1;
  ASSERT_EQ(dev.v()->SetLight(dev.d, 3, &point), D3D_OK);
  // Starts TRUE, so the FALSE expected below must have been written by the call.
  BOOL on = TRUE;
  ASSERT_EQ(dev.v()->GetLightEnable(dev.d, 3, &on), D3D_OK);
  EXPECT_FALSE(on);  // set, not yet switched on
  dev.v()->GetLight(dev.d, 3, &light);
  EXPECT_EQ(light.Position.y, -3.0f);
  EXPECT_EQ(dev.v()->LightEnable(dev.d, 8, TRUE), D3DERR_INVALIDCALL);
  // The same light was accepted at index 3, so only the index can be the reason here; 0 to 7 are
  // valid.
  EXPECT_EQ(dev.v()->SetLight(dev.d, 8, &point), D3DERR_INVALIDCALL);
}

// Copies between surfaces of one format keep rows and columns; the back buffer's pixels are drawn
// ones, which a device without a window has none of.
TEST(Direct3DLayer, ImageSurfacesCopyRectanglesAndWhatDrawsIsRefusedWithoutAWindow) {
  Device dev;
  IDirect3DSurface8 *from = nullptr, *to = nullptr, *other = nullptr, *back = nullptr;
  ASSERT_EQ(dev.v()->CreateImageSurface(dev.d, 8, 8, D3DFMT_X8R8G8B8, &from), D3D_OK);
  ASSERT_EQ(dev.v()->CreateImageSurface(dev.d, 8, 8, D3DFMT_X8R8G8B8, &to), D3D_OK);
  ASSERT_EQ(dev.v()->CreateImageSurface(dev.d, 8, 8, D3DFMT_R5G6B5, &other), D3D_OK);
  D3DLOCKED_RECT l;
  from->lpVtbl->LockRect(from, &l, nullptr, 0);
  // Each pixel holds its own place, row * 8 + column, so a copied value tells where it came from.
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) static_cast<uint32_t *>(l.pBits)[y * l.Pitch / 4 + x] = uint32_t(y * 8 + x);
  EXPECT_EQ(dev.v()->CopyRects(dev.d, from, nullptr, 0, to, nullptr), D3DERR_INVALIDCALL);  // locked
  from->lpVtbl->UnlockRect(from);
  // Columns 1 to 3 of row 2, holding 17, 18 and 19. Placed at (5, 6) they fill columns 5 to 7 of
  // row 6, right up to the edge.
  const RECT r{1, 2, 4, 3};
  const POINT at{5, 6};
  ASSERT_EQ(dev.v()->CopyRects(dev.d, from, &r, 1, to, &at), D3D_OK);
  to->lpVtbl->LockRect(to, &l, nullptr, D3DLOCK_READONLY);
  const uint32_t *row6 = static_cast<uint32_t *>(l.pBits) + 6 * l.Pitch / 4;
  // The pixel just left of the copied ones still holds the zero that the surface started with.
  EXPECT_EQ(row6[4], 0u);
  EXPECT_EQ(row6[5], 17u);
  EXPECT_EQ(row6[7], 19u);
  // Unlocked before the next copies, since a locked surface would be a second reason to refuse
  // them.
  to->lpVtbl->UnlockRect(to);
  // Three columns from column 6 would end at 9, past the width of 8; the copy is refused and not
  // clipped.
  const POINT beyond{6, 6};
  EXPECT_EQ(dev.v()->CopyRects(dev.d, from, &r, 1, to, &beyond), D3DERR_INVALIDCALL);
  // Both surfaces are 8 x 8 and unlocked, so the difference in format is what refuses this copy.
  EXPECT_EQ(dev.v()->CopyRects(dev.d, from, nullptr, 0, other, nullptr), D3DERR_INVALIDCALL);

  ASSERT_EQ(dev.v()->GetBackBuffer(dev.d, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  D3DSURFACE_DESC desc;
  back->lpVtbl->GetDesc(back, &desc);
  EXPECT_EQ(desc.Width, 64u);
  EXPECT_EQ(desc.Height, 32u);
  // The back buffer can be had and described without a window, but locking it, copying from it and
  // clearing it are refused.
  EXPECT_EQ(back->lpVtbl->LockRect(back, &l, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev.v()->CopyRects(dev.d, back, &r, 1, to, &at), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev.v()->Clear(dev.d, 0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), D3DERR_INVALIDCALL);
  // A scene begins once and ends once; nothing is presented from inside one.
  EXPECT_EQ(dev.v()->EndScene(dev.d), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev.v()->BeginScene(dev.d), D3D_OK);
  EXPECT_EQ(dev.v()->BeginScene(dev.d), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev.v()->Present(dev.d, nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
  // The draw gets all it needs, so that the absent window is what refuses it: an open scene, a
  // vertex format, and a stream of 60 / 12 = 5 vertices where one triangle takes three.
  IDirect3DVertexBuffer8 *vb;
  dev.v()->CreateVertexBuffer(dev.d, 60, 0, D3DFVF_XYZ, D3DPOOL_DEFAULT, &vb);
  dev.v()->SetStreamSource(dev.d, 0, vb, 12);
  dev.v()->SetVertexShader(dev.d, D3DFVF_XYZ);
  EXPECT_EQ(dev.v()->DrawPrimitive(dev.d, D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev.v()->EndScene(dev.d), D3D_OK);
  // Gives up only the test's hold. The buffer is still set as the device's stream source.
  vb->lpVtbl->Release(vb);
  for (IDirect3DSurface8 *s : {from, to, other, back}) s->lpVtbl->Release(s);
}

// Objects live while referenced: a texture set on a stage or a surface of one of its levels holds
// it; the device lets go of what it holds when it goes.
TEST(Direct3DLayer, ReferencesKeepObjectsAliveAndTheLastReleaseEndsThem) {
  // Counts are compared with this starting value, so objects already alive do not matter.
  const int before = d3d8_liveObjects();
  IDirect3DTexture8 *t = nullptr;
  IDirect3DVertexBuffer8 *vb = nullptr;
  {
    Device dev;
    // Device made both a Direct3D object and a device, yet the count rises by one, so only one of
    // the two is counted.
    EXPECT_EQ(d3d8_liveObjects(), before + 1);
    ASSERT_EQ(dev.v()->CreateTexture(dev.d, 4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
    ASSERT_EQ(dev.v()->CreateVertexBuffer(dev.d, 48, 0, D3DFVF_XYZ, D3DPOOL_DEFAULT, &vb), D3D_OK);
    EXPECT_EQ(d3d8_liveObjects(), before + 3);
    IDirect3DSurface8 *level = nullptr;
    // The surface returned holds the texture, which brings the texture's count to 2 before the
    // AddRef below.
    ASSERT_EQ(t->lpVtbl->GetSurfaceLevel(t, 1, &level), D3D_OK);
    EXPECT_EQ(t->lpVtbl->AddRef(t), 3u);  // the level's hold and this one
    t->lpVtbl->Release(t);
    dev.v()->SetTexture(dev.d, 0, t);
    dev.v()->SetStreamSource(dev.d, 0, vb, 12);
    // Setting the stage raised the count from 2 to 3. Dropping the test's own hold leaves the
    // level's and the stage's.
    EXPECT_EQ(t->lpVtbl->Release(t), 2u);
    // A level's surface shares its texture's count, so this release reports what is left on the
    // texture.
    EXPECT_EQ(level->lpVtbl->Release(level), 1u);  // the stage's hold is left
    IDirect3DTexture8 *bound = nullptr;
    dev.v()->GetTexture(dev.d, 0, &bound);
    EXPECT_EQ(bound, t);
    // GetTexture adds a reference for the caller. Without this release the texture would outlive
    // the device and the final count would be off.
    bound->lpVtbl->Release(bound);
    EXPECT_EQ(vb->lpVtbl->Release(vb), 1u);
    // The test holds neither the texture nor the buffer any more; the device's stage and stream
    // keep both alive.
    EXPECT_EQ(d3d8_liveObjects(), before + 3);
  }
  // Device's destructor ran at the closing brace. Releasing the device dropped the last holds on
  // the texture and the buffer, so all three are gone.
  EXPECT_EQ(d3d8_liveObjects(), before);
}

}  // namespace
