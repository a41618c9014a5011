// The program entry: start-up, the display mode, loading, the soundtrack and the scenes, then
// shutdown. Arguments are not read.
#include "core/memsys.h"
#include "core/system.h"
#include "core/video.h"
#include "platform/platform.h"
#include "show/timeline.h"
#include "sound/ssab.h"
#include "sound/vorbis.h"

static uint8_t fileArgument[16];

int main() {
  initParamst params{20000000, 20000000, fileArgument};
  Interfaces *system = initSystem(&params);
  system->video->setMode(640, 480, 32, 1, 32);
  system->video->setCaption("_vORTAX");

  main_initLoading();
  main_freeLoading();
  system->tmem->free();
  plat_sleep(1000);

  vorbis_streamt *stream = system->vorbis->initStream("mirovanet.ogg");
  soundStream = system->ssab->startStream(stream);
  system->ssab->stopStream(soundStream);
  system->vorbis->closeStream(stream);
  freeSystem();
  return 0;
}
