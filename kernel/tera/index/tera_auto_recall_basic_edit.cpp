// The fixed-edit walks: one edit, two edits, completion within two edits and substitutions
// only. Rows are plain lists (every node of a row has the same entry length, fixed by the edit
// pattern), so each row's quality is a constant.

#include <algorithm>

#include "kernel/tera/index/tera_auto_recall_basic.h"
#include "kernel/tera/index/tera_auto_walk_core.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/text/tera_token.h"

namespace tera_walk {

namespace {
thread_local int64_t g_last_nodes = 0;
thread_local bool g_bounded = true;
}  // namespace

void note_nodes(int64_t nodes) {
  g_last_nodes = nodes;
}
bool bounded() {
  return g_bounded;
}

void Walk::drop_held(EditState* con, EditState** list) {
  EditState* c = con;
  for (EditState** at = list; *at;) {
    EditState* x = *at;
    while (c && (c->length > x->length || (c->length == x->length && c->path < x->path)))
      c = c->next;
    if (c && c->length == x->length && c->path == x->path)
      *at = x->next;
    else
      at = &x->next;
  }
}

void add_fixed(Walk* w, EditState* list, TeraEval::ModelFunc model, int n, int length, int edits,
               bool dedupe) {
  if (!list || length < 1) return;
  for (EditState* x = list; x; x = x->next) x->length = length;
  w->op.length_candidate(list, model, n, edits, dedupe, TeraAutoOp::OVERLAP_LONGER, n);
}

int merge_behind(Walk* w, EditState* wild, EditState** row) {
  int count = 0;
  EditState** link = row;
  for (EditState* x = wild; x; x = x->next) {
    EditState* n = w->op.length_copy(x, x->length, link);
    if (!n) continue;
    ++count;
    while (*link != n) link = &(*link)->next;
    if (n->state == x->state) continue;
    // The node before the 255 stays as it is for the nodes made from it (it may be the one
    // the 255 was taken from); the row takes the state behind it, with the 255 in its chain.
    EditState* behind = w->op.make(x->path, x->state, x->length, EditLink::same(x));
    if (!behind) {
      // Out of nodes: the state alone, its chain cut (its text then comes from its path).
      n->state = x->state;
      n->from = nullptr;
      continue;
    }
    behind->next = n->next;
    *link = behind;
  }
  return count;
}

int use_tokens(Walk* w, EditState* in, EditState** out) {
  const TeraAutoDataInterface* data = w->op.data;
  int count = 0;
  EditState** link = out;
  // Children come in the list's own order (subtrees are path intervals), so the insertion
  // point only moves forward.
  auto put = [&](int path, uint32_t state, int length, EditLink from) {
    EditState* n = w->op.length_jump(path, state, length, link, from);
    if (!n) return;
    ++count;
    while (*link != n) link = &(*link)->next;
  };
  for (EditState* x = in; x; x = x->next) {
    if (data->sequence_at(x->state)) {
      uint32_t next = x->state;
      const int t = data->seq_token(&next);
      if (t != TeraToken::kAnySeq) put(x->path, next, x->length + 1, EditLink::after(x, t));
      continue;
    }
    const uint32_t origin = data->origin_of(x->state);
    for (int t = data->first_token(x->state); t;) {
      const TeraAutoTrans* tr = data->slot_at(origin + static_cast<uint32_t>(t));
      if (t != TeraToken::kAnySeq)
        put(static_cast<int>(static_cast<uint32_t>(x->path) +
                             static_cast<uint32_t>(data->counter_of(tr))),
            tr->nextState, x->length + 1, EditLink::after(x, t));
      t = tr->nextToken;
    }
  }
  return count;
}

}  // namespace tera_walk

using tera_walk::Row;
using tera_walk::Walk;

namespace {

// The one-edit rows up to position `upto`: D a deletion, S a substitution or transposition
// (not where the exact row is), I an insertion before a position, each followed by matches.
void one_edit_rows(Walk* w, const unsigned char* const* q, bool trans, int upto, const Row& M,
                   Row* D, Row* S, Row* I) {
  for (int j = 0; j < upto; ++j) {
    w->match((*D)[j], &(*D)[j + 1], q[j]);
    w->nodes(M[j], &(*D)[j + 1]);
    w->match((*S)[j], &(*S)[j + 1], q[j]);
    w->use(M[j], &(*S)[j + 1]);
    if (trans && j >= 1) w->twice(M[j - 1], &(*S)[j + 1], q[j], q[j - 1]);
    w->minus(M[j + 1], &(*S)[j + 1]);
    w->use(M[j + 1], &(*I)[j + 1]);
    w->match((*I)[j], &(*I)[j + 1], q[j]);
  }
}

}  // namespace

