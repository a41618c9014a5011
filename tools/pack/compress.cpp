// The RAR 2.0 compressor. The stream it writes is decoded by a reader that keeps, from member to
// member of a solid archive, the window, the four last distances, the last length, the code
// lengths of the last tables and the audio predictor; this side tracks the same state exactly.
#include "tools/pack/compress.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "archive/rar20.h"

using namespace rar20;

namespace pack {
namespace {

constexpr uint32_t MAX_DISTANCE = WINDOW_SIZE - 512;  // well inside what the window still holds
constexpr int HASH_BITS = 17;
constexpr size_t BLOCK_TOKENS = 1 << 15;  // tokens per block before the tables are revised
constexpr uint32_t AUDIO_BLOCK = 1 << 16;  // bytes per multimedia block
constexpr int NICE_LENGTH = 160;

// ---- bits, most significant first ----

struct BitWriter {
  std::vector<uint8_t> out;
  uint64_t acc = 0;
  int n = 0;
  void put(uint32_t value, int bits) {
    if (!bits) return;
    acc = (acc << bits) | (value & ((1u << bits) - 1));
    n += bits;
    while (n >= 8) {
      n -= 8;
      out.push_back(uint8_t(acc >> n));
    }
  }
  void finish() {
    if (n) out.push_back(uint8_t(acc << (8 - n)));
    n = 0;
  }
  uint64_t bits() const { return uint64_t(out.size()) * 8 + uint64_t(n); }
};

// ---- Huffman code lengths (at most 15 bits) and canonical codes ----

void buildLengths(const uint32_t *freq, int count, uint8_t *lengths) {
  std::fill(lengths, lengths + count, uint8_t(0));
  std::vector<uint64_t> f(freq, freq + count);
  std::vector<int> symbols;
  for (int i = 0; i < count; i++)
    if (f[i]) symbols.push_back(i);
  if (symbols.empty()) return;
  if (symbols.size() == 1) {
    lengths[symbols[0]] = 1;
    return;
  }
  for (;;) {
    std::sort(symbols.begin(), symbols.end(), [&](int a, int b) { return f[a] != f[b] ? f[a] < f[b] : a < b; });
    size_t m = symbols.size();
    std::vector<uint64_t> weight(2 * m - 1);
    std::vector<size_t> parent(2 * m - 1);
    for (size_t k = 0; k < m; k++) weight[k] = f[symbols[k]];
    size_t leaf = 0, inner = m;
    auto pick = [&](size_t made) {
      if (leaf < m && (inner >= made || weight[leaf] <= weight[inner])) return leaf++;
      return inner++;
    };
    for (size_t made = m; made < 2 * m - 1; made++) {
      size_t a = pick(made), b = pick(made);
      weight[made] = weight[a] + weight[b];
      parent[a] = parent[b] = made;
    }
    std::vector<int> depth(2 * m - 1, 0);
    int longest = 0;
    for (size_t node = 2 * m - 1; node-- > 0;) {
      if (node != 2 * m - 2) depth[node] = depth[parent[node]] + 1;
      if (node < m) longest = std::max(longest, depth[node]);
    }
    if (longest <= MAX_CODE_LENGTH) {
      for (size_t k = 0; k < m; k++) lengths[symbols[k]] = uint8_t(depth[k]);
      return;
    }
    for (int s : symbols) f[s] = (f[s] + 1) / 2;
  }
}

// Codes in the reader's order: by length, then by symbol.
void makeCodes(const uint8_t *lengths, int count, uint16_t *codes) {
  uint32_t lengthCount[16] = {};
  for (int i = 0; i < count; i++) lengthCount[lengths[i]]++;
  lengthCount[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int len = 1; len < 16; len++) next[len] = code = (code + lengthCount[len - 1]) << 1;
  for (int i = 0; i < count; i++)
    if (lengths[i]) codes[i] = uint16_t(next[lengths[i]]++);
}

// ---- symbol classes ----

constexpr std::array<uint8_t, 256> makeLengthSlots() {
  std::array<uint8_t, 256> slots{};
  int k = 0;
  for (int v = 0; v < 256; v++) {
    while (k + 1 < RC && LENGTH_BASE[k + 1] <= v) k++;
    slots[size_t(v)] = uint8_t(k);
  }
  return slots;
}
constexpr std::array<uint8_t, 256> LENGTH_SLOT = makeLengthSlots();

int distSlot(uint32_t distance) {
  uint32_t v = distance - 1;
  if (v < 4) return int(v);
  if (v >= 262144) return 36 + int((v - 262144) >> 16);
  int b = 31 - __builtin_clz(v);
  return 2 * b + int((v >> (b - 1)) & 1);
}

int shortSlot(uint32_t distance) {
  int k = 0;
  while (k + 1 < 8 && SHORT_BASE[k + 1] <= distance - 1) k++;
  return k;
}

// One coded step of the LZ mode: a main symbol and what follows it.
struct Token {
  uint16_t sym;
  uint8_t second;  // distance symbol (270..297) or repeat-length symbol (257..260)
  uint8_t bits1, bits2;
  uint32_t extra1, extra2;
};

// ---- the state that the reader carries from member to member ----

struct Model {
  bool audio = false;
  int channels = 1, curChannel = 0, channelDelta = 0;
  AudioChannel aud[MAX_CHANNELS] = {};
  uint32_t oldDist[4] = {}, oldDistPtr = 0, lastDist = 0, lastLength = 0;
  uint8_t oldTable[OLD_TABLE] = {};  // the code lengths of the current tables, as the reader keeps them
  uint16_t codes[OLD_TABLE] = {};
  bool tablesSent = false;
  bool firstBlock = true;  // the member's stream starts with its tables, without a table change

