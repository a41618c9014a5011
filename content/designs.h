// The show's DZN designs, compiled by the design compiler from descriptions written here: the
// loading screen and every overlay the scripts show, with their type set through FreeType.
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

std::vector<Named> all(const text::Font &font);

}  // namespace designs