int64_t TeraAutoRecallBasic::last_walk_nodes() {
  return tera_walk::g_last_nodes;
}
void TeraAutoRecallBasic::set_bounded(bool on) {
  tera_walk::g_bounded = on;
}
bool TeraAutoRecallBasic::bounded() {
  return tera_walk::g_bounded;
}

int TeraAutoRecallBasic::get_one_edit(TeraResult* result, const unsigned char* const* q, int n,
                                      int options, TeraEval::ModelFunc model, uint32_t state,
                                      int path) {
  if (n <= 0 || !result || !model || !data) return 0;
  Walk w(this, result);
  const bool trans = options & TeraEval::TRANSPOSE;
  Row M = w.row(n + 1), D = w.row(n + 1), S = w.row(n + 1), I = w.row(n + 1);
  M[0] = w.start(path, state);
  for (int j = 0; j < n; ++j) w.match(M[j], &M[j + 1], q[j]);
  w.op.add_candidate(M[n], 255, n);
  if (w.full()) return 0;

  w.use(M[0], &I[0]);
  one_edit_rows(&w, q, trans, n, M, &D, &S, &I);
  if (n < 0x7fffffff) w.op.add_candidate(I[n], model(n, n, n + 1), n);
  w.op.add_candidate(S[n], model(n, n - 1, n), n);
  if (n != 1) w.op.add_candidate(D[n], model(n, n - 1, n - 1), n);
  return 0;
}

int TeraAutoRecallBasic::get_one_edit_wild(TeraResult* result, const unsigned char* const* q, int n,
                                           int options, TeraEval::ModelFunc model, uint32_t state,
                                           int path) {
  if (n <= 0 || !result || !model || !data) return 0;
  Walk w(this, result);
  const bool trans = options & TeraEval::TRANSPOSE;
  // The rows of `get_one_edit`, as length lists: with 255s in the entries one path is reached
  // at several depths, which the length (entry tokens consumed) tells apart.
  Row M = w.row(n + 1), D = w.row(n + 1), S = w.row(n + 1), I = w.row(n + 1);
  // Per row kind, the states behind an entry's 255 reached so far: they join the row at every
  // later position, so the 255 absorbs any run of query positions, none included. A row takes
  // the step once all its parts are in, so that a 255 right behind a deletion, substitution or
  // insertion absorbs too.
  EditState *wild_m = nullptr, *wild_d = nullptr, *wild_s = nullptr, *wild_i = nullptr;
  auto absorb = [&w](EditState** row, EditState** wild) {
    if (*row) w.op.length_wild(*row, wild);
    tera_walk::merge_behind(&w, *wild, row);
  };
  auto match = [&w](EditState* in, EditState** out, const unsigned char* t) {
    if (in) w.op.length_match_wild_card(in, out, t);
  };
  auto use = [&w](EditState* in, EditState** out) { tera_walk::use_tokens(&w, in, out); };
  M[0] = w.start(path, state);
  absorb(&M[0], &wild_m);
  for (int j = 0; j < n; ++j) {
    match(M[j], &M[j + 1], q[j]);
    absorb(&M[j + 1], &wild_m);
  }
  w.op.add_candidate(M[n], 255, n);
  if (w.full()) return 0;

  use(M[0], &I[0]);
  absorb(&I[0], &wild_i);
  for (int j = 0; j < n; ++j) {
    match(D[j], &D[j + 1], q[j]);
    w.copy(M[j], &D[j + 1]);
    absorb(&D[j + 1], &wild_d);
    match(S[j], &S[j + 1], q[j]);
    use(M[j], &S[j + 1]);
    if (trans && j >= 1 && M[j - 1]) w.op.length_double(M[j - 1], &S[j + 1], q[j], q[j - 1]);
    absorb(&S[j + 1], &wild_s);
    if (M[j + 1]) Walk::drop_held(M[j + 1], &S[j + 1]);
    use(M[j + 1], &I[j + 1]);
    match(I[j], &I[j + 1], q[j]);
    absorb(&I[j + 1], &wild_i);
  }
  if (n < 0x7fffffff) w.op.add_candidate(I[n], model(n, n, n + 1), n);
  w.op.add_candidate(S[n], model(n, n - 1, n), n);
  if (n != 1) w.op.add_candidate(D[n], model(n, n - 1, n - 1), n);
  return 0;
}

