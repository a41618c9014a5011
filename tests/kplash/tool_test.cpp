// glarn-dzn as the people who make designs use it: descriptions (the README's example and a
// table of hand-written cases) built, listed and rendered, the rendered pixels checked against
// what each description says; errors and usage by their lines and exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The path goes unchanged to the front of a shell command line, in run() and in the address space
// test, which builds its own command.
const std::string tool = GLARN_DZN_TOOL;

// What one run left behind: its exit status, or -1 when the process did not exit normally, and the
// full text of both output streams.
struct ToolRun {
  int status;
  std::string out, err;
};

// Reads bytes unchanged, since rendered frames come through here as well as text. A file that
// cannot be opened gives an empty string, so callers notice it by a failed check and not by an
// exception.
std::string readText(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

// The stream is a temporary that is closed at the end of the statement, so the file is complete
// before the tool is started on it. Earlier contents are replaced.
void writeText(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// Runs the tool through the shell, which splits the arguments at spaces. Both outputs go to fixed
// names in the working directory and are overwritten by the next run, so they are read into the
// result at once.
ToolRun run(const std::string &arguments) {
  int raw = std::system((tool + " " + arguments + " >tool.out 2>tool.err").c_str());
  // std::system returns a wait status, not an exit code, so it has to be unpacked. Its own failure
  // value of -1 does not count as a normal exit either and also ends as status -1.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readText("tool.out"), readText("tool.err")};
}

// The design description of the README's example, as it stands there.
std::string readmeExample() {
  std::string readme = readText(std::string(GLARN_SOURCE) + "/README.md");
  // The search for the fence starts at this heading, so JSON blocks earlier in the README are
  // passed over.
  size_t section = readme.find("## Design descriptions");
  size_t start = readme.find("```json\n", section);
  // The opening fence with its newline is 8 characters long. If it was not found, start + 8 wraps
  // round to 7 and this search may still succeed, which is why all three positions are checked
  // before the text is cut out.
  size_t end = readme.find("```", start + 8);
  if (section == std::string::npos || start == std::string::npos || end == std::string::npos) return "";
  return readme.substr(start + 8, end - start - 8);
}

// Channels from 0 to 255 held as int: they print as numbers in failure messages, where uint8_t
// would print as characters, and their differences can go below zero.
struct Colour {
  int r, g, b;
};

// A rendered frame: 640 x 480 pixels of B, G, R, A, top row first.
struct Frame {
  // The whole TGA file, with its 18 byte header still in front of the pixels.
  std::string bytes;
  // Nothing is checked here: x must be below 640, y below 480, and the file must have been read in
  // full.
  Colour at(int x, int y) const {
    // Pixel (100, 70) is number 70 * 640 + 100 = 44900, so its blue byte is at 18 + 44900 * 4 =
    // 179618.
    size_t i = 18 + (size_t(y) * 640 + x) * 4;
    // The casts matter where char is signed: a full channel, 0xFF, would otherwise come out as -1.
    return {uint8_t(bytes[i + 2]), uint8_t(bytes[i + 1]), uint8_t(bytes[i])};
  }
};

// Every call writes the same frame.tga, but the returned Frame owns its bytes, so two frames can
// be held and compared. The checks are EXPECT because gtest's ASSERT macros only work in functions
// returning void; a failed render is recorded and the test goes on.
Frame render(const std::string &design, float frame, const std::string &options = "") {
  ToolRun r = run("render " + design + " " + std::to_string(frame) + " frame.tga " + options);
  EXPECT_EQ(r.status, 0) << r.err;
  // A render that succeeds must also be silent: a warning on the error stream fails the test even
  // with status 0.
  EXPECT_TRUE(r.err.empty()) << r.err;
  return {readText("frame.tga")};
}

// The tolerance holds for each channel by itself, and 0 asks for the exact colour. A mismatch does
// not stop the test, so the remaining pixels are still reported.
void expectColour(const Frame &f, int x, int y, Colour c, int tolerance) {
  Colour p = f.at(x, y);
  EXPECT_TRUE(std::abs(p.r - c.r) <= tolerance && std::abs(p.g - c.g) <= tolerance && std::abs(p.b - c.b) <= tolerance)
      << "pixel (" << x << ", " << y << ") is " << p.r << ", " << p.g << ", " << p.b << "; expected " << c.r << ", "
      << c.g << ", " << c.b;
}

// An 8 x 8 TGA, top half green, bottom half blue, stored bottom row first.
void writeHalves(const std::string &path) {
  // The header starts as zeros and only the fields that differ are set: type 2 is uncompressed
  // true colour, then the low bytes of width and height, then 24 bits per pixel. The descriptor
  // byte stays 0, which puts the origin at the bottom left.
  std::string tga(18, '\0');
  tga[2] = 2;
  tga[12] = 8;
  tga[14] = 8;
  tga[16] = 24;
  // Pixels are B, G, R, so ff 00 00 is blue, and rows 0 to 3 are the lower half of the picture.
  // The explicit length 3 is needed because the literals contain zero bytes, at which a plain
  // conversion to std::string would stop.
  for (int row = 0; row < 8; row++)  // bottom row first
    for (int x = 0; x < 8; x++) tga += row < 4 ? std::string("\xff\x00\x00", 3) : std::string("\x00\xff\x00", 3);
  writeText(path, tga);
}

// The steps depend on each other, as info and render read the file that build wrote; the ASSERTs
// end the test where going on would only repeat the first failure.
TEST(DesignTool, TheReadmeExampleBuildsListsAndRenders) {
  std::string example = readmeExample();
  ASSERT_FALSE(example.empty());
  writeText("example.json", example);
  ToolRun built = run("build example.json example.dzn");
  ASSERT_EQ(built.status, 0) << built.err;
  // rfind with position 0 can only match at the very start, so this tests for a prefix.
  EXPECT_EQ(built.out.rfind("example.dzn: ", 0), 0u) << built.out;

  ToolRun info = run("info example.dzn");
  ASSERT_EQ(info.status, 0) << info.err;
  // Entries that end in a newline must match up to the end of their line; the others leave room
  // for further details behind them. The order of the lines is not checked.
  for (const char *line : {"bitmaps: 2\n", "bitmap 1: palette, 8 x 8", "bitmap 2: 32-bit, 4 x 4", "shapes: 2\n",
                           "shape 10: bitmap 1, bounds (0, 0) to (100, 50), 5 points",
                           "movie 0 (main): 50 frames, layers 1 2\n", "movie 20: 25 frames, layers 0\n"})
    EXPECT_NE(info.out.find(line), std::string::npos) << line << " in\n" << info.out;

  // Frame 0: the panel at (20, 20) units, the square's sprite at (200, 150) unturned.
  Frame first = render("example.dzn", 0);
  // One unit is 1.6 pixels. The panel of 100 x 50 units at (20, 20) covers pixels 32 to 192 across
  // and 32 to 112 down, so (100, 70) lies well inside.
  expectColour(first, 100, 70, {255, 128, 0}, 3);
  expectColour(first, 320, 240, {0, 96, 255}, 3);
  // Empty background has to be exactly black, hence tolerance 0.
  expectColour(first, 500, 400, {0, 0, 0}, 0);
  // Frame 25: the panel halfway along its eased path, at (150, 125) units, under the square,
  // whose colours are drawn premultiplied: blue plus the panel's orange times 1 - 160 / 255.
  Frame middle = render("example.dzn", 25);
  // At (150, 125) units the panel covers pixels 240 to 400 across and 200 to 280 down: this point
  // lies on it beside the square, the next one just below it, and the third where it was at frame
  // 0.
  expectColour(middle, 260, 240, {255, 128, 0}, 3);
  expectColour(middle, 380, 300, {0, 0, 0}, 0);
  expectColour(middle, 100, 70, {0, 0, 0}, 0);
  // The factor is 95 / 255, about 0.373: red is 0 + 255 * 0.373 = 95, green 96 + 128 * 0.373 =
  // 144, and blue stays at 255.
  expectColour(middle, 320, 240, {95, 144, 255}, 3);
}

// One design, the frame to render and the colours expected at some pixels of it.
struct Case {
  const char *name;
  // Null means that the text is in the descriptions array at the same index.
  const char *description;
  float frame;
  std::vector<std::pair<std::array<int, 2>, Colour>> pixels;
  // Allowed difference for each channel; the case that compares the encodings raises it to 6, as
  // JPEG and 16-bit pixels do not keep colours exactly.
  int tolerance = 3;
};

const std::string white = R"({"id": 1, "color": [255, 255, 255, 255], "size": [8, 8]})";
// design() puts this bitmap into every description, used or not, so halves.tga has to be in the
// working directory before any of them is built.
const std::string halves = R"({"id": 2, "picture": "halves.tga"})";

// Shape 1: 50 x 50 units from the origin, filled with bitmap 1; shape 2: 50 x 50 units round the
// origin, filled with bitmap 2; shape 3: 20 x 20 units, bitmap 1.
std::string design(const std::string &movies) {
  // The argument is the inside of the movies array: one object, or several separated by commas, of
  // which the first is the main movie.
  return "{\"bitmaps\": [" + white + ", " + halves + R"(], "shapes": [{"id": 1, "bitmap": 1, "rect": [0, 0, 50, 50]},
                                         {"id": 2, "bitmap": 2, "rect": [-25, -25, 50, 50]},
                                         {"id": 3, "bitmap": 1, "rect": [0, 0, 20, 20]}], "movies": [)" +
         movies + "]}";
}


TEST(DesignTool, HandWrittenDesignsRenderToThePixelsTheyDescribe) {
  writeHalves("halves.tga");
  // Points are in pixels, positions in units of 1.6 pixels. The turned picture is centred on pixel
  // (160, 160) and reaches 40 pixels each way, so x 179 and 141 lie on either side of the middle.
  // In the sprite case the inner offset of 10 is doubled: the shape covers 220 to 260 units,
  // pixels 352 to 416, which holds 384 but not 330.
  const Case cases[] = {
      {"placed at (100, 100)",
       R"({"bitmaps": [{"id": 1, "color": [255, 0, 0, 255], "size": [8, 8]}],
           "shapes": [{"id": 1, "bitmap": 1, "rect": [0, 0, 50, 50]}],
           "movies": [{"frames": [{"place": {"depth": 3, "shape": 1, "x": 100, "y": 100}}]}]})",
       0,
       {{{200, 200}, {255, 0, 0}}, {{150, 150}, {0, 0, 0}}, {{250, 250}, {0, 0, 0}}}},
      {"a picture turned clockwise by 90 degrees: its top half on the right",
       nullptr, 0,
       {{{179, 160}, {0, 255, 0}}, {{141, 160}, {0, 0, 255}}}},
      {"tinted green", nullptr, 0, {{{200, 200}, {0, 255, 0}}}},
      {"a colour made of addends", nullptr, 0, {{{200, 200}, {0, 0, 255}}}},
      {"removed at frame 2: gone at frame 3", nullptr, 3, {{{200, 200}, {0, 0, 0}}}},
      {"removed at frame 2: there at frame 1", nullptr, 1, {{{200, 200}, {255, 255, 255}}}},
      {"tweened from x 0 to 200 over 20 frames: near 100 at frame 10", nullptr, 10,
       {{{189, 32}, {255, 255, 255}}, {{96, 32}, {0, 0, 0}}, {{260, 32}, {0, 0, 0}}}},
      {"a sprite scaled twice places its shape 10 units right", nullptr, 0,
       {{{384, 272}, {255, 255, 255}}, {{330, 272}, {0, 0, 0}}}},
      {"half alpha adds half the colour", nullptr, 0, {{{200, 200}, {128, 128, 128}}}},
      {"every encoding keeps the colour", nullptr, 0,
       {{{40, 40}, {200, 100, 40}}, {{200, 40}, {200, 100, 40}}, {{360, 40}, {200, 100, 40}}, {{520, 40}, {200, 100, 40}}},
       6},
  };
  // Matched to the cases by index, so both arrays must be kept in the same order. Entry 0 is not
  // read, since the first case carries its own text. The design with the removal stands twice
  // because two cases look at it, before and after frame 2.
  const std::string descriptions[] = {
      "",
      design(R"({"frames": [{"place": {"depth": 1, "shape": 2, "x": 100, "y": 100, "rotate": 90}}]})"),
      design(R"({"frames": [{"place": {"depth": 1, "shape": 1, "x": 100, "y": 100, "color": [0, 1, 0, 1]}}]})"),
      design(R"({"frames": [{"place": {"depth": 1, "shape": 1, "x": 100, "y": 100,
                                              "color": [0, 0, 0, 1], "colorAdd": [0, 0, 255, 0]}}]})"),
      design(R"({"length": 5, "frames": [{"place": {"depth": 1, "shape": 1, "x": 100, "y": 100}}, null,
                                                {"remove": 1}]})"),
      design(R"({"length": 5, "frames": [{"place": {"depth": 1, "shape": 1, "x": 100, "y": 100}}, null,
                                                {"remove": 1}]})"),
      design(R"({"frames": [{"place": {"depth": 1, "shape": 1, "y": 0}}],
                        "tweens": [{"depth": 1, "keys": [{"frame": 0, "x": 0}, {"frame": 20, "x": 200}]}]})"),
      design(R"({"frames": [{"place": {"depth": 1, "movie": 5, "x": 200, "y": 150, "scale": 2}}]},
                       {"id": 5, "frames": [{"place": {"depth": 0, "shape": 3, "x": 10}}]})"),
      design(R"({"frames": [{"place": {"depth": 1, "shape": 1, "x": 100, "y": 100, "color": [1, 1, 1, 0.5]}}]})"),
      R"({"bitmaps": [{"id": 1, "color": [200, 100, 40, 255], "size": [8, 8], "encoding": "palette"},
                      {"id": 2, "color": [200, 100, 40, 255], "size": [8, 8], "encoding": "16-bit"},
                      {"id": 3, "color": [200, 100, 40, 255], "size": [8, 8], "encoding": "32-bit"},
                      {"id": 4, "color": [200, 100, 40, 255], "size": [16, 16], "encoding": "jpeg"}],
          "shapes": [{"id": 1, "bitmap": 1, "rect": [0, 0, 50, 50]}, {"id": 2, "bitmap": 2, "rect": [100, 0, 50, 50]},
                     {"id": 3, "bitmap": 3, "rect": [200, 0, 50, 50]}, {"id": 4, "bitmap": 4, "rect": [300, 0, 50, 50]}],
          "movies": [{"frames": [{"place": [{"depth": 1, "shape": 1}, {"depth": 2, "shape": 2},
                                            {"depth": 3, "shape": 3}, {"depth": 4, "shape": 4}]}]}]})",
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case &c = cases[i];
    // Adds the case's name to failures reported from inside render() and expectColour(), whose own
    // lines are the same for every case.
    SCOPED_TRACE(c.name);
    writeText("case.json", c.description ? c.description : descriptions[i]);
    ToolRun built = run("build case.json case.dzn");
    ASSERT_EQ(built.status, 0) << built.err;
    Frame f = render("case.dzn", c.frame);
    for (const auto &[at, colour] : c.pixels) expectColour(f, at[0], at[1], colour, c.tolerance);
  }
}

