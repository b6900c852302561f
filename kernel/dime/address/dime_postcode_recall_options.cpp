/*
 * Parses, checks and stores the postcode recall options, and scores entries against a query by
 * weighted alignment. Options pass through the table built in option_table, whose hooks hand the
 * weight string, the check of loaded values and the saved tail to the helpers at the top;
 * set_weights uses the same parser directly. A PostCodeQuery normalises its text once and prepares
 * up to two words. For each entry, compare normalises the text, compare_leven aligns it with a
 * word, and weigh turns the alignment string into the three sums that the model function scores.
 */
#include "kernel/dime/address/dime_postcode_recall_options.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dime/frame/dime_option_table.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/measure/tera_word_result.h"
#include "kernel/tera/text/tera_map.h"

namespace {

// Fills `weights` from `text`; n, or -1 (weights as they were).
int parse_weights(const char* text, int32_t* weights) {
  if (!text) return -1;
  // Parts are collected here and copied out only at the end, so a refusal halfway through leaves
  // the caller's weights untouched.
  int32_t parsed[DimePostCodeRecallOptions::kMaxWeights];
  int n = 0;
  int64_t sum = 0;
  for (const char* at = text; n < DimePostCodeRecallOptions::kMaxWeights;) {
    const char* end = std::strchr(at, '-');
    const char* stop = end ? end : at + std::strlen(at);
    // Only the leading number of a part counts: '5x-4' gives 5 and 4. An empty part gives 0, so
    // '7--2' yields 7, 0, 2 and n = 3.
    const char* p = at;
    while (p < stop && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (p < stop && *p == '+') ++p;
    int64_t value = 0;
    for (; p < stop && std::isdigit(static_cast<unsigned char>(*p)); ++p) {
      value = value * 10 + (*p - '0');
      // Tested after each digit, so a long run of digits is refused long before value could
      // overflow.
      if (value > DimePostCodeRecallOptions::kMaxWeight) return -1;
    }
    parsed[n++] = static_cast<int32_t>(value);
    sum += value;
    if (!end) break;
    at = end + 1;
  }
  // An empty text ends here too: it is a single part of value 0.
  if (sum <= 0) return -1;
  // The loop above ran at least once, so n - 1 is a valid index. '5-4-3-2-1' puts 1 into positions
  // 5 to 31, which weigh reads for codes longer than n.
  for (int i = n; i < DimePostCodeRecallOptions::kMaxWeights; ++i) parsed[i] = parsed[n - 1];
  std::copy(parsed, parsed + DimePostCodeRecallOptions::kMaxWeights, weights);
  return n;
}

// All 32 slots must be in range because weigh can walk past n, but the sum covers only the first
// n, so a positive weight in the tail alone is not enough.
bool weights_ok(int n, const int32_t* weights) {
  if (n < 1 || n > DimePostCodeRecallOptions::kMaxWeights) return false;
  int64_t sum = 0;
  for (int i = 0; i < DimePostCodeRecallOptions::kMaxWeights; ++i) {
    if (weights[i] < 0 || weights[i] > DimePostCodeRecallOptions::kMaxWeight) return false;
    if (i < n) sum += weights[i];
  }
  return sum > 0;
}

using O = DimePostCodeRecallOptions;

int parse_weight_str(O* parsed, AceOptionsParser* p, AceReporter*) {
  if (parsed->set_weights(p->get_string_value("weight_str")) < 0)
    return ACE_ERROR("set_weights(weight_str)", -1, -1);
  return 0;
}

int check_weights(const O& in) {
  if (!weights_ok(in.n, in.weights))
    return ACE_ERROR("PCROP 1 to 32 weights with a positive sum", in.n, -1);
  return 0;
}

// Writes the count and then all 32 slots, whatever n is, so the tail has a fixed number of values;
// read_weights must take them in the same order.
void save_weights(const O& options, AceFile* file) {
  file->put_int(options.n);
  for (int32_t w : options.weights) file->put_int(w);
}

// Stores whatever the file holds and returns 0; judging the values is the job of check_weights.
int read_weights(O* in, AceFile* file) {
  in->n = file->get_int();
  for (int32_t& w : in->weights) w = file->get_int();
  return 0;
}

}  // namespace

const DimeOptionTable<O>& DimePostCodeRecallOptions::option_table() {
  // Rows stand in block order, which differs from the at_place numbers: auto_max_edit (4) comes
  // before restricted_length (3). Do not sort the rows by place.
  static const DimeOptionField rows[] = {
      dime_flag<&O::no_glob>("no_glob", "Don't use '[' and ']' for local alternatives").at_place(0),
      dime_flag<&O::no_transpose>("no_transpose", "Deactivate transposition of characters")
          .at_place(1),
      dime_flag<&O::leven_comp>("leven_comp",
                                "Use the Levenshtein based variable position comparison (kept for "
                                "compatibility; the position-weighted comparison is always used)")
          .at_place(2),
      dime_int<&O::auto_max_edit>("auto_max_edit", 3, "Maximum edit distance of the automaton")
          .at_place(4),
      dime_int<&O::restricted_length>("restricted_length", 2,
                                      "Minimum quality during single word recall")
          .at_place(3),
      dime_int<&O::lead_zero_pen>("lead_zero_pen", 20, "Penalty for leading zero correction")
          .at_place(5),
      dime_int<&O::length_pen>("length_pen", 0,
                               "Penalty for length differences of query and entry (kept for "
                               "compatibility; no length penalty applies)")
          .at_place(6),
      dime_choice<&O::eval_mode>("eval_mode", "LEVENSHTEIN", dime_decode_mode,
                                 "Evaluation algorithm to be used in the recall")
          .check(dime_names_mode, nullptr, "PCROP eval_mode names a mode")
          .at_place(7),
      // Read by `set_weights`; the block holds its count and the 32 weights after the rows.
      dime_declared("weight_str", "5-4-3-2-1",
                    "String representing position weights (example '5-4-3-2-1')")
          .at_place(8),
  };
  // The table refers to rows, so both are static and the returned reference stays usable after the
  // call.
  static const DimeOptionTable<O> table{.rows = rows,
                                        .num_rows = static_cast<int>(std::size(rows)),
                                        .magic = kMagic,
                                        .save_magic_error = "file->put_magic(\"PCROP\")",
                                        .read_magic_error = "version = file->get_magic(\"PCROP\")",
                                        .primary = &O::primaryOptions,
                                        .flags_error = "PCROP flags 0 or 1",
                                        .parsed = parse_weight_str,
                                        .loaded = check_weights,
                                        .save_tail = save_weights,
                                        .read_tail = read_weights};
  return table;
}

DimePostCodeRecallOptions::DimePostCodeRecallOptions() {
  // Must stay equal to the weight_str default in option_table, or a new object would differ from
  // one whose options were applied without naming weights. It also sets n to 5.
  n = parse_weights("5-4-3-2-1", weights);
}

AceOptionsParser* DimePostCodeRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = dime_table_parser(option_table());
  return parser.get();
}

int DimePostCodeRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_table_apply(option_table(), get_parser(), this, text,
                          rep ? rep : AceReporter::use_default());
}

int DimePostCodeRecallOptions::set_weights(const char* text) {
  const int count = parse_weights(text, weights);
  if (count < 0) return -1;
  // Assigned only after parsing succeeded, so the count and the weights change together or not at
  // all.
  n = count;
  return n;
}

int DimePostCodeRecallOptions::configure(const DimePostCodeRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimePostCodeRecallOptions::save(AceFile* file) const {
  return dime_table_save(option_table(), *this, file);
}

int DimePostCodeRecallOptions::read(AceFile* file) {
  return dime_table_read(option_table(), this, file);
}

// --- The weighted comparison --------------------------------------------------------------------

PostCodeQuery::PostCodeQuery(const char* query, const TeraMap* map,
                             const DimePostCodeRecallOptions& opts, bool completion, AceReporter*)
    : map_(map ? map : TeraMap::get_ident_map()),
      func_(TeraEval::get_model_func(completion ? TeraEval::SHORT : TeraEval::MAXIMUM, 0)),
      completion_(completion),
      opts_(opts) {
  text_ = map_->normalize(query ? query : "", opts_.no_glob, &arena_);
  if (!text_) text_ = arena_.attach("");
  // An empty text, or one that could not be normalised, leaves word_ null, and compare then
  // returns 0 for each entry.
  if (*text_) {
    word_ = std::make_unique<TeraWord>(text_, map_, opts_.no_glob);
    text_len_ = word_->length();
    // With n = 5 the query '1234' also gets a word for '01234'. Shorter queries get one as well,
    // but compare uses it only when the query is exactly one position short of n.
    if (text_len_ < opts_.n) {
      const std::string zero = std::string("0") + text_;
      zero_text_ = arena_.attach(zero.c_str(), static_cast<int64_t>(zero.size()));
      zero_word_ = std::make_unique<TeraWord>(zero_text_, map_, opts_.no_glob);
    }
  }
}

PostCodeQuery::~PostCodeQuery() = default;

bool PostCodeQuery::weigh(const char* alignment, const int32_t* weights, int n, bool completion,
                          Lengths* out) {
  Lengths l;
  int p = 0;
  int steps = 0;
  // p advances at most once per step, so the limit of 32 steps also keeps weights[p] inside the
  // array.
  for (const char* c = alignment; *c && steps < DimePostCodeRecallOptions::kMaxWeights;
       ++c, ++steps) {
    switch (*c) {
      case '=':
      case '<':
        // '<' counts as a match and '>' does not: under 5-4-3-2-1 the string '<>' gives A = 9, M =
        // 5, Q = 9.
        l.a += weights[p];
        l.m += weights[p];
        l.q += weights[p];
        ++p;
        break;
      case '>':
      case 'o':
      case 'x':
        l.a += weights[p];
        l.q += weights[p];
        ++p;
        break;
      case '+':
        // No entry position is used up, so p stays and the next character is charged at the same
        // weight: '=+====' under 5-4-3-2-1 gives A = 19, M = 15, Q = 15.
        l.a += weights[p];
        break;
      default:
        AceReporter::use_default()->ev_wprintf(
            "Postcode leven compare: Unknown edit sequence string character %c\n", *c);
        return false;
    }
  }
  // The entry positions beyond a typed prefix count as entry only.
  if (completion && alignment[steps] == '\0')
    for (int i = p; i < n && i < DimePostCodeRecallOptions::kMaxWeights; ++i) l.q += weights[i];
  *out = l;
  return true;
}

int PostCodeQuery::compare_leven(const char* entry, const TeraWord* word) const {
  const bool empty_entry = !entry || !*entry;
  // Has to come before the next test, which would give 0 when both sides are empty.
  if ((!word || word->length() == 0) && empty_entry) return 255;
  if (!word || empty_entry) return 0;
  int options = TeraWordOption::LONGEST | TeraWordOption::EDIT_SEQ;
  if (!opts_.no_transpose) options |= TeraWordOption::TRANSPOSE;
  if (opts_.no_glob) options |= TeraWordOption::NO_GLOB;
  if (completion_) options |= TeraWordOption::DELETE_SUFFIX;
  TeraWordResult local;
  if (word->localize(entry, options, &local) < 0 || !local.edit_seq || !*local.edit_seq) return 0;
  Lengths l;
  if (!weigh(local.edit_seq, opts_.weights, opts_.n, completion_, &l)) return 0;
  if (!func_) return 0;
  return func_(static_cast<int>(l.a), static_cast<int>(l.m), static_cast<int>(l.q));
}

int PostCodeQuery::compare(const char* entry) const {
  if (!entry || !*entry || !word_) return 0;
  AceAttach scratch;
  // The entry is normalised with a fixed true where the constructor passes opts_.no_glob, so the
  // option changes only how the query is normalised. The scratch arena must live until both
  // comparisons are done.
  const char* normal = map_->normalize(entry, true, &scratch);
  if (!normal) return 0;
  const int length = map_->tok_len(normal, true);
  int z = 0;
  // Query '1234' against '01234' with n = 5 qualifies: length 5, a leading '0' the query lacks,
  // and 5 - 1 = 4. If the restored word scores 255, the default penalty of 20 leaves 235.
  if (zero_word_ && length == opts_.n && normal[0] == '0' && text_[0] != '0' &&
      length - 1 == text_len_)
    // In 64 bits and within the qualities: the penalty may come from a file with any value.
    z = static_cast<int>(std::clamp<int64_t>(
        int64_t{compare_leven(normal, zero_word_.get())} - opts_.lead_zero_pen, 0, 255));
  return std::max(z, compare_leven(normal, word_.get()));
}
