// Placeholder table until this library is built: every slot is empty.
#include "engine/engine.h"

static const EngineInterface table{};

const EngineInterface *engine_getInterface() { return &table; }
