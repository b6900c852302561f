// The FLAGS method's cases: scores and candidates of small fields, build failures and warnings,
// and the displays of entries and items.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dime/flags/dime_flags_method.h"
#include "kernel/tera/result/tera_result_flags.h"
#include "kernel/tera/text/tera_transform.h"
#include "testing/capture_reporter.h"
#include "testing/method_driver.h"
#include "testing/quiet_reporter.h"
#include "testing/temp_dir.h"

namespace {

using method_test::Cand;
using method_test::Found;
using method_test::Line;

// The cast is checked, so a method of another kind gives null. Callers here use the result without
// a test, so pass a method built as "flags". The unique_ptr keeps ownership and must outlive the
// pointer.
DimeFlagsMethod* flags(const std::unique_ptr<DastBaseMethod>& m) {
  return dynamic_cast<DimeFlagsMethod*>(m.get());
}

// The stream is a temporary that is flushed and closed at the end of its statement, so the text is
// on disk before the path goes to a build option.
std::string write_file(const TempDir& dir, const std::string& name, const std::string& text) {
  const std::string path = dir.file(name);
  std::ofstream(path) << text;
  return path;
}

// Sets trace levels for one scope. The destructor sets each name to 0 and not to the level it had
// before, so a nested use of the same name would also clear the outer setting.
struct Traces {
  explicit Traces(std::vector<std::pair<const char*, int>> values) : values_(std::move(values)) {
    for (const auto& [name, level] : values_) AceTracer::set(name, level);
  }
  ~Traces() {
    for (const auto& [name, level] : values_) AceTracer::set(name, 0);
  }
  // The names are kept as bare pointers and read again in the destructor, so they must outlive the
  // object. String literals do.
  std::vector<std::pair<const char*, int>> values_;
};

// Holds what a case checks after the scan graph is gone. `found` is compared by candidate text,
// while `cand_flags` is a plain list in result order.
struct Lookup {
  Found found;
  uint32_t flags = 0;
  std::vector<uint16_t> cand_flags;
};

// Reads the result while the graph handle is still in scope and copies the flags out. With no
// result, `flags` stays 0 and `cand_flags` stays empty, so a query that finds nothing can still be
// compared with an empty Found.
Lookup lookup(DastBaseMethod& m, const char* query, DastOptions::Call call) {
  Lookup l;
  TeraScanGraphHandle graph = m.lookup(query, call, nullptr);
  const TeraResult* r = method_test::result_of(graph.get());
  l.found = method_test::found_of(r);
  if (r) {
    l.flags = r->flags;
    for (const TeraCand& c : *r) l.cand_flags.push_back(c.flags);
  }
  return l;
}

TEST(DimeFlagsCases, ScoresAndCandidates) {
  TempDir dir;
  const std::string numeric = write_file(dir, "numeric.txt", "n\n");
  // Entries are numbered from 1 in this order, and the expected ids rely on it: the two identical
  // lines are 2 and 3, and n=3 to n=10 are 5 to 9. Insert new lines at the end only.
  const std::vector<Line> lines = method_test::numbered(
      {"a=x&b=y&c=z", "a=x&b=y", "a=x&b=y", "a=w&b=y", "n=3", "n=7", "n=12", "n=5", "n=10"});
  struct Case {
    const char* recall;
    const char* query;
    DastOptions::Call call;
    Found expected;
  };
  // Each expected candidate is a display text with its score and entry ids. The text shows the
  // flags that the query names and leaves other labels empty, so entry 1 appears as "a=x&b=y&"
  // when c is not asked for. In "n=5,10" the lower bound counts and the upper does not: entry 8
  // (n=5) is found and entry 9 (n=10) is not. "n=10," has no upper bound and takes 10 and 12.
  const Case cases[] = {
      // UNION at minimum 190: 255 * 2 / (2 + 3 - 2) = 170 is dropped, 2 of 2 labels kept.
      {"", "a=x&b=y", DastOptions::APPROX, {{"a=x&b=y", {255, {2, 3}}}}},
      {"-min_value 100",
       "a=x&b=y",
       DastOptions::APPROX,
       {{"a=x&b=y", {255, {2, 3}}}, {"a=x&b=y&", {170, {1}}}}},
      // EXACT: every query label satisfied and exactly as many labels.
      {"", "a=x&b=y", DastOptions::EXACT, {{"a=x&b=y", {255, {2, 3}}}}},
      {"", "a=x", DastOptions::EXACT, {}},
      {"", "a=x&b=y&c=z", DastOptions::EXACT, {{"a=x&b=y&c=z", {255, {1}}}}},
      // An unknown flag counts in the query length: 255 * 2 / (3 + 2 - 2).
      {"-min_value 100",
       "a=x&b=y&q=unknown",
       DastOptions::APPROX,
       {{"a=x&b=y", {170, {2, 3}}}, {"a=x&b=y&", {127, {1}}}}},
      {"", "q=unknown", DastOptions::APPROX, {}},
      // An OR within a label and a negation.
      {"", "a=w,x&b=y", DastOptions::EXACT, {{"a=x&b=y", {255, {2, 3}}}, {"a=w&b=y", {255, {4}}}}},
      {"", "a=~x&b=y", DastOptions::EXACT, {{"b=y&", {255, {4}}}}},
      // A range with both bounds counts only numbers between them.
      {"", "n=5,10", DastOptions::EXACT, {{"n=5", {255, {8}}}, {"n=7", {255, {6}}}}},
      {"", "n=7", DastOptions::EXACT, {{"n=7", {255, {6}}}}},
      {"",
       "n=~7",
       DastOptions::EXACT,
       {{"n=3", {255, {5}}}, {"n=12", {255, {7}}}, {"n=5", {255, {8}}}, {"n=10", {255, {9}}}}},
      {"", "n=10,", DastOptions::EXACT, {{"n=12", {255, {7}}}, {"n=10", {255, {9}}}}},
  };
  QuietReporter quiet;
  for (const Case& c : cases) {
    // The recall options go in at build time, so every case builds its own method from the same
    // lines.
    auto b = method_test::build("flags", ("-numeric_labels " + numeric).c_str(), c.recall, lines);
    ASSERT_EQ(b.made, 0);
    Lookup l = lookup(*b.method, c.query, c.call);
    EXPECT_EQ(l.found, c.expected) << c.query << " " << c.recall;
    // The flag checks apply to cases that expect candidates. A query without hits need not deliver
    // a result at all, and `l.flags` would then be 0.
    if (!c.expected.empty()) {
      EXPECT_TRUE(l.flags & TERA_RESULT_ARTIFICIAL) << c.query;
      for (uint16_t f : l.cand_flags) EXPECT_TRUE(f & TERA_CAND_COLLECTION) << c.query;
    }
  }
}

// Two entries that carry the same query flags with the same length and score share one
// collection candidate; with full_cands each is a candidate of its own, showing all its flags.
TEST(DimeFlagsCases, CollectionsAndFullCandidates) {
  const std::vector<Line> lines =
      method_test::numbered({"a=x&b=y&c=1", "a=x&b=y&c=2", "a=x&b=z&c=3"});
  auto b = method_test::build("flags", "", "-min_value 0", lines);
  // Entries 1 and 2 share two of three labels with the query: 255 * 2 / (2 + 3 - 2) = 170. Entry 3
  // shares one: 255 * 1 / (2 + 3 - 1) = 63, which is kept because the minimum is 0. Its text
  // "a=x&&" leaves b and c empty.
  Lookup l = lookup(*b.method, "a=x&b=y", DastOptions::APPROX);
  EXPECT_EQ(l.found, (Found{{"a=x&b=y&", {170, {1, 2}}}, {"a=x&&", {63, {3}}}}));
  EXPECT_TRUE(l.flags & TERA_RESULT_ARTIFICIAL);
  auto full = method_test::build("flags", "", "-min_value 0 -full_cands", lines);
  l = lookup(*full.method, "a=x&b=y", DastOptions::APPROX);
  EXPECT_EQ(l.found, (Found{{"a=x&b=y&c=1", {170, {1}}},
                            {"a=x&b=y&c=2", {170, {2}}},
                            {"a=x&b=z&c=3", {63, {3}}}}));
  // Candidates that show an entry's own flags are not composed texts, so the result does not carry
  // the artificial mark.
  EXPECT_FALSE(l.flags & TERA_RESULT_ARTIFICIAL);
}

TEST(DimeFlagsCases, DetectLevelsRecallFlagTexts) {
  const std::vector<Line> lines =
      method_test::numbered({"color=red&size=XL", "color=rose", "color=blue"});
  auto b = method_test::build("flags", "", nullptr, lines);
  // "color=rad" is not a value of the field, so "color=red" can turn up only by similarity. The
  // handle stays in scope to the end because `r` is read from it.
  TeraScanGraphHandle graph = b.method->lookup("color=rad", DastOptions::DETECT4, nullptr);
  const TeraResult* r = method_test::result_of(graph.get());
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->flags & TERA_RESULT_ARTIFICIAL);
  bool red = false;
  for (const TeraCand& c : *r) {
    const uint32_t* ids = nullptr;
    EXPECT_EQ(c.get(&ids), 0) << "flag texts carry no entries";
    // The text may be null, and building a std::string from null is undefined, so it is tested
    // first.
    if (c.string && std::string(c.string) == "color=red") red = true;
  }
  EXPECT_TRUE(red);
  // The same call also gives a query object that scores single texts: 255 for the identical flag,
  // less for another value of the label, and 0 for a text that has nothing in common with it.
  TeraQueryRef q = b.method->eval(DastOptions::DETECT4, "color=red", nullptr);
  ASSERT_NE(q.get(), nullptr);
  EXPECT_EQ(q->compare("color=red"), 255);
  EXPECT_LT(q->compare("color=blue"), 255);
  EXPECT_EQ(q->compare("nothing=known"), 0);
}

