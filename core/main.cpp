// The program entry: start-up, the display mode, loading, the soundtrack and the scenes, then
// shutdown. The show plays full screen; its options play it in a window, let the viewer choose in
// the start menu first, or record it to a video file.
#include <cstdio>
#include <cstring>

#include "capture/capture.h"
#include "core/memsys.h"
#include "core/system.h"
#include "core/video.h"
#include "menu/menu.h"
#include "platform/platform.h"
#include "show/scenes.h"
#include "show/timeline.h"
#include "sound/ssab.h"
#include "sound/vorbis.h"

static uint8_t fileArgument[16];
static bool startMenu = false;  // --menu: the viewer chooses the mode in the start menu

static const char usage[] =
    "Usage: vortax [--window] [--menu] [--renderer opengl|d3d8]\n"
    "       vortax --capture OUT.mp4|OUT.mkv [--fps N] [--scale K] [--lossless] [--from SECONDS]\n"
    "              [--to SECONDS] [--quality CRF]\n"
    "Plays the show _vORTAX full screen; Escape or closing the window ends it.\n"
    "  --window  play it in a 640 x 480 window\n"
    "  --menu    choose full screen or window, start or exit, in the start menu first\n"
    "  --renderer opengl|d3d8  draw with the OpenGL renderer (the default) or the Direct3D 8 one\n"
    "  --help    show this text\n"
    "Or records it, frame by frame and with its soundtrack, to a video file, offscreen, with no\n"
    "display or sound device needed; Ctrl-C ends the recording with the file playable so far:\n"
    "  --capture OUT   H.264 and AAC in MP4 (.mp4), or H.264 and FLAC in Matroska (.mkv)\n"
    "  --fps N         frames a second (60)\n"
    "  --scale K       K times 640 x 480, scaled as the full screen scales it (1)\n"
    "  --lossless      FFV1 with RGB frames and FLAC, in Matroska\n"
    "  --from SECONDS  start at this show time, the soundtrack's position (at the loading screen)\n"
    "  --to SECONDS    end at this show time (at the show's end)\n"
    "  --quality CRF   H.264's constant rate factor, 0 to 51, lower is better (16)\n";

static CaptureOptions capture;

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
    } else if (std::strcmp(argv[i], "--menu") == 0) {
      startMenu = true;
    } else if (int taken = capture_parseOption(argc, argv, &i, &capture)) {
      if (taken < 0) return -2;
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
  if (capture.given) {
    if (int status = capture_begin(&capture)) return status;
    ssab_getInterface()->playSilently();
  }

  initParamst params{20000000, 20000000, fileArgument};
  Interfaces *system = initSystem(&params);
  if (capture.path && capture_prepare("mirovanet.ogg")) {
    freeSystem();
    return 1;
  }
  // The menu chooses the mode; the depth it writes (16) is not used: the renderer is the one the
  // command line chose. A capture has no window to choose for.
  menuSettingst mode{colourDepth, 640, 480, fullscreen};
  if (startMenu && !capture.path) menu_initMenu(&mode);
  system->video->setMode(mode.width, mode.height, colourDepth, mode.fullscreen, colourDepth);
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
