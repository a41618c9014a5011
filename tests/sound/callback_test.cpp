// The output callback's copy rules, driven without a device by a scripted decoder: what is
// pending is handed out first, blocks that decode to nothing are passed over, and the end of
// the data completes the stream only once every decoded frame has reached the output.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/system.h"
#include "sound/ssab.h"

namespace {

// One decode-and-feed step of the scripted decoder: what getBlock returns, then nextBlock.
struct Step {
  int frames;
  int fed;
};

std::vector<Step> script;
size_t scriptPos;
int decodeCalls;
int16_t nextValue;  // the decoder's frames carry consecutive values, left positive, right negative

int scriptedGetBlock(vorbis_streamt *, int16_t *out) {
  decodeCalls++;
  Step step = scriptPos < script.size() ? script[scriptPos] : Step{-1, -1};
  for (int j = 0; j < step.frames; j++) {
    out[2 * j] = nextValue;
    out[2 * j + 1] = int16_t(-nextValue);
    nextValue = int16_t(nextValue % 30000 + 1);
  }
  return step.frames;
}

int scriptedNextBlock(vorbis_streamt *) {
  Step step = scriptPos < script.size() ? script[scriptPos] : Step{-1, -1};
  scriptPos++;
  return step.fed;
}

const VorbisInterface scriptedDecoder{nullptr, nullptr, scriptedGetBlock, scriptedNextBlock, nullptr};

struct Request {
  unsigned long frames;
  int result;       // paContinue or paComplete
  int decodeCalls;  // getBlock calls made so far
};

struct CallbackCase {
  const char *name;
  std::vector<Step> script;
  std::vector<Request> requests;
  double latency = 0;  // seconds from the callback to the output
};

// A stream record whose decoder follows the script from its start.
std::unique_ptr<ssab_streamt> streamOf(const std::vector<Step> &steps) {
  interfaces.vorbis = &scriptedDecoder;
  script = steps;
  scriptPos = 0;
  decodeCalls = 0;
  nextValue = 1;
  return std::make_unique<ssab_streamt>();
}

// Runs the requests; returns every sample the callback wrote.
std::vector<int16_t> play(ssab_streamt *sStream, const CallbackCase &c) {
  std::vector<int16_t> played;
  double dacTime = 1.0;
  for (size_t i = 0; i < c.requests.size(); i++) {
    const Request &r = c.requests[i];
    std::vector<int16_t> out(2 * r.frames, 0x7777);
    PaStreamCallbackTimeInfo times{0, dacTime - c.latency, dacTime};
    dacTime += double(r.frames) / 44100;
    EXPECT_EQ(paCallback(nullptr, out.data(), r.frames, &times, 0, sStream), r.result) << "request " << i;
    EXPECT_EQ(decodeCalls, r.decodeCalls) << "request " << i;
    EXPECT_GE(sStream->count, 0);
    EXPECT_LE(sStream->pos + sStream->count, VORBIS_BLOCK_FRAMES);
    played.insert(played.end(), out.begin(), out.end());
  }
  return played;
}

TEST(SoundCallback, HandsOutEveryDecodedFrameInOrder) {
  const CallbackCase cases[] = {
      {"fewer frames requested than pending",
       {{5000, 4096}, {-1, -1}},
       {{1000, paContinue, 1}, {1500, paContinue, 1}, {2500, paContinue, 1}, {100, paComplete, 2}}},
      {"a block exactly as long as the request",
       {{8192, 4096}, {8192, 4096}, {100, -1}, {0, -1}},
       {{8192, paContinue, 1}, {8192, paContinue, 2}, {8192, paContinue, 4}, {8192, paComplete, 4}}},
      {"one request spanning several blocks",
       {{3000, 4096}, {3000, 4096}, {3000, 4096}, {-1, -1}},
       {{8192, paContinue, 3}, {8192, paContinue, 4}, {8192, paComplete, 4}}},
      {"blocks that decode to nothing are passed over",
       {{0, 4096}, {0, 4096}, {3000, 4096}, {0, 4096}, {-1, -1}},
       {{2000, paContinue, 3}, {8192, paContinue, 5}, {8192, paComplete, 5}}},
      {"the last block decoded after the whole file was fed is still played",
       {{6000, -1}, {0, -1}},
       {{8192, paContinue, 2}, {8192, paComplete, 2}}},
      {"the last frames, then the end on the following decode",
       {{4000, 4096}, {2000, 4096}, {-1, -1}},
       {{3000, paContinue, 1}, {8192, paContinue, 3}, {8192, paComplete, 3}}},
      {"a full 32768-frame block over several buffers",
       {{32768, 4096}, {32768, 4096}, {-1, -1}},
       {{8192, paContinue, 1}, {8192, paContinue, 1}, {8192, paContinue, 1}, {8192, paContinue, 1},
        {8192, paContinue, 2}, {30000, paContinue, 3}, {8192, paComplete, 3}}},
      {"completion waits until the last frame has reached the output",
       {{1000, -1}, {0, -1}},
       {{8192, paContinue, 2}, {8192, paContinue, 2}, {8192, paContinue, 2}, {8192, paComplete, 2}},
       0.5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto sStream = streamOf(c.script);
    std::vector<int16_t> played = play(sStream.get(), c);

    long decoded = 0;
    for (const Step &s : c.script) decoded += s.frames > 0 ? s.frames : 0;
    ASSERT_GE(played.size(), size_t(2 * decoded));
    int16_t value = 1;
    for (long j = 0; j < decoded; j++) {
      ASSERT_EQ(played[2 * j], value) << "frame " << j;
      ASSERT_EQ(played[2 * j + 1], -value) << "frame " << j;
      value = int16_t(value % 30000 + 1);
    }
    for (size_t i = 2 * decoded; i < played.size(); i++) ASSERT_EQ(played[i], 0) << "silence after the end";
    EXPECT_EQ(sStream->handedOut, uint32_t(decoded));
  }
}

// A stop asked for between two buffers: the next 20 ms of sound (882 frames at 44100 a second)
// are handed out with a gain that falls from 1 towards 0, frame by frame, then only silence; what
// comes after the fade is never decoded. A fade that the data's end cuts short is over there.
TEST(SoundCallback, AStopFadesTheNext20MsAndThenHandsOutSilence) {
  struct FadeCase {
    const char *name;
    std::vector<Step> script;
    unsigned long before;                 // frames handed out before the stop is asked for
    std::vector<unsigned long> after;     // the requests after it
    long faded;                           // frames of the fade handed out
    int decodeCalls;
  };
  const FadeCase cases[] = {
      {"within one block and one request", {{30000, 4096}, {-1, -1}}, 1000, {8192, 8192}, 882, 1},
      {"over two requests", {{30000, 4096}, {-1, -1}}, 1000, {500, 8192}, 882, 1},
      {"over two blocks", {{1200, 4096}, {30000, 4096}, {-1, -1}}, 1000, {8192}, 882, 2},
      {"cut short by the end of the data", {{1300, 4096}, {-1, -1}}, 1000, {8192, 8192}, 300, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto sStream = streamOf(c.script);
    const PaStreamCallbackTimeInfo times{0, 1.0, 1.0};
    std::vector<int16_t> played(2 * c.before);
    paCallback(nullptr, played.data(), c.before, &times, 0, sStream.get());
    sStream->fadeAsked = true;
    for (unsigned long frames : c.after) {
      std::vector<int16_t> out(2 * frames, 0x7777);
      EXPECT_EQ(paCallback(nullptr, out.data(), frames, &times, 0, sStream.get()), paContinue);
      played.insert(played.end(), out.begin(), out.end());
    }
    EXPECT_TRUE(sStream->faded);
    EXPECT_EQ(decodeCalls, c.decodeCalls);
    EXPECT_EQ(sStream->handedOut, uint32_t(c.before + c.faded));

    int16_t value = 1;
    for (long j = 0; j < long(c.before + c.faded); j++) {
      const long gain = j < long(c.before) ? 882 : 882 - (j - long(c.before));
      ASSERT_EQ(played[2 * j], value * gain / 882) << "frame " << j;
      ASSERT_EQ(played[2 * j + 1], -value * gain / 882) << "frame " << j;
      value = int16_t(value % 30000 + 1);
    }
    for (size_t i = 2 * (c.before + c.faded); i < played.size(); i++) ASSERT_EQ(played[i], 0) << "silence";
  }
}

}  // namespace