// ---- build --------------------------------------------------------------------------------------

TEST(DimeFlagsCases, InvalidLinesFailOrAreSkipped) {
  QuietReporter quiet;
  {
    CaptureDefault rep;
    auto b = method_test::build("flags", "", nullptr, method_test::numbered({"a=x", "", "a=y"}), 0,
                                &rep);
    EXPECT_EQ(b.made, -1);
    EXPECT_NE(rep.all().find("Flag string '' is not valid. Breaking build for flags method."),
              std::string::npos);
    // The count after a failed build is -1, not 0, so it can be told from a field that was built
    // without flags.
    EXPECT_EQ(flags(b.method)->get_num_flags(), -1) << "a failed build leaves nothing";
  }
  {
    auto b = method_test::build("flags", "-ignore_invalid", nullptr,
                                method_test::numbered({"a=x", "", "a=y"}));
    EXPECT_EQ(b.made, 0);
    EXPECT_EQ(flags(b.method)->get_num_flags(), 2);
  }
  // Position-dependent labels: a line with two of three parts.
  for (bool ignore : {false, true}) {
    // Made through the factory and make() so that the exception of the strict case can be caught
    // around make() alone, after the options were accepted.
    std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("flags"));
    ASSERT_EQ(m->configure_build_options(ignore ? "-labels a&b&c -ignore_invalid" : "-labels a&b&c",
                                         nullptr),
              0);
    method_test::VectorReader reader(method_test::numbered({"x&y&z", "x&y", "u&v&w"}));
    CaptureReporter rep;
    if (ignore) {
      EXPECT_EQ(m->make(&reader, 0, &rep, "field"), 0);
      AceAttach arena;
      // The skipped line keeps its number: "u&v&w" is still entry 3 and is not moved up to 2.
      EXPECT_STREQ(m->show(3, &arena), "u&v&w");
      // Three configured positions need two separators, so an entry with nothing in them reads
      // "&&".
      EXPECT_STREQ(m->show(2, &arena), "&&") << "an entry without flags shows its empty positions";
    } else {
      EXPECT_THROW((void)m->make(&reader, 0, &rep, "field"), AceException);
    }
    EXPECT_NE(rep.all().find("Invalid number of flags in line 1\n"), std::string::npos);
    EXPECT_NE(rep.all().find("String \"x&y\" does not contain the configured 3 flags\n"),
              std::string::npos);
  }
}

