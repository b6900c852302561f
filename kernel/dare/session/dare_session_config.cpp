#include "kernel/dare/session/dare_session_config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/assess/dare_assess_rules.h"
#include "kernel/dare/model/dare_block_reader.h"
#include "kernel/dare/model/dare_combination.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_history.h"
#include "kernel/dare/model/dare_session_external.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session_sort.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/tera/measure/tera_rescale.h"

namespace {

// One entry line of a list block (fields, combinations, sort criteria): the name keeps its
// case. 1, or 0 at the closing "}" or the end of the text.
int next_entry(AceInput* input, char** name, char** value) {
  char* line = nullptr;
  while (input->read_line(&line, nullptr) >= 0) {
    if (!line) continue;
    while (*line == '\t') ++line;
    if (*line == '\0') continue;
    if (*line == '}') return 0;
    char* v = std::strchr(line, '\t');
    if (v) {
      *v++ = '\0';
    } else {
      v = line + std::strlen(line);
    }
    *name = line;
    *value = v;
    return 1;
  }
  return 0;
}

void upper(char* s) {
  for (; *s; ++s) *s = static_cast<char>(std::toupper(static_cast<unsigned char>(*s)));
}

int random_mode_of(const char* word) {
  if (!word) return DareSessionSort::KEEP_ORDER;
  if (!std::strcmp(word, "ROUND_ROBIN")) return DareSessionSort::ROUND_ROBIN;
  if (!std::strcmp(word, "SHUFFLE")) return DareSessionSort::SHUFFLE;
  if (!std::strcmp(word, "SORT")) return DareSessionSort::SORT;
  return DareSessionSort::KEEP_ORDER;
}

// Bit of a base field id in the 64-bit masks; ids of 64 and more have none.
uint64_t id_bit(int id) {
  return id >= 0 && id < 64 ? uint64_t{1} << id : 0;
}

}  // namespace

DareSessionConfig::DareSessionConfig(DastBaseRecall* base) : origBase(base) {
  if (origBase) {
    origBase->retain();
    num_records_ = origBase->get_num_records();
  }
}

DareSessionConfig::DareSessionConfig(const DareSessionConfig* other, AceReporter* rep)
    : auto_session(other->auto_session),
      origBase(other->origBase),
      num_records_(other->num_records_),
      result_type_(other->result_type_),
      random_mode_(other->random_mode_),
      sample_size_(other->sample_size_),
      sort_fields(other->sort_fields),
      sort_modes(other->sort_modes),
      def_abstraction_(other->def_abstraction_),
      run_time_(other->run_time_) {
  if (origBase) origBase->retain();
  if (other->deletions_)
    deletions_ = new (arena.alloc(sizeof(DastInfoList))) DastInfoList(*other->deletions_, &arena);
  if ((ruleEngineConfig = other->ruleEngineConfig)) ruleEngineConfig->add_ref();
  if (other->external_) external_ = other->external_->ref();
  rule_file_ = arena.attach(other->rule_file_);
  assess_id_field_ = arena.attach(other->assess_id_field_);
  script_function_ = arena.attach(other->script_function_);
  for (const auto& c : other->combinations_) {
    auto copy = std::make_unique<DastCombination>();
    if (copy->copy(c.get(), rep) < 0) ACE_ERROR("combination->copy(other, rep)", -1, -1);
    copy->index = static_cast<int>(combinations_.size());
    combinations_.push_back(std::move(copy));
  }
  activeCombination = combinations_.empty() ? nullptr : combinations_[0].get();
  for (int i = 0; i < other->numSesFields; ++i)
    fieldArr[i] = new DareSessionField(other->fieldArr[i]);
  numSesFields = other->numSesFields;
}

DareSessionConfig::~DareSessionConfig() {
  for (DareSessionField*& f : fieldArr) {
    delete f;
    f = nullptr;
  }
  if (external_) external_->unref();
  combinations_.clear();
  if (ruleEngineConfig) ruleEngineConfig->release();
  if (origBase) origBase->destroy();
}

// --- Parsing -------------------------------------------------------------------------------------