int TeraAutoRecallBasic::get_two_edit(TeraResult* result, const unsigned char* const* q, int n,
                                      int options, TeraEval::ModelFunc model, uint32_t state,
                                      int path, int restrict_len, const TeraHeldPaths* held) {
  if (n <= 0 || !result || !model || !data) return 0;
  Walk w(this, result);
  w.op.held_paths = held;
  const bool trans = options & TeraEval::TRANSPOSE;
  const bool second = options & SECOND_PASS;
  const bool any_end = options & ANY_END;
  // A restriction beyond the query would start the two-edit rows past its end.
  const int r = std::clamp(restrict_len, 0, n);
  const int size = n + 1;
  Row M = w.row(size), I0 = w.row(size), I1 = w.row(size), S = w.row(size), D = w.row(size);
  Row DD = w.row(size), DS = w.row(size), SS = w.row(size), SI = w.row(size), II = w.row(size);

  // 1. Exact row; the leading parts under ANY_END at their own lengths.
  M[0] = w.start(path, state);
  for (int j = 0; j < n; ++j) w.match(M[j], &M[j + 1], q[j]);
  if (!second) {
    if (any_end && n != 1)
      for (int j = 1; j <= std::max(n, 2) - 1 && j <= n; ++j)
        w.op.add_candidate(M[j], model(n, j, j), j);
    w.op.add_candidate(M[n], 255, n);
    if (n == 1) return 0;
    if (w.full()) return 1;
  } else if (n == 1) {
    return 0;
  }

  // 2. One edit at the first position.
  const bool cached = w.at_root(state, path);
  if (cached)
    I0[0] = w.first_cached();
  else
    w.use(M[0], &I0[0]);
  w.nodes(I0[0], &S[1]);
  w.minus(M[1], &S[1]);
  w.match(I0[0], &I1[1], q[0]);
  w.use(M[1], &I0[1]);
  w.minus(I0[1], &I1[1]);

  // 3. One edit, later positions. A leading part under ANY_END is scored by the entry tokens
  // it holds: D[j + 1] j, S[j + 1] j + 1, I1[j + 1] j + 2.
  for (int j = 1; j < n; ++j) {
    w.match(D[j], &D[j + 1], q[j]);
    w.match(M[j - 1], &D[j + 1], q[j]);
    w.minus(M[j], &D[j + 1]);
    if (any_end) w.op.add_candidate(D[j + 1], model(n, j - 1, j), j + 1);
    w.match(S[j], &S[j + 1], q[j]);
    w.nodes(I0[j], &S[j + 1]);
    if (trans) w.twice(M[j - 1], &S[j + 1], q[j], q[j - 1]);
    w.minus(M[j + 1], &S[j + 1]);
    if (any_end) w.op.add_candidate(S[j + 1], model(n, j, j + 1), j + 1);
    w.match(I1[j], &I1[j + 1], q[j]);
    w.match(I0[j], &I1[j + 1], q[j]);
    w.use(M[j + 1], &I0[j + 1]);
    w.minus(I0[j + 1], &I1[j + 1]);
    if (any_end) w.op.add_candidate(I1[j + 1], model(n, j + 1, j + 2), j + 1);
  }

  // 4. One-edit candidates of the whole query.
  if (!second) {
    w.op.add_candidate(D[n], model(n, n - 1, n - 1), n);
    w.op.add_candidate(M[n - 1], model(n, n - 1, n - 1), n);
    w.op.add_candidate(S[n], model(n, n - 1, n), n);
    w.op.add_candidate(I1[n], model(n, n, n + 1), n);
    w.op.add_candidate(I0[n], model(n, n, n + 1), n);
    if (w.full()) return 1;
  }

  // 5. Two-edit rows only where the result would take their quality (bounded: keep any).
  const bool bounded = tera_walk::bounded();
  auto takes = [&](int quality) {
    return w.op.accept(quality) && !(bounded && result->refuses(quality));
  };
  const bool mk_dd = n >= 3 && takes(model(n, n - 2, n - 2));
  const bool mk_ds = takes(model(n, n - 2, n - 1));
  const bool mk_ss = takes(model(n, n - 2, n));
  const bool mk_si = takes(model(n, n - 1, n + 1));
  const bool mk_ii = takes(model(n, n, n + 2));
  if (!(mk_dd || mk_ds || mk_ss || mk_si || mk_ii)) return 0;

  // 6. Seeds.
  int start = 1;
  if (r > 0) {
    if (!second && mk_ii) {
      w.use(I0[r], &II[r]);
      w.use(I1[r], &II[r]);
    }
    start = r;
  } else {
    if (mk_ii) {
      if (cached)
        II[0] = w.second_cached();
      else
        w.use(I0[0], &II[0]);
    }
    if (mk_si) {
      w.use(S[1], &SI[1]);
      w.minus(I1[1], &SI[1]);
    }
    if (mk_ii) {
      w.use(I0[1], &II[1]);
      w.use(I1[1], &II[1]);
      w.match(II[0], &II[1], q[0]);
    }
  }

  // 7. Two edits.
  for (int j = start; j < n; ++j) {
    const unsigned char* t = trans ? q[j - 1] : nullptr;
    if (mk_dd) {
      w.match(DD[j], &DD[j + 1], q[j]);
      w.nodes(D[j], &DD[j + 1]);
      w.nodes(M[j - 1], &DD[j + 1]);
    }
    if (mk_ds) {
      w.use(D[j], &DS[j + 1]);
      w.match(DS[j], &DS[j + 1], q[j]);
      w.nodes(S[j], &DS[j + 1]);
      w.twice(D[j - 1], &DS[j + 1], q[j], t);
      w.minus(D[j + 1], &DS[j + 1]);
      w.minus(M[j], &DS[j + 1]);
    }
    if (mk_ss) {
      w.use(D[j + 1], &SS[j + 1]);
      w.use(S[j], &SS[j + 1]);
      w.match(SS[j], &SS[j + 1], q[j]);
      w.nodes(I1[j], &SS[j + 1]);
      w.twice(S[j - 1], &SS[j + 1], q[j], t);
      w.minus(S[j + 1], &SS[j + 1]);
      w.minus(M[j + 1], &SS[j + 1]);
    }
    if (mk_si) {
      w.use(S[j + 1], &SI[j + 1]);
      w.use(I1[j], &SI[j + 1]);
      w.match(SI[j], &SI[j + 1], q[j]);
      w.twice(I1[j - 1], &SI[j + 1], q[j], t);
      w.minus(I1[j + 1], &SI[j + 1]);
      w.minus(I0[j + 1], &SI[j + 1]);
    }
    if (mk_ii) {
      w.use(I1[j + 1], &II[j + 1]);
      w.use(I0[j + 1], &II[j + 1]);
      w.match(II[j], &II[j + 1], q[j]);
    }
  }

  // 8. Two-edit candidates, longest entries first.
  if (mk_ii) tera_walk::add_fixed(&w, II[n], model, n, n + 2, 2, second);
  if (mk_si) tera_walk::add_fixed(&w, SI[n], model, n, n + 1, 2, second);
  if (mk_ss) tera_walk::add_fixed(&w, SS[n], model, n, n, 2, second);
  if (mk_ds) tera_walk::add_fixed(&w, DS[n], model, n, n - 1, 2, second);
  if (mk_dd) tera_walk::add_fixed(&w, DD[n], model, n, n - 2, 2, second);
  return 0;
}

