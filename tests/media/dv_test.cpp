// The video clip library through its table: clips made by the clip encoder, by glarn-dv and by
// ffmpeg decode exactly as ffmpeg decodes their streams; clips decode alternately; the frame
// choice against the show's clock, with looping; damaged files and frames.
#include <gtest/gtest.h>

#include "tests/media/clips.h"

using namespace clips;

namespace {

// Each message box raised during a test lands here as "title: text", so a test can check both that
// a fault was reported and that a good run stayed silent.
std::vector<std::string> boxes;
void recordBox(const char *title, const char *text) { boxes.push_back(std::string(title) + ": " + text); }

const DvInterface &dv() { return *interfaces.dv; }

// 96 is not a power of two while 64 is, and the upload test depends on that: it expects only the
// width to be resampled, to 128.
constexpr int W = 96, H = 64;

// The clips are made once for the whole suite and shared by its tests. A test that damages a clip
// or needs another length writes a file of its own, since "moving.dv" and "ffmpeg.dv" serve as
// references elsewhere.
class Clips : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    startClipSystem();
    encodeMovingClip("moving.dv", W, H, 100);
    // Frames narrower than the groups in which the pixel converter writes.
    encodeMovingClip("narrow.dv", 4, 4, 10);
    encodeMovingClip("thin.dv", 2, 32, 10);
    // The part after || makes the same two seconds with FFV1 when the first command fails, for
    // instance because ffmpeg was built without libx264.
    ASSERT_TRUE(run("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=176x144:rate=25 -t 2 -c:v libx264 "
                    "-pix_fmt yuv420p source.mkv || ffmpeg -loglevel error -y -f lavfi -i "
                    "testsrc=size=176x144:rate=25 -t 2 -c:v ffv1 source.mkv"));
    // The source has 2 s x 25 = 50 pictures, yet the first test expects 60 frames: the tool brings
    // the clip to 30 a second as well as to the new size.
    ASSERT_TRUE(run(std::string(GLARN_DV_TOOL) + " encode source.mkv --size 128x96 tool.dv > /dev/null"));
    ASSERT_TRUE(run("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=30 -t 2 -c:v mpeg4 -q:v 4 "
                    "ffmpeg.avi"));
    // Wrapping takes over the stream ffmpeg encoded, so this clip tests the decoder on coding that
    // the clip encoder did not make.
    ASSERT_TRUE(run(std::string(GLARN_DV_TOOL) + " wrap ffmpeg.avi ffmpeg.dv > /dev/null"));
  }
  void SetUp() override {
    plat_setMessageBoxHook(recordBox);
    boxes.clear();
  }
  void TearDown() override { plat_setMessageBoxHook(nullptr); }

  // Gives null when loading fails, so callers check the result before using it. The clip's own
  // image is the target of the decoding, which is where pixelsOf(clip) finds the frame.
  static dvt *begin(const char *name) {
    dvt *clip = dv().loadDV(name);
    if (clip) dv().decBegin(clip, &clip->image);
    return clip;
  }
};

struct Made {
  const char *file;
  int width, height, frames;
};

TEST_F(Clips, FramesDecodeAsLibavcodecDecodesTheStream) {
  for (Made made : {Made{"moving.dv", W, H, 100}, Made{"tool.dv", 128, 96, 60}, Made{"ffmpeg.dv", 160, 120, 60},
                    Made{"narrow.dv", 4, 4, 10}, Made{"thin.dv", 2, 32, 10}}) {
    SCOPED_TRACE(made.file);
    std::vector<Frame> reference = referenceFrames(made.file, made.width, made.height);
    // This has to stop the test, because the loop below indexes the reference by the clip's frame
    // number.
    ASSERT_EQ(int(reference.size()), made.frames);
    dvt *clip = begin(made.file);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->width, made.width);
    EXPECT_EQ(clip->numFrames, made.frames);
    EXPECT_EQ(clip->image.flags, IMAGE_BGRA);
    for (int i = 0; i < made.frames; i++) {
      dv().decDecode(clip, i, &clip->image);
      // Stopping at the first difference keeps the report short: coded frames build on earlier
      // ones, so one wrong frame tends to spoil those after it.
      ASSERT_EQ(pixelsOf(clip), reference[size_t(i)]) << "frame " << i;
    }
  }
  EXPECT_TRUE(boxes.empty());
}

