// The NUMBER method: left-filling of strings and queries, its hexadecimal map, the per-call
// options, the scoring query and the saved block.

#include "kernel/dime/text/dime_number_method.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/capture_reporter.h"
#include "testing/method_driver.h"
#include "testing/succeeded.h"
#include "testing/vector_reader.h"

namespace {

using C = DastOptions;
using edit_test::Line;
using edit_test::VectorReader;

// The tests name records by position in this list, counted from 1, so "4711" is record 4 and
// "5550001" record 8. Inserting or moving an id shifts the expected numbers below. The lengths are
// mixed on purpose: some are shorter than the default ten digits, two have exactly ten, and one
// has twelve.
const std::vector<std::string> kIds = {"123",  "0001234567",   "12",      "4711",      "ABCDEF",
                                       "1FF0", "987654321012", "5550001", "0000000124"};

// The build options go in before make, because width and fill character decide what is indexed.
// The recall options follow afterwards, since they only steer lookups. A failed step is reported
// through EXPECT, and the method is returned all the same.
std::unique_ptr<DimeNumberMethod> build(const char* build_options, const char* recall_options,
                                        const std::vector<std::string>& ids = kIds) {
  auto m = std::make_unique<DimeNumberMethod>();
  EXPECT_EQ(m->configure_build_options(build_options, nullptr), 0);
  std::vector<Line> lines;
  for (size_t i = 0; i < ids.size(); ++i) lines.push_back({ids[i], static_cast<uint32_t>(i + 1)});
  VectorReader reader(lines);
  CaptureReporter rep;
  EXPECT_GT(m->make(&reader, DastDetectorInterface::kKeepStrings, &rep, nullptr), 0) << rep.all();
  EXPECT_EQ(m->configure_recall_options(recall_options), 0);
  return m;
}

// Collects the record ids of the candidates with at least min_quality. The lookup result is
// ordered by candidate text, so the ids are sorted to compare with a plain list. Duplicates stay:
// a record reached through two candidates would appear twice.
std::vector<uint32_t> records(DimeNumberMethod& m, const char* q, C::Call call,
                              int min_quality = 0) {
  std::vector<uint32_t> out;
  for (const auto& [text, cand] : method_test::lookup(m, q, call))
    if (cand.quality >= min_quality) out.insert(out.end(), cand.ids.begin(), cand.ids.end());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DimeNumberMethod, LeftFilling) {
  auto m = build("", "");
  struct Case {
    const char* in;
    const char* out;
  };
  // With the default width of ten, "123" gets seven zeros and the empty string becomes ten zeros.
  // A string of ten or more characters comes back as it is, never cut.
  const Case cases[] = {{"123", "0000000123"},
                        {"", "0000000000"},
                        {"0123456789", "0123456789"},
                        {"987654321012", "987654321012"}};
  for (const Case& c : cases) EXPECT_EQ(m->add_leading(c.in), c.out) << c.in;
  // Both the width and the fill character come from the build options: "12" at width 6 needs four
  // fill characters, hence "xxxx12".
  auto x = build("-num_digits 6 -leading x", "");
  EXPECT_EQ(x->add_leading("12"), "xxxx12");
  AceAttach arena;
  // show gives the filled form that was indexed, not the string as read: record 1 came in as
  // "123".
  EXPECT_STREQ(m->show(1, &arena), "0000000123");
  EXPECT_STREQ(m->show(7, &arena), "987654321012");
}

TEST(DimeNumberMethod, LookupsAsATable) {
  auto m = build("", "-min_value 200");
  struct Case {
    const char* query;
    C::Call call;
    std::vector<uint32_t> records;
  };
  const Case cases[] = {
      {"123", C::EXACT, {1}},                                          // filled to 0000000123
      {"0000000123", C::EXACT, {1}}, {"987654321012", C::EXACT, {7}},  // 12 digits unchanged
      {"1234567", C::EXACT, {2}},    {"abcdef", C::EXACT, {5}},        // lower-case hexadecimal
      {"1ff0", C::EXACT, {6}},       {"47ll", C::EXACT, {4}},          // l looks like 1
      {"4O11", C::EXACT, {}},      // O looks like 0: 4011 is no id
      {"55S0001", C::EXACT, {8}},  // S looks like 5
  };
  // The floor of 255 keeps full-quality hits alone, so near matches that pass -min_value 200 do
  // not enter the expected lists.
  for (const Case& c : cases)
    EXPECT_EQ(records(*m, c.query, c.call, 255), c.records) << c.query << " mode " << c.call;
  // COMPLETE looks the unfilled query up as a factor of the filled entries.
  const std::vector<uint32_t> complete = records(*m, "123", C::COMPLETE, 255);
  // The query must stay unfilled for this: "123" occurs inside "0001234567", while "0000000123"
  // would not. Other entries may match too, such as record 1, so the test asks for membership and
  // not for an exact list.
  EXPECT_TRUE(std::count(complete.begin(), complete.end(), 2u))
      << ::testing::PrintToString(complete);
  // One typo in a ten-digit id.
  const std::vector<uint32_t> approx = records(*m, "0001234667", C::APPROX);
  // The query differs from record 2 in its eighth digit, 6 instead of 5. No quality floor is
  // given, because a typo scores below a full match.
  EXPECT_TRUE(std::count(approx.begin(), approx.end(), 2u));
  // Free-search modes give one result over the whole query.
  for (C::Call call : {C::FS_DETECT, C::FS_COMPLETE, C::DETECT0}) {
    // Two nodes are the start and end of one edge, so the blank in "123 4711" has not split the
    // query.
    TeraScanGraphHandle g = m->lookup("123 4711", call, nullptr);
    ASSERT_NE(g.get(), nullptr);
    EXPECT_EQ(g->get_num_nodes(), 2) << call;
  }
}

TEST(DimeNumberMethod, PerCallOptions) {
  int row0[7];
  // The detect rows are set through free functions and outlive this test, so row 0 is kept here
  // and written back at the end. The columns used are 0 and 1 for mode and model, 2 for the
  // minimum and 5 for transposition.
  ASSERT_EQ(get_edit_detect_row(0, row0), 0);
  EXPECT_SETUP(set_edit_detect_algorithm_enum(0, TeraEval::PREFIX, TeraEval::LONG));
  EXPECT_SETUP(set_edit_detect_min(0, 77));
  const bool row_transposes = row0[5] > 0;
  DimeNumberRecallOptions o;
  ASSERT_EQ(o.apply("-min_value 150 -eval_type LEVENSHTEIN -eval_model SHORT", nullptr), 0);
  struct Case {
    C::Call call;
    int mode, model, min_value;
    bool transpose, no_normalization, wildcards;
  };
  // The options in o ask for LEVENSHTEIN, SHORT and 150. APPROX and FS_DETECT pass them on, while
  // EXACT, COMPLETE and DETECT put in a model of their own. DETECT0 takes mode, model, minimum and
  // transposition from row 0, hence 77 and not 150.
  const Case cases[] = {
      {C::EXACT, TeraEval::EXACT, TeraEval::MAXIMUM, 150, false, false, true},
      {C::COMPLETE, TeraEval::FACTOR, TeraEval::QUERY, 150, false, true, false},
      {C::DETECT, TeraEval::LEVENSHTEIN, TeraEval::ENTRY, 150, false, false, false},
      {C::DETECT0, TeraEval::PREFIX, TeraEval::LONG, 77, row_transposes, false, false},
      {C::APPROX, TeraEval::LEVENSHTEIN, TeraEval::SHORT, 150, false, false, false},
      {C::FS_DETECT, TeraEval::LEVENSHTEIN, TeraEval::SHORT, 150, false, false, false},
  };
  for (const Case& c : cases) {
    const DimeNumberRecallOptions p(c.call, o);
    EXPECT_EQ(p.eval_type, c.mode) << c.call;
    EXPECT_EQ(p.eval_model, c.model) << c.call;
    EXPECT_EQ(p.common.min_value, c.min_value) << c.call;
    EXPECT_EQ(p.do_transpose, c.transpose) << c.call;
    EXPECT_EQ(p.no_normalization, c.no_normalization) << c.call;
    EXPECT_EQ(p.allow_wildcards, c.wildcards) << c.call;
  }
  // Puts back the changed columns, since later tests in the same process read the same row.
  EXPECT_SETUP(set_edit_detect_min(0, row0[2]));
  EXPECT_SETUP(set_edit_detect_algorithm_enum(0, row0[0], row0[1]));
}

TEST(DimeNumberMethod, ScoringQueryFillsCandidates) {
  // Even without normalization of the query, candidates are filled before they are scored.
  auto m = build("", "-no_normalization -eval_type LEVENSHTEIN");
  // The query is written out at full width because -no_normalization leaves it unfilled. The
  // candidate "123" then reaches 255 only if the query object itself fills it to "0000000123".
  TeraQueryRef q = m->eval(C::APPROX, "0000000123", nullptr);
  ASSERT_NE(q.get(), nullptr);
  EXPECT_NE(dynamic_cast<LeadingQuery*>(q.get()), nullptr);
  EXPECT_EQ(q->compare("123"), q->compare("0000000123"));
  EXPECT_EQ(q->compare("0000000123"), 255);
  // EXACT scores with the configured model (the recall itself takes MAXIMUM).
  auto e = build("", "-eval_model SHORT");
  TeraQueryRef x = e->eval(C::EXACT, "123", nullptr);
  auto* s = dynamic_cast<TeraStandardQuery*>(x.get());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->get_mode(), TeraEval::EXACT);
  EXPECT_EQ(s->get_model(), TeraEval::SHORT);
  // A wildcard query with allow_wildcards is scored as a pattern.
  auto w = build("", "-allow_wildcards");
  TeraQueryRef p = w->eval(C::APPROX, "12*", nullptr);
  auto* ps = dynamic_cast<TeraStandardQuery*>(p.get());
  ASSERT_NE(ps, nullptr);
  EXPECT_EQ(ps->get_mode(), TeraEval::WILDCARD);
}

