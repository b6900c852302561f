#pragma once
// The packed minimal automaton over token strings on which the automaton indexes stand. Built
// once from an ordered source (a big tree of token strings with id lists, or a reader giving
// token strings in descending byte order), minimised on the fly, optionally path-compressed,
// placed into a double array of 8-byte slots (the transition on token t of a state with origin
// b sits in slot b + t), then read-only and shared by any number of threads.
//
// Path counters make the automaton a perfect hash: the rank of an entry in ascending byte order
// is the sum of the counters along its path, 1 .. paths - 1 (0 is the empty string).
//
// Counters take 16 bits. With the counter limit L a value v < L is stored as v; above it, either
// L + its position in the extra array (every large value once, ascending), or, when L is 0xffff
// (per-slot mode, too many large values), 0xffff with the value in the extra array at the
// slot's own index.
//
// Literal data (path compression): per chain of single-transition states, its tokens, a 0 byte
// and the unaligned 32-bit index of the state after the chain (plus `space` when that state is
// itself literal). Every byte position p of a record is a state of index space + p.
//
// Block (no magic, inside its owner's block): load, num_paths, num_nodes, segments, longest as
// int32; dictSize int64; space, extra_count, counter_limit, literal_len int32; then the slots,
// the extra array and the literal bytes, each 8-aligned and only when not empty. A read block is
// checked whole before use (indexes, counters against the paths they count, no cycles).
//
//   TeraAutoData data;
//   data.map = map;
//   TeraAutoData::MakeOptions options;
//   options.capacity = 70;
//   options.keep_tree = options.path_compress = true;
//   data.make(&tree, nullptr, options, &ids, reporter);
//   int path = data.get_path_index("word");

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/ace/ace_bigtree.h"
#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_owned_array.h"
#include "kernel/tera/index/tera_auto_data_interface.h"

class AceFile;
class AceIdMap;
class AceReporter;
class TeraReader;

// Throws: `make` from a reader out of order (see there); `read` catches what the file throws and
// fails by value.
class TeraAutoData : public TeraAutoDataInterface {
 public:
  using Tree = AceBigTree<AceBulk::List*>;

  // The largest counter value in the 16-bit field; also the per-slot marker limit.
  static constexpr uint32_t kCounterTop = 0xffff;
  // Entries whose new part is this long get a warning (they still go in).
  static constexpr int kLongEntry = 1000;

  TeraAutoData() = default;
  ~TeraAutoData() override;

  // How `make` builds; each option with its default:
  //   capacity       0      load factor of the slot array in percent (0: 70; clamped 30 .. 99)
  //   reverse_info   false  `info_handle` gets its reverse direction too
  //   keep_tree      false  the tree is left as it was (else it is emptied while entered)
  //   path_compress  false  chains of single-transition states become literal records
  //   num_paths      0      without a tree: at most `num_paths` - 1 distinct reader strings
  struct MakeOptions {
    int capacity = 0;
    bool reverse_info = false;
    bool keep_tree = false;
    bool path_compress = false;
    int num_paths = 0;
  };

  // Builds from `tree` (token strings with id lists) or, without a tree, from `reader` (token
  // strings in descending byte order; equal neighbours share a path). Path lists go to
  // `info_handle`. The number of paths, or -1 after an error line. A reader out of order
  // throws AceException "Reader doesn't provide strings in correct order"; a failed build
  // leaves the object empty.
  [[nodiscard]] int make(Tree* tree, TeraReader* reader, const MakeOptions& options,
                         AceIdMap* info_handle, AceReporter* rep);
  [[nodiscard]] int save(AceFile* file) const;
  // The number of paths; -1 for a bad block (the object is then empty). Mapped: used in place.
  [[nodiscard]] int read(AceFile* file);
  // The eight statistics lines.
  int print(AceReporter* rep) const;
  void clean();

  // The counter limit and the extra array for the distinct counter values `ascending`: 0xfffe
  // first, lowered to 0xffff - k as the capacity k doubles, per-slot mode (limit 0xffff, extra
  // left empty for the caller to size) when more than 32769 values are large. 1 in per-slot
  // mode, else 0.
  static int create_extra_array(const std::vector<uint32_t>& ascending, uint32_t* limit,
                                std::vector<uint32_t>* extra, AceReporter* rep);

  int needs_cache() const override { return 1; }
  int for_each(const PathFn& fn) const override;
  int get_num_paths() const override { return num_paths; }
  int get_num_nodes() const override { return num_nodes; }
  int get_longest_path() const override { return longest; }
  bool is_state(uint32_t i) const override {
    return static_cast<uint64_t>(i) < static_cast<uint64_t>(space) + literal_len;
  }
  char* get_literal_string(int path, AceAttach* arena) const override {
    return get_entry(path, arena);
  }
  uint32_t get_internal_id(int path, uint32_t, const char*) const override {
    return static_cast<uint32_t>(path);
  }
  const TeraAutoTrans* get_base(uint32_t i) const override { return &transitions[i]; }
  int get_index(const TeraAutoTrans* slot) const override {
    uint32_t v = slot->counter;
    if (v < counter_limit) return static_cast<int>(v);
    if (counter_limit == kCounterTop) return static_cast<int>(extra[slot - transitions.get()]);
    return static_cast<int>(extra[v - counter_limit]);
  }
  // The walk of the interface on the arrays themselves: every answer text of a recall comes
  // through here.
  [[nodiscard]] bool get_entry_tokens(int path, std::string* out) const override;
  [[nodiscard]] bool get_entry_tokens(int path, EntryTrail* trail) const override;
  bool is_sequence(uint32_t i) const override { return i >= static_cast<uint32_t>(space); }
  int seq_token(uint32_t* i) const override;

  // Set for tests: 0 lets the build choose the counter limit; another value is taken as it is
  // (kCounterTop: per-slot mode), falling back to per-slot mode when it cannot encode.
  uint32_t force_counter_limit = 0;

  int32_t longest = 0;
  int32_t load = 0;
  int32_t num_paths = 0;
  int32_t num_nodes = 0;
  int32_t segments = 0;
  int64_t dictSize = 0;
  int32_t space = 0;
  AceOwnedArray<TeraAutoTrans> transitions;
  int32_t extra_count = 0;
  AceOwnedArray<uint32_t> extra;
  uint32_t counter_limit = 0;
  int32_t literal_len = 0;
  AceOwnedArray<uint8_t> literal;
  bool mapped = false;

 private:
  // Every invariant a walk relies on; 0, or -1 naming the first one broken.
  [[nodiscard]] int check_loaded(AceReporter* rep) const;
  // Fills the rank steps below (after a build or a checked read).
  void make_rank_steps();
  // Both `get_entry_tokens`: the walk of `path` into `out`, with `trail` (may be null) resumed
  // and kept.
  bool entry_walk(int path, std::string* out, EntryTrail* trail) const;

  // The transitions of the root and of each regular state one below it, as (counter, token,
  // target) in ascending order, so that turning a rank into its entry finds the first two
  // tokens by binary search instead of a scan of up to 255 linked slots. Derived, not saved.
  struct RankStep {
    uint32_t value;
    uint32_t target;
    uint32_t token;
    uint32_t first, last;  // the target's own steps [first, last) in `rank_below_`; empty if none
  };
  std::vector<RankStep> rank_root_;
  std::vector<RankStep> rank_below_;
};
