// Session templates: the template text's grammar, the configuration object's lookups, setters
// and clone, and the switch between combinations.
#include "kernel/dare/session/dare_session_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/dare/assess/dare_assess_rules.h"
#include "kernel/dare/model/dare_combination.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_history.h"
#include "kernel/dare/model/dare_session_external.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dast/frame/dast_options.h"
#include "testing/assess_rules.h"
#include "testing/capture_reporter.h"
#include "testing/dare_field_fixture.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

// The function-local static is built on the first call and then shared by the tests of this
// program, so they see one and the same base. Tests therefore check `rc` first and compare
// reference counts relative to a value they read, not to fixed numbers.
const built_base::Built& fixture() {
  static const built_base::Built b = dare_field_test::build_fixture();
  return b;
}

// Hands out a borrowed pointer; the fixture keeps ownership, so callers must not delete it.
DastBaseRecall* base() {
  return fixture().loaded.get();
}

// The template of the manual: NAME bound to a base field, CITY a control field.
const char* kExample =
    "RUNTIME\t5000\n"
    "RANDOM\tKEEP_ORDER\n"
    "FIELDS\t{\n"
    "\tNAME\t{\n"
    "\t\tBUILD_FIELD\tNAME\n"
    "\t}\n"
    "\tCITY\t{\n"
    "\t}\n"
    "}\n"
    "COMBINATIONS\t{\n"
    "\tdefault\t{\n"
    "\t\tFIXED_CONFIG\t{\n"
    "\t\t\tLOGIC\t(NAME&CITY)\n"
    "\t\t}\n"
    "\t}\n"
    "}\n";

// Builds a FIELDS block of n empty entries named F0 to F(n-1); n = 2 gives F0 and F1. Without a
// BUILD_FIELD line they are control fields. The grammar table uses it on both sides of the field
// limit, with 128 and 129.
std::string fields_block(int n) {
  std::string s = "FIELDS\t{\n";
  for (int i = 0; i < n; ++i) s += "\tF" + std::to_string(i) + "\t{\n\t}\n";
  return s + "}\n";
}

// Its logic names NAME and CITY, so the text it is joined to has to declare both session fields,
// or the template is refused for an unknown leaf.
const char* kDefaultCombination =
    "COMBINATIONS\t{\n\tdefault\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(NAME&CITY)\n\t\t}\n\t}\n}\n";

// Outcome of one parse attempt. `rc` is what `config_session` returned, or -2 when it threw, which
// keeps a refusal (-1) apart from an exception.
struct Parsed {
  int rc;
  std::string messages;
  std::string thrown;  // the exception's text, empty when none
};

// Runs `config_session` under two captures, one for the reporter passed in and one for the default
// reporter. Both exist before the call and are read after it, so a message counts whichever way it
// was reported.
Parsed parse(DareSessionConfig* config, const std::string& text) {
  CaptureDefault def;
  CaptureReporter rep;
  Parsed p{-2, "", ""};
  try {
    // If this call throws, the assignment never happens and `rc` keeps its starting value of -2.
    p.rc = config->config_session(text.c_str(), &rep);
  } catch (const AceException& e) {
    // The text is copied into `thrown` while the attach object is still in scope; a null text
    // becomes "?" so that the exception still leaves a trace.
    AceAttach a;
    const char* w = e.what(&a);
    p.thrown = w ? w : "?";
  }
  p.messages = rep.all() + def.all();
  return p;
}

TEST(DareSessionConfig, ExampleTemplate) {
  ASSERT_EQ(fixture().rc, 0);
  DareSessionConfig config(base());
  const Parsed p = parse(&config, kExample);
  ASSERT_EQ(p.rc, 0) << p.messages << p.thrown;
  EXPECT_EQ(config.get_run_time(), 5000);
  EXPECT_EQ(config.get_random_mode(), 0);
  // The template sets neither a sample size nor a result type, so this line and the next one check
  // the defaults, 100 and 1.
  EXPECT_EQ(config.get_sample_size(), 100);
  EXPECT_EQ(config.get_result_type(), 1);
  ASSERT_EQ(config.get_num_fields(), 2);
  EXPECT_STREQ(config.get_field_name(0), "NAME");
  EXPECT_EQ(config.get_related_index("NAME"), dare_field_test::NAME);
  // CITY has no BUILD_FIELD line, so it has no base index and its method reads "CONTEXT", while
  // NAME reports the method of its base field.
  EXPECT_EQ(config.get_related_index("CITY"), -1);
  EXPECT_STREQ(config.get_field_method("CITY"), "CONTEXT");
  EXPECT_STREQ(config.get_field_method(0), base()->get_field(0)->get_method_name());
  EXPECT_EQ(config.get_num_combinations(), 1);
  EXPECT_EQ(config.get_active_combination(), config.get_default_combination());
  EXPECT_STREQ(config.get_default_combination()->name, "default");
  EXPECT_EQ(config.get_combi_id("default"), 0);
  EXPECT_STREQ(config.get_logic(), "(NAME&CITY)");
  // Logic ids from the default combination; the control field evaluates its primary only.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(
        config.get_session_field(i)->fieldConf.logic_id,
        config.get_default_combination()->fixedConfig.logic.get_logic_id(config.get_field_name(i)));
  // The comparison in the loop would also hold if both sides were -1, so this checks that NAME
  // really got an id from the logic.
  EXPECT_GE(config.get_session_field(0)->fieldConf.logic_id, 0);
  EXPECT_EQ(config.get_session_field("CITY")->fieldConf.reeval_mode,
            DareSessionFieldConfig::PRIMARY_ONLY);
  EXPECT_EQ(config.get_session_field("NAME")->fieldConf.reeval_mode,
            DareSessionFieldConfig::ON_DEMAND);
  // The combination's input fields follow the session fields.
  EXPECT_EQ(config.get_default_combination()->fixedConfig.num_fields(), 2);
}

