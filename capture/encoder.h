// The capture's encoder: frames of B, G, R, A bytes and their sound into a video file, encoded and
// written on a thread of its own; for capture.cpp only.
#pragma once
#include <cstddef>
#include <cstdint>

struct EncoderSettings {
  const char *path;
  int width, height, fps;
  bool lossless;  // FFV1 with RGB frames and FLAC, in Matroska
  int quality;    // H.264's constant rate factor
};

// Opens the file for writing (nothing is in it yet): false, with the reason, when it cannot be.
bool encoder_open(const EncoderSettings &settings, char *error, size_t size);
// Sets the streams up for sound at this rate, writes the file's header and starts the thread.
bool encoder_start(int32_t rate, char *error, size_t size);
// The pixels of the next frame to fill: width x height x 4 bytes, from the top row down. Waits
// while every buffer is still being encoded. Null once encoding or writing has failed.
uint8_t *encoder_nextFrame();
// The frame just filled, with its sound (stereo frames).
void encoder_submit(const int16_t *sound, int soundFrames);
// Encodes what is left, ends the file and closes it: false, with the reason of the first failure
// since the file was opened, when something could not be encoded or written.
bool encoder_finish(char *error, size_t size);

// Seconds the thread spent encoding and writing, and the main thread waiting for a free buffer.
struct EncoderTimes {
  double encoding, waiting;
  int64_t bytes;  // the file's size, once finished
};
EncoderTimes encoder_times();
