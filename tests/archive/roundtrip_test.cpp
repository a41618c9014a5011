// Round trips as the show and the people who make shows meet them: the packer's output read back
// by a process running from that very executable, and the glarn-pack tool's commands.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "archive_helpers.h"
#include "corpus.h"
#include "tools/pack/packer.h"

namespace {

struct Outcome {
  int status;
  std::string output;
};

Outcome run(const std::string &command) {
  Outcome r{-1, ""};
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class RoundTrip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    corpusDir = new TempDir;
    std::ofstream list(corpusDir->file("list.txt"));
    for (const CorpusFile &f : makeCorpus()) {
      writeBytes(corpusDir->file("data/" + f.name), f.data);
      list << f.name << "\n";
    }
  }
  static void TearDownTestSuite() { delete corpusDir; }
  static TempDir *corpusDir;
  TempDir out;
};
TempDir *RoundTrip::corpusDir;

struct Variant {
  const char *name, *options;
};

class PackedSelf : public RoundTrip, public ::testing::WithParamInterface<Variant> {};

// glarn-pack packs the reading program itself with the corpus; the packed copy opens its own
// container and must give every member's exact bytes, each asked for twice, in several orders.
TEST_P(PackedSelf, EveryMemberComesBackExactly) {
  std::string packed = out.file("selfread");
  Outcome p = run(std::string(GLARN_PACK) + " pack " + GetParam().options + " " + SELFREAD + " " +
              corpusDir->file("data") + " " + packed);
  ASSERT_EQ(p.status, 0) << p.output;
  std::printf("%s", p.output.c_str());
  Outcome r = run(packed + " " + corpusDir->file("data") + " " + corpusDir->file("list.txt"));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("66 requests, 0 mismatches"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Archive, PackedSelf,
                         ::testing::Values(Variant{"stored", "--store"}, Variant{"compressed", ""},
                                           Variant{"solid", "--solid"}, Variant{"audio", "--audio on"},
                                           Variant{"solid_lz_only", "--solid --audio off"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(RoundTrip, ToolListsAndExtractsWhatTheShowReads) {
  std::string packed = out.file("show");
  Outcome p = run(std::string(GLARN_PACK) + " pack --solid " + SELFREAD + " " + corpusDir->file("data") + " " + packed);
  ASSERT_EQ(p.status, 0) << p.output;
  EXPECT_NE(p.output.find("11 files"), std::string::npos) << p.output;
  Outcome l = run(std::string(GLARN_PACK) + " list " + packed);
  ASSERT_EQ(l.status, 0) << l.output;
  EXPECT_NE(l.output.find("data\\sound\\stereo16.raw"), std::string::npos) << l.output;
  EXPECT_NE(l.output.find("    600000"), std::string::npos) << l.output;
  EXPECT_NE(l.output.find("best   0x35  20"), std::string::npos) << l.output;
  Outcome x = run(std::string(GLARN_PACK) + " extract " + packed + " 'data\\sound\\stereo16.raw' " + out.file("x"));
  ASSERT_EQ(x.status, 0) << x.output;
  EXPECT_EQ(readBytes(out.file("x")), readBytes(corpusDir->file("data/sound/stereo16.raw")));
  EXPECT_NE(run(std::string(GLARN_PACK) + " extract " + packed + " 'data\\nothing' " + out.file("x")).status, 0);
}

TEST_F(RoundTrip, ToolWrapsGenuineArchives) {
  std::string packed = out.file("wrapped");
  std::string fixture = "/work/shared/fixtures/rar2/zxtune/test_v2.rar";
  Outcome w = run(std::string(GLARN_PACK) + " wrap " + SELFREAD + " " + fixture + " " + packed);
  ASSERT_EQ(w.status, 0) << w.output;
  Outcome l = run(std::string(GLARN_PACK) + " list " + packed);
  EXPECT_NE(l.output.find("pMM.bin"), std::string::npos) << l.output;
  Outcome x = run(std::string(GLARN_PACK) + " extract " + packed + " pmm.bin " + out.file("x"));
  ASSERT_EQ(x.status, 0) << x.output;
  EXPECT_EQ(zlibCrc(readBytes(out.file("x"))), 0x10751abau);
  EXPECT_NE(run(std::string(GLARN_PACK) + " wrap " + SELFREAD + " " + SELFREAD + " " + packed).status, 0);
}

TEST(Tool, HelpAndBadArguments) {
  Outcome help = run(std::string(GLARN_PACK) + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("glarn-pack pack [options] EXE DATA_DIR OUT"), std::string::npos);
  struct Case {
    const char *args, *message;
  } cases[] = {
      {"", "no command given"},
      {"frobnicate", "unknown command frobnicate"},
      {"pack /bin/true", "pack takes EXE DATA_DIR OUT"},
      {"pack --audio loud /bin/true /tmp x", "--audio takes auto, on or off"},
      {"pack --chain 0 /bin/true /tmp x", "--chain takes a number"},
      {"pack --fast /bin/true /tmp x", "unknown option --fast"},
      {"pack /nonexistent/exe /tmp x", "cannot read the executable"},
      {"pack /bin/true /nonexistent x", "is not a folder"},
      {"list /bin/true", "carries no readable data archive"},
      {"extract /bin/true a", "extract takes PACKED_EXE MEMBER OUT_FILE"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    Outcome r = run(std::string(GLARN_PACK) + " " + c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
}

}  // namespace
