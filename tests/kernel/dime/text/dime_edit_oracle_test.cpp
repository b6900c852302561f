// The EDIT method against the bare edit index: on random fields every lookup, free-search scan
// and scoring query of the method must be exactly what `TeraEdit` gives with the settings the
// call mode stands for.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/text/dime_edit_method.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result_flags.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/store/tera_reader.h"
#include "testing/dime_edit_fixture.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"
#include "testing/test_edit_method.h"

namespace {

using dime_test::Answer;
using dime_test::GraphAnswer;
using edit_test::Line;
using edit_test::VectorReader;
using E = TeraEval;

// What a call mode stands for, written out from the method's documented table.
struct Expected {
  // Declaration order matters, because expected_for fills the struct with positional braces, and
  // min_value, max_dist and num_cands are all plain ints that would swap without a compile error.
  E::Mode mode;
  E::Model model;
  int min_value, max_dist, num_cands;
  bool transpose;
};

// One option string together with the settings it must produce. The fields after text are written
// by hand and include the defaults for options the text leaves out, so a changed default or text
// has to be carried over here.
struct Recall {
  const char* text;
  E::Mode eval_type;
  E::Model eval_model;
  int min_value, max_dist, num_cands, orig_weight;
  bool no_glob, no_transpose;
};

// Starts from the recall options and overrides what the call mode fixes; a call with no branch
// here keeps the options as they are. With the second row of kRecalls, EXACT gives WILDCARD,
// MAXIMUM, 255 and 1, but still 7 candidates and no transposition.
Expected expected_for(int call, const Recall& r) {
  Expected e{r.eval_type, r.eval_model, r.min_value, r.max_dist, r.num_cands, !r.no_transpose};
  // The braced value is complete before it is assigned, so e.transpose on the right is still the
  // one taken from the recall options.
  if (call == DastOptions::EXACT) e = {E::WILDCARD, E::MAXIMUM, 255, 1, r.num_cands, e.transpose};
  if (call == DastOptions::COMPLETE) e.mode = E::PREFIX, e.model = E::SHORT;
  if (call == DastOptions::DETECT) e.mode = E::COVER, e.model = E::LONG;
  if (call >= DastOptions::DETECT0 && call <= DastOptions::DETECT9) {
    int row[7];
    EXPECT_SETUP(get_edit_detect_row(call - DastOptions::DETECT0, row));
    e.mode = static_cast<E::Mode>(row[0]);
    e.model = static_cast<E::Model>(row[1]);
    // A negative entry in the row means the recall option stays in force. Mode, model and
    // transposition have no such escape and are taken from the row every time.
    if (row[2] >= 0) e.min_value = row[2];
    if (row[3] >= 0) e.max_dist = row[3];
    if (row[4] >= 0) e.num_cands = row[4];
    e.transpose = row[5] != 0;
  }
  return e;
}

// Globbing comes from the recall options but transposition from the expected settings, since a
// detect row may override the latter and not the former.
int word_of(const Expected& e, const Recall& r) {
  return (r.no_glob ? E::NO_GLOB : 0) | (e.transpose ? E::TRANSPOSE : 0);
}

// The rows are applied in turn to one method that is not rebuilt. The third expects 190, 255, 2500
// and transposition again after the second set 150, 40, 7 and none, so they also check that
// options not named return to their defaults.
const Recall kRecalls[] = {
    {"", E::LEVENSHTEIN, E::REDUNDANT, 190, 255, 2500, 50, false, false},
    {"-no_transpose -min_value 150 -max_dist 40 -num_cands 7", E::LEVENSHTEIN, E::REDUNDANT, 150,
     40, 7, 50, false, true},
    {"-eval_type prefix -eval_model short -no_glob -orig_weight 80", E::PREFIX, E::SHORT, 190, 255,
     2500, 80, true, false},
    {"-eval_type factor -eval_model maximum -min_value 128 -num_cands 3", E::FACTOR, E::MAXIMUM,
     128, 255, 3, 50, false, false},
};

struct Build {
  const char* name;
  int filter;
  int flags;  // compact
  bool phonetics;
  bool alias;
};

const Build kBuilds[] = {
    {"filter 3", 3, 0, false, false},
    {"filter 3, phonetics, aliases", 3, 0, true, true},
    {"aligned", 0, 0, false, false},
    {"compact, phonetics", 0, TeraEdit::kCompact, true, false},
    {"filter 2, aliases", 2, 0, false, true},
};

class DimeEditOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    alias_path = dir.file("aliases.txt");
    ASSERT_TRUE(
        dime_test::write_text(alias_path, "ab\t-10\tabc\nbca|cab\t-30\tabca\nca\t-5\taaa\n"));
  }

  // Must describe the same index as bare() does. Only kCompact is translated into option text, so
  // another bit in Build::flags would reach the bare index alone and make the two differ.
  std::string build_options(const Build& b) const {
    std::string o = "-filter " + std::to_string(b.filter);
    if (b.flags & TeraEdit::kCompact) o += " -compact";
    if (b.phonetics) o += " -phonetics SOUNDEX";
    if (b.alias) o += " -alias " + alias_path;
    return o;
  }

  std::unique_ptr<TeraEdit> bare(const std::vector<Line>& lines, const Build& b) const {
    std::unique_ptr<TeraTransform> trafo(b.phonetics ? TeraTransform::factory("SOUNDEX") : nullptr);
    auto index = std::make_unique<TeraEdit>(dime_test::letters(), trafo.get());
    std::unique_ptr<TeraAliasFileReader> aliases;
    if (b.alias) aliases = std::make_unique<TeraAliasFileReader>(alias_path.c_str());
    VectorReader reader(lines);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns the index. The refine setting is the method's own constant, which
    // keeps both builds alike.
    EXPECT_GE(index->make(&reader, nullptr, b.filter, DimeEditMethod::kRefine,
                          b.flags | DastDetectorInterface::kKeepStrings, 0, nullptr, aliases.get()),
              0);
    return index;
  }

  dime_test::DetectRowsScope rows;
  TempDir dir;
  std::string alias_path;
};

