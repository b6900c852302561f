// The AUTO method on its own: every call mode against the bare automaton calls it stands for,
// the option word and the call table, the items and sort keys, the recall options and the
// saved block.

#include "kernel/dime/text/dime_auto_method.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/result/tera_result_flags.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/capture_reporter.h"
#include "testing/method_driver.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"
#include "testing/tera_maps.h"
#include "testing/vector_reader.h"

namespace {

using C = DastOptions;
using edit_test::Line;
using edit_test::VectorReader;

// The static owns the map, which is built at the first call, so the raw pointer stays good for the
// whole run and the method and the bare index are given the same map.
const TeraMap* letters() {
  static const std::unique_ptr<TeraMap> map = tera_test::letters_map();
  return map.get();
}

// The names are close spellings on purpose. Four of them begin with "mei", which the completion
// test relies on, and "meier" and "mayer" lie a few letters apart. A name's record number is its
// position plus one, so "meier" is 1 and "meissen" is 15.
const std::vector<std::string> kNames = {"meier",   "meyer",  "maier",   "mayer", "mair",
                                         "meister", "muller", "moser",   "huber", "bauer",
                                         "wagner",  "schmid", "schmidt", "mei",   "meissen"};

// Numbering starts at 1: for {"meier", "meyer"} the lines are ("meier", 1) and ("meyer", 2).
std::vector<Line> lines_of(const std::vector<std::string>& words) {
  std::vector<Line> lines;
  for (size_t i = 0; i < words.size(); ++i)
    lines.push_back({words[i], static_cast<uint32_t>(i + 1)});
  return lines;
}

// Build options go in before make and recall options after it. A step that fails is reported
// through EXPECT and the method is returned all the same, so a test goes on with whatever state it
// has. The reader and the lines end with the call.
std::unique_ptr<DimeAutoMethod> build(const char* build_options, const char* recall_options,
                                      const std::vector<Line>& lines,
                                      int type = DastDetectorInterface::kKeepStrings) {
  auto m = std::make_unique<DimeAutoMethod>();
  EXPECT_EQ(m->configure_build_options(build_options, letters()), 0) << build_options;
  VectorReader reader(lines);
  CaptureReporter rep;
  EXPECT_GT(m->make(&reader, type, &rep, nullptr), 0) << rep.all();
  EXPECT_EQ(m->configure_recall_options(recall_options), 0) << recall_options;
  return m;
}

// The bare index built as the method builds it.
std::unique_ptr<TeraAuto> bare(int flags, const std::vector<Line>& lines) {
  auto index = std::make_unique<TeraAuto>(letters(), nullptr);
  VectorReader reader(lines);
  // REVERSE is added here because the callers pass the method's build_flags() as they are. The
  // capacity is also the method's own, so both automata are made with the same arguments.
  EXPECT_GT(index->make(&reader, nullptr, DimeAutoMethod::kCapacity, flags | TeraAuto::REVERSE,
                        nullptr, nullptr, nullptr),
            0);
  return index;
}

// Every candidate of every edge, by edge and text.
std::map<std::string, method_test::Cand> graph_found(const TeraScanGraph* graph) {
  // Keys look like "0-1:meier" for an edge from node 0 to node 1. The same text on two edges
  // therefore gives two entries, and a candidate on the wrong edge shows up as a difference. A
  // null graph gives an empty map, just as a graph without candidates does.
  std::map<std::string, method_test::Cand> out;
  if (!graph) return out;
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
      for (const auto& [text, cand] : method_test::found_of(e->get_result()))
        out[std::to_string(i) + "-" + std::to_string(e->target) + ":" + text] = cand;
  return out;
}

// The AUTO dispatch: each call mode is one bare automaton call with the method's limits,
// mode, model and option word.
TEST(DimeAutoMethod, EveryCallModeIsTheBareAutomatonCall) {
  struct Case {
    const char* build;
    const char* recall;
  };
  // The four rows differ in limits, in build flags, in mode and model with markers and separators,
  // and in the option word. The last row uses -max_edit 3, the largest value the options accept,
  // since 4 is refused.
  const Case cases[] = {
      {"", "-min_value 120 -num_cands 50"},
      {"-allow_wild", "-no_transpose -max_edit 1 -min_value 100"},
      {"-fast", "-eval_type SEQ -eval_model QUERY -complete_markers + -add_seps -"},
      {"", "-split_unmapped -no_glob -max_edit 3 -min_value 0"},
  };
  const C::Call calls[] = {C::EXACT,   C::COMPLETE, C::APPROX,    C::DETECT,     C::DETECT0,
                           C::DETECT4, C::EMPTY,    C::FS_DETECT, C::FS_COMPLETE};
  // The queries cover a stored name, a near miss, a prefix, the prefix with the "+" that the third
  // row sets as completion marker, two names split by a space and by the "-" that the same row
  // sets as separator, a wildcard, and a string that resembles no name.
  const char* queries[] = {"meier",        "meir",         "mei",  "mei+",
                           "schmid huber", "bauer-wagner", "m*er", "xyz"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.build) + " / " + c.recall);
    auto m = build(c.build, c.recall, lines_of(kNames));
    const DimeAutoRecallOptions& o = m->recall_options();
    // Taking the flags from the method keeps the two builds alike; with different flags the
    // comparison would say nothing about the dispatch.
    auto index = bare(m->build_flags(), lines_of(kNames));
    const int word = m->recall_word();
    for (const char* q : queries)
      for (C::Call call : calls) {
        SCOPED_TRACE(std::string(q) + " mode " + std::to_string(call));
        TeraScanGraphHandle got = m->lookup(q, call, nullptr);
        // A graph is due for "xyz" as well: finding nothing is an empty result, not a null handle.
        ASSERT_NE(got.get(), nullptr);
        // Mode and model are asked from the options under test, so this loop checks that they
        // reach the automaton. Whether they are the right ones for a call is checked in
        // CallTableOfModesAndModels.
        const TeraEval::Mode mode = o.get_eval_mode(call);
        const TeraEval::Model model = o.get_eval_model(call);
        if (call == C::FS_DETECT || call == C::FS_COMPLETE) {
          TeraScanGraph want(14, q, o.common.min_value, o.common.num_cands, o.common.max_dist, -1);
          // The two free-search calls share everything but this bit. FS_COMPLETE adds kCompleteEnd
          // to the word, FS_DETECT passes the word as it is.
          const int options = word | (call == C::FS_COMPLETE ? DimeAutoMethod::kCompleteEnd : 0);
          // Free search runs with REDUNDANT whatever -eval_model says: the third row asks for
          // QUERY and the wanted graph is still scanned with REDUNDANT.
          ASSERT_EQ(index->scan(&want, TeraEval::REDUNDANT, options, o.max_edit, o.orig_weight,
                                o.add_seps.c_str(), o.complete_markers.c_str()),
                    0);
          EXPECT_EQ(graph_found(got.get()), graph_found(&want));
          continue;
        }
        const TeraResult* r = method_test::result_of(got.get());
        ASSERT_NE(r, nullptr);
        std::unique_ptr<TeraResult> want;
        if (call == C::EXACT) {
          // EXACT sets its own limits of 255 for minimum and distance and takes just the candidate
          // count from the options. The first row's -min_value 120 thus plays no part here.
          want = std::make_unique<TeraResult>(q, 255, o.common.num_cands, 255, nullptr);
          ASSERT_EQ(index->exact(want.get(), word), 0);
          // No lower quality may be recorded as turned away, and the groups that are kept must all
          // have 255.
          EXPECT_EQ(r->best_rejected, 0);
          for (const TeraCandGroup* g = r->groups; g; g = g->next) EXPECT_EQ(g->qual, 255);
        } else {
          want = std::make_unique<TeraResult>(q, o.common.min_value, o.common.num_cands,
                                              o.common.max_dist, nullptr);
          // The flag has to be set before the recall, because the method's own result carries it
          // too, as checked below for the calls other than EXACT.
          want->flags |= TERA_RESULT_COMPRESS_MODE;
          // DETECT goes through recall_s, which takes separators and completion markers and no
          // mode. The remaining calls go through recall, which takes the mode and neither of the
          // two strings.
          if (call == C::DETECT)
            ASSERT_EQ(index->recall_s(want.get(), model, word, o.max_edit, o.orig_weight,
                                      o.add_seps.c_str(), o.complete_markers.c_str()),
                      0);
          else
            ASSERT_EQ(
                index->recall(want.get(), mode, model, word, o.max_edit, 0, nullptr, o.orig_weight),
                0);
          EXPECT_TRUE(r->flags & TERA_RESULT_COMPRESS_MODE);
        }
        EXPECT_EQ(method_test::found_of(r), method_test::found_of(want.get()));
      }
  }
}

