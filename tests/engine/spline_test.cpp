// Keyframe evaluators of the math table: TCB, quaternion, axis-angle, linear; the ease curve.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/math.h"

namespace {

const MathInterface &math() { return *math_getInterface(); }

// Fills all four components with the same number, so a test can read any channel and find the same
// curve. Tangents and ease values stay zero from the braces; TCBSplineCalcDiff must fill the
// tangents before a track of several keys is evaluated.
tcbKeyt scalarKey(int32_t time, float value, float tension = 0, float continuity = 0, float bias = 0) {
  tcbKeyt k{};
  k.time = time;
  for (float &v : k.value) v = value;
  k.tension = tension;
  k.continuity = continuity;
  k.bias = bias;
  return k;
}

// Asks for one dimension, so the evaluator writes out[0] alone, and checks that it returns 1. The
// expectation does not stop the test, so a failed call still yields a number to compare.
float scalarAt(const std::vector<tcbKeyt> &keys, float t) {
  float out[4] = {};
  EXPECT_EQ(math().TCBSplineGetValue(keys.data(), int32_t(keys.size()), t, out, 1), 1);
  return out[0];
}

// With k = 1 / (2 - a - b), the start is k/a x u², the middle k x (2u - a) and the end 1 - k/b x
// (1 - u)². For u = 0.5, a = 0.3, b = 0.2 that is 0.7 / 1.5 = 0.4666667. When a + b exceeds 1 both
// are scaled down to sum to 1: 0.8 and 0.6 become 4/7 and 3/7, k is 1, and u = 0.2 gives 0.04 x
// 7/4 = 0.07.
TEST(Spline, EaseCurve) {
  struct Case {
    float u, a, b, expected;
  } cases[] = {
      {0.1f, 0.3f, 0.2f, 0.0222222f}, {0.5f, 0.3f, 0.2f, 0.4666667f}, {0.9f, 0.3f, 0.2f, 0.9666667f},
      {0.2f, 0.8f, 0.6f, 0.07f},      {0.37f, 0, 0, 0.37f},             {1, 0.3f, 0, 1},
      {0, 0.3f, 0.2f, 0},             {1, 0.3f, 0.2f, 1},
  };
  for (const Case &c : cases)
    EXPECT_NEAR(math().easeTime(c.u, c.a, c.b), c.expected, 1e-6) << c.u << " " << c.a << " " << c.b;
}

TEST(Spline, TwoScalarKeysMoveLinearly) {
  std::vector<tcbKeyt> keys = {scalarKey(0, 0), scalarKey(10, 10)};
  math().TCBSplineCalcDiff(keys.data(), 2);
  for (const tcbKeyt &k : keys)
    for (int c = 0; c < 4; c++) {
      // A tangent is the value difference across the segment, 10, and not the slope per time unit,
      // which would be 1 here. With both tangents equal to the difference, the Hermite curve
      // reduces to a straight line.
      EXPECT_FLOAT_EQ(k.tangents[c][0], 10);
      EXPECT_FLOAT_EQ(k.tangents[c][1], 10);
    }
  // Times outside the track hold the nearest end key: -3 gives 0 and 12 gives 10.
  struct Case {
    float t, value;
  } cases[] = {{5, 5}, {-3, 0}, {12, 10}, {0, 0}, {10, 10}, {2.5f, 2.5f}};
  for (const Case &c : cases) EXPECT_FLOAT_EQ(scalarAt(keys, c.t), c.value) << "t = " << c.t;
}

// Three keys, the middle one with tension, continuity and bias 0.5, worked out by hand:
// d1 = 10 x 1.5 = 15, d2 = -10 x 0.5 = -5, h = -10, in1 = (15 - 15) x 0.5 = 0,
// out1 = (15 - 5) x 0.5 = 5; first key in0 = 10, out0 = 1.5 x 10 - 0.5 x 0 = 15;
// last key out2 = -10, in2 = 1.5 x -10 - 0.5 x 5 = -17.5.
// At t = 5 (u = 0.5): 0.5 x 0 + 0.5 x 10 + 0.125 x 15 - 0.125 x 0 = 6.875;
// at t = 15: 0.5 x 10 + 0.125 x 5 - 0.125 x -17.5 = 7.8125.
TEST(Spline, TcbCurveFollowsKochanekBartels) {
  std::vector<tcbKeyt> keys = {scalarKey(0, 0), scalarKey(10, 10, 0.5f, 0.5f, 0.5f), scalarKey(20, 0)};
  math().TCBSplineCalcDiff(keys.data(), 3);
  // Each row is one key's incoming tangent, then its outgoing one.
  const float expected[3][2] = {{10, 15}, {0, 5}, {-17.5f, -10}};
  for (int i = 0; i < 3; i++) {
    EXPECT_FLOAT_EQ(keys[i].tangents[0][0], expected[i][0]) << "in " << i;
    EXPECT_FLOAT_EQ(keys[i].tangents[0][1], expected[i][1]) << "out " << i;
  }
  EXPECT_FLOAT_EQ(scalarAt(keys, 5), 6.875f);
  EXPECT_FLOAT_EQ(scalarAt(keys, 15), 7.8125f);

  // Easing the second segment's start: u = 0.25 becomes (0.5 / 0.75 / 0.5) x 0.0625 = 1/12,
  // and the Hermite sum at 1/12 is 10 h1 + 5 h3 - 17.5 h4 = 10.2647569.
  keys[1].easeStart = 0.5f;
  // The ease was set after TCBSplineCalcDiff and the tangents are not computed again: easing only
  // remaps u during evaluation, so 5 and -17.5 still hold.
  EXPECT_NEAR(scalarAt(keys, 12.5f), 10.2647569f, 1e-5);
}

// The first component is the scalar channel and the other three are the vector. One dimension
// copies the first, three copy the last three to the front of out, and four copy everything in the
// TCB evaluator. The -1 fill shows which outputs are left untouched.
TEST(Spline, DimensionRule) {
  tcbKeyt key = scalarKey(0, 0);
  const float value[4] = {9, 1, 2, 3};
  std::copy(value, value + 4, key.value);
  std::vector<tcbKeyt> keys = {key};
  struct Case {
    int32_t dimensions;
    std::vector<float> expected;
  } cases[] = {{1, {9, -1, -1, -1}}, {3, {1, 2, 3, -1}}, {4, {9, 1, 2, 3}}};
  for (const Case &c : cases) {
    float out[4] = {-1, -1, -1, -1};
    math().TCBSplineGetValue(keys.data(), 1, 4, out, c.dimensions);
    EXPECT_EQ(std::vector<float>(out, out + 4), c.expected) << "dimensions " << c.dimensions;
  }

  linearKeyt linear{{9, 1, 2, 3}, 0};
  struct LinearCase {
    int32_t dimensions;
    // The linear evaluator differs for 4: it writes just the scalar, as it does for 1.
    std::vector<float> expected;
  } linearCases[] = {{1, {9, -1, -1, -1}}, {3, {1, 2, 3, -1}}, {4, {9, -1, -1, -1}}};
  for (const LinearCase &c : linearCases) {
    float out[4] = {-1, -1, -1, -1};
    math().linearSplineGetValue(&linear, 1, 0, out, c.dimensions);
    EXPECT_EQ(std::vector<float>(out, out + 4), c.expected) << "linear, dimensions " << c.dimensions;
  }
}

TEST(Spline, LinearAndBezierKeysInterpolateStraight) {
  // The six 99s are tangents the evaluator must ignore; if they entered the sum, the values at
  // 12.5 would leave the straight line. There u = 0.25, so the components are 1, 2, 12.5 and 15.
  bezierKeyt bezier[2] = {{{0, 0, 10, 20}, {99, 99, 99, 99, 99, 99}, 10}, {{4, 8, 20, 0}, {-99, -99, -99, -99, -99, -99}, 20}};
  linearKeyt linear[2] = {{{0, 0, 10, 20}, 10}, {{4, 8, 20, 0}, 20}};
  struct Case {
    float t;
    float expected[4];
  } cases[] = {{12.5f, {1, 2, 12.5f, 15}}, {0, {0, 0, 10, 20}}, {30, {4, 8, 20, 0}}, {20, {4, 8, 20, 0}}};
  for (const Case &c : cases) {
    float out[4];
    math().bezierSplineGetValue(bezier, 2, c.t, out, 4);
    for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(out[i], c.expected[i]) << "bezier t = " << c.t;
    // Three dimensions skip the first component, hence the i + 1 in the comparison.
    math().linearSplineGetValue(linear, 2, c.t, out, 3);
    for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(out[i], c.expected[i + 1]) << "linear t = " << c.t;
  }
}

TEST(Spline, SingleKeyHoldsItsValueForEveryEvaluator) {
  tcbKeyt tcb = scalarKey(5, 0);
  // The last three form a unit axis (0.36 + 0.64 = 1), so the axis-angle evaluator can be held to
  // the same numbers as the plain one.
  const float value[4] = {0.5f, 0, 0.6f, 0.8f};
  std::copy(value, value + 4, tcb.value);
  quatKeyt rotation{};
  rotation.rotation = {0.5f, 0.5f, 0.5f, 0.5f};
  rotation.time = 5;
  bezierKeyt bezier{{1, 2, 3, 4}, {}, 5};
  linearKeyt linear{{1, 2, 3, 4}, 5};
  // A lone key has no neighbour to take a difference from, so both calculations must accept a
  // count of 1 and leave the held value intact.
  math().TCBSplineCalcDiff(&tcb, 1);
  math().qtTCBSplineCalcDiff(&rotation, 1);
  for (float t : {-100.0f, 5.0f, 7.5f}) {
    float out[4];
    math().TCBSplineGetValue(&tcb, 1, t, out, 4);
    EXPECT_EQ(std::vector<float>(out, out + 4), std::vector<float>(value, value + 4));
    math().aaTCBSplineGetValue(&tcb, 1, t, out);
    EXPECT_EQ(std::vector<float>(out, out + 4), std::vector<float>(value, value + 4));
    quatt q;
    math().qtTCBSplineGetValue(&rotation, 1, t, &q);
    EXPECT_EQ(q.w, 0.5f);
    EXPECT_EQ(q.z, 0.5f);
    math().bezierSplineGetValue(&bezier, 1, t, out, 4);
    EXPECT_EQ(std::vector<float>(out, out + 4), std::vector<float>({1, 2, 3, 4}));
    math().linearSplineGetValue(&linear, 1, t, out, 3);
    EXPECT_EQ(std::vector<float>(out, out + 3), std::vector<float>({2, 3, 4}));
  }
}

// The quaternion is ordered w, x, y, z. Both controls start as zeros and are filled by
// qtTCBSplineCalcDiff.
quatKeyt rotationKey(int32_t time, quatt q, float tension = 0, float continuity = 0, float bias = 0) {
  quatKeyt k{};
  k.time = time;
  k.rotation = q;
  k.tension = tension;
  k.continuity = continuity;
  k.bias = bias;
  return k;
}

float norm(const quatt &q) { return std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z); }

