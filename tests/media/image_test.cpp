// The image system through its table: JPEG and TGA loading, the damaged files the loaders meet,
// the pixel operations and the resampler.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "platform/platform.h"
#include "tests/media/pictures.h"

using namespace pictures;

namespace {

// The hooks are plain functions, so what they record has to live at namespace scope. Both lists
// outlast a test: the fixture clears them before each one, and tests that loop over cases clear
// them again per case.
std::vector<std::string> boxes, lines;
// Title and text are joined with a colon and a space, so an expected box in these tests starts
// with "unexpected error!: " followed by the message.
void recordBox(const char *title, const char *text) { boxes.push_back(std::string(title) + ": " + text); }
void recordLine(const char *text) { lines.push_back(text); }

// The table is looked up again at each call, so the tests reach the functions through the pointers
// that startImageSystem leaves in place.
const ImageInterface &image() { return *interfaces.image; }

class Image : public ::testing::Test {
 protected:
  // The hooks go in after the system has started and the lists are cleared last, so a test sees
  // only the boxes and lines that it causes itself.
  void SetUp() override {
    startImageSystem();
    plat_setMessageBoxHook(recordBox);
    log_setLineHook(recordLine);
    boxes.clear();
    lines.clear();
  }
  // The temporary heap is released as a whole, as it is when the show has loaded.
  void TearDown() override {
    // The pointers a test got from this heap, including the raw of its pictures, end here. The new
    // size of 20000000 bytes must hold the largest request of a test, the 16781312 bytes of the
    // resampling refusals.
    interfaces.tmem->free();
    interfaces.tmem->init(20000000);
    log_setLineHook(nullptr);
    plat_setMessageBoxHook(nullptr);
  }

  // An encoded stream as a DZN bitmap holds it: in memory of the address region.
  imaget encoded(const Bytes &stream) {
    // Only raw and size are filled in. Width, height and flags stay zero unless a test presets
    // them, so the values checked later come from the decoder.
    auto *data = static_cast<uint8_t *>(interfaces.tmem->malloc(int32_t(stream.size())));
    std::memcpy(data, stream.data(), stream.size());
    imaget img{};
    img.raw = data;
    img.size = int32_t(stream.size());
    return img;
  }

