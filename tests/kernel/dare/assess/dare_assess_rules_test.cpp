/*
 * Loads small rule files and checks the configuration built from them: filters, links between
 * rules, acceptors, messages and parsed inputs. Most tests put XML together with rule() and
 * current(), pass it to load() and read two things from the result: config, which is null when the
 * file was refused, and messages, the text reported on the way. sample() supplies fixed records on
 * which the loaded filters are run. Rules are looked up by their position in the XML, so the order
 * in which the strings are joined decides the expected indexes, default output names and next-rule
 * links. The version check and the input parser are also called directly, without load().
 */
#include "kernel/dare/assess/dare_assess_rules.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "tests/testing/assess_rules.h"
#include "tests/testing/capture_reporter.h"
#include "tests/testing/dare_results.h"
#include "tests/testing/temp_dir.h"

namespace {

using dare_test::Sugg;

using Loaded = dare_test::LoadedRules;

// The default dedup of -1 means no dedup field: record_min_diff then loads as
// RecordMinDiffAcceptor. With an index such as 2 the same element loads as
// RecordMinDiffWithDedupAcceptor, so pass it only where that difference is tested.
Loaded load(const TempDir& dir, const std::string& text, int dedup = -1) {
  return dare_test::load_rules(dir, text, dedup);
}
// filters carries its own <filters> element, while rules is just rule elements joined one after
// another. An empty string for either part still gives a file that loads, with a warning that none
// are defined.
std::string current(const std::string& filters, const std::string& rules) {
  return dare_test::current_rules(filters, rules);
}
// The name becomes the rule id, and it is also what a <decision> or <otherwise> of another rule
// uses to point here.
std::string rule(const std::string& name, const std::string& body) {
  return dare_test::rule_element(name, body);
}

// A rule with no acceptance element makes the loader refuse the whole file, so rules that test
// something else append this one, which names no class.
const char kAccept[] = "<acceptance/>";

// Every filter class, each named, and one rule per filter so the rules hand them out.
const char kFilters[] =
    "<filters>\n"
    " <filter name=\"good\" class=\"record_min_qual\">200</filter>\n"
    " <filter name=\"city_q\" class=\"field_min_qual\" fieldname=\"city\">180</filter>\n"
    " <filter name=\"berlin\" class=\"field_value\" fieldname=\"city\">Berlin</filter>\n"
    " <filter name=\"no_dup\" class=\"exclude_relation\">dup</filter>\n"
    " <filter name=\"alias\" class=\"include_relation\">alias</filter>\n"
    " <filter name=\"exact_info\" class=\"is_relation\">exact alias</filter>\n"
    " <filter name=\"all\"/>\n"
    " <filter name=\"combo\" class=\"and\">\n"
    "  <filter name=\"two_cities\" class=\"or\">\n"
    "   <filter class=\"field_value\" fieldname=\"city\">Berlin</filter>\n"
    "   <filter class=\"field_value\" fieldname=\"city\">Bonn</filter>\n"
    "  </filter>\n"
    "  <filter class=\"record_min_qual\">100</filter>\n"
    " </filter>\n"
    " <filter name=\"none\" class=\"or\"/>\n"
    "</filters>\n";

// Five records chosen around the limits in kFilters. Field 0 is the city, and the list index is
// one less than the record id. Changing a value here changes the expected ids in the filter table.
std::unique_ptr<DastResult> sample() {
  // id, quality, city, street; field qualities and infos are set below.
  auto r = dare_test::make_result(2, {{1, 230, {"Berlin", "Main"}},
                                      {2, 190, {"Bonn", "Main"}},
                                      {3, 120, {"Berlin", "Side"}},
                                      {4, 90, {"Bremen", "Side"}},
                                      {5, 250, {"Bonn", "Hill"}}});
  // Record 3 gets exactly 180, the limit of city_q, and is expected to pass, so the limit is
  // inclusive. Record 4 passes city_q with 255 although its record quality is only 90, which shows
  // that the two qualities are kept apart.
  const int city_q[] = {200, 170, 180, 255, 100};
  // Record 4 holds the whole text that is_relation asks for. Record 5 holds both alias and dup, so
  // the include filter takes it and the exclude filter drops it.
  const char* infos[] = {"", "dup", "alias", "exact alias", "alias dup"};
  // The bound must match both arrays and the number of records above.
  for (int i = 0; i < 5; ++i) {
    r->get_sugg(i)->set_field_quality(0, city_q[i]);
    r->get_sugg(i)->set_record_info(infos[i]);
  }
  return r;
}

TEST(DareExreConfig, ReadsEveryFilterClass) {
  TempDir dir;
  struct Case {
    const char* filter;
    std::vector<int> passing;  // sample ids
  };
  // For combo, records 1, 2, 3 and 5 are in Berlin or Bonn and have a quality of at least 100
  // (230, 190, 120, 250); record 4 fails both parts. A filter without a class passes everything,
  // while an or without members passes nothing. two_cities is declared inside combo, yet a rule
  // can still ask for it by name.
  const Case cases[] = {{"good", {1, 5}},
                        {"city_q", {1, 3, 4}},
                        {"berlin", {1, 3}},
                        {"no_dup", {1, 3, 4}},
                        {"alias", {3, 4, 5}},
                        {"exact_info", {4}},
                        {"all", {1, 2, 3, 4, 5}},
                        {"combo", {1, 2, 3, 5}},
                        {"two_cities", {1, 2, 3, 5}},
                        {"none", {}}};
  // One rule per case, appended in table order, so that rule i carries the filter of cases[i] in
  // the loop below.
  std::string rules;
  for (const Case& c : cases)
    rules += rule(c.filter,
                  std::string("<input>addr()</input><filter>") + c.filter + "</filter>" + kAccept);
  Loaded l = load(dir, current(kFilters, rules));
  ASSERT_TRUE(l.config) << l.messages;
  // An unknown filter name only warns and then passes every record. Without this check, a name
  // that was not found would go unnoticed in the case all, which expects every record anyway.
  EXPECT_EQ(l.messages.find("Unknown"), std::string::npos) << l.messages;
  auto r = sample();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const DareExreFilter* f = l.config->get_rule(static_cast<int>(i))->get_filter();
    // Stops the test before check() is called through a null pointer; rules can have no filter
    // object, as the older format shows.
    ASSERT_NE(f, nullptr);
    std::vector<int> passing;
    for (int s = 0; s < r->get_num_suggs(); ++s)
      if (f->check(r->get_sugg(s)))
        passing.push_back(static_cast<int>(r->get_sugg(s)->get_record_id()));
    // The ids are compared as an ordered list, so the expected ids must follow the order of the
    // records in sample().
    EXPECT_EQ(passing, cases[i].passing) << cases[i].filter;
  }
}

