#pragma once
// Pre-filter of the edit index: the coarse first stage of a recall over an index without bit
// modules of its own. The index keeps its strings sorted by length; the filter folds 2^shift
// consecutive strings of one length into one lane and records, per token and position, which
// lanes have that token there. A recall runs an edit kernel over the lanes (64 per word),
// counts per lane and returns one mark word per 64-lane section: the lanes whose best possible
// value still reaches the minimum quality. Only the strings of marked lanes are then looked at.
//
// Layout: class k (strings of k positions) owns lanes offset[k-1] .. offset[k]-1 (offset[-1] is
// 0), a multiple of 64, so a section (lanes 64s .. 64s+63) holds one class and takes k module
// words: bit l % 64 of word sectionStart[l / 64] + p of module t is set when some string of lane
// l has token t at position p. Modules that stay all zero are dropped.
//
// Stored block, little-endian, arrays at multiples of 8:
//   int32 modules, int32 classes, int32 lanes, int32 module length,
//   classes x int32 offsets, (sections + 1) x int32 sectionStart, one module per token.
// A loaded block is outside input: it is checked (offsets non-decreasing and in 64-lane steps,
// section starts as the offsets demand, every module exactly one module length) and refused
// whole. A mapped file is used in place.
//
// Marks of a recall: one 64-bit word per section of the classes len_min .. len_max, word
// s - first_section(len_min) for section s, in the caller's arena.

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_owned_array.h"
#include "kernel/tera/bits/tera_module.h"
#include "kernel/tera/bits/tera_tableau.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/score/tera_eval.h"

class AceFile;
class AceReporter;
class TeraMap;

// Nothing throws but allocation; `read` catches what the file throws and fails by value.
class TeraFilter {
 public:
  using Word = TeraModule::Word;
  using Kernel = TeraTableau::Kernel;
  // A kernel that scores exact matches and similar tokens apart: `match` and `similar` hold
  // one row per query position (a token's module and its similarity module). add..help3 are
  // the four work arrays; the result reads as an edit kernel's, add and sub standing for help0
  // and help1, and the values are in half units (a full match counts 2).
  using HalfKernel = int (*)(int col, int len, int query_len, const Word* const* match,
                             const Word* const* similar, Word* add, Word* sub, Word* help2,
                             Word* help3);
  // A segment kernel of TeraTableau (edit_leven_segment and its kin): one section of `len`
  // words against the rows and control list of a segment pattern.
  using SegmentKernel = int (*)(int col, int len, const Word* const* rows, const int* control,
                                Word* add, Word* sub);

  TeraFilter() = default;
  ~TeraFilter() = default;
  TeraFilter(const TeraFilter&) = delete;
  TeraFilter& operator=(const TeraFilter&) = delete;

  // --- Build and storage -------------------------------------------------------------------
  // Builds the filter over `classes` length classes: class_lanes[k] lanes for class k (a
  // multiple of 64), `lanes` their sum; the strings of class k are strings[class_strings[k-1]
  // .. class_strings[k]-1], 2^shift to a lane; `modules` token codes. The number of lanes, or
  // -1 for inconsistent sizes.
  [[nodiscard]] int build(const int* class_lanes, const unsigned char* const* strings, int lanes,
                          int shift, const int* class_strings, int classes, int modules);
  // `build` in steps, for a build that fills each class as soon as its strings are in place:
  // `lay_out` sizes the lanes and the zeroed modules, with `used` only those of the tokens it
  // marks (the strings then hold no other: a token without words sets no bits), -1 for
  // inconsistent sizes; `fill_class` enters the strings of class k (1 .. classes-1; 0, or -1
  // as `enter`), `finish` drops the modules that stay all zero and gives the number of lanes.
  // A class owns whole sections, so threads may fill different classes at once.
  [[nodiscard]] int lay_out(const int* class_lanes, int lanes, int classes, int modules,
                            const bool* used = nullptr);
  [[nodiscard]] int fill_class(int k, const unsigned char* const* strings, int shift,
                               const int* class_strings);
  int finish();
  // Sets the bits of one string in `lane` (its class from the lane). 0; -1 for an unclosed set
  // of alternatives, a lane outside or a string longer than its class.
  [[nodiscard]] int enter(const unsigned char* tokens, int lane);
  // Similarity modules from records "c s1 s2 ... 0", ended by a 0 byte: module c ORed with the
  // modules of its similar tokens. 0; -1 for a record that runs past the end.
  [[nodiscard]] int build_half(const unsigned char* records);
  int clean_sim();
  // The stored block. `read` replaces the contents only when the whole block is sound; 0 or -1.
  [[nodiscard]] int save(AceFile* file) const;
  [[nodiscard]] int read(AceFile* file);
  // "FILTER STRUCTURE:" and the statistics lines; 0.
  int print(AceReporter* rep) const;
  // One word-list line per lane ("%08x\t%s", id = lane): per position the tokens any string of
  // the lane holds, several as a set, none as the any-token code. The number of lines, -1 when
  // the file cannot be written.
  [[nodiscard]] int write(const char* path, const TeraMap* map) const;
  // Sections of class k, and the first of them.
  int num_sections(int k) const;
  int first_section(int k) const;

