#pragma once
// The id-to-string table of the kernel: n strings under the ids 0 .. n-1 in one byte heap, any
// string in constant time. Word indexes keep their entries in one, record fields their distinct
// values, methods their label lists. Built once (from a file, an array, a filled heap, a string
// tree, a reader or a bounded set) or grown by `update`; optionally Huffman-compressed in blocks
// of 2 to 32 strings; sortable under a named collation and then searched; saved as "TIDX".
//
// Layout: id i lies in block i / blockSize at position i % blockSize; one slot per block holds
// the heap position of the block's first byte (divided by 4 when `intAligned`, so 32-bit slots
// reach 16 GiB). Plain blocks are NUL-terminated strings one after the other; a compressed block
// is one bit stream of its strings (length code, then the bytes under their contexts).
//
// Strings come back as pointers into the heap (plain tables) or decoded into the caller's arena
// (compressed tables): callers never write to or free them. Reading calls keep no state in the
// table, so any number of threads may read at once; building and changing need it alone.
//
// A loaded block is outside input: every count, slot and the heap's end are checked before use,
// and every compressed string is walked once at load, so a damaged block is refused with -1 or
// reads as some string of the heap, never beyond it and never longer than its longest string.
// A failed load leaves the table empty.

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_bigtree.h"
#include "kernel/ace/ace_owned_array.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/tera/text/tera_string_comp.h"

class AceAttach;
class AceBSInterface;
class AceReporter;
class TeraCollation;
class TeraReader;

// Throws: `make` from a file throws AceException when the file reads short; `read` catches what the
// file throws and fails by value; the rest fails by value.
class TeraIndex : public AceWrap {
 public:
  static constexpr int kMaxShift = 5;
  // The ids a table built from a file keeps a slot for (1 GiB of slots): a larger id in the
  // file is refused before anything grows, so a damaged or hostile id cannot ask for gigabytes.
  static constexpr uint32_t kMaxIds = 1u << 28;

  // An empty table with `slots` zeroed slots and a heap of `heap` bytes (first byte 0).
  explicit TeraIndex(int slots = 0, long long heap = 0);
  ~TeraIndex() override;

  int init(int slots, long long heap);
  // Frees what the table owns and releases collation and model; empty afterwards. 0.
  int clean();
  uint32_t num_blocks() const { return (numEntry + blockSize - 1) / blockSize; }

  // Reading.
  // The string of `id`; null when id >= n. Compressed strings go into `arena` (a null entry
  // reads as "").
  [[nodiscard]] const char* get_line(uint32_t id, AceAttach* arena) const;
  // A copy in `arena`; null when id >= n and for a null compressed entry.
  [[nodiscard]] char* get_line_copy(uint32_t id, AceAttach* arena) const;
  // 0 when id >= n.
  int get_line_len(uint32_t id) const;
  // Reads what `get_line` of each of `n` ids reads first, in two steps each over the whole
  // batch (so that the ids' misses overlap): step 0 the blocks' slots, step 1 (after step 0)
  // the blocks' first bytes. A word of what was read; ids >= n are passed over.
  uint32_t load_lines(const uint32_t* ids, int n, int step) const {
    uint32_t word = 0;
    for (int k = 0; k < n; ++k) {
      if (ids[k] >= numEntry) continue;
      const uint32_t slot = entryStart[ids[k] / blockSize];
      if (step == 0) {
        word += slot;
        continue;
      }
      const int64_t pos = position_of(slot);
      if (pos < bufferUsed) word += static_cast<unsigned char>(entryBuffer[pos]);
    }
    return word;
  }
  // The slot value of id's block plus its position in the block; 0xFFFFFFFF when id >= n.
  [[nodiscard]] uint32_t get_heap_pos(uint32_t id) const;
  // The strings from `start` on into `strings[0..n)`: their count min(n, ids - start), 0 for
  // n == 0, -1 when start >= ids. Never more than `n` pointers are written.
  [[nodiscard]] int get_block(uint32_t start, const char** strings, int n, AceAttach* arena) const;
  // fn(string, id) for every id in order.
  template <class F>
  int for_each(F&& fn) const {
    AceAttach scratch;
    for (uint32_t id = 0; id < numEntry; ++id) {
      fn(get_line(id, &scratch), id);
      scratch.release();
    }
    return 0;
  }
  TeraCollation* get_collation() const { return collation; }
  int cmp(const char* a, const char* b, int limit) const;
  // Binary search of a sorted table: the id of a string equal to `text`; otherwise -1 for
  // mode 0, the first id after the text for a positive mode (0 before every string, n after
  // every string) and the last id before it for a negative mode (-1 before every string).
  [[nodiscard]] int search(const char* text, int mode, int limit) const;
  // As `search` with the collation's range comparison, leading to the first of a run of
  // strings equal to the text.
  [[nodiscard]] int search_interval(const char* text, int mode, int limit) const;
  int print(AceReporter* reporter) const;

