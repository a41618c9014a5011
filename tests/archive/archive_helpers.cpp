/*
 * Builds RAR archives byte by byte and puts them on disk for the archive reader. The output of
 * block is joined by archiveOf behind a marker and a main header; openContainer appends that to a
 * dummy program, writes the file and leaves it open in the reader for later calls. The TempDir
 * must outlive every use of those files, since its destructor deletes the folder.
 */
#include "archive_helpers.h"

#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "archive/container.h"
#include "archive/rar20.h"
#include "tools/pack/packer.h"

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so the template has to be a writable array.
  char pattern[] = "/tmp/glarn-archive-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  path = pattern;
}
TempDir::~TempDir() {
  // With an error_code a failed removal is ignored; an exception leaving a destructor would end
  // the program.
  std::error_code ec;
  fs::remove_all(path, ec);
}

// A file that cannot be opened gives an empty vector, not an exception.
std::vector<uint8_t> readBytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::string &path, const std::vector<uint8_t> &data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
}

std::string sharedFixture(const std::string &relative) {
  fs::path path = fs::path(GLARN_SHARED) / "fixtures" / relative;
  if (!fs::exists(path))
    throw std::runtime_error("fixture " + path.string() + " is missing: the shared folder is expected beside the " +
                             "project, as ../shared from its root");
  return path.string();
}

uint32_t zlibCrc(const std::vector<uint8_t> &data) { return uint32_t(crc32(0, data.data(), uInt(data.size()))); }

std::vector<uint8_t> block(const BlockFields &s) {
  using namespace rar20;
  // The 0xEE fill survives only in the extraHeader bytes after the name: the fixed part is zeroed
  // next, so fields not set below read as 0.
  std::vector<uint8_t> h(FILE_HEAD_SIZE + s.name.size() + s.extraHeader, 0xEE);
  std::fill(h.begin(), h.begin() + FILE_HEAD_SIZE, 0);
  h[HEAD_TYPE] = s.type;
  put16(&h[HEAD_FLAGS], s.flags);
  put16(&h[HEAD_SIZE], uint32_t(h.size()));
  put32(&h[PACK_SIZE], uint32_t(s.data.size()));
  // A negative value is replaced by the data's own; any other is written as given, cut to 32 bits,
  // so a header can contradict its data.
  put32(&h[UNP_SIZE], uint32_t(s.unpSize < 0 ? s.data.size() : uint64_t(s.unpSize)));
  put32(&h[FILE_CRC], uint32_t(s.fileCrc < 0 ? zlibCrc(s.data) : uint64_t(s.fileCrc)));
  h[UNP_VER] = s.unpVer;
  h[METHOD] = s.method;
  put16(&h[NAME_SIZE], uint32_t(s.name.size()));
  std::copy(s.name.begin(), s.name.end(), h.begin() + FILE_HEAD_SIZE);
  h.insert(h.end(), s.data.begin(), s.data.end());
  return h;
}

std::vector<uint8_t> archiveOf(const std::vector<std::vector<uint8_t>> &blocks, uint16_t mainFlags) {
  using namespace rar20;
  std::vector<uint8_t> out(sizeof MARKER + MAIN_HEAD_SIZE, 0);
  std::memcpy(out.data(), MARKER, sizeof MARKER);
  uint8_t *main = out.data() + sizeof MARKER;
  main[HEAD_TYPE] = MAIN_HEAD;
  put16(main + HEAD_FLAGS, mainFlags);
  put16(main + HEAD_SIZE, MAIN_HEAD_SIZE);
  for (const auto &b : blocks) out.insert(out.end(), b.begin(), b.end());
  return out;
}

std::string openContainer(const TempDir &dir, const std::vector<uint8_t> &archive, const std::string &name) {
  std::vector<uint8_t> program(1234);
  for (size_t i = 0; i < program.size(); i++) program[i] = uint8_t(i * 7 + 3);
  std::string path = dir.file(name);
  writeBytes(path, pack::appendContainer(program, archive));
  if (!InitURARLibFile(path.c_str())) throw std::runtime_error("cannot open the container " + path);
  return path;
}
