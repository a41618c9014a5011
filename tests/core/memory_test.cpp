// The memory systems, the malloc emulation and its JPEG back end, 32-bit record pointers.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "core/log.h"
#include "core/malloc.h"
#include "core/memsys.h"
#include "core/ptr32.h"
#include "core/system.h"
#include "platform/platform.h"

namespace {

std::vector<std::string> lines;
void recordLine(const char *text) { lines.push_back(text); }
void boxToStderr(const char *title, const char *text) { std::fprintf(stderr, "[%s] %s", title, text); }

class Memory : public ::testing::Test {
 protected:
  void SetUp() override {
    getInterfaces();
    plat_setMessageBoxHook(boxToStderr);
  }
};

// Each heap kind under test: the table and the overflow text.
struct HeapKind {
  const MemInterface *(*table)();
  const char *overflow;
};
const HeapKind kinds[] = {{mem_getInterface, "heap overflow!"}, {tmem_getInterface, "temporary heap overflow!"}};

TEST_F(Memory, BlocksAreRoundedToSixteenBytes) {
  for (const HeapKind &kind : kinds) {
    const MemInterface *m = kind.table();
    m->init(1024);
    struct Case {
      int32_t size, consumed;
    } cases[] = {{1, 16}, {16, 16}, {17, 32}, {0, 0}, {100, 112}};
    for (const Case &c : cases) {
      auto *a = static_cast<uint8_t *>(m->malloc(c.size));
      auto *b = static_cast<uint8_t *>(m->malloc(0));
      EXPECT_EQ(b - a, c.consumed) << "size " << c.size;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    }
    m->free();
  }
}

TEST_F(Memory, ExactExhaustionSucceedsAndOneByteMoreIsFatal) {
  for (const HeapKind &kind : kinds) {
    const MemInterface *m = kind.table();
    EXPECT_EXIT(
        {
          m->init(64);
          auto *a = static_cast<uint8_t *>(m->malloc(48));
          auto *b = static_cast<uint8_t *>(m->malloc(16));
          if (b != a + 48) std::exit(3);
          auto *c = static_cast<uint8_t *>(m->malloc(0));
          if (c != a + 64) std::exit(4);  // the heap is full: heapSize is 0
          m->malloc(1);
          std::exit(5);
        },
        ::testing::ExitedWithCode(255), std::string("\\[fatal error!\\] ") + kind.overflow);
  }
}

TEST_F(Memory, NegativeAndNearTwoGigabyteSizesOverflow) {
  for (const HeapKind &kind : kinds) {
    const MemInterface *m = kind.table();
    for (int32_t size : {-1, -16, INT32_MIN, INT32_MAX, INT32_MAX - 14, INT32_MAX - 15}) {
      EXPECT_EXIT(
          {
            m->init(1 << 20);
            m->malloc(size);
            std::exit(5);
          },
          ::testing::ExitedWithCode(255), std::string("\\[fatal error!\\] ") + kind.overflow)
          << "size " << size;
    }
  }
}

// A copy asked for more than the temporary area holds takes the area's bytes and no more: the
// pages behind the area are not part of it (here they have no access at all).
TEST_F(Memory, CopyFromTempStaysInsideTheTemporaryArea) {
  EXPECT_EXIT(
      {
        const MemInterface *m = mem_getInterface();
        m->init(TEMP_SIZE + 65536);
        m->temparea[TEMP_SIZE - 1] = 7;
        auto *dst = static_cast<uint8_t *>(m->malloc(TEMP_SIZE + 4096));
        m->copyFromTemp(dst, TEMP_SIZE + 4096);
        std::exit(dst[TEMP_SIZE - 1] == 7 && dst[TEMP_SIZE] == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

void limitAddressSpace(size_t bytes) {
  rlimit limit;
  limit.rlim_cur = limit.rlim_max = bytes;
  setrlimit(RLIMIT_AS, &limit);
}

void startTheSystem() {
  static uint8_t fileArgument[16];
  initParamst params{20000000, 20000000, fileArgument};
  initSystem(&params);
}

// Under a limit on the address space that leaves no room for the region, or for the graphics
// driver and the sound output beside it, start-up ends at the static heap with one box that says
// what the system needs, and its shutdown adds none. Run in fresh processes, before anything
// reserved the region.
TEST_F(Memory, StartUpWithoutTheAddressSpaceItNeedsEndsWithOneBox) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const size_t MB = size_t(1) << 20, region = plat_regionSize() / MB;
  for (size_t limitMB : {size_t(880), region - 100, region + 300, region + 900}) {
    std::string expected = "^\\[fatal error!\\] Not enough address space: the system needs [0-9]+ MB, its region of " +
                           std::to_string(region) +
                           " MB and [0-9]+ MB beside it for the graphics driver and the sound output, and this "
                           "process is limited to " +
                           std::to_string(limitMB) + " MB \\(ulimit -v\\)\\.$";
    EXPECT_EXIT(
        {
          limitAddressSpace(limitMB * MB);
          startTheSystem();
          std::exit(5);
        },
        ::testing::ExitedWithCode(255), expected)
        << limitMB << " MB";
  }
  // With room to spare the static heap starts.
  EXPECT_EXIT(
      {
        limitAddressSpace(16 * region * MB);
        mem_getInterface()->init(20000000);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
}

TEST_F(Memory, FreeLastRestoresTheHeapAndZeroesTheBlock) {
  for (const HeapKind &kind : kinds) {
    const MemInterface *m = kind.table();
    m->init(256);
    auto *first = static_cast<uint8_t *>(m->malloc(32));
    auto *block = static_cast<uint8_t *>(m->malloc(40));
    std::memset(block, 0xAB, 40);
    m->freeLast();
    EXPECT_EQ(m->malloc(0), block);
    for (int i = 0; i < 48; i++) ASSERT_EQ(block[i], 0) << i;
    // A second freeLast without a new allocation is refused: the first block stays.
    first[0] = 7;
    m->freeLast();
    EXPECT_EQ(m->malloc(0), block);
    EXPECT_EQ(first[0], 7);
    // Exactly the room before the allocation is left.
    m->malloc(256 - 32);
    m->free();
  }
}

TEST_F(Memory, FreePointRules) {
  const MemInterface *m = mem_getInterface();
  m->init(1024);
  m->malloc(16);
  m->freeMemFromPoint();  // no saved point: nothing changes
  auto *here = static_cast<uint8_t *>(m->malloc(0));
  EXPECT_EQ(here, static_cast<uint8_t *>(m->malloc(0)));
  m->setFreePoint();
  m->malloc(64);
  m->setFreePoint();  // the first saved point wins
  m->malloc(64);
  m->freeMemFromPoint();
  EXPECT_EQ(m->malloc(0), here);
  m->freeMemFromPoint();  // the point was used up
  EXPECT_EQ(m->malloc(0), here);
  m->free();
}

TEST_F(Memory, TablesAndTemporaryArea) {
  const MemInterface *t = tmem_getInterface();
  EXPECT_EQ(t->copyFromTemp, nullptr);
  EXPECT_EQ(t->temparea, nullptr);
  EXPECT_EQ(t->init(64), nullptr);
  t->free();

  const MemInterface *m = mem_getInterface();
  uint8_t *area = static_cast<uint8_t *>(m->init(64));
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area, m->temparea);
  EXPECT_EQ(area[0], 0);
  EXPECT_EQ(area[TEMP_SIZE - 1], 0);
  area[0] = 1;
  area[1] = 2;
  uint8_t dst[4] = {9, 9, 9, 9};
  m->copyFromTemp(dst, 0);
  EXPECT_EQ(dst[0], 9);
  m->copyFromTemp(dst, 2);
  EXPECT_EQ(dst[0], 1);
  EXPECT_EQ(dst[1], 2);
  EXPECT_EQ(dst[2], 9);
  m->free();
}

TEST_F(Memory, UsageIsReportedToTheLog) {
  lines.clear();
  log_setLineHook(recordLine);
  const MemInterface *m = mem_getInterface();
  m->init(1024);
  m->malloc(20);
  m->free();
  const MemInterface *t = tmem_getInterface();
  t->init(1024);
  t->malloc(1);
  t->free();
  log_setLineHook(nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{"static memory usage: 32\n", "temporary memory usage: 16\n"}));
}

TEST_F(Memory, MallocEmulationGivesZeroFilledBlocksAndLogsThem) {
  lines.clear();
  log_setLineHook(recordLine);
  const MallocInterface *m = malloc_getInterface();
  m->initSystem(16777216);
  auto *a = static_cast<uint8_t *>(m->malloc(1000));
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 1000; i++) ASSERT_EQ(a[i], 0);
  std::memset(a, 0xFF, 1000);
  m->free(a);
  auto *b = static_cast<uint8_t *>(m->malloc(1000));
  for (int i = 0; i < 1000; i++) ASSERT_EQ(b[i], 0);
  m->freeSystem();  // releases b with the heap
  log_setLineHook(nullptr);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "malloc 1000\n");
  char expected[40];
  std::snprintf(expected, sizeof expected, "memory 0x%lx\n", (unsigned long)a);
  EXPECT_EQ(lines[1], expected);
}

TEST_F(Memory, JpegLibraryAllocatesThroughTheMallocEmulation) {
  const MallocInterface *m = malloc_getInterface();
  m->initSystem(16777216);
  lines.clear();
  log_setLineHook(recordLine);
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  log_setLineHook(nullptr);
  m->freeSystem();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("malloc ", 0), 0u);
}

// A record type with a 32-bit pointer field, as the file formats have them.
struct Link {
  int32_t value;
  ptr32<Link> next;
};
static_assert(sizeof(Link) == 8);

TEST_F(Memory, RecordPointersRoundTripAndRelocate) {
  const MemInterface *m = mem_getInterface();
  m->init(4096);
  auto *a = static_cast<Link *>(m->malloc(sizeof(Link)));
  auto *b = static_cast<Link *>(m->malloc(sizeof(Link)));
  b->value = 42;
  a->next = b;
  EXPECT_EQ(a->next.get(), b);
  EXPECT_EQ(a->next->value, 42);
  EXPECT_EQ(a->next.offset, uint32_t(reinterpret_cast<uint8_t *>(b) - plat_regionStart));
  EXPECT_FALSE(bool(b->next));
  EXPECT_EQ(b->next.get(), nullptr);

  // An image holding offsets from its own start becomes pointers by adding its offset.
  auto *image = static_cast<Link *>(m->malloc(3 * sizeof(Link)));
  image[0].next.offset = 2 * sizeof(Link);  // stored as an offset in the image
  image[2].value = 7;
  image[1].next.offset = 0;
  for (int i = 0; i < 3; i++) image[i].next.relocate(regionOffset(image));
  EXPECT_EQ(image[0].next.get(), &image[2]);
  EXPECT_EQ(image[0].next->value, 7);
  EXPECT_EQ(image[1].next.get(), nullptr);
  m->free();
}

// Storing an address from outside the region in a record field is caught where it happens.
TEST_F(Memory, RecordPointerToForeignMemoryIsCaught) {
  const MemInterface *m = mem_getInterface();
  m->init(4096);
  auto *a = static_cast<Link *>(m->malloc(sizeof(Link)));
  static Link staticLink;
  Link stackLink;
  auto *heapLink = new Link;
  const char *region = "may only point into the address region";
  EXPECT_DEATH(a->next = &staticLink, region);
  EXPECT_DEATH(a->next = &stackLink, region);
  EXPECT_DEATH(a->next = heapLink, region);
  EXPECT_DEATH(a->next = reinterpret_cast<Link *>(plat_regionStart), region);  // offset 0 is null
  delete heapLink;
  m->free();
}

// Every 32-bit offset lies inside the reservation, so a bad offset from a file faults there.
TEST_F(Memory, EveryThirtyTwoBitOffsetLiesInTheReservation) {
  if (sizeof(void *) == 4) GTEST_SKIP() << "a 32-bit address space";
  ASSERT_NE(plat_regionBase(), nullptr);
  EXPECT_GE(plat_regionSize(), size_t(1) << 32);
  uintptr_t last = uintptr_t(plat_regionStart) + 0xFFFFFFFFu;
  FILE *maps = std::fopen("/proc/self/maps", "r");
  ASSERT_NE(maps, nullptr);
  char line[512];
  std::string found;
  while (std::fgets(line, sizeof line, maps)) {
    unsigned long from, to;
    char perms[8];
    if (std::sscanf(line, "%lx-%lx %7s", &from, &to, perms) == 3 && from <= last && last < to) found = perms;
  }
  std::fclose(maps);
  EXPECT_EQ(found, "---p");  // reserved without access, not some other mapping
  ptr32<Link> bad;
  bad.offset = 0xFFFFFFF0u;
  EXPECT_EXIT(std::exit(bad->value), ::testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace

namespace {

TEST(Registry, FillsFourteenTablesAndLeavesTheRendererToTheVideoSystem) {
  interfaces = Interfaces{};
  getInterfaces();
  const void *const *slots = reinterpret_cast<const void *const *>(&interfaces);
  for (int i = 0; i < 15; i++) {
    if (i == 5) EXPECT_EQ(slots[i], nullptr) << "k3d";
    else EXPECT_NE(slots[i], nullptr) << "member " << i;
  }
  EXPECT_EQ(static_cast<const void *>(interfaces.tmem), tmem_getInterface());
  EXPECT_EQ(static_cast<const void *>(interfaces.mem), mem_getInterface());
  EXPECT_EQ(offsetof(Interfaces, time), 15 * sizeof(void *));
}

}  // namespace