// Two kinds of failure are kept apart by status: 1 when the contents of a file are at fault, 2
// when the command line is.
TEST(DesignTool, BadDescriptionsAndUsageAreReportedInOneLine) {
  struct Bad {
    const char *description;
    // Text that must occur somewhere in the error line. The indexes in its path count from 0, so
    // frames[14] is the entry after fourteen nulls.
    const char *message;
  };
  const Bad bad[] = {
      {R"({"shapes": [{"id": 1, "rect": [0, 0, 1, 1]}], "movies": [{}, {"id": 2},
          {"id": 3, "frames": [null, null, null, null, null, null, null, null, null, null, null, null, null, null,
                               {"place": {"depth": 120, "shape": 1}}]}]})",
       "movies[2].frames[14].place.depth: 120 is outside 0 to 99"},
      {R"({"movies": [{"frames": [{"place": {"depth": 1, "shape": 9}}]}]})",
       "movies[0].frames[0].place.shape: no shape has identifier 9"},
      {R"({"bitmaps": [{"id": 1, "picture": "absent.tga"}], "movies": [{}]})", "bitmaps[0].picture: cannot read"},
      {R"({"movies": [{"frames": [{"move": {"depth": 4, "x": 1}}]}]})",
       "movies[0].frames[0].move.depth: layer 4 holds nothing to move"},
      {R"({"movies": [{"tweens": [{"depth": 1, "keys": [{"frame": 3}, {"frame": 2}]}]}]})",
       "movies[0].tweens[0].keys[1].frame: 2 is not after the key before"},
      {R"({"movies": [{"frames": [{"place": {"depth": 1, "movie": 2}}]}, {"id": 2, "frames": [{"place": {"depth": 1, "movie": 3}}]},
                      {"id": 3, "frames": [{"place": {"depth": 1, "movie": 2}}]}]})",
       "movies[1].frames[0].place.movie: movie 3 would contain itself"},
      {R"({"movies": [], "colour": 1})", "colour: unknown member"},
      // A control character of the description is written as an escape, which keeps the line one.
      {R"({"movies": [{"fr\names": 1}]})", "movies[0].fr\\u000aames: unknown member"},
      {"{\"movies\": [", "not JSON"},
  };
  for (const Bad &b : bad) {
    writeText("bad.json", b.description);
    ToolRun r = run("build bad.json bad.dzn");
    EXPECT_EQ(r.status, 1) << b.message;
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
    // Exactly one newline means one complete line, neither cut off nor followed by more.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(run("").status, 2);
  EXPECT_EQ(run("build only-one.json").status, 2);
  EXPECT_EQ(run("info --unknown x.dzn").status, 2);
  // Help that was asked for is a success and goes to the standard output, unlike a usage error.
  ToolRun help = run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: glarn-dzn build"), std::string::npos);
  // Options stand before or after the operands.
  writeText("example.json", readmeExample());
  // Both renders below need this file. It is built here again, so that the test does not depend on
  // another one having run before it.
  ASSERT_EQ(run("build example.json example.dzn").status, 0);
  EXPECT_EQ(run("--rate 50 render example.dzn 0 frame.tga").status, 0);
  EXPECT_EQ(run("render example.dzn 0 frame.tga --rate 50").status, 0);
  writeText("junk.dzn", "JUNK and more");
  ToolRun damaged = run("info junk.dzn");
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.err.find("not a DZN file!"), std::string::npos) << damaged.err;
}

