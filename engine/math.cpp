// The math library: vector, matrix, quaternion and axis-angle operations and the camera matrix;
// the keyframe evaluators of its table live in spline.cpp. Every operation works in place or on
// records the caller provides; nothing allocates and nothing keeps state.
#include "engine/math.h"

#include <cmath>
#include <cstring>

#include "engine/spline.h"
#include "render/k3d.h"

// Does the vector, matrix and rotation arithmetic and publishes it, together with the evaluators
// from spline.cpp, through one constant table that math_getInterface hands out. The static
// functions are reached from outside through that table, while math_vNormalise and math_qtSlerp
// have external linkage because spline.cpp builds on them directly. Vectors are rows, so the left
// matrix of a product acts first; math_cameraMatrix chains its translation, direction and roll on
// that basis. No call depends on an earlier one, except that a rotation held as angle and axis
// must go through math_qtConvertToQuater before the quaternion functions can use it.
static void math_vCrossProduct(const pointt *a, const pointt *b, pointt *out);
static void math_vAdd(pointt *a, const pointt *b);
static void math_vSub(pointt *a, const pointt *b);
static void math_vScale(pointt *v, float s);
static float math_vLength(const pointt *v);
static void math_vVectTrans(pointt *v, const matrixt *m);
static void math_vPointTrans(pointt *v, const matrixt *m);
static void math_mLoadIdentity(matrixt *m);
static void math_mCopyMatrix(const matrixt *source, matrixt *destination);
static void math_mMulMatrix3x3(const matrixt *a, const matrixt *b, matrixt *out);
static void math_mMulMatrix4x4(const matrixt *a, const matrixt *b, matrixt *out);
static void math_mInvert(matrixt *m);
static void math_mScale(matrixt *m, const pointt *s);
static void math_qtGetMatrixFromQuater(const quatt *q, matrixt *m);
static void math_qtConvertToQuater(quatt *r);
static void math_qtMulQuater(const quatt *a, const quatt *b, quatt *out);
static void math_cameraMatrix(const camerat *camera, matrixt *out);
static void math_aaGetMatrixFromAA(const axisAnglet *r, matrixt *m);

// The initialiser is positional, so its order must match the fields of MathInterface. Swapping two
// entries of the same signature, such as math_vAdd and math_vSub, would still compile.
static const MathInterface math_Interface{
    math_vCrossProduct,        math_vNormalise,          math_vAdd,
    math_vSub,                 math_vScale,              math_vLength,
    math_vVectTrans,           math_vPointTrans,         math_mLoadIdentity,
    math_mCopyMatrix,          math_mMulMatrix3x3,       math_mMulMatrix4x4,
    math_mInvert,              math_mScale,              math_qtGetMatrixFromQuater,
    math_qtConvertToQuater,    math_qtMulQuater,         math_qtSlerp,
    math_qtTCBSplineCalcDiff,  math_qtTCBSplineGetValue, math_TCBSplineCalcDiff,
    math_TCBSplineGetValue,    math_bezierSplineGetValue, math_linearSplineGetValue,
    math_easeTime,             math_cameraMatrix,        math_aaGetMatrixFromAA,
    math_aaTCBSplineCalcDiff,  math_aaTCBSplineGetValue};
[[maybe_unused]] static const char identification[] = "math library v0.2";

const MathInterface *math_getInterface() { return &math_Interface; }

static void math_vCrossProduct(const pointt *a, const pointt *b, pointt *out) {
  // Built in a local first, so out may be a or b.
  pointt r{a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
  *out = r;
}

void math_vNormalise(pointt *v) {
  float l = std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z);
  // A zero vector has no direction and stays as it is, which also avoids dividing by 0.
  if (l == 0.0f) return;
  float k = 1.0f / l;
  v->x *= k;
  v->y *= k;
  v->z *= k;
}

static void math_vAdd(pointt *a, const pointt *b) {
  a->x += b->x;
  a->y += b->y;
  a->z += b->z;
}

static void math_vSub(pointt *a, const pointt *b) {
  a->x -= b->x;
  a->y -= b->y;
  a->z -= b->z;
}

static void math_vScale(pointt *v, float s) {
  v->x *= s;
  v->y *= s;
  v->z *= s;
}

static float math_vLength(const pointt *v) { return std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z); }

static void math_vVectTrans(pointt *v, const matrixt *m) {
  const float *e = m->m;
  // All three sums need the old v, hence the temporary. Row 3 of the matrix is ignored, so
  // directions turn and scale but do not move.
  pointt r{v->x * e[0] + v->y * e[4] + v->z * e[8], v->x * e[1] + v->y * e[5] + v->z * e[9],
           v->x * e[2] + v->y * e[6] + v->z * e[10]};
  *v = r;
}

