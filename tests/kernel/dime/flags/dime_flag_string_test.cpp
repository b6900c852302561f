/*
 * Feeds generated, mutated and hand-picked flag strings to the build and recall parsers and checks
 * return codes, messages and parsed flags. The build parser leaves a FlagRef chain, which the test
 * takes and frees with delete_chain; the recall parser leaves a result object of labels and
 * values. For random strings the expected outcome comes from flag_ref::parse, run with the same
 * Config, while the later tests spell out their expectations. The numeric tests depend on a shared
 * array of highest bits that the build parser raises while it reads, so the order of the strings
 * given to one parser matters there.
 */
#include "kernel/dime/flags/dime_flag_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_bulk.h"
#include "kernel/dime/flags/dime_flag_model.h"
#include "kernel/tera/store/tera_index.h"
#include "kernel/tera/text/tera_map.h"
#include "testing/capture_reporter.h"
#include "testing/flag_string_reference.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"

namespace {

using flag_ref::Config;
using flag_ref::Flag;
using flag_ref::Message;

// A build parser over a model of its own, configured like `config`.
struct BuildRun {
  // The config must outlive the run, because positions and domains keep pointers into its strings.
  // The bits are copied instead, since the parser raises them and the config has to stay as the
  // reference needs it.
  explicit BuildRun(const Config& config)
      : stats(TeraMap::get_ident_map()), bits(config.highest_bits) {
    for (const auto& p : config.position_labels) positions.push_back(p.c_str());
    std::vector<const char*> names;
    for (const auto& n : config.numeric_labels) names.push_back(n.c_str());
    if (!names.empty())
      EXPECT_SETUP(
          numeric.make(static_cast<int>(names.size()), names.data(), 0, 0, AceReporter::null()));
    for (const auto& [label, domain] : config.domains)
      domains.insert(label.c_str())->value = domain.c_str();
    // Tables without entries go in as null pointers with a count of 0, so an unconfigured feature
    // is absent and not merely empty.
    parser = std::make_unique<FlagsDecomposeBuild>(
        &stats, positions.empty() ? 0 : 1, static_cast<int>(positions.size()),
        positions.empty() ? nullptr : positions.data(), config.domains.empty() ? nullptr : &domains,
        names.empty() ? nullptr : &numeric, bits.empty() ? nullptr : bits.data());
  }
  FlagStats stats;
  // Written by the parser through the pointer it was given; check_against_reference compares it
  // with the reference's bits after the parse.
  std::vector<int32_t> bits;
  std::vector<const char*> positions;
  TeraIndex numeric;
  StrAvlTree<const char*> domains;
  // Declared last so that it is destroyed first, while the statistics and tables it points to
  // still exist.
  std::unique_ptr<FlagsDecomposeBuild> parser;
};

// The flags of a chain in the reference's terms (an implicit label is named by its value).
std::vector<Flag> chain_flags(const FlagRef* chain) {
  std::vector<Flag> out;
  for (const FlagRef* r = chain; r; r = r->get_next())
    out.push_back({r->get_domain()->get_name(), r->get_label()->get_name(),
                   r->get_value()->get_name(), r->negated != 0});
  return out;
}

// Works on its own copy and fills in the label that chain_flags would read: for "x:red" an empty
// label becomes "red", giving (x|red|red).
std::vector<Flag> expected_flags(std::vector<Flag> flags) {
  for (auto& f : flags)
    if (f.label.empty()) f.label = f.value;
  return flags;
}

std::vector<Message> messages_of(const CaptureReporter& rep) {
  std::vector<Message> out;
  // A captured line counts as a warning when it carries an event; plain message lines have an
  // empty one.
  for (const auto& l : rep.lines) out.push_back({l.text, !l.event.empty()});
  return out;
}

// Flattening to one string lets a failed EXPECT_EQ print both lists readably, with "W:" keeping a
// warning distinct from a plain line of the same text.
std::string show(const std::vector<Message>& ms) {
  std::string s;
  for (const auto& m : ms) s += (m.warning ? "W:" : "") + m.text;
  return s;
}

std::string show(const std::vector<Flag>& fs) {
  std::string s;
  for (const auto& f : fs)
    s += "(" + f.domain + "|" + f.label + "|" + f.value + (f.negated ? "|~" : "") + ")";
  return s;
}

// Descending (domain, label, value), so the values of a label are adjacent.
bool chain_is_ordered(const FlagRef* chain) {
  // Looks at adjacent pairs, which is enough for the whole chain. An empty or one-element chain
  // passes, and so do equal neighbours. For "a=1&b=2" the pair is (|b|2), (|a|1), and b is not
  // below a.
  for (const FlagRef* r = chain; r && r->get_next(); r = r->get_next()) {
    const FlagRef* n = r->get_next();
    auto key = [](const FlagRef* x) {
      return std::make_tuple(std::string(x->get_domain()->get_name()),
                             std::string(x->get_label()->get_name()),
                             std::string(x->get_value()->get_name()));
    };
    if (key(r) < key(n)) return false;
  }
  return true;
}

// Both parsers against the reference on one string: results, stored flags, messages.
void check_against_reference(const std::string& text, const Config& build_config,
                             const Config& recall_config) {
  QuietReporter quiet;  // error lines
  {
    BuildRun run(build_config);
    CaptureReporter rep;
    int rc = run.parser->decompose_string(text.c_str(), &rep);
    flag_ref::Result want = flag_ref::parse(text, build_config);
    // Only the sign has to agree at first; the exact value is compared once the string is
    // accepted. On a mismatch the reference's messages are printed, since they tell why it decided
    // as it did.
    ASSERT_EQ(rc < 0, want.rc < 0) << "build: " << text << "\n" << show(want.messages);
    if (rc >= 0) {
      EXPECT_EQ(rc, want.rc) << text;
      // An accepted string has one group more than it has unescaped '&'. For a=1\&2 that is 1 + 1
      // - 1 = 1 group.
      EXPECT_EQ(
          run.parser->get_group_count(),
          static_cast<int>(std::count(text.begin(), text.end(), '&')) + 1 -
              [&] {
                int escaped = 0;
                for (size_t i = 0; i + 1 < text.size(); ++i)
                  if (text[i] == '\\') {
                    if (text[i + 1] == '&') ++escaped;
                    // Steps over the escaped character, so in \\& the second backslash does not
                    // escape the '&', which still counts as a separator.
                    ++i;
                  }
                return escaped;
              }())
          << text;
    }
    EXPECT_EQ(show(messages_of(rep)), show(want.messages)) << "build: " << text;
    // Taken after a refusal too: the flags read up to that point are compared as well, and the
    // chain is then ours to free.
    FlagRef* chain = run.parser->take_chain();
    std::vector<Flag> got = chain_flags(chain);
    std::vector<Flag> expected = expected_flags(want.flags);
    EXPECT_TRUE(chain_is_ordered(chain)) << text;
    // Sorting makes the comparison independent of the order in which the reference lists its
    // flags, so the chain's own order has to be checked before this.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(show(got), show(expected)) << "build: " << text;
    // Holds for refused strings as well: a bit raised before the error must match what the
    // reference reports.
    EXPECT_EQ(run.bits, want.highest_bits) << text;
    FlagRef::delete_chain(chain);
  }
  {
    flag_ref::TableLookup lookup(recall_config);
    FlagsDecomposeRecall parser(&lookup, recall_config.skip_empty, recall_config.report_invalid);
    CaptureReporter rep;
    int rc = parser.decompose_string(text.c_str(), &rep);
    flag_ref::Result want = flag_ref::parse(text, recall_config);
    ASSERT_EQ(rc < 0, want.rc < 0) << "recall: " << text << "\n" << show(want.messages);
    if (rc >= 0) EXPECT_EQ(rc, want.rc) << text;
    EXPECT_EQ(show(messages_of(rep)), show(want.messages)) << "recall: " << text;
    // Even a refused string has to leave a result object, whose labels and invalid count are
    // compared with the reference.
    auto result = parser.take_result();
    ASSERT_TRUE(result);
    EXPECT_EQ(flag_ref::describe(flag_ref::labels_of(*result)), flag_ref::describe(want.labels))
        << "recall: " << text;
    EXPECT_EQ(result->invalid, want.invalid) << text;
  }
}

// Flag names the recall lookup knows: most names a generated string can make.
void know_names(Config* config, const std::string& text) {
  // Every label=value and bare value of the text; roughly one in five left unknown.
  std::hash<std::string> h;
  // A copy, so that clearing the ids here leaves the caller's config alone until the names are
  // known.
  flag_ref::Config probe = *config;
  probe.flag_ids.clear();
  probe.report_invalid = false;
  // Resolve with an empty table first: every unresolved name is then a candidate.
  flag_ref::Config all = probe;
  std::vector<std::string> names;
  {
    flag_ref::TableLookup none(all);
    // The last argument turns on the reporting of unknown flags, and those report lines are the
    // only source of names here. It is on whatever the caller's config says.
    FlagsDecomposeRecall parser(&none, config->skip_empty, true);
    CaptureReporter rep;
    QuietReporter quiet;
    // Against the empty table the parse refuses; only its lines naming the flags are wanted.
    (void)parser.decompose_string(text.c_str(), &rep);
    for (const auto& l : rep.lines) {
      const std::string& t = l.text;
      const std::string head = "Invalid flag: \"";
      // The 2 drops the closing quote and the newline. A line naming zz=1 has 21 characters, 15 of
      // them the head, which leaves 21 - 15 - 2 = 4.
      if (t.rfind(head, 0) == 0) names.push_back(t.substr(head.size(), t.size() - head.size() - 2));
    }
  }
  // The hash decides, not the generator, so a name is treated alike wherever it occurs in a run
  // and the sequence of generated strings is not disturbed. Ids fall in 1..1000, and two names may
  // share one.
  for (const auto& n : names)
    if (h(n) % 5 != 0) config->flag_ids[n] = static_cast<int32_t>(h(n) % 1000) + 1;
}

TEST(FlagStringGrammar, BothParsersAgreeWithThePlainReference) {
  struct Setup {
    const char* what;
    std::vector<std::string> positions;
    bool skip_empty;
    std::map<std::string, std::string> domains;
  };
  // The setups differ in what a group without a label may mean and in which domain a label gets.
  // In the last one the third position is "n", which is also numeric, so a bare value there is
  // read as a number.
  const Setup setups[] = {
      {"free labels, skip empty", {}, true, {}},
      {"free labels, keep empty", {}, false, {}},
      {"configured domains", {}, true, {{"a", "conf"}, {"red", "colours"}, {"size", "dim"}}},
      {"position-dependent", {"L1", "z:L2", "n"}, true, {}},
  };
  // The seed is fixed because the outcome counts at the end of the test are thresholds on this
  // particular run of strings.
  std::mt19937 rng(109);
  int checked = 0;
  std::map<std::string, int> outcomes;  // the first message of each refused string, "" for accepted
  for (const Setup& s : setups) {
    Config build;
    build.build = true;
    // The build side skips empty groups in all setups; the setup's own choice reaches only the
    // recall config below.
    build.skip_empty = true;
    build.position_labels = s.positions;
    build.numeric_labels = {"n", "m"};
    build.highest_bits = {0, 3};
    build.domains = s.domains;
    for (int round = 0; round < 700; ++round) {
      std::string text = flag_ref::generate(&rng, {"n", "m"});
      // Odd rounds damage the generated string, which is how the refusals get exercised.
      if (round % 2) text = flag_ref::mutate(text, &rng);
      Config recall = build;
      recall.build = false;
      // Configured domains are given to the build parser only; recall reads the domain from the
      // string alone.
      recall.domains.clear();
      recall.skip_empty = s.skip_empty;
      recall.report_invalid = round % 3 != 0;
      recall.numeric_ids = {{"n", 41}};  // 'm' is numeric but unknown to the method
      // Comes after the other recall settings, since the probing parse works on a copy of them.
      know_names(&recall, text);
      SCOPED_TRACE(std::string(s.what) + ": " + text);
      check_against_reference(text, build, recall);
      // An ASSERT inside check_against_reference leaves only that function, so the test has to
      // stop itself.
      if (HasFatalFailure()) return;
      ++checked;
      // Each string is tallied twice, once per config, so the counts add up to 5600.
      for (const Config* c : {&build, &recall}) {
        flag_ref::Result r = flag_ref::parse(text, *c);
        std::string first = r.rc < 0 && !r.messages.empty() ? r.messages[0].text : "";
        // Cutting at the first quote, percent sign or digit, and at 30 characters at most, groups
        // messages that differ only in the quoted text. "Label position 2 is out of range" is
        // counted as "Label position ".
        ++outcomes[first.substr(0, std::min<size_t>(first.find_first_of("\"'%0123456789"), 30))];
      }
    }
  }
  // 4 setups of 700 rounds each.
  EXPECT_EQ(checked, 2800);
  // The strings reach acceptance and every kind of refusal.
  std::string kinds;
  for (const auto& [k, n] : outcomes) kinds += "[" + k + "] " + std::to_string(n) + "\n";
  EXPECT_GE(outcomes[""], 1500) << kinds;
  // The empty key of accepted strings is one of these, so at least nine kinds of refusal have to
  // appear.
  EXPECT_GE(outcomes.size(), 10u) << kinds;
  for (const auto& [k, n] : outcomes) EXPECT_GE(n, 5) << kinds;
}

// Permuting the groups of a record gives the same combination.
TEST(FlagStringGrammar, GroupOrderDoesNotChangeTheCombination) {
  std::mt19937 rng(11);
  QuietReporter quiet;
  FlagStats stats(TeraMap::get_ident_map());
  FlagsDecomposeBuild parser(&stats, 0, 0, nullptr, nullptr, nullptr, nullptr);
  int compared = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text = flag_ref::generate(&rng, {});
    std::vector<std::string> groups;
    std::string part;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) {
        // Takes the backslash and the character after it as a pair, so an escaped '&' stays inside
        // its group. The post-increment here and the loop's own step together move past both.
        part += text.substr(i++, 2);
      } else if (text[i] == '&') {
        groups.push_back(part);
        part.clear();
      } else {
        part += text[i];
      }
    }
    // The last group has no '&' after it and would be lost without this.
    groups.push_back(part);
    if (parser.decompose_string(text.c_str(), nullptr) < 0) continue;
    FlagRef* first = parser.take_chain();
    std::shuffle(groups.begin(), groups.end(), rng);
    std::string permuted;
    for (size_t i = 0; i < groups.size(); ++i) permuted += (i ? "&" : "") + groups[i];
    // The groups are the same ones, so a refusal that depended on their order would show here.
    ASSERT_GE(parser.decompose_string(permuted.c_str(), nullptr), 0) << permuted;
    FlagRef* second = parser.take_chain();
    EXPECT_EQ(FlagRef::cmp_value(first, second), 0) << text << " vs " << permuted;
    FlagRef::delete_chain(first);
    FlagRef::delete_chain(second);
    ++compared;
  }
  // Refused strings are skipped above, so this makes sure that enough of the 400 rounds were
  // really compared.
  EXPECT_GT(compared, 100);
}