TEST(DimeAutoMethod, OptionWordFollowsOptionsAndBuild) {
  struct Case {
    const char* build;
    const char* recall;
    int word;
  };
  const int T = TeraEval::TRANSPOSE, G = TeraEval::NO_GLOB, S = TeraEval::SPLIT_AT_UNMAPPED,
            W = DimeAutoMethod::kWildEntries;
  // TRANSPOSE is in the word unless -no_transpose takes it out; the other bits are added by their
  // options. Wild entries come from the build, not from the recall options: "-allow_wild
  // -path_compress" with "-no_transpose -no_glob" gives G | W, so -path_compress leaves no bit in
  // the word.
  const Case cases[] = {
      {"", "", T},
      {"", "-no_transpose", 0},
      {"", "-no_glob -split_unmapped", T | G | S},
      {"-allow_wild", "", T | W},
      {"-allow_wild -path_compress", "-no_transpose -no_glob", G | W},
  };
  for (const Case& c : cases) {
    auto m = build(c.build, c.recall, lines_of(kNames));
    EXPECT_EQ(m->recall_word(), c.word) << c.build << " / " << c.recall;
  }
  // A phonetic automaton gives free-search graphs the phonetic flag.
  auto plain = build("", "", lines_of(kNames));
  TeraScanGraphHandle g = plain->lookup("meier huber", C::FS_DETECT, nullptr);
  ASSERT_NE(g.get(), nullptr);
  EXPECT_EQ(g->flags, DimeAutoMethod::kGraphFlags);
  auto phonetic = build("-phonetics SOUNDEX", "", lines_of(kNames));
  // Checked first, so that the flag compared below is known to come from an automaton with
  // phonetic data.
  ASSERT_NE(phonetic->index().phone_data(), nullptr);
  TeraScanGraphHandle pg = phonetic->lookup("meier huber", C::FS_DETECT, nullptr);
  ASSERT_NE(pg.get(), nullptr);
  EXPECT_EQ(pg->flags, DimeAutoMethod::kGraphFlagsPhonetic);
}

