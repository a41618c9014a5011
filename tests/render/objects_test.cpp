// 3D objects through the OpenGL renderer: meshes built here as a loader builds them, seen by a
// camera on the -y axis looking at the origin, checked by their pixels and the state they leave.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/math.h"
#include "render/frame.h"

using namespace frame;

namespace {

// A vertical field of view of 90 degrees at distance 10: 24 pixels per unit in the plane y = 0.
constexpr float lensFor90Degrees = float(90.0 / 43.60936687437331);
constexpr float pixelsPerUnit = 24.0f;

camerat *camera(float roll = 0, float fov = lensFor90Degrees) {
  camerat *c = alloc<camerat>();
  c->position = {0, -10, 0};
  c->target = {0, 0, 0};
  c->roll = roll;
  c->fov = fov;
  return c;
}

// A square of half size `half` in the plane y = 0 of its own space, front face towards -y (the
// camera), with texture coordinates (0, 0) to (1, 1), vertex normals and face normals.
objectt *square(float half, pointt vnormal = {0, -1, 0}, pointt fnormal = {0, -1, 0}) {
  objectt *mesh = alloc<objectt>();
  pointt *verts = alloc<pointt>(4);
  verts[0] = {-half, 0, -half};
  verts[1] = {half, 0, -half};
  verts[2] = {half, 0, half};
  verts[3] = {-half, 0, half};
  int32_t(*faces)[3] = alloc<int32_t[3]>(2);
  faces[0][0] = 0, faces[0][1] = 1, faces[0][2] = 2;
  faces[1][0] = 0, faces[1][1] = 2, faces[1][2] = 3;
  float(*tverts)[2] = alloc<float[2]>(4);
  const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  std::memcpy(tverts, uv, sizeof uv);
  pointt *vnormals = alloc<pointt>(4);
  for (int i = 0; i < 4; i++) vnormals[i] = vnormal;
  pointt *fnormals = alloc<pointt>(2);
  fnormals[0] = fnormals[1] = fnormal;
  mesh->faces = faces;
  mesh->verts = verts;
  mesh->tverts = tverts;
  mesh->vnormals = vnormals;
  mesh->fnormals = fnormals;
  mesh->numFaces = 2;
  mesh->numVerts = 4;
  return mesh;
}

// The same square turned round: its front face looks away from the camera.
objectt *backwards(float half) {
  objectt *mesh = square(half);
  for (int i = 0; i < 2; i++) std::swap(mesh->faces[i][1], mesh->faces[i][2]);
  return mesh;
}

materialt *material(float r, float g, float b, imaget *texture = nullptr) {
  materialt *m = alloc<materialt>();
  const float diffuse[4] = {r, g, b, 0.25f}, black[4] = {0, 0, 0, 0.5f};
  std::memcpy(m->diffuse, diffuse, sizeof diffuse);
  std::memcpy(m->ambient, black, sizeof black);
  if (texture) {
    texturet *entry = alloc<texturet>();
    entry->handle = texture->texture;
    entry->image = texture;
    m->textures = alloc<ptr32<texturet>>();
    m->textures[0] = entry;
    m->numTextures = 1;
  }
  return m;
}

// A scene with one material (entry 0) and an empty entry 1.
scenet *scene(materialt *m) {
  scenet *s = alloc<scenet>();
  s->materials = alloc<ptr32<materialt>>(2);
  s->materials[0] = m;
  s->materials[1] = nullptr;
  s->numMaterials = 2;
  return s;
}

nodet *node(objectt *mesh, uint32_t flags = 0, pointt position = {0, 0, 0}) {
  nodet *n = alloc<nodet>();
  n->active = 1;
  n->type = NODE_MESH;
  n->flags = flags;
  n->object = mesh;
  for (int i = 0; i < 16; i++) n->matrix.m[i] = i % 5 == 0;
  n->matrix.m[12] = position.x;
  n->matrix.m[13] = position.y;
  n->matrix.m[14] = position.z;
  return n;
}

void draw(objectt *mesh, materialt *m, uint32_t flags = 0, pointt position = {0, 0, 0}) {
  k3d()->RenderObject(node(mesh, flags, position), scene(m));
}

class Objects : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { open(); }
  void SetUp() override {
    k3d()->resetViewport();
    k3d()->SetLight(nullptr, -1);
    clear();
    k3d()->SetCamera(camera());
  }
};

// First lit row from the top in column x; H when none.
int firstLitRow(int x) {
  for (int y = 0; y < H; y++)
    if (pixel(x, y).r | pixel(x, y).g | pixel(x, y).b) return y;
  return H;
}

