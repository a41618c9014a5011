// The show's video clips: frames the generator renders, encoded to DV by the clip encoder.
#pragma once
#include "content/output.h"

namespace clips {

// Writes every clip into the folder.
void writeAll(const output::Folder &folder);

}  // namespace clips
