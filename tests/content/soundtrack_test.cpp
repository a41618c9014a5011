// The soundtrack as the show plays it: decoded by the system's Ogg Vorbis library from the data
// folder, checked for its format, its length and levels, and for accents on the scripts' sync
// points (onsets found in the decoded sound, compared with the sync table).
#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "content/showtime.h"
#include "sound/vorbis.h"
#include "tests/content/datafolder.h"

namespace {

constexpr double RATE = 44100;

// The whole soundtrack through the system's decoder, fed and decoded as the sound output does.
const std::vector<int16_t> &decoded() {
  static std::vector<int16_t> pcm = [] {
    openDataFolder();
    std::vector<int16_t> all, block(2 * VORBIS_BLOCK_FRAMES);
    vorbis_streamt *stream = interfaces.vorbis->initStream("mirovanet.ogg");
    for (;;) {
      int frames = interfaces.vorbis->getBlock(stream, block.data());
      if (frames < 0) break;
      all.insert(all.end(), block.begin(), block.begin() + 2 * frames);
      if (interfaces.vorbis->nextBlock(stream) < 0 && frames == 0) break;
    }
    interfaces.vorbis->closeStream(stream);
    return all;
  }();
  return pcm;
}

// Onset strength every 256 samples: how many dB the energy of the sound's slope (which weights the
// attack of a hit above the body of held notes) rises over the mean of the preceding 60 ms.
struct Onsets {
  static constexpr int HOP = 256;
  std::vector<double> rise;
  explicit Onsets(const std::vector<int16_t> &pcm) {
    size_t frames = pcm.size() / 2, hops = frames / HOP;
    std::vector<double> energy(hops);
    for (size_t h = 0; h < hops; h++) {
      double sum = 0;
      for (size_t i = std::max<size_t>(h * HOP, 1); i < (h + 1) * HOP; i++) {
        double d = (pcm[2 * i] + pcm[2 * i + 1]) - (pcm[2 * i - 2] + pcm[2 * i - 1]);
        sum += d * d;
      }
      energy[h] = 10 * std::log10(sum / HOP + 1.0);
    }
    rise.assign(hops, 0);
    const size_t before = 10;
    for (size_t h = before; h < hops; h++) {
      double mean = 0;
      for (size_t k = h - before; k < h; k++) mean += std::pow(10.0, energy[k] / 10);
      rise[h] = energy[h] - 10 * std::log10(mean / before);
    }
  }
  // The strongest onset within `window` seconds of `t`: its time and its rise.
  std::pair<double, double> strongestNear(double t, double window) const {
    long from = std::max(0L, long((t - window) * RATE / HOP)), to = long((t + window) * RATE / HOP);
    long best = from;
    for (long h = from; h <= to && h < long(rise.size()); h++)
      if (rise[h] > rise[best]) best = h;
    return {best * HOP / RATE, rise[best]};
  }
};

TEST(Soundtrack, IsStereo44100AndLastsBeyondTheShow) {
  OggVorbis_File file;
  ASSERT_EQ(ov_fopen(GLARN_CONTENT_DATA "/mirovanet.ogg", &file), 0);
  vorbis_info *info = ov_info(&file, -1);
  EXPECT_EQ(info->channels, 2);
  EXPECT_EQ(info->rate, 44100);
  double seconds = ov_time_total(&file, -1);
  ov_clear(&file);
  EXPECT_NEAR(seconds, 190.0, 2.0);
  // The system's decoder gives every frame of it.
  EXPECT_NEAR(decoded().size() / 2 / RATE, seconds, 0.01);
  EXPECT_GT(seconds, showtime::showEnd() + 3);
}

// RMS level of the sound from `from` to `to` seconds, in dBFS.
double levelDb(const std::vector<int16_t> &pcm, double from, double to) {
  double s = 0;
  size_t a = size_t(from * RATE) * 2, b = size_t(to * RATE) * 2;
  for (size_t i = a; i < b; i++) s += double(pcm[i]) * pcm[i];
  return 10 * std::log10(std::max(s / double(b - a), 1e-12) / (32768.0 * 32768.0));
}

// Loud enough to carry the show, never clipped, and with a form: the quiet intro and breakdowns
// stand apart from the grooves.
TEST(Soundtrack, LevelsStayUnderFullScaleWithQuietAndLoudSections) {
  const std::vector<int16_t> &pcm = decoded();
  int peak = 0;
  double sum = 0;
  for (int16_t s : pcm) peak = std::max(peak, std::abs(int(s))), sum += double(s) * s;
  double rms = 20 * std::log10(std::sqrt(sum / pcm.size()) / 32768);
  double peakDb = 20 * std::log10(peak / 32768.0);
  std::printf("peak %.2f dBFS, rms %.2f dBFS\n", peakDb, rms);
  EXPECT_LT(peak, 32767);
  EXPECT_GT(peakDb, -3.0);
  EXPECT_GT(rms, -18.0);
  EXPECT_LT(rms, -10.0);
  auto level = [&](double from, double to) { return levelDb(pcm, from, to); };
  double intro = level(0, 15), groove = level(showtime::sceneStart(1), showtime::sceneStart(2)),
         nebula = level(showtime::sceneStart(3) + 1, showtime::sceneStart(4) - 4);
  std::printf("intro %.1f dB, scene 2 %.1f dB, scene 4 %.1f dB\n", intro, groove, nebula);
  EXPECT_GT(groove - intro, 6.0);
  EXPECT_GT(groove - nebula, 4.0);
}

// The last chord is heard and then dies away, each half second quieter than the one before, to
// silence before the show ends and stops the stream.
TEST(Soundtrack, EndingDiesAwayBeforeTheShowStopsTheStream) {
  const std::vector<int16_t> &pcm = decoded();
  const double end = showtime::showEnd(), last = showtime::accents().back();
  EXPECT_GT(levelDb(pcm, last, last + 1), -25.0);
  double before = 0;
  for (double t = last + 1; t + 0.5 <= end - 0.25; t += 0.5) {
    double db = levelDb(pcm, t, t + 0.5);
    std::printf("%.1f s: %.1f dBFS\n", t, db);
    EXPECT_LT(db, before) << t;
    before = db;
  }
  EXPECT_LT(before, -40.0);
  EXPECT_LT(levelDb(pcm, end - 0.25, end + 2), -80.0);
}

// The spectrum is that of music, not of a broken filter: energy in the lows, the middle and the
// top, falling towards the top a little faster than pink noise does (for which these bands read
// 0, -3, -7 and -12 dB), but never by more than 30 dB.
TEST(Soundtrack, SpectrumFallsGentlyFromTheBassToTheTop) {
  const std::vector<int16_t> &pcm = decoded();
  const double corners[] = {150, 2000, 8000};
  double low[3] = {}, energy[4] = {};
  for (size_t i = 0; i < pcm.size() / 2; i++) {
    double x = (pcm[2 * i] + pcm[2 * i + 1]) / 65536.0, below = 0;
    for (int b = 0; b < 3; b++) {
      low[b] += (1 - std::exp(-2 * M_PI * corners[b] / RATE)) * (x - low[b]);
      energy[b] += (low[b] - below) * (low[b] - below);
      below = low[b];
    }
    energy[3] += (x - below) * (x - below);
  }
  double db[4];
  for (int b = 0; b < 4; b++) db[b] = 10 * std::log10(energy[b] / energy[0]);
  std::printf("bands relative to the lows: %.1f, %.1f, %.1f, %.1f dB\n", db[0], db[1], db[2], db[3]);
  EXPECT_LT(db[1], 0);
  EXPECT_GT(db[1], -12);
  EXPECT_GT(db[2], -20);
  EXPECT_GT(db[3], -30);
  EXPECT_LT(db[3], db[2]);
}

// Every scene start and every visible change of the scripts has an onset in the sound within
// 25 ms, and a strong one: the energy of the attack rises by at least 8 dB.
TEST(Soundtrack, AccentsFallOnTheSyncPoints) {
  Onsets onsets(decoded());
  std::vector<double> accents = showtime::accents();
  ASSERT_GT(accents.size(), 40u);
  int missed = 0;
  for (double t : accents) {
    auto [at, rise] = onsets.strongestNear(t, 0.025);
    bool ok = rise >= 8.0;
    missed += !ok;
    std::printf("%9.4f s: onset at %9.4f s (%+6.1f ms), rise %5.1f dB%s\n", t, at, (at - t) * 1000, rise,
                ok ? "" : "  <-- missing");
  }
  EXPECT_EQ(missed, 0);
}

// The test above would pass on sound made of nothing but hits: between the accents, most of the
// soundtrack's 6-ms steps are not onsets of that strength.
TEST(Soundtrack, StrongOnsetsAreRare) {
  Onsets onsets(decoded());
  size_t strong = std::count_if(onsets.rise.begin(), onsets.rise.end(), [](double r) { return r >= 8.0; });
  EXPECT_LT(double(strong) / onsets.rise.size(), 0.05);
}

}  // namespace
