#pragma once
// Huffman coding of 32-bit patterns: statistics (`HuffmanStat`) feed a code (`HuffmanTree`)
// kept as multi-level decode tables of at most 8 bits per level and saved as a "THUFF" block;
// `BitStream` writes codes and raw bit groups, `BitSource` reads them back. Bits are packed
// lowest bit first: the first bit of a stream is bit 0 of its first byte, and the branch taken
// at depth k of the tree is bit k of a code (0 = left).
//
// Codes are canonical for a given set of counts: the heap's tie rules and the rebuild in `make`
// fix which pattern gets which code, so equal statistics always give equal tables.

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_avl.h"
#include "kernel/ace/ace_dyn.h"
#include "kernel/ace/ace_owned_array.h"

class AceFile;
class AceReporter;

// One node of a code tree; a leaf exactly when `right` is null.
struct HuffmanItem {
  uint32_t pattern = 0;  // a leaf's pattern; 0 in an inner node
  int32_t height = 0;    // 0 for a leaf, else 1 + the larger height of the children
  HuffmanItem* left = nullptr;
  HuffmanItem* right = nullptr;
  int64_t count = 0;  // a leaf's occurrences; an inner node's sum

  bool is_leaf() const { return right == nullptr; }
  // A new inner item with this item as left and `other` as right child.
  HuffmanItem* merge(HuffmanItem* other);
  // Adds the leaves below this item per depth into `per_depth` (32 slots; deeper leaves are
  // not counted) and deletes every inner item on the way, this one included when inner.
  void count_leaves(int depth, int* per_depth);
  // The number of table entries the subtree needs when it starts at `depth` of a table of
  // `width` bits.
  int64_t measure(int depth, int width) const;
};

// By count: 1, -1 or 0.
[[nodiscard]] int cmp_items(HuffmanItem* a, HuffmanItem* b);

class HuffmanStat {
 public:
  HuffmanStat() = default;
  ~HuffmanStat();
  HuffmanStat(const HuffmanStat&) = delete;
  HuffmanStat& operator=(const HuffmanStat&) = delete;

  // Adds n occurrences of `pattern`; n <= 0 is ignored. Always 0.
  int insert(int pattern, long long n);
  // The number of distinct patterns, -1 when the map's walk fails.
  [[nodiscard]] int stat();
  // Moves every item into `heap` in ascending (signed) key order and empties the map; the sum
  // of the counts, each taken as a 32-bit number.
  int collect(DynHeap<HuffmanItem*>* heap);
  // Deletes every item and empties the map.
  void clean();

  int64_t total = 0;  // every count ever added; kept by collect and clean
  // Keyed by the pattern as a signed 32-bit number; the cursor caches the last entry.
  AVLMap<HuffmanItem*> map{nullptr};
};

// Throws: save, and read of a cut block, pass on AceException from the file; the rest fails by
// value.
class HuffmanTree {
 public:
  // Entry lengths at or above this flag link to a sub-table of (length & 0x7F) bits.
  static constexpr uint8_t kLink = 0x80;
  static constexpr int kMaxCodeLength = 31;

  HuffmanTree() = default;
  ~HuffmanTree();
  HuffmanTree(const HuffmanTree&) = delete;
  HuffmanTree& operator=(const HuffmanTree&) = delete;

  // Builds the code from `stat` and empties it; the total bits, or -1 when a code would be
  // longer than 31 bits (the tree then has no tables).
  [[nodiscard]] int64_t make(HuffmanStat* stat);
  // The "THUFF" block. `read` replaces the tree and checks the tables' structure, so a corrupt
  // block gives -1 (or throws when cut short) with the tree empty, never a tree that decodes
  // out of its tables.
  [[nodiscard]] int save(AceFile* file) const;
  [[nodiscard]] int read(AceFile* file);
  // Builds the encode arrays once; -1 when the tables hold another number of patterns than
  // `num_codes`.
  [[nodiscard]] int prepare();
  // The full code length of `pattern`, -1 when it has none.
  [[nodiscard]] int length(unsigned int pattern);
  // The code length with the code bits through `code`; -1 (code untouched) without a code.
  [[nodiscard]] int search(unsigned int pattern, unsigned int* code);
  // The pattern whose code starts at bit 0 of `bytes`, read without a bit reader.
  unsigned int first(const char* bytes) const;
  // fn(pattern, code, length, user) for every code in table order; the results are ignored.
  int action(int (*fn)(unsigned int pattern, unsigned int code, int length, void* user),
             void* user) const;
  // The two summary lines "CODES: ..." and "TREE: ...".
  void print(AceReporter* reporter) const;
  // One line per code in table order: "%3d. PATTERN %08x <=> HUFFMAN %s\n", the code as one
  // character per bit from bit 0, "X" for 1 and "0" for 0.
  void write(AceReporter* reporter) const;

  int32_t root_bits = 0;   // R, the smaller of the tree height and 8
  int32_t mask = 0;        // 2^R - 1
  int32_t table_size = 0;  // entries in use, root table and every sub-table
  // Owned, or borrowed from the mapped or buffer-backed container they were read from.
  AceOwnedArray<uint8_t> lengths;
  AceOwnedArray<uint32_t> values;
  int32_t coded = 0;  // occurrences coded when made (32-bit sum, as stored)
  int64_t total_bits = 0;
  int32_t num_codes = 0;
  // Encode arrays: patterns ascending (unsigned) with their code bits and full lengths.
  std::unique_ptr<uint32_t[]> sorted;
  std::unique_ptr<uint32_t[]> code_bits;
  std::unique_ptr<uint8_t[]> code_lengths;
  // 1 when the tables belong to the container they were read from.
  int mapped() const { return lengths.borrowed() || values.borrowed() ? 1 : 0; }

