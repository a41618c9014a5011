// The file system library over the container: the path buffer, requests into a buffer and into
// the temporary area, the log lines, the trailer and the scrambling, damaged containers, and the
// memory stream.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/container.h"
#include "archive/file.h"
#include "archive/rar20.h"
#include "archive/scramble.h"
#include "archive_helpers.h"
#include "core/log.h"
#include "core/memsys.h"
#include "core/system.h"
#include "platform/platform.h"
#include "tools/pack/packer.h"

namespace {

std::vector<std::string> logLines;
void recordLine(const char *text) { logLines.push_back(text); }

class FileSystem : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    interfaces.log = log_getInterface();
    interfaces.mem = mem_getInterface();
    interfaces.mem->init(1 << 20);
    interfaces.file = file_getInterface();
  }
  void SetUp() override {
    logLines.clear();
    log_setLineHook(recordLine);
  }
  void TearDown() override { log_setLineHook(nullptr); }
  TempDir dir;
};

TEST_F(FileSystem, PathBufferTakesAtMost58Characters) {
  std::string name58(58, 'a');
  const char *path = GetFileName(name58.c_str());
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::strlen(path), 63u);
  EXPECT_EQ(std::string(path, 5), "data\\");
  EXPECT_EQ(GetFileName(std::string(59, 'a').c_str()), nullptr);
  EXPECT_EQ(interfaces.file->loadFileToTemp(std::string(59, 'a').c_str()), 0);
}

TEST_F(FileSystem, RequestsIntoBuffersAndTheTemporaryArea) {
  std::vector<uint8_t> first(5000, 0x11), second(300, 0x22);
  std::string name58(58, 'q');
  pack::PackOptions options;
  std::vector<uint8_t> archive = pack::buildArchive(
      {{"data\\first.bin", first}, {"data\\Second.BIN", second}, {"data\\" + name58, second}}, options, nullptr);
  openContainer(dir, archive);

  EXPECT_EQ(interfaces.file->loadFileToTemp("first.bin"), 5000);
  EXPECT_EQ(interfaces.mem->temparea[4999], 0x11);
  EXPECT_EQ(interfaces.file->loadFileToTemp("second.bin"), 300);
  EXPECT_EQ(interfaces.mem->temparea[0], 0x22);
  EXPECT_EQ(interfaces.mem->temparea[299], 0x22);
  EXPECT_EQ(interfaces.mem->temparea[300], 0x11);  // the rest of the first file is still there
  EXPECT_EQ(interfaces.file->loadFileToTemp(name58.c_str()), 300);

  std::vector<uint8_t> a(5000), b(5000);
  EXPECT_EQ(interfaces.file->loadFile("first.bin", a.data()), 5000);
  EXPECT_EQ(interfaces.file->loadFile("FIRST.BIN", b.data()), 5000);
  EXPECT_EQ(a, first);
  EXPECT_EQ(b, first);
  EXPECT_EQ(interfaces.file->loadFile("third.bin", a.data()), 0);

  ASSERT_EQ(logLines.size(), 3u * 6);
  EXPECT_EQ(logLines[0], "unpack file: ");
  EXPECT_EQ(logLines[1], "data\\first.bin");
  EXPECT_EQ(logLines[2], "\n");
  EXPECT_EQ(logLines[16], "data\\third.bin");
}

TEST_F(FileSystem, TheTemporaryAreaRefusesLargerMembers) {
  std::vector<uint8_t> big(TEMP_SIZE + 1, 0);
  big.back() = 1;
  pack::PackOptions options;
  options.compress.chainDepth = 8;
  openContainer(dir, pack::buildArchive({{"data\\big", big}}, options, nullptr));
  EXPECT_EQ(interfaces.file->loadFileToTemp("big"), 0);
  std::vector<uint8_t> out(big.size());
  EXPECT_EQ(interfaces.file->loadFile("big", out.data()), TEMP_SIZE + 1);
  EXPECT_EQ(out, big);
}