// Runs many small templates through the parser, one fresh configuration each, and checks the
// return code, a part of the message and, where given, the resulting values.
TEST(DareSessionConfig, GrammarTable) {
  ASSERT_EQ(fixture().rc, 0);
  const std::string fields =
      "FIELDS\t{\n\tNAME\t{\n\t\tBUILD_FIELD\tNAME\n\t}\n\tCITY\t{\n\t}\n}\n";
  // A complete valid template. Cases put global lines in front of it or further blocks behind it,
  // so that what they add is the one thing under test.
  const std::string ok = fields + kDefaultCombination;
  using Check = std::function<void(const DareSessionConfig&)>;
  struct Case {
    std::string text;
    int rc;               // -2: an exception
    const char* message;  // a part of what is reported or thrown; "" for nothing asked
    // An empty function (nullptr) means that there is nothing to check beyond code and message.
    Check check;
  };
  // The rows show that keywords match in any case ("runtime" works) but mode words do not:
  // "shuffle" falls back to mode 0 while "SHUFFLE" gives 2. A comment line is accepted at the top
  // level, but inside a field's block it makes the parse fail. Numbers may carry a trailing blank
  // or a sign, but not a suffix such as "ms" or a value too large for the type.
  const Case cases[] = {
      {"runtime\t7\nrandom\tSHUFFLE\nscript\tgo\n" + ok, 0, "",
       [](const DareSessionConfig& c) {
         EXPECT_EQ(c.get_run_time(), 7);
         EXPECT_EQ(c.get_random_mode(), 2);
         EXPECT_STREQ(c.get_script_function(), "go");
       }},
      {"RANDOM\tshuffle\n" + ok, 0, "",
       [](const DareSessionConfig& c) { EXPECT_EQ(c.get_random_mode(), 0); }},
      {"RANDOM\n" + ok, 0, "",
       [](const DareSessionConfig& c) { EXPECT_EQ(c.get_random_mode(), 0); }},
      {"RANDOM\tSORT\nRULE_FILE\tr.xml\nASSESS_ID_FIELD\tNAME\n" + ok, 0, "",
       [](const DareSessionConfig& c) {
         EXPECT_EQ(c.get_random_mode(), 3);
         EXPECT_STREQ(c.get_rule_file(), "r.xml");
         EXPECT_STREQ(c.get_assess_id_field(), "NAME");
       }},
      {"# a comment\n" + ok, 0, "", nullptr},
      {"FIELDS\t{\n\tNAME\t{\n\t\t# no comment here\n\t}\n}\n", -1, "", nullptr},
      {"RUNTIME\t5000 \n" + ok, 0, "",
       [](const DareSessionConfig& c) { EXPECT_EQ(c.get_run_time(), 5000); }},
      {"RUNTIME\t-3\n" + ok, 0, "",
       [](const DareSessionConfig& c) { EXPECT_EQ(c.get_run_time(), -3); }},
      {"RUNTIME\t5000ms\n" + ok, -2, "wrong value type for global value RUNTIME", nullptr},
      {"RUNTIME\t99999999999\n" + ok, -2, "wrong value type for global value RUNTIME", nullptr},
      {"RUNTIME\n" + ok, -2, "missing value for global value RUNTIME", nullptr},
      {"NOPE\t1\n" + ok, -1, "Invalid keyword 'NOPE' in session config string", nullptr},
      {"FIELDS\t{\n\tA\t{\n\t}\n}\n" + ok, 0, "",
       [](const DareSessionConfig& c) {
         // A second FIELDS block replaces the first one: the count is 2, not 3, and A can no
         // longer be found.
         EXPECT_EQ(c.get_num_fields(), 2);
         EXPECT_EQ(c.get_session_field("A"), nullptr);
       }},
      {ok + "COMBINATIONS\t{\n\tdefault\t{\n\t\tMIN_CONF\t123\n\t}\n}\n", 0, "",
       [](const DareSessionConfig& c) {
         // A second block for the same combination is merged into it: the count stays 1, MIN_CONF
         // becomes 123 and the logic read earlier is kept.
         EXPECT_EQ(c.get_num_combinations(), 1);
         EXPECT_EQ(c.get_default_combination()->get_min_conf(), 123);
         EXPECT_STREQ(c.get_logic(), "(NAME&CITY)");
       }},
      {ok + "COMBINATIONS\t{\n\tother\t{}\n}\n", 0, "",
       [](const DareSessionConfig& c) { EXPECT_EQ(c.get_num_combinations(), 1); }},
      {std::string(kDefaultCombination) + fields, 0, "",
       [](const DareSessionConfig& c) {
         // COMBINATIONS comes before FIELDS here, and the combination still gets its two input
         // fields in the order of the session fields, so CITY is at position 1.
         EXPECT_EQ(c.get_default_combination()->fixedConfig.num_fields(), 2);
         EXPECT_STREQ(c.get_default_combination()->fixedConfig.inputFields[1].name, "CITY");
       }},
      {fields + "COMBINATIONS\t{\n\tfree\t{\n\t\tFLEX_CONFIG\t{\n\t\t}\n\t}\n}\n", -1,
       "No logic string in session configuration given", nullptr},
      {fields, -1, "", nullptr},
      {"", -1, "", nullptr},
      {fields_block(128) + "COMBINATIONS\t{\n\tdefault\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(F0&"
                           "F127)\n\t\t}\n\t}\n}\n",
       0, "",
       [](const DareSessionConfig& c) {
         // 128 fields are accepted, with F127 at the last index, 127; the next row, with 129, ends
         // in an exception.
         EXPECT_EQ(c.get_num_fields(), 128);
         EXPECT_EQ(c.get_field_index("F127"), 127);
         EXPECT_EQ(c.get_session_field(127)->fieldConf.reeval_mode,
                   DareSessionFieldConfig::PRIMARY_ONLY);
         // The logic is (F0&F127), so F5 exists as a field but has no logic id, while F127 has
         // one.
         EXPECT_EQ(c.get_session_field(5)->fieldConf.logic_id, -1);
         EXPECT_GE(c.get_session_field(127)->fieldConf.logic_id, 0);
       }},
      {fields_block(129), -2, "Field index out of range", nullptr},
      // A logic leaf must name a session field, in the default combination or a later one.
      {fields + "COMBINATIONS\t{\n\tdefault\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(NAME&GHOST)\n"
                "\t\t}\n\t}\n}\n",
       -1, "Unknown field 'GHOST' in the logic '(NAME&GHOST)'", nullptr},
      {ok + "COMBINATIONS\t{\n\tlater\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t((NAME|CTY))\n"
            "\t\t}\n\t}\n}\n",
       -1, "Unknown field 'CTY'", nullptr},
      // A logic that does not parse is refused with what to write: a template kept without its
      // logic would answer no suggestion at every search.
      {fields + "COMBINATIONS\t{\n\tdefault\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(NAME:CITY)\n"
                "\t\t\tFIELDS\t{\n\t\t\t\tCITY\t{\n\t\t\t\t\tWEIGHT\t7\n\t\t\t\t}\n\t\t\t}\n"
                "\t\t}\n\t}\n}\n",
       -1, "write '((NAME:CITY))'", nullptr},
      {fields + "COMBINATIONS\t{\n\tdefault\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(NAME&\n"
                "\t\t}\n\t}\n}\n",
       -1, "is never closed", nullptr},
  };
  // A new configuration for each row keeps values set by one template from showing up in the check
  // of the next.
  for (const auto& c : cases) {
    DareSessionConfig config(base());
    const Parsed p = parse(&config, c.text);
    EXPECT_EQ(p.rc, c.rc) << c.text << p.messages << p.thrown;
    // Reported and thrown texts are joined, so a row need not say by which way its message
    // arrives.
    const std::string all = p.messages + p.thrown;
    // An empty expected message is found in any text at position 0, so rows that ask for nothing
    // pass here.
    EXPECT_NE(all.find(c.message), std::string::npos) << c.text << all;
    // The check is skipped when the return code differs from the expected one, since its lookups
    // could then return null for a default combination and crash the test.
    if (c.check && p.rc == c.rc) c.check(config);
  }
}