namespace {

// The completion walk within two edits, step by step: the exact prefix, one edit before and
// at the last position, then two. Each step that can fill the result says whether to stop.
class TwoComplete {
 public:
  TwoComplete(Walk* w, const unsigned char* const* q, int n, int options, TeraEval::ModelFunc model,
              int longest, int minimum)
      : w_(*w),
        q_(q),
        n_(n),
        model_(model),
        trans_(options & TeraEval::TRANSPOSE),
        no_lead_(options & TeraAutoRecallBasic::NO_LEADING_INSERT),
        L_(longest),
        minimum_(minimum) {
    // Rows by entry length reach L + 2 (two insertions behind a query as long as L).
    const int size = std::max(n, L_) + 3;
    M_ = w_.row(size);
    T_ = w_.row(size);
    U_ = w_.row(size + 2);
  }
  void exact(uint32_t state, int path);
  bool one_edit(uint32_t state, int path);
  void two_edit_rows();
  void two_edit_last();

 private:
  // U is offset by 2: a one-token query with two deletions reaches length -1.
  EditState*& u(int len) const { return U_[static_cast<size_t>(len + 2)]; }
  bool one_edit_completions(const unsigned char* p);
  bool add_two(int len) {
    return len >= 1 && w_.op.add_candidate(u(len), model_(n_, n_ - 2, len), n_);
  }