int DareSessionConfig::config_session(const char* text, AceReporter* rep) {
  if (!text || !*text)
    return ace_note_failure(-1,
                            "The session configuration is empty: it needs its fields and a "
                            "combination with a logic");
  std::string copy(text);
  AceInput input(copy.data(), 1);
  char* line = nullptr;
  long long before = 0;  // lines read before this one (the blocks of keywords read their own)
  while (input.read_line(&line, &before) >= 0) {
    if (!line || *line == '\0') break;  // an empty line ends the template
    if (*line == '#') continue;
    char* value = std::strchr(line, '\t');
    if (value) {
      *value++ = '\0';
    } else {
      value = line + std::strlen(line);
    }
    upper(line);
    const std::string keyword(line);
    if (config_global_keyword(line, value, &input, rep) < 0) {
      // A deeper reason, when one was said, stays the call's; this names the line.
      (void)ace_note_failure(-1,
                             "Session configuration line %lld ('%.60s'): not a keyword "
                             "line the configuration takes, or its value is refused",
                             before + 1, keyword.c_str());
      return ACE_ERROR("config_global_keyword(keyword, value, &input, rep)", -1, -1);
    }
  }
  if (combinations_.empty()) {
    (void)ace_note_failure(-1,
                           "The session configuration defines no combination: it needs a "
                           "combination with a logic of its fields");
    return ACE_ERROR("activeCombination = get_default_combination()", -1, -1);
  }
  activeCombination = combinations_[0].get();
  if (activeCombination->type == DastCombination::FLEX_FORM) {
    AceReporter::of(rep)->printf("No logic string in session configuration given");
    return -1;
  }
  // A logic leaf that names no session field would fail every later search of the combination.
  for (const auto& c : combinations_) {
    if (c->type != DastCombination::FIXED_FORM) continue;
    const char* names[DareLogicConfig::kMaxNodes] = {};
    const int n = c->fixedConfig.logic.get_logic_fields(names);
    for (int k = 0; k < n; ++k)
      if (!get_session_field(names[k])) {
        AceReporter::of(rep)->printf(
            "Unknown field '%s' in the logic '%s' of combination '%s': the logic may name only "
            "the session fields\n",
            names[k], c->fixedConfig.logicString ? c->fixedConfig.logicString : "",
            c->name ? c->name : "");
        return -1;
      }
  }
  assign_logic_ids();
  for (int i = 0; i < numSesFields; ++i)
    if (fieldArr[i]->is_control_field())
      (void)fieldArr[i]->set_reeval_mode(DareSessionFieldConfig::PRIMARY_ONLY);  // a known mode
  return 0;
}

int DareSessionConfig::config_global_keyword(const char* keyword, char* value, AceInput* input,
                                             AceReporter* rep) {
  if (!std::strcmp(keyword, "RUNTIME")) {
    if (!*value)
      throw AceException("config_global_keyword", "missing value for global value %s\n", keyword);
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(value, &end, 10);
    if (end == value || (*end && !std::isspace(static_cast<unsigned char>(*end))) || errno ||
        v < INT_MIN || v > INT_MAX)
      throw AceException("config_global_keyword", "wrong value type for global value %s\n",
                         keyword);
    run_time_ = static_cast<int>(v);
  } else if (!std::strcmp(keyword, "RULE_FILE")) {
    rule_file_ = arena.attach(value);
  } else if (!std::strcmp(keyword, "RANDOM")) {
    random_mode_ = random_mode_of(value);
  } else if (!std::strcmp(keyword, "SCRIPT")) {
    script_function_ = arena.attach(value);
  } else if (!std::strcmp(keyword, "ASSESS_ID_FIELD")) {
    assess_id_field_ = arena.attach(value);
  } else if (!std::strcmp(keyword, "SORT_ORDER")) {
    if (config_sort_order(input, rep) < 0)
      return ACE_ERROR("config_sort_order(input, rep)", -1, -1);
  } else if (!std::strcmp(keyword, "FIELDS")) {
    if (config_session_fields(input, rep) < 0)
      return ACE_ERROR("config_session_fields(input, rep)", -1, -1);
  } else if (!std::strcmp(keyword, "COMBINATIONS")) {
    if (config_combinations(input, rep) < 0)
      return ACE_ERROR("config_combinations(input, rep)", -1, -1);
  } else {
    AceReporter::of(rep)->printf("Invalid keyword '%s' in session config string", keyword);
    return -1;
  }
  return 0;
}

int DareSessionConfig::config_sort_order(AceInput* input, AceReporter* rep) {
  if (!sort_fields.empty()) {
    AceReporter::of(rep)->printf(
        "Cannot configure sort order: There are already sort fields configured");
    return -1;
  }
  char* name = nullptr;
  char* value = nullptr;
  while (next_entry(input, &name, &value) > 0) {
    if (static_cast<int>(sort_fields.size()) >= kMaxSortFields) {
      AceReporter::of(rep)->printf("Too many sort criteria: at most %d", kMaxSortFields);
      return -1;
    }
    int field = -1, mode = SORT_LEXICAL;
    DareBlockReader reader(input);
    if (configure_sort_criterion(&field, &mode, &reader, rep) < 0)
      return ACE_ERROR(
          "configure_sort_criterion(&sort_fields[numSortFields], &sort_modes[numSortFields], "
          "input, rep)",
          -1, -1);
    sort_fields.push_back(field);
    sort_modes.push_back(mode);
  }
  return 0;
}

