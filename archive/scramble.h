// The archive container's two secrets, shared by the reader and the packer: the prefix check
// value H that ties an appended archive to the exact bytes of the executable before it, and the
// generator that scrambles the archive region. Change nothing here without repacking every show.
#pragma once
#include <cstddef>
#include <cstdint>

namespace container {

// Trailer: W1 = region offset XOR H, W2 = prefix length N XOR W1, both little-endian.
constexpr uint32_t TRAILER_SIZE = 8;
// Bytes 0 to 6 of the region (the archive's marker) stay in the clear.
constexpr uint32_t CLEAR_BYTES = 7;

// H is a 32-bit FNV-1a hash of the first N bytes of the executable, computed in pieces.
constexpr uint32_t PREFIX_CHECK_START = 0x811C9DC5u;
constexpr uint32_t PREFIX_CHECK_PRIME = 0x01000193u;
inline uint32_t prefixCheckUpdate(uint32_t h, const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * PREFIX_CHECK_PRIME;
  return h;
}
inline uint32_t prefixCheck(const uint8_t *p, size_t n) { return prefixCheckUpdate(PREFIX_CHECK_START, p, n); }

// The scrambling generator: state = state x multiplier + increment (mod 2^32); each step outputs
// bits 16 to 30 of the new state.
constexpr uint32_t SCRAMBLE_MULTIPLIER = 214013u;
constexpr uint32_t SCRAMBLE_INCREMENT = 2531011u;
constexpr uint32_t SCRAMBLE_SEED = 0x676C726Eu;

struct ScrambleGenerator {
  uint32_t state = SCRAMBLE_SEED;
  uint32_t output() {
    state = state * SCRAMBLE_MULTIPLIER + SCRAMBLE_INCREMENT;
    return (state >> 16) & 0x7FFF;
  }
  uint32_t keyWord() {
    uint32_t high = output();
    return high * 65536 + output();
  }
};

// Scrambles or unscrambles (the same operation) a whole region in place. Byte i (i >= 7) is XORed
// with byte i mod 4 of the current key word; a new key word follows every index that is a
// multiple of 4. A region of 7 bytes or fewer is left as it is.
inline void scrambleRegion(uint8_t *region, uint32_t length) {
  if (length <= CLEAR_BYTES) return;
  ScrambleGenerator generator;
  uint32_t key = generator.keyWord();
  for (uint32_t i = CLEAR_BYTES; i < length; i++) {
    region[i] ^= uint8_t(key >> (8 * (i & 3)));
    if ((i & 3) == 0) key = generator.keyWord();
  }
}

}  // namespace container
