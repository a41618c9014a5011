// showframes RENDERER FOLDER: frames of the whole show drawn through one renderer (opengl or d3d8),
// as the show draws them: the show's data loaded by its eight initialisers, then each scene played
// by its own script at chosen scene times, the soundtrack clock standing at each time in turn (the
// first frame of a scene is drawn at 0). Each frame is written, before it is presented, as
// FOLDER/sceneN-T.tga (T in milliseconds).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/video.h"
#include "media/effect.h"
#include "render/k3d.h"
#include "show/scenes.h"
#include "show/timeline.h"
#include "sound/ssab.h"
#include "tests/content/datafolder.h"
#include "tools/cli/cli.h"

const cli::Tool cli::tool{"showframes", "usage: showframes opengl|d3d8 FOLDER\n"};

namespace {

struct Scene {
  int number;
  void (*play)();
  std::vector<float> times;
};
const Scene scenes[] = {{1, main_scene1, {0.5f, 19.0f, 30.0f}}, {2, main_scene2, {3.0f, 10.0f}},
                        {3, main_scene3, {1.0f, 2.0f}},         {4, main_scene4, {1.0f, 18.0f}},
                        {5, main_scene5, {4.0f, 5.0f}},         {7, main_scene7, {11.0f, 18.0f}},
                        {6, main_scene6, {4.0f}},               {8, main_scene8, {10.0f, 23.0f}}};

// The clock: the scene's start on the stream clock, then its start plus each time, then past its
// end.
const Scene *playing = nullptr;
size_t reading = 0;
float streamTime(ssab_streamt *) {
  const size_t i = reading++;
  const double at = i == 0 ? 0 : i <= playing->times.size() ? playing->times[i - 1] : 1000;
  return float(main_sceneStart() + at);
}

std::string folder;
VideoInterface video;
void (*present)();

void saveThenPresent() {
  if (playing) {
    std::vector<uint8_t> pixels(640 * 480 * 4);
    interfaces.k3d->GetBuffer(0, 0, 640, 480, pixels.data());
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    const std::string name = folder + "/scene" + std::to_string(playing->number) + "-" +
                             std::to_string(int(interfaces.time * 1000 + 0.5f)) + ".tga";
    if (!cli::writeTGA(name, 640, 480, 32, false, pixels)) std::exit(cli::failure("cannot write " + name));
  }
  present();
}

}  // namespace

int main(int argc, char **argv) {
  const cli::CommandLine line = cli::read(argc, argv, {});
  if (line.operands.size() != 2) return cli::usage();
  const int depth = line.operands[0] == "d3d8" ? 16 : line.operands[0] == "opengl" ? 32 : 0;
  if (!depth) return cli::usage("the renderer is opengl or d3d8");
  folder = line.operands[1];
  plat_setMessageBoxHook(cli::failOnFatal);
  openDataFolder();
  interfaces.video->initSystem();
  if (interfaces.video->setMode(640, 480, depth, 0, depth) != 0) return cli::failure("no display to draw on");
  interfaces.effect->init();
  for (int i = 0; i < 4; i++) interfaces.video->showFrame();
  main_initScenes();

  static SsabInterface clock = *interfaces.ssab;
  clock.getStreamTime = streamTime;
  interfaces.ssab = &clock;
  video = *interfaces.video;
  present = video.showFrame;
  video.showFrame = saveThenPresent;
  interfaces.video = &video;
  for (const Scene &scene : scenes) {
    playing = &scene;
    reading = 0;
    scene.play();
  }
  playing = nullptr;
  std::printf("%s: %zu scenes\n", folder.c_str(), std::size(scenes));
  return cli::boxes() ? 1 : 0;
}
