// Design descriptions of any content through the design compiler: whatever it is given, it gives a
// file or an error in one line, and a file it gives starts as a design does and fits the player's
// temporary area.
#include <cstdlib>
#include <cstring>

#include "core/memsys.h"
#include "kplash/dzn.h"
#include "tests/kplash/seedpicture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  nlohmann::json description = nlohmann::json::parse(data, data + size, nullptr, false);
  if (description.is_discarded()) return 0;
  DznCompileResult r = dzn_compile(description, seedPicture);
  if (r.ok() && (r.bytes.size() > size_t(TEMP_SIZE) || r.bytes.size() < size_t(dzn::HEADER) + sizeof(designt) ||
                 std::memcmp(r.bytes.data(), dzn::SIGNATURE, 4) != 0))
    std::abort();
  if (!r.ok() && (r.error.empty() || r.error.find('\n') != std::string::npos || !r.bytes.empty())) std::abort();
  return 0;
}