TEST_F(Objects, CameraFieldOfViewSetsTheProjection) {
  struct Case {
    double degrees;
    float half;
  } cases[] = {{90, 5}, {45, 2}, {30, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.degrees << " degrees");
    clear();
    k3d()->SetCamera(camera(0, float(c.degrees / 43.60936687437331)));
    GLfloat p[16];
    glGetFloatv(GL_PROJECTION_MATRIX, p);
    double focal = 1 / std::tan(c.degrees * M_PI / 360);
    EXPECT_NEAR(p[5], focal, 1e-4);
    EXPECT_NEAR(p[0], focal * H / W, 1e-4);
    draw(square(c.half), material(1, 1, 1));
    EXPECT_NEAR(firstLitRow(320), 240 - c.half / 10 * focal * 240, 1.5);
  }
}

TEST_F(Objects, CameraRollTurnsTheUpDirection) {
  struct Case {
    float roll;
    pointt up;
    int x, y;  // where a marker at world (-3, 0, 0) lands
  } cases[] = {
      {0, {0, 0, 1}, 320 - 72, 240},
      {float(M_PI / 2), {-1, 0, 0}, 320, 240 - 72},
      {float(M_PI), {0, 0, -1}, 320 + 72, 240},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "roll " << c.roll);
    clear();
    k3d()->SetCamera(camera(c.roll));
    matrixt view;
    k3d()->GetCameraMatrix(&view);
    // The eye's y axis in world space is the second column of the view rotation.
    EXPECT_NEAR(view.m[1], c.up.x, 1e-6);
    EXPECT_NEAR(view.m[5], c.up.y, 1e-6);
    EXPECT_NEAR(view.m[9], c.up.z, 1e-6);
    GLfloat current[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, current);
    EXPECT_EQ(std::memcmp(current, view.m, sizeof current), 0);
    EXPECT_EQ(integer(GL_MATRIX_MODE), GL_MODELVIEW);
    // Turning the square does not matter: it is symmetric, the marker is small.
    draw(square(0.5f), material(1, 1, 1), NODE_ALPHA_BLEND, {-3, 0, 0});
    EXPECT_GT(pixel(c.x, c.y).r, 200);
    EXPECT_EQ(pixel(320, 240).r, 0);
  }
}

TEST_F(Objects, OnePositionalGreyLightPerSceneLight) {
  struct Case {
    pointt light;
    bool faceNormals;
    pointt vnormal, fnormal;
    int expected;  // red, green and blue of the square's centre
  } cases[] = {
      // Lit at the corners: 0.2 of the diffuse colour times the cosine of the corner's angle to the
      // light, 10 / sqrt(10^2 + 4^2 + 4^2), i.e. 44 of 255.
      {{0, -10, 0}, false, {0, -1, 0}, {0, -1, 0}, 44},
      {{0, 10, 0}, false, {0, -1, 0}, {0, -1, 0}, 0},  // light behind the square
      {{0, -10, 0}, false, {0, 1, 0}, {0, -1, 0}, 0},  // vertex normals turned away
      {{0, -10, 0}, true, {0, 1, 0}, {0, -1, 0}, 44},  // face normals used instead
      {{0, -10, 0}, true, {0, -1, 0}, {0, 1, 0}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "light y " << c.light.y << " face normals " << c.faceNormals);
    clear();
    k3d()->SetCamera(camera());
    lightt *light = alloc<lightt>();
    light->position = c.light;
    k3d()->SetLight(light, 0);
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_TRUE(glIsEnabled(GL_LIGHT0));
    GLfloat diffuse[4], position[4];
    glGetLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glGetLightfv(GL_LIGHT0, GL_POSITION, position);
    EXPECT_FLOAT_EQ(diffuse[0], 0.2f);
    EXPECT_FLOAT_EQ(diffuse[3], 1.0f);
    EXPECT_NEAR(position[2], c.light.y < 0 ? 0 : -20, 1e-4);  // in eye space: the camera is at y = -10
    EXPECT_FLOAT_EQ(position[3], 1.0f);
    draw(square(4, c.vnormal, c.fnormal), material(1, 1, 1), c.faceNormals ? NODE_FACE_NORMALS : 0);
    Rgba p = pixel(320, 240);
    EXPECT_NEAR(p.r, c.expected, 2);
    EXPECT_NEAR(p.b, c.expected, 2);
  }
  // Light number -1 switches every light off, whichever were on.
  for (int i = 0; i < 8; i++) glEnable(GL_LIGHT0 + i);
  k3d()->SetLight(nullptr, -1);
  for (int i = 0; i < 8; i++) EXPECT_FALSE(glIsEnabled(GL_LIGHT0 + i)) << i;
  EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
}

