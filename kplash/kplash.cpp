// The DZN movie player: designs loaded as relocatable memory images, prepared (identifiers
// resolved, embedded scenes, videos and effects loaded, layers given, bitmaps decoded and
// uploaded) and played frame by frame as textured quads. Each concern is a file of its own:
// loading and preparing (load.cpp), bitmaps (bitmaps.cpp), playback (play.cpp).
#include "kplash/kplash.h"

#include "kplash/parts.h"

// The members are filled by position, so the order here has to follow the order in which
// KplashInterface declares them.
static const KplashInterface kplash_Interface{kplash_showDZN, kplash_prepareDZN, kplash_loadDZN};
[[maybe_unused]] static const char identification[] = "kplash library v0.2";

const KplashInterface *kplash_getInterface() { return &kplash_Interface; }
