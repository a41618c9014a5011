// The image system: JPEG and uncompressed TGA pictures become 32-bit pixel images; the small
// pixel operations other libraries need; the bilinear resampler that brings pictures to
// power-of-two size in place.
#include "media/image.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

extern "C" {
#include <jpeglib.h>
}

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "archive/file.h"
#include "core/log.h"
#include "core/memsys.h"
#include "core/system.h"

static void image_loadImage(const char *name, imaget *image);
static void image_parseJPEG(imaget *image);
static void image_loadJPEG(const char *name, imaget *image);
static void image_loadTGA(const char *name, imaget *image);
static void image_addAlpha(imaget *image, int alpha);
static void image_image2Alpha(imaget *image, imaget *source);
static void image_swapColors(imaget *image);
static void image_invertColors(imaget *image);
static void image_resample(imaget *image, int newWidth, int newHeight);
static void image_adjustTo2n(imaget *image);

static const ImageInterface image_Interface{image_loadImage,   image_parseJPEG,    image_loadJPEG,
                                            image_loadTGA,     image_addAlpha,     image_image2Alpha,
                                            image_swapColors,  image_invertColors, image_resample,
                                            image_adjustTo2n};
[[maybe_unused]] static const char identification[] = "image system library v0.2";

const ImageInterface *image_getInterface() { return &image_Interface; }

// Checks report under the name of the part of the library they guard.
static const char jpegSource[] = "jpeg";
static const char tgaSource[] = "tga";
static const char imageSource[] = "image";

static bool checked(int64_t value, const char *text, const char *source, int line) {
  return check_value(error_fail, value, text, source, line) != 0;
}

static void logLine(const char *text) { interfaces.log->addLine(text); }

static uint32_t *pixelsOf(const imaget *image) { return reinterpret_cast<uint32_t *>(image->raw.get()); }
static int64_t pixelCount(const imaget *image) { return int64_t(image->width) * image->height; }

// 0 for a power of two from 1 to 1024, the next power of two above n below 1024, -1 above 1024.
int check2n(int n) {
  if (n > 1024) return -1;
  int p = 1;
  while (p < n) p <<= 1;
  return p == n ? 0 : p;
}

// Pixels a loader allocates for a picture: its power-of-two size plus one spare row, which the
// resampler reads below the last row. A picture beyond 1024 has no power of two in the table and
// keeps its own size; -1 when the byte count would not fit a 32-bit size.
static int32_t capacityPixels(int32_t width, int32_t height) {
  int32_t w2 = check2n(width) > 0 ? check2n(width) : width;
  int32_t h2 = check2n(height) > 0 ? check2n(height) : height;
  int64_t pixels = (int64_t(h2) + 1) * w2;
  return pixels * 4 > INT32_MAX ? -1 : int32_t(pixels);
}

static uint32_t *allocatePixels(int32_t width, int32_t height, const char *text, const char *source, int line) {
  int32_t pixels = capacityPixels(width, height);
  void *block = pixels < 0 ? nullptr : interfaces.tmem->malloc(pixels * 4);
  return checked(block != nullptr, text, source, line) ? static_cast<uint32_t *>(block) : nullptr;
}

// What a picture that failed to load becomes: one transparent black pixel (and the spare row),
// which the renderer can upload and resize like any other picture.
static void setEmptyPicture(imaget *image) {
  uint32_t *pixels = static_cast<uint32_t *>(interfaces.tmem->malloc(8));
  pixels[0] = pixels[1] = 0;
  image->raw = reinterpret_cast<uint8_t *>(pixels);
  image->width = image->height = 1;
  image->flags = 0;
}

static void flipRows(imaget *image) {
  uint32_t *pixels = pixelsOf(image);
  int32_t w = image->width, h = image->height;
  for (int32_t i = 0; i < h / 2; i++)
    std::swap_ranges(pixels + int64_t(i) * w, pixels + int64_t(i + 1) * w, pixels + int64_t(h - 1 - i) * w);
}

// ---- loading ----