TEST(Spline, RotationTrackOfEqualKeysStandsStill) {
  const float h = std::sqrt(0.5f);
  struct Case {
    quatt first, second;
  } cases[] = {{{h, h, 0, 0}, {h, h, 0, 0}}, {{h, h, 0, 0}, {-h, -h, 0, 0}}};  // q, then q or -q
  for (const Case &c : cases) {
    quatKeyt keys[2] = {rotationKey(0, c.first), rotationKey(30, c.second)};
    math().qtTCBSplineCalcDiff(keys, 2);
    // Steps of 2.5 are exact in binary, so t lands on 30 itself, where the first key's sign is
    // still expected; the last key's own sign appears from 32.5 on.
    for (float t = -5; t <= 35; t += 2.5f) {
      quatt q;
      math().qtTCBSplineGetValue(keys, 2, t, &q);
      float sign = t > 30 ? c.second.w / c.first.w : 1;  // after the track: the last key itself
      EXPECT_NEAR(q.w, sign * h, 1e-5) << "t = " << t;
      EXPECT_NEAR(q.x, sign * h, 1e-5) << "t = " << t;
      EXPECT_NEAR(q.y, 0, 1e-6);
    }
  }
}

TEST(Spline, QuaternionSplineStaysOnTheUnitSphere) {
  // The fixed seed makes the random track repeatable from run to run.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> component(-1, 1), parameter(-0.6f, 0.6f);
  std::vector<quatKeyt> keys;
  for (int i = 0; i < 12; i++) {
    quatt q{component(random), component(random), component(random), component(random)};
    float n = norm(q);
    q = {q.w / n, q.x / n, q.y / n, q.z / n};
    // The i % 3 term makes the segments 11, 11 and 8 long in turn, so the tangents must cope with
    // uneven spacing. The last key is at 112, and the sampling below runs past both ends.
    keys.push_back(rotationKey(i * 10 + (i % 3), q, parameter(random), parameter(random), parameter(random)));
    keys.back().easeStart = i % 2 ? 0.3f : 0;
    keys.back().easeEnd = i % 3 ? 0.2f : 0;
  }
  math().qtTCBSplineCalcDiff(keys.data(), int32_t(keys.size()));
  float worst = 0;
  for (float t = -3; t < 120; t += 0.37f) {
    quatt q;
    math().qtTCBSplineGetValue(keys.data(), int32_t(keys.size()), t, &q);
    worst = std::max(worst, std::fabs(norm(q) - 1));
  }
  EXPECT_LT(worst, 1e-4f);

  // The curve passes through the keys' rotations (q and -q are the same rotation).
  for (const quatKeyt &k : keys) {
    quatt q;
    math().qtTCBSplineGetValue(keys.data(), int32_t(keys.size()), float(k.time), &q);
    // For unit quaternions the dot product is 1 or -1 only when they are equal or opposite, which
    // is why its absolute value is compared.
    float dot = q.w * k.rotation.w + q.x * k.rotation.x + q.y * k.rotation.y + q.z * k.rotation.z;
    EXPECT_NEAR(std::fabs(dot), 1, 1e-5) << "key at " << k.time;
  }
}

