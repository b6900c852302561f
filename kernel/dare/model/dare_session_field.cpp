/*
 * Configures one session field from nested keyword blocks or direct calls, and answers questions
 * about the base fields it evaluates. Element 0 of eval_fields_ is the primary field, made by the
 * constructor; free search fields follow it and are added as a complete group or not at all. The
 * evaluated fields are given a pointer to the fieldConf of the session field that owns them, so
 * copying redirects that pointer. Parsing runs from config_session_field through config_field, and
 * one shared reader is passed down into the nested blocks.
 */
#include "kernel/dare/model/dare_session_field.h"

#include <cstdlib>
#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_refuse_on.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/model/dare_block_reader.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

// Flag keywords: set for a number other than 0, cleared for 0.
void set_flag(int* flags, int flag, const char* value) {
  // Text without a leading number reads as 0, so a value such as "yes" clears the flag just as "0"
  // does.
  if (std::atoi(value) != 0) {
    *flags |= flag;
  } else {
    *flags &= ~flag;
  }
}

// An unknown shape would leave the field without a rescale table: refused here.
int set_shape(TeraRescaleConfig* config, const char* name, AceReporter* rep) {
  const int shape = TeraRescaleConfig::enum_from_str(name);
  if (shape < 0) {
    ace_refuse_on(rep, -1, "Unknown shape '%s'", name);
    return -1;
  }
  // Only the configuration is written here; this function does not call update_rescale.
  config->shape = shape;
  return 0;
}

// Serves both the destructor, for installed fields, and the error paths, for fields that were made
// but not yet installed.
void delete_fields(std::vector<DareField*>* fields) {
  for (DareField* f : *fields) delete f;
  fields->clear();
}

}  // namespace

// --- DareSessionFieldConfig ----------------------------------------------------------------------

DareSessionFieldConfig::DareSessionFieldConfig(const char* name, int array_id, int base_id,
                                               int logic_id, int num_fields)
    : name(nullptr),
      flexConfig(190, 65, 2500, -1),
      array_id(array_id),
      baseId(base_id),
      logic_id(logic_id),
      num_fields(num_fields) {
  // Logic masks and field arrays of a template hold 128 fields.
  if (array_id >= kMaxArrayId)
    throw AceException("Field index out of range", "Array-ID: %i", array_id);
  // The name is copied into the configuration's own arena, and a null name becomes an empty string
  // so that messages can print it.
  this->name = arena.attach(name ? name : "");
}

// The transforms are copied rather than shared because each configuration deletes its own in the
// destructor. The initializer of `name` already uses `arena`, so `arena` has to be declared before
// it in the class: members are constructed in declaration order.
DareSessionFieldConfig::DareSessionFieldConfig(const DareSessionFieldConfig* other)
    : name(arena.attach(other->name)),
      query_transform(other->query_transform ? other->query_transform->copy() : nullptr),
      result_transform(other->result_transform ? other->result_transform->copy() : nullptr),
      flexConfig(&other->flexConfig),
      reeval_mode(other->reeval_mode),
      alias_display(other->alias_display),
      array_id(other->array_id),
      baseId(other->baseId),
      logic_id(other->logic_id),
      flags(other->flags),
      num_fields(other->num_fields > 0 ? other->num_fields : 0) {}

DareSessionFieldConfig::~DareSessionFieldConfig() {
  delete query_transform;
  delete result_transform;
}

// Several words lead to the same mode: ALWAYS and ON_DEMAND both give ON_DEMAND, NEVER and
// PRIMARY_ONLY both give PRIMARY_ONLY. The comparison is case-sensitive, and a null or unknown
// word returns -1 with the current mode kept.
int DareSessionFieldConfig::set_reeval_mode(const char* word) {
  static const struct {
    const char* word;
    int mode;
  } kModes[] = {
      {"ALWAYS", ON_DEMAND},   {"ON_DEMAND", ON_DEMAND}, {"PRIMARY_ONLY", PRIMARY_ONLY},
      {"NEVER", PRIMARY_ONLY}, {"CACHED", CACHED},       {"SECONDARY_ONLY", SECONDARY_ONLY}};
  for (const auto& m : kModes)
    if (word && std::strcmp(word, m.word) == 0) {
      reeval_mode = m.mode;
      return 0;
    }
  return -1;
}

int DareSessionFieldConfig::get_display() const {
  // Without a base field (a negative id) the configured alias_display is ignored and ALL is
  // reported.
  return baseId < 0 ? static_cast<int>(AliasDisplay::ALL) : alias_display;
}

