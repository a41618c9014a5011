// glarn-dvencoder: makes the show's video clips. A clip is MPEG-4 Part 2 (simple profile: every
// frame coded from the frames before it, no B-frames) in the DV container, which the show plays
// at 30 frames per second.
//
//   DvEncoder clip;
//   if (!clip.open("intro.dv", 256, 256)) fail(clip.error());
//   for (...) clip.addFrame(pixels);          // width x height 32-bit pixels
//   if (!clip.finish()) fail(clip.error());    // writes the file
//
// Frame sides must be even (the 4:2:0 chroma planes halve them) and at most DV_MAX_SIDE (1024). Encoding is deterministic: the
// same frames give the same file.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// How the pixels handed to addFrame lie in memory.
struct DvFrameLayout {
  enum Order { BGRA, RGBA };
  Order order = BGRA;          // byte order of a pixel; the fourth byte is not read
  bool bottomRowFirst = false; // true for what the renderer's GetBuffer returns
  int rowPixels = 0;           // pixels from one row to the next; 0: the frame width
};

class DvEncoder {
 public:
  DvEncoder();
  ~DvEncoder();
  DvEncoder(const DvEncoder &) = delete;
  DvEncoder &operator=(const DvEncoder &) = delete;

  // Starts a clip of width x height frames at fps frames per second (the rate the encoder's
  // rate control counts with; the show plays every clip at 30). quality: the quantiser, 2 (best)
  // to 31. False, with error() set, when the encoder cannot be set up.
  bool open(const std::string &path, int width, int height, int fps = 30, int quality = 3);
  // Encodes one frame.
  bool addFrame(const void *pixels, const DvFrameLayout &layout = {});
  // Encodes the frames still held by the encoder and writes the DV file.
  bool finish();

  int frameCount() const;
  const std::string &error() const;

 private:
  struct State;
  std::unique_ptr<State> state;
};

// Writes a DV file from frames already coded as MPEG-4 Part 2, in decoding order.
bool dv_writeFile(const std::string &path, int width, int height, const std::vector<std::vector<uint8_t>> &frames,
                  std::string *error);

struct DvEncodeOptions {
  int width = 0, height = 0;  // 0: the input's size (made even, and scaled down to fit 1024 x 1024)
  int fps = 30;
  int quality = 3;
  // Called after each written frame: the frame count so far, and the fraction of the input done
  // (negative when the input's length is unknown).
  std::function<void(int frames, double done)> progress;
};

// Encodes any video file that libavformat reads into a DV clip: scaled to the size, resampled to
// the frame rate (frames repeated or dropped by their times). Returns the frame count, or -1 with
// *error set.
int dv_encodeVideo(const std::string &input, const std::string &output, const DvEncodeOptions &options,
                   std::string *error);

// Puts the frames of a video file's MPEG-4 Part 2 stream, as they are, into a DV clip (no
// re-encoding). Returns the frame count, or -1 with *error set.
int dv_wrapVideo(const std::string &input, const std::string &output, std::string *error);
