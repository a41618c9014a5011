// Fuzzes the decoding of a soundtrack's audio: valid headers of a 44.1 kHz stereo stream,
// followed by pages the harness builds from the input (packet lengths and contents chosen by the
// fuzzer, with valid checksums) or, when the first byte is odd, by the input's raw bytes. With
// bit 1 of the first byte the built pages are followed by a second link of the same format, so
// that the change from one link to the next meets every input too. Every block must fit the
// 32768-frame buffer and the decoding must come to an end.
#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <cstring>
#include <vector>

#include "archive/file.h"
#include "core/memsys.h"
#include "core/system.h"
#include "sound/vorbis.h"

namespace {

std::vector<uint8_t> file;

void append(const ogg_page &page) {
  file.insert(file.end(), page.header, page.header + page.header_len);
  file.insert(file.end(), page.body, page.body + page.body_len);
}

std::vector<uint8_t> headerPages(int serial) {
  vorbis_info info;
  vorbis_info_init(&info);
  vorbis_encode_init_vbr(&info, 2, 44100, 0.4f);
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_dsp_state dsp;
  vorbis_analysis_init(&dsp, &info);
  ogg_packet id, comm, code;
  vorbis_analysis_headerout(&dsp, &comment, &id, &comm, &code);
  ogg_stream_state os;
  ogg_stream_init(&os, serial);
  ogg_stream_packetin(&os, &id);
  ogg_stream_packetin(&os, &comm);
  ogg_stream_packetin(&os, &code);
  ogg_page page;
  file.clear();
  while (ogg_stream_flush(&os, &page)) append(page);
  ogg_stream_clear(&os);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return file;
}

// A memory table of the harness: one arena emptied for every input, and a temporary area.
std::vector<uint8_t> arena(4 << 20), temp(4 << 20);
size_t arenaUsed;
void *fuzzMalloc(int32_t size) {
  size_t rounded = (size_t(size) + 15) & ~size_t(15);
  if (rounded > arena.size() - arenaUsed) __builtin_trap();
  arenaUsed += rounded;
  return arena.data() + arenaUsed - rounded;
}
void fuzzCopyFromTemp(void *dst, int32_t size) { std::memcpy(dst, temp.data(), size_t(size)); }
void *fuzzMemInit(int32_t) { return temp.data(); }
void fuzzNothing() {}
const MemInterface fuzzMemory{fuzzMemInit, fuzzNothing, fuzzMalloc,       fuzzNothing,
                              fuzzNothing, fuzzNothing, fuzzCopyFromTemp, temp.data()};

int32_t fuzzLoadFileToTemp(const char *) {
  std::memcpy(interfaces.mem->temparea, file.data(), file.size());
  return int32_t(file.size());
}
void *fuzzInitSystem(void *) { return nullptr; }
int32_t fuzzLoadFile(const char *, uint8_t *) { return 0; }
void fuzzFreeSystem() {}
const FileInterface fuzzFiles{fuzzInitSystem, fuzzLoadFile, fuzzLoadFileToTemp, fuzzFreeSystem};

// Audio packets from the input: each is a 16-bit length and that many bytes.
void appendAudioPages(const uint8_t *data, size_t size, int serial) {
  ogg_stream_state os;
  ogg_stream_init(&os, serial);
  os.pageno = 2;
  ogg_packet packet{};
  packet.packetno = 3;
  size_t at = 0;
  while (at + 2 <= size) {
    size_t length = data[at] | data[at + 1] << 8;
    at += 2;
    if (length > size - at) length = size - at;
    packet.packet = const_cast<uint8_t *>(data + at);
    packet.bytes = long(length);
    at += length;
    packet.granulepos += 1024;
    packet.e_o_s = at + 2 > size;
    ogg_stream_packetin(&os, &packet);
    packet.packetno++;
    ogg_page page;
    while (ogg_stream_pageout(&os, &page)) append(page);
  }
  ogg_page page;
  while (ogg_stream_flush(&os, &page)) append(page);
  ogg_stream_clear(&os);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::vector<uint8_t> headers = [] {
    interfaces.mem = &fuzzMemory;
    interfaces.file = &fuzzFiles;
    interfaces.vorbis = vorbis_getInterface();
    return headerPages(7);
  }();
  static const std::vector<uint8_t> nextLinkHeaders = headerPages(8);
  if (size < 1 || size > 1 << 20) return 0;
  file = headers;
  if (data[0] & 1) {
    file.insert(file.end(), data + 1, data + size);
  } else {
    appendAudioPages(data + 1, size - 1, 7);
    if (data[0] & 2) {
      file.insert(file.end(), nextLinkHeaders.begin(), nextLinkHeaders.end());
      appendAudioPages(data + 1, size - 1, 8);
    }
  }

  arenaUsed = 0;
  vorbis_streamt *stream = interfaces.vorbis->initStream("soundtrack.ogg");
  std::vector<int16_t> block(2 * VORBIS_BLOCK_FRAMES);
  for (int calls = 0;; calls++) {
    int frames = interfaces.vorbis->getBlock(stream, block.data());
    if (frames < 0) break;
    if (frames > VORBIS_BLOCK_FRAMES || calls > 100000) __builtin_trap();
    if (interfaces.vorbis->nextBlock(stream) < 0 && frames == 0) break;
  }
  interfaces.vorbis->closeStream(stream);
  return 0;
}
