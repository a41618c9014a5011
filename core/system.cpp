// The registry of the system's libraries, and start-up and shutdown in their fixed orders (the
// crash reporter's hooks live in crash/codedump.cpp).
#include "core/system.h"

#include "archive/file.h"
#include "core/log.h"
#include "core/malloc.h"
#include "core/memsys.h"
#include "core/video.h"
#include "engine/engine.h"
#include "engine/math.h"
#include "kplash/kplash.h"
#include "media/dv.h"
#include "media/effect.h"
#include "media/image.h"
#include "sound/ssab.h"
#include "sound/vorbis.h"

Interfaces interfaces;

void getInterfaces() {
  interfaces.mem = mem_getInterface();
  interfaces.dv = dv_getInterface();
  interfaces.file = file_getInterface();
  interfaces.image = image_getInterface();
  interfaces.video = video_getInterface();
  interfaces.malloc = malloc_getInterface();
  interfaces.kplash = kplash_getInterface();
  interfaces.log = log_getInterface();
  interfaces.ssab = ssab_getInterface();
  interfaces.vorbis = vorbis_getInterface();
  interfaces.math = math_getInterface();
  interfaces.tmem = tmem_getInterface();
  interfaces.effect = effect_getInterface();
  interfaces.engine = engine_getInterface();
}

Interfaces *initSystem(initParamst *params) {
  disasm_init();
  getInterfaces();
  interfaces.log->initSystem("demosystem.log");
  interfaces.mem->init(params->staticHeapSize);
  interfaces.tmem->init(params->tempHeapSize);
  interfaces.malloc->initSystem(16777216);
  interfaces.file->initSystem(params->fileArg);
  interfaces.video->initSystem();
  interfaces.ssab->initSystem();
  interfaces.effect->init();
  return &interfaces;
}

// Runs at any stage of start-up (a fatal error may come from any library): only the crash
// reporter is up before the registry is filled.
void freeSystem() {
  if (interfaces.mem) {
    interfaces.ssab->freeSystem();
    interfaces.video->freeSystem();
    interfaces.malloc->freeSystem();
    interfaces.mem->free();
  }
  disasm_free();
}
