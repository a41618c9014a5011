// The program entry: start-up, the display mode, loading, the soundtrack and the scenes, then
// shutdown. The show plays full screen; the one option a viewer may give plays it in a window.
#include <cstdio>
#include <cstring>

#include "core/memsys.h"
#include "core/system.h"
#include "core/video.h"
#include "platform/platform.h"
#include "show/scenes.h"
#include "show/timeline.h"
#include "sound/ssab.h"
#include "sound/vorbis.h"

static uint8_t fileArgument[16];

static const char usage[] =
    "Usage: vortax [--window] [--renderer opengl|d3d8]\n"
    "Plays the show _vORTAX full screen; Escape or closing the window ends it.\n"
    "  --window  play it in a 640 x 480 window\n"
    "  --renderer opengl|d3d8  draw with the OpenGL renderer (the default) or the Direct3D 8 one\n"
    "  --help    show this text\n";

// The colour depth of the display mode, which chooses the renderer: 32 OpenGL, 16 Direct3D 8.
static int colourDepth = 32;

// 1 for full screen, 0 for a window; -1 after --help, -2 on bad usage.
static int parseArguments(int argc, char **argv) {
  int fullscreen = 1;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--window") == 0) {
      fullscreen = 0;
    } else if (std::strcmp(argv[i], "--renderer") == 0) {
      const char *name = i + 1 < argc ? argv[++i] : "";
      if (std::strcmp(name, "opengl") != 0 && std::strcmp(name, "d3d8") != 0) {
        std::fprintf(stderr, "vortax: --renderer takes opengl or d3d8 (try 'vortax --help')\n");
        return -2;
      }
      colourDepth = std::strcmp(name, "d3d8") == 0 ? 16 : 32;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(usage, stdout);
      return -1;
    } else {
      std::fprintf(stderr, "vortax: unknown argument '%s' (try 'vortax --help')\n", argv[i]);
      return -2;
    }
  }
  return fullscreen;
}

int main(int argc, char **argv) {
  const int fullscreen = parseArguments(argc, argv);
  if (fullscreen == -1) return 0;
  if (fullscreen == -2) return 2;

  initParamst params{20000000, 20000000, fileArgument};
  Interfaces *system = initSystem(&params);
  system->video->setMode(640, 480, colourDepth, fullscreen, colourDepth);
  system->video->setCaption("_vORTAX");

  main_initLoading();
  main_initScenes();
  main_freeLoading();
  system->tmem->free();
  plat_sleep(1000);

  vorbis_streamt *stream = system->vorbis->initStream("mirovanet.ogg");
  soundStream = system->ssab->startStream(stream);
  main_playScenes();
  system->ssab->stopStream(soundStream);
  system->vorbis->closeStream(stream);
  freeSystem();
  return 0;
}
