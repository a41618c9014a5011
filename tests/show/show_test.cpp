// The packed show as a viewer runs it, in a window on the X display with the sound server's null
// sink: Escape or closing the window while it loads or while it plays ends it with status 0.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "showprocess.h"
#include "x11.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sound streams playing on the sound server.
int playingStreams() {
  FILE *p = popen("pactl list short sink-inputs 2>/dev/null", "r");
  if (!p) return 0;
  int lines = 0;
  for (int c; (c = std::fgetc(p)) != EOF;) lines += c == '\n';
  pclose(p);
  return lines;
}

struct Show : ShowProcess {
  Show() : ShowProcess(VORTAX, "--window") { EXPECT_TRUE(started()); }
};

// Whether the packed show's archive has this member.
bool packed(const std::string &member) {
  FILE *p = popen((std::string(GLARN_PACK) + " list " + VORTAX).c_str(), "r");
  if (!p) return false;
  std::string listing;
  for (int c; (c = std::fgetc(p)) != EOF;) listing += char(c);
  pclose(p);
  return listing.find(member) != std::string::npos;
}

template <class Cond>
bool within(std::chrono::seconds limit, Cond cond) {
  for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(20ms))
    if (cond()) return true;
  return false;
}

class PackedShow : public ::testing::Test {
 protected:
  XConnection x;
  void SetUp() override {
    struct stat st;
    if (stat(VORTAX, &st) != 0) GTEST_SKIP() << VORTAX << " is not built: the show's data is missing";
    if (!packed("data\\load.dzn")) GTEST_SKIP() << "the show's data is not complete yet: no load.dzn in " << VORTAX;
    ASSERT_NE(x.d, nullptr);
    ASSERT_EQ(playingStreams(), 0) << "another program plays on the sound server";
  }
  // The show's window, once it has its caption.
  Window window(Show &show) {
    Window w = 0;
    EXPECT_TRUE(within(20s, [&] { return (w = x.find("_vORTAX")) != 0 || show.ended(0s); }));
    return w;
  }
  void escape(Window w) {
    x.focus(w);
    x.key(XK_Escape, true);
    std::this_thread::sleep_for(100ms);
    x.key(XK_Escape, false);
  }
};

TEST_F(PackedShow, EscapeOrClosingTheWindowWhileLoadingEndsItBeforeTheMusicStarts) {
  for (bool close : {false, true}) {
    Show show;
    Window w = window(show);
    ASSERT_NE(w, 0u);
    if (close) x.closeRequest(w);
    else escape(w);
    EXPECT_TRUE(show.ended(10s)) << (close ? "close" : "escape");
    EXPECT_TRUE(show.exitedWith(0)) << (close ? "close" : "escape");
    EXPECT_EQ(playingStreams(), 0);
  }
}

TEST_F(PackedShow, EscapeOrClosingTheWindowDuringTheShowEndsIt) {
  for (bool close : {false, true}) {
    Show show;
    Window w = window(show);
    ASSERT_NE(w, 0u);
    // The soundtrack plays from the first scene on; two seconds into the show, the viewer leaves.
    ASSERT_TRUE(within(60s, [] { return playingStreams() > 0; })) << "the soundtrack never started";
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(show.ended(0s));
    if (close) x.closeRequest(w);
    else escape(w);
    EXPECT_TRUE(show.ended(10s)) << (close ? "close" : "escape");
    EXPECT_TRUE(show.exitedWith(0)) << (close ? "close" : "escape");
    EXPECT_TRUE(within(5s, [] { return playingStreams() == 0; }));
  }
}

}  // namespace
