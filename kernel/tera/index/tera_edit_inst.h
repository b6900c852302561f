#pragma once
// The error-tolerant word index of instant update: entries added to a loaded base without a
// rebuild, kept in file-mapped shared memory that several processes read while one writes. It
// answers the lookups of `TeraEdit` (exact, pattern and approximate recall, phonetic matches)
// without bit modules or a pre-filter: the entries are grouped by length and every entry of
// the lengths in range is re-scored through `EditReeval`, 64 at a time.
//
// Shared structures, created (or attached) in this order:
//   strIndex  item number -> token string; found by token string
//   lenIndex  token length -> item numbers of that length (appended in ascending order)
//   hitList   instant id (base + item number) -> external ids
//   then the phonetic sub-index's three, when there is a transform; its items carry the main
//   index's instant ids as their external ids.
//
//   TeraInstEdit edit(&mem, &map, base, nullptr);
//   mem.attached() ? edit.ext_load() : edit.ext_create();
//   mem.commit();
//   edit.append_entry(5, "word");                   // the writer, under its writer lock
//   share.activate(snapshot);                        // a reader sees what the record covers
//   edit.recall(&result, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 100, rep);
//
// Snapshot words: the item count and the longest length, then the words of lenIndex, hitList
// and the phonetic sub-index. Everything read from the shared memory (item numbers, instant
// ids) is checked against the item count of the active record, or the live count without one.
// The object takes no locks of its own; one object serves one thread at a time.
#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_index.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_inst_info.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_map.h"

class AceReporter;
class TeraResult;
class TeraScanGraph;
class TeraTransform;

// Nothing throws but allocation and the system errors of the shared memory's locks; failures come
// back by value.
class TeraInstEdit : public AceSnapshotInterface {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  // Handles over `mem` (nothing is touched yet) and a copy of `map` (the identity map for
  // null). With a transform (not owned; it must outlive the index) a phonetic sub-index over
  // the same memory, with this map when the transform's output is text of it, else the
  // no-space map.
  TeraInstEdit(AceFileMapMem* mem, const TeraMap* map, unsigned base,
               const TeraTransform* transform);
  ~TeraInstEdit() override;
  TeraInstEdit(const TeraInstEdit&) = delete;
  TeraInstEdit& operator=(const TeraInstEdit&) = delete;

  // Creates (first process) or attaches (the others) the shared structures. 0, or -1 after an
  // error line naming the structure that failed.
  [[nodiscard]] int ext_create();
  int ext_load();

  // Adds `text` under external id `id` (writer only); a text already held only gains the id,
  // and a pair held already changes nothing (`*added`, when given, tells which), so a writer
  // that took over may repeat the append it cannot know survived. What a writer that died left
  // unfinished is completed first (`recover`). The instant id, or kNone (all ones) after an
  // error line for a null text or a step the shared structures refuse.
  [[nodiscard]] unsigned append_entry(unsigned id, const char* text, bool* added = nullptr);
  // Publishes a string a dead writer stored whole and gives the newest item its length entry
  // and phonetic codes when it lacks them (writer only; append_entry calls it). The id of such
  // a string may be lost with the writer: the string stays out of every lookup until an append
  // gives it one. 0, or -1 after an error line.
  [[nodiscard]] int recover();

  // Display string of a visible instant id in `arena`; null for any other.
  [[nodiscard]] const char* get_entry(unsigned instant_id, AceAttach* arena);
  // The oldest external id of a visible instant id; kNone when it has none.
  [[nodiscard]] unsigned get_external_id(unsigned instant_id);

  // Candidates for the result's query string. 0 (also when nothing is found), or -1 after an
  // error line (bad query, no model function, a mode without a kernel). Candidates are
  // resolved to external ids unless DONT_RESOLVE.
  [[nodiscard]] int recall(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model,
                           int options, int orig_weight, AceReporter* rep);
  // The item equal to the query string, at 255. 0.
  int exact(TeraResult* result, int options);
  // Every item of the lengths a pattern can match, scored by the result's query object. 0, or
  // -1 without a query object.
  [[nodiscard]] int wildcard(TeraResult* result, const unsigned char* tokenstr, int options);
  // The edit kernel of `mode` over every item of the lengths the model allows; candidates as
  // instant ids with display strings, phonetic ones mixed in when orig_weight <= 99. 0 or -1.
  [[nodiscard]] int full_eval(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model,
                              int options, int orig_weight, AceReporter* rep);
  // Instant ids to external ids; the result becomes RESOLVED. 0, -1 on failure.
  [[nodiscard]] int resolve(TeraResult* result);
  // Unresolved candidates without a string get their item's display string. 0.
  int add_strings(TeraResult* result);

