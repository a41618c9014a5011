// The RAR reader: finds one member in the in-memory archive and extracts it, stored or compressed
// with the RAR 2.0 method (LZ77 and Huffman coding over a 1 MB window, or the multimedia mode),
// in solid archives too. Every read stays inside the archive copy, every write inside the window
// or the caller's buffer, whatever the bytes; a member comes out only when its CRC-32 matches.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "archive/container.h"
#include "archive/rar20.h"

using namespace rar20;

namespace {

// ---- the archive in memory ----

const uint8_t *archiveData;
uint32_t archiveLength;
uint64_t readPos;  // may point beyond the end; reads there fail
uint8_t *window;

bool tread(void *buf, uint32_t len) {
  if (readPos > archiveLength || len > archiveLength - readPos) return false;
  std::memcpy(buf, archiveData + readPos, len);
  readPos += len;
  return true;
}

// ---- headers ----

struct FileHead {
  uint8_t type;
  uint16_t flags, headSize;
  uint32_t packSize, unpSize, fileCrc;
  uint8_t unpVer, method;
  uint16_t nameSize;
};

FileHead head;
char headName[MAX_NAME + 1];
uint64_t blockStart, nextBlock;

FileHead parseHead(const uint8_t *b) {
  return {b[HEAD_TYPE], get16(b + HEAD_FLAGS), get16(b + HEAD_SIZE), get32(b + PACK_SIZE), get32(b + UNP_SIZE),
          get32(b + FILE_CRC), b[UNP_VER], b[METHOD], get16(b + NAME_SIZE)};
}

// Reads the marker and the main header; returns false when the archive is too short. Leaves the
// read position at the first block.
bool readArchiveStart(uint16_t *mainFlags) {
  readPos = 0;
  uint8_t b[sizeof MARKER + MAIN_HEAD_SIZE];
  if (!tread(b, sizeof b)) return false;
  const uint8_t *main = b + sizeof MARKER;
  *mainFlags = get16(main + HEAD_FLAGS);
  readPos = sizeof MARKER + std::max<uint32_t>(MAIN_HEAD_SIZE, get16(main + HEAD_SIZE));
  return true;
}

// Whether the last scan ended cleanly: at the end of the data, or at an end-of-archive block
// that ends it.
bool scanComplete;

// True when the data ends at pos, or an end-of-archive block there ends it.
bool endsAt(uint64_t pos) {
  if (pos == archiveLength) return true;
  if (pos > archiveLength || archiveLength - pos < 7 || archiveData[pos + HEAD_TYPE] != END_HEAD) return false;
  uint16_t size = get16(archiveData + pos + HEAD_SIZE);
  return size >= 7 && size <= archiveLength - pos;
}

// Scans to the next file header or sub-block. Every block head is read with the layout of a file
// header; other blocks are skipped. Returns false at the end of the data or on a damaged head.
bool readBlock() {
  scanComplete = false;
  for (;;) {
    blockStart = readPos;
    uint8_t b[FILE_HEAD_SIZE];
    if (!tread(b, sizeof b)) {
      scanComplete = endsAt(readPos);
      return false;
    }
    head = parseHead(b);
    if (head.headSize < 7) return false;
    nextBlock = blockStart + head.headSize + ((head.flags & LONG_BLOCK) ? head.packSize : 0);
    if (head.type == FILE_HEAD) {
      uint32_t n = std::min<uint32_t>(head.nameSize, MAX_NAME);
      if (!tread(headName, n)) return false;
      headName[n] = 0;
      return true;
    }
    if (head.type == SUB_HEAD) {
      headName[0] = 0;
      return true;
    }
    readPos = nextBlock;
  }
}

// ---- the request ----

uint8_t *dest;
uint32_t destWritten;
uint32_t destLimit;  // UNP_SIZE of the requested member
uint32_t destCrc;
bool found;  // output of the current member is copied only for the requested one

void output(const uint8_t *p, uint32_t n) {
  std::memcpy(dest + destWritten, p, n);
  destCrc = crc32Update(destCrc, p, n);
  destWritten += n;
}

bool unstoreFile() {
  if (!found) return true;
  uint32_t n = std::min(head.packSize, head.unpSize);
  if (readPos > archiveLength || n > archiveLength - readPos) return false;
  output(archiveData + readPos, n);
  return true;
}

// ---- bit input straight from the archive copy; bytes past the packed data read as 0 ----

struct BitInput {
  const uint8_t *data;
  uint32_t size;
  uint32_t index;  // next byte to load
  uint64_t buf;    // valid bits at the top
  int bits;

