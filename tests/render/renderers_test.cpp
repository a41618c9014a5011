// The two renderers draw the same pictures: the engine's sample scenes and the show's designs
// through the tools (glarn-k3d render and glarn-dzn render with --renderer), and frames of the
// whole show at chosen times (showframes), each compared pixel by pixel between OpenGL and
// Direct3D 8. A pixel differs when one of its channels differs by more than 8 of 255. Each case
// names what still differs in it and bounds the share of differing pixels; every figure is
// printed.
//
// What differs, by the renderers' own rules:
// - edges:   Direct3D's pixel centres lie on whole coordinates, OpenGL's on halves, so every
//            picture lies half a pixel from where OpenGL puts it (fine textures, such as noise,
//            differ at every pixel), and Direct3D clamps to the edge texel where OpenGL fades
//            into the border;
// - tint:    the Direct3D quad takes only the alpha of its colour; a design's colour tints reach
//            the frame through OpenGL alone;
// - images:  Direct3D draws every image with alpha at or above 0 as source alpha over the frame,
//            where OpenGL adds it with mode 0;
// - lights:  Direct3D's lights are grey 0.3 with an ambient 0.1 and no global ambient, at
//            (x, -z, -y) of the stored position; OpenGL's are grey 0.2 at the stored position,
//            with OpenGL's global ambient;
// - flags:   billboard, additive, noDepthTest and envMap do nothing in Direct3D: billboards and
//            additive glows are drawn opaque where the node is, sphere maps are not generated
//            (the coordinates of the scene's start stay).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string data = GLARN_CONTENT_DATA;

// A folder of the test's own for the pictures, removed when the test program ends.
struct TempFolder {
  std::string path;
  TempFolder() {
    char name[] = "/tmp/glarn-renderers-XXXXXX";
    path = mkdtemp(name);
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
};

std::string temp() {
  static const TempFolder folder;
  return folder.path;
}

bool run(const std::string &command) { return std::system((command + " > /dev/null 2>&1").c_str()) == 0; }

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // B, G, R, A
};

Picture readTGA(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Picture p;
  if (bytes.size() < 18 || bytes[16] != 32) return p;
  p.width = bytes[12] | bytes[13] << 8;
  p.height = bytes[14] | bytes[15] << 8;
  p.pixels.assign(bytes.begin() + 18, bytes.end());
  if (p.pixels.size() != size_t(p.width) * size_t(p.height) * 4) p.width = p.height = 0;
  return p;
}

struct Comparison {
  double differing = 1;  // share of pixels beyond the tolerance
  double lit = 0;        // share of pixels that are not near-black in the Direct3D picture
  size_t colours = 0;    // distinct colours of the Direct3D picture
};

Comparison compare(const std::string &opengl, const std::string &d3d8) {
  const Picture a = readTGA(opengl), b = readTGA(d3d8);
  Comparison c;
  if (!a.width || a.width != b.width || a.height != b.height) return c;
  size_t differing = 0, lit = 0;
  std::set<uint32_t> colours;
  for (size_t i = 0; i < a.pixels.size(); i += 4) {
    int most = 0;
    for (int k = 0; k < 3; k++) most = std::max(most, std::abs(a.pixels[i + k] - b.pixels[i + k]));
    differing += most > 8;
    lit += b.pixels[i] + b.pixels[i + 1] + b.pixels[i + 2] > 24;
    colours.insert(uint32_t(b.pixels[i]) | b.pixels[i + 1] << 8 | b.pixels[i + 2] << 16);
  }
  const double n = double(a.pixels.size() / 4);
  c.differing = double(differing) / n;
  c.lit = double(lit) / n;
  c.colours = colours.size();
  return c;
}

struct Case {
  std::string name;     // what is drawn
  std::string command;  // the tool's command line without --renderer and the output
  double bound;         // the largest share of differing pixels
  const char *why;      // what differs
};

// The tool's status is not looked at: the sample scenes name maps that are not there, which it
// reports; a picture that was not written compares as wholly different.
void expectSame(const Case &c) {
  const std::string out = temp() + "/" + c.name;
  run(c.command + " " + out + "-opengl.tga --renderer opengl");
  run(c.command + " " + out + "-d3d8.tga --renderer d3d8");
  const Comparison r = compare(out + "-opengl.tga", out + "-d3d8.tga");
  std::printf("%-28s %6.2f %% of pixels differ (at most %5.1f %%: %s)\n", c.name.c_str(), 100 * r.differing,
              100 * c.bound, c.why);
  EXPECT_LE(r.differing, c.bound) << c.name;
}

