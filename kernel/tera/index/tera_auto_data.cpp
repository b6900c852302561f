/*
 * Builds, walks, saves and checks an automaton packed in a double array, where the slot of a
 * transition is its state's origin plus its token. A build runs through AutoMake: TeraAutoGen
 * takes the entries largest first and merges equal states, single-track chains move to literal
 * records, TeraTestFlag finds each remaining state an origin, and the counters are encoded and
 * filled in. Each phase reads what the one before left, so their order is fixed. A transition's
 * counter is the number of entries at its state that sort before it, so the counters along a word
 * add up to its path index, and entry_walk turns an index back into its word by spending the rank
 * on the way down. A block read from a file goes through check_loaded first, because the walks
 * follow its indexes with few checks of their own.
 */
#include "kernel/tera/index/tera_auto_data.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/tera/store/tera_reader.h"

namespace {

// Marks two things: an edge whose target state is still open, and a free place in the register's
// hash table. State ids therefore have to stay below it.
constexpr uint32_t kPending = 0xFFFFFFFFu;
// The lowest counter limit the extra array can bring: 0xffff - 32768.
constexpr uint32_t kLowestLimit = TeraAutoData::kCounterTop - 32768;

// State flags of the build.
constexpr uint8_t kMultiIn = 2;
// Set by compress_paths on states it has dealt with, since a state with several incoming edges
// reaches its work list more than once.
constexpr uint8_t kVisited = 4;
// The state heads a literal record: its position is then an offset into the literal bytes and it
// takes no slots of the double array.
constexpr uint8_t kLiteral = 8;
// The state lies inside a literal chain. It gets neither slots nor a position, so nothing but the
// chain before it may lead to it.
constexpr uint8_t kReleased = 16;

struct Edge {
  uint8_t token;
  uint32_t target;
};

// A state accepted into the register: its edges (ascending tokens) in the edge store.
struct TeraAutoState {
  uint32_t first = 0;
  uint16_t count = 0;
  uint8_t final = 0;
  uint8_t flags = 0;
  // The sum over the targets, plus one for a final state. Counters and path indexes are derived
  // from it, and the root's value is the number of paths.
  int64_t paths = 0;      // entries at or below the state
  uint32_t position = 0;  // after placement: the state index, or a literal state's offset
  uint32_t after = 0;     // a literal state: the state after its chain
};

// Order matters in this hash: hash_open and hash_state have to feed it the same values in the same
// sequence to agree on equal states.
uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h * 0xff51afd7ed558ccdULL;
}

// Enters strings in descending byte order and keeps the register of accepted states. The
// states of the most recent entry stay open (one per depth, edges newest last); a state is
// accepted once no later entry can reach it, at which point its targets are all accepted, so
// equal (final, edges) means an equal language: the register makes the automaton minimal.
class TeraAutoGen {
 public:
  // The table size is a power of two and only doubles, so size - 1 works as the probe mask. The
  // single open state is the root.
  TeraAutoGen() : table_(1 << 12, kPending) { path_.resize(1); }

  // Enters `w` (length `n` > 0), which must sort below the previous entry; the length, or -1
  // when out of order.
  int64_t enter(const unsigned char* w, size_t n) {
    // k is the length of the prefix shared with the previous entry. The states down to depth k
    // stay open because the new entry passes through them.
    size_t k = 0;
    const size_t m = std::min(n, prev_.size());
    while (k < m && static_cast<unsigned char>(prev_[k]) == w[k]) ++k;
    // Below means a smaller byte at the first difference, or a proper prefix of the previous
    // entry. After "cat", "car" is taken (k = 2, r below t), then "ca" (k = 2, length 2 below 3);
    // a second "ca" fails, as its length is not smaller. Bytes compare unsigned, so values from
    // 0x80 sort above ASCII.
    if (started_ && !(k < m ? w[k] < static_cast<unsigned char>(prev_[k]) : n < prev_.size()))
      return -1;
    started_ = true;
    // This has to come before the new edges are added: it fills in the pending target of the last
    // edge at depth k, which would no longer be the last one afterwards.
    accept_down_to(k);
    if (path_.size() < n + 1) path_.resize(n + 1);
    for (size_t d = k; d < n; ++d) {
      path_[d].edges.push_back({w[d], kPending});
      path_[d + 1].edges.clear();
      path_[d + 1].final = false;
    }
    path_[n].final = true;
    prev_.assign(reinterpret_cast<const char*>(w), n);
    if (n - k >= static_cast<size_t>(TeraAutoData::kLongEntry))
      AceReporter::use_default()->ev_wprintf(
          "Long entry in automaton exceeds maximum recommended entry length of %d characters",
          TeraAutoData::kLongEntry);
    return static_cast<int64_t>(n);
  }

  // Accepts every open state and adds the root (final, never registered); the root's id.
  uint32_t finish() {
    // The root is made final, so the empty string is an entry and takes path index 0. It bypasses
    // the register and becomes the last stored state, with an id above all its targets. The table
    // is given back here because the later phases have no use for it.
    accept_down_to(0);
    path_[0].final = true;
    uint32_t root = store(path_[0]);
    path_.clear();
    table_.clear();
    table_.shrink_to_fit();
    return root;
  }

  std::vector<TeraAutoState> states;
  std::vector<Edge> edges;

 private:
  struct Open {
    std::vector<Edge> edges;  // descending tokens: entries come in descending order
    bool final = false;
  };

  void accept_down_to(size_t k) {
    // Deepest first: a state's hash and equality rest on the ids of its targets, so these must be
    // settled before the state itself is looked up. When "car" follows "cat", the state after
    // "cat" is accepted and becomes the target of the t edge, while the state after "ca" stays
    // open for r.
    for (size_t d = prev_.size(); d > k; --d) path_[d - 1].edges.back().target = accept(path_[d]);
    prev_.resize(k);
  }

  static uint64_t hash_open(const Open& o) {
    uint64_t h = mix(o.final, o.edges.size());
    // Open edges are in descending order, stored ones ascending. Walking backwards here gives the
    // value hash_state computes for the stored copy. If the two differed, a state would be missed
    // once grow has rehashed the table, and equal states would be stored twice.
    for (size_t i = o.edges.size(); i-- > 0;)
      h = mix(h, (uint64_t{o.edges[i].target} << 8) | o.edges[i].token);
    return h;
  }
  uint64_t hash_state(const TeraAutoState& s) const {
    uint64_t h = mix(s.final, s.count);
    for (uint32_t i = 0; i < s.count; ++i) {
      const Edge& e = edges[s.first + i];
      h = mix(h, (uint64_t{e.target} << 8) | e.token);
    }
    return h;
  }
  bool equal(const TeraAutoState& s, const Open& o) const {
    if (s.final != o.final || s.count != o.edges.size()) return false;
    const size_t n = o.edges.size();
    for (size_t i = 0; i < n; ++i) {
      const Edge& a = edges[s.first + i];
      const Edge& b = o.edges[n - 1 - i];
      if (a.token != b.token || a.target != b.target) return false;
    }
    return true;
  }

