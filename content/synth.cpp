// The synthesiser's instruments and effects. Each note renders into a stereo buffer of its own
// (its held length plus its release) and is mixed into the buses with its pan and sends, so that
// notes never depend on one another and the result depends only on the note list and the seed.
#include "content/synth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace synth {

namespace {

constexpr double PI = std::numbers::pi;
constexpr double DT = 1.0 / RATE;

// Pitch counts semitones, with 69 at 440 Hz and 12 to the octave: 81 gives 880 Hz. Fractions are
// valid and land between the semitones.
double frequency(double pitch) { return 440.0 * std::exp2((pitch - 69.0) / 12.0); }

// xorshift32: the noise of a note, repeatable from its seed.
struct Noise {
  uint32_t state;
  // A state of 0 would stay 0 through every shift and xor, so a zero seed is replaced by a fixed
  // non-zero one.
  explicit Noise(uint32_t seed) : state(seed ? seed : 0x6D2B79F5u) {}
  float next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return float(state) * (2.0f / 4294967296.0f) - 1.0f;
  }
};

// A saw with band-limited steps (polyBLEP).
struct Saw {
  // Phase runs from 0 to 1 over a cycle and step is the part of a cycle covered per sample, so
  // setFrequency may be called between samples without a jump in the wave.
  double phase = 0, step = 0;
  void setFrequency(double hz) { step = hz * DT; }
  float next() {
    double t = phase;
    double v = 2 * t - 1;
    // Within one step after the wrap, the correction pulls the jump towards its middle: at t = 0
    // the raw value -1 becomes 0, and at t = step the correction has faded to nothing. The other
    // branch does the same for the last step before the wrap.
    if (t < step) {
      double x = t / step;
      v -= x + x - x * x - 1;
    } else if (t > 1 - step) {
      double x = (t - 1) / step;
      v -= x * x + x + x + 1;
    }
    phase += step;
    if (phase >= 1) phase -= 1;
    return float(v);
  }
};

