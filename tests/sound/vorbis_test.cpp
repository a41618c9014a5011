// The Ogg Vorbis stream: sample-exact decoding against libvorbisfile, the end of the stream,
// the block limit, and the fatal messages for bad input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <map>

#include "platform/platform.h"
#include "soundtest.h"

using namespace soundtest;

namespace {

// Encodes test tunes into temporary files, plays them through interfaces.vorbis and compares the
// samples with those of referenceDecode. The decoding tests open a stream, take blocks and feed
// chunks in turn, mostly through decodeStream, and close it. Helpers that split, join and reseal
// Ogg pages turn finished files into multiplexed, chained and damaged ones. Bad input has to end
// the process, so those cases run in a child process whose exit status and error output are
// examined.
std::vector<unsigned char> readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary that closes at the end of the statement, so the file is complete
// before the caller opens it.
void writeFile(const std::string &path, const std::vector<unsigned char> &bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

// Gives 0 only when the command succeeded. A program that is not installed also yields a non-zero
// status, so the asserting tests fail instead of passing unnoticed.
int run(const std::string &command) { return std::system((command + " > /dev/null 2>&1").c_str()); }

// A WAV file of the tune, for the encoders of other programs.
void writeWav(const std::string &path, const Tune &tune) {
  long frames = long(tune.seconds * tune.rate);
  std::vector<int16_t> pcm;
  // The signal's parts add up to at most 1.05 before the peak is applied. With the largest peak
  // used here, 0.8, a sample reaches 1.05 * 0.8 * 32000 = 26880 and fits 16 bits; a peak near 1
  // would overflow, as nothing clips here.
  for (long j = 0; j < frames; j++)
    for (int c = 0; c < tune.channels; c++) pcm.push_back(int16_t(tuneSample(tune, j, c) * 32000));
  // Both helpers copy the value's bytes as they lie in memory, so the header is right only on a
  // little-endian host, as is the sample data written below.
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); };
  auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char *>(&v), 2); };
  uint32_t bytes = uint32_t(pcm.size() * 2);
  // The RIFF size counts everything after its own field: 36 header bytes plus the data. 20 s of
  // stereo at 44100 Hz are 3528000 data bytes, so 3528036 is written.
  std::string header = "RIFF" + u32(36 + bytes) + "WAVEfmt " + u32(16) + u16(1) + u16(uint16_t(tune.channels)) +
                       u32(tune.rate) + u32(tune.rate * tune.channels * 2) + u16(uint16_t(tune.channels * 2)) +
                       u16(16) + "data" + u32(bytes);
  std::ofstream out(path, std::ios::binary);
  out.write(header.data(), header.size());
  out.write(reinterpret_cast<const char *>(pcm.data()), bytes);
}

// Fixture that sets up the interfaces once for the suite and removes each test's files afterwards.
// TearDown also runs after a failed ASSERT, so paths are recorded before the files are made.
class VorbisStream : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initSystemForFiles(); }
  void TearDown() override {
    for (auto &path : files) std::remove(path.c_str());
  }
  // Uses EXPECT because ASSERT cannot return from a function with a result; after a failed
  // encoding the path still comes back and the test goes on.
  std::string encode(const std::string &name, const Tune &tune) {
    std::string path = tempPath(name);
    files.push_back(path);
    EXPECT_TRUE(encodeTune(path, tune)) << name;
    return path;
  }
  // Only reserves a name for removal and creates nothing. The path is returned by value, so later
  // additions to the list cannot invalidate it.
  std::string keep(const std::string &name) {
    files.push_back(tempPath(name));
    return files.back();
  }
  std::vector<std::string> files;
};

struct DecodeCase {
  const char *name;
  Tune tune;
};