  // Appends the open state with its edges turned to ascending order. The targets must already be
  // stored, as their path counts are added up here; ids therefore rise from targets to sources,
  // which longest_path depends on.
  uint32_t store(const Open& o) {
    TeraAutoState s;
    s.first = static_cast<uint32_t>(edges.size());
    s.count = static_cast<uint16_t>(o.edges.size());
    s.final = o.final ? 1 : 0;
    s.paths = s.final;
    for (size_t i = o.edges.size(); i-- > 0;) {
      edges.push_back(o.edges[i]);
      s.paths += states[o.edges[i].target].paths;
    }
    states.push_back(s);
    return static_cast<uint32_t>(states.size() - 1);
  }

  // Gives the id of an equal registered state, or stores this one and registers it. Linear probing
  // ends at a free place, and there is one because the table is doubled as soon as it is more than
  // half full.
  uint32_t accept(const Open& o) {
    const size_t mask = table_.size() - 1;
    size_t at = hash_open(o) & mask;
    for (; table_[at] != kPending; at = (at + 1) & mask)
      if (equal(states[table_[at]], o)) return table_[at];
    uint32_t id = store(o);
    table_[at] = id;
    if (++used_ * 2 > table_.size()) grow();
    return id;
  }

  void grow() {
    std::vector<uint32_t> old(table_.size() * 2, kPending);
    // After the swap old holds the former ids and table_ is the empty table of twice the size. The
    // ids themselves stay as they are, so edges that name them remain valid.
    old.swap(table_);
    const size_t mask = table_.size() - 1;
    for (uint32_t id : old) {
      if (id == kPending) continue;
      size_t at = hash_state(states[id]) & mask;
      while (table_[at] != kPending) at = (at + 1) & mask;
      table_[at] = id;
    }
  }

  std::vector<Open> path_;
  std::string prev_;
  bool started_ = false;
  std::vector<uint32_t> table_;
  size_t used_ = 0;
};

// Placement of states into the double array. Flag bits: 0x01 a state's origin, 0x10 an
// occupied slot. The flag array reaches 256 bytes past the window, so origin + token never
// leaves it.
class TeraTestFlag {
 public:
  TeraTestFlag(int64_t total, int load_factor) : total_(total), load_factor_(load_factor) {
    // With 700 slots to fill at a load factor of 70, c is 1000, the limit 1256 and the flag array
    // 1512 bytes long.
    int64_t c = static_cast<int64_t>(static_cast<double>(total) * 100.0 / load_factor);
    limit = c + 256;
    flags.assign(static_cast<size_t>(limit + 256), 0);
  }

  // The origin for a state with the ascending `tokens` (and a final marker when `final`), or
  // -1 when even a grown window has none.
  int64_t locate(const uint8_t* tokens, int n, bool final) {
    // The search starts up to 256 slots behind the last origin, to use gaps left there. If that
    // fails it tries the lower part from 1, origin 0 being the root's, and last it extends the
    // window by the room the unplaced slots need. With last_pos 1000 it scans 744 to limit, then 1
    // to 743.
    const int64_t start = std::max<int64_t>(last_pos, 256) - 256;
    int64_t b = search(start, limit, tokens, n, final);
    if (b < 0 && last_pos >= 258) b = search(1, start - 1, tokens, n, final);
    if (b < 0) {
      int64_t old = limit;
      limit = old +
              static_cast<int64_t>(static_cast<double>(total_ - placed) * 100.0 / load_factor_) +
              256;
      flags.resize(static_cast<size_t>(limit + 256), 0);
      b = search(old, limit, tokens, n, final);
      if (b < 0) return -1;
    }
    last_pos = b;
    // A final state also occupies its origin slot, for the marker with token 0. A non-final one
    // only reserves the origin, and the slot itself may still hold another state's transition.
    flags[b] |= final ? 0x11 : 0x01;
    for (int i = 0; i < n; ++i) flags[b + tokens[i]] |= 0x10;
    placed += n + (final ? 1 : 0);
    return b;
  }

  std::vector<uint8_t> flags;
  int64_t limit = 0;
  int64_t last_pos = 0;
  int64_t placed = 0;

 private:
  int64_t search(int64_t from, int64_t to, const uint8_t* tokens, int n, bool final) const {
    const uint8_t* f = flags.data();
    const int first = n ? tokens[0] : 0;
    for (int64_t b = from; b <= to; ++b) {
      // No two states may share an origin. A slot is recognised as belonging to a state by its
      // token being equal to its distance from the origin, so with a shared origin one state would
      // seem to own the other's transitions.
      if ((f[b + first] & 0x10) || (f[b] & 0x01) || (final && (f[b] & 0x10))) continue;
      int i = n ? 1 : 0;
      while (i < n && !(f[b + tokens[i]] & 0x10)) ++i;
      if (i == n) return b;
    }
    return -1;
  }

  int64_t total_;
  int load_factor_;
};

// A progress section of the reporter, closed on every way out.
class ProgressSection {
 public:
  ProgressSection(AceReporter* r, long long weight, const char* label) : r_(r), label_(label) {
    r_->psect(weight, label_);
  }
  ~ProgressSection() { r_->pstop(label_); }
  ProgressSection(const ProgressSection&) = delete;
  ProgressSection& operator=(const ProgressSection&) = delete;

 private:
  AceReporter* r_;
  const char* label_;
};

// Stores the low byte first and byte by byte, so literal records read the same on every platform
// and the index needs no alignment behind tokens of any number.
void put_u32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get_u32(const uint8_t* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

}  // namespace

TeraAutoData::~TeraAutoData() {
  clean();
}

// Brings back the empty state. The rank steps and flat_ have to go together with the arrays, since
// flat_ holds raw pointers into them.
void TeraAutoData::clean() {
  transitions.reset();
  extra.reset();
  literal.reset();
  longest = load = num_paths = num_nodes = segments = 0;
  dictSize = 0;
  space = extra_count = literal_len = 0;
  counter_limit = 0;
  mapped = false;
  rank_root_.clear();
  rank_below_.clear();
  flat_ = {};
}

