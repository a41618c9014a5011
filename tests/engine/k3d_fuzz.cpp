// K3D files of any content through the loader; what loads is set up and drawn as the show does,
// on a renderer that draws nothing. A file the loader rejects ends the load with the fatal box,
// which here returns to the next input instead of ending the process.
#include "tests/media/fuzzing.h"

#include <initializer_list>

#include "engine/engine.h"
#include "media/dv.h"
#include "render/k3d.h"

namespace {

struct Rejected {};
void rejectOnFatal(const char *title, const char *) {
  if (std::strcmp(title, "fatal error!") == 0) throw Rejected{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = false;
  if (!started) {
    started = true;
    fuzzing::start();
    interfaces.k3d = fuzzing::nullRenderer();
    interfaces.dv = dv_getInterface();
    plat_setMessageBoxHook(rejectOnFatal);
    // The scene's static allocations come from the bounded heap that every input empties.
    static MemInterface mem = *interfaces.mem;
    mem.malloc = fuzzing::boundedTempMalloc;
    interfaces.mem = &mem;
  }
  fuzzing::placeInput(data, size);
  try {
    scenet *scene = interfaces.engine->loadK3d("fuzz.k3d");
    fuzzing::inputSize = 0;  // the scene's maps and clips are not found
    ASAN_UNPOISON_MEMORY_REGION(interfaces.mem->temparea, TEMP_SIZE);
    interfaces.engine->initScene(scene);
    sceneListst *lists = scene->lists;
    for (int32_t i = 0; i < lists->numCameras && i < 2; i++) {
      scene->camera = lists->cameras[i]->name;
      for (float time : {0.0f, 0.7f, 100.0f}) {
        interfaces.time = time;
        interfaces.engine->showScene(scene);
      }
    }
  } catch (const Rejected &) {
  }
  return 0;
}
