// The 3D scene engine: K3D scenes loaded, prepared and drawn at the show's clock.
#pragma once

struct scenet;

struct EngineInterface {
  scenet *(*loadK3d)(const char *name);
  void (*initScene)(scenet *scene);
  void (*showScene)(scenet *scene);
};

const EngineInterface *engine_getInterface();