TEST(DimeNumberRecallOptions, RefusedOptionsAndBlock) {
  DimeNumberRecallOptions o;
  ASSERT_EQ(o.apply("-do_transpose -allow_wildcards -num_cands 5 -eval_type PREFIX", nullptr), 0);
  // A refused option string must leave the earlier settings whole, so the copy is compared after
  // the failed apply.
  const DimeNumberRecallOptions before = o;
  CaptureReporter rep;
  EXPECT_EQ(o.apply("-eval_model NOSUCH", &rep), -1);
  EXPECT_EQ(o, before);
  std::vector<uint8_t> bytes(128);
  AceFile out;
  out.init_write(bytes.data(), 128);
  ASSERT_EQ(o.save(&out), 0);
  AceFile in;
  // Reading is limited to the bytes that save wrote, not the whole buffer, so a read past the
  // block's end would fail.
  EXPECT_SETUP(in.init_read(bytes.data(), out.get_position()));
  DimeNumberRecallOptions back;
  ASSERT_EQ(back.read(&in), 0);
  EXPECT_EQ(back, o);
  AceFile other;
  std::vector<uint8_t> tag(8);
  other.init_write(tag.data(), 8);
  EXPECT_SETUP(other.put_magic("AUROP"));
  AceFile again;
  EXPECT_SETUP(again.init_read(tag.data(), 8));
  // A block with another tag is refused and the position goes back to 0, so a caller can still
  // read that block as something else.
  EXPECT_EQ(back.read(&again), -1);
  EXPECT_EQ(again.get_position(), 0);
}