  // Pixels of a picture in memory of the region, with room for its power-of-two size.
  imaget picture(int width, int height, const std::vector<uint32_t> &pixels) {
    // check2n gives 0 for a size that is already a power of two and -1 beyond 1024, so the larger
    // of its result and the size itself is the right room in each case: 300 gives 512, 256 stays
    // 256 and 1100 stays 1100.
    int w2 = std::max(check2n(width), width), h2 = std::max(check2n(height), height);
    auto *data = static_cast<uint32_t *>(interfaces.tmem->malloc((h2 + 1) * w2 * 4));
    // The pixels are packed by width, not by w2, and the rest of the block stays zero. A caller
    // may pass height + 1 rows: the extra row then lies directly behind the picture, where the
    // resampler reads it as the lower neighbour of the last row.
    std::memset(data, 0, size_t(h2 + 1) * w2 * 4);
    std::copy(pixels.begin(), pixels.end(), data);
    imaget img{};
    img.raw = reinterpret_cast<uint8_t *>(data);
    img.width = width;
    img.height = height;
    return img;
  }
};

TEST(Check2n, PowersOfTwoUpTo1024) {
  // A result of 0 means that nothing has to change, and -1 that no allowed size is large enough.
  // Callers have to tell both apart from a real size such as 1024 for 513.
  struct Case {
    int n, result;
  } cases[] = {{1, 0}, {2, 0}, {3, 4}, {5, 8}, {640, 1024}, {513, 1024}, {512, 0}, {1024, 0}, {1025, -1}, {0, 1}};
  for (const Case &c : cases) EXPECT_EQ(check2n(c.n), c.result) << "n = " << c.n;
}

// ---- JPEG ----

struct JpegCase {
  // Only the pointer is kept, so a name has to be a string literal or live as long as the cases
  // do.
  const char *name;
  Bytes stream;
};

std::vector<JpegCase> jpegCases() {
  std::vector<JpegCase> cases = {
      {"colour 37 x 23", encodeJPEG(pattern(37, 23, 3))},
      {"grey 50 x 31", encodeJPEG(pattern(50, 31, 1))},
      {"progressive 64 x 40", encodeJPEG(pattern(64, 40, 3), {.progressive = true})},
      {"restart markers 70 x 70", encodeJPEG(pattern(70, 70, 3), {.restartRows = 1})},
  };
  // Pictures that a Debian package ships (nodejs, in tools/packages.txt), written by other programs.
  for (const char *path : {"/usr/share/doc/nodejs/full-white-stripe.jpg", "/usr/share/doc/nodejs/thin-white-stripe.jpg"}) {
    FILE *f = std::fopen(path, "rb");
    // A file that cannot be opened is left out without a failure here. The test notices it by the
    // count, since four encoded pictures and two files make six.
    if (!f) continue;
    Bytes bytes;
    // The character is held in an int so that a byte 0xFF, which starts every JPEG marker, stays
    // distinct from EOF.
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(uint8_t(c));
    std::fclose(f);
    cases.push_back({path, bytes});
  }
  return cases;
}

TEST_F(Image, JpegDecodesToLibjpegsPixelsInBothRowOrders) {
  std::vector<JpegCase> cases = jpegCases();
  ASSERT_GE(cases.size(), 6u) << "the genuine JPEG files of the nodejs package are missing";
  for (const JpegCase &c : cases) {
    SCOPED_TRACE(c.name);
    Samples reference = decodeJPEG(c.stream);

    // A stream parsed from memory comes out top row first with flags 0. The same stream loaded by
    // name, further down, comes out bottom row first with IMAGE_LOADED set.
    imaget parsed = encoded(c.stream);
    image().parseJPEG(&parsed);
    EXPECT_EQ(parsed.width, reference.width);
    EXPECT_EQ(parsed.height, reference.height);
    EXPECT_EQ(parsed.flags, 0u);
    EXPECT_EQ(pixelsOf(parsed), expectedPixels(reference, false));

    writeFile("picture.jpg", c.stream);
    imaget loaded{};
    image().loadImage("picture.jpg", &loaded);
    EXPECT_EQ(loaded.flags, IMAGE_LOADED);
    EXPECT_EQ(loaded.width, reference.width);
    EXPECT_EQ(pixelsOf(loaded), expectedPixels(reference, true));
  }
  EXPECT_TRUE(boxes.empty());
}

// Four-colour pictures as print software writes them (Adobe marker, inverted values), plain
// and colour-transformed, come out as the RGB that djpeg renders them to, within 1, opaque.
TEST_F(Image, CmykJpegDecodesToDjpegsRgb) {
  for (J_COLOR_SPACE space : {JCS_CMYK, JCS_YCCK}) {
    SCOPED_TRACE(space == JCS_CMYK ? "CMYK" : "YCCK");
    Bytes stream = encodeJPEG(pattern(37, 21, 4), {.colourSpace = space});
    writeFile("cmyk.jpg", stream);
    // djpeg finds the file by its relative name, so it has to be written before the pipe is
    // opened, and in the same working directory.
    FILE *p = popen("djpeg -ppm cmyk.jpg", "r");
    ASSERT_NE(p, nullptr);
    int width = 0, height = 0, maximum = 0;
    ASSERT_EQ(std::fscanf(p, "P6 %d %d %d", &width, &height, &maximum), 3);
    // One whitespace byte separates the header from the samples, and fscanf leaves it unread.
    // Without this call each sample would be compared with its neighbour.
    std::fgetc(p);
    Bytes rgb(size_t(width) * height * 3);
    EXPECT_EQ(std::fread(rgb.data(), 1, rgb.size(), p), rgb.size());
    // The exit status is known only once the pipe is closed. A status other than zero means that
    // djpeg failed, and its output is then no reference.
    ASSERT_EQ(pclose(p), 0);
    ASSERT_EQ(width, 37);
    ASSERT_EQ(height, 21);

    imaget img = encoded(stream);
    image().parseJPEG(&img);
    ASSERT_EQ(img.width, 37);
    ASSERT_EQ(img.height, 21);
    std::vector<uint32_t> pixels = pixelsOf(img);
    // PPM rows run from top to bottom, as parseJPEG leaves them, so pixel i matches the three
    // bytes from 3 * i on. Byte 0 of a pixel is red, and byte 3 has to be 255.
    for (size_t i = 0; i < pixels.size(); i++) {
      for (int c = 0; c < 3; c++)
        ASSERT_NEAR(int((pixels[i] >> (8 * c)) & 0xFF), int(rgb[3 * i + c]), 1) << "pixel " << i << " byte " << c;
      ASSERT_EQ(pixels[i] >> 24, 255u) << "pixel " << i;
    }
  }
  EXPECT_TRUE(boxes.empty());
}

TEST_F(Image, JpegWithSeparateTablesOrOpeningEndOfImageDecodes) {
  Samples samples = pattern(45, 33, 3);
  Bytes plain = encodeJPEG(samples), split = encodeJPEG(samples, {.tablesSeparately = true});
  // An end-of-image marker stands ahead of a start-of-image marker, and the whole valid stream
  // follows with a start marker of its own. The decoder has to get past both opening markers.
  Bytes swapped = {0xFF, 0xD9, 0xFF, 0xD8};
  swapped.insert(swapped.end(), plain.begin(), plain.end());
  std::vector<uint32_t> expected = expectedPixels(decodeJPEG(plain), false);
  // If the encoder ignored the option, both streams would be equal and the split case would test
  // nothing new.
  ASSERT_NE(split, plain);
  for (const Bytes *stream : {&split, &swapped}) {
    imaget img = encoded(*stream);
    image().parseJPEG(&img);
    EXPECT_EQ(img.width, 45);
    EXPECT_EQ(pixelsOf(img), expected);
  }
}

// Full-frame pictures are skipped; one row more is a picture like any other, in a buffer of its
// power-of-two size plus one row.
TEST_F(Image, JpegOf640x480IsSkipped) {
  imaget skipped = encoded(encodeJPEG(pattern(640, 480, 3)));
  // The flags are preset so that the 0 expected below proves that the skip path writes them.
  skipped.flags = 3;
  image().parseJPEG(&skipped);
  EXPECT_EQ(skipped.width, 1);
  EXPECT_EQ(skipped.height, 1);
  EXPECT_EQ(skipped.flags, 0u);
  EXPECT_EQ(skipped.raw.get(), interfaces.mem->temparea);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "warning: skipping image!\n"), lines.end());

  Bytes stream = encodeJPEG(pattern(640, 481, 3));
  imaget decoded = encoded(stream);
  image().parseJPEG(&decoded);
  EXPECT_EQ(decoded.width, 640);
  EXPECT_EQ(decoded.height, 481);
  // This small request finds the end of the picture's buffer, because the heap hands out blocks
  // one behind the other. It has to be the first request after the decoding. For 640 x 481 the
  // distance is 513 rows of 1024 pixels, or 2101248 bytes.
  auto *next = static_cast<uint8_t *>(interfaces.tmem->malloc(16));
  EXPECT_EQ(next - decoded.raw.get(), (512 + 1) * 1024 * 4);
  EXPECT_EQ(pixelsOf(decoded), expectedPixels(decodeJPEG(stream), false));
}

