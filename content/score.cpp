// The score. The writer below turns short texts into notes: progressions ("Am9:8 Fmaj7:4", chord and
// beats), melodies ("e5:1.5 d5:0.5 r:1", note and beats), drum and bass patterns (sixteen steps a
// bar) and arpeggios (chord-tone indexes). Beats become seconds through the tempo map; accents on
// the sync points that fall between beats are placed at their own times.
#include "content/score.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

#include "content/showtime.h"

namespace score {

using synth::Instrument;
using synth::Note;

void TempoMap::pin(double beat, double seconds) {
  auto at = std::lower_bound(beats.begin(), beats.end(), beat);
  times.insert(times.begin() + (at - beats.begin()), seconds);
  beats.insert(at, beat);
}

// Monotone cubic (Fritsch-Carlson) through the anchors: the tempo changes smoothly between them and
// never runs backwards; beyond the last anchor the last segment's tempo holds.
double TempoMap::time(double beat) const {
  size_t n = beats.size();
  auto slope = [&](size_t k) { return (times[k + 1] - times[k]) / (beats[k + 1] - beats[k]); };
  if (beat <= beats[0]) return times[0] + (beat - beats[0]) * slope(0);
  if (beat >= beats[n - 1]) return times[n - 1] + (beat - beats[n - 1]) * slope(n - 2);
  size_t k = size_t(std::upper_bound(beats.begin(), beats.end(), beat) - beats.begin()) - 1;
  auto tangent = [&](size_t j) {
    if (j == 0) return slope(0);
    if (j == n - 1) return slope(n - 2);
    double a = slope(j - 1), b = slope(j);
    return 2 / (1 / a + 1 / b);
  };
  double h = beats[k + 1] - beats[k], s = (beat - beats[k]) / h;
  double h00 = (1 + 2 * s) * (1 - s) * (1 - s), h10 = s * (1 - s) * (1 - s);
  double h01 = s * s * (3 - 2 * s), h11 = s * s * (s - 1);
  return h00 * times[k] + h10 * h * tangent(k) + h01 * times[k + 1] + h11 * h * tangent(k + 1);
}

namespace {

// Where each instrument sits in the mix unless a part says otherwise.
struct Placement {
  float level, pan, reverb, delay;
};

Placement placement(Instrument i) {
  switch (i) {
    case Instrument::Pad: return {0.55f, 0, 0.35f, 0.05f};
    case Instrument::Stab: return {0.5f, 0, 0.3f, 0.25f};
    case Instrument::Bass: return {0.5f, 0, 0.02f, 0};
    case Instrument::Lead: return {0.5f, 0.1f, 0.3f, 0.35f};
    case Instrument::Bell: return {0.42f, -0.25f, 0.4f, 0.4f};
    case Instrument::Kick: return {0.8f, 0, 0.03f, 0};
    case Instrument::Snare: return {0.55f, 0.05f, 0.25f, 0};
    case Instrument::Hat: return {0.42f, 0.3f, 0.05f, 0};
    case Instrument::OpenHat: return {0.34f, -0.3f, 0.1f, 0};
    case Instrument::Clap: return {0.45f, -0.05f, 0.3f, 0};
    case Instrument::Crash: return {0.42f, 0.2f, 0.3f, 0};
    case Instrument::Impact: return {0.9f, 0, 0.4f, 0};
    case Instrument::Noise: return {0.45f, 0, 0.25f, 0.2f};
    case Instrument::Riser: return {0.4f, 0, 0.3f, 0};
  }
  return {1, 0, 0, 0};
}

int pitchClass(char letter) {
  static const int classes[] = {9, 11, 0, 2, 4, 5, 7};  // A to G
  int index = std::toupper(letter) - 'A';
  if (index < 0 || index > 6) std::abort();  // a note name the score does not know is a mistake in it
  return classes[index];
}

// "a4", "c#5", "bb3": a MIDI note number.
float notePitch(const std::string &name) {
  int pc = pitchClass(name[0]);
  size_t i = 1;
  if (i < name.size() && name[i] == '#') pc++, i++;
  else if (i < name.size() && name[i] == 'b') pc--, i++;
  return float((std::atoi(name.c_str() + i) + 1) * 12 + pc);
}

struct Chord {
  int root;  // pitch class
  std::vector<int> intervals;
  double beats;
};

std::vector<int> quality(const std::string &q) {
  if (q == "") return {0, 4, 7};
  if (q == "m") return {0, 3, 7};
  if (q == "7") return {0, 4, 7, 10};
  if (q == "m7") return {0, 3, 7, 10};
  if (q == "maj7") return {0, 4, 7, 11};
  if (q == "sus4") return {0, 5, 7};
  if (q == "sus2") return {0, 2, 7};
  if (q == "add9") return {0, 4, 7, 14};
  if (q == "madd9") return {0, 3, 7, 14};
  if (q == "m9") return {0, 3, 7, 10, 14};
  if (q == "6") return {0, 4, 7, 9};
  std::abort();  // so is a chord it does not know
}

// The tokens of a part's text; "|" marks bar lines for the reader and separates like a blank.
std::vector<std::string> tokens(const char *text) {
  std::string s(text);
  std::replace(s.begin(), s.end(), '|', ' ');
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string token; in >> token;) out.push_back(token);
  return out;
}

// "Am9:8 Fmaj7 G6:2": chords with their lengths in beats (4 when not given).
std::vector<Chord> progression(const char *text) {
  std::vector<Chord> chords;
  for (const std::string &token : tokens(text)) {
    size_t colon = token.find(':');
    std::string name = token.substr(0, colon);
    Chord c{pitchClass(name[0]), {}, colon == std::string::npos ? 4.0 : std::atof(token.c_str() + colon + 1)};
    size_t i = 1;
    if (i < name.size() && name[i] == '#') c.root++, i++;
    else if (i < name.size() && name[i] == 'b') c.root--, i++;
    c.root = (c.root + 12) % 12;
    c.intervals = quality(name.substr(i));
    chords.push_back(c);
  }
  return chords;
}

// The chord's tones, each moved into the octave that starts at `low`, in rising order: chords in a
// fixed register lead their voices by small steps.
std::vector<float> voicing(const Chord &c, int low) {
  std::vector<float> tones;
  for (int interval : c.intervals) {
    int p = c.root + interval;
    while (p < low) p += 12;
    while (p >= low + 12) p -= 12;
    tones.push_back(float(p));
  }
  std::sort(tones.begin(), tones.end());
  tones.erase(std::unique(tones.begin(), tones.end()), tones.end());
  return tones;
}

float rootIn(const Chord &c, int low) { return voicing(Chord{c.root, {0}, 0}, low)[0]; }

class Writer {
 public:
  explicit Writer(const TempoMap &tempo) : tempo(tempo) {}
  std::vector<Note> notes;
  std::vector<double> accents;

