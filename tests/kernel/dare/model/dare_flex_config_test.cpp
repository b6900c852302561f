/*
 * Checks how DareFlexConfig is read from tab-separated text, changed by setters and copied, and
 * how DareFlexEvalConfig, built on a configuration, keeps its filter masks, potentials and
 * reference count. Tests start from a fixture whose read() passes text through configure() against
 * a stub base, then compare return codes, reported messages and public fields. A session field is
 * known by its position in a null-terminated name list, a base field by its position among the
 * stub's names. Refused input returns -1, and several tests also require that it leaves earlier
 * settings alone.
 */
#include "kernel/dare/model/dare_flex_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/field/dast_base.h"
#include "testing/capture_reporter.h"
#include "testing/stub_base.h"
#include "testing/succeeded.h"

namespace {

// The position in this list is the arrayId the tests expect: NAME is 0, CITY 2 and REGION 3. The
// closing nullptr ends the list, as no length is passed along.
const char* const kSessionFields[] = {"NAME", "STREET", "CITY", "REGION", nullptr};

// One configuration with its stub base and reporter. A second read() on the same fixture adds to
// the same configuration, which the output limit test relies on.
struct Fixture {
  // The order gives the base field ids: B_NAME 0, B_STREET 1, B_CITY 2, B_ZIP 3. Reordering the
  // names changes the expected bfid values and the expected primary masks.
  Fixture() { base.set_names({"B_NAME", "B_STREET", "B_CITY", "B_ZIP"}); }
  StubBase base;
  // The first argument is minValue; the copy test looks for this 190 again in both copies.
  DareFlexConfig config{190, 65, 2500, -1};
  CaptureReporter rep;
  // Reads `text` as the lines of one FLEX_CONFIG block.
  int read(std::string text, const char* const* names = kSessionFields) {
    // The input gets a pointer into this buffer, so the text and its closing zero must be complete
    // before data() is taken; a later push_back could move the storage.
    buffer.assign(text.begin(), text.end());
    buffer.push_back('\0');
    input = std::make_unique<AceBufferInput>(buffer.data());
    return config.configure(input.get(), &base, names, &rep);
  }
  // Declared before `input` so that it is destroyed after it: the input holds a pointer into these
  // characters.
  std::vector<char> buffer;
  std::unique_ptr<AceBufferInput> input;
};

// The text starts inside the block, so its last "}" has no opening partner here and is what ends
// the reading. NAME and B_CITY have empty braces to show the defaults, and some values are in
// lower case to show that case does not matter for them. B_CITY stands before B_NAME so that
// output position and base field id differ.
const char kFullBlock[] =
    "\t\tEVAL_MODEL\tmean\n"
    "\t\tPESSIMISM\t7\n"
    "\t\tEXTRA_WEIGHT\t3\n"
    "\t\tREGION_DETECT\t1\n"
    "\t\tFIELDS\t{\n"
    "\t\t\tNAME\t{}\n"
    "\t\t\tSTREET\t{\n"
    "\t\t\t\tWEIGHT\t30\n"
    "\t\t\t\tDEF_MODE\t{?}\n"
    "\t\t\t\tRELEVANCE\tMANDATORY\n"
    "\t\t\t\tDEF_STRING\t{main st}\n"
    "\t\t\t}\n"
    "\t\t}\n"
    "\t\tFF_FIELDS\t{\n"
    "\t\t\tB_CITY\t{}\n"
    "\t\t\tB_NAME\t{\n"
    "\t\t\t\tRELEVANCE\tabsolute\n"
    "\t\t\t\tADDITIVE\t1\n"
    "\t\t\t\tWEIGHT\t150\n"
    "\t\t\t\tEVALUATION\tprimary\n"
    "\t\t\t}\n"
    "\t\t}\n"
    "\t\tCONTEXT\t{\n"
    "\t\t\tFIELD\tREGION\n"
    "\t\t\tDEF_MODE\t!\n"
    "\t\t\tDEF_STRING\t{north}\n"
    "\t\t}\n"
    "\t}\n"
    "AFTER\tblock\n";

TEST(DareFlexConfig, ReadsFullBlock) {
  Fixture f;
  ASSERT_EQ(f.read(kFullBlock), 0) << f.rep.all();
  const DareFlexConfig& c = f.config;
  EXPECT_EQ(c.evalModel, TeraEval::MEAN);
  EXPECT_EQ(c.pessimism, 7);
  EXPECT_EQ(c.extraWeight, 3);
  // Equality with the single flag also shows that no other flag is set by default.
  EXPECT_EQ(c.flags, DareFlexConfig::REGION_DETECT);
  ASSERT_EQ(c.numInputs, 2);
  EXPECT_STREQ(c.inputFields[0].fieldName, "NAME");
  EXPECT_EQ(c.inputFields[0].arrayId, 0);
  // An empty "{}" still creates the input, with mode EMPTY and no string at all, which is a null
  // pointer and not "".
  EXPECT_EQ(c.inputFields[0].defMode, DastOptions::EMPTY);
  EXPECT_EQ(c.inputFields[0].defString, nullptr);
  EXPECT_EQ(c.inputFields[1].arrayId, 1);
  // The mode is written as a symbol: "?" reads as APPROX here, with or without braces being no
  // matter for "!" below, which reads as EXACT.
  EXPECT_EQ(c.inputFields[1].defMode, DastOptions::APPROX);
  EXPECT_STREQ(c.inputFields[1].defString, "main st");
  ASSERT_EQ(c.numOutputs, 2);
  EXPECT_STREQ(c.outputFields[0].name, "B_CITY");
  EXPECT_EQ(c.outputFields[0].bfid, 2);
  // A field without settings of its own gets weight 100 and OPTIONAL relevance.
  EXPECT_EQ(c.outputFields[0].weight, 100);
  EXPECT_EQ(c.outputFields[0].relevance, DareFlexConfig::OPTIONAL);
  EXPECT_EQ(c.outputFields[1].bfid, 0);
  EXPECT_EQ(c.outputFields[1].relevance, DareFlexConfig::ABSOLUTE);
  // The argument is the position among the outputs, not the base field id: position 1 is B_NAME,
  // whose id is 0.
  EXPECT_STREQ(c.get_relevance_string(1), "ABSOLUTE");
  EXPECT_TRUE(c.outputFields[1].additive);
  EXPECT_EQ(c.outputFields[1].weight, 150);
  EXPECT_EQ(c.outputFields[1].evaluation, DareFlexConfig::PRIMARY);
  // The bit is chosen by base field id. B_NAME has id 0, so the mask is 1; counting by output
  // position 1 would give 2.
  EXPECT_EQ(c.get_primary_fields(), uint64_t{1});
  EXPECT_STREQ(c.contextName, "REGION");
  EXPECT_EQ(c.contextField, 3);
  EXPECT_EQ(c.defMode, DastOptions::EXACT);
  EXPECT_STREQ(c.defString, "north");
  // The block ended at its own "}"; the next line is the caller's.
  const char* next = nullptr;
  EXPECT_SETUP(f.input->read_line(&next, nullptr));
  EXPECT_STREQ(next, "AFTER\tblock");
}

// Only the exact value "0" clears a flag. A missing value, "no" and even "00" set it. Each keyword
// touches its own bit alone: with 7 before, REGION_DETECT 0 leaves 3, so its bit is 4.
TEST(DareFlexConfig, FlagValues) {
  struct Case {
    const char* line;
    int before;
    int expected;
  };
  const Case cases[] = {
      {"USE_DUPLICATES\t0\n", DareFlexConfig::USE_DUPLICATES, 0},
      {"USE_DUPLICATES\tno\n", 0, DareFlexConfig::USE_DUPLICATES},
      {"USE_DUPLICATES\n", 0, DareFlexConfig::USE_DUPLICATES},
      {"USE_DUPLICATES\t00\n", 0, DareFlexConfig::USE_DUPLICATES},
      {"COMPLETION\t1\n", DareFlexConfig::REGION_DETECT, DareFlexConfig::REGION_DETECT | 1},
      {"REGION_DETECT\t0\n", 7, 3},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.config.flags = c.before;
    // These texts have no closing "}", so the end of the input must end a block as well, without
    // an error.
    ASSERT_EQ(f.read(c.line), 0) << c.line;
    EXPECT_EQ(f.config.flags, c.expected) << c.line;
  }
}

// Makes n lines with numbers from 0 to n - 1, so 129 lines with prefix F run from F0 to F128.
std::string many_lines(const char* prefix, int n, const char* value) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += "\t" + std::string(prefix) + std::to_string(i) + "\t" + value + "\n";
  return out;
}

