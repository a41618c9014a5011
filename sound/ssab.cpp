// Placeholder until the sound output is built.
#include "sound/ssab.h"

static void ssab_initSystem() {}
static void ssab_freeSystem() {}

static const SsabInterface table{ssab_initSystem, ssab_freeSystem, nullptr, nullptr, nullptr, nullptr};

const SsabInterface *ssab_getInterface() { return &table; }