int DareSessionConfig::configure_sort_criterion(int* field, int* mode, DareBlockReader* reader,
                                                AceReporter* rep) {
  const int rc = reader->each([&](char* keyword, char* value) {
    if (!std::strcmp(keyword, "FIELD_NAME")) {
      DareSessionField* ses_field = get_session_field(value);
      if (!ses_field) return ACE_ERROR("ses_field = get_session_field(value)", -1, -1);
      *field = ses_field->fieldConf.array_id;
    } else if (!std::strcmp(keyword, "CRITERION")) {
      if (!std::strcmp(value, "LEXICAL")) {
        *mode = SORT_LEXICAL;
      } else if (!std::strcmp(value, "QUALITY")) {
        *mode = SORT_QUALITY;
      } else if (!std::strcmp(value, "REVERSE")) {
        *mode = SORT_REVERSE;
      } else {
        AceReporter::of(rep)->printf("Unknown sort criterion: '%s'", value);
        return -1;
      }
    } else {
      AceReporter::of(rep)->printf(
          "Unrecognized keyword in session configuration of sort order: %s", keyword);
      return -1;
    }
    return 0;
  });
  if (rc < 0) return -1;
  // The sort functions index the records' fields with it.
  if (*field < 0) {
    AceReporter::of(rep)->printf("Sort criterion without FIELD_NAME");
    return -1;
  }
  return 0;
}

DareSessionField* DareSessionConfig::new_field(const char* name, int base_id) {
  // Throws for the 129th field before anything is stored.
  DastBaseFieldRecall* bf = base_id >= 0 && origBase ? origBase->get_field(base_id) : nullptr;
  return new DareSessionField(name, numSesFields, bf ? base_id : -1, bf, -1);
}

int DareSessionConfig::config_session_fields(AceInput* input, AceReporter* rep) {
  for (int i = 0; i < numSesFields; ++i) {
    delete fieldArr[i];
    fieldArr[i] = nullptr;
  }
  numSesFields = 0;
  char* name = nullptr;
  char* value = nullptr;
  while (next_entry(input, &name, &value) > 0) {
    DareSessionField* f = new_field(name, -1);  // throws for the 129th field
    fieldArr[numSesFields++] = f;
    if (f->config_session_field(input, origBase, rep) < 0)
      return ACE_ERROR("fieldArr[numSesFields]->config_session_field(input, origBase, rep)", -1,
                       -1);
  }
  const char* names[kMaxFields];
  field_names(names);
  for (auto& c : combinations_)
    if (c->init_fields(numSesFields, names) < 0)
      return ACE_ERROR("combination->init_fields(numSesFields, fieldnames)", -1, -1);
  return 0;
}

int DareSessionConfig::config_combinations(AceInput* input, AceReporter* rep) {
  char* name = nullptr;
  char* value = nullptr;
  const char* names[kMaxFields];
  while (next_entry(input, &name, &value) > 0) {
    if (DareBlockReader::is_empty_block(value)) continue;
    field_names(names);
    DastCombination* combination = get_combination(name);
    if (!combination) {
      combination = add_combination(name);
      if (combination->init_fields(numSesFields, names) < 0)
        return ACE_ERROR("combination->init_fields(numSesFields, fieldnames)", -1, -1);
    }
    if (combination->configure(input, origBase, names, rep) < 0)
      return ACE_ERROR("combination->configure(input, origBase, fieldnames, rep)", -1, -1);
  }
  return 0;
}

void DareSessionConfig::field_names(const char** names) const {
  for (int i = 0; i < kMaxFields; ++i) names[i] = i < numSesFields ? fieldArr[i]->get_name() : "";
}

void DareSessionConfig::assign_logic_ids() {
  const DastCombination* c = get_default_combination();
  for (int i = 0; i < numSesFields; ++i)
    fieldArr[i]->fieldConf.logic_id =
        c ? c->fixedConfig.logic.get_logic_id(fieldArr[i]->get_name()) : -1;
}

// --- Building by calls ---------------------------------------------------------------------------

int DareSessionConfig::add_session_field(const char* name, const char* index_field) {
  if (!origBase)
    return ace_note_failure(-1,
                            "Session field '%.64s': the session has no base to take field "
                            "'%.64s' from",
                            name ? name : "", index_field ? index_field : "");
  const int bfid = origBase->get_field_index(index_field);
  std::unique_ptr<DareSessionField> field(new_field(name, bfid));
  if (bfid < 0) {
    (void)ace_note_failure(-1,
                           "Session field '%.64s' names base field '%.64s', which the base "
                           "does not have",
                           name ? name : "", index_field ? index_field : "");
    return ACE_ERROR("bfid = origBase->get_field_index(index_field)", -1, -1);
  }
  fieldArr[numSesFields] = field.release();
  return numSesFields++;
}

DastCombination* DareSessionConfig::add_combination(const char* name) {
  auto c = std::make_unique<DastCombination>();
  c->set_name(name);
  c->index = static_cast<int>(combinations_.size());
  combinations_.push_back(std::move(c));
  return combinations_.back().get();
}