// Each text must make configure() return -1, and where the case gives a message, the reporter must
// hold it. The messages show SOMETIMES and LATER for values written in lower case, so the value is
// put in upper case before it is looked up and reported.
TEST(DareFlexConfig, RefusedBlocks) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;  // part of what the reporter got; empty for a failed-step report only
    // False passes no name list, which puts off the lookup of input names. The case with 129
    // inputs needs this: with the list, F128 is a refused name in its own right, as the case
    // before it shows, and the limit on the number of inputs could not be told apart.
    bool with_names = true;
  };
  std::vector<const char*> names;
  std::vector<std::string> storage;
  for (int i = 0; i < 130; ++i) storage.push_back("F" + std::to_string(i));
  // The pointers are taken in a second loop, once `storage` has its final size. Taken while it
  // grows, they could dangle, because short strings may keep their characters inside the string
  // object that the vector moves.
  for (auto& s : storage) names.push_back(s.c_str());
  names.push_back(nullptr);
  const Case cases[] = {
      {"unknown top keyword", "FOO\t1\n",
       "Invalid keyword 'FOO' in config string for FlexForm Config"},
      {"unknown model", "EVAL_MODEL\tno-such-model\n", ""},
      {"unknown input keyword", "FIELDS\t{\nF1\t{\nBAD\tx\n}\n}\n",
       "Unknown configuration keyword 'BAD' in default configuration for input field F1\n"},
      {"input outside the name list", "FIELDS\t{\nNOPE\t{}\n}\n", ""},
      {"input beyond the first 128 names", "FIELDS\t{\nF128\t{}\n}\n", ""},
      {"more than 128 inputs", "FIELDS\t{\n" + many_lines("F", 129, "{}") + "}\n",
       "Too many FlexForm input fields", false},
      {"unknown base field", "FF_FIELDS\t{\nB_NOPE\t{}\n}\n", ""},
      {"unknown output keyword", "FF_FIELDS\t{\nB_ZIP\t{\nBAD\t1\n}\n}\n",
       "Invalid keyword 'BAD' in config string for FlexForm output field configuration on field "
       "B_ZIP"},
      {"unknown relevance", "FF_FIELDS\t{\nB_ZIP\t{\nRELEVANCE\tsometimes\n}\n}\n",
       "Unkown relevance level 'SOMETIMES' for FlexForm output field 'B_ZIP'"},
      {"unknown evaluation", "FF_FIELDS\t{\nB_ZIP\t{\nEVALUATION\tlater\n}\n}\n",
       "Unknown evaluation type 'LATER' for FlexForm output field 'B_ZIP'"},
      {"output weight too large", "FF_FIELDS\t{\nB_ZIP\t{\nWEIGHT\t256\n}\n}\n",
       "Cannot apply weight 256 for field B_ZIP. Weight is too large"},
      {"output weight negative", "FF_FIELDS\t{\nB_ZIP\t{\nWEIGHT\t-1\n}\n}\n",
       "Cannot apply weight -1 for field B_ZIP. Weight is negative"},
      {"unknown context keyword", "CONTEXT\t{\nBAD\tv\n}\n",
       "Unknown configuration keyword 'BAD' in default configuration with value v\n"},
      {"context outside the name list", "CONTEXT\t{\nFIELD\tNOPE\n}\n", ""},
  };
  for (const auto& c : cases) {
    Fixture f;
    EXPECT_EQ(f.read(c.text, c.with_names ? names.data() : nullptr), -1) << c.name;
    // Searching for an empty string succeeds at position 0, so cases with an empty message are
    // checked by their return code alone.
    EXPECT_NE(f.rep.all().find(c.message), std::string::npos) << c.name << ": " << f.rep.all();
  }
}

