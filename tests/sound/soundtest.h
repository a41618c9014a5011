// What the sound tests share: the system set up with the disk file table, test tunes encoded
// with libvorbisenc, the reference decoding through libvorbisfile, and the show's decode loop.
#pragma once
#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

#include "core/malloc.h"
#include "core/memsys.h"
#include "core/system.h"
#include "sound/vorbis.h"
#include "tools/diskfile/diskfile.h"

namespace soundtest {

// The registry filled as the show fills it, with a static heap large enough for several test
// tunes, and files read from the disk.
inline void initSystemForFiles() {
  if (!interfaces.mem) diskfile_startSystem(200 << 20, 0);
}

inline std::string tempPath(const std::string &name) {
  const char *dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/glarn-sound-" + std::to_string(getpid()) + "-" + name;
}

struct Tune {
  int channels = 2;
  int rate = 44100;
  double seconds = 10;
  float quality = 0.4f;  // -0.1 ... 1.0, used when bitrate is 0
  long bitrate = 0;      // average bits per second (managed mode)
  float peak = 0.8f;     // above 1.0 the decoded samples need clipping
  int latePageBytes = 0;  // from the middle of the tune on, pages are filled to this many bytes
  int serial = 0x5eed;    // of the logical stream
};

// A test signal: a chord that glides through the octaves, with a little noise and a beat.
inline float tuneSample(const Tune &tune, long frame, int channel) {
  double t = double(frame) / tune.rate;
  double glide = 220.0 * std::pow(2.0, std::fmod(t / 4.0, 3.0));
  double v = 0.5 * std::sin(2 * M_PI * glide * t + channel) + 0.3 * std::sin(2 * M_PI * 1.5 * glide * t) +
             0.2 * std::sin(2 * M_PI * 3.0 * t) * std::sin(2 * M_PI * 60.0 * t);
  v += 0.05 * (double((frame * 1103515245L + 12345L * (channel + 1)) & 0xffff) / 32768.0 - 1.0);
  return float(v * tune.peak);
}

inline bool writeAll(FILE *file, const ogg_page &page) {
  return std::fwrite(page.header, 1, page.header_len, file) == size_t(page.header_len) &&
         std::fwrite(page.body, 1, page.body_len, file) == size_t(page.body_len);
}

// Encodes the tune with libvorbisenc into path; false if the encoder refuses the settings.
inline bool encodeTune(const std::string &path, const Tune &tune) {
  vorbis_info info;
  vorbis_info_init(&info);
  int setup = tune.bitrate ? vorbis_encode_init(&info, tune.channels, tune.rate, -1, tune.bitrate, -1)
                           : vorbis_encode_init_vbr(&info, tune.channels, tune.rate, tune.quality);
  if (setup != 0) {
    vorbis_info_clear(&info);
    return false;
  }
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_comment_add_tag(&comment, "TITLE", "glarn test tune");
  vorbis_dsp_state dsp;
  vorbis_block block;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block_init(&dsp, &block);
  ogg_stream_state os;
  ogg_stream_init(&os, tune.serial);
  FILE *file = std::fopen(path.c_str(), "wb");
  bool ok = file != nullptr;

  ogg_packet id, comm, code;
  vorbis_analysis_headerout(&dsp, &comment, &id, &comm, &code);
  ogg_stream_packetin(&os, &id);
  ogg_stream_packetin(&os, &comm);
  ogg_stream_packetin(&os, &code);
  ogg_page page;
  while (ok && ogg_stream_flush(&os, &page)) ok = writeAll(file, page);

  long total = long(tune.seconds * tune.rate), done = 0;
  bool eos = false;
  while (ok && !eos) {
    long n = total - done < 1024 ? total - done : 1024;
    if (n > 0) {
      float **buffer = vorbis_analysis_buffer(&dsp, int(n));
      for (long j = 0; j < n; j++)
        for (int c = 0; c < tune.channels; c++) buffer[c][j] = tuneSample(tune, done + j, c);
      done += n;
    }
    vorbis_analysis_wrote(&dsp, int(n));
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
        ogg_stream_packetin(&os, &packet);
        bool late = tune.latePageBytes && done > total / 2;
        while (ok && (late ? ogg_stream_pageout_fill(&os, &page, tune.latePageBytes) : ogg_stream_pageout(&os, &page))) {
          ok = writeAll(file, page);
          if (ogg_page_eos(&page)) eos = true;
        }
      }
    }
  }
  if (file && std::fclose(file) != 0) ok = false;
  ogg_stream_clear(&os);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return ok;
}

// The sample rule of the show's decoder, applied to libvorbisfile's floats.
inline int16_t referenceSample(float value) {
  double v = std::trunc(double(value) * 32767.0);
  return int16_t(v > 32767.0 ? 32767.0 : v < -32768.0 ? -32768.0 : v);
}

// Index of the front right channel in Vorbis's channel order, by channel count (front left is 0).
inline int frontRightOf(int channels) {
  static const int index[] = {0, 0, 1, 2, 1, 2, 2, 2, 2};
  return channels <= 8 ? index[channels] : 1;
}

// The whole file decoded by libvorbisfile as stereo frames: a mono file on both channels, more
// channels by their front left and front right; every link of a chained file in turn.
inline std::vector<int16_t> referenceDecode(const std::string &path) {
  std::vector<int16_t> samples;
  OggVorbis_File vf;
  if (ov_fopen(path.c_str(), &vf) != 0) return samples;
  float **pcm;
  int section;
  long n;
  while ((n = ov_read_float(&vf, &pcm, 4096, &section)) > 0) {
    int right = frontRightOf(ov_info(&vf, section)->channels);
    for (long j = 0; j < n; j++) {
      samples.push_back(referenceSample(pcm[0][j]));
      samples.push_back(referenceSample(pcm[right][j]));
    }
  }
  ov_clear(&vf);
  return samples;
}

// Decodes the way the sound output does: decode what the data fed so far gives, then feed the
// next chunk, until the stream reports its end or nothing more can come.
inline std::vector<int16_t> decodeStream(vorbis_streamt *stream, std::vector<int> *blockSizes = nullptr) {
  std::vector<int16_t> samples;
  std::vector<int16_t> block(2 * VORBIS_BLOCK_FRAMES);
  for (;;) {
    int frames = interfaces.vorbis->getBlock(stream, block.data());
    if (blockSizes) blockSizes->push_back(frames);
    if (frames < 0) break;
    samples.insert(samples.end(), block.begin(), block.begin() + 2 * frames);
    if (interfaces.vorbis->nextBlock(stream) < 0 && frames == 0) break;
  }
  return samples;
}

}  // namespace soundtest
