#include "kernel/dime/address/dime_postcode_recall_options.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/measure/tera_word_result.h"
#include "kernel/tera/text/tera_map.h"

namespace {

// Fills `weights` from `text`; n, or -1 (weights as they were).
int parse_weights(const char* text, int32_t* weights) {
  if (!text) return -1;
  int32_t parsed[DimePostCodeRecallOptions::kMaxWeights];
  int n = 0;
  int64_t sum = 0;
  for (const char* at = text; n < DimePostCodeRecallOptions::kMaxWeights;) {
    const char* end = std::strchr(at, '-');
    const char* stop = end ? end : at + std::strlen(at);
    const char* p = at;
    while (p < stop && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (p < stop && *p == '+') ++p;
    int64_t value = 0;
    for (; p < stop && std::isdigit(static_cast<unsigned char>(*p)); ++p) {
      value = value * 10 + (*p - '0');
      if (value > DimePostCodeRecallOptions::kMaxWeight) return -1;
    }
    parsed[n++] = static_cast<int32_t>(value);
    sum += value;
    if (!end) break;
    at = end + 1;
  }
  if (sum <= 0) return -1;
  for (int i = n; i < DimePostCodeRecallOptions::kMaxWeights; ++i) parsed[i] = parsed[n - 1];
  std::copy(parsed, parsed + DimePostCodeRecallOptions::kMaxWeights, weights);
  return n;
}

bool weights_ok(int n, const int32_t* weights) {
  if (n < 1 || n > DimePostCodeRecallOptions::kMaxWeights) return false;
  int64_t sum = 0;
  for (int i = 0; i < DimePostCodeRecallOptions::kMaxWeights; ++i) {
    if (weights[i] < 0 || weights[i] > DimePostCodeRecallOptions::kMaxWeight) return false;
    if (i < n) sum += weights[i];
  }
  return sum > 0;
}

}  // namespace

DimePostCodeRecallOptions::DimePostCodeRecallOptions() { n = parse_weights("5-4-3-2-1", weights); }

AceOptionsParser* DimePostCodeRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    made->add_flag_option("no_glob", "Don't use '[' and ']' for local alternatives");
    made->add_flag_option("no_transpose", "Deactivate transposition of characters");
    made->add_flag_option("leven_comp",
                          "Use the Levenshtein based variable position comparison (kept for "
                          "compatibility; the position-weighted comparison is always used)");
    made->add_int_option("restricted_length", 2, "Minimum quality during single word recall");
    made->add_int_option("auto_max_edit", 3, "Maximum edit distance of the automaton");
    made->add_int_option("lead_zero_pen", 20, "Penalty for leading zero correction");
    made->add_int_option("length_pen", 0,
                         "Penalty for length differences of query and entry (kept for "
                         "compatibility; no length penalty applies)");
    made->add_string_option("eval_mode", "LEVENSHTEIN",
                            "Evaluation algorithm to be used in the recall", nullptr);
    made->add_string_option("weight_str", "5-4-3-2-1",
                            "String representing position weights (example '5-4-3-2-1')",
                            nullptr);
    DimeRecallOptions().append(made.get());
    return made;
  }();
  return parser.get();
}

int DimePostCodeRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_parse_options(
      get_parser(), text, rep ? rep : AceReporter::use_default(), "parser->parse(config_string, rep)",
      [this](AceOptionsParser* p) {
        DimePostCodeRecallOptions parsed;
        parsed.no_glob = p->get_bool_value("no_glob") != 0;
        parsed.no_transpose = p->get_bool_value("no_transpose") != 0;
        parsed.leven_comp = p->get_bool_value("leven_comp") != 0;
        parsed.restricted_length = p->get_int_value("restricted_length");
        parsed.auto_max_edit = p->get_int_value("auto_max_edit");
        parsed.lead_zero_pen = p->get_int_value("lead_zero_pen");
        parsed.length_pen = p->get_int_value("length_pen");
        parsed.eval_mode = TeraEval::get_mode(p->get_string_value("eval_mode"));
        if (parsed.set_weights(p->get_string_value("weight_str")) < 0)
          return ACE_ERROR("set_weights(weight_str)", -1, -1);
        parsed.primaryOptions.assign(p);
        *this = parsed;
        return 0;
      });
}