// Whole files decode to libvorbisfile's samples under the show's conversion rule, every frame of
// them, and the end is reported only after the last frames were handed out.
TEST_F(VorbisStream, DecodesWholeFilesSampleExact) {
  // The tune's fields are channels, rate, seconds, quality, bitrate and peak. A non-zero bitrate
  // switches to managed mode and leaves the quality unused, as in the 320000 and 96000 cases.
  const DecodeCase cases[] = {
      {"stereo-3min-low.ogg", {2, 44100, 180, 0.0f, 0, 0.8f}},
      {"stereo-2min-320k.ogg", {2, 44100, 120, 0, 320000, 0.8f}},
      {"stereo-1min-high-clipping.ogg", {2, 44100, 60, 1.0f, 0, 1.6f}},
      {"stereo-96k.ogg", {2, 44100, 30, 0, 96000, 0.8f}},
      {"mono-22k.ogg", {1, 22050, 12, 0.3f, 0, 0.9f}},
      {"stereo-48k.ogg", {2, 48000, 10, 0.4f, 0, 0.8f}},
      {"stereo-8k.ogg", {2, 8000, 10, 0.4f, 0, 0.8f}},
      {"surround-3ch.ogg", {3, 44100, 8, 0.3f, 0, 0.9f}},
      {"surround-5.1.ogg", {6, 48000, 6, 0.3f, 0, 0.9f}},
  };
  // The encoder is the slow part: the tunes are encoded side by side.
  std::vector<std::string> paths;
  std::vector<std::future<bool>> encoded;
  // std::async copies the path and the tune into the task, so growing the vector of paths does not
  // disturb encoders already running.
  for (const auto &c : cases) {
    paths.push_back(keep(c.name));
    encoded.push_back(std::async(std::launch::async, encodeTune, paths.back(), c.tune));
  }
  for (size_t i = 0; i < std::size(cases); i++) {
    const DecodeCase &c = cases[i];
    SCOPED_TRACE(c.name);
    // Waits for this tune's encoder; its file must not be read before that.
    ASSERT_TRUE(encoded[i].get());
    const std::string &path = paths[i];
    std::vector<int16_t> expected = referenceDecode(path);
    // Checks the reference first, since two equally short results would otherwise compare as
    // equal. For the 180 s tune it must hold 2 * 7938000 samples.
    ASSERT_EQ(expected.size(), size_t(2 * long(c.tune.seconds * c.tune.rate)));

    std::vector<int> blocks;
    vorbis_streamt *stream = interfaces.vorbis->initStream(path.c_str());
    EXPECT_EQ(interfaces.vorbis->getRate(stream), c.tune.rate);
    std::vector<int16_t> decoded = decodeStream(stream, &blocks);
    // No buffer is passed, so a stream at its end has to answer before it writes anything.
    EXPECT_EQ(interfaces.vorbis->getBlock(stream, nullptr), -1) << "the end stays reported";
    interfaces.vorbis->closeStream(stream);

    EXPECT_TRUE(decoded == expected) << "decoded " << decoded.size() << " samples, expected " << expected.size();
    // The checks below read the last two entries, so fewer than two must stop the test.
    ASSERT_GE(blocks.size(), 2u);
    // decodeStream records each getBlock result, the final negative one included. Had it stopped
    // because nothing more could come, the last entry would be 0, so this also proves that the end
    // itself was reported.
    EXPECT_EQ(blocks.back(), -1);
    EXPECT_GT(blocks[blocks.size() - 2], 0) << "the last frames come before the end is reported";
  }
}

// Samples beyond full scale clip, and the conversion truncates toward zero rather than rounding.
TEST_F(VorbisStream, ClipsAndTruncates) {
  // The peak of 2.0 drives the signal well past full scale in both directions, so both limits must
  // show up in the output.
  std::string path = encode("loud.ogg", {2, 44100, 5, 0.8f, 0, 2.0f});
  vorbis_streamt *stream = interfaces.vorbis->initStream(path.c_str());
  std::vector<int16_t> decoded = decodeStream(stream);
  interfaces.vorbis->closeStream(stream);
  EXPECT_NE(std::count(decoded.begin(), decoded.end(), int16_t(32767)), 0);
  EXPECT_NE(std::count(decoded.begin(), decoded.end(), int16_t(-32768)), 0);
  EXPECT_TRUE(decoded == referenceDecode(path));
  // 0.99999 * 32767 is about 32766.67: truncation gives 32766 where rounding would give 32767.
  // These four lines test the reference rule itself, on which the sample comparisons rest.
  EXPECT_EQ(referenceSample(0.99999f), 32766);
  EXPECT_EQ(referenceSample(-0.99999f), -32766);
  EXPECT_EQ(referenceSample(1.5f), 32767);
  EXPECT_EQ(referenceSample(-1.5f), -32768);
}