TEST_F(Objects, BlendFlagsChooseHowTheNodeMeetsTheFrame) {
  imaget *halfRed = solid(rgba(255, 0, 0, 128));
  struct Case {
    uint32_t flags;
    Rgba expected;  // half-transparent red in front of opaque blue
    bool cullAfter;
  } cases[] = {
      {0, {255, 0, 0, 0}, true},
      {NODE_ALPHA_BLEND, {128, 0, 127, 0}, false},
      {NODE_ADDITIVE, {128, 0, 255, 0}, false},
      {NODE_ALPHA_BLEND | NODE_ADDITIVE, {128, 0, 255, 0}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags);
    clear();
    draw(square(4), material(0, 0, 1), 0, {0, 2, 0});
    draw(square(2), material(1, 1, 1, halfRed), c.flags, {0, -2, 0});
    EXPECT_TRUE(near(pixel(320, 240), c.expected));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(bool(glIsEnabled(GL_CULL_FACE)), c.cullAfter);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    // The material's alpha never reaches the frame: it is set to 1 when applied.
    GLfloat colour[4];
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_FLOAT_EQ(colour[3], 1.0f);
  }
  // Blended nodes are drawn from both sides; opaque ones only from the front.
  clear();
  draw(backwards(2), material(1, 1, 1));
  EXPECT_EQ(litPixels(), 0);
  draw(backwards(2), material(1, 1, 1), NODE_ALPHA_BLEND);
  EXPECT_TRUE(near(pixel(320, 240), {255, 255, 255, 0}));
}

TEST_F(Objects, BlendedNodesAreUnlitAndRestoreTheLightingTheyFound) {
  struct Case {
    uint32_t flags;
    bool lightingAfter;
  } cases[] = {
      {0, true},
      {NODE_ALPHA_BLEND, true},
      {NODE_ADDITIVE, true},
      {NODE_ALPHA_BLEND | NODE_ADDITIVE, false},  // the second look finds it off
  };
  lightt *light = alloc<lightt>();
  light->position = {0, -10, 0};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags);
    clear();
    k3d()->SetLight(light, 0);
    draw(square(2), material(1, 1, 1), c.flags);
    // Lit, a white square facing the light shows 0.2 of white at corner angle cosine 0.962;
    // unlit, all of it.
    EXPECT_NEAR(pixel(320, 240).g, c.flags ? 255 : 49, 2);
    EXPECT_EQ(bool(glIsEnabled(GL_LIGHTING)), c.lightingAfter);
  }
}

TEST_F(Objects, DepthFlags) {
  struct Case {
    uint32_t nearFlags, farFlags;
    Rgba expected;  // red near square drawn first, blue far square second
  } cases[] = {
      {0, 0, {255, 0, 0, 0}},
      {NODE_NO_DEPTH_WRITE, 0, {0, 0, 255, 0}},
      {0, NODE_NO_DEPTH_TEST, {0, 0, 255, 0}},
      {NODE_NO_DEPTH_TEST, 0, {0, 0, 255, 0}},  // without the test nothing is written either
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "near " << c.nearFlags << " far " << c.farFlags);
    clear();
    draw(square(2), material(1, 0, 0), c.nearFlags, {0, -2, 0});
    EXPECT_EQ(integer(GL_DEPTH_WRITEMASK), GL_TRUE);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    draw(square(4), material(0, 0, 1), c.farFlags, {0, 2, 0});
    EXPECT_TRUE(near(pixel(320, 240), c.expected));
    EXPECT_TRUE(near(pixel(320 + 70, 240), {0, 0, 255, 0}));
  }
}

TEST_F(Objects, WireframeDrawsOutlines) {
  draw(square(4), material(1, 1, 1));
  int filled = litPixels();
  EXPECT_NEAR(filled, 192 * 192, 400);
  clear();
  glEnable(GL_ALPHA_TEST);
  draw(square(4), material(1, 1, 1), NODE_WIREFRAME);
  int outlined = litPixels();
  EXPECT_GT(outlined, 4 * 180);
  EXPECT_LT(outlined, filled / 20);
  EXPECT_EQ(pixel(320 + 40, 240 - 10).r, 0);  // inside, off the diagonal
  GLint mode[2];
  glGetIntegerv(GL_POLYGON_MODE, mode);
  EXPECT_EQ(mode[0], GL_FILL);
  EXPECT_EQ(mode[1], GL_FILL);
  EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
  GLint alphaFunc;
  glGetIntegerv(GL_ALPHA_TEST_FUNC, &alphaFunc);
  EXPECT_EQ(alphaFunc, GL_GREATER);
}

// A square in its own xy plane, front face towards +z: seen edge-on by the camera unless turned.
objectt *flatSquare() {
  objectt *mesh = square(1);
  pointt *v = mesh->verts;
  for (int i = 0; i < 4; i++) v[i] = {v[i].x, v[i].z, 0};
  return mesh;
}

