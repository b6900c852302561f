#pragma once
// The text side of a ranked full-text query: the query split into parts (words, "quoted
// phrases", +required and -excluded parts), the bytes of a part that separate its words, and
// the search mode a word's spelling asks for.
//
//   auto parts = DimeFulltextQuery::parse("+red \"blue sky\" -grey");
//   // {red, +1}, {blue sky, quoted}, {grey, -1}
//
// A query has at most kMaxParts parts; the rest of a longer query is not read.

#include <cstdint>
#include <string>
#include <vector>

struct FulltextQueryPart {
  std::string text;
  int sign = 0;  // +1 required, -1 excluded, 0 plain
  bool quoted = false;
  bool operator==(const FulltextQueryPart& o) const {
    return text == o.text && sign == o.sign && quoted == o.quoted;
  }
};

// One query word in its slot.
struct FulltextSlot {
  std::string word;          // its marks removed
  int mode = 0;              // TeraEval mode
  int sign = 0;              // of its part
  uint32_t phrase_mask = 0;  // the slots of its phrase; 0 for a lone word
  int weight = 0;
  bool known = true;  // the word itself is an index word
};

// An excluded part: its words take the top slots, 32 - words + i for word i, so excluded
// phrases of one length share their slots and kind; `part` tells their markers apart.
struct FulltextExcluded {
  std::string text;
  int words = 0;
  uint32_t slot_mask = 0;
  uint32_t kind = 0;  // the slot mask for more than one word, else 0
  int part = 0;       // its number among the kept excluded parts, from 1
};

// The slots of a ranked query and the sums its scoring starts from.
struct FulltextPlan {
  std::vector<FulltextSlot> slots;  // at most 32
  std::vector<FulltextExcluded> excluded;
  int dropped_excluded = 0;  // excluded parts whose slots would meet the query words'
  uint32_t skip_mask = 0;    // slots of skip words
  int phrase_weight = 1;
  int initial_weight = 0;  // a phrase weight per phrase
  int offset = 0;          // sequence bonus budget and required words
  int required = 0;        // required lone words and required phrases
};

class DimeFulltextQuery {
 public:
  static constexpr int kMaxParts = 32;

  // Blanks separate parts; a double quote opens a part that ends at the next one (or the end);
  // "+" or "-" before a part makes it required or excluded; a word part ends at a blank or at
  // a double quote, which opens a quoted part. An empty last part is dropped.
  static std::vector<FulltextQueryPart> parse(const char* query);
  // Turns into blanks the bytes of `part` that `split_table` marks, and every byte of
  // `add_sep` that stands at least `add_len` bytes after the last byte turned into a blank.
  static void split(std::string* part, const unsigned char* split_table, const char* add_sep,
                    int add_len);
  // The mode (TeraEval::EXACT, LEVENSHTEIN, PREFIX, SUFFIX) of a query word, with its marks
  // removed: "=word" exact, "*word" suffix when the index searches backwards, "word*" prefix
  // (exact when nothing remains), else Levenshtein. An empty word is exact.
  static int choose_mode(std::string* word, bool backward);
};