// Follows the copy constructor through its whole life: what is copied, what is reset, what is
// shared by reference count, and that the clone outlives its source. Both objects are on the heap
// so that the source can be deleted first.
TEST(DareSessionConfig, CloneCopiesAndShares) {
  ASSERT_EQ(fixture().rc, 0);
  auto* config = new DareSessionConfig(base());
  ASSERT_EQ(
      parse(config, std::string("RUNTIME\t1234\nRANDOM\tROUND_ROBIN\nSCRIPT\tfn\n") +
                        "FIELDS\t{\n\tNAME\t{\n\t\tBUILD_FIELD\tNAME\n\t}\n\tCITY\t{\n\t}\n}\n" +
                        kDefaultCombination +
                        "COMBINATIONS\t{\n\tsecond\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(NAME)"
                        "\n\t\t}\n\t}\n}\n")
          .rc,
      0);
  // These values are set after parsing, so a clone that merely reread the template would not have
  // them.
  config->set_sample_size(7);
  config->set_assess_id_field("NAME");
  config->set_sort_order("CITY|NAME:QUALITY");  // CITY is a control field: left out
  config->set_template_name("tpl");
  config->auto_session = 1;
  config->set_result_type(4);
  // The source leaves its default combination before it is copied; that gives the later check of
  // the clone's active combination its meaning.
  ASSERT_EQ(config->switch_combination(1, nullptr), 1);
  auto* external = new DareSessionExternal();
  config->set_external_objects(external);
  // Taken while `config` lives, so it already contains that object's reference. The count then
  // goes to base_refs + 1 with the clone, back to base_refs when `config` is deleted, and to
  // base_refs - 1 when the clone goes too.
  const int base_refs = base()->ref_count();
  // One reference belongs to this test from `new`, the other to the configuration. The clone makes
  // it 3, and the two deletions bring it down to 1.
  EXPECT_EQ(external->ref_count(), 2);

  auto* clone = new DareSessionConfig(config, nullptr);
  EXPECT_EQ(base()->ref_count(), base_refs + 1);
  EXPECT_EQ(external->ref_count(), 3);
  EXPECT_EQ(clone->get_run_time(), 1234);
  EXPECT_EQ(clone->get_random_mode(), 1);
  EXPECT_EQ(clone->get_sample_size(), 7);
  EXPECT_EQ(clone->get_result_type(), 4);
  EXPECT_EQ(clone->auto_session, 1);
  EXPECT_STREQ(clone->get_script_function(), "fn");
  // The text is equal but the pointer is not: the clone owns its string, which it needs once the
  // source is deleted.
  EXPECT_NE(clone->get_script_function(), config->get_script_function());
  EXPECT_STREQ(clone->get_assess_id_field(), "NAME");
  // The template name is not carried over, although the source has "tpl".
  EXPECT_EQ(clone->get_template_name(), nullptr);
  // Of the sort order "CITY|NAME:QUALITY" one entry is left, NAME at field index 0 with quality
  // sorting, and the clone takes over that reduced list.
  ASSERT_EQ(clone->get_num_sort_fields(), 1);
  EXPECT_EQ(clone->get_sort_field(0), 0);
  EXPECT_EQ(clone->get_sort_mode(0), DareSessionConfig::SORT_QUALITY);
  ASSERT_EQ(clone->get_num_combinations(), 2);
  // The clone starts on its default combination even though the source was on the second one.
  EXPECT_EQ(clone->get_active_combination(), clone->get_default_combination());
  EXPECT_EQ(clone->get_combination(1)->index, 1);
  EXPECT_STREQ(clone->get_combination(1)->name, "second");
  ASSERT_EQ(clone->get_num_fields(), 2);
  // Session fields are separate objects in the two configurations, so a change to a field of one
  // does not reach the other.
  EXPECT_NE(clone->get_session_field(0), config->get_session_field(0));
  EXPECT_STREQ(clone->get_field_name(1), "CITY");

  delete config;  // the clone keeps working on its own copies
  EXPECT_EQ(base()->ref_count(), base_refs);
  EXPECT_EQ(external->ref_count(), 2);
  EXPECT_STREQ(clone->get_logic(), "(NAME&CITY)");
  // The second combination is still usable after the source is gone, so the clone must hold its
  // own copy of it.
  EXPECT_EQ(clone->switch_combination(1, nullptr), 1);
  EXPECT_STREQ(clone->get_logic(), "(NAME)");
  delete clone;
  EXPECT_EQ(base()->ref_count(), base_refs - 1);
  // Drops the test's own reference, the last one; a result of 0 shows that neither configuration
  // kept one.
  EXPECT_EQ(external->unref(), 0);
}