 private:
  // Lays out the tables below `item`, deleting every item once placed.
  void enter(HuffmanItem* item, int start, int width, uint32_t bits, int depth);
  // Walks the tables in table order: f(pattern, code, full length) per leaf at its first
  // entry. Stops and returns false when f does.
  template <class F>
  bool walk(int start, int width, int level, uint32_t prefix, F&& f) const;
  [[nodiscard]] int find(unsigned int pattern);
  void free_tables();
};

// Bit writer over a caller's buffer. Set up with bits and count 0 and `current` and `start` at
// the output; runs in segments closed by `end` or `rev`.
struct BitStream {
  uint32_t bits = 0;  // pending bits, the oldest lowest
  int32_t count = 0;  // pending bits, 0..31 between calls
  unsigned char* current = nullptr;
  unsigned char* start = nullptr;

  // Continues a stream with `count` pending `bits`; 0.
  int set(unsigned int bits, int count);
  // Appends the n lowest bits of `value` (0 to 32; `value` has no bits at or above n); n.
  int put(unsigned int value, int n) {
    uint64_t acc = bits | (static_cast<uint64_t>(value) << count);
    int total = count + n;
    if (total >= 32) {
      store32(static_cast<uint32_t>(acc));
      acc >>= 32;
      total -= 32;
    }
    bits = static_cast<uint32_t>(acc);
    count = total;
    return n;
  }
  // Appends the code of `pattern`; its length, or -1 with nothing written when it has none.
  [[nodiscard]] int put(HuffmanTree* tree, unsigned int pattern);
  // Writes the pending bits as whole bytes (zero bits above them), starts a new segment there;
  // the bytes written since the previous start.
  int end();
  // As `end`, then reverses the segment's bytes in place; read it with a backwards source
  // placed at its upper end.
  int rev();

 private:
  void store32(uint32_t v) {
    current[0] = static_cast<unsigned char>(v);
    current[1] = static_cast<unsigned char>(v >> 8);
    current[2] = static_cast<unsigned char>(v >> 16);
    current[3] = static_cast<unsigned char>(v >> 24);
    current += 4;
  }
};

// Bit reader. Set up all zero with `current` and `start` at the coded bytes (for a reversed
// segment: `backwards` set, both at its upper end). The decoder looks up to one byte beyond the
// last bit of a code; with `limit` set (the end of the data going up, its first byte going
// down) bytes past it are never touched and read as zero, so the end of a mapping or buffer
// is safe. A null `limit` trusts the caller to keep one more byte readable.
struct BitSource {
  uint32_t bits = 0;  // buffered bits, the next one lowest
  int16_t count = 0;  // buffered bits
  int16_t backwards = 0;
  const unsigned char* current = nullptr;
  const unsigned char* start = nullptr;
  const unsigned char* limit = nullptr;
  int32_t beyond = 0;  // zero bytes supplied past `limit`

  // Sets up a reader over [data, data + size): forwards from `data`, or backwards from its
  // upper end, bounded by the data either way.
  void open(const void* data, int64_t size, bool reversed = false);

  // The next n bits (1 to 32) as the lowest bits of the result.
  unsigned int get(int n) {
    uint64_t acc = bits;
    int c = count;
    while (c < n) {
      acc |= static_cast<uint64_t>(take()) << c;
      c += 8;
    }
    unsigned int result =
        n >= 32 ? static_cast<uint32_t>(acc) : static_cast<uint32_t>(acc) & ((1u << n) - 1);
    acc >>= n;
    bits = static_cast<uint32_t>(acc);
    count = static_cast<int16_t>(c - n);
    return result;
  }
  // Decodes the next code; its pattern.
  unsigned int get(const HuffmanTree* tree) {
    const uint8_t* lengths = tree->lengths;
    if (!lengths) return 0;  // a tree never made or read has no codes
    const uint32_t* values = tree->values;
    if (count <= 7) {
      bits |= take() << count;
      count = static_cast<int16_t>(count + 8);
    }
    uint32_t e = bits & static_cast<uint32_t>(tree->mask);
    while (lengths[e] & HuffmanTree::kLink) {
      uint32_t width = lengths[e] & 0x7Fu;
      bits = (bits >> 8) | (take() << (count - 8));
      e = values[e] + (bits & ((1u << width) - 1));
    }
    bits >>= lengths[e];
    count = static_cast<int16_t>(count - lengths[e]);
    return values[e];
  }
  // A random pattern from the C library's `rand`; each comes with probability 2^-length.
  unsigned int rnd(HuffmanTree* tree);
  // Bytes consumed since the start (whole buffered bytes not counted); empties the buffer and
  // clears the start.
  int end();
  // True once a code took bits from past the data's end (the zero bytes supplied there).
  bool overrun() const { return beyond * 8 > count; }

 private:
  uint32_t take() {
    if (!backwards) {
      if (limit && current >= limit) return ++beyond, 0u;
      return *current++;
    }
    if (limit && current <= limit) return ++beyond, 0u;
    return *--current;
  }
};