// The parser cases: what each string gives at build and recall, and the messages of failures.
TEST(FlagStringGrammar, ParserCases) {
  struct Case {
    const char* text;
    std::vector<std::string> positions;
    bool skip_empty;
    int rc;               // build result (recall agrees unless `recall_rc` is set)
    const char* flags;    // build flags, "(domain|label|value)" in chain order
    const char* message;  // first message line of a failure, or ""
  };
  // Positions count groups from 0, so in "red&XL&3" the value 3 stands at position 2 while only 0
  // and 1 have labels. Accepted flags are listed in descending chain order, which puts b before a
  // for "c=a,b".
  const Case cases[] = {
      {"a=1&b=2", {}, true, 2, "(|b|2)(|a|1)", ""},
      {"a=1\\&2", {}, true, 1, "(|a|1\\&2)", ""},
      {"a=1\\&b=2",
       {},
       true,
       -1,
       "",
       "Too many label separators in partial string \"a=1\\&b=2\"\n"},
      {"a=1=2", {}, true, -1, "", "Too many label separators in partial string \"a=1=2\"\n"},
      {"x:a=1", {}, true, 1, "(x|a|1)", ""},
      {"x:y:a=1", {}, true, -1, "", "Label \"x:y:a\" contains an invalid domain.\n"},
      {"x:red", {}, true, 1, "(x|red|red)", ""},
      {"x:y:red", {}, true, -1, "", "Value \"x:y:red\" contains an invalid domain.\n"},
      {"a,b",
       {},
       true,
       -1,
       "",
       "Cannot have OR logic in \"a,b\" without Label: String \"a,b\" is invalid\n"},
      {"c=a,b", {}, true, 2, "(|c|b)(|c|a)", ""},
      {"c=", {}, true, 0, "", ""},
      {"c=", {}, false, 0, "", ""},
      {"c=a,", {}, true, -1, "", "Empty value found in string\n"},
      {"c=a,,b", {}, true, -1, "", "Empty value found in string\n"},
      {"~a=1", {}, true, -1, "", "Label \"~a\" is invalid\n"},
      {"a,b=1", {}, true, -1, "", "Label \"a,b\" is invalid\n"},
      {"red&XL", {"L1", "L2"}, false, 2, "(|L2|XL)(|L1|red)", ""},
      {"red&XL&3", {"L1", "L2"}, false, -1, "", "Label position 2 is out of range\n"},
      {"~a", {}, true, 1, "(|a|a)", ""},
      {"a&~", {}, true, -1, "", "Empty value found in string\n"},
  };
  QuietReporter quiet;
  for (const Case& c : cases) {
    Config config;
    config.position_labels = c.positions;
    BuildRun run(config);
    CaptureReporter rep;
    int rc = run.parser->decompose_string(c.text, &rep);
    EXPECT_EQ(rc, c.rc) << c.text;
    FlagRef* chain = run.parser->take_chain();
    std::string got;
    for (const auto& f : chain_flags(chain))
      got += "(" + f.domain + "|" + f.label + "|" + f.value + ")";
    FlagRef::delete_chain(chain);
    // What a refused string leaves in its chain is not part of these cases; it is freed all the
    // same.
    if (c.rc >= 0) EXPECT_EQ(got, c.flags) << c.text;
    if (*c.message) {
      ASSERT_GE(rep.lines.size(), 1u) << c.text;
      EXPECT_EQ(rep.lines[0].text, c.message) << c.text;
      if (rep.lines.size() > 1)
        EXPECT_EQ(rep.lines[1].text, "String: \"" + std::string(c.text) + "\"\n");
    } else {
      EXPECT_TRUE(rep.lines.empty()) << c.text << ": " << rep.all();
    }
    // The recall parser accepts and refuses the same strings.
    Config rc_config = config;
    rc_config.build = false;
    rc_config.skip_empty = c.skip_empty;
    flag_ref::TableLookup lookup(rc_config);
    // The lookup has no flag ids, so no name resolves; with the reporting of unknown flags off,
    // the grammar alone is expected to decide. Only the sign is compared, as the counts depend on
    // known ids.
    FlagsDecomposeRecall recall(&lookup, c.skip_empty, false);
    EXPECT_EQ(recall.decompose_string(c.text, nullptr) < 0, c.rc < 0) << c.text;
  }
}

