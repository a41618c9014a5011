// The packer's RAR 2.0 compressor: LZ77 over the 1 MB window (hash chains, lazy evaluation, the
// four last distances), Huffman tables built from each block's statistics and sent through the
// pre-code as deltas to the previous tables, and the multimedia (audio) mode with its predictor
// where that compresses better. Its streams are the ones RAR 2.x software reads.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace pack {

enum class AudioMode { Auto, Off, On };

struct CompressOptions {
  AudioMode audio = AudioMode::Auto;
  int chainDepth = 256;  // hash-chain candidates looked at per position
};

// What one member became.
struct CompressResult {
  std::vector<uint8_t> packed;
  int audioChannels = 0;  // 0: LZ mode; 1 to 4: multimedia mode with that many channels
};

class Compressor {
 public:
  explicit Compressor(const CompressOptions &options);
  ~Compressor();
  // Compresses the next member. A solid member continues the window, the tables and the
  // predictor of the member before it (its header carries flag 0x10); otherwise all starts fresh.
  CompressResult compress(const uint8_t *data, uint32_t size, bool solid);

 private:
  struct State;
  std::unique_ptr<State> state;
};

}  // namespace pack
