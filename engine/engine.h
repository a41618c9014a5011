// The 3D scene engine: K3D scenes loaded, prepared and drawn at the show's clock.
#pragma once

struct scenet;

struct EngineInterface {
  scenet *(*loadK3d)(const char *name);
  void (*initScene)(scenet *scene);
  void (*showScene)(scenet *scene);
};

const EngineInterface *engine_getInterface();

// The library's inner parts that its tools and tests use directly.

// The scene's animation frame at a show time: elapsed seconds at 30 frames per second, looped over
// the scene's length (160 ticks a frame), then scaled by the speed and offset. A scene of no length
// does not loop.
float k3d_animationTime(const scenet *scene, float showTime);
