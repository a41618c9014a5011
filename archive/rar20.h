// The RAR 2.x archive format as the reader and the packer share it: block layout, the RAR 2.0
// method's constant tables, the multimedia (audio) predictor and the CRC-32 of the format.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

// ---- the multimedia (audio) predictor, one state per channel ----

// The weights adapt every ADAPT_PERIOD bytes of a channel, towards the term whose error sum over
// those bytes is smallest.
constexpr unsigned ADAPT_PERIOD = 32;

struct AudioChannel {
  int k1, k2, k3, k4, k5;
  int d1, d2, d3, d4;
  int lastDelta;
  unsigned byteCount;
  int lastChar;
  // The terms of the error sums since the weights last adapted, one entry per byte: the scaled
  // coded delta, the four deltas and the channel delta it was predicted from. Deltas stay within
  // 9 bits and scaled deltas within 11, so 16 bits hold them. The sums are formed once a period,
  // a whole period at a time.
  int16_t termScaled[ADAPT_PERIOD], termD1[ADAPT_PERIOD], termD2[ADAPT_PERIOD], termD3[ADAPT_PERIOD],
      termD4[ADAPT_PERIOD], termChannel[ADAPT_PERIOD];
};

// Eight terms side by side. Every term and every sum of four of them fits 16 signed bits, a sum
// of a whole period 16 unsigned bits.
typedef int16_t TermLanes __attribute__((vector_size(16)));
typedef uint16_t SumLanes __attribute__((vector_size(16)));
constexpr unsigned TERM_LANES = 8;
static_assert(ADAPT_PERIOD == 4 * TERM_LANES && ADAPT_PERIOD * (1024 + 255) < 65536);

inline TermLanes termLanes(const int16_t *p) {
  TermLanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline SumLanes termAbs(TermLanes v) {
  TermLanes sign = v >> 15;
  return SumLanes((v ^ sign) - sign);
}
inline unsigned laneTotal(SumLanes v) {
  v += __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
  v += __builtin_shufflevector(v, v, 2, 3, 0, 1, 2, 3, 0, 1);
  v += __builtin_shufflevector(v, v, 1, 0, 1, 0, 1, 0, 1, 0);
  return v[0];
}
// |i - d| and |i + d| over the whole period, for the four lane groups of i and d.
inline void termPair(const TermLanes (&i)[4], const int16_t *d, unsigned &minus, unsigned &plus) {
  TermLanes d0 = termLanes(d), d1 = termLanes(d + 8), d2 = termLanes(d + 16), d3 = termLanes(d + 24);
  minus = laneTotal(termAbs(i[0] - d0) + termAbs(i[1] - d1) + termAbs(i[2] - d2) + termAbs(i[3] - d3));
  plus = laneTotal(termAbs(i[0] + d0) + termAbs(i[1] + d1) + termAbs(i[2] + d2) + termAbs(i[3] + d3));
}

// The eleven error sums of a whole period: the scaled delta alone, then it minus and plus each of
// D1 to D4 and the channel delta. Returns the index of the smallest, the first on a tie.
inline int audioBestTerm(const AudioChannel &v) {
  const int16_t *s = v.termScaled;
  const TermLanes i[4] = {termLanes(s), termLanes(s + 8), termLanes(s + 16), termLanes(s + 24)};
  unsigned dif[11];
  dif[0] = laneTotal(termAbs(i[0]) + termAbs(i[1]) + termAbs(i[2]) + termAbs(i[3]));
  termPair(i, v.termD1, dif[1], dif[2]);
  termPair(i, v.termD2, dif[3], dif[4]);
  termPair(i, v.termD3, dif[5], dif[6]);
  termPair(i, v.termD4, dif[7], dif[8]);
  termPair(i, v.termChannel, dif[9], dif[10]);
  int best = 0;
  for (int n = 1; n < 11; n++)
    if (dif[n] < dif[best]) best = n;
  return best;
}

// Turns a coded delta into the next byte of the channel and adapts the predictor. The packer runs
// the same function after choosing the delta, so both sides stay in step.
[[gnu::always_inline]] inline uint8_t audioDecode(AudioChannel &v, int &channelDelta, int delta) {
  unsigned j = v.byteCount++ % ADAPT_PERIOD;
  v.d4 = v.d3;
  v.d3 = v.d2;
  v.d2 = v.lastDelta - v.d1;
  v.d1 = v.lastDelta;
  int prediction = 8 * v.lastChar + v.k1 * v.d1 + v.k2 * v.d2 + v.k3 * v.d3 + v.k4 * v.d4 + v.k5 * channelDelta;
  prediction = (prediction >> 3) & 0xFF;
  uint8_t ch = uint8_t(prediction - delta);
  v.termScaled[j] = int16_t(int(int8_t(uint8_t(delta))) * 8);
  v.termD1[j] = int16_t(v.d1);
  v.termD2[j] = int16_t(v.d2);
  v.termD3[j] = int16_t(v.d3);
  v.termD4[j] = int16_t(v.d4);
  v.termChannel[j] = int16_t(channelDelta);
  channelDelta = v.lastDelta = int8_t(uint8_t(ch - v.lastChar));
  v.lastChar = ch;
  if (j == ADAPT_PERIOD - 1) {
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
  }
  return ch;
}

// The predicted byte before the next delta is applied: the output for delta 0.
inline uint8_t audioPredict(const AudioChannel &v, int channelDelta) {
  int d1 = v.lastDelta, d2 = v.lastDelta - v.d1, d3 = v.d2, d4 = v.d3;
  int prediction = 8 * v.lastChar + v.k1 * d1 + v.k2 * d2 + v.k3 * d3 + v.k4 * d4 + v.k5 * channelDelta;
  return uint8_t((prediction >> 3) & 0xFF);
}

// ---- CRC-32 (reflected polynomial 0xEDB88320), eight bytes a step ----

struct Crc32Tables {
  uint32_t t[8][256];
};
constexpr Crc32Tables makeCrc32Tables() {
  Crc32Tables c{};
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t v = n;
    for (int k = 0; k < 8; k++) v = (v & 1) ? 0xEDB88320u ^ (v >> 1) : v >> 1;
    c.t[0][n] = v;
  }
  for (int s = 1; s < 8; s++)
    for (int n = 0; n < 256; n++) c.t[s][n] = (c.t[s - 1][n] >> 8) ^ c.t[0][c.t[s - 1][n] & 0xFF];
  return c;
}
inline constexpr Crc32Tables CRC32 = makeCrc32Tables();

// Updates a running CRC without the final inversion; a member's FILE_CRC is
// ~crc32Update(0xFFFFFFFF, data, size).
inline uint32_t crc32Update(uint32_t crc, const uint8_t *p, size_t n) {
  const auto &t = CRC32.t;
  for (; n >= 8; n -= 8, p += 8) {
    uint32_t lo = crc ^ get32(p), hi = get32(p + 4);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  while (n--) crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}
inline uint32_t crc32(const uint8_t *p, size_t n) { return ~crc32Update(0xFFFFFFFFu, p, n); }

}  // namespace rar20