  void start(const uint8_t *p, uint32_t n) {
    data = p, size = n, index = 0, buf = 0, bits = 0;
    refill();
  }
  // Loads whole bytes until at least 57 bits are valid; the input must be ahead(). The load's
  // address comes from the last refill, so it need not wait for the bits taken since.
  void refillAhead() {
    uint64_t v;
    std::memcpy(&v, data + index, 8);
    buf |= __builtin_bswap64(v) >> bits;
    index += (63 - bits) >> 3;
    bits |= 56;
  }
  void refill() {
    if (ahead()) {
      refillAhead();
      return;
    }
    while (bits <= 56) {
      uint64_t byte = index < size ? data[index] : 0;
      buf |= byte << (56 - bits);
      index++;
      bits += 8;
    }
  }
  // True while the next refill loads from the packed data whole: the input cannot overrun then.
  bool ahead(uint32_t bytes = 8) const { return uint64_t(index) + bytes <= size; }
  uint32_t peek(int n) const { return uint32_t(buf >> (64 - n)); }
  void consume(int n) {
    buf <<= n;
    bits -= n;
  }
  uint32_t take(int n) {
    uint32_t v = n ? peek(n) : 0;
    consume(n);
    return v;
  }
  uint64_t consumedBytes() const { return (uint64_t(index) * 8 - bits) >> 3; }
  bool overrun() const { return uint64_t(index) * 8 - bits > uint64_t(size) * 8; }
};

// ---- Huffman tables ----

constexpr int QUICK_BITS = 10;

struct DecodeTable {
  uint32_t count;
  uint32_t limit[16];
  uint32_t first[16];
  uint16_t symbols[NC];
  uint16_t quick[1 << QUICK_BITS];  // symbol << 4 | length, or 0 when the code is longer
};

// Builds the table of canonical codes (ordered by length, then by symbol) for count lengths. The
// quick table leaves out the escape symbol, so that its decoding takes the long way, where the
// caller can look for it. Returns false when the lengths ask for more codes than there are.
bool makeDecodeTables(const uint8_t *lengths, DecodeTable &t, int count, int escape = -1) {
  uint32_t lengthCount[16] = {};
  for (int i = 0; i < count; i++) lengthCount[lengths[i] & 15]++;
  lengthCount[0] = 0;
  uint32_t r = 0;
  t.limit[0] = 0;
  t.first[0] = 0;
  uint32_t position[16];
  position[0] = 0;
  for (int len = 1; len < 16; len++) {
    r = 2 * (r + lengthCount[len]);
    t.limit[len] = std::min<uint32_t>(r << (15 - len), 0xFFFF);
    t.first[len] = position[len] = t.first[len - 1] + lengthCount[len - 1];
  }
  if (r > 0x10000) return false;
  t.count = uint32_t(count);
  std::memset(t.symbols, 0, sizeof t.symbols);
  for (int i = 0; i < count; i++)
    if (lengths[i] & 15) t.symbols[position[lengths[i] & 15]++] = uint16_t(i);
  // Each code of up to QUICK_BITS bits fills the quick entries that begin with it; codes of a
  // length start where the shorter ones end.
  std::fill(t.quick, t.quick + (1 << QUICK_BITS), uint16_t(0));
  for (int len = 1; len <= QUICK_BITS; len++) {
    uint32_t span = 1u << (QUICK_BITS - len), entry = t.limit[len - 1] >> (16 - QUICK_BITS);
    for (uint32_t k = 0; k < lengthCount[len]; k++, entry += span) {
      uint16_t symbol = t.symbols[t.first[len] + k];
      std::fill_n(t.quick + entry, span, symbol == escape ? uint16_t(0) : uint16_t(symbol << 4 | len));
    }
  }
  return true;
}

// A code that the quick table leaves out (longer, or the escape symbol): symbol << 4 | length for
// the next 16 bits of input.
[[gnu::noinline]] uint32_t decodeLong(const DecodeTable &t, uint32_t bits) {
  bits &= 0xFFFE;
  int len = t.limit[QUICK_BITS] <= bits ? QUICK_BITS + 1 : 1;
  while (len < 15 && t.limit[len] <= bits) len++;
  uint32_t pos = t.first[len] + ((bits - t.limit[len - 1]) >> (16 - len));
  return uint32_t(t.symbols[pos < t.count ? pos : 0]) << 4 | uint32_t(len);
}

// The caller has refilled the input.
inline int decodeNumber(BitInput &in, const DecodeTable &t) {
  uint32_t q = t.quick[in.peek(QUICK_BITS)];
  if (!q) [[unlikely]]
    q = decodeLong(t, in.peek(16));
  in.consume(int(q & 15));
  return int(q >> 4);
}

// Two neighbouring audio symbols, the first by table A and the second by table B, decoded with
// one lookup of the next PAIR_BITS bits: first | second << 8 | their total length << 16, or 0
// where the two codes are not both in the quick tables within those bits (the table change never
// is). Audio symbols other than the table change fit 8 bits.
constexpr int PAIR_BITS = 12;

struct PairTable {
  uint32_t entry[1 << PAIR_BITS];
};

void makePairTable(const DecodeTable &a, const DecodeTable &b, PairTable &p) {
  for (uint32_t i = 0; i < (1u << PAIR_BITS);) {
    uint32_t first = a.quick[i >> (PAIR_BITS - QUICK_BITS)], la = first & 15;
    if (!first) {
      std::fill_n(p.entry + i, 1u << (PAIR_BITS - QUICK_BITS), 0u);
      i += 1u << (PAIR_BITS - QUICK_BITS);
      continue;
    }
    // A first code of length la fills the entries that begin with it, and the s bits after it
    // begin the second code: each code of b of up to s bits fills the entries whose s bits begin
    // with it (codes of a length start where the shorter ones end), save the table change, which
    // has no quick entry. The entries after the codes have none.
    const uint32_t s = PAIR_BITS - la, base = first >> 4 | la << 16;
    uint32_t *e = p.entry + i, at = 0;
    for (uint32_t lb = 1; lb <= std::min<uint32_t>(s, QUICK_BITS); lb++) {
      const uint32_t span = 1u << (s - lb);
      for (uint32_t k = b.first[lb]; k < b.first[lb + 1]; k++, at += span) {
        uint32_t second = b.quick[(at << (16 - s)) >> (16 - QUICK_BITS)];
        std::fill_n(e + at, span, second ? base + ((second >> 4) << 8 | lb << 16) : 0u);
      }
    }
    std::fill(e + at, e + (1u << s), 0u);
    i += 1u << s;
  }
}

// A round of audio frames is the fewest whole frames of an even number of symbols, which go in
// pairs: pair p is of channels 2p and 2p + 1, counted modulo the channels, through pair table p.
constexpr int roundPairs(int channels) { return channels % 2 ? channels : channels / 2; }
constexpr int pairFirst(int channels, int p) { return 2 * p % channels; }
constexpr int pairSecond(int channels, int p) { return (2 * p + 1) % channels; }

// ---- decoder state; carried from member to member in a solid archive ----

// The window is flushed once the write position comes this close to the flushed position.
constexpr uint32_t FLUSH_MARGIN = 270;

BitInput in;
DecodeTable mainTable, distTable, repTable, preTable, audioTables[MAX_CHANNELS];
PairTable audioPairs[roundPairs(3)];  // the most pairs of a round, with three channels
uint8_t oldTable[OLD_TABLE];
bool audioMode;
int channels = 1, curChannel, channelDelta;
AudioChannel audio[MAX_CHANNELS];
uint32_t oldDist[4], oldDistPtr, lastDist, lastLength;
uint32_t writePos, flushPos;
uint64_t produced;       // bytes in the window since it was cleared: the farthest a match may reach
uint32_t windowDirty;    // the window is zero from here on
bool stopDecoding;

bool readTables() {
  in.refill();
  uint32_t bits = in.peek(16);
  audioMode = bits & 0x8000;
  if (!(bits & 0x4000)) std::memset(oldTable, 0, sizeof oldTable);
  in.consume(2);
  int tableSize = LZ_TABLE;
  if (audioMode) {
    channels = int((bits >> 12) & 3) + 1;
    if (curChannel >= channels) curChannel = 0;
    in.consume(2);
    tableSize = MC * channels;
  }
  uint8_t preLengths[BC];
  for (uint8_t &l : preLengths) {
    in.refill();
    l = uint8_t(in.take(4));
  }
  if (!makeDecodeTables(preLengths, preTable, BC)) return false;
  uint8_t table[OLD_TABLE] = {};
  for (int i = 0; i < tableSize;) {
    in.refill();
    if (in.overrun()) return false;
    int s = decodeNumber(in, preTable);
    if (s < 16) {
      table[i] = uint8_t((s + oldTable[i]) & 15);
      i++;
    } else if (s == 16) {
      if (i == 0) return false;
      for (int n = int(in.take(2)) + 3; n > 0 && i < tableSize; n--, i++) table[i] = table[i - 1];
    } else {
      int n = s == 17 ? int(in.take(3)) + 3 : int(in.take(7)) + 11;
      for (; n > 0 && i < tableSize; n--) table[i++] = 0;
    }
  }
  if (audioMode) {
    for (int c = 0; c < channels; c++)
      if (!makeDecodeTables(table + c * MC, audioTables[c], MC, AUDIO_NEW_TABLES)) return false;
    for (int p = 0; p < roundPairs(channels); p++)
      makePairTable(audioTables[pairFirst(channels, p)], audioTables[pairSecond(channels, p)], audioPairs[p]);
  } else if (!makeDecodeTables(table, mainTable, NC) || !makeDecodeTables(table + NC, distTable, DC) ||
             !makeDecodeTables(table + NC + DC, repTable, RC)) {
    return false;
  }
  std::memcpy(oldTable, table, sizeof oldTable);
  return true;
}

void unpInitData(bool solid) {
  if (solid) return;
  channelDelta = curChannel = 0;
  std::memset(audio, 0, sizeof audio);
  std::memset(oldDist, 0, sizeof oldDist);
  oldDistPtr = lastDist = lastLength = 0;
  std::memset(window, 0, windowDirty);
  windowDirty = 0;
  std::memset(oldTable, 0, sizeof oldTable);
  writePos = flushPos = 0;
  produced = 0;
}

// Copies the window between the flush and the write position to the destination (for the
// requested member only), never beyond the member's unpacked size.
void flush() {
  if (writePos >= flushPos) {
    windowDirty = std::max(windowDirty, writePos);
  } else {
    windowDirty = WINDOW_SIZE;
  }
  if (found) {
    uint32_t pieces[2][2] = {{flushPos, writePos}, {0, 0}};
    if (writePos < flushPos) pieces[0][1] = WINDOW_SIZE, pieces[1][1] = writePos;
    for (auto &piece : pieces) {
      uint32_t n = piece[1] - piece[0];
      uint32_t room = destLimit - destWritten;
      if (n > room) {
        n = room;
        stopDecoding = true;
      }
      output(window + piece[0], n);
    }
  }
  flushPos = writePos;
}

// The hot loop works on local copies of the bit input and the window positions: every byte
// stored into the window may alias any global, which would force them through memory.
struct Cursor {
  BitInput in;
  uint32_t writePos;
  uint64_t produced;
  void load() { in = ::in, writePos = ::writePos, produced = ::produced; }
  void store() const { ::in = in, ::writePos = writePos, ::produced = produced; }
};

// Copies a match; false when it reaches before the first byte (damaged data).
inline bool copyMatch(Cursor &c, uint8_t *win, uint32_t length, uint32_t distance) {
  oldDist[oldDistPtr++ & 3] = distance;
  lastDist = distance;
  lastLength = length;
  if (distance == 0 || distance > c.produced) return false;
  uint32_t wp = c.writePos, src = (wp - distance) & WINDOW_MASK;
  if (wp + length <= WINDOW_SIZE && src + length <= WINDOW_SIZE) {
    // In pieces, the last one ending with the match. A piece reads only bytes that are final: from
    // before the match, or written at least a piece earlier.
    uint8_t *d = win + wp;
    const uint8_t *s = win + src;
    if (length >= 16 && distance >= 16) {
      uint32_t i = 0;
      for (; i + 16 <= length; i += 16) std::memcpy(d + i, s + i, 16);
      if (i < length) std::memcpy(d + length - 16, s + length - 16, 16);
    } else if (distance >= length && length >= 8) {
      std::memcpy(d, s, 8);
      std::memcpy(d + length - 8, s + length - 8, 8);
    } else if (distance >= length && length >= 4) {
      std::memcpy(d, s, 4);
      std::memcpy(d + length - 4, s + length - 4, 4);
    } else if (distance >= 8) {
      uint32_t i = 0;
      for (; i + 8 <= length; i += 8) std::memcpy(d + i, s + i, 8);
      for (; i < length; i++) d[i] = s[i];
    } else {
      for (uint32_t i = 0; i < length; i++) d[i] = s[i];
    }
    wp = (wp + length) & WINDOW_MASK;
  } else {
    for (uint32_t i = 0; i < length; i++) {
      win[wp] = win[src];
      wp = (wp + 1) & WINDOW_MASK;
      src = (src + 1) & WINDOW_MASK;
    }
  }
  c.writePos = wp;
  c.produced += length;
  return true;
}

// Decodes the next audio symbol of channel v into *out; false, the symbol taken, when it asks
// for new tables.
[[gnu::always_inline]] inline bool audioStep(BitInput &in, AudioChannel &v, const DecodeTable &t, int &delta, uint8_t *out) {
  in.refill();
  int s = decodeNumber(in, t);
  if (s == AUDIO_NEW_TABLES) return false;
  *out = audioDecode(v, delta, s);
  return true;
}

// Where a run of whole frames (one byte of every channel) stands, in registers: the functions
// below that take it are always inlined into the run, and no lambda captures it, so its address
// never escapes.
template <int N>
struct Frames {
  BitInput in;
  __m128i history[N], weights[N];  // lanes: the last delta to the fourth last, and their weights
  int channelWeight[N];
  int delta;      // the last byte's delta
  ptrdiff_t j;    // the frame's byte of the period
  uint8_t *out;   // the frame's first byte
  int stoppedAt;  // the channel whose symbol asked for new tables
};

// Turns the deltas out[0] to out[n - 1] of frames that start with channel 0 into their bytes, in
// place: a byte is its channel's byte before it plus its delta. 16 bytes at a time: lanes 0 to
// N - 1 take the last bytes of their channels from before, then the lanes N apart are summed in
// log steps.
template <int N>
void bytesFromDeltas(uint8_t *out, uint32_t n, const AudioChannel (&state)[N]) {
  alignas(16) uint8_t last[16] = {};
  for (int c = 0; c < N; c++) last[16 - N + c] = uint8_t(state[c].lastChar);
  __m128i before = _mm_load_si128(reinterpret_cast<const __m128i *>(last));
  uint32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i x = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(out + i)), _mm_srli_si128(before, 16 - N));
    x = _mm_add_epi8(x, _mm_slli_si128(x, N));
    if constexpr (2 * N < 16) x = _mm_add_epi8(x, _mm_slli_si128(x, 2 * N));
    if constexpr (4 * N < 16) x = _mm_add_epi8(x, _mm_slli_si128(x, 4 * N));
    if constexpr (8 * N < 16) x = _mm_add_epi8(x, _mm_slli_si128(x, 8 * N));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), x);
    before = x;
  }
  for (; i < n; i++) out[i] = uint8_t(out[i] + (i >= N ? out[i - N] : last[16 - N + i]));
}