// The generator's first key words, as the container's layout places them: byte 7 takes byte 3 of
// the first key word, byte 8 its byte 0, bytes 9 to 12 bytes 1, 2, 3 and 0 of the second.
TEST(Scrambling, KeyBytesFallWhereTheLayoutPutsThem) {
  container::ScrambleGenerator g;
  uint32_t k1 = g.keyWord(), k2 = g.keyWord();
  std::vector<uint8_t> region(13, 0);
  container::scrambleRegion(region.data(), 13);
  const uint8_t expected[13] = {0, 0, 0, 0, 0, 0, 0, uint8_t(k1 >> 24), uint8_t(k1), uint8_t(k2 >> 8), uint8_t(k2 >> 16),
                                uint8_t(k2 >> 24), uint8_t(k2)};
  EXPECT_EQ(0, std::memcmp(region.data(), expected, 13));
}

TEST(Scrambling, ShortRegionsAndOddLengths) {
  std::vector<uint8_t> longRegion(64, 0x5A);
  container::scrambleRegion(longRegion.data(), 64);
  for (uint32_t length : {0u, 1u, 7u, 8u, 9u, 10u, 11u, 13u, 63u}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> region(length, 0x5A);
    container::scrambleRegion(region.data(), length);
    // Byte by byte up to the last byte, whatever the length; 7 bytes or fewer stay as they are.
    EXPECT_TRUE(std::equal(region.begin(), region.end(), longRegion.begin()));
    container::scrambleRegion(region.data(), length);
    EXPECT_EQ(region, std::vector<uint8_t>(length, 0x5A));
  }
  for (int i = 0; i < 7; i++) EXPECT_EQ(longRegion[i], 0x5A);
}

// The region is scrambled in blocks of key words (of 64 bytes where the processor has 256-bit
// vectors, then of 32): every length, block or not, gives the bytes of the rule applied one byte
// at a time. Lengths up to 200 end in every mix of wide blocks, narrow blocks and single bytes.
TEST(Scrambling, BlocksGiveTheBytesOfTheByteRule) {
  std::vector<uint32_t> lengths = {100003};
  for (uint32_t n = 0; n < 200; n++) lengths.push_back(n);
  for (uint32_t length : lengths) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> region(length), expected(length);
    for (uint32_t i = 0; i < length; i++) region[i] = expected[i] = uint8_t(i * 7 + 3);
    container::ScrambleGenerator g;
    uint32_t key = g.keyWord();
    for (uint32_t i = 7; i < length; i++) {
      expected[i] ^= uint8_t(key >> (8 * (i % 4)));
      if (i % 4 == 0) key = g.keyWord();
    }
    container::scrambleRegion(region.data(), length);
    EXPECT_EQ(region, expected);
  }
}

// The prefix check value is the CRC-32 of the prefix, whatever its length, alignment or the pieces
// it is computed in (the same CRC-32 that checks the members).
TEST(Container, PrefixCheckIsTheCrc32OfThePrefix) {
  std::vector<uint8_t> bytes(100003 + 16);
  uint32_t x = 12345;
  for (uint8_t &b : bytes) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
  std::vector<size_t> lengths = {100003};
  for (size_t n = 0; n < 300; n++) lengths.push_back(n);
  for (size_t n : lengths)
    for (size_t align : {0, 1, 7, 15}) {
      const uint8_t *p = bytes.data() + align;
      uint32_t zlib = uint32_t(crc32_z(0, p, n));
      ASSERT_EQ(container::prefixCheck(p, n), zlib) << n << " bytes at +" << align;
      size_t cut = n / 3;
      uint32_t h = container::prefixCheckUpdate(container::PREFIX_CHECK_START, p, cut);
      ASSERT_EQ(container::prefixCheckUpdate(h, p + cut, n - cut), zlib) << n << " bytes cut at " << cut;
    }
}

