// The movie player's bitmaps: JPEG, JPEG with a zlib alpha plane, and the lossless encodings
// decoded into R, G, B, A pixels, and uploaded as textures.
#include <zlib.h>

#include <cstring>

#include "core/memsys.h"
#include "core/system.h"
#include "kplash/dzn.h"
#include "kplash/parts.h"
#include "media/image.h"
#include "render/k3d.h"

// Works in two passes that kplash_prepareDZN runs in order: kplash_parseBitmaps replaces each
// record's encoded raw bytes with pixels and its real width and height, and later kplash_addBitmap
// hands the result to the renderer. The flags word selects the decoder on the way in and holds
// image flags on the way out, so a bitmap can be parsed only once. A decoder that gives up ends in
// emptyBitmap. Lossless decoding shares one static palette, which makes it unfit for concurrent
// calls.
static const char bitmapSource[] = "bitmap";

// The shared palette of palette-indexed bitmaps.
static uint8_t palette[256 * 4];

// Z_OK with a full buffer means the stream has more to give. With wholeStream false a stream that
// ends exactly here is refused too, because the palette must be followed by pixel data in the same
// stream.
static bool inflateInto(z_stream *stream, uint8_t *out, uint32_t size, bool wholeStream) {
  stream->next_out = out;
  stream->avail_out = size;
  int result = inflate(stream, Z_SYNC_FLUSH);
  // A stream that ends before its buffer is full is as damaged as one that does not inflate.
  return (result == Z_OK || (wholeStream && result == Z_STREAM_END)) && stream->avail_out == 0;
}

// The memset leaves zalloc and zfree null, which makes zlib use its own allocator. When nothing is
// available it returns before touching the stream, so a caller that tests zs.state must have
// zeroed it first.
static bool startInflate(z_stream *stream, const uint8_t *data, int64_t available) {
  if (available <= 0) return false;
  std::memset(stream, 0, sizeof *stream);
  stream->next_in = const_cast<uint8_t *>(data);
  stream->avail_in = uInt(available);
  return inflateInit_(stream, ZLIB_VERSION, int(sizeof(z_stream))) == Z_OK;
}

// A bitmap that decoded nothing shows one transparent pixel, so that its upload reads only
// pixels that exist.
static void emptyBitmap(imaget *bitmap) {
  static const char text[] = "(int)(bitmap->raw = interfaces.tmem->malloc(8))";
  uint8_t *pixel = static_cast<uint8_t *>(check_value(error_fail, interfaces.tmem->malloc(8), text, bitmapSource, __LINE__));
  bitmap->raw = pixel ? pixel : interfaces.mem->temparea;
  std::memset(bitmap->raw.get(), 0, 8);
  bitmap->width = bitmap->height = 1;
  bitmap->flags = 0;
}