TEST(DimeFlagsCases, DomainFileKeepsTheFirstDomainOfALabel) {
  TempDir dir;
  // Each line is a label, a tab and a domain. The second mapping of size conflicts with the first,
  // and the last line has no tab. Both are reported, and the build still succeeds.
  const std::string file =
      write_file(dir, "domains.txt", "# comment\nsize\tshape\nsize\tother\nbroken line\n");
  CaptureDefault rep;
  auto b = method_test::build("flags", ("-domain_file " + file).c_str(), nullptr,
                              method_test::numbered({"size=XL&color=red", "size=S"}), 0, &rep);
  ASSERT_EQ(b.made, 0);
  EXPECT_NE(rep.all().find("Label 'size' was already configured for domain 'shape' and will not be "
                           "overwritten by domain 'other'."),
            std::string::npos);
  EXPECT_NE(rep.all().find("string 'broken line' does not match this format"), std::string::npos);
  const DimeFlagsMethod* m = flags(b.method);
  bool shape = false;
  // A domain may have no name, so name() is tested before it is compared.
  for (int d = 0; d < m->num_domains(); ++d)
    if (m->domain(d)->name() && std::string(m->domain(d)->name()) == "shape") shape = true;
  EXPECT_TRUE(shape);
}

TEST(DimeFlagsCases, ManyLabelsWarn) {
  std::string wide;
  // Joins l0=v to l1000=v into one string, so a single entry brings 1001 labels.
  for (int i = 0; i < 1001; ++i) wide += (i ? "&l" : "l") + std::to_string(i) + "=v";
  {
    CaptureDefault rep;
    auto b = method_test::build("flags", "-optimization NOT_AT_ALL", nullptr, {{wide, 1}}, 0, &rep);
    EXPECT_EQ(b.made, 0);
    EXPECT_NE(rep.all().find("A flags method will be built with 1001 labels."), std::string::npos);
    // Without optimization the label count alone is warned about. The second warning belongs to
    // the block below, where optimization is on.
    EXPECT_EQ(rep.all().find("Domain Optimization is enabled"), std::string::npos);
  }
  {
    // Buckets of 100 labels keep the optimiser's pairs few.
    Traces split({{"FLAGS_PRE_SPLIT", 100}});
    CaptureDefault rep;
    auto b = method_test::build("flags", "-optimization STRONGLY_FAVOR_SPEED", nullptr, {{wide, 1}},
                                0, &rep);
    EXPECT_NE(rep.all().find("Performing bucketing of default domain before optimization. (1001 "
                             "labels, threshold is 100)"),
              std::string::npos);
    EXPECT_EQ(b.made, 0);
    EXPECT_NE(rep.all().find("A flags method will be built with 1001 labels."), std::string::npos);
    EXPECT_NE(
        rep.all().find(
            "Domain Optimization is enabled but should most likely be disabled for 1001 labels."),
        std::string::npos);
  }
}