  // A note held from `beat` for `beats`.
  void play(Instrument i, double beat, double beats, float pitch, float velocity, float pan = 2) {
    double start = tempo.time(beat);
    at(i, start, tempo.time(beat + beats) - start, pitch, velocity, pan);
  }

  // A note at a time of its own (an accent between beats).
  void at(Instrument i, double seconds, double length, float pitch, float velocity, float pan = 2) {
    Placement p = placement(i);
    notes.push_back({i, seconds, length, pitch, velocity * p.level, pan > 1 ? p.pan : pan, p.reverb, p.delay});
  }

  // Chords held for their lengths, voiced from `low`, the root doubled an octave below.
  double chords(Instrument i, double beat, const char *text, float velocity, int low = 55) {
    for (const Chord &c : progression(text)) {
      for (float p : voicing(c, low)) play(i, beat, c.beats, p, velocity);
      play(i, beat, c.beats, rootIn(c, low - 12), velocity * 0.8f);
      beat += c.beats;
    }
    return beat;
  }

  // Sixteen steps a bar over each chord: x the root, o the octave above, f the fifth, - holds the
  // previous step, . rests.
  void bassline(double beat, const char *chordText, const char *pattern, float velocity, int low = 33) {
    std::string steps(pattern);
    for (const Chord &c : progression(chordText)) {
      float root = rootIn(c, low);
      int count = int(c.beats * 4);
      for (int s = 0; s < count; s++) {
        char step = steps[s % steps.size()];
        if (step == '.' || step == '-') continue;
        int held = 1;
        while (s + held < count && steps[(s + held) % steps.size()] == '-') held++;
        float pitch = root + (step == 'o' ? 12.0f : step == 'f' ? 7.0f : 0.0f);
        play(Instrument::Bass, beat + s * 0.25, held * 0.25 * 0.9, pitch, velocity * (s % 4 == 0 ? 1.0f : 0.85f));
      }
      beat += c.beats;
    }
  }