// Channel C's byte for the symbol (its coded delta in the low 8 bits), as its delta in the frame's
// byte and the channel's records; the last channel ends the frame.
template <int C, int N>
[[gnu::always_inline]] inline void framePredict(Frames<N> &r, AudioChannel &v, int symbol) {
  int s = int8_t(uint8_t(symbol));
  __m128i products = _mm_madd_epi16(r.history[C], r.weights[C]);
  int sum = _mm_cvtsi128_si32(_mm_add_epi32(products, _mm_shuffle_epi32(products, 1))) - 8 * s;
  int before = r.delta;
  // The byte is the channel's last byte plus its new delta, which therefore needs no last byte:
  // the delta is bits 3 to 10 of the sum, as a signed byte.
  r.delta = int(uint32_t(sum + r.channelWeight[C] * before) << 21) >> 24;
  v.coded[r.j] = int8_t(s);
  v.delta[HISTORY + r.j] = int16_t(r.delta);
  r.out[C] = uint8_t(r.delta);
  r.history[C] = _mm_insert_epi16(_mm_slli_si128(r.history[C], 2), N == 1 ? before : r.delta, 0);
  if constexpr (C == N - 1) r.j++, r.out += N;
}

// One symbol of channel C; false, the symbol taken, when it asks for new tables.
template <int C, int N>
[[gnu::always_inline]] inline bool frameSingle(Frames<N> &r, AudioChannel (&state)[N]) {
  const DecodeTable &t = audioTables[C];
  uint32_t q = t.quick[r.in.peek(QUICK_BITS)];
  if (!q) [[unlikely]] {
    q = decodeLong(t, r.in.peek(16));
    if (q >> 4 == AUDIO_NEW_TABLES) {
      r.in.consume(int(q & 15));
      r.stoppedAt = C;
      return false;
    }
  }
  r.in.consume(int(q & 15));
  framePredict<C>(r, state[C], int(q >> 4));
  return true;
}

