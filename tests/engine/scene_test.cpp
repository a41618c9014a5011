// Scenes made with the writer, drawn through the engine and the OpenGL renderer on a real display,
// and checked by the pixels of the 640 x 480 frame.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numbers>

#include "engine/engine.h"
#include "media/dv.h"
#include "tests/media/pictures.h"
#include "tools/diskfile/diskfile.h"
#include "tools/dv/dvencoder.h"
#include "tools/k3d/k3dwriter.h"

#include "render/frame.h"

using namespace frame;

namespace {

constexpr float PI = std::numbers::pi_v<float>;

// The cameras of these scenes look along +y from y = -10 with a lens of 0.8 (34.9 degrees):
// one world unit at y = 0 is this many pixels.
const float PIXELS_PER_UNIT = 240 / (10 * std::tan(0.8f * 43.60936687437331f / 2 * PI / 180));

// The pixel where the camera at (cx, -10, cz) looking along +y sees the world point (x, 0, z).
int column(float x, float cx = 0) { return int(std::lround(320 + (x - cx) * PIXELS_PER_UNIT)); }
int row(float z, float cz = 0) { return int(std::lround(240 - (z - cz) * PIXELS_PER_UNIT)); }

// A square in the y = 0 plane facing the camera, centred on (x, z).
K3dMesh wall(float half, int material, float x = 0, float z = 0) {
  K3dMesh m;
  m.verts = {{x - half, 0, z - half}, {x + half, 0, z - half}, {x + half, 0, z + half}, {x - half, 0, z + half}};
  m.faces = {{0, 1, 2}, {0, 2, 3}};
  m.tverts = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  m.material = material;
  return m;
}

K3dMaterial colour(float r, float g, float b) {
  K3dMaterial m;
  m.diffuse[0] = r;
  m.diffuse[1] = g;
  m.diffuse[2] = b;
  return m;
}

// A scene with a red, a green and a blue material and the camera "main" at (0, -10, 0).
K3dScene baseScene() {
  K3dScene s;
  s.length = 9600;  // 60 frames
  s.materials = {colour(1, 0, 0), colour(0, 1, 0), colour(0, 0, 1)};
  K3dNode cam;
  cam.name = "main";
  cam.camera = K3dCamera{{0, -10, 0}, {0, 0, 0}, 0, 0.8f};
  k3dAddNode(s, cam);
  return s;
}

int addMesh(K3dScene &s, K3dMesh mesh, K3dNode node) {
  s.meshes.push_back(mesh);
  node.mesh = int(s.meshes.size()) - 1;
  return k3dAddNode(s, node);
}

// A square yellow picture, and a mask of the same size whose left half is white and right half
// black (alpha maps are combined pixel by pixel, so they have their picture's size).
void writePictures(int side = 16) {
  pictures::Bytes yellow, mask;
  for (int y = 0; y < side; y++)
    for (int x = 0; x < side; x++) {
      yellow.insert(yellow.end(), {0, 255, 255, 255});
      uint8_t m = x < side / 2 ? 255 : 0;
      mask.insert(mask.end(), {m, m, m, 255});
    }
  pictures::writeFile("yellow.tga", pictures::makeTGA(side, side, yellow));
  pictures::writeFile("mask.tga", pictures::makeTGA(side, side, mask));
}

// A clip of 30 frames whose frame i is the colour (8i, 0, 255 - 8i).
void writeClip() {
  constexpr int side = 32, frames = 30;
  DvEncoder encoder;
  ASSERT_TRUE(encoder.open("clip.dv", side, side)) << encoder.error();
  std::vector<uint32_t> pixels(side * side);
  for (int i = 0; i < frames; i++) {
    std::fill(pixels.begin(), pixels.end(), uint32_t(255 - 8 * i) | uint32_t(8 * i) << 16);  // B, G, R, 0
    ASSERT_TRUE(encoder.addFrame(pixels.data()));
  }
  ASSERT_TRUE(encoder.finish()) << encoder.error();
}

class Drawing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    open();
    interfaces.tmem = tmem_getInterface();
    interfaces.tmem->init(20000000);
    interfaces.file = diskfile_getInterface();
    interfaces.engine = engine_getInterface();
    interfaces.dv = dv_getInterface();
  }
  void SetUp() override {
    k3d()->resetViewport();
    k3d()->SetLight(nullptr, -1);
    clear();
  }

  scenet *load(const K3dScene &d, const char *name, const char *camera = "main") {
    k3dwriter_save(d, name);
    scenet *s = interfaces.engine->loadK3d(name);
    interfaces.engine->initScene(s);
    s->camera = copyName(camera);
    s->speed = 1;
    s->startTime = 0;
    s->frameOffset = 0;
    return s;
  }
  // Camera names live in the static heap, where record pointers may point.
  static char *copyName(const char *name) {
    char *copy = alloc<char>(int(std::strlen(name)) + 1);
    std::strcpy(copy, name);
    return copy;
  }
  void show(scenet *s, float time) {
    clear();
    interfaces.time = time;
    interfaces.engine->showScene(s);
  }
};