TEST(DimeAutoMethod, CallTableOfModesAndModels) {
  // The detect rows live outside the options object, so row 3 is kept here and put back at the end
  // for the tests that follow. Entries 0 and 1 are mode and model and entry 2 is the minimum, as
  // the restoring calls use them.
  int row3[7];
  ASSERT_EQ(get_edit_detect_row(3, row3), 0);
  EXPECT_SETUP(set_edit_detect_algorithm_enum(3, TeraEval::BACK, TeraEval::LONG));
  EXPECT_SETUP(set_edit_detect_min(3, 10));
  DimeAutoRecallOptions o;
  ASSERT_EQ(o.apply("-eval_type SEQ -eval_model QUERY", nullptr), 0);
  struct Case {
    C::Call call;
    TeraEval::Mode mode;
    TeraEval::Model model;
  };
  // Of these calls just APPROX shows the SEQ and QUERY given in the options. DETECT3 shows what
  // was written to row 3, and the others have fixed pairs, EMPTY included.
  const Case cases[] = {
      {C::EXACT, TeraEval::EXACT, TeraEval::MAXIMUM},
      {C::COMPLETE, TeraEval::PREFIX, TeraEval::SHORT},
      {C::APPROX, TeraEval::SEQ, TeraEval::QUERY},
      {C::DETECT, TeraEval::COVER, TeraEval::REDUNDANT},
      {C::DETECT3, TeraEval::BACK, TeraEval::LONG},
      {C::EMPTY, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(o.get_eval_mode(c.call), c.mode) << c.call;
    EXPECT_EQ(o.get_eval_model(c.call), c.model) << c.call;
  }
  // DETECT3's row sets a minimum; the AUTO options keep their own limits.
  auto m = build("", "-min_value 200", lines_of(kNames));
  // Row 3 asks for 10 and the options for 200, and the result must carry 200.
  TeraScanGraphHandle g = m->lookup("meier", C::DETECT3, nullptr);
  ASSERT_NE(method_test::result_of(g.get()), nullptr);
  EXPECT_EQ(method_test::result_of(g.get())->min_value, 200);
  EXPECT_SETUP(set_edit_detect_min(3, row3[2]));
  EXPECT_SETUP(set_edit_detect_algorithm_enum(3, row3[0], row3[1]));
}

TEST(DimeAutoMethod, ExactKeepsPerfectCandidatesAndCompleteCompletes) {
  // The limits are opened fully, so a name missing from the answers was left out by the walk and
  // not by a quality limit.
  auto m = build("", "-min_value 0 -max_dist 255", lines_of(kNames));
  const method_test::Found exact = method_test::lookup(*m, "meier", C::EXACT);
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact.begin()->first, "meier");
  EXPECT_EQ(exact.begin()->second.quality, 255);
  // The capital M must make no difference, although the stored names are in lower case.
  const method_test::Found complete = method_test::lookup(*m, "Mei", C::COMPLETE);
  for (const char* w : {"mei", "meier", "meister", "meissen"})
    EXPECT_EQ(complete.count(w), 1u) << w << " " << testing::PrintToString(complete);
  // A completion within an edit ranks below the exact completions.
  if (complete.count("mayer"))
    EXPECT_LT(complete.at("mayer").quality, complete.at("meier").quality);
}