// The label count is 16 bits wide: one more fails instead of wrapping.
TEST(DimeFlagsCases, TooManyLabelsFail) {
  std::vector<Line> lines;
  // The labels run from l0 to l65535, which makes 65536, one more than the 65535 that 16 bits can
  // hold. Entry numbers start at 1, hence i + 1.
  for (uint32_t i = 0; i < 65536; ++i) lines.push_back({"l" + std::to_string(i) + "=v", i + 1});
  CaptureDefault rep;
  auto b = method_test::build("flags", "-optimization NOT_AT_ALL", nullptr, lines, 0, &rep);
  EXPECT_EQ(b.made, -1);
  EXPECT_NE(rep.all().find("65536 labels"), std::string::npos);
  EXPECT_EQ(flags(b.method)->num_labels(), 0);
}

// ---- displays -----------------------------------------------------------------------------------

TEST(DimeFlagsCases, DisplaysOfEntriesAndItems) {
  TempDir dir;
  const std::string numeric = write_file(dir, "numeric.txt", "n\n");
  auto b =
      method_test::build("flags", ("-numeric_labels " + numeric).c_str(), nullptr,
                         method_test::numbered({"n=4&color=red", "color=rose&size=XL", "urgent"}));
  ASSERT_EQ(b.made, 0);
  DimeFlagsMethod* m = flags(b.method);
  AceAttach arena;
  // The display follows the field's label order and not the input's, so color comes before n
  // although the line was given as "n=4&color=red".
  EXPECT_STREQ(m->show(1, &arena), "color=red&n=4") << "bits B00 and B02 are 2^0 + 2^2 - 1";
  {
    // The trace acts on the display alone: the same method, not rebuilt, now shows the stored bit
    // flags in place of the number.
    Traces raw({{"FLAGS_RAW_NUMERIC", 1}});
    EXPECT_STREQ(m->show(1, &arena), "color=red&n=B00,B02");
  }
  EXPECT_STREQ(m->show(3, &arena), "urgent");
  // Id 0 is the empty item and real flags start at 1. That is why there is one item more than
  // flags, and why get_num_flags() + 1 is the first id without a text.
  EXPECT_STREQ(m->get_item(0, &arena), "");
  EXPECT_EQ(m->get_num_items(), m->get_num_flags() + 1);
  // Items are flag ids, the numbering get_item takes.
  uint32_t* items = nullptr;
  const int n = m->get_items(2, &items, &arena);
  // The loop below indexes `items` by this count, so a wrong count has to stop the test here.
  ASSERT_EQ(n, 2);
  std::vector<std::string> texts;
  for (int i = 0; i < n; ++i) texts.push_back(m->get_item(items[i], &arena));
  EXPECT_EQ(texts, (std::vector<std::string>{"color=rose", "size=XL"}));
  EXPECT_EQ(m->get_item(static_cast<uint32_t>(m->get_num_flags() + 1), &arena), nullptr);
  // Flag names: exact, a unique prefix, an ambiguous one.
  std::vector<int32_t> ids;
  // The return value is the number of flags found, with their ids in `ids`. An ambiguous prefix
  // gives 0 and not the number of matches.
  EXPECT_EQ(m->get_flag_index("size=XL", &ids), 1);
  // Copied out because the next calls reuse `ids`. The prefix "size=X" must lead to this same id.
  const int32_t xl = ids[0];
  EXPECT_EQ(m->get_flag_index("size=X", &ids), 1);
  EXPECT_EQ(ids[0], xl);
  EXPECT_EQ(m->get_flag_index("color=r", &ids), 0) << "red and rose";
  EXPECT_EQ(m->get_flag_index("color=ro", &ids), 1);
  EXPECT_EQ(m->get_flag_index("weight=1", &ids), 0);
  // A query may give a unique prefix.
  EXPECT_EQ(method_test::lookup(*m, "size=X&color=ro", DastOptions::EXACT),
            (Found{{"color=rose&size=XL", {255, {2}}}}));
}