static void image_loadImage(const char *name, imaget *image) {
  const char *dot = std::strchr(name, '.');
  char kind = dot ? dot[1] : 0;
  if (kind == 'J' || kind == 'j') {
    image_loadJPEG(name, image);
  } else if (kind == 'T' || kind == 't') {
    image_loadTGA(name, image);
  } else {
    error_fail("%s: the name chooses no picture loader (.jpg or .tga after its first \".\")\n", name);
    setEmptyPicture(image);
  }
  image->flags |= IMAGE_LOADED;
}

// ---- JPEG ----

// The decoder objects are static and set up anew by every decoding.
namespace {
struct JpegErrors {
  jpeg_error_mgr manager;
  jmp_buf jump;
};
}  // namespace
static jpeg_decompress_struct decoder;
static JpegErrors errors;
static jpeg_source_mgr source;
static const JOCTET endOfImage[2] = {0xFF, JPEG_EOI};
// The library's last message: the reason a stream did not decode. Empty when the failure has
// been reported already (a failed allocation).
static char jpegMessage[JMSG_LENGTH_MAX];

// The library formats its message as usual and it is kept for the box of a stream that does not
// decode. Then decoding ends at once.
static void jpeg_keepMessage(j_common_ptr info) { info->err->format_message(info, jpegMessage); }
static void jpeg_errorExit(j_common_ptr info) {
  info->err->output_message(info);
  std::longjmp(errors.jump, 1);
}

static void jpeg_initSource(j_decompress_ptr) {}
static void jpeg_termSource(j_decompress_ptr) {}
// Reached only when the data is used up: a stream that ends early is closed by an end of image.
static boolean jpeg_fillInput(j_decompress_ptr info) {
  info->src->next_input_byte = endOfImage;
  info->src->bytes_in_buffer = sizeof endOfImage;
  return TRUE;
}
static void jpeg_skipInput(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  size_t skip = std::min(size_t(count), info->src->bytes_in_buffer);
  info->src->next_input_byte += skip;
  info->src->bytes_in_buffer -= skip;
}
static boolean jpeg_resync(j_decompress_ptr, int) { return TRUE; }

// How the four components of a CMYK row are stored: inverted (0 is full ink) as Adobe software
// writes them, or plain.
enum class Cmyk { None, Inverted, Plain };

// Converts one decoded row to 32-bit pixels, for the colour spaces that the library does not
// write as R, G, B, 255 itself: C, M, Y, K become R, G, B with the ink of K taken off each, alpha
// 255; rows of other component counts keep their first four bytes, padded with 255.
static void convertRow(uint32_t *out, const JSAMPLE *row, int32_t width, int components, Cmyk cmyk) {
  if (cmyk != Cmyk::None) {
    uint32_t flip = cmyk == Cmyk::Plain ? 255 : 0;
    for (int32_t x = 0; x < width; x++, row += 4) {
      uint32_t k = row[3] ^ flip, pixel = 0xFF000000u;
      // (value x k / 255), rounded to the nearest.
      for (int i = 0; i < 3; i++) pixel |= ((2 * (row[i] ^ flip) * k + 255) / 510) << (8 * i);
      *out++ = pixel;
    }
  } else {
    for (int32_t x = 0; x < width; x++, row += components) {
      uint8_t pixel[4] = {0xFF, 0xFF, 0xFF, 0xFF};
      std::memcpy(pixel, row, std::min(components, 4));
      std::memcpy(out++, pixel, 4);
    }
  }
}

static bool runDecoder(imaget *image, bool bottomUp);

// Decodes the stream at raw (size bytes), its rows top first or, bottomUp, bottom first. False
// when the library gave up on it; the image then keeps the fields set before the error.
static bool decodeJPEG(imaget *image, bool bottomUp) {
  uint8_t *data = image->raw.get();
  size_t size = data && image->size > 0 ? size_t(image->size) : 0;
  // A stream that opens with end of image, then start of image, becomes an empty tables-only
  // stream followed by the rest.
  if (size >= 4 && data[1] == JPEG_EOI && data[3] == 0xD8) std::swap(data[1], data[3]);
  source.next_input_byte = data;
  source.bytes_in_buffer = size;
  return runDecoder(image, bottomUp);
}

