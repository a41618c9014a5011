// Helpers of the archive tests: temporary folders, hand-made archives with chosen header fields,
// and containers written to disk.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir();
  ~TempDir();
  std::string file(const std::string &name) const { return (path / name).string(); }
};

std::vector<uint8_t> readBytes(const std::string &path);
void writeBytes(const std::string &path, const std::vector<uint8_t> &data);

// A file header block with its data; fields left at their defaults describe the data correctly.
struct BlockFields {
  std::string name;
  std::vector<uint8_t> data;
  uint8_t type = 0x74;
  uint16_t flags = 0x8000;
  uint8_t unpVer = 20;
  uint8_t method = 0x30;
  int64_t unpSize = -1;  // -1: the data's size
  int64_t fileCrc = -1;  // -1: the data's CRC-32
  uint32_t extraHeader = 0;  // bytes of further header fields after the name
};
std::vector<uint8_t> block(const BlockFields &fields);

// Marker, main header and the blocks; no end-of-archive block.
std::vector<uint8_t> archiveOf(const std::vector<std::vector<uint8_t>> &blocks, uint16_t mainFlags = 0);

// Writes a container (a small stand-in program, the scrambled archive, the trailer) and opens it.
// Returns the container's path.
std::string openContainer(const TempDir &dir, const std::vector<uint8_t> &archive, const std::string &name = "packed");

// The path of a file of the shared fixtures (the shared folder beside the project); throws, naming
// the folder, when it is missing.
std::string sharedFixture(const std::string &relative);

uint32_t zlibCrc(const std::vector<uint8_t> &data);