// --- DareSessionField ----------------------------------------------------------------------------

DareSessionField::DareSessionField(const char* name, int array_id, int base_id,
                                   DastBaseFieldRecall* base_field, int logic_id)
    : fieldConf(name, array_id, base_id, logic_id, 1) {
  // The primary field must exist from the start, as config_field, set_base_field and
  // is_parallelizable use element 0 without testing for it.
  eval_fields_.push_back(new DareField(base_id, base_field, &fieldConf, 0));
}

// Carries over the configuration, the run flags and a copy of every evaluated field, but neither
// the query strings nor global_graph.
DareSessionField::DareSessionField(const DareSessionField* other)
    : fieldConf(&other->fieldConf), run_flags(other->run_flags) {
  for (const DareField* f : other->eval_fields_) {
    auto* copy = new DareField(f);
    // Must come before update_rescale, so that the copy works with this object's configuration and
    // not with that of `other`, which may be destroyed first.
    copy->set_config(&fieldConf);
    // A configuration that builds no shape is reported; the copy reads qualities unchanged.
    (void)copy->update_rescale();
    eval_fields_.push_back(copy);
  }
}

DareSessionField::~DareSessionField() {
  // The fields go in the destructor body, while the fieldConf they were given is still alive;
  // members are destroyed only afterwards. The query strings are released with free, so they have
  // to come from malloc or a relative of it.
  delete_fields(&eval_fields_);
  std::free(query);
  std::free(transformed_query);
  if (global_graph) TeraScanGraph::release(global_graph);
}

int DareSessionField::config_session_field(AceInput* input, const DastBaseRecall* base,
                                           AceReporter* rep) {
  DareBlockReader reader(input);
  return config_session_field(&reader, base, rep);
}

int DareSessionField::config_session_field(DareBlockReader* reader, const DastBaseRecall* base,
                                           AceReporter* rep) {
  DareBlockReader::Entry e;
  // Entries take effect one at a time, so when a later one is refused the settings made before it
  // stay in place.
  while (reader->next(&e) > 0) {
    if (config_field(e.keyword, e.value, reader, base, rep) < 0)
      return ACE_ERROR("config_field(keyword, value, input, base, rep)", -1, -1);
  }
  return 0;
}

