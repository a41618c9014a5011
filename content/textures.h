// The show's pictures: the ones the scripts load by name, and the procedural textures the scenes'
// materials name.
#pragma once
#include <string>
#include <vector>

#include "content/output.h"
#include "content/picture.h"

namespace textures {

struct Named {
  std::string name;
  output::Bytes file;
};

// Every picture file, in a fixed order.
std::vector<Named> all();

// A round glow of `colour`, white at its heart, its falloff in the alpha: for the designs too.
Picture glow(int size, palette::Colour colour);

}  // namespace textures