bool isColour(Rgba p, int r, int g, int b) { return near(p, {r, g, b, 0}, 8); }
bool black(Rgba p) { return isColour(p, 0, 0, 0); }

TEST_F(Drawing, TheCameraIsChosenByNameAndAnimatedByItsTracks) {
  K3dScene d = baseScene();
  addMesh(d, wall(1, 0, -3), {});
  addMesh(d, wall(1, 1, 3), {});
  K3dNode moving;
  moving.name = "moving";
  moving.camera = K3dCamera{{0, -10, 0}, {0, 0, 0}, 0, 0.8f};
  moving.tracks[K3D_CAMERA_POSITION] = k3dTcbTrack({k3dPointKey(0, {-3, -10, 0}), k3dPointKey(30, {3, -10, 0})});
  moving.tracks[K3D_CAMERA_TARGET] = k3dTcbTrack({k3dPointKey(0, {-3, 0, 0}), k3dPointKey(30, {3, 0, 0})});
  k3dAddNode(d, moving);
  K3dNode lamp;
  lamp.light = K3dLight{{0, -10, 0}};
  k3dAddNode(d, lamp);
  scenet *s = load(d, "cameras.k3d", "moving");

  show(s, 0);
  EXPECT_GT(pixel(320, 240).r, pixel(320, 240).g + 20);  // the red wall, lit by the scene's one light
  EXPECT_FALSE(glIsEnabled(GL_LIGHTING));  // lights off after the scene
  show(s, 1.0f);
  EXPECT_GT(pixel(320, 240).g, pixel(320, 240).r + 20);
  camerat *cam = static_cast<camerat *>(s->lists->cameras[1]->object.get());
  EXPECT_NEAR(cam->position.x, 3, 1e-5);

  // The fixed camera keeps its record: both walls at their places.
  s->camera = copyName("main");
  show(s, 0.5f);
  EXPECT_GT(pixel(column(-3), 240).r, 20);
  EXPECT_GT(pixel(column(3), 240).g, 20);
  EXPECT_TRUE(black(pixel(320, 240)));

  // An unknown name draws nothing and leaves the lights as they were.
  lightt light{};
  k3d()->SetLight(&light, 0);
  s->camera = copyName("nobody");
  show(s, 0.5f);
  EXPECT_EQ(litPixels(), 0);
  EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
  EXPECT_TRUE(glIsEnabled(GL_LIGHT0));
}

TEST_F(Drawing, HierarchyWithPivotsScaleAndRotationTracks) {
  K3dScene d = baseScene();
  // An arm turning a quarter turn about the viewing axis over frames 0 to 30, holding a red hand
  // two units out.
  K3dNode arm;
  arm.name = "arm";
  arm.tracks[K3D_ROTATION] =
      k3dQuaternionTrack({k3dAxisAngleKey(0, 0, {0, 1, 0}), k3dAxisAngleKey(30, PI / 2, {0, 1, 0})});
  K3dNode hand;
  hand.name = "hand";
  hand.parent = k3dAddNode(d, arm);
  hand.position = {2, 0, 0};
  addMesh(d, wall(0.3f, 0), hand);
  // A green box modelled round (1, 0, 0), pivoted there, placed at (-2, 0, 0) and growing from
  // scale 1 to 3 about its pivot.
  K3dNode box;
  box.name = "box";
  box.pivot = {1, 0, 0};
  box.position = {-2, 0, 0};
  box.tracks[K3D_SCALE] = k3dTcbTrack({k3dPointKey(0, {1, 1, 1}), k3dPointKey(30, {3, 3, 3})});
  addMesh(d, wall(0.3f, 1, 1), box);
  scenet *s = load(d, "hierarchy.k3d");

  show(s, 0);
  EXPECT_TRUE(isColour(pixel(column(2), row(0)), 255, 0, 0));
  EXPECT_TRUE(black(pixel(column(0), row(2))));
  EXPECT_TRUE(isColour(pixel(column(-2), row(0)), 0, 255, 0));
  EXPECT_TRUE(black(pixel(column(-2.6f), row(0))));  // 0.6 from the pivot: outside at scale 1
  EXPECT_TRUE(black(pixel(column(-1), row(0))));     // where the box would be without its pivot

  show(s, 1.0f);
  // The rotation's matrix turns x towards z.
  EXPECT_TRUE(black(pixel(column(2), row(0))));
  EXPECT_TRUE(isColour(pixel(column(0), row(2)), 255, 0, 0));
  EXPECT_TRUE(isColour(pixel(column(-2.6f), row(0)), 0, 255, 0));  // inside at scale 3
  EXPECT_TRUE(black(pixel(column(-3.1f), row(0))));
}

