// The DZN movie player: designs loaded as relocatable memory images, prepared (identifiers
// resolved, embedded scenes, videos and effects loaded, layers given, bitmaps decoded and
// uploaded) and played frame by frame as textured quads.
#include "kplash/kplash.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "archive/file.h"
#include "core/log.h"
#include "core/memsys.h"
#include "core/system.h"
#include "engine/engine.h"
#include "kplash/dzn.h"
#include "media/dv.h"
#include "media/effect.h"
#include "media/image.h"
#include "render/k3d.h"

static const char checkSource[] = "kplash";
static const char bitmapSource[] = "bitmap";

static int kplash_showDZN(designt *design, float time);
static void kplash_prepareDZN(designt *design);
static designt *kplash_loadDZN(const char *name);

static const KplashInterface kplash_Interface{kplash_showDZN, kplash_prepareDZN, kplash_loadDZN};
[[maybe_unused]] static const char identification[] = "kplash library v0.2";

const KplashInterface *kplash_getInterface() { return &kplash_Interface; }

using dzn::MAX_LAYERS;

constexpr int MAX_SCENES = 20;
constexpr int NAME_SIZE = 80;  // file, camera and effect names of embedded objects, terminator included
constexpr double SPEED_UNIT = 0.0078125;  // speeds are given in 1/128

static const affinet identity{1, 0, 0, 1, 0, 0};

// The scene cache: file names of the K3D scenes loaded so far, and a saved copy of each one's
// scene record for later sprites that show the same file.
static char *sceneNames[MAX_SCENES];
static scenet sceneTemplates[MAX_SCENES];
static int numScenes = 0;

// The shared palette of palette-indexed bitmaps.
static uint8_t palette[256 * 4];

// Player state shared by every design.
static float playTime = 0;
static int lookahead = 0;
static int drawing = 1;

// Sprites and shapes the current pass over a main movie has drawn. A pass draws at most
// DZN_MAX_SPRITES_PER_FRAME of them, so that a design whose sprites place each other many times
// over cannot hold up the show; and it follows sprites inside sprites MAX_NESTING deep at most, so
// that a chain of movies each placing the next, or a sprite record that a damaged design shares
// between movies until one contains itself, cannot exhaust the stack. One box, once, says that a
// design went past a bound.
constexpr int MAX_NESTING = 1000;
static int32_t drawnInPass = 0;
static int nesting = 0;
static bool boundReported = false;

static void logLine(const char *text) { interfaces.log->addLine(text); }

// ---- loading ----

namespace {

// The extent of a loaded image: pointer fields are checked to land inside it, and the records
// they reach are noted, so that no record the player writes overlaps another.
struct ImageExtent {
  struct Span {
    uint32_t start, end;
    bool written;  // by preparing or playing: bitmaps and their data, shapes, movies, placements
  };
  uint32_t base;  // region offset of the image
  uint32_t size;
  std::vector<Span> *spans;

  bool holds(uint32_t offset, uint64_t bytes, bool written = false) const {
    bool inside = offset >= base && (offset & 3) == (base & 3) && uint64_t(offset - base) + bytes <= size;
    if (inside && bytes) spans->push_back({offset - base, uint32_t(offset - base + bytes), written});
    return inside;
  }
  template <class T>
  bool holds(ptr32<T> p, uint64_t bytes, bool written = false) const {
    return holds(p.offset, bytes, written);
  }
  template <class T>
  bool optional(ptr32<T> p, uint64_t bytes, bool written = false) const {
    return !p || holds(p, bytes, written);
  }
  bool text(ptr32<char> p) const {
    if (!p) return true;
    if (p.offset < base || p.offset - base >= size) return false;
    const void *end = std::memchr(p.get(), 0, size - (p.offset - base));
    return end && holds(p, uint64_t(static_cast<const char *>(end) - p.get()) + 1);
  }
  bool layer(int32_t depth) const { return depth >= 0 && depth < MAX_LAYERS; }