// Everything the error exit may jump over lives in static storage.
static bool runDecoder(imaget *image, bool bottomUp) {
  decoder.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_errorExit;
  errors.manager.output_message = jpeg_keepMessage;
  static uint8_t *volatile rowBuffer;
  rowBuffer = nullptr;
  if (setjmp(errors.jump)) {
    if (rowBuffer) interfaces.mem->freeLast();
    jpeg_destroy_decompress(&decoder);
    return false;
  }
  jpeg_create_decompress(&decoder);
  source.init_source = jpeg_initSource;
  source.fill_input_buffer = jpeg_fillInput;
  source.skip_input_data = jpeg_skipInput;
  source.resync_to_restart = jpeg_resync;
  source.term_source = jpeg_termSource;
  decoder.src = &source;

  // Tables first, then the image that uses them (DZN pictures are stored so).
  if (jpeg_read_header(&decoder, FALSE) == JPEG_HEADER_TABLES_ONLY) jpeg_read_header(&decoder, TRUE);
  // Four-colour pictures (print software writes them, colour-transformed or not) come out as C,
  // M, Y, K for the row conversion.
  Cmyk cmyk = Cmyk::None;
  if (decoder.jpeg_color_space == JCS_CMYK || decoder.jpeg_color_space == JCS_YCCK) {
    decoder.out_color_space = JCS_CMYK;
    cmyk = decoder.saw_Adobe_marker ? Cmyk::Inverted : Cmyk::Plain;
  }
  // Colour and grey pictures are written by the library as R, G, B, 255, straight into the pixels.
  bool direct = decoder.out_color_space == JCS_RGB || decoder.out_color_space == JCS_GRAYSCALE;
  if (direct) decoder.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&decoder);
  int32_t w = int32_t(decoder.output_width), h = int32_t(decoder.output_height);
  int c = decoder.output_components;

  // Full-frame 640 x 480 pictures are not used as textures by the show: skip them.
  if (w == 640 && h == 480) {
    image->width = image->height = 1;
    image->flags = 0;
    image->raw = interfaces.mem->temparea;
    logLine("warning: skipping image!\n");
    jpeg_destroy_decompress(&decoder);
    return true;
  }

  uint32_t *out = allocatePixels(w, h, "(int)(out = interfaces.tmem->malloc((h + 1)*w*4))", jpegSource, __LINE__);
  if (!out) {
    jpegMessage[0] = 0;
    jpeg_destroy_decompress(&decoder);
    return false;
  }
  image->raw = reinterpret_cast<uint8_t *>(out);
  image->width = w;
  image->height = h;
  image->flags = 0;

  if (!direct) {
    rowBuffer = static_cast<uint8_t *>(interfaces.mem->malloc(w * c));
    if (!checked(rowBuffer != nullptr, "(int)(buffer[0] = (JSAMPROW)interfaces.mem->malloc(bpl))", jpegSource,
                 __LINE__)) {
      jpegMessage[0] = 0;
      jpeg_destroy_decompress(&decoder);
      return false;
    }
  }
  // Direct rows are asked for a band at a time, so that the library's work for each call is done
  // once a band rather than once a row.
  constexpr int32_t BAND = 16;
  JSAMPROW rows[BAND];
  while (decoder.output_scanline < decoder.output_height) {
    int32_t y = int32_t(decoder.output_scanline);
    int32_t n = direct ? std::min(BAND, h - y) : 1;
    for (int32_t k = 0; k < n; k++)
      rows[k] = direct ? reinterpret_cast<JSAMPROW>(out + size_t(bottomUp ? h - 1 - y - k : y + k) * w) : rowBuffer;
    jpeg_read_scanlines(&decoder, rows, JDIMENSION(n));
    if (!direct) convertRow(out + size_t(bottomUp ? h - 1 - y : y) * w, rowBuffer, w, c, cmyk);
  }
  if (!direct) {
    interfaces.mem->freeLast();
    rowBuffer = nullptr;
  }
  jpeg_finish_decompress(&decoder);
  jpeg_destroy_decompress(&decoder);
  return true;
}

