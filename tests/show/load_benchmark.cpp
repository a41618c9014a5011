// The show's loading without the show around it: the system brought up as the program entry
// does (in a window), then the eight scene initialisers with no loading screen, and the
// soundtrack opened with no pause before it and not played, through the recording tables. Prints
// the load line of showplay.h, in which the archive, pictures, designs, scenes, uploads and
// soundtrack are the loaders' own time on the show's files.
// Run it from a packed executable (it reads the archive appended to itself), on a display.
#include "core/memsys.h"
#include "core/system.h"
#include "core/video.h"
#include "show/scenes.h"
#include "sound/vorbis.h"
#include "tests/show/showplay.h"

static uint8_t fileArgument[16];

int main() {
  initParamst params{20000000, 20000000, fileArgument};
  Interfaces *system = initSystem(&params);
  system->video->setMode(640, 480, 32, 0, 32);
  main_initScenes();
  system->tmem->free();
  vorbis_streamt *stream = system->vorbis->initStream("mirovanet.ogg");
  showplay_printLoad();
  system->vorbis->closeStream(stream);
  freeSystem();
  return 0;
}
