/*
 * Builds and edits the settings of one combination, either through setters or from a block of
 * template text. configure() hands each entry to configure_option(), which descends into nested
 * blocks with the same reader, so each level has to consume its own closing line and no more.
 * Input fields must exist and be named before that, for example through init_fields(), because the
 * FIELDS block looks them up by name and creates none. DastCombination passes the work on to its
 * fixed or free part according to its type.
 */
#include "kernel/dare/model/dare_combination.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/model/dare_block_reader.h"

namespace {

// A null reporter is allowed throughout; the message then goes to the default one.
AceReporter* out_of(AceReporter* rep) {
  return rep ? rep : AceReporter::use_default();
}

}  // namespace

// --- DareFixedConfig -------------------------------------------------------------------------

int DareFixedConfig::InputField::set_field_weight(int w, AceReporter* rep) {
  // Changes this field alone. weightMask and totalWeight belong to the config, where
  // apply_weight() keeps them in step.
  if (DareBlockReader::check_weight(w, name, rep) < 0) return -1;
  weight = w;
  return 0;
}

DareFixedConfig::DareFixedConfig(int num_fields, const int* weights, int min, int max_dist,
                                 int num_suggs, int context_field)
    : minConf(min), maxDist(max_dist), numSuggs(num_suggs), contextField(context_field) {
  // All weights are checked before the first field is added. The fields then start at 100 each and
  // are moved to their weights one by one: {50, 0} takes totalWeight from 200 over 150 to 50 and
  // leaves only bit 0 in weightMask.
  for (int i = 0; weights && i < num_fields; ++i)
    if (weights[i] < 0 || weights[i] > 255)
      throw AceException("weights[i] within 0..255", "Cannot apply weight %i for field %i",
                         weights[i], i);
  if (num_fields > 0) (void)add_fields(num_fields);  // refuses only a count of 0 or less
  for (int i = 0; weights && i < num_fields; ++i) apply_weight(i, weights[i]);
}

void DareFixedConfig::apply_weight(int i, int w) {
  // Adds only the difference, so a change from 100 to 150 raises the total by 50. The old weight
  // has to be read here, before the next line overwrites it.
  totalWeight += w - inputFields[i].weight;
  inputFields[i].weight = w;
  uint64_t bit = uint64_t{1} << (i % 64);
  // Positions 64 apart share a bit: it stays while any of them weighs something.
  bool any = false;
  // Visits the positions that share the bit, the changed one included: for i = 70 these are 6, 70,
  // 134 and so on. If 70 now weighs 0 but 6 still weighs 100, bit 6 stays set.
  for (int k = i % 64; k < num_fields(); k += 64) any = any || inputFields[k].weight > 0;
  weightMask = any ? weightMask | bit : weightMask & ~bit;
}

int DareFixedConfig::add_fields(int n) {
  if (n <= 0) return -1;
  for (int k = 0; k < n; ++k) {
    // Numbering goes on from the fields already present: with 3 fields, the next two are named "3"
    // and "4".
    int i = num_fields();
    InputField field;
    // The full decimal position: a shortened one would make positions 100.. collide.
    field.name = arena.attach(std::to_string(i).c_str());
    inputFields.push_back(field);
    // A new field weighs 100, so its bit can be set without looking at the positions that share
    // it.
    weightMask |= uint64_t{1} << (i % 64);
    totalWeight += field.weight;
  }
  return num_fields();
}

int DareFixedConfig::set(int n, const int* weights, int min, int max_dist, int num_suggs) {
  // Every weight is checked first, so a refused call changes nothing.
  for (int i = 0; weights && i < n; ++i) {
    if (DareBlockReader::check_weight(weights[i], std::to_string(i).c_str(), nullptr) < 0) {
      ACE_ERROR("inputFields[i].set_field_weight(value)", -1, -1);
      return ACE_ERROR("set_field_weight(i, weights[i])", -1, -1);
    }
  }
  inputFields.clear();
  // The mask and the total restart at 0 because add_fields() builds on their current values. The
  // new fields carry positional names, so names given earlier have to be set again.
  weightMask = 0;
  totalWeight = 0;
  if (n > 0) (void)add_fields(n);  // refuses only a count of 0 or less
  for (int i = 0; weights && i < n; ++i) apply_weight(i, weights[i]);
  minConf = min;
  maxDist = max_dist;
  numSuggs = num_suggs;
  return 0;
}

