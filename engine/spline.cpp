// Keyframe evaluators of the math library: Kochanek-Bartels splines for 1 to 4 components, their
// spherical counterpart for rotations, linear interpolation and the ease curve. Tangents and
// control quaternions are computed once into the keys (CalcDiff); evaluation reads the keys only.
#include <cstring>

#include "engine/spline.h"

namespace {

// The segment that holds time t: its start key and the parameter u in it. When t lies outside
// the keys (or there is one key) there is no segment and `key` is the key whose value holds.
struct Segment {
  int32_t key;
  bool inside;
  float u;
};

template <class Key>
Segment findSegment(const Key *keys, int32_t count, float t) {
  for (int32_t i = 0; i + 1 < count; i++) {
    float t0 = float(keys[i].time), t1 = float(keys[i + 1].time);
    if (t0 <= t && t <= t1) {
      // Two keys at the same time are a jump; the value after it holds.
      float u = t1 == t0 ? 1.0f : (t - t0) / (t1 - t0);
      return {i, true, u};
    }
  }
  return {t < float(keys[0].time) ? 0 : count - 1, false, 0.0f};
}

// Dimension rule: 1 -> value[0]; 3 -> value[1..3]; 4 -> value[0..3]. Any other dimension gives
// out[0] only, as does 4 where fourComponents is false (the linear evaluator).
void storeValue(const float value[4], float *out, int32_t dimensions, bool fourComponents = true) {
  if (dimensions == 3) {
    out[0] = value[1];
    out[1] = value[2];
    out[2] = value[3];
  } else if (dimensions == 4 && fourComponents) {
    std::memcpy(out, value, 4 * sizeof(float));
  } else {
    out[0] = value[0];
  }
}

template <class Key>
int32_t linearValue(const Key *keys, int32_t count, float t, float *out, int32_t dimensions,
                    bool fourComponents) {
  if (count < 1) return 1;
  Segment s = findSegment(keys, count, t);
  if (!s.inside) {
    storeValue(keys[s.key].value, out, dimensions, fourComponents);
    return 1;
  }
  const float *a = keys[s.key].value, *b = keys[s.key + 1].value;
  float value[4];
  for (int c = 0; c < 4; c++) value[c] = (1 - s.u) * a[c] + s.u * b[c];
  storeValue(value, out, dimensions, fourComponents);
  return 1;
}

}  // namespace

// Accelerates uniformly over [0, a], runs at constant speed, decelerates over [1 - b, 1].
float math_easeTime(float u, float a, float b) {
  float s = a + b;
  if (s == 0) return u;
  if (s > 1) {
    a /= s;
    b /= s;
  }
  float k = 1 / (2 - a - b);
  if (u < a) return k / a * u * u;
  if (u < 1 - b) return k * (2 * u - a);
  if (b == 0) return 1;
  return 1 - k / b * (1 - u) * (1 - u);
}

void math_TCBSplineCalcDiff(tcbKeyt *keys, int32_t n) {
  if (n < 2) return;
  for (int c = 0; c < 4; c++) {
    auto v = [&](int32_t i) { return keys[i].value[c]; };
    auto in = [&](int32_t i) -> float & { return keys[i].tangents[c][0]; };
    auto out = [&](int32_t i) -> float & { return keys[i].tangents[c][1]; };
    for (int32_t i = 1; i < n - 1; i++) {
      const tcbKeyt &k = keys[i];
      float d1 = (v(i) - v(i - 1)) * (1 + k.bias);
      float d2 = (v(i + 1) - v(i)) * (1 - k.bias);
      float h = (d2 - d1) / 2;
      in(i) = (d1 + (1 + k.continuity) * h) * (1 - k.tension);
      out(i) = (d1 + (1 - k.continuity) * h) * (1 - k.tension);
    }
    if (n == 2) out(0) = in(1) = (1 - keys[0].tension) * (v(1) - v(0));
    float first = v(1) - v(0);
    in(0) = first;
    out(0) = (1.5f * first - 0.5f * in(1)) * (1 - keys[0].tension);
    float last = v(n - 1) - v(n - 2);
    out(n - 1) = last;
    in(n - 1) = (1.5f * last - 0.5f * out(n - 2)) * (1 - keys[n - 1].tension);
  }
}