// What the encoder was given comes back: colours, layout and row order survive the coding.
TEST_F(Clips, EncoderTakesBothPixelOrdersAndBottomUpRows) {
  Frame picture = movingPicture(W, H, 7);
  Frame rgbaBottomUp(picture.size());
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      uint32_t p = picture[size_t(y) * W + x];
      // Swaps the bytes for red and blue and keeps the other two: 0xFF112233 becomes 0xFF332211.
      // The row index mirrors the picture, so row 0 lands in row 63.
      rgbaBottomUp[size_t(H - 1 - y) * W + x] = (p & 0xFF00FF00u) | (p & 0xFF) << 16 | ((p >> 16) & 0xFF);
    }
  DvEncoder encoder;
  ASSERT_TRUE(encoder.open("layouts.dv", W, H, 30, 2));
  ASSERT_TRUE(encoder.addFrame(picture.data()));
  // Both calls describe the same picture in different layouts, so both decoded frames are compared
  // with the one original below.
  ASSERT_TRUE(encoder.addFrame(rgbaBottomUp.data(), {DvFrameLayout::RGBA, true, 0}));
  ASSERT_TRUE(encoder.finish());
  EXPECT_FALSE(DvEncoder().open("odd.dv", 33, 32));
  // 1026 is even, so this refusal is about the size and not about odd dimensions as in the line
  // above.
  EXPECT_FALSE(DvEncoder().open("large.dv", 1026, 32));
  encodeMovingClip("again.dv", W, H, 100);
  EXPECT_EQ(readFile("again.dv"), readFile("moving.dv")) << "the same frames give the same file";

  dvt *clip = begin("layouts.dv");
  ASSERT_NE(clip, nullptr);
  for (int i = 0; i < 2; i++) {
    dv().decDecode(clip, i, &clip->image);
    Frame decoded = pixelsOf(clip);
    double error = 0;
    // Coding is lossy, so only the mean difference per colour byte is bounded. The top byte is
    // left out. With 96 x 64 x 3 = 18432 bytes compared, the differences may add up to less than
    // 110592.
    for (size_t k = 0; k < decoded.size(); k++)
      for (int shift = 0; shift < 24; shift += 8)
        error += std::abs(int((decoded[k] >> shift) & 0xFF) - int((picture[k] >> shift) & 0xFF));
    EXPECT_LT(error / (decoded.size() * 3), 6.0) << "frame " << i;
  }
}

TEST_F(Clips, ClipsDecodedAlternatelyKeepTheirOwnStreams) {
  std::vector<Frame> moving = referenceFrames("moving.dv", W, H), made = referenceFrames("ffmpeg.dv", 160, 120);
  dvt *a = begin("moving.dv"), *b = begin("ffmpeg.dv");
  ASSERT_TRUE(a && b);
  // 60 is the length of the shorter clip. Each frame is predicted from the one before it in its
  // own stream, so decoder state shared by the two clips would show up as wrong pixels here.
  for (int i = 0; i < 60; i++) {
    dv().decDecode(a, i, &a->image);
    dv().decDecode(b, i, &b->image);
    ASSERT_EQ(pixelsOf(a), moving[size_t(i)]) << "frame " << i;
    ASSERT_EQ(pixelsOf(b), made[size_t(i)]) << "frame " << i;
  }
}