  // Building (each replaces the content).
  // One string per line (LF, CR or CR LF end a line) under its line number. 0; -1 when the
  // file cannot be opened or compression fails; -2 when it does not exist.
  [[nodiscard]] int make(const char* path, int compress, AceReporter* reporter);
  // Id i is strings[i] (null: "" when plain, a null entry when compressed); blocks of
  // 2^shift strings (shift 0 to 5). 0 or -1.
  [[nodiscard]] int make(int n, const char* const* strings, int compress, int shift,
                         AceReporter* reporter);
  // Adopts `heap` (from ace_alloc; owned from now on): slot i is pointers[i] - heap, a null
  // pointer the end of the heap's first string. 0.
  int heap_make(int n, char** pointers, long long heap_length, char* heap);
  // The tree's keys in its order (its always-present empty key left out), under "ascii";
  // removes them with `consume`. The key count.
  [[nodiscard]] int tree_make(AceBigTree<long long>* tree, int consume);
  // The reader's lines under the reader's ids. The line count, -1 when it cannot rewind or
  // an id is kMaxIds or more (refused before anything is allocated).
  [[nodiscard]] int reader_make(TeraReader* reader);
  // The set's strings in order, under "ascii". The count.
  [[nodiscard]] int set_make(AceBSInterface* set);
  // Compresses a plain table with one string per block into blocks of 2^shift strings. 0
  // (also when already compressed or refused by state), -1 on failure with the table kept.
  [[nodiscard]] int compress(int shift);
  // Stores equal strings once; the bytes saved (0 when refused by state).
  long long optimize(AceReporter* reporter);

  // Changing.
  // Sets the string of `id` (length < 1: its own length); ids skipped over read "". -1 for a
  // blocked, compressed or mapped table, and when the slots for the id cannot be had.
  [[nodiscard]] int update(uint32_t id, const char* string, int length);
  // The string id i had becomes the string of new_ids[i]; drops the collation.
  [[nodiscard]] int reorder(const uint32_t* new_ids);
  // Sorts the ids into the order of the named collation.
  [[nodiscard]] int resort(const char* collation_name);

  [[nodiscard]] int save(AceFile* file) const override;
  [[nodiscard]] int read(AceFile* file) override;

  TeraCollation* collation = nullptr;
  uint32_t heapMode = 0;
  uint32_t numEntry = 0;
  uint32_t maxEntry = 0;
  AceOwnedArray<uint32_t> entryStart;
  AceOwnedArray<char> entryBuffer;
  std::unique_ptr<StringComp> compHandle;
  int64_t bufferSize = 0;
  int64_t bufferUsed = 0;
  uint32_t blockSize = 1;
  uint32_t isMapped = 0;
  uint8_t intAligned = 0;

  // The heap size above which positions are stored divided by 4.
  static int64_t align_threshold();

 private:
  // The threshold of the build under way, read once where it starts (-1 outside a build), so a
  // switch set meanwhile cannot realign part of it.
  int64_t buildAlign = -1;
  struct AlignOfBuild;
  int64_t position_of(uint32_t slot_value) const {
    return intAligned ? int64_t{slot_value} * 4 : int64_t{slot_value};
  }
  // The strings of `block` into `out` (compressed ones decoded into `arena`, null entries as
  // ""); their count.
  int block_strings(uint32_t block, const char** out, AceAttach* arena) const;
  // The first string of `block`.
  const char* first_string(uint32_t block, AceAttach* arena) const;
  // The plain string at heap position `pos`, "" outside the heap.
  const char* plain_at(int64_t pos) const;
  int search_in(const char* text, int mode, int limit, bool interval) const;
  // Walks every string of a loaded compressed heap: each must decode inside the heap, and the
  // longest found bounds every later decode. 0 or -1.
  [[nodiscard]] int check_coded_heap();
  // Appends a string and its NUL to the heap (growing or realigning it); its slot value, -1
  // when the heap cannot hold it.
  [[nodiscard]] int64_t append(const char* string, int length);
  // Lays the strings of a plain table with one string per block out at multiples of 4.
  int realign(int64_t extra);
  // Replaces the heap and slot array by a compressed form of `strings`.
  [[nodiscard]] int compress_strings(uint32_t n, const char* const* strings, int shift, bool align,
                                     AceReporter* reporter);
  void drop_collation();
  void set_collation(TeraCollation* c);
};
