// The Ogg Vorbis stream: the soundtrack decoded on demand into 16-bit interleaved PCM.
#pragma once
#include <cstdint>

struct vorbis_streamt;

// The most stereo frames one getBlock call writes; the caller's buffer holds this many.
constexpr int VORBIS_BLOCK_FRAMES = 32768;

struct VorbisInterface {
  // Loads the file through interfaces.file, reads the three headers and readies the decoder.
  vorbis_streamt *(*initStream)(const char *name);
  void (*closeStream)(vorbis_streamt *stream);
  // Decodes into buffer (stereo frames, at most VORBIS_BLOCK_FRAMES) what the data fed so far
  // allows: the number of frames, 0 when nothing new could be decoded, -1 once the stream is over.
  int (*getBlock)(vorbis_streamt *stream, int16_t *buffer);
  // Feeds the next 4096 bytes of the file: the number fed, -1 once the whole file was fed.
  int (*nextBlock)(vorbis_streamt *stream);
  // Frames per second of the soundtrack (every link of a chained file has the same).
  int32_t (*getRate)(vorbis_streamt *stream);
};

const VorbisInterface *vorbis_getInterface();