TEST(DareExreConfig, ReadsRulesWithTargetsAndAcceptors) {
  TempDir dir;
  std::string rules =
      rule("first",
           "<input>addr()</input><output>hits</output><filter>combo</filter>"
           "<relation>addr</relation><penalty>5</penalty>"
           "<acceptance class=\"and\"><acceptance class=\"min_num_records\">1</acceptance>"
           "<acceptance class=\"or\"><acceptance class=\"record_min_qual\">250</acceptance>"
           "<acceptance class=\"record_min_diff\">20</acceptance></acceptance></acceptance>"
           "<decision>EXACT</decision><otherwise>third</otherwise>") +
      rule("second",
           "<input>name(hits)</input><acceptance class=\"has_num_records\">1</acceptance>"
           "<decision>match</decision>") +
      rule("third",
           "<input>hits</input><acceptance class=\"and\">"
           "<acceptance class=\"max_num_records\">3</acceptance>"
           "<acceptance class=\"exclude_relation\">dup</acceptance>"
           "<acceptance class=\"include_relation\">alias</acceptance></acceptance>"
           "<otherwise>CONFIRM</otherwise>");
  // The dedup field 2 is given to the loader and does not appear in the XML; it shows up again in
  // the description of the record_min_diff acceptor.
  Loaded l = load(dir, current(kFilters, rules), /*dedup=*/2);
  ASSERT_TRUE(l.config) << l.messages;
  ASSERT_EQ(l.config->get_num_rules(), 3);
  const DareExreRule* first = l.config->get_start_rule();
  const DareExreRule* second = l.config->get_rule(1);
  const DareExreRule* third = l.config->get_rule(2);
  EXPECT_STREQ(first->get_rule_id(), "first");
  EXPECT_STREQ(first->get_relation(), "addr");
  EXPECT_EQ(first->get_input().kind, DareExreInput::SEARCH);
  EXPECT_EQ(first->get_output().name, "hits");
  EXPECT_EQ(first->get_penalty(), 5);
  // A decision is either a final category with a null rule, as here, or kDareExreContinue with a
  // pointer to the rule to go to, as in the otherwise two lines down.
  EXPECT_EQ(first->get_decision().category, DastResult::EXACT);
  EXPECT_EQ(first->get_decision().rule, nullptr);
  EXPECT_EQ(first->get_otherwise().category, kDareExreContinue);
  // third is named explicitly and skips second, so this cannot pass by merely falling through to
  // the next rule.
  EXPECT_EQ(first->get_otherwise().rule, third);
  EXPECT_EQ(first->get_acceptor()->describe(), "AndAcceptor: 2 subacceptors");
  // describe() on a compound gives only the number of its members, so the cast is needed to reach
  // the members and check their order and values.
  auto* all = dynamic_cast<const DareExreCompoundAcceptor*>(first->get_acceptor());
  ASSERT_TRUE(all);
  EXPECT_EQ(all->member(0)->describe(), "MinNumRecordsAcceptor: 1 Records min");
  auto* any = dynamic_cast<const DareExreCompoundAcceptor*>(all->member(1));
  ASSERT_TRUE(any);
  EXPECT_EQ(any->describe(), "OrAcceptor: 2 subacceptors");
  EXPECT_EQ(any->member(0)->describe(), "RecordMinQualAcceptor: 250 ");
  EXPECT_EQ(any->member(1)->describe(), "RecordMinDiffWithDedupAcceptor: 20 with dedup field 2 ");

  // An argument between the parentheses makes the input a REEVAL of an earlier result, here hits
  // from the first rule; addr() with nothing between them is a SEARCH.
  EXPECT_EQ(second->get_input().kind, DareExreInput::REEVAL);
  // No output is given, so the name comes from the position: this is rule 1, hence result_1.
  EXPECT_EQ(second->get_output().name, "result_1");
  EXPECT_EQ(second->get_decision().category, DastResult::MATCH);
  // An empty otherwise with a next rule goes on to it.
  EXPECT_EQ(second->get_otherwise().rule, third);
  EXPECT_EQ(second->get_acceptor()->describe(), "HasNumRecordsAcceptor: 1 Records exact");

  // An empty target means the next rule, and the last rule has none, so the result is NONE with a
  // null rule.
  EXPECT_EQ(third->get_decision().category, DastResult::NONE);  // last, empty decision
  EXPECT_EQ(third->get_decision().rule, nullptr);
  EXPECT_EQ(third->get_otherwise().category, DastResult::CONFIRM);
  auto* three = dynamic_cast<const DareExreCompoundAcceptor*>(third->get_acceptor());
  ASSERT_TRUE(three);
  EXPECT_EQ(three->member(0)->describe(), "MaxNumRecordsAcceptor: 3 Records max");
  EXPECT_EQ(three->member(1)->describe(), "ExreExcludeRelationAcceptor: Relation=dup");
  EXPECT_EQ(three->member(2)->describe(), "ExreIncludeRelationAcceptor: Relation=alias");
}