// A description of n movies, each placing the next one as a sprite on each of `layers` layers
// (from layer 0), the last one placing a shape.
std::string nestedMovies(int n, int layers) {
  // Movie m places movie m + 2, and all but the first carry the identifier m + 1. With n = 2 and
  // one layer, main places movie 2, movie 2 places movie 3 and movie 3 places the shape, n + 1
  // movies in all. n must be at least 1, or the list would begin with a comma; layers may be at
  // most 100, as depths end at 99.
  std::string movies;
  for (int m = 0; m < n; m++) {
    std::string places;
    for (int l = 0; l < layers; l++)
      places += std::string(l ? ", " : "") + "{\"depth\": " + std::to_string(l) + ", \"movie\": " + std::to_string(m + 2) + "}";
    movies += (m ? ", {\"id\": " + std::to_string(m + 1) + ", " : "{") + "\"frames\": [{\"place\": [" + places + "]}]}";
  }
  movies += ", {\"id\": " + std::to_string(n + 1) + R"(, "frames": [{"place": {"depth": 0, "shape": 1}}]})";
  return R"({"shapes": [{"id": 1, "rect": [0, 0, 1, 1]}], "movies": [)" + movies + "]}";
}

// Main places 7 movies, each of which places 100 movies of its own, each placing 100 shapes:
// every movie is shown once, and a frame draws 70,707 shapes and sprites.
std::string wideDesign() {
  std::string movies = R"({"frames": [{"place": [)";
  for (int b = 0; b < 7; b++) movies += std::string(b ? ", " : "") + "{\"depth\": " + std::to_string(b) + ", \"movie\": " + std::to_string(1000 + b) + "}";
  movies += "]}]}";
  // Writes a movie that fills all 100 depths. A nonzero first gives consecutive identifiers, first
  // to first + 99; 0 makes every layer refer to identifier 1, the only shape.
  auto placing = [](int id, int first, const char *kind) {
    std::string m = ", {\"id\": " + std::to_string(id) + ", \"frames\": [{\"place\": [";
    for (int l = 0; l < 100; l++)
      m += std::string(l ? ", " : "") + "{\"depth\": " + std::to_string(l) + ", \"" + kind + "\": " + std::to_string(first ? first + l : 1) + "}";
    return m + "]}]}";
  };
  // Each of the 7 gets its own hundred, 2000 to 2099 for the first and 2600 to 2699 for the last.
  // As no movie is placed twice, the design can only be refused for its count: 7 + 700 + 70,000,
  // more than 65536.
  for (int b = 0; b < 7; b++) movies += placing(1000 + b, 2000 + 100 * b, "movie");
  for (int a = 0; a < 700; a++) movies += placing(2000 + a, 0, "shape");
  return R"({"shapes": [{"id": 1, "rect": [0, 0, 1, 1]}], "movies": [)" + movies + "]}";
}