TEST(DimeAutoMethod, NoTransposeReachesEval) {
  for (const char* recall : {"", "-no_transpose", "-no_glob"}) {
    auto m = build("", recall, lines_of(kNames));
    for (C::Call call : {C::APPROX, C::EXACT, C::FS_DETECT}) {
      TeraQueryRef q = m->eval(call, "meier", nullptr);
      ASSERT_NE(q.get(), nullptr);
      // Just FS_DETECT may give a query of another class, which has no single option word or mode
      // to compare. For APPROX and EXACT a failed cast is an error.
      if (auto* s = dynamic_cast<TeraStandardQuery*>(q.get())) {
        // strcmp gives 0 on a match, so the bit is expected for "" and "-no_glob" and must be
        // missing for "-no_transpose".
        EXPECT_EQ((s->get_options() & TeraEval::TRANSPOSE) != 0,
                  std::strcmp(recall, "-no_transpose") != 0)
            << recall;
        EXPECT_EQ((s->get_options() & TeraEval::NO_GLOB) != 0,
                  std::strcmp(recall, "-no_glob") == 0);
        EXPECT_EQ(s->get_mode(), m->recall_options().get_eval_mode(call));
      } else {
        EXPECT_TRUE(call == C::FS_DETECT);
      }
    }
  }
}