// A file made by another encoder (Debian's oggenc) decodes to libvorbisfile's samples too.
TEST_F(VorbisStream, DecodesGenuineOggencFile) {
  // Only writeWav reads this tune, so its quality and bitrate of 0 have no effect; oggenc takes
  // its quality from -q 5.
  Tune tune{2, 44100, 20, 0, 0, 0.7f};
  std::string wav = keep("genuine.wav"), ogg = keep("genuine.ogg");
  writeWav(wav, tune);
  ASSERT_EQ(run("oggenc -Q -q 5 -o " + ogg + " " + wav), 0);
  std::vector<int16_t> expected = referenceDecode(ogg);
  ASSERT_EQ(expected.size(), size_t(2 * 20 * 44100));
  vorbis_streamt *stream = interfaces.vorbis->initStream(ogg.c_str());
  std::vector<int16_t> decoded = decodeStream(stream);
  interfaces.vorbis->closeStream(stream);
  EXPECT_TRUE(decoded == expected) << "decoded " << decoded.size() << " samples";
}

// A file shorter than one chunk is fed whole while the headers are read.
TEST_F(VorbisStream, FileShorterThanOneChunk) {
  std::string path = encode("short.ogg", {1, 8000, 0.3, -0.1f, 0, 0.5f});
  // Guards the premise of the test: if the encoder made a larger file, the nextBlock check below
  // would no longer be about a file fed whole.
  ASSERT_LT(readFile(path).size(), 4096u);
  vorbis_streamt *stream = interfaces.vorbis->initStream(path.c_str());
  // Nothing is left to feed, yet the frames are still to come. decodeStream therefore stops on a
  // negative nextBlock only when getBlock gave no frames either.
  EXPECT_EQ(interfaces.vorbis->nextBlock(stream), -1);
  std::vector<int16_t> decoded = decodeStream(stream);
  interfaces.vorbis->closeStream(stream);
  // 0.3 s at 8000 Hz are 2400 mono frames, each written to both channels.
  EXPECT_EQ(decoded.size(), size_t(2 * 2400));
  EXPECT_TRUE(decoded == referenceDecode(path));
}

// Nothing new is decoded until a new chunk is fed.
TEST_F(VorbisStream, NoNewChunkNoFrames) {
  std::string path = encode("fed.ogg", {2, 44100, 10, 0.4f, 0, 0.8f});
  std::vector<int16_t> block(2 * VORBIS_BLOCK_FRAMES);
  vorbis_streamt *stream = interfaces.vorbis->initStream(path.c_str());
  int fedFrames = 0;
  for (int chunk = 0; chunk < 8; chunk++) {
    // The first call takes what the data fed so far gives; the second must then answer 0, not -1,
    // because the file has more to feed.
    fedFrames += interfaces.vorbis->getBlock(stream, block.data());
    EXPECT_EQ(interfaces.vorbis->getBlock(stream, block.data()), 0) << "chunk " << chunk;
    interfaces.vorbis->nextBlock(stream);
  }
  // Without this a decoder that never produced a frame would pass the loop above.
  EXPECT_GT(fedFrames, 0);
  interfaces.vorbis->closeStream(stream);
}

