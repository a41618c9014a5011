/*
 * Builds indexed triangle meshes from a few measurements: round shapes are sampled on a grid, flat
 * ones take four corners per square. Each vertex has its texture coordinate at the same index of a
 * parallel list, and faces refer to both by that index. Grids and squares go through one helper
 * that splits a cell in two, so outward winding rests on the order of the corners passed to it.
 * Composite shapes are merged from parts, which are rotated, moved and renumbered.
 */
#include "content/meshes.h"

#include <cmath>
#include <numbers>

namespace meshes {

namespace {

constexpr float PI = std::numbers::pi_v<float>;

// Two triangles over the grid cell whose corners are a, its neighbour along the first direction b,
// along the second c, and d diagonally, where (b - a) x (c - a) points outwards.
void cell(K3dMesh &m, int32_t a, int32_t b, int32_t c, int32_t d) {
  m.faces.push_back({a, b, c});
  m.faces.push_back({b, d, c});
}

// Rodrigues' formula: `k` must have unit length, or the result is distorted. Turns follow the
// right-hand rule, so +z about +x by PI / 2 becomes -y.
pointt rotate(pointt v, pointt k, float angle) {
  float c = std::cos(angle), s = std::sin(angle);
  float dot = k.x * v.x + k.y * v.y + k.z * v.z;
  pointt cross{k.y * v.z - k.z * v.y, k.z * v.x - k.x * v.z, k.x * v.y - k.y * v.x};
  return {v.x * c + cross.x * s + k.x * dot * (1 - c), v.y * c + cross.y * s + k.y * dot * (1 - c),
          v.z * c + cross.z * s + k.z * dot * (1 - c)};
}

}  // namespace

// Both counts must be at least 1, since they are divisors. The last column repeats the first one's
// positions with u = 1 instead of 0, so the picture does not run backwards across the seam.
K3dMesh sphere(float radius, int rings, int segments, int material) {
  K3dMesh m;
  m.material = material;
  for (int i = 0; i <= rings; i++)
    for (int j = 0; j <= segments; j++) {
      float theta = PI * float(i) / float(rings), phi = 2 * PI * float(j) / float(segments);
      m.verts.push_back({radius * std::sin(theta) * std::cos(phi), radius * std::sin(theta) * std::sin(phi),
                         radius * std::cos(theta)});
      m.tverts.push_back({float(j) / float(segments), 1 - float(i) / float(rings)});
    }
  for (int i = 0; i < rings; i++)
    for (int j = 0; j < segments; j++) {
      // A row holds segments + 1 vertices: with 4 segments, row 1 starts at index 5.
      int32_t a = i * (segments + 1) + j;
      // Along the rings (down) first: (down - a) x (around - a) points out.
      cell(m, a, a + segments + 1, a + 1, a + segments + 2);
    }
  return m;
}

K3dMesh torus(float major, float minor, int around, int tube, int material) {
  K3dMesh m;
  m.material = material;
  for (int i = 0; i <= around; i++)
    for (int j = 0; j <= tube; j++) {
      float phi = 2 * PI * float(i) / float(around), theta = 2 * PI * float(j) / float(tube);
      float r = major + minor * std::cos(theta);
      m.verts.push_back({r * std::cos(phi), r * std::sin(phi), minor * std::sin(theta)});
      // u runs to 4, so the picture repeats four times around the ring.
      m.tverts.push_back({float(i) / float(around) * 4, float(j) / float(tube)});
    }
  for (int i = 0; i < around; i++)
    for (int j = 0; j < tube; j++) {
      int32_t a = i * (tube + 1) + j;
      cell(m, a, a + tube + 1, a + 1, a + tube + 2);
    }
  return m;
}

K3dMesh box(pointt h, int material) {
  K3dMesh m;
  m.material = material;
  // Each side: its normal n and two axes u, v with u x v = n.
  const pointt sides[6][3] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                              {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                              {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}};
  for (const auto &s : sides) {
    // `a` and `b` are -1 or 1. For the +x side and h = (1, 2, 3), corner(-1, 1) is (1, -2, 3).
    auto corner = [&](float a, float b) {
      return pointt{(s[0].x + a * s[1].x + b * s[2].x) * h.x, (s[0].y + a * s[1].y + b * s[2].y) * h.y,
                    (s[0].z + a * s[1].z + b * s[2].z) * h.z};
    };
    int32_t base = int32_t(m.verts.size());
    // Sides share no vertices, because each needs the whole picture on its own four corners.
    m.verts.insert(m.verts.end(), {corner(-1, -1), corner(1, -1), corner(-1, 1), corner(1, 1)});
    m.tverts.insert(m.tverts.end(), {{0, 0}, {1, 0}, {0, 1}, {1, 1}});
    cell(m, base, base + 1, base + 2, base + 3);
  }
  return m;
}

K3dMesh quad(float size, int material) {
  K3dMesh m;
  m.material = material;
  float h = size / 2;
  m.verts = {{-h, 0, -h}, {h, 0, -h}, {-h, 0, h}, {h, 0, h}};
  m.tverts = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  cell(m, 0, 1, 2, 3);
  return m;
}

K3dMesh sprite(float size, int material) {
  K3dMesh m;
  m.material = material;
  float h = size / 2;
  m.verts = {{-h, -h, 0}, {h, -h, 0}, {-h, h, 0}, {h, h, 0}};
  m.tverts = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  cell(m, 0, 1, 2, 3);
  return m;
}

K3dMesh star(float size, int material) {
  const K3dMesh square = sprite(size, material);
  K3dMesh cross;
  cross.material = material;
  append(cross, square, {0, 0, 1}, 0, {0, 0, 0});
  // Turns the square's normal from +z to -y; the next turn takes it to +x.
  append(cross, square, {1, 0, 0}, PI / 2, {0, 0, 0});
  append(cross, square, {0, 1, 0}, PI / 2, {0, 0, 0});
  // The cube's diagonal (1, 1, 1) turned onto +z: about (1, -1, 0) by its angle to +z.
  K3dMesh m;
  m.material = material;
  append(m, cross, {0.70710678f, -0.70710678f, 0}, std::acos(1 / std::sqrt(3.0f)), {0, 0, 0});
  return m;
}

// The base stays open. With 12 segments the ring is vertices 0 to 12 and the apex 13.
K3dMesh spike(float radius, float length, int segments, int material) {
  K3dMesh m;
  m.material = material;
  for (int j = 0; j <= segments; j++) {
    float phi = 2 * PI * float(j) / float(segments);
    m.verts.push_back({radius * std::cos(phi), radius * std::sin(phi), 0});
    m.tverts.push_back({float(j) / float(segments), 0});
  }
  int32_t apex = int32_t(m.verts.size());
  m.verts.push_back({0, 0, length});
  m.tverts.push_back({0.5f, 1});
  for (int32_t j = 0; j < segments; j++) m.faces.push_back({j, j + 1, apex});
  return m;
}

K3dMesh inside(K3dMesh m) {
  // Swapping two corners reverses the winding; positions and texture coordinates stay.
  for (auto &f : m.faces) std::swap(f[1], f[2]);
  return m;
}

// `whole` keeps its own material, whatever the part's is. The two must be different meshes, as
// `whole` grows while `part` is read.
void append(K3dMesh &whole, const K3dMesh &part, pointt axis, float angle, pointt at) {
  // Taken before vertices are added: it is the shift for the part's face indices.
  int32_t base = int32_t(whole.verts.size());
  for (pointt v : part.verts) {
    pointt r = rotate(v, axis, angle);
    whole.verts.push_back({r.x + at.x, r.y + at.y, r.z + at.z});
  }
  whole.tverts.insert(whole.tverts.end(), part.tverts.begin(), part.tverts.end());
  for (auto f : part.faces) whole.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
}

}  // namespace meshes
