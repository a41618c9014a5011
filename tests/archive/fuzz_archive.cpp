// Fuzz target over the whole request path: container bytes in, members out. An input that opens
// with the RAR marker is an archive region as it is (so that genuine archives seed the corpus);
// otherwise the first byte picks what the rest is: a whole executable file with its trailer; an
// archive region, put behind a
// stand-in program, scrambled and given its trailer; or the packed data of two compressed members
// (the second continuing the first in a solid archive), so that the decoder meets every bit.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/container.h"
#include "archive/rar20.h"
#include "archive/scramble.h"

namespace {

std::vector<uint8_t> containerOf(const uint8_t *region, size_t size) {
  std::vector<uint8_t> out(64, 0x90);
  uint32_t offset = uint32_t(out.size());
  uint32_t h = container::prefixCheck(out.data(), out.size());
  out.insert(out.end(), region, region + size);
  container::scrambleRegion(out.data() + offset, uint32_t(size));
  uint8_t trailer[8];
  rar20::put32(trailer, offset ^ h);
  rar20::put32(trailer + 4, offset ^ h ^ offset);
  out.insert(out.end(), trailer, trailer + 8);
  return out;
}

// Marker, main header and two members of method 0x35 carrying the same packed data.
std::vector<uint8_t> compressedMembers(const uint8_t *data, size_t size) {
  using namespace rar20;
  if (size < 4) return {};
  bool solid = data[0] & 0x10;
  uint32_t unpSize = (data[1] | data[2] << 8 | uint32_t(data[3]) << 16) & 0x3FFFFF;
  std::vector<uint8_t> out(MARKER, MARKER + sizeof MARKER);
  uint8_t main[MAIN_HEAD_SIZE] = {0, 0, MAIN_HEAD};
  put16(main + HEAD_FLAGS, solid ? MHD_SOLID : 0);
  put16(main + HEAD_SIZE, MAIN_HEAD_SIZE);
  out.insert(out.end(), main, main + sizeof main);
  for (int member = 0; member < 2; member++) {
    uint8_t h[FILE_HEAD_SIZE + 6] = {};
    h[HEAD_TYPE] = FILE_HEAD;
    put16(h + HEAD_FLAGS, LONG_BLOCK | (member && solid ? LHD_SOLID : 0));
    put16(h + HEAD_SIZE, sizeof h);
    put32(h + PACK_SIZE, uint32_t(size - 4));
    put32(h + UNP_SIZE, unpSize);
    h[UNP_VER] = UNP_VER_MAX;
    h[METHOD] = METHOD_BEST;
    put16(h + NAME_SIZE, 6);
    std::memcpy(h + FILE_HEAD_SIZE, member ? "data\\2" : "data\\1", 6);
    out.insert(out.end(), h, h + sizeof h);
    out.insert(out.end(), data + 4, data + size);
  }
  return containerOf(out.data(), out.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  static const std::string path = "/tmp/glarn-archive-fuzz-" + std::to_string(getpid());
  bool archive = size >= sizeof rar20::MARKER && std::memcmp(data, rar20::MARKER, sizeof rar20::MARKER) == 0;
  std::vector<uint8_t> file = archive            ? containerOf(data, size)
                              : data[0] % 3 == 0 ? std::vector<uint8_t>(data + 1, data + size)
                              : data[0] % 3 == 1 ? containerOf(data + 1, size - 1)
                                                 : compressedMembers(data, size);
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  if (!InitURARLibFile(path.c_str())) return 0;

  std::vector<std::string> names;
  ListArchive(
      [](const ArchiveMember &m, void *context) {
        auto *list = static_cast<std::vector<std::string> *>(context);
        if (m.blockType == rar20::FILE_HEAD) list->push_back(m.name);
        return int(list->size() >= 4);
      },
      &names);
  names.push_back("data\\missing");
  static std::vector<uint8_t> dest(1 << 22);
  for (const std::string &name : names) {
    int32_t got = 0;
    UnpackFile(dest.data(), &got, name.c_str(), uint32_t(dest.size()));
  }
  return 0;
}
