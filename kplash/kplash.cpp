// Placeholder table until this library is built: every slot is empty.
#include "kplash/kplash.h"

static const KplashInterface table{};

const KplashInterface *kplash_getInterface() { return &table; }