// The limit holds for the configuration as a whole, not for one block: 64 outputs come from the
// first read, and a second read with a single further field is refused. O64 exists in the stub
// base, so an unknown name cannot be the cause.
TEST(DareFlexConfig, SixtyFifthOutputIsRefused) {
  std::vector<std::string> fields;
  for (int i = 0; i < 65; ++i) fields.push_back("O" + std::to_string(i));
  Fixture f;
  f.base.set_names(fields);
  ASSERT_EQ(f.read("FF_FIELDS\t{\n" + many_lines("O", 64, "{}") + "}\n"), 0);
  EXPECT_EQ(f.config.numOutputs, 64);
  EXPECT_EQ(f.read("FF_FIELDS\t{\n\tO64\t{}\n}\n"), -1);
  EXPECT_EQ(f.config.numOutputs, 64);
  EXPECT_NE(f.rep.all().find("Too many FlexForm output fields"), std::string::npos);
}

// Without a name list the reader accepts any input name and leaves its arrayId and the context
// field at -1. finalize() then looks the names up, fails while one of them is unknown, and can be
// called again once the name is put right.
TEST(DareFlexConfig, InputsWithoutNamesResolvedByFinalize) {
  Fixture f;
  ASSERT_EQ(
      f.read("FIELDS\t{\n\tCITY\t{}\n\tNOPE\t{}\n}\nCONTEXT\t{\n\tFIELD\tREGION\n}\n", nullptr), 0);
  EXPECT_EQ(f.config.inputFields[0].arrayId, -1);
  EXPECT_EQ(f.config.contextField, -1);
  EXPECT_EQ(f.config.finalize(kSessionFields), -1);  // NOPE is no session field
  f.config.inputFields[1].fieldName = "NAME";
  ASSERT_EQ(f.config.finalize(kSessionFields), 0);
  EXPECT_EQ(f.config.inputFields[0].arrayId, 2);
  EXPECT_EQ(f.config.inputFields[1].arrayId, 0);
  EXPECT_EQ(f.config.contextField, 3);
  int ids[2];
  // Returns the number of inputs and writes their array ids in the order of configuration: CITY
  // gives 2 first, then NAME gives 0.
  EXPECT_EQ(f.config.get_default_inputs(ids), 2);
  EXPECT_EQ(ids[0], 2);
  const char* s = "x";
  DastOptions::Call mode = DastOptions::NOOP;
  // Array id 3 is REGION, which is the context field but not a default input, so there is nothing
  // to return for it.
  EXPECT_EQ(f.config.get_defaults(&s, &mode, 3), -1);
  // These setters take the array id, so 2 means CITY, which is input 0 of the configuration.
  f.config.set_default_string(2, "town");
  f.config.set_default_mode(2, DastOptions::COMPLETE);
  ASSERT_EQ(f.config.get_defaults(&s, &mode, 2), 0);
  EXPECT_STREQ(s, "town");
  EXPECT_EQ(mode, DastOptions::COMPLETE);
}