TEST(Renderers, DrawTheEnginesSampleScenesAlike) {
  ASSERT_TRUE(run(std::string(GLARN_K3D) + " samples " + temp()));
  const std::string k3d = std::string(GLARN_K3D) + " render " + temp() + "/";
  const Case cases[] = {
      {"everything-main-0.5", k3d + "everything.k3d main 0.5", 0.01, "edges"},
      {"everything-main-1.5", k3d + "everything.k3d main 1.5", 0.01, "edges, lights"},
      {"everything-still-1.5", k3d + "everything.k3d still 1.5", 0.01, "edges, lights"},
      {"camera-eye-0.5", k3d + "camera.k3d eye 0.5", 0.0, "nothing: an empty scene"},
  };
  for (const Case &c : cases) expectSame(c);
}

TEST(Renderers, DrawTheShowsDesignsAlike) {
  const std::string dzn = std::string(GLARN_DZN) + " render " + data + "/";
  const Case cases[] = {
      {"glarn-10", dzn + "glarn.dzn 10", 0.02, "edges"},
      {"glarn-40", dzn + "glarn.dzn 40", 0.02, "edges"},
      {"qfx-40", dzn + "qfx.dzn 40", 0.02, "edges"},
      {"greets-60", dzn + "greets.dzn 60", 0.02, "edges"},
      {"collapse-40", dzn + "collapse.dzn 40", 0.02, "edges"},
      {"collapse_bg-5", dzn + "collapse_bg.dzn 5", 0.02, "edges"},
      {"new-40", dzn + "new.dzn 40", 0.02, "edges"},
      {"fx-40", dzn + "fx.dzn 40", 0.10, "tint: the plasma effect's, which the Direct3D quad leaves out"},
      {"nothing-40", dzn + "nothing.dzn 40", 0.02, "edges"},
      {"splash-5", dzn + "splash.dzn 5", 0.02, "edges"},
      {"t-600", dzn + "t.dzn 600", 0.02, "edges"},
      {"load-20", dzn + "load.dzn 20", 0.20, "tint: the vignette and the bar's gradient"},
      {"zx-440", dzn + "zx.dzn 440", 0.20, "tint, edges"},
      {"noise-230", dzn + "noise.dzn 230", 0.55, "edges of a noise texture"},
      {"t-40", dzn + "t.dzn 40", 0.12, "lights and flags of its embedded scene"},
  };
  for (const Case &c : cases) expectSame(c);
}

// The show's frames: those of designs and pictures alone alike; those of lit 3D scenes, whose
// glows are additive billboards, lively in both, with the share that differs printed.
TEST(Renderers, DrawFramesOfTheWholeShowAlikeOrWithTheirListedDifferences) {
  const std::string gl = temp() + "/show-opengl", d3d = temp() + "/show-d3d8";
  ASSERT_TRUE(run("mkdir -p " + gl + " " + d3d));
  ASSERT_TRUE(run(std::string(SHOWFRAMES) + " opengl " + gl));
  ASSERT_TRUE(run(std::string(SHOWFRAMES) + " d3d8 " + d3d));
  struct Frame {
    const char *name;
    double bound;
    const char *why;
  } frames[] = {
      {"scene1-0", 0.01, "edges"},
      {"scene1-500", 0.01, "edges"},
      {"scene1-19000", 1, "flags, lights, images"},
      {"scene1-30000", 1, "flags, lights, images"},
      {"scene2-0", 1, "flags, lights"},
      {"scene2-3000", 1, "flags, lights"},
      {"scene2-10000", 1, "flags, lights"},
      {"scene3-0", 1, "flags, lights, images"},
      {"scene3-1000", 1, "flags, lights, images"},
      {"scene3-2000", 1, "flags, lights, images"},
      {"scene4-0", 1, "images: the feedback of its captures"},
      {"scene4-1000", 1, "images: the feedback of its captures"},
      {"scene4-18000", 0.45, "images"},
      {"scene5-0", 1, "flags, lights, images"},
      {"scene5-4000", 1, "flags, lights, images"},
      {"scene5-5000", 1, "flags, lights, images"},
      {"scene7-0", 1, "flags, lights"},
      {"scene7-11000", 1, "flags, lights"},
      {"scene7-18000", 1, "flags, lights"},
      {"scene6-0", 0.6, "flags, lights"},
      {"scene6-4000", 0.6, "flags, lights"},
      {"scene8-0", 0.5, "flags, lights, images"},
      {"scene8-10000", 1, "flags, lights, images"},
      {"scene8-23000", 1, "flags, lights, images"},
  };
  for (const Frame &f : frames) {
    const std::string file = std::string("/") + f.name + ".tga";
    const Comparison r = compare(gl + file, d3d + file);
    std::printf("%-14s %6.2f %% of pixels differ (at most %5.1f %%: %s); Direct3D: %5.1f %% lit, %zu colours\n",
                f.name, 100 * r.differing, 100 * f.bound, f.why, 100 * r.lit, r.colours);
    EXPECT_LE(r.differing, f.bound) << f.name;
    EXPECT_GT(r.colours, 8u) << f.name << ": not a designed frame";
    EXPECT_GT(r.lit, 0.02) << f.name << ": dark";
  }
}

}  // namespace