  const uint8_t *lengthsOf(int table) const { return oldTable + table; }
};

// Bits of a table set: the mode bits, the pre-code and the delta-coded lengths.
void writeTables(Model &m, BitWriter &w, const uint8_t *lengths, int size, bool audio, int channels) {
  bool keep = m.tablesSent && m.audio == audio && (!audio || m.channels == channels);
  uint8_t old[OLD_TABLE] = {};
  if (keep) std::memcpy(old, m.oldTable, sizeof old);
  w.put(audio, 1);
  w.put(keep, 1);
  if (audio) w.put(uint32_t(channels - 1), 2);

  struct Pre {
    uint8_t sym, bits;
    uint8_t extra;
  };
  std::vector<Pre> pre;
  for (int i = 0; i < size;) {
    if (lengths[i] == 0) {
      int run = 1;
      while (i + run < size && lengths[i + run] == 0) run++;
      if (run >= 3) {
        int n = std::min(run, 138);
        if (n >= 11)
          pre.push_back({18, 7, uint8_t(n - 11)});
        else
          pre.push_back({17, 3, uint8_t(n - 3)});
        i += n;
        continue;
      }
    }
    pre.push_back({uint8_t((lengths[i] - old[i]) & 15), 0, 0});
    int run = 0;
    while (i + 1 + run < size && lengths[i + 1 + run] == lengths[i] && run < 6) run++;
    i++;
    if (run >= 3 && lengths[i - 1] != 0) {
      pre.push_back({16, 2, uint8_t(run - 3)});
      i += run;
    }
  }
  uint32_t freq[BC] = {};
  for (const Pre &p : pre) freq[p.sym]++;
  uint8_t preLengths[BC];
  uint16_t preCodes[BC];
  buildLengths(freq, BC, preLengths);
  makeCodes(preLengths, BC, preCodes);
  for (uint8_t l : preLengths) w.put(l, 4);
  for (const Pre &p : pre) {
    w.put(preCodes[p.sym], preLengths[p.sym]);
    w.put(p.extra, p.bits);
  }

  std::memset(m.oldTable, 0, sizeof m.oldTable);
  std::memcpy(m.oldTable, lengths, size_t(size));
  m.audio = audio;
  if (audio) {
    m.channels = channels;
    if (m.curChannel >= channels) m.curChannel = 0;
    for (int c = 0; c < channels; c++) makeCodes(m.oldTable + c * MC, MC, m.codes + c * MC);
  } else {
    makeCodes(m.oldTable, NC, m.codes);
    makeCodes(m.oldTable + NC, DC, m.codes + NC);
    makeCodes(m.oldTable + NC + DC, RC, m.codes + NC + DC);
  }
  m.tablesSent = true;
}

uint64_t tablesCost(const Model &m, const uint8_t *lengths, int size, bool audio, int channels) {
  Model scratch = m;
  BitWriter w;
  writeTables(scratch, w, lengths, size, audio, channels);
  return w.bits();
}

// The symbol that makes the reader take new tables, coded with the current ones.
void writeTableChange(const Model &m, BitWriter &w) {
  int index = m.audio ? m.curChannel * MC + AUDIO_NEW_TABLES : SYM_NEW_TABLES;
  w.put(m.codes[index], m.oldTable[index]);
}
uint32_t tableChangeCost(const Model &m) {
  return m.audio ? m.oldTable[m.curChannel * MC + AUDIO_NEW_TABLES] : m.oldTable[SYM_NEW_TABLES];
}

// Sends new tables for a block whose symbol counts are freq, unless the current ones (which
// code every symbol the block uses) come out cheaper.
void reviseTables(Model &m, BitWriter &w, const uint32_t *freq, const uint8_t *lengths, int size, bool audio,
                  int channels) {
  uint64_t newCost = tablesCost(m, lengths, size, audio, channels);
  for (int i = 0; i < size; i++) newCost += uint64_t(freq[i]) * lengths[i];
  bool canKeep = !m.firstBlock && m.tablesSent && m.audio == audio && (!audio || m.channels == channels);
  uint64_t oldCost = 0;
  for (int i = 0; canKeep && i < size; i++) {
    if (freq[i] && !m.oldTable[i]) canKeep = false;
    oldCost += uint64_t(freq[i]) * m.oldTable[i];
  }
  if (canKeep && oldCost <= newCost + tableChangeCost(m)) return;
  if (!m.firstBlock) writeTableChange(m, w);
  writeTables(m, w, lengths, size, audio, channels);
}

}  // namespace

// ---- the compressor ----

struct Compressor::State {
  CompressOptions options;
  Model model;
  std::vector<uint8_t> hist;  // every byte the reader's window has received since the chain began
  std::vector<uint32_t> head, prev;  // hash chains: position + 1, 0 for none
  std::vector<uint32_t> head2;       // last position + 1 of each two-byte value
  size_t inserted = 0;
  std::vector<Token> tokens;
  uint8_t cost[OLD_TABLE];  // bits of each LZ symbol for the parser's choices
  uint32_t literalCost = 8;