// Smallest power of two not below n: 5 gives 8, 8 stays 8, and 1 or less gives 1.
static int powerOfTwo(int32_t n) {
  int32_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

// Expects the colour pixels to be decoded already, since their width and height set how many alpha
// bytes are inflated. If the plane does not fill the buffer, the alpha values stay as they were.
static void kplash_buildJpegAlpha(imaget *bitmap, const uint8_t *stream, int64_t length) {
  int32_t size = bitmap->width * bitmap->height;
  uint8_t *data = static_cast<uint8_t *>(
      check_value(error_fail, interfaces.mem->malloc(size), "(int)(data = interfaces.mem->malloc(size))", bitmapSource, __LINE__));
  if (!data) return;
  z_stream zs;
  if (startInflate(&zs, stream, length)) {
    if (inflateInto(&zs, data, uint32_t(size), true)) {
      uint8_t *pixels = bitmap->raw.get();
      for (int32_t i = 0; i < size; i++) pixels[4 * i + 3] = data[i];
    }
    inflateEnd(&zs);
  }
  interfaces.mem->freeLast();
}

// Decodes a lossless record into R, G, B, A pixels; false when the bitmap is abandoned.
static bool decodeLossless(imaget *bitmap, int alpha, const uint8_t *rec, int32_t size, z_stream *zs) {
  int format = rec[0];
  int32_t width = rec[1] | rec[2] << 8, height = rec[3] | rec[4] << 8;
  if (format < dzn::PIXELS_PALETTE || format > dzn::PIXELS_32) return false;
  // This size is never inflated: the bitmap becomes 1 x 1 on the shared temporary area and counts
  // as decoded, so emptyBitmap is not called.
  if (width == 640 && height == 480) {
    bitmap->width = bitmap->height = 1;
    bitmap->flags = 0;
    bitmap->raw = interfaces.mem->temparea;
    kplash_logLine("warning: skipping image!\n");
    return true;
  }
  // Wider or taller than a texture can be: no upload could take it.
  if (width < 1 || height < 1 || width > 1024 || height > 1024) return false;
  int entry = alpha ? 4 : 3;
  int g = format == dzn::PIXELS_PALETTE ? 1 : format == dzn::PIXELS_16 ? 2 : 4;
  // Rows are stored padded: a palette row of 5 pixels takes 8 bytes, a 16-bit row of 5 takes 6
  // pixels.
  int32_t pw = format == dzn::PIXELS_PALETTE ? (width + 3) & ~3 : format == dzn::PIXELS_16 ? (width + 1) & ~1 : width;
  // The count is stored less one, so 255 means 256 entries, exactly what the palette array holds
  // at 4 bytes each.
  int entries = format == dzn::PIXELS_PALETTE && size > 5 ? rec[5] + 1 : 0;
  const uint8_t *stream = rec + (format == dzn::PIXELS_PALETTE ? 6 : 5);
  if (!startInflate(zs, stream, int64_t(size) - (format == dzn::PIXELS_PALETTE ? 10 : 9))) return false;
  if (format == dzn::PIXELS_PALETTE) {
    // Clearing drops the previous bitmap's colours; an index past the stored entries then reads
    // zeros.
    std::memset(palette, 0, sizeof palette);
    if (!inflateInto(zs, palette, uint32_t(entries * entry), false)) return false;
  }
  int32_t w = powerOfTwo(pw), h = powerOfTwo(height);
  uint8_t *pixels = static_cast<uint8_t *>(check_value(error_fail, interfaces.tmem->malloc(4 * w * (h + 1)),
                                                       "(int)(bitmap->raw = interfaces.tmem->malloc(4*w*(h + 1)))",
                                                       bitmapSource, __LINE__));
  if (!pixels) return false;
  int32_t depth = g;
  uint8_t *data = static_cast<uint8_t *>(
      check_value(error_fail, interfaces.mem->malloc(depth * pw * height),
                  "(int)(data = (unsigned char *)interfaces.mem->malloc(depth*width*height))", bitmapSource, __LINE__));
  if (!data) return false;
  bool inflated = inflateInto(zs, data, uint32_t(depth * pw * height), true);
  if (inflated) {
    // Padding pixels at the row ends are dropped: the picture keeps its own width.
    uint8_t *out = pixels;
    for (int32_t y = 0; y < height; y++)
      for (int32_t x = 0; x < width; x++, out += 4) {
        // The source steps by padded rows while out runs on without gaps: at width 5 with a
        // palette, row 1 is read from byte 8 and written at byte 20.
        const uint8_t *s = data + (int64_t(y) * pw + x) * g;
        if (format == dzn::PIXELS_PALETTE) {
          const uint8_t *e = palette + s[0] * entry;
          out[3] = alpha ? e[0] : 255;
          std::memcpy(out, alpha ? e + 1 : e, 3);
        } else if (format == dzn::PIXELS_16) {
          out[0] = s[0] & 0xF8;
          // Green is split over both bytes: 0x07 0xE0 gives 0xE0 | 0x1C = 252, with red and blue
          // 0.
          out[1] = uint8_t((s[0] << 5) | ((s[1] >> 3) & 0x1C));
          out[2] = uint8_t(s[1] << 3);
          out[3] = 255;
        } else {
          out[3] = s[0];
          out[0] = s[1];
          out[1] = s[2];
          out[2] = s[3];
        }
      }
    bitmap->raw = pixels;
    bitmap->width = width;
    bitmap->height = height;
    bitmap->flags = 0;
  }
  // Takes no pointer, so data must still be the latest block from interfaces.mem; the pixels come
  // from interfaces.tmem and stay.
  interfaces.mem->freeLast();
  return inflated;
}

static void kplash_parseZLIB(imaget *bitmap, int alpha) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  bool decoded = bitmap->size >= 5 && decodeLossless(bitmap, alpha, bitmap->raw.get(), bitmap->size, &zs);
  // state is set only once inflateInit_ has succeeded, so the early exits of decodeLossless skip
  // this.
  if (zs.state) inflateEnd(&zs);
  if (!decoded) emptyBitmap(bitmap);
}

static void kplash_parseJPEG(imaget *bitmap) {
  uint8_t *encoded = bitmap->raw.get();
  interfaces.image->parseJPEG(bitmap);
  // An unchanged raw pointer is the sign that the decoder produced no pixels.
  if (bitmap->raw.get() == encoded) emptyBitmap(bitmap);
}

static void kplash_parseBitmap(imaget *bitmap) {
  uint8_t *data = bitmap->raw.get();
  int32_t size = bitmap->size;
  uint32_t jpegLength = 0;
  if (size >= 4) std::memcpy(&jpegLength, data, 4);
  switch (bitmap->flags) {
    case dzn::BITMAP_JPEG:
      kplash_parseJPEG(bitmap);
      break;
    case dzn::BITMAP_JPEG_ALPHA:
      // Written as a subtraction so that a huge length cannot wrap: with size 100, lengths up to
      // 96 pass, and 96 leaves no alpha data.
      if (size < 4 || jpegLength > uint32_t(size - 4)) {
        emptyBitmap(bitmap);
        break;
      }
      bitmap->raw = data + 4;
      bitmap->size = size - 4;
      kplash_parseJPEG(bitmap);
      // The alpha plane is located from the saved data pointer, because raw has pointed elsewhere
      // since the JPEG step.
      kplash_buildJpegAlpha(bitmap, data + 4 + jpegLength, int64_t(size) - 4 - jpegLength);
      break;
    case dzn::BITMAP_LOSSLESS:
      kplash_parseZLIB(bitmap, 0);
      break;
    case dzn::BITMAP_LOSSLESS_ALPHA:
      kplash_parseZLIB(bitmap, 1);
      break;
    default:
      emptyBitmap(bitmap);
  }
  bitmap->flags |= IMAGE_LOADED;
  char text[64];
  kplash_logLine("kplash loading parsing bitmap:\n");
  format_text(text, sizeof text, "\tID: %d\n", bitmap->id);
  kplash_logLine(text);
  format_text(text, sizeof text, "\twidth: %d\n", bitmap->width);
  kplash_logLine(text);
  format_text(text, sizeof text, "\theight: %d\n", bitmap->height);
  kplash_logLine(text);
}

void kplash_parseBitmaps(designt *design) {
  for (int32_t i = 0; i < design->numBitmaps; i++) kplash_parseBitmap(design->bitmaps[i]);
}

// Overwrites the design's identifier with the texture handle, so shapes must have looked up their
// bitmaps by id before this runs.
void kplash_addBitmap(imaget *bitmap) {
  interfaces.k3d->AddTexture(bitmap, 0);
  bitmap->id = int32_t(bitmap->texture);
}