TEST_F(DimeEditOracle, LookupsScansAndQueriesEqualTheBareIndex) {
  QuietReporter quiet;
  // A fixed seed makes a failure repeatable with the same standard library; the distributions may
  // draw differently in another one.
  std::mt19937 rng(84);
  int compared = 0, refused = 0, answered = 0;
  for (int round = 0; round < 3; ++round) {
    // Rounds use alphabets of 3, 4 and 5 and ask for 60, 100 and 140 lines.
    const int alphabet = 3 + round;
    const std::vector<Line> lines = dime_test::random_field(rng, 60 + 40 * round, alphabet);
    for (const Build& b : kBuilds) {
      auto method = dime_test::build_method(lines, build_options(b));
      auto index = bare(lines, b);
      ASSERT_EQ(method->index().num_entries(), index->num_entries()) << b.name;
      std::vector<std::string> queries;
      // The misspelling argument k % 3 runs through 0, 1 and 2 twice.
      for (int k = 0; k < 6; ++k) {
        const std::string& w =
            lines[std::uniform_int_distribution<size_t>(0, lines.size() - 1)(rng)].text;
        queries.push_back(dime_test::misspell(rng, w, k % 3, alphabet));
      }
      // These two hold glob characters and run under the -no_glob row as well, so both readings of
      // them are compared.
      queries.push_back("a*c");
      queries.push_back("[ab]ca");
      for (const Recall& r : kRecalls) {
        ASSERT_EQ(method->configure_recall_options(r.text), 0) << r.text;
        for (const std::string& q : queries) {
          const std::string what = std::string(b.name) + " | " + r.text + " | " + q;
          for (int call = DastOptions::EXACT; call <= DastOptions::DETECT9; ++call) {
            const Expected e = expected_for(call, r);
            // The constructor takes the candidate limit before the distance, the reverse of the
            // order in Expected.
            TeraResult direct(q.c_str(), e.min_value, e.num_cands, e.max_dist, nullptr);
            direct.flags |= TERA_RESULT_COMPRESS_MODE;
            const int rc = index->recall(&direct, e.mode, e.model, 0, 0, word_of(e, r),
                                         r.orig_weight, nullptr);
            TeraScanGraphHandle g =
                method->lookup(q.c_str(), static_cast<DastOptions::Call>(call), nullptr);
            if (rc < 0) {
              // A mode the index cannot serve (COVER on a compact index) fails the lookup too.
              EXPECT_EQ(g.get(), nullptr) << what << " call " << call;
              ++refused;
              continue;
            }
            ASSERT_TRUE(g) << what << " call " << call;
            ASSERT_EQ(g->get_num_nodes(), 2) << what;
            const Answer want = dime_test::answer_of(&direct);
            EXPECT_EQ(dime_test::answer_of(g->get_first_result()), want)
                << what << " call " << call;
            ++compared;
            // Two empty answers that agree count as compared but not as answered.
            answered += !want.quality.empty();
          }
          // Free search: the scan of the split query, graph options by the phonetic part.
          const std::string phrase = q + " " + lines[static_cast<size_t>(round)].text + " " +
                                     lines[static_cast<size_t>(round + 7)].text;
          for (int call : {DastOptions::FS_DETECT, DastOptions::FS_COMPLETE}) {
            const Expected e = expected_for(call, r);
            const int word = word_of(e, r);
            TeraScanGraph direct(b.phonetics ? 15 : 14, phrase.c_str(), e.min_value, e.num_cands,
                                 e.max_dist, -1);
            TeraSplitter::Result split(phrase.c_str(), TeraSplitter::flags_from_options(word),
                                       &index->mapConfig, nullptr, nullptr);
            // The scan is given REDUNDANT whatever model the recall row names; from the expected
            // settings only the limits and transposition enter here.
            const int rc = index->scan(&direct, E::REDUNDANT, word, &split, r.orig_weight, nullptr);
            TeraScanGraphHandle g =
                method->lookup(phrase.c_str(), static_cast<DastOptions::Call>(call), nullptr);
            if (rc < 0) {
              EXPECT_EQ(g.get(), nullptr) << what << " phrase";
              ++refused;
              continue;
            }
            ASSERT_TRUE(g) << what << " phrase";
            EXPECT_EQ(g->flags, b.phonetics ? 15 : 14);
            EXPECT_EQ(dime_test::answer_of(g.get()), dime_test::answer_of(&direct))
                << what << " phrase " << phrase;
            ++compared;
          }
          // Scoring queries in every mode that gives one result.
          for (int call = DastOptions::EXACT; call <= DastOptions::DETECT9; call += 3) {
            const Expected e = expected_for(call, r);
            TeraQueryRef got =
                method->eval(static_cast<DastOptions::Call>(call), q.c_str(), nullptr);
            TeraQuery* want =
                index->get_query(q.c_str(), e.mode, e.model, word_of(e, r), r.orig_weight);
            ASSERT_TRUE(got && want);
            // Every line is scored, so entries that a lookup would drop for a low value are
            // compared too.
            for (const Line& l : lines)
              ASSERT_EQ(got->compare(l.text.c_str()), want->compare(l.text.c_str()))
                  << what << " call " << call << " entry " << l.text;
            // The bare query is a raw pointer and its reference is given back by hand, while
            // TeraQueryRef looks after the method's one.
            want->unref();
          }
        }
      }
    }
  }
  // Both branches must have been taken, most comparisons being real ones.
  EXPECT_GT(compared, 10 * refused);
  // Free-search comparisons raise compared but not answered, so lookups alone must supply more
  // than half of the total with non-empty answers.
  EXPECT_GT(answered, compared / 2);
  EXPECT_GT(refused, 0);
}

