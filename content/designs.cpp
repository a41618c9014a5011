// Design descriptions. Each design is a function that writes the compiler's JSON: its bitmaps name
// pictures that the generator makes here (lines of type, glows, noise, panels), its movies place
// shapes and sprites and tween them. Frames count at the rate the script shows the design (25 a
// second unless noted); lengths follow the scripts' windows.
#include "content/designs.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <deque>
#include <functional>
#include <map>

#include "content/palette.h"
#include "content/picture.h"
#include "content/showtime.h"
#include "content/textures.h"
#include "tools/dzn/dzncompiler.h"

using nlohmann::json;
using palette::Colour;

namespace designs {

namespace {

// Pictures a design's bitmaps name, made on demand.
class Pictures {
 public:
  explicit Pictures(const text::Font &font) : font(font) {}
  // A line of type; its name is the picture's name.
  std::string line(const std::string &text, int size, Colour colour, int tracking = 0) {
    std::string name = "text:" + text + ":" + std::to_string(size) + ":" + std::to_string(int(colour.r * 255)) +
                       std::to_string(int(colour.g * 255)) + std::to_string(int(colour.b * 255));
    if (!made.count(name)) made[name] = premultiplied(font.line(text, size, colour, 4, tracking));
    return name;
  }
  std::string add(const std::string &name, std::function<Picture()> make) {
    if (!made.count(name)) made[name] = premultiplied(make());
    return name;
  }
  const Picture &operator[](const std::string &name) const { return made.at(name); }
  bool get(const std::string &name, DznPicture &out, std::string &reason) const {
    auto found = made.find(name);
    if (found == made.end()) {
      reason = "no picture " + name;
      return false;
    }
    out = {found->second.width, found->second.height, found->second.rgba};
    return true;
  }

 private:
  // The player blends a layer of alpha 1 as premultiplied colour.
  static Picture premultiplied(Picture p) {
    for (size_t i = 0; i < p.rgba.size(); i += 4)
      for (int c = 0; c < 3; c++) p.rgba[i + c] = uint8_t((p.rgba[i + c] * p.rgba[i + 3] + 127) / 255);
    return p;
  }
  const text::Font &font;
  std::map<std::string, Picture> made;
};

// A design under construction: bitmaps and shapes are added by picture, movies by hand.
class Design {
 public:
  explicit Design(Pictures &pictures) : pictures(pictures) {}

  // A shape showing the picture at its own size (in design units: pixels / 1.6), centred on the
  // origin, so that placements put its centre where they say. Returns the shape's identifier.
  int shape(const std::string &picture, float scale = 1, const char *encoding = "auto") {
    const Picture &p = pictures[picture];
    int bitmap = bitmapFor(picture, encoding);
    float w = float(p.width) / 1.6f * scale, h = float(p.height) / 1.6f * scale;
    return rect(bitmap, -w / 2, -h / 2, w, h);
  }
  // A solid rectangle of one colour, at x, y of its own space.
  int panel(Colour c, float alpha, float x, float y, float w, float h) {
    int bitmap = nextBitmap++;
    description["bitmaps"].push_back({{"id", bitmap},
                                      {"color", {int(c.r * alpha * 255), int(c.g * alpha * 255), int(c.b * alpha * 255),
                                                 int(alpha * 255)}},
                                      {"size", {4, 4}}});
    return rect(bitmap, x, y, w, h);
  }
  // A shape for an embedded clip, scene or effect: bounds only.
  int frame(float x, float y, float w, float h, int pictureW, int pictureH) {
    int id = nextShape++;
    description["shapes"].push_back({{"id", id}, {"rect", {x, y, w, h}}, {"bitmapSize", {pictureW, pictureH}}});
    return id;
  }
  // A movie; the first is the main movie. The reference stays valid while others are added.
  json &movie(int length, int id = 0) {
    json m = {{"length", length}, {"frames", json::array()}, {"tweens", json::array()}};
    if (id) m["id"] = id;
    movies.push_back(m);
    return movies.back();
  }
  int newMovieId() { return nextShape++; }
  output::Bytes compile(const std::string &name) const {
    json whole = description;
    for (const json &m : movies) whole["movies"].push_back(m);
    DznCompileResult result = dzn_compile(whole, [&](const std::string &picture, DznPicture &out, std::string &reason) {
      return pictures.get(picture, out, reason);
    });
    if (!result.ok()) throw output::Failure(name + ": " + result.error);
    return result.bytes;
  }

