// Round trips as the show and the people who make shows meet them: the packer's output read back
// by a process running from that very executable, and the glarn-pack tool's commands.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "archive_helpers.h"
#include "corpus.h"
#include "tools/pack/packer.h"

namespace {

// Exit status and output of one command. A status of -1 means that the command could not be
// started or was ended by a signal, so it matches neither the 0 nor the 1 that the tests expect.
struct Outcome {
  int status;
  std::string output;
};

// Runs the command through the shell and waits for it to end. The appended redirection sends
// stderr into the same pipe, so error messages can be searched and their lines counted together
// with the normal output.
Outcome run(const std::string &command) {
  Outcome r{-1, ""};
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  // Reads to end of file before pclose: closing early would lose output and could stop a command
  // that is still writing.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// run, also giving the largest resident size the command reached, in kilobytes.
Outcome runMeasured(const std::string &command, long *maxResidentKb) {
  Outcome r{-1, ""};
  int fds[2];
  if (pipe(fds) != 0) return r;
  // Forks by hand because wait4 needs the process id to report the resource use of this one
  // command, and popen does not give it.
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
    // Reached only if the shell could not be started. _exit skips the exit handlers and the stdio
    // buffers copied from the test process, which would otherwise print its pending output a
    // second time.
    _exit(127);
  }
  // The parent must drop its own write end, or the read loop below would never see end of file,
  // even after the command has ended.
  close(fds[1]);
  char buf[4096];
  // Empties the pipe before waiting. A command that fills the pipe blocks until someone reads, so
  // calling wait4 first could hang both sides.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) r.output.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  rusage usage{};
  // The usage covers the shell and the children it waited for. The resident size is that of the
  // largest single process among them, not their sum.
  wait4(pid, &status, 0, &usage);
  *maxResidentKb = usage.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Shares one corpus among the tests of a suite, since the tests only read it, and gives each test
// an output folder of its own. A suite derived from this one builds its corpus again, after the
// earlier suite has deleted its own.
class RoundTrip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    corpusDir = new TempDir;
    // The list stands beside the data folder, not in it, so it is not packed with the members it
    // names.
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

// The name becomes the suffix of the test's name, so it may hold only letters, digits and
// underscores. The options go unquoted into the shell command, so they may be several words or
// none.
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
  // 11 files, in three orders (as listed, reversed, shuffled), each asked for twice: 11 * 3 * 2 =
  // 66. Checking the count as well as the status catches a run that read an empty list and so
  // found no mismatch. Adding a corpus file changes this number.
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
  // The leading spaces belong to the padded size column; they keep the number from matching the
  // tail of a longer one.
  EXPECT_NE(l.output.find("    600000"), std::string::npos) << l.output;
  EXPECT_NE(l.output.find("best   0x35  20"), std::string::npos) << l.output;
  // The single quotes keep the shell from taking the backslashes of the member name as escapes.
  Outcome x = run(std::string(GLARN_PACK) + " extract " + packed + " 'data\\sound\\stereo16.raw' " + out.file("x"));
  ASSERT_EQ(x.status, 0) << x.output;
  EXPECT_EQ(readBytes(out.file("x")), readBytes(corpusDir->file("data/sound/stereo16.raw")));
  EXPECT_NE(run(std::string(GLARN_PACK) + " extract " + packed + " 'data\\nothing' " + out.file("x")).status, 0);
}

TEST_F(RoundTrip, ToolWrapsGenuineArchives) {
  std::string packed = out.file("wrapped");
  std::string fixture = sharedFixture("rar2/zxtune/test_v2.rar");
  Outcome w = run(std::string(GLARN_PACK) + " wrap " + SELFREAD + " " + fixture + " " + packed);
  ASSERT_EQ(w.status, 0) << w.output;
  Outcome l = run(std::string(GLARN_PACK) + " list " + packed);
  EXPECT_NE(l.output.find("pMM.bin"), std::string::npos) << l.output;
  // Asks in small letters for the member listed as pMM.bin, so this also checks that the tool
  // ignores letter case.
  Outcome x = run(std::string(GLARN_PACK) + " extract " + packed + " pmm.bin " + out.file("x"));
  ASSERT_EQ(x.status, 0) << x.output;
  EXPECT_EQ(zlibCrc(readBytes(out.file("x"))), 0x10751abau);
  // An executable given in place of the archive must be refused.
  EXPECT_NE(run(std::string(GLARN_PACK) + " wrap " + SELFREAD + " " + SELFREAD + " " + packed).status, 0);
}

// A write that fails leaves the file that was there, and no command writes over its input.
TEST_F(RoundTrip, ToolKeepsWhatItCannotReplace) {
  std::string packed = out.file("show"), data = corpusDir->file("data");
  ASSERT_EQ(run(std::string(GLARN_PACK) + " pack " + SELFREAD + " " + data + " " + packed).status, 0);
  std::string good = out.file("good");
  std::string archive = out.file("archive.rar");
  // Works on a copy, because one case below names the archive as its own output and a failure
  // would damage the shared fixture.
  writeBytes(archive, readBytes(sharedFixture("rar2/zxtune/test_v2.rar")));
  std::string tool = GLARN_PACK;
  // Each command must fail with the message and leave the file in kept as it was. In the first
  // two, ignoring XFSZ makes a write past the limit return an error instead of killing the tool,
  // and bash is named because it counts the limit in units of 1024 bytes. Both rely on an output
  // larger than 64 KB.
  struct Case {
    const char *what;
    std::string command, kept, message;
  } cases[] = {
      // Files may grow to 64 KB here, and a write beyond fails (as on a full disk).
      {"pack, write fails", "bash -c 'trap \"\" XFSZ; ulimit -f 64; " + tool + " pack " + SELFREAD + " " + data +
       " " + good + "'", good, "cannot write " + good},
      {"wrap, write fails", "bash -c 'trap \"\" XFSZ; ulimit -f 64; " + tool + " wrap " + SELFREAD + " " + archive +
       " " + good + "'", good, "cannot write " + good},
      {"extract onto its packed executable", tool + " extract " + packed + " 'data\\sound\\stereo16.raw' " + packed,
       packed, "is PACKED_EXE itself"},
      {"pack onto its executable", tool + " pack " + good + " " + data + " " + good, good, "is the executable EXE"},
      {"wrap onto its archive", tool + " wrap " + SELFREAD + " " + archive + " " + archive, archive,
       "is one of the input files"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Put back before every case, so that damage done by one case cannot pass as the starting
    // state of the next.
    writeBytes(good, {'k', 'e', 'e', 'p'});
    std::vector<uint8_t> before = readBytes(c.kept);
    Outcome r = run(c.command);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_EQ(readBytes(c.kept), before);
  }
  // The three are show, good and archive.rar; a partly written temporary file would make a fourth.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path), fs::directory_iterator()), 3);  // no file left behind
}

// Names that the reader folds together would leave one of the files unreachable.
TEST_F(RoundTrip, ToolRefusesNamesTheReaderTakesForTheSame) {
  // The pairs differ only in letter case, in the kind of slash, and in underscore against
  // separator. On Linux a backslash is an ordinary character, so the second pair is a file b.txt
  // in folder a and a single file whose name contains the backslash.
  struct Case {
    const char *first, *second;
  } cases[] = {{"a.txt", "A.TXT"}, {"a/b.txt", "a\\b.txt"}, {"sub/x_y", "sub/x/y"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.second);
    TempDir dir;
    writeBytes(dir.file("data/" + std::string(c.first)), {1});
    writeBytes(dir.file("data/" + std::string(c.second)), {2});
    Outcome r = run(std::string(GLARN_PACK) + " pack " + SELFREAD + " " + dir.file("data") + " " + dir.file("out"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(c.first), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.second), std::string::npos) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_FALSE(fs::exists(dir.file("out")));
  }
}

// Inputs the tool cannot pack: a folder for a file, a link that leads round to itself, a file too
// large for the archive (a sparse one of 2.2 GB, refused by its size before a byte of it is read).
TEST_F(RoundTrip, ToolRefusesInputsItCannotPackInOneLine) {
  writeBytes(out.file("data/a.txt"), {1, 2, 3});
  writeBytes(out.file("loop/b.txt"), {4});
  // The target is relative to the link's own folder, so the link points at itself and opening it
  // fails with the system's error for too many links.
  fs::create_symlink("self", out.file("loop/self"));
  fs::create_directories(out.file("large"));
  { std::ofstream(out.file("large/big.bin")); }
  // 2200 * 2^20 = 2306867200 bytes, which is past the signed 32-bit limit of 2147483647; the
  // unsigned constant keeps the shift from overflowing.
  fs::resize_file(out.file("large/big.bin"), 2200u << 20);
  const std::string exe = SELFREAD, folder = out.path.string();
  struct Case {
    std::string arguments, message;
  } cases[] = {
      {"pack " + folder + " " + out.file("data") + " " + out.file("x"),
       "cannot read the executable " + folder + ": it is a folder"},
      {"wrap " + exe + " " + folder + " " + out.file("x"), "cannot read the archive " + folder + ": it is a folder"},
      {"pack " + exe + " " + out.file("loop") + " " + out.file("x"),
       "cannot read " + out.file("loop/self") + ": Too many levels of symbolic links"},
      {"pack " + exe + " " + out.file("large") + " " + out.file("x"), out.file("large/big.bin") + " is too large for the archive"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments);
    long residentKb = 0;
    Outcome r = runMeasured(std::string(GLARN_PACK) + " " + c.arguments, &residentKb);
    EXPECT_EQ(r.status, 1);
    // Compares the whole output, so any extra line or warning fails the case.
    EXPECT_EQ(r.output, "glarn-pack: " + c.message + "\n");
    // About 100 MB, far below the size of the large file: reading that file into memory would show
    // here.
    EXPECT_LT(residentKb, 100000);
    EXPECT_FALSE(fs::exists(out.file("x")));
  }
}

// Headers that claim more than the archive holds: the tool says so in one line, and takes no
// memory on their word.
TEST_F(RoundTrip, ToolRefusesDamagedArchivesInOneLine) {
  std::vector<uint8_t> four = {1, 2, 3, 4};
  // Builds an archive whose only member has four packed bytes but claims 0xFFFFFFFF = 4294967295
  // unpacked ones, stored or compressed according to the method.
  auto huge = [&](uint8_t method) {
    return archiveOf({block({.name = "data\\a", .data = four, .method = method, .unpSize = 0xFFFFFFFFu})});
  };
  std::vector<uint8_t> cut = archiveOf({block({.name = "data\\a", .data = std::vector<uint8_t>(100, 7)})});
  cut.resize(cut.size() - 10);
  struct Case {
    const char *what;
    std::vector<uint8_t> archive;
    std::string command, message;
  } cases[] = {
      {"stored member claiming 4 GB", huge(0x30), "extract", "claims 4294967295 bytes, more than its 4 packed bytes"},
      {"compressed member claiming 4 GB", huge(0x35), "extract", "claims 4294967295 bytes, more than its 4 packed"},
      {"cut archive", cut, "list", "the archive ends early"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string packed = openContainer(out, c.archive);
    long residentKb = 0;
    Outcome r = runMeasured(std::string(GLARN_PACK) + " " + c.command + " " + packed +
                                (c.command == "extract" ? " 'data\\a' " + out.file("x") : ""),
                            &residentKb);
    EXPECT_EQ(r.status, 1);
    EXPECT_LT(residentKb, 100000);
    // list prints part of its listing before it meets the cut, four lines with the message;
    // extract prints the message alone.
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), c.command == "list" ? 4 : 1) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(out.file("x")));
  }
}

// Needs no corpus, so it stands outside the fixture. The bad calls are held only to a nonzero
// status and a piece of their message, not to an exact status or a single line.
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