// Containers that cannot be read, or whose trailer points outside the file, are refused; a change
// in the executable's bytes moves the computed offset, so its archive is no longer found.
TEST(Container, DamagedContainersAreRefused) {
  TempDir dir;
  std::vector<uint8_t> archive = archiveOf({block({.name = "data\\a", .data = {1, 2, 3}})});
  std::vector<uint8_t> program(4000, 0x90);
  std::vector<uint8_t> good = pack::appendContainer(program, archive);
  auto trailerPoints = [&](uint32_t offset) {
    std::vector<uint8_t> b = good;
    uint32_t h = container::prefixCheck(program.data(), program.size());
    rar20::put32(&b[b.size() - 8], offset ^ h);
    rar20::put32(&b[b.size() - 4], uint32_t(program.size()) ^ offset ^ h);
    return b;
  };
  std::vector<uint8_t> changedProgram = good;
  changedProgram[100] ^= 1;
  std::vector<uint8_t> prefixTooLong = good;
  rar20::put32(&prefixTooLong[good.size() - 4], rar20::get32(&good[good.size() - 8]) ^ uint32_t(good.size() + 1));
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"5 bytes", {1, 2, 3, 4, 5}},
      {"offset beyond the file", trailerPoints(uint32_t(good.size()))},
      {"offset into the trailer", trailerPoints(uint32_t(good.size() - 7))},
      {"prefix longer than the file", prefixTooLong},
      {"a changed program byte", changedProgram},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    writeBytes(dir.file("c"), c.bytes);
    void *window = InitURARLibFile(dir.file("c").c_str());
    int32_t size = 0;
    uint8_t out[3];
    EXPECT_TRUE(!window || !UnpackFile(out, &size, "data\\a"));
  }
  EXPECT_EQ(InitURARLibFile(dir.file("missing").c_str()), nullptr);
  writeBytes(dir.file("c"), trailerPoints(uint32_t(good.size() - 8)));  // an empty region is no fault
  EXPECT_NE(InitURARLibFile(dir.file("c").c_str()), nullptr);
  writeBytes(dir.file("c"), good);
  ASSERT_NE(InitURARLibFile(dir.file("c").c_str()), nullptr);
  int32_t size = 0;
  uint8_t out[3];
  EXPECT_EQ(UnpackFile(out, &size, "data\\a"), 1);
}

void printBox(const char *title, const char *text) { std::fprintf(stderr, "[%s] %s", title, text); }

TEST(ContainerDeathTest, AnExecutableWithoutArchiveEndsWithAFatalBox) {
  // The test program itself carries no archive.
  EXPECT_EXIT(
      {
        plat_setMessageBoxHook(printBox);
        InitURARLib(nullptr);
      },
      ::testing::ExitedWithCode(255), "\\[fatal error!\\] The data archive of .* is missing or damaged");
}

TEST(MemoryStream, ReadsStayInsideTheBuffer) {
  const uint8_t data[6] = {1, 2, 3, 0xFF, 5, 6};
  mopen(data, 6);
  uint8_t buf[8];
  EXPECT_EQ(mread(buf, 2), 1);
  EXPECT_EQ(buf[1], 2);
  EXPECT_EQ(mtell(), 2);
  EXPECT_EQ(mgetc(), 3);
  EXPECT_EQ(mgetc(), -1);  // 0xFF as a signed byte
  EXPECT_EQ(mseek(nullptr, 1, 1), 5);
  EXPECT_EQ(merror(), 0);
  std::memset(buf, 0xAA, sizeof buf);
  EXPECT_EQ(mread(buf, 4), 0);  // only one byte left
  EXPECT_EQ(buf[0], 6);
  EXPECT_EQ(buf[1], 0);
  EXPECT_EQ(merror(), 1);
  EXPECT_EQ(mseek(nullptr, 0, 0), 0);
  EXPECT_EQ(mgetc(), 1);
  EXPECT_EQ(mseek(nullptr, 99, 2), 6);
  EXPECT_EQ(merror(), 0);
  EXPECT_EQ(mgetc(), -1);
  EXPECT_EQ(merror(), 1);
  EXPECT_NE(mseek(nullptr, 0, 3), 0);
  EXPECT_EQ(mtell(), 7);
}

}  // namespace