// Shown every frame of the show from its first display on, the clip holds the frame before the
// target truncate(elapsed x speed x 30) mod frames; past the end it starts over from frame 0.
TEST_F(Clips, FrameChoiceFollowsTheClockAndLoops) {
  encodeMovingClip("sixty.dv", W, H, 60);
  std::vector<Frame> hundred = referenceFrames("moving.dv", W, H), sixty = referenceFrames("sixty.dv", W, H);
  struct Case {
    const char *file;
    float speed, seconds;
    int current;
  };
  // Two worked cases: speed 2 at 5.5 s gives 330, and 330 mod 100 = 30; "sixty.dv" at 2.5 s gives
  // 75, and 75 mod 60 = 15. Speed 0 counts as 1, so one second gives 30.
  for (Case c : {Case{"moving.dv", 1, 2.5f, 75}, Case{"moving.dv", 0.2f, 2.5f, 15}, Case{"moving.dv", 0.5f, 2, 30},
                 Case{"moving.dv", 0, 1, 30}, Case{"moving.dv", 1, 4, 20}, Case{"moving.dv", 2, 5.5f, 30},
                 Case{"sixty.dv", 1, 2.5f, 15}}) {
    SCOPED_TRACE(testing::Message() << c.file << " speed " << c.speed << " at " << c.seconds << " s");
    const std::vector<Frame> &reference = c.file == std::string("sixty.dv") ? sixty : hundred;
    dvt *clip = begin(c.file);
    ASSERT_NE(clip, nullptr);
    clip->speed = c.speed;
    // A start other than zero shows that elapsed time counts from the clip's first display and not
    // from the start of the show's clock.
    const float first = 10;
    // The clock ticks 60 times a second, twice the clip's rate at speed 1, so many calls find no
    // new frame due. Adding 0.5 rounds the tick count: 2.5 s gives ticks 0 to 150.
    for (int tick = 0; tick <= int(c.seconds * 60 + 0.5f); tick++) dv().showAt(clip, first + tick / 60.0f);
    EXPECT_EQ(clip->startTime, first);
    EXPECT_EQ(clip->speed, c.speed == 0 ? 1 : c.speed);
    EXPECT_EQ(clip->current, c.current);
    // `current` is the frame to be decoded next, so the image holds the one before it. No case may
    // therefore expect 0 here.
    EXPECT_EQ(pixelsOf(clip), reference[size_t(c.current - 1)]);
  }
}

// Uploading resamples a 96 x 64 frame to 128 x 64 in place; shown again before the next frame is
// due, the clip's image holds the frame's own pixels once more.
TEST_F(Clips, AFrameShownAgainAfterAnUploadIsDrawnAfresh) {
  std::vector<Frame> reference = referenceFrames("moving.dv", W, H);
  dvt *clip = begin("moving.dv");
  ASSERT_NE(clip, nullptr);
  dv().showAt(clip, 10);
  // The first call only starts the clip's clock. Half a second later 0.5 x 30 = 15 frames are due,
  // so the image must hold frame 14 although no call came in between.
  dv().showAt(clip, 10.5f);
  ASSERT_EQ(clip->current, 15);
  ASSERT_EQ(pixelsOf(clip), reference[14]);
  // Both times still truncate to 15 (0.51 x 30 = 15.3 and 0.52 x 30 = 15.6), so no new frame is
  // due. The second round checks that the redraw works repeatedly.
  for (float again : {10.51f, 10.52f}) {
    imaget shown = clip->image;
    interfaces.image->adjustTo2n(&clip->image);  // what the renderer's upload does to the pixels
    ASSERT_EQ(clip->image.width, 128);
    // Only the dimensions are put back. The resampled pixels stay in the buffer, so the next
    // showAt has to write the frame again for the comparison to hold.
    clip->image.width = shown.width;
    clip->image.height = shown.height;
    dv().showAt(clip, again);
    EXPECT_EQ(clip->current, 15);
    EXPECT_EQ(pixelsOf(clip), reference[14]);
  }
}

TEST_F(Clips, NextFrameWrapsAndTheLoopDecodesFromTheStart) {
  encodeMovingClip("ten.dv", W, H, 10);
  std::vector<Frame> reference = referenceFrames("ten.dv", W, H);
  dvt *clip = begin("ten.dv");
  ASSERT_NE(clip, nullptr);
  for (int round = 0; round < 2; round++)
    for (int i = 0; i < 10; i++) {
      // The return value 1 marks the clip's last frame. The second round then has to match from
      // frame 0 again, which fails if the decoder carries on from the end of the first.
      ASSERT_EQ(dv().getNextFrame(clip, &clip->image), i == 9 ? 1 : 0);
      ASSERT_EQ(pixelsOf(clip), reference[size_t(i)]) << "round " << round << " frame " << i;
    }
  EXPECT_EQ(clip->current, 0);
  EXPECT_EQ(dv().getNextFrame(nullptr, nullptr), -1);
  EXPECT_EQ(dv().decBegin(nullptr, nullptr), -1);
  EXPECT_EQ(dv().decDecode(nullptr, 0, nullptr), -1);
  EXPECT_EQ(dv().decEnd(clip), 0);
}

