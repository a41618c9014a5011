// Each design is built here as a description (bitmaps, shapes, movies with their tweens) and
// compiled by the design compiler. Design space is 400 x 300 units for the 640 x 480 frame; the
// pictures are premultiplied by their alpha, so that a layer alpha of exactly 1 lays them over the
// frame and any other alpha adds them to it as light. Every picture is a function of its pixel
// position and fixed seeds, so the bytes are the same on every run.
#include "content/designs.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <numbers>

#include <nlohmann/json.hpp>

#include "content/score.h"
#include "content/showtime.h"
#include "tools/dzn/dzncompiler.h"

using json = nlohmann::json;
using palette::Colour;

namespace designs {

namespace {

constexpr float PI = std::numbers::pi_v<float>;
constexpr float UNIT = 1.6f;  // pixels per design unit
constexpr Colour BLACK{0, 0, 0};

// ---- pictures ----

// A picture from a function of (u, v) in 0..1 that gives a colour and sets its alpha; stored
// premultiplied.
template <class F>
Picture paint(int width, int height, F pixel) {
  Picture p(width, height);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      float alpha = 1;
      Colour c = pixel((float(x) + 0.5f) / float(width), (float(y) + 0.5f) / float(height), alpha);
      p.set(x, y, palette::scale(c, alpha), alpha);
    }
  return p;
}

Picture premultiplied(Picture p) {
  for (size_t i = 0; i < p.rgba.size(); i += 4)
    for (int k = 0; k < 3; k++) p.rgba[i + k] = uint8_t((p.rgba[i + k] * p.rgba[i + 3] + 127) / 255);
  return p;
}

// A soft round light, brightest (towards ice) in its middle.
Picture glow(int size, Colour colour) {
  return paint(size, size, [&](float u, float v, float &alpha) {
    float r = std::hypot(u - 0.5f, v - 0.5f) * 2;
    alpha = std::clamp(std::exp(-r * r * 5) - 0.007f, 0.0f, 1.0f);
    return palette::mix(colour, palette::ICE, alpha * alpha * 0.6f);
  });
}

// A thin bright ring at 0.85 of the radius with a soft inner haze.
Picture ring(int size, Colour colour) {
  return paint(size, size, [&](float u, float v, float &alpha) {
    float r = std::hypot(u - 0.5f, v - 0.5f) * 2;
    float line = std::exp(-std::pow((r - 0.85f) * 28, 2.0f));
    float haze = r < 0.85f ? 0.12f * r : 0;
    alpha = std::min(1.0f, line + haze);
    return palette::mix(colour, palette::ICE, line * 0.5f);
  });
}

// An arc of a quarter turn that fades along its length: the spinner of the loading screen.
Picture arc(int size, Colour colour) {
  return paint(size, size, [&](float u, float v, float &alpha) {
    float r = std::hypot(u - 0.5f, v - 0.5f) * 2;
    float turn = std::atan2(v - 0.5f, u - 0.5f) / (2 * PI) + 0.5f;
    float band = std::clamp(1 - std::abs(r - 0.8f) * 10, 0.0f, 1.0f);
    alpha = band * (turn > 0.7f ? 0.0f : std::pow(turn / 0.7f, 2.0f));
    return colour;
  });
}

// A horizontal streak of light: thin, brightest in its middle, fading to both ends.
Picture streak(int width, int height, Colour colour) {
  return paint(width, height, [&](float u, float v, float &alpha) {
    float across = std::exp(-std::pow((v - 0.5f) * 7, 2.0f));
    float along = std::pow(1 - std::abs(2 * u - 1), 2.0f);
    alpha = across * along;
    return palette::mix(colour, palette::ICE, across * along * along);
  });
}

// The corner of a frame: an L along the top and left edges, with a small notch inside.
Picture bracket(int size, int thickness, Colour colour) {
  return paint(size, size, [&](float u, float v, float &alpha) {
    int x = int(u * float(size)), y = int(v * float(size));
    bool arm = (x < thickness || y < thickness);
    bool notch = x >= 2 * thickness && x < 3 * thickness && y >= 2 * thickness && y < 3 * thickness;
    alpha = arm || notch ? 1.0f : 0.0f;
    return colour;
  });
}

// Opaque clouds through the cold ramp (or the warm one) at `brightness`, for backdrops.
Picture nebula(int size, uint32_t seed, bool warm, float brightness) {
  return paint(size, size, [&](float u, float v, float &) {
    float n = noise::fractal2(u * 4, v * 4, 4, 5, 0.55f, seed);
    float veins = std::pow(1 - std::abs(2 * noise::fractal2(u * 3, v * 3, 3, 4, 0.5f, seed + 1) - 1), 6.0f);
    float k = std::clamp((n - 0.3f) * 1.3f + veins * 0.35f, 0.0f, 1.0f);
    return palette::scale(warm ? palette::warm(k * 0.8f) : palette::cold(k * 0.85f), brightness);
  });
}

// Grey static in sixteen levels with every other row darker, as a television shows no signal.
Picture staticField(int width, int height) {
  Picture p(width, height);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      // Pixels pair up across a row, the second the first's opposite: the field's mean is the same
      // over any few pixels, so that changing the window shown makes grain, not flicker.
      const float h = std::floor(noise::hash(x / 2, y, 0, 901) * 16) / 15, k = x % 2 ? 1 - h : h;
      p.set(x, y, palette::mix(palette::NIGHT, palette::ICE, k * (y % 2 ? 0.6f : 1.0f)));
    }
  return p;
}

// Horizontal stripes of two colours, `first` rows per stripe of one then `second` of the other,
// `phase` rows shifted: a tape loading border.
Picture stripes(int height, int first, int second, int phase, Colour a, Colour b) {
  Picture p(4, height);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < 4; x++) p.set(x, y, (y + phase) % (first + second) < first ? a : b);
  return p;
}