// Lists the root's transitions and those of the root's regular targets in two sorted arrays, so
// entry_walk can take its first two steps by binary search. It must run again whenever the arrays
// change, and only on arrays that are complete, as the chains are followed without range checks.
void TeraAutoData::make_rank_steps() {
  rank_root_.clear();
  rank_below_.clear();
  flat_ = {};
  if (space > 0)
    flat_ = {transitions.get(), extra.get(), counter_limit, counter_limit == kCounterTop,
             static_cast<uint32_t>(space)};
  if (num_paths <= 1 || space <= 0) return;
  // The steps of regular state s, ascending (its slots are linked in token order).
  auto steps_of = [&](uint32_t s, std::vector<RankStep>* out) {
    const TeraAutoTrans* slot = &transitions[s];
    const TeraAutoTrans* row = slot - slot->token;
    // A slot with a token is the state's first transition itself. Token 0 is the final marker,
    // whose nextToken names the first transition, or 0 for a state without any.
    for (int t = slot->token ? slot->token : slot->nextToken; t; t = row[t].nextToken)
      out->push_back({static_cast<uint32_t>(get_index(&row[t])), row[t].nextState,
                      static_cast<uint32_t>(t), 0, 0});
  };
  steps_of(0, &rank_root_);
  for (RankStep& r : rank_root_) {
    if (r.target >= static_cast<uint32_t>(space)) continue;
    // The range is kept as indexes, not pointers, because rank_below_ may move while it grows.
    // Literal targets are skipped above and keep the empty range 0 to 0, by which entry_walk
    // recognises them.
    r.first = static_cast<uint32_t>(rank_below_.size());
    steps_of(r.target, &rank_below_);
    r.last = static_cast<uint32_t>(rank_below_.size());
  }
}

// Gives the token of a literal state and moves the index to the next state. In a record of a, b, 0
// and a 4-byte index, a leads to the following byte, while b sees the 0 and takes the stored
// index, which may be a slot or another literal state.
int TeraAutoData::seq_token(uint32_t* i) const {
  const uint32_t p = *i - static_cast<uint32_t>(space);
  const int t = literal[p];
  *i = literal[p + 1] ? *i + 1 : get_u32(&literal[p + 2]);
  return t;
}

bool TeraAutoData::get_entry_tokens(int path, std::string* out) const {
  return entry_walk(path, out, nullptr);
}

bool TeraAutoData::get_entry_tokens(int path, EntryTrail* trail) const {
  if (!trail) return false;
  return entry_walk(path, &trail->tokens, trail);
}

// Spends the rank c along the way: at a state the last transition whose counter is at most c is
// taken and that counter subtracted. With the entries "car" and "cat", path 2 takes c (counter 1,
// leaving 1), a (counter 0), then t (counter 1, leaving 0) and ends at a final state. Path 0 is
// the empty string.
bool TeraAutoData::entry_walk(int path, std::string* out, EntryTrail* trail) const {
  const size_t most = static_cast<size_t>(longest);
  const uint32_t slots = static_cast<uint32_t>(space);
  const uint64_t states = uint64_t{slots} + static_cast<uint32_t>(literal_len);
  const TeraAutoTrans* base = transitions.get();
  auto get_counter = [this](const TeraAutoTrans* tr) {
    return static_cast<uint32_t>(get_index(tr));
  };
  uint32_t s = 0;
  uint32_t c = static_cast<uint32_t>(path);
  // The ranks below the prefix walked so far: [path - c, upper).
  uint32_t upper = static_cast<uint32_t>(num_paths);
  std::vector<EntryTrail::Level>* levels = trail ? &trail->levels : nullptr;
  // A trail's deepest level whose ranks hold the path: the walk goes on from there, as a walk
  // from the root would (it passes the same transitions down to that level).
  size_t keep = 0;
  if (levels && path >= 0 && path < num_paths) {
    keep = levels->size();
    while (keep > 0 && !((*levels)[keep - 1].base <= c && c < (*levels)[keep - 1].upper)) --keep;
  }
  if (keep > 0) {
    // Copied before the resize, which drops this level. The loop below pushes it again as its
    // first step, so the trail ends up the same as after a walk from the root.
    const EntryTrail::Level level = (*levels)[keep - 1];
    levels->resize(keep - 1);
    out->resize(level.size);
    s = level.state;
    upper = level.upper;
    c -= level.base;
  } else {
    if (levels) levels->clear();
    out->clear();
    if (path < 0 || path >= num_paths) return false;
    if (c == 0) return true;
    if (!rank_root_.empty()) {
      // The last step whose counter is at most the rank left (counters ascend strictly).
      auto take = [&](const RankStep* first, const RankStep* last) {
        const RankStep* at = std::upper_bound(
            first, last, c, [](uint32_t v, const RankStep& r) { return v < r.value; });
        return at == first ? nullptr : at - 1;
      };
      const RankStep* root_end = rank_root_.data() + rank_root_.size();
      const RankStep* step = take(rank_root_.data(), root_end);
      if (!step) return false;
      out->push_back(static_cast<char>(step->token));
      if (step + 1 < root_end) upper = (step + 1)->value;
      c -= step->value;
      s = step->target;
      // The empty range is tested first for a reason: a literal target lies beyond the slots, and
      // base[s] would then be read outside the transition array. A range is also empty for a state
      // without transitions; both cases continue in the loop below.
      if (step->first == step->last || (base[s].token == 0 && c == 0)) {
        if (s >= states) return false;
      } else {
        const RankStep* below_end = rank_below_.data() + step->last;
        const RankStep* next = take(rank_below_.data() + step->first, below_end);
        if (!next) return false;
        out->push_back(static_cast<char>(next->token));
        // The value of c is still the one before this step, so path - c is the first rank under
        // the first token. Adding the next sibling's counter gives the end of the chosen one's
        // ranks. The last sibling inherits the bound from above.
        if (next + 1 < below_end) upper = static_cast<uint32_t>(path) - c + (next + 1)->value;
        c -= next->value;
        s = next->target;
        if (s >= states) return false;
      }
    }
  }
  // Levels of a failed walk are dropped, or the next call with the same trail would resume from
  // them.
  auto fail = [&] {
    if (levels) levels->clear();
    return false;
  };
  // The bound lets the loop run once more after the longest entry's last token, which is when its
  // final state is seen, and ends the walk if it goes deeper than that.
  while (out->size() <= most) {
    if (levels) levels->push_back({s, static_cast<uint32_t>(path) - c, upper, out->size()});
    if (s >= slots) {
      // A literal state is non-final and has one way on, whose counter would be 0, so neither c
      // nor upper changes.
      const uint32_t p = s - slots;
      out->push_back(static_cast<char>(literal[p]));
      s = literal[p + 1] ? s + 1 : get_u32(&literal[p + 2]);
      if (s >= states) return fail();
      continue;
    }
    const TeraAutoTrans* slot = base + s;
    int t = slot->token;
    if (t == 0) {
      // A final state's own entry comes before all entries below it: rank 0 is the state itself,
      // and its transitions' counters start at 1.
      if (c == 0) return true;
      t = slot->nextToken;
    }
    const TeraAutoTrans* row = base + (s - slot->token);
    uint32_t value = 0;
    const TeraAutoTrans* chosen = rank_step(
        t, c, [row](int k) { return row + k; }, get_counter, &value);
    if (!chosen) return fail();
    out->push_back(static_cast<char>(chosen->token));
    if (levels) {
      // The next transition's counter bounds the chosen one's ranks; the last keeps the bound.
      const int after = chosen->nextToken;
      if (after && row[after].token == after)
        upper = static_cast<uint32_t>(path) - c + get_counter(row + after);
    }
    c -= value;
    s = chosen->nextState;
    if (s >= states) return fail();
  }
  out->clear();
  return fail();
}

