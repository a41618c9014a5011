// Scene evaluation without a display: the animation time, the calls a drawing makes of the
// renderer, and the blended queue when a scene has more blended nodes than it holds.
#include <gtest/gtest.h>

#include "tests/engine/scenes.h"

using namespace scenes;

namespace {

class Evaluation : public ::testing::Test {
 protected:
  void SetUp() override {
    startSystem();
    useRecordingRenderer();
  }
};

TEST_F(Evaluation, AnimationTimeLoopsOverTheLengthBeforeSpeedAndOffset) {
  scenet s{};
  s.length = 4800;  // 30 frames
  s.startTime = 10;
  struct Case {
    float speed, offset, showTime, frames;
  } cases[] = {
      {1, 0, 10.5f, 15}, {1, 0, 11.5f, 15},  {0.6f, 0, 10.5f, 9}, {0.6f, 0, 11.5f, 9},
      {1, 4, 10.5f, 19}, {1, 0, 9.5f, -15},  // before the start fmod keeps the sign
  };
  for (const Case &c : cases) {
    s.speed = c.speed;
    s.frameOffset = c.offset;
    EXPECT_NEAR(k3d_animationTime(&s, c.showTime), c.frames, 1e-4) << c.speed << " " << c.showTime;
  }
  s.length = 0;  // no length: no loop
  s.speed = 1;
  s.frameOffset = 0;
  EXPECT_NEAR(k3d_animationTime(&s, 12), 60, 1e-4);
}

K3dScene cameraScene() {
  K3dScene d;
  d.length = 4800;
  d.materials = {K3dMaterial{}};
  d.meshes = {square()};
  K3dNode cam;
  cam.name = "eye";
  cam.camera = K3dCamera{{0, -10, 0}, {0, 0, 0}, 0, 0.8f};
  cam.tracks[K3D_CAMERA_FOV] = k3dTcbTrack({k3dScalarKey(0, 0.5f), k3dScalarKey(30, 1.5f)});
  k3dAddNode(d, cam);
  return d;
}

TEST_F(Evaluation, StartTimeMinusOneIsSetByTheFirstShowing) {
  K3dScene d = cameraScene();
  d.startTime = -1;
  d.frameOffset = 7.5f;  // the fov track at frame 7.5 shows which frame was drawn
  d.camera = "eye";
  scenet *s = load(d, "start.k3d");
  interfaces.engine->initScene(s);
  interfaces.time = 42.25f;
  interfaces.engine->showScene(s);
  EXPECT_EQ(s->startTime, 42.25f);
  ASSERT_EQ(log.cameras.size(), 1u);
  tcbKeyt keys[2]{};
  keys[0].value[0] = 0.5f;
  keys[1].value[0] = 1.5f;
  keys[1].time = 30;
  float expected;
  math_getInterface()->TCBSplineCalcDiff(keys, 2);
  math_getInterface()->TCBSplineGetValue(keys, 2, 7.5f, &expected, 1);
  EXPECT_FLOAT_EQ(log.cameras[0].fov, expected);
  EXPECT_EQ(s->lists->cameras[0]->tracks[2].prepared, 1u);
}

TEST_F(Evaluation, FullBlendedQueueIsDrawnRatherThanOverrun) {
  K3dScene d = cameraScene();
  d.camera = "eye";
  const int count = 5000 + 1234;
  for (int i = 0; i < count; i++) {
    K3dNode n;
    n.name = "n" + std::to_string(i);
    n.mesh = 0;
    n.flags = NODE_ADDITIVE;
    n.position = {0, 0, float(i % 7)};  // depths the identity view keeps
    k3dAddNode(d, n);
  }
  K3dNode opaque;
  opaque.name = "opaque";
  opaque.mesh = 0;
  k3dAddNode(d, opaque);
  scenet *s = load(d, "queue.k3d");
  interfaces.engine->initScene(s);
  interfaces.engine->showScene(s);
  ASSERT_EQ(log.drawn.size(), size_t(count) + 1);
  // The opaque node comes before the blended ones that did not fill the queue, and every blended
  // node is drawn once.
  std::vector<std::string> sorted = log.drawn;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_EQ(log.drawn[5000], "opaque");
  // Each batch is sorted by depth, the first from depth 0 up.
  EXPECT_EQ(log.drawn[0], "n0");
  EXPECT_EQ(log.drawn[1], "n7");
  EXPECT_EQ(log.lights, (std::vector<int>{-1}));
}

TEST_F(Evaluation, SphereMapCoordinatesFollowTheNormalsInEyeSpace) {
  K3dScene d = cameraScene();
  d.camera = "eye";
  K3dMesh m = square();
  m.vnormals = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}};
  m.tfaces = {{3, 2, 1}, {3, 1, 0}};
  d.meshes = {m};
  K3dNode n;
  n.name = "shiny";
  n.mesh = 0;
  n.flags = NODE_ENV_MAP;
  n.rotation = {0.70710678f, 0, 0, 0.70710678f};  // a quarter turn about z
  k3dAddNode(d, n);
  scenet *s = load(d, "envmap.k3d");
  interfaces.engine->initScene(s);
  interfaces.engine->showScene(s);
  // W = V x node matrix, where the recording renderer's view is the identity whose first column
  // the (zero) camera translation, normalised, replaces: x of a normal drops out, then the node's
  // quarter turn takes y to x. Corner k of face f writes tverts[tfaces[f][k]] from the normal of
  // vertex faces[f][k].
  objectt *o = s->lists->objects[0];
  struct Case {
    int tvert;
    float u, v;
  } cases[] = {
      {3, 0.5f, 0.5f},  // vertex 0, normal (1, 0, 0): gone
      {2, 1.0f, 0.5f},  // vertex 1, normal (0, 1, 0): turned to (1, 0, 0)
      {1, 0.5f, 0.5f},  // vertex 2, normal (0, 0, 1): along the view
      {0, 0.5f, 0.5f},  // vertex 3, normal (-1, 0, 0): gone
  };
  for (const Case &c : cases) {
    EXPECT_NEAR(o->tverts[c.tvert][0], c.u, 1e-6) << c.tvert;
    EXPECT_NEAR(o->tverts[c.tvert][1], c.v, 1e-6) << c.tvert;
  }
}

}  // namespace