DastCombination* DareSessionConfig::create_default_combination(AceReporter* rep) {
  DastCombination* c = add_combination("default");
  const char* names[kMaxFields];
  field_names(names);
  c->init_fields(numSesFields, names);
  c->index = 0;
  std::string logic = "(";
  for (int i = 0; i < numSesFields; ++i) {
    if (i) logic += "&";
    logic += fieldArr[i]->get_name();
  }
  logic += ")";
  if (c->set_logic(logic.c_str(), rep) < 0)
    return ACE_ERROR("c->set_logic(logic, rep)", -1, nullptr);
  activeCombination = combinations_[0].get();
  if (activeCombination->type == DastCombination::FLEX_FORM) return nullptr;
  assign_logic_ids();
  return c;
}

// --- Lookups -------------------------------------------------------------------------------------

DareSessionField* DareSessionConfig::get_session_field(int index) const {
  return index >= 0 && index < numSesFields ? fieldArr[index] : nullptr;
}

DareSessionField* DareSessionConfig::get_session_field(const char* name) const {
  if (!name) return nullptr;
  for (int i = 0; i < numSesFields; ++i)
    if (!std::strcmp(fieldArr[i]->get_name(), name)) return fieldArr[i];
  return nullptr;
}

int DareSessionConfig::get_field_index(const char* name) const {
  DareSessionField* field = get_session_field(name);
  if (!field) return ACE_ERROR("field = get_session_field(field_name)", -1, -1);
  return field->fieldConf.array_id;
}

const char* DareSessionConfig::get_field_name(int index) const {
  DareSessionField* field = get_session_field(index);
  if (!field) {
    ace_error_msg(__FILE__, __LINE__, "field = get_session_field(field_index)", -1);
    return nullptr;
  }
  return field->get_name();
}

int DareSessionConfig::get_related_index(const char* name) const {
  DareSessionField* field = get_session_field(name);
  if (!field) return ACE_ERROR("field = get_session_field(field_name)", -1, -1);
  return field->fieldConf.baseId;
}

const char* DareSessionConfig::get_field_method(int index) const {
  DareSessionField* field = get_session_field(index);
  if (!field) return ACE_ERROR("field = get_session_field(field_index)", -1, nullptr);
  if (field->is_control_field()) return "CONTEXT";
  DastBaseFieldRecall* bf = origBase ? origBase->get_field(field->fieldConf.baseId) : nullptr;
  return bf ? bf->get_method_name() : nullptr;
}

const char* DareSessionConfig::get_field_method(const char* name) const {
  DareSessionField* field = get_session_field(name);
  if (!field) return ACE_ERROR("field = get_session_field(field_name)", -1, nullptr);
  return get_field_method(field->fieldConf.array_id);
}

const char* DareSessionConfig::get_field_query(int index) const {
  DareSessionField* field = get_session_field(index);
  if (!field) return ACE_ERROR("field = get_session_field(field_index)", -1, nullptr);
  return field->query ? field->query : "";
}

const char* DareSessionConfig::get_field_mode(int index) const {
  DareSessionField* field = get_session_field(index);
  if (!field) return ACE_ERROR("field = get_session_field(field_index)", -1, nullptr);
  return DastOptions::get_call_string(field->mode);
}

DastCombination* DareSessionConfig::get_combination(const char* name) const {
  if (!name) return nullptr;
  for (const auto& c : combinations_)
    if (c->name && !std::strcmp(c->name, name)) return c.get();
  return nullptr;
}

DastCombination* DareSessionConfig::get_combination(int index) const {
  return index >= 0 && index < get_num_combinations()
             ? combinations_[static_cast<size_t>(index)].get()
             : nullptr;
}

int DareSessionConfig::get_combi_id(const char* name) const {
  DastCombination* c = get_combination(name);
  return c ? c->index : -1;
}

const char* DareSessionConfig::get_logic() const {
  if (!activeCombination || activeCombination->type == DastCombination::FLEX_FORM) return nullptr;
  return activeCombination->fixedConfig.logicString;
}

AceWrap* DareSessionConfig::get_external_object(const char* name, const char* kind) const {
  return external_ ? external_->get(name, kind) : nullptr;
}

int DareSessionConfig::has_deletion(unsigned int id) const {
  return deletions_ && deletions_->has(id) ? 1 : 0;
}

int DareSessionConfig::get_field_properties(const char* name) const {
  DareSessionField* field = get_session_field(name);
  if (!field) return ACE_ERROR("field = get_session_field(field_name)", -1, -1);
  return get_field_properties(field->fieldConf.array_id);
}