// Returns the weight itself, so 0 is a success and only a negative result is a failure.
int DareFixedConfig::set_field_weight(int i, int w) {
  if (i < 0 || i >= num_fields()) return -1;
  if (DareBlockReader::check_weight(w, inputFields[i].name, nullptr) < 0)
    return ACE_ERROR("inputFields[i].set_field_weight(value)", -1, -1);
  apply_weight(i, w);
  return w;
}

int DareFixedConfig::set_field_name(int i, const char* name) {
  if (i < 0 || i >= num_fields()) return -1;
  inputFields[i].name = arena.attach(name);
  return i;
}

// Fields should have their final names before this is called: once there are input fields, each
// name used in the logic has to match one of them. Without fields the names go unchecked.
int DareFixedConfig::set_logic(const char* text, AceReporter* rep) {
  // Parsing into a local object lets logic and logicString change together, and only after both
  // the syntax and the names have been accepted.
  DareLogicConfig parsed;
  int result = parsed.parse(text, false, rep);
  if (result < 0) return result;
  // A name that is no input field would leave its group without records at every search.
  if (num_fields() > 0 &&
      parsed.refuse_unknown_fields(
          text, [this](const char* name) { return get_field_index(name) >= 0; }, rep) < 0)
    return -1;
  logic.copy(parsed);
  logicString = arena.attach(text);
  return result;
}

int DareFixedConfig::set_default_mode(int i, DastOptions::Call mode) {
  inputFields[i].defMode = mode;
  return 0;
}

int DareFixedConfig::set_default_string(int i, const char* string) {
  inputFields[i].defString = arena.attach(string);
  return 0;
}

// The comparison is case-sensitive and the first match wins. Duplicate names are not refused when
// they are set, so a later field with the same name can be reached by position only.
int DareFixedConfig::get_field_index(const char* name) const {
  for (int i = 0; name && i < num_fields(); ++i)
    if (inputFields[i].name && !std::strcmp(inputFields[i].name, name)) return i;
  return -1;
}

// A field that weighs 0 gives 0, which differs from the -1 of an unknown name.
int DareFixedConfig::get_field_weight(const char* name) const {
  int i = get_field_index(name);
  return i < 0 ? -1 : inputFields[i].weight;
}

// Either output pointer may be null when the caller wants only the other value.
int DareFixedConfig::get_defaults(const char** string, DastOptions::Call* mode,
                                  const char* name) const {
  int i = get_field_index(name);
  if (i < 0) return -1;
  if (string) *string = inputFields[i].defString;
  if (mode) *mode = inputFields[i].defMode;
  return i;
}

int DareFixedConfig::copy(const DareFixedConfig* other, AceReporter* rep) {
  // Copying onto itself has to stop here, since clearing inputFields below would empty the source
  // as well.
  if (other == this) return 0;
  minConf = other->minConf;
  maxDist = other->maxDist;
  numSuggs = other->numSuggs;
  contextField = other->contextField;
  defMode = other->defMode;
  defString = arena.attach(other->defString);
  inputFields.clear();
  for (const InputField& field : other->inputFields) {
    // The struct copy still points at strings in the other config's arena. Both are attached to
    // this arena, so the field does not depend on how long the other config lives.
    InputField own = field;
    own.name = arena.attach(field.name);
    own.defString = arena.attach(field.defString);
    inputFields.push_back(own);
  }
  // After the fields: the logic names them.
  int result = 0;
  // Cleared first because set_logic() keeps the previous logic when it refuses the new one.
  // Without this, a failed copy would end up with a logic written for the former fields.
  logicString = nullptr;
  logic.clear();
  if (other->logicString) result = set_logic(other->logicString, rep);
  totalWeight = inputFields.empty() ? totalWeight : other->totalWeight;
  // Thresholds and fields have already been replaced when the logic is refused; nothing is rolled
  // back.
  return result < 0 ? ACE_ERROR("set_logic(other->logicString, rep)", result, -1) : 0;
}