// Files read with warnings, or refused, and what they give.
TEST(DareExreConfig, ParsingTable) {
  // One file and what loading it must give. check stays empty for refused files, since there is no
  // configuration to look at.
  struct Case {
    const char* label;
    std::string text;
    bool loads;
    // Each text must occur somewhere in the output. Further messages do not fail the case, so an
    // empty list does not claim that loading was silent.
    std::vector<std::string> messages;
    std::function<void(const DareExreConfig&)> check;
  };
  // A minimal valid rule named a, shared by many cases. Its position, and so its index and default
  // output, depends on where a case joins it in.
  const std::string r0 = rule("a", std::string("<input>addr()</input>") + kAccept);
  // The same message about missing rules goes with two outcomes: a file in the current format
  // loads with a null start rule, while one with another root or version is refused.
  const Case cases[] = {
      {"another version is read as the older format",
       "<RuleConfiguration plversion=\"91.0\"><rules>" + r0 + "</rules></RuleConfiguration>",
       false,
       {"plversion attribute: 91.0 (not compatible)", "No rules defined in file"}},
      {"no version attribute",
       "<RuleConfiguration><rules>" + r0 + "</rules></RuleConfiguration>",
       false,
       {"plversion attribute:  (not compatible)", "No rules defined in file"}},
      {"not XML", "this is not <xml", false, {"ERROR: Unable to parse XML file"}},
      {"empty file", "", false, {"ERROR: Unable to parse XML file"}},
      {"another root", "<settings><rule/></settings>", false, {"No rules defined in file"}},
      {"no filters warns, rules still read",
       current("", r0),
       true,
       {"No filters defined in file"},
       [](const DareExreConfig& c) { EXPECT_EQ(c.get_num_rules(), 1); }},
      {"no rules warns, empty configuration",
       current(kFilters, ""),
       true,
       {"No rules defined in file"},
       [](const DareExreConfig& c) { EXPECT_EQ(c.get_start_rule(), nullptr); }},
      {"output defaults to result_<position>",
       current("", r0 + rule("b", std::string("<input>a</input>") + kAccept)),
       true,
       {},
       [](const DareExreConfig& c) {
         EXPECT_EQ(c.get_rule(0)->get_output().name, "result_0");
         EXPECT_EQ(c.get_rule(1)->get_output().name, "result_1");
       }},
      {"a decision naming an earlier rule is a category",
       current("", r0 + rule("b", std::string("<input>addr()</input><decision>a</decision>"
                                              "<otherwise>match</otherwise>") +
                                      kAccept)),
       true,
       {},
       [](const DareExreConfig& c) {
         // Rule a stands before b, so the name does not count as a target and, not being a
         // category either, gives NONE. Only later rules can be reached, so a chain of rules
         // cannot loop back.
         EXPECT_EQ(c.get_rule(1)->get_decision().category, DastResult::NONE);
         EXPECT_EQ(c.get_rule(1)->get_decision().rule, nullptr);
         EXPECT_EQ(c.get_rule(1)->get_otherwise().category, DastResult::MATCH);
       }},
      {"a decision naming a later rule goes there",
       current("", rule("x", std::string("<input>addr()</input><decision>c</decision>") + kAccept) +
                       r0 + rule("c", std::string("<input>addr()</input>") + kAccept)),
       true,
       {},
       [](const DareExreConfig& c) {
         // The rules stand in the order x, a, c. The decision of x jumps to index 2, and its
         // missing otherwise goes to index 1, the rule right after it.
         EXPECT_EQ(c.get_rule(0)->get_decision().rule, c.get_rule(2));
         EXPECT_EQ(c.get_rule(0)->get_decision().category, kDareExreContinue);
         EXPECT_EQ(c.get_rule(0)->get_otherwise().rule, c.get_rule(1));
       }},
      {"unknown filter name warns and passes everything",
       current(kFilters,
               rule("a", std::string("<input>addr()</input><filter>nope</filter>") + kAccept)),
       true,
       {"Unknown filter name. Rule number: 0; rule name: a; filter name: nope"},
       [](const DareExreConfig& c) {
         // The filter must exist and pass all five records: a misspelled name widens the rule
         // instead of blocking it.
         auto r = sample();
         for (int i = 0; i < r->get_num_suggs(); ++i)
           EXPECT_TRUE(c.get_rule(0)->get_filter()->check(r->get_sugg(i)));
       }},
      {"unknown filter class refuses the file",
       current("<filters><filter name=\"f\" class=\"fuzzy\">1</filter></filters>", r0),
       false,
       {"Unknown filter class. Filter number: 0; filter name: f; filter class: fuzzy",
        "ERROR: Filter number 0 (f) has an unknown class"}},
      {"unknown member class refuses the file",
       current("<filters><filter name=\"g\" class=\"or\"><filter name=\"m\" "
               "class=\"x\"/></filter></filters>",
               r0),
       false,
       {"Unknown filter class. Filter number: 0; filter name: m; filter class: x"}},
      {"unknown acceptance class refuses the file",
       current("", rule("a", "<input>addr()</input><acceptance class=\"most\">1</acceptance>")),
       false,
       {"Unknown acceptance class. Rule number: 0; acceptance class: most",
        "ERROR: Rule number 0 (a) has an unknown acceptance class"}},
      {"unknown acceptance member refuses the file",
       current("", rule("a",
                        "<input>addr()</input><acceptance class=\"and\"><acceptance "
                        "class=\"q\"/></acceptance>")),
       false,
       {"Unknown acceptance class. Rule number: 0; acceptance class: q"}},
      {"missing acceptance refuses the file",
       current("", rule("a", "<input>addr()</input>")),
       false,
       {"ERROR: Rule number 0 (a) has no acceptance"}},
      {"input nested too deeply refuses the file",
       current("", rule("a", "<input>" + std::string(100, 'f') + std::string(200, '(') + ")" +
                                 "</input>" + kAccept)),
       false,
       {"ERROR: Rule number 0 (a) has an input nested too deeply"}},
  };
  for (const Case& c : cases) {
    // Declared inside the loop, so that each case has its own directory object and shares no rule
    // file with another.
    TempDir dir;
    Loaded l = load(dir, c.text);
    EXPECT_EQ(l.config != nullptr, c.loads) << c.label << "\n" << l.messages;
    for (const std::string& m : c.messages)
      EXPECT_NE(l.messages.find(m), std::string::npos) << c.label << ": wanted " << m << "\n"
                                                       << l.messages;
    // Both conditions are needed: a refused file has no configuration to pass on, and calling an
    // empty std::function throws.
    if (l.config && c.check) c.check(*l.config);
  }
}