int DareSessionConfig::get_field_properties(int index) const {
  DareSessionField* field = get_session_field(index);
  if (!field) return ACE_ERROR("field = get_session_field(field_index)", -1, -1);
  int p = 0;
  if (field->fieldConf.flags & DareSessionFieldConfig::NO_SELECT) p |= NO_SELECT;
  const int display = field->fieldConf.get_display();
  if (display == static_cast<int>(AliasDisplay::NONE)) p |= NO_SUGGEST;
  if (display == static_cast<int>(AliasDisplay::BEST)) p |= BEST_ALIAS_ONLY;
  const int id = field->fieldConf.baseId;
  if (id < 0 || !origBase) return p;
  const uint32_t type = static_cast<uint32_t>(origBase->get_field_type(id));
  if (type & MULTI_BASE_IDS) p |= HAS_ALIAS;
  if (type & NUMERIC) p |= IS_NUMERIC;
  if (type & INTERVAL) p |= IS_INTERVAL;
  if (type & SCANNABLE) p |= HAS_PRIMARY_INDEX;
  if (type & PARTIAL) p |= HAS_PARTIAL_INDEX;
  if (type & DastFieldFlags::LATE_LINK) p |= LATE_LINK;
  if (const auto* bf = origBase->get_field(id)) {
    if (bf->can_count()) p |= IS_COUNTABLE;
    if (bf->can_sort()) p |= IS_SORTABLE;
  }
  const uint64_t bit = id_bit(id);
  for (int h = 0; h < origBase->get_num_hierarchies(); ++h)
    if (origBase->get_abstraction(h) & bit) p |= IS_HIERARCHY;
  if (def_abstraction_ & bit) p |= IS_DEFAULT_ABSTRACTION;
  return p;
}

std::unique_ptr<DastResult> DareSessionConfig::create_empty_result() const {
  const DastCombination* c = get_default_combination();
  if (!c) return ACE_ERROR("combination = get_default_combination()", -1, nullptr);
  return std::make_unique<DastResult>(numSesFields, c->get_min_conf(), c->get_max_dist(),
                                      c->get_num_suggs());
}

char* DareSessionConfig::get_summary(AceAttach* out) const {
  std::string s;
  for (int i = 0; i < numSesFields; ++i) {
    if (i) s += '.';
    s += fieldArr[i]->get_mode_code();
    if (fieldArr[i]->query) s += fieldArr[i]->query;
  }
  return out->attach(s.c_str());
}

// --- Setters -------------------------------------------------------------------------------------

int DareSessionConfig::set_run_time(int ms) {
  if (ms > 0) run_time_ = ms;
  return run_time_;
}

int DareSessionConfig::set_random_mode(const char* word) {
  return random_mode_ = random_mode_of(word);
}

int DareSessionConfig::set_sort_order(const char* spec) {
  if (!spec || !*spec) return 0;
  std::vector<int> fields, modes;
  std::string items(spec);
  size_t start = 0;
  while (start <= items.size()) {
    size_t end = items.find('|', start);
    if (end == std::string::npos) end = items.size();
    std::string item = items.substr(start, end - start);
    start = end + 1;
    int mode = SORT_LEXICAL;
    const size_t colon = item.find(':');
    if (colon != std::string::npos) {
      const std::string how = item.substr(colon + 1);
      if (how == "QUALITY") mode = SORT_QUALITY;
      if (how == "REVERSE") mode = SORT_REVERSE;
      item.resize(colon);
    }
    DareSessionField* f = item.empty() ? nullptr : get_session_field(item.c_str());
    if (!f || f->is_control_field()) continue;
    if (static_cast<int>(fields.size()) >= kMaxSortFields) break;
    fields.push_back(f->fieldConf.array_id);
    modes.push_back(mode);
  }
  sort_fields = std::move(fields);
  sort_modes = std::move(modes);
  return 0;
}

int DareSessionConfig::set_script_function(const char* name) {
  script_function_ = arena.attach(name);
  return 0;
}

int DareSessionConfig::set_assess_id_field(const char* name) {
  assess_id_field_ = arena.attach(name);
  return 0;
}

void DareSessionConfig::set_external_objects(DareSessionExternal* objects) {
  if (objects) objects->ref();
  if (external_) external_->unref();
  external_ = objects;
}

int DareSessionConfig::set_logic(const char* logic, AceReporter* rep) {
  return activeCombination ? activeCombination->set_logic(logic, rep) : -1;
}

int DareSessionConfig::inhibit_select(const char* name, int on) {
  DareSessionField* f = get_session_field(name);
  if (!f) return -1;
  if (on)
    f->fieldConf.flags |= DareSessionFieldConfig::NO_SELECT;
  else
    f->fieldConf.flags &= ~DareSessionFieldConfig::NO_SELECT;
  return 1;
}

