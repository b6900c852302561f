// The combination and free-form commands against the kernel: two combinations (of fixed or free
// form, read from random template blocks) and a stand-alone free-form configuration are made
// twice, once through the commands and once in C++. Seeded random sequences of commands then
// run on the first set, and the same kernel calls on the second. After every step both answer
// alike (result, failure and the warnings on the default reporter), hold the same state through
// the kernel's own members and getters, and give the same template text; the free-form text read
// back gives itself again. Also who owns what the commands hand out.

#include <gtest/gtest.h>
#include <tcl.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "interface/pltie/tie_combination.h"
#include "interface/pltie/tie_flexform.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/model/dare_block_reader.h"
#include "kernel/dare/model/dare_combination.h"
#include "kernel/dare/model/dare_flex_config.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"
#include "pltie_fixture.h"
#include "support/tie/tie_registry.h"
#include "testing/capture_reporter.h"
#include "testing/stub_base.h"

namespace {

// SetUp gives these four names to the stub base, so an output drawn from them in a random block
// names a field of that base. The free-form inputs below are drawn from a list of their own.
const char* const kBaseFields[] = {"B_NAME", "B_STREET", "B_CITY", "B_ZIP"};
const char* const kInputs[] = {"NAME", "STREET", "CITY"};

// Takes one number from the engine and reduces it modulo the array's length, which the template
// deduces, so a list can grow or shrink without touching its callers. The result refers into the
// array; callers that keep a choice beyond the call copy it.
template <class T, size_t N>
const T& pick(std::mt19937& rng, const T (&items)[N]) {
  return items[rng() % N];
}
// Both ends are included: between(rng, -1, 4) takes rng() % 6, which is 0 to 5, and gives -1 to 4.
// It needs low <= high, since high == low - 1 would make the modulus zero.
int between(std::mt19937& rng, int low, int high) {
  return low + static_cast<int>(rng() % static_cast<unsigned>(high - low + 1));
}

// ---- template blocks

// A FLEX_CONFIG block body: outputs among the base's fields (a name may come twice), inputs
// with default modes and strings, and some settings.
std::string random_flex_block(std::mt19937& rng) {
  // The words come in mixed case, so the reader's handling of case is exercised along with the
  // values.
  static const char* const kModels[] = {"mean", "UNION", "jaccard", "Maximum"};
  static const char* const kRelevance[] = {"optional", "MANDATORY", "absolute"};
  static const char* const kEvaluation[] = {"on_demand", "PRIMARY", "secondary"};
  std::string b;
  // Each setting is written only half the time. When it is left out, the value from the
  // constructor must survive the read, and that has to agree on both sides too.
  if (rng() % 2) b += std::string("EVAL_MODEL\t") + pick(rng, kModels) + "\n";
  if (rng() % 2) b += "COMPLETION\t" + std::to_string(rng() % 2) + "\n";
  if (rng() % 2) b += "USE_DUPLICATES\t" + std::to_string(rng() % 2) + "\n";
  if (rng() % 2) b += "REGION_DETECT\t" + std::to_string(rng() % 2) + "\n";
  if (rng() % 2) b += "PESSIMISM\t" + std::to_string(between(rng, 0, 20)) + "\n";
  b += "FF_FIELDS\t{\n";
  // One to four entries from four names, so repeated outputs are common and the by-name setters
  // then meet more than one candidate.
  for (int i = 0, n = between(rng, 1, 4); i < n; ++i) {
    b += std::string(pick(rng, kBaseFields)) + "\t{\n";
    if (rng() % 2) b += std::string("RELEVANCE\t") + pick(rng, kRelevance) + "\n";
    if (rng() % 2) b += "ADDITIVE\t" + std::to_string(rng() % 2) + "\n";
    if (rng() % 2) b += "WEIGHT\t" + std::to_string(between(rng, 0, 255)) + "\n";
    if (rng() % 2) b += std::string("EVALUATION\t") + pick(rng, kEvaluation) + "\n";
    b += "}\n";
  }
  b += "}\nFIELDS\t{\n";
  // Zero is possible here, which gives an empty FIELDS list and a configuration whose input
  // getters find nothing at index 0.
  for (int i = 0, n = between(rng, 0, 3); i < n; ++i) {
    b += std::string(pick(rng, kInputs)) + "\t{\n";
    if (rng() % 2)
      b += std::string("DEF_MODE\t") + DastOptions::modeCode[between(rng, 0, 17)] + "\n";
    if (rng() % 2) b += "DEF_STRING\t{main st}\n";
    b += "}\n";
  }
  return b + "}\n";
}

// A combination block: a FIXED_CONFIG over the positions 0..n-1 or a FLEX_CONFIG.
std::string random_combination_block(std::mt19937& rng, int num_fields) {
  // The expressions name positions up to 2 whatever num_fields is. With one weight, "(0&(1|2))"
  // speaks of positions the combination does not have, and both sides must deal with that alike.
  static const char* const kLogic[] = {"(0&1)", "(0&(1|2))", "((0|1))", "(0:1)"};
  std::string b;
  if (rng() % 2) b += "MIN_CONF\t" + std::to_string(between(rng, 100, 250)) + "\n";
  // One block in three takes this way out and carries a free-form part; MIN_CONF, if drawn, stays
  // in front of it at the combination's level.
  if (rng() % 3 == 0) return b + "FLEX_CONFIG\t{\n" + random_flex_block(rng) + "}\n";
  b += "FIXED_CONFIG\t{\n";
  if (rng() % 2) b += std::string("LOGIC\t") + pick(rng, kLogic) + "\n";
  b += "FIELDS\t{\n";
  for (int i = 0; i < num_fields; ++i) {
    // About half the positions get no entry, so the weights given to the constructor remain in
    // place beside the ones the block overrides.
    if (rng() % 2) continue;
    b += std::to_string(i) + "\t{\nWEIGHT\t" + std::to_string(between(rng, 0, 255)) +
         "\nDEF_MODE\t" + DastOptions::modeCode[between(rng, 0, 17)] + "\n}\n";
  }
  return b + "}\n}\n";
}

// The input works on a writable, zero-terminated character buffer, so the const string is copied
// into a vector first. The vector is declared before the input and therefore outlives it. The
// result is what configure answers, and the callers judge it.
int read_block(DastCombination* c, const std::string& block, const DastBaseRecall* base) {
  std::vector<char> text(block.begin(), block.end());
  text.push_back('\0');
  AceBufferInput input(text.data());
  return c->configure(&input, base, nullptr, nullptr);
}
int read_block(DareFlexConfig* f, const std::string& block, const DastBaseRecall* base) {
  std::vector<char> text(block.begin(), block.end());
  text.push_back('\0');
  AceBufferInput input(text.data());
  return f->configure(&input, base, nullptr, nullptr);
}

// ---- state

std::string text_of(const char* s) {
  return s ? "'" + std::string(s) + "'" : "<none>";
}

// Every member of the configuration that the commands can reach or that a copy carries.
std::string state(const DareFlexConfig& f) {
  // This covers more than the template text does: minValue, maxDist, numCands and numRegions are
  // not written by flex_text, so a difference in them shows up only here. A member added to the
  // configuration must be added here as well, or the comparison will not see it.
  std::string s = "model " + std::to_string(f.evalModel) + " min " + std::to_string(f.minValue) +
                  " dist " + std::to_string(f.maxDist) + " cands " + std::to_string(f.numCands) +
                  " flags " + std::to_string(f.flags) + " regions " + std::to_string(f.numRegions) +
                  " pess " + std::to_string(f.pessimism) + " extra " +
                  std::to_string(f.extraWeight) + "\n";
  for (int i = 0; i < f.numOutputs; ++i) {
    const DareFlexConfig::OutputConfig& o = f.outputFields[i];
    // The relevance appears twice, as the stored number and as the word the kernel derives for
    // that index, so both the member and its translation are compared.
    s += " out " + text_of(o.name) + " " + std::to_string(o.bfid) + " " +
         std::to_string(o.relevance) + " " + std::to_string(o.evaluation) + " " +
         std::to_string(o.additive) + " " + std::to_string(o.weight) + " " +
         f.get_relevance_string(i) + "\n";
  }
  for (int i = 0; i < f.numInputs; ++i) {
    const DareFlexConfig::InputConfig& in = f.inputFields[i];
    s += " in " + text_of(in.fieldName) + " " + std::to_string(in.arrayId) + " " +
         std::to_string(in.defMode) + " " + text_of(in.defString) + "\n";
  }
  s += " context " + text_of(f.contextName) + " " + std::to_string(f.contextField) + " " +
       std::to_string(f.defMode) + " " + text_of(f.defString) + "\n";
  return s;
}

std::string state(const DastCombination& c) {
  // The fixed part is printed even when the combination is of free form, and the free-form part
  // even when it is fixed. A command that wrongly touches the part not in use therefore still
  // breaks the match.
  const DareFixedConfig& x = c.fixedConfig;
  // The three values after "in use" come from the combination's getters, while the line after this
  // prints the fixed part's own members. Seeing both tells which part a threshold setter wrote to.
  std::string s = std::string(c.get_type()) + " id " + std::to_string(c.index) + " name " +
                  text_of(c.name) + " collect " + std::to_string(c.collectThreshold) + " in use " +
                  std::to_string(c.get_min_conf()) + "/" + std::to_string(c.get_max_dist()) + "/" +
                  std::to_string(c.get_num_suggs()) + "\n";
  s += "fixed " + std::to_string(x.minConf) + "/" + std::to_string(x.maxDist) + "/" +
       std::to_string(x.numSuggs) + " total " + std::to_string(x.totalWeight) + " mask " +
       std::to_string(x.weightMask) + " logic " + text_of(x.logicString) + " context " +
       std::to_string(x.contextField) + "\n";
  for (const DareFixedConfig::InputField& f : x.inputFields)
    s += " field " + text_of(f.name) + " " + std::to_string(f.weight) + " " +
         std::to_string(f.defMode) + " " + text_of(f.defString) + "\n";
  // The kernel fills this array with name pointers and answers how many it wrote; only those first
  // n entries are printed. The array starts out null, and a count of zero or less prints none.
  const char* names[256] = {};
  const int n = x.get_logic_fields(names);
  s += " logic fields";
  for (int i = 0; i < n; ++i) s += " " + text_of(names[i]);
  return s + "\nflex " + state(c.flexConfig);
}

// ---- template text

std::string mode_word(int mode) {
  // A mode inside the table becomes its one-character code; any other number, negative ones
  // included, becomes the word "noop". The range test must come first, because the mode is used
  // directly as the array index.
  return mode >= 0 && mode < DastOptions::kNumCalls ? std::string(1, DastOptions::modeCode[mode])
                                                    : "noop";
}

// The FLEX_CONFIG block of the configuration, as a template holds it.
std::string flex_text(const DareFlexConfig& f) {
  // The text has to be stable under reading: the random test feeds it to a fresh configuration and
  // expects the same text back. Flags are therefore written as plain 0 or 1 instead of as their
  // bit values, and in a fixed order.
  std::string t = std::string("EVAL_MODEL\t") + TeraEval::get_model_name(f.evalModel) + "\n";
  t += "COMPLETION\t" + std::to_string((f.flags & DareFlexConfig::COMPLETION) ? 1 : 0) + "\n";
  t += "USE_DUPLICATES\t" + std::to_string((f.flags & DareFlexConfig::USE_DUPLICATES) ? 1 : 0) +
       "\n";
  t += "REGION_DETECT\t" + std::to_string((f.flags & DareFlexConfig::REGION_DETECT) ? 1 : 0) + "\n";
  t += "PESSIMISM\t" + std::to_string(f.pessimism) + "\nEXTRA_WEIGHT\t" +
       std::to_string(f.extraWeight) + "\nFF_FIELDS\t{\n";
  // Indexed by the stored evaluation number, so the order of the words must follow the kernel's
  // values 0, 1 and 2.
  static const char* const kEvaluation[] = {"ON_DEMAND", "PRIMARY", "SECONDARY"};
  for (int i = 0; i < f.numOutputs; ++i) {
    const DareFlexConfig::OutputConfig& o = f.outputFields[i];
    t += std::string(o.name) + "\t{\nRELEVANCE\t" + f.get_relevance_string(i) + "\nADDITIVE\t" +
         std::to_string(o.additive ? 1 : 0) + "\nWEIGHT\t" + std::to_string(o.weight) +
         "\nEVALUATION\t" + kEvaluation[o.evaluation] + "\n}\n";
  }
  t += "}\nFIELDS\t{\n";
  for (int i = 0; i < f.numInputs; ++i) {
    const DareFlexConfig::InputConfig& in = f.inputFields[i];
    t += std::string(in.fieldName) + "\t{\nDEF_MODE\t" + mode_word(in.defMode) + "\n";
    // A missing string gives no line at all, while an empty one gives DEF_STRING with empty
    // braces, so the two remain distinct in the text.
    if (in.defString) t += "DEF_STRING\t{" + std::string(in.defString) + "}\n";
    t += "}\n";
  }
  return t + "}\n";
}

// The combination's block as a template holds it: the thresholds in use and the part in use.
std::string template_text(const DastCombination& c) {
  // The thresholds come through the getters, so they belong to whichever part the combination's
  // type selects, as does the block that follows. The part not in use leaves no trace here;
  // state() is what covers it.
  std::string t = "MIN_CONF\t" + std::to_string(c.get_min_conf()) + "\nMAX_DIST\t" +
                  std::to_string(c.get_max_dist()) + "\nNUM_ALTS\t" +
                  std::to_string(c.get_num_suggs()) + "\n";
  if (c.type == DastCombination::FLEX_FORM)
    return t + "FLEX_CONFIG\t{\n" + flex_text(c.flexConfig) + "}\n";
  const DareFixedConfig& x = c.fixedConfig;
  t += "FIXED_CONFIG\t{\n";
  if (x.logicString) t += std::string("LOGIC\t") + x.logicString + "\n";
  t += "FIELDS\t{\n";
  for (const DareFixedConfig::InputField& f : x.inputFields)
    t += std::string(f.name) + "\t{\nWEIGHT\t" + std::to_string(f.weight) + "\nDEF_MODE\t" +
         mode_word(f.defMode) + "\n}\n";
  return t + "}\n}\n";
}

// ---- the two sets of objects and the steps on them

// Objects 0 and 1 are the combinations, 2 the stand-alone configuration; the free-form part of
// object t is flex(t).
struct Side {
  // A Side owns nothing. On the command side the pointers belong to the Tcl handles and end with
  // the destructor commands; on the direct side the test deletes them itself at the end of each
  // round.
  DastCombination* combo[2] = {};
  DareFlexConfig* config = nullptr;
  // For 0 and 1 this is the address of the part embedded in the combination, so writing through it
  // changes the combination; for 2 it is the separate object.
  DareFlexConfig* flex(int t) const { return t < 2 ? &combo[t]->flexConfig : config; }
  std::string state() const {
    // The leading :: is needed because the member function of the same name hides the free
    // overloads inside this struct.
    return ::state(*combo[0]) + ::state(*combo[1]) + "standalone " + ::state(*config);
  }
  std::string text() const {
    return template_text(*combo[0]) + template_text(*combo[1]) + flex_text(*config);
  }
};

// What a script sees of a kernel answer: the value, or "error <value>" where the command fails
// (the getters of values that may be negative never do); a missing text is "error ". A failure
// shows the reason the kernel kept for it in place of the value.
std::string int_answer(int v, bool negative_fails = true) {
  // With no reason kept, int_answer(-1) gives "error -1", while int_answer(-2, false) gives plain
  // "-2", as an id of -2 is a valid answer. The reason is global state, so this must run right
  // after the kernel call and before any other one.
  if (!negative_fails || v >= 0) return std::to_string(v);
  const std::string reason = ace_failure_reason();
  return "error " + (reason.empty() ? std::to_string(v) : reason);
}
std::string text_answer(const char* s) {
  return s ? s : "error " + std::string(ace_failure_reason());
}

// A command the frame refuses at its door reads as the line that says why ("No such ..."); the
// usage after it is the frame's, not the kernel's.
std::string door_line(const std::string& answer) {
  // For "error Error in X", a newline, "No such ...", a newline and the usage, this gives "error
  // No such ...". If the second line is the last, the end is npos and substr simply takes what is
  // left. Answers without the prefix, or with no second line, pass through unchanged.
  if (answer.rfind("error Error in ", 0) != 0) return answer;
  const size_t from = answer.find('\n');
  const size_t to = answer.find('\n', from + 1);
  return from == std::string::npos ? answer : "error " + answer.substr(from + 1, to - from - 1);
}

struct Step {
  // The first word is the command. The test inserts the object's handle right after it, so the
  // getters and setters below list only the arguments that follow the handle.
  std::vector<std::string> words;            // the command, the handle word standing for "@"
  // It receives the Side at call time instead of holding object pointers. It runs after the
  // generator has returned, so the lambdas capture their values by copy. Null marks the list
  // length getters, for which the test supplies the function.
  std::function<std::string(Side&)> direct;  // the same on the direct side
};

// The getters of the combination.
Step combination_getter(std::mt19937& rng, int t) {
  // Combinations start with at most four fields, 0 to 3, so -1 and 4 lie outside on either end and
  // smaller combinations see further misses.
  const int n = between(rng, -1, 4);
  // A free-form combination has no fixed part to ask, so this gives null and the getters built on
  // it expect a failure, even though the fixedConfig member still exists and holds values.
  auto fixed = [t](Side& s) -> const DareFixedConfig* {
    return s.combo[t]->type == DastCombination::FLEX_FORM ? nullptr : &s.combo[t]->fixedConfig;
  };
  // Joins the two ways to miss, the wrong form and an index out of range, into one null. The form
  // is tested first, so the fixed part's length is read only when that part is in use.
  auto field = [fixed, n](Side& s) -> const DareFixedConfig::InputField* {
    const DareFixedConfig* x = fixed(s);
    return x && n >= 0 && n < x->num_fields() ? &x->inputFields[n] : nullptr;
  };
  const std::string ns = std::to_string(n);
  switch (rng() % 11) {
    case 0:
      return {{"DastCombination::get_name"},
              [t](Side& s) { return text_answer(s.combo[t]->name); }};
    case 1:
      return {{"DastCombination::get_id"},
              [t](Side& s) { return int_answer(s.combo[t]->index, false); }};
    case 2:
      return {{"DastCombination::get_sum_weights"},
              [fixed](Side& s) { return int_answer(fixed(s) ? fixed(s)->totalWeight : -1); }};
    case 3:
      return {{"DastCombination::get_collect_thresh"},
              [t](Side& s) { return int_answer(s.combo[t]->collectThreshold, false); }};
    case 4:
      return {{"DastCombination::get_min_quality"},
              [t](Side& s) { return int_answer(s.combo[t]->get_min_conf(), false); }};
    case 5:
      return {{"DastCombination::get_max_distance"},
              [t](Side& s) { return int_answer(s.combo[t]->get_max_dist(), false); }};
    case 6:
      return {{"DastCombination::get_num_suggs"},
              [t](Side& s) { return int_answer(s.combo[t]->get_num_suggs(), false); }};
    case 7:
      return {{"DastCombination::get_num_fields"},
              [fixed](Side& s) { return int_answer(fixed(s) ? fixed(s)->num_fields() : -1); }};
    case 8:
      return {{"DastCombination::get_field_name", ns},
              [field](Side& s) { return text_answer(field(s) ? field(s)->name : nullptr); }};
    case 9:
      return {{"DastCombination::get_field_weight", ns},
              [field](Side& s) { return int_answer(field(s) ? field(s)->weight : -1); }};
    default:
      return {{"DastCombination::get_logic"},
              [fixed](Side& s) { return text_answer(fixed(s) ? fixed(s)->logicString : nullptr); }};
  }
}

// The setters of the combination; copies between the two.
Step combination_setter(std::mt19937& rng, int t) {
  // "0" and "2" are names that look like positions, and "x y" holds a blank, which must reach the
  // kernel as one word.
  static const char* const kNames[] = {"street", "city", "0", "x y", "2"};
  static const char* const kLogic[] = {"(0&1)",        "(0&(1|2))", "(street&city)", "ab",
                                       "(0&1|2)",      "((0|1))",   "(0:1)",         "(x y&!0)",
                                       "(0&(1|city))", "(2)"};
  const int n = between(rng, -1, 4);
  // One draw in five is negative, from -5 to -1, to reach the refusals; the others go up to 300,
  // past the 255 that the random blocks keep their weights within.
  const int v = rng() % 5 == 0 ? between(rng, -5, -1) : between(rng, 0, 300);
  const std::string ns = std::to_string(n), vs = std::to_string(v);
  switch (rng() % 8) {
    case 0:
      return {{"DastCombination::set_field_weight", ns, vs},
              [t, n, v](Side& s) { return int_answer(s.combo[t]->set_field_weight(n, v)); }};
    case 1: {
      // A string copy, which the lambda copies again; its c_str() is taken only when the step
      // runs, so no pointer is kept in between.
      const std::string name = pick(rng, kNames);
      return {{"DastCombination::set_field_name", ns, name}, [t, n, name](Side& s) {
                return int_answer(s.combo[t]->set_field_name(n, name.c_str()));
              }};
    }
    case 2: {
      const std::string logic = pick(rng, kLogic);
      return {{"DastCombination::set_logic", logic}, [t, logic](Side& s) {
                return int_answer(s.combo[t]->set_logic(logic.c_str(), AceReporter::use_default()));
              }};
    }
    case 3: {
      // Weights mostly in range, now and then one above; optional arguments cut at random.
      std::vector<int> weights;
      std::string list;
      for (int i = 0, k = between(rng, 0, 4); i < k; ++i) {
        weights.push_back(rng() % 8 == 0 ? between(rng, 256, 400) : between(rng, 0, 255));
        list += (i ? " " : "") + std::to_string(weights.back());
      }
      // These must equal the defaults the command fills in for arguments left out. With given = 2
      // the script passes two numbers that replace args[0] and args[1], while the direct call
      // still passes 100 and -1 for the rest.
      int args[4] = {190, 50, 100, -1};
      const int given = between(rng, 0, 4);
      std::vector<std::string> words = {"DastCombination::set", std::to_string(v), list};
      for (int i = 0; i < given; ++i) {
        args[i] = between(rng, -3, 250);
        words.push_back(std::to_string(args[i]));
      }
      return {words, [t, v, weights, args](Side& s) {
                // An empty list is passed as count 0 with a null pointer, the same way the objects
                // are constructed in the test. The args array is captured by value, so it is still
                // valid here.
                return int_answer(s.combo[t]->set(v, static_cast<int>(weights.size()),
                                                  weights.empty() ? nullptr : weights.data(),
                                                  args[0], args[1], args[2], args[3]));
              }};
    }
    case 4:
      return {{"DastCombination::set_min_quality", vs},
              [t, v](Side& s) { return int_answer(s.combo[t]->set_min_conf(v)); }};
    case 5:
      return {{"DastCombination::set_max_distance", vs},
              [t, v](Side& s) { return int_answer(s.combo[t]->set_max_dist(v)); }};
    case 6:
      return {{"DastCombination::set_num_suggs", vs},
              [t, v](Side& s) { return int_answer(s.combo[t]->set_num_suggs(v)); }};
    default: {
      if (rng() % 2) {
        return {{"DastCombination::set_collect_thresh", vs}, [t, v](Side& s) {
                  // The member is written whatever the sign, yet a negative v is answered as an
                  // error: for -3 the threshold becomes -3 and the answer reads "error -3". The
                  // state comparison afterwards confirms that the command stored it too.
                  s.combo[t]->collectThreshold = v;
                  return int_answer(v);
                }};
      }
      // The other combination (or the same) as the source; its handle word is "#".
      const int from = rng() % 4 == 0 ? t : 1 - t;
      // One time in four the source is the object itself, so copying onto itself is tried as well.
      // Otherwise 1 - t picks the other combination, which is why this generator may only be
      // called with t 0 or 1.
      return {{"DastCombination::copy", from == t ? "@" : "#"}, [t, from](Side& s) {
                return int_answer(s.combo[t]->copy(s.combo[from], AceReporter::use_default()));
              }};
    }
  }
}

// The commands of a free-form configuration, getters and setters.
Step flex_step(std::mt19937& rng, int t) {
  static const char* const kModels[] = {"mean", "jaccard", "MAXIMUM", "nomodel", "Query", "var"};
  // Output and input names are mixed and some are in lower case, and each by-name setter draws
  // from the whole list. An output setter thus often gets an input's name and has to fail the same
  // way on both sides.
  static const char* const kNames[] = {"B_NAME", "B_CITY", "b_city", "B_ZIP",
                                       "NAME",   "STREET", "street", "CITY"};
  static const char* const kLevels[] = {"optional", "MANDATORY", "Absolute", "FILTER"};
  static const char* const kModes[] = {"APPROX",   "approx", "?",       "exact",   ">",
                                       "nonsense", "noop",   "DETECT3", "detect3", "Exact"};
  static const char* const kStrings[] = {"smith", "elm st", ""};
  // Wider than both lists: blocks give at most four outputs and three inputs, so -1 and the upper
  // values miss.
  const int i = between(rng, -1, 5);
  const int v = rng() % 5 == 0 ? between(rng, -5, -1) : between(rng, 0, 300);
  const std::string is = std::to_string(i), vs = std::to_string(v);
  const std::string name = pick(rng, kNames);
  // The pointer is looked up afresh for the Side the step runs on. It gives null outside the list,
  // which the callers turn into -1 or a missing text.
  auto out = [t, i](Side& s) -> DareFlexConfig::OutputConfig* {
    DareFlexConfig* f = s.flex(t);
    return i >= 0 && i < f->numOutputs ? &f->outputFields[i] : nullptr;
  };
  auto in = [t, i](Side& s) -> DareFlexConfig::InputConfig* {
    DareFlexConfig* f = s.flex(t);
    return i >= 0 && i < f->numInputs ? &f->inputFields[i] : nullptr;
  };
  // The plain settings: getter, setter, member.
  struct Plain {
    const char* get;
    const char* set;
    // A pointer to member lets one getter case and one setter case serve the whole table; a
    // further plain setting needs just another row.
    int DareFlexConfig::*member;
  };
  static const Plain kPlain[] = {
      {"get_min_value", "set_min_value", &DareFlexConfig::minValue},
      {"get_max_dist", "set_max_dist", &DareFlexConfig::maxDist},
      {"get_num_cands", "set_num_cands", &DareFlexConfig::numCands},
      {"get_num_regions", "set_num_regions", &DareFlexConfig::numRegions},
      {"get_pessimism", "set_pessimism", &DareFlexConfig::pessimism},
      {"get_extra_char_weight", "set_extra_weight", &DareFlexConfig::extraWeight},
  };
  struct Flag {
    const char* get;
    const char* set;
    int bit;
    // True where the command's question is the opposite of the bit: do_dedup answers 1 when
    // USE_DUPLICATES is clear.
    bool inverted;
  };
  static const Flag kFlags[] = {
      {"do_completion", "set_completion", DareFlexConfig::COMPLETION, false},
      {"do_dedup", "set_dedup", DareFlexConfig::USE_DUPLICATES, true},
      {"use_region_detect", "set_region_detect", DareFlexConfig::REGION_DETECT, false},
  };
  const std::string p = "DareFlexConfig::";
  switch (rng() % 24) {
    case 0: {
      const Plain& pl = pick(rng, kPlain);
      return {{p + pl.get}, [t, pl](Side& s) { return int_answer(s.flex(t)->*pl.member, false); }};
    }
    case 1:
    case 2: {
      const Plain& pl = pick(rng, kPlain);
      return {{p + pl.set, vs}, [t, pl, v](Side& s) {
                // No range check: a negative value is stored and then answered as an error, just
                // as with the collect threshold.
                s.flex(t)->*pl.member = v;
                return int_answer(v);
              }};
    }
    case 3: {
      const Flag& fl = pick(rng, kFlags);
      // do_completion and do_dedup answer 0 or 1, use_region_detect the bit in its place.
      return {{p + fl.get}, [t, fl](Side& s) {
                const int bit = s.flex(t)->flags & fl.bit;
                return int_answer(fl.inverted                               ? (bit ? 0 : 1)
                                  : fl.bit == DareFlexConfig::REGION_DETECT ? bit
                                                                            : (bit ? 1 : 0));
              }};
    }
    case 4: {
      const Flag& fl = pick(rng, kFlags);
      static const int kValues[] = {0, 1, -2, 7};
      const int value = pick(rng, kValues);
      return {{p + fl.set, std::to_string(value)}, [t, fl, value](Side& s) {
                // Any nonzero value counts as on, -2 and 7 included, and the inversion is applied
                // after that. For set_dedup 7 this gives true != true, so the bit is cleared;
                // set_dedup 0 gives false != true and sets it. The answer is the whole flags word,
                // not the value passed.
                const bool on = (value != 0) != fl.inverted;
                int& flags = s.flex(t)->flags;
                flags = on ? (flags | fl.bit) : (flags & ~fl.bit);
                return int_answer(flags);
              }};
    }
    case 5: {
      const std::string model = pick(rng, kModels);
      return {{p + "set_eval_model", model},
              [t, model](Side& s) { return int_answer(s.flex(t)->set_eval_model(model.c_str())); }};
    }
    case 6:
      return {{p + "get_eval_model_name"},
              [t](Side& s) { return text_answer(TeraEval::get_model_name(s.flex(t)->evalModel)); }};
    case 7:
      // The random choice is already spent inside the command's name, so no function can be built
      // here without knowing it; the test reads the name and fills in the matching one.
      return {{p + (rng() % 2 ? "get_num_outputs" : "get_num_inputs")}, nullptr};
    case 8:
      return {{p + "get_output_weight", is},
              [out](Side& s) { return int_answer(out(s) ? out(s)->weight : -1); }};
    case 9:
      return {{p + "get_output_name", is},
              [out](Side& s) { return text_answer(out(s) ? out(s)->name : nullptr); }};
    case 10:
      return {{p + "get_output_additive", is},
              [out](Side& s) { return int_answer(out(s) ? (out(s)->additive ? 1 : 0) : -1); }};
    case 11:
      return {{p + "get_relevance_level", is}, [t, i, out](Side& s) {
                return text_answer(out(s) ? s.flex(t)->get_relevance_string(i) : nullptr);
              }};
    case 12: {
      // One draw in six is 1000, far above what the other draws reach, so the weight check gets a
      // clear case at the upper end.
      const int w = rng() % 6 == 0 ? 1000 : v;
      if (rng() % 2)
        return {{p + "set_output_weight", name, std::to_string(w)}, [t, name, w](Side& s) {
                  return int_answer(s.flex(t)->set_output_weight(name.c_str(), w));
                }};
      return {{p + "set_output_weight_index", is, std::to_string(w)}, [out, w](Side& s) {
                DareFlexConfig::OutputConfig* o = out(s);
                // The null test must stand first because the check uses the output's name. The
                // weight is checked before it is stored, so a refused one leaves the old value in
                // place.
                if (!o || DareBlockReader::check_weight(w, o->name, nullptr) < 0)
                  return int_answer(-1);
                o->weight = w;
                return int_answer(w);
              }};
    }
    case 13:
      if (rng() % 2)
        return {{p + "set_output_additive", name, vs}, [t, name, v](Side& s) {
                  return int_answer(s.flex(t)->set_output_additive(name.c_str(), v != 0));
                }};
      return {{p + "set_output_additive_index", is, vs}, [out, v](Side& s) {
                if (!out(s)) return int_answer(-1);
                // The value is reduced to a truth value both in the member and in the answer: -3
                // stores true and answers 1, so here a negative argument is no failure.
                out(s)->additive = v != 0;
                return int_answer(v != 0 ? 1 : 0);
              }};
    case 14: {
      const std::string level = pick(rng, kLevels);
      if (rng() % 2)
        return {{p + "set_output_relevance", name, level}, [t, name, level](Side& s) {
                  return int_answer(s.flex(t)->set_output_relevance(name.c_str(), level.c_str()));
                }};
      return {{p + "set_output_relevance_index", is, level}, [out, level](Side& s) {
                return int_answer(out(s) ? out(s)->set_relevance(level.c_str(), nullptr) : -1);
              }};
    }
    case 15:
      return {{p + "get_input_name", is},
              [in](Side& s) { return text_answer(in(s) ? in(s)->fieldName : nullptr); }};
    case 16:
      return {{p + "get_input_mode", is}, [in](Side& s) {
                return text_answer(in(s) ? DastOptions::get_call_string(in(s)->defMode) : nullptr);
              }};
    case 17:
      return {{p + "get_input_string", is},
              [in](Side& s) { return text_answer(in(s) ? in(s)->defString : nullptr); }};
    case 18:
    case 19: {
      const std::string mode = pick(rng, kModes);
      // Computed for unknown words too, but the result is used only when the word is known.
      const auto call = static_cast<DastOptions::Call>(DastOptions::get_call_mode(mode.c_str()));
      // A word the kernel names no mode by is refused before the kernel is called.
      const bool known = DastOptions::is_call_mode(mode.c_str());
      const std::string refused = "error No such search mode (the names allowed are " +
                                  DastOptions::call_mode_names(true) + "): " + mode;
      if (rng() % 2)
        return {{p + "set_input_mode", name, mode}, [t, name, call, known, refused](Side& s) {
                  if (!known) return refused;
                  return int_answer(s.flex(t)->set_input_mode(name.c_str(), call));
                }};
      return {{p + "set_input_mode_index", is, mode}, [t, i, in, call, known, refused](Side& s) {
                // The word is judged before the index: with an unknown mode and an index outside
                // the list, the answer is the refusal of the mode, not the failure of the index.
                if (!known) return refused;
                return int_answer(in(s) ? s.flex(t)->set_input_mode(i, call) : -1);
              }};
    }
    // Takes the draws 20 to 23, so the input strings come up about four times as often as a single
    // case. An empty text is among the values, as a string that is set but has no characters.
    default: {
      const std::string text = pick(rng, kStrings);
      if (rng() % 2)
        return {{p + "set_input_string", name, text}, [t, name, text](Side& s) {
                  return int_answer(s.flex(t)->set_input_string(name.c_str(), text.c_str()));
                }};
      return {{p + "set_input_string_index", is, text}, [t, i, in, text](Side& s) {
                return int_answer(in(s) ? s.flex(t)->set_input_string(i, text.c_str()) : -1);
              }};
    }
  }
}

class PltieCombinationOracle : public PltieFixture {
 protected:
  void SetUp() override {
    require(interp);
    // Both sides read their blocks against this one base, so an output name leads to the same
    // field on each.
    base_.set_names({kBaseFields[0], kBaseFields[1], kBaseFields[2], kBaseFields[3]});
  }

