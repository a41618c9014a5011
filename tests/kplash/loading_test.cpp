// The loading screen's design ("load.dzn") played by the movie player while a test show loads:
// one frame drawn and presented for every uploaded texture, the design moving on with the clock.
#include "platform/platform.h"
#include "show/timeline.h"
#include "tests/kplash/player.h"

using namespace player;

namespace {

// The left edge of the lit pixels of row y, or -1.
int litFrom(int y) {
  static uint8_t row[frame::W * 4];
  interfaces.k3d->GetBuffer(0, frame::H - 1 - y, frame::W, 1, row);
  for (int x = 0; x < frame::W; x++)
    if (row[4 * x] | row[4 * x + 1] | row[4 * x + 2]) return x;
  return -1;
}

TEST(LoadingScreen, AnimatesOneFramePerUploadedTextureWhileTheShowLoads) {
  start();
  // A bar that crosses the frame in 40 frames (2 s of loading at 20 frames per 700 ms).
  json d = whiteSquare();
  d["shapes"][0]["rect"] = {0, 0, 40, 300};
  d["movies"] = json::array({{{"frames", json::array({{{"place", {{"depth", 0}, {"shape", 1}}}}})},
                              {"tweens", json::array({{{"depth", 0},
                                                       {"keys", json::array({{{"frame", 0}, {"x", 0}},
                                                                             {{"frame", 40}, {"x", 360}}})}}})}}});
  files["load.dzn"] = compile(d);
  files["loadbar.dzn"] = compile({{"movies", json::array({{{"length", 1}}})}});  // a bar that shows nothing
  main_initLoading();
  PlatWindow *window = interfaces.video->getHWND();
  std::vector<int> edges;
  for (int i = 0; i < 6; i++) {
    plat_sleep(150);
    unsigned before = plat_framesPresented(window);
    imaget *texture = frame::picture(4, 4, [](int, int) { return frame::rgba(9, 9, 9); });
    interfaces.k3d->AddTexture(texture, 0);  // what the scene initialisers do for every picture
    EXPECT_EQ(plat_framesPresented(window), before + 1);
    edges.push_back(litFrom(240));
  }
  main_freeLoading();
  unsigned before = plat_framesPresented(window);
  interfaces.k3d->AddTexture(frame::picture(4, 4, [](int, int) { return frame::rgba(9, 9, 9); }), 0);
  EXPECT_EQ(plat_framesPresented(window), before);  // retired: uploads no longer draw

  // 150 ms between uploads move the bar by about 4.3 frames (62 pixels) each time.
  for (size_t i = 1; i < edges.size(); i++) {
    EXPECT_GT(edges[i], edges[i - 1] + 30) << i;
    EXPECT_LT(edges[i], edges[i - 1] + 100) << i;
  }
  EXPECT_GE(edges.front(), 0);
}

}  // namespace