int DareSessionConfig::use_display(const char* name, int on) {
  DareSessionField* f = get_session_field(name);
  if (!f) return -1;
  if (on)
    f->fieldConf.flags |= DareSessionFieldConfig::USE_DISPLAY;
  else
    f->fieldConf.flags &= ~DareSessionFieldConfig::USE_DISPLAY;
  return 1;
}

// --- Session operations --------------------------------------------------------------------------

void DareSessionConfig::apply_weights(const DastCombination* c) {
  // The free form weighs nothing per field; a weight outside 0..255 would turn record values
  // around, so the fields keep theirs.
  if (c->type == DastCombination::FLEX_FORM) return;
  for (int i = 0; i < numSesFields && i < c->fixedConfig.num_fields(); ++i)
    (void)fieldArr[i]->get_dare_field(0)->set_weight(
        std::min(c->fixedConfig.inputFields[static_cast<size_t>(i)].weight, 255));
}

int DareSessionConfig::switch_combination(int index, DareHistory* history) {
  DastCombination* target = get_combination(index);
  if (!target) {
    DastCombination* first = get_default_combination();
    if (!first || activeCombination == first) return -1;
    activeCombination = first;
    apply_weights(first);
    return -1;
  }
  if (target == activeCombination) return 0;
  if (history)
    history->append(DareHistory::Elem::make_number(
        DareHistory::COMBINATION, 0, activeCombination ? activeCombination->index : -1, index));
  activeCombination = target;
  apply_weights(target);
  for (int i = 0; i < numSesFields; ++i)
    if (fieldArr[i]->is_control_field()) fieldArr[i]->clear_result(history);
  return 1;
}

int DareSessionConfig::load_assess_logic(const char* rule_file, AceReporter* rep) {
  int dedup_field_id = -1;
  if (assess_id_field_ && *assess_id_field_) dedup_field_id = get_field_index(assess_id_field_);
  DareExreConfig* config = DareExreConfig::parse_config(
      rule_file, [this](const char* name) { return get_combi_id(name); },
      [this](const char* name) { return get_field_index(name); }, dedup_field_id, rep);
  if (ruleEngineConfig) ruleEngineConfig->release();
  ruleEngineConfig = config;
  if (!ruleEngineConfig)
    return ACE_ERROR(
        "ruleEngineConfig = DareExreConfig::parse_config(rule_file, [this](const char* name) "
        "{return get_combi_id(name);}, [this](const char* name) {return get_field_index(name);}, "
        "dedup_field_id, rep)",
        -1, -1);
  return 0;
}

int DareSessionConfig::clear_temp_fields() {
  int sum = 0;
  for (int i = 0; i < numSesFields; ++i) sum += fieldArr[i]->clean_dynamic_info();
  return sum;
}

int DareSessionConfig::prepare_sorting(DareSessionSort* sorter) const {
  sorter->set_random_mode(random_mode_);
  if (random_mode_ == DareSessionSort::ROUND_ROBIN || random_mode_ == DareSessionSort::SHUFFLE) {
    ACE_TRACE(seed_trace, "SEQUENCING_RANDOM_SEED");
    sorter->seed(AceTracer::load(seed_trace));
  } else if (random_mode_ == DareSessionSort::SORT) {
    prepare_sort_functions(sorter);
  }
  return 0;
}

int DareSessionConfig::prepare_sort_functions(DareSessionSort* sorter) const {
  TimerScope section("PREPARE_SORT_FUNCTIONS");
  std::vector<std::unique_ptr<SortFunction>> functions;
  for (size_t k = 0; k < sort_fields.size(); ++k) {
    const int i = sort_fields[k];
    const int m = sort_modes[k];
    DareSessionField* field = get_session_field(i);
    if (!field) continue;  // criteria are checked where they enter; a reorder may drop fields
    const uint64_t bit = uint64_t{1} << (i % 64);
    if (m == SORT_QUALITY) {
      functions.push_back(std::make_unique<QualitySortFunc>(i));
      sorter->quality_fields[i / 64] |= bit;
      continue;
    }
    std::unique_ptr<SortFunction> f;
    const DareField* primary = field->get_dare_field(0);
    const auto* bf = primary ? primary->get_base_field() : nullptr;
    const int display = field->fieldConf.get_display();
    if (bf && display != static_cast<int>(AliasDisplay::BEST) &&
        display != static_cast<int>(AliasDisplay::HIT) && !bf->is_basic() && bf->can_sort()) {
      f = std::make_unique<AdvancedLexicalSortFunc>(bf);
    } else {
      f = std::make_unique<BasicLexicalSortFunc>(i);
      sorter->lexical_fields[i / 64] |= bit;
    }
    if (m == SORT_REVERSE) f = std::make_unique<ReversedSortFunc>(std::move(f));
    functions.push_back(std::move(f));
  }
  return sorter->set_sort_functions(std::move(functions));
}

// --- Evaluation field settings -------------------------------------------------------------------