TEST(DimeFlagsCases, EmptyMethodAnswersNothing) {
  DimeFlagsMethod m;
  EXPECT_EQ(method_test::lookup(m, "a=x", DastOptions::APPROX), Found{});
  EXPECT_EQ(m.eval(DastOptions::APPROX, "a=x", nullptr).get(), nullptr);
  AceAttach arena;
  EXPECT_EQ(m.show(1, &arena), nullptr);
  // A method that was never built has no items at all, not even the empty item 0 that a built one
  // has.
  EXPECT_EQ(m.get_num_items(), 0);
  QuietReporter quiet;
  EXPECT_EQ(m.set_instant_enabled(true), -1);
  EXPECT_EQ(m.configure_recall_options("-approx_model NOSUCH"), -1);
  EXPECT_EQ(m.configure_build_options("-optimization NOSUCH", nullptr), -1);
}

// An alias value is found wherever its target value is held.
TEST(DimeFlagsCases, AliasValuesFindTheirTargets) {
  TempDir dir;
  // The held value stands first and its alias after the tab, so crimson is the alias and red the
  // target.
  const std::string aliases = write_file(dir, "aliases.txt", "color=red\tcolor=crimson\n");
  auto b = method_test::build("flags", ("-alias_file " + aliases).c_str(), nullptr,
                              method_test::numbered({"color=red&size=S", "color=blue&size=S"}));
  ASSERT_EQ(b.made, 0);
  const Found red = method_test::lookup(*b.method, "color=red&size=S", DastOptions::EXACT);
  ASSERT_EQ(red.size(), 1u);
  EXPECT_EQ(red.begin()->second, (Cand{255, {1}}));
  std::vector<int32_t> ids;
  // No line contains crimson. It is known as a flag through the alias file alone.
  EXPECT_EQ(flags(b.method)->get_flag_index("color=crimson", &ids), 1);
  const Found crimson = method_test::lookup(*b.method, "color=crimson&size=S", DastOptions::APPROX);
  ASSERT_EQ(crimson.size(), 1u);
  // Just the ids are compared, which leaves the score and the display text of an alias hit open.
  EXPECT_EQ(crimson.begin()->second.ids, (std::vector<uint32_t>{1}));
}