// The older format has a combination instead of an input and thresholds instead of acceptance
// elements. The loader turns both into the same rule objects as the current format, which is what
// the checks below go through.
TEST(DareExreConfig, ReadsTheOlderFormat) {
  TempDir dir;
  const char text[] =
      "<rules>\n"
      " <rule><combination>addr</combination><decision>exact</decision><relation>full</relation>\n"
      "  <abs-threshold>220</abs-threshold><diff-threshold>15.9</diff-threshold>\n"
      "  <field-condition><name>city</name><abs-threshold>200</abs-threshold>"
      "<pot-threshold>10</pot-threshold><default>1</default></field-condition>\n"
      "  <field-condition><name>planet</name><abs-threshold>5</abs-threshold></field-condition>\n"
      " </rule>\n"
      " <rule><combination>moon</combination><decision>Confirm</decision></rule>\n"
      "</rules>\n";
  Loaded l = load(dir, text);
  ASSERT_TRUE(l.config) << l.messages;
  // An unknown field only warns, and the file still loads. Its condition keeps a place in the
  // acceptor list, with field index -1.
  EXPECT_NE(
      l.messages.find("Unknown session field 'planet', condition on this field will be ignored"),
      std::string::npos)
      << l.messages;
  // Rule numbers in messages count from 0, so #1 is the second rule, which gets default() in place
  // of moon.
  EXPECT_NE(
      l.messages.find(
          "Rule #1 refers to an unknown combination 'moon', falling back to default combination"),
      std::string::npos)
      << l.messages;
  ASSERT_EQ(l.config->get_num_rules(), 2);
  const DareExreRule* r0 = l.config->get_rule(0);
  const DareExreRule* r1 = l.config->get_rule(1);
  EXPECT_STREQ(r0->get_rule_id(), "R0");
  EXPECT_STREQ(r1->get_rule_id(), "R1");
  EXPECT_STREQ(r0->get_relation(), "full");
  EXPECT_EQ(r0->get_input().text, "addr()");
  // The output takes the text of the input here, not result_<position> as in the current format.
  EXPECT_EQ(r0->get_output().name, "addr()");
  EXPECT_EQ(r1->get_input().text, "default()");
  EXPECT_EQ(r1->get_input().function, "default");
  EXPECT_EQ(r0->get_filter(), nullptr);
  EXPECT_EQ(r0->get_penalty(), 0);
  // The file says exact in lower case and Confirm with a capital, so category names are matched
  // without regard to case.
  EXPECT_EQ(r0->get_decision().category, DastResult::EXACT);
  EXPECT_EQ(r0->get_otherwise().category, kDareExreContinue);
  EXPECT_EQ(r0->get_otherwise().rule, r1);
  EXPECT_EQ(r1->get_decision().category, DastResult::CONFIRM);
  EXPECT_EQ(r1->get_otherwise().category, DastResult::NONE);
  EXPECT_EQ(r1->get_otherwise().rule, nullptr);
  auto* a0 = dynamic_cast<const DareExreCompoundAcceptor*>(r0->get_acceptor());
  ASSERT_TRUE(a0);
  // Two record acceptors come first, quality and then difference, followed by one for each field
  // condition, here city and planet.
  ASSERT_EQ(a0->size(), 4);
  EXPECT_EQ(a0->member(0)->describe(), "RecordMinQualAcceptor: 220 ");
  // The threshold 15.9 becomes 15: the fraction is cut off, not rounded.
  EXPECT_EQ(a0->member(1)->describe(), "RecordMinDiffAcceptor: 15 ");
  // city is field 0; its abs-threshold of 200 becomes Min and its pot-threshold of 10 becomes
  // Diff.
  EXPECT_EQ(a0->member(2)->describe(), "CompatFieldAcceptor 0 (mandatory): Min:200(Diff:10) ");
  EXPECT_EQ(a0->member(3)->describe(), "CompatFieldAcceptor -1 (optional): Min:5(Diff:0) ");
  // Missing thresholds count 0.
  auto* a1 = dynamic_cast<const DareExreCompoundAcceptor*>(r1->get_acceptor());
  ASSERT_TRUE(a1);
  ASSERT_EQ(a1->size(), 2);
  EXPECT_EQ(a1->member(0)->describe(), "RecordMinQualAcceptor: 0 ");
  EXPECT_EQ(a1->member(1)->describe(), "RecordMinDiffAcceptor: 0 ");

  // The same text loaded again with dedup field 1: the option reaches the older format too and
  // changes the kind of the difference acceptor, while its threshold stays 15.
  Loaded dedup = load(dir, text, 1);
  ASSERT_TRUE(dedup.config);
  auto* d0 =
      dynamic_cast<const DareExreCompoundAcceptor*>(dedup.config->get_start_rule()->get_acceptor());
  EXPECT_EQ(d0->member(1)->describe(), "RecordMinDiffWithDedupAcceptor: 15 with dedup field 1 ");
}