// When far more data has been fed than one block holds, a call writes at most one block and
// the rest comes on the following calls.
TEST_F(VorbisStream, NeverWritesPastOneBlock) {
  std::string path = encode("burst.ogg", {2, 44100, 20, 0.5f, 0, 0.8f});
  constexpr int guard = 4096;
  // The extra samples behind the block carry a known pattern, so a write past the limit shows up
  // as a changed value.
  std::vector<int16_t> block(2 * VORBIS_BLOCK_FRAMES + guard, 0x5a5a);
  vorbis_streamt *stream = interfaces.vorbis->initStream(path.c_str());
  // Feeds the file to its end before the first getBlock, so that far more than one block is
  // waiting.
  while (interfaces.vorbis->nextBlock(stream) > 0) {
  }
  std::vector<int16_t> decoded;
  int frames, calls = 0;
  while ((frames = interfaces.vorbis->getBlock(stream, block.data())) > 0) {
    ASSERT_LE(frames, VORBIS_BLOCK_FRAMES);
    decoded.insert(decoded.end(), block.begin(), block.begin() + 2 * frames);
    calls++;
  }
  interfaces.vorbis->closeStream(stream);
  // The loop also stops on 0, which here would mean that frames were held back although no data is
  // left to feed.
  EXPECT_EQ(frames, -1);
  // 882000 frames cannot come in fewer calls than this quotient; with blocks of 32768 frames it is
  // 26.
  EXPECT_GE(calls, 20 * 44100 / VORBIS_BLOCK_FRAMES);
  EXPECT_EQ(std::count(block.end() - guard, block.end(), int16_t(0x5a5a)), guard) << "written past the block";
  EXPECT_TRUE(decoded == referenceDecode(path));
}

// The pages of an Ogg file, whole.
std::vector<std::vector<unsigned char>> pagesOf(const std::vector<unsigned char> &bytes) {
  std::vector<std::vector<unsigned char>> pages;
  // Byte 26 of a page header counts the lacing values that follow the 27 fixed bytes, and their
  // sum is the body length. Two values of 255 and 10 give 27 + 2 + 265 = 294 bytes. The input must
  // consist of whole pages from its first byte, since the lengths are taken from the headers
  // without a search for the next page.
  for (size_t at = 0; at + 27 <= bytes.size();) {
    size_t length = 27 + bytes[at + 26];
    for (int i = 0; i < bytes[at + 26]; i++) length += bytes[at + 27 + i];
    pages.emplace_back(bytes.begin() + at, bytes.begin() + at + length);
    at += length;
  }
  return pages;
}

// Pages are put together unchanged, so their checksums stay valid in any order.
std::vector<unsigned char> joined(const std::vector<std::vector<unsigned char>> &pages) {
  std::vector<unsigned char> bytes;
  for (const auto &page : pages) bytes.insert(bytes.end(), page.begin(), page.end());
  return bytes;
}

// A short second stream multiplexed with the soundtrack: both first pages come first, then the
// pages alternate until the short one has ended.
std::vector<unsigned char> multiplexed(const std::vector<unsigned char> &soundtrack, const std::vector<unsigned char> &other) {
  auto a = pagesOf(soundtrack), b = pagesOf(other);
  // Ogg wants the first pages of all multiplexed streams ahead of any other page. Both inputs must
  // hold at least one page.
  std::vector<std::vector<unsigned char>> out{a[0], b[0]};
  for (size_t i = 1; i < std::max(a.size(), b.size()); i++) {
    if (i < a.size()) out.push_back(a[i]);
    if (i < b.size()) out.push_back(b[i]);
  }
  return joined(out);
}

// Plain concatenation makes a chained file, because the second input starts with its own first
// page and headers.
std::vector<unsigned char> chained(const std::vector<unsigned char> &first, const std::vector<unsigned char> &second) {
  std::vector<unsigned char> bytes = first;
  bytes.insert(bytes.end(), second.begin(), second.end());
  return bytes;
}