// Pins what a lookup answers when the field or combination does not exist: null for pointers and
// strings, -1 for indexes and property values. The template has two session fields and one
// combination, so indexes from 2 and from 1 on are out of range.
TEST(DareSessionConfig, LookupsReportAndFail) {
  ASSERT_EQ(fixture().rc, 0);
  DareSessionConfig config(base());
  ASSERT_EQ(parse(&config, kExample).rc, 0);
  // Created after the parse, so it holds nothing but the reports of the lookups below.
  CaptureDefault def;
  EXPECT_EQ(config.get_session_field(2), nullptr);
  EXPECT_EQ(config.get_session_field(-1), nullptr);
  EXPECT_EQ(config.get_session_field(static_cast<const char*>(nullptr)), nullptr);
  EXPECT_EQ(config.get_session_field("name"), nullptr);  // names keep their case
  EXPECT_EQ(config.get_field_index("NOPE"), -1);
  EXPECT_EQ(config.get_field_name(9), nullptr);
  EXPECT_EQ(config.get_related_index("NOPE"), -1);
  EXPECT_EQ(config.get_field_method(5), nullptr);
  EXPECT_EQ(config.get_field_query(5), nullptr);
  // A field that exists but has no query gives an empty string, unlike the null for an unknown
  // index one line above.
  EXPECT_STREQ(config.get_field_query(0), "");
  EXPECT_EQ(config.get_field_mode(5), nullptr);
  EXPECT_EQ(config.get_field_properties(5), -1);
  EXPECT_EQ(config.get_field_properties("NOPE"), -1);
  EXPECT_EQ(config.get_combination(1), nullptr);  // the count itself
  EXPECT_EQ(config.get_combination(-1), nullptr);
  EXPECT_EQ(config.get_combination("nope"), nullptr);
  EXPECT_EQ(config.get_combi_id("nope"), -1);
  EXPECT_EQ(config.get_external_object("x", "y"), nullptr);
  EXPECT_EQ(config.has_deletion(3), 0);
  EXPECT_EQ(config.inhibit_select("NOPE", 1), -1);
  EXPECT_EQ(config.use_display("NOPE", 1), -1);
  // The report quotes the expression that failed. Lookups by name and by index quote different
  // ones, and both must have turned up by now.
  EXPECT_NE(def.all().find("field = get_session_field(field_name)"), std::string::npos)
      << def.all();
  EXPECT_NE(def.all().find("field = get_session_field(field_index)"), std::string::npos)
      << def.all();

  // The template set 5000. Zero and -4 leave that value in force and it is what comes back,
  // whereas 20 is taken. The template line itself is less strict: in the grammar table RUNTIME -3
  // is stored as -3.
  EXPECT_EQ(config.set_run_time(0), 5000);
  EXPECT_EQ(config.set_run_time(-4), 5000);
  EXPECT_EQ(config.set_run_time(20), 20);
  struct Mode {
    const char* word;
    int mode;
  };
  // Words are compared with their case, so "sort" gives 0. Unknown words and null end up at 0, the
  // same mode as KEEP_ORDER, without an error code.
  for (const Mode m : {Mode{"ROUND_ROBIN", 1}, Mode{"SHUFFLE", 2}, Mode{"SORT", 3}, Mode{"sort", 0},
                       Mode{nullptr, 0}, Mode{"KEEP_ORDER", 0}})
    EXPECT_EQ(config.set_random_mode(m.word), m.mode) << (m.word ? m.word : "null");
  // The call returns 1 both when it sets the flag and when it clears it, so the result tells
  // success and not the new state; that has to be read from the properties.
  EXPECT_EQ(config.inhibit_select("NAME", 1), 1);
  EXPECT_EQ(config.get_field_properties("NAME") & DareSessionConfig::NO_SELECT,
            DareSessionConfig::NO_SELECT);
  EXPECT_EQ(config.inhibit_select("NAME", 0), 1);
  EXPECT_EQ(config.get_field_properties("NAME") & DareSessionConfig::NO_SELECT, 0);
}

TEST(DareSessionConfig, SummaryOfModesAndQueries) {
  ASSERT_EQ(fixture().rc, 0);
  DareSessionConfig config(base());
  ASSERT_EQ(parse(&config, kExample).rc, 0);
  AceAttach a;
  // The summary has one part per field, joined by dots. With no query set, both fields show as
  // "-".
  EXPECT_STREQ(config.get_summary(&a), "-.-");
  config.get_session_field(0)->set_query("a", nullptr);
  config.get_session_field(0)->set_mode(DastOptions::EXACT, nullptr);
  config.get_session_field(1)->set_query("b", nullptr);
  config.get_session_field(1)->set_mode(DastOptions::COMPLETE, nullptr);
  // A mark for the mode stands before the query: "!" for EXACT on "a" and ">" for COMPLETE on "b".
  EXPECT_STREQ(config.get_summary(&a), "!a.>b");
  EXPECT_STREQ(config.get_field_mode(1), DastOptions::get_call_string(DastOptions::COMPLETE));
  EXPECT_STREQ(config.get_field_query(0), "a");
  config.get_session_field(1)->set_mode(DastOptions::NOOP, nullptr);  // no mode: a blank
  EXPECT_STREQ(config.get_summary(&a), "!a. b");
}

