#pragma once
// Test helpers for the bit-parallel edit kernels: a builder of 64-lane row vectors laid out as
// the word index lays them (blocks of one entry length side by side, one word per entry
// position), work arrays in one piece, and plain scalar dynamic-programming references that
// say, per entry, what a kernel must leave in its work arrays.

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

// Readable token strings: "?" any one token (250), "[" and "]" a group (251, 252), "|" (253),
// "!" (254), "*" (255); every other character is its own token code.
std::string edit_tokens(const std::string& readable);
// The reverse, for failure messages.
std::string edit_readable(const std::string& tokens);

// One query position: a token, a group of alternatives, any token (250) or nothing (253, 254,
// 255, which make an all-zero row).
struct EditPosition {
  bool any = false;
  std::vector<uint8_t> tokens;
  bool matches(uint8_t token) const;
};

// Positions of a token string (a group counts once). Throws std::invalid_argument for an empty
// or unterminated group.
std::vector<EditPosition> edit_positions(const std::string& tokens);

// Row vectors of one query: one word array per position, all of the same size.
struct EditRows {
  std::vector<std::vector<uint64_t>> words;
  std::vector<const uint64_t*> pointers;
  int query_len() const { return static_cast<int>(pointers.size()); }
  const uint64_t* const* data() const { return pointers.data(); }
};

// While alive, marks every word of `rows` that a kernel must not read as unreadable for the
// address sanitizer: rows outside [row_from, row_to) whole, and in the others the words
// outside [word_from, word_to). Without the sanitizer it does nothing.
class EditReadGuard {
 public:
  EditReadGuard(const EditRows& rows, int row_from, int row_to, int word_from, int word_to);
  // Row k may be read at words [ranges[k].first, ranges[k].second) only; rows past the end of
  // `ranges` not at all.
  EditReadGuard(const EditRows& rows, const std::vector<std::pair<int, int>>& ranges);
  ~EditReadGuard();
  EditReadGuard(const EditReadGuard&) = delete;
  EditReadGuard& operator=(const EditReadGuard&) = delete;

 private:
  const EditRows& rows_;
};

// Token vectors of a small index: per token code one bit vector over all blocks added, word
// col + i of a block's range having bit j set when token i of entry j is that code.
class EditRowBuilder {
 public:
  // Appends a block of at most 64 entries of one length (lanes past the last entry hold no
  // entry and stay zero); returns its column. Throws std::invalid_argument on mixed lengths.
  int add_block(const std::vector<std::string>& entries);
  int words() const { return words_; }
  // Rows of `query` (a token string): a group ORs its members' vectors, 250 is all ones, 253,
  // 254 and 255 are all zeros.
  EditRows rows(const std::string& query) const;

 private:
  struct Block {
    int col;
    std::vector<std::string> entries;
  };
  int words_ = 0;
  std::vector<Block> blocks_;
};

// The four work arrays, `max_add` words each, in one allocation. `scramble` fills them with
// junk so that a kernel relying on their contents on entry is caught.
class EditHelp {
 public:
  explicit EditHelp(int max_add);
  void scramble(std::mt19937_64& rng);
  uint64_t* operator[](int i) { return data_.data() + static_cast<size_t>(i) * max_add_; }
  int max_add() const { return max_add_; }

 private:
  int max_add_;
  std::vector<uint64_t> data_;
};

// The value of entry `lane` under the result encoding: r >= 0 counts help0[0..r-1], r < 0
// counts help0[0..-r-1] minus help1[0..-r-1].
int edit_lane_value(int r, const uint64_t* help0, const uint64_t* help1, int lane);

// Full distance table D[k][x] (k query rows 0..q, x entry positions 0..len). left[k] is D[k][0]
// (q + 1 values); the top row is D[0][x] = left[0] + x, or left[0] with `free_top`. A cell
// matches when the query position matches the entry token, or under `trans` when it closes a
// swapped pair (entry x holds query k-1 and entry x-1 holds query k).
std::vector<std::vector<int>> edit_ref_table(const std::vector<EditPosition>& query,
                                             const std::string& entry, bool trans, bool free_top,
                                             const std::vector<int>& left);
// The standard left column 0, 1, ..., q and the free one 0, ..., 0.
std::vector<int> edit_ref_standard_left(int query_len);
std::vector<int> edit_ref_free_left(int query_len);

// Kernels that the reference knows, by the border they report.
enum class EditRefKind {
  kDistance,   // standard table, last column as steps
  kCloseCore,  // free left column, last column as steps
  kLeven,      // standard table, the shorter border as steps
  kPrefix,
  kSuffix,
  kFactor,
  kExtend,
  kClose,
  kCover,
  kFront,
  kBack,
  kMid,
};

// What a kernel must leave for one entry: its return value and the border it reports
// (|r| + 1 values of D), read as steps (r < 0) or as record marks (r >= 0).
struct EditRefResult {
  int r = 0;
  std::vector<int> border;
  std::vector<int> last_row;  // kDistance: D[q][0..len], which the kernel leaves in help2/help3
  // The value of the entry (sum of falls of D along the border, or the largest rise).
  int value() const;
  // Expected bits of word i of help0 and help1.
  bool down(int i) const;
  bool up(int i) const;
};

EditRefResult edit_ref_kernel(EditRefKind kind, bool trans, const std::vector<EditPosition>& query,
                              const std::string& entry);

// Random entry of `len` tokens over the first `alphabet` letters from 'a'.
std::string edit_random_word(std::mt19937_64& rng, int len, int alphabet);
