/*
 * Describes five recall options in one static table and hands that table to shared helpers that
 * parse, apply, save and read them. Each row ties a member to its option name, default text,
 * decoder and check, so text and file input go through the same description. Table and parser are
 * built once, on first use, and serve every options object; the values themselves live in the
 * object passed along. Combination names are translated here in both directions, while mode and
 * model names come from TeraEval.
 */
#include "kernel/dime/strategy/dime_support_recall_options.h"

#include <cctype>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_option_table.h"
#include "kernel/dime/strategy/dime_prune_recall_options.h"

namespace {

// Indexed by SupportCombiType, so the order must match the enumerators: "CASCADE" at index 2 is
// the value 2. A further name also needs the bound 4 in both lookup functions and the upper end in
// valid_combination changed.
constexpr const char* kCombinations[] = {"MAXIMUM", "MEAN", "CASCADE", "PLUS"};

// A mode counts as valid exactly when TeraEval has a name for it, so no separate range has to be
// kept in step here.
bool valid_mode(int32_t mode) {
  return TeraEval::get_mode_name(mode) != nullptr;
}
bool valid_model(int32_t model) {
  return TeraEval::get_model_name(model) != nullptr;
}
// A share in percent; the quality mix would overflow far outside.
bool valid_weight(int32_t weight) {
  return weight >= 0 && weight <= 100;
}

using O = DimeSupportRecallOptions;

bool valid_combination(int32_t type) {
  return type >= O::MAXIMUM && type <= O::PLUS;
}

// Reports success for every name, because get_combination_type falls back to MAXIMUM; an unknown
// name therefore also passes valid_combination.
int decode_combination(const char* name, int32_t* value) {
  *value = O::get_combination_type(name);
  return 0;
}

// An unknown name gives -1, which the check refuses.
int decode_model(const char* name, int32_t* value) {
  *value = TeraEval::get_model_enum(name);
  return 0;
}

}  // namespace

const DimeOptionTable<O>& DimeSupportRecallOptions::option_table() {
  // The place numbers run 0, 4, 1, 2, 3 and so differ from the row order; each number must stay
  // with its option when rows are moved.
  static const DimeOptionField rows[] = {
      dime_int<&O::orig_weight>("orig_weight", kOrigWeight,
                                "Weight of the filter method in percent")
          .check(valid_weight, "orig_weight within 0..100", "SUROP orig_weight")
          .at_place(0),
      dime_choice<&O::sub_mode>("sub_mode", DastOptions::get_call_string(kSubMode),
                                dime_decode_call,
                                "Recall mode for use on the sub-method in DETECT-mode")
          .check(dime_is_call_mode, "sub_mode names a call mode", "SUROP sub_mode")
          .at_place(4),
      dime_choice<&O::combination>("combination", kCombinations[MAXIMUM], decode_combination,
                                   "Combination of transformed results. Allowed are: MAXIMUM, "
                                   "MEAN, CASCADE, PLUS")
          .check(valid_combination, nullptr, "SUROP combination")
          .at_place(1),
      dime_choice<&O::trans_mode>("trans_mode", TeraEval::get_mode_name(kTransMode),
                                  dime_decode_mode, "Transformation mode, to be used")
          .check(valid_mode, nullptr, "SUROP trans_mode")
          .at_place(2),
      dime_choice<&O::trans_model>("trans_model", TeraEval::get_model_name(kTransModel),
                                   decode_model, "Transformation model, to be used")
          .check(valid_model, "trans_model names a model", "SUROP trans_model")
          .at_place(3),
  };
  // Keeps a pointer to the rows, which is why they are static too: a local array would be gone
  // after the first call.
  static const DimeOptionTable<O> table{.rows = rows,
                                        .num_rows = static_cast<int>(std::size(rows)),
                                        .magic = kMagic,
                                        .save_magic_error = "file->put_magic(SUROP)",
                                        .read_magic_error = "version = file->get_magic(\"SUROP\")",
                                        .primary = &O::primaryOptions,
                                        .parse_error = "parser->parse(config_string, nullptr)"};
  return table;
}

AceOptionsParser* DimeSupportRecallOptions::get_parser() {
  // The static pointer keeps ownership, so callers must not delete the parser they get.
  static const std::unique_ptr<AceOptionsParser> parser = dime_table_parser(option_table());
  return parser.get();
}

int DimeSupportRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_table_apply(option_table(), get_parser(), this, text, rep);
}

// Copies the whole object, not just the table's options; a null source leaves this one unchanged.
int DimeSupportRecallOptions::configure(const DimeSupportRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimeSupportRecallOptions::save(AceFile* file) const {
  return dime_table_save(option_table(), *this, file);
}

int DimeSupportRecallOptions::read(AceFile* file) {
  return dime_table_read(option_table(), this, file);
}

const char* DimeSupportRecallOptions::get_combination_name(int type) {
  return type >= 0 && type < 4 ? kCombinations[type] : nullptr;
}

DimeSupportRecallOptions::SupportCombiType DimeSupportRecallOptions::get_combination_type(
    const char* name) {
  if (!name) return MAXIMUM;
  std::string upper(name);
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF, which a plain char may hold. Matching thus ignores case: "mean" becomes "MEAN"
  // and gives 1.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (int i = 0; i < 4; ++i)
    if (upper == kCombinations[i]) return static_cast<SupportCombiType>(i);
  return MAXIMUM;
}