// Derives the expected flags from the base field's type bits and abilities and compares them with
// what the configuration reports.
TEST(DareSessionConfig, FieldPropertiesFollowTheBaseField) {
  ASSERT_EQ(fixture().rc, 0);
  DareSessionConfig config(base());
  const char* names[] = {"NAME", "CITY", "KEY", "WORD", "TAG"};
  // The fields are added in the order of the base, so that session index i and base index i mean
  // the same field in the loop below.
  for (const char* n : names) ASSERT_GE(config.add_session_field(n, n), 0) << n;
  for (int i = 0; i < 5; ++i) {
    const uint32_t type = static_cast<uint32_t>(base()->get_field_type(i));
    const auto* bf = dynamic_cast<const DastBaseField*>(base()->get_field(i));
    ASSERT_NE(bf, nullptr);
    // The flags are collected bit by bit and then compared for equality, so a surplus flag fails
    // as well as an absent one.
    int expected = 0;
    if (type & MULTI_BASE_IDS) expected |= DareSessionConfig::HAS_ALIAS;
    if (type & NUMERIC) expected |= DareSessionConfig::IS_NUMERIC;
    if (type & INTERVAL) expected |= DareSessionConfig::IS_INTERVAL;
    if (type & SCANNABLE) expected |= DareSessionConfig::HAS_PRIMARY_INDEX;
    if (type & PARTIAL) expected |= DareSessionConfig::HAS_PARTIAL_INDEX;
    if (type & DastFieldFlags::LATE_LINK) expected |= DareSessionConfig::LATE_LINK;
    // Counting and sorting are asked from the base field object itself and not read from a type
    // bit.
    if (bf->can_count()) expected |= DareSessionConfig::IS_COUNTABLE;
    if (bf->can_sort()) expected |= DareSessionConfig::IS_SORTABLE;
    EXPECT_EQ(config.get_field_properties(i), expected) << names[i];
  }
  // The fixture's CITY is an interval field: the flag comes from the type bit.
  EXPECT_TRUE(config.get_field_properties("CITY") & DareSessionConfig::IS_INTERVAL);
  // A control field carries only the display and select bits.
  DareSessionConfig control(base());
  ASSERT_EQ(parse(&control, kExample).rc, 0);
  EXPECT_SETUP(control.inhibit_select("CITY", 1));
  // Compared with the whole value: with selection inhibited, no other flag may be set on a control
  // field.
  EXPECT_EQ(control.get_field_properties("CITY"), DareSessionConfig::NO_SELECT);
}

// A base field that cannot be found makes the call fail with -1 and a report, and the field count
// stays 0, so the next field added gets index 0.
TEST(DareSessionConfig, AddSessionFieldWithUnknownBaseField) {
  ASSERT_EQ(fixture().rc, 0);
  DareSessionConfig config(base());
  CaptureDefault def;
  EXPECT_EQ(config.add_session_field("A", "NO_SUCH_FIELD"), -1);
  EXPECT_NE(def.all().find("bfid = origBase->get_field_index(index_field)"), std::string::npos);
  EXPECT_EQ(config.get_num_fields(), 0);
  EXPECT_EQ(config.add_session_field("B", "CITY"), 0);  // the slot is reused; nothing leaks
  EXPECT_STREQ(config.get_field_name(0), "B");
  EXPECT_EQ(config.get_related_index("B"), dare_field_test::CITY);
}