  explicit State(const CompressOptions &o) : options(o) { reset(); }

  void reset() {
    model = Model{};
    hist.clear();
    head.assign(size_t(1) << HASH_BITS, 0);
    prev.assign(WINDOW_SIZE, 0);
    head2.assign(65536, 0);
    inserted = 0;
    setCosts(nullptr);
  }

  // Costs from the last LZ tables, or plain guesses before there are any.
  void setCosts(const uint8_t *lengths) {
    for (int i = 0; i < LZ_TABLE; i++) {
      uint8_t guess = i < 256 ? 8 : i < NC ? 7 : i < NC + DC ? 5 : 4;
      cost[i] = lengths ? (lengths[i] ? lengths[i] : 15) : guess;
    }
    uint64_t sum = 0;
    for (int i = 0; i < 256; i++) sum += cost[i];
    literalCost = uint32_t((sum + 128) / 256);
    if (lengths) {
      // Weight the literal cost by how often literals of each cost would occur: short codes are
      // the frequent ones.
      double weighted = 0, total = 0;
      for (int i = 0; i < 256; i++) {
        double p = lengths[i] ? 1.0 / double(1u << lengths[i]) : 0;
        weighted += p * cost[i], total += p;
      }
      if (total > 0) literalCost = uint32_t(weighted / total + 0.5);
    }
  }

  uint32_t hash3(size_t p) const {
    uint32_t v = uint32_t(hist[p]) << 16 | uint32_t(hist[p + 1]) << 8 | hist[p + 2];
    return (v * 2654435761u) >> (32 - HASH_BITS);
  }

  void insertUpTo(size_t limit) {
    for (; inserted < limit && inserted + 3 <= hist.size(); inserted++) {
      uint32_t h = hash3(inserted);
      prev[inserted & WINDOW_MASK] = head[h];
      head[h] = uint32_t(inserted + 1);
      head2[uint32_t(hist[inserted]) << 8 | hist[inserted + 1]] = uint32_t(inserted + 1);
    }
  }

  uint32_t matchLength(size_t a, size_t b, uint32_t limit) const {
    const uint8_t *p = hist.data() + a, *q = hist.data() + b;
    uint32_t n = 0;
    while (n + 8 <= limit) {
      uint64_t x, y;
      std::memcpy(&x, p + n, 8);
      std::memcpy(&y, q + n, 8);
      if (x != y) return n + uint32_t(__builtin_ctzll(x ^ y) >> 3);
      n += 8;
    }
    while (n < limit && p[n] == q[n]) n++;
    return n;
  }