// A soft dark band to lay under type: black, its alpha falling off to every edge.
Picture shade(int width, int height, float strength) {
  return paint(width, height, [&](float u, float v, float &alpha) {
    alpha = strength * std::exp(-std::pow((v - 0.5f) * 3.2f, 2.0f)) * std::min(1.0f, (1 - std::abs(2 * u - 1)) * 4);
    return BLACK;
  });
}

// ---- descriptions ----

json white(float alpha) { return json::array({1, 1, 1, alpha}); }

json at(float x, float y, json look = json::object()) {
  look["x"] = x;
  look["y"] = y;
  return look;
}

// A look at (x, y), scaled, rotated and tinted white at `alpha`.
json lit(float x, float y, float alpha, float scale = 1, float rotate = 0) {
  return {{"x", x}, {"y", y}, {"scale", scale}, {"rotate", rotate}, {"color", white(alpha)}};
}

struct Key {
  int frame;
  json look;
};

// A key of a shade under type: drawn at alpha 1, so that it darkens what lies below; it opens and
// closes (its height scale `open` from 0 to 1) with the type's fade.
Key shadeKey(int frame, float x, float y, float open) {
  return {frame, {{"x", x}, {"y", y}, {"scaleX", 1}, {"scaleY", open}, {"color", white(1)}}};
}

class Movie {
 public:
  Movie(int id, int length) : id(id), length(length) {}

  Movie &put(int frame, int depth, int shape, json look = json::object()) {
    look["depth"] = depth;
    look["shape"] = shape;
    return add(frame, "place", look);
  }
  // A movie as a sprite; a name embeds a clip, a scene or an effect.
  Movie &sprite(int frame, int depth, int movie, json look = json::object(), const std::string &name = "") {
    look["depth"] = depth;
    look["movie"] = movie;
    if (!name.empty()) look["name"] = name;
    return add(frame, "place", look);
  }
  Movie &remove(int frame, int depth) { return add(frame, "remove", depth); }
  Movie &tween(int depth, const std::vector<Key> &keys, const char *ease = "linear") {
    json k = json::array();
    for (const Key &key : keys) {
      json look = key.look;
      look["frame"] = key.frame;
      k.push_back(look);
    }
    tweens.push_back({{"depth", depth}, {"ease", ease}, {"keys", k}});
    return *this;
  }

  json description() const {
    json m = {{"length", length}, {"frames", frames}};
    if (id) m["id"] = id;
    if (!tweens.empty()) m["tweens"] = tweens;
    return m;
  }

  const int id;

 private:
  Movie &add(int frame, const char *what, const json &command) {
    while (int(frames.size()) <= frame) frames.push_back(nullptr);
    json &entry = frames[size_t(frame)];
    if (entry.is_null()) entry = json::object();
    entry[what].push_back(command);
    return *this;
  }

  int length;
  json frames = json::array();
  json tweens = json::array();
};

class Design {
 public:
  Design(const text::Font &type, int length) : type(type), main(0, length) {}

  int bitmap(const Picture &picture, const char *encoding = "auto") {
    std::string name = "picture" + std::to_string(nextBitmap);
    pictures[name] = picture;
    bitmaps.push_back({{"id", nextBitmap}, {"picture", name}, {"encoding", encoding}});
    return nextBitmap++;
  }
  int solid(Colour c) {
    bitmaps.push_back({{"id", nextBitmap}, {"color", {byte(c.r), byte(c.g), byte(c.b), 255}}, {"size", {4, 4}}});
    return nextBitmap++;
  }
  // A rect shape filled with the bitmap; (x, y) is its top-left corner in its own space.
  // A bitmap matrix maps bitmap space (32 pixels to the unit) to the shape's space instead of
  // stretching the bitmap over it.
  int rect(int bitmap, float x, float y, float width, float height, const json &bitmapMatrix = nullptr) {
    shapes.push_back({{"id", nextId}, {"bitmap", bitmap}, {"rect", {x, y, width, height}}});
    if (!bitmapMatrix.is_null()) shapes.back()["bitmapMatrix"] = bitmapMatrix;
    return nextId++;
  }
  int centred(int bitmap, float width, float height) { return rect(bitmap, -width / 2, -height / 2, width, height); }
  // The picture as a shape centred on its origin, a unit for every 1.6 pixels times `scale`.
  int picture(const Picture &p, float scale = 1, const char *encoding = "auto") {
    return centred(bitmap(p, encoding), float(p.width) / UNIT * scale, float(p.height) / UNIT * scale);
  }
  // A line of type, centred on its origin; its width in units is returned through `width`.
  int line(const std::string &text, int pixelSize, Colour colour, int tracking = 0, float *width = nullptr) {
    Picture p = premultiplied(type.line(text, pixelSize, colour, 2, tracking));
    if (width) *width = float(p.width) / UNIT;
    return picture(p);
  }
  // A line of type in big square pixels: rendered small, cut to on or off, and enlarged.
  int blockLine(const std::string &text, int pixelSize, int factor, Colour colour) {
    Picture small = type.line(text, pixelSize, colour, 1);
    Picture big(small.width * factor, small.height * factor);
    for (int y = 0; y < big.height; y++)
      for (int x = 0; x < big.width; x++) big.set(x, y, colour, small.at(x / factor, y / factor)[3] > 110 ? 1.0f : 0.0f);
    return picture(premultiplied(big), 1, "palette");
  }
  // A bitmapless shape that shows a clip, a scene or an effect of pictureWidth x pictureHeight.
  int window(float width, float height, int pictureWidth, int pictureHeight) {
    shapes.push_back({{"id", nextId},
                      {"rect", {-width / 2, -height / 2, width, height}},
                      {"bitmapSize", {pictureWidth, pictureHeight}}});
    return nextId++;
  }
  // A hairline frame round a w x h box centred on the origin, on layers from `depth` of the movie.
  void outline(Movie &movie, int depth, int bitmap, float width, float height, float alpha, float thickness = 0.8f) {
    const float t = thickness, x = -width / 2 - t, y = -height / 2 - t;
    const int sides[4] = {rect(bitmap, x, y, width + 2 * t, t), rect(bitmap, x, -y - t, width + 2 * t, t),
                          rect(bitmap, x, y, t, height + 2 * t), rect(bitmap, -x - t, y, t, height + 2 * t)};
    for (int i = 0; i < 4; i++) movie.put(0, depth + i, sides[i], {{"color", white(alpha)}});
  }