namespace {

DareField* primary_of(const DareSessionConfig* c, const char* name) {
  DareSessionField* field = c->get_session_field(name);
  if (!field) return ACE_ERROR("field = get_session_field(field_name)", -1, nullptr);
  DareField* dyn_field = field->get_dare_field(0);
  if (!dyn_field) return ACE_ERROR("dyn_field = field->get_dare_field(0)", -1, nullptr);
  return dyn_field;
}

// A shape whose rescale function cannot be built (an unknown name, CUSTOM without a table) is
// reported by the build and leaves the shape and the function as they were.
int apply_shape(DareField* f, const char* shape) {
  TeraRescaleConfig& config = f->rescale_config();
  const int old = config.shape;
  config.shape = TeraRescaleConfig::enum_from_str(shape);
  if (f->update_rescale() < 0) {
    config.shape = old;
    return ACE_ERROR("dyn_field->update_rescale()", -1, -1);
  }
  return 0;
}

}  // namespace

int DareSessionConfig::get_field_penalty(const char* name) const {
  DareField* f = primary_of(this, name);
  return f ? f->rescale_config().penalty : -1;
}

int DareSessionConfig::get_field_rescale(const char* name) const {
  DareField* f = primary_of(this, name);
  return f ? f->rescale_config().threshold : -1;
}

const char* DareSessionConfig::get_field_shape(const char* name) const {
  DareField* f = primary_of(this, name);
  return f ? TeraRescaleConfig::shape_name(f->rescale_config().shape) : nullptr;
}

int DareSessionConfig::get_field_force_exact(const char* name) const {
  DareSessionField* field = get_session_field(name);
  if (!field) return ACE_ERROR("field = get_session_field(field_name)", -1, -1);
  return field->fieldConf.flags & DareSessionFieldConfig::FORCE_EXACT ? 1 : 0;
}

int DareSessionConfig::get_flexform_fields(int index, int** ids, AceAttach* out) const {
  DareSessionField* field = get_session_field(index);
  if (!field) return ACE_ERROR("field = get_session_field(field_index)", -1, -1);
  return field->get_flex_fields(ids, out);
}

int DareSessionConfig::get_flexform_fields(const char* name, int** ids, AceAttach* out) const {
  DareSessionField* field = get_session_field(name);
  if (!field) return ACE_ERROR("field = get_session_field(field_name)", -1, -1);
  return field->get_flex_fields(ids, out);
}

DareField* DareSessionConfig::get_dare_field(const char* name, const char* index_field) const {
  DareSessionField* field = get_session_field(name);
  if (!field) return ACE_ERROR("field = get_session_field(field_name)", -1, nullptr);
  for (int i = 0; i < field->get_num_eval_fields(); ++i) {
    DareField* f = field->get_dare_field(i);
    const DastBaseFieldRecall* bf = f ? f->get_base_field() : nullptr;
    if (bf && index_field && !std::strcmp(bf->get_name(), index_field)) return f;
  }
  AceReporter::use_default()->printf(
      "Index field '%s' cannot be found as free search field on session field '%s'",
      index_field ? index_field : "", name);
  return nullptr;
}

const char* DareSessionConfig::get_free_search_shape(const char* name,
                                                     const char* index_field) const {
  DareField* dyn_field = get_dare_field(name, index_field);
  if (!dyn_field) return ACE_ERROR("dyn_field = get_dare_field(field_name,fs_field)", -1, nullptr);
  return TeraRescaleConfig::shape_name(dyn_field->rescale_config().shape);
}

int DareSessionConfig::get_free_search_rescale(const char* name, const char* index_field) const {
  DareField* dyn_field = get_dare_field(name, index_field);
  if (!dyn_field) return ACE_ERROR("dyn_field = get_dare_field(field_name,fs_field)", -1, -1);
  return dyn_field->rescale_config().threshold;
}

int DareSessionConfig::set_field_force_exact(const char* name) {
  DareSessionField* field = get_session_field(name);
  if (!field) return ACE_ERROR("field = get_session_field(field_name)", -1, -1);
  field->fieldConf.flags |= DareSessionFieldConfig::FORCE_EXACT;
  return 0;
}

int DareSessionConfig::clear_field_force_exact(const char* name) {
  DareSessionField* field = get_session_field(name);
  if (!field) return ACE_ERROR("field = get_session_field(field_name)", -1, -1);
  field->fieldConf.flags &= ~DareSessionFieldConfig::FORCE_EXACT;
  return 0;
}

int DareSessionConfig::set_field_shape(const char* name, const char* shape) {
  DareField* f = primary_of(this, name);
  return f ? apply_shape(f, shape) : -1;
}

int DareSessionConfig::set_field_custom_shape(const char* name, const char* spec) {
  DareField* f = primary_of(this, name);
  if (!f || f->rescale_config().parse_custom_shape(spec) < 0) return -1;
  f->rescale_config().shape = TeraRescaleConfig::CUSTOM;
  return f->update_rescale() < 0 ? -1 : 0;
}

