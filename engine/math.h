// The math library: vectors, matrices, quaternions and the keyframe evaluators.
// Row vectors: p' = p x M, m[4r + c] is row r, column c, translation in m[12..14].
// A product A x B applies A first, then B. Angles are in radians.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/ptr32.h"

struct pointt {
  float x, y, z;
};
struct matrixt {
  float m[16];
};
struct quatt {
  float w, x, y, z;
};
// An axis and the angle of a rotation about it (the axis of unit length).
struct axisAnglet {
  float angle, x, y, z;
};
static_assert(sizeof(pointt) == 12 && sizeof(matrixt) == 64 && sizeof(quatt) == 16 &&
              sizeof(axisAnglet) == 16);

// Keyframe records, stored back to back in K3D files in exactly these layouts.
//
// Dimension rule of the evaluators: 1 -> value[0]; 3 -> value[1..3] (component 0 unused);
// 4 -> value[0..3]. The result goes to out[0], out[0..2] or out[0..3].

// Kochanek-Bartels key for 1-, 3- or 4-component values; axis-angle keys hold (angle, x, y, z).
struct tcbKeyt {
  float value[4];
  float tangents[4][2];  // per component: incoming, outgoing (computed by the CalcDiff operation)
  float tension;
  float continuity;
  float bias;
  float easeEnd;    // ease span at the end of the segment that starts at this key
  float easeStart;  // ease span at the start of that segment
  int32_t time;
};
static_assert(sizeof(tcbKeyt) == 72);
static_assert(offsetof(tcbKeyt, tangents) == 16 && offsetof(tcbKeyt, tension) == 48 &&
              offsetof(tcbKeyt, continuity) == 52 && offsetof(tcbKeyt, bias) == 56 &&
              offsetof(tcbKeyt, easeEnd) == 60 && offsetof(tcbKeyt, easeStart) == 64 &&
              offsetof(tcbKeyt, time) == 68);

// Rotation key; the two control quaternions are computed by the CalcDiff operation.
struct quatKeyt {
  quatt rotation;
  quatt inControl;
  quatt outControl;
  float tension;
  float continuity;
  float bias;
  float easeEnd;
  float easeStart;
  int32_t time;
};
static_assert(sizeof(quatKeyt) == 72);
static_assert(offsetof(quatKeyt, inControl) == 16 && offsetof(quatKeyt, outControl) == 32 &&
              offsetof(quatKeyt, tension) == 48 && offsetof(quatKeyt, continuity) == 52 &&
              offsetof(quatKeyt, bias) == 56 && offsetof(quatKeyt, easeEnd) == 60 &&
              offsetof(quatKeyt, easeStart) == 64 && offsetof(quatKeyt, time) == 68);

// Bezier key, evaluated linearly: the control floats are not read.
struct bezierKeyt {
  float value[4];
  float controls[6];
  int32_t time;
};
static_assert(sizeof(bezierKeyt) == 44);
static_assert(offsetof(bezierKeyt, controls) == 16 && offsetof(bezierKeyt, time) == 40);

struct linearKeyt {
  float value[4];
  int32_t time;
};
static_assert(sizeof(linearKeyt) == 20 && offsetof(linearKeyt, time) == 16);

constexpr int32_t TRACK_TCB = 1;
constexpr int32_t TRACK_BEZIER = 2;
constexpr int32_t TRACK_BEZIER2 = 4;

// One animation track of a K3D scene.
struct trackt {
  uint32_t reserved;
  uint32_t prepared;  // 0 in the file; 1 once the tangents or controls are computed
  int32_t type;       // TRACK_TCB, TRACK_BEZIER or TRACK_BEZIER2; anything else: absent
  ptr32<void> keys;   // tcbKeyt, quatKeyt (rotation tracks) or bezierKeyt
  int32_t numKeys;    // 0 or less: absent
};
static_assert(sizeof(trackt) == 20);
static_assert(offsetof(trackt, prepared) == 4 && offsetof(trackt, type) == 8 &&
              offsetof(trackt, keys) == 12 && offsetof(trackt, numKeys) == 16);

struct camerat;

// The 29 slots in their fixed order. Spline operations return 1.
struct MathInterface {
  void (*vCrossProduct)(const pointt *a, const pointt *b, pointt *out);
  void (*vNormalise)(pointt *v);
  void (*vAdd)(pointt *a, const pointt *b);
  void (*vSub)(pointt *a, const pointt *b);
  void (*vScale)(pointt *v, float s);
  float (*vLength)(const pointt *v);
  void (*vVectTrans)(pointt *v, const matrixt *m);
  void (*vPointTrans)(pointt *v, const matrixt *m);
  void (*mLoadIdentity)(matrixt *m);
  void (*mCopyMatrix)(const matrixt *source, matrixt *destination);
  void (*mMulMatrix3x3)(const matrixt *a, const matrixt *b, matrixt *out);
  void (*mMulMatrix4x4)(const matrixt *a, const matrixt *b, matrixt *out);
  void (*mInvert)(matrixt *m);
  void (*mScale)(matrixt *m, const pointt *s);
  void (*qtGetMatrixFromQuater)(const quatt *q, matrixt *m);
  void (*qtConvertToQuater)(quatt *r);  // r holds (angle, x, y, z) on entry
  void (*qtMulQuater)(const quatt *a, const quatt *b, quatt *out);
  void (*qtSlerp)(const quatt *a, const quatt *b, quatt *out, float t);
  void (*qtTCBSplineCalcDiff)(quatKeyt *keys, int32_t count);
  int32_t (*qtTCBSplineGetValue)(const quatKeyt *keys, int32_t count, float time, quatt *out);
  void (*TCBSplineCalcDiff)(tcbKeyt *keys, int32_t count);
  int32_t (*TCBSplineGetValue)(const tcbKeyt *keys, int32_t count, float time, float *out,
                               int32_t dimensions);
  int32_t (*bezierSplineGetValue)(const bezierKeyt *keys, int32_t count, float time, float *out,
                                  int32_t dimensions);
  int32_t (*linearSplineGetValue)(const linearKeyt *keys, int32_t count, float time, float *out,
                                  int32_t dimensions);
  float (*easeTime)(float u, float a, float b);
  void (*cameraMatrix)(const camerat *camera, matrixt *out);
  void (*aaGetMatrixFromAA)(const axisAnglet *r, matrixt *m);
  void (*aaTCBSplineCalcDiff)(tcbKeyt *keys, int32_t count);
  int32_t (*aaTCBSplineGetValue)(const tcbKeyt *keys, int32_t count, float time, float *out);
};
static_assert(sizeof(MathInterface) == 29 * sizeof(void *));

const MathInterface *math_getInterface();
