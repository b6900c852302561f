// Relative phrases of a DATE field built with a dates file: the file read into phrases and
// expressions, the phrases driving approximate, range and free-text recall at the penalties of
// the phrase found, and the block that keeps them.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_file.h"
#include "kernel/dime/date/dime_date_method.h"
#include "kernel/dime/date/dime_date_trafo.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/date_fixture.h"
#include "testing/method_driver.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using date_test::kZones;
using date_test::ScopedZone;
using method_test::Found;

DimeDateMethod* as_date(DastBaseMethod* m) {
  return dynamic_cast<DimeDateMethod*>(m);
}

constexpr const char kDatesFile[] =
    "today|heute|now\t<DAY>\n"
    "a line without a tab\n"
    "yesterday\t<DAY-1>\n"
    "next week\t<WEEK+1>\n"
    "last month\t<MONTH-1>\n"
    "this week\t<DAY-7>;<DAY>\n"
    "|\t<DAY+1>\n"
    "broken\t<DAY+x>\n";

const std::vector<std::string> kValues = {"05.03.2024", "04.03.2024", "12.03.2024",
                                          "05.02.2024", "01.03.2024", "27.02.2024",
                                          "26.02.2024", "01.01.2020", "04.03.2024"};

// The reference day for a test, back to "now" after it.
struct Reference {
  explicit Reference(const char* day) { EXPECT_EQ(DimeDateMethod::set_ref_date(day, nullptr), 0); }
  ~Reference() { EXPECT_SETUP(DimeDateMethod::set_ref_date("", nullptr)); }
};

struct Relative {
  explicit Relative(const char* recall = "-min_value 100 -num_cands 1000 -smth TIME") {
    path = dir.file("dates.txt");
    std::ofstream(path) << kDatesFile;
    const std::string options = "-mode OFFICIAL_EUR -dates_file " + path;
    built = method_test::build("date", options.c_str(), recall, method_test::numbered(kValues),
                               DastDetectorInterface::kKeepStrings);
    method = as_date(built.method.get());
  }
  TempDir dir;
  std::string path;
  method_test::Built built;
  DimeDateMethod* method = nullptr;
};

