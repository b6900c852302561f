// The general edit-distance walk: up to four edits, distance by distance over length lists, so
// that every candidate is scored from its own entry length. Also the scan of one start node of
// a split query into a scan graph.
//
// Rows per distance d: B[d][j] (last step consumed query position j - 1), A[d][j] (last step
// an insertion at j). K[j - 1] holds every state found at position j at a smaller distance, so
// a state reached again later is dropped instead of expanded again. W collects the states
// behind an entry's 255, which match any run of query positions (none included).

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/index/tera_auto_recall_basic.h"
#include "kernel/tera/index/tera_auto_walk_core.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/text/tera_token.h"

namespace {

// Beyond this many states per position no insertions feed the next distance.
constexpr int kPositionBound = 999;

int32_t g_scan_complete_len = 0;

int scan_complete_len() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_scan_complete_len =
        AceTracer::announce("AUTO_SCAN_COMPLETE_LEN", &g_scan_complete_len, __FILE__, __LINE__);
  });
  return AceTracer::load(g_scan_complete_len);
}

// The whole rest of the text for every scanning walk, as before the walks were bounded by
// their reach: the reference the bounded walks are held to.
ACE_TRACE(g_scan_full_reach, "AUTO_SCAN_FULL_REACH");

// Rows of a walk's last distance made of every state their matches, deletions, transpositions
// and insertions give, then cut to the states going on: the reference of the rows that make
// only those.
ACE_TRACE(g_cut_last_rows, "AUTO_CUT_LAST_ROWS");

// What a scanning walk reads of its split query.
struct ScanFrame {
  const uint8_t* markers = nullptr;  // markers of the walk's first position onwards
  int rest = 0;                      // the positions from the walk's first to the query's end
  bool completes = false;            // some position carries a glob marker
  bool word_end(int k) const { return markers && (markers[k] & TeraSplitter::kWordEnd); }
  bool glob(int k) const { return markers && (markers[k] & TeraSplitter::kGlob); }
};

// The completions of the states of `row` after `pos` positions at distance d, scored by
// `short_model`; entries continue at most `longest` tokens.
void complete_rows(tera_walk::Walk* w, EditState* row, int pos, int d, int longest,
                   TeraEval::ModelFunc short_model) {
  // Deletions leave prefixes shorter than the query: a query as long as the longest entry
  // still has completions.
  if (!row || pos < scan_complete_len() + 1 || !short_model) return;
  // Length lists, so that every completion is scored by its own entry length.
  EditState* cur = row;
  int added_up_to = 0;
  for (int step = 0; step < longest; ++step) {
    EditState* next = nullptr;
    w->op.length_use(cur, &next);
    if (!next) break;
    // The shortest entries of a row score best; when even they are refused, stop.
    int shortest = next->length;
    for (EditState* x = next; x; x = x->next) shortest = x->length;
    const int best = short_model(pos, pos - d, shortest);
    if (best < w->op.get_min_value() || !w->op.accept(best)) break;
    w->op.length_candidate(next, short_model, pos, d, false, TeraAutoOp::OVERLAP_QUERY, pos);
    added_up_to = shortest;
    cur = next;
  }
  if (added_up_to)
    time_analysis_print(0, kTimeMessage,
                        "Added completion candidates up to length: %i of possible: %i", added_up_to,
                        longest);
}

// The fewest positions a stretch needs for a candidate at distance d to reach `min`; INT_MAX
// when none up to the longest entry and d more does. More positions only add lengths, so a walk
// of n positions passes where this is at most n.
int fewest_positions(TeraEval::ModelFunc model, int min, int longest, int d) {
  for (int p = 1; p <= longest + d; ++p)
    for (int h = std::max(1, p - d); h <= std::min(longest, p + d); ++h)
      if (model(p, std::max(p, h) - d, h) >= min) return p;
  return INT_MAX;
}

// The gate of a scanning walk of n positions, `rest` of them to the text's end: whether it may
// give a candidate at distance d that reaches `min`. The gate over the whole rest of the text
// (a bound while the model grows with the lengths), and where that one refuses, the lengths the
// walk's candidates have: a model that takes no lengths that long answers 0 for the rest, but a
// stretch of p <= n positions and an entry within d tokens of it (at most the longest), scored
// as `length_candidate` scores them, may still reach `min`.
bool scan_gate(TeraEval::ModelFunc model, int min, int n, int rest, int longest, int d) {
  const int g = std::max(n, rest);
  if (model(g, g, g + d) >= min) return true;
  // The last answer for each distance on this thread: a scan asks it of every walk alike.
  struct Known {
    TeraEval::ModelFunc model = nullptr;
    int min = 0, longest = -1, d = -1, fewest = INT_MAX;
  };
  thread_local Known known[5];
  Known& k = known[std::clamp(d, 0, 4)];
  if (k.model != model || k.min != min || k.longest != longest || k.d != d)
    k = {model, min, longest, d, fewest_positions(model, min, longest, d)};
  return k.fewest <= n;
}

class AnyEdit {
 public:
  AnyEdit(tera_walk::Walk* w, const unsigned char* const* q, int n, int options, int max_edit,
          TeraEval::ModelFunc model, int restrict_len, const ScanFrame* scan)
      : w_(*w),
        q_(q),
        n_(n),
        options_(options),
        model_(model),
        scan_(scan),
        cut_last_rows_(AceTracer::load(g_cut_last_rows) != 0) {
    e_ = std::min(TeraAutoRecallBasic::walk_edits(max_edit), n - 1);
    r_ = std::clamp(restrict_len, 0, n);
    L_ = w_.walker->get_longest_path();
    short_ = TeraEval::get_model_func(TeraEval::SHORT, 0);
    wild_.assign(static_cast<size_t>(n) + 1, nullptr);
  }

  // The first h > 0 positions match exactly: no edit inside them, nor an entry token right
  // behind them (a second pass of two edits behind a first pass that took every match with at
  // most one edit in the positions from h on). The rest may take `max_edit` edits, also when
  // that is all of it: the head keeps the walk from taking every short entry. `two_edit`: the
  // walk stands in for the two-edit walk's second pass, whose first pass leaves an entry token
  // right behind the head to it (when another edit follows), and gives each distance's answers
  // as that walk does, longest first, then by path.
  void exact_head(int h, int max_edit, bool two_edit) {
    head_ = std::clamp(h, 0, n_);
    if (head_ > 0) e_ = std::clamp(max_edit, 0, 4);
    by_length_ = two_edit;
    first_insert_ = head_ + (two_edit ? 0 : 1);
  }
  void run(uint32_t state, int path);
  // The edits the walk takes.
  int edits() const { return e_; }