// Finds how many of the largest counters must move to the extra array so that everything fits in
// 16 bits. Counters below the limit are stored as they are, the others as limit plus their
// position in the array. The input must be ascending without duplicates and hold every counter
// from kLowestLimit up. For 70000, 80000 and 90000, k grows to 2 and the limit becomes 65533,
// giving the codes 65533, 65534 and 65535.
int TeraAutoData::create_extra_array(const std::vector<uint32_t>& ascending, uint32_t* limit,
                                     std::vector<uint32_t>* extra, AceReporter* rep) {
  AceReporter* r = AceReporter::of(rep);
  uint32_t l = kCounterTop - 1;
  uint32_t k = 1;
  size_t taken = 0;
  // Values encode as l + position, at most 0xffff, so l = 0xffff - k holds k + 1 of them.
  for (size_t i = ascending.size(); i-- > 0;) {
    if (ascending[i] < l) break;
    if (taken > k) {
      if (2 * k > kCounterTop) {
        r->printf("Cannot put %u different hash indexes in extra Array\n",
                  static_cast<unsigned>(ascending.end() - std::lower_bound(ascending.begin(),
                                                                           ascending.end(),
                                                                           kLowestLimit)));
        // With k at 32768 no further doubling fits in 16 bits. The limit then becomes the top
        // value and the result 1 tells the caller to use an extra array with one entry per slot.
        extra->clear();
        *limit = kCounterTop;
        return 1;
      }
      // Doubling k lowers the limit, which can bring further counters into the range to be moved;
      // the loop goes on downwards and picks them up.
      k *= 2;
      l = kCounterTop - k;
      if (ascending[i] < l) break;
    }
    ++taken;
  }
  extra->assign(ascending.end() - static_cast<std::ptrdiff_t>(taken), ascending.end());
  *limit = l;
  if (extra->empty())
    r->printf("no extra hash indexes \n");
  else
    r->printf("%u different extra hash indexes {%u - %u}\n", static_cast<unsigned>(extra->size()),
              extra->front(), extra->back());
  return 0;
}

namespace {

// The working state of one TeraAutoData::make, phase by phase: entering, path compression,
// placement, the counter encoding and the filling of the arrays.
class AutoMake {
 public:
  AutoMake(TeraAutoData& data, const TeraAutoData::MakeOptions& options, AceReporter* r)
      : d_(data), options_(options), r_(r) {}

  int enter(TeraAutoData::Tree* tree, TeraReader* reader);
  int compress_paths();
  int place_states();
  void choose_counter_limit();
  void fill();
  void publish();

  // The id lists of the paths in path order, once entered.
  std::vector<AceBulk::List*> lists;

 private:
  int enter_tree(TeraAutoData::Tree* tree);
  int enter_reader(TeraReader* reader);
  int32_t longest_path() const;
  // Regular states are numbered by slot, literal ones from slots_ upwards by their byte offset. It
  // needs slots_ and the positions, so it gives correct results only after place_states.
  uint32_t index_of(uint32_t i) const {
    return st()[i].flags & kLiteral ? slots_ + st()[i].position : st()[i].position;
  }
  std::vector<TeraAutoState>& st() { return gen_.states; }
  const std::vector<TeraAutoState>& st() const { return gen_.states; }
  const std::vector<Edge>& edges() const { return gen_.edges; }
  // Calls fn(state, edge, counter) for every edge of a placed regular state, the counter being
  // the number of paths before the edge's.
  template <class F>
  void each_counter(F&& fn) const {
    for (uint32_t i = 0; i < st().size(); ++i) {
      const TeraAutoState& S = st()[i];
      if (S.flags & (kReleased | kLiteral)) continue;
      // Starts at 1 for a final state, whose own entry precedes those below it. For "ca", "car"
      // and "cat" the state after "ca" gives r the counter 1 and t the counter 2.
      int64_t v = S.final;
      for (uint32_t e = 0; e < S.count; ++e) {
        const Edge& edge = edges()[S.first + e];
        fn(i, e, static_cast<uint32_t>(v));
        v += st()[edge.target].paths;
      }
    }
  }

