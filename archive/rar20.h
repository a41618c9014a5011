// The RAR 2.x archive format as the reader and the packer share it: block layout, the RAR 2.0
// method's constant tables, the multimedia (audio) predictor and the CRC-32 of the format.
#pragma once
#include <immintrin.h>
#include <wmmintrin.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rar20 {

// ---- blocks ----

constexpr uint8_t MARKER[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};  // "Rar!" 1A 07 00

enum BlockType : uint8_t { MAIN_HEAD = 0x73, FILE_HEAD = 0x74, SUB_HEAD = 0x77, END_HEAD = 0x7B };

// Main archive header: HEAD_CRC(2) HEAD_TYPE(1) HEAD_FLAGS(2) HEAD_SIZE(2) reserved(2) reserved(4).
constexpr uint32_t MAIN_HEAD_SIZE = 13;
constexpr uint16_t MHD_SOLID = 0x08;

// File header, 32 bytes followed by the name.
constexpr uint32_t FILE_HEAD_SIZE = 32;
enum FileHeadOffset : uint32_t {
  HEAD_CRC = 0,
  HEAD_TYPE = 2,
  HEAD_FLAGS = 3,
  HEAD_SIZE = 5,
  PACK_SIZE = 7,
  UNP_SIZE = 11,
  HOST_OS = 15,
  FILE_CRC = 16,
  FTIME = 20,
  UNP_VER = 24,
  METHOD = 25,
  NAME_SIZE = 26,
  ATTR = 28,
};
constexpr uint16_t LHD_SPLIT_BEFORE = 0x01, LHD_SPLIT_AFTER = 0x02, LHD_PASSWORD = 0x04,
                   LHD_SOLID = 0x10, LHD_WINDOW_1024 = 0x80, LHD_DIRECTORY = 0xE0,
                   LONG_BLOCK = 0x8000;  // PACK_SIZE bytes of data follow the header
constexpr uint8_t METHOD_STORE = 0x30, METHOD_BEST = 0x35;
constexpr uint8_t UNP_VER_MIN = 13, UNP_VER_MAX = 20;
constexpr uint32_t MAX_NAME = 259;  // longer names are cut to this many bytes

