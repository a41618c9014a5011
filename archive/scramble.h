// The archive container's two secrets, shared by the reader and the packer: the prefix check
// value H that ties an appended archive to the exact bytes of the executable before it, and the
// generator that scrambles the archive region. Change nothing here without repacking every show.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "archive/rar20.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// Whole blocks of 32 bytes of `in` from byte `i`, which must be the first byte of a key word
// (4m + 1), written to `out` (which may be `in`), with the generator standing before that word;
// the generator is left before the next word. Returns the first byte not done.
//
// A little-endian word loaded from byte 4m + 1 is XORed with its key word rotated right by 8
// bits. A block takes eight key words, whose sixteen generator states run side by side in four
// vectors (first outputs, second outputs), each sixteen steps at a time.
inline uint32_t scrambleBlocks(const uint8_t *in, uint8_t *out, uint32_t length, uint32_t i,
                               ScrambleGenerator &generator) {
  constexpr int WORDS = 8, BLOCK = 4 * WORDS;
  if (length - i < BLOCK) return i;
  alignas(16) uint32_t first[WORDS], second[WORDS];
  for (int w = 0; w < WORDS; w++) {
    generator.output();
    first[w] = generator.state;
    generator.output();
    second[w] = generator.state;
  }
  __m128i states[4];
  for (int v = 0; v < 2; v++) {
    states[v] = _mm_load_si128(reinterpret_cast<const __m128i *>(first + 4 * v));
    states[2 + v] = _mm_load_si128(reinterpret_cast<const __m128i *>(second + 4 * v));
  }
  constexpr GeneratorJump jump = generatorJump(2 * WORDS);
  const __m128i multiplier = _mm_set1_epi32(int(jump.multiplier)), increment = _mm_set1_epi32(int(jump.increment));
  const __m128i firstBits = _mm_set1_epi32(0x7FFF0000), secondBits = _mm_set1_epi32(0x7FFF);
  __m128i last = states[3];  // lane 3: the state before the next block's first word
  for (; length - i >= BLOCK; i += BLOCK) {
    for (int v = 0; v < 2; v++) {
      __m128i key = _mm_or_si128(_mm_and_si128(states[v], firstBits),
                                 _mm_and_si128(_mm_srli_epi32(states[2 + v], 16), secondBits));
      key = _mm_or_si128(_mm_srli_epi32(key, 8), _mm_slli_epi32(key, 24));
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i + 16 * v));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + 16 * v), _mm_xor_si128(bytes, key));
    }
    last = states[3];
    // state x multiplier + increment in each 32-bit lane: the even and the odd lanes' products.
    for (__m128i &s : states) {
      __m128i even = _mm_mul_epu32(s, multiplier), odd = _mm_mul_epu32(_mm_srli_epi64(s, 32), multiplier);
      s = _mm_add_epi32(_mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                           _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0))),
                        increment);
    }
  }
  generator.state = uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(last, _MM_SHUFFLE(3, 3, 3, 3))));
  return i;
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
  i = scrambleBlocks(in, out, length, i, generator);
#endif
  bytesTo(length);
}
inline void scrambleRegion(uint8_t *region, uint32_t length) { scrambleRegion(region, region, length); }

}  // namespace container