// State-variable filter in trapezoidal form: stable under fast cutoff changes.
struct Filter {
  // ic1 and ic2 are the filter's memory; a1 to a3 and k are coefficients. set touches only the
  // coefficients, so the cutoff can be moved in mid-note while the signal carries on.
  double ic1 = 0, ic2 = 0, a1 = 0, a2 = 0, a3 = 0, k = 1;
  double low = 0, band = 0, high = 0;
  void set(double cutoff, double q) {
    // The tangent below grows without bound towards half the sample rate, so the cutoff is held
    // short of it.
    cutoff = std::clamp(cutoff, 20.0, 0.45 * RATE);
    double g = std::tan(PI * cutoff * DT);
    k = 1 / q;
    a1 = 1 / (1 + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
  }
  // Takes one sample and leaves the three outputs in low, band and high until the next call. They
  // satisfy low + k * band + high = input, and band is q times the input at the cutoff, so a
  // higher q also makes band louder.
  void run(double v0) {
    double v3 = v0 - ic2;
    double v1 = a1 * ic1 + a2 * v3;
    double v2 = ic2 + a2 * ic1 + a3 * v3;
    ic1 = 2 * v1 - ic1;
    ic2 = 2 * v2 - ic2;
    low = v2;
    band = v1;
    high = v0 - k * v1 - v2;
  }
};

// Attack, decay to sustain while held, then an exponential release reaching -40 dB after `release`.
struct Envelope {
  // Attack, decay and release are in seconds, sustain is a level. The factor 4.6 makes each
  // exponential fall to about 0.01 of its start in the stated time, since exp(-4.6) is about 0.01.
  double attack, decay, sustain, release;
  double held(double t) const {
    if (t < attack) return t / attack;
    t -= attack;
    return sustain + (1 - sustain) * std::exp(-t * 4.6 / decay);
  }
  // The release starts from the level reached at `length`, not from sustain, so a note let go
  // during its attack does not jump: a pad with a 0.9 s attack held for 0.45 s releases from 0.5.
  double at(double t, double length) const {
    if (t < length) return held(t);
    return held(length) * std::exp(-(t - length) * 4.6 / release);
  }
};

struct Voice {
  std::vector<float> left, right;
  // The extra sample means a voice is never empty, even for 0 seconds. The right buffer takes its
  // size from the left one, which works because left is declared, and so initialised, first.
  explicit Voice(double seconds) : left(size_t(seconds * RATE) + 1), right(left.size()) {}
  size_t size() const { return left.size(); }
  void both(size_t i, float v) {
    left[i] += v;
    right[i] += v;
  }
};

// Filter cutoffs change slowly against the audio; recomputing them every few samples is enough.
constexpr size_t CONTROL = 16;

// Detuned saws spread across the stereo field, then one low-pass filter per side and a shared
// envelope. The cutoff is a slowly drifting base plus a part that velocity scales and that decays
// after the note starts. Velocity thus sets brightness here, while render applies it as loudness.
Voice stack(const Note &n, Noise &noise, int saws, double spreadCents, const Envelope &amp, double cutoffBase,
            double cutoffEnv, double cutoffDecay, double q) {
  Voice v(n.length + amp.release);
  double hz = frequency(n.pitch);
  std::vector<Saw> osc(saws);
  std::vector<float> pan(saws);
  for (int s = 0; s < saws; s++) {
    // Spreads the saws evenly from -1 to 1: five give -1, -0.5, 0, 0.5 and 1, which at 18 cents
    // means -18, -9, 0, 9 and 18. A single saw stays in the centre and avoids a division by zero.
    double spread = saws > 1 ? double(s) / (saws - 1) * 2 - 1 : 0;
    osc[s].setFrequency(hz * std::exp2(spread * spreadCents / 1200.0));
    // Random starting phases keep the saws from all jumping together at the note's start; they
    // come from the note's own noise, so they repeat from render to render.
    osc[s].phase = (noise.next() + 1) * 0.5;
    pan[s] = float(spread * 0.8);
  }
  Filter fl, fr;
  // Saws with unrelated phases add up in power, so their sum grows with the square root of their
  // number; dividing by it keeps the loudness similar for other counts.
  float gain = 0.5f / std::sqrt(float(saws));
  for (size_t i = 0; i < v.size(); i++) {
    double t = i * DT;
    if (i % CONTROL == 0) {
      // Goes from 0 at the note's start to 1 after 3.5 s and back at 7 s, so the base cutoff opens
      // by up to 35 percent on long notes.
      double drift = 0.5 - 0.5 * std::cos(2 * PI * t / 7.0);
      double c = cutoffBase * (1 + 0.35 * drift) + cutoffEnv * n.velocity * std::exp(-t / cutoffDecay);
      fl.set(c, q);
      fr.set(c * 1.03, q);
    }
    double l = 0, r = 0;
    for (int s = 0; s < saws; s++) {
      float x = osc[s].next();
      l += x * (1 - pan[s]);
      r += x * (1 + pan[s]);
    }
    fl.run(l);
    fr.run(r);
    float e = float(amp.at(t, n.length)) * gain;
    v.left[i] = float(fl.low) * e;
    v.right[i] = float(fr.low) * e;
  }
  return v;
}

// The base cutoff follows the pitch so that high notes keep their overtones: at 440 Hz it is 2920
// Hz, and a full-velocity note starts 2200 Hz above that.
Voice pad(const Note &n, Noise &noise) {
  return stack(n, noise, 5, 18, {0.9, 1.5, 0.8, 2.2}, 1600 + frequency(n.pitch) * 3, 2200, 2.5, 0.8);
}

Voice stab(const Note &n, Noise &noise) {
  return stack(n, noise, 5, 14, {0.004, 0.35, 0.25, 0.5}, 1400, 6500, 0.18, 1.1);
}

Voice bass(const Note &n, Noise &) {
  Envelope amp{0.004, 0.25, 0.7, 0.09};
  Voice v(n.length + amp.release);
  double hz = frequency(n.pitch);
  Saw saw;
  saw.setFrequency(hz);
  double sub = 0;
  Filter f;
  for (size_t i = 0; i < v.size(); i++) {
    double t = i * DT;
    if (i % CONTROL == 0) f.set(140 + hz * 1.5 + 1600 * n.velocity * std::exp(-t / 0.11), 1.3);
    f.run(saw.next());
    // The sine runs at the saw's own pitch and bypasses the filter, so the fundamental stays firm
    // as the cutoff closes.
    sub += hz * DT;
    double s = std::sin(2 * PI * sub);
    float e = float(amp.at(t, n.length));
    v.both(i, float((f.low * 0.55 + s * 0.6) * e * 0.6));
  }
  return v;
}

Voice lead(const Note &n, Noise &) {
  Envelope amp{0.025, 0.4, 0.75, 0.45};
  Voice v(n.length + amp.release);
  double hz = frequency(n.pitch);
  Saw a, b;
  Filter f;
  for (size_t i = 0; i < v.size(); i++) {
    double t = i * DT;
    // Vibrato depth in semitones: none for the first 0.3 s, then growing to 0.22 at 0.7 s, so
    // short notes stay straight.
    double depth = 0.22 * std::clamp((t - 0.3) / 0.4, 0.0, 1.0);
    double bend = std::exp2(depth * std::sin(2 * PI * 5.3 * t) / 12.0);
    // The two saws sit about 6 cents above and below the note, so they beat slowly: about 3 times
    // a second at 440 Hz.
    a.setFrequency(hz * bend * 1.0035);
    b.setFrequency(hz * bend / 1.0035);
    if (i % CONTROL == 0) f.set(2200 + hz * 3 + 3000 * n.velocity * std::exp(-t / 0.3), 0.9);
    f.run(a.next() + b.next());
    float e = float(amp.at(t, n.length));
    v.both(i, float(f.low * e * 0.3));
  }
  return v;
}

// Frequency modulation: a sine at 3.5 times the pitch bends the phase of the carrier. The ratio is
// not whole, which gives inharmonic, bell-like overtones, and the index falls from 2.85 towards
// 0.25, so a bright strike settles into nearly a pure sine. The decay ignores the held length,
// which only sets the buffer's size.
Voice bell(const Note &n, Noise &) {
  Voice v(n.length + 2.5);
  double hz = frequency(n.pitch);
  double pc = 0, pm = 0;
  for (size_t i = 0; i < v.size(); i++) {
    double t = i * DT;
    double index = 2.6 * std::exp(-t / 0.35) + 0.25;
    pm += hz * 3.5 * DT;
    pc += hz * DT;
    double x = std::sin(2 * PI * pc + index * std::sin(2 * PI * pm));
    double e = std::min(1.0, t / 0.002) * std::exp(-t / 0.9);
    v.both(i, float(x * e * 0.28));
  }
  return v;
}

// A sine whose pitch falls from base + depth to base: the body of drums and booms.
struct Drop {
  double base, depth, fall, phase = 0;
  // Call once per sample in time order: the phase is summed from the current frequency, so the
  // falling pitch never makes the wave jump. With base 44, depth 120 and fall 0.032 it starts near
  // 164 Hz and is near 88 Hz after 32 ms.
  double next(double t) {
    phase += (base + depth * std::exp(-t / fall)) * DT;
    return std::sin(2 * PI * phase);
  }
};

Voice kick(const Note &, Noise &noise) {
  Voice v(0.7);
  Drop drop{44, 120, 0.032};
  Filter click;
  click.set(3000, 0.7);
  for (size_t i = 0; i < v.size(); i++) {
    double t = i * DT;
    double body = drop.next(t) * std::exp(-t / 0.3);
    click.run(noise.next() * std::exp(-t / 0.003));
    // tanh rounds off the body's peaks, making it fuller without exceeding 0.9; the click is added
    // afterwards and stays sharp.
    v.both(i, float(std::tanh(1.6 * body) * 0.9 + click.high * 0.35));
  }
  return v;
}

Voice snare(const Note &, Noise &noise) {
  Voice v(0.45);
  Filter bl, br;
  bl.set(2200, 0.7);
  br.set(2000, 0.7);
  Drop drop{180, 60, 0.01};
  for (size_t i = 0; i < v.size(); i++) {
    double t = i * DT;
    double tone = drop.next(t) * std::exp(-t / 0.05) * 0.45;
    double e = std::exp(-t / 0.13);
    // Each side draws its own noise, which makes the rattle wide while the tone stays central. The
    // order of the draws is part of the repeatable result.
    bl.run(noise.next());
    br.run(noise.next());
    v.left[i] = float(tone + bl.band * e * 0.9);
    v.right[i] = float(tone + br.band * e * 0.9);
  }
  return v;
}

Voice hat(const Note &, Noise &noise, double decay) {
  // Five decay constants leave under 1 percent of the level at the cut: 0.15 s for the closed hat,
  // 1.1 s for the open one.
  Voice v(decay * 5);
  Filter f;
  f.set(7500, 0.8);
  for (size_t i = 0; i < v.size(); i++) {
    double t = i * DT;
    f.run(noise.next());
    v.both(i, float(f.high * std::exp(-t / decay) * 0.35));
  }
  return v;
}

Voice clap(const Note &, Noise &noise) {
  Voice v(0.6);
  Filter fl, fr;
  fl.set(1300, 1.4);
  fr.set(1150, 1.4);
  for (size_t i = 0; i < v.size(); i++) {
    double t = i * DT;
    double e = 0;
    // Three short bursts, 11 and 12 ms apart, imitate hands that do not quite meet together; the
    // longer tail sets in at 30 ms.
    for (double burst : {0.0, 0.011, 0.023})
      if (t >= burst) e += std::exp(-(t - burst) / 0.006);
    if (t >= 0.03) e += 0.6 * std::exp(-(t - 0.03) / 0.14);
    fl.run(noise.next());
    fr.run(noise.next());
    v.left[i] = float(fl.band * e * 1.2);
    v.right[i] = float(fr.band * e * 1.2);
  }
  return v;
}

// Velocity enters this envelope and again in render, so half velocity gives a quarter of the
// amplitude.
Voice crash(const Note &n, Noise &noise) {
  Voice v(3.2);
  Filter fl, fr, ml;
  fl.set(5000, 0.7);
  fr.set(5200, 0.7);
  ml.set(3500, 0.7);
  const double partials[] = {427, 593, 739, 1009, 1327, 1783};
  double phase[6] = {};
  for (size_t i = 0; i < v.size(); i++) {
    double t = i * DT;
    double metal = 0;
    for (int p = 0; p < 6; p++) {
      phase[p] += partials[p] * DT;
      // Each partial is a square wave of -1 or 1. Their frequencies share no simple ratio, so the
      // sum sounds metallic rather than pitched.
      metal += std::fmod(phase[p], 1.0) < 0.5 ? 1 : -1;
    }
    ml.run(metal);
    // A bright splash that falls fast, over a long quiet shimmer: the next accent can rise above it.
    double e = std::min(1.0, t / 0.001) * (0.7 * std::exp(-t / 0.12) + 0.3 * std::exp(-t / 0.9)) * n.velocity;
    fl.run(noise.next());
    fr.run(noise.next());
    v.left[i] = float((fl.high + ml.high * 0.05) * e * 0.5);
    v.right[i] = float((fr.high + ml.high * 0.05) * e * 0.5);
  }
  return v;
}

Voice impact(const Note &, Noise &noise) {
  Voice v(2.6);
  Drop drop{34, 70, 0.09};
  Filter crack;
  crack.set(2500, 0.7);
  for (size_t i = 0; i < v.size(); i++) {
    double t = i * DT;
    double boom = drop.next(t) * std::exp(-t / 0.8);
    // One filtered noise serves twice: its low part becomes the thud in the mix below, its high
    // part the snap.
    crack.run(noise.next());
    // The snap on top: a few milliseconds of bright noise that mark the hit's instant.
    double snap = crack.high * std::exp(-t / 0.012) * 0.45;
    v.both(i, float(std::tanh(1.4 * boom) * 0.85 + crack.low * std::exp(-t / 0.07) * 0.7 + snap));
  }
  return v;
}

Voice noiseBurst(const Note &n, Noise &noise) {
  Voice v(n.length + 0.3);
  Filter fl, fr;
  for (size_t i = 0; i < v.size(); i++) {
    double t = i * DT;
    if (i % CONTROL == 0) {
      // The cutoff falls evenly in pitch from 6000 Hz to 400 Hz at the note's end, passing about
      // 1549 Hz halfway. The 0.1 s minimum avoids dividing by zero, and notes shorter than that
      // end before the sweep is complete.
      double c = 400 * std::pow(15.0, std::max(0.0, 1 - t / std::max(n.length, 0.1)));
      fl.set(c, 1.2);
      fr.set(c * 1.1, 1.2);
    }
    fl.run(noise.next());
    fr.run(noise.next());
    double e = std::min(1.0, t / 0.003) * (t < n.length ? 1.0 : std::exp(-(t - n.length) / 0.06));
    v.left[i] = float((fl.band * 0.8 + fl.low * 0.3) * e);
    v.right[i] = float((fr.band * 0.8 + fr.low * 0.3) * e);
  }
  return v;
}

// Everything climbs to the moment n.length: volume with the square of x, cutoff thirtyfold, tone
// by two octaves. It then falls away within 50 ms, so a riser that leads into a hit must start its
// own length before it.
Voice riser(const Note &n, Noise &noise) {
  Voice v(n.length + 0.05);
  Filter fl, fr;
  double hz = frequency(n.pitch), phase = 0;
  for (size_t i = 0; i < v.size(); i++) {
    double t = i * DT;
    double x = std::min(1.0, t / n.length);
    if (i % CONTROL == 0) {
      fl.set(300 * std::pow(30.0, x), 1.5);
      fr.set(320 * std::pow(30.0, x), 1.5);
    }
    phase += hz * std::pow(4.0, x) * DT;
    fl.run(noise.next());
    fr.run(noise.next());
    double e = x * x * (t < n.length ? 1.0 : std::exp(-(t - n.length) / 0.01));
    double tone = std::sin(2 * PI * phase) * 0.15;
    v.left[i] = float((fl.band * 0.6 + tone) * e);
    v.right[i] = float((fr.band * 0.6 + tone) * e);
  }
  return v;
}

Voice play(const Note &n, Noise &noise) {
  switch (n.instrument) {
    case Instrument::Pad: return pad(n, noise);
    case Instrument::Stab: return stab(n, noise);
    case Instrument::Bass: return bass(n, noise);
    case Instrument::Lead: return lead(n, noise);
    case Instrument::Bell: return bell(n, noise);
    case Instrument::Kick: return kick(n, noise);
    case Instrument::Snare: return snare(n, noise);
    case Instrument::Hat: return hat(n, noise, 0.03);
    case Instrument::OpenHat: return hat(n, noise, 0.22);
    case Instrument::Clap: return clap(n, noise);
    case Instrument::Crash: return crash(n, noise);
    case Instrument::Impact: return impact(n, noise);
    case Instrument::Noise: return noiseBurst(n, noise);
    case Instrument::Riser: return riser(n, noise);
  }
  // Reached only for a value outside the listed instruments: a single silent sample.
  return Voice(0);
}

// Freeverb's comb and all-pass network, one per channel, the right one a little longer.
struct Comb {
  std::vector<float> line;
  size_t pos = 0;
  float store = 0;
  explicit Comb(size_t n) : line(n) {}
  float run(float in, float feedback, float damp) {
    float out = line[pos];
    // A low-pass inside the feedback loop: the highs lose more on each round, so the tail grows
    // darker as it fades.
    store = out * (1 - damp) + store * damp;
    line[pos] = in + store * feedback;
    if (++pos == line.size()) pos = 0;
    return out;
  }
};

struct Allpass {
  std::vector<float> line;
  size_t pos = 0;
  explicit Allpass(size_t n) : line(n) {}
  float run(float in) {
    float buffered = line[pos];
    line[pos] = in + buffered * 0.5f;
    if (++pos == line.size()) pos = 0;
    return buffered - in;
  }
};

// Eight combs in parallel build the tail and four all-passes in series blur it. The result is
// added to `out`, which must be a different bus from `in`, because the second channel still reads
// both input sides after the first has been written.
void reverb(const Bus &in, Bus &out, long frames) {
  const size_t combs[] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
  const size_t allpasses[] = {556, 441, 341, 225};
  for (int channel = 0; channel < 2; channel++) {
    size_t spread = channel ? 23 : 0;
    std::vector<Comb> c;
    std::vector<Allpass> a;
    for (size_t n : combs) c.emplace_back(n + spread);
    for (size_t n : allpasses) a.emplace_back(n + spread);
    const std::vector<float> &src = channel ? in.right : in.left;
    std::vector<float> &dst = channel ? out.right : out.left;
    for (long i = 0; i < frames; i++) {
      // Mostly the mono sum, with a little of the channel's own side. The small factors offset the
      // combs' build-up: at feedback 0.86 a steady input grows about 7 times in each of the eight.
      float x = (in.left[i] + in.right[i]) * 0.5f * 0.03f + src[i] * 0.01f;
      float sum = 0;
      for (Comb &comb : c) sum += comb.run(x, 0.86f, 0.3f);
      for (Allpass &ap : a) sum = ap.run(sum);
      dst[i] += sum;
    }
  }
}

// Input enters the left line as mono, left feeds right and right feeds back to left, so echoes
// alternate sides, starting on the left. Each crossing scales by 0.45 and dulls the sound. Only
// the echoes are added to `out`, not the input. The delay must be at least one sample long, since
// the lines are indexed at once.
void pingPong(const Bus &in, Bus &out, long frames, double seconds) {
  size_t n = size_t(seconds * RATE);
  std::vector<float> left(n), right(n);
  float lowL = 0, lowR = 0;
  size_t pos = 0;
  for (long i = 0; i < frames; i++) {
    float echoL = left[pos], echoR = right[pos];
    lowL += (echoL - lowL) * 0.35f;
    lowR += (echoR - lowR) * 0.35f;
    left[pos] = (in.left[i] + in.right[i]) * 0.5f + lowR * 0.45f;
    right[pos] = lowL * 0.45f;
    if (++pos == n) pos = 0;
    out.left[i] += echoL;
    out.right[i] += echoR;
  }
}

// A high shelf: the part of the signal above `corner` raised by `gain` (linear, added).
void brighten(std::vector<float> &x, double corner, float gain) {
  // Smoothing coefficient of a one-pole low-pass. What it leaves out is the high part, so a gain
  // of 1.2 makes the highest frequencies about 2.2 times as loud.
  const float a = float(1 - std::exp(-2 * PI * corner * DT));
  float low = 0;
  for (float &v : x) {
    low += a * (v - low);
    v += gain * (v - low);
  }
}

}  // namespace

