#pragma once
// The read-only view of a packed automaton over token strings that every walker, index and
// reader uses, whatever holds the automaton (a built or loaded block, or shared memory).
//
// Rules every implementation keeps:
//   - the root has index 0 and is final (it ends the empty path 0);
//   - a regular state's origin is its index minus the `token` of the slot at its index; its
//     transition on token t is slot origin + t when that slot holds t;
//   - a state is final when the slot at its index holds token 0; `nextToken` of that final
//     marker names the first real transition, of a transition the next one (0: last), always
//     ascending;
//   - a literal position (`is_sequence`) has one continuation, given by `seq_token`;
//   - the path index (rank in ascending byte order of the entries' token strings) of an entry is
//     the sum of the decoded counters of its transitions; 0 is the empty string, never an entry,
//     so 0 means "not found" to every caller.
//
//   int path = data.get_path_index("word");         // 0: not an entry
//   char* text = data.get_entry(path, &arena);      // back to the entry's text

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/tera/store/tera_reader.h"

class AceAttach;
class AceIdMap;
class TeraMap;

// One 8-byte transition slot, the same in memory and in files (little-endian).
struct TeraAutoTrans {
  uint8_t token;       // token of this transition; 0 in a final marker and in unused slots
  uint8_t nextToken;   // the state's next transition in ascending token order; 0: last
  uint16_t counter;    // encoded path counter
  uint32_t nextState;  // target state; the end value (1 when built) in a final marker
};
static_assert(sizeof(TeraAutoTrans) == 8, "transition slots are 8 bytes in files");

// Nothing throws but allocation; a broken automaton fails by value.
class TeraAutoDataInterface {
 public:
  // Called per non-empty path with its token string and path index; the results are summed.
  using PathFn = std::function<int(const unsigned char* tokens, int path)>;

  explicit TeraAutoDataInterface(const TeraMap* map = nullptr) : map(map) {}
  virtual ~TeraAutoDataInterface() = default;
  TeraAutoDataInterface(const TeraAutoDataInterface&) = delete;
  TeraAutoDataInterface& operator=(const TeraAutoDataInterface&) = delete;

  // Nonzero when walkers should precompute the states one and two transitions below the root.
  virtual int needs_cache() const { return 0; }
  // Every non-empty path in path order; the sum of fn's results, -1 on a broken automaton.
  [[nodiscard]] virtual int for_each(const PathFn& fn) const = 0;
  // Paths, the empty one included (0 for an automaton without contents).
  virtual int get_num_paths() const = 0;
  virtual int get_num_nodes() const = 0;
  // Tokens of the longest path.
  virtual int get_longest_path() const = 0;
  // The index is a state or a literal position.
  virtual bool is_state(uint32_t index) const = 0;
  // Entry text of a path in the arena.
  virtual char* get_literal_string(int path, AceAttach* arena) const = 0;
  // The id a candidate of this path gets; `end_value` is the final marker's `nextState`.
  virtual uint32_t get_internal_id(int path, uint32_t end_value, const char* entry) const = 0;
  // The slot at an index (a state index or any slot a walk computed from one).
  virtual const TeraAutoTrans* get_base(uint32_t index) const = 0;
  // Decoded path counter of a slot given by `get_base`.
  virtual int get_index(const TeraAutoTrans* slot) const = 0;
  virtual bool is_sequence(uint32_t) const { return false; }
  // Token at a literal position; moves the index to the continuation.
  virtual int seq_token(uint32_t*) const { return 0; }

  // Path index of a plain text, tokenised on the fly with the map (glob characters taken as
  // plain characters); 0 for null, for an automaton without paths and for a non-entry.
  int get_path_index(const char* text) const;
  // The same for a ready token string.
  int get_token_path_index(const unsigned char* tokens) const;
  // Plain text of a path index in the arena; null outside 0 .. paths - 1.
  [[nodiscard]] char* get_entry(int path, AceAttach* arena) const;
  // Token string of a path index into `out`; false outside 0 .. paths - 1. Through the
  // virtual accessors; an automaton may give a direct walk with the same answers.
  [[nodiscard]] virtual bool get_entry_tokens(int path, std::string* out) const;
  // Where a walk of entry tokens went, so that the next walk for a path below a prefix they
  // share starts there instead of at the root: answers come in runs of nearby paths. Each
  // level is the state, the rank taken and the bound of the ranks below, before a token.
  struct EntryTrail {
    struct Level {
      uint32_t state;
      uint32_t base;
      uint32_t upper;
      size_t size;  // tokens before it
    };
    std::vector<Level> levels;
    std::string tokens;  // the last walk's answer
  };
  // The same tokens into `trail->tokens`, the walk resumed from `trail` and kept there (one
  // caller's own). An automaton without resumable walks walks from the root.
  [[nodiscard]] virtual bool get_entry_tokens(int path, EntryTrail* trail) const {
    if (!trail) return false;
    trail->levels.clear();
    return get_entry_tokens(path, &trail->tokens);
  }

  // `get_base`, `get_index` and `is_sequence` without a virtual call where the automaton
  // lies in flat arrays (see `Flat`); the walks take every step through these.
  const TeraAutoTrans* slot_at(uint32_t index) const {
    return flat_.slots ? flat_.slots + index : get_base(index);
  }
  int counter_of(const TeraAutoTrans* slot) const {
    if (!flat_.slots) return get_index(slot);
    const uint32_t v = slot->counter;
    if (v < flat_.limit) return static_cast<int>(v);
    if (flat_.per_slot) return static_cast<int>(flat_.extra[slot - flat_.slots]);
    return static_cast<int>(flat_.extra[v - flat_.limit]);
  }
  bool sequence_at(uint32_t index) const {
    return flat_.slots ? index >= flat_.space : is_sequence(index);
  }