// Builds a configuration by calls alone, without a template. The fields are added first because
// the default logic is made from them.
TEST(DareSessionConfig, DefaultCombination) {
  ASSERT_EQ(fixture().rc, 0);
  DareSessionConfig config(base());
  ASSERT_EQ(config.add_session_field("N", "NAME"), 0);
  ASSERT_EQ(config.add_session_field("C", "CITY"), 1);
  DastCombination* c = config.create_default_combination(nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(config.get_active_combination(), c);
  EXPECT_STREQ(c->name, "default");
  // The logic joins the session names with "&" in field order, so N and C appear here and not the
  // base names NAME and CITY.
  EXPECT_STREQ(config.get_logic(), "(N&C)");
  EXPECT_EQ(c->fixedConfig.num_fields(), 2);
  EXPECT_GE(config.get_session_field(1)->fieldConf.logic_id, 0);
  EXPECT_EQ(config.get_session_field(0)->fieldConf.logic_id,
            c->fixedConfig.logic.get_logic_id("N"));
}

// Moves between three combinations: 0 is the default, 1 ("heavy") gives NAME a weight of 250, and
// 2 ("free") has no fixed part. The return value is 1 for a switch, 0 when the combination is
// already active and -1 for an unknown index.
TEST(DareSessionConfig, SwitchCombination) {
  ASSERT_EQ(fixture().rc, 0);
  DareSessionConfig config(base());
  const std::string text =
      std::string("FIELDS\t{\n\tNAME\t{\n\t\tBUILD_FIELD\tNAME\n\t}\n\tCITY\t{\n\t}\n}\n") +
      kDefaultCombination +
      "COMBINATIONS\t{\n\theavy\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(NAME&CITY)\n\t\t\tFIELDS\t{"
      "\n"
      "\t\t\t\tNAME\t{\n\t\t\t\t\tWEIGHT\t250\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n"
      "\tfree\t{\n\t\tFLEX_CONFIG\t{\n\t\t}\n\t}\n}\n";
  const Parsed p = parse(&config, text);
  ASSERT_EQ(p.rc, 0) << p.messages;
  DareSessionField* city = config.get_session_field("CITY");
  // The evaluation object of NAME is fetched once and read after every switch, so switching has to
  // change its weight in place and not replace the object.
  DareField* name = config.get_session_field("NAME")->get_dare_field(0);
  DareHistory history;
  // An unknown index while the default is active changes nothing.
  EXPECT_EQ(config.switch_combination(7, &history), -1);
  EXPECT_EQ(config.switch_combination(0, &history), 0);
  // Neither the refused nor the idle switch has left an entry in the history.
  EXPECT_EQ(history.count(), 0);

  city->set_query("x", nullptr);
  EXPECT_EQ(config.switch_combination(1, &history), 1);
  EXPECT_EQ(config.get_active_combination(), config.get_combination(1));
  EXPECT_EQ(name->get_weight(), 250);
  // The undo list may hold entries of other kinds from the same switch, so the walk goes on to the
  // first COMBINATION entry.
  const DareHistory::Elem* switched = history.undo_list();
  while (switched && switched->kind != DareHistory::COMBINATION) switched = switched->next;
  ASSERT_NE(switched, nullptr);
  EXPECT_EQ(switched->old_value.number, 0);
  EXPECT_EQ(switched->new_value.number, 1);
  EXPECT_EQ(city->global_graph, nullptr);  // control fields lose their result

  // The free form has no field weights; the fields keep theirs (a weight stays in 0..255).
  EXPECT_EQ(config.switch_combination(2, nullptr), 1);
  EXPECT_EQ(name->get_weight(), 250);
  // The free form has no fixed configuration block, hence there is no logic string to return.
  EXPECT_EQ(config.get_logic(), nullptr);
  // Out of range from another combination: back to the first.
  EXPECT_EQ(config.switch_combination(3, nullptr), -1);
  EXPECT_EQ(config.get_active_combination(), config.get_default_combination());
  // The default combination names no weight for NAME, so the field goes from 250 back to the
  // standard 100.
  EXPECT_EQ(name->get_weight(), 100);
}

}  // namespace

