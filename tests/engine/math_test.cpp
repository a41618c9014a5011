// The math library through its table: vectors, matrices, quaternions, axis-angle, the camera.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/math.h"
#include "render/k3d.h"

namespace {

// Runs the engine's math functions through their table and compares the results with hand-worked
// numbers, plain triple loops or algebraic identities. Matrices are 16 floats indexed as 4 * row +
// column, with the translation in elements 12 to 14. Many functions work in place through
// pointers, so the tests keep copies of operands they need again. No test leaves state behind for
// another, so they can run in any order.
const MathInterface &math() { return *math_getInterface(); }

matrixt identity() {
  matrixt m;
  math().mLoadIdentity(&m);
  return m;
}

void expectMatrix(const matrixt &actual, const float (&expected)[16], float tolerance = 1e-5f) {
  for (int i = 0; i < 16; i++) EXPECT_NEAR(actual.m[i], expected[i], tolerance) << "element " << i;
}

// A rotation about z by 30 degrees followed by a translation.
matrixt rotationAndTranslation() {
  matrixt m;
  axisAnglet r{std::numbers::pi_v<float> / 6, 0, 0, 1};
  // Fills all 16 elements, so m may start uninitialised, but the translation has to be stored
  // after this call.
  math().aaGetMatrixFromAA(&r, &m);
  m.m[12] = 3;
  m.m[13] = -2;
  m.m[14] = 5;
  return m;
}

TEST(Math, Vectors) {
  pointt a{1, 2, 3}, b{4, 5, 6}, out;
  math().vCrossProduct(&a, &b, &out);
  EXPECT_EQ(out.x, -3);
  EXPECT_EQ(out.y, 6);
  EXPECT_EQ(out.z, -3);

  // A zero vector has no direction and has to stay exactly zero; dividing by its length would give
  // NaN, which fails these comparisons.
  pointt zero{0, 0, 0};
  math().vNormalise(&zero);
  EXPECT_EQ(zero.x, 0);
  EXPECT_EQ(zero.y, 0);
  EXPECT_EQ(zero.z, 0);
  pointt v{3, 0, 4};
  EXPECT_FLOAT_EQ(math().vLength(&v), 5);
  math().vNormalise(&v);
  EXPECT_FLOAT_EQ(v.x, 0.6f);
  EXPECT_FLOAT_EQ(v.z, 0.8f);

  // The results land in the first operand, so the steps build on each other: (1, 2, 3), (5, 7, 9),
  // (4, 5, 6), (8, 10, 12).
  pointt c{1, 2, 3};
  math().vAdd(&c, &b);
  EXPECT_EQ(c.x, 5);
  EXPECT_EQ(c.z, 9);
  math().vSub(&c, &a);
  EXPECT_EQ(c.y, 5);
  math().vScale(&c, 2);
  EXPECT_EQ(c.x, 8);
  EXPECT_EQ(c.z, 12);
}

// A row vector times the matrix: directions ignore the translation, points take it.
TEST(Math, TransformsUseRowVectors) {
  matrixt m = rotationAndTranslation();
  // Both start as the x axis: d becomes (0.866, 0.5, 0), while p also takes the translation and
  // becomes (3.866, -1.5, 5).
  pointt d{1, 0, 0}, p{1, 0, 0};
  math().vVectTrans(&d, &m);
  math().vPointTrans(&p, &m);
  float c = std::cos(std::numbers::pi_v<float> / 6), s = std::sin(std::numbers::pi_v<float> / 6);
  EXPECT_NEAR(d.x, c, 1e-6);
  EXPECT_NEAR(d.y, s, 1e-6);
  EXPECT_NEAR(d.z, 0, 1e-6);
  EXPECT_NEAR(p.x, c + 3, 1e-6);
  EXPECT_NEAR(p.y, s - 2, 1e-6);
  EXPECT_NEAR(p.z, 5, 1e-6);
}

TEST(Math, ProductsMayOverwriteAnOperand) {
  matrixt a, b, expected;
  // Small integers keep the float sums exact. Element 0 of the product is 1 * -5 + 2 * 1 + 3 * -4
  // + 4 * 2 = -7.
  for (int i = 0; i < 16; i++) {
    a.m[i] = float(i + 1);
    b.m[i] = float((i * 7) % 11) - 5;
  }
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      float sum = 0;
      for (int k = 0; k < 4; k++) sum += a.m[4 * i + k] * b.m[4 * k + j];
      expected.m[4 * i + j] = sum;
    }
  // The destination is first the left operand, then the right one. Writing elements while the
  // operands are still being read would spoil later sums.
  matrixt left = a, right = b;
  math().mMulMatrix4x4(&left, &b, &left);
  math().mMulMatrix4x4(&a, &right, &right);
  expectMatrix(left, expected.m);
  expectMatrix(right, expected.m);