  // "e5:1.5 d5:0.5 r:1": notes and rests with their lengths in beats; "|" separates bars. Notes
  // from `until` beats on are left out.
  double melody(Instrument i, double beat, const char *text, float velocity, float transpose = 0,
                double until = 1e9) {
    double end = beat + until;
    for (const std::string &token : tokens(text)) {
      size_t colon = token.find(':');
      double beats = std::atof(token.c_str() + colon + 1);
      if (beat >= end) break;
      if (token[0] != 'r') play(i, beat, beats * 0.95, notePitch(token.substr(0, colon)) + transpose, velocity);
      beat += beats;
    }
    return beat;
  }

  // Sixteen steps a bar (x full, o soft, . nothing), repeated over `bars`; the velocity moves from
  // `from` to `to` across them.
  void drums(Instrument i, double beat, int bars, const char *pattern, float from, float to) {
    std::string steps(pattern);
    int count = bars * 16;
    for (int s = 0; s < count; s++) {
      char step = steps[s % steps.size()];
      if (step == '.') continue;
      float v = from + (to - from) * float(s) / float(count);
      play(i, beat + s * 0.25, 0.2, 60, v * (step == 'x' ? 1.0f : 0.55f));
    }
  }

  // Chord tones in the order of `order` (digits; past the chord's size the tones repeat an octave
  // up), one every `step` beats, over each chord.
  void arpeggio(Instrument i, double beat, const char *chordText, const char *order, double step, float velocity,
                int low = 64) {
    std::string idx(order);
    for (const Chord &c : progression(chordText)) {
      std::vector<float> tones = voicing(c, low);
      int count = int(std::lround(c.beats / step));
      for (int s = 0; s < count; s++) {
        int k = idx[s % idx.size()] - '0';
        float pitch = tones[k % tones.size()] + 12.0f * float(k / tones.size());
        play(i, beat + s * step, step * 0.8, pitch, velocity * (s % 2 ? 0.75f : 1.0f));
      }
      beat += c.beats;
    }
  }

  // An accent: the boom and the crash, with the chord's stab when one is given.
  void accent(double seconds, float strength, const char *stabChord = nullptr) {
    accents.push_back(seconds);
    at(Instrument::Impact, seconds, 0.1, 40, strength);
    at(Instrument::Crash, seconds, 0.1, 60, strength * 0.9f);
    if (stabChord)
      for (float p : voicing(progression(stabChord)[0], 60)) at(Instrument::Stab, seconds, 0.3, p, strength * 0.8f);
  }

  // A release: a clap and a snare's crack where what an accent changed goes back, so that the
  // picture's return lands on the music too.
  void release(double seconds, float strength) {
    accents.push_back(seconds);
    at(Instrument::Impact, seconds, 0.1, 40, strength * 0.6f);
    at(Instrument::Clap, seconds, 0.1, 60, strength);
    at(Instrument::Snare, seconds, 0.1, 60, strength * 0.9f);
  }
  void releases(int position, float strength) {
    for (double t : showtime::releases(position)) release(t, strength);
  }

  double seconds(double beat) const { return tempo.time(beat); }