TEST_F(Objects, BillboardFacesTheCameraAtTheNodePositionScaledDown) {
  struct Case {
    const char *what;
    float m[12];  // the node's rotation and scale (rows of the 3 x 3 block, padded)
  } cases[] = {
      {"identity", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}},
      {"turned about x and scaled by 5", {5, 0, 0, 0, 0, 0, 5, 0, 0, -5, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    nodet *n = node(flatSquare(), NODE_BILLBOARD, {2, 0, 1});
    std::memcpy(n->matrix.m, c.m, sizeof c.m);
    k3d()->RenderObject(n, scene(material(1, 1, 1)));
    // Half size 0.3 world units: 7.2 pixels, round the node's position.
    int x = int(320 + 2 * pixelsPerUnit), y = int(240 - 1 * pixelsPerUnit);
    EXPECT_GT(pixel(x, y).r, 200);
    EXPECT_GT(pixel(x - 6, y + 6).r, 200);
    EXPECT_EQ(pixel(x + 9, y).r, 0);
    EXPECT_EQ(pixel(x, y - 9).r, 0);
    EXPECT_NEAR(litPixels(), 14.4 * 14.4, 40);
    GLfloat current[16];
    matrixt view;
    k3d()->GetCameraMatrix(&view);
    k3d()->SetCamera(camera());
    glGetFloatv(GL_MODELVIEW_MATRIX, current);
    EXPECT_EQ(std::memcmp(current, view.m, sizeof current), 0);  // the view is restored
  }
  clear();
  draw(flatSquare(), material(1, 1, 1), 0, {2, 0, 1});
  EXPECT_LT(litPixels(), 40);  // the same square without the flag: edge-on
}

TEST_F(Objects, FixedTextureBindsName128InsteadOfTheMaterial) {
  GLuint green = 0xFF00FF00;  // R, G, B, A bytes 0, 255, 0, 255
  glBindTexture(GL_TEXTURE_2D, 128);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, 4, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &green);
  materialt *red = material(1, 0, 0, solid(rgba(255, 255, 255)));
  draw(square(2), red);
  EXPECT_TRUE(near(pixel(320, 240), {255, 0, 0, 0}));
  glColor4f(1, 1, 1, 1);
  draw(square(2), red, NODE_FIXED_TEXTURE, {0, -1, 0});
  EXPECT_TRUE(near(pixel(320, 240), {0, 255, 0, 0}));
  EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), 128);
  GLuint fixedName = 128;
  glDeleteTextures(1, &fixedName);
}

// Red, with a green middle.
uint32_t greenMiddle(int x, int y) {
  return (x >= 16 && x < 48 && y >= 16 && y < 48) ? rgba(0, 255, 0) : rgba(255, 0, 0);
}

TEST_F(Objects, EnvironmentMapGeneratesTextureCoordinatesFromTheNormals) {
  imaget *map = picture(64, 64, greenMiddle);
  k3d()->AddTexture(map, 1);
  // Every corner at texture coordinate (0, 0), through a texture face list.
  objectt *mesh = square(2);
  float(*tverts)[2] = alloc<float[2]>(1);
  mesh->tverts = tverts;
  mesh->tfaces = alloc<int32_t[3]>(2);
  draw(mesh, material(1, 1, 1, map));
  EXPECT_TRUE(near(pixel(320, 240), {255, 0, 0, 0}));
  // Facing the camera, the sphere map looks up the middle of the map.
  draw(mesh, material(1, 1, 1, map), NODE_ENV_MAP, {0, -1, 0});
  EXPECT_TRUE(near(pixel(320, 240), {0, 255, 0, 0}));
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S));
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_T));
  // Without a texture the node is drawn in its colour, and generation is still off at the end.
  draw(mesh, material(0, 0, 1), NODE_ENV_MAP, {0, -2, 0});
  EXPECT_TRUE(near(pixel(320, 240), {0, 0, 255, 0}));
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S));
}

TEST_F(Objects, EmptyOrMissingMaterialKeepsWhatThePreviousObjectSet) {
  imaget *white = solid(rgba(255, 255, 255));
  draw(square(2), material(0, 1, 0, white));
  for (int index : {1, 2, -1, 1000}) {  // the empty entry, then indices outside the list
    SCOPED_TRACE(index);
    clear();
    objectt *mesh = square(2);
    mesh->material = index;
    scenet *s = scene(material(1, 0, 0));
    k3d()->RenderObject(node(mesh), s);
    EXPECT_TRUE(near(pixel(320, 240), {0, 255, 0, 0}));
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), GLint(white->texture));
  }
}

}  // namespace
