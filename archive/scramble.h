// The archive container's two secrets, shared by the reader and the packer: the prefix check
// value H that ties an appended archive to the exact bytes of the executable before it, and the
// generator that scrambles the archive region. Change nothing here without repacking every show.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "archive/rar20.h"

namespace container {

// Trailer: W1 = region offset XOR H, W2 = prefix length N XOR W1, both little-endian.
constexpr uint32_t TRAILER_SIZE = 8;
// Bytes 0 to 6 of the region (the archive's marker) stay in the clear.
constexpr uint32_t CLEAR_BYTES = 7;

// H is the CRC-32 of the first N bytes of the executable, computed in pieces.
constexpr uint32_t PREFIX_CHECK_START = 0;
inline uint32_t prefixCheckUpdate(uint32_t h, const uint8_t *p, size_t n) { return rar20::crc32Update(h, p, n); }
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

// n steps of the generator at once: state x multiplier + increment (mod 2^32).
struct GeneratorJump {
  uint32_t multiplier = 1, increment = 0;
};
constexpr GeneratorJump generatorJump(int steps) {
  GeneratorJump j;
  for (int i = 0; i < steps; i++)
    j = {j.multiplier * SCRAMBLE_MULTIPLIER, j.increment * SCRAMBLE_MULTIPLIER + SCRAMBLE_INCREMENT};
  return j;
}

#if defined(__SSE2__)
// Whole blocks of `in` from byte `i`, which must be the first byte of a key word (4m + 1), written
// to `out` (which may be `in`), with the generator standing before that word; the generator is
// left before the next word. Returns the first byte not done.
//
// A little-endian word loaded from byte 4m + 1 is XORed with its key word rotated right by 8
// bits. A block is two vectors of key words, whose generator states (one for each of the word's
// two outputs) run side by side in 32-bit lanes, a whole block of steps at a time.
template <class Lanes>
[[gnu::always_inline]] inline uint32_t scrambleBlocksOn(const uint8_t *in, uint8_t *out, uint32_t length, uint32_t i,
                                                        ScrambleGenerator &generator) {
  constexpr int LANES = sizeof(Lanes) / 4, WORDS = 2 * LANES;
  constexpr uint32_t BLOCK = 4 * WORDS;
  if (length - i < BLOCK) return i;
  Lanes first[2], second[2];  // lane l of vector v: word v x LANES + l's first and second output
  for (int w = 0; w < WORDS; w++) {
    generator.output();
    first[w / LANES][w % LANES] = generator.state;
    generator.output();
    second[w / LANES][w % LANES] = generator.state;
  }
  constexpr GeneratorJump jump = generatorJump(2 * WORDS);
  uint32_t last = 0;  // the state before the next block's first word
  for (; length - i >= BLOCK; i += BLOCK) {
    for (int v = 0; v < 2; v++) {
      Lanes key = (first[v] & 0x7FFF0000u) | ((second[v] >> 16) & 0x7FFFu), bytes;
      key = key >> 8 | key << 24;
      std::memcpy(&bytes, in + i + sizeof(Lanes) * v, sizeof bytes);
      bytes ^= key;
      std::memcpy(out + i + sizeof(Lanes) * v, &bytes, sizeof bytes);
    }
    last = second[1][LANES - 1];
    for (int v = 0; v < 2; v++) {
      first[v] = first[v] * jump.multiplier + jump.increment;
      second[v] = second[v] * jump.multiplier + jump.increment;
    }
  }
  generator.state = last;
  return i;
}
typedef uint32_t ScrambleLanes __attribute__((vector_size(16)));
typedef uint32_t WideScrambleLanes __attribute__((vector_size(32)));
inline uint32_t scrambleBlocks(const uint8_t *in, uint8_t *out, uint32_t length, uint32_t i, ScrambleGenerator &g) {
  return scrambleBlocksOn<ScrambleLanes>(in, out, length, i, g);
}
[[gnu::target("avx2")]] inline uint32_t scrambleBlocksWide(const uint8_t *in, uint8_t *out, uint32_t length, uint32_t i,
                                                           ScrambleGenerator &g) {
  return scrambleBlocksOn<WideScrambleLanes>(in, out, length, i, g);
}
#endif

// Scrambles or unscrambles (the same operation) a whole region from `in` to `out`, which may be
// the same. Byte i (i >= 7) is XORed with byte i mod 4 of the current key word; a new key word
// follows every index that is a multiple of 4. A region of 7 bytes or fewer stays as it is.
inline void scrambleRegion(const uint8_t *in, uint8_t *out, uint32_t length) {
  uint32_t i = std::min(length, CLEAR_BYTES);
  std::copy(in, in + i, out);
  if (length <= CLEAR_BYTES) return;
  ScrambleGenerator generator;
  uint32_t key = generator.keyWord();
  auto bytesTo = [&](uint32_t end) {
    for (; i < end; i++) {
      if ((i & 3) == 1) key = generator.keyWord();
      out[i] = in[i] ^ uint8_t(key >> (8 * (i & 3)));
    }
  };
#if defined(__SSE2__)
  bytesTo(std::min<uint32_t>(length, 9));
  if (rar20::wideVectors()) i = scrambleBlocksWide(in, out, length, i, generator);
  i = scrambleBlocks(in, out, length, i, generator);
#endif
  bytesTo(length);
}
inline void scrambleRegion(uint8_t *region, uint32_t length) { scrambleRegion(region, region, length); }

}  // namespace container
