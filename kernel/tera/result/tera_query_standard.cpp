// The standard query: one dispatch table of word measures and one of phrase measures, each row
// a mode with its plain and its transposing measure, and the value handed to the word.

#include <algorithm>
#include <cstring>
#include <string>

#include "kernel/ace/ace_str.h"
#include "kernel/ace/ace_strbuild.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/measure/tera_word_option.h"
#include "kernel/tera/measure/tera_words.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_token.h"

namespace {

using ModelFunc = TeraEval::ModelFunc;
using WordMeasure = TeraStandardQuery::WordMeasure;
using WordsMeasure = TeraStandardQuery::WordsMeasure;
using Opt = TeraWordOption;

// Values of the Levenshtein family: 0x1 always (candidates are data, never patterns), 0x2 with
// transpositions, and the free ends of the mode.
constexpr int kPlain = Opt::NO_GLOB;
constexpr int kTrans = Opt::NO_GLOB | Opt::TRANSPOSE;
constexpr int kFront = Opt::PREFIX | Opt::EXTEND;
constexpr int kBack = Opt::SUFFIX | Opt::CLOSE;

// The measure of a word method with the mode's value; the value's 0x1 (NO_GLOB) reads
// candidates as data, never as patterns.
template <int (TeraWord::*Method)(const char*, ModelFunc, int) const, int V>
int word_measure(const TeraWord& w, const char* t, ModelFunc f) {
  return (w.*Method)(t, f, V);
}
// Free ends on all four sides are more than the word's edit table can hold at once (it refuses
// a free word start with a free text end): like the index kernel, a longer candidate holds the
// word as a factor, a shorter one is covered by it.
template <int V>
int mid_word(const TeraWord& w, const char* t, ModelFunc f) {
  const int len = w.map->alt_len(t, true);
  return w.leven(t, f, V | (len > w.length() ? Opt::FACTOR : Opt::COVER));
}
int wildcard_word(const TeraWord& w, const char* t, ModelFunc) {
  return w.wildcard(t, kPlain) > 0 ? 255 : 0;
}

template <int V>
constexpr WordMeasure kLeven = word_measure<&TeraWord::leven, V>;

template <int V>
int leven_words(const TeraWords& w, const char* t, ModelFunc f) {
  return w.leven(t, f, V, nullptr, 1);
}
// The phrase's edit table refuses the four free ends as the word's does; each phrase word is
// taken at the better of its factor and its cover placement.
template <int V>
int mid_words(const TeraWords& w, const char* t, ModelFunc f) {
  return std::max(w.leven(t, f, V | Opt::FACTOR, nullptr, 1),
                  w.leven(t, f, V | Opt::COVER, nullptr, 1));
}

struct WordRow {
  WordMeasure plain, trans;
};
const WordRow kWordMeasures[TeraEval::kNumModes] = {
    /*  0 EXACT       */ {nullptr, nullptr},
    /*  1 LEVENSHTEIN */ {kLeven<kPlain>, kLeven<kTrans>},
    /*  2 PREFIX      */ {kLeven<kPlain | Opt::PREFIX>, kLeven<kTrans | Opt::PREFIX>},
    /*  3 SUFFIX      */ {kLeven<kPlain | Opt::SUFFIX>, kLeven<kTrans | Opt::SUFFIX>},
    /*  4 FACTOR      */ {kLeven<kPlain | Opt::FACTOR>, kLeven<kTrans | Opt::FACTOR>},
    /*  5 COVER       */ {kLeven<kPlain | Opt::COVER>, kLeven<kTrans | Opt::COVER>},
    /*  6 CLOSE       */ {kLeven<kPlain | Opt::CLOSE>, kLeven<kTrans | Opt::CLOSE>},
    /*  7 EXTEND      */ {kLeven<kPlain | Opt::EXTEND>, kLeven<kTrans | Opt::EXTEND>},
    /*  8 POSITION    */
    {word_measure<&TeraWord::count, kPlain>, word_measure<&TeraWord::count, kTrans>},
    /*  9 BIPOS       */
    {word_measure<&TeraWord::app_count, kPlain>, word_measure<&TeraWord::app_count, kPlain>},
    /* 10 SEQ         */ {word_measure<&TeraWord::lcs, 0>, word_measure<&TeraWord::lcs, 0>},
    /* 11 BISEQ       */ {word_measure<&TeraWord::biseq, 0>, word_measure<&TeraWord::biseq, 0>},
    /* 12 WILDCARD    */ {wildcard_word, wildcard_word},
    /* 13 FRONT       */ {kLeven<kPlain | kFront>, kLeven<kTrans | kFront>},
    /* 14 BACK        */ {kLeven<kPlain | kBack>, kLeven<kTrans | kBack>},
    /* 15 MID         */ {mid_word<kPlain>, mid_word<kTrans>},
    /* 16 BIGRAMS     */
    {word_measure<&TeraWord::bigrams, kPlain | Opt::CLOSE>,
     word_measure<&TeraWord::bigrams, kTrans | Opt::CLOSE>},
    // SUBSET scores how much of the word the candidate holds: the word's superset measure.
    /* 17 SUBSET      */
    {word_measure<&TeraWord::superset, kPlain>, word_measure<&TeraWord::superset, kTrans>},
    /* 18 SUPERSET    */
    {word_measure<&TeraWord::subset, kPlain>, word_measure<&TeraWord::subset, kTrans>},
    /* 19 BLOCK       */
    {word_measure<&TeraWord::blockedit, kPlain>, word_measure<&TeraWord::blockedit, kTrans>},
    /* 20 SUBWORD     */
    {word_measure<&TeraWord::subword, kPlain>, word_measure<&TeraWord::subword, kTrans>},
    /* 21 SCAN        */
    {word_measure<&TeraWord::scan, kPlain>, word_measure<&TeraWord::scan, kTrans>},
};

struct WordsRow {
  WordsMeasure plain, trans;
};
// Only the Levenshtein family has a phrase form.
const WordsRow kWordsMeasures[TeraEval::MID + 1] = {
    /*  0 EXACT       */ {nullptr, nullptr},
    /*  1 LEVENSHTEIN */ {leven_words<kPlain>, leven_words<kTrans>},
    /*  2 PREFIX      */ {leven_words<kPlain | Opt::PREFIX>, leven_words<kTrans | Opt::PREFIX>},
    /*  3 SUFFIX      */ {leven_words<kPlain | Opt::SUFFIX>, leven_words<kTrans | Opt::SUFFIX>},
    /*  4 FACTOR      */ {leven_words<kPlain | Opt::FACTOR>, leven_words<kTrans | Opt::FACTOR>},
    /*  5 COVER       */ {leven_words<kPlain | Opt::COVER>, leven_words<kTrans | Opt::COVER>},
    /*  6 CLOSE       */ {leven_words<kPlain | Opt::CLOSE>, leven_words<kTrans | Opt::CLOSE>},
    /*  7 EXTEND      */ {leven_words<kPlain | Opt::EXTEND>, leven_words<kTrans | Opt::EXTEND>},
    /*  8 POSITION    */ {nullptr, nullptr},
    /*  9 BIPOS       */ {nullptr, nullptr},
    /* 10 SEQ         */ {nullptr, nullptr},
    /* 11 BISEQ       */ {nullptr, nullptr},
    /* 12 WILDCARD    */ {nullptr, nullptr},
    /* 13 FRONT       */ {leven_words<kPlain | kFront>, leven_words<kTrans | kFront>},
    /* 14 BACK        */ {leven_words<kPlain | kBack>, leven_words<kTrans | kBack>},
    /* 15 MID         */ {mid_words<kPlain>, mid_words<kTrans>},
};

constexpr int kKeptOptions = TeraEval::NO_GLOB | TeraEval::TRANSPOSE | TeraEval::NO_ALIAS |
                             TeraEval::DONT_RESOLVE | TeraEval::SPLIT_AT_UNMAPPED;

bool needs_model(int mode) {
  return mode != TeraEval::EXACT && mode != TeraEval::WILDCARD;
}

int quality_of(int value) {
  return std::clamp(value, 0, 255);
}

}  // namespace