TEST_F(Image, DamagedJpegStopsWithoutHarm) {
  // The lengths cut the stream in the middle, just before its end marker and at a fixed 700 bytes.
  // Only the size is checked, since the content of the rows that were cut off is not fixed by this
  // test.
  Bytes good = encodeJPEG(pattern(48, 40, 3));
  // Cut short inside the picture data: the stream is closed and the picture completed.
  for (size_t keep : {good.size() / 2, good.size() - 3, size_t(700)}) {
    imaget img = encoded(Bytes(good.begin(), good.begin() + long(keep)));
    image().parseJPEG(&img);
    EXPECT_EQ(img.width, 48) << "kept " << keep;
    EXPECT_EQ(img.height, 40) << "kept " << keep;
  }
  // The message is evaluated only when the expectation fails, and then the list has an element 0
  // to show.
  EXPECT_TRUE(boxes.empty()) << boxes[0];
}

// A stream that the library gives up on (not a picture, cut inside the header, no rows or
// columns, 12-bit samples) becomes one transparent pixel with a box that says why, whether it is
// parsed alone or loaded from a file.
TEST_F(Image, JpegThatDoesNotDecodeBecomesTheEmptyPictureWithABox) {
  Bytes good = encodeJPEG(pattern(64, 8, 3));
  // The baseline frame header is FF C0, two length bytes, the precision, then height and width
  // with the high byte first. From the marker at i, the height is at i + 5 and the width at i + 7,
  // so a width of 64 is stored as 00 40. The search starts at 2, behind the start marker, and
  // stops at the first match.
  auto withFrameSize = [&](int width, int height) {
    Bytes b = good;
    for (size_t i = 2; i + 9 < b.size(); i++)
      if (b[i] == 0xFF && b[i + 1] == 0xC0) {
        b[i + 5] = uint8_t(height >> 8), b[i + 6] = uint8_t(height);
        b[i + 7] = uint8_t(width >> 8), b[i + 8] = uint8_t(width);
        break;
      }
    return b;
  };
  // The sample precision is the single byte at offset 4 from the marker, directly ahead of the
  // height.
  Bytes precision12 = good;
  for (size_t i = 2; i + 4 < precision12.size(); i++)
    if (precision12[i] == 0xFF && precision12[i + 1] == 0xC0) {
      precision12[i + 4] = 12;
      break;
    }
  struct Case {
    const char *what;
    Bytes stream;
  } cases[] = {
      {"not a picture", Bytes(200, 0x5A)}, {"cut in the header", Bytes(good.begin(), good.begin() + 100)},
      {"start of image only", {0xFF, 0xD8}}, {"0 x 0 frame", withFrameSize(0, 0)},
      {"64 x 0 frame", withFrameSize(64, 0)}, {"12-bit samples", precision12},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (bool fromFile : {false, true}) {
      boxes.clear();
      imaget img = encoded(c.stream);
      // Values that differ from the expected ones show that the failure path really sets the
      // record. The file case starts from an empty record instead, because loadImage fetches the
      // stream itself.
      img.width = 7;
      img.flags = 2;
      if (fromFile) {
        writeFile("broken.jpg", c.stream);
        img = imaget{};
        image().loadImage("broken.jpg", &img);
      } else {
        image().parseJPEG(&img);
      }
      EXPECT_EQ(img.width, 1);
      EXPECT_EQ(img.height, 1);
      // Only the low byte is compared because loading from a file also sets IMAGE_LOADED, while
      // parsing alone does not.
      EXPECT_EQ(img.flags & 0xFF, 0u);
      EXPECT_EQ(pixelsOf(img), std::vector<uint32_t>{0});
      ASSERT_EQ(boxes.size(), 1u);
      // rfind with position 0 tests for a prefix. The prefix differs by path, since only a loaded
      // file has a name to report, and the reason that follows is left open.
      EXPECT_EQ(boxes[0].rfind(fromFile ? "unexpected error!: broken.jpg: JPEG not decoded: "
                                        : "unexpected error!: JPEG stream: JPEG not decoded: ",
                               0),
                0u)
          << boxes[0];
    }
  }
}

