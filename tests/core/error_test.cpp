// Error boxes, their formatter, the check texts, the shutdown a fatal error runs, and the log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/malloc.h"
#include "core/memsys.h"
#include "core/system.h"
#include "core/video.h"
#include "platform/platform.h"
#include "sound/ssab.h"

namespace {

// Checks how failures are worded, shown and followed by shutdown, and how the log passes lines on.
// A hook takes the place of the message box. Non-fatal errors collect their boxes in a shared list
// that is cleared before use, while fatal ones end the process and so run in a child, whose stderr
// must hold the boxes and shutdown steps in exact order.
struct Box {
  std::string title, text;
};
std::vector<Box> boxes;
void recordBox(const char *title, const char *text) { boxes.push_back({title, text}); }
// The closing bar marks where the box's text ends, so a pattern can tell it from the shutdown
// steps printed after it.
void boxToStderr(const char *title, const char *text) { std::fprintf(stderr, "[%s] %s|", title, text); }

std::string format(const char *f, ...) {
  char out[512];
  va_list args;
  va_start(args, f);
  format_textv(out, sizeof out, f, args);
  va_end(args);
  return out;
}

TEST(Format, FollowsTheWindowsFormatterRules) {
  EXPECT_EQ(format("%d|%i|%u", -42, 7, 4000000000u), "-42|7|4000000000");
  EXPECT_EQ(format("%x|%X|%#x|%08x", 0xbeefu, 0xbeefu, 255u, 0x1fu), "beef|BEEF|0xff|0000001f");
  // A long keeps all its 64 bits: cut to 32, 0x123456789ab would print as 456789ab.
  EXPECT_EQ(format("%lx|%lu|%ld", 0x123456789abul, 12345678901ul, -12345678901l),
            "123456789ab|12345678901|-12345678901");
  EXPECT_EQ(format("[%5d][%-5d][%05d][%.3d][%-6s][%.2s][%c][%%]", 42, 42, -42, 7, "ab", "xyz", 'q'),
            "[   42][42   ][-0042][007][ab    ][xy][q][%]");
  EXPECT_EQ(format("%s", (const char *)nullptr), "(null)");
}

TEST(Format, LongPrecisionsAndShortSizes) {
  // The h size keeps the low 16 bits before the sign is read: 65537 is 0x10001 and gives 1,
  // 0x18000 leaves 0x8000 and gives -32768.
  struct Case {
    std::string got, want;
  } cases[] = {
      {format("%.100d", 5), std::string(99, '0') + "5"},
      {format("%.70x|%-72.70u|", 0xabu, 3u), std::string(68, '0') + "ab|" + std::string(69, '0') + "3  |"},
      {format("%hd|%hd|%hi", 65537, 0xffff, 0x18000), "1|-1|-32768"},
      {format("%hu|%hx|%hX|%#hx", -1, 0x12345, 0xabcdef, 0x10010), "65535|2345|CDEF|0x10"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, CutsAtTheBuffer) {
  char out[8];
  // The result counts the characters stored, 7 beside the terminator, not the 10 that the whole
  // text needs as snprintf would return.
  EXPECT_EQ(format_text(out, sizeof out, "%s", "0123456789"), 7);
  EXPECT_STREQ(out, "0123456");
}

TEST(ErrorBox, ChecksShowTheSystemsTexts) {
  static const char checkSource[] = "video";
  boxes.clear();
  plat_setMessageBoxHook(recordBox);
  // The two checks have opposite senses: VALUE_CHECK reports zero and hands the value back,
  // ERROR_CHECK reports anything but zero.
  EXPECT_EQ(VALUE_CHECK(error_fail, "(int)hWnd", 0), 0);
  EXPECT_EQ(VALUE_CHECK(error_fail, "(int)hWnd", 5), 5);  // non-zero passes silently
  // Holds the number of the line below it. The expected texts count from there, the first check
  // three lines up and the null pointer three lines down, so adding or removing a line between
  // them breaks the test.
  int line = __LINE__ + 1;
  ERROR_CHECK(error_fail, "ChangeDisplaySettings(NULL,0)", 0x80000001u);
  ERROR_CHECK(error_fail, "ChangeDisplaySettings(NULL,0)", 0);
  void *none = nullptr;
  VALUE_CHECK(error_fail, "(int)(mem = (LPVOID)HeapAlloc(heap,HEAP_ZERO_MEMORY,size))", none);
  // The hook goes before the assertions, since a failing ASSERT leaves the test at once and would
  // keep it installed.
  plat_setMessageBoxHook(nullptr);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].title, "unexpected error!");
  EXPECT_EQ(boxes[0].text, "(int)hWnd (file video(" + std::to_string(line - 3) + ")) returned 0x0\n");
  EXPECT_EQ(boxes[1].text,
            "Error 0x80000001 in ChangeDisplaySettings(NULL,0) (file video(" + std::to_string(line) + "))\n");
  EXPECT_EQ(boxes[2].text, "(int)(mem = (LPVOID)HeapAlloc(heap,HEAP_ZERO_MEMORY,size)) (file video(" +
                               std::to_string(line + 3) + ")) returned 0x0\n");
}

TEST(ErrorBox, LongTextIsCutAt511Characters) {
  boxes.clear();
  plat_setMessageBoxHook(recordBox);
  std::string longText(700, 'x');
  error_fail("%s%s", longText.c_str(), "tail");
  plat_setMessageBoxHook(nullptr);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, std::string(511, 'x'));
}