// The setters look only among the fields already configured. CITY is a valid session field and is
// still refused, because the block names NAME as its only input. On success set_output_weight
// returns the new weight, the others return 0.
TEST(DareFlexConfig, SettersByName) {
  Fixture f;
  ASSERT_EQ(f.read("FIELDS\t{\n\tNAME\t{}\n}\nFF_FIELDS\t{\n\tB_ZIP\t{}\n}\n"), 0);
  DareFlexConfig& c = f.config;
  // Each call with its result and a part of its message.
  auto run = [&](const char* name, int result, int expected, const char* message) {
    EXPECT_EQ(result, expected) << name;
    EXPECT_NE(f.rep.all().find(message), std::string::npos) << name << ": " << f.rep.all();
    // Clearing after each call keeps a message from satisfying the check of a later one.
    f.rep.clear();
  };
  run("weight", c.set_output_weight("B_ZIP", 40, &f.rep), 40, "");
  run("weight unknown", c.set_output_weight("B_NOPE", 40, &f.rep), -1,
      "Fieldname 'B_NOPE' is not configured as FlexForm output field. Cannot set a weight for it.");
  run("weight too large", c.set_output_weight("B_ZIP", 300, &f.rep), -1,
      "Cannot apply weight 300 for field B_ZIP. Weight is too large");
  run("additive", c.set_output_additive("B_ZIP", true, &f.rep), 0, "");
  run("additive unknown", c.set_output_additive("B_NOPE", true, &f.rep), -1,
      "Fieldname 'B_NOPE' is not configured as FlexForm output field. Cannot set additive hits "
      "for it.");
  run("relevance", c.set_output_relevance("B_ZIP", "mandatory", &f.rep), 0, "");
  run("relevance unknown field", c.set_output_relevance("B_NOPE", "OPTIONAL", &f.rep), -1,
      "Fieldname 'B_NOPE' is not configured as FlexForm output field. Cannot set mandatory "
      "level for it.");
  run("relevance unknown level", c.set_output_relevance("B_ZIP", "often", &f.rep), -1,
      "Unkown relevance level 'OFTEN' for FlexForm output field 'B_ZIP'");
  run("input mode", c.set_input_mode("NAME", DastOptions::EXACT, &f.rep), 0, "");
  run("input mode unknown", c.set_input_mode("CITY", DastOptions::EXACT, &f.rep), -1,
      "Fieldname 'CITY' is not configured as default FlexForm input field. Cannot set a default "
      "mode for it.");
  run("input string", c.set_input_string("NAME", "smith", &f.rep), 0, "");
  run("input string unknown", c.set_input_string("CITY", "x", &f.rep), -1,
      "Fieldname 'CITY' is not configured as default FlexForm input field. Cannot set a default "
      "string for it.");
  // Refused calls left the values of the accepted ones.
  EXPECT_EQ(c.outputFields[0].weight, 40);
  EXPECT_TRUE(c.outputFields[0].additive);
  EXPECT_STREQ(c.get_relevance_string(0), "MANDATORY");
  EXPECT_EQ(c.inputFields[0].defMode, DastOptions::EXACT);
  EXPECT_STREQ(c.inputFields[0].defString, "smith");
}