TEST_F(Image, MissingFilesFailTheirChecks) {
  // The expected boxes contain the text of the loaders' own check expressions, so rewording one of
  // those expressions changes these strings. The result of 0x0 is searched for separately, further
  // into the box.
  struct Case {
    const char *name, *box;
  } cases[] = {
      {"missing.jpg", "unexpected error!: size = interfaces.file->loadFileToTemp(jpegfile) (file jpeg("},
      {"missing.tga", "unexpected error!: interfaces.file->loadFileToTemp(tgafile) (file tga("},
  };
  for (const Case &c : cases) {
    boxes.clear();
    imaget img{};
    image().loadImage(c.name, &img);
    ASSERT_EQ(boxes.size(), 1u) << c.name;
    EXPECT_EQ(boxes[0].rfind(c.box, 0), 0u) << boxes[0];
    EXPECT_NE(boxes[0].find(")) returned 0x0"), std::string::npos) << boxes[0];
    EXPECT_EQ(img.width, 1);
    EXPECT_EQ(img.flags, IMAGE_LOADED);
  }
}

// ---- names ----

TEST_F(Image, NameAfterTheFirstDotChoosesTheLoader) {
  Bytes jpeg = encodeJPEG(pattern(12, 10, 3));
  Bytes tga = makeTGA(6, 4, Bytes(6 * 4 * 4, 0x80));
  // The suffix runs from the first dot to the end and its case does not matter. In "a.b.tga" it is
  // "b.tga", which matches no loader, although the file itself is a valid TGA.
  struct Case {
    const char *name;
    const Bytes *file;
    int width;  // 0: no loader chosen
  } cases[] = {{"logo.Jpg", &jpeg, 12}, {"logo.jpeg", &jpeg, 12}, {"pic.TGA", &tga, 6}, {"pic.tga", &tga, 6},
               {"pic.bmp", &tga, 0},    {"pic.png", &tga, 0},     {"a.b.tga", &tga, 0}, {"wood.v2.jpg", &jpeg, 0},
               {"noextension", &tga, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    writeFile(c.name, *c.file);
    imaget img{};
    // This bit has to be gone afterwards: loadImage replaces the flags instead of adding
    // IMAGE_LOADED to them, whether or not a loader was chosen.
    img.flags = 0x2000;
    image().loadImage(c.name, &img);
    EXPECT_EQ(img.flags, IMAGE_LOADED);
    if (c.width) {
      EXPECT_EQ(img.width, c.width);
      EXPECT_TRUE(boxes.empty());
      continue;
    }
    // The empty picture, which uploads like any other, and a box naming the file.
    EXPECT_EQ(img.width, 1);
    EXPECT_EQ(img.height, 1);
    EXPECT_EQ(pixelsOf(img), std::vector<uint32_t>{0});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind(std::string("unexpected error!: ") + c.name + ": the name chooses no picture loader", 0),
              0u)
        << boxes[0];
    // One pixel by one is already a power-of-two size, so this step has to pass without adding a
    // second box.
    image().adjustTo2n(&img);
    EXPECT_EQ(boxes.size(), 1u);
  }
}

// ---- TGA ----

// Rows of 2 x 2 pixels in file order, as B, G, R, A bytes.
const Bytes tgaPixels32 = {10, 20, 30, 40, 11, 21, 31, 41, 12, 22, 32, 42, 13, 23, 33, 43};
// These are the colours of the 32-bit rows without their fourth byte, so the loader has to supply
// an alpha of 255.
const Bytes tgaPixels24 = {10, 20, 30, 11, 21, 31, 12, 22, 32, 13, 23, 33};
// Red goes into the lowest byte, which on a little-endian machine gives R, G, B, A in memory. The
// file bytes 10, 20, 30, 40 are B, G, R, A and become rgba(30, 20, 10, 40), or 0x280A141E.
uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

