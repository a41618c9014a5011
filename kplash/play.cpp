// The movie player's playback: each movie's layers changed frame by frame by the commands of its
// frames, interpolated towards the next frame's state, and drawn from layer 0 up as textured
// quads, embedded scenes and video frames.
#include <cmath>
#include <cstring>

#include "core/system.h"
#include "engine/engine.h"
#include "kplash/dzn.h"
#include "kplash/parts.h"
#include "media/dv.h"
#include "media/image.h"
#include "render/k3d.h"

using dzn::MAX_LAYERS;

static const affinet identity{1, 0, 0, 1, 0, 0};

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

int kplash_showDZN(designt *design, float time) {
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