// The field list is replaced as a whole or not at all. In the second call B_CITY is known, but
// B_NOPE after it makes the call fail, and the two earlier outputs must still be there.
TEST(DareFlexConfig, SetOutputFields) {
  Fixture f;
  DareFlexConfig& c = f.config;
  // The names are in writable arrays, not literals, as the call may get to change the text. Two
  // blanks between names count as one separator.
  char names[] = "B_ZIP  B_NAME";
  ASSERT_EQ(c.set_output_fields(names, &f.base, &f.rep), 0);
  ASSERT_EQ(c.numOutputs, 2);
  EXPECT_EQ(c.outputFields[0].bfid, 3);
  EXPECT_EQ(c.outputFields[1].bfid, 0);
  EXPECT_EQ(c.outputFields[1].weight, 100);
  char bad[] = "B_CITY B_NOPE";
  EXPECT_EQ(c.set_output_fields(bad, &f.base, &f.rep), -1);
  EXPECT_NE(f.rep.all().find("Cannot assign FlexForm output field 'B_NOPE': Field not found in "
                             "data base"),
            std::string::npos);
  EXPECT_EQ(c.numOutputs, 2);  // unchanged
  EXPECT_EQ(c.outputFields[0].bfid, 3);
  // A list of blanks only is an error and does not empty the outputs.
  char none[] = "   ";
  EXPECT_EQ(c.set_output_fields(none, &f.base, &f.rep), -1);
  std::string many;
  for (int i = 0; i < 65; ++i) many += "B_ZIP ";
  EXPECT_EQ(c.set_output_fields(many.data(), &f.base, &f.rep), -1);
  EXPECT_EQ(c.numOutputs, 2);

  // `ids` gives the base field of each session field, and the call writes the output position
  // belonging to it. Outputs are B_ZIP (3) at 0 and B_NAME (0) at 1, so ids 0 and 3 give 1 and 0.
  // The entries for -1 and for 2, which is no output, keep the filler 9.
  const int ids[] = {0, -1, 3, 2};
  int out[] = {9, 9, 9, 9};
  c.fill_output_to_session(out, ids, 4);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 9);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 9);
}