  // Starting from b shows what the 3x3 product touches: it zeroes the fourth column of the upper
  // rows and leaves the last row as it was.
  matrixt out = b;
  math().mMulMatrix3x3(&a, &b, &out);
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      float sum = 0;
      for (int k = 0; k < 3; k++) sum += a.m[4 * i + k] * b.m[4 * k + j];
      EXPECT_FLOAT_EQ(out.m[4 * i + j], sum);
    }
    EXPECT_EQ(out.m[4 * i + 3], 0) << "row " << i;
  }
  for (int i = 12; i < 16; i++) EXPECT_EQ(out.m[i], b.m[i]) << "element " << i;
}

TEST(Math, InvertGivesTheInverseOfAnAffineMatrix) {
  matrixt m = rotationAndTranslation(), inverse = m, product;
  math().mInvert(&inverse);
  math().mMulMatrix4x4(&m, &inverse, &product);
  expectMatrix(product, identity().m);

  matrixt scaled = m;
  pointt s{2, 3, 4};
  math().mScale(&scaled, &s);
  // The inversion must leave element 15 alone. Both matrices get 1 there before the product, since
  // 2 * 2 would put 4 in the corner instead of 1.
  scaled.m[15] = 2;
  matrixt scaledInverse = scaled;
  math().mInvert(&scaledInverse);
  EXPECT_EQ(scaledInverse.m[15], 2);
  scaledInverse.m[15] = 1;
  scaled.m[15] = 1;
  math().mMulMatrix4x4(&scaledInverse, &scaled, &product);
  expectMatrix(product, identity().m);
}

TEST(Math, ScaleAppliesAfterTheRotation) {
  matrixt m = rotationAndTranslation();
  pointt s{2, 3, 4};
  // Scaling before the rotation would give y = 2 * 0.5 - 2 = -1; scaling after it gives 3 * 0.5 -
  // 2 = -0.5. The translation itself is not scaled.
  math().mScale(&m, &s);
  pointt p{1, 0, 0};
  math().vPointTrans(&p, &m);
  EXPECT_NEAR(p.x, 2 * std::cos(std::numbers::pi_v<float> / 6) + 3, 1e-5);
  EXPECT_NEAR(p.y, 3 * std::sin(std::numbers::pi_v<float> / 6) - 2, 1e-5);
  EXPECT_EQ(m.m[12], 3);
}

TEST(Math, QuaternionMatrixWritesOnlyTheRotationBlock) {
  matrixt m;
  // The 7s mark elements that must survive the call.
  for (float &e : m.m) e = 7;
  quatt q{1, 0, 0, 0};
  math().qtGetMatrixFromQuater(&q, &m);
  const float expected[16] = {1, 0, 0, 7, 0, 1, 0, 7, 0, 0, 1, 7, 7, 7, 7, 7};
  expectMatrix(m, expected, 0);
}