// 'c=' with skip empty off leaves a label without values, dropped when empty labels are.
TEST(FlagStringGrammar, EmptyGroupOpensItsLabelWhenNotSkipped) {
  Config config;
  config.build = false;
  config.numeric_labels = {"n"};
  config.highest_bits = {4};
  config.numeric_ids = {{"n", 7}};
  flag_ref::TableLookup lookup(config);
  FlagsDecomposeRecall keep(&lookup, false, false);
  ASSERT_EQ(keep.decompose_string("c=&n=", nullptr), 0);
  const FlagsRecall* r = keep.result();
  // The return value counts values, not labels: 0 values, yet both groups opened a label.
  ASSERT_EQ(r->labels.size(), 2u);
  EXPECT_EQ(r->labels[0]->name, "c");
  EXPECT_TRUE(r->labels[0]->values.empty());
  EXPECT_EQ(r->labels[0]->numeric_index, -1);
  // The empty group of a numeric label carries that label's own numeric index and bit.
  EXPECT_EQ(r->labels[1]->numeric_index, 0);
  EXPECT_EQ(r->labels[1]->highest_bit, 4);
  // After a numeric group an empty ordinary one does not take over its index.
  ASSERT_EQ(keep.decompose_string("n=5&c=", nullptr), 1);
  ASSERT_EQ(keep.result()->labels.size(), 2u);
  // The index is the label's place in numeric_labels, with -1 for an ordinary label. The same
  // parser is reused on purpose, so that anything carried over from a numeric group would show up.
  EXPECT_EQ(keep.result()->labels[0]->numeric_index, 0);
  EXPECT_EQ(keep.result()->labels[1]->numeric_index, -1);
  EXPECT_EQ(keep.result()->labels[1]->highest_bit, 0);
  FlagsDecomposeRecall skip(&lookup, true, false);
  ASSERT_EQ(skip.decompose_string("c=", nullptr), 0);
  EXPECT_TRUE(skip.result()->labels.empty());
}