TEST(DareFlexConfig, CopiesOwnTheirArrays) {
  Fixture f;
  ASSERT_EQ(f.read(kFullBlock), 0);
  // Changes the copy and then looks at the source, so a shared array would show up as a changed
  // weight or string there. The pointer comparisons check addresses, not contents.
  auto check = [&](DareFlexConfig* copy) {
    EXPECT_EQ(copy->numInputs, 2);
    EXPECT_EQ(copy->numOutputs, 2);
    EXPECT_EQ(copy->minValue, 190);
    EXPECT_EQ(copy->flags, f.config.flags);
    EXPECT_NE(copy->inputFields, f.config.inputFields);
    EXPECT_NE(copy->outputFields, f.config.outputFields);
    EXPECT_NE(copy->contextName, f.config.contextName);
    EXPECT_STREQ(copy->inputFields[1].defString, "main st");
    EXPECT_STREQ(copy->defString, "north");
    EXPECT_SETUP(copy->set_output_weight("B_NAME", 9));
    EXPECT_SETUP(copy->set_input_string("STREET", "elm"));
    EXPECT_EQ(f.config.outputFields[1].weight, 150);
    EXPECT_STREQ(f.config.inputFields[1].defString, "main st");
  };
  DareFlexConfig constructed(&f.config);
  check(&constructed);
  // Starts with other numbers, so finding minValue 190 afterwards proves that copy() replaces the
  // scalar values too.
  DareFlexConfig assigned(1, 2, 3, 4);
  ASSERT_EQ(assigned.copy(&f.config), 0);
  check(&assigned);
  EXPECT_EQ(assigned.contextField, 3);
}

// Sets a trace level for one scope.
struct TraceOn {
  // The destructor sets the level to 0 and does not bring back an earlier one, so scopes for the
  // same name must not be nested. The name is kept as a pointer and must outlive the object;
  // string literals do.
  explicit TraceOn(const char* name) : name_(name) { AceTracer::set(name_, 1); }
  ~TraceOn() { AceTracer::set(name_, 0); }
  const char* name_;
};

// Two outputs, B_NAME with id 0 and B_ZIP with id 3, of which only B_ZIP is primary.
struct EvalFixture {
  EvalFixture() {
    EXPECT_EQ(read("FF_FIELDS\t{\n\tB_NAME\t{}\n\tB_ZIP\t{\n\t\tEVALUATION\tPRIMARY\n\t}\n}\n"), 0);
  }
  int read(std::string text) { return f.read(std::move(text)); }
  Fixture f;
};

TEST(DareFlexEvalConfig, OrFilterExample) {
  EvalFixture e;
  DareFlexEvalConfig eval(4, 10, &e.f.config);
  eval.init_or_filters(4);
  // 0110 is listed, 0010 is a subset of it and replaces it, 0111 contains 0010 and is dropped, and
  // 0 is ignored.
  for (uint64_t m : {0b0110u, 0b0010u, 0b0111u, 0u}) eval.add_or_filter(m);
  EXPECT_EQ(eval.orFilters, std::vector<uint64_t>({0b0010}));
  eval.add_or_filter(0b1000);
  EXPECT_EQ(eval.orFilters, std::vector<uint64_t>({0b0010, 0b1000}));
  // The union also covers dropped masks: bit 0 comes only from 0111, which is not in the list.
  EXPECT_EQ(eval.filterUnion, uint64_t{0b1111});
  // One new mask below several entries takes the first one's place and drops the others.
  DareFlexEvalConfig again(4, 10, &e.f.config);
  // The first three masks do not contain one another and all stay, and 0111 is dropped because of
  // 0011. Then 0001 lies below 0011 and 0101: it takes the place of the first and removes the
  // second.
  for (uint64_t m : {0b0011u, 0b1100u, 0b0101u, 0b0111u, 0b0001u}) again.add_or_filter(m);
  EXPECT_EQ(again.orFilters, std::vector<uint64_t>({0b0001, 0b1100}));
}