// The symbols of channels C and D, next to each other, through pair table P. Where the table has
// no entry, one at a time between refills, so that the input again holds a full refill after them.
template <int C, int D, int P, int N>
[[gnu::always_inline]] inline bool framePair(Frames<N> &r, AudioChannel (&state)[N]) {
  uint32_t e = audioPairs[P].entry[r.in.peek(PAIR_BITS)];
  if (e) [[likely]] {
    r.in.consume(int(e >> 16));
    framePredict<C>(r, state[C], int(e));
    framePredict<D>(r, state[D], int(e >> 8));
    return true;
  }
  r.in.refillAhead();
  bool both = frameSingle<C>(r, state) && frameSingle<D>(r, state);
  r.in.refillAhead();
  return both;
}

// A round of frames, pair by pair: two frames with one or three channels, else one.
template <int N>
constexpr int ROUND_FRAMES = 2 * roundPairs(N) / N;
template <int N, int... P>
[[gnu::always_inline]] inline bool framePairs(Frames<N> &r, AudioChannel (&state)[N], std::integer_sequence<int, P...>) {
  return (framePair<pairFirst(N, P), pairSecond(N, P), P>(r, state) && ...);
}
template <int N>
[[gnu::always_inline]] inline bool frameRound(Frames<N> &r, AudioChannel (&state)[N]) {
  return framePairs(r, state, std::make_integer_sequence<int, roundPairs(N)>{});
}