// A stream that does not decode gives the box with the library's reason (unless the failure was
// reported already) and the empty picture.
static void decodeOrEmpty(imaget *image, const char *name, bool bottomUp) {
  jpegMessage[0] = 0;
  if (decodeJPEG(image, bottomUp)) return;
  if (jpegMessage[0]) error_fail("%s: JPEG not decoded: %s\n", name, jpegMessage);
  setEmptyPicture(image);
}

static void image_parseJPEG(imaget *image) { decodeOrEmpty(image, "JPEG stream", false); }

static void image_loadJPEG(const char *name, imaget *image) {
  int32_t size = interfaces.file->loadFileToTemp(name);
  if (!checked(size, "size = interfaces.file->loadFileToTemp(jpegfile)", jpegSource, __LINE__)) {
    setEmptyPicture(image);
    return;
  }
  image->size = size;
  image->raw = interfaces.mem->temparea;
  // Pictures are delivered bottom row first.
  decodeOrEmpty(image, name, true);
}

// ---- TGA ----

namespace tga {
constexpr int HEADER = 18;
constexpr int ID_LENGTH = 0, COLOUR_MAP_TYPE = 1, IMAGE_TYPE = 2, COLOUR_MAP_LENGTH = 5, COLOUR_MAP_DEPTH = 7,
              WIDTH = 12, HEIGHT = 14, DEPTH = 16, DESCRIPTOR = 17;
constexpr int TRUE_COLOUR = 2;      // uncompressed true-colour pixels, the one kind read
constexpr uint8_t TOP_ORIGIN = 0x20;  // descriptor bit: the top row is stored first
}  // namespace tga

static int16_t readLe16(const uint8_t *p) { return int16_t(p[0] | p[1] << 8); }

static void tgaFail(const char *name, const char *reason) {
  error_fail("%s: %s\n", name, reason);
}

static void image_loadTGA(const char *name, imaget *image) {
  int32_t fileSize = interfaces.file->loadFileToTemp(name);
  if (!checked(fileSize, "interfaces.file->loadFileToTemp(tgafile)", tgaSource, __LINE__)) {
    setEmptyPicture(image);
    return;
  }
  const uint8_t *file = interfaces.mem->temparea;
  if (fileSize < tga::HEADER) {
    tgaFail(name, "too short for a TGA header");
    setEmptyPicture(image);
    return;
  }
  int depth = file[tga::DEPTH];
  if (file[tga::IMAGE_TYPE] != tga::TRUE_COLOUR || (depth != 24 && depth != 32)) {
    tgaFail(name, "TGA kind not supported (only uncompressed 24- and 32-bit true-colour pictures are)");
    setEmptyPicture(image);
    return;
  }
  int32_t w = readLe16(file + tga::WIDTH), h = readLe16(file + tga::HEIGHT);
  int bytesPerPixel = depth == 24 ? 3 : 4;
  // The ID field and a colour map (allowed, though unused, with true colour) precede the pixels.
  int64_t offset = tga::HEADER + file[tga::ID_LENGTH];
  if (file[tga::COLOUR_MAP_TYPE])
    offset += int64_t(uint16_t(readLe16(file + tga::COLOUR_MAP_LENGTH))) * ((file[tga::COLOUR_MAP_DEPTH] + 7) / 8);
  if (w <= 0 || h <= 0) {
    tgaFail(name, "TGA picture without pixels (zero or negative size)");
    setEmptyPicture(image);
    return;
  }
  if (offset + int64_t(w) * h * bytesPerPixel > fileSize) {
    tgaFail(name, "TGA file shorter than the pixels its header announces");
    setEmptyPicture(image);
    return;
  }

  uint32_t *out = allocatePixels(w, h, "(int)(out->raw = interfaces.tmem->malloc(w*h*4))", tgaSource, __LINE__);
  if (!out) {
    setEmptyPicture(image);
    return;
  }
  image->raw = reinterpret_cast<uint8_t *>(out);
  image->width = w;
  image->height = h;
  const uint8_t *in = file + offset;
  for (int64_t i = 0, n = int64_t(w) * h; i < n; i++, in += bytesPerPixel) {
    uint32_t alpha = bytesPerPixel == 4 ? in[3] : 0;
    out[i] = uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | alpha << 24;
  }
  // Pictures are delivered bottom row first, however the file stores them.
  if (file[tga::DESCRIPTOR] & tga::TOP_ORIGIN) flipRows(image);
  if (bytesPerPixel == 3) interfaces.image->addAlpha(image, 0xFF);
  interfaces.image->swapColors(image);
  image->flags = 0;
}