  Walk& w_;
  const unsigned char* const* q_;
  const int n_;
  const TeraEval::ModelFunc model_;
  const bool trans_, no_lead_;
  const int L_, minimum_;
  bool cached_ = false;
  bool mk_dd_ = false, mk_ds_ = false, mk_ss_ = false, mk_si_ = false, mk_ii_ = false;
  Row M_, T_, U_, D_, S_, I_, DD_, DS_, SS_, SI_, II_;
};

// 2. Exact prefix and its completions.
void TwoComplete::exact(uint32_t state, int path) {
  const int n = n_;
  M_[0] = w_.start(path, state);
  for (int j = 0; j < n; ++j) w_.match(M_[j], &M_[j + 1], q_[j]);
  if (!M_[n]) return;
  w_.op.add_candidate(M_[n], model_(n, n, n), n);
  for (int len = n + 1; len <= L_; ++len) {
    w_.use(M_[len - 1], &M_[len]);
    if (!M_[len] || model_(n, n, len) < minimum_) break;
    if (w_.op.add_candidate(M_[len], model_(n, n, len), n)) break;
  }
}

// 4. One edit over the positions before the last; 5. one edit at the last position, then its
// completions by length.
bool TwoComplete::one_edit(uint32_t state, int path) {
  const int n = n_;
  const int qsize = n + 1;
  D_ = w_.row(qsize);
  S_ = w_.row(qsize);
  I_ = w_.row(qsize);
  cached_ = w_.at_root(state, path);
  if (!no_lead_) {
    if (cached_)
      I_[0] = w_.first_cached();
    else
      w_.use(M_[0], &I_[0]);
  }
  one_edit_rows(&w_, q_, trans_, n - 1, M_, &D_, &S_, &I_);
  const unsigned char* p = q_[n - 1];
  w_.match(D_[n - 1], &T_[n - 1], p);
  w_.nodes(M_[n - 1], &T_[n - 1]);
  if (n != 1) w_.op.add_candidate(T_[n - 1], model_(n, n - 1, n - 1), n);
  w_.match(S_[n - 1], &T_[n], p);
  w_.use(M_[n - 1], &T_[n]);
  if (trans_ && n != 1) w_.twice(M_[n - 2], &T_[n], p, q_[n - 2]);
  w_.use(T_[n - 1], &T_[n]);
  w_.minus(M_[n], &T_[n]);
  if (model_(n, n - 1, n) < minimum_ || w_.op.add_candidate(T_[n], model_(n, n - 1, n), n))
    return true;
  return n < L_ && one_edit_completions(p);
}

bool TwoComplete::one_edit_completions(const unsigned char* p) {
  const int n = n_;
  w_.use(M_[n], &T_[n + 1]);
  w_.match(I_[n - 1], &T_[n + 1], p);
  w_.use(T_[n], &T_[n + 1]);
  w_.minus(M_[n + 1], &T_[n + 1]);
  if (w_.op.add_candidate(T_[n + 1], model_(n, n - 1, n + 1), n)) return true;
  for (int len = n + 2; len <= L_; ++len) {
    w_.use(T_[len - 1], &T_[len]);
    w_.minus(M_[len], &T_[len]);
    if (!T_[len]) break;
    if (model_(n, n - 1, len) < minimum_ || w_.op.add_candidate(T_[len], model_(n, n - 1, len), n))
      return true;
  }
  return false;
}

// 6., 7. Two edits over the positions before the last.
void TwoComplete::two_edit_rows() {
  const int n = n_;
  const auto& q = q_;
  mk_dd_ = n >= 3 && w_.op.accept(model_(n, n - 2, n - 2));
  mk_ds_ = w_.op.accept(model_(n, n - 2, n - 1));
  mk_ss_ = w_.op.accept(model_(n, n - 2, n));
  mk_si_ = w_.op.accept(model_(n, n - 1, n + 1));
  mk_ii_ = w_.op.accept(model_(n, n, n + 2));
  const int qsize = n + 1;
  DD_ = w_.row(qsize);
  DS_ = w_.row(qsize);
  SS_ = w_.row(qsize);
  SI_ = w_.row(qsize);
  II_ = w_.row(qsize);
  if (mk_ii_ && !no_lead_) {
    if (cached_)
      II_[0] = w_.second_cached();
    else
      w_.use(I_[0], &II_[0]);
  }
  for (int j = 0; j + 2 <= n; ++j) {
    const unsigned char* t = trans_ && j >= 1 ? q[j - 1] : nullptr;
    if (mk_dd_) {
      w_.match(DD_[j], &DD_[j + 1], q[j]);
      w_.nodes(D_[j], &DD_[j + 1]);
    }
    if (mk_ds_) {
      w_.use(D_[j], &DS_[j + 1]);
      w_.match(DS_[j], &DS_[j + 1], q[j]);
      w_.nodes(S_[j], &DS_[j + 1]);
      if (t) w_.twice(D_[j - 1], &DS_[j + 1], q[j], t);
      w_.minus(D_[j + 1], &DS_[j + 1]);
    }
    if (mk_ss_) {
      w_.use(D_[j + 1], &SS_[j + 1]);
      w_.use(S_[j], &SS_[j + 1]);
      w_.match(SS_[j], &SS_[j + 1], q[j]);
      w_.nodes(I_[j], &SS_[j + 1]);
      if (t) w_.twice(S_[j - 1], &SS_[j + 1], q[j], t);
      w_.minus(S_[j + 1], &SS_[j + 1]);
      w_.minus(M_[j + 1], &SS_[j + 1]);
    }
    if (mk_si_) {
      w_.use(S_[j + 1], &SI_[j + 1]);
      w_.use(I_[j], &SI_[j + 1]);
      w_.match(SI_[j], &SI_[j + 1], q[j]);
      if (t) w_.twice(I_[j - 1], &SI_[j + 1], q[j], t);
      w_.minus(I_[j + 1], &SI_[j + 1]);
    }
    if (mk_ii_) {
      w_.use(I_[j + 1], &II_[j + 1]);
      w_.match(II_[j], &II_[j + 1], q[j]);
    }
  }
}

// 8. Two edits at the last position, then their completions by length.
void TwoComplete::two_edit_last() {
  const int n = n_;
  const int c = n == 1 ? 0 : n - 1;
  const unsigned char* p = q_[c];
  const unsigned char* t = trans_ && c >= 1 ? q_[c - 1] : nullptr;
  if (mk_dd_) {
    w_.match(DD_[c], &u(n - 2), p);
    w_.nodes(D_[c], &u(n - 2));
  }
  if (n > 2 && add_two(n - 2)) return;
  if (mk_ds_) {
    w_.use(D_[c], &u(n - 1));
    w_.match(DS_[c], &u(n - 1), p);
    w_.nodes(S_[c], &u(n - 1));
    if (t) w_.twice(D_[c - 1], &u(n - 1), p, t);
  }
  if (n >= 3) w_.use(u(n - 2), &u(n - 1));
  w_.minus(T_[n - 1], &u(n - 1));
  if (n != 1 && add_two(n - 1)) return;
  if (mk_ss_) {
    w_.use(S_[c], &u(n));
    w_.match(SS_[c], &u(n), p);
    w_.nodes(I_[c], &u(n));
    if (t) w_.twice(S_[c - 1], &u(n), p, t);
  }
  if (n >= 2) w_.use(u(n - 1), &u(n));
  w_.minus(T_[n], &u(n));
  w_.minus(M_[n], &u(n));
  if (add_two(n) || n >= L_) return;
  if (mk_si_) {
    w_.use(I_[c], &u(n + 1));
    w_.match(SI_[c], &u(n + 1), p);
    if (t) w_.twice(I_[c - 1], &u(n + 1), p, t);
  }
  w_.use(u(n), &u(n + 1));
  w_.minus(T_[n + 1], &u(n + 1));
  w_.minus(M_[n + 1], &u(n + 1));
  if (add_two(n + 1) || n + 1 >= L_) return;
  if (mk_ii_) w_.match(II_[c], &u(n + 2), p);
  w_.use(u(n + 1), &u(n + 2));
  w_.minus(T_[n + 2], &u(n + 2));
  w_.minus(M_[n + 2], &u(n + 2));
  if (add_two(n + 2)) return;
  for (int len = n + 3; len <= L_; ++len) {
    w_.use(u(len - 1), &u(len));
    w_.minus(T_[len], &u(len));
    w_.minus(M_[len], &u(len));
    if (!u(len) || model_(n, n - 2, len) < minimum_ || add_two(len)) break;
  }
}

}  // namespace