// The example plug-in's plasma, which moves as frames are presented, on a 200 x 200 unit shape in
// the middle; an effect the plug-in does not have is a failed preview.
TEST(DesignTool, RenderShowsTheEffectsOfThePlugIn) {
  // The effect is chosen by the sprite's name, such as effect(plasma), and movie 2 holds the shape
  // it appears on. The raw strings need the delimiter d because the text itself contains a
  // parenthesis followed by a quote, which would end a plain one.
  auto effectDesign = [](const std::string &effect) {
    return R"d({"shapes": [{"id": 1, "rect": [100, 50, 200, 200], "bitmapSize": [256, 256]}],
                "movies": [{"length": 100, "frames": [{"place": {"depth": 1, "movie": 2, "name": "effect()d" +
           effect + R"d()"}}]}, {"id": 2, "frames": [{"place": {"depth": 0, "shape": 1}}]}]})d";
  };
  writeText("effect.json", effectDesign("plasma"));
  ASSERT_EQ(run("build effect.json effect.dzn").status, 0);
  Frame early = render("effect.dzn", 0), later = render("effect.dzn", 50);
  int lit = 0, moved = 0;
  // The shape covers pixels 160 to 480 across and 80 to 400 down. The grid of 30 x 30 points stays
  // at least 10 pixels inside, so its edges cannot disturb the counts.
  for (int y = 90; y < 390; y += 10)
    for (int x = 170; x < 470; x += 10) {
      Colour a = early.at(x, y), b = later.at(x, y);
      // The comparison adds 1 or 0. A point counts as lit, and below as moved, when its three
      // channels together exceed 30, so small differences are ignored.
      lit += a.r + a.g + a.b > 30;
      moved += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 30;
    }
  // Only two thirds must be lit and one third must have moved, which leaves room for dark and
  // slowly changing parts of the plasma.
  EXPECT_GT(lit, 600) << "of 900 points in the effect";
  EXPECT_GT(moved, 300) << "of 900 points in the effect";
  expectColour(early, 20, 20, {0, 0, 0}, 0);

  writeText("absent.json", effectDesign("absent"));
  // The build accepts a name that no effect has; it is only looked up when the design is rendered.
  ASSERT_EQ(run("build absent.json absent.dzn").status, 0);
  // Called through run(), since render() would count the expected failure as an error.
  ToolRun absent = run("render absent.dzn 0 frame.tga");
  EXPECT_EQ(absent.status, 1);
  EXPECT_EQ(absent.err, "glarn-dzn: unexpected error! effect \"absent\" not found!\n");
}