 private:
  bool opt(int bit) const { return (options_ & bit) != 0; }
  // Whether the result refuses every candidate of distance d or more, so that the walk need
  // not go there. Only bounded walks of whole-query matches into a result: their candidates
  // score model(n, max(n, h) - d, h) with |h - n| <= d, from distance 2 on in a second pass.
  bool closed_from(int d) const;
  bool plain_bounded() const;
  // At the walk's last distance d no state takes another edit, so a state at position pos
  // with L entry tokens ends as an entry of L + n - pos tokens: `last_distance` marks the
  // lengths whose quality the result refuses, and `prune` drops their states from a row.
  void last_distance(int d);
  void prune(EditState** row, int pos) const;
  bool scanning() const { return scan_ != nullptr; }
  // The query position that the states of a row of distance d at position pos < n can only
  // go on with, when d is the walk's last: no edit follows, and no candidate is taken short
  // of the query's end. At the end (pos n) such a state counts only where it ends an entry:
  // then `kAtEnd`, which no token takes. Null where a row's every state counts (other
  // distances, entries that may end early or be completed, wildcards, scans).
  static constexpr unsigned char kAtEnd[] = {0};
  const unsigned char* toward(int d, int pos) const {
    using B = TeraAutoRecallBasic;
    if (d != e_ || pos > n_ || scanning() || opt(B::ANY_END | B::ENTRY_WILDCARDS)) return nullptr;
    if (pos == n_) return opt(B::COMPLETE_END) || !refused_len_.empty() ? nullptr : kAtEnd;
    return q_[pos];
  }
  // One match step into `out`, with the entry wildcards under ENTRY_WILDCARDS; the number of
  // nodes added or found, those merged from the wild list included (they keep a row alive).
  int step(EditState* in, EditState** out, const unsigned char* t, int pos);
  // Every state behind a 255 found at a position up to `pos` into the row at `pos` (such a
  // state stands at every later position, never at an earlier one).
  int wild_merge(EditState** row, int pos);
  int merge_into(EditState* from, EditState** row);
  // Every real transition, length + 1; with entry wildcards a 255 is no token to substitute or
  // insert (it matches for free), and taking it as one would give the state behind it the key
  // of another state.
  int use(EditState* in, EditState** out);
  // `use`, or with `next` only the states that take it or, at `kAtEnd`, end an entry (see
  // `toward`).
  int use_toward(EditState* in, EditState** out, const unsigned char* next) {
    return next ? w_.op.length_use_kept(in, out, next, next == kAtEnd) : use(in, out);
  }
  // The positions a look ahead reads at most (their sets make it branch).
  static constexpr int kAheadPositions = 3;
  // What the rows of distance d at position pos take from every source, when d is the walk's
  // last (see `toward`): short of the end, the states that read on exactly to the query's end
  // (as far as kAheadPositions reach) and there, with `ends`, end an entry (whether the end
  // keeps only those is known once that distance runs); at the end, those `toward` keeps. None
  // under the reference switch, which makes such rows whole and then cuts them.
  EditAhead ahead(int d, int pos, bool ends) const {
    const unsigned char* next = toward(d, pos);
    if (!next || cut_last_rows_) return {};
    EditAhead kept(next);
    if (pos >= n_) return kept;
    kept.rest = q_ + pos;
    kept.rest_n = std::min(n_ - pos, kAheadPositions);
    kept.ends = ends && kept.rest_n == n_ - pos;
    return kept;
  }
  // Drops from `*row` the states that neither take `next` nor end an entry (none when null).
  void keep_toward(EditState** row, const unsigned char* next) const {
    if (next) w_.op.keep_ahead(row, next);
  }
  // Whether the insertions into the last distance, made while the distance below runs, take
  // only the states `ahead` keeps: that reads every child's transitions, for nothing when the
  // answers of the distance below then close the last one, as they may while the result has
  // little room left (bounded walks); else the last distance keeps them as it reads them.
  static constexpr int kAheadRoom = 100;
  bool feeds_ahead() const {
    if (cut_last_rows_ || !ends_count()) return false;
    if (!plain_bounded()) return true;
    const TeraResult* r = w_.op.result;
    return r->num_cands - r->get_num_cands() > kAheadRoom;
  }
  // Whether the last distance's candidates come from entry ends alone: those of the whole
  // query, at its end (whatever lengths the result refuses: a state there that ends no entry
  // gives none).
  bool ends_count() const {
    using B = TeraAutoRecallBasic;
    return !scanning() && !opt(B::ANY_END | B::ENTRY_WILDCARDS | B::COMPLETE_END);
  }
  // What the last distance's row at position pos keeps of the insertions fed into it: nothing
  // to check unless `fed_ahead_`.
  EditAhead last_ahead(int pos) const {
    if (!fed_ahead_) return {};
    return pos < n_ ? ahead(e_, pos, true) : EditAhead(kAtEnd);
  }
  // `use` into the last distance's row, with only the states `kept` keeps (all without it).
  int use_last(EditState* in, EditState** out, const EditAhead& kept) {
    if (!in) return 0;
    return kept ? w_.op.length_use_ahead(in, out, kept) : use(in, out);
  }
  // Drops from `*row` the states that `kept` does not keep, or else those `keep_toward` drops.
  void keep_ahead(EditState** row, const EditAhead& kept, const unsigned char* next) const {
    if (kept)
      w_.op.keep_ahead(row, kept);
    else
      keep_toward(row, next);
  }
  void expand_insertions(EditState** row, int pos);
  // The completions of the states of `row` after `pos` positions at distance d.
  void complete(EditState* row, int pos, int d);
  bool completes_at(int pos) const {
    if (scanning()) return scan_->completes && scan_->glob(pos);
    return opt(TeraAutoRecallBasic::COMPLETE_END) && pos == n_;
  }
  int full_mode() const {
    if (opt(TeraAutoRecallBasic::ANY_START)) return TeraAutoOp::OVERLAP_ENTRY;
    if (opt(TeraAutoRecallBasic::COMPLETE_END)) return TeraAutoOp::OVERLAP_QUERY;
    return TeraAutoOp::OVERLAP_LONGER;
  }

  tera_walk::Walk& w_;
  const unsigned char* const* q_;
  int n_;
  int options_;
  TeraEval::ModelFunc model_;
  TeraEval::ModelFunc short_;
  const ScanFrame* scan_;
  int e_ = 0, r_ = 0, L_ = 0;
  int head_ = 0;                   // positions matched exactly (see exact_head)
  bool by_length_ = false;         // one answer list a distance (see exact_head)
  int first_insert_ = 0;           // the first position an entry token may be inserted at
  std::vector<EditState*> wild_;   // by the position where the 255 was reached
  std::vector<char> refused_len_;  // by final entry length; empty: nothing to prune
  bool fed_ahead_ = false;         // the last distance's insertions kept as `last_ahead` says
  const bool cut_last_rows_;       // the reference rows, made whole and then cut
};

bool AnyEdit::plain_bounded() const {
  using B = TeraAutoRecallBasic;
  if (!w_.op.result || scanning() || !tera_walk::bounded()) return false;
  return !(options_ & (B::ANY_END | B::ANY_START | B::COMPLETE_END | B::ENTRY_WILDCARDS));
}

bool AnyEdit::closed_from(int d) const {
  if (!plain_bounded()) return false;
  int best = -1;
  for (int e = std::max(d, opt(TeraAutoRecallBasic::SECOND_PASS) ? 2 : 0); e <= e_; ++e)
    for (int h = std::max(1, n_ - e); h <= n_ + e; ++h)
      best = std::max(best, model_(n_, std::max(n_, h) - e, h));
  return w_.op.result->refuses(best);
}