// Tables that report each shutdown step, put in the registry in place of the real ones.
void step(const char *name) { std::fprintf(stderr, "<%s>", name); }
void ssabFree() { step("ssab"); }
void videoFree() { step("video"); }
void mallocFree() { step("malloc"); }
void memFree() { step("mem"); }
// Raises a second fatal error from inside the first shutdown step.
void ssabFreeFailing() {
  step("ssab");
  error_fatal("again");
}

// The tables are static because the registry keeps their addresses after this returns. Members not
// set here stay null.
void installRecordingTables(void (*ssab)()) {
  static SsabInterface s{};
  static VideoInterface v{};
  static MallocInterface ma{};
  static MemInterface me{};
  s.freeSystem = ssab;
  v.freeSystem = videoFree;
  ma.freeSystem = mallocFree;
  me.free = memFree;
  interfaces.ssab = &s;
  interfaces.video = &v;
  interfaces.malloc = &ma;
  interfaces.mem = &me;
}

TEST(ErrorBoxDeathTest, FatalShowsTheBoxShutsDownInOrderAndExitsWith255) {
  EXPECT_EXIT(
      {
        plat_setMessageBoxHook(boxToStderr);
        installRecordingTables(ssabFree);
        error_fatal("%s (file memsys(%d)) returned 0x%x\n", "(int)(start = heap = GlobalAlloc(GMEM_FIXED,heapSize))",
                    61, 0);
      },
      ::testing::ExitedWithCode(255),
      "^\\[fatal error!\\] \\(int\\)\\(start = heap = GlobalAlloc\\(GMEM_FIXED,heapSize\\)\\) \\(file memsys\\(61\\)\\) "
      "returned 0x0\n\\|<ssab><video><malloc><mem>$");
}

TEST(ErrorBoxDeathTest, FatalErrorDuringShutdownDoesNotRecurse) {
  // The second error shows its box and exits at once: the ssab step is not repeated and the video,
  // malloc and mem steps do not run.
  EXPECT_EXIT(
      {
        plat_setMessageBoxHook(boxToStderr);
        installRecordingTables(ssabFreeFailing);
        error_fatal("first");
      },
      ::testing::ExitedWithCode(255), "^\\[fatal error!\\] first\\|<ssab>\\[fatal error!\\] again\\|$");
}

TEST(ErrorBoxDeathTest, FatalBeforeTheRegistryIsFilledStillEndsCleanly) {
  // With every table null, shutdown has to skip each step, so the box is the whole output.
  EXPECT_EXIT(
      {
        plat_setMessageBoxHook(boxToStderr);
        interfaces = Interfaces{};
        error_fatal("early");
      },
      ::testing::ExitedWithCode(255), "^\\[fatal error!\\] early\\|$");
}

TEST(Log, CreatesNoFileAndHandsLinesToTheHook) {
  char dir[] = "/tmp/glarn-log-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  const LogInterface *log = log_getInterface();
  std::vector<std::string> seen;
  // The hook is a plain function pointer, so its lambda cannot capture seen and reaches it through
  // this static.
  static std::vector<std::string> *sink;
  sink = &seen;
  log_setLineHook([](const char *t) { sink->push_back(t); });
  log->initSystem("demosystem.log");
  log->addLine("a line\n");
  log->freeSystem();
  log_setLineHook(nullptr);
  EXPECT_EQ(access("demosystem.log", F_OK), -1);
  // Only the added line arrives; opening and closing the log send nothing to the hook.
  EXPECT_EQ(seen, std::vector<std::string>{"a line\n"});
  ASSERT_EQ(chdir(old), 0);
  rmdir(dir);
}

}  // namespace