  Movie &movie(int length) { return movies.emplace_back(nextId++, length); }

  output::Bytes compile(const std::string &name) const {
    json movieList = json::array({main.description()});
    for (const Movie &m : movies) movieList.push_back(m.description());
    json description = {{"bitmaps", bitmaps}, {"shapes", shapes}, {"movies", movieList}};
    DznCompileResult result = dzn_compile(description, [this](const std::string &n, DznPicture &out, std::string &) {
      const Picture &p = pictures.at(n);
      out = {p.width, p.height, p.rgba};
      return true;
    });
    if (!result.ok()) throw output::Failure(name + ": " + result.error);
    return result.bytes;
  }

  const text::Font &type;
  Movie main;

 private:
  static int byte(float v) { return int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); }

  json bitmaps = json::array(), shapes = json::array();
  std::deque<Movie> movies;
  std::map<std::string, Picture> pictures;
  int nextBitmap = 1, nextId = 1;
};

// ---- the designs ----

// The loading screen, 20 frames per 700 ms while the data loads: the title on the night and a
// spinner beside the bar (loadbar.dzn, drawn over it); the loop is 3.5 s.
output::Bytes load(const text::Font &type) {
  Design d(type, 100);
  Movie &m = d.main;
  m.put(0, 0, d.rect(d.solid(palette::NIGHT), 0, 0, 400, 300), {{"color", white(1)}});
  m.put(0, 1, d.picture(glow(128, palette::INDIGO), 3.2f), lit(200, 135, 0.6f, 1, 0));
  m.tween(1, {{0, lit(200, 135, 0.45f, 1)}, {50, lit(200, 135, 0.8f, 1.15f)}, {99, lit(200, 135, 0.45f, 1)}}, "inout");
  m.put(0, 5, d.line("_vORTAX", 64, palette::ICE, 2), lit(200, 130, 1));
  m.put(0, 6, d.line("Glarn demo system", 18, palette::CYAN, 3), lit(200, 168, 1));
  // A glint crossing the title once a loop.
  m.put(0, 7, d.picture(streak(256, 24, palette::CYAN), 0.9f), lit(-80, 132, 0.0f));
  m.tween(7, {{0, lit(-80, 132, 0.0f)}, {20, lit(-80, 132, 0.7f)}, {60, lit(480, 132, 0.7f)}, {61, lit(480, 132, 0.0f)}});
  Movie &spin = d.movie(30);
  spin.put(0, 0, d.picture(arc(64, palette::CYAN), 0.25f), lit(0, 0, 1, 1, 0));
  spin.tween(0, {{0, lit(0, 0, 1, 1, 0)}, {29, lit(0, 0, 1, 1, 348)}});
  m.sprite(0, 14, spin.id, at(88, 214));
  return d.compile("load.dzn");
}

// The loading screen's bar, drawn over it at the frame of the loading's progress: empty at frame
// 0, full at frame 100, where "loading" has given way to "ready" and a closed ring has covered the
// spinner, so that the screen that stands through the pause before the show reads as done.
output::Bytes loadBar(const text::Font &type) {
  constexpr int FULL = 100;
  Design d(type, FULL + 1);
  Movie &m = d.main;
  Movie &track = d.movie(1);
  d.outline(track, 0, d.solid(palette::STEEL), 200, 6, 1);
  m.sprite(0, 0, track.id, at(200, 214));
  auto fill = [](float width) { return json{{"x", 100}, {"y", 214}, {"scaleX", width}, {"scaleY", 1}}; };
  m.put(0, 1, d.rect(d.solid(palette::CYAN), 0, -3, 1, 6), fill(0));
  m.tween(1, {{0, fill(0)}, {FULL, fill(200)}});
  m.put(0, 2, d.picture(glow(64, palette::CYAN), 0.5f), lit(100, 214, 0.9f));
  m.tween(2, {{0, lit(100, 214, 0.9f)}, {FULL, lit(300, 214, 0.9f, 1.4f)}});
  m.put(0, 3, d.line("loading", 11, palette::STEEL, 4), lit(200, 232, 1));
  m.tween(3, {{0, lit(200, 232, 1)}, {92, lit(200, 232, 1)}, {97, lit(200, 232, 0)}});
  m.put(0, 4, d.line("ready", 11, palette::ICE, 4), lit(200, 232, 0));
  m.tween(4, {{0, lit(200, 232, 0)}, {95, lit(200, 232, 0)}, {FULL, lit(200, 232, 1)}});
  m.put(97, 5, d.rect(d.solid(palette::NIGHT), -10, -10, 20, 20), {{"x", 88}, {"y", 214}, {"color", white(1)}});
  m.put(97, 6, d.picture(ring(64, palette::CYAN), 0.25f), lit(88, 214, 0.0f));
  m.tween(6, {{97, lit(88, 214, 0.0f)}, {FULL, lit(88, 214, 0.9f)}});
  return d.compile("loadbar.dzn");
}