int DareSessionField::config_field(char* keyword, char* value, DareBlockReader* reader,
                                   const DastBaseRecall* base, AceReporter* rep) {
  // An empty block is read as an empty value: string comparisons see "" and atoi gives 0, so
  // RESCALE with an empty block sets the threshold to 0.
  const bool empty_block = DareBlockReader::is_empty_block(value);
  const char* v = empty_block ? "" : value;
  DareField* primary = eval_fields_[0];
  // The rescale keywords at this level change the primary field only; each free search field has a
  // configuration of its own, filled from its nested block.
  TeraRescaleConfig& rescale = primary->rescale_config();
  const char* encoding = base ? base->get_encoding() : "utf-8";
  const auto is = [keyword](const char* k) { return std::strcmp(keyword, k) == 0; };

  if (is("BUILD_FIELD")) {
    if (!*v) return 0;  // a control field
    // With no base every named build field counts as unknown and is refused.
    const int id = base ? base->get_field_index(v) : -1;
    if (id < 0) {
      ace_refuse_on(
          rep, -1,
          "Cannot set build field '%s' for session field '%s': Build field does not exist in "
          "data base",
          v, fieldConf.name);
      return -1;
    }
    set_base_field(id, base->get_field(id));
  } else if (is("SHAPE")) {
    if (set_shape(&rescale, v, rep) < 0) return -1;
  } else if (is("CUSTOM")) {
    if (rescale.parse_custom_shape(v) < 0) {
      ace_refuse_on(rep, -1, "Cannot read custom shape of session field '%s': 256 values needed",
                    fieldConf.name);
      return -1;
    }
  } else if (is("QUERY_NORM") || is("SUGG_NORM")) {
    // An empty value yields a null transform, which removes the one set earlier. An unknown name
    // is refused before a setter runs, so the earlier transform survives.
    TeraTransform* t = *v ? TeraTransform::factory(v, encoding) : nullptr;
    if (*v && !t) {
      ace_refuse_on(rep, -1, "Unknown transform '%s' for session field '%s'", v, fieldConf.name);
      return -1;
    }
    if (is("QUERY_NORM")) {
      set_query_transform(t);
    } else {
      set_result_transform(t);
    }
  } else if (is("RESCALE")) {
    rescale.threshold = std::atoi(v);
  } else if (is("REEVAL")) {
    // Unlike an unknown shape or transform, an unknown word here is only reported, and
    // configuration goes on with the mode unchanged.
    if (fieldConf.set_reeval_mode(v) < 0)
      AceReporter::use_default()->ev_wprintf(
          "Cannot set evaluation type '%s' for field '%s': eval type is unknown", v,
          fieldConf.name);
  } else if (is("PENALTY")) {
    rescale.penalty = std::atoi(v);
  } else if (is("KEEP_PERFECT")) {
    rescale.keep_perfect = std::atoi(v);
  } else if (is("NO_SELECT")) {
    set_flag(&fieldConf.flags, DareSessionFieldConfig::NO_SELECT, v);
  } else if (is("SHOW_ALIAS")) {
    fieldConf.alias_display = DastOptions::get_alias_display(v);
  } else if (is("CONTROL_CANDS")) {
    // The word has to be exactly VALUES; anything else, an empty block included, clears the flag.
    if (std::strcmp(v, "VALUES") == 0) {
      fieldConf.flags |= DareSessionFieldConfig::CONTROL_CANDS;
    } else {
      fieldConf.flags &= ~DareSessionFieldConfig::CONTROL_CANDS;
    }
  } else if (is("USE_DISPLAY")) {
    set_flag(&fieldConf.flags, DareSessionFieldConfig::USE_DISPLAY, v);
  } else if (is("FORCE_EXACT")) {
    set_flag(&fieldConf.flags, DareSessionFieldConfig::FORCE_EXACT, v);
  } else if (is("DEF_VALUE")) {
    const int q = std::atoi(v);
    // Numbers outside 1 to 255 are passed over without a report: 300 leaves the earlier quality in
    // force.
    if (q >= 1 && q <= 255) primary->set_empty_quality(q);
  } else if (is("DETECT_SINGLE")) {
    set_flag(&fieldConf.flags, DareSessionFieldConfig::DETECT_SINGLE, v);
  } else if (is("FS_FIELDS")) {
    if (empty_block) {
      // Nothing to read; a field that has free-search fields still refuses a second block.
      return get_num_eval_fields() == 1 ? 0 : ACE_ERROR("num_eval_fields == 1", -1, -1);
    }
    if (config_free_search(reader, base, rep) < 0)
      return ACE_ERROR("config_free_search(input, base, rep)", -1, -1);
  } else if (is("FLEX_CONFIG")) {
    // The nested block is consumed from the same reader. An empty block leaves flexConfig as it
    // was.
    if (!empty_block && fieldConf.flexConfig.configure(reader, base, nullptr, rep) < 0)
      return ACE_ERROR("fieldConf.flexConfig.configure(input, base, nullptr, rep)", -1, -1);
  } else if (is("MIN_CONF")) {
    // This and the next two keywords write single members of the same flexConfig that FLEX_CONFIG
    // configures, so the order of entries can matter.
    fieldConf.flexConfig.minValue = std::atoi(v);
  } else if (is("MAX_DIST")) {
    fieldConf.flexConfig.maxDist = std::atoi(v);
  } else if (is("NUM_CANDS")) {
    fieldConf.flexConfig.numCands = std::atoi(v);
  } else {
    ace_refuse_on(rep, -1, "Illegal keyword '%s' in session field (%s) configuration string",
                  keyword, fieldConf.name);
    return -1;
  }
  return 0;
}

// Collects the new fields in `made` and installs them only once the whole block has been read. A
// failure on the third field therefore frees all three and leaves the session field with its
// primary alone.
int DareSessionField::config_free_search(DareBlockReader* reader, const DastBaseRecall* base,
                                         AceReporter* rep) {
  // A count of 1 means only the primary is present. A block that names no field installs nothing,
  // so another block is still accepted after it.
  if (get_num_eval_fields() != 1) {
    ace_refuse_on(rep, -1, "Session field '%s' has its free search fields already", fieldConf.name);
    return -1;
  }
  std::vector<DareField*> made;
  DareBlockReader::Entry e;
  while (reader->next(&e) > 0) {
    if (static_cast<int>(made.size()) >= kMaxFreeSearchFields) {
      ace_refuse_on(
          rep, -1, "Too many free search fields on session field '%s': at most %d, cannot add '%s'",
          fieldConf.name, kMaxFreeSearchFields, e.keyword);
      delete_fields(&made);
      return -1;
    }
    // The keyword of each entry is itself the name of an index field, and its value is a nested
    // block read by configure_free_search_field.
    const int id = base ? base->get_field_index(e.keyword) : -1;
    if (id < 0) {
      ace_refuse_on(rep, -1,
                    "Cannot configure free search field: Index Field '%s' not found in the base.",
                    e.keyword);
      delete_fields(&made);
      return -1;
    }
    auto* field = new DareField(id, base->get_field(id), &fieldConf,
                                static_cast<int>(base->get_num_records()));
    // Stored before it is configured, so that delete_fields also frees this field when its own
    // block is refused.
    made.push_back(field);
    if (configure_free_search_field(field, reader, rep) < 0) {
      delete_fields(&made);
      return ACE_ERROR("configure_free_search_field(fs_fields[num_fs_fields], input, rep)", -1, -1);
    }
  }
  if (!made.empty()) install_fields(&made);
  return 0;
}

