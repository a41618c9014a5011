// Inside the math library: the keyframe evaluators (spline.cpp) and the operations of math.cpp
// they build on. Other libraries reach all of these through interfaces.math.
#pragma once
#include "engine/math.h"

void math_vNormalise(pointt *v);
void math_qtSlerp(const quatt *a, const quatt *b, quatt *out, float t);

float math_easeTime(float u, float a, float b);
void math_TCBSplineCalcDiff(tcbKeyt *keys, int32_t count);
int32_t math_TCBSplineGetValue(const tcbKeyt *keys, int32_t count, float time, float *out, int32_t dimensions);
void math_qtTCBSplineCalcDiff(quatKeyt *keys, int32_t count);
int32_t math_qtTCBSplineGetValue(const quatKeyt *keys, int32_t count, float time, quatt *out);
int32_t math_bezierSplineGetValue(const bezierKeyt *keys, int32_t count, float time, float *out,
                                  int32_t dimensions);
int32_t math_linearSplineGetValue(const linearKeyt *keys, int32_t count, float time, float *out,
                                  int32_t dimensions);
void math_aaTCBSplineCalcDiff(tcbKeyt *keys, int32_t count);
int32_t math_aaTCBSplineGetValue(const tcbKeyt *keys, int32_t count, float time, float *out);
