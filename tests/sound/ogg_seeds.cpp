// Writes the seed corpus of the soundtrack fuzz target into a folder: half a second of a test
// tune, encoded with the settings of the target's own headers, given both ways the target reads
// its input: the audio pages (moved to the target's stream) behind an odd byte, and the audio
// packets, each behind its 16-bit length, behind an even byte.
//
//   ogg_seeds FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "tests/sound/soundtest.h"

namespace {

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

constexpr int TARGET_SERIAL = 7;  // the stream of the target's header pages
constexpr int AUDIO_PACKET = 3;   // packets 0 to 2 are the headers

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ogg_seeds FOLDER\n");
    return 2;
  }
  std::string folder = argv[1], tune = folder + "/tune.ogg";
  if (!soundtest::encodeTune(tune, {.seconds = 0.5})) return 1;
  std::vector<uint8_t> file;
  FILE *f = std::fopen(tune.c_str(), "rb");
  for (int c; f && (c = std::fgetc(f)) != EOF;) file.push_back(uint8_t(c));
  if (f) std::fclose(f);
  std::remove(tune.c_str());

  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char *buffer = ogg_sync_buffer(&sync, long(file.size()));
  std::copy(file.begin(), file.end(), buffer);
  ogg_sync_wrote(&sync, long(file.size()));
  ogg_stream_state stream;
  ogg_stream_init(&stream, 0);
  std::vector<uint8_t> pages = {1}, packets = {0};
  bool first = true;
  for (ogg_page page; ogg_sync_pageout(&sync, &page) == 1;) {
    if (first) ogg_stream_reset_serialno(&stream, ogg_page_serialno(&page));
    first = false;
    ogg_stream_pagein(&stream, &page);
    bool audio = false;
    for (ogg_packet packet; ogg_stream_packetout(&stream, &packet) == 1;) {
      if (packet.packetno < AUDIO_PACKET) continue;
      audio = true;
      packets.push_back(uint8_t(packet.bytes));
      packets.push_back(uint8_t(packet.bytes >> 8));
      packets.insert(packets.end(), packet.packet, packet.packet + packet.bytes);
    }
    if (!audio) continue;
    for (int i = 0; i < 4; i++) page.header[14 + i] = uint8_t(TARGET_SERIAL >> (8 * i));
    ogg_page_checksum_set(&page);
    pages.insert(pages.end(), page.header, page.header + page.header_len);
    pages.insert(pages.end(), page.body, page.body + page.body_len);
  }
  ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  writeFile(folder + "/pages.ogg", pages);
  writeFile(folder + "/packets.bin", packets);
  return 0;
}
