// The interval tests with which scenes select spans of the scene clock.
#include <gtest/gtest.h>

#include "core/system.h"
#include "show/timeline.h"

namespace {

// One sample of an interval test: the scene clock to set and the exact result due there. The
// bounds are fixed inside the argumentless check.
struct Case {
  const char *test;
  int (*check)();
  float time;
  int expected;
};

// The second argument is a length, not an end: 2.0 for 1.0 spans 2.0 to 3.0.
int from2For1() { return inInterval(2.0f, 1.0f); }
int from23_3To23_8() { return inInterval2(23.3f, 23.8f); }
// Both arguments are in ten-thousandths of a second, start then length: 2.4085 - 0.05 = 2.3585,
// and 2.3585 + 1.6685 = 4.0270.
int camera02Window() { return inInterval3(24085, 16685); }  // 2.3585 to 4.0270 seconds
int oneToTwo() { return inInterval3(10500, 10000); }         // opens 0.05 s early: 1.0 to 2.0

TEST(Intervals, StrictBoundsOnTheSceneClock) {
  const Case cases[] = {
      {"inInterval(2, 1)", from2For1, 2.0f, 0},
      {"inInterval(2, 1)", from2For1, 2.5f, 1},
      {"inInterval(2, 1)", from2For1, 3.0f, 0},
      {"inInterval(2, 1)", from2For1, 1.99f, 0},
      {"inInterval2(23.3, 23.8)", from23_3To23_8, 23.3f, 0},
      {"inInterval2(23.3, 23.8)", from23_3To23_8, 23.5f, 1},
      {"inInterval2(23.3, 23.8)", from23_3To23_8, 23.8f, 0},
      {"inInterval3(24085, 16685)", camera02Window, 2.358f, 0},
      {"inInterval3(24085, 16685)", camera02Window, 2.3586f, 1},
      {"inInterval3(24085, 16685)", camera02Window, 4.0269f, 1},
      {"inInterval3(24085, 16685)", camera02Window, 4.0271f, 0},
      {"inInterval3(10500, 10000)", oneToTwo, 1.0f, 0},
      {"inInterval3(10500, 10000)", oneToTwo, 1.0001f, 1},
      {"inInterval3(10500, 10000)", oneToTwo, 1.9999f, 1},
      {"inInterval3(10500, 10000)", oneToTwo, 2.0f, 0},
  };
  for (const Case &c : cases) {
    // The interval functions take no time argument and read this shared clock, so it must be set
    // before each check.
    interfaces.time = c.time;
    EXPECT_EQ(c.check(), c.expected) << c.test << " at " << c.time;
  }
}

}  // namespace
