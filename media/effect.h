// The effects manager: effects offered by the optional plug-in "effects.so" beside the executable.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/ptr32.h"
#include "media/image.h"

struct Interfaces;

// The operation an effect runs once when a design that uses it is prepared. A code address does
// not fit a 32-bit record field, so the record points at a cell of the address region that holds it.
using EffectStart = void (*)();

// An effect record, allocated by the plug-in from the system's heaps. width, height and texture
// lie where an imaget has them, so that an effect draws like a bitmap. A plug-in may add fields
// behind these; the system reads only these five.
struct effectt {
  ptr32<const char> name;    // null marks the end of the plug-in's list
  ptr32<EffectStart> start;  // call as (*effect->start)()
  int32_t width;
  int32_t height;
  uint32_t texture;          // renderer texture handle, kept current by the plug-in
};
static_assert(sizeof(effectt) == 20);
static_assert(offsetof(effectt, start) == 4 && offsetof(effectt, width) == offsetof(imaget, width) &&
              offsetof(effectt, height) == offsetof(imaget, height) &&
              offsetof(effectt, texture) == offsetof(imaget, texture));

// The plug-in's entry, exported as "queryEffects" with C linkage: it sets *list to its array of
// effects (ending with a record whose name is null) and keeps the registry to reach the libraries.
using QueryEffects = void (*)(ptr32<effectt> **list, Interfaces *registry);
constexpr char EFFECT_PLUGIN[] = "effects.so";
constexpr char EFFECT_ENTRY[] = "queryEffects";

struct EffectInterface {
  void (*init)();                    // loads the plug-in beside the executable, when there is one
  void (*free)();                    // unloads it
  effectt *(*get)(const char *name); // the first effect of that name (case counts), or null
};

const EffectInterface *effect_getInterface();