// The domain mask of the merge is as wide as the involved domains: a query over domains 0 and
// 69 tells every domain apart.
TEST(DimeFlagsCases, QueryOverSeventyDomains) {
  TempDir dir;
  std::string config;
  for (int i = 0; i < 70; ++i)
    config += "l" + std::to_string(i) + "\td" + (i < 10 ? "0" : "") + std::to_string(i) + "\n";
  const std::string file = write_file(dir, "domains.txt", config);
  auto b = method_test::build(
      "flags", ("-domain_file " + file).c_str(), "-min_value 0",
      method_test::numbered({"l0=x", "l64=x", "l0=x&l64=x", "l0=y&l64=x&l69=x", "l5=x&l69=x"}));
  ASSERT_EQ(b.made, 0);
  // Seventy domains are configured, but the lines use just l0, l5, l64 and l69, and the method has
  // a domain for each of these four.
  ASSERT_EQ(flags(b.method)->num_domains(), 4);
  // With three query labels, entry 3 shares two of its two: 255 * 2 / (3 + 2 - 2) = 170. Entry 4
  // has l0=y, so two of its three agree: 255 * 2 / (3 + 3 - 2) = 127. Entry 5 shares one of two:
  // 255 / (3 + 2 - 1) = 63.
  EXPECT_EQ(method_test::lookup(*b.method, "l0=x&l64=x&l69=x", DastOptions::APPROX),
            (Found{{"l0=x", {85, {1}}},
                   {"l64=x", {85, {2}}},
                   {"l0=x&l64=x", {170, {3}}},
                   {"l64=x&l69=x&", {127, {4}}},
                   {"l69=x&", {63, {5}}}}));
  // Seventy configured domains, the query spanning all of them.
  std::string wide_config, record, query;
  for (int i = 0; i < 70; ++i) {
    wide_config += "w" + std::to_string(i) + "\tdomain" + std::to_string(100 + i) + "\n";
    record += (i ? "&w" : "w") + std::to_string(i) + "=v";
  }
  // Entry 1 holds all seventy labels, which keeps every domain in use. Entries 2 and 3 hold one
  // label each, 64 domains apart, so a mask that wrapped at 64 bits would mix them up.
  std::vector<Line> lines = {{record, 1}, {"w0=v", 2}, {"w64=v", 3}};
  auto wide = method_test::build(
      "flags", ("-domain_file " + write_file(dir, "wide.txt", wide_config)).c_str(), "-min_value 0",
      lines);
  ASSERT_EQ(wide.made, 0);
  ASSERT_EQ(flags(wide.method)->num_domains(), 70);
  const Found f = method_test::lookup(*wide.method, "w0=v&w64=v", DastOptions::APPROX);
  // 2 of 2 query labels for a record of 70 labels: 255 * 2 / 70.
  ASSERT_EQ(f.size(), 3u);
  // Seventy positions take 69 separators: one stands between the two flags shown, and 68 follow
  // for the empty labels.
  EXPECT_EQ(f.at("w0=v&w64=v" + std::string(68, '&')), (Cand{7, {1}}));
  // One of the two query labels against a record of one: 255 * 1 / (2 + 1 - 1) = 127.
  EXPECT_EQ(f.at("w0=v"), (Cand{127, {2}})) << "domain 0 alone";
  EXPECT_EQ(f.at("w64=v"), (Cand{127, {3}})) << "domain 64 alone, not domain 0";
}