void AnyEdit::last_distance(int d) {
  refused_len_.clear();
  // A first pass's distances below 2 give candidates too, a second pass's do not.
  if (!plain_bounded() || (d < 2 && opt(TeraAutoRecallBasic::SECOND_PASS))) return;
  bool any = false;
  std::vector<char> refused(static_cast<size_t>(n_ + d) + 1, 0);
  for (int h = std::max(1, n_ - d); h <= n_ + d; ++h) {
    refused[static_cast<size_t>(h)] = w_.op.result->refuses(model_(n_, std::max(n_, h) - d, h));
    any = any || refused[static_cast<size_t>(h)];
  }
  if (any) refused_len_.swap(refused);
}

void AnyEdit::prune(EditState** row, int pos) const {
  if (refused_len_.empty()) return;
  const int size = static_cast<int>(refused_len_.size());
  for (EditState** at = row; *at;) {
    const int h = (*at)->length + n_ - pos;
    if (h >= 0 && h < size && refused_len_[static_cast<size_t>(h)])
      *at = (*at)->next;
    else
      at = &(*at)->next;
  }
}

int AnyEdit::wild_merge(EditState** row, int pos) {
  int count = 0;
  for (int p = 0; p <= pos && p < static_cast<int>(wild_.size()); ++p)
    count += merge_into(wild_[static_cast<size_t>(p)], row);
  return count;
}

int AnyEdit::use(EditState* in, EditState** out) {
  if (!in) return 0;
  if (!opt(TeraAutoRecallBasic::ENTRY_WILDCARDS)) return w_.op.length_use(in, out);
  return tera_walk::use_tokens(&w_, in, out);
}

void AnyEdit::expand_insertions(EditState** row, int pos) {
  // Insertion rows reach an entry's 255 too; what lies behind it joins the row and the list.
  EditState* behind = nullptr;
  w_.op.length_wild(*row, &behind);
  if (!behind) return;
  if (*row == w_.first_cached() || *row == w_.second_cached()) {
    // The cache's rows are shared by every walk: work on a copy.
    EditState* own = nullptr;
    w_.copy(*row, &own);
    *row = own;
  }
  merge_into(behind, row);
  merge_into(behind, &wild_[static_cast<size_t>(pos)]);
}

int AnyEdit::merge_into(EditState* from, EditState** row) {
  return from ? tera_walk::merge_behind(&w_, from, row) : 0;
}

int AnyEdit::step(EditState* in, EditState** out, const unsigned char* t, int pos) {
  if (!opt(TeraAutoRecallBasic::ENTRY_WILDCARDS)) return in ? w_.op.length_match(in, out, t) : 0;
  int c = in ? w_.op.length_match_wild_card(in, out, t) : 0;
  if (*out) w_.op.length_wild(*out, &wild_[static_cast<size_t>(pos)]);
  return c;
}

void AnyEdit::complete(EditState* row, int pos, int d) {
  complete_rows(&w_, row, pos, d, L_, short_);
}

