#include "kernel/dime/strategy/dime_vote_recall_options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_option_table.h"
#include "kernel/dime/strategy/dime_prune_recall_options.h"

namespace {

std::vector<std::string> words_of(const char* text) {
  std::vector<std::string> out;
  std::istringstream in(text ? text : "");
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

bool valid_list_mode(int32_t call) {
  return call == -1 || dime_is_call_mode(call);
}

using O = DimeVoteRecallOptions;

// A list the text does not name keeps its entries.
int parse_lists(O* parsed, AceOptionsParser* p, AceReporter*) {
  const char* combination = p->get_string_value("combination");
  if (combination && std::strcmp(combination, "MEAN") == 0) parsed->mean = true;
  if (const char* list = p->get_string_value("submode_list"))
    if (O::string_to_modes(list, &parsed->subModes) < 0)
      return ACE_ERROR("numSubmodes = string_to_modes(submode_list, &subModes, this)", -1, -1);
  if (const char* list = p->get_string_value("weight_list"))
    if (O::string_to_ints(list, &parsed->weights) < 0)
      return ACE_ERROR("numWeights = string_to_ints (weight_list, &weights, this)", -1, -1);
  if (const char* list = p->get_string_value("bias_list"))
    if (O::string_to_ints(list, &parsed->biases) < 0)
      return ACE_ERROR("numBiases = string_to_ints (bias_list, &biases, this)", -1, -1);
  if (const char* list = p->get_string_value("penalty_list"))
    if (O::string_to_ints(list, &parsed->penalties) < 0)
      return ACE_ERROR("numPenalties = string_to_ints (penalty_list, &penalties, this)", -1, -1);
  return 0;
}

// The four counts, then the four lists, each a byte block aligned to 8, also when empty.
void save_lists(const O& options, AceFile* file) {
  const std::vector<int32_t>* lists[] = {&options.subModes, &options.weights, &options.biases,
                                         &options.penalties};
  for (const auto* l : lists) file->put_int(static_cast<int32_t>(l->size()));
  for (const auto* l : lists) file->write(static_cast<int64_t>(l->size()) * 4, l->data(), 8);
}

int read_lists(O* in, AceFile* file) {
  int32_t counts[4];
  int64_t bytes = 0;
  for (int32_t& c : counts) {
    c = file->get_int();
    if (c < 0 || c > O::kMaxListLength) return ACE_ERROR("VSROP list count", c, -1);
    bytes += int64_t{c} * 4;
  }
  const int64_t size = file->get_size();
  if (size > 0 && bytes > size - file->get_position())
    return ACE_ERROR("VSROP lists within the block", -1, -1);
  std::vector<int32_t>* lists[] = {&in->subModes, &in->weights, &in->biases, &in->penalties};
  for (int k = 0; k < 4; ++k) {
    lists[k]->resize(static_cast<size_t>(counts[k]));
    if (file->copy(int64_t{counts[k]} * 4, lists[k]->data(), 8) != int64_t{counts[k]} * 4)
      return ACE_ERROR("VSROP list within the block", k, -1);
  }
  for (int32_t m : in->subModes)
    if (!valid_list_mode(m)) return ACE_ERROR("VSROP sub-mode", m, -1);
  return 0;
}

}  // namespace

const DimeOptionTable<O>& DimeVoteRecallOptions::option_table() {
  static const DimeOptionField rows[] = {
      // The combination and the lists are read by `parse_lists`; the lists follow the rows.
      dime_flag<&O::mean>("use_weights", "true for using the weights for a weighted MEAN")
          .at_place(2),
      dime_int<&O::stop_threshold>("stop_threshold", 0,
                                   "Threshold to stop recalls on children if one candidate is "
                                   "over this quality")
          .at_place(0),
      dime_declared("combination", "MAXIMUM", "Choose the combination MAXIMUM or MEAN(legacy)")
          .at_place(1),
      dime_declared("submode_list", nullptr, "Recall modes for use on sub-methods").at_place(3),
      dime_declared("weight_list", nullptr, "Weights of sub-methods").at_place(4),
      dime_declared("bias_list", nullptr, "Biases for candidates of sub-methods").at_place(5),
      dime_declared("penalty_list", nullptr, "Penalties for candidates of sub-methods").at_place(6),
  };
  static const DimeOptionTable<O> table{.rows = rows,
                                        .num_rows = static_cast<int>(std::size(rows)),
                                        .magic = kMagic,
                                        .save_magic_error = "file->put_magic(VSROP)",
                                        .read_magic_error = "version = file->get_magic(\"VSROP\")",
                                        .flags_error = "VSROP mean flag",
                                        .apply_from_current = true,
                                        .failed_read_resets = true,
                                        .parsed = parse_lists,
                                        .save_tail = save_lists,
                                        .read_tail = read_lists};
  return table;
}

AceOptionsParser* DimeVoteRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = dime_table_parser(option_table());
  return parser.get();
}

int DimeVoteRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_table_apply(option_table(), get_parser(), this, text, rep);
}

int DimeVoteRecallOptions::string_to_modes(const char* text, std::vector<int32_t>* out) {
  std::vector<int32_t> list;
  for (const std::string& w : words_of(text)) {
    // A misspelt mode would leave its sub-method without a call, unseen: refused with the names.
    int call = 0;
    if (!DastOptions::read_call_mode(w.c_str(), &call)) return -1;
    list.push_back(call);
  }
  *out = std::move(list);
  return 0;
}

int DimeVoteRecallOptions::string_to_ints(const char* text, std::vector<int32_t>* out) {
  std::vector<int32_t> list;
  for (const std::string& w : words_of(text)) {
    // A word that is no integer is refused: read as 0 it would silently drop a sub-method's
    // weight.
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(w.c_str(), &end, 10);
    if (errno != 0 || end == w.c_str() || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return -1;
    list.push_back(static_cast<int32_t>(v));
  }
  *out = std::move(list);
  return 0;
}

int DimeVoteRecallOptions::configure(const DimeVoteRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimeVoteRecallOptions::save(AceFile* file) const {
  return dime_table_save(option_table(), *this, file);
}

int DimeVoteRecallOptions::read(AceFile* file) {
  return dime_table_read(option_table(), this, file);
}