TEST(DimeAutoMethod, ItemsAndSortKeys) {
  auto m = build("", "", lines_of(kNames));
  const TeraAuto& index = m->index();
  ASSERT_TRUE(index.can_sort());
  EXPECT_EQ(m->can_sort(), 1);
  AceAttach arena;
  // Item 0 is the empty string and no record's string; the ids in the loop below start at 1.
  EXPECT_STREQ(m->get_item(0, &arena), "");
  EXPECT_EQ(m->get_num_items(), index.forward_data()->get_num_paths());
  for (uint32_t id = 1; id <= kNames.size(); ++id) {
    uint32_t* items = nullptr;
    // Each id has exactly one item, its sort key, and that key leads back to the name through
    // get_item.
    ASSERT_EQ(m->get_items(id, &items, &arena), 1) << id;
    EXPECT_EQ(items[0], index.get_sort_key(id));
    // The item of a key is the record's string.
    EXPECT_STREQ(m->get_item(items[0], &arena), kNames[id - 1].c_str());
    EXPECT_STREQ(m->show(id, &arena), kNames[id - 1].c_str());
  }
  uint32_t* items = nullptr;
  // An id that was not built gives -1 and leaves the pointer null.
  EXPECT_EQ(m->get_items(999, &items, &arena), -1);
  EXPECT_EQ(items, nullptr);

  TempDir dir;
  AceFileMapMem mem(dir.file("shared").c_str(), 1u << 14);
  ASSERT_EQ(m->set_instant_enabled(true), -1);  // no extension yet
  // The order is extend, create, enable. Enabling before there is an extension fails, as the line
  // above shows.
  ASSERT_EQ(m->instant_extend(&mem, 100, DastDetectorInterface::kKeepStrings), 0);
  m->instant_ext_create();
  ASSERT_EQ(m->set_instant_enabled(true), 0);
  // Sort keys cover the built automaton alone, so sorting is off once the extension is enabled,
  // while the item count still gives the paths of the built part.
  EXPECT_EQ(m->can_sort(), 0);
  EXPECT_EQ(m->get_num_items(), index.forward_data()->get_num_paths());
}

// --- recall options -----------------------------------------------------------------------------

TEST(DimeAutoRecallOptions, RefusesWhatTheWalksCannotServe) {
  DimeAutoRecallOptions o;
  ASSERT_EQ(o.apply("-num_cands 7 -max_edit 3", nullptr), 0);
  const DimeAutoRecallOptions before = o;
  CaptureReporter rep;
  // A refused string must change nothing, hence the comparison with the full copy and not with
  // single fields.
  for (const char* bad : {"-eval_model NOSUCH", "-max_edit 4", "-max_edit -1", "-nosuch"}) {
    EXPECT_EQ(o.apply(bad, &rep), -1) << bad;
    EXPECT_EQ(o, before) << bad;
  }
  // Strings default to empty, not null.
  ASSERT_EQ(o.apply("", nullptr), 0);
  EXPECT_EQ(o.complete_markers, "");
  // Options that are not named go back to their defaults: -max_edit 3 from the first apply becomes
  // 2 and -num_cands 7 becomes 2500.
  EXPECT_EQ(o.max_edit, 2);
  EXPECT_EQ(o.common.num_cands, 2500);
}