  // The notes in time order, without the drum hits that would land just before an accent: the
  // accent takes their place, and comes out of a breath instead of a busy beat.
  std::vector<Note> finished() const {
    auto isBeat = [](Instrument i) {
      return i == Instrument::Kick || i == Instrument::Snare || i == Instrument::Hat || i == Instrument::OpenHat ||
             i == Instrument::Clap;
    };
    std::vector<Note> out;
    for (const Note &n : notes) {
      bool crowds = isBeat(n.instrument) && std::any_of(accents.begin(), accents.end(), [&](double a) {
                      return n.time > a - 0.09 && n.time < a - 0.004;
                    });
      if (!crowds) out.push_back(n);
    }
    std::stable_sort(out.begin(), out.end(), [](const Note &a, const Note &b) { return a.time < b.time; });
    return out;
  }

 private:
  const TempoMap &tempo;
};

// Play positions of the scenes (0 is scene 1, 5 is scene 7, 6 is scene 6).
enum Position { SCENE1, SCENE2, SCENE3, SCENE4, SCENE5, SCENE7, SCENE6, SCENE8 };

// Bar lines and accents pinned to the scripts: the scenes' starts and the events that fall on the
// grid, each given with the beat it lands on.
TempoMap showTempo() {
  TempoMap t;
  t.pin(0, 0);
  t.pin(64, showtime::sceneStart(SCENE2));
  const double cuts2[] = {68, 72, 76, 84, 88, 92};
  for (int k = 0; k < 6; k++) t.pin(cuts2[k], showtime::event(SCENE2, k));
  t.pin(96, showtime::sceneStart(SCENE3));
  t.pin(128, showtime::sceneStart(SCENE4));
  t.pin(160, showtime::sceneStart(SCENE5));
  // The pulse triggers on the bar lines (the others fall between beats).
  const int pulseEvents[] = {0, 1, 2, 3, 4, 6, 7, 9};
  for (int k = 0; k < 8; k++) t.pin(167 + 4 * k, showtime::event(SCENE5, pulseEvents[k]));
  t.pin(197, showtime::sceneStart(SCENE7));
  t.pin(216, showtime::event(SCENE7, 0));
  t.pin(227, showtime::event(SCENE7, 1));
  t.pin(244, showtime::sceneStart(SCENE6));
  const double cuts6[] = {251, 259, 265, 269};
  for (int k = 0; k < 4; k++) t.pin(cuts6[k], showtime::event(SCENE6, k));
  t.pin(276, showtime::sceneStart(SCENE8));
  const double noise8[] = {0, 0, 295, 297, 299, 301, 0, 309, 0};
  for (int k = 0; k < 9; k++)
    if (noise8[k]) t.pin(noise8[k], showtime::event(SCENE8, k));
  return t;
}

const char *const THEME_A =
    "e5:1.5 d5:0.5 c5:1 a4:1 | c5:1.5 d5:0.5 e5:1 f5:1 | g5:1.5 e5:0.5 c5:1 e5:1 | d5:3 r:1 |"
    "e5:1.5 d5:0.5 c5:1 a4:1 | c5:1 d5:1 e5:1 a5:1 | g5:1.5 e5:0.5 d5:1 c5:1 | b4:2 d5:2";
const char *const THEME_B =
    "a5:2 g5:1 e5:1 | d5:2 e5:1 g5:1 | e5:3 d5:1 | c5:4 | a5:2 g5:1 e5:1 | d5:2 e5:1 g5:1 | b5:2 a5:1 g5:1 | a5:4";

const char *const FOUR = "x...x...x...x...";
const char *const BACKBEAT = "....x.......x...";
const char *const OFFBEAT = "..x...x...x...x.";
const char *const SIXTEENTHS = "xoxoxoxoxoxoxoxo";
// A snare roll that stops an eighth before the bar line, so that the downbeat lands in a breath.
const char *const ROLL = "x...x...x.x.xxx.";

// The full beat under a progression: pad, bass, four-to-the-floor kick, claps on two and four,
// sixteenth hats.
void groove(Writer &w, double beat, int bars, const char *chords, const char *bass, float padLevel) {
  w.chords(Instrument::Pad, beat, chords, padLevel);
  w.bassline(beat, chords, bass, 0.85f);
  w.drums(Instrument::Kick, beat, bars, FOUR, 1, 1);
  w.drums(Instrument::Clap, beat, bars, BACKBEAT, 0.9f, 0.9f);
  w.drums(Instrument::Hat, beat, bars, SIXTEENTHS, 0.6f, 0.8f);
}

// Scene 1: a slow swell from the fade picture; the title's flashes; the build into the groove.
void intro(Writer &w) {
  const char *chords[] = {"Am9:8", "Fmaj7:8", "Cmaj7:8", "Esus4:8", "Am9:8", "Fmaj7:8", "Dm9:8", "Esus4:4 E:4"};
  for (int k = 0; k < 8; k++) w.chords(Instrument::Pad, 8.0 * k, chords[k], 0.35f + 0.06f * k);
  w.melody(Instrument::Bell, 4, "e6:4 r:4 a5:4 r:4 g5:4 r:4 b5:6", 0.5f);
  const char *stabs[] = {"Am", "Am", "F", "F", "C", "C", "G", "E"};
  int k = 0;
  for (const showtime::Event &e : showtime::scenes()[SCENE1].events) w.accent(e.time, 0.75f + 0.03f * k, stabs[k]), k++;
  w.releases(SCENE1, 1.0f);
  // The show opens on a low boom, where the first frame cuts from the loading screen.
  w.at(Instrument::Impact, 0, 0.1, 40, 0.5f);
  // A soft boom on each later chord and on each bell note, where the structure's heart and aura
  // flare: the pad swells in too slowly to mark the beat itself.
  for (int beat = 4; beat < 64; beat += 4)
    if (beat % 8 == 0 || beat < 32) w.play(Instrument::Impact, beat, 0.2, 40, 0.3f);
  w.bassline(48, "Am9:8 Esus4:4 E:4", "x---------------", 0.7f);
  w.drums(Instrument::Kick, 48, 4, FOUR, 0.4f, 0.9f);
  w.drums(Instrument::Hat, 52, 3, OFFBEAT, 0.3f, 0.7f);
  w.drums(Instrument::Snare, 60, 1, ROLL, 0.3f, 0.9f);
  w.play(Instrument::Riser, 52, 11.5, 48, 0.8f);
}

// Scene 2: the main groove; a crash and a boom on every cut.
void sun(Writer &w) {
  groove(w, 64, 8, "Am F C G Am F C G", "x-.xo.x.x-.xo.xo", 0.55f);
  w.drums(Instrument::OpenHat, 64, 8, OFFBEAT, 0.5f, 0.5f);
  w.melody(Instrument::Lead, 64, THEME_A, 0.8f);
  w.accent(w.seconds(64), 1.0f, "Am");
  for (int k = 0; k < 6; k++) w.accent(showtime::event(SCENE2, k), 0.9f, nullptr);
  w.releases(SCENE2, 1.0f);
}

// Scene 3: darker harmony in half time; bells unfold over it.
void collapse(Writer &w) {
  const char *chords = "Dm7 Am7 Bbmaj7 Esus4 Dm7 Am7 Bbmaj7 E";
  w.accent(w.seconds(96), 0.9f, "Dm");
  w.chords(Instrument::Pad, 96, chords, 0.6f);
  w.bassline(96, chords, "x-------x---o---", 0.75f);
  w.arpeggio(Instrument::Bell, 96, chords, "0123210312343210", 0.25, 0.45f);
  w.drums(Instrument::Kick, 96, 8, "x.........x.....", 0.9f, 0.9f);
  w.drums(Instrument::Snare, 96, 8, "........x.......", 0.7f, 0.8f);
  w.drums(Instrument::Hat, 96, 8, SIXTEENTHS, 0.4f, 0.6f);
}

// Scene 4: the nebula; no kick, the second theme with long echoes, a build at the end.
void nebula(Writer &w) {
  const char *chords = "Fmaj7 G Em7 Am Fmaj7 G Em7 Am";
  w.accent(w.seconds(128), 0.8f, "F");
  w.chords(Instrument::Pad, 128, chords, 0.65f);
  w.bassline(128, chords, "x-------------f-", 0.6f);
  w.melody(Instrument::Lead, 128, THEME_B, 0.65f);
  w.drums(Instrument::Hat, 128, 8, "..o...o...o...oo", 0.4f, 0.6f);
  w.play(Instrument::Riser, 152, 7.5, 50, 0.8f);
  w.drums(Instrument::Snare, 156, 1, ROLL, 0.4f, 0.9f);
  // A soft boom and a bell on the chord's root on each bar line after the first, where the
  // nebula's glow flares.
  const char *roots[] = {"g6", "e6", "a6", "f6", "g6", "e6", "a6"};
  for (int bar = 1; bar < 8; bar++) {
    w.play(Instrument::Bell, 128 + 4 * bar, 2, notePitch(roots[bar - 1]), 0.75f);
    w.play(Instrument::Impact, 128 + 4 * bar, 0.2, 40, 0.45f);
  }
}

// Scene 5: the chrome sphere; seven beats to arrive, then a boom on every pulse.
void sphere(Writer &w) {
  w.accent(w.seconds(160), 0.9f, "Am");
  w.chords(Instrument::Pad, 160, "Am:7", 0.55f);
  w.arpeggio(Instrument::Bell, 160, "Am:7", "01234567", 0.5, 0.5f);
  w.drums(Instrument::Kick, 160, 1, FOUR, 0.8f, 0.9f);
  w.drums(Instrument::Snare, 164, 1, "x.x.xxxxxx..", 0.5f, 0.9f);
  groove(w, 167, 7, "Am F C G Am F E", "x.xox.xox.xox.xo", 0.55f);
  w.melody(Instrument::Lead, 167, THEME_A, 0.8f, 12, 28);
  w.melody(Instrument::Lead, 167, THEME_A, 0.45f, 0, 28);
  // The triggers on the bar lines get the boom and the crash; the two between beats a clap and the
  // chord's stab, which cut through the crash still ringing from the bar line.
  const char *offbeatStabs[] = {"C", "F"};
  for (int k = 0, off = 0; k < 10; k++) {
    double t = showtime::event(SCENE5, k);
    if (k == 5 || k == 8) {
      for (float p : voicing(progression(offbeatStabs[off++])[0], 62)) w.at(Instrument::Stab, t, 0.25, p, 1.0f);
      w.at(Instrument::Clap, t, 0.1, 60, 1.0f);
      w.at(Instrument::Impact, t, 0.1, 40, 0.6f);
      w.accents.push_back(t);
    } else {
      w.accent(t, 0.9f, nullptr);
    }
  }
  w.drums(Instrument::Snare, 195, 1, "x.x.xx..", 0.6f, 1.0f);
  // The sphere snaps back from each pulse.
  w.releases(SCENE5, 1.0f);
}

// Scene 7: the smeared breakdown; the harmony turns at the two camera changes.
void breakdown(Writer &w) {
  const char *chords = "Dm9:8 Am9:11 Fmaj7:11 Cmaj7:9 Esus4:4 E:4";
  w.accent(w.seconds(197), 0.9f, "Dm");
  w.chords(Instrument::Pad, 197, chords, 0.6f);
  w.bassline(197, chords, "x---------------", 0.6f);
  // The bells ring out, and a closed hat ticks each beat: the towers leap on the beat.
  w.arpeggio(Instrument::Bell, 197, chords, "02130213", 0.5, 0.9f, 67);
  w.drums(Instrument::Hat, 197, 11, FOUR, 0.5f, 0.7f);
  // Under the riser the hat goes on to the last beat and a kick pushes the one before the drop, so
  // that the towers' last leaps fall on beats that are heard.
  w.drums(Instrument::Hat, 241, 1, "x...x...x.......", 0.7f, 0.8f);
  w.play(Instrument::Kick, 243, 0.2, 60, 0.9f);
  w.accent(showtime::event(SCENE7, 0), 0.9f, "F");
  w.accent(showtime::event(SCENE7, 1), 0.9f, "C");
  w.melody(Instrument::Lead, 216, "a5:3 g5:1 f5:2 e5:2 c5:3 r:8 e5:3 d5:1 c5:2 b4:2 c5:1", 0.55f);
  w.drums(Instrument::Kick, 228, 4, "x.........x.....", 0.6f, 0.9f);
  w.drums(Instrument::Hat, 228, 4, "..o...o...o...o.", 0.3f, 0.6f);
  w.drums(Instrument::Snare, 240, 1, ROLL, 0.5f, 1.0f);
  w.play(Instrument::Riser, 236, 7.5, 50, 0.7f);
}

// Scene 6: the machine; a driving sixteenth bass and syncopated stabs on the cuts.
void machine(Writer &w) {
  const char *chords = "Am G F E Am G F E";
  w.accent(w.seconds(244), 1.0f, "Am");
  groove(w, 244, 8, chords, "xxoxxxoxxxoxxoxo", 0.4f);
  w.drums(Instrument::OpenHat, 244, 8, OFFBEAT, 0.45f, 0.45f);
  w.arpeggio(Instrument::Bell, 244, chords, "0120", 0.25, 0.3f, 69);
  const char *stabs[] = {"G", "F", "F", "E"};
  for (int k = 0; k < 4; k++) w.accent(showtime::event(SCENE6, k), 1.0f, stabs[k]);
}

// Scene 8: the finale; the theme an octave up, a noise burst on every accent, the final chord where
// the fade to the end picture begins.
void finale(Writer &w) {
  w.accent(w.seconds(276), 1.0f, "F");
  w.chords(Instrument::Pad, 276, "Fmaj7 G Em7 Am", 0.55f);
  w.bassline(276, "Fmaj7 G Em7 Am", "x-.xo.x.x-.xo.xo", 0.85f);
  w.drums(Instrument::Kick, 276, 4, FOUR, 0.9f, 1);
  w.drums(Instrument::Hat, 276, 4, SIXTEENTHS, 0.5f, 0.8f);
  w.drums(Instrument::Snare, 288, 1, "x...x...x.x.x...", 0.5f, 1.0f);
  w.play(Instrument::Riser, 284, 7.5, 52, 0.7f);
  groove(w, 292, 5, "F G Am F E", "x.xox.xox.xox.xo", 0.6f);
  const char *theme = "c6:1.5 a5:0.5 f5:1 a5:1 | b5:1.5 d6:0.5 b5:1 g5:1 | a5:1.5 c6:0.5 e6:1 c6:1 |"
                      "f6:1.5 e6:0.5 c6:1 a5:1 | g#5:2 b5:2";
  w.melody(Instrument::Lead, 292, theme, 0.8f);
  w.melody(Instrument::Lead, 292, theme, 0.4f, -12);
  const auto &events = showtime::scenes()[SCENE8].events;
  double start = showtime::sceneStart(SCENE8);
  for (size_t k = 0; k < events.size(); k++) {
    // The noise stops a breath before its release, whose clap then stands out of it.
    w.at(Instrument::Noise, start + events[k].time, events[k].length - 0.06, 60, 0.9f);
    w.accent(start + events[k].time, 1.0f, nullptr);
  }
  w.releases(SCENE8, 1.2f);
  // The last accent resolves to A major, which dies away as the picture fades to its end: held
  // for a bar, released over the fade's last seconds.
  double last = start + events.back().time;
  for (const char *n : {"a3", "e4", "a4", "c#5", "e5", "a5"}) w.at(Instrument::Pad, last, 2.4, notePitch(n), 0.7f);
  w.at(Instrument::Bass, last, 2.0, notePitch("a1"), 0.8f);
  const char *bells[] = {"a5", "c#6", "e6", "a6"};
  for (int k = 0; k < 4; k++) w.at(Instrument::Bell, last + 0.6 * k, 0.8, notePitch(bells[k]), 0.5f - 0.08f * k);
}

}  // namespace

double beatTime(double beat) {
  static const TempoMap tempo = showTempo();
  return tempo.time(beat);
}

Soundtrack compose() {
  const TempoMap tempo = showTempo();
  Writer w(tempo);
  intro(w);
  sun(w);
  collapse(w);
  nebula(w);
  sphere(w);
  breakdown(w);
  machine(w);
  finale(w);
  return {w.finished(), 0.75 * (tempo.time(128) - tempo.time(96)) / 32};
}

}  // namespace score