// Whole frames of N channels that stand at the same byte start of their periods, at most frames
// of them within the period; the input holds a full refill for every symbol of them. Symbols go
// two at a time through the pair tables where their codes are short, one at a time otherwise. The
// weights are fixed within a period, so they are combined once, to weights of the last four
// deltas, which a channel keeps in the 16-bit lanes of a vector for one multiply-add. The loop
// keeps only each byte's delta and coded delta; the bytes and the channel deltas follow from the
// deltas afterwards. Ends the period of each channel that reaches it. Returns the bytes written;
// sets *newTables when a symbol asked for new tables (that symbol taken, the bytes before it
// written).
template <int N>
uint32_t audioFrames(BitInput &input, AudioChannel (&state)[N], int &delta, uint8_t *__restrict out, unsigned start,
                     uint32_t frames, bool *newTables) {
  Frames<N> r;
  r.in = input;
  r.delta = delta;
  r.j = start;
  r.out = out;
  r.stoppedAt = 0;
  for (int c = 0; c < N; c++) {
    const AudioChannel &v = state[c];
    const int16_t *h = v.delta + start;  // h[3] is the channel's last delta, h[0] its fourth last
    if (N == 1) {
      // The channel delta is the last delta: its two terms go together, and the vector, one delta
      // behind, holds the three before it. A delta then reaches the vector a byte before it is
      // needed there.
      r.history[c] = _mm_setr_epi16(h[2], h[1], h[0], 0, 0, 0, 0, 0);
      r.weights[c] = _mm_setr_epi16(int16_t(v.k3 - v.k2), int16_t(v.k4 - v.k3), int16_t(-v.k4), 0, 0, 0, 0, 0);
      r.channelWeight[c] = v.k1 + v.k2 + v.k5;
    } else {
      r.history[c] = _mm_setr_epi16(h[3], h[2], h[1], h[0], 0, 0, 0, 0);
      r.weights[c] = _mm_setr_epi16(int16_t(v.k1 + v.k2), int16_t(v.k3 - v.k2), int16_t(v.k4 - v.k3),
                                    int16_t(-v.k4), 0, 0, 0, 0);
      r.channelWeight[c] = v.k5;
    }
  }
  // A refill leaves at least 56 bits: the codes of K rounds, pairs of at most PAIR_BITS bits.
  constexpr int F = ROUND_FRAMES<N>, K = 56 / (PAIR_BITS * roundPairs(N));
  const ptrdiff_t end = ptrdiff_t(start) + ptrdiff_t(frames);
  bool more = true;
  while (more && r.j + F * K <= end) {
    r.in.refillAhead();
    for (int k = 0; k < K && more; k++) more = frameRound(r, state);
  }
  while (more && r.j + F <= end) {
    r.in.refillAhead();
    more = frameRound(r, state);
  }
  // A frame short of a round: its symbols one at a time, of at most 15 bits each.
  if constexpr (F == 2) {
    if (more && r.j < end) {
      r.in.refillAhead();
      if constexpr (N == 1) more = frameSingle<0>(r, state);
      else more = frameSingle<0>(r, state) && frameSingle<1>(r, state) && frameSingle<2>(r, state);
    }
  }
  *newTables = !more;
  input = r.in;
  const uint32_t f = uint32_t(r.j - ptrdiff_t(start)), n = f * N + uint32_t(r.stoppedAt);
  bytesFromDeltas<N>(out, n, state);
  // A byte's channel delta is the delta of the byte before it.
  for (int c = 0; c < N; c++) {
    AudioChannel &v = state[c];
    const uint32_t done = f + (uint32_t(c) < uint32_t(r.stoppedAt));
    int16_t *channelDelta = v.channelDelta + start;
    if (c > 0) {
      std::memcpy(channelDelta, state[c - 1].delta + HISTORY + start, done * sizeof(int16_t));
    } else if (done) {
      channelDelta[0] = int16_t(delta);
      std::memcpy(channelDelta + 1, state[N - 1].delta + HISTORY + start, (done - 1) * sizeof(int16_t));
    }
    if (done) v.lastChar = out[(done - 1) * N + uint32_t(c)];
    v.byteCount += done;
    if (v.byteCount % ADAPT_PERIOD == 0 && done) audioAdapt(v);
  }
  delta = r.delta;
  return n;
}