// A quaternion and the axis-angle record of the same rotation give transposed blocks.
TEST(Math, AxisAngleMatrixIsTheTransposeOfTheQuaternionOne) {
  axisAnglet r{0.7f, 0.48f, 0.6f, 0.64f};
  // The conversion works in place: w carries the angle in radians and x, y, z the unit axis.
  quatt q{r.angle, r.x, r.y, r.z};
  math().qtConvertToQuater(&q);
  matrixt fromQuaternion = identity(), fromAxisAngle;
  math().qtGetMatrixFromQuater(&q, &fromQuaternion);
  math().aaGetMatrixFromAA(&r, &fromAxisAngle);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) EXPECT_NEAR(fromAxisAngle.m[4 * i + j], fromQuaternion.m[4 * j + i], 1e-6);
  for (int i : {3, 7, 11, 12, 13, 14}) EXPECT_EQ(fromAxisAngle.m[i], 0);
  EXPECT_EQ(fromAxisAngle.m[15], 1);

  quatt half{std::numbers::pi_v<float>, 0, 0, 1};
  math().qtConvertToQuater(&half);
  EXPECT_NEAR(half.w, 0, 1e-7);
  EXPECT_EQ(half.x, 0);
  EXPECT_EQ(half.y, 0);
  EXPECT_FLOAT_EQ(half.z, 1);
}

TEST(Math, HamiltonProduct) {
  struct Case {
    quatt a, b, product;
  } cases[] = {
      {{0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}},   // i j = k
      {{0, 0, 1, 0}, {0, 1, 0, 0}, {0, 0, 0, -1}},  // j i = -k
      {{1, 2, 3, 4}, {5, 6, 7, 8}, {-60, 12, 30, 24}},
  };
  for (const Case &c : cases) {
    quatt out;
    // For the last case, w is 1 * 5 - 2 * 6 - 3 * 7 - 4 * 8 = -60.
    math().qtMulQuater(&c.a, &c.b, &out);
    EXPECT_EQ(out.w, c.product.w);
    EXPECT_EQ(out.x, c.product.x);
    EXPECT_EQ(out.y, c.product.y);
    EXPECT_EQ(out.z, c.product.z);
  }
}

TEST(Math, SlerpTakesTheShorterArc) {
  const float h = std::sqrt(0.5f);
  quatt a{1, 0, 0, 0}, b{h, 0, 0, h}, minusA{-1, 0, 0, 0}, out;
  math().qtSlerp(&a, &b, &out, 0.5f);  // half of a quarter turn about z
  EXPECT_NEAR(out.w, std::cos(std::numbers::pi_v<float> / 8), 1e-6);
  EXPECT_NEAR(out.z, std::sin(std::numbers::pi_v<float> / 8), 1e-6);

  // Equal inputs have no angle between them, so dividing by its sine would give NaN.
  math().qtSlerp(&a, &a, &out, 0.3f);
  EXPECT_FLOAT_EQ(out.w, 1);
  EXPECT_EQ(out.z, 0);
  // A quaternion and its negative are the same rotation, so the shorter arc has no length and the
  // result stays at a.
  math().qtSlerp(&a, &minusA, &out, 0.5f);
  EXPECT_FLOAT_EQ(out.w, 1);

  math().qtSlerp(&a, &b, &out, 2.0f);  // extrapolates along the same arc: a half turn
  EXPECT_NEAR(out.w, 0, 1e-6);
  EXPECT_NEAR(out.z, 1, 1e-6);
}

TEST(Math, CameraMatrix) {
  struct Case {
    pointt position, target;
    float roll;
    // Row vectors again: the first matrix takes (x, y, z) to (x, z, -y - 10), so the camera lands
    // on the origin and the target at z = -10. The second camera looks straight down the z axis.
    float expected[16];
  } cases[] = {
      {{0, -10, 0}, {0, 0, 0}, 0, {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, -10, 1}},
      {{0, 0, 10}, {0, 0, 0}, 0, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -10, 1}},
      // Rolled a quarter turn about the viewing direction.
      {{0, -10, 0}, {0, 0, 0}, std::numbers::pi_v<float> / 2,
       {0, 1, 0, 0, 0, 0, -1, 0, -1, 0, 0, 0, 0, 0, -10, 1}},
  };
  for (const Case &c : cases) {
    camerat camera{};
    camera.position = c.position;
    camera.target = c.target;
    camera.roll = c.roll;
    matrixt out;
    math().cameraMatrix(&camera, &out);
    expectMatrix(out, c.expected);
  }
}

}  // namespace