// At build every number n is stored as the bits of n + 1 and reads back as n.
TEST(FlagStringNumeric, BuildStoresNumberPlusOneAsBits) {
  FlagStats stats(TeraMap::get_ident_map());
  TeraIndex numeric;
  const char* names[] = {"n"};
  EXPECT_SETUP(numeric.make(1, names, 0, 0, AceReporter::null()));
  int32_t bits[] = {0};
  FlagsDecomposeBuild parser(&stats, 0, 0, nullptr, nullptr, &numeric, bits);
  char text[32];
  // For n=5 the stored number is 6, binary 110, so two flags come back, B02 and B01. Adding one
  // gives 0 a bit of its own; otherwise it would have no flag at all.
  for (int n = 0; n <= 70000; ++n) {
    std::snprintf(text, sizeof text, "n=%d", n);
    ASSERT_EQ(parser.decompose_string(text, nullptr),
              __builtin_popcount(static_cast<unsigned>(n + 1)))
        << n;
    FlagRef* chain = parser.take_chain();
    uint32_t stored = 0;
    // Above any bit that can occur, so the first element passes. The strict comparison also rules
    // out a bit appearing twice.
    int last = 99;
    for (FlagRef* r = chain; r; r = r->get_next()) {
      int b = -1;
      ASSERT_EQ(std::sscanf(r->get_value()->get_name(), "B%d", &b), 1);
      ASSERT_LT(b, last) << "bits from the highest down";
      last = b;
      stored |= 1u << b;
    }
    // Puts the number together again: bits 2 and 1 give 4 + 2 = 6, less one is 5.
    ASSERT_EQ(static_cast<int>(stored) - 1, n);
    FlagRef::delete_chain(chain);
  }
  // 70001 needs bits 0..16; the label took the highest.
  EXPECT_EQ(bits[0], 16);
  EXPECT_EQ(stats.get_label("", "n")->highest_bit, 16);
  // B00 to B16, one value per bit, although some 70000 different numbers were read: the numbers
  // share the bit values.
  EXPECT_EQ(stats.get_domain("")->get_label("n", 0, &stats.arena)->get_num_values(), 17);
}