// Another FLAGS method's recall options are taken over; another kind of method is refused.
TEST(DimeFlagsCases, ReconfigureTakesRecallOptions) {
  auto a = method_test::build("flags", "", nullptr, method_test::numbered({"a=x&b=y", "a=x"}));
  auto b =
      method_test::build("flags", "", "-min_value 100 -full_cands", method_test::numbered({"c=z"}));
  ASSERT_EQ(a.method->reconfigure(static_cast<const DastBaseMethod*>(b.method.get())), 0);
  EXPECT_EQ(flags(a.method)->recall_options(), flags(b.method)->recall_options());
  // Both options show in the outcome. Entry 1 scores 255 * 1 / (1 + 2 - 1) = 127, which passes the
  // minimum of 100 but would fail the default of 190, and its text includes b=y, which the query
  // does not name, because of full candidates.
  EXPECT_EQ(method_test::lookup(*a.method, "a=x", DastOptions::APPROX),
            (Found{{"a=x", {255, {2}}}, {"a=x&b=y", {127, {1}}}}));
  QuietReporter quiet;
  std::unique_ptr<DastBaseMethod> direct(MagicConstructor<DastBaseMethod>::create("direct"));
  EXPECT_EQ(a.method->reconfigure(static_cast<const DastBaseMethod*>(direct.get())), -1);
}

// The extract transform turns every build string into flags; it is saved with the method and
// decides whether lookups may run in parallel.
TEST(DimeFlagsCases, ExtractTransformIsKeptAndDecidesParallelism) {
  auto b = method_test::build("flags", "-extract STEM_EN", nullptr,
                              method_test::numbered({"colors", "sizes"}));
  ASSERT_EQ(b.made, 0);
  DimeFlagsMethod* m = flags(b.method);
  EXPECT_TRUE(m->flags_word() & DimeFlagsMethod::kHasExtract);
  std::unique_ptr<TeraTransform> t(TeraTransform::factory("STEM_EN"));
  ASSERT_NE(t, nullptr);
  // Compared with a fresh instance of the same transform, so the test holds whichever answer
  // STEM_EN gives.
  EXPECT_EQ(m->is_parallelizable(), t->is_parallelizable());
  EXPECT_GT(m->get_num_flags(), 0);
  method_test::Loaded l = method_test::round_trip(*b.method, method_test::kBuffer);
  ASSERT_EQ(l.rc, 0);
  EXPECT_TRUE(flags(l.method)->flags_word() & DimeFlagsMethod::kHasExtract);
  // Saving the loaded method must give the same data as saving the original, so the extract
  // setting has to survive the round trip along with the flags.
  EXPECT_EQ(method_test::saved(*l.method), method_test::saved(*b.method));
  QuietReporter quiet;
  DimeFlagsMethod other;
  EXPECT_EQ(other.configure_build_options("-extract NO_SUCH_TRANSFORM", nullptr), -1);
}

}  // namespace