TEST_F(Image, TgaEndsInRgbaBottomRowFirst) {
  const std::vector<uint32_t> fileOrder32 = {rgba(30, 20, 10, 40), rgba(31, 21, 11, 41), rgba(32, 22, 12, 42),
                                             rgba(33, 23, 13, 43)};
  const std::vector<uint32_t> fileOrder24 = {rgba(30, 20, 10, 255), rgba(31, 21, 11, 255), rgba(32, 22, 12, 255),
                                             rgba(33, 23, 13, 255)};
  // Bit 0x20 of the descriptor says that the file starts with the top row, and the 8 beside it
  // counts the alpha bits. The loader has to exchange the rows then, so pixels 2 and 3 come first.
  const std::vector<uint32_t> flipped32 = {fileOrder32[2], fileOrder32[3], fileOrder32[0], fileOrder32[1]};
  struct Case {
    const char *what;
    Bytes file;
    std::vector<uint32_t> pixels;
  } cases[] = {
      {"32-bit", makeTGA(2, 2, tgaPixels32), fileOrder32},
      {"24-bit", makeTGA(2, 2, tgaPixels24, {.depth = 24}), fileOrder24},
      {"with an ID field", makeTGA(2, 2, tgaPixels32, {.id = "made by a paint program"}), fileOrder32},
      {"alpha bits in the descriptor", makeTGA(2, 2, tgaPixels32, {.descriptor = 8}), fileOrder32},
      {"stored top row first", makeTGA(2, 2, tgaPixels32, {.descriptor = 0x28}), flipped32},
  };
  for (const Case &c : cases) {
    writeFile("pic.tga", c.file);
    imaget img{};
    // Called directly, loadTGA clears these flags to 0. IMAGE_LOADED appears only when loadImage
    // is the caller.
    img.flags = 5;
    image().loadTGA("pic.tga", &img);
    EXPECT_EQ(img.width, 2) << c.what;
    EXPECT_EQ(img.height, 2) << c.what;
    EXPECT_EQ(img.flags, 0u) << c.what;
    EXPECT_EQ(pixelsOf(img), c.pixels) << c.what;
  }
  EXPECT_TRUE(boxes.empty());
}

TEST_F(Image, TgaBufferHoldsThePowerOfTwoSizeAndASpareRow) {
  writeFile("wide.tga", makeTGA(300, 5, Bytes(300 * 5 * 3, 7), {.depth = 24}));
  imaget img{};
  image().loadTGA("wide.tga", &img);
  // The next block starts where the picture's buffer ends. 300 x 5 grows to 512 x 8, and with the
  // spare row that is 9 * 512 * 4 = 18432 bytes.
  auto *next = static_cast<uint8_t *>(interfaces.tmem->malloc(16));
  EXPECT_EQ(next - img.raw.get(), (8 + 1) * 512 * 4);
}

TEST_F(Image, TgaThatCannotBeReadGetsABox) {
  // A TGA header has 18 bytes, of which the last case keeps 10. The 30000 x 30000 case needs
  // 3600000000 bytes at 32 bits per pixel, more than a signed 32-bit count can hold, and still has
  // to be reported as a file shorter than its pixels.
  Bytes header = makeTGA(2, 2, {});
  struct Case {
    const char *what;
    Bytes file;
    const char *reason;
  } cases[] = {
      {"pixels missing", makeTGA(2, 2, Bytes(tgaPixels32.begin(), tgaPixels32.end() - 1)), "shorter than the pixels"},
      {"huge size, no pixels", makeTGA(30000, 30000, tgaPixels32), "shorter than the pixels"},
      {"zero width", makeTGA(0, 2, tgaPixels32), "zero or negative size"},
      {"negative height", makeTGA(2, -2, tgaPixels32), "zero or negative size"},
      {"run-length encoded", makeTGA(2, 2, tgaPixels32, {.type = 10}), "not supported"},
      {"colour-mapped", makeTGA(2, 2, tgaPixels32, {.type = 1, .depth = 8}), "not supported"},
      {"16 bits per pixel", makeTGA(2, 2, tgaPixels32, {.depth = 16}), "not supported"},
      {"header cut short", Bytes(header.begin(), header.begin() + 10), "too short"},
  };
  for (const Case &c : cases) {
    boxes.clear();
    writeFile("bad.tga", c.file);
    imaget img{};
    image().loadImage("bad.tga", &img);
    ASSERT_EQ(boxes.size(), 1u) << c.what;
    EXPECT_NE(boxes[0].find("bad.tga: "), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find(c.reason), std::string::npos) << boxes[0];
    EXPECT_EQ(img.width, 1) << c.what;
    EXPECT_EQ(pixelsOf(img), std::vector<uint32_t>{0}) << c.what;
  }
}

// ---- pixel operations ----

std::vector<uint32_t> randomPixels(size_t count, uint32_t seed) {
  // The standard fixes the output of mt19937 for a given seed, so a failure repeats with the same
  // pixels. Each value fills all four bytes, alpha included.
  std::mt19937 random(seed);
  std::vector<uint32_t> pixels(count);
  for (uint32_t &p : pixels) p = random();
  return pixels;
}

