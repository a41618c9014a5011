// The platform layer's services that need no display.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

TEST(Region, BlocksAreZeroLieInTheRegionAndComeBackZeroAfterRelease) {
  auto *a = static_cast<uint8_t *>(plat_globalAlloc(100000));
  ASSERT_NE(a, nullptr);
  EXPECT_GT(a, plat_regionStart);  // offset 0 stands for null and is never handed out
  EXPECT_LT(size_t(a - plat_regionStart) + 100000, plat_regionSize());
  for (int i = 0; i < 100000; i += 997) ASSERT_EQ(a[i], 0);
  std::memset(a, 0x5A, 100000);
  EXPECT_EQ(plat_globalFree(a), nullptr);
  auto *b = static_cast<uint8_t *>(plat_globalAlloc(100000));
  EXPECT_EQ(b, a);  // the newest block's room is handed out again
  for (int i = 0; i < 100000; i += 997) ASSERT_EQ(b[i], 0);
  int local;
  EXPECT_EQ(plat_globalFree(&local), &local);  // not a block of the region: refused
  EXPECT_EQ(plat_globalFree(b), nullptr);
}

// A fresh block faults a huge page at a time only where whole huge pages of it lie on huge-page
// boundaries: a block asked for in huge pages spans whole huge pages from a boundary; others are
// carved where the last one ended.
TEST(Region, HugePageBlocksSpanWholeHugePagesFromABoundary) {
  constexpr size_t HUGE = size_t(2) << 20;
  auto *small = static_cast<uint8_t *>(plat_globalAlloc(100000));
  auto *inHuge = static_cast<uint8_t *>(plat_globalAllocHuge(3 * HUGE / 2 + 1));
  auto *large = static_cast<uint8_t *>(plat_globalAlloc(3 * HUGE / 2 + 1));
  auto *next = static_cast<uint8_t *>(plat_globalAlloc(16));
  ASSERT_TRUE(small && inHuge && large && next);
  EXPECT_EQ(size_t(inHuge - plat_regionStart) % HUGE, 0u);
  EXPECT_GE(inHuge, small + 100000);
  EXPECT_EQ(large, inHuge + 2 * HUGE);
  EXPECT_EQ(next, large + 3 * HUGE / 2 + 4096);
  inHuge[3 * HUGE / 2] = 1;
  large[3 * HUGE / 2] = 1;
  for (void *block : {next, large, inHuge, small}) EXPECT_EQ(plat_globalFree(block), nullptr);
  EXPECT_EQ(plat_globalAlloc(16), small);  // the room behind the released blocks is handed out again
  plat_globalFree(small);
}

TEST(Region, ExhaustionGivesNull) {
  EXPECT_EQ(plat_globalAlloc(plat_regionSize()), nullptr);
  void *small = plat_globalAlloc(16);
  EXPECT_NE(small, nullptr);
  plat_globalFree(small);
}

TEST(Heap, BlocksAreZeroAndDestroyReleasesWhatIsLeft) {
  PlatHeap *heap = plat_heapCreate(1 << 20);
  auto *a = static_cast<uint8_t *>(plat_heapAlloc(heap, 64));
  auto *b = static_cast<uint8_t *>(plat_heapAlloc(heap, 3));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  EXPECT_EQ(a[0] | a[63] | b[2], 0);
  EXPECT_NE(plat_heapFree(heap, a), 0);
  EXPECT_NE(plat_heapDestroy(heap), 0);  // b goes with the heap
  EXPECT_EQ(plat_heapAlloc(nullptr, 8), nullptr);
  EXPECT_EQ(plat_heapDestroy(nullptr), 0);
}

TEST(Time, TicksAdvanceAcrossASleep) {
  uint32_t t0 = plat_tickCount();
  plat_sleep(30);
  uint32_t elapsed = plat_tickCount() - t0;
  EXPECT_GE(elapsed, 30u);
}

TEST(Executable, PathNamesTheRunningProgram) {
  std::string path = plat_executablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "platform_test");
}

TEST(MessageBoxDeathTest, WithoutADisplayTheBoxGoesToStderr) {
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        plat_messageBox("fatal error!", "heap overflow!");
        std::exit(7);
      },
      ::testing::ExitedWithCode(7), "^fatal error!: heap overflow!\n$");
}

TEST(WindowDeathTest, WithoutADisplayThereIsNoWindow) {
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("SDL_VIDEODRIVER");
        std::exit(plat_createWindow("nowhere", 64, 48) ? 1 : 7);
      },
      ::testing::ExitedWithCode(7), "");
}

// SDL's offscreen video driver draws without a display, through a driver that has swap control.
TEST(PresentDeathTest, StopsWaitingForTheRefreshAndWaitsAgainAsBefore) {
  EXPECT_EXIT(
      {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        PlatWindow *window = plat_createWindow("present", 64, 48);
        if (!window || !plat_glCreateContext(window, 32, 24, 0)) std::exit(2);
        if (SDL_GL_SetSwapInterval(1) != 0) std::exit(3);  // as a display's driver does
        plat_glWaitForRefresh(window, 0);
        int without = SDL_GL_GetSwapInterval();
        plat_glWaitForRefresh(window, 0);
        plat_glWaitForRefresh(window, 1);
        int with = SDL_GL_GetSwapInterval();
        std::exit(without == 0 && with == 1 ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