// Decodes audio bytes of N channels to out: one symbol, then more while none of the main loop's
// checks can fire (fewer than count bytes, the input ahead of the end of the packed data). While
// the channels stand at the same byte of their periods, whole frames go at a time. The channel
// states work on local copies, which the byte stores cannot alias. Stops after a table-change
// symbol, setting *newTables. Returns the number of bytes written.
template <int N>
uint32_t decodeAudioRun(BitInput &input, uint8_t *out, uint32_t count, bool *newTables) {
  BitInput in = input;
  AudioChannel state[N];
  std::memcpy(state, audio, sizeof state);
  int delta = channelDelta, ch = curChannel;
  uint32_t n = 0;
  bool tables = false;
  // Frames need the channels at the same byte of their periods; with one channel, the channel
  // delta must be the channel's own last delta (it is not after a member or table set with more
  // channels).
  auto inStep = [&](unsigned j) {
    for (int c = 1; c < N; c++)
      if (state[c].byteCount % ADAPT_PERIOD != j) return false;
    return N > 1 || delta == state[0].delta[HISTORY - 1 + j];
  };
  while (!tables && n < count && (n == 0 || in.ahead())) {
    unsigned j = state[0].byteCount % ADAPT_PERIOD;
    // A refill loads from at most 8 bytes past the consumed bits and reads 8 bytes, a symbol takes
    // less than 2 bytes.
    if (ch == 0 && in.ahead(16 + 2 * N) && inStep(j)) {
      uint32_t frames = std::min({ADAPT_PERIOD - j, (count - n) / N, (in.size - in.index - 16) / (2 * N)});
      if (frames) {
        uint32_t done = audioFrames<N>(in, state, delta, out + n, j, frames, &tables);
        n += done;
        ch = int(done % N);
        continue;
      }
    }
    if (audioStep(in, state[ch], audioTables[ch], delta, out + n)) {
      n++;
      ch = ch == N - 1 ? 0 : ch + 1;
    } else {
      tables = true;
    }
  }
  *newTables = tables;
  input = in;
  std::memcpy(audio, state, sizeof state);
  channelDelta = delta;
  curChannel = ch;
  return n;
}