void AnyEdit::run(uint32_t state, int path) {
  using B = TeraAutoRecallBasic;
  const int n = n_;
  const bool any_start = opt(B::ANY_START);
  const bool any_end = opt(B::ANY_END);
  const bool second = opt(B::SECOND_PASS);
  const int E = e_;
  // Every row of the walk in one block (the rows of B by distance, those of A, then K), so
  // that a walk costs two allocations whatever its distance.
  struct Grid {
    EditState** base;
    size_t width;
    EditState** operator[](size_t d) const { return base + d * width; }
  };
  const size_t width = static_cast<size_t>(n) + 1;
  const size_t e = static_cast<size_t>(std::max(E, 0));
  std::vector<EditState*> cells((2 * e + 4) * width, nullptr);
  const Grid Brow{cells.data(), width};
  const Grid Arow{cells.data() + (e + 1) * width, width};
  EditState** const K = cells.data() + (2 * e + 3) * width;
  std::vector<int> Kc(width, 0);

  if (closed_from(0)) return;
  // Rows of distance 1 are fed only for a result that may still take their candidates.
  const bool feed_one = E > 0 && !closed_from(1);

  // 3., 4. The start, at every position when the match may begin anywhere.
  Brow[0][0] = w_.start(path, state);
  time_analysis_print(0, kTimeMessage, "edit distance: 0");
  if (any_start)
    for (int k = 1; k <= n; ++k) w_.op.length_jump(path, state, 0, &Brow[0][k]);

  // 5. Distance 0 (which feeds the last distance when that is 1).
  if (E == 1 && feed_one) fed_ahead_ = feeds_ahead();
  for (int k = 0; k < n; ++k) {
    EditState** row = &Brow[0][k + 1];
    step(Brow[0][k], row, q_[k], k + 1);
    if (opt(B::ENTRY_WILDCARDS)) wild_merge(row, k + 1);
    // Insertions behind an exact part; also when the match may begin anywhere, or an entry
    // with one token inserted inside that part would be missed.
    if (feed_one && *row && k + 1 >= first_insert_)
      use_last(*row, &Arow[1][k + 1], last_ahead(k + 1));
    if (any_end)
      w_.op.length_candidate(*row, model_, n, 0, false, TeraAutoOp::OVERLAP_ENTRY, k + 1);
    else if (scanning() && scan_->word_end(k + 1))
      w_.op.length_candidate(*row, model_, k + 1, 0, false, TeraAutoOp::OVERLAP_ENTRY, k + 1);
    if (feed_one && *row) Kc[k] = w_.copy(*row, &K[k]);
    // The exact rows end where no state is left (the wild list's states count: they go on).
    if (!*row && !any_start) break;
    if (completes_at(k + 1) && *row) complete(*row, k + 1, 0);
  }

  // 6. Exact candidates of the whole query.
  if (!second && !any_end && !scanning())
    w_.op.length_candidate(Brow[0][n], model_, n, 0, false, full_mode(), n);

  // 7. Leading insertions.
  if (E < 1 || closed_from(1)) return;
  // The cache's rows take a 255 as a token.
  const bool cached = !opt(B::ENTRY_WILDCARDS) && w_.at_root(state, path);
  if (!opt(B::NO_LEADING_INSERT) && head_ == 0) {
    if (cached)
      Arow[1][0] = w_.first_cached();
    else
      use(Brow[0][0], &Arow[1][0]);
    if (r_ == 0 && E != 1 && !closed_from(2)) {
      if (cached)
        Arow[2][0] = w_.second_cached();
      else if (Arow[1][0])
        use(Arow[1][0], &Arow[2][0]);
    }
  }

  // 8. Distances 1 .. E.
  for (int d = 1; d <= E; ++d) {
    time_analysis_print(0, kTimeMessage, "Next edit distance, current distance: %i", d);
    // The gate reads the whole rest of the text, also when the rows stop at the walk's reach,
    // and the walk's own lengths where that one refuses.
    if (scanning() ? !scan_gate(model_, w_.op.get_min_value(), n, scan_->rest, L_, d)
                   : !w_.op.accept(model_(n, n, n + d)))
      break;
    if (closed_from(d)) break;
    // Distance d + 1 is fed only while the result may take its candidates (once it refuses
    // them it refuses them for good: a result only fills up).
    const bool feed = d < E && !closed_from(d + 1);
    if (feed)
      refused_len_.clear();
    else
      last_distance(d);
    const bool ends = ends_count();
    if (d + 1 == E && feed) fed_ahead_ = feeds_ahead();
    const int s0 = std::max(head_, (r_ >= 1 && d >= 2) ? r_ : 0);
    if (feed && s0 >= 1 && (d < E - 1 || (d == E - 1 && !second)) && Arow[d][s0])
      use(Arow[d][s0], &Arow[d + 1][s0]);
    // A third and fourth leading insertion: no position before 0 would feed them.
    if (feed && r_ == 0 && d >= 2 && Arow[d][0]) use(Arow[d][0], &Arow[d + 1][0]);
    for (int l = s0; l < n; ++l) {
      EditState** b = &Brow[d][l + 1];
      EditState** a = &Arow[d][l + 1];
      int c = 0;
      // Rows of the last distance short of the query's end only feed exact matches of the next
      // position, and at the end only their entries count: their expansions make only the
      // states that have one.
      const unsigned char* next = toward(d, l + 1);
      // The row takes from every source only the states that go on.
      const EditAhead kept = ahead(d, l + 1, ends);
      // 1. Matches from both rows of this distance, substitutions from the distance below.
      const bool wild = opt(B::ENTRY_WILDCARDS);
      if (wild && l == s0 && Arow[d][l]) expand_insertions(&Arow[d][l], l);
      // The insertions at the first position the distance reads: only those going on (the
      // cache's rows at position 0 are shared by every walk).
      if (l == s0 && s0 >= 1 && Arow[d][l]) keep_ahead(&Arow[d][l], ahead(d, l, ends), nullptr);
      if (wild && *a) expand_insertions(a, l + 1);
      if (Brow[d][l])
        c += wild ? w_.op.length_match_wild_card(Brow[d][l], b, q_[l])
                  : w_.op.length_match(Brow[d][l], b, q_[l], kept);
      if (Arow[d][l])
        c += wild ? w_.op.length_match_wild_card(Arow[d][l], b, q_[l])
                  : w_.op.length_match(Arow[d][l], b, q_[l], kept);
      if (Brow[d - 1][l])
        c += kept ? w_.op.length_use_ahead(Brow[d - 1][l], b, kept)
                  : use_toward(Brow[d - 1][l], b, next);
      if (wild) {
        // After the substitutions too: an entry's 255 may follow a substituted token.
        if (*b) w_.op.length_wild(*b, &wild_[static_cast<size_t>(l + 1)]);
        c += wild_merge(b, l + 1);
      }
      // 2. Insertion states already found cheaper go (and at the last distance, those whose
      // entries the result would refuse). After the walk's last distance no row reads K again:
      // there the states are only dropped, not copied into it (the substitution row below is
      // held against K and this row instead).
      const bool final_row = d == E && !scanning();
      prune(a, l + 1);
      // The insertions into the last distance were made in full (the result may have closed
      // it before it ran); here they keep only the states that can go on, as its
      // substitutions do. Those made with the look ahead (`fed_ahead_`) need no second one.
      if (!fed_ahead_ || d != E) keep_ahead(a, kept, next);
      if (*a) {
        if (final_row)
          tera_walk::Walk::drop_held(K[l], a);
        else
          Kc[l] += w_.op.length_clean_con(&K[l], a);
      }
      // 3.
      if (any_end && l + 1 == n)
        w_.op.length_candidate(*a, model_, n, d, false, TeraAutoOp::OVERLAP_ENTRY, n);
      // 4. Insertions into the next distance.
      if (feed && l + 1 >= r_ && Kc[l] + c <= kPositionBound) {
        const EditAhead last = last_ahead(l + 1);
        if (*a) use_last(*a, &Arow[d + 1][l + 1], last);
        if (*b) use_last(*b, &Arow[d + 1][l + 1], last);
      }
      // 5. Deletion of query position l.
      if (Brow[d - 1][l]) c += w_.copy(Brow[d - 1][l], b, kept);
      // 6. Transposition of positions l - 1 and l.
      if (opt(TeraEval::TRANSPOSE) && l >= 1 && l > head_ && Brow[d - 1][l - 1])
        c += w_.op.length_double(Brow[d - 1][l - 1], b, q_[l], q_[l - 1], kept);
      prune(b, l + 1);
      // 7. Consolidation.
      if (final_row) {
        tera_walk::Walk::drop_held(K[l], b);
        tera_walk::Walk::drop_held(*a, b);
      } else if ((d != E && l >= r_) || c + Kc[l] > kPositionBound) {
        if (*b) Kc[l] += w_.op.length_clean_con(&K[l], b);
      } else {
        tera_walk::Walk::drop_held(K[l], b);
      }
      // 8.
      if (any_end) {
        w_.op.length_candidate(*b, model_, n, d, false, TeraAutoOp::OVERLAP_ENTRY, l + 1);
      } else if (scanning() && scan_->word_end(l + 1)) {
        const int mode = any_start ? TeraAutoOp::OVERLAP_ENTRY : TeraAutoOp::OVERLAP_LONGER;
        w_.op.length_candidate(*b, model_, l + 1, d, false, mode, l + 1);
        w_.op.length_candidate(*a, model_, l + 1, d, false, mode, l + 1);
      }
      // 10.
      if (completes_at(l + 1) && *b) complete(*b, l + 1, d);
    }
    // e. Candidates of the whole query at distance d.
    if (!scanning() && !any_end && (d >= 2 || !second)) {
      const bool dedupe = second && d >= 2;
      if (by_length_ && Arow[d][n]) {
        w_.copy(Arow[d][n], &Brow[d][n]);
        Arow[d][n] = nullptr;
      }
      w_.op.length_candidate(Brow[d][n], model_, n, d, dedupe, full_mode(), n);
      w_.op.length_candidate(Arow[d][n], model_, n, d, dedupe, full_mode(), n);
    }
  }
}

}  // namespace

int TeraAutoRecallBasic::get_any_edit(TeraResult* result, const unsigned char* const* query, int n,
                                      int options, int max_edit, TeraEval::ModelFunc model,
                                      uint32_t state, int path, int restrict_len,
                                      const TeraHeldPaths* held) {
  if (n <= 0 || !result || !model || !data || !query) return 0;
  tera_walk::Walk w(this, result);
  w.op.held_paths = held;
  AnyEdit walk(&w, query, n, options, max_edit, model, restrict_len, nullptr);
  walk.run(state, path);
  return 0;
}

int TeraAutoRecallBasic::get_tail_edit(TeraResult* result, const unsigned char* const* query, int n,
                                       int options, TeraEval::ModelFunc model, int head,
                                       const TeraHeldPaths* held, bool by_length) {
  if (n <= 0 || !result || !model || !data || !query || !tail_walks(options)) return 0;
  tera_walk::Walk w(this, result);
  w.op.held_paths = held;
  // The walk meets again, at two edits, entries that the first pass took at one edit inside
  // the head: held at any quality, they are no new answers.
  w.op.dedupe_any_quality = true;
  AnyEdit walk(&w, query, n, options | SECOND_PASS, 2, model, head, nullptr);
  walk.exact_head(head, 2, by_length);
  walk.run(0, 0);
  return 0;
}

