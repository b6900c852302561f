/*
 * Exercises the premise matcher from single house numbers up to whole saved methods. Most tests
 * build a method through premise_method, turn a query string into an evaluation query and compare
 * its quality, 0 to 255, with a table value. Others go below that to the parser and the
 * longest-common-subsequence routine, or above it to free-text detection, option handling and the
 * saved block. Options for the detect levels sit in static state outside any method, so the test
 * that changes them resets them before and after its work.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/dime/address/dime_premise_method.h"
#include "kernel/dime/frame/dime_detect_mode.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/score/tera_eval.h"
#include "testing/capture_reporter.h"
#include "testing/method_driver.h"
#include "testing/succeeded.h"

namespace {

// A null recall string is passed on as it is, and several tests rely on that to get default
// options. The expected build result is kCannotKeepStrings, not a success code; a mismatch is
// recorded, but the method is still handed back.
std::unique_ptr<DastBaseMethod> premise_method(const char* recall = nullptr) {
  method_test::Built b = method_test::build("premise", "", recall, {});
  EXPECT_EQ(b.made, DastBaseMethod::kCannotKeepStrings);
  return std::move(b.method);
}

// Gives null when the method is of another type; callers dereference the result directly, so pass
// only premise methods.
DimePremiseMethod* as_premise(DastBaseMethod* m) {
  return dynamic_cast<DimePremiseMethod*>(m);
}

// Builds a fresh query for each pair, so no state carries over between comparisons. The entry may
// be null, which scores 0.
int score(DastBaseMethod& m, DastOptions::Call call, const char* query, const char* entry) {
  TeraQueryRef q = m.eval(call, query, nullptr);
  const int quality = q->compare(entry);
  return quality;
}

// The table pins the default penalties, each taken from 255: 20 for a missing extension, 50 for a
// wrong one, 30 for wrong parity, 60 for a crossed range boundary. They add up: 13-24 against
// 10-20 loses 30 and 60, leaving 165.
TEST(DimePremiseMethod, ScoresPairsOfPremises) {
  struct Case {
    const char* options;  // recall options; "EXACT" scores with the EXACT set
    const char* query;
    const char* entry;
    int quality;
  };
  // Remainders one edit apart cost half the wrong-extension penalty: 12bis against 12bix loses 25
  // and gives 230, and with the penalty set to 10 it loses 5. Two different letters without a
  // number cost it twice, 255 - 100 = 155. A number outside the range, or a different number,
  // gives 0 whatever the extensions say.
  const Case cases[] = {
      {"", "12a", "12A", 255},
      {"", "12", "12A", 235},
      {"", "12A", "12B", 205},
      {"", "12A", "12", 235},
      {"", "12", "12", 255},
      {"", "12", "13", 0},
      {"", "14", "10-20", 255},
      {"", "13", "10-20", 225},
      {"", "13", "10*20", 255},
      {"", "13", "11%21", 255},
      {"", "14", "10!20", 255},
      {"", "13", "10!20", 225},
      {"", "21", "10-20", 0},
      {"", "14a", "10-20", 255},
      {"-extension_penalty", "14a", "10-20", 235},
      {"-extension_penalty", "13a", "10-20", 205},
      {"-extension_penalty", "14", "10-20", 255},
      {"", "12-14", "10-20", 255},
      {"", "12-24", "10-20", 195},
      {"", "13-24", "10-20", 165},
      {"", "13-15", "10-20", 225},
      {"", "22-24", "10-20", 0},
      {"", "12-14", "13", 195},
      {"", "12-14", "15", 0},
      {"", "A", "B", 155},
      {"", "A", "A", 255},
      {"", "A", "12A", 0},
      {"", "12 bis", "12bis", 255},
      {"", "12 b.i.s", "12BIS", 255},
      {"", "12bis", "12bix", 230},
      {"", "12bis", "12", 235},
      {"", "12", "12bis", 235},
      {"", "12bis", "12a", 205},
      {"", "12c", "12c-e", 255},
      {"", "12f", "12c-e", 205},
      {"", "12c-d", "12c", 195},
      {"", "12c-d", "12f", 205},
      {"", "12c-d", "12b-e", 255},
      {"", "12c-f", "12b-e", 195},
      {"", "12c-d", "12e-f", 205},
      {"", "12a", "12 ax", 235},  // "AX" is no extension: the query's is missing
      {"-missing_extension 40", "12", "12A", 215},
      {"-incorrect_extension 10", "12bis", "12bix", 250},
      // EXACT: every difference is 255, but one edit between remainders still halves it.
      {"EXACT", "12a", "12A", 255},
      {"EXACT", "12", "12A", 0},
      {"EXACT", "12A", "12B", 0},
      {"EXACT", "13", "10-20", 0},
      {"EXACT", "14", "10-20", 255},  // the extension penalty is on, but there is no extension
      {"EXACT", "12-24", "10-20", 0},
      {"EXACT", "12-14", "10-20", 255},
      {"EXACT", "12bis", "12bix", 128},
      {"EXACT", "12", "13", 0},
      {"", "12", "", 0},
      {"", "", "", 255},
      {"", "", "12", 0},
  };
  for (const Case& c : cases) {
    // EXACT is a marker of this table and not an option the method knows, so such rows pass an
    // empty option string and switch the call instead.
    const bool exact = std::strcmp(c.options, "EXACT") == 0;
    auto m = premise_method(exact ? "" : c.options);
    EXPECT_EQ(score(*m, exact ? DastOptions::EXACT : DastOptions::APPROX, c.query, c.entry),
              c.quality)
        << c.options << " '" << c.query << "' against '" << c.entry << "'";
  }
  auto m = premise_method();
  EXPECT_EQ(score(*m, DastOptions::APPROX, "12", nullptr), 0);
}

// Parity is 0 for no positive number, 1 for odd, 2 for even and 3 for both. A dash takes the
// parity of the first number, while the signs !, % and * set even, odd and both regardless of it:
// 11!21 is even although it starts at 11.
TEST(DimePremise, ParseRules) {
  struct Case {
    const char* text;
    int number, range_end, parity, extension, extension_end;
    const char* remainder;
    bool range;
  };
  // A letter counts as an extension only if no further letter follows directly, so 12ab leaves AB
  // as remainder. A range sign without a positive end still sets the range flag, but range_end
  // stays 0 and the sign goes into the remainder, as in 10-x and 10-0. Numbers too large for an
  // int stop at 2147483647, whose parity is odd.
  const Case cases[] = {
      {"12", 12, 0, 2, 0, 0, nullptr, false},
      {"  +13", 13, 0, 1, 0, 0, nullptr, false},
      {"12a", 12, 0, 2, 'A', 0, nullptr, false},
      {"12 a - c", 12, 0, 2, 'A', 'C', nullptr, false},
      {"12c*e", 12, 0, 2, 'C', 'E', nullptr, false},
      {"12a-cx", 12, 0, 2, 'A', 'C', "X", false},
      {"12ab", 12, 0, 2, 0, 0, "AB", false},
      {"12a-", 12, 0, 2, 0, 0, "A-", false},
      {"10-20", 10, 20, 2, 0, 0, nullptr, true},
      {"11-20", 11, 20, 1, 0, 0, nullptr, true},
      {"11!21", 11, 21, 2, 0, 0, nullptr, true},
      {"10%20", 10, 20, 1, 0, 0, nullptr, true},
      {"10*20", 10, 20, 3, 0, 0, nullptr, true},
      {"10 - 20 a", 10, 20, 2, 0, 0, "A", true},
      {"10-x", 10, 0, 2, 0, 0, "-X", true},
      {"10!", 10, 0, 2, 0, 0, "!", true},
      {"10-0", 10, 0, 2, 0, 0, "-0", true},
      {"A", 0, 0, 0, 'A', 0, nullptr, false},
      {"bis", 0, 0, 0, 0, 0, "BIS", false},
      {"0", 0, 0, 0, 0, 0, nullptr, false},
      {"-4", -4, 0, 0, 0, 0, nullptr, false},
      {"99999999999", 2147483647, 0, 1, 0, 0, nullptr, false},
      {"12-99999999999", 12, 2147483647, 2, 0, 0, nullptr, true},
      {"", 0, 0, 0, 0, 0, nullptr, false},
      {"12/3", 12, 0, 2, 0, 0, "/3", false},
  };
  for (const Case& c : cases) {
    // Sized for the whole text plus its terminator, and kept alive until the remainder has been
    // compared.
    std::vector<char> buffer(std::strlen(c.text) + 1);
    DimePremise p;
    DimePremise::parse(c.text, buffer.data(), &p);
    EXPECT_EQ(p.number, c.number) << c.text;
    EXPECT_EQ(p.range_end, c.range_end) << c.text;
    EXPECT_EQ(p.parity, c.parity) << c.text;
    EXPECT_EQ(p.extension, c.extension) << c.text;
    EXPECT_EQ(p.extension_end, c.extension_end) << c.text;
    EXPECT_EQ(p.range, c.range) << c.text;
    // A std::string must not be made from a null pointer, so null is mapped to a word of its own;
    // this also keeps a missing remainder distinct from an empty one.
    EXPECT_EQ(p.remainder ? std::string(p.remainder) : "<none>",
              c.remainder ? std::string(c.remainder) : "<none>")
        << c.text;
  }
}

// Reference for the fast version: the textbook table reduced to two rows. Column 0 stays 0 in both
// rows, and an empty string on either side gives 0. For 123 and 124 the result is 2.
int plain_lcs(const std::string& a, const std::string& b) {
  std::vector<int> prev(b.size() + 1, 0), row(b.size() + 1, 0);
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j)
      row[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], row[j - 1]);
    // After the swap prev holds the row just finished, which is why the result is read from prev
    // and not from row.
    std::swap(prev, row);
  }
  return prev[b.size()];
}

TEST(DimePremiseQuery, BitParallelLcsMatchesThePlainOne) {
  std::mt19937 rng(116);
  DimePremiseRecallOptions opts;
  opts.use_lcs = true;
  // Short queries fit one word; longer ones take several, never positions folded into 64.
  for (int max_len : {64, 200}) {
    // Lengths start at 0, so empty texts occur, and 64 itself is included as the last length that
    // fits one word. Small alphabets give many matches, large ones few.
    std::uniform_int_distribution<int> len(0, max_len), alphabet(2, 256);
    for (int round = 0; round < 300; ++round) {
      const int sigma = alphabet(rng);
      std::uniform_int_distribution<int> byte(0, sigma - 1);
      auto random_text = [&] {
        std::string s(static_cast<size_t>(len(rng)), '\0');
        // Maps to 1..255, since a zero byte would end the text early when the query is read as a C
        // string. Bytes above 127 are covered as well.
        for (char& c : s) c = static_cast<char>(1 + byte(rng) % 255);
        return s;
      };
      const std::string query = random_text();
      // One query serves eight entries, so a comparison that left traces in it would show up in
      // the next one.
      const DimePremiseQuery q(query.c_str(), opts);
      for (int k = 0; k < 8; ++k) {
        const std::string entry = random_text();
        ASSERT_EQ(q.lcs_length(entry.c_str(), static_cast<int>(entry.size())),
                  plain_lcs(query, entry))
            << "lengths " << query.size() << " and " << entry.size() << " alphabet " << sigma;
      }
    }
  }
  // Without use_lcs the length is not available, and -1 says so; 0 would be a real result, meaning
  // nothing in common.
  const DimePremiseQuery without("12", DimePremiseRecallOptions());
  EXPECT_EQ(without.lcs_length("12", 2), -1);
}

TEST(DimePremiseQuery, LcsQualityIsKeptWhenLarger) {
  auto m = premise_method("-use_lcs");
  // The arguments are query length, common length and entry length: 12 and 12b share 2 bytes, with
  // lengths 2 and 3. The premise rules give 255 - 20 = 235 for the missing extension, and the
  // larger value wins.
  const int mean = TeraEval::get_model_func(TeraEval::MEAN, 0)(2, 2, 3);
  EXPECT_EQ(score(*m, DastOptions::APPROX, "12", "12b"), std::max(235, mean));
  // Numbers that differ match nothing by the premise rules; the common bytes still score.
  const int shared = TeraEval::get_model_func(TeraEval::MEAN, 0)(3, 2, 3);
  EXPECT_EQ(score(*m, DastOptions::APPROX, "123", "124"), shared);
  EXPECT_GT(shared, 0);
  // A perfect premise is not replaced.
  EXPECT_EQ(score(*m, DastOptions::APPROX, "12 a", "12A"), 255);
  // EXACT never uses it.
  EXPECT_EQ(score(*m, DastOptions::EXACT, "123", "124"), 0);
}

// A negative penalty would lift the quality above 255, so the result is capped there. In the last
// pair parity and boundary faults sum to -2000000000 + 2147483647 = 147483647, far more than 255,
// and the quality stops at 0.
TEST(DimePremiseQuery, NegativePenaltiesStayWithinTheQualityRange) {
  auto m = premise_method(
      "-missing_extension -100 -parity_fault -2000000000 -boundary_fault "
      "2147483647");
  EXPECT_EQ(score(*m, DastOptions::APPROX, "12", "12A"), 255);
  EXPECT_EQ(score(*m, DastOptions::APPROX, "13", "10-20"), 255);
  EXPECT_EQ(score(*m, DastOptions::APPROX, "13-24", "10-20"), 0);
}

// The minimum is inclusive: 13 in 10-20 scores 225, which passes at 225 and fails at 230. A miss
// scores 0 and would reach the default minimum of 0, so a match is required in addition to the
// threshold.
TEST(DimePremiseQuery, DisplayShowsTheQueryOnlyForMatchingRanges) {
  struct Case {
    const char* options;
    const char* query;
    const char* entry;
    const char* shown;
  };
  const Case cases[] = {
      {"", "14", "10-20", "14"},
      {"", "13", "10-20", "13"},     // 225 reaches the default minimum 0
      {"", "25", "10-20", "10-20"},  // no match: the stored range stays
      {"", "14", "10!20", "14"},
      {"", "14", "14", "14"},  // no range sign: as it is
      {"", "12", "12a", "12a"},
      {"", "12-14", "10-20", "10-20"},  // a range query shows the entry
      {"-display_minqual 230", "13", "10-20", "10-20"},
      {"-display_minqual 225", "13", "10-20", "13"},
  };
  AceAttach arena;
  for (const Case& c : cases) {
    auto m = premise_method(c.options);
    TeraQueryRef q = m->eval(DastOptions::APPROX, c.query, nullptr);
    EXPECT_STREQ(q->display(c.entry, &arena), c.shown)
        << c.options << " " << c.query << " " << c.entry;
  }
}

// Candidate text and flags of every candidate of a graph, with the span it covers.
struct Piece {
  std::string span;
  std::string text;
  int flags;
  // Compares the flags too, so comparing two lists of pieces also checks how each candidate is
  // marked.
  bool operator==(const Piece&) const = default;
};

// The query must be the very text the graph was made from, because node positions are used as byte
// offsets into it. Results are sorted by span and then text, so tests do not depend on the order
// of edges or candidates.
std::vector<Piece> pieces(const TeraScanGraph& g, const char* query) {
  std::vector<Piece> out;
  for (int i = 0; i < g.get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = g.get_node(i)->edges; e; e = e->next) {
      const int from = g.get_node(i)->char_pos, to = g.get_node(e->target)->char_pos;
      for (const TeraCandGroup* grp = e->get_result()->groups; grp; grp = grp->next)
        for (const TeraCand* c = grp->cands; c; c = c->next)
          out.push_back({std::string(query + from, static_cast<size_t>(to - from)),
                         c->string ? c->string : "", c->flags});
    }
  std::sort(out.begin(), out.end(), [](const Piece& a, const Piece& b) {
    return a.span != b.span ? a.span < b.span : a.text < b.text;
  });
  return out;
}

// Plain lookups yield no graph at all, whereas the detect calls yield a graph even for text
// without a number, just with no candidates in it.
TEST(DimePremiseMethod, DetectsHouseNumbersInUtf8Text) {
  auto m = premise_method();
  EXPECT_EQ(m->lookup("12a", DastOptions::APPROX, nullptr).get(), nullptr);
  EXPECT_EQ(m->lookup("12a", DastOptions::EXACT, nullptr).get(), nullptr);
  struct Case {
    const char* text;
    std::vector<std::string> spans;  // each found by both expressions
  };
  // Spans must be listed in sorted order, since pieces returns them that way. They cover whole
  // UTF-8 characters, so 7é-è counts both bytes of each letter. One literal is split after \x9F
  // because the following e would otherwise be read as another hex digit.
  const Case cases[] = {
      {"delivery to 12a and 14 b-d", {"12a", "14 b-d"}},
      {"12\xC3\xA4", {"12\xC3\xA4"}},
      {"Stra\xC3\x9F"
       "e 7\xC3\xA9-\xC3\xA8 x",
       {"7\xC3\xA9-\xC3\xA8"}},
      {"no numbers", {}},
  };
  for (DastOptions::Call call : {DastOptions::FS_DETECT, DastOptions::FS_COMPLETE})
    for (const Case& c : cases) {
      TeraScanGraphHandle g = m->lookup(c.text, call, nullptr);
      ASSERT_NE(g.get(), nullptr) << c.text;
      std::vector<Piece> expected;
      // Each span is expected once per pattern, with the candidate text made of the span twice,
      // joined by a bar: 12a gives 12a|12a two times.
      for (const std::string& s : c.spans)
        for (int k = 0; k < DimePremiseMethod::kNumPatterns; ++k)
          expected.push_back({s, s + "|" + s, DimePremiseMethod::kEvaluateCandidate});
      EXPECT_EQ(pieces(*g, c.text), expected) << c.text;
    }
}

TEST(DimePremiseMethod, BuildOptionsAndRegistration) {
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("premise"));
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->get_name(), "PREMISE");
  EXPECT_EQ(m->magic(), static_cast<uint32_t>(magic_number("PREM1")));
  EXPECT_EQ(DimePremiseMethod_init(), 1);
  EXPECT_NE(dast_recall_options_parser("PREMISE", nullptr), nullptr);
  EXPECT_EQ(m->is_parallelizable(), 1);
  {
    // The capture lives in its own block, so the compared text holds the message of this one call.
    CaptureDefault rep;
    EXPECT_EQ(m->configure_build_options("-xunit 3", nullptr), -1);
    EXPECT_EQ(rep.all(), "Unknown build option(s) for premise method: '-xunit 3'");
  }
  EXPECT_EQ(m->configure_build_options("", nullptr), 0);
  EXPECT_EQ(as_premise(m.get())->detector().num_fields(), 2);
  {
    CaptureDefault rep;
    EXPECT_EQ(m->configure_recall_options("-no_such_option"), -1);
  }
  // The rejected option string has left the defaults in place.
  EXPECT_EQ(as_premise(m.get())->recall_options(), DimePremiseRecallOptions());
  // Reconfiguring takes over the recall options of another premise method; a method of a different
  // type is refused further down.
  auto other = premise_method("-parity_fault 7 -use_lcs");
  ASSERT_EQ(m->reconfigure(other.get()), 0);
  EXPECT_EQ(as_premise(m.get())->recall_options(), as_premise(other.get())->recall_options());
  std::unique_ptr<DastBaseMethod> geo(MagicConstructor<DastBaseMethod>::create("geometric"));
  CaptureDefault rep;
  EXPECT_EQ(m->reconfigure(geo.get()), -1);
}

TEST(DimePremiseMethod, DetectLevelsTakeTheirOwnOptions) {
  using Levels = DetectModeResource<DimePremiseRecallOptions>;
  // Levels are shared by all methods in the process, so settings left by an earlier test would
  // change the scores here.
  Levels::reset();
  auto m = premise_method("-parity_fault 40");
  EXPECT_EQ(score(*m, DastOptions::DETECT3, "13", "10-20"), 215);  // a level never set
  // Returns the level number on success; APPROX is no detect level and gives -1. The method built
  // earlier picks up the change without being rebuilt: its score goes from 255 - 40 = 215 to 255 -
  // 5 = 250, while DETECT4 and APPROX keep the method's own 40.
  ASSERT_EQ(Levels::set_custom_opts(DastOptions::DETECT3, "-parity_fault 5"), 3);
  EXPECT_EQ(Levels::set_custom_opts(DastOptions::APPROX, "-parity_fault 5"), -1);
  EXPECT_EQ(score(*m, DastOptions::DETECT3, "13", "10-20"), 250);
  EXPECT_EQ(score(*m, DastOptions::DETECT4, "13", "10-20"), 215);
  EXPECT_EQ(score(*m, DastOptions::APPROX, "13", "10-20"), 215);
  Levels::reset();
}

TEST(DimePremiseMethod, SavedBlockRoundTrips) {
  // Every numeric option gets a different value, so two fields swapped between saving and loading
  // would be noticed.
  auto m = premise_method(
      "-missing_extension 11 -incorrect_extension 12 -boundary_fault 13 "
      "-parity_fault 14 -display_minqual 15 -extension_penalty -use_lcs");
  for (method_test::Mode mode : {method_test::kBuffer, method_test::kFile, method_test::kMapped}) {
    method_test::Loaded l = method_test::round_trip(*m, mode);
    ASSERT_EQ(l.rc, 0) << mode;
    // Loading has to consume exactly what saving wrote; leftover bytes would mean the two sides
    // disagree about the layout.
    EXPECT_TRUE(l.file->is_fully_read()) << mode;
    DimePremiseMethod* back = as_premise(l.method.get());
    EXPECT_EQ(back->recall_options(), as_premise(m.get())->recall_options());
    for (const char* entry : {"12A", "10-20", "13", "12bix"})
      EXPECT_EQ(score(*back, DastOptions::APPROX, "12bis", entry),
                score(*m, DastOptions::APPROX, "12bis", entry));
    // Detection must work after loading as well: one number found by two patterns makes two
    // pieces.
    TeraScanGraphHandle g = back->lookup("at 12a", DastOptions::FS_DETECT, nullptr);
    EXPECT_EQ(pieces(*g, "at 12a").size(), 2u);
  }
}

TEST(DimePremiseMethod, ReadRefusesForeignDetectorsAndShortBlocks) {
  auto m = premise_method("-parity_fault 14");
  const std::vector<uint8_t> intact = method_test::saved(*m);
  DimeRegexDetector other;
  // As many expressions as the method itself has, so the field count cannot give the block away
  // and the expressions themselves must be compared.
  const char* exprs[] = {"\\d+", "[a-z]+"};
  const int penalties[] = {0, 0};
  ASSERT_EQ(other.init(2, exprs, penalties, nullptr), 0);
  std::vector<uint8_t> foreign(4096);
  {
    AceFile f;
    f.init_write(foreign.data(), static_cast<int64_t>(foreign.size()));
    // Follows the order of a saved premise block, so the reader gets as far as the detector before
    // it finds a difference.
    f.put_int(m->magic());
    f.put_int(0);
    EXPECT_SETUP(other.save(&f));
    EXPECT_SETUP(DimePremiseRecallOptions().save(&f));
    // Cuts the buffer down to the bytes actually written.
    foreign.resize(static_cast<size_t>(f.get_position()));
  }
  std::vector<uint8_t> short_block(intact.begin(), intact.end() - 3);
  struct Case {
    const char* what;
    const std::vector<uint8_t>* bytes;
    int rc;
  };
  const Case cases[] = {
      {"intact", &intact, 0}, {"foreign expressions", &foreign, -1}, {"short", &short_block, -1}};
  for (const Case& c : cases) {
    AceFile file;
    EXPECT_SETUP(file.init_read(const_cast<uint8_t*>(c.bytes->data()),
                                static_cast<int64_t>(c.bytes->size())));
    // Takes the magic number off the stream first, because read starts behind it.
    ASSERT_EQ(file.get_large(), m->magic());
    // The value 99 differs from both the saved 14 and the default, so it shows whether read
    // replaced the old options.
    auto fresh = premise_method("-parity_fault 99");
    CaptureDefault rep;
    EXPECT_EQ(fresh->read(&file), c.rc) << c.what;
    DimePremiseMethod* p = as_premise(fresh.get());
    if (c.rc == 0) {
      EXPECT_EQ(p->recall_options().parity_fault, 14);
      EXPECT_EQ(p->detector().num_fields(), 2);
    } else {
      // A refused block does not leave the earlier state: the options are back at their defaults
      // and the detector has no fields.
      EXPECT_EQ(p->recall_options(), DimePremiseRecallOptions()) << c.what;
      EXPECT_EQ(p->detector().num_fields(), 0) << c.what;
    }
  }
}

}  // namespace