// With the baseline method's scoring (MAXIMUM, no transposition) and limits, EDIT answers what
// the record layer's minimal method over the unfiltered index answers: the filter changes how
// candidates are found, never which.
TEST(DimeEditBaseline, ApproxEqualsTheMinimalMethod) {
  std::mt19937 rng(7);
  for (int round = 0; round < 4; ++round) {
    const std::vector<Line> lines = dime_test::random_field(rng, 150, 4 + round);
    auto edit = dime_test::build_method(lines, "");
    // The limits are not named, so they stay at the defaults 190 and 2500, which the minimal
    // method below is given explicitly. Changing those defaults means changing its option string
    // too.
    ASSERT_EQ(edit->configure_recall_options("-eval_model maximum -no_transpose"), 0);
    TestEditMethod minimal;
    ASSERT_EQ(minimal.configure_recall_options("-min 190 -cands 2500"), 0);
    VectorReader reader(lines);
    ASSERT_GE(minimal.make(&reader, DastDetectorInterface::kKeepStrings, nullptr, "f"), 0);
    for (int k = 0; k < 30; ++k) {
      const std::string& w =
          lines[std::uniform_int_distribution<size_t>(0, lines.size() - 1)(rng)].text;
      const std::string q = dime_test::misspell(rng, w, k % 3, 4 + round);
      TeraScanGraphHandle a = edit->lookup(q.c_str(), DastOptions::APPROX, nullptr);
      TeraScanGraphHandle b = minimal.lookup(q.c_str(), DastOptions::APPROX, nullptr);
      ASSERT_TRUE(a && b) << q;
      // Only the quality part is compared here, unlike the whole Answer in the test above, so a
      // difference in the other parts would not fail.
      EXPECT_EQ(dime_test::answer_of(a->get_first_result()).quality,
                dime_test::answer_of(b->get_first_result()).quality)
          << q;
    }
  }
}

}  // namespace