TEST_F(Image, PixelOperations) {
  std::vector<uint32_t> original = randomPixels(6 * 5, 1);
  imaget img = picture(6, 5, original);
  const uint32_t *p = reinterpret_cast<const uint32_t *>(img.raw.get());

  // Only the low byte of the value counts: 0x180 sets an alpha of 0x80 and must not carry into
  // anything else. The colour bytes stay as they were.
  image().addAlpha(&img, 0x180);
  for (size_t i = 0; i < original.size(); i++) EXPECT_EQ(p[i], (original[i] & 0xFFFFFF) | 0x80000000u);

  img = picture(6, 5, original);
  // picture allocates a new block, so the old pointer would still show the pixels changed by
  // addAlpha.
  p = reinterpret_cast<const uint32_t *>(img.raw.get());
  image().swapColors(&img);
  for (size_t i = 0; i < original.size(); i++) {
    uint32_t o = original[i];
    // Bytes 0 and 2 change places while green and alpha stay: 0x11223344 becomes 0x11443322.
    EXPECT_EQ(p[i], (o & 0xFF00FF00u) | (o & 0xFF) << 16 | (o >> 16 & 0xFF));
  }
  // Swapping is its own inverse. This brings back the original pixels, which the inversion below
  // starts from.
  image().swapColors(&img);
  EXPECT_EQ(pixelsOf(img), original);

  image().invertColors(&img);
  for (size_t i = 0; i < original.size(); i++) {
    EXPECT_EQ(p[i] >> 24, original[i] >> 24);
    EXPECT_EQ(p[i] & 0xFF, 255 - (original[i] & 0xFF));
  }
  image().invertColors(&img);
  EXPECT_EQ(pixelsOf(img), original);
  EXPECT_EQ(p[30], 0u) << "a pixel operation ran past the picture";
}

// The alpha taken from a second picture is its brightness: exactly the grey of a grey map, and
// the same for a colour frame in either byte order.
TEST_F(Image, AlphaFromASecondImage) {
  std::vector<uint32_t> colours = randomPixels(4, 2);
  // The same target serves all cases. That works because each call replaces the alpha of every
  // pixel and leaves the colours alone.
  imaget target = picture(2, 2, colours);
  // Full red, green and blue give 76, 149 and 28, which add up to 253, yet white has to give 255.
  // The fractions may therefore be dropped only after the three parts are added. The source's own
  // alpha has no influence.
  struct Case {
    uint32_t source;
    bool bgra;
    uint32_t alpha;
  } cases[] = {
      {rgba(0, 0, 0, 9), false, 0},       {rgba(255, 255, 255, 0), false, 255}, {rgba(77, 77, 77, 1), false, 77},
      {rgba(255, 0, 0, 0), false, 76},    {rgba(0, 255, 0, 0), false, 149},     {rgba(0, 0, 255, 0), false, 28},
      {rgba(0, 0, 255, 0), true, 76},     {rgba(255, 0, 0, 0), true, 28},
  };
  for (const Case &c : cases) {
    imaget source = picture(2, 2, std::vector<uint32_t>(4, c.source));
    // With this flag the lowest byte of a source pixel is blue and the third is red, so a pixel
    // with only its third byte set counts as red and gives 76.
    if (c.bgra) source.flags = IMAGE_BGRA;
    image().image2Alpha(&target, &source);
    for (size_t i = 0; i < 4; i++) {
      uint32_t p = pixelsOf(target)[i];
      EXPECT_EQ(p >> 24, c.alpha) << std::hex << c.source;
      EXPECT_EQ(p & 0xFFFFFF, colours[i] & 0xFFFFFF);
    }
  }
}

// The alpha source may be smaller: no pixel beyond its own is read, and the rest keep their alpha.
TEST_F(Image, AlphaFromASmallerImageReadsOnlyItsPixels) {
  std::vector<uint32_t> colours(16, rgba(1, 2, 3, 40));
  imaget target = picture(4, 4, colours);
  std::vector<uint32_t> sourcePixels(16, 0xFFFFFFFFu);  // only the first four are the source's
  std::fill(sourcePixels.begin(), sourcePixels.begin() + 4, rgba(0, 0, 0, 0));
  imaget source = picture(2, 2, sourcePixels);
  image().image2Alpha(&target, &source);
  // Pixels are paired by their index in memory, not by row and column: the four source pixels set
  // the whole first row of the 4 x 4 target, not a 2 x 2 corner.
  for (size_t i = 0; i < 16; i++) EXPECT_EQ(pixelsOf(target)[i] >> 24, i < 4 ? 0u : 40u) << "pixel " << i;
  imaget empty{};
  empty.width = empty.height = 4;
  image().image2Alpha(&target, &empty);  // no pixels: nothing read
  EXPECT_EQ(pixelsOf(target)[5] >> 24, 40u);
}