  // --- Recall ------------------------------------------------------------------------------
  // Marks of the lanes whose kernel value can reach `min_value` for the query under
  // `model_func`, over the classes len_min (at least 1) .. len_max; `bits` counter levels.
  // Null after an error line for a malformed query or a failing module; null without a message
  // for an empty range.
  [[nodiscard]] Word* recall(const unsigned char* query, int bits, TeraEval::ModelFunc model_func,
                             int min_value, int len_min, int len_max, int num_help, Kernel kernel,
                             AceAttach* at) const;
  // As `recall` for a kernel in half units over match and similarity rows (the similarity
  // modules of `build_half`; without them every token is similar only to itself). A lane is
  // marked when its value reaches 2f - 1, f the smallest count the model accepts for the
  // class. `num_help` work arrays (at least two) of 2 max(len_max, query length) + 2 words.
  Word* half_recall(const unsigned char* query, int bits, TeraEval::ModelFunc model_func,
                    int min_value, int len_min, int len_max, int num_help, HalfKernel kernel,
                    AceAttach* at) const;
  // As `recall` for a segment pattern (255 a free gap, 254 an alternative), scored over its
  // positions (TeraTableau::count_segments) as the edit index's segment recall scores it.
  Word* segment(const unsigned char* query, int bits, TeraEval::ModelFunc model_func, int min_value,
                int len_min, int len_max, SegmentKernel kernel, AceAttach* at) const;
  // Marks of the lanes that can match a pattern with 255 (any sequence) and 250 (any token):
  // the classes from its fixed positions on (only that class without 255). *fixed_len and
  // *max_class receive the class range. Null for a pattern of 255 only, one longer than every
  // class, or (after an error line) a malformed pattern.
  [[nodiscard]] Word* wildcard(const unsigned char* query, AceAttach* at, int* fixed_len,
                               int* max_class) const;
  // For a query split into words: (*part_marks)[i] marks the lanes that a query part ending at
  // node i + 1 may match, one word per section of len_min .. len_max. `flags` TRANSPOSE selects
  // the transposition kernel. 0, or -1 after an error line.
  [[nodiscard]] int scan(int bits, int flags, int len_min, int len_max,
                         TeraEval::ModelFunc model_func, int min_value,
                         const TeraSplitter::Result* split, Word*** part_marks,
                         AceAttach* at) const;
  // The left-border steps of a scan: inside every word the cost of starting rises by one per
  // position from the word's start and falls back to 0 at its end, so parts start at word
  // starts for free and elsewhere at a cost that never exceeds the true one. fcp (rises) and
  // fcm (falls), split->n words each, zeroed by the caller. 0.
  static int fill_scan_start_cost(const TeraSplitter::Result* split, Word* fcp, Word* fcm);

  // --- Inspection --------------------------------------------------------------------------
  int lanes() const { return numLanes; }
  int classes() const { return numClasses; }
  int sections() const { return numSections; }
  int modules() const { return numModules; }
  int module_length() const { return moduleLength; }
  int offset(int k) const { return k < 0 ? 0 : lengthOffset[k]; }
  int section_start(int s) const { return sectionStart[s]; }
  const TeraModule* module(int t) const {
    return t >= 0 && t < numModules ? &bitModule[t] : nullptr;
  }
  // The similarity module of token t; null when it has none.
  const TeraModule* sim_module(int t) const {
    return simModule && t >= 0 && t < numModules && simModule[t].has_words() ? &simModule[t]
                                                                             : nullptr;
  }
  bool is_mapped() const { return mapped; }

 private:
  // The section range of the classes lo .. hi.
  int first_of(int lo) const { return offset(lo - 1) / 64; }
  int last_of(int hi) const { return offset(hi) / 64; }
  // Clamps a recall's classes to the filter and gives their section range and its zeroed
  // marks, one word per section (at least one: an empty range marks nothing, not a failure).
  Word* range_marks(int* len_min, int* len_max, int* first, int* last, AceAttach* at) const;
  // The smallest count up to `top` that the model scores at least `min_value` for a query of
  // `query_len` against entries of `len`; top + 1 when there is none.
  static int least_count(TeraEval::ModelFunc model_func, int query_len, int len, int min_value,
                         int top);
  // `enter` for a lane of class k.
  [[nodiscard]] int enter_class(const unsigned char* tokens, int lane, int k);
  // Checks a block's arrays against each other; false after an error line.
  [[nodiscard]] bool consistent() const;
  void clear();

  int numLanes = 0;
  int numClasses = 0;
  AceOwnedArray<int32_t> lengthOffset;
  int numSections = 0;
  AceOwnedArray<int32_t> sectionStart;
  int numModules = 0;
  int moduleLength = 0;
  std::unique_ptr<TeraModule[]> bitModule;
  // One per token, without words for a token that has none: the module cache reads them as
  // an array beside bitModule.
  std::unique_ptr<TeraModule[]> simModule;
  bool mapped = false;
};
