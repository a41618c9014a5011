// "zlo2.3d": the 64 x 64 x 64 RGBA nebula of the volume scene, texels x fastest, then y, then z.
// Drawn as 150 additive slices at a fifth of each texel's alpha, so it is mostly empty: wisps of
// cold gas with a few warm cores, whose sum over the slices stays under white.
#pragma once
#include "content/output.h"

namespace volume {

constexpr int SIDE = 64;

output::Bytes nebula();

}  // namespace volume