  // Of a state's transitions from token `t` on, in their chain (`at(t)` the slot of token t,
  // `counter(slot)` its decoded counter), the last whose counter is at most the rank `c` left,
  // that counter in `*value`; null when none is or the chain is broken.
  template <class At, class Counter>
  static const TeraAutoTrans* rank_step(int t, uint32_t c, At at, Counter counter,
                                        uint32_t* value) {
    const TeraAutoTrans* chosen = nullptr;
    while (t) {
      const TeraAutoTrans* tr = at(t);
      if (tr->token != t) return nullptr;
      const uint32_t v = counter(tr);
      if (v > c) break;
      chosen = tr;
      *value = v;
      if (v == c) break;
      t = tr->nextToken;
    }
    return chosen;
  }

  // Walk helpers on a regular state.
  uint32_t origin_of(uint32_t state) const { return state - slot_at(state)->token; }
  bool is_final(uint32_t state) const { return slot_at(state)->token == 0; }
  // Token of the state's first real transition, 0 when it has none.
  int first_token(uint32_t state) const {
    const TeraAutoTrans* s = slot_at(state);
    return s->token ? s->token : s->nextToken;
  }
  // The transition on token t (1..255), or null.
  [[nodiscard]] const TeraAutoTrans* transition(uint32_t state, int t) const {
    const TeraAutoTrans* slot = slot_at(origin_of(state) + static_cast<uint32_t>(t));
    return slot->token == t ? slot : nullptr;
  }

  // The map that turns texts into token strings and back; not owned (null: identity).
  const TeraMap* map;

  // The map, or the identity map when none is set.
  const TeraMap* text_map() const;

 protected:
  // An automaton in flat arrays names them here, so that the inline accessors above give what
  // its `get_base`, `get_index` and `is_sequence` give; null slots: every call is virtual.
  // Whoever sets it keeps it equal to those accessors (and clears it with the arrays).
  struct Flat {
    const TeraAutoTrans* slots = nullptr;
    const uint32_t* extra = nullptr;
    uint32_t limit = 0;     // counters below it are plain
    bool per_slot = false;  // large counters by slot index, else by code - limit
    uint32_t space = 0;     // indexes from here are literal positions
  };
  Flat flat_;
};

// Depth-first cursor over the final states below one state, in path order, with its own stack
// (an entry of any length walks without recursion). A walk deeper than the automaton's longest
// path is a broken automaton: the cursor stops and says so.
// Nothing throws but allocation; a broken automaton fails by value.
class TeraAutoPathCursor {
 public:
  explicit TeraAutoPathCursor(const TeraAutoDataInterface* data);
  // Starts below `state` with path index `path`; its own final marker is the first stop. With
  // `max_depth` >= 0 nothing deeper than that many tokens below the start is visited; without,
  // a walk deeper than the longest path is a broken automaton.
  void start(uint32_t state, int path, int max_depth = -1);
  // The next final state: 1 (tokens below the start in `tokens`, its path and end value), 0
  // at the end, -1 when the walk found the automaton broken.
  [[nodiscard]] int next();

  std::string tokens;      // tokens from the start state to the current final state
  int path = 0;            // path index of the current final state
  uint32_t end_value = 0;  // the final marker's nextState
  uint32_t state = 0;      // the current final state

 private:
  struct Frame {
    uint32_t state;  // state or literal position entered at this depth
    uint32_t slot;   // regular: slot of the transition followed next (0: none taken yet)
    int path;        // path index on entering
  };
  // Enters `state` at the top of the stack; 1 when it is final (a stop), 0 otherwise.
  int enter(uint32_t state, int path);

  const TeraAutoDataInterface* data_;
  std::vector<Frame> stack_;
  int limit_ = 0;
  bool bounded_ = false;  // the caller's depth bound: deeper is not broken, just not visited
  bool pending_ = false;  // the top frame is a final state not yet reported
};

// A build reader that also tells each line's path index.
// Nothing throws but allocation.
class TeraAutoReader : public TeraReader {
 public:
  using TeraReader::get_line;
  // As `get_line`, with the path index of the line.
  [[nodiscard]] virtual int get_line(const char** string, uint32_t* info, int* path,
                                     long long* position) = 0;
};

// Reads an automaton with its hit lists back as build input: one line per (entry, id) in path
// order; an entry without ids gives one line with the line number as its id. The automaton and
// the map must outlive the reader; a string lives until a line of the next path, `rewind` or
// destruction.
// Nothing throws but allocation.
class AutoReader : public TeraAutoReader {
 public:
  AutoReader(const TeraAutoDataInterface* data, const AceIdMap* info);
  ~AutoReader() override;

  [[nodiscard]] int get_line(const char** string, uint32_t* info, long long* position) override;
  int rewind() override;
  long long get_estimate() override;
  [[nodiscard]] int get_line(const char** string, uint32_t* info, int* path,
                             long long* position) override;

 private:
  const TeraAutoDataInterface* data_;
  const AceIdMap* info_;
  TeraAutoPathCursor cursor_;
  long long line_ = 0;
  int path_ = 0;
  const uint32_t* ids_ = nullptr;
  int num_ids_ = 0;
  int id_pos_ = 0;
  const char* current_ = nullptr;
  std::unique_ptr<AceAttach> arena_;
};
