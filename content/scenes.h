// The show's K3D scenes, written through the K3D writer: every scene file the scripts load, with
// the cameras they switch to and motion bound to the music's beats.
#pragma once
#include <string>
#include <vector>

#include "content/output.h"

namespace scenes {

struct Named {
  std::string name;
  output::Bytes file;
};

std::vector<Named> all();

// The video map's clip name (a material map "plasma.avi" loads it).
constexpr const char *VIDEO_MAP_CLIP = "plasma.dv";

}  // namespace scenes