  struct Choice {
    int32_t gain = 0;  // bits saved against literals
    uint32_t length = 0, distance = 0;
    int kind = 0;  // 0 literal, 1 match, 2 old distance (index in slot), 3 last match, 4 short
    int slot = 0;
  };

  int32_t gainOf(uint32_t length, uint32_t bits) const { return int32_t(length * literalCost) - int32_t(bits); }

  uint32_t matchBits(uint32_t length, uint32_t distance) const {
    int k = LENGTH_SLOT[length - 3 - farBonus(distance)], d = distSlot(distance);
    return cost[SYM_MATCH + k] + LENGTH_BITS[k] + cost[NC + d] + DIST_BITS[d];
  }
  uint32_t oldDistBits(int index, uint32_t length, uint32_t distance) const {
    int r = LENGTH_SLOT[length - 2 - oldDistBonus(distance)];
    return cost[SYM_OLD_DIST + index] + cost[NC + DC + r] + LENGTH_BITS[r];
  }

  // The best way to code the bytes at pos, given the last distances in m.
  Choice evaluate(size_t pos, size_t end, size_t chainStart) {
    insertUpTo(pos);
    Choice best;
    uint32_t limit = uint32_t(std::min<size_t>(end - pos, 255 + 2));
    if (limit < 2) return best;
    const Model &m = model;
    auto consider = [&](const Choice &c) {
      if (c.gain > best.gain) best = c;
    };
    size_t reach = pos - chainStart;
    if (m.lastLength >= 2 && m.lastDist && m.lastDist <= reach && m.lastLength <= limit &&
        matchLength(pos - m.lastDist, pos, m.lastLength) == m.lastLength)
      consider({gainOf(m.lastLength, cost[SYM_REPEAT_LAST]), m.lastLength, m.lastDist, 3, 0});
    for (int k = 0; k < 4; k++) {
      uint32_t d = m.oldDist[(m.oldDistPtr - 1 - k) & 3];
      if (!d || d > reach) continue;
      int bonus = oldDistBonus(d);
      uint32_t len = matchLength(pos - d, pos, std::min<uint32_t>(limit, 257 + bonus));
      if (len >= uint32_t(2 + bonus)) consider({gainOf(len, oldDistBits(k, len, d)), len, d, 2, k});
    }
    uint32_t p2 = head2[uint32_t(hist[pos]) << 8 | hist[pos + 1]];
    if (p2 && pos - (p2 - 1) <= 256) {
      uint32_t d = uint32_t(pos - (p2 - 1));
      int k = shortSlot(d);
      consider({gainOf(2, cost[SYM_SHORT_DIST + k] + SHORT_BITS[k]), 2, d, 4, k});
    }
    if (limit >= 3 && pos + 3 <= hist.size()) {
      uint32_t bestLen = 2, bestDist = 0;
      uint32_t cand = head[hash3(pos)];
      for (int depth = options.chainDepth; cand && depth > 0; depth--) {
        size_t c = cand - 1;
        size_t d = pos - c;
        if (d > MAX_DISTANCE || d > reach) break;
        if (hist[c + bestLen] == hist[pos + bestLen]) {
          uint32_t len = matchLength(c, pos, limit);
          if (len > bestLen) {
            bestLen = len, bestDist = uint32_t(d);
            if (len >= uint32_t(std::min(NICE_LENGTH, int(limit)))) break;
          }
        }
        uint32_t next = prev[c & WINDOW_MASK];
        if (next >= cand) break;
        cand = next;
      }
      if (bestDist) {
        uint32_t len = std::min<uint32_t>(bestLen, 258 + farBonus(bestDist));
        if (len >= uint32_t(3 + farBonus(bestDist)))
          consider({gainOf(len, matchBits(len, bestDist)), len, bestDist, 1, 0});
      }
    }
    return best;
  }

