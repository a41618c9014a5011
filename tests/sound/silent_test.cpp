// The silent sound output of a capture: no device, the sound taken frame by frame by the caller is
// the stream's decoding, and the stream clock counts the frames taken.
#include <gtest/gtest.h>

#include "sound/ssab.h"
#include "tests/sound/soundtest.h"

using namespace soundtest;

namespace {

TEST(SilentOutput, HandsOutTheDecodedSoundAndCountsItAsTheClock) {
  constexpr int RATE = 22050;  // the soundtrack's own rate, not the system's
  ssab_getInterface()->playSilently();
  initSystemForFiles();
  interfaces.ssab->initSystem();
  const std::string path = tempPath("silent-tune.ogg");
  ASSERT_TRUE(encodeTune(path, {2, RATE, 3, 0.4f, 0, 0.8f}));
  vorbis_streamt *decoder = interfaces.vorbis->initStream(path.c_str());
  const std::vector<int16_t> tune = decodeStream(decoder);
  interfaces.vorbis->closeStream(decoder);

  // Before a stream starts: silence, and no rate.
  std::vector<int16_t> out(2 * 1000, 7);
  EXPECT_EQ(interfaces.ssab->takeSound(out.data(), 1000), 0);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; }));

  vorbis_streamt *stream = interfaces.vorbis->initStream(path.c_str());
  ssab_streamt *sStream = interfaces.ssab->startStream(stream);
  EXPECT_EQ(sStream->paStream, nullptr);
  EXPECT_EQ(interfaces.ssab->getStreamTime(sStream), 0.0f);
  // Frames of sound as a capture takes them for each frame of video, in uneven counts, past the end.
  std::vector<int16_t> taken;
  const int counts[] = {735, 1, 1837, 1838, 4096, 40000};
  for (size_t i = 0; taken.size() < tune.size() + 2 * 50000; i++) {
    int n = counts[i % std::size(counts)];
    out.assign(size_t(2 * n), 7);
    EXPECT_EQ(interfaces.ssab->takeSound(out.data(), n), RATE);
    taken.insert(taken.end(), out.begin(), out.end());
    const double expected = double(std::min(taken.size(), tune.size()) / 2) / RATE;
    EXPECT_FLOAT_EQ(interfaces.ssab->getStreamTime(sStream), float(expected));
  }
  ASSERT_GT(tune.size(), size_t(2 * 2 * RATE));
  EXPECT_TRUE(std::equal(tune.begin(), tune.end(), taken.begin()));
  EXPECT_TRUE(std::all_of(taken.begin() + long(tune.size()), taken.end(), [](int16_t s) { return s == 0; }));

  // Stopped: silence again, the rate of the stream last started.
  interfaces.ssab->stopStream(sStream);
  out.assign(2 * 100, 7);
  EXPECT_EQ(interfaces.ssab->takeSound(out.data(), 100), RATE);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; }));
  interfaces.vorbis->closeStream(stream);
  interfaces.ssab->freeSystem();
  std::remove(path.c_str());
}

}  // namespace