int TeraAutoRecallBasic::get_any_edit(TeraScanGraph* graph, const TeraSplitter::Result* split,
                                      int start_node, int options, int max_edit,
                                      TeraEval::ModelFunc model, uint32_t state, int path,
                                      int restrict_len, int head) {
  if (!graph || !split || !model || !data || split->n <= 0) return 0;
  if (start_node < 0 || start_node >= split->get_num_nodes()) return 0;
  const int m = split->get_node(start_node).next_start;
  if (m < 0 || m >= split->n || !(split->markers[m] & TeraSplitter::kWordStart)) return 0;
  const int rest = split->n - m;
  // A walk takes a query position only with an automaton step (at most the longest path) or an
  // edit (at most 4), so its rows stop there: a scan costs the text's length times the walk,
  // not its square. Walks that may start or end anywhere, or meet an entry's wildcards, reach
  // every position.
  constexpr int kReachBound = TeraAutoRecallBasic::ANY_START | TeraAutoRecallBasic::ANY_END |
                              TeraAutoRecallBasic::ENTRY_WILDCARDS;
  int n = rest;
  if (!(options & kReachBound) && !AceTracer::load(g_scan_full_reach))
    n = std::min(rest, std::max(get_longest_path() + 6, restrict_len));
  std::vector<const unsigned char*> q(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) q[static_cast<size_t>(k)] = split->token_start[m + k];
  ScanFrame scan;
  scan.markers = split->markers + m;
  scan.rest = rest;
  scan.completes = (split->all_markers & TeraSplitter::kGlob) != 0;
  tera_walk::Walk w(this, nullptr);
  w.op.graph = graph;
  w.op.split = split;
  w.op.start_node = start_node;
  AnyEdit walk(&w, q.data(), n, options, max_edit, model, restrict_len, &scan);
  // A head keeps the walk's edits as they are without one (at most n - 1, as the shared walks').
  if (head > 0) walk.exact_head(head, walk.edits(), false);
  walk.run(state, path);
  return 0;
}

// --- Scans that share their walks -------------------------------------------------------------
//
// A bounded scanning walk (no ANY_START, ANY_END or entry wildcards) reads its text position by
// position: the rows of position p + 1 come from those of p and p - 1 and from token p, and no
// row of a position is touched once the next position is under way. So the walk can run
// position by position (every distance of a position before the next position) with the rows
// the distance-by-distance walk makes, and the rows of the first p positions depend on those
// p tokens alone (given the walk's edits, its gate and its restriction). Walks in the order of
// their texts then share the rows of their common start: each position's nodes live in a pool
// of their own, rewound where the next walk's text departs. A walk's candidates go out after
// its rows are made, distance by distance as the walk by distances gives them, so every edge
// gets the same candidates in the same order. Two cuts leave the answers as they are: a walk
// stops where none of its states can reach another word end within the longest entry, and the
// rows of the last distance keep only the states that end an entry or take the next token.

namespace {

// Walks from each start on their own: the reference the shared walks are held to.
ACE_TRACE(g_scan_separate_walks, "AUTO_SCAN_SEPARATE_WALKS");
// Shared walks that run until their rows end, also past the last position where they could
// still give a candidate: the reference of the walks that stop there.
ACE_TRACE(g_scan_whole_walks, "AUTO_SCAN_WHOLE_WALKS");
// Rows of the walks' last distance that hold every state, also those the next position ends:
// the reference of the rows that keep only the states going on.
ACE_TRACE(g_scan_full_last_rows, "AUTO_SCAN_FULL_LAST_ROWS");
// Rows of the last distance made of every state their matches, deletions and transpositions
// give, then cut to the states going on: the reference of the rows that take only those.
ACE_TRACE(g_scan_cut_last_rows, "AUTO_SCAN_CUT_LAST_ROWS");
// The walks sorted as records of their own, comparing their bounds and texts: the reference of
// the sort by keys.
ACE_TRACE(g_scan_sort_walks, "AUTO_SCAN_SORT_WALKS");

// A node pool that goes back to empty and keeps its first chunk for the next use.
class LevelPool {
 public:
  AceContainer* get() {
    if (!pool_.chunk) {
      // The first chunk is made here so that its empty state can be noted.
      if (!pool_.get(8)) return &pool_;
      base_ = pool_.chunk;
      base_free_ = pool_.free;
    }
    return &pool_;
  }
  void rewind() {
    if (!pool_.chunk) return;
    if (pool_.chunk == base_) {
      pool_.free = base_free_;
    } else {
      (void)pool_.release();
      base_ = nullptr;
    }
  }

 private:
  AceContainer pool_{1 << 14};
  char* base_ = nullptr;
  int64_t base_free_ = 0;
};

// Bytes of one query position: a token, or a set 251 ... 252.
size_t position_size(const unsigned char* p) {
  if (*p != TeraToken::kAltOpen) return 1;
  size_t k = 1;
  while (p[k] && p[k] != TeraToken::kAltClose) ++k;
  return p[k] ? k + 1 : k;
}

// The number of whole positions two texts of positions begin with alike, at most `bound`.
int common_positions(std::string_view a, std::string_view b, int bound) {
  const size_t same =
      static_cast<size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
  const auto* bytes = reinterpret_cast<const unsigned char*>(a.data());
  int count = 0;
  for (size_t at = 0; count < bound && at < a.size(); ++count) {
    const size_t next = at + position_size(bytes + at);
    if (next > same) break;
    at = next;
  }
  return count;
}

// One walk of a shared scan: where it starts, what bounds it, what it reads.
struct ScanWalk {
  int node = 0;
  int first = 0;  // its first query position
  int n = 0;      // positions it reads
  int rest = 0;   // positions up to the query's end
  int edits = 0;
  int reach = 0;  // distances its gate lets through
  int restrict_len = 0;
  int head = 0;  // positions matched exactly (no edit, no entry token right behind them)
  // The positions' bytes one after another, in the scan's buffer of every position: the order
  // of the walks.
  std::string_view text;
};

// The walks in the order of their bounds (edits, reach, head, restriction), then of their texts, as
// std::sort of the walks themselves puts them: that sort on small records whose bounds and first
// text bytes are two integers (their texts hold no zero byte, so a short text's zero padding
// sorts it before the longer ones it begins), the rest of the texts read only on a tie.
void sort_walks(std::vector<ScanWalk>* walks) {
  struct Key {
    uint64_t bounds;
    uint64_t head;  // the first 8 text bytes, the first the highest
    uint32_t walk;
  };
  std::vector<Key> keys(walks->size());
  for (size_t k = 0; k < walks->size(); ++k) {
    const ScanWalk& w = (*walks)[k];
    uint64_t head = 0;
    for (size_t i = 0; i < 8; ++i)
      head = (head << 8) | (i < w.text.size() ? static_cast<unsigned char>(w.text[i]) : 0u);
    // Edits and reach are at most 4, the restriction and the head at most the walk's
    // positions (the longest entry and 6, below 2^24).
    keys[k] = {(static_cast<uint64_t>(w.edits) << 56) | (static_cast<uint64_t>(w.reach) << 48) |
                   (static_cast<uint64_t>(w.head) << 24) | static_cast<uint32_t>(w.restrict_len),
               head, static_cast<uint32_t>(k)};
  }
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.bounds != b.bounds) return a.bounds < b.bounds;
    if (a.head != b.head) return a.head < b.head;
    const std::string_view x = (*walks)[a.walk].text, y = (*walks)[b.walk].text;
    return x.substr(std::min<size_t>(8, x.size())) < y.substr(std::min<size_t>(8, y.size()));
  });
  std::vector<ScanWalk> sorted;
  sorted.reserve(walks->size());
  for (const Key& k : keys) sorted.push_back((*walks)[k.walk]);
  walks->swap(sorted);
}