// A build parser whose label statistics refuse the raised highest bit.
class RefusingStore : public FlagsDecomposeBuild {
 public:
  using FlagsDecomposeBuild::FlagsDecomposeBuild;
  // Counts the attempts, so the test can tell a store that was refused from one that was never
  // tried.
  int stores = 0;

 protected:
  int store_numeric_value(const char*, const char*, int) override {
    ++stores;
    return -1;
  }
};

// A raised highest bit that the label's statistics do not take fails the string, and the
// method's bit stays where the statistics are: else the compiled domain would lack its bits.
TEST(FlagStringNumeric, BuildFailsWhenTheRaisedBitIsNotStored) {
  FlagStats stats(TeraMap::get_ident_map());
  TeraIndex numeric;
  const char* names[] = {"n"};
  EXPECT_SETUP(numeric.make(1, names, 0, 0, AceReporter::null()));
  int32_t bits[] = {2};
  RefusingStore parser(&stats, 0, 0, nullptr, nullptr, &numeric, bits);
  CaptureDefault quiet;
  // 3 is stored as 4, bit 2: not above the method's bit, so nothing is stored.
  ASSERT_EQ(parser.decompose_string("n=3", nullptr), 1);
  FlagRef::delete_chain(parser.take_chain());
  EXPECT_EQ(parser.stores, 0);
  // 40 is stored as 41, binary 101001, whose bit 5 lies above the method's 2. That calls the store
  // once, and its -1 has to fail the string.
  EXPECT_EQ(parser.decompose_string("n=40", nullptr), -1);
  EXPECT_EQ(parser.stores, 1);
  EXPECT_EQ(bits[0], 2) << "not raised past what the statistics hold";
  FlagRef::delete_chain(parser.take_chain());
}