// The first and last controls use the product of bias and continuity.
TEST(Spline, EndControlsOfARotationTrack) {
  const float h = std::sqrt(0.5f);
  // The second key is a quarter turn about z. Bias x continuity is 0.25 for the first key, giving
  // the factor 1 - 0.25 = 0.75, and -0.5 for the last, giving 1 - 0.5 = 0.5.
  quatKeyt keys[2] = {rotationKey(0, {1, 0, 0, 0}, 0.25f, 0.5f, 0.5f), rotationKey(10, {h, 0, 0, h}, 0.5f, 0.5f, -1)};
  math().qtTCBSplineCalcDiff(keys, 2);
  // First: t = (1 + 0.25) x 0.75 / 3 = 0.3125 of the quarter turn; last: (1 + 0.5) x 0.5 / 3
  // = 0.25 of the way back.
  const float pi = 3.14159265f;
  // A quaternion holds half the angle, so the quarter turn appears as pi / 4.
  EXPECT_NEAR(keys[0].outControl.w, std::cos(0.3125f * pi / 4), 1e-6);
  EXPECT_NEAR(keys[0].outControl.z, std::sin(0.3125f * pi / 4), 1e-6);
  EXPECT_EQ(norm(keys[0].inControl), 0);
  // A quarter of the way back from the last key is 0.75 of the turn, measured from the first.
  EXPECT_NEAR(keys[1].inControl.w, std::cos(0.75f * pi / 4), 1e-6);
  EXPECT_NEAR(keys[1].inControl.z, std::sin(0.75f * pi / 4), 1e-6);
}

// Axis-angle keys interpolate all four components; the axis comes out of unit length.
TEST(Spline, AxisAngleTrackNormalisesTheAxis) {
  std::vector<tcbKeyt> keys(2);
  keys[0] = scalarKey(0, 0);
  keys[1] = scalarKey(10, 0);
  // Angle first, then the axis. Half way, the raw sum is angle 1 and axis (0.5, 0.5, 0), whose
  // length is 0.7071; dividing the axis by it gives sqrt(0.5) twice, while the angle must stay 1.
  const float first[4] = {0, 1, 0, 0}, second[4] = {2, 0, 1, 0};
  std::copy(first, first + 4, keys[0].value);
  std::copy(second, second + 4, keys[1].value);
  math().aaTCBSplineCalcDiff(keys.data(), 2);
  float out[4];
  math().aaTCBSplineGetValue(keys.data(), 2, 5, out);
  EXPECT_FLOAT_EQ(out[0], 1);
  EXPECT_FLOAT_EQ(out[1], std::sqrt(0.5f));
  EXPECT_FLOAT_EQ(out[2], std::sqrt(0.5f));
  EXPECT_EQ(out[3], 0);
}

}  // namespace