// Files of several logical streams: the links of a chained file play one after another; the
// pages of a stream multiplexed with the soundtrack, its end among them, change nothing.
TEST_F(VorbisStream, ChainedAndMultiplexedFilesPlayWhole) {
  // The last field is the serial number. It differs from file to file because pages are assigned
  // to their logical stream by it.
  std::vector<unsigned char> first = readFile(encode("link1.ogg", {2, 44100, 6, 0.4f, 0, 0.8f, 0, 101}));
  std::vector<unsigned char> second = readFile(encode("link2.ogg", {2, 44100, 4, 0.6f, 0, 0.5f, 0, 202}));
  std::vector<unsigned char> third = readFile(encode("link3.ogg", {2, 44100, 3, 0.1f, 0, 0.7f, 0, 303}));
  std::vector<unsigned char> shortOther = readFile(encode("other.ogg", {1, 22050, 1, 0.2f, 0, 0.8f, 0, 404}));
  std::vector<int16_t> one = referenceDecode(tempPath("link1.ogg")), two = referenceDecode(tempPath("link2.ogg")),
                       three = referenceDecode(tempPath("link3.ogg"));
  struct Case {
    const char *name;
    std::vector<unsigned char> bytes;
    std::vector<int16_t> expected;
  } cases[] = {
      {"two links", chained(first, second), {}},
      {"three links", chained(chained(first, second), third), {}},
      {"multiplexed", multiplexed(first, shortOther), one},
  };
  // The order matters: the three-link expectation starts as a copy of the finished two-link one.
  // Together the links give 13 s, which is 1146600 samples.
  cases[0].expected = one;
  cases[0].expected.insert(cases[0].expected.end(), two.begin(), two.end());
  cases[1].expected = cases[0].expected;
  cases[1].expected.insert(cases[1].expected.end(), three.begin(), three.end());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = keep(std::string("streams-") + c.name + ".ogg");
    writeFile(path, c.bytes);
    vorbis_streamt *stream = interfaces.vorbis->initStream(path.c_str());
    std::vector<int16_t> decoded = decodeStream(stream);
    interfaces.vorbis->closeStream(stream);
    EXPECT_TRUE(decoded == c.expected) << "decoded " << decoded.size() << " samples, expected " << c.expected.size();
  }
}

// ---- bad input ----

void recordBox(const char *title, const char *text) { std::fprintf(stderr, "[%s] %s", title, text); }

// Runs in the child process of EXPECT_EXIT. The hook sends message boxes to standard error, where
// the expected text is looked for. Exit status 0 is reached only when the input was accepted,
// which fails the case.
void openAndDecode(const std::string &path) {
  plat_setMessageBoxHook(recordBox);
  initSystemForFiles();
  vorbis_streamt *stream = interfaces.vorbis->initStream(path.c_str());
  decodeStream(stream);
  std::exit(0);
}

// Sets the page's checksum after the test changed it.
void resealPage(unsigned char *page) {
  // Rebuilds the page view from the header: byte 26 is the number of lacing values and their sum
  // the body length. Without a fresh checksum libogg would drop the changed page, and the test
  // would never reach the check it is after.
  ogg_page og;
  og.header = page;
  og.header_len = 27 + page[26];
  og.body = page + og.header_len;
  og.body_len = 0;
  for (int i = 0; i < page[26]; i++) og.body_len += page[27 + i];
  ogg_page_checksum_set(&og);
}

// A first page whose one packet goes on past the page.
std::vector<unsigned char> unfinishedFirstPacket() {
  // 27 fixed bytes, one lacing value and 255 body bytes. A lacing value of 255 says that the
  // packet continues, and as it is the page's last one, the packet stays open.
  std::vector<unsigned char> page(28 + 255, 0);
  std::memcpy(page.data(), "OggS", 4);
  page[5] = 2;  // first page of the stream
  page[14] = 0x21;
  page[26] = 1;
  page[27] = 255;
  std::memcpy(page.data() + 28, "\x01vorbis", 7);
  resealPage(page.data());
  return page;
}

struct BadInput {
  const char *name;
  const char *text;
};