  void pushMatch(const Choice &c) {
    Token t{};
    switch (c.kind) {
      case 1: {
        int k = LENGTH_SLOT[c.length - 3 - farBonus(c.distance)], d = distSlot(c.distance);
        t = {uint16_t(SYM_MATCH + k), uint8_t(d), LENGTH_BITS[k], DIST_BITS[d],
             c.length - 3 - farBonus(c.distance) - LENGTH_BASE[k], c.distance - 1 - DIST_BASE[d]};
        break;
      }
      case 2: {
        uint32_t v = c.length - 2 - oldDistBonus(c.distance);
        int r = LENGTH_SLOT[v];
        t = {uint16_t(SYM_OLD_DIST + c.slot), uint8_t(r), LENGTH_BITS[r], 0, v - LENGTH_BASE[r], 0};
        break;
      }
      case 3:
        t = {uint16_t(SYM_REPEAT_LAST), 0, 0, 0, 0, 0};
        break;
      default:
        t = {uint16_t(SYM_SHORT_DIST + c.slot), 0, SHORT_BITS[c.slot], 0, c.distance - 1 - SHORT_BASE[c.slot], 0};
        break;
    }
    tokens.push_back(t);
    Model &m = model;
    m.oldDist[m.oldDistPtr++ & 3] = c.distance;
    m.lastDist = c.distance;
    m.lastLength = c.length;
  }

  void flushLzBlock(BitWriter &w) {
    if (tokens.empty()) return;
    uint32_t freq[LZ_TABLE] = {};
    for (const Token &t : tokens) {
      freq[t.sym]++;
      if (t.sym >= SYM_MATCH) freq[NC + t.second]++;
      if (t.sym >= SYM_OLD_DIST && t.sym < SYM_SHORT_DIST) freq[NC + DC + t.second]++;
    }
    uint32_t withChange[LZ_TABLE];
    std::memcpy(withChange, freq, sizeof freq);
    withChange[SYM_NEW_TABLES]++;  // every table set can announce the next one
    uint8_t lengths[LZ_TABLE];
    buildLengths(withChange, NC, lengths);
    buildLengths(withChange + NC, DC, lengths + NC);
    buildLengths(withChange + NC + DC, RC, lengths + NC + DC);
    reviseTables(model, w, freq, lengths, LZ_TABLE, false, 1);
    model.firstBlock = false;
    const uint8_t *len = model.oldTable;
    const uint16_t *code = model.codes;
    for (const Token &t : tokens) {
      w.put(code[t.sym], len[t.sym]);
      if (t.sym >= SYM_MATCH) {
        w.put(t.extra1, t.bits1);
        w.put(code[NC + t.second], len[NC + t.second]);
        w.put(t.extra2, t.bits2);
      } else if (t.sym >= SYM_OLD_DIST && t.sym < SYM_SHORT_DIST) {
        w.put(code[NC + DC + t.second], len[NC + DC + t.second]);
        w.put(t.extra1, t.bits1);
      } else if (t.sym >= SYM_SHORT_DIST) {
        w.put(t.extra1, t.bits1);
      }
    }
    tokens.clear();
    setCosts(model.oldTable);
  }

  // LZ mode over hist[begin, end), with lazy evaluation: a match is put off by one byte when the
  // next position codes better.
  void compressLz(BitWriter &w, size_t begin, size_t end) {
    Choice ahead;
    bool haveAhead = false;
    for (size_t pos = begin; pos < end;) {
      Choice here = haveAhead ? ahead : evaluate(pos, end, 0);
      haveAhead = false;
      if (here.kind != 0 && here.length < uint32_t(NICE_LENGTH) && pos + 1 < end) {
        ahead = evaluate(pos + 1, end, 0);
        if (ahead.gain > here.gain) {
          here = Choice{};
          haveAhead = true;
        }
      }
      if (here.kind == 0) {
        tokens.push_back({hist[pos], 0, 0, 0, 0, 0});
        pos++;
      } else {
        pushMatch(here);
        pos += here.length;
      }
      if (tokens.size() >= BLOCK_TOKENS) flushLzBlock(w);
    }
    flushLzBlock(w);
  }

  // ---- multimedia mode ----