TEST(FlagStringNumeric, BuildRefusesNegativesAndRanges) {
  FlagStats stats(TeraMap::get_ident_map());
  TeraIndex numeric;
  const char* names[] = {"n"};
  EXPECT_SETUP(numeric.make(1, names, 0, 0, AceReporter::null()));
  int32_t bits[] = {0};
  FlagsDecomposeBuild parser(&stats, 0, 0, nullptr, nullptr, &numeric, bits);
  QuietReporter quiet;
  struct Case {
    const char* text;
    const char* warning;
  };
  // A negative number, a list and a non-number each fail the string with exactly one line, sent as
  // a warning. Recall does accept negatives and two-part ranges, as RecallComparisons shows.
  const Case cases[] = {
      {"n=-3", "Found value -3 but flags Method does only support numeric values > 0.\n"},
      {"n=1,2", "Cannot have aliases in numeric labels. String 'n=1,2' is invalid\n"},
      {"n=abc", "Cannot parse value: 'abc' is not a valid string\n"},
  };
  for (const Case& c : cases) {
    CaptureReporter rep;
    EXPECT_EQ(parser.decompose_string(c.text, &rep), -1) << c.text;
    ASSERT_EQ(rep.lines.size(), 1u) << c.text;
    EXPECT_EQ(rep.lines[0].text, c.warning);
    EXPECT_EQ(rep.lines[0].event, AceReporter::kWarningEvent);
  }
  // Values that are all 0 never raise the highest bit from its start: the label stays ordinary.
  ASSERT_EQ(parser.decompose_string("n=0", nullptr), 1);
  FlagRef* chain = parser.take_chain();
  EXPECT_STREQ(chain->get_value()->get_name(), "B00");
  // 0 is stored as 1, which is bit 0 and not above the method's starting 0, so no raise takes
  // place and the label keeps -1.
  EXPECT_EQ(chain->get_label()->highest_bit, -1);
  EXPECT_FALSE(chain->get_label()->is_numeric());
  FlagRef::delete_chain(chain);
}