TEST_F(Drawing, InactiveNodeHidesItsSubtree) {
  K3dScene d = baseScene();
  K3dNode hidden;
  hidden.active = 0;
  K3dNode child;
  child.parent = k3dAddNode(d, hidden);
  addMesh(d, wall(1, 0, -3), child);
  addMesh(d, wall(1, 1, 3), {});
  scenet *s = load(d, "inactive.k3d");
  show(s, 0);
  EXPECT_TRUE(black(pixel(column(-3), 240)));
  EXPECT_TRUE(isColour(pixel(column(3), 240), 0, 255, 0));
}

TEST_F(Drawing, BlendedNodesAreDrawnAfterTheOpaqueOnesByTheirBasePositions) {
  K3dScene d = baseScene();
  // Two overlapping squares drawn without a depth test, so that the later one covers the other.
  // Their tracks place them where they are seen; their stored base positions decide the order:
  // red's base lies far (drawn first), blue's near (drawn last), although red is in front.
  K3dNode red;
  red.flags = NODE_ALPHA_BLEND | NODE_NO_DEPTH_TEST;
  red.position = {0, 30, 0};
  red.tracks[K3D_POSITION] = k3dTcbTrack({k3dPointKey(0, {-0.5f, -2, 0})});
  addMesh(d, wall(1, 0), red);
  K3dNode blue = red;
  blue.position = {0, 5, 0};
  blue.tracks[K3D_POSITION] = k3dTcbTrack({k3dPointKey(0, {0.5f, 2, 0})});
  addMesh(d, wall(1, 2), blue);
  // An opaque green square behind both, placed after them in the hierarchy: drawn first anyway.
  K3dNode green;
  green.flags = NODE_NO_DEPTH_TEST;
  green.position = {0, 4, 0};
  addMesh(d, wall(3, 1), green);
  // Two wireframe squares at equal base depths keep their hierarchy order: the second is drawn last.
  K3dNode first;
  first.flags = NODE_WIREFRAME | NODE_NO_DEPTH_TEST;
  addMesh(d, wall(0.4f, 0, 0, 2.2f), first);
  K3dNode second = first;
  addMesh(d, wall(0.4f, 2, 0, 2.2f), second);
  scenet *s = load(d, "blended.k3d");
  show(s, 0);
  EXPECT_TRUE(isColour(pixel(320, 240), 0, 0, 255));  // the overlap: blue drawn last
  Rgba redOnly = pixel(column(-1.1f, 0), 240);       // red alone (nearer, so larger on screen)
  EXPECT_TRUE(isColour(redOnly, 255, 0, 0));
  // Green only where the squares are not.
  EXPECT_GT(pixel(column(0), row(-1.8f)).g, 200);
  // The outline of the wireframe pair: the second (blue) covers the first (red) on its edges.
  int edgeRow = -1;
  for (int y = row(2.6f) - 12; y <= row(2.6f) + 12 && edgeRow < 0; y++)
    if (pixel(320, y).b > 200 || pixel(320, y).r > 200) edgeRow = y;
  ASSERT_GE(edgeRow, 0);
  EXPECT_GT(pixel(320, edgeRow).b, 200);
  EXPECT_LT(pixel(320, edgeRow).r, 50);
}

TEST_F(Drawing, TwoPictureMapsGiveOneTextureCombinedAtLoad) {
  // The colour map is solid yellow; the second map's left half is white and its right half black,
  // so the combined texture is opaque on the left and transparent on the right.
  writePictures();
  K3dScene d = baseScene();
  K3dMaterial mapped = colour(1, 1, 1);
  mapped.maps = {{"C:\\maps\\yellow.tga"}, {"mask.tga"}};
  d.materials.push_back(mapped);
  K3dNode node;
  node.flags = NODE_ALPHA_BLEND;
  addMesh(d, wall(2, 3), node);
  scenet *s = load(d, "two maps drawn.k3d");
  texturet *e0 = s->materials[3]->textures[0];
  uint32_t handle = e0->handle;
  EXPECT_TRUE(glIsTexture(handle));
  for (float time : {0.0f, 0.5f}) {
    show(s, time);
    EXPECT_TRUE(isColour(pixel(column(-1), 240), 255, 255, 0));
    EXPECT_TRUE(black(pixel(column(1), 240)));
    EXPECT_EQ(e0->handle, handle);  // no texture made for the drawing
  }
}