  // Bits the multimedia mode would take with the given channel count, from the entropy of the
  // predictor's deltas per block and channel plus a rough table cost.
  double audioEstimate(const uint8_t *data, uint32_t size, int channels) const {
    Model m = model;
    int ch = m.curChannel < channels ? m.curChannel : 0;
    double bits = 0;
    for (uint32_t start = 0; start < size; start += AUDIO_BLOCK) {
      uint32_t end = std::min(size, start + AUDIO_BLOCK);
      uint32_t freq[MAX_CHANNELS][256] = {};
      for (uint32_t i = start; i < end; i++) {
        int delta = (audioPredict(m.aud[ch], m.channelDelta) - data[i]) & 0xFF;
        audioDecode(m.aud[ch], m.channelDelta, delta);
        freq[ch][delta]++;
        if (++ch == channels) ch = 0;
      }
      for (int c = 0; c < channels; c++) {
        uint64_t total = 0;
        for (uint32_t f : freq[c]) total += f;
        for (uint32_t f : freq[c])
          if (f) bits -= double(f) * std::log2(double(f) / double(total));
        bits += 400;  // a table set per channel
      }
    }
    return bits;
  }

  void compressAudio(BitWriter &w, const uint8_t *data, uint32_t size, int channels) {
    Model &m = model;
    std::vector<uint8_t> deltas;
    std::vector<uint8_t> channelOf;
    for (uint32_t start = 0; start < size; start += AUDIO_BLOCK) {
      uint32_t end = std::min(size, start + AUDIO_BLOCK);
      // A table change keeps the current channel when it is below the new count.
      AudioChannel aud[MAX_CHANNELS];
      std::memcpy(aud, m.aud, sizeof aud);
      int delta0 = m.channelDelta;
      int ch = m.curChannel < channels ? m.curChannel : 0;
      uint32_t freq[OLD_TABLE] = {};
      deltas.clear();
      channelOf.clear();
      for (uint32_t i = start; i < end; i++) {
        int delta = (audioPredict(aud[ch], delta0) - data[i]) & 0xFF;
        audioDecode(aud[ch], delta0, delta);
        deltas.push_back(uint8_t(delta));
        channelOf.push_back(uint8_t(ch));
        freq[ch * MC + delta]++;
        if (++ch == channels) ch = 0;
      }
      uint32_t withChange[OLD_TABLE];
      std::memcpy(withChange, freq, sizeof freq);
      uint8_t lengths[OLD_TABLE] = {};
      for (int c = 0; c < channels; c++) {
        withChange[c * MC + AUDIO_NEW_TABLES]++;
        buildLengths(withChange + c * MC, MC, lengths + c * MC);
      }
      reviseTables(m, w, freq, lengths, MC * channels, true, channels);
      m.firstBlock = false;
      for (size_t i = 0; i < deltas.size(); i++) {
        int index = channelOf[i] * MC + deltas[i];
        w.put(m.codes[index], m.oldTable[index]);
      }
      std::memcpy(m.aud, aud, sizeof aud);
      m.channelDelta = delta0;
      m.curChannel = ch;
    }
  }
};

Compressor::Compressor(const CompressOptions &options) : state(std::make_unique<State>(options)) {}
Compressor::~Compressor() = default;

CompressResult Compressor::compress(const uint8_t *data, uint32_t size, bool solid) {
  State &s = *state;
  if (!solid) s.reset();
  s.model.firstBlock = !solid;
  size_t begin = s.hist.size();
  s.hist.insert(s.hist.end(), data, data + size);

  CompressResult result;
  // The channel count from the predictor's statistics over the member's start.
  constexpr uint32_t AUDIO_SAMPLE = 1 << 20;
  uint32_t sample = std::min(size, AUDIO_SAMPLE);
  int channels = 0;
  double estimate = 0;
  if (s.options.audio != AudioMode::Off) {
    for (int c = 1; c <= MAX_CHANNELS; c++) {
      double e = s.audioEstimate(data, sample, c);
      if (!channels || e < estimate) estimate = e, channels = c;
    }
    estimate *= double(size) / double(std::max(sample, 1u)) / 8;
  }
  Model start = s.model;
  BitWriter lz;
  if (s.options.audio != AudioMode::On) {
    s.compressLz(lz, begin, s.hist.size());
    lz.finish();
  }
  if (channels && (s.options.audio == AudioMode::On || estimate < 1.1 * double(lz.out.size()))) {
    Model afterLz = s.model;
    s.model = start;
    BitWriter audio;
    s.compressAudio(audio, data, size, channels);
    audio.finish();
    if (s.options.audio == AudioMode::On || audio.out.size() < lz.out.size()) {
      s.insertUpTo(s.hist.size());
      result.packed = std::move(audio.out);
      result.audioChannels = channels;
      return result;
    }
    s.model = afterLz;
  }
  result.packed = std::move(lz.out);
  return result;
}

}  // namespace pack
