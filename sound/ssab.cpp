// Sound output: plays the Vorbis stream through the default output device and publishes the
// number of frames actually played as the show's clock. The callback pulls decoded blocks as
// the device needs them; it never allocates, locks or waits.
#include "sound/ssab.h"

#include <cstring>
#include <new>

#include "core/memsys.h"
#include "core/system.h"
#include "platform/platform.h"

static const char checkSource[] = "ssab";

// Cleared by the first callback, which registers its thread with the crash reporter.
static bool soundThreadUnregistered = true;

static void ssab_initSystem();
static void ssab_freeSystem();
static ssab_streamt *ssab_startStream(vorbis_streamt *stream);
static void ssab_stopStream(ssab_streamt *sStream);
static float ssab_getStreamTime(ssab_streamt *sStream);
static void ssab_setStreamTime(ssab_streamt *sStream, int blocks);
static void ssab_playSilently();
static int32_t ssab_takeSound(int16_t *out, int frames);

static const SsabInterface ssab_Interface{ssab_initSystem,    ssab_freeSystem,    ssab_startStream,
                                          ssab_stopStream,    ssab_getStreamTime, ssab_setStreamTime,
                                          ssab_playSilently, ssab_takeSound};
[[maybe_unused]] static const char identification[] = "SSAB sound library v0.1";

const SsabInterface *ssab_getInterface() { return &ssab_Interface; }

static void decodeNextBlock(ssab_streamt *sStream);
static void publishPlayed(ssab_streamt *sStream, double dacTime, uint32_t first, uint32_t frames);
static double playedFrames(ssab_streamt *sStream, double now);

// Silent output: no host at all; the stream that plays, whose sound the caller takes, and the rate
// of the one last started.
static bool silent = false;
static ssab_streamt *silentStream = nullptr;
static int32_t silentRate = 0;

// The host's device search would otherwise print dozens of notices from its libraries.
static void ssab_initSystem() {
  if (silent) return;
  plat_quietSoundLibraries();
  ERROR_CHECK(error_fatal, "Pa_Initialize()", Pa_Initialize());
}

static void ssab_freeSystem() {
  if (!silent) Pa_Terminate();
}

static ssab_streamt *ssab_startStream(vorbis_streamt *stream) {
  void *block;
  VALUE_CHECK(error_fail, "(int)(sStream = (ssab_streamt *)interfaces.mem->malloc(sizeof(ssab_streamt)))",
              block = interfaces.mem->malloc(sizeof(ssab_streamt)));
  if (!block) return nullptr;
  ssab_streamt *sStream = new (block) ssab_streamt();  // count, pos and the clock at 0
  sStream->vorbis = stream;
  // The output runs at the soundtrack's own rate, so that it plays at its speed and the clock
  // counts its frames.
  sStream->rate = interfaces.vorbis->getRate(stream);
  // The first frames are decoded here, so that the decoder's working buffers are allocated on
  // this thread rather than in the callback.
  while (!sStream->count && !sStream->ended) decodeNextBlock(sStream);
  if (silent) {
    silentStream = sStream;
    silentRate = sStream->rate;
    return sStream;
  }
  ERROR_CHECK(error_fatal,
              "Pa_OpenDefaultStream(&sStream->paStream,0,2,paInt16,SAMPLE_RATE,0x2000,0,paCallback,sStream)",
              Pa_OpenDefaultStream(&sStream->paStream, 0, 2, paInt16, sStream->rate, 0x2000, paCallback, sStream));
  ERROR_CHECK(error_fatal, "Pa_StartStream(sStream->paStream)", Pa_StartStream(sStream->paStream));
  return sStream;
}

static void ssab_stopStream(ssab_streamt *sStream) {
  if (silent) {
    if (silentStream == sStream) silentStream = nullptr;
    return;
  }
  // A stop in the middle of the music would end it with a click. The callback comes every few
  // tenths of a second at most, and the host drops what it still holds when the stream stops:
  // the stop waits until the fade has reached the output.
  if (Pa_IsStreamActive(sStream->paStream) == 1) {
    sStream->fadeAsked.store(true, std::memory_order_release);
    for (int waited = 0; waited < 2000 && Pa_IsStreamActive(sStream->paStream) == 1; waited++) {
      if (sStream->faded.load(std::memory_order_acquire) &&
          Pa_GetStreamTime(sStream->paStream) >= sStream->soundEndTime)
        break;
      plat_sleep(1);
    }
  }
  ERROR_CHECK(error_fail, "Pa_StopStream(sStream->paStream)", Pa_StopStream(sStream->paStream));
  ERROR_CHECK(error_fail, "Pa_CloseStream(sStream->paStream)", Pa_CloseStream(sStream->paStream));
}

static float ssab_getStreamTime(ssab_streamt *sStream) {
  if (silent) return float(double(sStream->handedOut) / sStream->rate);
  double frames = playedFrames(sStream, Pa_GetStreamTime(sStream->paStream));
  if (frames > sStream->clockFrames) sStream->clockFrames = frames;
  return float(sStream->clockFrames / sStream->rate);
}

static void ssab_setStreamTime(ssab_streamt *sStream, int blocks) {
  if (!silent) ERROR_CHECK(error_fail, "Pa_StopStream(sStream->paStream)", Pa_StopStream(sStream->paStream));
  for (int i = 0; i < blocks; i++) decodeNextBlock(sStream);
  if (!silent) ERROR_CHECK(error_fail, "Pa_StartStream(sStream->paStream)", Pa_StartStream(sStream->paStream));
}

