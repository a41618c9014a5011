// The soundtrack: the score rendered by the synthesiser and encoded to Ogg Vorbis.
#pragma once
#include <cstdint>
#include <vector>

namespace soundtrack {

// Interleaved stereo samples at 44100 Hz in -1..1.
std::vector<float> render();

// An Ogg Vorbis file of interleaved stereo samples, with a fixed stream serial number.
std::vector<uint8_t> encode(const std::vector<float> &samples, float quality);

}  // namespace soundtrack
