// The effects manager: loads the plug-in from the executable's own folder (never from the library
// search path or the current folder), asks it for its effects and finds them by name.
#include "media/effect.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/system.h"
#include "platform/platform.h"

static void effect_init();
static void effect_free();
static effectt *effect_get(const char *name);

static const EffectInterface effect_Interface{effect_init, effect_free, effect_get};
[[maybe_unused]] static const char identification[] = "effects manager library v0.2";

const EffectInterface *effect_getInterface() { return &effect_Interface; }

static PlatModule *plugin;
static ptr32<effectt> *effects;

// The plug-in's full path: the executable's folder and the plug-in's name.
static std::string pluginPath() {
  std::string path = plat_executablePath();
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1) + EFFECT_PLUGIN;
}

// Without a plug-in there are no effects and nothing is reported; a plug-in that cannot be used
// is reported, and the show goes on without effects.
static void effect_init() {
  std::string path = pluginPath();
  FILE *present = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
  if (!present) return;
  std::fclose(present);
  PlatModule *module = plat_moduleLoad(path.c_str());
  if (!module) {
    error_fail("effects: %s cannot be loaded as a module (%s); the show goes on without effects\n", path.c_str(),
               plat_moduleError());
    return;
  }
  auto query = reinterpret_cast<QueryEffects>(plat_moduleSymbol(module, EFFECT_ENTRY));
  if (!query) {
    error_fail("effects: %s has no entry \"%s\"; the show goes on without effects\n", path.c_str(), EFFECT_ENTRY);
    plat_moduleFree(module);
    return;
  }
  plugin = module;
  query(&effects, &interfaces);
}

static void effect_free() {
  plat_moduleFree(plugin);
  plugin = nullptr;
  effects = nullptr;
}

// The DZN player reports an effect it does not find.
static effectt *effect_get(const char *name) {
  for (ptr32<effectt> *entry = effects; entry && *entry && (*entry)->name; entry++)
    if (std::strcmp((*entry)->name, name) == 0) return *entry;
  return nullptr;
}