// ---- pixel operations ----

static void image_addAlpha(imaget *image, int alpha) {
  uint32_t *p = pixelsOf(image), a = uint32_t(alpha & 0xFF) << 24;
  for (int64_t i = 0, n = pixelCount(image); i < n; i++) p[i] = (p[i] & 0x00FFFFFFu) | a;
}

// The alpha is the luminance of the source pixel, (77 R + 150 G + 29 B) / 256: a grey alpha map
// gives exactly its grey value (the weights sum to 256), and a colour video frame gives the
// brightness a viewer sees, whichever of the two byte orders it is in.
static void image_image2Alpha(imaget *image, imaget *source) {
  uint32_t *p = pixelsOf(image);
  const uint32_t *s = pixelsOf(source);
  int redShift = (source->flags & IMAGE_BGRA) ? 16 : 0, blueShift = 16 - redShift;
  int64_t n = p && s ? std::min(pixelCount(image), pixelCount(source)) : 0;
  for (int64_t i = 0; i < n; i++) {
    uint32_t r = (s[i] >> redShift) & 0xFF, g = (s[i] >> 8) & 0xFF, b = (s[i] >> blueShift) & 0xFF;
    uint32_t alpha = (77 * r + 150 * g + 29 * b) >> 8;
    p[i] = (p[i] & 0x00FFFFFFu) | alpha << 24;
  }
}

static void image_swapColors(imaget *image) {
  uint32_t *p = pixelsOf(image);
  for (int64_t i = 0, n = pixelCount(image); i < n; i++)
    p[i] = (p[i] & 0xFF00FF00u) | (p[i] & 0xFF) << 16 | ((p[i] >> 16) & 0xFF);
}

static void image_invertColors(imaget *image) {
  uint32_t *p = pixelsOf(image);
  for (int64_t i = 0, n = pixelCount(image); i < n; i++) p[i] ^= 0x00FFFFFFu;
}

// ---- resampling ----

// Weights of the four neighbours in 1.15 fixed point; w00 may come out as -1 at the far corner,
// which the clamp of the sum absorbs.
namespace {
struct Weights {
  int32_t w00, w10, w01, w11;
};
inline Weights weightsAt(int32_t fx, int32_t fy) {
  int32_t f = ((fx * fy) >> 16) * 2;
  int32_t w01 = fy - f;
  return {(32767 - fx) - w01, fx - f, w01, f};
}
inline int32_t weighted(uint32_t pixel, int shift, int32_t weight) {
  return (2 * int32_t((pixel >> shift) & 0xFF) * weight) >> 16;
}

// Walks the destination: row j samples source row (j x ystep) >> 15, column i samples column
// (i x xstep) >> 15; the top-left corners coincide. The pixel filter blends the four neighbours.
template <uint32_t (*blend)(const uint32_t *p, int32_t width, Weights k)>
void resampleWith(const uint32_t *source, int32_t width, uint32_t *destination, int32_t newWidth, int32_t newHeight,
                  uint32_t xstep, uint32_t ystep) {
  for (int32_t j = 0; j < newHeight; j++) {
    uint32_t sy = uint32_t(j) * ystep;
    const uint32_t *row = source + size_t(sy >> 15) * width;
    int32_t fy = sy & 0x7FFF;
    for (int32_t i = 0; i < newWidth; i++) {
      uint32_t sx = uint32_t(i) * xstep;
      *destination++ = blend(row + (sx >> 15), width, weightsAt(sx & 0x7FFF, fy));
    }
  }
}

uint32_t blendPortable(const uint32_t *p, int32_t width, Weights k) {
  uint32_t p00 = p[0], p10 = p[1], p01 = p[width], p11 = p[width + 1], result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    int32_t v = weighted(p00, shift, k.w00) + weighted(p10, shift, k.w10) + weighted(p01, shift, k.w01) +
                weighted(p11, shift, k.w11);
    result |= uint32_t(std::clamp(v, 0, 255)) << shift;
  }
  return result;
}