  TeraAutoData& d_;
  const TeraAutoData::MakeOptions& options_;
  AceReporter* r_;
  TeraAutoGen gen_;
  // A member rather than a local of enter_reader, because the lists filled through it are still
  // read when TeraAutoData::make builds the hit lists.
  std::unique_ptr<AceBulk> bulk_;
  int64_t n_ = 0, k_ = 0, dict_ = 0;
  uint32_t root_ = 0;
  int32_t paths_ = 0, long_len_ = 0, chains_ = 0, placed_states_ = 0;
  std::vector<uint8_t> lit_;
  int64_t total_ = 0;
  std::vector<uint32_t> origin_;
  uint32_t slots_ = 0;
  std::vector<uint32_t> extra_values_;
  uint32_t limit_ = TeraAutoData::kCounterTop;
  bool per_slot_ = false;
};

// Entering, largest string first: path indexes count down, so the list of the i-th entry
// goes to slot n - 1 - i and the unused leading slots are cut off at the end.
int AutoMake::enter(TeraAutoData::Tree* tree, TeraReader* reader) {
  // For a tree its size is the number of paths. For a reader options_.num_paths is an upper bound
  // that has to include one place for the empty string.
  n_ = tree ? tree->size() : std::max(options_.num_paths, 1);
  lists.assign(static_cast<size_t>(n_), nullptr);
  k_ = n_;
  auto entering = std::make_unique<ProgressSection>(r_, 30, "Entering");
  if (int rc = tree ? enter_tree(tree) : enter_reader(reader); rc < 0) return rc;
  root_ = gen_.finish();
  entering.reset();
  // The root counts the entries independently of the list slots that were used up. A difference
  // would attach hit lists to the wrong paths, so the build ends here. It also means that a tree
  // has to contain the empty string, since the root is counted as an entry.
  if (st()[root_].paths != n_ - k_ || st()[root_].paths > INT32_MAX)
    return ACE_ERROR("paths == n - k", static_cast<int>(st()[root_].paths), -1);
  // With num_paths 5 and the lines "cat", "cat", "car", the list of "cat" is in slot 4, that of
  // "car" in 3 and the empty string's in 2. Cutting the first two slots leaves them at 2, 1 and 0,
  // their path indexes.
  lists.erase(lists.begin(), lists.begin() + k_);
  paths_ = static_cast<int32_t>(st()[root_].paths);
  long_len_ = longest_path();
  return 0;
}

int AutoMake::enter_tree(TeraAutoData::Tree* tree) {
  TimerScope enter_section("Auto enter from tree");
  bool out_of_order = false;
  auto enter = [&](const char* key, AceBulk::List** slot) -> long long {
    const size_t len = std::strlen(key);
    if (k_ <= 0) return -1;
    lists[static_cast<size_t>(--k_)] = *slot;
    if (len == 0) return 0;
    int64_t got = gen_.enter(reinterpret_cast<const unsigned char*>(key), len);
    if (got < 0) {
      out_of_order = true;
      return -1;
    }
    dict_ += got;
    return got;
  };
  long long sum = options_.keep_tree ? tree->root->back(enter) : tree->root->back_remove(enter);
  // Without keep_tree the tree is used up by the build and the caller gets it back cleared.
  if (!options_.keep_tree) tree->clear();
  if (sum < 0 || out_of_order) return ACE_ERROR("dictSize", static_cast<int>(sum), -1);
  return 0;
}

int AutoMake::enter_reader(TeraReader* reader) {
  TimerScope enter_section("Auto enter from reader");
  bulk_ = std::make_unique<AceBulk>(10000);
  std::string prev;
  bool have_prev = false;
  const char* s;
  uint32_t id;
  long long position;
  for (int rc; (rc = reader->get_line(&s, &id, &position)) != 0;) {
    // Lines with a negative code and null or empty strings are passed over without ending the
    // input; only a return of 0 ends it.
    if (rc < 0 || !s || !*s) continue;
    // strcmp compares bytes as unsigned, the order TeraAutoGen::enter demands. Equal neighbours
    // are one entry, whose list collects all their ids.
    const int order = have_prev ? std::strcmp(s, prev.c_str()) : -1;
    if (order == 0) {
      if (!bulk_->inc(&lists[static_cast<size_t>(k_)], id))
        return ACE_ERROR("bulk->inc(&lists[static_cast<size_t>(k)], id)", -1, -1);
      continue;
    }
    if (order > 0) throw AceException("Reader doesn't provide strings in correct order");
    // Slot 0 stays for the empty string, which closes the input.
    if (k_ <= 1)
      return ACE_ERROR("k > 1: more distinct strings than num_paths - 1", static_cast<int>(n_), -1);
    if (!bulk_->inc(&lists[static_cast<size_t>(--k_)], id))
      return ACE_ERROR("bulk->inc(&lists[static_cast<size_t>(--k)], id)", -1, -1);
    prev = s;
    have_prev = true;
    // The result needs no test for -1: equal strings were handled above and an ascending one has
    // thrown, so the string sorts below the previous one.
    dict_ += gen_.enter(reinterpret_cast<const unsigned char*>(prev.data()), prev.size());
  }
  --k_;  // the empty string, without ids
  return 0;
}

// Longest path: states are stored after their targets, so one pass in order.
int32_t AutoMake::longest_path() const {
  std::vector<int32_t> depth(st().size(), 0);
  for (size_t i = 0; i < st().size(); ++i)
    for (uint32_t e = 0; e < st()[i].count; ++e)
      depth[i] = std::max(depth[i], depth[edges()[st()[i].first + e].target] + 1);
  return depth[root_];
}

// Path compression: chains of single-transition, non-final states entered only from the
// chain become literal records.
int AutoMake::compress_paths() {
  if (options_.path_compress) {
    // Counts edges, not source states, before any chain is formed. A state entered twice needs an
    // index of its own and so cannot vanish into the middle of a chain.
    std::vector<uint32_t> in(st().size(), 0);
    for (const Edge& e : edges()) ++in[e.target];
    int multi = 0;
    for (size_t i = 0; i < st().size(); ++i)
      if (in[i] > 1) {
        st()[i].flags |= kMultiIn;
        multi += static_cast<int>(in[i] - 1);
      }
    r_->printf("%d states with multiple incomping edges\n", multi);
    std::vector<uint32_t> todo{root_};
    while (!todo.empty()) {
      uint32_t s = todo.back();
      todo.pop_back();
      TeraAutoState& S = st()[s];
      if (S.flags & kVisited) continue;
      S.flags |= kVisited;
      // The head may have several incoming edges, since it keeps an index; the restriction holds
      // for the states after it. With "abcd" as the only entry, the state after a becomes the
      // head, b, c and d go into the record, the two states between are released, and the final
      // state after d is where the chain leads.
      if (!S.final && S.count == 1 && !(st()[edges()[S.first].target].flags & kMultiIn)) {
        const size_t at = lit_.size();
        lit_.push_back(edges()[S.first].token);
        uint32_t cur = edges()[S.first].target;
        while (!st()[cur].final && st()[cur].count == 1 && !(st()[cur].flags & kMultiIn)) {
          lit_.push_back(edges()[st()[cur].first].token);
          st()[cur].flags |= kReleased;
          cur = edges()[st()[cur].first].target;
        }
        if (lit_.size() - at >= 2) {
          S.flags |= kLiteral;
          S.position = static_cast<uint32_t>(at);
          S.after = cur;
          // One byte for the terminating 0 and four for the index of the state after the chain,
          // which fill writes once placement has settled it.
          lit_.insert(lit_.end(), 5, 0);
          ++chains_;
          todo.push_back(cur);
          continue;
        }
        // With a single token the inner loop did not run, so no state was released and cutting the
        // byte off undoes the attempt completely.
        lit_.resize(at);
      }
      for (uint32_t e = 0; e < S.count; ++e) todo.push_back(edges()[S.first + e].target);
    }
  }
  if (lit_.size() > static_cast<size_t>(INT32_MAX)) return ACE_ERROR("literal_len", -1, -1);
  return 0;
}

// Placement, most transitions first (the root first of all).
int AutoMake::place_states() {
  r_->printf("Determining cardinality of states\n");
  // The weight is the number of slots a state needs: its transitions and one for the final marker,
  // at most 256.
  std::vector<std::vector<uint32_t>> by_weight(257);
  for (uint32_t i = 0; i < st().size(); ++i) {
    if (st()[i].flags & (kReleased | kLiteral)) continue;
    const int w = st()[i].final + st()[i].count;
    total_ += w;
    if (i != root_) by_weight[static_cast<size_t>(w)].push_back(i);
  }
  if (total_ > INT32_MAX) return ACE_ERROR("load", -1, -1);
  ProgressSection placing(r_, 30, "Placing transitions");
  r_->printf("Placing %u transitions in array\n", static_cast<unsigned>(total_));
  // The clamp also keeps the divisor in TeraTestFlag away from zero for negative values.
  int load_factor = options_.capacity == 0 ? 70 : std::clamp(options_.capacity, 30, 99);
  TeraTestFlag mark(total_, load_factor);
  origin_.assign(st().size(), 0);
  time_analysis_message("Auto place transition", 0, 0, kTimeMessage, 1, 0);
  uint8_t tokens[256];
  auto place = [&](uint32_t i) {
    const TeraAutoState& S = st()[i];
    for (uint32_t e = 0; e < S.count; ++e) tokens[e] = edges()[S.first + e].token;
    int64_t b = mark.locate(tokens, S.count, S.final != 0);
    if (b < 0) return false;
    origin_[i] = static_cast<uint32_t>(b);
    // Other states refer to this one by a slot from which the origin can be found again: the index
    // minus the token stored there. A final state uses its origin, which holds token 0, and any
    // other the slot of its smallest token.
    st()[i].position = static_cast<uint32_t>(S.final ? b : b + tokens[0]);
    ++placed_states_;
    return true;
  };
  // On the empty window the root gets origin 0, and being final it has state index 0, where all
  // walks start.
  if (!place(root_)) return ACE_ERROR("lastPos = locate(state)", -1, -1);
  // States that need many slots go in while the array is still open; those with few fit into the
  // gaps left between them.
  for (int w = 256; w >= 1; --w)
    for (uint32_t i : by_weight[static_cast<size_t>(w)])
      if (!place(i)) return ACE_ERROR("lastPos = locate(state)", -1, -1);
  if (mark.placed != total_) return ACE_ERROR("placed == load", static_cast<int>(mark.placed), -1);
  if (mark.limit + 256 + static_cast<int64_t>(lit_.size()) > INT32_MAX)
    return ACE_ERROR("space", -1, -1);
  // An origin is at most the limit and a token at most 255, so with these 256 extra slots origin +
  // token stays in the array. Walks and lookups can test a token without a bounds check.
  slots_ = static_cast<uint32_t>(mark.limit + 256);
  return 0;
}

// Counters, and the values that may need the extra array.
void AutoMake::choose_counter_limit() {
  std::vector<uint32_t> large;
  const uint32_t force = d_.force_counter_limit;
  // Only counters from here up can end in the extra array, so smaller ones need not be collected.
  // A forced limit may lie lower and moves the threshold down.
  const uint32_t watch = force ? std::min(force, kLowestLimit) : kLowestLimit;
  each_counter([&](uint32_t, uint32_t, uint32_t v) {
    if (v >= watch) large.push_back(v);
  });
  // Equal counters of different transitions share one place in the extra array; fill looks them up
  // by binary search and needs the order.
  std::sort(large.begin(), large.end());
  large.erase(std::unique(large.begin(), large.end()), large.end());
  constexpr uint32_t kTop = TeraAutoData::kCounterTop;
  if (force) {
    limit_ = std::min(force, kTop);
    auto from = std::lower_bound(large.begin(), large.end(), limit_);
    // The codes from the limit to 0xffff number kTop - limit + 1: a forced limit of 65530 leaves
    // six. If more distinct counters than that remain, the array with one entry per slot is used
    // instead.
    per_slot_ =
        limit_ == kTop || static_cast<uint64_t>(large.end() - from) > uint64_t{kTop} - limit_ + 1;
    if (per_slot_)
      limit_ = kTop;
    else
      extra_values_.assign(from, large.end());
  } else {
    per_slot_ = TeraAutoData::create_extra_array(large, &limit_, &extra_values_, r_) != 0;
  }
}

// Filling: the slots of every placed state, the extra array and the literal records.
void AutoMake::fill() {
  ProgressSection filling(r_, 30, "Filling array");
  time_analysis_message("Filling Array", 0, 0, kTimeMessage, 1, 0);
  d_.transitions.allocate(slots_, true);
  if (per_slot_) {
    d_.extra.allocate(slots_, true);
    d_.extra_count = static_cast<int32_t>(slots_);
  } else if (!extra_values_.empty()) {
    d_.extra.assign(extra_values_.data(), static_cast<int64_t>(extra_values_.size()));
    d_.extra_count = static_cast<int32_t>(extra_values_.size());
  }
  for (uint32_t i = 0; i < st().size(); ++i) {
    const TeraAutoState& S = st()[i];
    if (S.flags & kReleased) continue;
    if (S.flags & kLiteral) {
      // Ends on the terminating 0 of the chain, so the index goes into the four bytes reserved
      // behind it. All positions are known by now, including those of other literal states.
      size_t end = S.position;
      while (lit_[end]) ++end;
      put_u32(&lit_[end + 1], index_of(S.after));
      continue;
    }
    const uint32_t b = origin_[i];
    // The marker has token 0 and links to the first transition, so a walk that arrives at a final
    // state finds its chain from there.
    if (S.final) d_.transitions[b] = {0, S.count ? edges()[S.first].token : uint8_t{0}, 0, 1};
  }
  each_counter([&](uint32_t i, uint32_t e, uint32_t v) {
    const TeraAutoState& S = st()[i];
    const Edge& edge = edges()[S.first + e];
    const uint32_t at = origin_[i] + edge.token;
    uint16_t code;
    if (v < limit_) {
      code = static_cast<uint16_t>(v);
    } else if (per_slot_) {
      // Here the code 0xffff says that the true counter stands in the extra array at the
      // transition's own slot. A counter of exactly 0xffff goes there as well, as it is not below
      // the limit.
      code = static_cast<uint16_t>(TeraAutoData::kCounterTop);
      d_.extra[at] = v;
    } else {
      // With a limit of 65533 and the extra values 70000, 80000 and 90000, the counter 80000
      // becomes 65534; subtracting the limit gives back position 1.
      code = static_cast<uint16_t>(
          limit_ + (std::lower_bound(extra_values_.begin(), extra_values_.end(), v) -
                    extra_values_.begin()));
    }
    d_.transitions[at] = {edge.token, e + 1 < S.count ? edges()[S.first + e + 1].token : uint8_t{0},
                          code, index_of(edge.target)};
  });
  if (!lit_.empty()) d_.literal.assign(lit_.data(), static_cast<int64_t>(lit_.size()));
}

// The figures of the built automaton.
void AutoMake::publish() {
  d_.space = static_cast<int32_t>(slots_);
  d_.literal_len = static_cast<int32_t>(lit_.size());
  d_.counter_limit = limit_;
  d_.load = static_cast<int32_t>(total_);
  d_.num_paths = paths_;
  // Literal chains do not count as nodes; their number is kept in segments.
  d_.num_nodes = placed_states_ + 1;
  d_.segments = chains_;
  d_.dictSize = dict_;
  d_.longest = long_len_;
}

}  // namespace