static void math_vPointTrans(pointt *v, const matrixt *m) {
  math_vVectTrans(v, m);
  v->x += m->m[12];
  v->y += m->m[13];
  v->z += m->m[14];
}

static void math_mLoadIdentity(matrixt *m) {
  std::memset(m->m, 0, sizeof m->m);
  m->m[0] = m->m[5] = m->m[10] = m->m[15] = 1.0f;
}

static void math_mCopyMatrix(const matrixt *source, matrixt *destination) {
  // memmove rather than memcpy, so source and destination may be the same matrix.
  std::memmove(destination->m, source->m, sizeof destination->m);
}

// out may be a or b: the product is complete before anything is stored.
static void math_mMulMatrix3x3(const matrixt *a, const matrixt *b, matrixt *out) {
  float r[9];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      r[3 * i + j] = a->m[4 * i] * b->m[j] + a->m[4 * i + 1] * b->m[4 + j] + a->m[4 * i + 2] * b->m[8 + j];
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) out->m[4 * i + j] = r[3 * i + j];
    // Clears the fourth column of the three rows; row 3 of out, translation included, keeps
    // whatever it held.
    out->m[4 * i + 3] = 0.0f;
  }
}

static void math_mMulMatrix4x4(const matrixt *a, const matrixt *b, matrixt *out) {
  matrixt r;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      r.m[4 * i + j] = a->m[4 * i] * b->m[j] + a->m[4 * i + 1] * b->m[4 + j] + a->m[4 * i + 2] * b->m[8 + j] +
                       a->m[4 * i + 3] * b->m[12 + j];
  *out = r;
}

// Inverts the affine part: R becomes adjugate(R) / det(R), t becomes -t x R^-1. The fourth
// column stays; a singular R gives infinities, as the callers expect.
static void math_mInvert(matrixt *m) {
  float *e = m->m;
  float a = e[0], b = e[1], c = e[2], d = e[4], f = e[5], g = e[6], h = e[8], i = e[9], k = e[10];
  float adj[9] = {f * k - g * i, c * i - b * k, b * g - c * f,  //
                  g * h - d * k, a * k - c * h, c * d - a * g,  //
                  d * i - f * h, b * h - a * i, a * f - b * d};
  // Expands the determinant along the first row. For a uniform scale of 2 it is 8 and the
  // adjugate's diagonal is 4, so the inverse's diagonal is 4 / 8 = 0.5.
  float inverseDet = 1.0f / (a * adj[0] + b * adj[3] + c * adj[6]);
  for (int r = 0; r < 3; r++)
    for (int col = 0; col < 3; col++) e[4 * r + col] = adj[3 * r + col] * inverseDet;
  // The 3 x 3 block already holds the inverse here, and the old translation is saved before it is
  // overwritten. With that scale of 2, a translation of (4, 0, 0) becomes (-2, 0, 0).
  float tx = e[12], ty = e[13], tz = e[14];
  for (int col = 0; col < 3; col++) e[12 + col] = -(tx * e[col] + ty * e[4 + col] + tz * e[8 + col]);
}

// M = M x diag(s): the scale applies after M's rotation.
static void math_mScale(matrixt *m, const pointt *s) {
  // Row 3 is left out, so the translation is not scaled.
  for (int r = 0; r < 3; r++) {
    m->m[4 * r] *= s->x;
    m->m[4 * r + 1] *= s->y;
    m->m[4 * r + 2] *= s->z;
  }
}

// Writes the 3 x 3 block only; the quaternion is used as it is, not normalised.
static void math_qtGetMatrixFromQuater(const quatt *q, matrixt *m) {
  // For the same axis and angle this matrix turns the opposite way to math_aaGetMatrixFromAA: a
  // quarter turn about z takes (1, 0, 0) to (0, -1, 0) here and to (0, 1, 0) there.
  float x2 = 2 * q->x, y2 = 2 * q->y, z2 = 2 * q->z;
  float *e = m->m;
  e[0] = 1 - (q->y * y2 + q->z * z2);
  e[1] = q->x * y2 - q->w * z2;
  e[2] = q->x * z2 + q->w * y2;
  e[4] = q->x * y2 + q->w * z2;
  e[5] = 1 - (q->x * x2 + q->z * z2);
  e[6] = q->y * z2 - q->w * x2;
  e[8] = q->x * z2 - q->w * y2;
  e[9] = q->y * z2 + q->w * x2;
  e[10] = 1 - (q->x * x2 + q->y * y2);
}

static void math_qtConvertToQuater(quatt *r) {
  // Reads the angle from w before w is replaced by the cosine. The axis must have unit length for
  // the result to be a unit quaternion; an angle of pi about z gives about (0, 0, 0, 1).
  float half = r->w / 2, s = std::sin(half);
  r->w = std::cos(half);
  r->x *= s;
  r->y *= s;
  r->z *= s;
}