// Every edge of a graph: span text -> what its result found.
std::map<std::string, Found> detected(const TeraScanGraph* graph) {
  std::map<std::string, Found> out;
  for (int i = 0; graph && i < graph->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
      if (const TeraResult* r = e->get_result()) {
        Found& f = out[r->query_string ? r->query_string : ""];
        for (const auto& [text, cand] : method_test::found_of(r)) f[text] = cand;
      }
  return out;
}

// `f` with every quality lowered by `penalty`, those that reach 0 left out.
Found lowered(const Found& f, int penalty) {
  Found out;
  for (const auto& [text, cand] : f)
    if (cand.quality - penalty > 0) out[text] = {cand.quality - penalty, cand.ids};
  return out;
}

TEST(DimeDateRelative, DatesFileGivesPhrasesAndExpressions) {
  Relative r;
  ASSERT_NE(r.method, nullptr);
  ASSERT_GT(r.built.made, 0);
  const DimeDateTransformation* trafo = r.method->date_trafo();
  ASSERT_NE(trafo, nullptr);
  // The line without a tab and the one without a phrase add nothing.
  EXPECT_EQ(trafo->expression_list(),
            (std::vector<std::string>{"<DAY>", "<DAY-1>", "<WEEK+1>", "<MONTH-1>", "<DAY-7>;<DAY>",
                                      "<DAY+x>"}));
  // Three phrases share the first expression.
  for (const char* phrase : {"today", "heute", "now"}) {
    TeraResult found(phrase, 255, 10, 0, nullptr);
    ASSERT_EQ(trafo->scan(&found), 0);
    ASSERT_NE(found.groups, nullptr) << phrase;
    EXPECT_STREQ(trafo->get_trafo_string(found.groups->cands), "<DAY>") << phrase;
  }
  TeraResult tab("a line without a tab", 255, 10, 0, nullptr);
  ASSERT_EQ(trafo->scan(&tab), 0);
  EXPECT_EQ(tab.get_num_cands(), 0);
  // A file that cannot be read fails the build.
  QuietReporter quiet;
  std::unique_ptr<DastBaseMethod> missing(MagicConstructor<DastBaseMethod>::create("date"));
  const std::string options = "-dates_file " + r.dir.file("none.txt");
  ASSERT_EQ(missing->configure_build_options(options.c_str(), nullptr), 0);
  edit_test::VectorReader reader(method_test::numbered(kValues));
  EXPECT_LT(missing->make(&reader, 0, nullptr, "field"), 0);
}

// A phrase searches as its date does; a misspelt phrase at the penalty of its quality.
TEST(DimeDateRelative, PhrasesDriveApproximateAndRangeRecall) {
  for (const char* zone : kZones) {
    SCOPED_TRACE(zone);
    ScopedZone tz(zone);
    Relative r;
    Reference ref("2024-03-05");
    DimeDateMethod& m = *r.method;
    struct Case {
      const char* phrase;
      const char* as_date;  // the query that searches the same days
    };
    const Case cases[] = {{"today", "05.03.2024"},      {"heute", "05.03.2024"},
                          {"yesterday", "04.03.2024"},  {"next week", "12.03.2024"},
                          {"last month", "05.02.2024"}, {"this week", "27.02.2024;05.03.2024"}};
    for (const Case& c : cases) {
      const Found expected = method_test::lookup(m, c.as_date, DastOptions::APPROX);
      ASSERT_FALSE(expected.empty()) << c.as_date;
      EXPECT_EQ(method_test::lookup(m, c.phrase, DastOptions::APPROX), expected) << c.phrase;
    }
    // "yesterdy" is one edit away: the scanner's quality for it sets the penalty.
    TeraResult phrase("yesterdy", 0, 10, 255, nullptr);
    ASSERT_EQ(m.date_trafo()->scan(&phrase), 0);
    ASSERT_NE(phrase.groups, nullptr);
    const int penalty = 255 - phrase.groups->qual;
    ASSERT_GT(penalty, 0);
    EXPECT_EQ(method_test::lookup(m, "yesterdy", DastOptions::APPROX),
              lowered(method_test::lookup(m, "04.03.2024", DastOptions::APPROX), penalty));
    // An expression outside the language finds nothing; neither does a text that is no phrase.
    QuietReporter quiet;
    const time_t reference = DimeDateTransformation::reference_time();
    EXPECT_TRUE(method_test::lookup(m, "broken", DastOptions::APPROX).empty());
    EXPECT_EQ(DimeDateTransformation::reference_time(), reference);
    EXPECT_TRUE(method_test::lookup(m, "zzzzzzzzzzzz", DastOptions::APPROX).empty());
  }
}

TEST(DimeDateRelative, FreeTextDetectionFindsPhrases) {
  for (const char* zone : kZones) {
    SCOPED_TRACE(zone);
    ScopedZone tz(zone);
    Relative r;
    Reference ref("2024-03-05");
    TeraScanGraphHandle graph =
        r.method->lookup("paid yesterday or on 12.03.2024", DastOptions::FS_DETECT, nullptr);
    const std::map<std::string, Found> edges = detected(graph.get());
    // The date the patterns find, and the phrase the scanner finds, searched as its day.
    ASSERT_TRUE(edges.count("12.03.2024")) << edges.size();
    const Found day = method_test::lookup(*r.method, "04.03.2024", DastOptions::APPROX);
    // Wider spans around the phrase score it lower, so their days come in below it.
    ASSERT_TRUE(edges.count("yesterday"));
    EXPECT_EQ(edges.at("yesterday"), day);
    for (const auto& [span, found] : edges)
      for (const auto& [text, cand] : found) {
        if (span == "12.03.2024" || !day.count(text)) continue;
        EXPECT_LE(cand.quality, day.at(text).quality) << span << " " << text;
      }
  }
}

// The block keeps the phrases and the expressions: every answer, and the same bytes again.
TEST(DimeDateRelative, BlockRoundTrips) {
  Relative r;
  Reference ref("2024-03-05");
  const std::vector<uint8_t> bytes = method_test::saved(*r.method);
  for (method_test::Mode mode : {method_test::kBuffer, method_test::kFile, method_test::kMapped}) {
    method_test::Loaded l = method_test::round_trip(*r.method, mode);
    ASSERT_EQ(l.rc, 0) << mode;
    DimeDateMethod* again = as_date(l.method.get());
    ASSERT_NE(again->date_trafo(), nullptr);
    EXPECT_EQ(again->date_trafo()->expression_list(), r.method->date_trafo()->expression_list());
    ASSERT_EQ(again->configure_recall_options("-min_value 100 -num_cands 1000 -smth TIME"), 0);
    for (const char* q : {"today", "yesterday", "this week", "next wek"})
      EXPECT_EQ(method_test::lookup(*again, q, DastOptions::APPROX),
                method_test::lookup(*r.method, q, DastOptions::APPROX))
          << q;
    EXPECT_EQ(method_test::saved(*again), bytes) << mode;
  }
  // A block cut anywhere in the relative-dates part is refused, the method as after construction.
  QuietReporter quiet;
  const std::vector<uint8_t> plain = [] {
    auto b =
        method_test::build("date", "-mode OFFICIAL_EUR", nullptr, method_test::numbered(kValues),
                           DastDetectorInterface::kKeepStrings);
    return method_test::saved(*b.method);
  }();
  ASSERT_LT(plain.size(), bytes.size());
  for (size_t cut = plain.size(); cut < bytes.size(); cut += 97) {
    std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<long>(cut));
    AceFile file;
    EXPECT_SETUP(file.init_read(part.data(), static_cast<int64_t>(part.size())));
    std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::produce(file.get_large()));
    ASSERT_NE(m, nullptr);
    EXPECT_LT(m->read(&file), 0) << cut;
    EXPECT_EQ(as_date(m.get())->date_trafo(), nullptr) << cut;
    EXPECT_EQ(as_date(m.get())->num_entries(), 0) << cut;
  }
}

}  // namespace