TEST(DareFlexEvalConfig, OrFiltersKeepTheMinimalMasks) {
  EvalFixture e;
  std::mt19937_64 rng(11);
  for (int round = 0; round < 300; ++round) {
    DareFlexEvalConfig eval(8, 10, &e.f.config);
    eval.init_or_filters(8);
    std::set<uint64_t> added;
    uint64_t all = 0;
    int n = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
      // Combining two random numbers with AND sets each bit with a chance of one in four. A zero
      // mask can come up and must not be listed.
      uint64_t m = rng() & rng() & 0xFF;  // sparse masks over eight fields meet often
      eval.add_or_filter(m);
      if (m) added.insert(m);
      all |= m;
    }
    // The expected list, worked out by brute force: a mask stays if no other added mask is a
    // subset of it. The order of adding must not matter for this set.
    std::set<uint64_t> minimal;
    for (uint64_t m : added) {
      bool has_subset = false;
      for (uint64_t o : added) has_subset = has_subset || (o != m && (o & m) == o);
      if (!has_subset) minimal.insert(m);
    }
    std::set<uint64_t> listed(eval.orFilters.begin(), eval.orFilters.end());
    // The set would hide a mask listed twice, so the sizes are compared first.
    ASSERT_EQ(listed.size(), eval.orFilters.size()) << "round " << round;
    ASSERT_EQ(listed, minimal) << "round " << round;
    for (uint64_t a : eval.orFilters)
      for (uint64_t b : eval.orFilters) ASSERT_TRUE(a == b || (a & b) != a) << "round " << round;
    ASSERT_EQ(eval.filterUnion, all) << "round " << round;
  }
}

// With the trace off, a hit must cover the whole union of the filters. With it on, the hit must
// share at least one bit with each filter. For the one-bit filters 0010 and 1000 both rules give
// the same answers, so the wider filter 0110 is needed to show the looser rule.
TEST(DareFlexEvalConfig, CheckFilters) {
  EvalFixture e;
  DareFlexEvalConfig eval(4, 10, &e.f.config);
  eval.init_or_filters(2);
  struct Case {
    uint64_t hit;
    bool all_of_union;  // trace off
    bool each_filter;   // trace on
  };
  const Case cases[] = {
      {0b1010, true, true},
      {0b0010, false, false},
      {0b1110, true, true},
      {0, false, false},
  };
  eval.add_or_filter(0b0010);
  eval.add_or_filter(0b1000);
  for (const auto& c : cases) EXPECT_EQ(eval.check_filters(c.hit), c.all_of_union) << c.hit;
  {
    TraceOn on("FF_OR_FILTERS");
    for (const auto& c : cases) EXPECT_EQ(eval.check_filters(c.hit), c.each_filter) << c.hit;
    // A filter of two fields needs only one of them.
    DareFlexEvalConfig wide(4, 10, &e.f.config);
    wide.add_or_filter(0b0110);
    EXPECT_TRUE(wide.check_filters(0b0100));
    EXPECT_FALSE(DareFlexEvalConfig(wide).check_filters(0b0001));
    // With no filters there is nothing to fail, so even an empty hit passes.
    EXPECT_TRUE(DareFlexEvalConfig(4, 10, &e.f.config).check_filters(0));
  }
  EXPECT_FALSE(eval.check_filters(0b0010));
}

