// What the movie player's files share: the entry points that its table (kplash.cpp) lists, and the
// decoding and upload of bitmaps that preparing a design runs.
#pragma once
#include "core/log.h"
#include "core/system.h"
#include "kplash/dzn.h"

// load.cpp: loading and preparing.
designt *kplash_loadDZN(const char *dznfile);
void kplash_prepareDZN(designt *design);
// bitmaps.cpp: every bitmap of a design decoded, and one uploaded.
void kplash_parseBitmaps(designt *design);
void kplash_addBitmap(imaget *bitmap);
// play.cpp: the design shown at a time in frames.
int kplash_showDZN(designt *design, float time);

inline void kplash_logLine(const char *text) { interfaces.log->addLine(text); }