TEST(DimeNumberMethod, MethodRoundTripInEveryMode) {
  auto m = build("-num_digits 8 -leading x", "-do_transpose -min_value 120");
  for (auto mode : {method_test::kBuffer, method_test::kFile, method_test::kMapped}) {
    method_test::Loaded l = method_test::round_trip(*m, mode);
    ASSERT_EQ(l.rc, 0) << mode;
    auto* back = dynamic_cast<DimeNumberMethod*>(l.method.get());
    ASSERT_NE(back, nullptr);
    // Width 8 and fill 'x' differ from the defaults, so a load that dropped the saved values would
    // show here.
    EXPECT_EQ(back->num_digits(), 8);
    EXPECT_EQ(back->leading(), 'x');
    EXPECT_EQ(back->recall_options(), m->recall_options());
    for (const char* q : {"123", "4711", "1234567", "abcdef"})
      for (C::Call call : {C::EXACT, C::APPROX, C::COMPLETE, C::DETECT})
        EXPECT_EQ(method_test::lookup(*back, q, call), method_test::lookup(*m, q, call)) << q;
  }
  CaptureReporter rep;
  DimeNumberMethod fresh;
  EXPECT_EQ(fresh.configure_build_options("-num_digits 5000", nullptr), -1);
  // The refused width leaves the default of 10 in place.
  EXPECT_EQ(fresh.num_digits(), 10);
}

}  // namespace