// Scene 1's title, restarted at every blur accent: a flash of light, the name snapping in from
// larger, a streak through it and the system's name settling below.
output::Bytes glarn(const text::Font &type) {
  Design d(type, 40);
  Movie &m = d.main;
  m.put(0, 1, d.picture(glow(128, palette::AMBER), 2.5f), lit(200, 150, 0.9f, 1.6f));
  m.tween(1, {{0, lit(200, 150, 0.9f, 1.6f)}, {4, lit(200, 150, 0.6f, 1.1f)}, {30, lit(200, 150, 0.2f, 1.0f)}}, "out");
  m.put(0, 2, d.picture(streak(512, 32, palette::AMBER), 1.0f), lit(200, 150, 0.95f, 0.3f));
  m.tween(2, {{0, {{"x", 200}, {"y", 150}, {"scaleX", 0.3f}, {"scaleY", 1.5f}, {"color", white(0.95f)}}},
              {6, {{"x", 200}, {"y", 150}, {"scaleX", 1.4f}, {"scaleY", 0.6f}, {"color", white(0.0f)}}}},
          "out");
  m.put(0, 3, d.line("_vORTAX", 80, palette::ICE, 3), lit(200, 140, 0.3f, 1.5f));
  m.tween(3, {{0, lit(200, 140, 0.3f, 1.5f)}, {3, lit(200, 140, 0.99f, 1.0f)}, {39, lit(200, 140, 0.8f, 0.95f)}},
          "out");
  m.put(0, 4, d.rect(d.solid(palette::AMBER), -90, -0.6f, 180, 1.2f), {{"x", 200}, {"y", 176}, {"scaleX", 0}, {"color", white(0.9f)}});
  m.tween(4, {{2, {{"x", 200}, {"y", 176}, {"scaleX", 0}, {"color", white(0.9f)}}},
              {10, {{"x", 200}, {"y", 176}, {"scaleX", 1}, {"color", white(0.7f)}}}},
          "out");
  m.put(0, 5, d.line("glarn", 22, palette::CYAN, 14), lit(200, 192, 0.0f));
  m.tween(5, {{2, lit(200, 196, 0.0f)}, {9, lit(200, 190, 0.9f)}, {39, lit(200, 190, 0.8f)}}, "out");
  return d.compile("glarn.dzn");
}

// Scene 2's overlay for its whole 18 s: corner brackets that breathe, hairlines top and bottom,
// amber flare streaks that sweep along them now and then, small labels.
output::Bytes qfx(const text::Font &type) {
  Design d(type, 450);
  Movie &m = d.main;
  const int br = d.picture(bracket(64, 3, palette::CYAN), 0.45f);
  const float a = 8 + 64 / UNIT * 0.45f / 2;
  const float xy[4][2] = {{a, a}, {400 - a, a}, {400 - a, 300 - a}, {a, 300 - a}};
  for (int i = 0; i < 4; i++) {
    m.put(0, 1 + i, br, lit(xy[i][0], xy[i][1], 0.5f, 1, 90.0f * float(i)));
    m.tween(1 + i, {{0, lit(xy[i][0], xy[i][1], 0.5f, 1, 90.0f * float(i))},
                    {75, lit(xy[i][0], xy[i][1], 0.25f, 1.05f, 90.0f * float(i))},
                    {150, lit(xy[i][0], xy[i][1], 0.5f, 1, 90.0f * float(i))},
                    {225, lit(xy[i][0], xy[i][1], 0.25f, 1.05f, 90.0f * float(i))},
                    {300, lit(xy[i][0], xy[i][1], 0.5f, 1, 90.0f * float(i))},
                    {375, lit(xy[i][0], xy[i][1], 0.25f, 1.05f, 90.0f * float(i))},
                    {449, lit(xy[i][0], xy[i][1], 0.5f, 1, 90.0f * float(i))}},
            "inout");
  }
  const int steel = d.solid(palette::STEEL);
  m.put(0, 5, d.rect(steel, 60, 11, 280, 0.7f), {{"color", white(0.45f)}});
  m.put(0, 6, d.rect(steel, 60, 288.3f, 280, 0.7f), {{"color", white(0.45f)}});
  // A flare streak that runs along each hairline once every 150 frames, the bottom one half a
  // cycle after the top one; each in a movie of its own, as a movie's layers hold the state of
  // one placement.
  const int streakShape = d.picture(streak(256, 16, palette::AMBER), 0.6f);
  const struct {
    int start, depth;
    float y;
  } flares[] = {{0, 10, 11.3f}, {75, 11, 288.6f}};
  for (const auto &f : flares) {
    Movie &flare = d.movie(150);
    const int s = f.start;
    flare.put(0, 0, streakShape, lit(-60, 0, 0.0f));
    flare.tween(0, {{s, lit(-60, 0, 0.0f)}, {s + 10, lit(40, 0, 0.9f)}, {s + 45, lit(360, 0, 0.9f)}, {s + 55, lit(460, 0, 0.0f)}},
                "inout");
    m.sprite(s, f.depth, flare.id, at(0, f.y));
  }
  m.put(0, 20, d.line("HELIOS", 10, palette::CYAN, 5), lit(62, 22, 0.6f));
  m.put(0, 21, d.line("ORBIT OF THE SUN", 9, palette::STEEL, 3), lit(338, 278, 0.7f));
  // A slow amber glint over the top-right corner.
  m.put(0, 22, d.picture(glow(64, palette::AMBER), 0.6f), lit(372, 28, 0.0f));
  m.tween(22, {{0, lit(372, 28, 0.0f)}, {110, lit(372, 28, 0.35f, 1.3f)}, {220, lit(372, 28, 0.0f)},
               {330, lit(372, 28, 0.35f, 1.3f)}, {449, lit(372, 28, 0.0f)}},
          "inout");
  return d.compile("qfx.dzn");
}