// Uses the tree when both inputs are given. The result counts the empty string, so one entry gives
// 2. Input in ascending order from a reader leaves as an exception, not as -1.
int TeraAutoData::make(Tree* tree, TeraReader* reader, const MakeOptions& options,
                       AceIdMap* info_handle, AceReporter* rep) {
  AceReporter* r = AceReporter::of(rep);
  TimerScope section("Auto make internal");
  clean();
  if (!tree && !reader) return ACE_ERROR("tree || reader", -1, -1);
  AutoMake build(*this, options, r);
  // These phases work on AutoMake's own data, so after a failure here the object is as empty as
  // clean left it. Only fill and publish write to it.
  if (build.enter(tree, reader) < 0 || build.compress_paths() < 0 || build.place_states() < 0)
    return -1;
  build.choose_counter_limit();
  build.fill();
  build.publish();

  ProgressSection info(r, 10, "Making Info");
  if (info_handle) {
    TimerScope info_section("Build Info");
    time_analysis_message("Making info structure", 0, 0, kTimeMessage, 1, 0);
    // The lists are in path order, so list i belongs to path i, with the empty string's at 0.
    int rc = info_handle->build(num_paths, build.lists.data(), r);
    if (rc < 0) {
      clean();
      return ACE_ERROR("info_handle->build(num_paths, bulkLists, rep)", rc, -1);
    }
    if (options.reverse_info && (rc = info_handle->build_reverse()) < 0) {
      clean();
      return ACE_ERROR("info_handle->build_reverse()", rc, -1);
    }
  }
  r->pset(100, "Making Info");
  // Comes after publish, because it reads space and num_paths.
  make_rank_steps();
  return num_paths;
}

