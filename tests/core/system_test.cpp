// Start-up and shutdown of the whole system in a program that carries its data archive, as the
// show does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/file.h"
#include "core/memsys.h"
#include "core/system.h"
#include "core/video.h"
#include "render/k3d.h"

namespace {

TEST(System, StartUpFillsTheRegistryAndTheModeSelectsTheRenderer) {
  static uint8_t fileArgument[16];
  initParamst params{20000000, 20000000, fileArgument};
  Interfaces *system = initSystem(&params);
  ASSERT_EQ(system, &interfaces);
  // Views the registry as a flat array of 15 pointers, so adding a member or moving k3d means
  // changing the 15 or the 5 below.
  const void *const *slots = reinterpret_cast<const void *const *>(system);
  for (int i = 0; i < 15; i++) {
    // The renderer is chosen only by setMode further down, so this slot must still be null.
    if (i == 5) EXPECT_EQ(slots[i], nullptr) << "k3d";
    else EXPECT_NE(slots[i], nullptr) << "member " << i;
  }
  ASSERT_NE(system->mem->temparea, nullptr);
  int32_t size = system->file->loadFileToTemp("hello.txt");
  // The returned size bounds the string, so no terminator is needed after the file's bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(system->mem->temparea), size), "packed with the test program\n");

  ASSERT_EQ(system->video->setMode(640, 480, 32, 0, 32), 0);
  EXPECT_EQ(system->k3d, opengl_getInterface());
  // Searching back from position 0 matches a prefix only; the text after it may vary.
  EXPECT_EQ(std::string(system->k3d->QueryRenderer()).rfind("K3D OpenGL Renderer v0.02.", 0), 0u);
  system->tmem->free();
  freeSystem();
}

}  // namespace