  // The words of one command as Tcl objects, evaluated: the result, "error <result>" on failure.
  std::string run(const std::vector<std::string>& words) {
    // Tcl keeps the result string only until the interpreter is used again, so it is copied into a
    // std::string before returning.
    const int rc = eval_words(words);
    return (rc == TCL_OK ? "" : "error ") + std::string(Tcl_GetStringResult(interp));
  }
  // Turns a handle back into the kernel object behind it, looked up under the type name of T*. The
  // handle text must start with a number, since std::stoll throws otherwise.
  template <class T>
  static T* object(const std::string& handle) {
    return static_cast<T*>(tie_lookup(std::stoll(handle), tie_type_name<T*>()));
  }

  StubBase base_;
};

TEST_F(PltieCombinationOracle, RandomCommandsLeaveTheKernelObjectsAsTheDirectCalls) {
  // The fixed seed makes a failure repeatable. All draws come from this one engine, so adding or
  // removing a draw anywhere shifts everything after it and leads to different objects and steps.
  std::mt19937 rng(160);
  int failures_seen = 0, free_form_seen = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The same objects on both sides: made, then read from the same blocks.
    Side face, direct;
    // handles[t] is what the combination commands take, parts[t] what the free-form commands take.
    // For the stand-alone object the two are the same handle.
    std::string handles[3], parts[3];
    for (int t = 0; t < 2; ++t) {
      std::vector<int> weights;
      std::string list;
      for (int i = 0, n = between(rng, 0, 4); i < n; ++i) {
        weights.push_back(between(rng, 0, 255));
        list += (i ? " " : "") + std::to_string(weights.back());
      }
      const int id = between(rng, -2, 20);
      handles[t] = run({"DastCombination", std::to_string(id), list});
      face.combo[t] = object<DastCombination>(handles[t]);
      ASSERT_NE(face.combo[t], nullptr) << handles[t];
      // The command is given only the id and the weights, so the numbers spelled out here have to
      // match the defaults it uses for the rest.
      direct.combo[t] =
          new DastCombination(id, static_cast<int>(weights.size()),
                              weights.empty() ? nullptr : weights.data(), 190, 50, 100, -1, -1);
      const std::string block = random_combination_block(rng, static_cast<int>(weights.size()));
      // The two results are compared with each other, not with 0: a block the kernel turns down is
      // still a fair start, provided both sides turn it down alike and the states agree below.
      ASSERT_EQ(read_block(face.combo[t], block, &base_),
                read_block(direct.combo[t], block, &base_));
      parts[t] = run({"DastCombination::get_flex_config", handles[t]});
    }
    handles[2] = parts[2] = run({"DareFlexConfig"});
    face.config = object<DareFlexConfig>(handles[2]);
    ASSERT_NE(face.config, nullptr);
    direct.config = new DareFlexConfig(190, 65, 2500, -1);
    const std::string block = random_flex_block(rng);
    ASSERT_EQ(read_block(face.config, block, &base_), read_block(direct.config, block, &base_));
    ASSERT_EQ(face.state(), direct.state());

    for (int step = 0; step < 400; ++step) {
      const int t = between(rng, 0, 2);
      // The stand-alone configuration knows only free-form commands, while a combination gets its
      // getters, its setters and the commands on its free-form part with equal chance.
      const int kind = t == 2 ? 2 : between(rng, 0, 2);
      Step s = kind == 0   ? combination_getter(rng, t)
               : kind == 1 ? combination_setter(rng, t)
                           : flex_step(rng, t);
      if (!s.direct) {
        // The list lengths, which no command changes.
        const bool outputs = s.words[0].find("outputs") != std::string::npos;
        s.direct = [t, outputs](Side& side) {
          return int_answer(outputs ? side.flex(t)->numOutputs : side.flex(t)->numInputs);
        };
      }
      std::vector<std::string> words = {s.words[0], kind == 2 ? parts[t] : handles[t]};
      // Replaces the placeholders by real handles, which the generators do not know. None of the
      // random names, modes or strings is "@" or "#", and a new one must not be, or it would be
      // replaced as well.
      for (size_t k = 1; k < s.words.size(); ++k)
        words.push_back(s.words[k] == "@"   ? handles[t]
                        : s.words[k] == "#" ? handles[1 - t]
                                            : s.words[k]);
      std::string script;
      // Only for the trace; the command itself is evaluated from the separate words, so a name
      // with a blank looks like two words here but is passed as one.
      for (const std::string& w : words) script += w + " ";
      SCOPED_TRACE("step " + std::to_string(step) + ": " + script);

      std::string answer, expected, warned, expected_warned;
      {
        // Each side gets a capture of its own in a scope of its own, so the warnings of the
        // command cannot end up in the text collected for the direct call.
        CaptureDefault warnings;
        answer = door_line(run(words));
        warned = warnings.all();
      }
      {
        CaptureDefault warnings;
        ace_clear_failure();  // as every command starts
        // Without the clearing above, a reason left by the command that has just run could turn up
        // in this answer and hide a difference.
        expected = s.direct(direct);
        expected_warned = warnings.all();
      }
      // ASSERT instead of EXPECT: once the sides differ, later steps would run on unequal objects
      // and bury the first cause under further failures.
      ASSERT_EQ(answer, expected);
      ASSERT_EQ(warned, expected_warned);
      ASSERT_EQ(face.state(), direct.state());
      ASSERT_EQ(face.text(), direct.text());
      failures_seen += answer.rfind("error", 0) == 0;
    }
    // The free-form text is a template block: read back, it gives itself.
    for (int t = 0; t < 3; ++t) {
      // Starts from constructor defaults, so anything the text fails to carry would show up as a
      // difference. Reading one side is enough, as the texts of both were just found equal.
      DareFlexConfig again(190, 65, 2500, -1);
      const std::string text = flex_text(*face.flex(t));
      ASSERT_EQ(read_block(&again, text, &base_), 0) << text;
      EXPECT_EQ(flex_text(again), text);
    }
    for (int t = 0; t < 2; ++t) free_form_seen += face.combo[t]->type == DastCombination::FLEX_FORM;
    // Only the owners are destroyed by command. The handles of the two embedded parts are never
    // released by name, and the check below expects them to be gone with their combinations.
    run({"~DastCombination", handles[0]});
    run({"~DastCombination", handles[1]});
    run({"~DareFlexConfig", handles[2]});
    for (const std::string& h : parts) EXPECT_EQ(tie_type(std::stoll(h)), nullptr) << h;
    delete direct.combo[0];
    delete direct.combo[1];
    delete direct.config;
  }
  // Not a vacuous match: failures and free-form combinations came up.
  EXPECT_GT(failures_seen, 500);
  // Twelve rounds make 24 combinations, of which about a third start from a free-form block. They
  // are counted at the end of a round, after the copies between the two.
  EXPECT_GT(free_form_seen, 3);
}

