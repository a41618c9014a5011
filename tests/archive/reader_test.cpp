// The RAR reader: genuine archives made by RAR 1.5 and 2.x software, hand-made archives with
// chosen header fields, and damaged compressed data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "archive/container.h"
#include "archive/rar20.h"
#include "archive_helpers.h"
#include "corpus.h"
#include "tools/pack/packer.h"

namespace {


// One row of the manifest, describing one archive member. The fields stand in another order than
// the columns, so readManifest() fills them by column number; a field added or moved here must be
// moved in its initializer too.
struct ManifestRow {
  std::string archive, name;
  uint16_t mainFlags, headFlags;
  uint32_t unpSize;
  int unpVer, method;
  uint32_t fileCrc;
};

// Takes the digits with or without a leading 0x, as std::stoul does for base 16. Text that does
// not start with a hex number throws, which fails the running test.
uint32_t hex(const std::string &s) { return uint32_t(std::stoul(s, nullptr, 16)); }

// The member name up to its first NUL (the rest of such names is their Unicode form), with the
// manifest's \xNN escapes undone.
std::string unescapeName(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    // An escape takes four characters, so index i + 3 must still lie inside the string. A
    // backslash without that form, such as a folder separator, is copied as it is. For \x41 the
    // two digits give 'A', then i moves on by 3 here and by 1 in the loop, to the character behind
    // the escape.
    if (s[i] == '\\' && i + 3 < s.size() + 0 && s[i + 1] == 'x') {
      char c = char(hex(s.substr(i + 2, 2)));
      if (c == 0) break;
      out += c;
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A manifest that cannot be opened gives no rows and no error; the caller's check of the row count
// catches that. A data line needs at least 12 tab-separated columns, as column 11 is read without
// a test. Sizes and unpack versions are decimal; flags, methods and CRCs are hexadecimal.
std::vector<ManifestRow> readManifest() {
  std::ifstream f(sharedFixture("rar2/MANIFEST.tsv"));
  std::vector<ManifestRow> rows;
  for (std::string line; std::getline(f, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> c;
    std::stringstream ss(line);
    for (std::string field; std::getline(ss, field, '\t');) c.push_back(field);
    rows.push_back({c[0], unescapeName(c[3]), uint16_t(hex(c[2])), uint16_t(hex(c[4])), uint32_t(std::stoul(c[8])),
                    std::stoi(c[9]), int(hex(c[10])), hex(c[11])});
  }
  return rows;
}

// Asks the open container for one member. The caller sizes out beforehand, because without a
// capacity nothing tells UnpackFile how long the buffer is. On success out is cut to the member's
// size, so it can be compared whole; on failure it keeps its length, and a caller reusing it after
// a success has to size it again.
int32_t extract(const std::string &name, std::vector<uint8_t> &out, uint32_t capacity = UNPACK_NO_LIMIT) {
  int32_t size = 0;
  int32_t ok = UnpackFile(out.data(), &size, name.c_str(), capacity);
  if (ok) out.resize(size_t(size));
  return ok;
}

TEST(GenuineArchives, EveryVersion20MemberExtractsAndNoMemberComesOutWrong) {
  std::vector<ManifestRow> rows = readManifest();
  ASSERT_EQ(rows.size(), 143u);
  TempDir dir;
  std::string opened;
  int mustExtract = 0, extracted = 0, refused15 = 0;
  for (const ManifestRow &row : rows) {
    // The container stays open over neighbouring rows of the same archive, so members are
    // requested one after another from one opened file. Rows in mixed order would only cause more
    // openings.
    if (row.archive != opened) {
      openContainer(dir, readBytes(sharedFixture("rar2/" + row.archive)));
      opened = row.archive;
    }
    // A folder has all three bits of 0xE0 set, so testing for any one of them would also drop
    // ordinary files. The low three flag bits mark split and encrypted members, which are left out
    // as well.
    bool directory = (row.headFlags & 0xE0) == 0xE0;
    if (directory || (row.headFlags & 0x07)) continue;
    // Stored members (0x30) must come out whatever their unpack version, since no decoder is
    // involved. Other versions may be refused, but if they succeed, their size and CRC are checked
    // below just the same.
    bool required = row.unpVer == 20 || row.method == 0x30;
    // The extra byte keeps the pointer from being null for an empty member; UnpackFile refuses a
    // null destination.
    std::vector<uint8_t> out(row.unpSize + 1);
    int32_t ok = extract(row.name, out);
    SCOPED_TRACE(row.archive + ": " + row.name);
    if (required) {
      mustExtract++;
      ASSERT_EQ(ok, 1);
    }
    if (ok) {
      extracted++;
      EXPECT_EQ(out.size(), row.unpSize);
      EXPECT_EQ(zlibCrc(out), row.fileCrc);
    } else {
      refused15 += row.unpVer == 15;
    }
  }
  EXPECT_EQ(mustExtract, 113);  // every member that is not a folder, encrypted, split or of RAR 1.5's method
  EXPECT_GT(refused15, 0);  // RAR 1.5's older method is not handed out as garbage
  std::printf("%d members required, %d extracted, %d of unpack version 15 refused\n", mustExtract, extracted, refused15);
}

TEST(GenuineArchives, SolidMembersNeedTheOnesBeforeThem) {
  // The second member of a solid archive decodes only from the window the first one left; with
  // the first member's data damaged, the second cannot come out right.
  std::vector<uint8_t> bytes = readBytes(sharedFixture("rar2/bitplane-rar-research/SOLID.RAR"));
  TempDir dir;
  openContainer(dir, bytes);
  std::vector<uint8_t> out(13800);
  ASSERT_EQ(extract("SOLID2.TXT", out), 1);
  EXPECT_EQ(zlibCrc(out), 0x28833332u);
  // Offset 92: 20 bytes of marker and main header, 42 of file header (32 fixed and 10 for the name
  // SOLID1.TXT), then 30 into the packed data. Both headers stay intact, so the second member is
  // still found and only its decoding can fail.
  bytes[20 + 42 + 30] ^= 0x55;  // inside SOLID1.TXT's packed data
  openContainer(dir, bytes);
  // The successful request above cut the buffer to the member's size, so its length and contents
  // are set afresh.
  out.assign(13800, 0);
  EXPECT_EQ(extract("SOLID2.TXT", out), 0);
}

// Hand-made archives: one request each, with the expected result and size.
// The term the audio predictor adapts towards, by the sums' definition: the first smallest of
// |8 coded|, then |8 coded - D| and |8 coded + D| for D1 to D4 and the channel delta.
int bestTermByDefinition(const rar20::AudioChannel &v) {
  // Slot 0 is the sum without a term; slots 1 + 2t and 2 + 2t are the sums for subtracting and
  // adding term t. With coded = 2 and D1 = 5, i is 16, so slot 1 grows by 11 and slot 2 by 21. The
  // order matters for ties: min_element returns the first smallest, so a channel of zeros gives 0.
  int dif[11] = {};
  for (unsigned n = 0; n < rar20::ADAPT_PERIOD; n++) {
    const int16_t *h = v.delta + n;
    const int i = 8 * v.coded[n], d[5] = {h[3], h[3] - h[2], h[2] - h[1], h[1] - h[0], v.channelDelta[n]};
    dif[0] += std::abs(i);
    for (int t = 0; t < 5; t++) {
      dif[1 + 2 * t] += std::abs(i - d[t]);
      dif[2 + 2 * t] += std::abs(i + d[t]);
    }
  }
  return int(std::min_element(dif, dif + 11) - dif);
}

TEST(AudioPredictor, BestTermIsTheFirstSmallestErrorSumOnEveryPath) {
  // The fixed seed repeats the same values on each run with the same library, so the spread and
  // round in a failure message are enough to find the case again.
  std::mt19937 random(20);
  // Whole bytes, and values so small that sums tie often; the extremes once each.
  for (int spread : {128, 2, 1}) {
    for (int round = 0; round < 3000; round++) {
      std::uniform_int_distribution<int> value(-spread, spread - 1);
      rar20::AudioChannel v{};
      for (int16_t &x : v.delta) x = int16_t(value(random));
      for (int16_t &x : v.channelDelta) x = int16_t(value(random));
      for (int8_t &x : v.coded) x = int8_t(value(random));
      // Neighbouring deltas of -128 and 127 differ by 255, and coded = -128 gives -1024, so one
      // sample can add |-1024 - 255| = 1279 to a sum. A vector lane too narrow for the total would
      // show here. The second round turns the signs of coded and channelDelta round.
      if (spread == 128 && round < 2) {
        for (unsigned n = 0; n < std::size(v.delta); n++) v.delta[n] = int16_t(n % 2 ? 127 : -128);
        for (int8_t &x : v.coded) x = int8_t(round ? 127 : -128);
        for (int16_t &x : v.channelDelta) x = int16_t(round ? -128 : 127);
      }
      const int expected = bestTermByDefinition(v);
      ASSERT_EQ(rar20::audioBestTermNarrow(v), expected) << "spread " << spread << ", round " << round;
      // The wide version runs only where wideVectors() allows it; elsewhere the test covers the
      // narrow one alone.
      if (rar20::wideVectors()) {
        ASSERT_EQ(rar20::audioBestTermWide(v), expected) << "spread " << spread << ", round " << round;
      }
    }
  }
}

TEST(Reader, HeaderFieldsAndNames) {
  const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
  // 305 characters in all. The table expects the reader to know this member by its first 259 and
  // to find nothing under the full name.
  std::string longName = "data\\" + std::string(300, 'n');
  // Fills in what a case leaves open, so that each row names only the field it is about. An
  // unpSize of 0 keeps the data empty; otherwise a row such as unpSize = 20 gets the 11 bytes of
  // text and so claims more than it holds.
  auto member = [&](BlockFields s) {
    if (s.name.empty()) s.name = "data\\scene.k3d";
    if (s.data.empty() && s.unpSize != 0) s.data = text;
    return block(s);
  };
  // Type 0x77 ahead of the wanted member is expected to make the request fail, unlike type 0x7A,
  // which is passed over. Behind the member it does no harm.
  BlockFields subBlock;
  subBlock.type = 0x77;
  subBlock.name = "CMT";
  subBlock.data = {1, 2, 3};
  struct Case {
    const char *what;
    std::vector<uint8_t> archive;
    std::string request;
    int32_t result;
    size_t size;
  } cases[] = {
      {"exact name", archiveOf({member({})}), "data\\scene.k3d", 1, text.size()},
      {"capitals and a forward slash", archiveOf({member({})}), "DATA/Scene.K3D", 1, text.size()},
      {"stored with a forward slash", archiveOf({member({.name = "data/scene.k3d"})}), "data\\scene.k3d", 1, text.size()},
      {"missing name", archiveOf({member({})}), "data\\other.k3d", 0, 0},
      {"prefix of a name", archiveOf({member({})}), "data\\scene.k3", 0, 0},
      {"name cut to 259 bytes", archiveOf({member({.name = longName})}), longName.substr(0, 259), 1, text.size()},
      {"the uncut name", archiveOf({member({.name = longName})}), longName, 0, 0},
      {"second member", archiveOf({member({.name = "data\\a"}), member({})}), "data\\scene.k3d", 1, text.size()},
      {"sub-block ahead", archiveOf({block(subBlock), member({})}), "data\\scene.k3d", 0, 0},
      {"sub-block after", archiveOf({member({}), block(subBlock)}), "data\\scene.k3d", 1, text.size()},
      {"other blocks are skipped", archiveOf({block({.name = "x", .data = {9, 9}, .type = 0x7A}), member({})}),
       "data\\scene.k3d", 1, text.size()},
      {"unpack version 15", archiveOf({member({.unpVer = 15})}), "data\\scene.k3d", 1, text.size()},
      {"unpack version 13", archiveOf({member({.unpVer = 13})}), "data\\scene.k3d", 1, text.size()},
      {"unpack version 12", archiveOf({member({.unpVer = 12})}), "data\\scene.k3d", 0, 0},
      {"unpack version 29", archiveOf({member({.unpVer = 29})}), "data\\scene.k3d", 0, 0},
      {"UNP_SIZE 0", archiveOf({member({.unpSize = 0})}), "data\\scene.k3d", 1, 0},
      {"stored PACK_SIZE below UNP_SIZE", archiveOf({member({.unpSize = 20})}), "data\\scene.k3d", 0, 0},
      {"wrong CRC", archiveOf({member({.fileCrc = 0x12345678})}), "data\\scene.k3d", 0, 0},
      {"encrypted", archiveOf({member({.flags = 0x8004})}), "data\\scene.k3d", 0, 0},
      {"extra header fields", archiveOf({member({.extraHeader = 25})}), "data\\scene.k3d", 1, text.size()},
      {"HEAD_SIZE below 7", [&] {
         auto b = member({});
         // The request is for the member behind this one, so it can succeed only by stepping over
         // a header whose stated size is too small.
         rar20::put16(&b[rar20::HEAD_SIZE], 5);
         return archiveOf({b, member({.name = "data\\b"})});
       }(), "data\\b", 0, 0},
      {"data cut short", [&] {
         auto a = archiveOf({member({})});
         a.resize(a.size() - 3);
         return a;
       }(), "data\\scene.k3d", 0, 0},
      {"only the marker", std::vector<uint8_t>(rar20::MARKER, rar20::MARKER + 7), "data\\scene.k3d", 0, 0},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    openContainer(dir, c.archive);
    std::vector<uint8_t> out(64, 0xAA);
    // A success that forgot to set the size would leave -1 and fail the comparison below.
    int32_t size = -1;
    EXPECT_EQ(UnpackFile(out.data(), &size, c.request.c_str()), c.result);
    if (c.result) {
      EXPECT_EQ(size_t(size), c.size);
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + long(c.size), text.begin()));
      EXPECT_EQ(out[c.size], 0xAA);  // nothing written behind the member
    }
  }
}

// Compressed members with nothing to unpack: with no packed data, or with the tables a
// compressor sends for empty data; alone, and in a solid archive ahead of others.
TEST(Reader, CompressedMembersOfSizeZeroSucceedAndKeepTheSolidChain) {
  std::vector<uint8_t> text = corpusText(5000), more = corpusText(3000);
  pack::Compressor compressor({});
  // The order of these three calls matters: the last one passes true and continues from the text
  // compressed just before it, so no other call may come between them.
  std::vector<uint8_t> emptyTables = compressor.compress(nullptr, 0, false).packed;
  std::vector<uint8_t> textPacked = compressor.compress(text.data(), uint32_t(text.size()), false).packed;
  std::vector<uint8_t> morePacked = compressor.compress(more.data(), uint32_t(more.size()), true).packed;
  auto compressed = [](const std::string &name, const std::vector<uint8_t> &packed, const std::vector<uint8_t> &data,
                       bool solid) {
    // The size and CRC come from the unpacked data, while the block carries the packed bytes. Flag
    // 0x10 marks a member that continues the one before.
    return block({.name = name, .data = packed, .flags = uint16_t(0x8000 | (solid ? 0x10 : 0)), .method = 0x35,
                  .unpSize = int64_t(data.size()), .fileCrc = zlibCrc(data)});
  };
  const std::vector<uint8_t> none;
  auto noData = compressed("data\\zero", none, none, false);
  auto tablesOnly = compressed("data\\zero", emptyTables, none, false);
  auto solidZero = compressed("data\\zero", none, none, true);
  auto first = compressed("data\\text", textPacked, text, false);
  auto second = compressed("data\\more", morePacked, more, true);
  struct Case {
    const char *what;
    std::vector<uint8_t> archive;
    std::string request;
    // A reference, so the vectors named in the table must outlive it.
    const std::vector<uint8_t> &expected;
  } cases[] = {
      {"no packed data", archiveOf({noData}), "data\\zero", none},
      {"tables only", archiveOf({tablesOnly}), "data\\zero", none},
      {"solid archive, ahead of the first member", archiveOf({noData, first, second}, rar20::MHD_SOLID),
       "data\\more", more},
      {"solid archive, tables only ahead", archiveOf({tablesOnly, first, second}, rar20::MHD_SOLID), "data\\more",
       more},
      {"solid archive, inside the chain", archiveOf({first, solidZero, second}, rar20::MHD_SOLID), "data\\more", more},
      {"solid archive, the zero member asked for", archiveOf({first, solidZero, second}, rar20::MHD_SOLID),
       "data\\zero", none},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    openContainer(dir, c.archive);
    std::vector<uint8_t> out(more.size() + 16);
    ASSERT_EQ(extract(c.request, out), 1);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(Reader, CapacityAndNullDestination) {
  TempDir dir;
  openContainer(dir, archiveOf({block({.name = "data\\a", .data = std::vector<uint8_t>(100, 7)})}));
  std::vector<uint8_t> out(100);
  // The capacity is an inclusive limit: 99 is one byte short, 100 fits exactly.
  EXPECT_EQ(extract("data\\a", out, 99), 0);
  EXPECT_EQ(extract("data\\a", out, 100), 1);
  // Starts at 5 to show that a refused request sets the size to 0.
  int32_t size = 5;
  EXPECT_EQ(UnpackFile(nullptr, &size, "data\\a"), 0);
  EXPECT_EQ(size, 0);
}

// Damaged compressed data ends the member without a fault and never comes out as a success with
// wrong bytes, whatever byte is changed or wherever the data is cut.
TEST(Reader, DamagedCompressedDataNeverComesOutWrong) {
  std::vector<pack::Member> members = {{"data\\text", corpusText(40000)},
                                       {"data\\sound", corpusPcm16Stereo(8000)},
                                       {"data\\zeros", std::vector<uint8_t>(30000, 0)}};
  pack::PackOptions options;
  options.solid = true;
  std::vector<uint8_t> archive = pack::buildArchive(members, options, nullptr);
  TempDir dir;
  std::mt19937 rng(9);
  int damagedSuccesses = 0;
  for (int trial = 0; trial < 300; trial++) {
    std::vector<uint8_t> bytes = archive;
    // At least 65, which lies behind the marker and main header (20 bytes) and the first file
    // header (32 + 9 for its name), and at most the archive's size less 16. Later members' headers
    // can be hit too, and then a refusal is just as good.
    size_t at = 20 + 45 + rng() % (bytes.size() - 80);
    if (trial % 3 == 2) {
      bytes.resize(at);
    } else {
      // The value is 1 to 255, never 0, so the byte really changes.
      bytes[at] ^= uint8_t(1 + rng() % 255);
    }
    openContainer(dir, bytes);
    for (const pack::Member &m : members) {
      std::vector<uint8_t> out(m.data.size() + 16);
      if (extract(m.name, out)) {
        EXPECT_EQ(out, m.data) << "trial " << trial;
        damagedSuccesses++;
      }
    }
  }
  EXPECT_GT(damagedSuccesses, 0);  // members ahead of the damage still come out
}

}  // namespace