  // --- Scan into a scan graph ------------------------------------------------------------------
  // One result per covered part of the split query on the graph's edges; phonetic edges when
  // orig_weight <= 99; unresolved duplicates merged; external ids unless DONT_RESOLVE. Only the
  // items `pre_scan` marks for a part's end node are re-scored. 0, or -1 after an error line.
  [[nodiscard]] int scan(TeraScanGraph* graph, TeraEval::Model model, int options,
                         TeraSplitter::Result* split, int orig_weight, AceReporter* rep);
  // Splits the graph's query at `separators` and scans unless the split has one node.
  int scan_sep(TeraScanGraph* graph, TeraEval::Model model, int options, const char* separators,
               int orig_weight, AceReporter* rep);
  // A query of one token: the exact item on an edge 0 -> 1 over the whole query. 0 or -1.
  [[nodiscard]] int scan_single(TeraScanGraph* graph, int options);
  // The evaluation behind `scan`. 0 or -1.
  [[nodiscard]] int full_scan(TeraScanGraph* graph, TeraSplitter::Result* split,
                              TeraEval::ModelFunc model_func, int options);
  // Every edge result to external ids; the graph becomes resolved. 0 or -1.
  [[nodiscard]] int resolve_graph(TeraScanGraph* graph);

  // The active record's item count and longest length, else the live ones.
  uint32_t get_num_items();
  uint32_t get_max_length();
  unsigned base() const { return base_; }
  TeraInstEdit* phonetic() const { return phoneEdit.get(); }

  // Two words (item count, longest length), then lenIndex, hitList and the phonetic
  // sub-index.
  uint32_t snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

  TeraMap mapConfig;

 private:
  // Files `item` (of `tokens`; `text` its plain text or null) under its length and in the
  // phonetic sub-index, each unless it is there. 0, or -1 after an error line.
  [[nodiscard]] int complete_item(uint32_t item, const unsigned char* tokens, const char* text,
                                  AceAttach* arena);
  // Whether a visible item has a visible id. A writer killed between a new string and its
  // first id leaves the string without one, which no later writer can know: lookups pass such
  // an item by until an append gives it an id.
  bool shows(uint32_t item);
  // The visible items of length L that show, oldest first; checked against the item count.
  std::vector<uint32_t> items_of_length(uint32_t L, uint32_t count);
  // The token string of an item (in `arena`), or null.
  [[nodiscard]] const unsigned char* tokens_of(uint32_t item, AceAttach* arena);
  // Candidate positions of one evaluation back to instant ids.
  int eval_lengths(TeraResult* result, const unsigned char* tokenstr, int query_len, int mode,
                   TeraEval::ModelFunc model_func, int options, int len_lo, int len_hi,
                   const std::vector<std::vector<uint32_t>>& items);
  int add_phonetics(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model, int options,
                    int orig_weight, const TeraPhoneticBlend& blend, AceReporter* rep);
  // The lookup `TeraResult::resolve` takes: the external ids of a visible instant id.
  int lookup_ids(uint32_t instant_id, const uint32_t** ids, AceAttach* arena);
  uint32_t live_max_length();
  // Per end node k, one mark word per section of the lengths len_min .. len_max (in the order
  // of `items`): the items that a query part ending at node k + 1 may match. 0 or -1.
  [[nodiscard]] int pre_scan(const TeraSplitter::Result* split, TeraEval::ModelFunc model_func,
                             int options, int min_value, int len_min, int len_max,
                             const std::vector<std::vector<uint32_t>>& items,
                             std::vector<std::vector<uint64_t>>* marks);
  void trace(const char* operation, uint32_t items, uint32_t length) const;

  AceFileMapIndex strIndex;
  AceInstMultiInfo lenIndex;
  AceInstMultiInfo hitList;
  uint32_t base_;
  uint32_t snapItems_ = kNone;
  uint32_t snapMaxLength_ = kNone;
  const TeraTransform* phoneCoding;
  std::unique_ptr<TeraInstEdit> phoneEdit;
};
