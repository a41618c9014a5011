// The effects manager: effects offered by the optional plug-in.
#pragma once

struct effectt;

struct EffectInterface {
  void (*init)();
  void (*free)();
  effectt *(*get)(const char *name);
};

const EffectInterface *effect_getInterface();
