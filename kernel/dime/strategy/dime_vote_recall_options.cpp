#include "kernel/dime/strategy/dime_vote_recall_options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/dime/frame/dime_recall_options.h"
#include "kernel/dime/strategy/dime_prune_recall_options.h"

namespace {

std::vector<std::string> words_of(const char* text) {
  std::vector<std::string> out;
  std::istringstream in(text ? text : "");
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

bool valid_list_mode(int32_t call) { return call == -1 || dime_is_call_mode(call); }

}  // namespace

AceOptionsParser* DimeVoteRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    made->add_int_option("stop_threshold", 0,
                         "Threshold to stop recalls on children if one candidate is over this "
                         "quality");
    made->add_string_option("combination", "MAXIMUM", "Choose the combination MAXIMUM or MEAN(legacy)",
                            nullptr);
    made->add_flag_option("use_weights", "true for using the weights for a weighted MEAN");
    made->add_string_option("submode_list", nullptr, "Recall modes for use on sub-methods", nullptr);
    made->add_string_option("weight_list", nullptr, "Weights of sub-methods", nullptr);
    made->add_string_option("bias_list", nullptr, "Biases for candidates of sub-methods", nullptr);
    made->add_string_option("penalty_list", nullptr, "Penalties for candidates of sub-methods",
                            nullptr);
    return made;
  }();
  return parser.get();
}

int DimeVoteRecallOptions::string_to_modes(const char* text, std::vector<int32_t>* out) {
  std::vector<int32_t> list;
  for (const std::string& w : words_of(text)) list.push_back(DastOptions::get_call_mode(w.c_str()));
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

int DimeVoteRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_parse_options(
      get_parser(), text, rep, "parser->parse(config_string, rep)", [this](AceOptionsParser* p) {
        DimeVoteRecallOptions parsed = *this;
        parsed.stop_threshold = p->get_int_value("stop_threshold");
        parsed.mean = p->get_bool_value("use_weights") != 0;
        const char* combination = p->get_string_value("combination");
        if (combination && std::strcmp(combination, "MEAN") == 0) parsed.mean = true;
        if (const char* list = p->get_string_value("submode_list"))
          if (string_to_modes(list, &parsed.subModes) < 0)
            return ACE_ERROR("numSubmodes = string_to_modes(submode_list, &subModes, this)", -1, -1);
        if (const char* list = p->get_string_value("weight_list"))
          if (string_to_ints(list, &parsed.weights) < 0)
            return ACE_ERROR("numWeights = string_to_ints (weight_list, &weights, this)", -1, -1);
        if (const char* list = p->get_string_value("bias_list"))
          if (string_to_ints(list, &parsed.biases) < 0)
            return ACE_ERROR("numBiases = string_to_ints (bias_list, &biases, this)", -1, -1);
        if (const char* list = p->get_string_value("penalty_list"))
          if (string_to_ints(list, &parsed.penalties) < 0)
            return ACE_ERROR("numPenalties = string_to_ints (penalty_list, &penalties, this)", -1,
                             -1);
        *this = std::move(parsed);
        return 0;
      });
}

int DimeVoteRecallOptions::configure(const DimeVoteRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimeVoteRecallOptions::save(AceFile* file) const {
  if (file->put_magic(kMagic) < 0) return ACE_ERROR("file->put_magic(VSROP)", -1, -1);
  file->put_bool(mean);
  file->put_int(stop_threshold);
  const std::vector<int32_t>* lists[] = {&subModes, &weights, &biases, &penalties};
  for (const auto* l : lists) file->put_int(static_cast<int32_t>(l->size()));
  // Each list is a byte block aligned to 8, also when empty.
  for (const auto* l : lists) file->write(static_cast<int64_t>(l->size()) * 4, l->data(), 8);
  return 0;
}

int DimeVoteRecallOptions::read(AceFile* file) {
  *this = DimeVoteRecallOptions();
  try {
    if (file->get_magic(kMagic) != 0)
      return ACE_ERROR("version = file->get_magic(\"VSROP\")", -1, -1);
    DimeVoteRecallOptions in;
    bool ok = true;
    in.mean = dime_read_flag(file, &ok);
    if (!ok) return ACE_ERROR("VSROP mean flag", -1, -1);
    in.stop_threshold = file->get_int();
    int32_t counts[4];
    int64_t bytes = 0;
    for (int32_t& c : counts) {
      c = file->get_int();
      if (c < 0 || c > kMaxListLength) return ACE_ERROR("VSROP list count", c, -1);
      bytes += int64_t{c} * 4;
    }
    const int64_t size = file->get_size();
    if (size > 0 && bytes > size - file->get_position())
      return ACE_ERROR("VSROP lists within the block", -1, -1);
    std::vector<int32_t>* lists[] = {&in.subModes, &in.weights, &in.biases, &in.penalties};
    for (int k = 0; k < 4; ++k) {
      lists[k]->resize(static_cast<size_t>(counts[k]));
      if (file->copy(int64_t{counts[k]} * 4, lists[k]->data(), 8) != int64_t{counts[k]} * 4)
        return ACE_ERROR("VSROP list within the block", k, -1);
    }
    for (int32_t m : in.subModes)
      if (!valid_list_mode(m)) return ACE_ERROR("VSROP sub-mode", m, -1);
    *this = std::move(in);
    return 0;
  } catch (const AceException&) {
    *this = DimeVoteRecallOptions();
    return ACE_ERROR("VSROP block within the file", -1, -1);
  }
}
