// The registry filled as the show fills it, with files read by their show names from the data
// folder the generator wrote.
#pragma once
#include "core/malloc.h"
#include "core/memsys.h"
#include "core/system.h"
#include "tools/diskfile/diskfile.h"

inline void openDataFolder() {
  if (interfaces.mem) return;
  diskfile_startSystem(20000000, 20000000);
  diskfile_setFolder(GLARN_CONTENT_DATA);
}

#include <vector>

// Every scene file the scripts load: the play position of the scene that draws it, the rate its
// script plays it at (speed and time factor), and the cameras the script views it through.
struct SceneFile {
  const char *file;
  int position;
  float rate;
  std::vector<const char *> cameras;
};

inline const std::vector<SceneFile> &sceneFiles() {
  static const std::vector<SceneFile> files = {
      {"s1.k3d", 0, 0.6f, {"Camera01"}},
      {"sun.k3d", 1, 0.65f, {"Camera01", "Camera02", "Camera03", "Camera04", "Camera05"}},
      {"s5_1.k3d", 2, 0.5f, {"Camera01"}},
      {"s5_2.k3d", 2, 0.5f, {"Camera01"}},
      {"s5_3.k3d", 2, 0.5f, {"Camera01"}},
      {"s7.k3d", 4, 0.5f, {"Camera01"}},
      {"s7_1.k3d", 4, 0.5f, {"Camera01"}},
      {"s3.k3d", 5, 1.0f, {"Camera01", "Camera02", "Camera03"}},
      {"ezh.k3d", 6, 1.0f, {"Camera01", "Camera02", "Camera03", "Camera04"}},
      {"final_zlo.K3D", 7, 1.0f, {"Camera01"}},
  };
  return files;
}