// The free-form part is borrowed from its combination, the combination of an owner (a session
// hands them out) from that owner: destructors refuse them and leave the objects whole, and
// when the owner's handle goes every handle below it goes too.
TEST_F(PltieCombinationOracle, HandedOutPartsBelongToTheirOwners) {
  const std::string c = run({"DastCombination", "7", "100 50 0"});
  const std::string f = run({"DastCombination::get_flex_config", c});
  DastCombination* combination = object<DastCombination>(c);
  ASSERT_NE(combination, nullptr);
  // The handle leads to the member inside the combination, not to a copy, which is why the
  // pessimism set through it below is seen in the combination.
  EXPECT_EQ(object<DareFlexConfig>(f), &combination->flexConfig);
  EXPECT_EQ(tie_borrowed(std::stoll(f)), 1);
  EXPECT_EQ(tie_parent(std::stoll(f)), combination);
  // The result must begin with "error"; the next command then uses the same handle to show that
  // the refusal left it working.
  EXPECT_EQ(run({"~DareFlexConfig", f}).rfind("error", 0), 0u);
  EXPECT_EQ(run({"DareFlexConfig::set_pessimism", f, "9"}), "9");
  EXPECT_EQ(combination->flexConfig.pessimism, 9);
  EXPECT_EQ(run({"~DastCombination", c}), "");
  // The handle went with its owner, without a destructor of its own. The combination pointer must
  // not be used from here on either, as its object has been destroyed.
  EXPECT_EQ(tie_type(std::stoll(f)), nullptr);
  EXPECT_EQ(run({"DareFlexConfig::get_pessimism", f}).rfind("error", 0), 0u);

  // A combination an owner lends (the result stands in for a session).
  TeraResult owner("owner", 0, 10, 255, nullptr);
  // A local object, so its lifetime is the test's and not the script's: a destructor command that
  // went through would delete memory that never came from new.
  DastCombination lent(3, 0, nullptr, 190, 50, 100, -1, -1);
  // The owner gets its own handle first, then the combination is declared as borrowed from it; the
  // erase at the end relies on this link.
  tie_declare(tie_type_name<TeraResult*>(), &owner);
  ASSERT_EQ(tie_declare_borrowed(tie_type_name<DastCombination*>(), &lent, &owner), 0);
  const std::string l = std::to_string(tie_handle_of(&lent));
  EXPECT_EQ(run({"~DastCombination", l}).rfind("error", 0), 0u);
  EXPECT_EQ(run({"DastCombination::set_min_quality", l, "120"}), "120");
  const std::string lf = run({"DastCombination::get_flex_config", l});
  // The 120 set through the combination comes back from its free-form part, so the threshold
  // setter reaches that part too, and the borrowed handle reads the live object.
  EXPECT_EQ(run({"DareFlexConfig::get_min_value", lf}), "120");
  EXPECT_EQ(run({"~DareFlexConfig", lf}).rfind("error", 0), 0u);
  // An ident command does not hand the lent objects to the script.
  EXPECT_EQ(run({"DastCombination::ident", l}), l);
  EXPECT_EQ(run({"~DastCombination", l}).rfind("error", 0), 0u);
  // Erasing the owner must remove two levels: the combination lent by it and the free-form part
  // borrowed from that combination in turn.
  tie_erase(&owner);
  EXPECT_EQ(tie_type(std::stoll(l)), nullptr);
  EXPECT_EQ(tie_type(std::stoll(lf)), nullptr);
  EXPECT_EQ(run({"DastCombination::get_id", l}).rfind("error", 0), 0u);
  // Only the handles are gone. The object itself still stands with the value the script gave it,
  // because forgetting a borrowed handle does not destroy what it led to.
  EXPECT_EQ(lent.get_min_conf(), 120);
}

}  // namespace