// The power-of-two step and the resampler refuse a record without pixels, and a size whose work
// does not fit the temporary area, with a box; the record stays as it was.
TEST_F(Image, ResamplingRefusesRecordsWithoutPixelsAndWorkBeyondTheTemporaryArea) {
  // The block has room for 1024 x 4096 pixels and a spare row. By the formula in the expected
  // check, resampling that source would need 16781312 + 81920 = 16863232 bytes of the temporary
  // area.
  auto *big = static_cast<uint32_t *>(interfaces.tmem->malloc((4096 + 1) * 1024 * 4));
  struct Case {
    const char *what;
    int width, height;
    uint8_t *raw;
    int newWidth, newHeight;
    const char *check;
  } cases[] = {
      {"0 x 0", 0, 0, nullptr, 4, 4, "image->width > 0 && image->height > 0 && image->raw"},
      {"64 x 0", 64, 0, reinterpret_cast<uint8_t *>(big), 64, 64,
       "image->width > 0 && image->height > 0 && image->raw"},
      {"negative width", -5, 3, reinterpret_cast<uint8_t *>(big), 8, 4,
       "image->width > 0 && image->height > 0 && image->raw"},
      {"no pixels", 6, 3, nullptr, 8, 4, "image->width > 0 && image->height > 0 && image->raw"},
      {"source beyond the temporary area", 1024, 4096, reinterpret_cast<uint8_t *>(big), 512, 512,
       "(h + 1)*w*4 + 20*h <= TEMP_SIZE"},
      {"negative new size", 6, 3, reinterpret_cast<uint8_t *>(big), -8, 4, "newWidth > 0 && newHeight > 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (bool adjust : {false, true}) {
      // adjustTo2n works out the new size itself, so a negative one can be passed only to
      // resample.
      if (adjust && c.newWidth < 0) continue;
      boxes.clear();
      imaget img{};
      img.width = c.width;
      img.height = c.height;
      img.raw = c.raw;
      if (adjust)
        image().adjustTo2n(&img);
      else
        image().resample(&img, c.newWidth, c.newHeight);
      EXPECT_EQ(img.width, c.width);
      EXPECT_EQ(img.height, c.height);
      ASSERT_FALSE(boxes.empty());
      // A height of 4096 is beyond the 1024 that check2n allows, so adjustTo2n may refuse it
      // earlier and with another text. For that case any box will do.
      if (!adjust || std::string(c.check).find("TEMP_SIZE") == std::string::npos) {
        EXPECT_NE(boxes.back().find(c.check), std::string::npos) << boxes.back();
      }
    }
  }
}

// ---- resampling ----

// The filter written out plainly: positions in 17.15 fixed point from the top-left corner, four
// neighbours, weights in 1.15, each byte product halved 16 times rounding down, clamped sum.
std::vector<uint32_t> referenceResample(const std::vector<uint32_t> &pixelsAndSpareRow, int w, int h, int nw,
                                        int nh) {
  std::vector<uint32_t> source = pixelsAndSpareRow;
  // The last source row blends with the spare row below it, and the last column takes the first
  // pixel of the next row as its right neighbour. At the far corner that index is (h + 1) * w, one
  // past the spare row, so defined zeros have to follow.
  source.resize(size_t(h + 1) * w + 5 * h + 2, 0);
  // The steps are cut to whole units of 1/32768 pixel: 300 to 512 gives 19200. Cutting down keeps
  // the last position below w and h, so only the neighbours reach beyond the picture.
  int64_t xstep = int64_t(double(w) / nw * 32768), ystep = int64_t(double(h) / nh * 32768);
  std::vector<uint32_t> out;
  for (int j = 0; j < nh; j++)
    for (int i = 0; i < nw; i++) {
      int64_t sx = i * xstep, sy = j * ystep;
      // The upper bits are the source pixel and the lower 15 the distance to the next one. With a
      // step of 19200, output pixel 2 is at 38400, which is source pixel 1 with a fraction of
      // 5632.
      int64_t ix = sx >> 15, fx = sx & 0x7FFF, iy = sy >> 15, fy = sy & 0x7FFF;
      // The four weights add up to 32767 by construction. Two fractions of 16384 give f = 8192 and
      // weights of 8191, 8192, 8192 and 8192. Two fractions of 32767 give f = 32766, which leaves
      // w10 and w01 at 1 and w00 at -1.
      int64_t f = ((fx * fy) >> 16) * 2;
      int64_t w11 = f, w10 = fx - f, w01 = fy - f, w00 = (32767 - fx) - w01;
      uint32_t q[4] = {source[iy * w + ix], source[iy * w + ix + 1], source[(iy + 1) * w + ix],
                       source[(iy + 1) * w + ix + 1]};
      int64_t weights[4] = {w00, w10, w01, w11};
      uint32_t result = 0;
      for (int byte = 0; byte < 4; byte++) {
        int64_t sum = 0;
        for (int k = 0; k < 4; k++)
          sum += int64_t(std::floor(2.0 * ((q[k] >> (8 * byte)) & 0xFF) * double(weights[k]) / 65536.0));
        result |= uint32_t(std::clamp<int64_t>(sum, 0, 255)) << (8 * byte);
      }
      out.push_back(result);
    }
  return out;
}

struct ResampleCase {
  int width, height, newWidth, newHeight;
};
// The list mixes enlarging, shrinking, unchanged sizes and single rows. From 100 to 33 the step is
// 99296, about three pixels, so some source pixels have no part in the result.
const ResampleCase resampleCases[] = {
    {300, 200, 512, 256}, {256, 200, 256, 256}, {1, 1, 1, 1},     {1024, 3, 1024, 4}, {640, 481, 1024, 512},
    {37, 53, 64, 64},     {5, 1, 8, 1},         {100, 100, 33, 17}, {3, 3, 1024, 2},  {255, 255, 256, 256},
};