// A DV file of three frames of 100, 200 and 50 bytes, its table `tableOffset` bytes behind the
// record; the frames begin behind the table's own size (88) wherever the table lies.
Bytes threeFrameFile(int32_t tableOffset) {
  // With offset 0 the frames end last, at 88 + 350 = 438 bytes; with offset 400 the table does, at
  // 64 + 400 + 24 = 488.
  Bytes file(std::max(88 + 350, 64 + tableOffset + 24), 0);
  std::memcpy(file.data(), "DV!!", 4);
  auto put = [&](size_t at, int32_t v) { std::memcpy(&file[at], &v, 4); };
  // Header fields by byte offset: width at 8, height at 12, frame count at 20, table offset at 32,
  // the last counted from the end of the 64-byte header.
  put(8, 16);
  put(12, 16);
  put(20, 3);
  put(32, tableOffset);
  const int32_t sizes[3] = {100, 200, 50};
  // A table entry takes 8 bytes with the size first. The other four stay zero, and the loader has
  // to work out where the frame's data lies.
  for (int i = 0; i < 3; i++) put(size_t(64 + tableOffset + 8 * i), sizes[i]);
  return file;
}

TEST_F(Clips, FramesLieBehindTheTableWhereverTheTableIs) {
  for (int32_t offset : {0, 400}) {
    writeFile("three.dv", threeFrameFile(offset));
    dvt *clip = dv().loadDV("three.dv");
    ASSERT_NE(clip, nullptr);
    // The clip record begins right after the 4-byte signature, so stepping back 4 gives the start
    // of the file in memory.
    const uint8_t *start = reinterpret_cast<const uint8_t *>(clip) - 4;
    EXPECT_EQ(clip->frameTable.get(), reinterpret_cast<const dvFramet *>(start + 64 + offset));
    EXPECT_EQ(clip->frameTable[0].data.get() - start, 88);
    EXPECT_EQ(clip->frameTable[1].data.get() - start, 188);
    EXPECT_EQ(clip->frameTable[2].data.get() - start, 388);
  }
  EXPECT_TRUE(boxes.empty());
}

TEST_F(Clips, DamagedFilesGiveABoxAndNoClip) {
  Bytes good = readFile("moving.dv");
  // Gives a copy of the good file with one 32-bit field overwritten, so each case has a single
  // fault.
  auto with = [&](size_t at, int32_t v) {
    Bytes file = good;
    std::memcpy(&file[at], &v, 4);
    return file;
  };
  Bytes notDv = good;
  notDv[3] = '?';
  // `message` is a part of the expected box and tells which check refused the file. The extreme
  // values probe the arithmetic too: 1 << 30 entries of 8 bytes make 2^33, which is 0 in 32 bits,
  // and a table offset of -64 points at the signature.
  struct Case {
    const char *what;
    Bytes file;
    const char *message;
  } cases[] = {
      {"wrong signature", notDv, "unexpected error!: DV error: damaged.dv not a DV file!"},
      {"shorter than the header", Bytes(good.begin(), good.begin() + 40), "truncated"},
      {"frames cut off", Bytes(good.begin(), good.begin() + long(good.size() / 2)), "truncated"},
      {"frame count past the file", with(20, 1 << 30), "truncated"},
      {"negative frame count", with(20, -4), "frame table"},
      {"table past the file", with(32, 1 << 28), "frame table"},
      {"negative table offset", with(32, -64), "frame table"},
      {"zero width", with(8, 0), "frame size"},
      {"huge height", with(12, 1 << 20), "frame size"},
      {"negative frame size", with(64 + 8 * 5, -1), "truncated"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    boxes.clear();
    writeFile("damaged.dv", c.file);
    EXPECT_EQ(dv().loadDV("damaged.dv"), nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(c.message), std::string::npos) << boxes[0];
  }
  boxes.clear();
  EXPECT_EQ(dv().loadDV("missing.dv"), nullptr);
  ASSERT_EQ(boxes.size(), 1u);
  // The expected text quotes an expression and a file name from the loader, so rewording either
  // there means changing it here.
  EXPECT_NE(boxes[0].find("size = interfaces.file->loadFileToTemp(dvfile) (file dv("), std::string::npos);
}

// Garbage in the coded frames: every frame decodes without a fault and the show goes on.
TEST_F(Clips, DamagedFramesDecodeWithoutFault) {
  Bytes file = readFile("ffmpeg.dv");
  uint32_t seed = 12345;
  // Starts at 64 + 480 + 40 = 584, behind the header, the 60 table entries and the first 40 bytes
  // of frame data, so the file still loads and only decoding meets the garbage.
  for (size_t i = 64 + 8 * 60 + 40; i < file.size(); i += 37) {
    // The fixed seed and unsigned wrap-around give the same damage on every run, so a failure can
    // be repeated.
    seed = seed * 1103515245 + 12345;
    file[i] = uint8_t(seed >> 16);
  }
  writeFile("garbled.dv", file);
  dvt *clip = begin("garbled.dv");
  ASSERT_NE(clip, nullptr);
  for (int i = 0; i < clip->numFrames; i++) dv().decDecode(clip, i, &clip->image);
  for (int i = 0; i < 3 * clip->numFrames; i++) dv().getNextFrame(clip, &clip->image);
  // One past the end and -1 are no frames of the clip; asking for them must neither crash nor
  // raise a box.
  dv().decDecode(clip, clip->numFrames, &clip->image);
  dv().decDecode(clip, -1, &clip->image);
  EXPECT_TRUE(boxes.empty());
}

}  // namespace