class SharedScan {
 public:
  SharedScan(tera_walk::Walk* w, const TeraSplitter::Result* split, int options,
             TeraEval::ModelFunc model)
      : w_(*w), split_(split), options_(options), model_(model) {
    short_ = TeraEval::get_model_func(TeraEval::SHORT, 0);
    L_ = w_.walker->get_longest_path();
    completes_ = (split->all_markers & TeraSplitter::kGlob) != 0;
  }

  // Every walk, each group of equal bounds in the order of its texts.
  void run(std::vector<ScanWalk>* walks);

 private:
  bool opt(int bit) const { return (options_ & bit) != 0; }
  EditState*& B(int d, int p) {
    return cells_[static_cast<size_t>(d) * width_ + static_cast<size_t>(p)];
  }
  EditState*& A(int d, int p) {
    return cells_[static_cast<size_t>(E_ + 1 + d) * width_ + static_cast<size_t>(p)];
  }
  int use(EditState* in, EditState** out) { return in ? w_.op.length_use(in, out) : 0; }
  // `use` into the rows of distance d at position p: those of the last distance take only the
  // states that end an entry or take the next position.
  int use_into(EditState* in, EditState** out, int d, int p) {
    if (!in) return 0;
    if (!looks_ahead(d, p)) return w_.op.length_use(in, out);
    return w_.op.length_use_kept(in, out, q_[p], true);
  }
  bool looks_ahead(int d, int p) const { return lookahead_ && d == D_ && p < n_ && ok_[p]; }
  // Whether the rows of distance d at position p take from every source only the states that
  // end an entry or take position p (rather than all of them, cut after the step).
  bool keeps(int d, int p) const { return !cut_last_rows_ && looks_ahead(d, p); }
  // Drops from the rows of the last distance at position p the states that neither end an
  // entry nor take the next position.
  void keep_going_on(int p);
  int s0(int d) const { return std::max(head_, (r_ >= 1 && d >= 2) ? r_ : 0); }

  // A new group of walks with these bounds, positions up to `width` - 1.
  void begin(const ScanWalk& walk, int width);
  // The rows of position 0.
  void start();
  // Every row and pool past position `keep` dropped, of the rows made up to position `made`
  // (none lies further: each step makes the rows of one position).
  void cut(int keep, int made);
  // The rows of position l + 1; whether the next position has anything to read.
  bool step(int l);
  // The walk's candidates from its rows at positions 1 .. last.
  void emit(const ScanWalk& walk, int last);
  // Whether the rows made up to position p may still give the walk a candidate after p.
  bool goes_on(const ScanWalk& walk, int p);

  tera_walk::Walk& w_;
  const TeraSplitter::Result* split_;
  int options_;
  TeraEval::ModelFunc model_;
  TeraEval::ModelFunc short_ = nullptr;
  int L_ = 0;
  bool completes_ = false;
  int E_ = 0, D_ = 0, r_ = 0, head_ = 0;
  // At the last distance D no state takes another edit: a state there that neither ends an
  // entry nor takes the next position gives nothing from then on (not even counts: the
  // position bound is read below D only), so with `lookahead_` such states are left out, and
  // the rows of a position p with `ahead_[p]` depend on token p too. Completions read every
  // state, so a text with a glob keeps them.
  bool lookahead_ = false;
  bool cut_last_rows_ = false;
  std::vector<char> ahead_;
  int n_ = 0;  // positions of the walk under way
  // By walk, from its offset: whether its rows at position p may read token p.
  std::vector<char> ahead_ok_;
  const char* ok_ = nullptr;  // the walk under way's
  const unsigned char* const* q_ = nullptr;
  size_t width_ = 0;
  std::vector<EditState*> cells_;  // rows B of distances 0 .. E, then A of 0 .. E + 1
  std::vector<EditState*> K_;
  std::vector<int> Kc_;
  // Pool 0 for position 0, pool l + 1 for the nodes of step l.
  std::vector<std::unique_ptr<LevelPool>> pools_;
  LevelPool emit_pool_;
};

void SharedScan::begin(const ScanWalk& walk, int width) {
  E_ = walk.edits;
  D_ = walk.reach;
  r_ = walk.restrict_len;
  head_ = walk.head;
  width_ = static_cast<size_t>(width);
  cells_.assign((2 * static_cast<size_t>(E_) + 3) * width_, nullptr);
  K_.assign(width_, nullptr);
  Kc_.assign(width_, 0);
  ahead_.assign(width_ + 1, 0);
  lookahead_ = D_ >= 1 && !completes_ && !AceTracer::load(g_scan_full_last_rows);
  cut_last_rows_ = AceTracer::load(g_scan_cut_last_rows) != 0;
  while (pools_.size() < width_ + 1) pools_.push_back(std::make_unique<LevelPool>());
  for (auto& p : pools_) p->rewind();
  start();
}

void SharedScan::start() {
  using Basic = TeraAutoRecallBasic;
  w_.op.pool = pools_[0]->get();
  B(0, 0) = w_.start(0, 0);
  // Behind an exact head every edit comes after it.
  if (E_ < 1 || head_ > 0) return;
  // As the walk by distances: leading insertions, then for a walk without restriction the
  // further ones of every distance that feeds the next.
  const bool cached = w_.at_root(0, 0);
  if (!opt(Basic::NO_LEADING_INSERT)) {
    if (cached)
      A(1, 0) = w_.first_cached();
    else
      use(B(0, 0), &A(1, 0));
    if (r_ == 0 && E_ != 1) {
      if (cached)
        A(2, 0) = w_.second_cached();
      else if (A(1, 0))
        use(A(1, 0), &A(2, 0));
    }
  }
  if (r_ == 0)
    for (int d = 2; d <= D_; ++d)
      if (d < E_ && A(d, 0)) use(A(d, 0), &A(d + 1, 0));
}