int DareFixedConfig::configure(DareBlockReader* reader, const char* const* fieldnames,
                               AceReporter* rep) {
  auto option = [&](char* keyword, char* value) {
    return configure_option(keyword, value, reader, fieldnames, rep);
  };
  return reader->each(option) < 0
             ? ACE_ERROR("configure_option(keyword, value, input, fieldnames, rep)", -1, -1)
             : 0;
}

int DareFixedConfig::configure_option(char* keyword, char* value, DareBlockReader* reader,
                                      const char* const* fieldnames, AceReporter* rep) {
  if (!std::strcmp(keyword, "LOGIC")) {
    // The parser reports a refused logic and says what to write. The block is refused with it:
    // a template kept without its logic would answer no suggestion at every search.
    if (set_logic(value, rep) < 0) return -1;
  } else if (!std::strcmp(keyword, "FIELDS")) {
    // The line that opens the block is already consumed. The nested call reads up to the matching
    // "}", and each() then continues with the entry behind it.
    if (configure_input(reader, rep) < 0) return ACE_ERROR("configure_input(input, rep)", -1, -1);
  } else if (!std::strcmp(keyword, "CONTEXT")) {
    if (configure_context(reader, fieldnames, rep) < 0)
      return ACE_ERROR("configure_context(input, fieldnames, rep)", -1, -1);
  } else {
    // An unknown keyword ends the reading. If its line were merely skipped, the entries of a block
    // opened by it would be taken for options of this one.
    out_of(rep)->ev_wprintf("Invalid keyword '%s' in config string for FixedForm", keyword);
    return -1;
  }
  return 0;
}

int DareFixedConfig::configure_input(DareBlockReader* reader, AceReporter* rep) {
  DareBlockReader::Entry e;
  while (reader->next(&e) > 0) {
    // The reader has upper-cased the keyword and the lookup is case-sensitive, so a field whose
    // stored name contains lower-case letters is not found here.
    int idx = get_field_index(e.keyword);
    if (idx < 0) return ACE_ERROR("idx = get_field_index(fieldname)", -1, -1);
    // "{}" has no closing line of its own. Reading on would take the next entry, say STREET, for
    // an option of this field and refuse it as an unknown keyword.
    if (DareBlockReader::is_empty_block(e.value)) continue;
    if (configure_input_field(reader, idx, rep) < 0) return -1;
  }
  return 0;
}

int DareFixedConfig::configure_input_field(DareBlockReader* reader, int i, AceReporter* rep) {
  DareBlockReader::Entry e;
  while (reader->next(&e) > 0) {
    InputField& field = inputFields[i];
    if (!std::strcmp(e.keyword, "WEIGHT")) {
      // Text without a leading number becomes 0, which is a valid weight and not an error.
      int weight = std::atoi(e.value);
      if (DareBlockReader::check_weight(weight, field.name, rep) < 0)
        return ACE_ERROR("set_field_weight(weight, rep)", -1, -1);
      // Through the bookkeeping, so the mask and the total follow the new weight.
      apply_weight(i, weight);
    } else if (!std::strcmp(e.keyword, "DEF_MODE")) {
      // Both spellings "?" and "{?}" give the same mode.
      field.defMode = static_cast<DastOptions::Call>(DareBlockReader::mode_of_value(e.value));
    } else if (!std::strcmp(e.keyword, "DEF_STRING")) {
      // Attached because the value lies in the line buffer, which the next read may overwrite.
      // "{ABC}" keeps its braces here, unlike the default string of the context block.
      field.defString = arena.attach(e.value);
    } else {
      out_of(rep)->ev_wprintf(
          "Unknown configuration keyword '%s' in default configuration for input field %s\n",
          e.keyword, field.name);
      return -1;
    }
  }
  return 0;
}