TEST(DareExreConfig, VersionLineOnlyWithAReporter) {
  TempDir dir;
  std::string path = dir.file("v.xml");
  // The stream is a temporary that ends with this statement, so the text is flushed and the file
  // closed before check_version opens it.
  std::ofstream(path) << current("", "");
  // Catches what goes to the default reporter, so the empty checks prove that a null reporter
  // means silence and not a switch to the default one.
  CaptureDefault fallback;
  EXPECT_TRUE(DareExreConfig::check_version(path.c_str(), nullptr));
  EXPECT_EQ(fallback.all(), "");
  CaptureReporter reporter;
  EXPECT_TRUE(DareExreConfig::check_version(path.c_str(), &reporter));
  EXPECT_EQ(reporter.all(), "plversion attribute: 90.0 (compatible)\n");
  // A file that is missing gives false, again without a message.
  EXPECT_FALSE(DareExreConfig::check_version(dir.file("missing.xml").c_str(), nullptr));
  EXPECT_EQ(fallback.all(), "");
}

// External entities stay unexpanded: no file is read and no connection made.
TEST(DareExreConfig, ExternalEntitiesAreNotExpanded) {
  TempDir dir;
  std::string secret = dir.file("secret.txt");
  std::ofstream(secret) << "SECRET-TEXT";
  // The entities must be declared in a DOCTYPE between the XML declaration and the root element.
  // current() begins with its own declaration, which XML allows only at the very start, so substr
  // cuts off those 22 characters. leak and net are general entities, used only where the rule and
  // filter refer to them; remote is a parameter entity, referred to inside the DTD itself, so a
  // loading parser would fetch it while still reading the DTD.
  std::string text =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE RuleConfiguration [\n"
      " <!ENTITY leak SYSTEM \"file://" +
      secret +
      "\">\n"
      " <!ENTITY net SYSTEM \"http://127.0.0.1:9/x\">\n"
      " <!ENTITY % remote SYSTEM \"http://127.0.0.1:9/dtd\"> %remote;\n"
      "]>\n" +
      current("<filters><filter name=\"f\" class=\"is_relation\">&leak;</filter></filters>",
              rule("a", "<input>addr()</input><relation>&leak;&net;</relation><filter>f</filter>" +
                            std::string(kAccept)))
          .substr(std::string("<?xml version=\"1.0\"?>\n").size());
  Loaded l = load(dir, text);
  // The file must still load: leaving the entities unexpanded is not an error.
  ASSERT_TRUE(l.config) << l.messages;
  EXPECT_EQ(std::string(l.config->get_start_rule()->get_relation()).find("SECRET"),
            std::string::npos);
  auto r = dare_test::make_result(1, {{1, 200, {"x"}}});
  // The record info equals the content of the file behind leak. Had the entity been expanded, the
  // is_relation filter would hold the same text and check() would return true, so the false below
  // shows that it was not.
  r->get_sugg(0)->set_record_info("SECRET-TEXT");
  EXPECT_FALSE(l.config->get_start_rule()->get_filter()->check(r->get_sugg(0)));
}

TEST(DareExreInput, ParsesKindsAndNesting) {
  struct Case {
    const char* text;
    int kind;
    const char* function;
    // The value -1 lies outside the kinds 0 to 3, so a missing argument cannot be confused with an
    // empty one, which would be kind 0.
    int arg_kind;  // -1 no argument
  };
  // The form decides the kind: empty text is 0, a bare name 1, a call with an argument 2 and a
  // call with empty parentheses 3. In f(g()) the outer call is 2 because it has an argument, and
  // that argument is 3.
  const Case cases[] = {{"comb()", 3, "comb", -1},
                        {"comb(result_0)", 2, "comb", 1},
                        {"comb(other(x))", 2, "comb", 2},
                        {"", 0, "", -1},
                        {"plain", 1, "", -1},
                        {"f(g())", 2, "f", 3}};
  for (const Case& c : cases) {
    auto in = DareExreInput::parse(c.text);
    ASSERT_TRUE(in) << c.text;
    EXPECT_EQ(in->kind, c.kind) << c.text;
    EXPECT_EQ(in->text, c.text);
    EXPECT_EQ(in->function, c.function) << c.text;
    EXPECT_EQ(in->argument ? in->argument->kind : -1, c.arg_kind) << c.text;
  }
  // Each level keeps its own part of the text: other(x) for the first argument, then x for the
  // argument inside it.
  auto nested = DareExreInput::parse("comb(other(x))");
  EXPECT_EQ(nested->argument->text, "other(x)");
  EXPECT_EQ(nested->argument->function, "other");
  EXPECT_EQ(nested->argument->argument->text, "x");
  // A null pointer is read like empty text and still gives an object, unlike input nested too
  // deeply, which gives null.
  EXPECT_EQ(DareExreInput::parse(nullptr)->kind, 0);
  // The 200 levels are closed properly, so depth alone is the reason for the null result.
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "f(";
  deep += "x";
  deep += std::string(200, ')');
  EXPECT_EQ(DareExreInput::parse(deep.c_str()), nullptr);
}

}  // namespace