int32_t math_TCBSplineGetValue(const tcbKeyt *keys, int32_t count, float t, float *out, int32_t dimensions) {
  if (count < 1) return 1;
  Segment s = findSegment(keys, count, t);
  if (!s.inside) {
    storeValue(keys[s.key].value, out, dimensions);
    return 1;
  }
  const tcbKeyt &a = keys[s.key], &b = keys[s.key + 1];
  float u = math_easeTime(s.u, a.easeStart, a.easeEnd);
  float u2 = u * u, u3 = u2 * u;
  float h1 = 2 * u3 - 3 * u2 + 1, h2 = 1 - h1, h3 = u3 - 2 * u2 + u, h4 = u3 - u2;
  float value[4];
  for (int c = 0; c < 4; c++)
    value[c] = h1 * a.value[c] + h2 * b.value[c] + h3 * a.tangents[c][1] + h4 * b.tangents[c][0];
  storeValue(value, out, dimensions);
  return 1;
}

void math_qtTCBSplineCalcDiff(quatKeyt *keys, int32_t n) {
  if (n < 2) return;
  for (int32_t i = 1; i < n - 1; i++) {
    quatKeyt &k = keys[i];
    quatt g1, g2, g3, g4;
    math_qtSlerp(&k.rotation, &keys[i - 1].rotation, &g1, -(1 + k.bias) / 3);
    math_qtSlerp(&k.rotation, &keys[i + 1].rotation, &g2, (1 - k.bias) / 3);
    math_qtSlerp(&g1, &g2, &g3, (1 + k.continuity) / 2);
    math_qtSlerp(&g1, &g2, &g4, 0.5f - 0.5f * k.continuity);
    math_qtSlerp(&k.rotation, &g3, &k.inControl, k.tension - 1);
    math_qtSlerp(&k.rotation, &g4, &k.outControl, 1 - k.tension);
  }
  quatKeyt &first = keys[0], &last = keys[n - 1];
  first.inControl = quatt{0, 0, 0, 0};
  math_qtSlerp(&first.rotation, &keys[1].rotation, &first.outControl,
               (1 + first.bias * first.continuity) * (1 - first.tension) / 3);
  math_qtSlerp(&last.rotation, &keys[n - 2].rotation, &last.inControl,
               (1 - last.bias * last.continuity) * (1 - last.tension) / 3);
}

// De Casteljau on the key, its outgoing control, the next key's incoming control and the next
// key, every blend a slerp; the result is not renormalised.
int32_t math_qtTCBSplineGetValue(const quatKeyt *keys, int32_t count, float t, quatt *out) {
  if (count < 1) return 1;
  Segment s = findSegment(keys, count, t);
  if (!s.inside) {
    *out = keys[s.key].rotation;
    return 1;
  }
  const quatKeyt &a = keys[s.key], &b = keys[s.key + 1];
  float u = math_easeTime(s.u, a.easeStart, a.easeEnd);
  quatt p01, p12, p23, p012, p123;
  math_qtSlerp(&a.rotation, &a.outControl, &p01, u);
  math_qtSlerp(&a.outControl, &b.inControl, &p12, u);
  math_qtSlerp(&b.inControl, &b.rotation, &p23, u);
  math_qtSlerp(&p01, &p12, &p012, u);
  math_qtSlerp(&p12, &p23, &p123, u);
  math_qtSlerp(&p012, &p123, out, u);
  return 1;
}

int32_t math_bezierSplineGetValue(const bezierKeyt *keys, int32_t count, float t, float *out,
                                  int32_t dimensions) {
  return linearValue(keys, count, t, out, dimensions, true);
}

int32_t math_linearSplineGetValue(const linearKeyt *keys, int32_t count, float t, float *out,
                                  int32_t dimensions) {
  return linearValue(keys, count, t, out, dimensions, false);
}

void math_aaTCBSplineCalcDiff(tcbKeyt *keys, int32_t count) { math_TCBSplineCalcDiff(keys, count); }

// Axis-angle keys interpolate all four components; the axis is then brought back to unit length.
int32_t math_aaTCBSplineGetValue(const tcbKeyt *keys, int32_t count, float t, float *out) {
  if (count < 1) return 1;
  math_TCBSplineGetValue(keys, count, t, out, 4);
  pointt axis{out[1], out[2], out[3]};
  math_vNormalise(&axis);
  out[1] = axis.x;
  out[2] = axis.y;
  out[3] = axis.z;
  return 1;
}