// The inputs are large or nested enough to strain the tool itself, yet each must end in an
// ordinary error. The 1 with 400 zeros is beyond the range of a double, which the JSON library
// reports. Of the three movies of a million frames, the message names the third, so the first two
// still fit. In the last case movie 4 is reached by way of movies 2 and 3, so sharing has to be
// found through nested sprites, too.
TEST(DesignTool, DescriptionsThatThePlayerCannotPlayAreRefusedInOneLine) {
  // Strings and not pointers, as several descriptions are put together when the test runs.
  const struct {
    std::string description, message;
  } refused[] = {
      {R"({"movies": [{"length": 1)" + std::string(400, '0') + "}]}", "not JSON: [json.exception.out_of_range.406]"},
      {"{\"movies\": " + std::string(200000, '[') + std::string(200000, ']') + "}",
       "movies[0]: [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[... is not an object"},
      // A tween over a million frames: a command at every frame.
      {R"({"shapes": [{"id": 1, "rect": [0, 0, 1, 1]}], "movies": [{"frames": [{"place": {"depth": 0, "shape": 1}}],
          "tweens": [{"depth": 0, "keys": [{"frame": 0, "x": 0}, {"frame": 999999, "x": 1}]}]}]})",
       "movies[0].tweens[0].keys[0]: the design would take more than 16777216 bytes, the player's temporary area"},
      {R"({"movies": [{"length": 1000000}, {"id": 2, "length": 1000000}, {"id": 3, "length": 1000000}]})",
       "movies[2]: the design would take more than 16777216 bytes"},
      // Each movie doubles what the one before draws: 2^30 shapes in a frame, from 2 KB.
      {nestedMovies(30, 2), "movies[0]: a frame would draw more than 65536 shapes and sprites"},
      {wideDesign(), "movies[0]: a frame would draw more than 65536 shapes and sprites"},
      // One movie, shown by two sprites, whose traces would overwrite each other in its layers.
      {R"({"shapes": [{"id": 1, "rect": [0, 0, 1, 1]}],
          "movies": [{"frames": [{"place": [{"depth": 1, "movie": 2}, {"depth": 2, "movie": 2, "x": 10}]}]},
                     {"id": 2, "frames": [{"place": {"depth": 0, "shape": 1}}]}]})",
       "movies[0].frames[0].place[1].movie: movie 2 is shown by two sprites at once"},
      {R"({"shapes": [{"id": 1, "rect": [0, 0, 1, 1]}],
          "movies": [{"frames": [{"place": [{"depth": 1, "movie": 2}, {"depth": 2, "movie": 3}]}]},
                     {"id": 2, "frames": [{"place": {"depth": 0, "movie": 4}}]},
                     {"id": 3, "frames": [{"place": {"depth": 5, "movie": 4}}]},
                     {"id": 4, "frames": [{"place": {"depth": 0, "shape": 1}}]}]})",
       "place.movie: movie 4 is shown by two sprites at once"},
  };
  for (const auto &r : refused) {
    SCOPED_TRACE(r.message);
    writeText("refused.json", r.description);
    ToolRun built = run("build refused.json refused.dzn");
    EXPECT_EQ(built.status, 1);
    // The output is cut to 300 characters in the failure message, as it might quote a very long
    // input.
    EXPECT_NE(built.err.find(r.message), std::string::npos) << built.err.substr(0, 300);
    EXPECT_EQ(std::count(built.err.begin(), built.err.end(), '\n'), 1) << built.err.substr(0, 300);
  }
}