TeraStandardQuery::WordMeasure TeraStandardQuery::select_word_edit(int mode, int options) {
  if (mode < TeraEval::LEVENSHTEIN || mode > TeraEval::SCAN) return nullptr;
  const WordRow& row = kWordMeasures[mode];
  return (options & TeraEval::TRANSPOSE) ? row.trans : row.plain;
}

TeraStandardQuery::WordsMeasure TeraStandardQuery::select_words_edit(int mode, int options) {
  if (mode < TeraEval::LEVENSHTEIN || mode > TeraEval::MID) return nullptr;
  const WordsRow& row = kWordsMeasures[mode];
  return (options & TeraEval::TRANSPOSE) ? row.trans : row.plain;
}

TeraStandardQuery::TeraStandardQuery(const char* query, int mode, int model, const TeraMap* map,
                                     int options)
    : options_(options & kKeptOptions),
      map_(map ? map : TeraMap::get_ident_map()),
      mode_(mode),
      model_(model) {
  query_string_ = arena_.attach(query);
  model_func_ = TeraEval::get_model_func(model, 0);
  const bool no_glob = options_ & TeraEval::NO_GLOB;
  if (mode_ == TeraEval::EXACT) {
    tokens_ = map_->convert(query_string_, no_glob, &arena_);
    return;
  }
  if (mode_ < 0 || mode_ >= TeraEval::kNumModes) return;
  words_measure_ = query_string_ && std::strchr(query_string_, '|')
                       ? select_words_edit(mode_, options_)
                       : nullptr;
  if (words_measure_) {
    words_ = std::make_unique<TeraWords>(query_string_, '|', map_, no_glob);
    return;
  }
  // A phrase in a mode without a phrase measure is scored as one text: its words between
  // blanks, as a candidate of several words would hold them.
  word_measure_ = select_word_edit(mode_, options_);
  const char* text = query_string_;
  std::string joined;
  if (text && std::strchr(text, '|')) {
    joined = text;
    std::replace(joined.begin(), joined.end(), '|', ' ');
    text = joined.c_str();
  }
  word_ = std::make_unique<TeraWord>(text, map_, no_glob);
}