TEST(DimeAutoRecallOptions, BlockRoundTripAndForeignTag) {
  DimeAutoRecallOptions o;
  // The separator value "-/" begins with a dash and must still be taken as a value, not as an
  // option.
  ASSERT_EQ(o.apply("-no_glob -split_unmapped -add_seps -/ -orig_weight 70 -max_edit 1 "
                    "-eval_type PREFIX -eval_model LONG -min_value 99",
                    nullptr),
            0);
  std::vector<uint8_t> bytes(256);
  AceFile out;
  out.init_write(bytes.data(), static_cast<int64_t>(bytes.size()));
  ASSERT_EQ(o.save(&out), 0);
  const int64_t length = out.get_position();
  // tag, 3 ints, 3 flags, then complete_markers "" as a length word of 1.
  AceFile peek;
  // Reading is limited to the bytes that were written, not to the whole buffer of 256. That way
  // the position check further down shows that read uses up exactly what save wrote.
  EXPECT_SETUP(peek.init_read(bytes.data(), length));
  peek.get_int();
  for (int i = 0; i < 3; ++i) peek.get_int();
  for (int i = 0; i < 3; ++i) peek.get_char();
  EXPECT_EQ(peek.preview_int(), 1);

  AceFile in;
  EXPECT_SETUP(in.init_read(bytes.data(), length));
  DimeAutoRecallOptions back;
  ASSERT_EQ(back.read(&in), 0);
  EXPECT_EQ(back, o);
  EXPECT_EQ(in.get_position(), length);

  // An EDIT block is refused and its tag stays to be read.
  AceFile edrop;
  std::vector<uint8_t> other(16);
  edrop.init_write(other.data(), 16);
  EXPECT_SETUP(edrop.put_magic("EDROP"));
  AceFile again;
  EXPECT_SETUP(again.init_read(other.data(), 16));
  CaptureReporter rep;
  DimeAutoRecallOptions untouched;
  EXPECT_EQ(untouched.read(&again), -1);
  EXPECT_EQ(again.get_position(), 0);
  EXPECT_EQ(untouched, DimeAutoRecallOptions());
}

TEST(DimeAutoMethod, MethodRoundTripInEveryMode) {
  auto m = build("-allow_wild -path_compress", "-no_transpose -complete_markers + -num_cands 9",
                 lines_of(kNames));
  for (auto mode : {method_test::kBuffer, method_test::kFile, method_test::kMapped}) {
    // The loaded method belongs to `l`, so `back` is good for this turn of the loop only.
    method_test::Loaded l = method_test::round_trip(*m, mode);
    ASSERT_EQ(l.rc, 0) << mode;
    auto* back = dynamic_cast<DimeAutoMethod*>(l.method.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->recall_options(), m->recall_options());
    EXPECT_EQ(back->build_flags(), m->build_flags());
    EXPECT_EQ(std::string(back->get_name()), "AUTO");
    for (const char* q : {"meier", "mair", "m*", "schmid huber"})
      for (C::Call call : {C::EXACT, C::APPROX, C::COMPLETE, C::DETECT, C::FS_DETECT}) {
        TeraScanGraphHandle a = m->lookup(q, call, nullptr);
        TeraScanGraphHandle b = back->lookup(q, call, nullptr);
        EXPECT_EQ(graph_found(a.get()), graph_found(b.get())) << q << " " << call;
      }
  }
  // Reconfigure takes the recall options of another AUTO method only.
  DimeAutoMethod fresh;
  // A method without an index can take over options. Passing the base pointer leaves it to
  // reconfigure to find out the class, which the refused EDIT method below also tests.
  ASSERT_EQ(fresh.reconfigure(static_cast<const DastBaseMethod*>(m.get())), 0);
  EXPECT_EQ(fresh.recall_options(), m->recall_options());
  CaptureReporter rep;
  std::unique_ptr<DastBaseMethod> edit(MagicConstructor<DastBaseMethod>::create("edit"));
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(fresh.reconfigure(static_cast<const DastBaseMethod*>(edit.get())), -1);
}

TEST(DimeAutoMethod, FailedReadLeavesTheEmptyMethod) {
  auto m = build("", "", lines_of(kNames));
  std::vector<uint8_t> bytes = method_test::saved(*m);
  CaptureReporter rep;
  // Every cut of the block fails whole.
  for (size_t cut : {size_t{4}, size_t{8}, bytes.size() / 2, bytes.size() - 4}) {
    AceFile in;
    EXPECT_SETUP(in.init_read(bytes.data(), static_cast<int64_t>(cut)));
    // The tag is taken off first because read starts behind it.
    in.get_int();
    DimeAutoMethod back;
    EXPECT_EQ(back.read(&in), -1) << cut;
    EXPECT_EQ(back.get_num_items(), 0);
  }
}

}  // namespace
