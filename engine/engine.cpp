// The 3D engine's table: loading (loadk3d.cpp) and drawing a scene at the show's clock.
#include "engine/engine.h"

#include "engine/loadk3d.h"

static const EngineInterface table{k3d_loadK3d, k3d_initScene, nullptr};
[[maybe_unused]] static const char identification[] = "K3D engine library v0.1";

const EngineInterface *engine_getInterface() { return &table; }
