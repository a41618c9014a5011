// Placeholder until the effects manager is built: no plug-in is looked for, so there are no
// effects.
#include "media/effect.h"

static void effect_init() {}

static const EffectInterface table{effect_init, nullptr, nullptr};

const EffectInterface *effect_getInterface() { return &table; }