TEST_F(Image, FiltersMatchThePlainFormulas) {
  for (const ResampleCase &c : resampleCases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " to " << c.newWidth << "x" << c.newHeight);
    // The spare row is random too, so a filter that treats the bottom edge differently from the
    // reference shows up in the last rows.
    std::vector<uint32_t> source = randomPixels(size_t(c.height + 1) * c.width, uint32_t(c.width * 7 + c.height));
    // Saturated pixels test the clamp at the far corner, where one weight is -1.
    for (size_t i = 0; i < source.size(); i += 3) source[i] = 0xFFFFFFFFu;
    std::vector<uint32_t> expected = referenceResample(source, c.width, c.height, c.newWidth, c.newHeight);
    // The filter reads from this buffer directly, so it gets the same zeros behind the spare row
    // that the reference adds to its own copy.
    source.resize(source.size() + 5 * c.height + 2, 0);
    uint32_t xstep = uint32_t(double(c.width) / c.newWidth * 32768), ystep = uint32_t(double(c.height) / c.newHeight * 32768);
    for (ImageFilter filter : {image_portableFilter, image_packedFilter}) {
      // The extra element is a guard directly behind the picture. It is checked first and then
      // removed, so that the sizes match in the comparison.
      std::vector<uint32_t> out(size_t(c.newWidth) * c.newHeight + 1, 0xDEADBEEF);
      filter(source.data(), c.width, out.data(), c.newWidth, c.newHeight, xstep, ystep);
      EXPECT_EQ(out.back(), 0xDEADBEEF) << "wrote past the picture";
      out.pop_back();
      EXPECT_EQ(out, expected) << (filter == image_portableFilter ? "portable" : "packed");
    }
  }
}

TEST_F(Image, AdjustTo2nResamplesInPlaceAndLogs) {
  // The logged target is the raw result of check2n, so a side that already fits appears as 0 while
  // the picture keeps its size there: 256x200 is logged as going to 0x256 and ends as 256 x 256.
  struct Case {
    int width, height;
    const char *line;  // null: left alone
    int newWidth, newHeight;
  } cases[] = {
      {300, 200, "from 300x200 to 512x256\n", 512, 256},
      {256, 200, "from 256x200 to 0x256\n", 256, 256},
      {1024, 3, "from 1024x3 to 0x4\n", 1024, 4},
      {256, 256, nullptr, 256, 256},
      {1, 1, nullptr, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    // The spare row becomes part of the expected picture. From 200 to 256 rows, the last output
    // row lies at source row 199 with a fraction of 7168, so about 7/32 of it comes from the row
    // behind the picture.
    std::vector<uint32_t> source = randomPixels(size_t(c.height + 1) * c.width, uint32_t(c.width + c.height));
    imaget img = picture(c.width, c.height, source);
    lines.clear();
    image().adjustTo2n(&img);
    EXPECT_EQ(img.width, c.newWidth);
    EXPECT_EQ(img.height, c.newHeight);
    if (c.line) {
      EXPECT_EQ(lines, (std::vector<std::string>{"warning! resizing picture! ", c.line}));
      EXPECT_EQ(pixelsOf(img), referenceResample(source, c.width, c.height, c.newWidth, c.newHeight));
    } else {
      EXPECT_TRUE(lines.empty());
      // A picture left alone is compared without its spare row, because pixelsOf covers only width
      // times height pixels.
      source.resize(size_t(c.width) * c.height);
      EXPECT_EQ(pixelsOf(img), source);
    }
  }
  EXPECT_TRUE(boxes.empty());
}

TEST_F(Image, ResampleKeepingTheSizeRewritesThroughTheFilter) {
  // The 21st row is the spare one. With zeros for the new size and a step of exactly 32768, each
  // fraction is 0 and the pixel itself gets the full weight of 32767.
  std::vector<uint32_t> source = randomPixels(size_t(21) * 20, 5);
  imaget img = picture(20, 20, source);
  image().resample(&img, 0, 0);
  EXPECT_EQ(img.width, 20);
  EXPECT_EQ(pixelsOf(img), referenceResample(source, 20, 20, 20, 20));
  // The full weight is just short of 1, so each byte above 0 comes out one lower, 255 as 254. The
  // difference proves that the filter ran instead of being skipped for an unchanged size.
  EXPECT_NE(pixelsOf(img), std::vector<uint32_t>(source.begin(), source.begin() + 400));
}

TEST_F(Image, PicturesBeyond1024AreNotResized) {
  // For 1100, check2n gives -1, so picture keeps that width for its buffer, and the three rows of
  // pixels fill it exactly, the spare row included.
  imaget img = picture(1100, 2, randomPixels(1100 * 3, 6));
  std::vector<uint32_t> before = pixelsOf(img);
  image().adjustTo2n(&img);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("unexpected error!: (int)(newWidth = check2n(image->width))!=-1 (file image(", 0), 0u)
      << boxes[0];
  EXPECT_EQ(img.width, 1100);
  EXPECT_EQ(img.height, 2);
  EXPECT_EQ(pixelsOf(img), before);
}

}  // namespace