// Calls fn for every entry in path order except the empty string, and adds up the results. The
// token pointer refers to the cursor's buffer, which changes with the next step. A negative result
// ends the run with -1.
int TeraAutoData::for_each(const PathFn& fn) const {
  TeraAutoPathCursor cursor(this);
  cursor.start(0, 0);
  int sum = 0;
  int rc;
  while ((rc = cursor.next()) > 0) {
    if (cursor.tokens.empty()) continue;
    int got = fn(reinterpret_cast<const unsigned char*>(cursor.tokens.c_str()), cursor.path);
    if (got < 0) return ACE_ERROR("fn(tokens, path)", got, -1);
    sum += got;
  }
  if (rc < 0) return ACE_ERROR("cursor.next()", rc, -1);
  return sum;
}

int TeraAutoData::print(AceReporter* rep) const {
  AceReporter* r = AceReporter::of(rep);
  // A negative code sets the sign bit, which later |= operations cannot clear, so one test at the
  // end covers all the lines.
  int rc = 0;
  rc |= r->printf("LONGEST\t%d\n", longest);
  rc |= r->printf("SIZE\t%lld\n", static_cast<long long>(dictSize));
  rc |= r->printf("SPACE\t%u\n", static_cast<unsigned>(space));
  rc |= r->printf("LOADED\t%u\n", static_cast<unsigned>(load));
  rc |= r->printf("PATHS\t%u\n", static_cast<unsigned>(num_paths));
  rc |= r->printf("NODES\t%u\n", static_cast<unsigned>(num_nodes));
  rc |= r->printf("LARGE\t%u\n", static_cast<unsigned>(extra_count));
  rc |= r->printf("COMPRESS\t%d\n", literal_len);
  return rc < 0 ? -1 : 0;
}

// The order and width of the fields are the block's format; read takes them in the same sequence
// and both must change together.
int TeraAutoData::save(AceFile* file) const {
  file->mem_info("Automaton with %d paths and %d nodes", num_paths, num_nodes);
  file->put_int(load);
  file->put_int(num_paths);
  file->put_int(num_nodes);
  file->put_int(segments);
  file->put_int(longest);
  file->put_vint(dictSize);
  file->put_int(space);
  file->put_int(extra_count);
  file->put_int(counter_limit);
  file->put_int(literal_len);
  file->mem_info("Transition Array: %d transitions, load %d", space, load);
  // Widened before multiplying: space may come close to 2^31, and eight times that does not fit in
  // 32 bits.
  if (space > 0) file->write(int64_t{space} * 8, transitions.get(), 8);
  file->mem_info("Extra Array: %d transitions", extra_count);
  if (extra_count > 0) file->write(int64_t{extra_count} * 4, extra.get(), 8);
  file->mem_info("Compressed Transition Array: %d Segments", segments);
  if (literal_len > 0) file->write(literal_len, literal.get(), 8);
  return 0;
}

// Leaves the object empty on each failure, including exceptions thrown by the file. An empty
// automaton reads back as 0, not as an error.
int TeraAutoData::read(AceFile* file) {
  clean();
  try {
    load = file->get_int();
    num_paths = file->get_int();
    num_nodes = file->get_int();
    segments = file->get_int();
    longest = file->get_int();
    dictSize = file->get_vint();
    space = file->get_int();
    extra_count = file->get_int();
    counter_limit = file->get_large();
    literal_len = file->get_int();
    // Tested before the arrays are read, since the three values serve as their element counts.
    if (space < 0 || extra_count < 0 || literal_len < 0) {
      clean();
      return ACE_ERROR("space >= 0 && extra_count >= 0 && literal_len >= 0", -1, -1);
    }
    if (transitions.read(file, space) < 0 || extra.read(file, extra_count) < 0 ||
        literal.read(file, literal_len) < 0) {
      clean();
      return ACE_ERROR("read(file, count)", -1, -1);
    }
  } catch (const AceException&) {
    clean();
    return ACE_ERROR("read(file)", -1, -1);
  }
  mapped = transitions.borrowed();
  // Has to precede make_rank_steps, which follows chains and targets without checking them.
  int rc = check_loaded(nullptr);
  if (rc < 0) {
    clean();
    return ACE_ERROR("check_loaded()", rc, -1);
  }
  make_rank_steps();
  return num_paths;
}