// Scene 2's burst at every camera cut, played at 50 frames a second: a white-hot flash, three
// rings that race out one after another, eight streaks flung outwards; gone after 1.2 s and
// nothing after that until the next restart.
output::Bytes splash(const text::Font &type) {
  Design d(type, 260);
  Movie &m = d.main;
  m.put(0, 1, d.picture(glow(128, palette::AMBER), 1.5f), lit(200, 150, 0.99f, 1));
  m.tween(1, {{0, lit(200, 150, 0.99f, 1)}, {8, lit(200, 150, 0.6f, 4)}, {45, lit(200, 150, 0.0f, 5)}}, "out");
  const int rings = d.picture(ring(256, palette::AMBER), 0.6f);
  const int starts[3] = {1, 6, 14};
  for (int i = 0; i < 3; i++) {
    const float peak = 0.9f - 0.2f * float(i);
    m.put(0, 2 + i, rings, lit(200, 150, 0.0f, 0.1f));
    m.tween(2 + i, {{0, lit(200, 150, 0.0f, 0.1f)}, {starts[i], lit(200, 150, peak, 0.15f)},
                    {starts[i] + 45, lit(200, 150, 0.0f, 3.5f - 0.5f * float(i))}},
            "out");
  }
  const int streaks = d.picture(streak(256, 16, palette::ICE), 0.5f);
  for (int i = 0; i < 8; i++) {
    const float angle = 22.5f + 45.0f * float(i) + 9.0f * float(i % 3);
    const float c = std::cos(angle * PI / 180), s = std::sin(angle * PI / 180);
    auto look = [&](float distance, float alpha, float length) {
      return json{{"x", 200 + distance * c}, {"y", 150 + distance * s}, {"scaleX", length}, {"scaleY", 1},
                  {"rotate", angle}, {"color", white(alpha)}};
    };
    m.put(0, 10 + i, streaks, look(10, 0.9f, 0.3f));
    m.tween(10 + i, {{0, look(10, 0.9f, 0.3f)}, {6, look(60, 0.9f, 1.2f)}, {40, look(230, 0.0f, 1.8f)}}, "out");
  }
  return d.compile("splash.dzn");
}

// The frame of a design that the scene at play position `position` plays at 25 frames a second
// from its start, at which to place what should show at show time t: the player steps a design a
// whole frame once its time has passed the frame after the one it shows, so a placement shows one
// and a half to two frames after its own (as measured on a capture); placed two frames before
// the nearest frame to t, it shows within a frame of t.
int showsAt(int position, double t) { return int(std::lround((t - showtime::sceneStart(position)) * 25)) - 1; }

// A cold glow over the middle of the frame that flares on each bar line after the first of the
// eight-bar section of the scene at play position `position` (whose first beat is `beat`) and
// fades in half a second; at depths `depth` to `depth` + 6.
void barFlares(Design &d, int position, double beat, int depth, float alpha) {
  Movie &m = d.main;
  const int flare = d.picture(glow(128, palette::ICE), 3.5f);
  for (int bar = 1; bar < 8; bar++) {
    const int k = showsAt(position, score::beatTime(beat + 4 * bar)), at = depth + bar - 1;
    m.put(k, at, flare, lit(200, 150, alpha, 1.15f));
    m.tween(at, {{k, lit(200, 150, alpha, 1.15f)}, {k + 12, lit(200, 150, 0.0f, 1.0f)}}, "out");
    m.remove(k + 13, at);
  }
}

// Scene 3's backdrop at one frame a second: dark cold clouds that turn and swell slowly, warm
// clouds breathing through them. The script adds its picture to itself three to five times over
// (the zoom stack and the capture), so the clouds stay deep.
output::Bytes collapseBackground(const text::Font &type) {
  Design d(type, 19);
  Movie &m = d.main;
  m.put(0, 0, d.centred(d.bitmap(nebula(256, 311, false, 0.3f), "jpeg"), 460, 460), lit(200, 150, 1, 1.0f, 0));
  m.tween(0, {{0, lit(200, 150, 1, 1.0f, 0)}, {18, lit(200, 150, 1, 1.2f, 10)}}, "inout");
  m.put(0, 1, d.centred(d.bitmap(nebula(256, 377, true, 0.35f), "jpeg"), 460, 460), lit(200, 150, 0.0f, 1.3f, 0));
  m.tween(1, {{0, lit(200, 150, 0.0f, 1.3f, 0)}, {9, lit(200, 150, 0.3f, 1.2f, -6)}, {18, lit(200, 150, 0.05f, 1.1f, -12)}},
          "inout");
  return d.compile("collapse_bg.dzn");
}

// Scene 3's overlay: a glow that pulses with the stack's brightness (one swell every 6.28 s), a
// scale at each side, the three layers named and lit in turn, inside the scales and each on a
// shade of its own, so that bright clouds behind them do not wash them out; a flare on each bar
// line, on the kick.
output::Bytes collapse(const text::Font &type) {
  Design d(type, 470);
  Movie &m = d.main;
  Movie &pulse = d.movie(157);
  pulse.put(0, 0, d.picture(glow(128, palette::CYAN), 3.0f), lit(0, 0, 0.08f, 1));
  pulse.tween(0, {{0, lit(0, 0, 0.08f, 1)}, {39, lit(0, 0, 0.16f, 1.2f)}, {118, lit(0, 0, 0.01f, 0.9f)}, {156, lit(0, 0, 0.08f, 1)}},
              "inout");
  m.sprite(0, 1, pulse.id, at(200, 150));
  const int steel = d.solid(palette::STEEL);
  for (int side = 0; side < 2; side++) {
    const float x = side ? 372 : 28;
    m.put(0, 2 + side * 10, d.rect(steel, -0.4f, 60, 0.8f, 180), at(x, 0, {{"color", white(0.25f)}}));
    for (int t = 0; t < 7; t++)
      m.put(0, 3 + side * 10 + t, d.rect(steel, side ? -6.0f : 0.0f, -0.4f, t % 3 ? 3.0f : 6.0f, 0.8f),
            at(x, 60 + 30 * float(t), {{"color", white(0.25f)}}));
  }
  const int shadeBitmap = d.bitmap(shade(64, 32, 0.8f));
  auto shaded = [&](int depth, const std::string &text, int size, Colour colour, int tracking, float x, float y,
                    float alpha) {
    float width;
    m.put(0, depth, d.line(text, size, colour, tracking, &width), lit(x, y, alpha));
    m.put(0, depth - 10, d.centred(shadeBitmap, width + 36, float(size) / UNIT * 2.2f), at(x, y, {{"color", white(1)}}));
  };
  const char *names[3] = {"01  GLOW", "02  SHELL", "03  CORE"};
  constexpr float labelX = 318;
  for (int i = 0; i < 3; i++) {
    const float y = 120 + 30 * float(i);
    shaded(30 + i, names[i], 10, palette::ICE, 4, labelX, y, 0.3f);
    std::vector<Key> keys;
    for (int f = 0; f < 470; f += 150) {
      keys.push_back({f + 50 * i, lit(labelX, y, 0.3f)});
      keys.push_back({f + 50 * i + 25, lit(labelX, y, 0.95f)});
    }
    keys.push_back({469, lit(labelX, y, 0.3f)});
    std::sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) { return a.frame < b.frame; });
    while (keys.size() > 1 && keys[keys.size() - 2].frame >= 469) keys.erase(keys.end() - 2);
    m.tween(30 + i, keys, "inout");
  }
  shaded(45, "COLLAPSE", 14, palette::ICE, 10, 200, 282, 0.8f);
  barFlares(d, 2, 96, 50, 0.3f);
  return d.compile("collapse.dzn");
}

