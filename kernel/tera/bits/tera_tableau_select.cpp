// Kernel selection by matching mode: the plain kernel and the transposition form of every mode
// from LEVENSHTEIN (1) to BLOCK (19), with the number of work arrays it needs.

#include "kernel/tera/bits/tera_tableau.h"

namespace {

struct Choice {
  TeraTableau::Kernel plain;
  TeraTableau::Kernel trans;
  int num_help;
};

using T = TeraTableau;

// A null kernel marks a mode without a kernel. WILDCARD queries that hold a special code are
// answered by edit_wildcard before any selection; the others are compared as SEQ.
constexpr Choice kChoices[TeraEval::BLOCK + 1] = {
    /*  0 EXACT       */ {nullptr, nullptr, -1},
    /*  1 LEVENSHTEIN */ {T::edit_leven, T::edit_leven_trans, 4},
    /*  2 PREFIX      */ {T::edit_prefix, T::edit_prefix_trans, 2},
    /*  3 SUFFIX      */ {T::edit_suffix, T::edit_suffix_trans, 2},
    /*  4 FACTOR      */ {T::edit_factor, T::edit_factor_trans, 2},
    /*  5 COVER       */ {T::edit_cover, T::edit_cover_trans, 4},
    /*  6 CLOSE       */ {T::edit_close, T::edit_close_trans, 4},
    /*  7 EXTEND      */ {T::edit_extend, T::edit_extend_trans, 4},
    /*  8 POSITION    */ {T::count_pos, T::count_pos_trans, 1},
    /*  9 BIPOS       */ {T::count_bipos, T::count_bipos, 1},
    /* 10 SEQ         */ {T::edit_sequence, T::edit_sequence, 1},
    // edit_bisequence writes 2 len words from help0 on: help1 lies behind it.
    /* 11 BISEQ       */ {T::edit_bisequence, T::edit_bisequence, 2},
    /* 12 WILDCARD    */ {T::edit_sequence, T::edit_sequence, 1},
    /* 13 FRONT       */ {T::edit_front, T::edit_front_trans, 4},
    /* 14 BACK        */ {T::edit_back, T::edit_back_trans, 4},
    /* 15 MID         */ {T::edit_mid, T::edit_mid_trans, 4},
    /* 16 BIGRAMS     */ {T::edit_bigrams, T::edit_bigrams, 2},
    /* 17 SUBSET      */ {T::edit_subset, T::edit_subset_trans, 4},
    /* 18 SUPERSET    */ {T::edit_superset, T::edit_superset_trans, 4},
    /* 19 BLOCK       */ {T::edit_blockedit, T::edit_blockedit_trans, 4},
};

}  // namespace

int TeraTableau::select_edit_tableau(TeraEval::Mode mode, int options, Kernel* kernel) {
  const int m = static_cast<int>(mode);
  if (m < TeraEval::LEVENSHTEIN || m > TeraEval::BLOCK || !kernel) return -1;
  const Choice& choice = kChoices[m];
  const Kernel chosen = (options & TeraEval::TRANSPOSE) ? choice.trans : choice.plain;
  if (!chosen) return -1;
  *kernel = chosen;
  return choice.num_help;
}
