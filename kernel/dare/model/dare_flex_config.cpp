/*
 * Holds the settings of a FlexForm query (its input fields, output fields and context) and derives
 * from them the masks and potentials an evaluation works with. Configuration reads keyword blocks
 * through a block reader and passes nested blocks to the input, output and context readers, which
 * append to fixed-size slot arrays in the config's arena. Session field names may be absent at
 * that point; finalize then resolves the stored names to indexes. The setters change entries
 * afterwards. An evaluation config is built from a DareFlexConfig, needs its number of query parts
 * before initialize, and then collects potentials and filters.
 */
#include "kernel/dare/model/dare_flex_config.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_refuse_on.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/model/dare_block_reader.h"
#include "kernel/dast/field/dast_base.h"

namespace {

std::string upper(const char* text) {
  std::string s = text ? text : "";
  // The cast matters because toupper is undefined for negative char values other than EOF, which
  // bytes above 127 can be.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Slots are made at full capacity in the arena, so pointers to them stay valid while entries are
// added. Default construction runs a type's constructor or member initialisers; members that have
// neither stay unset.
template <class T>
T* new_slots(AceAttach* arena, int count) {
  T* slots = arena->alloc_array<T>(count);
  std::uninitialized_default_construct_n(slots, count);
  return slots;
}

// Flags are set by any value but exactly "0".
void set_flag(int* flags, int flag, const char* value) {
  if (std::strcmp(value, "0") == 0) {
    *flags &= ~flag;
  } else {
    *flags |= flag;
  }
}

}  // namespace

// Case does not matter: "mandatory" is stored as 1. The position in kNames is the stored value, so
// the order of the names is part of the setting's meaning. An unknown level is reported and leaves
// the old one in place.
int DareFlexConfig::OutputConfig::set_relevance(const char* level, AceReporter* rep) {
  static const char* const kNames[] = {"OPTIONAL", "MANDATORY", "ABSOLUTE"};
  std::string up = upper(level);
  for (int i = 0; i < 3; ++i) {
    if (up == kNames[i]) {
      relevance = i;
      return 0;
    }
  }
  ace_refuse_on(rep, -1, "Unkown relevance level '%s' for FlexForm output field '%s'", up.c_str(),
                name ? name : "");
  return -1;
}

// Works like set_relevance: the index in kNames is stored, so "primary" in any case becomes 1, and
// an unknown type changes nothing.
int DareFlexConfig::OutputConfig::set_evaluation(const char* type, AceReporter* rep) {
  static const char* const kNames[] = {"ON_DEMAND", "PRIMARY", "SECONDARY"};
  std::string up = upper(type);
  for (int i = 0; i < 3; ++i) {
    if (up == kNames[i]) {
      evaluation = i;
      return 0;
    }
  }
  ace_refuse_on(rep, -1, "Unknown evaluation type '%s' for FlexForm output field '%s'", up.c_str(),
                name ? name : "");
  return -1;
}

DareFlexConfig::DareFlexConfig(int min_value, int max_dist, int num_cands, int context_field)
    : minValue(min_value), maxDist(max_dist), numCands(num_cands), contextField(context_field) {}

DareFlexConfig::DareFlexConfig(const DareFlexConfig* other)
    : minValue(other->minValue),
      maxDist(other->maxDist),
      numCands(other->numCands),
      contextField(other->contextField) {
  copy(other);
}

// A deep copy: slots and strings are made anew in this config's arena, so the two configs can
// change and end independently. Arrays and strings held before are replaced but not released here.
int DareFlexConfig::copy(const DareFlexConfig* other) {
  // Copying onto itself must stop here, since the slot pointers are set to null below and the
  // source arrays would be lost with them.
  if (other == this) return 0;
  evalModel = other->evalModel;
  minValue = other->minValue;
  maxDist = other->maxDist;
  numCands = other->numCands;
  flags = other->flags;
  numRegions = other->numRegions;
  pessimism = other->pessimism;
  extraWeight = other->extraWeight;
  numOutputs = other->numOutputs;
  numInputs = other->numInputs;
  outputFields = nullptr;
  inputFields = nullptr;
  if (other->outputFields) {
    // Room for kMaxOutputs rather than numOutputs, because configure_output may go on appending to
    // the copied array.
    outputFields = new_slots<OutputConfig>(&arena, kMaxOutputs);
    for (int i = 0; i < numOutputs; ++i) {
      outputFields[i] = other->outputFields[i];
      // The struct assignment above copied the other config's pointer; the name is attached again
      // so that it does not point into the other arena.
      outputFields[i].name = arena.attach(other->outputFields[i].name);
    }
  }
  if (other->inputFields) {
    inputFields = new_slots<InputConfig>(&arena, kMaxInputs);
    for (int i = 0; i < numInputs; ++i) {
      inputFields[i] = other->inputFields[i];
      // Both strings need their own copy for the same reason as the output names.
      inputFields[i].fieldName = arena.attach(other->inputFields[i].fieldName);
      inputFields[i].defString = arena.attach(other->inputFields[i].defString);
    }
  }
  contextName = arena.attach(other->contextName);
  contextField = other->contextField;
  defMode = other->defMode;
  defString = arena.attach(other->defString);
  return 0;
}

// The array is made at first use. A config without inputs keeps a null pointer, which the loops
// over numInputs never touch while the count is 0.
DareFlexConfig::InputConfig* DareFlexConfig::input_slots() {
  if (!inputFields) inputFields = new_slots<InputConfig>(&arena, kMaxInputs);
  return inputFields;
}

DareFlexConfig::OutputConfig* DareFlexConfig::output_slots() {
  if (!outputFields) outputFields = new_slots<OutputConfig>(&arena, kMaxOutputs);
  return outputFields;
}

char* DareFlexConfig::get_def_string(const char* value, AceAttach* arena) {
  return DareBlockReader::def_string(value, arena);
}

// A null or unknown name returns -1 and leaves evalModel as it was.
int DareFlexConfig::set_eval_model(const char* name) {
  if (!name) return -1;
  int model = TeraEval::get_model_enum(name);
  if (model < 0) return -1;
  evalModel = model;
  return 0;
}

// --- Reading the block -----------------------------------------------------------------------

int DareFlexConfig::configure(AceInput* input, const DastBaseRecall* base,
                              const char* const* fieldnames, AceReporter* rep) {
  DareBlockReader reader(input);
  return configure(&reader, base, fieldnames, rep);
}

int DareFlexConfig::configure(DareBlockReader* reader, const DastBaseRecall* base,
                              const char* const* fieldnames, AceReporter* rep) {
  // The callback hands the same reader on, so that an option with a nested block can read its
  // entries from the current position.
  auto option = [&](char* keyword, char* value) {
    return configure_option(keyword, value, reader, base, fieldnames, rep);
  };
  return reader->each(option) < 0
             ? ACE_ERROR("configure_option(keyword, value, input, base, fieldnames, rep)", -1, -1)
             : 0;
}

// Applies one keyword of the outer block. Keywords are compared exactly, case included, unlike
// relevance levels and evaluation types. Options read before a failing one stay applied, as
// nothing is rolled back.
int DareFlexConfig::configure_option(char* keyword, char* value, DareBlockReader* reader,
                                     const DastBaseRecall* base, const char* const* fieldnames,
                                     AceReporter* rep) {
  if (!std::strcmp(keyword, "EVAL_MODEL")) {
    if (set_eval_model(value) < 0) return ACE_ERROR("set_eval_model(value)", -1, -1);
  } else if (!std::strcmp(keyword, "USE_DUPLICATES")) {
    set_flag(&flags, USE_DUPLICATES, value);
  } else if (!std::strcmp(keyword, "REGION_DETECT")) {
    set_flag(&flags, REGION_DETECT, value);
  } else if (!std::strcmp(keyword, "COMPLETION")) {
    set_flag(&flags, COMPLETION, value);
  } else if (!std::strcmp(keyword, "EXTRA_WEIGHT")) {
    // atoi yields 0 for text that does not start with a number, so such a value sets 0 instead of
    // failing.
    extraWeight = std::atoi(value);
  } else if (!std::strcmp(keyword, "PESSIMISM")) {
    pessimism = std::atoi(value);
  } else if (!std::strcmp(keyword, "FIELDS")) {
    // A second FIELDS block adds to the inputs of the first, because the count is not reset. The
    // same holds for FF_FIELDS.
    if (configure_input(reader, fieldnames, rep) < 0)
      return ACE_ERROR("configure_input(input, fieldnames, rep)", -1, -1);
  } else if (!std::strcmp(keyword, "FF_FIELDS")) {
    if (configure_output(reader, base, rep) < 0)
      return ACE_ERROR("configure_output(input, base, rep)", -1, -1);
  } else if (!std::strcmp(keyword, "CONTEXT")) {
    if (configure_context(reader, fieldnames, rep) < 0)
      return ACE_ERROR("configure_context(input, fieldnames, rep)", -1, -1);
  } else {
    ace_refuse_on(rep, -1, "Invalid keyword '%s' in config string for FlexForm Config", keyword);
    return -1;
  }
  return 0;
}

// Reads one input per entry: the keyword is the field name, the value may open a block with its
// defaults. Without fieldnames the index keeps its initial value and finalize fills it in from the
// stored name.
int DareFlexConfig::configure_input(DareBlockReader* reader, const char* const* fieldnames,
                                    AceReporter* rep) {
  DareBlockReader::Entry e;
  while (reader->next(&e) > 0) {
    if (numInputs >= kMaxInputs) {
      ace_refuse_on(rep, -1, "Too many FlexForm input fields: at most %d, cannot add '%s'",
                    kMaxInputs, e.keyword);
      return -1;
    }
    InputConfig field;
    if (fieldnames) {
      field.arrayId = DareBlockReader::session_field_index(e.keyword, fieldnames);
      if (field.arrayId < 0)
        return ACE_ERROR(
            "input_fields[numInputs].arrayId = get_session_field_index(fieldname, fieldnames)", -1,
            -1);
    }
    // Copied into the arena, so the name does not depend on the reader's storage once the next
    // entry is read.
    field.fieldName = arena.attach(e.keyword);
    // The entry counts from here on, so a failing field block leaves it read so far.
    InputConfig* slot = &input_slots()[numInputs++];
    *slot = field;
    // The nested block must be consumed before the loop asks for the next entry, as both use the
    // same reader.
    if (!DareBlockReader::is_empty_block(e.value) && configure_input_field(reader, slot, rep) < 0)
      return -1;
  }
  return 0;
}

// Fills the defaults of one input from its nested block. An unknown keyword stops the reading,
// while defaults set before it remain in the slot.
int DareFlexConfig::configure_input_field(DareBlockReader* reader, InputConfig* field,
                                          AceReporter* rep) {
  DareBlockReader::Entry e;
  while (reader->next(&e) > 0) {
    if (!std::strcmp(e.keyword, "DEF_MODE")) {
      field->defMode = static_cast<DastOptions::Call>(DareBlockReader::mode_of_value(e.value));
    } else if (!std::strcmp(e.keyword, "DEF_STRING")) {
      field->defString = get_def_string(e.value, &arena);
    } else if (!std::strcmp(e.keyword, "WEIGHT") || !std::strcmp(e.keyword, "RELEVANCE")) {
      // Inputs carry no weight or relevance of their own; accepted for older templates.
    } else {
      ace_refuse_on(
          rep, -1,
          "Unknown configuration keyword '%s' in default configuration for input field %s\n",
          e.keyword, field->fieldName);
      return -1;
    }
  }
  return 0;
}

// Each output is looked up in the base at once, unlike inputs, whose names can wait for finalize.
// A null base therefore fails on the first entry.
int DareFlexConfig::configure_output(DareBlockReader* reader, const DastBaseRecall* base,
                                     AceReporter* rep) {
  DareBlockReader::Entry e;
  while (reader->next(&e) > 0) {
    if (numOutputs >= kMaxOutputs) {
      ace_refuse_on(rep, -1, "Too many FlexForm output fields: at most %d, cannot add '%s'",
                    kMaxOutputs, e.keyword);
      return -1;
    }
    int bfid = base ? base->get_field_index(e.keyword) : -1;
    if (bfid < 0) {
      (void)ace_refuse_on(rep, -1, "FlexForm output field '%.64s' is no field of the base",
                          e.keyword);
      return ACE_ERROR("bfid = base->get_field_index(fieldname)", -1, -1);
    }
    // The slot is counted before its block is read, so a failure inside the block leaves this
    // output in the list with the settings read so far.
    OutputConfig* slot = &output_slots()[numOutputs++];
    *slot = OutputConfig();
    slot->name = arena.attach(e.keyword);
    slot->bfid = bfid;
    if (!DareBlockReader::is_empty_block(e.value) && configure_output_field(reader, slot, rep) < 0)
      return -1;
  }
  return 0;
}

int DareFlexConfig::configure_output_field(DareBlockReader* reader, OutputConfig* field,
                                           AceReporter* rep) {
  DareBlockReader::Entry e;
  while (reader->next(&e) > 0) {
    if (!std::strcmp(e.keyword, "RELEVANCE")) {
      if (field->set_relevance(e.value, rep) < 0) return -1;
    } else if (!std::strcmp(e.keyword, "ADDITIVE")) {
      // Decided by number, not by the rule of set_flag: "2" turns it on, while "0" and a word such
      // as "yes", which atoi reads as 0, turn it off.
      field->additive = std::atoi(e.value) != 0;
    } else if (!std::strcmp(e.keyword, "WEIGHT")) {
      int weight = std::atoi(e.value);
      // The weight is checked before it is stored, so a refused one leaves the slot's weight
      // unchanged.
      if (DareBlockReader::check_weight(weight, field->name, rep) < 0) return -1;
      field->weight = weight;
    } else if (!std::strcmp(e.keyword, "EVALUATION")) {
      if (field->set_evaluation(e.value, rep) < 0) return -1;
    } else {
      ace_refuse_on(
          rep, -1,
          "Invalid keyword '%s' in config string for FlexForm output field configuration on "
          "field %s",
          e.keyword, field->name);
      return -1;
    }
  }
  return 0;
}

int DareFlexConfig::configure_context(DareBlockReader* reader, const char* const* fieldnames,
                                      AceReporter* rep) {
  DareBlockReader::Entry e;
  while (reader->next(&e) > 0) {
    if (!std::strcmp(e.keyword, "FIELD")) {
      // The name is kept even when it cannot be resolved yet, since finalize works from it.
      contextName = arena.attach(e.value);
      // An empty value or an empty block means no context field is looked up, and contextField
      // keeps its value.
      if (fieldnames && e.value[0] && !DareBlockReader::is_empty_block(e.value)) {
        contextField = DareBlockReader::session_field_index(e.value, fieldnames);
        if (contextField < 0)
          return ACE_ERROR("contextField = get_session_field_index(value, fieldnames)", -1, -1);
      }
    } else if (!std::strcmp(e.keyword, "DEF_MODE")) {
      defMode = static_cast<DastOptions::Call>(DareBlockReader::mode_of_value(e.value));
    } else if (!std::strcmp(e.keyword, "DEF_STRING")) {
      defString = get_def_string(e.value, &arena);
    } else {
      ace_refuse_on(rep, -1,
                    "Unknown configuration keyword '%s' in default configuration with value %s\n",
                    e.keyword, e.value);
      return -1;
    }
  }
  return 0;
}

// Resolves the stored input and context names against the session's field names, overwriting
// indexes found earlier. It stops at the first unknown name: inputs before it already have their
// new index and the failing one holds a negative index. It can be called again with another list
// of names.
int DareFlexConfig::finalize(const char* const* fieldnames) {
  for (int i = 0; i < numInputs; ++i) {
    inputFields[i].arrayId =
        DareBlockReader::session_field_index(inputFields[i].fieldName, fieldnames);
    if (inputFields[i].arrayId < 0)
      return ACE_ERROR(
          "inputArray[i].arrayId = get_session_field_index(inputArray[i].fieldName, "
          "fieldnames)",
          -1, -1);
  }
  // A context without a name, or given as an empty block, is no error; contextField is left alone.
  if (contextName && contextName[0] && !DareBlockReader::is_empty_block(contextName)) {
    contextField = DareBlockReader::session_field_index(contextName, fieldnames);
    if (contextField < 0)
      return ACE_ERROR("contextField = get_session_field_index(contextName, fieldnames)", -1, -1);
  }
  return 0;
}

// --- Inputs ----------------------------------------------------------------------------------

DareFlexConfig::InputConfig* DareFlexConfig::get_input_field(int session_index) {
  // With two inputs on the same session field the first one is returned, so the setters by session
  // index reach that one as well.
  for (int i = 0; i < numInputs; ++i)
    if (inputFields[i].arrayId == session_index) return &inputFields[i];
  return nullptr;
}

const DareFlexConfig::InputConfig* DareFlexConfig::get_input_field(int session_index) const {
  // The cast lets both versions share one search; the search itself writes nothing.
  return const_cast<DareFlexConfig*>(this)->get_input_field(session_index);
}

// Writes numInputs indexes without a bound of its own, so out needs room for kMaxInputs to fit
// whatever configuration allows.
int DareFlexConfig::get_default_inputs(int* out) const {
  for (int i = 0; i < numInputs; ++i) out[i] = inputFields[i].arrayId;
  return numInputs;
}

// Either out pointer may be null when the caller does not want that value. For a session field
// that is no input the result is -1 and nothing is written. The string returned stays owned by the
// config.
int DareFlexConfig::get_defaults(const char** string, DastOptions::Call* mode,
                                 int session_index) const {
  const InputConfig* field = get_input_field(session_index);
  if (!field) return -1;
  if (string) *string = field->defString;
  if (mode) *mode = field->defMode;
  return 0;
}

int DareFlexConfig::set_default_mode(int session_index, DastOptions::Call mode) {
  // A session field that is no input is passed over and the result is still 0; the setters by name
  // report that case instead.
  if (InputConfig* field = get_input_field(session_index)) field->defMode = mode;
  return 0;
}

int DareFlexConfig::set_default_string(int session_index, const char* string) {
  if (InputConfig* field = get_input_field(session_index)) field->defString = arena.attach(string);
  return 0;
}

// The index is a position in the input list, not a session field index, and must lie in
// 0..numInputs - 1, as it is used unchecked.
int DareFlexConfig::set_input_mode(int i, DastOptions::Call mode) {
  inputFields[i].defMode = mode;
  return 0;
}

int DareFlexConfig::set_input_string(int i, const char* string) {
  inputFields[i].defString = arena.attach(string);
  return 0;
}

// Names are compared exactly, case included. A null name finds nothing, which lets the callers
// handle null and unknown names in one branch.
DareFlexConfig::InputConfig* DareFlexConfig::input_by_name(const char* name) {
  for (int i = 0; name && i < numInputs; ++i)
    if (!std::strcmp(inputFields[i].fieldName, name)) return &inputFields[i];
  return nullptr;
}

int DareFlexConfig::set_input_mode(const char* name, DastOptions::Call mode, AceReporter* rep) {
  InputConfig* field = input_by_name(name);
  if (!field) {
    ace_refuse_on(
        rep, -1,
        "Fieldname '%s' is not configured as default FlexForm input field. Cannot set a default "
        "mode for it.",
        name ? name : "");
    return -1;
  }
  field->defMode = mode;
  return 0;
}

int DareFlexConfig::set_input_string(const char* name, const char* string, AceReporter* rep) {
  InputConfig* field = input_by_name(name);
  if (!field) {
    ace_refuse_on(
        rep, -1,
        "Fieldname '%s' is not configured as default FlexForm input field. Cannot set a default "
        "string for it.",
        name ? name : "");
    return -1;
  }
  field->defString = arena.attach(string);
  return 0;
}

// --- Outputs ---------------------------------------------------------------------------------

int DareFlexConfig::get_output_fields(const char** out) const {
  for (int i = 0; i < numOutputs; ++i) out[i] = outputFields[i].name;
  return numOutputs;
}

// Gives the position in the output list, which is not the base field id. It returns -1 for a null
// or unknown name.
int DareFlexConfig::get_index(const char* name) const {
  for (int i = 0; name && i < numOutputs; ++i)
    if (!std::strcmp(outputFields[i].name, name)) return i;
  return -1;
}

const char* DareFlexConfig::get_relevance_string(int i) const {
  switch (outputFields[i].relevance) {
    case MANDATORY:
      return "MANDATORY";
    case ABSOLUTE:
      return "ABSOLUTE";
    // Any value other than the two above reads as OPTIONAL, so the result is never null.
    default:
      return "OPTIONAL";
  }
}

uint64_t DareFlexConfig::get_primary_fields() const {
  uint64_t mask = 0;
  for (int i = 0; i < numOutputs; ++i)
    if (outputFields[i].evaluation == PRIMARY && outputFields[i].bfid >= 0)
      mask |= uint64_t{1} << (outputFields[i].bfid % 64);
  return mask;
}

DareFlexConfig::OutputConfig* DareFlexConfig::output_by_name(const char* name) {
  int i = get_index(name);
  return i < 0 ? nullptr : &outputFields[i];
}

// Returns the weight itself on success, not 0 as its neighbours do, so callers must test for a
// negative result.
int DareFlexConfig::set_output_weight(const char* name, int weight, AceReporter* rep) {
  OutputConfig* field = output_by_name(name);
  if (!field) {
    ace_refuse_on(
        rep, -1,
        "Fieldname '%s' is not configured as FlexForm output field. Cannot set a weight for it.",
        name ? name : "");
    return -1;
  }
  // Checked before the assignment, so a refused weight leaves the old one in force.
  if (DareBlockReader::check_weight(weight, name, rep) < 0) return -1;
  field->weight = weight;
  return weight;
}

int DareFlexConfig::set_output_additive(const char* name, bool additive, AceReporter* rep) {
  OutputConfig* field = output_by_name(name);
  if (!field) {
    ace_refuse_on(
        rep, -1,
        "Fieldname '%s' is not configured as FlexForm output field. Cannot set additive hits "
        "for it.",
        name ? name : "");
    return -1;
  }
  field->additive = additive;
  return 0;
}

int DareFlexConfig::set_output_relevance(const char* name, const char* level, AceReporter* rep) {
  OutputConfig* field = output_by_name(name);
  if (!field) {
    ace_refuse_on(
        rep, -1,
        "Fieldname '%s' is not configured as FlexForm output field. Cannot set mandatory level "
        "for it.",
        name ? name : "");
    return -1;
  }
  return field->set_relevance(level, rep);
}

// Replaces the whole output list by the fields named in a blank-separated string. The new outputs
// start from default settings, so weight, relevance and evaluation given to earlier outputs do not
// carry over. The string is cut up by strtok_r and must be writable; its content is changed even
// when the list is refused.
int DareFlexConfig::set_output_fields(char* names, const DastBaseRecall* base, AceReporter* rep) {
  if (!names || !base) return -1;
  // Every name is checked before the outputs are replaced, so a refused list changes nothing.
  OutputConfig* fresh = new_slots<OutputConfig>(&arena, kMaxOutputs);
  int count = 0;
  for (char *save = nullptr, *name = strtok_r(names, " ", &save); name;
       name = strtok_r(nullptr, " ", &save)) {
    if (count >= kMaxOutputs) {
      ace_refuse_on(rep, -1, "Too many FlexForm output fields: at most %d, cannot add '%s'",
                    kMaxOutputs, name);
      return -1;
    }
    int bfid = base->get_field_index(name);
    if (bfid < 0) {
      ace_refuse_on(rep, -1,
                    "Cannot assign FlexForm output field '%s': Field not found in data base", name);
      return -1;
    }
    fresh[count].name = arena.attach(name);
    fresh[count].bfid = bfid;
    ++count;
  }
  // A string of blanks alone yields no name and is refused, which keeps the previous outputs.
  if (count == 0) return -1;
  outputFields = fresh;
  numOutputs = count;
  return 0;
}

// Maps session fields to positions in the output list by base field id. With output ids 4, 7 and
// base_field_ids 7, -1, 4, out[0] becomes 1 and out[2] becomes 0, while out[1] is not written. The
// caller must preset out, since entries without a match keep their value. If two outputs share an
// id, the first counts.
void DareFlexConfig::fill_output_to_session(int* out, const int* base_field_ids, int n) const {
  for (int i = 0; i < n; ++i) {
    if (base_field_ids[i] < 0) continue;
    for (int k = 0; k < numOutputs; ++k) {
      if (outputFields[k].bfid == base_field_ids[i]) {
        out[i] = k;
        break;
      }
    }
  }
}

// --- DareFlexEvalConfig ----------------------------------------------------------------------

DareFlexEvalConfig::DareFlexEvalConfig(int num_fields, int num_records,
                                       const DareFlexConfig* config)
    : extraWeight(config->extraWeight),
      minValue(config->minValue),
      pessimism(config->pessimism),
      qualityFunc(TeraEval::fine_model_func(TeraEval::get_model_func(config->evalModel, 0))),
      numRecords(num_records),
      numFields(num_fields),
      primaryMask(config->get_primary_fields()) {
  ACE_TRACE(verbose, "FLEXFORM_VERBOSE");
  // The vector gets its size when the trace switch is on at construction; otherwise it stays empty
  // and set_verbose_amortized_qual does nothing.
  if (AceTracer::load(verbose) && num_fields > 0) verboseAmortizedQual.assign(num_fields, 0);
}

DareFlexEvalConfig::DareFlexEvalConfig(const DareFlexEvalConfig& other)
    : extraWeight(other.extraWeight),
      minValue(other.minValue),
      pessimism(other.pessimism),
      qualityFunc(other.qualityFunc),
      numRecords(other.numRecords),
      numFields(other.numFields),
      numQueryParts(other.numQueryParts),
      partLengths(other.partLengths),
      missingPenalty(other.missingPenalty),
      mandatoryMask(other.mandatoryMask),
      absoluteMask(other.absoluteMask),
      filterUnion(other.filterUnion),
      orFilters(other.orFilters),
      secondaryMask(other.secondaryMask),
      secondaryPotentialMask(other.secondaryPotentialMask),
      primaryMask(other.primaryMask),
      additiveMask(other.additiveMask),
      amortizedMask(other.amortizedMask),
      amortizedQueries(other.amortizedQueries),
      numInputs(other.numInputs),
      reevalMask(other.reevalMask),
      threshold(other.threshold),
      potentials(other.potentials),
      verboseRecord(other.verboseRecord),
      verboseAmortizedQual(other.verboseAmortizedQual),
      refCount(1) {}

// Sizes the per-field and per-part vectors and sets them to 0. numQueryParts must be set before
// the call, or potentials stays empty and raise_potentials has nothing to raise. A negative count
// is treated as 0.
void DareFlexEvalConfig::initialize(int num_inputs) {
  numInputs = num_inputs;
  missingPenalty.assign(numFields > 0 ? numFields : 0, 0);
  partLengths.assign(numQueryParts > 0 ? numQueryParts : 0, 0);
  potentials.assign(numQueryParts > 0 ? numQueryParts : 0, 0);
}

void DareFlexEvalConfig::init_or_filters(int n) {
  orFilters.clear();
  orFilters.reserve(n > 0 ? n : 0);
}

// Adds a filter that asks for a hit in at least one of its fields, and keeps the list free of
// filters contained in one another. Fewer bits demand more, so the smaller of two nested masks
// stays. Adding 0010 to the list 0110, 1010 replaces the first, drops the second and leaves 0010.
void DareFlexEvalConfig::add_or_filter(uint64_t mask) {
  // An empty mask shares no bit with any hit mask, so a listed one would make the filter loop in
  // check_filters reject every record.
  if (mask == 0) return;
  filterUnion |= mask;
  for (size_t i = 0; i < orFilters.size(); ++i) {
    uint64_t entry = orFilters[i];
    if ((entry & mask) == entry) return;  // a listed subset already demands as much
    if ((entry & mask) == mask) {
      orFilters[i] = mask;
      size_t keep = i + 1;
      // Scanning from i + 1 is enough: the entries before i were already found not to contain the
      // mask. The remaining ones are moved forward in place.
      for (size_t k = i + 1; k < orFilters.size(); ++k)
        if ((orFilters[k] & mask) != mask) orFilters[keep++] = orFilters[k];
      orFilters.resize(keep);
      return;
    }
  }
  orFilters.push_back(mask);
}

// The trace switch picks the rule. When on, each listed filter needs at least one hit field; when
// off, every field in filterUnion must be hit. For filters 0011 and 0100 and the hit mask 0101,
// the first rule accepts and the second refuses, as bit 0010 of the union 0111 is missing.
bool DareFlexEvalConfig::check_filters(uint64_t hit_mask) const {
  ACE_TRACE(or_filters, "FF_OR_FILTERS");
  if (!AceTracer::load(or_filters)) return (hit_mask & filterUnion) == filterUnion;
  for (uint64_t filter : orFilters)
    if ((filter & hit_mask) == 0) return false;
  return true;
}

// Raises the potential of the query parts [first, end) to value and never lowers one, so the order
// of calls does not matter. The range is cut to the vector: with 4 parts, -1 to 9 covers parts 0
// to 3.
void DareFlexEvalConfig::raise_potentials(int first, int end, int value) {
  int from = first < 0 ? 0 : first;
  int to = end > static_cast<int>(potentials.size()) ? static_cast<int>(potentials.size()) : end;
  for (int p = from; p < to; ++p)
    if (potentials[p] < value) potentials[p] = value;
}

void DareFlexEvalConfig::add_frequent_potential(int field, int first, int end, int quality,
                                                int weight) {
  // With weight 100, quality 200 and pessimism 20 the parts are raised to at least 18000. A
  // quality below the pessimism gives a negative product, which cannot raise potentials that start
  // at 0.
  raise_potentials(first, end, weight * (quality - pessimism));
  // Set without a look at primaryMask, unlike in the two methods below.
  reevalMask |= bit(field);
}

void DareFlexEvalConfig::add_secondary_potential(int field, int first, int end, int weight) {
  // Recorded before the primary test, so the mask also holds primary fields, whose potentials and
  // reevaluation bit are then left alone.
  secondaryPotentialMask |= bit(field);
  if (primaryMask & bit(field)) return;
  // No quality is known here, so minValue stands in for it: weight 100 and a minValue of 60 give
  // 6000.
  raise_potentials(first, end, weight * minValue);
  reevalMask |= bit(field);
}

void DareFlexEvalConfig::set_reeval_field(int field) {
  if (!(primaryMask & bit(field))) reevalMask |= bit(field);
}

void DareFlexEvalConfig::set_verbose_amortized_qual(int quality, int field) const {
  // The bound check also covers the usual case of an empty vector, when the trace was off at
  // construction.
  if (field >= 0 && field < static_cast<int>(verboseAmortizedQual.size()))
    verboseAmortizedQual[field] = quality;
}