int DareSessionField::configure_free_search_field(DareField* field, DareBlockReader* reader,
                                                  AceReporter* rep) {
  TeraRescaleConfig& rescale = field->rescale_config();
  DareBlockReader::Entry e;
  while (reader->next(&e) > 0) {
    if (std::strcmp(e.keyword, "PENALTY") == 0) {
      rescale.penalty = std::atoi(e.value);
    } else if (std::strcmp(e.keyword, "THRESHOLD") == 0) {
      // Sets the same member that the RESCALE keyword sets on the primary field.
      rescale.threshold = std::atoi(e.value);
    } else if (std::strcmp(e.keyword, "SHAPE") == 0) {
      if (set_shape(&rescale, e.value, rep) < 0) return -1;
    } else {
      const DastBaseFieldRecall* bf = field->get_base_field();
      ace_refuse_on(
          rep, -1,
          "Unknown free search keyword '%s' in session template for free search field '%s' on "
          "session field %s\n",
          e.keyword, bf ? bf->get_name() : "", fieldConf.name);
      return -1;
    }
  }
  return 0;
}

// Takes over ownership: the pointers move behind the primary and `extra` is emptied, so the caller
// cannot delete them as well. With two extra fields num_fields becomes 3, as the primary counts
// too.
void DareSessionField::install_fields(std::vector<DareField*>* extra) {
  eval_fields_.insert(eval_fields_.end(), extra->begin(), extra->end());
  extra->clear();
  fieldConf.num_fields = get_num_eval_fields();
}

// The id is kept in two places, which have to change together: get_display reads the one in
// fieldConf, while the masks and lookups read the one in the field.
void DareSessionField::set_base_field(int base_id, DastBaseFieldRecall* base_field) {
  fieldConf.baseId = base_id;
  eval_fields_[0]->set_base_field(base_id, base_field);
}

// Does from a list of names what an FS_FIELDS block does from text, again all or nothing, but
// leaves the fields' rescale configurations as constructed. Returns the number of fields added,
// without the primary.
int DareSessionField::init_free_search_fields(int n, const char* const* names,
                                              const DastBaseRecall* base) {
  if (get_num_eval_fields() != 1) return ACE_ERROR("num_eval_fields == 1", -1, -1);
  // Names and base are required only when there is something to look up: n = 0 with both null
  // passes and returns 0.
  if (n < 0 || n > kMaxFreeSearchFields || (n > 0 && (!names || !base)))
    return ACE_ERROR("n <= kMaxFreeSearchFields", -1, -1);
  std::vector<DareField*> made;
  for (int i = 0; i < n; ++i) {
    const int id = base->get_field_index(names[i]);
    if (id < 0) {
      delete_fields(&made);
      (void)ace_note_failure(-1,
                             "Free search field '%.64s' of session field '%.64s' is no field of "
                             "the base",
                             names[i] ? names[i] : "", fieldConf.name);
      return ACE_ERROR("bfid = base->get_field_index(fs_fields[i])", -1, -1);
    }
    made.push_back(new DareField(id, base->get_field(id), &fieldConf,
                                 static_cast<int>(base->get_num_records())));
  }
  install_fields(&made);
  fieldConf.num_fields = n + 1;
  return n;
}

int DareSessionField::set_query_transform(TeraTransform* transform) {
  // Takes ownership of `transform`; null removes the current one. The comparison keeps a transform
  // that is set a second time from being deleted and then stored.
  if (fieldConf.query_transform != transform) delete fieldConf.query_transform;
  fieldConf.query_transform = transform;
  return 0;
}

int DareSessionField::set_result_transform(TeraTransform* transform) {
  // Follows the same ownership rule as set_query_transform.
  if (fieldConf.result_transform != transform) delete fieldConf.result_transform;
  fieldConf.result_transform = transform;
  return 0;
}