namespace {

int tool(const std::string &arguments) {
  // The wait status from std::system holds the exit code in its second byte: 512 >> 8 = 2.
  return std::system((std::string(GLARN_DV_TOOL) + " " + arguments).c_str()) >> 8;
}

TEST_F(Clips, ToolDecodesWhatTheShowDecodesAndEncodesWithItsOptions) {
  ASSERT_EQ(tool("decode moving.dv 42 frame42.tga > /dev/null"), 0);
  Bytes tga = readFile("frame42.tga");
  // A TGA header of 18 bytes, then 96 x 64 x 3 = 18432 bytes of pixels.
  ASSERT_EQ(tga.size(), 18u + W * H * 3);
  EXPECT_EQ(tga[12] | tga[13] << 8, W);
  EXPECT_EQ(tga[16], 24);
  Frame expected = referenceFrames("moving.dv", W, H)[42];
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      const uint8_t *p = &tga[18 + 3 * (size_t(H - 1 - y) * W + x)];  // bottom row first
      ASSERT_EQ(uint32_t(p[0] | p[1] << 8 | p[2] << 16), expected[size_t(y) * W + x] & 0xFFFFFF) << x << "," << y;
    }

  // Options may stand before the command and take their value after "=". Two seconds at 15 a
  // second give the 30 frames expected below.
  ASSERT_EQ(tool("--fps 15 encode --size=64x48 source.mkv small.dv > /dev/null"), 0);
  ASSERT_EQ(tool("info small.dv > small.txt"), 0);
  Bytes info = readFile("small.txt");
  std::string text(info.begin(), info.end());
  EXPECT_NE(text.find("size: 64x48\n"), std::string::npos) << text;
  EXPECT_NE(text.find("frames: 30 "), std::string::npos) << text;

  EXPECT_EQ(tool("--help > /dev/null"), 0);
  // Exit code 2 means the command line itself was wrong; 1 further down means a well-formed
  // request that could not be carried out.
  EXPECT_EQ(tool("> /dev/null 2>&1"), 2);
  EXPECT_EQ(tool("play moving.dv > /dev/null 2>&1"), 2);
  EXPECT_EQ(tool("encode source.mkv x.dv --size 64 > /dev/null 2>&1"), 2);
  EXPECT_EQ(tool("info moving.dv --fps 3 > /dev/null 2>&1"), 2);
  EXPECT_EQ(tool("decode moving.dv first x.tga > /dev/null 2>&1"), 2);
  EXPECT_EQ(tool("encode source.mkv odd.dv --size 33x32 > /dev/null 2>&1"), 1);
  ASSERT_TRUE(run("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=1280x720:rate=30 -t 0.2 -c:v ffv1 wide.mkv"));
  // Without --size a picture that is too wide is reduced in proportion: 720 x 1024 / 1280 = 576.
  ASSERT_EQ(tool("encode wide.mkv wide.dv > /dev/null"), 0);
  dvt *wide = dv().loadDV("wide.dv");
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide->width, 1024);
  EXPECT_EQ(wide->height, 576);
  EXPECT_EQ(tool("encode missing.mkv x.dv > /dev/null 2>&1"), 1);
  EXPECT_EQ(tool("info missing.dv > /dev/null 2>&1"), 1);
  // Frames count from 0, so 99 is the last of the 100.
  EXPECT_EQ(tool("decode moving.dv 100 x.tga > /dev/null 2>&1"), 1);
  EXPECT_EQ(tool("wrap source.mkv x.dv > /dev/null 2>&1"), 1);
}

}  // namespace
