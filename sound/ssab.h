// Sound output: the stream whose playback position is the show's clock.
#pragma once
#include <portaudio.h>

#include <atomic>
#include <cstdint>

#include "sound/vorbis.h"

struct vorbis_streamt;
struct ssab_streamt;

struct SsabInterface {
  void (*initSystem)();
  void (*freeSystem)();
  // Opens the default output (stereo, 16-bit, at the soundtrack's rate) and starts playing it.
  ssab_streamt *(*startStream)(vorbis_streamt *stream);
  // Fades the sound out over its next 20 ms, waits until the fade has played, and closes the output.
  void (*stopStream)(ssab_streamt *stream);
  // Seconds of sound actually played since the start: from 0, never backwards, still at the end.
  float (*getStreamTime)(ssab_streamt *stream);
  // Skips forward by decoding and discarding the given number of blocks.
  void (*setStreamTime)(ssab_streamt *stream, int blocks);
  // Silent output, for a recording of the show: no device is opened (call it before initSystem),
  // and the caller takes the sound the device would have played; the stream clock then counts the
  // frames taken.
  void (*playSilently)();
  // Silent output: the next frames of sound of the playing stream into out (stereo frames), silence
  // while none plays. Returns the rate of the stream last started, 0 before one was.
  int32_t (*takeSound)(int16_t *out, int frames);
};

const SsabInterface *ssab_getInterface();

// The stream record and the output callback are visible so that the callback can be driven
// without a device (the tests and the benchmark of its cost).

// When a host buffer started (or will start) to reach the output, and which frames it carried.
struct ssab_playedt {
  std::atomic<double> dacTime;    // in the time base of Pa_GetStreamTime
  std::atomic<uint32_t> first;    // frames of sound handed out before this buffer
  std::atomic<uint32_t> frames;   // frames of sound in it (the rest, at the end, is silence)
};
constexpr int SSAB_PLAYED_RING = 16;

struct ssab_streamt {
  int32_t count;  // frames decoded into buffer and not yet handed to the device
  int32_t pos;    // index of the first of them
  int16_t buffer[VORBIS_BLOCK_FRAMES * 2];
  PaStream *paStream;
  vorbis_streamt *vorbis;
  int32_t rate = 44100;  // frames per second of the output: the soundtrack's own

  // Written by the callback only: the frames of sound handed out so far, the end of the data,
  // the host time at which the last frame of sound reaches the output, and the last buffers'
  // timing, published through played's sequence number.
  uint32_t handedOut;
  bool ended;
  double soundEndTime;
  ssab_playedt played[SSAB_PLAYED_RING];
  std::atomic<uint32_t> playedCount;
  // Written by the main thread only: the last clock reading, which later readings never undercut.
  double clockFrames;

  // The fade of a stop: asked for by the main thread; the callback then hands out the next 20 ms
  // of sound with a falling gain, silence after them, and says when the fade has been handed out
  // (soundEndTime then says when it will have played).
  std::atomic<bool> fadeAsked;
  int32_t fadeLeft = -1;  // frames of the fade still to hand out, -1 before it began
  std::atomic<bool> faded;
};

constexpr int SSAB_FADE_PER_SECOND = 50;  // a fade lasts 1/50 s

int paCallback(const void *input, void *output, unsigned long framesPerBuffer,
               const PaStreamCallbackTimeInfo *timeInfo, PaStreamCallbackFlags statusFlags, void *userData);