// Scene 4's greetings, rising through the nebula one after another, faded in at the bottom and
// out towards the top; the header above them and the credit in a corner; the nebula's glow
// flaring on the bar lines.
output::Bytes greets(const text::Font &type) {
  Design d(type, 460);
  Movie &m = d.main;
  barFlares(d, 3, 128, 3, 0.55f);
  m.put(0, 1, d.line("greetings to", 20, palette::AMBER, 4), lit(200, 26, 0.0f));
  m.tween(1, {{0, lit(200, 26, 0.0f)}, {25, lit(200, 26, 0.85f)}, {430, lit(200, 26, 0.85f)}, {459, lit(200, 26, 0.0f)}});
  m.put(0, 2, d.line("_vORTAX by Glarn", 10, palette::STEEL, 3), lit(340, 288, 0.7f));
  const char *names[] = {"Polar Kittens", "Nullsektor",   "Cathode Saints", "Fjordlight",   "Mirage Bureau",
                         "Hexentanz",     "Subpixel Union", "Kalte Sterne", "Vector Ghosts", "Iron Lotus",
                         "Chromatic Debt", "Ostwind",      "Lumen Syndicate", "and you"};
  const int shadeBitmap = d.bitmap(shade(64, 32, 0.7f));
  constexpr int spacing = 20, travel = 160;
  constexpr float from = 320, to = 48;
  for (int i = 0; i < 14; i++) {
    const int s = 20 + spacing * i;
    const Colour c = i % 4 == 3 ? palette::AMBER : palette::ICE;
    auto y = [&](int f) { return from + (to - from) * float(f - s) / float(travel); };
    float width;
    m.put(s, 50 + i, d.line(names[i], 22, c, 2, &width), lit(200, from, 0.0f));
    m.tween(50 + i, {{s, lit(200, y(s), 0.0f)}, {s + 30, lit(200, y(s + 30), 0.9f)},
                     {s + 120, lit(200, y(s + 120), 0.9f)}, {s + travel, lit(200, to, 0.0f)}});
    m.remove(s + travel + 1, 50 + i);
    m.put(s, 10 + i, d.centred(shadeBitmap, width + 40, 30), shadeKey(s, 200, y(s), 0).look);
    m.tween(10 + i, {shadeKey(s, 200, y(s), 0), shadeKey(s + 30, 200, y(s + 30), 1), shadeKey(s + 120, 200, y(s + 120), 1),
                     shadeKey(s + travel, 200, to, 0)});
    m.remove(s + travel + 1, 10 + i);
  }
  return d.compile("greets.dzn");
}

// A panel: the embedded clip or effect filling a w x h window (tinted by the colour multipliers)
// with a hairline frame and a label under it, as one sprite movie.
Movie &panel(Design &d, float width, float height, int pictureSide, const json &tint, const std::string &label) {
  Movie &p = d.movie(1);
  p.put(0, 0, d.window(width, height, pictureSide, pictureSide), {{"color", tint}});
  d.outline(p, 1, d.solid(palette::ICE), width + 3, height + 3, 0.6f);
  p.put(0, 5, d.line(label, 9, palette::CYAN, 4), lit(0, height / 2 + 9, 0.8f));
  return p;
}

// Scene 5's overlay: the plasma effect in a panel low on the left, the radar clip high on the
// right, both sliding in and out; a ring thrown from the sphere at each of its pulses.
output::Bytes fx(const text::Font &type) {
  Design d(type, 525);
  Movie &m = d.main;
  // The plug-in's plasma, tinted into the show's cold colours and added to the picture.
  Movie &plasma = panel(d, 84, 84, 256, {0.45f, 0.75f, 1.0f, 0.75f}, "PLASMA");
  Movie &radar = panel(d, 72, 72, 128, white(1), "RADAR");
  m.sprite(0, 1, plasma.id, at(-60, 228), "effect(plasma)");
  m.tween(1, {{10, at(-60, 228)}, {40, at(62, 228)}, {495, at(62, 228)}, {520, at(-60, 228)}}, "inout");
  m.sprite(0, 2, radar.id, at(460, 62), "video(radar.dv,128)");
  m.tween(2, {{20, at(460, 62)}, {50, at(344, 62)}, {495, at(344, 62)}, {520, at(460, 62)}}, "inout");
  // The sphere's pulses start at these frames of the scene.
  const int pulses[4] = {95, 208, 323, 437};
  m.put(0, 3, d.picture(ring(256, palette::CYAN), 0.5f), lit(200, 150, 0.0f, 1));
  std::vector<Key> keys = {{0, lit(200, 150, 0.0f, 1)}};
  for (int p : pulses) {
    keys.push_back({p, lit(200, 150, 0.7f, 1)});
    keys.push_back({p + 30, lit(200, 150, 0.0f, 3.2f)});
    keys.push_back({p + 31, lit(200, 150, 0.0f, 1)});
  }
  m.tween(3, keys, "out");
  float width;
  m.put(0, 5, d.line("CHROME  /  CITY", 10, palette::CYAN, 4, &width), lit(70, 22, 0.95f));
  m.put(0, 4, d.centred(d.bitmap(shade(64, 32, 0.8f)), width + 36, 10 / UNIT * 2.2f), at(70, 22, {{"color", white(1)}}));
  return d.compile("fx.dzn");
}

