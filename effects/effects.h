// The effects plug-in interface, for authors of effects.
//
// The show loads "effects.so" from its own folder when it starts (after the sound system) and calls
// its one entry, exported with C linkage:
//
//   extern "C" void queryEffects(ptr32<effectt> **list, Interfaces *registry);
//
// `registry` is the system's registry (core/system.h): fifteen table pointers in a fixed order
// (mem, dv, file, image, video, k3d, malloc, kplash, log, ssab, vorbis, math, tmem, effect,
// engine), then `time`, the show clock in seconds since the current scene began. Keep the pointer:
// it stays valid for the whole run, and `k3d` (the renderer) is filled in only later, when the
// display mode is set, so read it when it is needed, not in queryEffects.
//
// Set *list to an array of ptr32<effectt> (media/effect.h) that ends with a record whose name is
// null (a record, not a null entry). Each record holds:
//   name     the effect's name; a DZN design shows it as the shape "effect(name)"
//   start    a cell holding the operation that runs once when a design using the effect is prepared
//            (the renderer is open by then): set up the picture and upload it
//   width, height, texture  the effect's picture and the renderer texture that the design draws;
//            keep `texture` current from frame to frame
//
// Memory: whatever a record field points at must lie in the system's address region, so allocate
// the list, the records, their names and start cells, images and pixels from the system's heaps
// (registry->mem->malloc for what lives the whole run), never with new, malloc or statics.
// Pixel buffers of an imaget hold (height rounded up to a power of two + 1) x (width rounded up)
// pixels, because the renderer resamples a picture to power-of-two size in place.
//
// Every frame: the system calls no effect per frame. An effect that animates replaces a slot of a
// table in the registry with its own function that calls the one it replaced (the example wraps
// video->showFrame, so that it redraws once per presented frame). Uploading a texture presents a
// loading-screen frame while the show loads, so such a function is re-entered from its own upload;
// the example also wraps k3d->AddTexture, to leave the frames presented during an upload alone.
//
// The plug-in may use only what the registry offers and the platform's address region (through
// ptr32); the show exports those symbols to it. Everything runs on the show's main thread.
#pragma once
#include <cstddef>

#include "core/memsys.h"
#include "core/system.h"
#include "core/video.h"
#include "media/effect.h"
#include "render/k3d.h"

// The registry and table layout this plug-in reads, fixed by the system; checked when it is built.
namespace effects_layout {
constexpr size_t slot = sizeof(void *);
static_assert(offsetof(Interfaces, mem) == 0 * slot && offsetof(Interfaces, video) == 4 * slot &&
              offsetof(Interfaces, k3d) == 5 * slot && offsetof(Interfaces, tmem) == 12 * slot &&
              offsetof(Interfaces, effect) == 13 * slot && offsetof(Interfaces, time) == 15 * slot);
static_assert(offsetof(MemInterface, malloc) == 2 * slot);
static_assert(offsetof(VideoInterface, showFrame) == 3 * slot);
static_assert(offsetof(K3dInterface, AddTexture) == 5 * slot && offsetof(K3dInterface, DeleteTexture) == 6 * slot);
}  // namespace effects_layout

extern "C" void queryEffects(ptr32<effectt> **list, Interfaces *registry);
