// Placeholder table until this library is built: every slot is empty.
#include "media/dv.h"

static const DvInterface table{};

const DvInterface *dv_getInterface() { return &table; }