// Scene 7's first overlay: little more than a viewfinder, a hairline frame with a camera label
// that changes at the cut to the third camera (frame 272), where the frame flashes.
output::Bytes nothing(const text::Font &type) {
  Design d(type, 700);
  Movie &m = d.main;
  Movie &frame = d.movie(1);
  d.outline(frame, 0, d.solid(palette::STEEL), 376, 276, 1, 0.6f);
  m.sprite(0, 1, frame.id, {{"x", 200}, {"y", 150}, {"color", white(0.45f)}});
  m.tween(1, {{271, {{"x", 200}, {"y", 150}, {"color", white(0.45f)}}},
              {272, {{"x", 200}, {"y", 150}, {"color", white(0.99f)}}},
              {290, {{"x", 200}, {"y", 150}, {"color", white(0.45f)}}}});
  m.put(0, 2, d.line("CAM 01", 10, palette::CYAN, 4), lit(36, 24, 0.7f));
  m.remove(272, 2);
  m.put(272, 3, d.line("CAM 03", 10, palette::CYAN, 4), lit(36, 24, 0.7f));
  Movie &blink = d.movie(50);
  blink.put(0, 0, d.picture(glow(32, palette::EMBER), 0.25f), lit(0, 0, 0.9f));
  blink.remove(25, 0);
  m.sprite(0, 4, blink.id, at(372, 24));
  return d.compile("nothing.dzn");
}

// Scene 7's overlay from its 17.2 s on (frame 430): a tape-loading border round the picture, its
// stripes jumping every frame, and the home computer's blocky type and flashing cursor.
output::Bytes zx(const text::Font &type) {
  Design d(type, 700);
  Movie &m = d.main;
  const Picture bars[4] = {stripes(64, 5, 5, 0, palette::EMBER, palette::CYAN), stripes(64, 5, 5, 3, palette::EMBER, palette::CYAN),
                           stripes(64, 2, 3, 0, palette::INDIGO, palette::AMBER), stripes(64, 3, 2, 1, palette::INDIGO, palette::AMBER)};
  const float band[4][4] = {{0, 0, 400, 22}, {0, 278, 400, 22}, {0, 22, 18, 256}, {382, 22, 18, 256}};
  int shape[4][4];
  for (int b = 0; b < 4; b++) {
    const int bitmap = d.bitmap(bars[b], "palette");
    for (int s = 0; s < 4; s++)
      shape[s][b] = d.rect(bitmap, band[s][0], band[s][1], band[s][2], band[s][3] * (s < 2 ? 1.0f : 0.25f));
  }
  // The border's motion: 16 frames of stripes picked by a fixed sequence; the long sides repeat
  // their pattern four times down the frame.
  Movie &border = d.movie(16);
  for (int f = 0; f < 16; f++)
    for (int s = 0; s < 4; s++) {
      const int pick = int(noise::hash(f, s, 0, 777) * 4) % 4;
      const int copies = s < 2 ? 1 : 4;
      for (int c = 0; c < copies; c++) border.put(f, s * 4 + c, shape[s][pick], at(0, float(c) * 64, {{"color", white(1)}}));
    }
  m.sprite(0, 1, border.id, at(0, 0));
  // The type in a movie of one frame.
  Movie &words = d.movie(1);
  words.put(0, 0, d.blockLine("Program: vortax", 9, 2, palette::ICE), lit(104, 38, 1));
  words.put(0, 1, d.blockLine("CAM 02", 9, 2, palette::AMBER), lit(348, 38, 1));
  words.put(0, 2, d.blockLine("0 OK, 0:1", 9, 2, palette::ICE), lit(74, 262, 1));
  m.sprite(0, 10, words.id, at(0, 0));
  Movie &cursor = d.movie(32);
  const int block = d.rect(d.solid(palette::ICE), -4, -6, 8, 12);
  cursor.put(0, 0, block, {{"color", white(1)}});
  cursor.remove(16, 0);
  cursor.put(16, 1, d.blockLine("L", 9, 2, palette::ICE), lit(0, 0, 1));
  cursor.remove(31, 1);
  m.sprite(0, 13, cursor.id, at(122, 262));
  return d.compile("zx.dzn");
}

// Scene 6's credits, a new one at each camera cut (frames 98, 211, 296, 354): a small amber label
// over a name, sliding in from the left beside an accent bar that flashes at the cut.
output::Bytes credits(const text::Font &type) {
  Design d(type, 460);
  Movie &m = d.main;
  const int cuts[5] = {0, 98, 211, 296, 354};
  const char *labels[5][2] = {{"presenting", "_vORTAX"},
                              {"code", "Glarn"},
                              {"soundtrack", "Glarn"},
                              {"scenes and designs", "Glarn"},
                              {"made with", "the Glarn demo system"}};
  m.put(0, 1, d.rect(d.solid(palette::AMBER), -1.5f, -18, 3, 36), lit(22, 244, 0.99f));
  std::vector<Key> flashes;
  for (int c : cuts) {
    flashes.push_back({c, lit(22, 244, 0.99f)});
    flashes.push_back({c + 12, lit(22, 244, 0.5f)});
  }
  m.tween(1, flashes, "out");
  for (int i = 0; i < 5; i++) {
    const int f = cuts[i];
    float wl, wn;
    const int label = d.line(labels[i][0], 12, palette::AMBER, 5, &wl);
    const int name = d.line(labels[i][1], 28, palette::ICE, 1, &wn);
    const int dl = 10 + 2 * i, dn = 11 + 2 * i;
    if (i > 0) m.remove(f, dl - 2).remove(f, dn - 2);
    m.put(f, dl, label, lit(30 + wl / 2 - 30, 232, 0.0f));
    m.put(f, dn, name, lit(30 + wn / 2 - 30, 254, 0.0f));
    m.tween(dl, {{f, lit(30 + wl / 2 - 30, 232, 0.0f)}, {f + 10, lit(30 + wl / 2, 232, 0.9f)}}, "out");
    m.tween(dn, {{f + 2, lit(30 + wn / 2 - 40, 254, 0.0f)}, {f + 14, lit(30 + wn / 2, 254, 0.95f)}}, "out");
  }
  return d.compile("new.dzn");
}

