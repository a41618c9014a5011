// The packer: builds a RAR 2.x archive of a show's data files and appends it, scrambled and with
// its trailer, to an executable.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/pack/compress.h"

namespace pack {

struct PackOptions {
  bool store = false;  // every member stored, none compressed
  bool solid = false;  // one solid archive: each member continues the decoder state of the last
  CompressOptions compress;
};

struct Member {
  std::string name;  // as stored in the archive, e.g. "data\scene1.k3d"
  std::vector<uint8_t> data;
  uint32_t dosTime = 0;  // FTIME: MS-DOS date and time
};

struct MemberReport {
  std::string name;
  uint32_t unpSize, packSize;
  uint8_t method;
  int audioChannels;
};

// The archive: marker, main header, one file header with its data per member, end block.
std::vector<uint8_t> buildArchive(const std::vector<Member> &members, const PackOptions &options,
                                  std::vector<MemberReport> *report);

// The executable followed by the scrambled archive region and the trailer. The prefix check
// covers the whole executable.
std::vector<uint8_t> appendContainer(const std::vector<uint8_t> &executable, std::vector<uint8_t> archive);

// True when bytes start with the marker of a RAR 1.5 to 2.x archive.
bool isRarArchive(const std::vector<uint8_t> &bytes);

}  // namespace pack