#if defined(__SSE2__)
// Four channels of two neighbours per register: each byte doubled, then the signed high half of
// its product with the weight, which is (2 x byte x weight) >> 16 rounded towards minus
// infinity; the unsigned saturating pack is the clamp to 0..255.
inline __m128i weightPair(int32_t left, int32_t right) {
  __m128i pair = _mm_cvtsi32_si128(int32_t(uint32_t(right) << 16 | (uint32_t(left) & 0xFFFF)));
  pair = _mm_unpacklo_epi16(pair, pair);
  return _mm_unpacklo_epi32(pair, pair);
}

uint32_t blendPacked(const uint32_t *p, int32_t width, Weights k) {
  const __m128i zero = _mm_setzero_si128();
  __m128i top = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), zero);
  __m128i bottom = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + width)), zero);
  __m128i sum = _mm_add_epi16(_mm_mulhi_epi16(_mm_add_epi16(top, top), weightPair(k.w00, k.w10)),
                              _mm_mulhi_epi16(_mm_add_epi16(bottom, bottom), weightPair(k.w01, k.w11)));
  sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 8));
  return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(sum, sum)));
}

// The weights of eight destination pixels of a row at once, in 16-bit lanes: the unsigned high
// half of fx x fy is (fx x fy) >> 16, and the rest is the arithmetic of weightsAt.
struct Weights8 {
  __m128i w00, w10, w01, w11;
};
inline Weights8 weightsAt8(__m128i fx, __m128i fy) {
  __m128i f = _mm_slli_epi16(_mm_mulhi_epu16(fx, fy), 1);
  __m128i w01 = _mm_sub_epi16(fy, f);
  return {_mm_sub_epi16(_mm_sub_epi16(_mm_set1_epi16(32767), fx), w01), _mm_sub_epi16(fx, f), w01, f};
}

// Lanes 0 to 3 the weight of pixel a, 4 to 7 that of pixel a + 1 (a even, 0 to 6).
template <int a>
inline __m128i pairWeight(__m128i w) {
  __m128i doubled = a < 4 ? _mm_unpacklo_epi16(w, w) : _mm_unpackhi_epi16(w, w);
  return a % 4 == 0 ? _mm_unpacklo_epi32(doubled, doubled) : _mm_unpackhi_epi32(doubled, doubled);
}

// Pixels a and a + 1 of the eight, at source columns ca and cb: each neighbour's four channels of
// both pixels in one register, each product floored on its own as blendPacked does.
template <int a>
inline __m128i blendPair(const uint32_t *row, int32_t width, uint32_t ca, uint32_t cb, const Weights8 &k) {
  const __m128i zero = _mm_setzero_si128();
  auto pairs = [&](const uint32_t *r) {
    return _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(r + ca)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i *>(r + cb)));
  };
  __m128i top = pairs(row), bottom = pairs(row + width);  // left of both, then right of both
  auto term = [&](__m128i neighbours, __m128i weight) {
    return _mm_mulhi_epi16(_mm_slli_epi16(neighbours, 1), pairWeight<a>(weight));
  };
  return _mm_add_epi16(_mm_add_epi16(term(_mm_unpacklo_epi8(top, zero), k.w00),
                                     term(_mm_unpackhi_epi8(top, zero), k.w10)),
                       _mm_add_epi16(term(_mm_unpacklo_epi8(bottom, zero), k.w01),
                                     term(_mm_unpackhi_epi8(bottom, zero), k.w11)));
}