TEST(DareFlexEvalConfig, Potentials) {
  EvalFixture e;
  e.f.config.pessimism = 5;
  e.f.config.minValue = 190;
  DareFlexEvalConfig eval(4, 10, &e.f.config);
  EXPECT_EQ(eval.primaryMask, uint64_t{1} << 3);  // B_ZIP
  ASSERT_NE(eval.qualityFunc, nullptr);
  eval.numQueryParts = 4;
  eval.initialize(2);
  EXPECT_EQ(eval.numInputs, 2);
  EXPECT_EQ(eval.missingPenalty.size(), 4u);
  struct Case {
    const char* name;
    std::function<void(DareFlexEvalConfig*)> step;
    std::vector<int> potentials;
    uint64_t reeval;
    uint64_t secondary;
  };
  // The cases run on one object and build on each other, so their order matters. Frequent
  // potentials fit (quality - pessimism) * factor: (105 - 5) * 2 = 200 for parts 1 and 2, with the
  // end 3 excluded, then (55 - 5) * 2 = 100 for parts 0 and 1, where part 1 keeps its 200. A
  // secondary potential on primary field 3 only marks the secondary mask. On field 2 it gives
  // minValue 190 to part 3, and the end 9 is cut to the four parts.
  const Case cases[] = {
      {"frequent",
       [](DareFlexEvalConfig* c) { c->add_frequent_potential(0, 1, 3, 105, 2); },
       {0, 200, 200, 0},
       0b0001,
       0},
      {"frequent lower keeps the larger",
       [](DareFlexEvalConfig* c) { c->add_frequent_potential(1, 0, 2, 55, 2); },
       {100, 200, 200, 0},
       0b0011,
       0},
      {"secondary on a primary field",
       [](DareFlexEvalConfig* c) { c->add_secondary_potential(3, 0, 4, 9); },
       {100, 200, 200, 0},
       0b0011,
       0b1000},
      {"secondary",
       [](DareFlexEvalConfig* c) { c->add_secondary_potential(2, 3, 9, 1); },
       {100, 200, 200, 190},
       0b0111,
       0b1100},
      {"re-evaluation skips primary fields",
       [](DareFlexEvalConfig* c) { c->set_reeval_field(3); },
       {100, 200, 200, 190},
       0b0111,
       0b1100},
  };
  for (const auto& c : cases) {
    c.step(&eval);
    EXPECT_EQ(eval.potentials, c.potentials) << c.name;
    EXPECT_EQ(eval.reevalMask, c.reeval) << c.name;
    EXPECT_EQ(eval.secondaryPotentialMask, c.secondary) << c.name;
  }
}

TEST(DareFlexEvalConfig, ClonesOwnTheirArrays) {
  EvalFixture e;
  // Declared outside the block so that the trace is on only while the object is built; the verbose
  // array made then has to stay usable afterwards.
  DareFlexEvalConfig* eval;
  {
    TraceOn on("FLEXFORM_VERBOSE");
    eval = new DareFlexEvalConfig(4, 10, &e.f.config);
  }
  ASSERT_EQ(eval->verboseAmortizedQual.size(), 4u);
  eval->numQueryParts = 2;
  eval->initialize(1);
  eval->add_or_filter(0b1);
  eval->add_ref();
  std::unique_ptr<DareFlexEvalConfig> copy(eval->clone());
  // The source has two references at this point, yet a clone starts with one of its own. That is
  // why the unique_ptr may delete it directly.
  EXPECT_EQ(copy->refCount, 1);
  copy->potentials[0] = 7;
  copy->add_or_filter(0b10);
  copy->set_verbose_amortized_qual(33, 1);
  EXPECT_EQ(eval->potentials[0], 0);
  EXPECT_EQ(eval->orFilters.size(), 1u);
  EXPECT_EQ(eval->verboseAmortizedQual[1], 0);
  EXPECT_EQ(copy->verboseAmortizedQual[1], 33);
  EXPECT_EQ(eval->drop_ref(), 1);
  // drop_ref() returns the references left and does not delete the object; whoever gets 0 has to
  // do it.
  if (eval->drop_ref() == 0) delete eval;
  EXPECT_TRUE(DareFlexEvalConfig(4, 10, &e.f.config).verboseAmortizedQual.empty());
}

}  // namespace