TEST(FlagStringNumeric, RecallComparisons) {
  Config config;
  config.build = false;
  config.numeric_labels = {"n"};
  config.highest_bits = {5};
  config.numeric_ids = {{"n", 30}};
  flag_ref::TableLookup lookup(config);
  struct Want {
    // 3 means at least and 4 means smaller than. Numbers carry the same plus one as at build, and
    // conjunction tells whether both parts must hold (1) or one is enough (0).
    int cmp;
    int number;
    int range_cmp;  // 0: no range value
    int range_number;
    int conjunction;
  };
  struct Case {
    const char* text;
    std::vector<Want> values;
  };
  // "n=10,20" becomes smaller than 21 and at least 11, so 10 is included and 20 is not. "n=,5"
  // gets a lower limit of 1, the stored form of 0. "n=-4" becomes 0, which no number from 0 up is
  // stored as, so it can match none of them.
  const Case cases[] = {
      {"n=5", {{1, 6, 0, 0, 1}}},
      {"n=~5", {{2, 6, 0, 0, 1}}},
      {"n=5,", {{3, 6, 0, 0, 1}}},
      {"n=5,unlimited", {{3, 6, 0, 0, 1}}},
      {"n=,5", {{4, 6, 3, 1, 1}}},
      {"n=~5,9", {{3, 10, 4, 6, 0}}},
      {"n=10,20", {{4, 21, 3, 11, 1}}},
      {"n=~10,20", {{3, 21, 4, 11, 0}}},  // smaller than 10 or at least 20
      {"n=-4", {{1, 0, 0, 0, 1}}},
  };
  for (const Case& c : cases) {
    FlagsDecomposeRecall parser(&lookup, true, true);
    ASSERT_EQ(parser.decompose_string(c.text, nullptr), 1) << c.text;
    const FlagsRecall* r = parser.result();
    ASSERT_EQ(r->labels.size(), 1u);
    const FlagsLabel& l = *r->labels[0];
    EXPECT_EQ(l.numeric_index, 0);
    EXPECT_EQ(l.highest_bit, 5);
    ASSERT_EQ(l.values.size(), c.values.size()) << c.text;
    for (size_t i = 0; i < c.values.size(); ++i) {
      const FlagsValue& v = *l.values[i];
      const Want& w = c.values[i];
      EXPECT_EQ(v.cmpType, w.cmp) << c.text;
      EXPECT_EQ(v.number, w.number) << c.text;
      // The id belongs to the label n, not to the number, so it is the same in all cases.
      EXPECT_EQ(v.flag, 30) << c.text;
      EXPECT_EQ(v.conjunction, w.conjunction) << c.text;
      ASSERT_EQ(v.rangeValue != nullptr, w.range_cmp != 0) << c.text;
      if (v.rangeValue) {
        EXPECT_EQ(v.rangeValue->cmpType, w.range_cmp) << c.text;
        EXPECT_EQ(v.rangeValue->number, w.range_number) << c.text;
      }
    }
  }
  FlagsDecomposeRecall parser(&lookup, true, true);
  CaptureReporter rep;
  QuietReporter quiet;
  EXPECT_EQ(parser.decompose_string("n=1,2,3", &rep), -1);
  ASSERT_EQ(rep.lines.size(), 2u);
  EXPECT_EQ(rep.lines[0].text, "Invalid format for numeric query\n");
  EXPECT_EQ(rep.lines[1].text,
            "String 'n=1,2,3' has 3 parts but a numeric query may only contain 1 or 2\n");
}