int DareSessionField::set_reeval_mode(DareSessionFieldConfig::ReevalMode mode) {
  fieldConf.reeval_mode = mode;
  return 0;
}

int DareSessionField::set_field_rescale(int threshold) {
  DareField* dyn_field = eval_fields_.empty() ? nullptr : eval_fields_[0];
  if (!dyn_field) return ACE_ERROR("dyn_field = get_dare_field(0)", -1, -1);
  // The threshold is stored first, then update_rescale is called to apply the changed
  // configuration, and its result is passed on to the caller.
  dyn_field->rescale_config().threshold = threshold;
  return dyn_field->update_rescale();
}

int DareSessionField::get_field_rescale() const {
  return eval_fields_.empty() ? -1 : eval_fields_[0]->rescale_config().threshold;
}

int DareSessionField::has_dyn_field(int base_id) const {
  for (const DareField* f : eval_fields_)
    if (f->get_base_field_id() == base_id) return 1;
  return 0;
}

int64_t DareSessionField::get_num_records(int base_id) const {
  // The primary is looked at first, so its count is the answer when a free search field uses the
  // same base id. An id that no field uses gives 0.
  for (const DareField* f : eval_fields_)
    if (f->get_base_field_id() == base_id) return f->get_num_records();
  return 0;
}

// The array comes from the caller's arena and lives as long as that does. Primary 3 with free
// search fields 5 and 7 gives {3, 5, 7} and returns 3; the id of a field without a base field is
// listed too.
int DareSessionField::get_flex_fields(int** ids, AceAttach* arena) const {
  const int n = get_num_eval_fields();
  *ids = arena->alloc_array<int>(n);
  for (int i = 0; i < n; ++i) (*ids)[i] = eval_fields_[static_cast<size_t>(i)]->get_base_field_id();
  return n;
}

namespace {

// Bit of a base field id in a 64-bit id mask; 0 for an id the mask cannot hold.
uint64_t id_bit(int id) {
  // The range test is needed because shifting by a negative count or by 64 and more is undefined.
  // The 64-bit one keeps ids from 31 upwards from overflowing an int.
  return id >= 0 && id < 64 ? uint64_t{1} << id : 0;
}

}  // namespace

// Ids 3, 5 and 70 give 8 + 32 = 40: id 70 leaves no trace, whereas get_flex_fields lists it.
uint64_t DareSessionField::get_flex_fields_mask() const {
  uint64_t mask = 0;
  for (const DareField* f : eval_fields_) mask |= id_bit(f->get_base_field_id());
  return mask;
}

// The answer is a position in eval_fields_, not a base field id, so 0 stands for the primary. A
// null name matches nothing and is reported as an empty one.
int DareSessionField::get_dyn_field_index(const char* index_field, AceReporter* rep) const {
  for (int i = 0; i < get_num_eval_fields(); ++i) {
    const DastBaseFieldRecall* bf = eval_fields_[static_cast<size_t>(i)]->get_base_field();
    if (bf && index_field && std::strcmp(bf->get_name(), index_field) == 0) return i;
  }
  ace_refuse_on(
      rep, -1,
      "Index field '%s' that is configured as index field or free search field on session "
      "field '%s' cannot be found",
      index_field ? index_field : "", fieldConf.name);
  return -1;
}

// Marks the base ids of fields whose current rescale object is of type FILTER; a field without a
// rescale object adds nothing. Ids from 64 upwards are left out, as in get_flex_fields_mask.
uint64_t DareSessionField::get_filter_mask() const {
  uint64_t mask = 0;
  for (const DareField* f : eval_fields_)
    if (f->get_rescale() && f->get_rescale()->get_type() == TeraRescaleConfig::FILTER)
      mask |= id_bit(f->get_base_field_id());
  return mask;
}

// The caller has to keep i between 0 and get_num_eval_fields() - 1, as the index is used
// unchecked. A field without a base field has type 0.
uint32_t DareSessionField::get_type(int i) const {
  const DastBaseFieldRecall* bf = eval_fields_[static_cast<size_t>(i)]->get_base_field();
  return bf ? bf->get_type() : 0;
}

// The query transform and the primary's base field decide: either can veto, and one that is absent
// raises no objection.
int DareSessionField::is_parallelizable() const {
  if (fieldConf.query_transform && !fieldConf.query_transform->is_parallelizable()) return 0;
  const DastBaseFieldRecall* bf = eval_fields_[0]->get_base_field();
  if (bf && !bf->is_parallelizable()) return 0;
  return 1;
}