TEST_F(VorbisStream, BadInputEndsWithTheFatalText) {
  Tune tune{2, 44100, 3, 0.4f, 0, 0.8f};
  std::string good = encode("good.ogg", tune);
  std::vector<unsigned char> bytes = readFile(good);
  std::string wav = keep("input.wav");
  writeWav(wav, tune);

  // Maps a case's name to its file. The names must match those in the table below exactly, since
  // looking up an unknown one would insert an empty path.
  std::map<std::string, std::string> made;
  made["text file"] = keep("notogg.ogg");
  writeFile(made["text file"], std::vector<unsigned char>(4000, 'x'));
  made["wave file"] = wav;
  made["Opus"] = keep("opus.ogg");
  ASSERT_EQ(run("opusenc --quiet " + wav + " " + made["Opus"]), 0);
  made["FLAC in Ogg"] = keep("flac.ogg");
  ASSERT_EQ(run("flac --silent --ogg -f -o " + made["FLAC in Ogg"] + " " + wav), 0);

  made["unfinished first packet"] = keep("unfinished.ogg");
  writeFile(made["unfinished first packet"], unfinishedFirstPacket());

  std::vector<unsigned char> version = bytes;
  // Byte 4 is the version of the page structure, for which Ogg defines only 0. The page is
  // resealed so that the version is the sole thing wrong with it.
  version[4] = 1;
  resealPage(version.data());
  made["unknown page version"] = keep("version.ogg");
  writeFile(made["unknown page version"], version);

  // The setup header spans the first few kilobytes; cut the file inside it.
  int firstPage = 27 + bytes[26] + bytes[27];
  made["truncated headers"] = keep("truncated.ogg");
  writeFile(made["truncated headers"], {bytes.begin(), bytes.begin() + firstPage + 1500});

  // The setup header's code books damaged, with the page's checksum set again.
  std::vector<unsigned char> damaged = bytes;
  unsigned char *second = damaged.data() + firstPage;
  int headerLen = 27 + second[26];
  // XOR with a non-zero value changes every byte in the range, whatever it held.
  for (int i = headerLen + 600; i < headerLen + 900; i++) second[i] ^= 0xa5;
  resealPage(second);
  made["damaged setup header"] = keep("damaged.ogg");
  writeFile(made["damaged setup header"], damaged);

  // Each second link differs from the good file in one property only, rate or channels, so each of
  // the two checks is met alone.
  for (auto [name, tune] : {std::pair{"chain changing the rate", Tune{2, 48000, 2, 0.4f, 0, 0.8f, 0, 7}},
                            std::pair{"chain changing the channels", Tune{1, 44100, 2, 0.4f, 0, 0.8f, 0, 7}}}) {
    made[name] = keep(std::string(name) + ".ogg");
    writeFile(made[name], chained(bytes, readFile(encode(std::string(name) + "-link.ogg", tune))));
  }

  const BadInput cases[] = {
      {"text file", "Input does not appear to be an Ogg bitstream.\n"},
      {"wave file", "Input does not appear to be an Ogg bitstream.\n"},
      {"unknown page version", "Error reading first page of Ogg bitstream data.\n"},
      {"unfinished first packet", "Error reading initial header packet.\n"},
      {"Opus", "This Ogg bitstream does not contain Vorbis audio data.\n"},
      {"FLAC in Ogg", "This Ogg bitstream does not contain Vorbis audio data.\n"},
      {"truncated headers", "Corrupt secondary header.  Exiting.\n"},
      {"damaged setup header", "Corrupt secondary header.  Exiting.\n"},
      {"chain changing the rate", "The links of this chained Ogg bitstream differ in sample rate or channels.\n"},
      {"chain changing the channels", "The links of this chained Ogg bitstream differ in sample rate or channels.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The prefix is the box title as recordBox prints it, so the message must arrive as a fatal
    // error and not as some other box.
    EXPECT_EXIT(openAndDecode(made[c.name]), ::testing::ExitedWithCode(255),
                ::testing::HasSubstr(std::string("[fatal error!] ") + c.text));
  }
}

}  // namespace
