#pragma once
// The lookup side of an automaton word index: exact and glob lookup, prefix intervals,
// completion and approximate recall in the matching modes, over a main pair of automata and a
// phonetic pair whose hits are merged in with a weight. Each pair walks a forward automaton and,
// optionally, a backward one, whose candidates a turner maps back to forward path indexes.
//
// Two kinds of backward automaton exist: reversed entries with a turner (suffix, back, close,
// two-way edit and position search), and reversed prefixes of every entry without one (infix
// search). A mode only uses the backward walker of the kind it needs; otherwise it takes its
// forward-only branch, so a missing reverse map is never read.
//
// An index derives from `TeraAutoRecall` and supplies resolution and aliases. Every lookup only
// reads the pairs; concurrent lookups, each with its own result, are allowed.
//
// Edits are counted as in the plain dynamic programme, TRANSPOSE adding the swap of two
// neighbouring tokens as one edit; a token takes part in one swap only, so "ipi" against "pip"
// is two edits here. The edit index (`TeraEdit`) and its pair scorer count a chain of swaps as
// one edit ("ipi" -> "pip" is one) and report no entry that shares no aligned position with the
// query: the two index kinds may differ on such entries, each as built.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kernel/tera/index/tera_auto_recall_basic.h"
#include "kernel/tera/score/tera_eval.h"

class AceAttach;
class AceReporter;
class TeraCand;
class TeraMap;
class TeraQuery;
class TeraResult;
class TeraScanGraph;
class TeraTransform;

// Nothing throws but allocation; failures come back by value.
class TeraBidirectAuto {
 public:
  // Maps a backward path index to the forward path index of the same entry.
  class IDTurner {
   public:
    virtual uint32_t get_rev_id(uint32_t back_path) const = 0;
    // `get_rev_id` of each of the n paths, in place: a pass over many answers asks once, so
    // that a turner over a table can look them up without waiting on each.
    virtual void get_rev_ids(uint32_t* paths, size_t n) const {
      for (size_t i = 0; i < n; ++i) paths[i] = get_rev_id(paths[i]);
    }
    virtual ~IDTurner() = default;
  };

  TeraBidirectAuto() = default;
  TeraBidirectAuto(const TeraBidirectAuto&) = delete;
  TeraBidirectAuto& operator=(const TeraBidirectAuto&) = delete;

  // Walkers over the automata (not owned, they must outlive the pair); `back` may be null; a
  // backward automaton without `turner` is one of reversed prefixes. Compiles the walkers'
  // caches. 0.
  int init(const TeraAutoDataInterface* forward_data, const TeraAutoDataInterface* back_data,
           std::unique_ptr<IDTurner> turner, const TeraTransform* transform);
  int clean();

  // The recall over this pair; 0, -1 for a null result or an unsupported mode.
  [[nodiscard]] int recall_forward_back(TeraResult* result, int mode, int model, int options,
                                        int max_edit, int restrict_len,
                                        AceReporter* reporter) const;
  // The query object of a recall (null for a null string).
  [[nodiscard]] static TeraQuery* create_query(const char* query, int mode, int model,
                                               const TeraMap* map, int options);
  // Backward half then forward half with SECOND_PASS; `capped`: the edits never exceed n - 1,
  // as in the general walk.
  int get_bidirect_edit(TeraResult* result, const unsigned char* const* pos,
                        const unsigned char* const* rev, int n, int options, int max_edit,
                        TeraEval::ModelFunc model, bool capped) const;
  int get_bidirect_subs(TeraResult* result, const unsigned char* const* pos,
                        const unsigned char* const* rev, int n, int options, int max_edit,
                        TeraEval::ModelFunc model) const;
  // Turns every candidate of a backward walk into the forward entry's; with `held`, notes there
  // the token string of each turned text (in the result's arena).
  int turn_back_cands(TeraResult* result, TeraHeldPaths* held = nullptr) const;
  // A pass over many candidates hands in its text carver and its entry buffer, so that a
  // candidate costs no block of its own; without a carver the text takes a room of its size.
  int turn_back_cand(TeraCand* cand, bool append_query, AceAttach* arena,
                     AceTextBlocks* texts = nullptr, std::string* entry = nullptr) const;

  bool has_turned_back() const { return back && turner; }
  bool has_reversed_prefixes() const { return back && !turner; }

  std::unique_ptr<TeraAutoRecallBasic> forward;
  std::unique_ptr<TeraAutoRecallBasic> back;
  std::unique_ptr<IDTurner> turner;
  const TeraTransform* transform = nullptr;

 private:
  // Entries containing the query: reversed prefixes ending in it, then forward intervals.
  int infix(TeraResult* result, const unsigned char* const* rev, int n, int options, int max_edit,
            TeraEval::ModelFunc model) const;
};

// Nothing throws but allocation (and what a map's conversion throws); failures come back by value.
class TeraAutoRecall {
 public:
  TeraAutoRecall() = default;
  virtual ~TeraAutoRecall();
  TeraAutoRecall(const TeraAutoRecall&) = delete;
  TeraAutoRecall& operator=(const TeraAutoRecall&) = delete;