enum class LzStep { More, NewTables, Damaged };

// Where a run of LZ symbols stands: from the write position From on, the window neither wraps
// nor passes the member's end, so the bytes written since are the write position's advance, and
// the byte count and the bytes left of the member are brought up to date only where a match needs
// them and when the run ends.
struct RunStart {
  uint32_t from;
  uint64_t produced;
};

// Carries out the main-table symbol n: a literal, a match, or the request for new tables. Ahead:
// the symbol is one of a run; the input holds a refill, which a match takes before its distance.
template <bool Ahead>
[[gnu::always_inline]] inline LzStep lzApply(Cursor &c, uint8_t *win, int64_t &remaining, const RunStart &run, int n) {
  if (n < 256) {
    win[c.writePos] = uint8_t(n);
    if (Ahead) {
      c.writePos++;
      return LzStep::More;
    }
    c.writePos = (c.writePos + 1) & WINDOW_MASK;
    c.produced++;
    remaining--;
    return LzStep::More;
  }
  uint32_t length, distance;
  if (n >= SYM_MATCH) {
    int k = n - SYM_MATCH;
    length = LENGTH_BASE[k] + 3 + c.in.take(LENGTH_BITS[k]);
    if (Ahead) c.in.refillAhead();
    int d = decodeNumber(c.in, distTable);
    distance = DIST_BASE[d] + 1 + c.in.take(DIST_BITS[d]);
    length += farBonus(distance);
  } else if (n == SYM_NEW_TABLES) {
    return LzStep::NewTables;
  } else if (n == SYM_REPEAT_LAST) {
    length = lastLength;
    distance = lastDist;
  } else if (n < SYM_SHORT_DIST) {
    distance = oldDist[(oldDistPtr - (n - SYM_REPEAT_LAST)) & 3];
    int r = decodeNumber(c.in, repTable);
    length = LENGTH_BASE[r] + 2 + c.in.take(LENGTH_BITS[r]) + oldDistBonus(distance);
  } else {
    int k = n - SYM_SHORT_DIST;
    distance = SHORT_BASE[k] + 1 + c.in.take(SHORT_BITS[k]);
    length = 2;
  }
  if (Ahead) c.produced = run.produced + (c.writePos - run.from);
  if (!copyMatch(c, win, length, distance)) return LzStep::Damaged;
  if (!Ahead) remaining -= length;
  return LzStep::More;
}

// Decodes LZ symbols: one, then more while the write position stays below end, the member has
// bytes left and the input is ahead of its end. Works on a copy of the cursor whose address never
// escapes, so that no byte stored into the window can alias it and it stays in registers.
LzStep lzRun(Cursor &cursor, uint8_t *win, int64_t &remaining, uint32_t end) {
  Cursor c = cursor;
  int64_t left = remaining;
  c.in.refill();
  LzStep step = lzApply<false>(c, win, left, RunStart{}, decodeNumber(c.in, mainTable));
  // Bytes and write position advance together: the member's bytes run out at the same position
  // however they come.
  const RunStart run{c.writePos, c.produced};
  const uint64_t stop = left < 0 ? 0 : std::min<uint64_t>(end, uint64_t(c.writePos) + uint64_t(left) + 1);
  // A refill leaves at least 56 bits: a literal and any symbol after it but for a match's
  // distance. The input holds two refills.
  while (step == LzStep::More && c.writePos < stop && c.in.ahead(16)) {
    c.in.refillAhead();
    int n = decodeNumber(c.in, mainTable);
    if (n < 256) {
      win[c.writePos++] = uint8_t(n);
      if (c.writePos == stop) break;
      n = decodeNumber(c.in, mainTable);
    }
    step = lzApply<true>(c, win, left, run, n);
  }
  c.produced = run.produced + (c.writePos - run.from);
  left -= int64_t(c.writePos - run.from);
  cursor = c;
  remaining = left;
  return step;
}

