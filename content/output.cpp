/*
 * Writes a byte buffer to a named file in the folder, replacing earlier content.
 */
#include "content/output.h"

#include <cstdio>

namespace output {

void Folder::write(const std::string &name, const Bytes &bytes) const {
  std::string file = path + "/" + name;
  FILE *f = std::fopen(file.c_str(), "wb");
  if (!f) throw Failure("cannot write " + file);
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so the file is closed even after a short write; buffered bytes may fail
  // only here.
  if (std::fclose(f) != 0 || !written) throw Failure("cannot write " + file);
}

}  // namespace output