namespace {

// NAME bound to NAME with CITY and WORD as free-search fields, CITY to CITY, CTRL a control field.
const char* kFreeSearch =
    "FIELDS\t{\n"
    "\tNAME\t{\n\t\tBUILD_FIELD\tNAME\n\t\tPENALTY\t4\n\t\tFS_FIELDS\t{\n\t\t\tCITY\t{"
    "\n\t\t\t\tTHRESHOLD\t150\n"
    "\t\t\t\tSHAPE\tfilter\n\t\t\t}\n\t\t\tWORD\t{\n\t\t\t}\n\t\t}\n\t}\n"
    "\tCITY\t{\n\t\tBUILD_FIELD\tCITY\n\t}\n"
    "\tCTRL\t{\n\t}\n"
    "}\n"
    "COMBINATIONS\t{\n\tdefault\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(NAME&CITY)\n\t\t}\n\t}\n}\n";

// Covers the settings of a field's own evaluation and of its free-search fields, by name and by
// index, together with the answers for unknown fields.
TEST(DareSessionConfig, EvaluationFieldSettings) {
  ASSERT_EQ(fixture().rc, 0);
  DareSessionConfig config(base());
  const Parsed p = parse(&config, kFreeSearch);
  ASSERT_EQ(p.rc, 0) << p.messages;
  CaptureDefault def;
  EXPECT_EQ(config.get_field_penalty("NAME"), 4);
  EXPECT_EQ(config.get_field_penalty("NOPE"), -1);
  // The template gives NAME no shape, so the default IDENTITY is reported. Shape words are
  // accepted in any case and read back in capitals; a refused word leaves the shape as it was.
  EXPECT_STREQ(config.get_field_shape("NAME"), "IDENTITY");
  EXPECT_EQ(config.set_field_shape("NAME", "mandatory"), 0);
  EXPECT_STREQ(config.get_field_shape("NAME"), "MANDATORY");
  EXPECT_EQ(config.set_field_shape("NAME", "ROUND"), -1);
  EXPECT_STREQ(config.get_field_shape("NAME"), "MANDATORY");
  EXPECT_EQ(config.get_field_shape("NOPE"), nullptr);
  EXPECT_EQ(config.set_field_rescale("NAME", 170), 0);
  EXPECT_EQ(config.get_field_rescale("NAME"), 170);
  EXPECT_EQ(config.set_field_rescale("NOPE", 170), -1);
  // The values go to the session fields by position and no length is passed, so the array holds
  // one for each of the three fields: NAME 120, CITY 130, CTRL 140.
  const int rescales[] = {120, 130, 140};
  EXPECT_EQ(config.set_field_rescales(rescales), 0);
  EXPECT_EQ(config.get_field_rescale("CITY"), 130);
  EXPECT_EQ(config.set_field_rescales(nullptr), -1);
  std::string custom;
  // Builds "255;254;...;0;", one value for each of the 256 qualities, so quality k maps to 255 -
  // k. The two values of "1;2" further down are refused.
  for (int k = 0; k < 256; ++k) custom += std::to_string(255 - k) + ";";
  EXPECT_EQ(config.set_field_custom_shape("CITY", custom.c_str()), 0);
  EXPECT_STREQ(config.get_field_shape("CITY"), "CUSTOM");
  EXPECT_EQ(config.set_field_custom_shape("CITY", "1;2"), -1);
  EXPECT_EQ(config.get_field_force_exact("NAME"), 0);
  EXPECT_EQ(config.set_field_force_exact("NAME"), 0);
  EXPECT_EQ(config.get_field_force_exact("NAME"), 1);
  EXPECT_EQ(config.clear_field_force_exact("NAME"), 0);
  EXPECT_EQ(config.get_field_force_exact("NAME"), 0);
  EXPECT_EQ(config.set_field_force_exact("NOPE"), -1);
  EXPECT_EQ(config.get_field_force_exact("NOPE"), -1);

  AceAttach a;
  int* ids = nullptr;
  // The field's own base index comes first, followed by its free-search fields in template order:
  // NAME, CITY, WORD. CITY, at session index 1, has none and so yields just one id.
  ASSERT_EQ(config.get_flexform_fields("NAME", &ids, &a), 3);
  EXPECT_EQ(ids[0], dare_field_test::NAME);
  EXPECT_EQ(ids[1], dare_field_test::CITY);
  EXPECT_EQ(ids[2], dare_field_test::WORD);
  EXPECT_EQ(config.get_flexform_fields(1, &ids, &a), 1);
  EXPECT_EQ(config.get_flexform_fields(9, &ids, &a), -1);
  EXPECT_EQ(config.get_flexform_fields("NOPE", &ids, &a), -1);

  EXPECT_STREQ(config.get_free_search_shape("NAME", "CITY"), "FILTER");
  // The rescale value of a free-search field is what the template calls THRESHOLD, here 150.
  EXPECT_EQ(config.get_free_search_rescale("NAME", "CITY"), 150);
  EXPECT_EQ(config.set_fs_rescale("NAME", "WORD", 99), 0);
  EXPECT_EQ(config.get_free_search_rescale("NAME", "WORD"), 99);
  EXPECT_EQ(config.set_fs_shape("NAME", "WORD", "optional"), 0);
  EXPECT_STREQ(config.get_free_search_shape("NAME", "WORD"), "OPTIONAL");
  // KEY is a field of the base but is not listed under NAME's FS_FIELDS, so the lookup returns
  // null and reports both names.
  EXPECT_EQ(config.get_dare_field("NAME", "KEY"), nullptr);
  EXPECT_NE(def.all().find(
                "Index field 'KEY' cannot be found as free search field on session field 'NAME'"),
            std::string::npos)
      << def.all();
  EXPECT_EQ(config.get_free_search_rescale("NAME", "KEY"), -1);
  EXPECT_EQ(config.set_fs_shape("NOPE", "CITY", "filter"), -1);
}

// A shape whose rescale function cannot be built is reported and leaves the evaluation's shape
// and function as they were: the qualities it rescales stay the same.
TEST(DareSessionConfig, UnbuildableShapesChangeNothing) {
  ASSERT_EQ(fixture().rc, 0);
  DareSessionConfig config(base());
  const Parsed p = parse(&config, kFreeSearch);
  ASSERT_EQ(p.rc, 0) << p.messages;
  // Both evaluations start from shapes other than the default IDENTITY, so a failed call that
  // reset them would be noticed.
  ASSERT_EQ(config.set_field_shape("NAME", "filter"), 0);
  ASSERT_EQ(config.set_fs_shape("NAME", "WORD", "mandatory"), 0);
  // Naming the base field that NAME is bound to gives its own evaluation; naming WORD gives the
  // free-search one. Both pointers are used again after the failed calls.
  DareField* own = config.get_dare_field("NAME", "NAME");
  DareField* fs = config.get_dare_field("NAME", "WORD");
  ASSERT_TRUE(own && fs);
  // Samples the rescale function at every fifth quality, 0, 5, ... 255, which makes 52 values, and
  // joins them into one string that is easy to compare.
  auto qualities = [](const DareField* f) {
    std::string q;
    for (int k = 0; k < 256; k += 5) q += std::to_string(f->get_rescale()->get(k)) + ",";
    return q;
  };
  const std::string before_own = qualities(own), before_fs = qualities(fs);
  struct Case {
    const char* shape;
    const char* line;
  };
  // "ROUND" is no known word and is reported as 'UNKNOWN', not by its own name. "custom" is a
  // known shape, but it needs the value list that `set_field_custom_shape` takes.
  const Case cases[] = {{"ROUND", "Cannot instantiate rescale: Shape 'UNKNOWN' is unknown"},
                        {"custom", "Cannot instantiate custom rescale without rescale values"}};
  for (const Case& c : cases) {
    // A new capture per case, so that the message of the first cannot satisfy the search in the
    // second.
    CaptureDefault def;
    EXPECT_EQ(config.set_field_shape("NAME", c.shape), -1) << c.shape;
    EXPECT_EQ(config.set_fs_shape("NAME", "WORD", c.shape), -1) << c.shape;
    EXPECT_NE(def.all().find(c.line), std::string::npos) << def.all();
    EXPECT_STREQ(config.get_field_shape("NAME"), "FILTER") << c.shape;
    EXPECT_STREQ(config.get_free_search_shape("NAME", "WORD"), "MANDATORY") << c.shape;
    EXPECT_EQ(qualities(own), before_own) << c.shape;
    EXPECT_EQ(qualities(fs), before_fs) << c.shape;
  }
}

TEST(DareSessionConfig, DefaultAbstractionAndProperties) {
  ASSERT_EQ(fixture().rc, 0);
  DareSessionConfig config(base());
  ASSERT_EQ(parse(&config, kFreeSearch).rc, 0);
  // The mask has one bit per base field, placed by the field's base index and not by its position
  // in the session; the constant is 64 bits wide before the shift.
  const uint64_t city = uint64_t{1} << dare_field_test::CITY;
  ASSERT_NE(base()->get_all_abstraction() & city, 0u);  // CITY is the interval field
  struct Case {
    const char* names;
    uint64_t mask;
  };
  // Names are separated by blanks or tabs, and the braces are optional. CITY alone contributes a
  // bit; NAME, the control field CTRL and the unknown NOPE add nothing and cause no error.
  const Case cases[] = {
      {"CITY", city}, {"{CITY NAME}", city}, {" { NAME  CITY } ", city}, {"NAME CTRL", 0},
      {"{}", 0},      {"NOPE", 0},           {"CITY\tNAME", city}};
  for (const auto& c : cases) {
    // Each call replaces the mask. If it added to it, "NAME CTRL" would still show the CITY bit of
    // the rows before it.
    ASSERT_EQ(config.set_def_abstraction(c.names), 0);
    EXPECT_EQ(config.get_def_abstraction(), c.mask) << c.names;
  }
  config.set_def_abstraction("{CITY}");
  EXPECT_TRUE(config.get_field_properties("CITY") & DareSessionConfig::IS_DEFAULT_ABSTRACTION);
  EXPECT_FALSE(config.get_field_properties("NAME") & DareSessionConfig::IS_DEFAULT_ABSTRACTION);
  // The copy takes the mask.
  DareSessionConfig clone(&config, nullptr);
  EXPECT_EQ(clone.get_def_abstraction(), city);
}

TEST(DareSessionConfig, ReorderFields) {
  ASSERT_EQ(fixture().rc, 0);
  DareSessionConfig config(base());
  ASSERT_EQ(parse(&config, kFreeSearch).rc, 0);
  DareSessionField* name = config.get_session_field("NAME");
  const char* order[] = {"CITY", "NEW", "NAME", "MORE"};
  // Works as a new field list and not just a permutation: CITY moves from 1 to 0, NAME from 0 to
  // 2, NEW and MORE are created as fields, and CTRL disappears.
  ASSERT_EQ(config.reorder(4, order), 0);
  ASSERT_EQ(config.get_num_fields(), 4);
  EXPECT_EQ(config.get_session_field(2), name);  // the same object, moved
  EXPECT_EQ(config.get_field_index("NAME"), 2);
  EXPECT_EQ(config.get_field_index("CTRL"), -1);  // not named: dropped
  EXPECT_EQ(config.get_related_index("NEW"), -1);
  EXPECT_EQ(config.get_related_index("CITY"), dare_field_test::CITY);
  const DareFixedConfig& fixed = config.get_default_combination()->fixedConfig;
  // The combination may hold more input fields than the session; the first four must follow the
  // new order.
  ASSERT_GE(fixed.num_fields(), 4);
  for (int i = 0; i < 4; ++i)
    EXPECT_STREQ(fixed.inputFields[static_cast<size_t>(i)].name, order[i]);
  EXPECT_EQ(fixed.inputFields[3].weight, 100);
  // No names at all is a valid request and empties the field list.
  ASSERT_EQ(config.reorder(0, nullptr), 0);
  EXPECT_EQ(config.get_num_fields(), 0);
}

TEST(DareSessionConfig, EmptyResultTakesTheDefaultThresholds) {
  ASSERT_EQ(fixture().rc, 0);
  DareSessionConfig none(base());
  CaptureDefault def;
  // Without a default combination there are no thresholds to take, so no result is created.
  EXPECT_EQ(none.create_empty_result(), nullptr);
  DareSessionConfig config(base());
  // The second COMBINATIONS block is merged into the default combination from the first and adds
  // MIN_CONF 77.
  ASSERT_EQ(parse(&config, std::string(kFreeSearch) +
                               "COMBINATIONS\t{\n\tdefault\t{\n\t\tMIN_CONF\t77\n\t}\n}\n")
                .rc,
            0);
  // The caller owns the returned result, so it goes into a unique_ptr.
  std::unique_ptr<DastResult> result(config.create_empty_result());
  ASSERT_NE(result, nullptr);
  // The control field CTRL is counted along with NAME and CITY.
  EXPECT_EQ(result->get_num_fields(), 3);
  EXPECT_EQ(result->get_min_conf(), 77);
  EXPECT_EQ(result->get_sugg_limit(), config.get_default_combination()->get_num_suggs());
}

}  // namespace