int TeraAutoRecallBasic::get_two_complete(TeraResult* result, const unsigned char* const* q, int n,
                                          int options, int max_edit, TeraEval::ModelFunc model,
                                          uint32_t state, int path) {
  if (n <= 0 || !result || !model || !data) return 0;
  // A one-token prefix under no minimum would list nearly the whole automaton.
  if (n == 1 && result->min_value == 0) return 0;
  Walk w(this, result);
  TwoComplete walk(&w, q, n, options, model, get_longest_path(), result->min_value);
  walk.exact(state, path);
  if (max_edit <= 0 || walk.one_edit(state, path) || max_edit == 1) return 0;
  walk.two_edit_rows();
  walk.two_edit_last();
  return 0;
}

int TeraAutoRecallBasic::get_any_subs(TeraResult* result, const unsigned char* const* q, int n,
                                      int options, int max_edit, TeraEval::ModelFunc model,
                                      uint32_t state, int path, int restrict_len) {
  if (n <= 0 || !result || !model || !data) return 0;
  Walk w(this, result);
  const bool trans = options & TeraEval::TRANSPOSE;
  const bool second = options & SECOND_PASS;
  const int levels = max_edit < 4 ? 3 : 4;
  const int r = std::clamp(restrict_len, 0, n);
  std::vector<Row> R;
  for (int k = 0; k <= levels; ++k) R.push_back(w.row(n + 1));
  Row V = w.row(n + 1);

  R[0][0] = w.start(path, state);
  // The seeds of one and two leading substitutions; copies, since later steps merge into them.
  if (w.at_root(state, path)) {
    w.copy(w.first_cached(), &R[1][1]);
    if (r == 0 && n >= 2) w.copy(w.second_cached(), &R[2][2]);
  } else {
    w.op.length_use(R[0][0], &R[1][1]);
    if (r == 0 && n >= 2 && R[1][1]) w.op.length_use(R[1][1], &R[2][2]);
  }
  for (int j = 0; j < n; ++j)
    if (R[0][j]) w.op.length_match(R[0][j], &R[0][j + 1], q[j]);
  if (!second) w.op.add_candidate(R[0][n], 255, n);

  for (int k = 1; k <= levels; ++k) {
    if (!w.op.accept(model(n, n - 1, n))) break;
    // Levels one and two start behind their seeds; deeper levels start one position earlier
    // so that k substitutions in the first k positions are found too.
    int s = k < 3 ? k : k - 1;
    if (k >= 2 && r > 0) s = r;
    for (int i = s; i < n; ++i) {
      EditState** out = &R[k][i + 1];
      if (R[k][i]) w.op.length_match(R[k][i], out, q[i]);
      if (R[k - 1][i]) w.op.length_use(R[k - 1][i], out);
      if (trans && i >= 1 && R[k - 1][i - 1])
        w.op.length_double(R[k - 1][i - 1], out, q[i], q[i - 1]);
      if (k == levels || i < r)
        Walk::drop_held(V[i], out);
      else
        (void)w.op.length_clean_con(&V[i], out);  // both heads are given
    }
    if (second && k == 1) continue;
    const int quality = model(n, n - k, n);
    if (!w.op.accept(quality)) continue;
    for (EditState* x = R[k][n]; x; x = x->next) x->length = n;
    w.op.length_candidate(R[k][n], model, n, k, second && k >= 2, TeraAutoOp::OVERLAP_LONGER, n);
  }
  return 0;
}
