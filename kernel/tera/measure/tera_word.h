#pragma once
// One word (the query side) prepared once through a character map and then compared with many
// UTF-8 texts (the entry side). Every measure converts the text once through the map (the
// options' NO_GLOB bit drops the special characters) and hands it to the token word, whose
// arithmetic decides the value; this class adds the conversion, the option checks, the scan
// text preparation, the cutting of a localised match and the class-level operations.
// Immutable after construction: any number of threads may compare against one word at once.

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/measure/tera_token_word.h"
#include "kernel/tera/measure/tera_word_option.h"
#include "kernel/tera/measure/tera_word_result.h"

class TeraMap;

class TeraWord {
 public:
  using ModelFunc = TeraEval::ModelFunc;

  // The word converted through `map` (which must outlive it).
  TeraWord(const char* text, const TeraMap* map, bool no_glob);
  // One word of n parts: the values' token strings joined by the separator token 253.
  TeraWord(int n, const char* const* values, const TeraMap* map, bool no_glob);
  ~TeraWord() = default;
  TeraWord(const TeraWord&) = delete;
  TeraWord& operator=(const TeraWord&) = delete;

  int length() const { return word.length(); }

  // Measures; -1 when the token level fails. A null model function asks for the raw value.
  // -1 also for the refused option combinations (validate_options).
  int leven(const char* text, ModelFunc f, int options) const;
  int half_lev(const char* text, ModelFunc f, int options) const;
  int subset(const char* text, ModelFunc f, int options) const;
  int superset(const char* text, ModelFunc f, int options) const;
  int subword(const char* text, ModelFunc f, int options) const;
  int count(const char* text, ModelFunc f, int options) const;
  int bigrams(const char* text, ModelFunc f, int options) const;
  int lcs(const char* text, ModelFunc f, int options) const;
  int biseq(const char* text, ModelFunc f, int options) const;
  int app_count(const char* text, ModelFunc f, int options) const;
  int match(const char* text, int options) const;
  int wildcard(const char* text, int options) const;
  // superset when the word is shorter than the text (in positions), else subset.
  int blockedit(const char* text, ModelFunc f, int options) const;
  // Best stretch of a text of several words; -1 for a text with an empty or open group.
  int scan(const char* text, ModelFunc f, int options) const;
  // Match value of leven; the alignment in *display from `arena` when `display` is given.
  int sequence(const char* text, ModelFunc f, int options, char** display, AceAttach* arena) const;

  // Localisation into `result` (the text converted into its arena); 0, or -1 for a refused
  // option combination or a failure of the token level. DECOMPOSE cuts the text itself.
  int localize(const char* text, int options, TeraWordResult* result) const;
  // Marks: strings from `arena`, "" on failure.
  const char* leven_mark(const char* text, int options, AceAttach* arena) const;
  const char* count_mark(const char* text, int options, AceAttach* arena) const;
  const char* lcs_mark(const char* text, int options, AceAttach* arena) const;
  const char* subset_mark(const char* text, int options, AceAttach* arena) const;
  const char* subword_mark(const char* text, int options, AceAttach* arena) const;
  const char* scan_mark(const char* text, int options, AceAttach* arena) const;
  // -1 when either position output is missing; positions 0 and "" for an empty text.
  int wordMatch(const char* text, int* start, int* end, int options, const char** edit,
                AceAttach* arena) const;

  // 0, or -1 for INSERT_PREFIX with DELETE_SUFFIX and INSERT_SUFFIX with DELETE_PREFIX.
  static int validate_options(int options);
  int cut(const char* text, int start, int end, int options, AceAttach* arena, char** prefix,
          char** match, char** suffix) const;
  // Behind the first n positions of a token string (the start for n <= 0); null for an open
  // group, the terminator when the string ends first.
  static unsigned char* get_pos(unsigned char* tokens, int n);

  // Two strings under one model: the side without groups, or the shorter of a long first
  // string, becomes the prepared word (the model swapped with it). 0 for an empty string, -1
  // when both hold groups.
  static int cmp(const char* a, const char* b, const TeraMap* map, int model, int options);
  // A query of blank-separated parts ("-" negative, "*" inside words, quotes group) scored by
  // where each part lies best in the text.
  static int mcmp(const char* query, const char* text, const TeraMap* map, int model, int options);
  // The text with the query words' best occurrences wrapped in the marks, cut to max_len bytes
  // and to `context` tokens around the marks (0 or less: no limit).
  static const char* make_teaser(const char* text, int n, const char* const* query,
                                 const TeraMap* map, const char* open, const char* close,
                                 int max_len, int context, AceAttach* arena);
  static const char* generate_teaser(const char* text, int n, const TeraWord* const* words,
                                     const TeraMap* map, const char* open, const char* close,
                                     int max_len, int context, AceAttach* arena);
  // A speed figure of the measure machinery: 0.618 over the seconds of the middle 100 of 150
  // rounds that each prepare a 31-letter word and compare it with a 31-letter text. Larger is
  // faster; never below 1.
  static int measure_speed();

  AceAttach attach;
  const TeraMap* map;
  TeraTokenWord word;
  unsigned char* tokens = nullptr;
};