// Proves what the walks take for granted: all reachable indexes are in range, there is no cycle,
// transition chains ascend, and each counter equals the rank it stands for. Its cost is in
// proportion to the size of the arrays plus the reachable transitions.
int TeraAutoData::check_loaded(AceReporter*) const {
  if (load < 0 || num_paths < 0 || num_nodes < 0 || segments < 0 || longest < 0 || dictSize < 0)
    return ACE_ERROR("counts >= 0", -1, -1);
  if (space == 0) {
    // What a fresh or cleaned object saves.
    if (num_paths || literal_len || extra_count || longest) return ACE_ERROR("empty block", -1, -1);
    return 0;
  }
  if (space < 256 || num_paths < 1) return ACE_ERROR("space >= 256 && num_paths >= 1", -1, -1);
  if (counter_limit > kCounterTop) return ACE_ERROR("counter_limit <= 0xffff", -1, -1);
  // A limit of 0xffff means one extra value per slot, so decode may index the extra array by slot
  // without a further check.
  if (counter_limit == kCounterTop && extra_count != space)
    return ACE_ERROR("per-slot extra_count == space", -1, -1);
  const uint64_t total = static_cast<uint64_t>(space) + static_cast<uint64_t>(literal_len);
  if (total > 0xFFFFFFFEull) return ACE_ERROR("space + literal_len", -1, -1);

  // Literal records: tokens, 0, a 32-bit index; every token byte is a state.
  enum : uint8_t { kWhite = 0, kGray = 1, kBlack = 2, kToken = 4 };
  std::vector<uint8_t> mark(total, 0);
  for (int64_t p = 0; p < literal_len;) {
    // A record needs at least one token, then its 0 and four index bytes. The step goes over the
    // index by length and not by content, as its bytes may be 0 or look like tokens.
    int64_t q = p;
    while (q < literal_len && literal[q]) mark[static_cast<size_t>(space + q++)] |= kToken;
    if (q == p || q + 5 > literal_len) return ACE_ERROR("literal record", static_cast<int>(p), -1);
    p = q + 5;
  }
  // Turns a stored code into the counter, undoing the encoding of fill; false when the code points
  // past the extra array.
  auto decode = [&](uint32_t at, int64_t* value) {
    const uint32_t v = transitions[at].counter;
    if (v < counter_limit) {
      *value = v;
    } else if (counter_limit == kCounterTop) {
      *value = extra[at];
    } else {
      if (v - counter_limit >= static_cast<uint32_t>(extra_count)) return false;
      *value = extra[v - counter_limit];
    }
    return true;
  };
  // A state index is sound when it is a literal token byte, or a slot whose origin lies so
  // that origin + 255 stays in the array.
  auto sound = [&](uint32_t s) {
    if (s >= total) return false;
    if (s >= static_cast<uint32_t>(space)) return (mark[s] & kToken) != 0;
    const uint32_t t = transitions[s].token;
    return s >= t && s - t + 255 < static_cast<uint32_t>(space);
  };
  // Depth-first over every state reachable from the root with an explicit stack: no cycle,
  // the transitions of a state are exactly its ascending nextToken chain, and every counter is
  // the rank its path gives; then paths and longest must match the header.
  std::vector<int64_t> paths(total, 0);
  std::vector<int32_t> depth(total, 0);
  struct Frame {
    uint32_t s;
    bool expanded;
  };
  // An explicit stack, as the depth equals the length of an entry and could exhaust the call
  // stack. A frame is met twice: first it checks its chain and pushes its targets, then, with
  // these finished, it adds up their paths.
  std::vector<Frame> stack{{0, false}};
  // Token 0 in slot 0 makes the root final with origin 0, which gives the empty string path 0.
  if (transitions[0].token != 0) return ACE_ERROR("root final", -1, -1);
  auto children = [&](uint32_t s, auto&& fn) {
    if (s >= static_cast<uint32_t>(space)) {
      const uint32_t p = s - static_cast<uint32_t>(space);
      return fn(literal[p + 1] ? s + 1 : get_u32(&literal[p + 2]), 0u);
    }
    const uint32_t b = s - transitions[s].token;
    for (uint32_t t = transitions[s].token ? transitions[s].token : transitions[s].nextToken; t;
         t = transitions[b + t].nextToken)
      if (!fn(transitions[b + t].nextState, b + t)) return false;
    return true;
  };
  while (!stack.empty()) {
    Frame& f = stack.back();
    // Copied because pushing targets may move the stack and leave f dangling; for the same reason
    // expanded is set before any push.
    const uint32_t s = f.s;
    if (!f.expanded) {
      // A state reachable by several ways can be pushed more than once before it is finished;
      // later frames for it are simply dropped.
      if (mark[s] & kBlack) {
        stack.pop_back();
        continue;
      }
      f.expanded = true;
      mark[s] |= kGray;
      if (s < static_cast<uint32_t>(space)) {
        // The chain must ascend and name exactly the slots that hold their own token.
        const uint32_t b = s - transitions[s].token;
        // Strictly ascending tokens limit the chain to 255 steps, so a loop in the links cannot
        // keep this going.
        bool in_chain[256] = {};
        uint32_t prev = 0;
        for (uint32_t t = transitions[s].token ? transitions[s].token : transitions[s].nextToken; t;
             t = transitions[b + t].nextToken) {
          if (t <= prev || transitions[b + t].token != t)
            return ACE_ERROR("transition chain", static_cast<int>(s), -1);
          in_chain[t] = true;
          prev = t;
        }
        // A slot that carries its own distance as token counts as this state's transition. One
        // missing from the chain would be found by a lookup but not by a listing, and its entries
        // would not be counted.
        for (uint32_t t = 1; t < 256; ++t)
          if ((transitions[b + t].token == t) != in_chain[t])
            return ACE_ERROR("transition outside chain", static_cast<int>(s), -1);
      }
      bool ok = children(s, [&](uint32_t c, uint32_t) {
        // A gray target is still being worked on further up the current way, so reaching it means
        // a cycle. A black one is finished and its figures are reused.
        if (!sound(c) || (mark[c] & kGray)) return false;
        if (!(mark[c] & kBlack)) stack.push_back({c, false});
        return true;
      });
      if (!ok) return ACE_ERROR("target state", static_cast<int>(s), -1);
      continue;
    }
    // All targets are done.
    int64_t sum = s < static_cast<uint32_t>(space) && transitions[s].token == 0 ? 1 : 0;
    int32_t deepest = 0;
    const bool literal_state = s >= static_cast<uint32_t>(space);
    // Before a target is added, sum is the number of entries at the state that come earlier, which
    // is exactly what the counter must hold. Literal states have no counter, so only their sum and
    // depth are taken.
    bool ok = children(s, [&](uint32_t c, uint32_t at) {
      if (!literal_state) {
        int64_t v;
        if (!decode(at, &v) || v != sum) return false;
      }
      sum += paths[c];
      deepest = std::max(deepest, depth[c] + 1);
      return sum <= INT32_MAX;
    });
    if (!ok) return ACE_ERROR("path counter", static_cast<int>(s), -1);
    paths[s] = sum;
    depth[s] = deepest;
    // Drops gray but keeps kToken, which sound still asks for when another state leads to this
    // literal byte.
    mark[s] = static_cast<uint8_t>((mark[s] & kToken) | kBlack);
    stack.pop_back();
  }
  // The header values bound the walks: num_paths limits the ranks accepted and longest the depth,
  // so both must agree with the arrays.
  if (paths[0] != num_paths || depth[0] != longest)
    return ACE_ERROR("num_paths and longest", -1, -1);
  return 0;
}