int DareSessionConfig::set_field_rescale(const char* name, int rescale) {
  DareSessionField* field = get_session_field(name);
  if (!field) return ACE_ERROR("field = get_session_field(field_name)", -1, -1);
  if (field->set_field_rescale(rescale) < 0)
    return ACE_ERROR("field->set_field_rescale(rescale)", -1, -1);
  return 0;
}

int DareSessionConfig::set_field_rescales(const int* rescales) {
  if (!rescales) return -1;
  for (int i = 0; i < numSesFields; ++i)
    if (fieldArr[i]->set_field_rescale(rescales[i]) < 0)
      return ACE_ERROR("fieldArr[i]->set_field_rescale(rescales[i])", -1, -1);
  return 0;
}

int DareSessionConfig::set_fs_shape(const char* name, const char* index_field, const char* shape) {
  DareField* dyn_field = get_dare_field(name, index_field);
  if (!dyn_field) return ACE_ERROR("dyn_field = get_dare_field(field_name,fs_field)", -1, -1);
  return apply_shape(dyn_field, shape);
}

int DareSessionConfig::set_fs_rescale(const char* name, const char* index_field, int rescale) {
  DareField* dyn_field = get_dare_field(name, index_field);
  if (!dyn_field) return ACE_ERROR("dyn_field = get_dare_field(field_name,fs_field)", -1, -1);
  dyn_field->rescale_config().threshold = rescale;
  return dyn_field->update_rescale() < 0 ? -1 : 0;
}

int DareSessionConfig::set_def_abstraction(const char* names) {
  if (!names) return 0;
  std::string list(names);
  while (!list.empty() && std::isspace(static_cast<unsigned char>(list.front()))) list.erase(0, 1);
  if (!list.empty() && list.front() == '{') {
    list.erase(0, 1);
    const size_t close = list.rfind('}');
    if (close != std::string::npos) list.resize(close);
  }
  // Abstraction levels group by the interval fields.
  const uint64_t groupable = origBase ? origBase->get_all_abstraction() : 0;
  uint64_t mask = 0;
  int count = 0;
  size_t pos = 0;
  while (count < kMaxFields) {
    pos = list.find_first_not_of(" \t", pos);
    if (pos == std::string::npos) break;
    const size_t end = std::min(list.find_first_of(" \t", pos), list.size());
    const std::string name = list.substr(pos, end - pos);
    pos = end;
    ++count;
    DareSessionField* f = get_session_field(name.c_str());
    if (f) mask |= id_bit(f->fieldConf.baseId) & groupable;
  }
  def_abstraction_ = mask;
  return 0;
}

int DareSessionConfig::reorder(unsigned char count, const char* const* names) {
  if (count > kMaxFields || (count && !names)) return -1;
  DareSessionField* old[kMaxFields] = {};
  const int old_count = numSesFields;
  for (int i = 0; i < old_count; ++i) old[i] = fieldArr[i];
  DareSessionField* now[kMaxFields] = {};
  for (int i = 0; i < count; ++i) {
    for (int k = 0; k < old_count; ++k) {
      if (old[k] && names[i] && !std::strcmp(old[k]->get_name(), names[i])) {
        now[i] = old[k];
        old[k] = nullptr;
        break;
      }
    }
    if (!now[i]) now[i] = new DareSessionField(names[i] ? names[i] : "", i, -1, nullptr, -1);
    now[i]->fieldConf.array_id = i;
  }
  for (int k = 0; k < old_count; ++k) delete old[k];
  for (int i = 0; i < kMaxFields; ++i) fieldArr[i] = now[i];
  numSesFields = count;
  for (auto& c : combinations_) {
    if (c->fixedConfig.num_fields() < count)
      (void)c->fixedConfig.add_fields(count - c->fixedConfig.num_fields());  // a count above 0
    // Positions the combination has now: every name is taken.
    for (int i = 0; i < count; ++i) (void)c->set_field_name(i, fieldArr[i]->get_name());
  }
  return 0;
}

uint64_t DareSessionConfig::get_abstraction_pattern(int n, const char* const* names) const {
  if (!origBase) return 0;
  if (n <= 0 || !names) return origBase->get_all_abstraction();
  constexpr int kFoldable = 0x200;
  uint64_t mask = 0;
  for (int i = 0; i < n; ++i) {
    const DareSessionField* f = names[i] ? get_session_field(names[i]) : nullptr;
    if (!f || f->is_control_field()) continue;
    const int b = f->fieldConf.baseId;
    if (b < 0 || b >= 64) continue;
    const int type = origBase->get_field_type(b);
    if (type > 0 && (type & kFoldable)) mask |= uint64_t{1} << b;
  }
  return mask;
}