// The caller's thread takes the sound, and it is no sound thread of the crash reporter's.
static void ssab_playSilently() {
  silent = true;
  soundThreadUnregistered = false;
}

// The sound comes through the callback, exactly as a device would have been handed it; the host
// times it is given are not used without a host.
static int32_t ssab_takeSound(int16_t *out, int frames) {
  if (frames > 0) {
    if (silentStream) {
      const PaStreamCallbackTimeInfo timeInfo{};
      paCallback(nullptr, out, static_cast<unsigned long>(frames), &timeInfo, 0, silentStream);
    } else {
      std::memset(out, 0, size_t(frames) * 4);
    }
  }
  return silentRate;
}

// Fills one host buffer with pending frames and newly decoded blocks. Once the data is over,
// the rest is silence, and the host is asked to stop only when the last frame of sound has
// reached the output: a host may drop what it still holds when the stream completes. Once a
// fade is asked for, only the fade's frames are handed out, with a gain falling towards 0.
int paCallback(const void *, void *output, unsigned long framesPerBuffer, const PaStreamCallbackTimeInfo *timeInfo,
               PaStreamCallbackFlags, void *userData) {
  if (soundThreadUnregistered) {
    disasm_addThread("Sound Thread");
    soundThreadUnregistered = false;
  }
  ssab_streamt *sStream = static_cast<ssab_streamt *>(userData);
  int16_t *out = static_cast<int16_t *>(output);
  const bool fading = sStream->fadeAsked.load(std::memory_order_acquire);
  const int32_t fadeFrames = sStream->rate / SSAB_FADE_PER_SECOND;
  if (fading && sStream->fadeLeft < 0) sStream->fadeLeft = fadeFrames;
  const unsigned long wanted = fading && framesPerBuffer > static_cast<unsigned long>(sStream->fadeLeft)
                                   ? static_cast<unsigned long>(sStream->fadeLeft)
                                   : framesPerBuffer;
  unsigned long frames = wanted;
  while (frames > 0) {
    if (sStream->count == 0) {
      if (sStream->ended) break;
      decodeNextBlock(sStream);
      continue;
    }
    unsigned long n = frames < static_cast<unsigned long>(sStream->count) ? frames : static_cast<unsigned long>(sStream->count);
    std::memcpy(out, sStream->buffer + 2 * sStream->pos, n * 4);
    out += 2 * n;
    frames -= n;
    sStream->count -= int32_t(n);
    sStream->pos = sStream->count ? sStream->pos + int32_t(n) : 0;
  }
  std::memset(out, 0, (framesPerBuffer - wanted + frames) * 4);

  uint32_t sound = uint32_t(wanted - frames);
  if (fading) {
    int16_t *faded = static_cast<int16_t *>(output);
    for (uint32_t i = 0; i < 2 * sound; i++)
      faded[i] = int16_t(int32_t(faded[i]) * (sStream->fadeLeft - int32_t(i / 2)) / fadeFrames);
    sStream->fadeLeft -= int32_t(sound);
  }
  publishPlayed(sStream, timeInfo->outputBufferDacTime, sStream->handedOut, sound);
  sStream->handedOut += sound;
  if (sound) sStream->soundEndTime = timeInfo->outputBufferDacTime + double(sound) / sStream->rate;
  // Published after the end time, which the stop reads once it sees the fade handed out.
  if (fading && (sStream->fadeLeft == 0 || frames > 0)) sStream->faded.store(true, std::memory_order_release);
  return sStream->ended && timeInfo->currentTime >= sStream->soundEndTime ? paComplete : paContinue;
}

// Decodes what the data fed so far gives, then feeds the next chunk. The stream is over when
// the decoder says so, or when nothing decodes and the whole file has been fed.
static void decodeNextBlock(ssab_streamt *sStream) {
  sStream->pos = 0;
  int frames = interfaces.vorbis->getBlock(sStream->vorbis, sStream->buffer);
  int fed = interfaces.vorbis->nextBlock(sStream->vorbis);
  sStream->count = frames > 0 ? frames : 0;
  if (frames < 0 || (frames == 0 && fed < 0)) sStream->ended = true;
}

static void publishPlayed(ssab_streamt *sStream, double dacTime, uint32_t first, uint32_t frames) {
  uint32_t n = sStream->playedCount.load(std::memory_order_relaxed);
  ssab_playedt &played = sStream->played[n % SSAB_PLAYED_RING];
  played.dacTime.store(dacTime, std::memory_order_relaxed);
  played.first.store(first, std::memory_order_relaxed);
  played.frames.store(frames, std::memory_order_relaxed);
  sStream->playedCount.store(n + 1, std::memory_order_release);
}

// Frames that have reached the output by the host time now: the newest buffer that had started
// playing by then, and how far into its sound the output has got. The callback runs a few
// buffers ahead of the output, so only the newest half of the ring is looked at; it cannot be
// overwritten while it is read.
static double playedFrames(ssab_streamt *sStream, double now) {
  uint32_t count = sStream->playedCount.load(std::memory_order_acquire);
  uint32_t window = count < SSAB_PLAYED_RING / 2 ? count : SSAB_PLAYED_RING / 2;
  double frames = 0;
  for (uint32_t i = count; i-- > count - window;) {
    const ssab_playedt &played = sStream->played[i % SSAB_PLAYED_RING];
    double first = played.first.load(std::memory_order_relaxed);
    double start = played.dacTime.load(std::memory_order_relaxed);
    frames = first;
    if (start <= now) {
      double into = (now - start) * sStream->rate;
      double sound = played.frames.load(std::memory_order_relaxed);
      frames += into < sound ? into : sound;
      break;
    }
  }
  return frames;
}