Mix::Mix(long n)
    : frames(n),
      dry{std::vector<float>(n), std::vector<float>(n)},
      reverb{std::vector<float>(n), std::vector<float>(n)},
      delay{std::vector<float>(n), std::vector<float>(n)} {}

void render(const std::vector<Note> &notes, Mix &mix, uint32_t seed) {
  for (size_t k = 0; k < notes.size(); k++) {
    const Note &n = notes[k];
    // The noise depends on the note's place in the list, so inserting a note changes the noise of
    // the notes after it.
    Noise noise(seed ^ uint32_t(k * 0x9E3779B9u));
    Voice v = play(n, noise);
    long start = long(std::lround(n.time * RATE));
    // Equal-power panning: the centre gives 1 on both sides, and a hard pan gives about 1.41 on
    // one side and 0 on the other.
    float angle = float((std::clamp(n.pan, -1.0f, 1.0f) + 1) * PI / 4);
    float gl = std::cos(angle) * float(std::numbers::sqrt2) * n.velocity;
    float gr = std::sin(angle) * float(std::numbers::sqrt2) * n.velocity;
    for (size_t i = 0; i < v.size(); i++) {
      long j = start + long(i);
      // A note that starts before time 0 loses its beginning, and one that runs past the end is
      // cut there.
      if (j < 0) continue;
      if (j >= mix.frames) break;
      float l = v.left[i] * gl, r = v.right[i] * gr;
      mix.dry.left[j] += l;
      mix.dry.right[j] += r;
      mix.reverb.left[j] += l * n.reverb;
      mix.reverb.right[j] += r * n.reverb;
      mix.delay.left[j] += l * n.delay;
      mix.delay.right[j] += r * n.delay;
    }
  }
}