  // A record that is written may be reached more than once, but may not overlap another.
  bool separate() const {
    std::sort(spans->begin(), spans->end(), [](const Span &a, const Span &b) {
      return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    uint32_t reached = 0, writtenEnd = 0;
    for (size_t i = 0; i < spans->size(); i++) {
      const Span &s = (*spans)[i];
      if (i > 0 && s.start == (*spans)[i - 1].start && s.end == (*spans)[i - 1].end &&
          s.written == (*spans)[i - 1].written)
        continue;
      if (writtenEnd > s.start || (s.written && reached > s.start)) return false;
      reached = std::max(reached, s.end);
      if (s.written) writtenEnd = std::max(writtenEnd, s.end);
    }
    return true;
  }
};

}  // namespace

static bool relocate(uint8_t *base, uint32_t size, uint32_t tableOffset) {
  if ((tableOffset & 3) || uint64_t(tableOffset) + 8 > size) return false;
  uint32_t *table = reinterpret_cast<uint32_t *>(base + tableOffset);
  int64_t n = int32_t(table[0]);
  if (n > 1 && uint64_t(tableOffset) + 8 + uint64_t(n - 1) * 4 > size) return false;
  uint32_t imageOffset = regionOffset(base);
  for (int64_t i = 0; i < n - 1; i++) {
    uint32_t o = table[2 + i];
    if ((o & 3) || uint64_t(o) + 4 > size) return false;
    uint32_t *field = reinterpret_cast<uint32_t *>(base + o);
    if (*field >= size) return false;
    *field += imageOffset;
  }
  return true;
}

static bool validCommands(const ImageExtent &image, commandt *first) {
  uint32_t limit = image.size / sizeof(commandt);  // more commands than fit the image: a cycle
  uint32_t count = 0;
  for (ptr32<commandt> c = first; c; c = c->next) {
    if (++count > limit || !image.holds(c, sizeof(commandt))) return false;
    if (c->type == dzn::COMMAND_REMOVE && !image.layer(int32_t(c->data.offset))) return false;
    if (c->type == dzn::COMMAND_PLACE_SHAPE) {
      ptr32<placet> p;
      p.offset = c->data.offset;
      if (!image.holds(p, sizeof(placet), true) || !image.layer(p->depth) ||
          !image.optional(p->matrix, sizeof(affinet)) || !image.optional(p->cxform, sizeof(cxformt)))
        return false;
    }
    if (c->type == dzn::COMMAND_PLACE_SPRITE) {
      ptr32<spritet> s;
      s.offset = c->data.offset;
      if (!image.holds(s, sizeof(spritet), true) || !image.layer(s->depth) || !image.text(s->name) ||
          !image.optional(s->matrix, sizeof(affinet)) || !image.optional(s->cxform, sizeof(cxformt)))
        return false;
    }
  }
  return true;
}

template <class T>
static bool validTable(const ImageExtent &image, ptr32<ptr32<T>> table, int32_t count, uint32_t recordSize) {
  if (count < 0 || (count > 0 && !image.holds(table, uint64_t(count) * 4))) return false;
  for (int32_t i = 0; i < count; i++)
    if (!image.holds(table[i], recordSize, true)) return false;
  return true;
}

// Every count, offset and layer number of a relocated image lies inside it (or within 0 to 99).
static bool validDesign(const ImageExtent &image, designt *d) {
  if (!image.holds(regionOffset(d), sizeof(designt)) ||
      !validTable(image, d->bitmaps, d->numBitmaps, sizeof(imaget)) ||
      !validTable(image, d->shapes, d->numShapes, sizeof(shapet)) ||
      !validTable(image, d->movies, d->numMovies, sizeof(moviet)) || d->numMovies < 1)
    return false;
  for (int32_t i = 0; i < d->numBitmaps; i++) {
    imaget *b = d->bitmaps[i];
    if (b->size < 0 || !image.holds(b->raw, uint64_t(b->size), true)) return false;
  }
  for (int32_t i = 0; i < d->numShapes; i++) {
    shapet *s = d->shapes[i];
    if (s->numPoints < 0 || (s->numPoints > 0 && !image.holds(s->points, uint64_t(s->numPoints) * 8))) return false;
  }
  for (int32_t i = 0; i < d->numMovies; i++) {
    moviet *m = d->movies[i];
    if (m->numFrames < 1 || !image.holds(m->frames, uint64_t(m->numFrames) * sizeof(framet))) return false;
    for (int32_t f = 0; f < m->numFrames; f++)
      if (!validCommands(image, m->frames[f].commands)) return false;
  }
  return image.separate();
}

static designt *kplash_loadDZN(const char *dznfile) {
  int32_t size;
  VALUE_CHECK(error_fatal, "size = interfaces.file->loadFileToTemp(dznfile)",
              size = interfaces.file->loadFileToTemp(dznfile));
  uint8_t *raw;
  VALUE_CHECK(error_fatal, "(int)(raw = interfaces.mem->malloc(size))",
              raw = static_cast<uint8_t *>(interfaces.mem->malloc(size)));
  interfaces.mem->copyFromTemp(raw, size);
  if (size < 4 || std::memcmp(raw, dzn::SIGNATURE, 4) != 0) error_fatal("Kplash error: %s not a DZN file!", dznfile);
  uint8_t *base = raw + dzn::HEADER;
  uint32_t imageSize = size > dzn::HEADER ? uint32_t(size - dzn::HEADER) : 0;
  designt *design = reinterpret_cast<designt *>(base);
  uint32_t tableOffset;
  if (imageSize < sizeof(designt)) error_fatal("Kplash error: %s is damaged!", dznfile);
  std::memcpy(&tableOffset, raw + 4, 4);
  bool valid;
  {
    std::vector<ImageExtent::Span> spans;  // gone before the fatal box ends the program
    valid = relocate(base, imageSize, tableOffset) && validDesign({regionOffset(base), imageSize, &spans}, design);
  }
  if (!valid) error_fatal("Kplash error: %s is damaged!", dznfile);
  char text[NAME_SIZE + 40];
  format_text(text, sizeof text, "kplash loading DZN: %s\n", dznfile);
  logLine(text);
  return design;
}

// ---- identifiers ----

enum ObjectKind { NO_OBJECT, SHAPE_OBJECT, MOVIE_OBJECT };

// The first shape with the identifier, else the first movie after the main one, else none.
static void *kplash_getObjectByID(designt *design, int32_t id, ObjectKind *kind) {
  for (int32_t i = 0; i < design->numShapes; i++)
    if (design->shapes[i]->id == id) {
      *kind = SHAPE_OBJECT;
      return design->shapes[i];
    }
  for (int32_t i = 1; i < design->numMovies; i++)
    if (design->movies[i]->id == id) {
      *kind = MOVIE_OBJECT;
      return design->movies[i];
    }
  *kind = NO_OBJECT;
  return nullptr;
}

// A place-shape command takes only a shape, a sprite only a movie: an identifier of the other
// kind would be read as a record it is not.
static shapet *shapeByID(designt *design, int32_t id) {
  ObjectKind kind;
  void *object = kplash_getObjectByID(design, id, &kind);
  return kind == SHAPE_OBJECT ? static_cast<shapet *>(object) : nullptr;
}

static moviet *movieByID(designt *design, int32_t id) {
  ObjectKind kind;
  void *object = kplash_getObjectByID(design, id, &kind);
  return kind == MOVIE_OBJECT ? static_cast<moviet *>(object) : nullptr;
}

static imaget *kplash_getBitmapByID(designt *design, int32_t id) {
  for (int32_t i = 0; i < design->numBitmaps; i++)
    if (design->bitmaps[i]->id == id) return design->bitmaps[i];
  return nullptr;
}

// 0 ordinary sprite, 1 video, 2 scene, 3 effect.
static int kplash_getTypeFromName(const char *name) {
  if (!name) return 0;
  if (std::strncmp(name, "video(", 6) == 0) return 1;
  if (std::strncmp(name, "scene(", 6) == 0) return 2;
  if (std::strncmp(name, "effect(", 7) == 0) return 3;
  return 0;
}

// ---- embedded objects ----

// Copies the text from `from` up to the first of the stop characters (or the end) into out,
// at most NAME_SIZE - 1 characters; returns where the copy stopped.
static const char *copyField(const char *from, const char *stops, char *out) {
  int n = 0;
  while (*from && !std::strchr(stops, *from)) {
    if (n < NAME_SIZE - 1) out[n++] = *from;
    from++;
  }
  out[n] = 0;
  return from;
}

// Digits up to ")" or the end, as a decimal number in floating point.
static double readNumber(const char *from) {
  double v = 0;
  for (; *from && *from != ')'; from++)
    if (*from >= '0' && *from <= '9') v = v * 10 + (*from - '0');
  return v;
}

static const char *afterOpening(const char *name) {
  const char *p = std::strchr(name, '(');
  return p ? p + 1 : name + std::strlen(name);
}

static const char *skipSeparator(const char *p) { return *p == ',' ? p + 1 : p; }

static void parseSceneString(const char *name, char *file, char *camera, int *offset, float *speed) {
  const char *p = skipSeparator(copyField(afterOpening(name), ",", file));
  p = skipSeparator(copyField(p, ",", camera));
  char number[NAME_SIZE];
  p = skipSeparator(copyField(p, ",)", number));
  *offset = int(readNumber(number));
  *speed = float(readNumber(p) * SPEED_UNIT);
}

static int isSceneExist(const char *file) {
  for (int i = 0; i < numScenes; i++)
    if (std::strcmp(sceneNames[i], file) == 0) return i;
  return -1;
}

static char *copyToStatic(const char *text, const char *checkText) {
  int32_t i = int32_t(std::strlen(text)) + 1;
  char *copy = static_cast<char *>(VALUE_CHECK(error_fail, checkText, interfaces.mem->malloc(i)));
  if (copy) std::memcpy(copy, text, size_t(i));
  return copy;
}

static scenet *kplash_loadScene(const char *name) {
  char file[NAME_SIZE], camera[NAME_SIZE];
  int offset;
  float speed;
  parseSceneString(name, file, camera, &offset, &speed);
  int index = isSceneExist(file);
  scenet *scene;
  if (index < 0) {
    logLine("kplash loading scene: ");
    scene = interfaces.engine->loadK3d(file);
    if (!scene) return nullptr;
    interfaces.engine->initScene(scene);
    char *copy = copyToStatic(file, "(int)(sceneNames[numScenes] = interfaces.mem->malloc(i))");
    if (!copy) return nullptr;
    sceneNames[numScenes++] = copy;
    if (numScenes == MAX_SCENES) error_fatal("max scenes number reached!!\n");
  } else {
    scene = static_cast<scenet *>(VALUE_CHECK(error_fail, "(int)(scene = (scenet *)interfaces.mem->malloc(sizeof(scenet)))",
                                              interfaces.mem->malloc(sizeof(scenet))));
    if (!scene) return nullptr;
    *scene = sceneTemplates[index];
    logLine("kplash scene: ");
  }
  logLine(file);
  logLine("\n");
  char *cameraCopy = copyToStatic(camera, "(int)(scene->camera = interfaces.mem->malloc(i))");
  if (!cameraCopy) return nullptr;
  scene->camera = cameraCopy;
  scene->speed = speed;
  scene->startTime = -1.0f;
  scene->frameOffset = float(offset);
  if (index < 0) sceneTemplates[numScenes - 1] = *scene;
  return scene;
}

static dvt *kplash_loadVideo(const char *name) {
  char file[NAME_SIZE], number[NAME_SIZE];
  const char *p = skipSeparator(copyField(afterOpening(name), ",", file));
  copyField(p, ")", number);
  float speed = float(readNumber(number) * SPEED_UNIT);
  logLine("kplash loading video: ");
  logLine(file);
  logLine("\n");
  dvt *record = interfaces.dv->loadDV(file);
  if (!record) return nullptr;
  interfaces.dv->decBegin(record, &record->image);
  record->speed = speed;
  return record;
}

static effectt *kplash_initEffect(const char *name) {
  char text[NAME_SIZE];
  copyField(afterOpening(name), ")", text);
  effectt *effect = interfaces.effect->get(text);
  // The effects manager leaves reporting a missing effect to its caller.
  if (!effect) {
    error_fail("effect \"%s\" not found!", text);
    return nullptr;
  }
  if (effect->start) (*effect->start)();
  return effect;
}

// The object a special sprite embeds: 1 video, 2 scene, 3 effect.
static void *loadEmbedded(int kind, const char *name) {
  switch (kind) {
    case 1:
      return kplash_loadVideo(name);
    case 2:
      return kplash_loadScene(name);
    case 3:
      return kplash_initEffect(name);
    default:
      return nullptr;
  }
}

// ---- bitmaps ----

static bool inflateInto(z_stream *stream, uint8_t *out, uint32_t size, bool wholeStream) {
  stream->next_out = out;
  stream->avail_out = size;
  int result = inflate(stream, Z_SYNC_FLUSH);
  // A stream that ends before its buffer is full is as damaged as one that does not inflate.
  return (result == Z_OK || (wholeStream && result == Z_STREAM_END)) && stream->avail_out == 0;
}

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

static int powerOfTwo(int32_t n) {
  int32_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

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
  if (width == 640 && height == 480) {
    bitmap->width = bitmap->height = 1;
    bitmap->flags = 0;
    bitmap->raw = interfaces.mem->temparea;
    logLine("warning: skipping image!\n");
    return true;
  }
  // Wider or taller than a texture can be: no upload could take it.
  if (width < 1 || height < 1 || width > 1024 || height > 1024) return false;
  int entry = alpha ? 4 : 3;
  int g = format == dzn::PIXELS_PALETTE ? 1 : format == dzn::PIXELS_16 ? 2 : 4;
  int32_t pw = format == dzn::PIXELS_PALETTE ? (width + 3) & ~3 : format == dzn::PIXELS_16 ? (width + 1) & ~1 : width;
  int entries = format == dzn::PIXELS_PALETTE && size > 5 ? rec[5] + 1 : 0;
  const uint8_t *stream = rec + (format == dzn::PIXELS_PALETTE ? 6 : 5);
  if (!startInflate(zs, stream, int64_t(size) - (format == dzn::PIXELS_PALETTE ? 10 : 9))) return false;
  if (format == dzn::PIXELS_PALETTE) {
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
        const uint8_t *s = data + (int64_t(y) * pw + x) * g;
        if (format == dzn::PIXELS_PALETTE) {
          const uint8_t *e = palette + s[0] * entry;
          out[3] = alpha ? e[0] : 255;
          std::memcpy(out, alpha ? e + 1 : e, 3);
        } else if (format == dzn::PIXELS_16) {
          out[0] = s[0] & 0xF8;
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
  interfaces.mem->freeLast();
  return inflated;
}

static void kplash_parseZLIB(imaget *bitmap, int alpha) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  bool decoded = bitmap->size >= 5 && decodeLossless(bitmap, alpha, bitmap->raw.get(), bitmap->size, &zs);
  if (zs.state) inflateEnd(&zs);
  if (!decoded) emptyBitmap(bitmap);
}

static void kplash_parseJPEG(imaget *bitmap) {
  uint8_t *encoded = bitmap->raw.get();
  interfaces.image->parseJPEG(bitmap);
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
      if (size < 4 || jpegLength > uint32_t(size - 4)) {
        emptyBitmap(bitmap);
        break;
      }
      bitmap->raw = data + 4;
      bitmap->size = size - 4;
      kplash_parseJPEG(bitmap);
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
  logLine("kplash loading parsing bitmap:\n");
  format_text(text, sizeof text, "\tID: %d\n", bitmap->id);
  logLine(text);
  format_text(text, sizeof text, "\twidth: %d\n", bitmap->width);
  logLine(text);
  format_text(text, sizeof text, "\theight: %d\n", bitmap->height);
  logLine(text);
}

static void kplash_parseBitmaps(designt *design) {
  for (int32_t i = 0; i < design->numBitmaps; i++) kplash_parseBitmap(design->bitmaps[i]);
}

static void kplash_addBitmap(imaget *bitmap) {
  interfaces.k3d->AddTexture(bitmap, 0);
  bitmap->id = int32_t(bitmap->texture);
}

// ---- preparing ----

static layert *newLayers(const char *checkText) {
  return static_cast<layert *>(
      VALUE_CHECK(error_fail, checkText, interfaces.mem->malloc(MAX_LAYERS * int32_t(sizeof(layert)))));
}

// Whether `movie` places `target` through its sprites, directly or through other movies; only
// sprites already resolved are followed.
static bool placesMovie(moviet *movie, const moviet *target) {
  std::vector<moviet *> seen{movie}, open{movie};
  while (!open.empty()) {
    moviet *m = open.back();
    open.pop_back();
    for (int32_t f = 0; f < m->numFrames; f++)
      for (commandt *c = m->frames[f].commands; c; c = c->next) {
        if (c->type != dzn::COMMAND_PLACE_SPRITE) continue;
        moviet *placed = static_cast<spritet *>(c->data.get())->sMovie;
        if (!placed) continue;
        if (placed == target) return true;
        if (std::find(seen.begin(), seen.end(), placed) != seen.end()) continue;
        seen.push_back(placed);
        open.push_back(placed);
      }
  }
  return false;
}

static void prepareSprite(designt *design, moviet *owner, spritet *spr) {
  spr->sMovie = movieByID(design, spr->id);
  // A movie that would contain itself would be drawn without end: the sprite is refused.
  if (spr->sMovie && (spr->sMovie.get() == owner || placesMovie(spr->sMovie, owner))) {
    error_fail("Kplash error: movie %d would contain itself!", spr->id);
    spr->sMovie = nullptr;
  }
  int kind = kplash_getTypeFromName(spr->name);
  if (kind && spr->sMovie) {
    commandt *first = spr->sMovie->frames[0].commands;
    if (!first || first->type != dzn::COMMAND_PLACE_SHAPE) error_fatal("fuck up!");
    placet *p = static_cast<placet *>(first->data.get());
    if (!p->shape) p->shape = shapeByID(design, p->id);
    if (p->shape) {
      static const int32_t types[] = {0, dzn::SHAPE_VIDEO, dzn::SHAPE_SCENE, dzn::SHAPE_EFFECT};
      p->shape->type = types[kind];
      p->shape->bitmap = loadEmbedded(kind, spr->name);
    }
  }
  if (spr->sMovie) {
    spr->sMovie->time = 0;
    spr->sMovie->layers =
        newLayers("(int)(spr->sMovie->layers = (layert *)interfaces.mem->malloc(MAX_LAYERS*sizeof(layert)))");
  }
}

// What the preparer resolves starts unresolved, whatever the file stores there: every placement's
// shape and sprite's movie, every shape's type and every movie's layers. A stored shape would be
// taken as it stands, with a type that makes its bitmap word a clip, scene or effect; and the
// search for movies that contain themselves follows only the sprites resolved so far.
static void clearResolved(designt *design) {
  for (int32_t i = 0; i < design->numShapes; i++) design->shapes[i]->type = dzn::SHAPE_PLAIN;
  for (int32_t i = 0; i < design->numMovies; i++) {
    moviet *movie = design->movies[i];
    movie->layers = nullptr;
    for (int32_t f = 0; f < movie->numFrames; f++)
      for (commandt *c = movie->frames[f].commands; c; c = c->next) {
        if (c->type == dzn::COMMAND_PLACE_SHAPE) static_cast<placet *>(c->data.get())->shape = nullptr;
        if (c->type == dzn::COMMAND_PLACE_SPRITE) static_cast<spritet *>(c->data.get())->sMovie = nullptr;
      }
  }
}

static void kplash_prepareDZN(designt *design) {
  if (!design) return;
  kplash_parseBitmaps(design);
  clearResolved(design);
  for (int32_t i = 0; i < design->numMovies; i++) {
    moviet *movie = design->movies[i];
    for (int32_t f = 0; f < movie->numFrames; f++)
      for (commandt *c = movie->frames[f].commands; c; c = c->next) {
        if (c->type == dzn::COMMAND_PLACE_SHAPE) {
          placet *p = static_cast<placet *>(c->data.get());
          if (!p->shape) {
            p->shape = shapeByID(design, p->id);
            if (p->shape) p->shape->type = dzn::SHAPE_PLAIN;
          }
        } else if (c->type == dzn::COMMAND_PLACE_SPRITE) {
          prepareSprite(design, movie, static_cast<spritet *>(c->data.get()));
        }
      }
  }
  design->movies[0]->time = 0;
  design->movies[0]->layers =
      newLayers("(int)(design->movies[0]->layers = (layert *)interfaces.mem->malloc(MAX_LAYERS*sizeof(layert)))");
  for (int32_t i = 0; i < design->numShapes; i++) {
    shapet *s = design->shapes[i];
    if (s->type == dzn::SHAPE_PLAIN) s->bitmap = kplash_getBitmapByID(design, int32_t(s->bitmap.offset));
  }
  for (int32_t i = 0; i < design->numBitmaps; i++) kplash_addBitmap(design->bitmaps[i]);
}

// ---- matrices and colours ----

static float kplash_getX(const affinet &m, float x, float y) { return m.a * x + m.b * y + m.tx; }
static float kplash_getY(const affinet &m, float x, float y) { return m.c * x + m.d * y + m.ty; }

// out = m after n (n applied first).
static void kplash_matrixMul(const affinet &m, const affinet &n, affinet *out) {
  affinet r;
  r.a = m.a * n.a + m.b * n.c;
  r.b = m.a * n.b + m.b * n.d;
  r.c = m.c * n.a + m.d * n.c;
  r.d = m.c * n.b + m.d * n.d;
  r.tx = kplash_getX(m, n.tx, n.ty);
  r.ty = kplash_getY(m, n.tx, n.ty);
  *out = r;
}

static bool is_null(const affinet &m) {
  uint32_t words[6];
  std::memcpy(words, &m, sizeof words);
  return !(words[0] | words[1] | words[2] | words[3] | words[4] | words[5]);
}

static bool is_ident(const affinet &m) {
  return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.tx == 0 && m.ty == 0;
}

static void kplash_matrixInvert(affinet *m) {
  float det = m->a * m->d - m->b * m->c;
  affinet r;
  r.a = m->d / det;
  r.b = -m->b / det;
  r.c = -m->c / det;
  r.d = m->a / det;
  r.tx = -(r.a * m->tx + r.b * m->ty);
  r.ty = -(r.c * m->tx + r.d * m->ty);
  *m = r;
}

static void kplash_matrixInterpolate(affinet *m, const affinet &target, float f) {
  if (f == 0 || is_null(*m) || is_null(target)) return;
  float *v = &m->a;
  const float *t = &target.a;
  for (int i = 0; i < 6; i++) v[i] += f * (t[i] - v[i]);
}

static float clamp01(double v) { return v > 1 ? 1.0f : v < 0 ? 0.0f : float(v); }

static void kplash_getColor(float *out, const cxformt &cx) {
  constexpr double unit = 1.0 / 255;
  out[0] = clamp01(cx.redMul + cx.redAdd * unit);
  out[1] = clamp01(cx.greenMul + cx.greenAdd * unit);
  out[2] = clamp01(cx.blueMul + cx.blueAdd * unit);
  out[3] = clamp01(cx.alphaMul + cx.alphaAdd * unit);
}

static void kplash_colorInterpolate(float *c, const float *target, float f) {
  for (int i = 0; i < 4; i++) c[i] += f * (target[i] - c[i]);
}

// ---- playback ----

// A placement's matrix: its own composed with the parent's, else the parent's unless that is
// zero or the identity (then the layer keeps what it had).
static void placeMatrix(layert *l, affinet *into, const affinet *own, const affinet &parent) {
  if (own) {
    kplash_matrixMul(parent, *own, into);
    l->flags |= LAYER_MATRIX;
  } else if (!is_null(parent) && !is_ident(parent)) {
    *into = parent;
  }
}

static void setColor(layert *l, float *into, const cxformt *cx) {
  if (!cx) return;
  kplash_getColor(into, *cx);
  l->flags |= LAYER_COLOR;
}

static void replaceColor(layert *l, float *into, const float *parentColour) {
  if (!parentColour) return;
  std::memcpy(into, parentColour, 4 * sizeof(float));
  l->flags |= LAYER_COLOR;
}

// A sprite's movie goes on its layer; -1 keeps the movie the layer holds (which it may not: then
// the sprite shows nothing).
static void keepMovie(layert *l, const spritet *s) {
  if (s->id == -1) return;
  l->object = s->sMovie.get();
  l->objectType = 2;
}

// Whether the pass may draw one more sprite (one level deeper) or shape.
static bool withinBound(bool sprite) {
  if (drawnInPass < DZN_MAX_SPRITES_PER_FRAME && (!sprite || nesting < MAX_NESTING)) {
    drawnInPass++;
    return true;
  }
  if (!boundReported) {
    boundReported = true;
    error_fail("Kplash error: a frame of the design draws more than %d sprites and shapes, or nests sprites more "
               "than %d deep; the rest are left out!",
               DZN_MAX_SPRITES_PER_FRAME, MAX_NESTING);
  }
  return false;
}

// A layer's object as the kind its type asks for, or none when it holds the other kind.
static moviet *layerMovie(const layert *l) {
  return l->objectType == 2 ? static_cast<moviet *>(l->object.get()) : nullptr;
}
static const shapet *layerShape(const layert *l) {
  return l->objectType == 1 ? static_cast<const shapet *>(l->object.get()) : nullptr;
}

static void kplash_traceMovieFrame(moviet *movie, const affinet &parentMatrix, const float *parentColour) {
  if (!movie || !movie->layers) return;
  int32_t n = movie->numFrames;
  int32_t f = int32_t(movie->time - std::fmod(movie->time, 1.0f)) + lookahead;
  if (f > n) return;
  if (f == n) f = n - 1;
  if (n == 1) f = 0;
  layert *layers = movie->layers;
  for (commandt *c = movie->frames[f].commands; c; c = c->next) {
    if (c->type == dzn::COMMAND_PLACE_SHAPE) {
      placet *p = static_cast<placet *>(c->data.get());
      layert *l = &layers[p->depth];
      l->type = 1;
      l->flags = 0;
      placeMatrix(l, &l->nextMatrix, p->matrix, parentMatrix);
      setColor(l, l->nextColor, p->cxform);
      replaceColor(l, l->nextColor, parentColour);
    } else if (c->type == dzn::COMMAND_PLACE_SPRITE) {
      spritet *s = static_cast<spritet *>(c->data.get());
      layert *l = &layers[s->depth];
      l->type = 2;
      keepMovie(l, s);
      l->flags = 0;
      placeMatrix(l, &l->nextMatrix, s->matrix, parentMatrix);
      setColor(l, l->nextColor, s->cxform);
    }
  }
  for (int i = 0; i < MAX_LAYERS; i++) {
    layert *l = &layers[i];
    if (l->type != 2) continue;
    if (!withinBound(true)) return;
    nesting++;
    kplash_traceMovieFrame(layerMovie(l), l->nextMatrix, (l->flags & LAYER_COLOR) ? l->nextColor : nullptr);
    nesting--;
  }
}

static void showSceneShape(const layert *layer, const shapet *s) {
  scenet *scene = static_cast<scenet *>(s->bitmap.get());
  if (!scene) return;
  float x = kplash_getX(layer->matrix, s->xMin, s->yMin), y = kplash_getY(layer->matrix, s->xMin, s->yMin);
  float w = s->xMax - s->xMin, h = s->yMax - s->yMin;
  const float k = dzn::SCREEN_SCALE;
  interfaces.k3d->ClearZBuffer();
  interfaces.k3d->setViewport(k * x, k * y, k * w, k * h);
  interfaces.engine->showScene(scene);
  interfaces.k3d->resetViewport();
}

// The shape's four corners as a textured quad; the bitmap matrix maps the texture onto them.
// A picture without a texture or without pixels (an effect that has not made its picture yet)
// shows nothing: no untextured rectangle, no texture coordinates divided by 0.
static void drawQuad(const layert *layer, const shapet *s, const imaget *image, const float *colour) {
  if (!image || !image->texture || image->width <= 0 || image->height <= 0 || s->numPoints != 5) return;
  affinet inverse;
  kplash_matrixMul(layer->matrix, s->bitmapMatrix, &inverse);
  kplash_matrixInvert(&inverse);
  quadt quad;
  for (int k = 0; k < 4; k++) {
    const float *pt = s->points[k];
    float px = kplash_getX(layer->matrix, pt[0], pt[1]), py = kplash_getY(layer->matrix, pt[0], pt[1]);
    quad.uv[k][0] = kplash_getX(inverse, px, py) * dzn::BITMAP_UNITS / float(image->width);
    quad.uv[k][1] = kplash_getY(inverse, px, py) * dzn::BITMAP_UNITS / float(image->height);
    quad.corners[k] = {dzn::SCREEN_SCALE * px, dzn::SCREEN_SCALE * py, 0};
  }
  quad.texture = image->texture;
  std::memcpy(quad.colour, colour, sizeof quad.colour);
  interfaces.k3d->renderQuad(&quad);
}

// The clip decoded forward to the show's time, its frame uploaded for this one drawing and drawn
// without blending.
static void showVideoShape(const layert *layer, const shapet *s, const float *colour) {
  dvt *clip = static_cast<dvt *>(s->bitmap.get());
  if (!clip) return;
  interfaces.dv->showAt(clip, interfaces.time);
  interfaces.k3d->AddTexture(&clip->image, 0);
  const float opaque[4] = {colour[0], colour[1], colour[2], -1.0f};
  drawQuad(layer, s, &clip->image, opaque);
  interfaces.k3d->DeleteTexture(&clip->image);
}

static void kplash_showShape(const layert *layer) {
  const shapet *s = layerShape(layer);
  if (!s) return;
  static const float white[4] = {1, 1, 1, 1};
  const float *colour = (layer->flags & LAYER_COLOR) ? layer->color : white;
  if (s->type == dzn::SHAPE_SCENE) {
    showSceneShape(layer, s);
    return;
  }
  if (s->type == dzn::SHAPE_VIDEO) {
    showVideoShape(layer, s, colour);
    return;
  }
  // Plain shapes fill with their bitmap; an effect record has width, height and texture where
  // an imaget has them.
  drawQuad(layer, s, static_cast<const imaget *>(s->bitmap.get()), colour);
}

static void kplash_showMovieFrame(moviet *movie, const affinet &parentMatrix, const float *parentColour) {
  if (!movie || !movie->layers) return;
  float f = std::fmod(movie->time, 1.0f);
  int32_t frame = int32_t(movie->time - f);
  if (movie->numFrames == 1) {
    frame = 0;
    f = 0;
  }
  layert *layers = movie->layers;
  for (commandt *c = movie->frames[frame].commands; c; c = c->next) {
    if (c->type == dzn::COMMAND_REMOVE) {
      layers[c->data.offset].type = 0;
    } else if (c->type == dzn::COMMAND_PLACE_SHAPE) {
      placet *p = static_cast<placet *>(c->data.get());
      layert *l = &layers[p->depth];
      l->type = 1;
      l->aux = p->aux;
      l->object = p->shape.get();
      l->objectType = 1;
      l->flags = 0;
      placeMatrix(l, &l->matrix, p->matrix, parentMatrix);
      setColor(l, l->color, p->cxform);
      replaceColor(l, l->color, parentColour);
    } else if (c->type == dzn::COMMAND_PLACE_SPRITE) {
      spritet *s = static_cast<spritet *>(c->data.get());
      layert *l = &layers[s->depth];
      l->type = 2;
      l->aux = s->aux;
      keepMovie(l, s);
      l->flags = 0;
      placeMatrix(l, &l->matrix, s->matrix, parentMatrix);
      setColor(l, l->color, s->cxform);
      replaceColor(l, l->color, parentColour);
    }
  }
  for (int i = 0; i < MAX_LAYERS; i++) {
    layert *l = &layers[i];
    if (l->type != 1 && l->type != 2) continue;
    if (drawing) {
      kplash_matrixInterpolate(&l->matrix, l->nextMatrix, f);
      kplash_colorInterpolate(l->color, l->nextColor, f);
    }
    if ((l->type == 2 || drawing) && !withinBound(l->type == 2)) break;
    if (l->type == 1 && drawing) kplash_showShape(l);
    if (l->type == 2) {
      nesting++;
      kplash_showMovieFrame(layerMovie(l), l->matrix, (l->flags & LAYER_COLOR) ? l->color : nullptr);
      nesting--;
    }
  }
  movie->time = std::fmod(playTime, float(movie->numFrames));
}

// One pass over a design's main movie, with the bound on what it draws counted from 0.
static void traceMain(moviet *main) {
  drawnInPass = 0;
  kplash_traceMovieFrame(main, identity, nullptr);
}
static void showMain(moviet *main) {
  drawnInPass = 0;
  kplash_showMovieFrame(main, identity, nullptr);
}

// A catch-up from the movie's first frame traces that frame first, as playing from time 0 does:
// the next-frame state of a layer placed there and never again comes from that trace alone.
static void kplash_rewindMovie(moviet *movie, float difference) {
  playTime = std::floor(movie->time + 1);
  if (playTime > float(movie->numFrames)) return;
  int k = int(std::floor(difference));
  drawing = 0;
  if (movie->time == 0) {
    lookahead = 0;
    traceMain(movie);
  }
  for (int i = 0; i <= k; i++) {
    lookahead = 1;
    traceMain(movie);
    lookahead = 0;
    showMain(movie);
    playTime += 1;
  }
  drawing = 1;
}

// How many frames the main movie has to go from where it was last shown. Past its end it loops,
// so the time is taken on its own clock, and a time that has come round past the end since the
// last call counts the frames up to the end and from the start.
static float framesToGo(const moviet *main, float time) {
  float n = float(main->numFrames);
  if (time < n) return time - main->time;
  float difference = std::fmod(time, n) - main->time;
  return difference < 0 ? difference + n : difference;
}

static int kplash_showDZN(designt *design, float time) {
  // A design time before the start (or not a number at all) shows frame 0.
  if (!(time >= 0) || std::isinf(time)) time = 0;
  moviet *main = design->movies[0];
  playTime = time;
  if (time == 0) {
    lookahead = 0;
    traceMain(main);
  }
  lookahead = 1;
  traceMain(main);
  float difference = framesToGo(main, time);
  if (difference > 1) kplash_rewindMovie(main, difference);
  playTime = time;
  drawing = 1;
  showMain(main);
  return float(main->numFrames) < time ? 1 : 0;
}
