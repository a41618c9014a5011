// Archive writer and container of the packer.
#include "tools/pack/packer.h"

#include <cstring>

#include "archive/rar20.h"
#include "archive/scramble.h"

using namespace rar20;

namespace pack {
namespace {

constexpr uint8_t HOST_WIN32 = 2;
constexpr uint32_t ATTR_ARCHIVE = 0x20;

// HEAD_CRC is the low half of the CRC-32 of the header from HEAD_TYPE on.
void sealHeader(uint8_t *header, uint32_t size) { put16(header + HEAD_CRC, crc32(header + 2, size - 2)); }

// The CRC and unpacked size come from m.data, while PACK_SIZE comes from packed, so the caller
// must pass a method that matches how packed was made.
void appendMember(std::vector<uint8_t> &out, const Member &m, const std::vector<uint8_t> &packed, uint8_t method,
                  uint16_t flags) {
  std::vector<uint8_t> h(FILE_HEAD_SIZE + m.name.size());
  h[HEAD_TYPE] = FILE_HEAD;
  put16(&h[HEAD_FLAGS], flags);
  put16(&h[HEAD_SIZE], uint32_t(h.size()));
  put32(&h[PACK_SIZE], uint32_t(packed.size()));
  put32(&h[UNP_SIZE], uint32_t(m.data.size()));
  h[HOST_OS] = HOST_WIN32;
  put32(&h[FILE_CRC], crc32(m.data.data(), m.data.size()));
  put32(&h[FTIME], m.dosTime);
  h[UNP_VER] = UNP_VER_MAX;
  h[METHOD] = method;
  put16(&h[NAME_SIZE], uint32_t(m.name.size()));
  put32(&h[ATTR], ATTR_ARCHIVE);
  std::memcpy(&h[FILE_HEAD_SIZE], m.name.data(), m.name.size());
  // Sealing comes last because the CRC covers the flags, sizes and name filled in above; a later
  // change to any of them would invalidate it.
  sealHeader(h.data(), uint32_t(h.size()));
  out.insert(out.end(), h.begin(), h.end());
  out.insert(out.end(), packed.begin(), packed.end());
}

}  // namespace

// Members are written in the order given, which a solid chain depends on. A null report skips the
// per-member results.
std::vector<uint8_t> buildArchive(const std::vector<Member> &members, const PackOptions &options,
                                  std::vector<MemberReport> *report) {
  std::vector<uint8_t> out(MARKER, MARKER + sizeof MARKER);
  uint8_t main[MAIN_HEAD_SIZE] = {};
  main[HEAD_TYPE] = MAIN_HEAD;
  put16(main + HEAD_FLAGS, options.solid ? MHD_SOLID : 0);
  put16(main + HEAD_SIZE, MAIN_HEAD_SIZE);
  sealHeader(main, MAIN_HEAD_SIZE);
  out.insert(out.end(), main, main + MAIN_HEAD_SIZE);

  Compressor compressor(options.compress);
  bool chainStarted = false;  // a compressed member has started the solid chain
  for (const Member &m : members) {
    uint16_t flags = LONG_BLOCK;
    uint8_t method = METHOD_STORE;
    int channels = 0;
    std::vector<uint8_t> packed;
    // Empty members are stored and leave the chain alone. In a solid archive with sizes 0, 500 and
    // 300, the first is stored, the second is compressed without LHD_SOLID and starts the chain,
    // and the third carries LHD_SOLID.
    if (!options.store && !m.data.empty()) {
      bool solid = options.solid && chainStarted;
      CompressResult r = compressor.compress(m.data.data(), uint32_t(m.data.size()), solid);
      // A member that does not shrink is stored, except inside a solid chain, whose window must
      // hold every byte.
      if (options.solid || r.packed.size() < m.data.size()) {
        packed = std::move(r.packed);
        method = METHOD_BEST;
        channels = r.audioChannels;
        flags |= LHD_WINDOW_1024 | (solid ? LHD_SOLID : 0);
        chainStarted = chainStarted || options.solid;
      }
    }
    if (method == METHOD_STORE) packed = m.data;
    appendMember(out, m, packed, method, flags);
    if (report) report->push_back({m.name, uint32_t(m.data.size()), uint32_t(packed.size()), method, channels});
  }

  uint8_t end[7] = {};
  end[HEAD_TYPE] = END_HEAD;
  put16(end + HEAD_FLAGS, 0x4000);
  put16(end + HEAD_SIZE, sizeof end);
  sealHeader(end, sizeof end);
  out.insert(out.end(), end, end + sizeof end);
  return out;
}

// The archive is taken by value, so scrambling in place leaves the caller's copy readable. The
// executable's bytes go out unchanged, as the prefix check was computed over them.
std::vector<uint8_t> appendContainer(const std::vector<uint8_t> &executable, std::vector<uint8_t> archive) {
  uint32_t offset = uint32_t(executable.size());
  uint32_t h = container::prefixCheck(executable.data(), executable.size());
  container::scrambleRegion(archive.data(), uint32_t(archive.size()));
  std::vector<uint8_t> out = executable;
  out.insert(out.end(), archive.begin(), archive.end());
  uint8_t trailer[container::TRAILER_SIZE];
  // XOR of the two words gives back the offset where the archive starts, and w2 reduces to h. With
  // offset 0x5000 and h 0x1234, w1 is 0x4234 and w2 is 0x1234.
  uint32_t w1 = offset ^ h, w2 = offset ^ w1;
  put32(trailer, w1);
  put32(trailer + 4, w2);
  out.insert(out.end(), trailer, trailer + sizeof trailer);
  return out;
}

bool isRarArchive(const std::vector<uint8_t> &bytes) {
  // The size test must come first: it keeps both the marker comparison and the type byte's index
  // inside the buffer. The main header's CRC is not checked.
  return bytes.size() >= sizeof MARKER + MAIN_HEAD_SIZE && std::memcmp(bytes.data(), MARKER, sizeof MARKER) == 0 &&
         bytes[sizeof MARKER + HEAD_TYPE] == MAIN_HEAD;
}

}  // namespace pack