// The finale's type: the sun scene seen again in a panel in the lower-left corner (where the
// renderer puts the viewport of a scene inside a design), framed on its open sides; "thanks for
// watching", the title and "the end" in turn, each faded in and out.
output::Bytes finale(const text::Font &type) {
  Design d(type, 664);
  Movie &m = d.main;
  constexpr float w = 140, h = 105;
  Movie &sun = d.movie(1);
  sun.put(0, 0, d.window(w, h, 256, 192));
  d.outline(sun, 1, d.solid(palette::AMBER), w, h, 0.7f);
  sun.put(0, 5, d.line("HELIOS  REPRISE", 9, palette::AMBER, 4), lit(0, -h / 2 - 8, 0.9f));
  // The panel opens on the finale's second beat. A sprite of the main movie shows from about half
  // a frame before its own (as measured on a capture), two frames before a shape placed there.
  m.sprite(showsAt(7, score::beatTime(277)) + 2, 1, sun.id, at(w / 2, 300 - h / 2), "scene(sun.k3d,Camera01,0,128)");
  m.remove(540, 1);
  // Each line fades in and out over a shade of its own, low and to the right of the bright sun.
  const int shadeBitmap = d.bitmap(shade(64, 32, 0.75f));
  auto fade = [&](int depth, const std::string &text, int size, Colour colour, int tracking, float y, int in, int out) {
    float width;
    const float x = 262;
    m.put(0, depth, d.line(text, size, colour, tracking, &width), lit(x, y, 0.0f));
    m.tween(depth, {{in, lit(x, y + 4, 0.0f)}, {in + 20, lit(x, y, 0.95f)}, {out, lit(x, y, 0.95f)}, {out + 20, lit(x, y - 4, 0.0f)}},
            "inout");
    m.put(0, depth - 8, d.centred(shadeBitmap, width + 50, float(size) / UNIT * 1.8f), shadeKey(0, x, y, 0).look);
    m.tween(depth - 8, {shadeKey(in, x, y, 0), shadeKey(in + 20, x, y, 1), shadeKey(out, x, y, 1), shadeKey(out + 20, x, y, 0)}, "inout");
  };
  fade(10, "thanks for watching", 30, palette::ICE, 2, 236, 60, 260);
  fade(11, "_vORTAX", 72, palette::ICE, 3, 226, 300, 470);
  fade(12, "glarn demo system  2026", 12, palette::CYAN, 6, 266, 310, 470);
  fade(13, "the end", 40, palette::AMBER, 8, 236, 500, 640);
  return d.compile("t.dzn");
}

// Scene 8's noise bursts: static that changes every frame (eight windows cut from one field of
// noise, shown in a fixed order) with a rolling bright bar, added over the picture.
output::Bytes noiseBursts(const text::Font &type) {
  Design d(type, 40);
  Movie &m = d.main;
  const int field = d.bitmap(staticField(512, 256), "palette");
  int windows[8];
  for (int i = 0; i < 8; i++) {
    // 256 x 192 pixels of the field over the whole frame: 8 x 6 bitmap units become 400 x 300.
    const float ox = float((i * 83) % 256), oy = float((i * 29) % 64), k = 400.0f / 8;
    windows[i] = d.rect(field, 0, 0, 400, 300, {k, 0, 0, k, -ox / 32 * k, -oy / 32 * k});
  }
  for (int f = 0; f < 40; f++) {
    const int pick = int(noise::hash(f, 0, 0, 913) * 8) % 8;
    m.put(f, 0, windows[pick], {{"color", white(0.55f)}});
  }
  m.put(0, 1, d.centred(d.bitmap(paint(4, 64, [](float, float v, float &alpha) {
                          alpha = std::exp(-std::pow((v - 0.5f) * 5, 2.0f));
                          return palette::ICE;
                        })),
                        400, 60),
        lit(200, -30, 0.3f));
  m.tween(1, {{0, lit(200, -30, 0.3f)}, {39, lit(200, 330, 0.3f)}});
  return d.compile("noise.dzn");
}

// Loaded by scene 6 and never drawn: a soft shadow.
output::Bytes shadow(const text::Font &type) {
  Design d(type, 1);
  d.main.put(0, 0, d.picture(glow(32, BLACK), 2), lit(200, 150, 1));
  return d.compile("shad2.dzn");
}

}  // namespace

std::vector<Named> all(const text::Font &type) {
  return {{"load.dzn", load(type)},         {"loadbar.dzn", loadBar(type)},
          {"glarn.dzn", glarn(type)},
          {"qfx.dzn", qfx(type)},           {"splash.dzn", splash(type)},
          {"collapse_bg.dzn", collapseBackground(type)}, {"collapse.dzn", collapse(type)},
          {"greets.dzn", greets(type)},     {"fx.dzn", fx(type)},
          {"nothing.dzn", nothing(type)},   {"zx.dzn", zx(type)},
          {"new.dzn", credits(type)},       {"t.dzn", finale(type)},
          {"noise.dzn", noiseBursts(type)}, {"shad2.dzn", shadow(type)}};
}

}  // namespace designs