inline uint16_t get16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
inline void put16(uint8_t *p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
inline void put32(uint8_t *p, uint32_t v) { put16(p, v), put16(p + 2, v >> 16); }

// ---- the RAR 2.0 method ----

constexpr uint32_t WINDOW_SIZE = 0x100000, WINDOW_MASK = WINDOW_SIZE - 1;
constexpr int NC = 298, DC = 48, RC = 28, BC = 19, MC = 257;  // main, distance, repeat, pre-code, audio
constexpr int LZ_TABLE = NC + DC + RC;                       // 374 code lengths
constexpr int MAX_CHANNELS = 4;
constexpr int OLD_TABLE = MC * MAX_CHANNELS;  // 1028 code lengths kept for the delta coding
constexpr int MAX_CODE_LENGTH = 15;
constexpr uint32_t MAX_MATCH = 260;  // the longest length a match symbol can give, bonuses included

// The most bytes that packSize bytes of a member's data can produce: stored data itself; in the
// 2.0 method every symbol takes at least one bit and gives at most one match.
inline uint64_t greatestUnpacked(uint8_t method, uint32_t packSize) {
  return method == METHOD_STORE ? packSize : uint64_t(packSize) * 8 * MAX_MATCH;
}

// Main-table symbols.
constexpr int SYM_REPEAT_LAST = 256;   // last length, last distance
constexpr int SYM_OLD_DIST = 257;      // 257..260: one of the four last distances
constexpr int SYM_SHORT_DIST = 261;    // 261..268: length 2, distance up to 256
constexpr int SYM_NEW_TABLES = 269;    // read new tables
constexpr int SYM_MATCH = 270;         // 270..297: a length class, then a distance symbol
constexpr int AUDIO_NEW_TABLES = 256;  // in the audio tables

constexpr uint8_t LENGTH_BITS[RC] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                     2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint8_t LENGTH_BASE[RC] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16,  20,
                                     24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t DIST_BITS[DC] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                   7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
                                   15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
constexpr uint32_t DIST_BASE[DC] = {
    0,      1,      2,      3,      4,      6,      8,      12,     16,     24,     32,     48,
    64,     96,     128,    192,    256,    384,    512,    768,    1024,   1536,   2048,   3072,
    4096,   6144,   8192,   12288,  16384,  24576,  32768,  49152,  65536,  98304,  131072, 196608,
    262144, 327680, 393216, 458752, 524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
constexpr uint8_t SHORT_BITS[8] = {2, 2, 3, 4, 5, 6, 6, 6};
constexpr uint8_t SHORT_BASE[8] = {0, 4, 8, 16, 32, 64, 128, 192};

template <class Base, class Bits, int N>
constexpr bool basesFollowBits(const Base (&base)[N], const Bits (&bits)[N]) {
  for (int i = 1; i < N; i++)
    if (base[i] != base[i - 1] + (1u << bits[i - 1])) return false;
  return base[0] == 0;
}
static_assert(basesFollowBits(LENGTH_BASE, LENGTH_BITS));
static_assert(basesFollowBits(DIST_BASE, DIST_BITS));
static_assert(basesFollowBits(SHORT_BASE, SHORT_BITS));

// Length bonuses that the decoder adds for far distances: a match whose distance reaches a
// threshold is one byte longer than its coded length.
inline int farBonus(uint32_t distance) { return (distance >= 0x2000) + (distance >= 0x40000); }
inline int oldDistBonus(uint32_t distance) { return (distance >= 0x101) + farBonus(distance); }

// True where the processor has 256-bit integer vectors: the loops that come in two widths take
// the wide one.
inline bool wideVectors() {
  static const bool wide = __builtin_cpu_supports("avx2");
  return wide;
}

// ---- the multimedia (audio) predictor, one state per channel ----

// The weights adapt every ADAPT_PERIOD bytes of a channel, towards the term whose error sum over
// those bytes is smallest.
constexpr unsigned ADAPT_PERIOD = 32;
// The prediction looks back at the channel's last four deltas.
constexpr unsigned HISTORY = 4;

struct AudioChannel {
  int k1, k2, k3, k4, k5;
  unsigned byteCount;
  int lastChar;
  // The channel's deltas (byte minus the channel's previous byte, as a signed byte): entry
  // HISTORY + j is byte j's of the current period, the HISTORY entries before it end the last
  // period. The predictor's terms D1 to D4 are the last delta and the differences of the last four.
  int16_t delta[HISTORY + ADAPT_PERIOD];
  // Per byte of the period: the channel delta (the previous byte's delta, whichever channel) it was
  // predicted from, and the coded delta.
  int16_t channelDelta[ADAPT_PERIOD];
  int8_t coded[ADAPT_PERIOD];
};

// The sums work on bytes of a period side by side, in 16-bit lanes: every term and every sum of
// four of them fits 16 signed bits. Eight lanes always; sixteen where the processor has them.
typedef int16_t TermLanes __attribute__((vector_size(16)));
typedef int16_t WideTermLanes __attribute__((vector_size(32)));
static_assert(ADAPT_PERIOD % 16 == 0 && ADAPT_PERIOD / 8 * (1024 + 255) < 32768);

// The totals of the lanes of a, b, c and d, as four 32-bit lanes.
inline __m128i laneTotals(TermLanes a, TermLanes b, TermLanes c, TermLanes d) {
  const __m128i ones = _mm_set1_epi16(1);
  __m128i ma = _mm_madd_epi16(__m128i(a), ones), mb = _mm_madd_epi16(__m128i(b), ones);
  __m128i mc = _mm_madd_epi16(__m128i(c), ones), md = _mm_madd_epi16(__m128i(d), ones);
  __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(ma, mb), _mm_unpackhi_epi32(ma, mb));
  __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(mc, md), _mm_unpackhi_epi32(mc, md));
  return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

// The index of the smallest of the eleven sums' totals, the first on a tie, for sums in sixteen
// lanes. A total fits 16 bits unsigned (a period's ADAPT_PERIOD terms of at most 1024 + 255 each),
// so the lanes of all sums are added in pairs together (wrapping adds, exact as unsigned), and the
// processor finds the first smallest of eight totals at once.
[[gnu::target("avx2")]] inline __m256i pairSums(__m256i a, __m256i b) { return _mm256_hadd_epi16(a, b); }
[[gnu::target("avx2")]] inline __m128i firstSmallest(__m256i halves) {
  return _mm_minpos_epu16(_mm_add_epi16(_mm256_castsi256_si128(halves), _mm256_extracti128_si256(halves, 1)));
}
[[gnu::target("avx2")]] inline int bestOfWideSums(const WideTermLanes (&sum)[12]) {
  static_assert(ADAPT_PERIOD * (1024 + 255) < 65536);
  __m256i s[11];
  for (int k = 0; k < 11; k++) s[k] = __m256i(sum[k]);
  // Per 128-bit half: the totals of sums 0 to 7 over that half, and of sums 8, 9, 10, 10.
  __m256i first = pairSums(pairSums(pairSums(s[0], s[1]), pairSums(s[2], s[3])),
                           pairSums(pairSums(s[4], s[5]), pairSums(s[6], s[7])));
  __m256i rest = pairSums(pairSums(s[8], s[9]), pairSums(s[10], s[10]));
  __m128i a = firstSmallest(first), b = firstSmallest(pairSums(rest, rest));
  return _mm_extract_epi16(b, 0) < _mm_extract_epi16(a, 0) ? 8 + _mm_extract_epi16(b, 1) : _mm_extract_epi16(a, 1);
}

// The eleven error sums of a whole period: the scaled coded delta alone, then it minus and plus
// each of D1 to D4 and the channel delta. Returns the index of the smallest, the first on a tie.
template <class Lanes>
[[gnu::always_inline]] inline int audioBestTermOn(const AudioChannel &v) {
  constexpr unsigned width = sizeof(Lanes) / sizeof(int16_t);
  typedef int8_t Bytes __attribute__((vector_size(width)));
  auto load = [](Lanes &l, const int16_t *p) { std::memcpy(&l, p, sizeof l); };
  Lanes sum[12] = {};  // the twelfth stays 0
  for (unsigned g = 0; g < ADAPT_PERIOD / width; g++) {
    Lanes l1, l2, l3, l4, c;
    Bytes coded;
    std::memcpy(&coded, v.coded + g * width, sizeof coded);
    Lanes i = __builtin_convertvector(coded, Lanes);
    const int16_t *h = v.delta + g * width;  // h[3 + n] is the last delta before byte n
    load(l1, h + 3), load(l2, h + 2), load(l3, h + 1), load(l4, h);
    load(c, v.channelDelta + g * width);
    i *= 8;
    const Lanes d[5] = {l1, l1 - l2, l2 - l3, l3 - l4, c};
    Lanes ni = -i;
    sum[0] += i > ni ? i : ni;
    for (int t = 0; t < 5; t++) {
      Lanes minus = i - d[t], plus = i + d[t], nm = -minus, np = -plus;
      sum[1 + 2 * t] += minus > nm ? minus : nm;
      sum[2 + 2 * t] += plus > np ? plus : np;
    }
  }
  if constexpr (width == 16) {
    return bestOfWideSums(sum);
  } else {
    alignas(16) int32_t dif[12];
    for (int q = 0; q < 3; q++)
      _mm_store_si128(reinterpret_cast<__m128i *>(dif + 4 * q),
                      laneTotals(sum[4 * q], sum[4 * q + 1], sum[4 * q + 2], sum[4 * q + 3]));
    int best = 0;
    for (int n = 1; n < 11; n++)
      if (dif[n] < dif[best]) best = n;
    return best;
  }
}
inline int audioBestTermNarrow(const AudioChannel &v) { return audioBestTermOn<TermLanes>(v); }
[[gnu::target("avx2")]] inline int audioBestTermWide(const AudioChannel &v) {
  return audioBestTermOn<WideTermLanes>(v);
}
inline int audioBestTerm(const AudioChannel &v) {
  return wideVectors() ? audioBestTermWide(v) : audioBestTermNarrow(v);
}

// Ends a period: moves the weight of the best term one step and keeps the last deltas for the
// next period.
inline void audioAdapt(AudioChannel &v) {
  int best = audioBestTerm(v);
  int *weights[5] = {&v.k1, &v.k2, &v.k3, &v.k4, &v.k5};
  if (best > 0) {
    int &k = *weights[(best - 1) / 2];
    if (best & 1) {
      if (k >= -16) k--;
    } else if (k < 16) {
      k++;
    }
  }
  std::memcpy(v.delta, v.delta + ADAPT_PERIOD, sizeof v.delta[0] * HISTORY);
}

// The predicted byte before the next delta is applied: the output for delta 0.
inline uint8_t audioPredict(const AudioChannel &v, int channelDelta) {
  const int16_t *h = v.delta + v.byteCount % ADAPT_PERIOD;  // h[3] is the last delta, h[0] the fourth last
  int d1 = h[3], d2 = h[3] - h[2], d3 = h[2] - h[1], d4 = h[1] - h[0];
  int prediction = 8 * v.lastChar + v.k1 * d1 + v.k2 * d2 + v.k3 * d3 + v.k4 * d4 + v.k5 * channelDelta;
  return uint8_t((prediction >> 3) & 0xFF);
}

// Turns a coded delta into the next byte of the channel and adapts the predictor. The packer runs
// the same function after choosing the delta, so both sides stay in step.
inline uint8_t audioDecode(AudioChannel &v, int &channelDelta, int delta) {
  uint8_t ch = uint8_t(audioPredict(v, channelDelta) - delta);
  unsigned j = v.byteCount++ % ADAPT_PERIOD;
  v.coded[j] = int8_t(uint8_t(delta));
  v.channelDelta[j] = int16_t(channelDelta);
  channelDelta = v.delta[HISTORY + j] = int8_t(uint8_t(ch - v.lastChar));
  v.lastChar = ch;
  if (j == ADAPT_PERIOD - 1) audioAdapt(v);
  return ch;
}

// ---- CRC-32 of the format: zlib's (reflected polynomial 0xEDB88320) ----

// CRC-32 of whole 16-byte blocks by carry-less multiplication: four 128-bit lanes of the data
// are folded forward 64 bytes at a time, then onto each other, and the remainder is reduced
// to 32 bits (Barrett reduction), with the constants of the CRC-32 polynomial for each step.
// The state is the inverted CRC, as inside zlib's crc32.
[[gnu::target("pclmul")]] inline __m128i fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

[[gnu::target("pclmul")]] inline __m128i loadBlock(const uint8_t *q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
}

[[gnu::target("pclmul")]] inline uint32_t crcStateOfBlocks(uint32_t state, const uint8_t *p, size_t n) {
  const __m128i by64 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4), by16 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  __m128i x[4] = {_mm_xor_si128(loadBlock(p), _mm_cvtsi32_si128(int32_t(state))), loadBlock(p + 16), loadBlock(p + 32),
                  loadBlock(p + 48)};
  for (p += 64, n -= 64; n >= 64; p += 64, n -= 64)
    for (int i = 0; i < 4; i++) x[i] = _mm_xor_si128(fold(x[i], by64), loadBlock(p + 16 * i));
  __m128i r = x[0];
  for (int i = 1; i < 4; i++) r = _mm_xor_si128(fold(r, by16), x[i]);
  for (; n >= 16; p += 16, n -= 16) r = _mm_xor_si128(fold(r, by16), loadBlock(p));
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  r = _mm_xor_si128(_mm_clmulepi64_si128(r, by16, 0x10), _mm_srli_si128(r, 8));
  r = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(r, low32), _mm_set_epi64x(0, 0x163cd6124), 0x00),
                    _mm_srli_si128(r, 4));
  const __m128i barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);  // the quotient's and the polynomial's
  __m128i q = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(r, low32), barrett, 0x10), low32);
  r = _mm_xor_si128(r, _mm_clmulepi64_si128(q, barrett, 0x00));
  return uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(r, 4)));
}

// The CRC-32 of n more bytes after those whose CRC-32 is crc.
inline uint32_t crc32Update(uint32_t crc, const uint8_t *p, size_t n) {
  static const bool multiply = __builtin_cpu_supports("pclmul");
  if (multiply && n >= 64) {
    size_t blocks = n & ~size_t(15);
    crc = ~crcStateOfBlocks(~crc, p, blocks);
    p += blocks, n -= blocks;
  }
  return uint32_t(crc32_z(crc, p, n));
}

inline uint32_t crc32(const uint8_t *p, size_t n) { return crc32Update(0, p, n); }

}  // namespace rar20
