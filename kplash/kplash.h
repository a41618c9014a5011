// The DZN movie player.
#pragma once

// Reaches a movie player through function pointers: loadDZN's design pointer feeds the other two.
struct designt;

struct KplashInterface {
  int (*showDZN)(designt *design, float frame);
  void (*prepareDZN)(designt *design);
  designt *(*loadDZN)(const char *name);
};

const KplashInterface *kplash_getInterface();
