// The effects manager with the plug-in file beside the test's executable, as it lies beside the
// show: none, a file that is not a module, a module without the entry, and the example plug-in,
// whose plasma is drawn on the display and changes from frame to frame of the show, and is left
// alone by the loading screen's frames.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "media/effect.h"
#include "platform/platform.h"
#include "show/timeline.h"
#include "tests/render/frame.h"

namespace {

namespace fs = std::filesystem;

fs::path besideExecutable() { return fs::path(plat_executablePath()).parent_path() / EFFECT_PLUGIN; }

// Puts `source` where the effects manager looks for its plug-in; an empty path just clears the
// place. The old file goes first because copy_file refuses to overwrite by default.
void place(const fs::path &source) {
  fs::remove(besideExecutable());
  if (!source.empty()) fs::copy_file(source, besideExecutable());
}

// Looks the table up at each call, so it follows the assignment to interfaces.effect at the start
// of each test.
const EffectInterface &effects() { return *interfaces.effect; }

TEST(Effects, WithoutAUsablePluginTheShowGoesOnWithoutEffects) {
  frame::open();
  interfaces.effect = effect_getInterface();
  fs::path notModule = fs::path(plat_executablePath()).parent_path() / "not-a-module.txt";
  std::FILE *f = std::fopen(notModule.c_str(), "w");
  std::fputs("effects, surely\n", f);
  std::fclose(f);
  struct Case {
    const char *what;
    fs::path file;
    // Empty means that no box may appear: a missing plug-in is a normal state, while an unusable
    // one is reported.
    std::string message;
  } cases[] = {
      {"no plug-in", {}, ""},
      {"not a loadable module", notModule, "cannot be loaded as a module (" + besideExecutable().string() + ": "},
      {"no entry", GLARN_NO_ENTRY_MODULE, "has no entry \"queryEffects\"; the show goes on without effects"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    place(c.file);
    frame::boxes.clear();
    effects().init();
    if (!c.message.empty()) {
      EXPECT_NE(frame::boxes.find("unexpected error!: effects: " + besideExecutable().string()), std::string::npos)
          << frame::boxes;
      EXPECT_NE(frame::boxes.find(c.message), std::string::npos) << frame::boxes;
    } else {
      EXPECT_EQ(frame::boxes, "");
    }
    EXPECT_EQ(effects().get("plasma"), nullptr);
    // Each round frees what it initialised before the next case replaces the file.
    effects().free();
  }
  place({});
}

TEST(Effects, NamesAreFoundInListOrderAndExactly) {
  frame::open();
  interfaces.effect = effect_getInterface();
  place(GLARN_LISTED_EFFECTS_MODULE);
  frame::boxes.clear();
  effects().init();
  ASSERT_NE(effects().get("plasma"), nullptr);
  // The width serves as a mark for the entry that was found: 1 for the expected "plasma", 3 for
  // "glow".
  EXPECT_EQ(effects().get("plasma")->width, 1);
  ASSERT_NE(effects().get("glow"), nullptr);
  EXPECT_EQ(effects().get("glow")->width, 3);
  // A difference in case, a mere prefix and an empty name must each find nothing.
  EXPECT_EQ(effects().get("Glow"), nullptr);
  EXPECT_EQ(effects().get("glo"), nullptr);
  EXPECT_EQ(effects().get(""), nullptr);
  EXPECT_EQ(frame::boxes, "");
  effects().free();
  EXPECT_EQ(effects().get("glow"), nullptr);
  place({});
}

// The plasma's texture as drawn on a full-frame quad: the frame's pixels.
std::vector<uint32_t> drawn(const effectt *effect) {
  // Clearing first keeps pixels of an earlier drawing out of the comparison.
  frame::clear();
  quadt quad{{{0, 0, 0}, {640, 0, 0}, {640, 480, 0}, {0, 480, 0}},
             {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
             effect->texture,
             {1, 1, 1, -1}};
  frame::k3d()->renderQuad(&quad);
  std::vector<uint32_t> pixels(frame::W * frame::H);
  frame::k3d()->GetBuffer(0, 0, frame::W, frame::H, pixels.data());
  return pixels;
}

TEST(Effects, ExamplePluginRedrawsItsPlasmaEveryFrameOfTheShow) {
  frame::open();
  interfaces.effect = effect_getInterface();
  place(GLARN_EXAMPLE_PLUGIN);
  frame::boxes.clear();
  effects().init();
  EXPECT_EQ(frame::boxes, "");
  EXPECT_EQ(effects().get("Plasma"), nullptr);
  effectt *plasma = effects().get("plasma");
  ASSERT_NE(plasma, nullptr);
  EXPECT_EQ(plasma->width, 256);
  EXPECT_EQ(plasma->height, 256);
  (*plasma->start)();
  // The texture is checked only after `start` has run, and it has to exist before drawn() can use
  // it.
  ASSERT_NE(plasma->texture, 0u);

  std::vector<uint32_t> previous = drawn(plasma);
  for (int i = 1; i <= 5; i++) {
    // The show's clock moves on before each frame, 0.04 s at a time, so the plasma has a new
    // moment to draw.
    interfaces.time = float(i) * 0.04f;
    interfaces.video->showFrame();
    std::vector<uint32_t> now = drawn(plasma);
    int lit = 0, changed = 0;
    std::set<uint32_t> colours;
    for (size_t k = 0; k < now.size(); k++) {
      // The mask drops the top byte, so a pixel counts as lit only if it has some colour.
      lit += (now[k] & 0xFFFFFF) != 0;
      changed += now[k] != previous[k];
      colours.insert(now[k] & 0xFFFFFF);
    }
    // Taken together, no pixel may stay black, more than half must differ from the frame before,
    // and over 100 colours must occur, which rules out a flat or partly filled texture.
    EXPECT_EQ(lit, frame::W * frame::H) << "frame " << i;
    EXPECT_GT(changed, frame::W * frame::H / 2) << "frame " << i;
    EXPECT_GT(colours.size(), 100u) << "frame " << i;
    previous = now;
  }

  // While the show loads, an upload presents one loading frame, which leaves the plasma as it is.
  const KplashInterface *player = interfaces.kplash;
  // A table with every entry zero stands in for the player while loading. It is static because
  // interfaces.kplash keeps its address.
  static const KplashInterface noDesigns{};
  interfaces.kplash = &noDesigns;
  main_initLoading();
  imaget *white = frame::solid(frame::rgba(255, 255, 255));
  unsigned before = plat_framesPresented(interfaces.video->getHWND());
  frame::k3d()->AddTexture(white, 0);
  // Exactly one more frame shows that the upload did present something; otherwise the unchanged
  // plasma on the next line would prove nothing.
  EXPECT_EQ(plat_framesPresented(interfaces.video->getHWND()), before + 1);
  EXPECT_EQ(drawn(plasma), previous);
  main_freeLoading();
  // The real player returns before the show's next frame is drawn.
  interfaces.kplash = player;
  // The last frame of the show was at 0.2 s, so a redraw at 1 s must look different, which proves
  // that effects resume after loading.
  interfaces.time = 1;
  interfaces.video->showFrame();
  EXPECT_NE(drawn(plasma), previous);
  EXPECT_EQ(frame::boxes, "");
  // Removes the plug-in so that it is not left beside the executable for later runs.
  place({});
}

}  // namespace