int DimePostCodeRecallOptions::set_weights(const char* text) {
  const int count = parse_weights(text, weights);
  if (count < 0) return -1;
  n = count;
  return n;
}

int DimePostCodeRecallOptions::configure(const DimePostCodeRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimePostCodeRecallOptions::save(AceFile* file) const {
  if (file->put_magic(kMagic) < 0) return ACE_ERROR("file->put_magic(\"PCROP\")", -1, -1);
  if (primaryOptions.save(file) < 0) return ACE_ERROR("primaryOptions.save(file)", -1, -1);
  file->put_char(no_glob ? 1 : 0);
  file->put_char(no_transpose ? 1 : 0);
  file->put_char(leven_comp ? 1 : 0);
  for (int32_t v : {auto_max_edit, restricted_length, lead_zero_pen, length_pen, eval_mode, n})
    file->put_int(v);
  for (int32_t w : weights) file->put_int(w);
  return 0;
}

int DimePostCodeRecallOptions::read(AceFile* file) {
  try {
    if (file->get_magic(kMagic) != 0)
      return ACE_ERROR("version = file->get_magic(\"PCROP\")", -1, -1);
    DimePostCodeRecallOptions in;
    if (in.primaryOptions.read(file) < 0) return ACE_ERROR("primaryOptions.read(file)", -1, -1);
    bool* flags[] = {&in.no_glob, &in.no_transpose, &in.leven_comp};
    for (bool* flag : flags) {
      const char c = file->get_char();
      if (c != 0 && c != 1) return ACE_ERROR("PCROP flags 0 or 1", c, -1);
      *flag = c == 1;
    }
    for (int32_t* v : {&in.auto_max_edit, &in.restricted_length, &in.lead_zero_pen,
                       &in.length_pen, &in.eval_mode, &in.n})
      *v = file->get_int();
    for (int32_t& w : in.weights) w = file->get_int();
    if (in.eval_mode < 0 || in.eval_mode >= TeraEval::kNumModes)
      return ACE_ERROR("PCROP eval_mode names a mode", in.eval_mode, -1);
    if (!weights_ok(in.n, in.weights))
      return ACE_ERROR("PCROP 1 to 32 weights with a positive sum", in.n, -1);
    *this = in;
    return 0;
  } catch (const AceException&) {
    return ACE_ERROR("PCROP block within the file", -1, -1);
  }
}

// --- The weighted comparison --------------------------------------------------------------------

PostCodeQuery::PostCodeQuery(const char* query, const TeraMap* map,
                             const DimePostCodeRecallOptions& opts, bool completion,
                             AceReporter*)
    : map_(map ? map : TeraMap::get_ident_map()),
      func_(TeraEval::get_model_func(completion ? TeraEval::SHORT : TeraEval::MAXIMUM, 0)),
      completion_(completion),
      opts_(opts) {
  text_ = map_->normalize(query ? query : "", opts_.no_glob, &arena_);
  if (!text_) text_ = arena_.attach("");
  if (*text_) {
    word_ = std::make_unique<TeraWord>(text_, map_, opts_.no_glob);
    text_len_ = word_->length();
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
  for (const char* c = alignment; *c && steps < DimePostCodeRecallOptions::kMaxWeights; ++c, ++steps) {
    switch (*c) {
      case '=':
      case '<':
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
  const char* normal = map_->normalize(entry, true, &scratch);
  if (!normal) return 0;
  const int length = map_->tok_len(normal, true);
  int z = 0;
  if (zero_word_ && length == opts_.n && normal[0] == '0' && text_[0] != '0' &&
      length - 1 == text_len_)
    z = compare_leven(normal, zero_word_.get()) - opts_.lead_zero_pen;
  return std::max(z, compare_leven(normal, word_.get()));
}