// The packed filter: eight destination pixels at a time, their weights computed together; the
// pixels left over at a row's end one at a time.
void resamplePacked(const uint32_t *source, int32_t width, uint32_t *destination, int32_t newWidth,
                    int32_t newHeight, uint32_t xstep, uint32_t ystep) {
  const __m128i fraction = _mm_set1_epi32(0x7FFF);
  const __m128i steps = _mm_setr_epi32(0, int32_t(xstep), int32_t(2 * xstep), int32_t(3 * xstep));
  for (int32_t j = 0; j < newHeight; j++) {
    uint32_t sy = uint32_t(j) * ystep;
    const uint32_t *row = source + size_t(sy >> 15) * width;
    int32_t fy = sy & 0x7FFF;
    __m128i fyLanes = _mm_set1_epi16(int16_t(fy));
    int32_t i = 0;
    for (; i + 8 <= newWidth; i += 8, destination += 8) {
      uint32_t sx = uint32_t(i) * xstep;
      __m128i first = _mm_add_epi32(_mm_set1_epi32(int32_t(sx)), steps);
      __m128i second = _mm_add_epi32(first, _mm_set1_epi32(int32_t(4 * xstep)));
      __m128i fx = _mm_packs_epi32(_mm_and_si128(first, fraction), _mm_and_si128(second, fraction));
      Weights8 k = weightsAt8(fx, fyLanes);
      uint32_t c[8];
      for (int n = 0; n < 8; n++) c[n] = (sx + uint32_t(n) * xstep) >> 15;
      __m128i p01 = blendPair<0>(row, width, c[0], c[1], k), p23 = blendPair<2>(row, width, c[2], c[3], k);
      __m128i p45 = blendPair<4>(row, width, c[4], c[5], k), p67 = blendPair<6>(row, width, c[6], c[7], k);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(destination), _mm_packus_epi16(p01, p23));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(destination + 4), _mm_packus_epi16(p45, p67));
    }
    for (; i < newWidth; i++) {
      uint32_t sx = uint32_t(i) * xstep;
      *destination++ = blendPacked(row + (sx >> 15), width, weightsAt(sx & 0x7FFF, fy));
    }
  }
}
#endif
}  // namespace

#if defined(__SSE2__)
const ImageFilter image_packedFilter = resamplePacked;
#else
const ImageFilter image_packedFilter = resampleWith<blendPortable>;
#endif
const ImageFilter image_portableFilter = resampleWith<blendPortable>;

// A picture the pixel steps can work on: a width and a height above 0, and pixels.
static bool hasPixels(const imaget *image, int line) {
  return checked(image->width > 0 && image->height > 0 && image->raw,
                 "(int)(image->width > 0 && image->height > 0 && image->raw)", imageSource, line);
}

static void image_resample(imaget *image, int newWidth, int newHeight) {
  if (!hasPixels(image, __LINE__)) return;
  int32_t w = image->width, h = image->height;
  if (!newWidth) newWidth = w;
  if (!newHeight) newHeight = h;
  // The source: the pixels, the spare row below them, then zeros for the last reads right of it.
  size_t bytes = size_t(h + 1) * size_t(w) * 4;
  if (!checked(newWidth > 0 && newHeight > 0 && bytes + size_t(20) * size_t(h) <= size_t(TEMP_SIZE),
               "(int)(newWidth > 0 && newHeight > 0 && (h + 1)*w*4 + 20*h <= TEMP_SIZE)", imageSource, __LINE__))
    return;
  uint8_t *copy = interfaces.mem->temparea;
  std::memcpy(copy, image->raw.get(), bytes);
  std::memset(copy + bytes, 0, size_t(20) * h);

  uint32_t xstep = uint32_t(double(w) / newWidth * 32768), ystep = uint32_t(double(h) / newHeight * 32768);
  image->width = newWidth;
  image->height = newHeight;
  image_packedFilter(reinterpret_cast<const uint32_t *>(copy), w, pixelsOf(image), newWidth, newHeight, xstep,
                     ystep);
}

static void image_adjustTo2n(imaget *image) {
  if (!hasPixels(image, __LINE__)) return;
  int newWidth = check2n(image->width), newHeight = check2n(image->height);
  bool fits = checked(newWidth != -1, "(int)(newWidth = check2n(image->width))!=-1", imageSource, __LINE__);
  fits = checked(newHeight != -1, "(int)(newHeight = check2n(image->height))!=-1", imageSource, __LINE__) && fits;
  if (!fits || (newWidth == 0 && newHeight == 0)) return;
  logLine("warning! resizing picture! ");
  char text[64];
  format_text(text, sizeof text, "from %dx%d to %dx%d\n", image->width, image->height, newWidth, newHeight);
  logLine(text);
  image_resample(image, newWidth, newHeight);
}