int DareFixedConfig::configure_context(DareBlockReader* reader, const char* const* fieldnames,
                                       AceReporter* rep) {
  DareBlockReader::Entry e;
  while (reader->next(&e) > 0) {
    if (!std::strcmp(e.keyword, "FIELD")) {
      // Only keywords are upper-cased, so the value must match a session field name exactly, case
      // included. A null name table finds nothing and therefore fails; contextField is then left
      // at -1.
      contextField = DareBlockReader::session_field_index(e.value, fieldnames);
      if (contextField < 0)
        return ACE_ERROR("contextField = get_session_field_index(value, fieldnames)", -1, -1);
    } else if (!std::strcmp(e.keyword, "DEF_MODE")) {
      defMode = static_cast<DastOptions::Call>(DareBlockReader::mode_of_value(e.value));
    } else if (!std::strcmp(e.keyword, "DEF_STRING")) {
      // Braces are removed here, so "{ABC}" is stored as "ABC".
      defString = DareBlockReader::def_string(e.value, &arena);
    } else {
      out_of(rep)->ev_wprintf(
          "Unknown configuration keyword '%s' in default configuration with value %s\n", e.keyword,
          e.value);
      return -1;
    }
  }
  return 0;
}

// --- DastCombination -------------------------------------------------------------------------

DastCombination::DastCombination() = default;

// Both parts receive the same thresholds and context field, but the weights and the field count
// reach the fixed part only, and type keeps its default FIXED_FORM.
DastCombination::DastCombination(int index_in, int num_fields, const int* weights, int min,
                                 int max_dist, int num_suggs, int collect, int context_field)
    : fixedConfig(num_fields, weights, min, max_dist, num_suggs, context_field),
      flexConfig(min, max_dist, num_suggs, context_field),
      index(index_in),
      collectThreshold(collect) {}

// Only the part selected by type is copied. The other keeps its defaults, for example minConf 190,
// maxDist 50 and numSuggs 100 in an unused fixed part. A failure has to be thrown, as a
// constructor has no result to return.
DastCombination::DastCombination(const DastCombination* other, AceReporter* rep)
    : type(other->type), index(other->index), collectThreshold(other->collectThreshold) {
  int result = type == FLEX_FORM ? flexConfig.copy(&other->flexConfig)
                                 : fixedConfig.copy(&other->fixedConfig, rep);
  if (result < 0) throw AceException("fixedConfig.copy(&other->fixedConfig, rep)");
}

int DastCombination::copy(const DastCombination* other, AceReporter* rep) {
  if (other == this) return 0;
  // Type, collect threshold and name are taken over before the part is copied, so they stay
  // changed when that copy fails.
  type = other->type;
  collectThreshold = other->collectThreshold;
  name = arena.attach(other->name);
  if (type == FLEX_FORM) return flexConfig.copy(&other->flexConfig);
  if (fixedConfig.copy(&other->fixedConfig, rep) < 0)
    return ACE_ERROR("fixedConfig.copy(&other->fixedConfig, rep)", -1, -1);
  return 0;
}

int DastCombination::configure(AceInput* input, const DastBaseRecall* base,
                               const char* const* fieldnames, AceReporter* rep) {
  // This reader lives for one call, so the caller does not learn from it whether the text has
  // ended. A caller that reads several blocks through one reader uses the overload below.
  DareBlockReader reader(input);
  return configure(&reader, base, fieldnames, rep);
}

int DastCombination::configure(DareBlockReader* reader, const DastBaseRecall* base,
                               const char* const* fieldnames, AceReporter* rep) {
  auto option = [&](char* keyword, char* value) {
    return configure_option(keyword, value, reader, base, fieldnames, rep);
  };
  return reader->each(option) < 0
             ? ACE_ERROR("configure_option(keyword, value, input, base, fieldnames, rep)", -1, -1)
             : 0;
}

int DastCombination::configure_option(char* keyword, char* value, DareBlockReader* reader,
                                      const DastBaseRecall* base, const char* const* fieldnames,
                                      AceReporter* rep) {
  if (!std::strcmp(keyword, "MIN_CONF")) {
    // The threshold setters write both parts because the type may still change with a later line
    // of the block.
    set_min_conf(std::atoi(value));
  } else if (!std::strcmp(keyword, "MAX_DIST")) {
    set_max_dist(std::atoi(value));
  } else if (!std::strcmp(keyword, "NUM_ALTS")) {
    set_num_suggs(std::atoi(value));
  } else if (!std::strcmp(keyword, "FIXED_CONFIG")) {
    if (fixedConfig.configure(reader, fieldnames, rep) < 0)
      return ACE_ERROR("fixedConfig.configure(input, fieldnames, rep)", -1, -1);
    // The type is switched only after the block has been read in full, so a refused block leaves
    // the earlier type in force.
    type = FIXED_FORM;
  } else if (!std::strcmp(keyword, "FLEX_CONFIG")) {
    if (flexConfig.configure(reader, base, fieldnames, rep) < 0)
      return ACE_ERROR("flexConfig.configure(input, base, fieldnames, rep)", -1, -1);
    type = FLEX_FORM;
  } else {
    out_of(rep)->ev_wprintf(
        "Invalid keyword '%s' in config string for multi field combination (%s)", keyword,
        name ? name : "");
    return -1;
  }
  return 0;
}