  virtual int clean();
  // The map of the main forward automaton; null without one.
  virtual const TeraMap* get_tera_map() const;
  virtual int print(AceReporter* reporter) const;
  // Path indexes to ids; phonetic path indexes to forward path indexes; aliases.
  [[nodiscard]] virtual int resolve(TeraResult* result) const = 0;
  [[nodiscard]] virtual int resolve_phonetic(TeraResult* result) const = 0;
  [[nodiscard]] virtual int resolve(TeraScanGraph* graph) const = 0;
  [[nodiscard]] virtual int resolve_phonetic(TeraScanGraph* graph) const = 0;
  [[nodiscard]] virtual int add_aliases(TeraResult* result, int penalty) const = 0;
  [[nodiscard]] virtual int add_aliases(TeraScanGraph* graph, int penalty) const = 0;

  int set_bidirect_auto(const TeraAutoDataInterface* forward, const TeraAutoDataInterface* back,
                        std::unique_ptr<TeraBidirectAuto::IDTurner> turner);
  int set_bidirect_phone(const TeraAutoDataInterface* forward, const TeraAutoDataInterface* back,
                         std::unique_ptr<TeraBidirectAuto::IDTurner> turner,
                         const TeraTransform* transform);

  // Option of `exact`: query tokens equal to the blank's token are passed over.
  static constexpr int SKIP_BLANKS = kRecallSkipBlanks;
  // Option of `recall`: duplicate unresolved candidates are kept.
  static constexpr int KEEP_DUPLICATES = kRecallKeepDuplicates;

  // Exact and glob lookup of the result's query string. 0.
  int exact(TeraResult* result, int options) const;
  // Every entry that begins with the query, at 255, at most `biggest_group` of them. 0.
  int interval(TeraResult* result, int options, bool with_strings) const;
  // Up to n entry texts continuing `prefix` (strdup copies, the caller's); their number. The
  // prefix must itself be an entry: "AL" beside ALPHA and ALPINE alone gives 0. Every entry
  // that begins with a text, entry or not, is `interval`'s answer.
  int complete(const char* prefix, int n, char** out) const;
  // Approximate recall; the phonetic pair joins in for `orig_weight` <= 99. 0 or -1.
  [[nodiscard]] int recall(TeraResult* result, int mode, int model, int options, int max_edit,
                           int alias_penalty, AceReporter* reporter, int orig_weight) const;
  // Approximate recall on the main forward automaton, its first `restrict_len` positions (at
  // most the query's length) within one edit; a completion with `complete`. 0 or -1.
  [[nodiscard]] int recall_r(TeraResult* result, int options, int max_edit, int restrict_len,
                             bool complete, int alias_penalty) const;

  // --- scanning of split queries into scan graphs (tera_auto_scan.cpp) ---------------------
  // Options of the scan: keep the graph's duplicate candidates; forward walks from the first
  // word only (two-way: no backward scan); two-way scanning also with one edit (two-way: no
  // forward scan unless FIRST_WORD_ONLY too); every token position is a word.
  static constexpr int KEEP_GRAPH_DUPLICATES = kRecallKeepGraphDuplicates;
  static constexpr int FIRST_WORD_ONLY = kRecallFirstWordOnly;
  static constexpr int TWO_WAY_ONE_EDIT = kRecallTwoWayOneEdit;
  static constexpr int EVERY_POSITION_WORD = kRecallEveryPositionWord;
  // Fills `graph` with an edge per run of words within `max_edit` of an entry (exactly for 0),
  // phonetic hits blended in for `orig_weight` <= 99. 0 or -1.
  [[nodiscard]] int scan(TeraScanGraph* graph, int model, int options, int max_edit,
                         int orig_weight, const TeraSplitter::Result* split) const;
  // The same on the graph's query split at `add_sep` and the marker characters.
  [[nodiscard]] int scan(TeraScanGraph* graph, int model, int options, int max_edit,
                         int orig_weight, const char* add_sep, const char* complete_markers) const;
  // Recall of the result's query through a scan. 0 or -1.
  [[nodiscard]] int recall_s(TeraResult* result, int model, int options, int max_edit,
                             int orig_weight, const char* add_sep,
                             const char* complete_markers) const;
  // Splits `query` with the splitter flags of `options`. 0.
  static int create_split(TeraSplitter::Result* split, int options, const char* query,
                          const char* separators, const char* markers, const TeraMap* map);
  // The codes of the split's words joined by blanks; `offsets` (words + 1, in the arena) the
  // end of each code in it, after a leading 0.
  static char* create_phone_query(const TeraTransform* transform, const TeraSplitter::Result* split,
                                  int** offsets, AceAttach* arena);
  // --- end of scanning ----------------------------------------------------------------------

  TeraBidirectAuto mainAuto;
  TeraBidirectAuto phoneAuto;
};