TEST(DesignTool, LongChainsOfSpritesAndMoviesPlacedAgainBuild) {
  // 20,001 movies nested in each other; each is checked once, not once for every sprite.
  writeText("chain.json", nestedMovies(20000, 1));
  ToolRun chain = run("build chain.json chain.dzn");
  EXPECT_EQ(chain.status, 0) << chain.err;
  ToolRun listed = run("info chain.dzn");
  EXPECT_NE(listed.out.find("movies: 20001\n"), std::string::npos) << listed.err;
  // A movie placed again on the layer it was removed from is shown by one sprite at a time.
  writeText("again.json", R"({"shapes": [{"id": 1, "bitmap": 1, "rect": [0, 0, 50, 50]}],
      "bitmaps": [{"id": 1, "color": [255, 0, 0, 255], "size": [8, 8]}],
      "movies": [{"frames": [{"place": {"depth": 1, "movie": 2}}, null, {"remove": 1}, null,
                             {"place": {"depth": 1, "movie": 2, "x": 100, "y": 100}}]},
                 {"id": 2, "frames": [{"place": {"depth": 0, "shape": 1}}]}]})");
  // The sprite is placed at frame 0, removed at frame 2 and placed again at frame 4, all on layer
  // 1, so its two lifetimes do not overlap.
  ToolRun again = run("build again.json again.dzn");
  ASSERT_EQ(again.status, 0) << again.err;
  // Rendered after the second placement: the shape now covers pixels 160 to 240, and nothing may
  // be left at the origin, where it stood first.
  Frame f = render("again.dzn", 5);
  expectColour(f, 200, 200, {255, 0, 0}, 3);
  expectColour(f, 40, 40, {0, 0, 0}, 0);
}

// Under a limit on the address space, below the region or below the room the system leaves
// beside it, the tool fails as tools do: one line, status 1.
TEST(DesignTool, WithoutTheAddressSpaceItNeedsTheToolFailsInOneLine) {
  writeText("example.json", readmeExample());
  ASSERT_EQ(run("build example.json example.dzn").status, 0);
  // ulimit -v counts in units of 1024 bytes, so these are about 2.9, 4.2 and 4.8 GiB.
  for (const char *limit : {"3000000", "4400000", "5000000"}) {
    // The limit is set in the shell that std::system starts and is inherited by the tool, while
    // the test process keeps its own. run() cannot be used, as it puts the tool first in the
    // command.
    std::string command = "ulimit -v " + std::string(limit) + "; " + tool + " info example.dzn >tool.out 2>tool.err";
    int raw = std::system(command.c_str());
    std::string err = readText("tool.err");
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1) << limit << ": " << err;
    // Only the start of the line is compared; the amounts that follow are left open.
    EXPECT_EQ(err.rfind("glarn-dzn: Not enough address space: the system needs ", 0), 0u) << limit << ": " << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << limit << ": " << err;
  }
}

}  // namespace