namespace {

// Loads a rule file, checks by reference count that a clone uses the same rule object, and then
// checks that a failed load drops it.
TEST(DareSessionConfig, AssessLogicIsSharedByClones) {
  ASSERT_EQ(fixture().rc, 0);
  TempDir dir;
  const std::string good = dir.file("rules.xml");
  // The stream is a temporary that is closed at the end of this statement, so the file is complete
  // before it is loaded.
  std::ofstream(good, std::ios::binary) << dare_test::current_rules(
      "<filters>\n <filter name=\"named\" class=\"field_value\" "
      "fieldname=\"CITY\">bonn</filter>\n</filters>\n",
      dare_test::rule_element("a", "<input combination=\"default\"/><acceptance/>"));
  DareSessionConfig config(base());
  ASSERT_EQ(parse(&config, kExample).rc, 0);
  CaptureDefault def;
  config.set_assess_id_field("NOPE");  // reported, loading goes on without dedup field
  ASSERT_EQ(config.load_assess_logic(good.c_str(), nullptr), 0) << def.all();
  EXPECT_NE(def.all().find("field = get_session_field(field_name)"), std::string::npos);
  // A borrowed pointer: the count of 1 checked below is the configuration's own reference.
  DareExreConfig* rules = config.get_rule_config();
  ASSERT_NE(rules, nullptr);
  EXPECT_EQ(rules->get_ref_count(), 1);
  {
    // The clone lives in its own block, so its destructor gives the reference back before the
    // count is read again.
    DareSessionConfig clone(&config, nullptr);
    EXPECT_EQ(clone.get_rule_config(), rules);
    EXPECT_EQ(rules->get_ref_count(), 2);
  }
  EXPECT_EQ(rules->get_ref_count(), 1);
  // A file that cannot be read leaves no configuration.
  EXPECT_EQ(config.load_assess_logic(dir.file("missing.xml").c_str(), nullptr), -1);
  EXPECT_EQ(config.get_rule_config(), nullptr);
}

}  // namespace