TEST(FlagStringRecall, UnknownFlagsAreCountedAndReportedOnce) {
  Config config;
  config.build = false;
  // Names are looked up as label=value, or as the bare value when the group has no label.
  config.flag_ids = {{"color=red", 3}, {"urgent", 9}, {"size=X L", 4}};
  flag_ref::TableLookup lookup(config);
  FlagsDecomposeRecall parser(&lookup, true, true);
  CaptureReporter rep;
  ASSERT_EQ(parser.decompose_string("color=red,~blue&zz=1&~urgent&size=  X   L ", &rep), 3);
  auto result = parser.take_result();
  ASSERT_EQ(result->labels.size(), 3u) << "the label left empty by 'zz=1' is dropped";
  // ~blue and zz=1 are unknown. The other three values make up the returned 3, so unknown ones are
  // left out of that count.
  EXPECT_EQ(result->invalid, 2);
  EXPECT_EQ(rep.all(), "Invalid flag: \"color=blue\"\nInvalid flag: \"zz=1\"\n");
  EXPECT_EQ(result->labels[0]->values[0]->flag, 3);
  // A negated flag is kept as the bitwise complement of its id, here -10, which sets it apart from
  // the plain 9.
  EXPECT_EQ(result->labels[1]->values[0]->flag, ~9);
  EXPECT_FALSE(result->labels[1]->has_name);
  // The lookup name is trimmed and its inner runs of spaces shrink to one, while text keeps the
  // value as it was written.
  EXPECT_EQ(result->labels[2]->values[0]->name, "size=X L");
  EXPECT_EQ(result->labels[2]->values[0]->text, "  X   L ");
  // A deep copy outlives the parser's next string.
  FlagsLabel copy(*result->labels[0]);
  // Gives the parser a new string while the copy is still in use; a copy that shared its values
  // with the parser could change or dangle here.
  ASSERT_EQ(parser.decompose_string("urgent", nullptr), 1);
  EXPECT_EQ(copy.values[0]->name, "color=red");
}

}  // namespace
