// Placeholder table until this library is built: every slot is empty.
#include "sound/vorbis.h"

static const VorbisInterface table{};

const VorbisInterface *vorbis_getInterface() { return &table; }
