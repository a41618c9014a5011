#include "content/soundtrack.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>

#include "content/score.h"
#include "content/showtime.h"
#include "content/synth.h"

namespace soundtrack {

std::vector<float> render() {
  score::Soundtrack music = score::compose();
  synth::Mix mix(long(score::SECONDS * synth::RATE));
  synth::render(music.notes, mix, 0x76A1u);
  synth::applyEffects(mix, music.echo);
  // About -15 dBFS RMS, peaks held 1.5 dB under full scale so that the encoded file does not clip.
  std::vector<float> samples = synth::master(mix, 0.18f, 0.84f);
  // The last chord dies away with the fade to the end picture: the music is silent a quarter of a
  // second before the show stops the stream, so that the stop makes no sound.
  synth::fadeOut(samples, showtime::showEnd() - 2.5, showtime::showEnd() - 0.25);
  return samples;
}

std::vector<uint8_t> encode(const std::vector<float> &samples, float quality) {
  std::vector<uint8_t> file;
  vorbis_info vi;
  vorbis_comment vc;
  vorbis_dsp_state vd;
  vorbis_block vb;
  ogg_stream_state os;
  ogg_page og;
  ogg_packet op;
  vorbis_info_init(&vi);
  vorbis_encode_init_vbr(&vi, 2, synth::RATE, quality);
  vorbis_comment_init(&vc);
  vorbis_comment_add_tag(&vc, "TITLE", "mirovanet");
  vorbis_comment_add_tag(&vc, "ALBUM", "_vORTAX");
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  // The constant serial keeps the page headers the same from one encode to the next.
  ogg_stream_init(&os, 0x56525458);
  auto append = [&](const ogg_page &page) {
    file.insert(file.end(), page.header, page.header + page.header_len);
    file.insert(file.end(), page.body, page.body + page.body_len);
  };
  ogg_packet header, comment, codebooks;
  vorbis_analysis_headerout(&vd, &vc, &header, &comment, &codebooks);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comment);
  // The flush below closes the page even if it is not full, because Vorbis audio must begin on a
  // fresh page.
  ogg_stream_packetin(&os, &codebooks);
  while (ogg_stream_flush(&os, &og)) append(og);

  const long frames = long(samples.size() / 2);
  const long chunk = 1024;
  for (long pos = 0;;) {
    long n = std::min(chunk, frames - pos);
    if (n > 0) {
      float **buffer = vorbis_analysis_buffer(&vd, int(n));
      for (long i = 0; i < n; i++) {
        buffer[0][i] = samples[2 * (pos + i)];
        buffer[1][i] = samples[2 * (pos + i) + 1];
      }
      pos += n;
    }
    vorbis_analysis_wrote(&vd, int(std::max(n, 0L)));  // 0 marks the end of the stream
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og)) append(og);
      }
    }
    if (n <= 0) break;
  }
  while (ogg_stream_flush(&os, &og)) append(og);
  // Tear down in reverse, since the block and analysis state refer to the info cleared last.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return file;
}

}  // namespace soundtrack
