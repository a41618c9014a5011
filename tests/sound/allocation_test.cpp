// The output callback never allocates: once the first frames have been decoded (the sound output
// does that before it starts the device), filling host buffers takes no heap memory, whatever
// the soundtrack's bitrate. The test counts the heap calls made on its thread while a callback
// runs.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "sound/ssab.h"
#include "soundtest.h"

extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t count, size_t size);
extern "C" void *__libc_realloc(void *block, size_t size);

namespace {
thread_local bool counting = false;
thread_local long heapCalls = 0;
}  // namespace

extern "C" void *malloc(size_t size) {
  heapCalls += counting;
  return __libc_malloc(size);
}
extern "C" void *calloc(size_t count, size_t size) {
  heapCalls += counting;
  return __libc_calloc(count, size);
}
extern "C" void *realloc(void *block, size_t size) {
  heapCalls += counting;
  return __libc_realloc(block, size);
}

using namespace soundtest;

namespace {

TEST(SoundCallback, AllocatesNothingOnceTheFirstFramesAreDecoded) {
  initSystemForFiles();
  const Tune tunes[] = {{2, 44100, 60, 0.4f, 0, 0.8f}, {2, 44100, 20, 0, 96000, 0.8f},
                        {2, 44100, 20, 0, 320000, 0.8f}, {2, 44100, 20, 1.0f, 0, 1.5f},
                        {1, 44100, 20, 0.2f, 0, 0.8f},
                        // pages that grow far past the first ones, as a re-paging tool makes them
                        {2, 44100, 20, 0, 320000, 0.8f, 60000}};
  std::vector<std::string> paths;
  std::vector<std::future<bool>> encoded;
  for (const Tune &tune : tunes) {
    paths.push_back(tempPath("allocation-" + std::to_string(paths.size()) + ".ogg"));
    encoded.push_back(std::async(std::launch::async, encodeTune, paths.back(), tune));
  }
  for (size_t i = 0; i < std::size(tunes); i++) {
    const Tune &tune = tunes[i];
    SCOPED_TRACE((tune.bitrate ? std::to_string(tune.bitrate) + " bit/s" : "quality " + std::to_string(tune.quality)) +
                 (tune.latePageBytes ? ", late pages of " + std::to_string(tune.latePageBytes) + " bytes" : ""));
    const std::string &path = paths[i];
    ASSERT_TRUE(encoded[i].get());
    auto sStream = std::make_unique<ssab_streamt>();
    sStream->vorbis = interfaces.vorbis->initStream(path.c_str());
    while (sStream->count <= 0) {
      sStream->count = interfaces.vorbis->getBlock(sStream->vorbis, sStream->buffer);
      interfaces.vorbis->nextBlock(sStream->vorbis);
    }

    std::vector<int16_t> out(2 * 8192);
    PaStreamCallbackTimeInfo times{0, 0, 0};
    int buffers = 0;
    long calls = 0;
    while (!sStream->ended && buffers < 100000) {
      counting = true;
      paCallback(nullptr, out.data(), 8192, &times, 0, sStream.get());
      counting = false;
      calls += heapCalls;
      heapCalls = 0;
      buffers++;
    }
    interfaces.vorbis->closeStream(sStream->vorbis);
    std::remove(path.c_str());
    EXPECT_GT(buffers, int(tune.seconds * 44100 / 8192));
    EXPECT_EQ(calls, 0) << "heap calls in " << buffers << " buffers";
  }
}

}  // namespace
