// The soundtrack's synthesiser: notes of a few instruments (oscillators, envelopes, filters, noise)
// rendered into a dry bus and two send buses, then reverb, delay and the master stage.
#pragma once
#include <cstdint>
#include <vector>

namespace synth {

constexpr int RATE = 44100;

enum class Instrument {
  Pad,     // detuned saw stack through a slowly opening low-pass
  Stab,    // the pad's stack with a short, bright envelope
  Bass,    // saw and sub sine with a plucked filter envelope
  Lead,    // two saws with delayed vibrato
  Bell,    // two-operator FM with a decaying index
  Kick,    // sine with a falling pitch and a click
  Snare,   // band-passed noise over a short tone
  Hat,     // high-passed noise, short
  OpenHat, // high-passed noise, long
  Clap,    // three noise bursts and a tail
  Crash,   // noise and inharmonic squares, long decay
  Impact,  // sub boom under a noise crack
  Noise,   // noise through a band-pass sweeping down
  Riser,   // noise and a tone rising over the note's length
};

struct Note {
  Instrument instrument;
  double time;    // seconds
  double length;  // seconds the note is held (the release follows)
  float pitch;    // MIDI note number (69 = 440 Hz)
  float velocity; // 0 to 1
  float pan;      // -1 left to 1 right
  float reverb;   // send levels
  float delay;
};

struct Bus {
  std::vector<float> left, right;
};

struct Mix {
  explicit Mix(long frames);
  long frames;
  Bus dry, reverb, delay;
};

// Adds every note to the mix; `seed` makes the noise of each note its own but repeatable.
void render(const std::vector<Note> &notes, Mix &mix, uint32_t seed);

// Reverb and delay of the send buses, added to the dry bus; `delaySeconds` is the echo spacing.
void applyEffects(Mix &mix, double delaySeconds);

// The master stage: level to `rms` (linear), a limiter at `ceiling`; interleaved 16-bit-range floats
// are returned in -1..1.
std::vector<float> master(const Mix &mix, float rms, float ceiling);

// Fades interleaved stereo out from `from` to `to` seconds along a raised cosine, silent after.
void fadeOut(std::vector<float> &samples, double from, double to);

}  // namespace synth
