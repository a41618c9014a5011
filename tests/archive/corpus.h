// A varied corpus of show-like data for the archive's round trips and benchmarks: text, program
// code, random bytes, zeros, 8- and 16-bit PCM audio, 24-bit pictures, an empty file and files
// larger than the 1 MB window.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct CorpusFile {
  std::string name;  // relative to the data folder, "/" between folders
  std::vector<uint8_t> data;
};

std::vector<CorpusFile> makeCorpus();

// Single kinds, for the benchmarks.
std::vector<uint8_t> corpusText(size_t size);
std::vector<uint8_t> corpusProgram();
std::vector<uint8_t> corpusPcm16Stereo(size_t frames);
std::vector<uint8_t> corpusPcm8(size_t frames, int channels);
std::vector<uint8_t> corpusPicture24(int width, int height);
