// The movie player's loading and preparing: a design file checked and relocated in place, its
// identifiers resolved, its embedded videos, scenes and effects loaded, its movies given layers
// and its bitmaps decoded and uploaded.
#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/file.h"
#include "core/log.h"
#include "core/memsys.h"
#include "core/system.h"
#include "engine/engine.h"
#include "kplash/dzn.h"
#include "kplash/parts.h"
#include "media/dv.h"
#include "media/effect.h"
#include "media/image.h"
#include "render/k3d.h"

static const char checkSource[] = "kplash";

using dzn::MAX_LAYERS;

constexpr int MAX_SCENES = 20;
constexpr int NAME_SIZE = 80;  // file, camera and effect names of embedded objects, terminator included
constexpr double SPEED_UNIT = 0.0078125;  // speeds are given in 1/128

// The scene cache: file names of the K3D scenes loaded so far, and a saved copy of each one's
// scene record for later sprites that show the same file.
static char *sceneNames[MAX_SCENES];
static scenet sceneTemplates[MAX_SCENES];
static int numScenes = 0;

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

designt *kplash_loadDZN(const char *dznfile) {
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
  kplash_logLine(text);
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
    kplash_logLine("kplash loading scene: ");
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
    kplash_logLine("kplash scene: ");
  }
  kplash_logLine(file);
  kplash_logLine("\n");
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
  kplash_logLine("kplash loading video: ");
  kplash_logLine(file);
  kplash_logLine("\n");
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

void kplash_prepareDZN(designt *design) {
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
