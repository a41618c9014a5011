// The Ogg Vorbis stream: the soundtrack decoded on demand into 16-bit interleaved PCM.
#pragma once
#include <cstdint>

struct vorbis_streamt;

struct VorbisInterface {
  vorbis_streamt *(*initStream)(const char *name);
  void (*closeStream)(vorbis_streamt *stream);
  int (*getBlock)(vorbis_streamt *stream, int16_t *buffer);
  int (*nextBlock)(vorbis_streamt *stream);
};

const VorbisInterface *vorbis_getInterface();
