// The show's designs: the loading screen and every overlay the scene scripts draw, written as
// design descriptions and compiled by the design compiler, their type set through FreeType.
#pragma once
#include <string>
#include <vector>

#include "content/output.h"
#include "content/text.h"

namespace designs {

struct Named {
  std::string name;
  output::Bytes file;
};

// Every design file, in a fixed order. Throws output::Failure when one does not compile.
std::vector<Named> all(const text::Font &type);

}  // namespace designs