void SharedScan::cut(int keep, int made) {
  const size_t from = static_cast<size_t>(keep) + 1;
  const size_t to = std::min(static_cast<size_t>(made) + 1, width_);
  if (from >= to) return;
  for (size_t row = 0; row < 2 * static_cast<size_t>(E_) + 3; ++row)
    std::fill(cells_.begin() + static_cast<std::ptrdiff_t>(row * width_ + from),
              cells_.begin() + static_cast<std::ptrdiff_t>(row * width_ + to), nullptr);
  // K and its counts by step: step l made the rows of position l + 1.
  std::fill(K_.begin() + keep, K_.begin() + static_cast<std::ptrdiff_t>(to - 1), nullptr);
  std::fill(Kc_.begin() + keep, Kc_.begin() + static_cast<std::ptrdiff_t>(to - 1), 0);
  std::fill(ahead_.begin() + static_cast<std::ptrdiff_t>(from),
            ahead_.begin() + static_cast<std::ptrdiff_t>(to), 0);
  for (size_t p = from; p < to && p < pools_.size(); ++p) pools_[p]->rewind();
}

bool SharedScan::step(int l) {
  using Basic = TeraAutoRecallBasic;
  w_.op.pool = pools_[static_cast<size_t>(l) + 1]->get();
  const bool second = opt(Basic::SECOND_PASS);
  const bool transpose = opt(TeraEval::TRANSPOSE);
  const unsigned char* t = q_[l];
  // Distance 0.
  {
    EditState** row = &B(0, l + 1);
    if (B(0, l)) w_.op.length_match(B(0, l), row, t);
    if (E_ > 0 && *row) {
      // No entry token inside the head nor right behind it.
      if (l >= head_) use(*row, &A(1, l + 1));
      Kc_[static_cast<size_t>(l)] = w_.copy(*row, &K_[static_cast<size_t>(l)]);
    }
  }
  EditState** K = &K_[static_cast<size_t>(l)];
  int& Kc = Kc_[static_cast<size_t>(l)];
  for (int d = 1; d <= D_; ++d) {
    if (l < s0(d)) continue;
    const bool feed = d < E_;
    EditState** b = &B(d, l + 1);
    EditState** a = &A(d, l + 1);
    // The last distance's row takes only the states that end an entry or take the next
    // position from every source (its count then counts those: no distance follows to read it).
    const unsigned char* kept = keeps(d, l + 1) ? q_[l + 1] : nullptr;
    int c = 0;
    if (B(d, l)) c += w_.op.length_match(B(d, l), b, t, kept);
    if (A(d, l)) c += w_.op.length_match(A(d, l), b, t, kept);
    if (B(d - 1, l)) c += use_into(B(d - 1, l), b, d, l + 1);
    if (*a) Kc += w_.op.length_clean_con(K, a);
    if (feed && l + 1 >= r_ && Kc + c <= kPositionBound) {
      if (*a) use_into(*a, &A(d + 1, l + 1), d + 1, l + 1);
      if (*b) use_into(*b, &A(d + 1, l + 1), d + 1, l + 1);
    }
    if (B(d - 1, l)) c += w_.copy(B(d - 1, l), b, kept);
    if (transpose && l >= 1 && l > head_ && B(d - 1, l - 1))
      c += w_.op.length_double(B(d - 1, l - 1), b, t, q_[l - 1], kept);
    if ((d != E_ && l >= r_) || c + Kc > kPositionBound) {
      if (*b) Kc += w_.op.length_clean_con(K, b);
    } else {
      tera_walk::Walk::drop_held(*K, b);
    }
  }
  // The insertions a restricted walk feeds at its restriction, as the walk by distances does
  // before each distance's positions: here, once the restriction's row is whole.
  if (r_ >= 1 && l + 1 == r_)
    for (int d = 2; d <= D_; ++d) {
      const bool feed = d < E_;
      if (feed && (d < E_ - 1 || (d == E_ - 1 && !second)) && A(d, r_))
        use(A(d, r_), &A(d + 1, r_));
    }
  keep_going_on(l + 1);
  for (int d = 0; d <= D_; ++d)
    if (B(d, l + 1) || (d >= 1 && A(d, l + 1)) || (transpose && d < D_ && B(d, l))) return true;
  return false;
}

void SharedScan::emit(const ScanWalk& walk, int last) {
  emit_pool_.rewind();
  w_.op.pool = emit_pool_.get();
  w_.op.start_node = walk.node;
  const uint8_t* markers = split_->markers + walk.first;
  auto word_end = [&](int p) { return (markers[p] & TeraSplitter::kWordEnd) != 0; };
  auto completes_at = [&](int p) { return completes_ && (markers[p] & TeraSplitter::kGlob); };
  for (int p = 1; p <= last; ++p) {
    EditState* row = B(0, p);
    if (!row) break;
    if (word_end(p)) w_.op.length_candidate(row, model_, p, 0, false, TeraAutoOp::OVERLAP_ENTRY, p);
    if (completes_at(p)) complete_rows(&w_, row, p, 0, L_, short_);
  }
  for (int d = 1; d <= D_; ++d)
    for (int p = s0(d) + 1; p <= last; ++p) {
      if (word_end(p)) {
        w_.op.length_candidate(B(d, p), model_, p, d, false, TeraAutoOp::OVERLAP_LONGER, p);
        w_.op.length_candidate(A(d, p), model_, p, d, false, TeraAutoOp::OVERLAP_LONGER, p);
      }
      if (completes_at(p) && B(d, p)) complete_rows(&w_, B(d, p), p, d, L_, short_);
    }
}

void SharedScan::keep_going_on(int p) {
  if (!looks_ahead(D_, p)) return;
  ahead_[static_cast<size_t>(p)] = 1;
  const unsigned char* next = q_[p];
  // The row B took only such states already (with `cut_last_rows_`, as the reference, every
  // state), and so did the insertions into A but for those a restricted walk feeds at its
  // restriction.
  if (cut_last_rows_) w_.op.keep_ahead(&B(D_, p), next);
  if (r_ >= 1 && p == r_) w_.op.keep_ahead(&A(D_, p), next);
}

bool SharedScan::goes_on(const ScanWalk& walk, int p) {
  // Candidates come at word ends and, where the text holds completion markers, at those.
  const uint8_t* markers = split_->markers + walk.first;
  int next = p + 1;
  while (next <= walk.n && !(markers[next] & TeraSplitter::kWordEnd) &&
         !(completes_ && (markers[next] & TeraSplitter::kGlob)))
    ++next;
  if (next > walk.n) return false;
  // A state of distance d at position q holds between q - d and q + d entry tokens, so only
  // when next - D <= L < next + D do the lists need to be read.
  if (next + D_ <= L_) return true;
  if (next - D_ > L_) return false;
  // Every text position a state takes without an entry token costs an edit (a deletion), so a
  // state of distance d with h entry tokens at position q reaches `next` only in an entry of
  // at least h + (next - q) - (D - d) tokens, never more than the longest path. The rows at p
  // and, by a transposition, those at p - 1 are where every later state comes from.
  auto reaches = [&](const EditState* list, int d, int q) {
    const int needs = (next - q) - (D_ - d);
    for (const EditState* x = list; x; x = x->next)
      if (x->length + needs <= L_) return true;
    return false;
  };
  for (int d = 0; d <= D_; ++d) {
    if (reaches(B(d, p), d, p) || (d >= 1 && reaches(A(d, p), d, p))) return true;
    if (p >= 1 && reaches(B(d, p - 1), d, p - 1)) return true;
  }
  return false;
}

