// The show's sync points, from the scene scripts: each scene's length (the lower bound of its end
// test) and the times in scene time at which its script changes what is seen. Show time is the
// soundtrack position; scenes play in the order 1, 2, 3, 4, 5, 7, 6, 8 and each starts where the
// previous one ended. The score places its accents and tempo anchors on these times.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace showtime {

// A script's inInterval3 window opens 0.05 s before its start, given in units of 0.1 ms.
constexpr double opens(int start) { return (start - 500) * 0.0001; }

// A visible change of a script: the scene time at which its window opens, and how long it stays open.
struct Event {
  double time;
  double length;
};

// A script's inInterval3(start, length) window.
constexpr Event window(int start, int length) { return {opens(start), length * 0.0001}; }

struct Scene {
  int number;                    // the scene function's number
  double length;                 // scene time at which the end test is first true
  std::vector<Event> events;     // the script's visible changes, in order
  std::vector<double> releases = {};  // scene times at which what an event changed goes back
};

// The closes of windows that no other window follows at once: the blur lets go, the view goes
// back to the first camera, the noise stops.
inline std::vector<double> closes(const std::vector<Event> &events) {
  std::vector<double> out;
  for (const Event &e : events) {
    const double end = e.time + e.length;
    bool followed = false;
    for (const Event &next : events) followed = followed || std::abs(next.time - end) < 0.001;
    if (!followed) out.push_back(end);
  }
  return out;
}

// Scene 5's sphere grows for 3.3 s from the first trigger whose window is open while it rests
// (0.918 to 1.05 at 0.04 a second), then snaps back to rest; triggers that close while it grows
// are ignored. The growth starts on the first frame inside the window and the snap comes on the
// first frame past its 3.3 s, so the snap is seen a frame late on average: a sixtieth of a
// second at the rate the show is recorded at.
constexpr double SPHERE_GROWTH = (1.05 - 0.918) / 0.04;
inline std::vector<double> snaps(const std::vector<Event> &triggers) {
  std::vector<double> out;
  double rest = 0;  // from when the sphere rests
  for (const Event &t : triggers) {
    if (t.time + t.length <= rest) continue;
    rest = std::max(t.time, rest) + SPHERE_GROWTH;
    out.push_back(rest + 1.0 / 60);
  }
  return out;
}

// In play order.
inline const std::array<Scene, 8> &scenes() {
  static const std::array<Scene, 8> table = [] {
    std::array<Scene, 8> t = {{
      // Blur windows: the title design restarts at each.
      {1, 37.0,
       {{18.7, 0.9}, {19.8, 0.9}, {20.9, 0.7}, {21.8, 0.9}, {23.3, 0.5}, {24.1, 0.7}, {25.4, 0.6}, {26.35, 0.75}}},
      // Camera cuts, each restarting the splash.
      {2, opens(181939),
       {window(24085, 16685), window(45571, 21397), window(66968, 20260), window(113979, 20622),
        window(136904, 19199), window(159747, 18975)}},
      {3, opens(184576), {}},
      {4, opens(182032), {}},
      // Sphere pulse triggers.
      {5, opens(209524),
       {window(38319, 5983), window(61218, 4727), window(83775, 4421), window(106368, 3919), window(129528, 2365),
        window(136648, 2762), window(152030, 3208), window(175100, 2483), window(181216, 3757),
        window(197909, 4482)}},
      // Camera cut; overlay and camera change.
      {7, opens(269765), {window(109277, 6174), window(172768, 6000)}},
      // Camera cuts.
      {6, opens(182226), {window(39576, 2474), window(84773, 2822), window(119020, 3181), window(141971, 2826)}},
      // Noise windows; the fade to the end picture starts where the last one closes.
      {8, opens(266103),
       {window(91203, 7036), window(105293, 2362), window(110004, 7056), window(121766, 4704),
        window(133582, 7012), window(145288, 4727), window(164121, 21185), window(192361, 9423),
        window(213645, 11773)}},
    }};
    t[0].releases = closes(t[0].events);
    t[1].releases = closes(t[1].events);
    t[4].releases = snaps(t[4].events);
    t[7].releases = closes(t[7].events);
    return t;
  }();
  return table;
}

// Show time at which the scene at play position `position` (0 to 7) starts.
inline double sceneStart(int position) {
  double t = 0;
  for (int i = 0; i < position; i++) t += scenes()[i].length;
  return t;
}

// Show time of event `index` of the scene at play position `position`.
inline double event(int position, int index) { return sceneStart(position) + scenes()[position].events[index].time; }

// Show time at which the last scene ends.
inline double showEnd() { return sceneStart(8); }

// Show times of the releases of the scene at play position `position`.
inline std::vector<double> releases(int position) {
  std::vector<double> times;
  for (double r : scenes()[position].releases)
    if (r < scenes()[position].length) times.push_back(sceneStart(position) + r);
  return times;
}

// Every event, every release and every scene start after the first, in show time: where the music
// puts an accent.
inline std::vector<double> accents() {
  std::vector<double> times;
  for (int p = 0; p < 8; p++) {
    if (p > 0) times.push_back(sceneStart(p));
    for (const Event &e : scenes()[p].events) times.push_back(sceneStart(p) + e.time);
    for (double r : releases(p)) times.push_back(r);
  }
  std::sort(times.begin(), times.end());
  return times;
}

}  // namespace showtime