TEST_F(Drawing, ToolRendersTheFrameTheEngineDraws) {
  K3dScene d = baseScene();
  addMesh(d, wall(1, 0, -3), {});
  addMesh(d, wall(1, 2, 3, 1), {});
  k3dwriter_save(d, "preview.k3d");
  std::string command = std::string(GLARN_K3D_TOOL) + " render preview.k3d main 0.5 preview.tga > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  pictures::Bytes tga;
  {
    std::ifstream f("preview.tga", std::ios::binary);
    tga.assign(std::istreambuf_iterator<char>(f), {});
  }
  ASSERT_EQ(tga.size(), 18u + W * H * 4);
  EXPECT_EQ(tga[12] | tga[13] << 8, W);
  EXPECT_EQ(tga[14] | tga[15] << 8, H);
  // Rows bottom first, pixels B, G, R, A.
  auto at = [&](int x, int y) {
    const uint8_t *p = &tga[18 + (size_t(H - 1 - y) * W + x) * 4];
    return Rgba{p[2], p[1], p[0], p[3]};
  };
  EXPECT_TRUE(isColour(at(column(-3), 240), 255, 0, 0));
  EXPECT_TRUE(isColour(at(column(3), row(1)), 0, 0, 255));
  EXPECT_TRUE(black(at(column(3), 240 + 20)));
  EXPECT_TRUE(black(at(320, 240)));
}

// The renderer's texture calls counted on their way through.
int texturesMade = 0, texturesDeleted = 0;
const K3dInterface *realRenderer = nullptr;
void countedAdd(imaget *image, int mipmap) {
  texturesMade++;
  realRenderer->AddTexture(image, mipmap);
}
void countedDelete(imaget *image) {
  texturesDeleted++;
  realRenderer->DeleteTexture(image);
}

TEST_F(Drawing, VideoMapMakesAndDeletesOneTexturePerDrawing) {
  writeClip();
  K3dScene d = baseScene();
  K3dMaterial video = colour(1, 1, 1);
  video.maps = {{"C:\\clips\\clip.avi"}};
  d.materials.push_back(video);
  addMesh(d, wall(2, 3), {});
  scenet *s = load(d, "video.k3d");
  texturet *entry = s->materials[3]->textures[0];
  ASSERT_TRUE(entry->flags & TEXTURE_VIDEO);
  dvt *clip = entry->clip;
  ASSERT_TRUE(clip);

  static K3dInterface counting = *k3d();
  realRenderer = k3d();
  counting.AddTexture = countedAdd;
  counting.DeleteTexture = countedDelete;
  interfaces.k3d = &counting;
  show(s, 2.0f);  // the first display starts the clip
  EXPECT_EQ(clip->startTime, 2.0f);
  show(s, 2.5f);
  EXPECT_EQ(clip->current, 15);
  EXPECT_EQ(entry->image.get(), &clip->image);
  EXPECT_FALSE(glIsTexture(entry->handle));  // deleted after the drawing
  Rgba p = pixel(320, 240);
  interfaces.k3d = realRenderer;
  EXPECT_EQ(texturesMade, 2);
  EXPECT_EQ(texturesDeleted, 2);
  EXPECT_TRUE(near(p, {8 * 14, 0, 255 - 8 * 14, 0}, 8)) << p.r << " " << p.g << " " << p.b;  // frame 14
}

TEST_F(Drawing, PictureGivingAVideoMapItsAlphaOutlivesTheLoadingHeap) {
  writeClip();
  writePictures(32);
  K3dScene d = baseScene();
  K3dMaterial video = colour(1, 1, 1);
  video.maps = {{"clip.avi"}, {"mask.tga"}};
  d.materials.push_back(video);
  K3dNode node;
  node.flags = NODE_ALPHA_BLEND;
  addMesh(d, wall(2, 3), node);
  // The loading heap is released after the load, and what comes after it overwrites it.
  interfaces.tmem->setFreePoint();
  scenet *s = load(d, "video alpha.k3d");
  interfaces.tmem->freeMemFromPoint();
  std::memset(interfaces.tmem->malloc(1 << 20), 0x55, 1 << 20);
  show(s, 3.0f);
  show(s, 3.5f);  // frame 14
  Rgba p = pixel(column(-1), 240);
  EXPECT_TRUE(near(p, {8 * 14, 0, 255 - 8 * 14, 0}, 8)) << p.r << " " << p.g << " " << p.b;
  EXPECT_TRUE(black(pixel(column(1), 240)));
}

}  // namespace
