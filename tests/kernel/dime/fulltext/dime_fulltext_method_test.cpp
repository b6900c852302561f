// The FULLTEXT method: its options, call modes, query objects, saved block and registration.
#include "kernel/dime/fulltext/dime_fulltext_method.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_file.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/fulltext/dime_fulltext_display.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/score/tera_eval.h"
#include "testing/capture_reporter.h"
#include "testing/method_driver.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"
#include "testing/vector_reader.h"

namespace {

using C = DastOptions;

// The expected records below depend on which texts share words: "quick" is in texts 0 and 1,
// "brown" in 0 and 2, "lazy" in 0 and 3, "fox" in 0 and 4. Records are one higher than these
// indexes.
const std::vector<std::string> kTexts = {"the quick brown fox jumps over the lazy dog",
                                         "a quick movement of the enemy", "brown bears eat honey",
                                         "lazy afternoons by the river", "the fox and the hound"};

// Documents in a document file of its own directory, a field of their ids (text i at record
// i + 1; the last text also at record 6).
struct Docs {
  Docs() {
    WriteFileCache writer;
    std::string path = dir.file("docs.bin");
    for (uint32_t i = 0; i < kTexts.size(); ++i)
      lines.push_back(
          {std::string("docs.bin#") + writer.put_string(path.c_str(), kTexts[i].c_str(), 0),
           i + 1});
    // Record 6 repeats the id of record 5, so six records stand over five documents.
    lines.push_back({lines.back().text, 6});
    writer.close();
  }
  // Each call builds a new method over the same lines, and `made` holds the return value of the
  // latest make(). The document directory is added to the options here, so callers pass just what
  // they test.
  std::unique_ptr<DimeFulltextMethod> method(const std::string& options) {
    auto m = std::make_unique<DimeFulltextMethod>();
    EXPECT_EQ(m->configure_build_options((options + " -file_loc " + dir.path().string()).c_str(),
                                         nullptr),
              0);
    edit_test::VectorReader reader(lines);
    made = m->make(&reader, 0, &rep, "TEXT");
    return m;
  }
  TempDir dir;
  CaptureReporter rep;
  std::vector<edit_test::Line> lines;
  int made = 0;
};

// Drops the qualities and merges the ids of all candidates, so a text with two records gives both
// of them.
std::set<uint32_t> records(const TeraResult* result) {
  std::set<uint32_t> out;
  for (const auto& [text, cand] : method_test::found_of(result))
    out.insert(cand.ids.begin(), cand.ids.end());
  return out;
}

TEST(DimeFulltextMethod, BuildOptionsAndMake) {
  DimeFulltextMethod plain;
  ASSERT_EQ(plain.configure_build_options("", nullptr), 0);
  EXPECT_STREQ(plain.index().file_loc(), ".");
  EXPECT_EQ(plain.make_flags(), 0);
  Docs docs;
  auto m = docs.method("-store_text -enable_suffix -skip 0 -exact_result 2");
  EXPECT_EQ(docs.made, 5);  // documents, not records
  EXPECT_EQ(m->make_flags(), DimeFulltextMethod::kStoreText | DimeFulltextMethod::kEnableSuffix);
  EXPECT_EQ(m->index().exact_result(), 2);
  EXPECT_STREQ(m->get_name(), "FULLTEXT");
  AceAttach arena;
  // Record 6 shows the id it shares with record 5, which is lines[4].
  EXPECT_STREQ(m->show(6, &arena), docs.lines[4].text.c_str());
  EXPECT_GT(m->get_num_items(), 0);
  DimeFulltextMethod bad;
  // The failing call gets no reporter, so its message goes to the default one; the capture has to
  // exist before the call to catch it.
  CaptureDefault capture;
  EXPECT_EQ(bad.configure_build_options("-no_such_option", nullptr), -1);
  EXPECT_NE(capture.all().find("init(config_string, map)"), std::string::npos) << capture.all();
}

TEST(DimeFulltextMethod, CallModes) {
  Docs docs;
  auto m = docs.method("-store_text -skip 0");
  // Row 9 searches Levenshtein while the method's own mode says prefix.
  ASSERT_EQ(m->configure_recall_options("-eval_mode PREFIX"), 0);
  int row9[7];
  ASSERT_EQ(get_edit_detect_row(9, row9), 0);
  ASSERT_EQ(set_edit_detect_algorithm_enum(9, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT), 0);
  // The detect table is shared by the whole process. The destructor puts mode and model of row 9
  // back even when an ASSERT leaves the test early, so later tests see the table unchanged.
  struct Restore {
    int mode, model;
    ~Restore() { EXPECT_SETUP(set_edit_detect_algorithm_enum(9, mode, model)); }
  } restore{row9[0], row9[1]};
  struct Case {
    const char* what;
    const char* query;
    C::Call call;
    bool answers;
    std::set<uint32_t> records;  // checked when answers
  };
  // An EXACT call compares whole document ids: the id of text 4 gives records 5 and 6, while the
  // word "quick" gives a graph without records. The others search words: "hon" is completed to
  // "honey" in record 3, "brwn" reaches "brown" in records 1 and 3, and "quikc fox" leaves record
  // 1 as the one text with both words.
  const Case cases[] = {
      {"exact id", docs.lines[4].text.c_str(), C::EXACT, true, {5, 6}},
      {"exact other text", "quick", C::EXACT, true, {}},
      {"exact source", "<SOURCE>", C::EXACT, true, {}},
      {"approx", "quikc fox", C::APPROX, true, {1}},
      {"complete", "hon", C::COMPLETE, true, {3}},
      {"detect", "brwn", C::DETECT, true, {1, 3}},
      {"detect level", "lazzy", C::DETECT9, true, {1, 4}},
      {"empty call", "fox", C::EMPTY, false, {}},
      {"array call", "fox", C::ARRAYOP, false, {}},
      {"free detect", "fox", C::FS_DETECT, false, {}},
      {"free complete", "fox", C::FS_COMPLETE, false, {}},
      {"empty query", "", C::APPROX, false, {}},
  };
  for (const Case& c : cases) {
    CaptureDefault capture;
    TeraScanGraphHandle graph = m->lookup(c.query, c.call, nullptr);
    EXPECT_EQ(graph.get() != nullptr, c.answers) << c.what;
    // A refused call and an empty query give no graph at all, which differs from a graph that
    // finds nothing, and they report the expression that failed.
    if (!graph) {
      EXPECT_NE(capture.all().find("result = scan(mode, query)"), std::string::npos) << c.what;
      continue;
    }
    const TeraResult* result = method_test::result_of(graph.get());
    ASSERT_NE(result, nullptr) << c.what;
    // The detect calls may answer with further records, so the expected ones need only be among
    // them; the other calls must match exactly.
    if (c.call == C::DETECT || c.call == C::DETECT9) {
      for (uint32_t r : c.records)
        EXPECT_TRUE(records(result).count(r))
            << c.what << " " << r << " " << ::testing::PrintToString(method_test::found_of(result));
    } else {
      EXPECT_EQ(records(result), c.records) << c.what;
    }
  }
}

TEST(DimeFulltextMethod, QueryObjectsShowTheDocuments) {
  Docs docs;
  const std::string& fox = docs.lines[4].text;  // "the fox and the hound"
  struct Case {
    const char* build;
    C::Call call;
    const char* query;
    int type;  // -1 for none
    std::string shown;
  };
  // For an EXACT call on stored texts, -exact_result picks the object: 0 gives PLAIN, 1 gives
  // TEASER, 2 gives none. Without -store_text there is no text to show, so EXACT has no object and
  // the word searches get an ID object that shows the document id itself. The marked cases show
  // that the found word is marked as the text spells it: "hund" marks "hound".
  const Case cases[] = {
      {"-store_text -skip 0 -exact_result 0", C::EXACT, fox.c_str(), FulltextQuery::PLAIN,
       kTexts[4]},
      {"-store_text -skip 0 -exact_result 1", C::EXACT, fox.c_str(), FulltextQuery::TEASER,
       kTexts[4]},
      {"-store_text -skip 0 -exact_result 2", C::EXACT, fox.c_str(), -1, ""},
      {"-skip 0", C::EXACT, fox.c_str(), -1, ""},
      {"-skip 0", C::APPROX, "fox", FulltextQuery::ID, fox},
      {"-skip 0", C::DETECT, "fox", FulltextQuery::ID, fox},
      {"-store_text -skip 0", C::DETECT, "hound", FulltextQuery::MARKED,
       "the fox and the <b>hound</b>"},
      {"-store_text -skip 0", C::APPROX, "fox hund", FulltextQuery::MARKED,
       "the <b>fox</b> and the <b>hound</b>"},
      // A DETECT level's query object shows no text.
      {"-store_text -skip 0", C::DETECT2, "hound", FulltextQuery::TEASER, fox},
  };
  for (const Case& c : cases) {
    auto m = docs.method(c.build);
    std::unique_ptr<TeraResult> result(m->scan(c.call, c.query));
    ASSERT_NE(result, nullptr) << c.build << " " << c.query;
    // The cast gives null for a missing query object as well as for one of another class, so type
    // -1 covers both.
    auto* q = dynamic_cast<FulltextQuery*>(result->query);
    if (c.type < 0) {
      EXPECT_EQ(q, nullptr) << c.build;
      continue;
    }
    ASSERT_NE(q, nullptr) << c.build << " " << c.query;
    EXPECT_EQ(q->type(), c.type) << c.build << " " << c.query;
    AceAttach arena;
    // The shown text may live in the arena, so it is copied into a string while the arena still
    // exists.
    EXPECT_EQ(std::string(q->display(fox.c_str(), &arena)), c.shown) << c.build << " " << c.query;
    EXPECT_EQ(q->compare("anything"), 0);
  }
  // The teaser keeps within its length.
  auto m = docs.method("-store_text -skip 0");
  // Teaser options belong to recall and take effect on a method already built.
  ASSERT_EQ(m->configure_recall_options("-teaser_length 12 -prefix [ -postfix ]"), 0);
  std::unique_ptr<TeraResult> result(m->scan(C::APPROX, "quick"));
  ASSERT_NE(result, nullptr);
  AceAttach arena;
  std::string teaser = result->query->display(docs.lines[0].text.c_str(), &arena);
  EXPECT_NE(teaser.find("[quick]"), std::string::npos) << teaser;
  // The shown string may be longer than -teaser_length, here by up to 6 bytes, 18 in all.
  EXPECT_LE(teaser.size(), 12u + 6u) << teaser;
}

TEST(DimeFulltextMethod, RecallOptions) {
  DimeFulltextRecallOptions o;
  ASSERT_EQ(o.apply("-norm_tf -sequence_bonus 8 -eval_mode PREFIX -eval_model SHORT -prefix <i>",
                    nullptr),
            0);
  EXPECT_TRUE(o.norm_tf);
  EXPECT_EQ(o.sequence_bonus, 8);
  EXPECT_EQ(o.eval_mode, TeraEval::PREFIX);
  EXPECT_EQ(o.eval_model, TeraEval::SHORT);
  EXPECT_EQ(o.prefix, "<i>");
  // Options that the string doesn't name keep their defaults: the prefix was changed, the postfix
  // was not.
  EXPECT_EQ(o.postfix, "</b>");
  // apply() works all or nothing: after each bad string below the options must equal this copy,
  // and the message must name the step that failed.
  const DimeFulltextRecallOptions before = o;
  struct Bad {
    const char* text;
    const char* line;
  };
  const Bad bad[] = {
      {"-eval_model NO_SUCH_MODEL", "evalModel = TeraEval::get_model_enum"},
      {"-eval_mode NO_SUCH_MODE", "evalAlgorithm = TeraEval::get_mode"},
      {"-no_such_option", "parser->parse(config_string, rep)"},
  };
  for (const Bad& b : bad) {
    CaptureDefault capture;
    EXPECT_EQ(o.apply(b.text, nullptr), -1) << b.text;
    EXPECT_EQ(o, before) << b.text;
    EXPECT_NE(capture.all().find(b.line), std::string::npos) << capture.all();
  }
  // DETECT4 takes mode and model from row 4 of the detect table, whatever eval_mode says.
  int row[7];
  ASSERT_EQ(get_edit_detect_row(4, row), 0);
  EXPECT_EQ(o.get_eval_algorithm(C::DETECT4), row[0]);
  EXPECT_EQ(o.get_eval_model(C::DETECT4), row[1]);
  // Calls without a detect level take the mode from the options, here the PREFIX set above.
  EXPECT_EQ(o.get_eval_algorithm(C::APPROX), TeraEval::PREFIX);
  EXPECT_EQ(o.get_min_value(C::APPROX), 190);
  // A minimum set in row 4 wins over the options' own value for DETECT4. Setting it to -1 means
  // the row has none, and the options' 190 applies again.
  EXPECT_SETUP(set_edit_detect_min(4, 222));
  EXPECT_EQ(o.get_min_value(C::DETECT4), 222);
  EXPECT_SETUP(set_edit_detect_min(4, -1));
  EXPECT_EQ(o.get_min_value(C::DETECT4), 190);
  EXPECT_TRUE(o.get_transpose(C::APPROX));
  // The field is a negative switch, so get_transpose() returns true until it is set.
  o.no_transpose = true;
  EXPECT_FALSE(o.get_transpose(C::APPROX));
}

TEST(DimeFulltextMethod, RecallOptionsBlockAndCopies) {
  DimeFulltextRecallOptions o;
  ASSERT_EQ(
      o.apply("-do_decompose -max_prox 9 -postfix </i> -eval_mode PREFIX -min_value 150", nullptr),
      0);
  // This is set on the object and not through the option string, which makes it the field that
  // save() and read() carry but configure() does not.
  o.complete_last = true;
  std::vector<uint8_t> bytes(4096);
  AceFile out;
  out.init_write(bytes.data(), static_cast<int64_t>(bytes.size()));
  ASSERT_EQ(o.save(&out), 0);
  AceFile in;
  // The reader gets just the bytes written, not the whole 4096-byte buffer, so reading past the
  // block's end can't go unnoticed as zeros.
  EXPECT_SETUP(in.init_read(bytes.data(), out.get_position()));
  DimeFulltextRecallOptions back;
  ASSERT_EQ(back.read(&in), 0);
  EXPECT_EQ(back, o);  // complete_last restored too
  DimeFulltextRecallOptions copy;
  ASSERT_EQ(copy.configure(&o), 0);
  EXPECT_FALSE(copy.complete_last);
  // With this one field set by hand the copy equals the source, which shows that configure() left
  // out nothing else that the comparison sees.
  copy.complete_last = true;
  EXPECT_EQ(copy, o);
  // Another tag: refused, the options unchanged.
  AceFile other;
  // The length is given as a number because the bytes hold zeros, at which a string function would
  // stop: five letters and seven zeros make 12.
  EXPECT_SETUP(other.init_read(reinterpret_cast<const uint8_t*>("EDROP\0\0\0\0\0\0\0"), 12));
  DimeFulltextRecallOptions kept = o;
  EXPECT_EQ(kept.read(&other), -1);
  EXPECT_EQ(kept, o);
}

TEST(DimeFulltextMethod, ReconfigureFromAnotherMethod) {
  Docs docs;
  auto source = docs.method("-store_text -skip 0 -exact_result 0");
  ASSERT_EQ(source->configure_recall_options("-sequence_bonus 3"), 0);
  source->recall_options().complete_last = true;
  DimeFulltextMethod target;
  ASSERT_EQ(target.reconfigure(source.get()), 0);
  EXPECT_EQ(target.recall_options().sequence_bonus, 3);
  // As with configure() on the options, the flag stays behind while the set options and the index
  // settings are taken over.
  EXPECT_FALSE(target.recall_options().complete_last);
  EXPECT_EQ(target.index().exact_result(), 0);
  // A method of another class has no full-text settings to copy, so the cast inside reconfigure()
  // fails and the call returns -1.
  std::unique_ptr<DastBaseMethod> edit(MagicConstructor<DastBaseMethod>::create("edit"));
  ASSERT_NE(edit, nullptr);
  CaptureDefault capture;
  EXPECT_EQ(target.reconfigure(edit.get()), -1);
  EXPECT_NE(capture.all().find("dynamic_cast<const DimeFulltextMethod*>"), std::string::npos);
}

TEST(DimeFulltextMethod, SavedBlockGivesTheSameAnswers) {
  Docs docs;
  auto m = docs.method("-store_text -skip 0");
  ASSERT_EQ(m->configure_recall_options("-norm_tf -max_prox 8"), 0);
  // Unlike reconfigure(), a saved block has to bring this flag back, and the comparison of the
  // recall options after loading relies on it.
  m->recall_options().complete_last = true;
  const char* queries[] = {"quick fox", "\"lazy dog\"", "+brown -bears", "hon"};
  // The same block is loaded in three ways, and in each of them the loaded method must give the
  // answers of the method that was saved.
  for (auto mode : {method_test::kBuffer, method_test::kFile, method_test::kMapped}) {
    method_test::Loaded l = method_test::round_trip(*m, mode);
    // One more than the five documents that make() returned; an index over ten texts likewise
    // gives 11 in the query tests.
    ASSERT_EQ(l.rc, 6) << mode;  // paths of the id index
    auto* back = dynamic_cast<DimeFulltextMethod*>(l.method.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->recall_options(), m->recall_options());
    EXPECT_EQ(back->make_flags(), m->make_flags());
    for (const char* q : queries)
      for (C::Call call : {C::APPROX, C::COMPLETE, C::DETECT, C::DETECT0})
        EXPECT_EQ(method_test::lookup(*back, q, call), method_test::lookup(*m, q, call))
            << q << " " << call << " " << mode;
    // The text is asked by document id from the loaded index, so the stored texts must have come
    // through as well as the word search.
    AceAttach arena;
    EXPECT_STREQ(back->index().get_plain_text(docs.lines[2].text.c_str(), &arena),
                 kTexts[2].c_str());
  }
  // A damaged block leaves the method as after construction.
  std::vector<uint8_t> bytes = method_test::saved(*m);
  // Half a block has to fail partway through reading. What was read until then must be dropped:
  // the index has no documents and the options equal fresh ones.
  bytes.resize(bytes.size() / 2);
  AceFile cut;
  // Pointer and length both move by the same 4 bytes, so the reader's end stays the end of the cut
  // block.
  EXPECT_SETUP(cut.init_read(bytes.data() + 4, static_cast<int64_t>(bytes.size() - 4)));
  DimeFulltextMethod broken;
  CaptureDefault capture;
  EXPECT_EQ(broken.read(&cut), -1);
  EXPECT_EQ(broken.index().num_documents(), 0);
  EXPECT_EQ(broken.recall_options(), DimeFulltextRecallOptions());
}

TEST(DimeFulltextMethod, RegisteredAsAMethodOnly) {
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("FULLTEXT"));
  ASSERT_NE(m, nullptr);
  EXPECT_NE(dynamic_cast<DimeFulltextMethod*>(m.get()), nullptr);
  // Each interface has its own set of names, so the name known for methods creates nothing when a
  // detector is asked for.
  std::unique_ptr<DastDetectorInterface> d(
      MagicConstructor<DastDetectorInterface>::create("FULLTEXT"));
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(DimeFulltextMethod_init(), 1);
  // This method was created but never built, and a call on it gives an empty handle instead of a
  // graph.
  EXPECT_EQ(m->eval(C::APPROX, "fox", nullptr).get(), nullptr);
}

}  // namespace