// Call once, after render, since the effects are added into the dry bus. The echoes must join the
// reverb bus before the reverb runs, or they would stay without room sound.
void applyEffects(Mix &mix, double delaySeconds) {
  Bus echo{std::vector<float>(mix.frames), std::vector<float>(mix.frames)};
  pingPong(mix.delay, echo, mix.frames, delaySeconds);
  for (long i = 0; i < mix.frames; i++) {
    mix.dry.left[i] += echo.left[i];
    mix.dry.right[i] += echo.right[i];
    mix.reverb.left[i] += echo.left[i] * 0.5f;
    mix.reverb.right[i] += echo.right[i] * 0.5f;
  }
  reverb(mix.reverb, mix.dry, mix.frames);
}

std::vector<float> master(const Mix &mix, float rms, float ceiling) {
  long n = mix.frames;
  std::vector<float> left = mix.dry.left, right = mix.dry.right;
  // The synthesised instruments are dark beside a mixed record: lift the top by about 7 dB.
  brighten(left, 2500, 1.2f);
  brighten(right, 2500, 1.2f);
  double sum = 0;
  for (long i = 0; i < n; i++) sum += double(left[i]) * left[i] + double(right[i]) * right[i];
  // Measured after brightening and before limiting, so the limiter can leave the result slightly
  // under the target. Silence keeps a level of 1 instead of dividing by zero.
  float level = sum > 0 ? float(rms / std::sqrt(sum / (2.0 * n))) : 1.0f;
  // Gain that keeps each frame under the ceiling; ramps in ahead of a peak (backward pass) and
  // recovers slowly after it (forward pass). Both passes only lower the gain.
  std::vector<float> gain(n);
  for (long i = 0; i < n; i++) {
    float peak = std::max(std::abs(left[i]), std::abs(right[i])) * level;
    gain[i] = peak > ceiling ? ceiling / peak : 1.0f;
  }
  const float attack = 1.0f - std::exp(-1.0f / (0.002f * RATE));
  const float release = 1.0f - std::exp(-1.0f / (0.15f * RATE));
  // Each gain may exceed its successor by only a fraction of the successor's distance to 1. Ahead
  // of a peak needing 0.5, the gain is about 0.82 at 2 ms before and slides down to it.
  for (long i = n - 2; i >= 0; i--) gain[i] = std::min(gain[i], gain[i + 1] + (1 - gain[i + 1]) * attack);
  for (long i = 1; i < n; i++) gain[i] = std::min(gain[i], gain[i - 1] + (1 - gain[i - 1]) * release);
  std::vector<float> out(2 * size_t(n));
  for (long i = 0; i < n; i++) {
    out[2 * i] = left[i] * level * gain[i];
    out[2 * i + 1] = right[i] * level * gain[i];
  }
  return out;
}

// The gain follows half a cosine: 1 at `from`, 0.5 midway, 0 at `to` and for the rest of the
// buffer. Samples must be whole stereo pairs and `from` must not be negative. If both times fall
// on the same frame, the sound stops there without a division by zero.
void fadeOut(std::vector<float> &samples, double from, double to) {
  const size_t first = size_t(from * RATE), last = size_t(to * RATE);
  for (size_t i = first; 2 * i < samples.size(); i++) {
    const float gain = i >= last ? 0.0f : float(0.5 + 0.5 * std::cos(PI * double(i - first) / double(last - first)));
    samples[2 * i] *= gain;
    samples[2 * i + 1] *= gain;
  }
}

}  // namespace synth
