// Meshes for the show's scenes, built from a few primitives with texture coordinates; faces wind
// counter-clockwise seen from outside, so that the writer's face normals point outwards.
#pragma once
#include "tools/k3d/k3dwriter.h"

namespace meshes {

K3dMesh sphere(float radius, int rings, int segments, int material);
K3dMesh torus(float major, float minor, int around, int tube, int material);
K3dMesh box(pointt half, int material);
// A square of side `size` in the x-z plane facing -y (the way billboards face the camera).
K3dMesh quad(float size, int material);
// A square of side `size` in the x-y plane facing +z: the engine turns billboard nodes so that
// their z points at the camera.
K3dMesh sprite(float size, int material);
// Three squares of side `size` crossed at right angles, each with the whole picture, turned so
// that the diagonal of their cube stands upright: a glow that shows from every side without
// facing the camera.
K3dMesh star(float size, int material);
// A cone along +z from a base of `radius` at the origin.
K3dMesh spike(float radius, float length, int segments, int material);
// The same mesh with every face turned round: for surfaces seen from inside.
K3dMesh inside(K3dMesh mesh);

// Adds `part` to `whole`, rotated by `angle` about the unit `axis`, then moved to `at`.
void append(K3dMesh &whole, const K3dMesh &part, pointt axis, float angle, pointt at);

}  // namespace meshes
