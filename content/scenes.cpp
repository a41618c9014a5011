// Scene descriptions. Each scene is a function that builds a K3dScene: meshes from the primitives,
// materials naming the generator's textures, nodes with keyframe tracks, cameras on splines. Times
// are in animation frames of the scene, which the clock of each scene maps from show seconds
// (30 frames a second, times the speed its script gives it), so that pulses land on the music.
#include "content/scenes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "content/meshes.h"
#include "content/palette.h"
#include "content/score.h"
#include "content/showtime.h"
#include "render/k3d.h"

namespace scenes {

namespace {

constexpr float PI = std::numbers::pi_v<float>;

// Lights in the air: sprites that face the camera and add their glow to what lies behind.
constexpr uint32_t GLOWING = NODE_ADDITIVE | NODE_BILLBOARD | NODE_NO_DEPTH_WRITE;

// Scene frames from show time, for the scene at play position `position` drawn at `rate` times
// 30 frames a second.
struct Clock {
  int position;
  double rate;
  double exact(double showSeconds) const { return (showSeconds - showtime::sceneStart(position)) * 30 * rate; }
  int32_t frame(double showSeconds) const { return int32_t(std::lround(exact(showSeconds))); }
  int32_t beat(double b) const { return frame(score::beatTime(b)); }
  int32_t end() const { return frame(showtime::sceneStart(position + 1)); }
  // Animation length in ticks: past the scene's end, so that it never loops while shown. The
  // engine loops a scene on the frames of its clock before it applies the speed, 30 a second.
  int32_t length() const {
    const double seconds = showtime::sceneStart(position + 1) - showtime::sceneStart(position);
    return (int32_t(std::lround(seconds * 30)) + 60) * 160;
  }
};

// The renderer's lights are a dim grey (a fifth of full), and the scenes have two or three: the
// material colours are raised so that a face turned to a light shows its texture near full
// strength, and one turned away keeps a third of it.
int material(K3dScene &s, std::vector<std::string> maps, palette::Colour diffuse = palette::ICE) {
  K3dMaterial m;
  const float lit = 3.2f, shade = 1.6f;
  float c[4] = {diffuse.r * lit, diffuse.g * lit, diffuse.b * lit, 1};
  std::memcpy(m.diffuse, c, sizeof c);
  float a[4] = {diffuse.r * shade, diffuse.g * shade, diffuse.b * shade, 1};
  std::memcpy(m.ambient, a, sizeof a);
  for (const std::string &name : maps) m.maps.push_back({"C:\\glarn\\maps\\" + name});
  s.materials.push_back(m);
  return int(s.materials.size()) - 1;
}

// Blended and additive nodes are drawn unlit, in the material's diffuse colour (clamped to 1): the
// maps drawn that way at `strength` of their own brightness.
int unlit(K3dScene &s, std::vector<std::string> maps, float strength) {
  return material(s, std::move(maps), palette::scale(palette::Colour{1, 1, 1}, strength / 3.2f));
}

int mesh(K3dScene &s, K3dMesh m) {
  s.meshes.push_back(std::move(m));
  return int(s.meshes.size()) - 1;
}

int node(K3dScene &s, const std::string &name, int meshIndex, uint32_t flags = 0, int parent = -1) {
  K3dNode n;
  n.name = name;
  n.mesh = meshIndex;
  n.flags = flags;
  n.parent = parent;
  return k3dAddNode(s, n);
}

K3dNode &at(K3dScene &s, int index) { return s.nodes[size_t(index)]; }

// Turns about `axis` over `frames`, with a key every eighth of a turn.
K3dTrack spin(int32_t from, int32_t to, pointt axis, float turns, float phase = 0) {
  int steps = std::max(2, int(std::ceil(std::abs(turns) * 8)));
  std::vector<K3dKey> keys;
  for (int k = 0; k <= steps; k++)
    keys.push_back(k3dAxisAngleKey(from + (to - from) * k / steps, phase + 2 * PI * turns * float(k) / float(steps), axis));
  return k3dQuaternionTrack(keys);
}

// A smooth path through points at frames.
K3dTrack path(std::vector<std::pair<int32_t, pointt>> points) {
  std::vector<K3dKey> keys;
  for (auto &[t, p] : points) keys.push_back(k3dPointKey(t, p));
  return k3dTcbTrack(keys);
}

// A circle round the z axis: `turns` turns from `phase` over the frames, at `height`.
K3dTrack orbit(int32_t from, int32_t to, float radius, float height, float turns, float phase = 0) {
  int steps = std::max(4, int(std::ceil(std::abs(turns) * 12)));
  std::vector<std::pair<int32_t, pointt>> points;
  for (int k = 0; k <= steps; k++) {
    float a = phase + 2 * PI * turns * float(k) / float(steps);
    points.push_back({from + (to - from) * k / steps, {radius * std::cos(a), radius * std::sin(a), height}});
  }
  return path(points);
}

// A pulse on a beat at fractional frame `at` rises through the frame the beat falls in and peaks
// on the first frame after it: keys lie on whole frames, and this way the rise starts at most a
// frame before the beat (where a key on the nearest frame, peaking there, starts up to a frame
// and a half early).
int32_t peakFrame(double at) { return int32_t(std::floor(at)) + 1; }

// A scale that jumps from `rest` to `peak` on each of the beats (fractional frames) and falls back
// over `decay` frames: linear keys, so that each pulse starts sharply. A beat that comes while a
// pulse is still falling cuts it off where it is and rises from there. `value` makes the scale of
// a level.
template <class Value>
K3dTrack pulseTrack(const std::vector<double> &beats, float rest, float peak, int32_t decay, Value value) {
  std::vector<K3dKey> keys{k3dPointKey(0, value(rest))};
  int32_t peakAt = -1;
  for (double at : beats) {
    const int32_t f = peakFrame(at);
    if (f - 1 <= peakAt) continue;
    float from = rest;
    if (f - 1 < keys.back().time) {
      from = peak + (rest - peak) * float(f - 1 - peakAt) / float(decay);
      keys.pop_back();
    }
    if (f - 1 > keys.back().time) keys.push_back(k3dPointKey(f - 1, value(from)));
    keys.push_back(k3dPointKey(f, value(peak)));
    keys.push_back(k3dPointKey(f + decay, value(rest)));
    peakAt = f;
  }
  return k3dLinearTrack(keys);
}

// Uniform scale.
K3dTrack pulses(const std::vector<double> &beats, float rest, float peak, int32_t decay) {
  return pulseTrack(beats, rest, peak, decay, [](float v) { return pointt{v, v, v}; });
}

// Scale (1, 1, z) that steps at each frame to the next of `heights`, rising over `rise` frames:
// linear keys, so that each step starts on its frame.
K3dTrack heightSteps(const std::vector<int32_t> &frames, const std::vector<float> &heights, int32_t rise) {
  std::vector<K3dKey> keys;
  if (frames.empty() || frames[0] > 0) keys.push_back(k3dPointKey(0, {1, 1, heights[0]}));
  for (size_t k = 0; k + 1 < heights.size() && k < frames.size(); k++) {
    if (keys.empty() || frames[k] > keys.back().time) keys.push_back(k3dPointKey(frames[k], {1, 1, heights[k]}));
    keys.push_back(k3dPointKey(frames[k] + rise, {1, 1, heights[k + 1]}));
  }
  return k3dLinearTrack(keys);
}

// Scale (1, 1, z).
K3dTrack heightPulses(const std::vector<double> &beats, float rest, float peak, int32_t decay) {
  return pulseTrack(beats, rest, peak, decay, [](float v) { return pointt{1, 1, v}; });
}

// A glow that flares on beats. The renderers draw a billboard at one size (0.3 of its mesh)
// whatever its node's scale, so the glow's node is a billboard at `rest` times `size` that never
// changes, and its flare is a child that the scale does reach: a star of three crossed squares of
// the glow's picture, `peak` times `size`, that grows from nothing on each beat and shrinks back
// over the decay.
struct GlowSprites {
  int glow, flare;
};

GlowSprites glowSprites(K3dScene &s, float size, int material, float rest, float peak) {
  constexpr float billboardScale = 0.3f;
  return {mesh(s, meshes::sprite(size * rest, material)), mesh(s, meshes::star(size * peak * billboardScale, material))};
}

// The glow node (GLOWING, under `parent`) and its flare on the beats (fractional frames), which
// dies within `decay` frames; the caller places the node. A glow round a solid body (a sun, a
// core) flares `over` it, without the depth test, where the body would cut the star's squares
// off along the lines they pass through it.
enum class Flare { behind, over };
int glowNode(K3dScene &s, const std::string &name, const GlowSprites &g, const std::vector<double> &beats,
             int32_t decay, int parent = -1, Flare flare = Flare::behind) {
  const int glow = node(s, name, g.glow, GLOWING, parent);
  const uint32_t depth = flare == Flare::over ? NODE_NO_DEPTH_TEST : 0;
  const int star = node(s, name + "Flare", g.flare, NODE_ADDITIVE | NODE_NO_DEPTH_WRITE | depth, glow);
  at(s, star).tracks[K3D_SCALE] = pulses(beats, 0.001f, 1.0f, decay);
  return glow;
}

// Scale that moves between values at frames, smoothly.
K3dTrack grow(std::vector<std::pair<int32_t, float>> values) {
  std::vector<std::pair<int32_t, pointt>> points;
  for (auto &[t, v] : values) points.push_back({t, {v, v, v}});
  return path(points);
}

void camera(K3dScene &s, const std::string &name, K3dTrack position, K3dTrack target, float fov = 1.0f) {
  K3dNode n;
  n.name = name;
  const float *start = position.keys[0].value, *look = target.keys[0].value;
  n.camera = K3dCamera{{start[1], start[2], start[3]}, {look[1], look[2], look[3]}, 0, fov};
  n.tracks[K3D_CAMERA_POSITION] = std::move(position);
  n.tracks[K3D_CAMERA_TARGET] = std::move(target);
  k3dAddNode(s, n);
}

void light(K3dScene &s, pointt where) {
  K3dNode n;
  n.light = K3dLight{where};
  k3dAddNode(s, n);
}

// The beats as fractional frames, for pulses.
std::vector<double> beatTimes(const Clock &c, double from, double to, double step) {
  std::vector<double> out;
  for (double b = from; b < to - 1e-9; b += step) out.push_back(c.exact(score::beatTime(b)));
  return out;
}

// The beats' nearest frames.
std::vector<int32_t> beatFrames(const Clock &c, double from, double to, double step) {
  std::vector<int32_t> out;
  for (double t : beatTimes(c, from, to, step)) out.push_back(int32_t(std::lround(t)));
  return out;
}

std::vector<double> eventTimes(const Clock &c) {
  std::vector<double> out;
  for (const showtime::Event &e : showtime::scenes()[size_t(c.position)].events)
    out.push_back(c.exact(showtime::sceneStart(c.position) + e.time));
  return out;
}

std::vector<int32_t> eventFrames(const Clock &c) {
  std::vector<int32_t> out;
  for (double t : eventTimes(c)) out.push_back(int32_t(std::lround(t)));
  return out;
}

// Scene 1: a slowly turning structure: a gyroscope of three rings inside a circle of pillars that
// rise a step on every chord of the intro, a latticed outer ring, a glow at the heart that flares
// on the chords, the bell's notes and the title's flashes, and a cold aura that swells on each
// chord.
K3dScene structure() {
  Clock c{0, 0.6};
  K3dScene s;
  s.length = c.length();
  int32_t end = c.end();
  // The script blends its copies of the capture into a soft average: the structure is lit past
  // white where it faces the lights, so that it keeps its contrast through the blur.
  int metal = material(s, {"metal.jpg"}, palette::scale(palette::ICE, 1.6f));
  int lattice = material(s, {"grid.jpg", "mask.jpg"});
  int glow = material(s, {"glow.tga"});
  int frame = node(s, "Frame", -1);
  at(s, frame).tracks[K3D_ROTATION] = spin(0, end, {0, 0, 1}, 0.3f);
  const float radii[] = {2.4f, 1.8f, 1.2f};
  const pointt axes[] = {{1, 0, 0}, {0, 1, 0}, {0.577f, 0.577f, 0.577f}};
  int ring = frame;
  for (int k = 0; k < 3; k++) {
    ring = node(s, "Gyro" + std::to_string(k), mesh(s, meshes::torus(radii[k], 0.09f, 48, 10, metal)), 0, ring);
    at(s, ring).tracks[K3D_ROTATION] = spin(0, end, axes[k], 0.6f + 0.35f * float(k));
  }
  K3dMesh pillars;
  pillars.material = metal;
  for (int k = 0; k < 16; k++) {
    float a = 2 * PI * float(k) / 16;
    meshes::append(pillars, meshes::box({0.18f, 0.18f, 1.6f + 0.6f * float(k % 3)}, metal), {0, 0, 1}, a,
                   {4.6f * std::cos(a), 4.6f * std::sin(a), 0});
  }
  int columns = node(s, "Pillars", mesh(s, pillars), 0, frame);
  std::vector<int32_t> chords = beatFrames(c, 0, 64, 8);
  std::vector<float> heights;
  for (int k = 0; k <= 8; k++) heights.push_back(0.15f + 0.85f * float(k) / 8);
  at(s, columns).tracks[K3D_SCALE] = heightSteps(chords, heights, 10);
  int outer = node(s, "Lattice", mesh(s, meshes::torus(6.2f, 0.45f, 64, 12, lattice)), NODE_ALPHA_BLEND);
  at(s, outer).tracks[K3D_ROTATION] = spin(0, end, {0.2f, 0, 0.98f}, -0.4f);
  // The chords and the bell's notes between them, every four beats of the intro.
  std::vector<double> swells = beatTimes(c, 0, 64, 8);
  for (double f : beatTimes(c, 4, 36, 8)) swells.push_back(f);
  std::sort(swells.begin(), swells.end());
  std::vector<double> flares = eventTimes(c);
  flares.insert(flares.end(), swells.begin(), swells.end());
  std::sort(flares.begin(), flares.end());
  glowNode(s, "Heart", glowSprites(s, 9, glow, 1.0f, 3.2f), flares, 14);
  // Each chord and bell note of the intro breathes a cold light over the whole structure, bright
  // enough to show through the fade picture that covers the first seconds.
  glowNode(s, "Aura", glowSprites(s, 34, unlit(s, {"coldglow.tga"}, 0.95f), 0.2f, 1.3f), swells, 36);
  camera(s, "Camera01", path({{0, {0, -20, 7}}, {end / 3, {-9, -14, 4}}, {2 * end / 3, {-11, -5, 2.5f}}, {end, {-6, 2, 1.5f}}}),
         path({{0, {0, 0, 1}}, {end, {0, 0, 0}}}), 1.1f);
  light(s, {8, -8, 10});
  light(s, {-10, 6, 3});
  return s;
}

// Scene 2: a sun with a pulsing corona and orbiting flares, three planets, five cameras.
K3dScene sun() {
  Clock c{1, 0.65};
  K3dScene s;
  s.length = c.length();
  int32_t end = c.end();
  int surface = material(s, {"sun.jpg"});
  int glow = material(s, {"glow.tga"});
  int flare = material(s, {"flare.tga"});
  int metal = material(s, {"metal.jpg"}, palette::mix(palette::ICE, palette::STEEL, 0.3f));
  int lattice = material(s, {"grid.jpg", "mask.jpg"});
  std::vector<double> bars = beatTimes(c, 64, 96, 4), beats = beatTimes(c, 64, 96, 1);
  int star = node(s, "Sun", mesh(s, meshes::sphere(2.5f, 24, 36, surface)), NODE_ALPHA_BLEND);
  at(s, star).tracks[K3D_ROTATION] = spin(0, end, {0, 0, 1}, 0.25f);
  at(s, star).tracks[K3D_SCALE] = pulses(bars, 1.0f, 1.12f, 10);
  glowNode(s, "Corona", glowSprites(s, 30, glow, 1.0f, 1.35f), beats, 6, -1, Flare::over);
  for (int k = 0; k < 8; k++) {
    int f = node(s, "Flare" + std::to_string(k), mesh(s, meshes::sprite(6 + float(k % 3) * 2, flare)),
                 GLOWING);
    at(s, f).tracks[K3D_POSITION] =
        orbit(0, end, 3.4f + 0.5f * float(k % 4), 0.8f * std::sin(float(k) * 1.7f), (k % 2 ? 0.6f : -0.45f), float(k) * 0.8f);
  }
  const float orbits[] = {6.5f, 9.5f, 13};
  for (int k = 0; k < 3; k++) {
    int pivot = node(s, "Orbit" + std::to_string(k), -1);
    at(s, pivot).tracks[K3D_ROTATION] = spin(0, end, {0, 0, 1}, 0.5f / float(k + 1), float(k) * 2.1f);
    int planet = node(s, "Planet" + std::to_string(k), mesh(s, meshes::sphere(0.5f + 0.25f * float(k), 16, 24, metal)), 0, pivot);
    at(s, planet).position = {orbits[k], 0, 0};
    at(s, planet).tracks[K3D_ROTATION] = spin(0, end, {0.3f, 0, 0.95f}, 2);
  }
  int halo = node(s, "Halo", mesh(s, meshes::torus(4.6f, 0.12f, 72, 8, lattice)), NODE_ALPHA_BLEND);
  at(s, halo).rotation = {0.966f, 0.259f, 0, 0};
  at(s, halo).tracks[K3D_SCALE] = pulses(bars, 1.0f, 1.3f, 14);
  camera(s, "Camera01", orbit(0, end, 24, 8, 0.2f, -PI / 2), path({{0, {0, 0, 0}}, {end, {0, 0, 0}}}), 1.0f);
  camera(s, "Camera02", path({{0, {6, -5, -1}}, {end, {-3, -7, 1}}}), path({{0, {0, 0, 0.5f}}, {end, {0, 0, 0}}}), 1.3f);
  camera(s, "Camera03", orbit(0, end, 4, 26, 0.3f), path({{0, {0, 0, 0}}, {end, {0, 0, 0}}}), 0.9f);
  camera(s, "Camera04", orbit(0, end, 17, 2, 0.25f, 1.0f), path({{0, {0, 0, 0}}, {end, {2, 0, 0}}}), 1.2f);
  camera(s, "Camera05", path({{0, {-20, -6, 0.5f}}, {end / 2, {-14, -12, 1}}, {end, {-6, -16, 2}}}),
         path({{0, {0, 0, 0}}, {end, {0, 0, 1}}}), 1.0f);
  light(s, {0, 0, 0});
  return s;
}

// Scene 3: three layers drawn over each other on one camera: a glow that swells (drawn only into
// the capture), a shell of panels that closes and bursts open, and a core of rings that folds in.
Clock collapseClock() { return {2, 0.5}; }

void collapseCamera(K3dScene &s) {
  Clock c = collapseClock();
  camera(s, "Camera01", orbit(0, c.end(), 13, 4, 0.15f, -PI / 2), path({{0, {0, 0, 0}}, {c.end(), {0, 0, 0}}}), 1.0f);
}

K3dScene collapseGlow() {
  Clock c = collapseClock();
  K3dScene s;
  s.length = c.length();
  int glow = unlit(s, {"coldglow.tga"}, 0.06f);
  int warm = unlit(s, {"glow.tga"}, 0.35f);
  glowNode(s, "Glow", glowSprites(s, 40, glow, 1.0f, 1.5f), beatTimes(c, 96, 128, 4), 20);
  for (int k = 0; k < 12; k++) {
    int g = node(s, "Spark" + std::to_string(k), mesh(s, meshes::sprite(4, warm)), GLOWING);
    at(s, g).tracks[K3D_POSITION] = orbit(0, c.end(), 5, 0, 0.5f, 2 * PI * float(k) / 12);
  }
  collapseCamera(s);
  return s;
}

K3dScene collapseShell() {
  Clock c = collapseClock();
  K3dScene s;
  s.length = c.length();
  int32_t closed = c.beat(112), open = c.beat(124), end = c.end();
  int metal = material(s, {"metal.jpg"}, palette::scale(palette::mix(palette::ICE, palette::AMBER, 0.2f), 0.38f));
  int shell = node(s, "Shell", -1);
  at(s, shell).tracks[K3D_ROTATION] = spin(0, end, {0.2f, 0.3f, 0.93f}, 0.5f);
  // Twenty panels facing out from the centre, on the directions of a dodecahedron's corners.
  const float g = 1.618f;
  const pointt dirs[20] = {{1, 1, 1}, {1, 1, -1}, {1, -1, 1}, {1, -1, -1}, {-1, 1, 1}, {-1, 1, -1}, {-1, -1, 1},
                           {-1, -1, -1}, {0, 1 / g, g}, {0, 1 / g, -g}, {0, -1 / g, g}, {0, -1 / g, -g},
                           {1 / g, g, 0}, {1 / g, -g, 0}, {-1 / g, g, 0}, {-1 / g, -g, 0}, {g, 0, 1 / g},
                           {g, 0, -1 / g}, {-g, 0, 1 / g}, {-g, 0, -1 / g}};
  int panel = mesh(s, meshes::box({0.9f, 0.9f, 0.06f}, metal));
  for (int k = 0; k < 20; k++) {
    pointt d = dirs[k];
    float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    d = {d.x / len, d.y / len, d.z / len};
    int p = node(s, "Panel" + std::to_string(k), panel, 0, shell);
    // The panel's face (its z) turned onto the direction: about z x d by the angle between them.
    pointt axis{-d.y, d.x, 0};
    float al = std::sqrt(axis.x * axis.x + axis.y * axis.y);
    at(s, p).rotation = al > 1e-4f ? quatt{std::cos(std::acos(d.z) / 2), axis.x / al * std::sin(std::acos(d.z) / 2),
                                           axis.y / al * std::sin(std::acos(d.z) / 2), 0}
                                   : quatt{d.z > 0 ? 1.0f : 0.0f, d.z > 0 ? 0.0f : 1.0f, 0, 0};
    auto place = [&](float r) { return pointt{d.x * r, d.y * r, d.z * r}; };
    int32_t lag = k * 2;
    at(s, p).tracks[K3D_POSITION] =
        path({{0, place(10)}, {closed - 20 + lag, place(3.4f)}, {closed + lag / 2, place(2.2f)}, {open, place(2.2f)},
              {open + 12 + lag / 2, place(8)}, {end + 30, place(14)}});
  }
  collapseCamera(s);
  light(s, {6, -8, 8});
  light(s, {-6, 4, -3});
  return s;
}

K3dScene collapseCore() {
  Clock c = collapseClock();
  K3dScene s;
  s.length = c.length();
  int32_t folded = c.beat(112), end = c.end();
  int metal = material(s, {"metal.jpg"}, palette::scale(palette::ICE, 0.35f));
  int lattice = unlit(s, {"grid.jpg", "mask.jpg"}, 0.5f);
  const pointt axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int k = 0; k < 3; k++) {
    int r = node(s, "Ring" + std::to_string(k), mesh(s, meshes::torus(1.7f - 0.3f * float(k), 0.07f, 48, 8, metal)));
    at(s, r).tracks[K3D_ROTATION] = spin(0, end, axes[k], 1.5f - 0.4f * float(k), float(k));
    at(s, r).tracks[K3D_SCALE] = grow({{0, 3.5f}, {folded, 1.0f}, {end, 1.1f}});
  }
  int ball = node(s, "Core", mesh(s, meshes::sphere(0.8f, 16, 24, lattice)), NODE_ALPHA_BLEND);
  at(s, ball).tracks[K3D_ROTATION] = spin(0, end, {0, 0, 1}, 1);
  at(s, ball).tracks[K3D_SCALE] = pulses(beatTimes(c, 96, 128, 2), 1.0f, 1.25f, 8);
  collapseCamera(s);
  light(s, {6, -8, 8});
  return s;
}

// Scene 5: the chrome sphere (its base scale is the script's pulse; its node is entry 3 of the
// extra list) with small glows circling it; the room it floats in is "s7_1.k3d".
Clock sphereClock() { return {4, 0.5}; }

void sphereCamera(K3dScene &s) {
  Clock c = sphereClock();
  camera(s, "Camera01", path({{0, {0, -9, 1.5f}}, {c.end() / 2, {-5, -6.5f, 2.5f}}, {c.end(), {-7, -2, 0.8f}}}),
         path({{0, {0, 0, 0}}, {c.end(), {0, 0, 0.3f}}}), 1.0f);
}

K3dScene chromeSphere() {
  Clock c = sphereClock();
  K3dScene s;
  s.length = c.length();
  int chrome = material(s, {"chrome.jpg"});
  int glow = unlit(s, {"coldglow.tga"}, 0.45f);
  int ball = node(s, "Sphere", mesh(s, meshes::sphere(1.8f, 32, 48, chrome)), NODE_ENV_MAP);
  at(s, ball).tracks[K3D_ROTATION] = spin(0, c.end(), {0, 0, 1}, 0.3f);
  for (int k = 0; k < 4; k++) {
    int g = node(s, "Mote" + std::to_string(k), mesh(s, meshes::sprite(1.4f, glow)), GLOWING);
    at(s, g).tracks[K3D_POSITION] = orbit(0, c.end(), 2.8f + 0.3f * float(k % 2), 0.6f * std::sin(float(k)), 0.8f, float(k));
  }
  sphereCamera(s);
  light(s, {5, -6, 6});
  s.extra.assign(4, std::vector<uint8_t>(4, 0));
  return s;
}

K3dScene sphereRoom() {
  Clock c = sphereClock();
  K3dScene s;
  s.length = c.length();
  // Dimmer than the sphere, which its glow crowns.
  int grid = material(s, {"grid.jpg"}, palette::scale(palette::ICE, 0.6f));
  int metal = material(s, {"metal.jpg"}, palette::STEEL);
  node(s, "Room", mesh(s, meshes::inside(meshes::sphere(30, 16, 32, grid))));
  for (int k = 0; k < 5; k++) {
    int r = node(s, "Gate" + std::to_string(k), mesh(s, meshes::torus(6 + 2.5f * float(k), 0.15f, 64, 8, metal)));
    at(s, r).rotation = {0.707f, 0.707f, 0, 0};
    at(s, r).position = {0, 6 + 6 * float(k), 0};
    at(s, r).tracks[K3D_SCALE] = pulses(beatTimes(c, 167 + k, 197, 4), 1.0f, 1.08f, 8);
  }
  sphereCamera(s);
  light(s, {0, -10, 10});
  return s;
}

// Scene 7: a street of towers seen only through its smear, which leap in a wave running down the
// street with the bell's notes on the beat, one tower of each row on each beat, a light flaring on
// its face as it does; screens that play the video map; lamps that flash in turn on the beats;
// three cameras, the second and third taken at the script's cuts.
K3dScene towers() {
  Clock c{5, 1.0};
  K3dScene s;
  s.length = c.length();
  int32_t end = c.end();
  int grid = material(s, {"grid.jpg"});
  int video = material(s, {"plasma.avi"});
  int glow = material(s, {"glow.tga"});
  constexpr int street = 14;
  const GlowSprites sign = glowSprites(s, 3.5f, unlit(s, {"coldglow.tga"}, 0.8f), 0.15f, 1.3f);
  std::vector<double> notes = beatTimes(c, 197, 244, 1);
  for (int row = 0; row < 2; row++)
    for (int k = 0; k < street; k++) {
      float h = 2 + 6 * std::abs(std::sin(float(k) * 2.3f + float(row)));
      K3dMesh tower;
      tower.material = grid;
      meshes::append(tower, meshes::box({1.2f, 1.2f, h}, grid), {0, 0, 1}, 0, {0, 0, h});
      int t = node(s, "Tower" + std::to_string(row * street + k), mesh(s, tower));
      at(s, t).position = {row ? 5.0f : -5.0f, float(k) * 4 - 26, 0};
      // The wave runs up the street on one side and down it on the other.
      std::vector<double> mine;
      for (size_t j = 0; j < notes.size(); j++)
        if (int(j % street) == (row ? street - 1 - k : k)) mine.push_back(notes[j]);
      at(s, t).tracks[K3D_SCALE] = heightPulses(mine, 1.0f, 1.45f, 14);
      int light = glowNode(s, "Window" + std::to_string(row * street + k), sign, mine, 12);
      at(s, light).position = {row ? 3.6f : -3.6f, float(k) * 4 - 26, 1.5f + float(k % 3)};
    }
  for (int k = 0; k < 4; k++) {
    int screen = node(s, "Screen" + std::to_string(k), mesh(s, meshes::quad(3, video)));
    at(s, screen).position = {k % 2 ? 3.7f : -3.7f, float(k) * 12 - 18, 5};
    at(s, screen).rotation = {0.707f, 0, 0, k % 2 ? 0.707f : -0.707f};
  }
  const GlowSprites lamp = glowSprites(s, 3, glow, 1.0f, 1.6f);
  for (int k = 0; k < 10; k++) {
    int g = glowNode(s, "Lamp" + std::to_string(k), lamp, beatTimes(c, 197 + k % 4, 244, 4), 10);
    at(s, g).position = {0, float(k) * 6 - 27, 0.5f};
  }
  camera(s, "Camera01", path({{0, {0, -34, 2}}, {end, {0, 8, 3}}}), path({{0, {0, 0, 3}}, {end, {0, 30, 4}}}), 1.1f);
  camera(s, "Camera03", orbit(0, end, 20, 22, 0.4f, -PI / 2), path({{0, {0, 0, 0}}, {end, {0, 10, 0}}}), 1.0f);
  camera(s, "Camera02", path({{0, {-3, 24, 1}}, {end, {3, -12, 1.5f}}}), path({{0, {0, 0, 2}}, {end, {0, -40, 2}}}), 1.3f);
  camera(s, "Camera04", orbit(0, end, 12, 4, -0.3f), path({{0, {0, 0, 4}}, {end, {0, 0, 4}}}), 1.0f);
  light(s, {0, 0, 20});
  return s;
}

// Scene 6: the hedgehog, a machine of brass quills round a scaled core that bobs on the bar,
// lights at the quill tips that fire in turn on the beat, a glow on the floor under it that
// kicks with the bass drum; a grid floor that fades into the dark; four cameras.
K3dScene hedgehog() {
  Clock c{6, 1.0};
  K3dScene s;
  s.length = c.length();
  int32_t end = c.end();
  int skin = material(s, {"scales.jpg"});
  int brass = material(s, {"metal.jpg"}, palette::scale(palette::mix(palette::ICE, palette::AMBER, 0.7f), 1.4f));
  int ground = material(s, {"floor.jpg"}, palette::scale(palette::ICE, 0.5f));
  int tip = unlit(s, {"glow.tga"}, 0.9f);
  int pool = unlit(s, {"coldglow.tga"}, 0.5f);
  std::vector<double> beats = beatTimes(c, 244, 276, 1);
  std::vector<std::pair<int32_t, pointt>> bob;
  for (double b = 244; b <= 276; b += 2) {
    bob.push_back({c.beat(b), {0, 0, 2.5f}});
    bob.push_back({c.beat(b + 1), {0, 0, 2.15f}});
  }
  int body = node(s, "Body", mesh(s, meshes::sphere(1.6f, 24, 40, skin)));
  at(s, body).tracks[K3D_POSITION] = path(bob);
  at(s, body).tracks[K3D_ROTATION] = spin(0, end, {0, 0, 1}, 0.5f);
  K3dMesh quills;
  quills.material = brass;
  // Quills on a golden-angle spiral over the sphere; every fifth carries a light at its tip.
  constexpr int count = 160, lit = 5;
  std::vector<pointt> tips;
  for (int k = 0; k < count; k++) {
    float z = 1 - 2 * (float(k) + 0.5f) / float(count), r = std::sqrt(1 - z * z), a = float(k) * 2.39996f;
    pointt d{r * std::cos(a), r * std::sin(a), z};
    pointt axis{-d.y, d.x, 0};
    float al = std::sqrt(axis.x * axis.x + axis.y * axis.y);
    float length = 1.1f + 0.5f * float(k % 3) + 0.3f * float(k % 7 == 0);
    meshes::append(quills, meshes::spike(0.09f, length, 12, brass),
                   al > 1e-4f ? pointt{axis.x / al, axis.y / al, 0} : pointt{1, 0, 0}, std::acos(d.z),
                   {d.x * 1.45f, d.y * 1.45f, d.z * 1.45f});
    if (k % lit == 0) tips.push_back({d.x * (1.5f + length), d.y * (1.5f + length), d.z * (1.5f + length)});
  }
  int spikes = node(s, "Quills", mesh(s, quills), 0, body);
  at(s, spikes).tracks[K3D_SCALE] = pulses(beatTimes(c, 244, 276, 2), 1.0f, 1.12f, 8);
  at(s, spikes).tracks[K3D_ROTATION] = spin(0, end, {0, 1, 0}, -0.4f);
  // The tip lights fire four groups in turn, one group on each beat.
  const GlowSprites spark = glowSprites(s, 1.6f, tip, 0.35f, 1.6f);
  for (size_t k = 0; k < tips.size(); k++) {
    std::vector<double> mine;
    for (size_t b = k % 4; b < beats.size(); b += 4) mine.push_back(beats[b]);
    int n = glowNode(s, "Tip" + std::to_string(k), spark, mine, 10, spikes);
    at(s, n).position = tips[k];
  }
  int glow = node(s, "Pool", mesh(s, meshes::sprite(9, pool)), NODE_ADDITIVE | NODE_NO_DEPTH_WRITE);
  at(s, glow).position = {0, 0, 0.03f};
  at(s, glow).tracks[K3D_SCALE] = pulses(beats, 1.0f, 1.45f, 9);
  node(s, "Floor", mesh(s, meshes::sprite(140, ground)));
  camera(s, "Camera01", orbit(0, end, 10, 3, 0.2f, -PI / 2), path({{0, {0, 0, 2}}, {end, {0, 0, 2}}}), 1.0f);
  camera(s, "Camera02", path({{0, {3, -4, 0.6f}}, {end, {-3, -4.5f, 0.8f}}}), path({{0, {0, 0, 2.5f}}, {end, {0, 0, 2.5f}}}), 1.3f);
  camera(s, "Camera03", orbit(0, end, 5, 12, -0.3f), path({{0, {0, 0, 2}}, {end, {0, 0, 2}}}), 1.0f);
  camera(s, "Camera04", path({{0, {-14, 2, 5}}, {end, {-8, 9, 3}}}), path({{0, {0, 0, 2}}, {end, {0, 0, 2.4f}}}), 0.9f);
  light(s, {6, -6, 9});
  light(s, {-8, 5, 2});
  return s;
}

// Scene 8: the finale: a burning core in a chrome cage, and shards that burst out on every noise
// accent and drift back.
K3dScene finale() {
  Clock c{7, 1.0};
  K3dScene s;
  s.length = c.length();
  int32_t end = c.end();
  // Its capture is added three times over the frame: the core and its halo burn at a third of
  // their strength, the cage and the shards stay dim metal that catches the glow.
  int surface = unlit(s, {"sun.jpg"}, 0.3f);
  int chrome = material(s, {"chrome.jpg"}, palette::scale(palette::ICE, 0.6f));
  int glow = unlit(s, {"glow.tga"}, 0.3f);
  int metal = material(s, {"metal.jpg"}, palette::scale(palette::ICE, 0.35f));
  std::vector<int32_t> bursts = eventFrames(c);
  int core = node(s, "Core", mesh(s, meshes::sphere(1.5f, 20, 32, surface)), NODE_ALPHA_BLEND);
  at(s, core).tracks[K3D_SCALE] = pulses(eventTimes(c), 1.0f, 1.3f, 12);
  at(s, core).tracks[K3D_ROTATION] = spin(0, end, {0, 0, 1}, 0.6f);
  glowNode(s, "Halo", glowSprites(s, 10, glow, 1.0f, 1.6f), eventTimes(c), 16, -1, Flare::over);
  for (int k = 0; k < 3; k++) {
    int cage = node(s, "Cage" + std::to_string(k), mesh(s, meshes::torus(3.2f + 0.4f * float(k), 0.1f, 64, 8, chrome)), NODE_ENV_MAP);
    at(s, cage).tracks[K3D_ROTATION] = spin(0, end, k == 0 ? pointt{1, 0, 0} : k == 1 ? pointt{0, 1, 0} : pointt{0.6f, 0, 0.8f},
                                            0.8f + 0.3f * float(k));
  }
  int shard = mesh(s, meshes::box({0.25f, 0.08f, 0.4f}, metal));
  for (int k = 0; k < 36; k++) {
    float z = 1 - 2 * (float(k) + 0.5f) / 36, r = std::sqrt(1 - z * z), a = float(k) * 2.39996f;
    pointt d{r * std::cos(a), r * std::sin(a), z};
    auto place = [&](float dist) { return pointt{d.x * dist, d.y * dist, d.z * dist}; };
    std::vector<std::pair<int32_t, pointt>> keys{{0, place(2.2f)}};
    for (int32_t b : bursts) {
      if (b - 2 <= keys.back().first) continue;
      keys.push_back({b - 2, place(2.2f)});
      keys.push_back({b + 6, place(5.5f + float(k % 5))});
    }
    keys.push_back({end + 30, place(2.2f)});
    int n = node(s, "Shard" + std::to_string(k), shard);
    at(s, n).tracks[K3D_POSITION] = path(keys);
    at(s, n).tracks[K3D_ROTATION] = spin(0, end, pointt{d.y, -d.x, 0.3f}, 1.5f + float(k % 3));
  }
  camera(s, "Camera01", path({{0, {0, -22, 6}}, {end / 2, {-9, -11, 3}}, {end, {-4, -7, 1.5f}}}),
         path({{0, {0, 0, 0}}, {end, {0, 0, 0}}}), 1.0f);
  camera(s, "Camera02", orbit(0, end, 9, 2, 0.3f), path({{0, {0, 0, 0}}, {end, {0, 0, 0}}}), 1.2f);
  camera(s, "Camera03", orbit(0, end, 3, 16, -0.2f), path({{0, {0, 0, 0}}, {end, {0, 0, 0}}}), 1.0f);
  camera(s, "Camera04", path({{0, {14, -3, -2}}, {end, {10, -9, 1}}}), path({{0, {0, 0, 0}}, {end, {0, 0, 0}}}), 1.1f);
  light(s, {0, 0, 0});
  light(s, {10, -10, 12});
  return s;
}

uint32_t word(const output::Bytes &file, uint32_t imageOffset) {
  uint32_t v;
  std::memcpy(&v, &file[8 + imageOffset], 4);
  return v;
}

// The image offset of the node called `name`, found by walking the written hierarchy.
uint32_t findNode(const output::Bytes &file, uint32_t node, const std::string &name) {
  uint32_t nameAt = word(file, node + offsetof(nodet, name));
  if (nameAt && name == reinterpret_cast<const char *>(&file[8 + nameAt])) return node;
  uint32_t count = word(file, node + offsetof(nodet, numChildren)), list = word(file, node + offsetof(nodet, children));
  for (uint32_t k = 0; k < count; k++)
    if (uint32_t found = findNode(file, word(file, list + 4 * k), name)) return found;
  return 0;
}

// The writer lists byte blocks in the extra list; the sphere's script wants entry 3 to be the
// sphere's node itself, so that entry is pointed at the node after writing.
output::Bytes withSphereEntry(output::Bytes file) {
  uint32_t sphere = findNode(file, word(file, offsetof(scenet, root)), "Sphere");
  uint32_t lists = word(file, offsetof(scenet, lists));
  uint32_t extra = word(file, lists + offsetof(sceneListst, extra));
  if (!sphere || word(file, lists + offsetof(sceneListst, numExtra)) < 4) throw output::Failure("s7.k3d has no sphere entry");
  std::memcpy(&file[8 + extra + 4 * 3], &sphere, 4);
  return file;
}

}  // namespace

std::vector<Named> all() {
  return {
      {"s1.k3d", k3dwriter_write(structure())},
      {"sun.k3d", k3dwriter_write(sun())},
      {"s5_1.k3d", k3dwriter_write(collapseGlow())},
      {"s5_2.k3d", k3dwriter_write(collapseShell())},
      {"s5_3.k3d", k3dwriter_write(collapseCore())},
      {"s7.k3d", withSphereEntry(k3dwriter_write(chromeSphere()))},
      {"s7_1.k3d", k3dwriter_write(sphereRoom())},
      {"s3.k3d", k3dwriter_write(towers())},
      {"ezh.k3d", k3dwriter_write(hedgehog())},
      {"final_zlo.K3D", k3dwriter_write(finale())},
  };
}

}  // namespace scenes
