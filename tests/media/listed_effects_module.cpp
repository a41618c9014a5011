// A plug-in whose list holds two effects named "plasma" (widths 1 and 2) and one named "glow", all
// allocated from the system's static heap as the interface asks.
#include <cstring>

#include "effects/effects.h"

namespace {
Interfaces *registry;

effectt *record(const char *name, int32_t width) {
  auto *effect = static_cast<effectt *>(registry->mem->malloc(sizeof(effectt)));
  if (name) {
    auto *text = static_cast<char *>(registry->mem->malloc(int32_t(std::strlen(name) + 1)));
    effect->name = std::strcpy(text, name);
  }
  effect->width = width;
  return effect;
}
}  // namespace

extern "C" void queryEffects(ptr32<effectt> **list, Interfaces *system) {
  registry = system;
  auto *effects = static_cast<ptr32<effectt> *>(system->mem->malloc(4 * sizeof(ptr32<effectt>)));
  effects[0] = record("plasma", 1);
  effects[1] = record("glow", 3);
  effects[2] = record("plasma", 2);
  effects[3] = record(nullptr, 0);
  *list = effects;
}
