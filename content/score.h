// The score of the soundtrack "mirovanet.ogg": eight sections on one tempo map that is pinned to
// the scripts' sync points, so that bar lines fall on the cuts and pulses, and accents on every
// other visible change.
#pragma once
#include <vector>

#include "content/synth.h"

namespace score {

constexpr double SECONDS = 190.0;

// Show time of a beat: a smooth, monotone curve through the score's anchors.
class TempoMap {
 public:
  void pin(double beat, double seconds);
  double time(double beat) const;

 private:
  std::vector<double> beats, times;
};

struct Soundtrack {
  std::vector<synth::Note> notes;
  double echo;  // seconds between the delay's echoes: a dotted eighth at the show's tempo
};

Soundtrack compose();

// Show time of a beat of the score: where the scenes put their beat-bound motion.
double beatTime(double beat);

}  // namespace score