int DastCombination::init_fields(int n, const char* const* names) {
  // Taken before the append, because names[0] belongs to the first new field: with 3 fields
  // present and n = 2, the names go to positions 3 and 4. Without names the new fields keep their
  // positional ones.
  int first = fixedConfig.num_fields();
  (void)fixedConfig.add_fields(n);  // n <= 0 appends none
  // The positions just appended: every name is taken.
  for (int i = 0; names && i < n; ++i) (void)fixedConfig.set_field_name(first + i, names[i]);
  return 0;
}

int DastCombination::get_logic_fields(const char** names) const {
  return type == FLEX_FORM ? flexConfig.get_output_fields(names)
                           : fixedConfig.get_logic_fields(names);
}

// Success is 0 here, whereas the lookup by name in DareFixedConfig returns the position.
int DastCombination::get_defaults(const char** string, DastOptions::Call* mode, int i) const {
  if (type == FLEX_FORM) return flexConfig.get_defaults(string, mode, i);
  if (i < 0 || i >= fixedConfig.num_fields()) return -1;
  if (string) *string = fixedConfig.inputFields[i].defString;
  if (mode) *mode = fixedConfig.inputFields[i].defMode;
  return 0;
}

char* DastCombination::get_def_string(const char* value, AceAttach* arena) {
  return DareBlockReader::def_string(value, arena);
}

int DastCombination::set_min_conf(int v) {
  // Written to both parts whatever the type is, so the getters return the same value after a
  // change of type.
  fixedConfig.minConf = v;
  flexConfig.minValue = v;
  return v;
}

int DastCombination::set_max_dist(int v) {
  fixedConfig.maxDist = v;
  flexConfig.maxDist = v;
  return v;
}

int DastCombination::set_num_suggs(int v) {
  fixedConfig.numSuggs = v;
  flexConfig.numCands = v;
  return v;
}

int DastCombination::set(int index_in, int n, const int* weights, int min, int max_dist,
                         int num_suggs, int collect) {
  // The free form is refused before anything is touched. In the fixed form, index and
  // collectThreshold are assigned before the weights are checked and stay changed if
  // fixedConfig.set() refuses them.
  if (type == FLEX_FORM) return -1;
  index = index_in;
  collectThreshold = collect;
  return fixedConfig.set(n, weights, min, max_dist, num_suggs);
}

int DastCombination::set_field_weight(int i, int w) {
  // A valid weight is never negative, so -1 clearly marks the free form, a bad position or a
  // refused weight.
  return type == FLEX_FORM ? -1 : fixedConfig.set_field_weight(i, w);
}

int DastCombination::set_field_name(int i, const char* field_name) {
  return type == FLEX_FORM ? -1 : fixedConfig.set_field_name(i, field_name);
}

int DastCombination::set_logic(const char* logic, AceReporter* rep) {
  return type == FLEX_FORM ? -1 : fixedConfig.set_logic(logic, rep);
}

int DastCombination::set_default_mode(int i, char token) {
  // The token is translated once, so both forms store the same mode for the same character.
  auto mode = static_cast<DastOptions::Call>(DastOptions::get_call_from_token(token));
  if (type == FLEX_FORM) return flexConfig.set_default_mode(i, mode);
  return fixedConfig.set_default_mode(i, mode);
}

int DastCombination::set_default_string(int i, const char* string) {
  if (type == FLEX_FORM) return flexConfig.set_default_string(i, string);
  return fixedConfig.set_default_string(i, string);
}

void DastCombination::set_name(const char* text) {
  name = arena.attach(text);
}