 private:
  int bitmapFor(const std::string &picture, const char *encoding) {
    auto found = bitmaps.find(picture);
    if (found != bitmaps.end()) return found->second;
    int id = nextBitmap++;
    description["bitmaps"].push_back({{"id", id}, {"picture", picture}, {"encoding", encoding}});
    return bitmaps[picture] = id;
  }
  int rect(int bitmap, float x, float y, float w, float h) {
    int id = nextShape++;
    description["shapes"].push_back({{"id", id}, {"bitmap", bitmap}, {"rect", {x, y, w, h}}});
    return id;
  }
  Pictures &pictures;
  json description = {{"bitmaps", json::array()}, {"shapes", json::array()}, {"movies", json::array()}};
  std::deque<json> movies;
  std::map<std::string, int> bitmaps;
  int nextBitmap = 1, nextShape = 100;
};

// Frame `f` of a movie, made an object if it was empty.
json &at(json &movie, int f) {
  json &frames = movie["frames"];
  while (int(frames.size()) <= f) frames.push_back(nullptr);
  if (frames[size_t(f)].is_null()) frames[size_t(f)] = json::object();
  return frames[size_t(f)];
}

void add(json &frame, const char *what, json value) {
  if (!frame.contains(what)) frame[what] = json::array();
  frame[what].push_back(std::move(value));
}

json look(float x, float y, float alpha = 1, float scale = 1, float rotate = 0) {
  json l = {{"x", x}, {"y", y}, {"color", {1, 1, 1, alpha}}};
  if (scale != 1) l["scale"] = scale;
  if (rotate != 0) l["rotate"] = rotate;
  return l;
}

void place(json &movie, int frame, int depth, int shape, json l, const char *kind = "shape") {
  l["depth"] = depth;
  l[kind] = shape;
  add(at(movie, frame), "place", l);
}

// A tween of the layer from key to key, eased in and out: each key is `base` (where the layer
// stands) with the key's own members over it, since a key's look replaces the layer's whole look.
void tween(json &movie, int depth, const json &base, std::vector<std::pair<int, json>> keys, const char *ease = "inout") {
  json t = {{"depth", depth}, {"ease", ease}, {"keys", json::array()}};
  for (auto &[f, l] : keys) {
    json key = base;
    key.update(l);
    key["frame"] = f;
    t["keys"].push_back(key);
  }
  movie["tweens"].push_back(t);
}

json spot(float x, float y) { return {{"x", x}, {"y", y}}; }

json fade(float alpha) { return {{"color", {1, 1, 1, alpha}}}; }

int frames(int position, double rate = 25) { return int(std::ceil(showtime::scenes()[size_t(position)].length * rate)); }

Picture noiseFrame(uint32_t seed) {
  Picture p(128, 128);
  for (int y = 0; y < 128; y++) {
    float band = noise::hash(0, y / 4, 0, seed + 7) > 0.85f ? 1.6f : 1.0f;
    for (int x = 0; x < 128; x++) {
      float v = noise::hash(x, y, 0, seed) * band;
      p.set(x, y, palette::cold(0.3f + 0.7f * v), 0.35f + 0.5f * v);
    }
  }
  return p;
}

Picture ring(int side, Colour c) {
  Picture p(side, side);
  for (int y = 0; y < side; y++)
    for (int x = 0; x < side; x++) {
      float r = std::hypot(float(x) - side / 2.0f, float(y) - side / 2.0f) / (side / 2.0f);
      float a = std::exp(-std::pow((r - 0.85f) * 30, 2.0f));
      p.set(x, y, c, a);
    }
  return p;
}

Picture nebula() {
  Picture p(256, 256);
  for (int y = 0; y < 256; y++)
    for (int x = 0; x < 256; x++) {
      float u = float(x) / 256, v = float(y) / 256;
      float f = noise::fractal2(u * 4, v * 4, 4, 5, 0.55f, 301);
      float heat = noise::fractal2(u * 2, v * 2, 2, 3, 0.5f, 302);
      Colour c = palette::mix(palette::cold(f * 0.8f), palette::scale(palette::EMBER, f), std::max(0.0f, heat - 0.55f) * 2);
      // Kept near the night, its brightest wisps dim: scene 3 adds its capture of it up to five times over.
      p.set(x, y, palette::scale(c, 0.1f + 0.35f * f * f * f));
    }
  return p;
}

// Loading screen, 20 frames per 0.7 s: the title, the system's name, a spark running along a bar.
output::Bytes loading(Pictures &pics) {
  Design d(pics);
  int title = d.shape(pics.line("_vORTAX", 64, palette::ICE, 2));
  int sub = d.shape(pics.line("glarn demo system v0.98", 16, palette::CYAN, 1));
  int bar = d.panel(palette::STEEL, 1, -80, -1, 160, 2);
  int spark = d.shape(pics.add("glow:amber:64", [] { return textures::glow(64, palette::AMBER); }), 0.6f);
  json &m = d.movie(40);
  place(m, 0, 1, title, look(200, 130));
  place(m, 0, 2, sub, look(200, 168, 0.9f));
  place(m, 0, 3, bar, look(200, 200));
  place(m, 0, 4, spark, look(120, 200, 0.9f));
  tween(m, 4, look(120, 200, 0.9f), {{0, {{"x", 120}}}, {39, {{"x", 280}}}});
  tween(m, 2, spot(200, 168), {{0, fade(0.5f)}, {20, fade(0.95f)}, {39, fade(0.5f)}}, "linear");
  return d.compile("load.dzn");
}

// Scene 1's title, restarted on every blur accent: it strikes in large and settles while it fades.
output::Bytes title(Pictures &pics) {
  Design d(pics);
  int word = d.shape(pics.line("_vORTAX", 72, palette::ICE, 3));
  int streak = d.panel(palette::CYAN, 1, -200, -1, 400, 2);
  json &m = d.movie(30);
  place(m, 0, 1, word, look(200, 150, 0.95f, 1.3f));
  place(m, 0, 2, streak, look(200, 150, 0.9f));
  tween(m, 1, spot(200, 150), {{0, {{"scale", 1.3f}, {"color", {1, 1, 1, 0.95f}}}}, {22, {{"scale", 1.0f}, {"color", {1, 1, 1, 0}}}}}, "out");
  tween(m, 2, spot(200, 150), {{0, {{"scaleY", 1}, {"scaleX", 0.2f}, {"color", {1, 1, 1, 0.9f}}}},
               {14, {{"scaleY", 1}, {"scaleX", 1.2f}, {"color", {1, 1, 1, 0}}}}}, "out");
  return d.compile("glarn.dzn");
}

// The splash on every cut of scene 2 (50 frames a second): a flash that opens and is gone in a
// quarter of a second, then nothing until the next cut restarts it.
output::Bytes splash(Pictures &pics) {
  Design d(pics);
  int flash = d.shape(pics.add("glow:amber:128", [] { return textures::glow(128, palette::AMBER); }));
  int line = d.panel(palette::ICE, 1, -200, -1.5f, 400, 3);
  json &m = d.movie(120);
  place(m, 0, 1, flash, look(200, 150, 0.9f, 0.5f));
  place(m, 0, 2, line, look(200, 150, 0.9f));
  tween(m, 1, spot(200, 150), {{0, {{"scale", 0.5f}, {"color", {1, 1, 1, 0.9f}}}}, {14, {{"scale", 4.0f}, {"color", {1, 1, 1, 0}}}}}, "out");
  tween(m, 2, spot(200, 150), {{0, {{"scaleX", 0.1f}, {"scaleY", 1}, {"color", {1, 1, 1, 0.9f}}}},
               {10, {{"scaleX", 1.5f}, {"scaleY", 0.3f}, {"color", {1, 1, 1, 0}}}}}, "out");
  at(m, 15)["remove"] = json::array({1, 2});
  return d.compile("splash.dzn");
}

// Scene 2's overlay: letterbox bars and the credits, one after another, in the lower bar.
output::Bytes credits(Pictures &pics) {
  Design d(pics);
  int top = d.panel(palette::NIGHT, 1, 0, 0, 400, 28), bottom = d.panel(palette::NIGHT, 1, 0, 272, 400, 28);
  const char *lines[] = {"music  mirovanet", "engine  glarn demo system v0.98", "synthesis, scenes, type  made, not stored"};
  int length = frames(1);
  json &m = d.movie(length);
  place(m, 0, 1, top, look(0, 0));
  place(m, 0, 2, bottom, look(0, 0));
  for (int k = 0; k < 3; k++) {
    int s = d.shape(pics.line(lines[k], 14, palette::ICE, 1));
    int from = 20 + k * 140, depth = 3 + k;
    place(m, from, depth, s, look(200, 286, 0));
    tween(m, depth, spot(200, 286), {{from, fade(0)}, {from + 20, fade(0.9f)}, {from + 100, fade(0.9f)}, {from + 125, fade(0)}});
    at(m, from + 126)["remove"] = depth;
  }
  return d.compile("qfx.dzn");
}

// Scene 3's background at one frame a second: the nebula drifting and turning behind the layers.
output::Bytes collapseBackground(Pictures &pics) {
  Design d(pics);
  int sky = d.shape(pics.add("nebula", nebula), 2.6f, "jpeg");
  int veil = d.shape("nebula", 2.2f, "jpeg");
  int length = frames(2, 1) + 1;
  json &m = d.movie(length);
  place(m, 0, 1, sky, look(200, 150));
  place(m, 0, 2, veil, look(200, 150, 0.35f));
  tween(m, 1, spot(200, 150), {{0, {{"scale", 1.0f}, {"rotate", 0}}}, {length - 1, {{"scale", 1.25f}, {"rotate", 12}}}}, "linear");
  tween(m, 2, spot(200, 150), {{0, {{"scale", 1.2f}, {"rotate", 0}, {"color", {1, 1, 1, 0.35f}}}},
               {length - 1, {{"scale", 1.0f}, {"rotate", -25}, {"color", {1, 1, 1, 0.2f}}}}}, "linear");
  return d.compile("collapse_bg.dzn");
}

// Scene 3's overlay: a thin ring that breathes round the layers, corner marks, the plug-in's
// plasma in a small monitor.
output::Bytes collapseOverlay(Pictures &pics) {
  Design d(pics);
  int halo = d.shape(pics.add("ring:cyan", [] { return ring(256, palette::CYAN); }), 1.0f);
  int label = d.shape(pics.line("collapse / unfold", 12, palette::CYAN, 2));
  int monitor = d.frame(0, 0, 60, 60, 256, 256);
  int effectMovie = d.newMovieId();
  int length = frames(2);
  json &m = d.movie(length);
  place(m, 0, 1, halo, look(200, 150, 0.3f));
  tween(m, 1, spot(200, 150), {{0, {{"scale", 0.9f}, {"rotate", 0}, {"color", {1, 1, 1, 0.3f}}}},
               {length / 2, {{"scale", 1.15f}, {"rotate", 90}, {"color", {1, 1, 1, 0.15f}}}},
               {length - 1, {{"scale", 0.9f}, {"rotate", 180}, {"color", {1, 1, 1, 0.3f}}}}});
  place(m, 0, 2, label, look(60, 20, 0.8f));
  // The plug-in's plasma, tinted into the cold ramp and dimmed under the scene's glow.
  json sprite = {{"x", 330}, {"y", 10}, {"color", {palette::STEEL.r, palette::STEEL.g, palette::STEEL.b, 0.8f}}};
  sprite["name"] = "effect(plasma)";
  place(m, 0, 3, effectMovie, sprite, "movie");
  json &e = d.movie(1, effectMovie);
  place(e, 0, 0, monitor, look(0, 0));
  return d.compile("collapse.dzn");
}

// Scene 4: the greetings, scrolling up over the nebula.
output::Bytes greetings(Pictures &pics) {
  Design d(pics);
  const char *names[] = {"greetings to", "", "kvant", "polar bytes", "the copper crew", "moire", "zerofield",
                         "halftone", "nebula nine", "old school", "everyone who still", "counts cycles"};
  int scroll = d.newMovieId();
  int length = frames(3);
  json &m = d.movie(length);
  place(m, 0, 1, scroll, look(200, 320), "movie");
  tween(m, 1, spot(200, 320), {{0, {{"y", 320}}}, {length - 1, {{"y", -40 - 26 * 12}}}}, "linear");
  json &list = d.movie(1, scroll);
  for (int k = 0; k < 12; k++) {
    if (!*names[k]) continue;
    int s = d.shape(pics.line(names[k], k == 0 ? 22 : 18, k == 0 ? palette::AMBER : palette::ICE, 1));
    place(list, 0, k + 1, s, look(0, float(k) * 26));
  }
  return d.compile("greets.dzn");
}

// Scene 5's overlay: a monitor playing the plasma clip, framed, and the scene's label.
output::Bytes monitor(Pictures &pics) {
  Design d(pics);
  int border = d.panel(palette::STEEL, 1, -2, -2, 84, 84);
  int screen = d.frame(0, 0, 80, 80, 128, 128);
  int clip = d.newMovieId();
  int label = d.shape(pics.line("chrome  ::  envcity", 12, palette::ICE, 2));
  json &m = d.movie(frames(4));
  place(m, 0, 1, border, look(12, 206, 0.9f));
  json sprite = look(12, 206);
  sprite["name"] = "video(plasma.dv,128)";
  place(m, 0, 2, clip, sprite, "movie");
  place(m, 0, 3, label, look(100, 292, 0.8f));
  json &c = d.movie(1, clip);
  place(c, 0, 0, screen, look(0, 0));
  return d.compile("fx.dzn");
}

// Scene 7's first overlay: nothing at all, until the camera change brings "zx.dzn".
output::Bytes nothing(Pictures &pics) {
  Design d(pics);
  d.movie(1);
  return d.compile("nothing.dzn");
}

// Scene 7's second overlay: loading-border stripes that roll across the top and bottom edges.
output::Bytes stripes(Pictures &pics) {
  Design d(pics);
  json &m = d.movie(16);
  for (int k = 0; k < 8; k++) {
    Colour c = k % 2 ? palette::AMBER : palette::CYAN;
    int top = d.panel(c, 1, 0, 0, 400, 3), bottom = d.panel(c, 1, 0, 0, 400, 3);
    float y = float(k) * 6;
    place(m, 0, 1 + k, top, look(0, y, 0.6f));
    place(m, 0, 20 + k, bottom, look(0, 297 - y, 0.6f));
    tween(m, 1 + k, look(0, y, 0.6f), {{0, {{"y", y}}}, {15, {{"y", y + 6}}}}, "linear");
    tween(m, 20 + k, look(0, 297 - y, 0.6f), {{0, {{"y", 297 - y}}}, {15, {{"y", 291 - y}}}}, "linear");
  }
  return d.compile("zx.dzn");
}

// Scene 6's overlay: the sun seen from orbit in a monitor at the lower left (where the renderer
// puts an embedded scene's viewport), the radar clip, the unit's name and a blinking mark.
output::Bytes hud(Pictures &pics) {
  Design d(pics);
  int border = d.panel(palette::STEEL, 1, 0, 0, 124, 2);
  int view = d.frame(0, 0, 120, 90, 256, 256);
  int scene = d.newMovieId();
  int name = d.shape(pics.line("unit  EZH-7", 14, palette::AMBER, 2));
  int mark = d.panel(palette::AMBER, 1, -3, -3, 6, 6);
  json &m = d.movie(frames(6));
  json sprite = look(0, 210);
  sprite["name"] = "scene(sun.k3d,Camera03,0,128)";
  place(m, 0, 1, scene, sprite, "movie");
  place(m, 0, 2, border, look(0, 208));
  place(m, 0, 3, name, look(330, 20, 0.9f));
  json &s = d.movie(1, scene);
  place(s, 0, 0, view, look(0, 0));
  int scanner = d.frame(0, 0, 64, 64, 128, 128);
  int radar = d.newMovieId();
  json clip = look(326, 40);
  clip["name"] = "video(radar.dv,128)";
  place(m, 0, 5, radar, clip, "movie");
  json &r = d.movie(1, radar);
  place(r, 0, 0, scanner, look(0, 0));
  json &blink = d.movie(25, d.newMovieId());
  place(blink, 0, 0, mark, look(0, 0, 0.9f));
  at(blink, 12)["remove"] = 0;
  place(m, 0, 4, blink["id"], look(380, 20), "movie");
  return d.compile("new.dzn");
}

// Scene 8's titles: the show's name and the last words, late, before the fade to the end picture.
output::Bytes endTitles(Pictures &pics) {
  Design d(pics);
  int word = d.shape(pics.line("_vORTAX", 72, palette::ICE, 3));
  int by = d.shape(pics.line("glarn demo system  2026", 16, palette::CYAN, 2));
  int thanks = d.shape(pics.line("thank you for watching", 14, palette::AMBER, 1));
  int length = frames(7);
  json &m = d.movie(length);
  int in = int(showtime::scenes()[7].events.back().time * 25);
  place(m, in, 1, word, look(200, 140, 0, 1.15f));
  tween(m, 1, spot(200, 140), {{in, {{"scale", 1.15f}, {"color", {1, 1, 1, 0}}}}, {in + 30, {{"scale", 1.0f}, {"color", {1, 1, 1, 1}}}}}, "out");
  place(m, in + 20, 2, by, look(200, 185, 0));
  tween(m, 2, spot(200, 185), {{in + 20, fade(0)}, {in + 50, fade(1)}});
  place(m, in + 45, 3, thanks, look(200, 215, 0));
  tween(m, 3, spot(200, 215), {{in + 45, fade(0)}, {in + 75, fade(0.9f)}});
  return d.compile("t.dzn");
}

// Scene 8's noise bursts: full-frame static that changes every frame, with bright bands.
output::Bytes staticNoise(Pictures &pics) {
  Design d(pics);
  json &m = d.movie(4);
  for (int k = 0; k < 4; k++) {
    int s = d.shape(pics.add("noise" + std::to_string(k), [k] { return noiseFrame(401 + uint32_t(k)); }), 1, "32-bit");
    place(m, k, 1, s, {{"x", 200}, {"y", 150}, {"scaleX", 5.0f}, {"scaleY", 3.75f}, {"color", {1, 1, 1, 0.7f}}});
  }
  return d.compile("noise.dzn");
}

// Loaded by scene 6 and never drawn: a soft shadow.
output::Bytes shadow(Pictures &pics) {
  Design d(pics);
  int s = d.shape(pics.add("glow:night:64", [] { return textures::glow(64, palette::NIGHT); }));
  json &m = d.movie(1);
  place(m, 0, 1, s, look(200, 150));
  return d.compile("shad2.dzn");
}

}  // namespace

std::vector<Named> all(const text::Font &font) {
  Pictures pics(font);
  return {
      {"load.dzn", loading(pics)},          {"glarn.dzn", title(pics)},
      {"splash.dzn", splash(pics)},         {"qfx.dzn", credits(pics)},
      {"collapse_bg.dzn", collapseBackground(pics)}, {"collapse.dzn", collapseOverlay(pics)},
      {"greets.dzn", greetings(pics)},      {"fx.dzn", monitor(pics)},
      {"nothing.dzn", nothing(pics)},       {"zx.dzn", stripes(pics)},
      {"new.dzn", hud(pics)},               {"t.dzn", endTitles(pics)},
      {"noise.dzn", staticNoise(pics)},     {"shad2.dzn", shadow(pics)},
  };
}

}  // namespace designs
