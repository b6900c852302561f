#pragma once
// Splits a query into words before it is scanned against a word index. The result holds the
// query's token string, one logical position per token position (position i is the place before
// token position i, position n the end; a group of alternatives is one position, a glob 255 none),
// markers per position and the word gaps as nodes with their literal text ranges. Scan graphs take
// one node per node of a split; backward scans use its mirror image (`init_rev`).
//
//   TeraSplitter::Result split("new york", TeraSplitter::kBlankSeparates, map, nullptr, nullptr);
//   char** words;
//   int k = split.get_words(&words, &arena);   // 2: "new", "york"
//
// A splitter and its results belong to one thread at a time.

#include <cstdint>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/score/tera_recall_options.h"

class AceReporter;
class TeraMap;
class TeraScan;

// Throws AceException: the constructor for a null map, `set_literal` (and the splitting constructor
// of a result) for a query above INT_MAX / 2 bytes; the rest fails by value.
class TeraSplitter {
 public:
  // Splitter flags: a word of their own. The first two are the recall options NO_GLOB and
  // SPLIT_AT_UNMAPPED, taken over as they are (flags_from_options).
  static constexpr int kPlain = kRecallNoGlob;  // specials of the map yield no tokens
  // Non-separators without token end a word.
  static constexpr int kNoTokenEndsWord = kRecallSplitAtUnmapped;
  static constexpr int kBlankSeparates = 0x20;
  static constexpr int kDigitClass = 0x40;      // digits form a class of their own
  static constexpr int kEveryPosition = 0x100;  // every position after a token is a node
  static constexpr int kFlagBits[] = {kPlain, kNoTokenEndsWord, kBlankSeparates, kDigitClass,
                                      kEveryPosition};
  static_assert(tera_single_disjoint_bits(kFlagBits), "two splitter flags share a bit");

  // Marker bits of a logical position.
  static constexpr int kWordEnd = 0x1;
  static constexpr int kWordStart = 0x2;
  static constexpr int kGlob = 0x4;
  static constexpr int kMarkedStart = 0x8;  // from the caller's boundary marks
  static constexpr int kNode = 0x10;

  // Character classes of the table.
  static constexpr uint8_t kSeparatorChar = 0x1;
  static constexpr uint8_t kMarkerChar = 0x4;

  // One word gap. Positions are logical positions, offsets byte offsets into the literal string.
  // 32 bits each so that no query length wraps.
  struct Node {
    int32_t next_start;  // where the next word starts
    int32_t prev_end;    // where the previous word ends
    int32_t lit_start;   // literal offset of the next word's start
    int32_t lit_end;     // literal offset of the previous word's end
  };

  class Result {
   public:
    Result() = default;
    // Copies the query and splits it with the flags masked to 0x1f plus the blank as separator,
    // without boundary marks; a failed split leaves n negative.
    Result(const char* query, int flags, const TeraMap* map, const char* separators,
           const char* markers);
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;

    // Drops any earlier split and holds a copy of `query` (null counts as empty).
    void set_literal(const char* query);
    // Sizes the arrays from the scanner: the number of token positions (an upper bound when the
    // text holds globs), negative for an empty or unclosed group.
    [[nodiscard]] int init(TeraScan* scanner);
    // Makes this the mirror image of `other`: positions and nodes reversed, word starts and ends
    // exchanged, literal offsets kept in the query's coordinates. 0, or -1 for a failed split.
    [[nodiscard]] int init_rev(const Result* other);
    // The literal text from node a's start to node b's end (between them when reversed).
    char* get_lit_string(int a, int b, AceAttach* arena) const;
    // The same text as it lies in `lit_string` (not terminated there) into `*text` and its
    // length; false (and nothing set) where `get_lit_string` answers null.
    [[nodiscard]] bool get_lit_span(int a, int b, const char** text, int* length) const;
    // Word k runs from node k to node k + 1; the number of words, -1 without nodes.
    [[nodiscard]] int get_words(char*** words, AceAttach* arena) const;
    // Node index of the first position at or after `pos` that has one; -1 when none.
    [[nodiscard]] int get_node_num(int pos) const;
    // Removes inner node k (0 < k < nodes - 1); 0, or -1 otherwise.
    [[nodiscard]] int remove_node_data(int k);
    // Keeps only the first and the last node; 0.
    int remove_inner_nodes();
    // Keeps the first `count` nodes (at least 2) as they are and drops the later ones: a scan
    // then looks up only the words before the new last node, while the token string, its
    // markers and every kept node's positions stay those of the whole query. Positions past
    // the new last node belong to no node. 0, or -1 for a count outside 2..nodes.
    [[nodiscard]] int keep_first_nodes(int count);
    int print(AceReporter* reporter) const;

    int get_num_nodes() const { return num_nodes; }
    const Node& get_node(int k) const { return nodes[k]; }

    AceAttach arena;
    int lit_len = 0;
    char* lit_string = nullptr;
    int all_markers = 0;
    int token_len = 0;
    unsigned char* token_string = nullptr;
    int n = -1;
    // n + 1 pointers into token_string; entry n at its end.
    unsigned char** token_start = nullptr;
    uint8_t* markers = nullptr;
    // -1 inside a word.
    int32_t* node_index = nullptr;
    int num_nodes = 0;
    Node* nodes = nullptr;

   private:
    friend class TeraSplitter;
    void clear();
    // Node index `index` for every position of [from, to].
    void set_range_index(int from, int to, int index);
  };

  TeraSplitter(const char* separators, const char* markers, const TeraMap* map, int flags);

  // Splitter flags of a lookup's recall options: bits 0x1..0x10 as they are, the blank always a
  // separator, 0x20000 (every position a word boundary) as 0x100.
  static int flags_from_options(int options);

  // Rebuilds the class table: 9..13 separators, the blank with flag 0x20, every separator
  // character, and every marker character as separator and marker; codes from `limit` on are
  // left out.
  int init_mark(const char* separators, const char* markers, int limit);
  // Splits the literal string of `result`. `bounds` (or null) has one byte per literal byte:
  // 1 a word ends, 2 a word starts, 3 both. The number of token positions, -1 for an empty or
  // unclosed group.
  [[nodiscard]] int convert(Result* result, const uint8_t* bounds) const;
  // Bytes before the first separator of `text` (its length when it has none).
  int get_next_sep_pos(const char* text) const;

  uint8_t char_class[256] = {};
  const TeraMap* map;
  int flags;
};
