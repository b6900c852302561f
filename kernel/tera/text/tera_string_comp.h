#pragma once
// Order-1 Huffman model of byte strings for compressed string heaps: each byte is coded with
// the code of its context (the byte before it, 32 for the first byte) after the code of the
// string's length. `StringStats` counts strings, `StringComp` codes, decodes, draws random
// strings and is saved as the "COMP" block.

#include <cstdint>

#include "kernel/ace/ace_huffman.h"

class AceAttach;
class AceFile;
class AceReporter;
class StringComp;

// Nothing throws but allocation; failures come back by value.
class StringStats {
 public:
  explicit StringStats(int contexts);
  ~StringStats();
  StringStats(const StringStats&) = delete;
  StringStats& operator=(const StringStats&) = delete;

  // Counts one string; the room it takes in a four-byte-aligned heap (0 for null).
  int insert(const char* string);
  // A new model from the counts (the caller deletes it); null when it cannot be built.
  [[nodiscard]] StringComp* make(AceReporter* reporter);

  HuffmanStat* tokenStat = nullptr;  // numContexts entries
  HuffmanStat lengthStat;
  int32_t numContexts = 0;
};

// Nothing throws but allocation; failures come back by value (`read` after an error line).
class StringComp {
 public:
  // Contexts are bytes: a saved model never has more.
  static constexpr int kMaxContexts = 256;
  static constexpr int kFirstContext = 32;

  StringComp() = default;
  ~StringComp() { clean(); }
  StringComp(const StringComp&) = delete;
  StringComp& operator=(const StringComp&) = delete;

  // Builds the trees (emptying the statistics); totalBits, -1 on failure.
  [[nodiscard]] int64_t make(HuffmanStat* length_stat, int contexts, HuffmanStat* token_stats,
                             AceReporter* reporter);

  // One string as one byte-aligned unit; the bytes written, -1 when it cannot be coded.
  [[nodiscard]] int code(const char* string, int length, char* out);
  // Appends one string to a running stream; 0, or -1 when it cannot be coded.
  [[nodiscard]] int code(const char* string, int length, BitStream* stream);
  // n strings (null entries allowed) as one unit; the bytes written, -1 on failure.
  [[nodiscard]] int code(int n, const char* const* strings, char* out);

  // One string into `buffer`, or a new string of `arena` when `buffer` is null; null for a
  // null entry or a failure. `used` gets the bytes the unit took.
  [[nodiscard]] char* decode(const char* in, char* buffer, AceAttach* arena, int* used = nullptr);
  // The n strings of a block into arena strings; the bytes the block took, -1 on failure.
  [[nodiscard]] int decode(const char* in, int n, char** strings, AceAttach* arena);
  // The next string of a running source; its length (-1 for a null entry or a failure).
  [[nodiscard]] int decode(BitSource* source, char** string, AceAttach* arena);
  // Reads past the next string; its length, -1 for a null entry, -2 for a broken stream (a
  // byte without a code, a length above `longest`, or bits past the source's end).
  [[nodiscard]] int skip(BitSource* source);
  // The length coded at `in`, or next in `source`.
  int length(const char* in);
  int length(BitSource* source);

  // A random string that follows the model, never empty; into `buffer` (its length) or a new
  // arena string. `buffer` must hold the longest counted length and its NUL.
  int random(char* buffer);
  char* random(AceAttach* arena);

  int print(AceReporter* reporter);
  int clean();

  // The "COMP" block; `read` checks every tree it takes over, -1 after an error line (the
  // model is then empty, as after construction).
  [[nodiscard]] int save(AceFile* file) const;
  [[nodiscard]] int read(AceFile* file);

  HuffmanTree** tokenTree = nullptr;  // numContexts entries, null for unseen contexts
  HuffmanTree* lengthTree = nullptr;
  int32_t numContexts = 0;
  int64_t totalBits = 0;
  // No decode gives a longer string: the longest length counted (`make`) or coded in the
  // length tree (`read`); an owner that checked its heap may lower it to the longest there.
  int32_t longest = 0;

 private:
  HuffmanTree* tree_of(unsigned int context) const {
    return context < static_cast<unsigned int>(numContexts) ? tokenTree[context] : nullptr;
  }
  // Decodes `len` bytes from `source` into `out`; false when a byte has no tree.
  [[nodiscard]] bool decode_bytes(BitSource* source, int len, char* out) const;
  // The length, -1 for a null entry, -2 after an error line.
  [[nodiscard]] int decode_one(BitSource* source, char** string, AceAttach* arena);
  // The largest length code of the length tree.
  int32_t longest_code() const;
  [[nodiscard]] int read_trees(AceFile* file);
};