void SharedScan::run(std::vector<ScanWalk>* walks) {
  // Walks of equal bounds side by side, in the order of their texts, moved into that order so
  // that one walk after the other reads memory in turn.
  auto key = [](const ScanWalk& x) { return std::tie(x.edits, x.reach, x.head, x.restrict_len); };
  if (AceTracer::load(g_scan_sort_walks)) {
    std::sort(walks->begin(), walks->end(), [&](const ScanWalk& a, const ScanWalk& b) {
      if (key(a) != key(b)) return key(a) < key(b);
      return a.text < b.text;
    });
  } else {
    sort_walks(walks);
  }
  const bool whole = AceTracer::load(g_scan_whole_walks) != 0;
  // The rows a walk makes at position p read token p as well only where no later walk takes
  // them over with another token there: where the first later walk that departs from the text
  // at p or before departs before p (and so makes its own rows at p). From the last walk back,
  // `departs[p]` is where that first later walk departs. `common[k]`: the positions walk k
  // begins with as walk k - 1 does (0 between groups).
  std::vector<int> common(walks->size(), 0);
  std::vector<int> offsets(walks->size() + 1, 0);
  for (size_t k = 0; k < walks->size(); ++k) offsets[k + 1] = offsets[k] + (*walks)[k].n + 1;
  ahead_ok_.assign(static_cast<size_t>(offsets.back()), 0);
  {
    std::vector<int> departs;
    for (size_t k = walks->size(); k-- > 0;) {
      const ScanWalk& walk = (*walks)[k];
      if (departs.size() < static_cast<size_t>(walk.n) + 1)
        departs.resize(static_cast<size_t>(walk.n) + 1, -1);
      if (k + 1 < walks->size()) {
        const ScanWalk& later = (*walks)[k + 1];
        const int lcp = key(later) != key(walk)
                            ? 0
                            : common_positions(walk.text, later.text, std::min(walk.n, later.n));
        common[k + 1] = lcp;
        for (size_t p = static_cast<size_t>(lcp); p < departs.size(); ++p) departs[p] = lcp;
      }
      char* ok = ahead_ok_.data() + offsets[k];
      for (int p = 1; p <= walk.n; ++p) ok[p] = departs[static_cast<size_t>(p)] != p;
    }
  }
  const ScanWalk* prev = nullptr;
  int computed = 0;   // steps whose rows hold for the current text
  bool died = false;  // whether the rows ended at the last of them
  for (size_t at = 0; at < walks->size(); ++at) {
    const ScanWalk& walk = (*walks)[at];
    if (!prev || key(*prev) != key(walk)) {
      int width = 0;
      for (size_t k = at; k < walks->size() && key((*walks)[k]) == key(walk); ++k)
        width = std::max(width, (*walks)[k].n + 1);
      begin(walk, width);
      computed = 0;
      died = false;
    } else {
      // Rows at a position that read its token too hold only while that token is the same.
      const int same = std::min(common[at], computed + 1);
      int keep = std::min(same, computed);
      if (keep == same && ahead_[static_cast<size_t>(keep)]) --keep;
      if (keep < computed) {
        cut(keep, computed);
        computed = keep;
        died = false;
      }
    }
    // The walk reads its positions where the split holds them (its text holds the same bytes).
    q_ = split_->token_start + walk.first;
    n_ = walk.n;
    ok_ = ahead_ok_.data() + offsets[at];
    while (!died && computed < walk.n && (whole || goes_on(walk, computed))) {
      died = !step(computed);
      ++computed;
    }
    emit(walk, std::min(computed, walk.n));
    prev = &walk;
  }
}

}  // namespace

int TeraAutoRecallBasic::scan_any_edit(TeraScanGraph* graph, const TeraSplitter::Result* split,
                                       const std::vector<ScanStart>& starts, int options,
                                       int max_edit, TeraEval::ModelFunc model) {
  if (!graph || !split || !model || !data || split->n <= 0) return 0;
  constexpr int kReachBound = TeraAutoRecallBasic::ANY_START | TeraAutoRecallBasic::ANY_END |
                              TeraAutoRecallBasic::ENTRY_WILDCARDS;
  auto separate = [&] {
    for (const ScanStart& s : starts)
      if (get_any_edit(graph, split, s.node, options, max_edit, model, 0, 0, s.restrict_len,
                       s.head) < 0)
        return -1;
    return 0;
  };
  if ((options & kReachBound) || AceTracer::load(g_scan_full_reach) ||
      AceTracer::load(g_scan_separate_walks))
    return separate();
  const int edits = walk_edits(max_edit);
  // Every position's bytes one after another in the split's order (a reversed split's positions
  // lie in its token string the other way round), so that each walk's text is a part of it.
  std::string bytes;
  std::vector<size_t> at(static_cast<size_t>(split->n) + 1, 0);
  bytes.reserve(static_cast<size_t>(std::max(split->token_len, 0)));
  for (int k = 0; k < split->n; ++k) {
    at[static_cast<size_t>(k)] = bytes.size();
    const unsigned char* t = split->token_start[k];
    bytes.append(reinterpret_cast<const char*>(t), position_size(t));
  }
  at[static_cast<size_t>(split->n)] = bytes.size();
  std::vector<ScanWalk> walks;
  walks.reserve(starts.size());
  for (const ScanStart& s : starts) {
    // The starts `get_any_edit` takes, with the reach it gives their walks.
    if (s.node < 0 || s.node >= split->get_num_nodes()) continue;
    const int m = split->get_node(s.node).next_start;
    if (m < 0 || m >= split->n || !(split->markers[m] & TeraSplitter::kWordStart)) continue;
    ScanWalk walk;
    walk.node = s.node;
    walk.first = m;
    walk.rest = split->n - m;
    walk.n = std::min(walk.rest, std::max(get_longest_path() + 6, s.restrict_len));
    walk.edits = std::min(edits, walk.n - 1);
    walk.restrict_len = std::clamp(s.restrict_len, 0, walk.n);
    walk.head = std::clamp(s.head, 0, walk.n);
    // The gate of each distance reads the whole rest of the text, and where that one refuses
    // the walk's own lengths.
    for (int d = 1; d <= walk.edits &&
                    scan_gate(model, graph->min_value, walk.n, walk.rest, get_longest_path(), d);
         ++d)
      walk.reach = d;
    for (int k = 0; k < walk.n; ++k) {
      const unsigned char* t = split->token_start[m + k];
      const size_t size = position_size(t);
      // A set left open reads on past its position: only the walks on the query itself read
      // it as the query lies.
      if (*t == TeraToken::kAltOpen && t[size - 1] != TeraToken::kAltClose) return separate();
    }
    const size_t from = at[static_cast<size_t>(m)];
    walk.text = std::string_view(bytes).substr(from, at[static_cast<size_t>(m + walk.n)] - from);
    walks.push_back(walk);
  }
  if (walks.empty()) return 0;
  tera_walk::Walk w(this, nullptr);
  w.op.graph = graph;
  w.op.split = split;
  {
    SharedScan shared(&w, split, options, model);
    shared.run(&walks);
  }
  // The shared walk's pools are gone: the walk's own pool is what it counts.
  w.op.pool = &w.op.own_pool;
  return 0;
}