static void math_qtMulQuater(const quatt *a, const quatt *b, quatt *out) {
  // out must be neither a nor b, because each component is stored while the later ones still read
  // the inputs.
  out->w = a->w * b->w - a->x * b->x - a->y * b->y - a->z * b->z;
  out->x = a->w * b->x + a->x * b->w + a->y * b->z - a->z * b->y;
  out->y = a->w * b->y - a->x * b->z + a->y * b->w + a->z * b->x;
  out->z = a->w * b->z + a->x * b->y - a->y * b->x + a->z * b->w;
}

// Takes the shorter arc (b's weight negated when the quaternions point apart); falls back to
// linear weights when they nearly coincide, so sin(theta) is never 0. Not renormalised.
void math_qtSlerp(const quatt *a, const quatt *b, quatt *out, float t) {
  // t may lie outside 0 to 1: the spline code passes negative values to extrapolate beyond a. At
  // 90 degrees apart, t = -1/3 gives weights sin(120) = 0.866 and sin(-30) = -0.5.
  float c = a->w * b->w + a->x * b->x + a->y * b->y + a->z * b->z;
  float sign = 1.0f;
  if (c < 0) {
    c = -c;
    sign = -1.0f;
  }
  float k0, k1;
  // Rounding can push c slightly above 1; the difference is then negative and the linear branch
  // keeps acos within its domain.
  if (1.0f - c > 0.00001f) {
    float theta = std::acos(c), s = std::sin(theta);
    k0 = std::sin(theta - t * theta) / s;
    k1 = sign * std::sin(t * theta) / s;
  } else {
    k0 = 1.0f - t;
    k1 = sign * t;
  }
  quatt r{k0 * a->w + k1 * b->w, k0 * a->x + k1 * b->x, k0 * a->y + k1 * b->y, k0 * a->z + k1 * b->z};
  *out = r;
}

static void math_aaGetMatrixFromAA(const axisAnglet *r, matrixt *m) {
  // Expects an axis of unit length. Unlike the quaternion version it fills all 16 elements, so m
  // needs no preparation.
  float c = std::cos(r->angle), s = std::sin(r->angle), u = 1 - c;
  float x = r->x, y = r->y, z = r->z;
  float *e = m->m;
  e[0] = u * x * x + c;
  e[1] = u * x * y + s * z;
  e[2] = u * x * z - s * y;
  e[4] = u * x * y - s * z;
  e[5] = u * y * y + c;
  e[6] = u * y * z + s * x;
  e[8] = u * x * z + s * y;
  e[9] = u * y * z - s * x;
  e[10] = u * z * z + c;
  e[3] = e[7] = e[11] = e[12] = e[13] = e[14] = 0;
  e[15] = 1;
}

// The view matrix T x (Rd x Rr): the eye looks along its -z axis, its y axis towards world z.
static void math_cameraMatrix(const camerat *camera, matrixt *out) {
  // d points from the target back to the eye, which puts the target on the negative z side of eye
  // space.
  pointt d = camera->position;
  math_vSub(&d, &camera->target);
  math_vNormalise(&d);

  matrixt roll, direction, translation;
  math_mLoadIdentity(&roll);
  float c = std::cos(camera->roll), s = std::sin(camera->roll);
  roll.m[0] = c;
  roll.m[1] = s;
  roll.m[4] = -s;
  roll.m[5] = c;

  math_mLoadIdentity(&direction);
  // Length of d's horizontal part, given that d is a unit vector. When the line of sight is
  // parallel to world z it is 0, the divisions below have no meaning, and direction stays the
  // identity.
  float h = std::sqrt(1 - d.z * d.z);
  if (h != 0.0f) {
    float *e = direction.m;
    // The columns are the eye's x, y and z axes in world space. An eye at (0, -10, 0) aimed at the
    // origin has d = (0, -1, 0) and h = 1, so the target lands at (0, 0, -10) and world z becomes
    // eye y.
    e[0] = -d.y / h;
    e[1] = -d.x * d.z / h;
    e[2] = d.x;
    e[4] = d.x / h;
    e[5] = -d.y * d.z / h;
    e[6] = d.y;
    e[8] = 0;
    e[9] = h;
    e[10] = d.z;
  }

  math_mLoadIdentity(&translation);
  translation.m[12] = -camera->position.x;
  translation.m[13] = -camera->position.y;
  translation.m[14] = -camera->position.z;

  // Writing over an operand works because math_mMulMatrix4x4 finishes its product in a local. Roll
  // comes after direction, so it turns the picture about the eye's own z axis.
  math_mMulMatrix4x4(&direction, &roll, &direction);
  math_mMulMatrix4x4(&translation, &direction, out);
}
