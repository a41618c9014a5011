// Sound output: the stream whose playback position is the show's clock.
#pragma once

struct vorbis_streamt;
struct ssab_streamt;

struct SsabInterface {
  void (*initSystem)();
  void (*freeSystem)();
  ssab_streamt *(*startStream)(vorbis_streamt *stream);
  void (*stopStream)(ssab_streamt *stream);
  float (*getStreamTime)(ssab_streamt *stream);
  void (*setStreamTime)(ssab_streamt *stream, int blocks);
};

const SsabInterface *ssab_getInterface();