bool unpack() {
  bool solid = head.flags & LHD_SOLID;
  unpInitData(solid);
  uint64_t avail = readPos <= archiveLength ? archiveLength - readPos : 0;
  in.start(archiveData + (readPos <= archiveLength ? readPos : 0), uint32_t(std::min<uint64_t>(head.packSize, avail)));
  stopDecoding = false;
  // A member with nothing to produce succeeds whatever its tables: it leaves the solid chain as
  // it found it, reset when it is not solid itself.
  if (!solid && !readTables()) return head.unpSize == 0;
  uint8_t *const win = window;
  Cursor c;
  c.load();
  auto newTables = [&c] {
    c.store();
    bool ok = readTables();
    c.load();
    return ok;
  };
  int64_t remaining = int64_t(head.unpSize) - 1;
  while (remaining >= 0 && !stopDecoding) {
    if (c.in.overrun()) break;
    if (((flushPos - c.writePos) & WINDOW_MASK) < FLUSH_MARGIN && flushPos != c.writePos) {
      c.store();
      flush();
      if (stopDecoding) break;
    }
    // The bytes to the flushed position: 0 (a whole window) or at least FLUSH_MARGIN here.
    uint32_t gap = (flushPos - c.writePos) & WINDOW_MASK;
    uint32_t toFlush = gap ? gap : WINDOW_SIZE;
    if (audioMode) {
      // One byte a symbol: the bytes before the next flush check fires, the window end or the
      // member's end can go in one run.
      uint32_t count = std::min<uint64_t>({uint64_t(remaining) + 1, toFlush - (FLUSH_MARGIN - 1),
                                           WINDOW_SIZE - c.writePos});
      bool tables = false;
      auto run = channels == 1 ? decodeAudioRun<1> : channels == 2 ? decodeAudioRun<2>
                 : channels == 3 ? decodeAudioRun<3> : decodeAudioRun<4>;
      uint32_t n = run(c.in, win + c.writePos, count, &tables);
      c.writePos = (c.writePos + n) & WINDOW_MASK;
      c.produced += n;
      remaining -= n;
      if (tables && !newTables()) break;
      continue;
    }
    // LZ symbols go on while none of the checks above can fire: the next flush check and the
    // window end stay more than a longest match away, the input is ahead of its end.
    uint32_t room = std::min(toFlush - FLUSH_MARGIN, WINDOW_SIZE - c.writePos);
    uint32_t end = room > MAX_MATCH ? c.writePos + room - MAX_MATCH : 0;  // 0: this symbol alone
    LzStep step = lzRun(c, win, remaining, end);
    if (step == LzStep::Damaged) stopDecoding = true;
    if (step == LzStep::NewTables && !newTables()) break;
  }
  c.store();
  // Tables sent after the last symbol belong to the next member of a solid archive.
  if (!stopDecoding && in.consumedBytes() + 5 <= in.size) {
    in.refill();
    int s = decodeNumber(in, audioMode ? audioTables[curChannel] : mainTable);
    if (s == (audioMode ? AUDIO_NEW_TABLES : SYM_NEW_TABLES)) readTables();
  }
  stopDecoding = false;
  flush();
  return true;
}

}  // namespace

char foldName(char c) {
  signed char s = static_cast<signed char>(c);
  if (!(s >= 'a' || s <= '9' || s == '\\' || s == '_')) s = static_cast<signed char>(s + 0x20);
  if (s == '/' || s == '\\') s = '_';
  return s;
}

int stricomp(const char *a, const char *b) {
  for (; *a && *b; a++, b++)
    if (foldName(*a) != foldName(*b)) return 1;
  return *a || *b ? 1 : 0;
}

void rar_setArchive(const uint8_t *data, uint32_t length, uint8_t *win) {
  archiveData = data;
  archiveLength = length;
  if (win != window) windowDirty = WINDOW_SIZE;
  window = win;
}

int32_t ExtrFile(uint8_t *destination, int32_t *sizeOut, const char *path, uint32_t capacity) {
  *sizeOut = 0;
  found = false;
  uint16_t mainFlags;
  if (!archiveData || !readArchiveStart(&mainFlags)) return 0;
  bool solidArchive = mainFlags & MHD_SOLID;
  while (readBlock()) {
    if (head.type == SUB_HEAD) return 0;
    found = stricomp(path, headName) == 0;
    if (found && (!destination || head.unpSize > capacity)) return 0;
    if (solidArchive || found) {
      if (head.unpVer < UNP_VER_MIN || head.unpVer > UNP_VER_MAX || (head.flags & LHD_PASSWORD)) return 0;
      dest = destination;
      destWritten = 0;
      destLimit = head.unpSize;
      destCrc = 0;
      // The packed data follows the whole header, which may carry more fields than the name.
      readPos = blockStart + head.headSize;
      bool ok = head.method == METHOD_STORE ? unstoreFile() : unpack();
      if (found) {
        if (!ok || destWritten != head.unpSize || destCrc != head.fileCrc) return 0;
        *sizeOut = int32_t(destWritten);
        return 1;
      }
      if (!ok) return 0;
    }
    readPos = nextBlock;
  }
  return 0;
}

int32_t ListArchive(ArchiveVisitor visit, void *context, bool *complete) {
  uint16_t mainFlags;
  if (complete) *complete = false;
  if (!archiveData || !readArchiveStart(&mainFlags)) return 0;
  int32_t visited = 0;
  bool stopped = false;
  while (readBlock()) {
    ArchiveMember m{head.type, head.flags, head.packSize, head.unpSize, head.fileCrc, head.unpVer, head.method, headName};
    visited++;
    if (visit(m, context)) {
      stopped = true;
      break;
    }
    readPos = nextBlock;
  }
  if (complete) *complete = stopped || scanComplete;
  return visited;
}