TeraStandardQuery::~TeraStandardQuery() = default;

int TeraStandardQuery::compare_exact(const char* candidate) const {
  const unsigned char* q = tokens_ ? tokens_ : reinterpret_cast<const unsigned char*>("");
  TeraScan scan(map_, candidate, (options_ & TeraEval::NO_GLOB) != 0);
  for (;; ++q) {
    if (*q == TeraToken::kAnySeq) return 255;
    int c = scan.get_next_token();
    if (*q == 0) return c == 0 ? 255 : 0;
    if (c == 0) return 0;
    if (*q != TeraToken::kAnyOne && c != TeraToken::kAnyOne && *q != c) return 0;
  }
}

int TeraStandardQuery::compare(const char* candidate) const {
  if (!candidate) return 0;
  if (mode_ == TeraEval::EXACT) return compare_exact(candidate);
  if (!model_func_ && needs_model(mode_)) return 0;
  if (words_measure_) return quality_of(words_measure_(*words_, candidate, model_func_));
  if (!word_measure_ || word_->length() <= 0) return 0;
  return quality_of(word_measure_(*word_, candidate, model_func_));
}

const char* TeraStandardQuery::display(const char* candidate, AceAttach* arena) const {
  if (!candidate || !arena || !word_ || !word_measure_) return candidate;
  const TeraWord& w = *word_;
  const int o = options_;
  const bool no_glob = o & TeraEval::NO_GLOB;
  const char* mark = nullptr;
  char* seq = nullptr;
  auto sequence = [&](int extra) {
    w.sequence(candidate, model_func_, o | extra, &seq, arena);
    return seq ? seq : "";
  };
  auto longer = [&] { return map_->tok_len(candidate, no_glob) >= w.length(); };
  // The query's word marks the candidate, or a word of the candidate marks the query.
  auto marks_candidate = [&] { return w.subset_mark(candidate, o, arena); };
  auto marks_query = [&] {
    TeraWord cw(candidate, map_, no_glob);
    return cw.subset_mark(query_string_, o, arena);
  };
  switch (mode_) {
    case TeraEval::LEVENSHTEIN:
      mark = sequence(0);
      break;
    case TeraEval::PREFIX:
      mark = w.leven_mark(candidate, o | Opt::PREFIX, arena);
      break;
    case TeraEval::SUFFIX:
      mark = w.leven_mark(candidate, o | Opt::SUFFIX, arena);
      break;
    case TeraEval::FACTOR:
      mark = w.leven_mark(candidate, o | Opt::FACTOR, arena);
      break;
    case TeraEval::COVER:
      mark = sequence(Opt::COVER);
      break;
    case TeraEval::CLOSE:
      mark = sequence(Opt::CLOSE);
      break;
    case TeraEval::EXTEND:
      mark = sequence(Opt::EXTEND);
      break;
    case TeraEval::SEQ:
      mark = w.lcs_mark(candidate, o, arena);
      break;
    case TeraEval::FRONT:
      mark = longer() ? w.leven_mark(candidate, o | Opt::PREFIX, arena) : sequence(Opt::EXTEND);
      break;
    case TeraEval::BACK:
      mark = longer() ? w.leven_mark(candidate, o | Opt::SUFFIX, arena) : sequence(Opt::CLOSE);
      break;
    case TeraEval::MID:
      mark = longer() ? w.leven_mark(candidate, o | Opt::FACTOR, arena) : sequence(Opt::COVER);
      break;
    case TeraEval::SUBSET:
      mark = marks_query();
      break;
    case TeraEval::SUPERSET:
      mark = marks_candidate();
      break;
    case TeraEval::BLOCK:
      mark = longer() ? marks_query() : marks_candidate();
      break;
    case TeraEval::SUBWORD:
      mark = w.subword_mark(candidate, o, arena);
      break;
    case TeraEval::SCAN:
      mark = w.scan_mark(candidate, o, arena);
      break;
    default:
      return candidate;
  }
  return strjoin(candidate, mark ? mark : "", '!', arena);
}
