/*
 * Checks how a base with several detectors turns free text into candidates for its fields, first
 * along the whole path and then step by step. The whole-path tests build a People base and call
 * detector_detect with a mask in which bit n selects field n. The answer is a graph whose nodes
 * lie between the words, so word i is the edge from node i to i + 1, and the edge's origin is the
 * field number. The DetectorResolve tests mostly feed hand-made graphs instead, where quality,
 * flags and ids can be set exactly. Graphs returned by detector_detect are given back with
 * TeraScanGraph::release.
 */
#include "kernel/dast/count/dast_multi_detect.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_mem_point.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_detector.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/built_base.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"
#include "testing/test_edit_method.h"
#include "testing/words_edit_detector.h"

namespace {

using words_detector::word_graph;
using words_detector::words_of;

// A pattern detector: every word written in capitals is a candidate of item 0 (the test method
// folds case, so the field finds it); `fail` gives no graph.
class CapitalWords : public DastDetectorInterface {
 public:
  [[nodiscard]] TeraScanGraphHandle lookup(const char* query, DastOptions::Call,
                                           AceReporter*) override {
    // Leaves before the graph is allocated, so a failing lookup has nothing to free.
    if (fail) return nullptr;
    const auto words = words_of(query);
    TeraScanGraph* g = word_graph(query, words);
    for (size_t i = 0; i < words.size(); ++i) {
      const std::string w(query + words[i].first, query + words[i].second);
      bool capitals = true;
      // The cast matters because std::isupper is undefined for negative values, which plain char
      // can hold for bytes above 127. A digit or a full stop is not upper case either, so "AB1" or
      // "A." is no candidate.
      for (char c : w) capitals = capitals && std::isupper(static_cast<unsigned char>(c));
      if (!capitals) continue;
      // `w` ends with this loop pass, so the candidate's string is placed in the graph's own arena
      // and lives as long as the graph. For "konstantin ABC" word 0 is skipped and word 1 gives
      // the one edge 1 to 2, with a candidate at quality 255.
      g->create_edge(static_cast<int>(i), static_cast<int>(i) + 1, w.c_str(), 0, 0, 0)
          ->add_cand(255, new TeraCand(0u, g->arena.arena.attach(w.c_str())));
    }
    return TeraScanGraphHandle::adopt(g);
  }
  // The lookup works from the query alone, so there is no index to build, read or save, and these
  // members just report 0.
  int make(TeraReader*, int, AceReporter*, const char*) override { return 0; }
  int clean() override { return 0; }
  uint32_t magic() const override { return 0x5444474Bu; }
  const char* get_name() const override { return "CAPITALWORDS"; }
  int reconfigure(const DastDetectorInterface*) override { return 0; }
  const TeraMap* get_map() const override { return nullptr; }
  int read(AceFile*) override { return 0; }
  int save(AceFile*) const override { return 0; }
  int is_parallelizable() const override { return 1; }
  bool fail = false;
};

struct Person {
  std::string first, last, city, code;
};

// A base of first name, last name, city and a code of three capitals built from seeded
// vocabularies, with a words detector over the three name fields (and an extra file) and a
// capitals detector on the code. `eval_city` makes the city an evaluated field of the words
// detector, `eval_code` the code one of the capitals detector.
struct People {
  std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
  // Row 0 is an empty placeholder: records are numbered from 1, so rows[r] is record r and no
  // offset is needed.
  std::vector<Person> rows{Person{}};
  base_test::BasePtr base;
  // Kept so that a test can set `fail` after the base has been built. It stays null when the
  // constructor leaves before the detectors are configured.
  CapitalWords* capitals = nullptr;
  // Stays -1 if the constructor leaves before the base is made, then takes the result of each
  // build step. Constructors return nothing, so every test has to check for 0 before it uses
  // `base`.
  int rc = -1;

  explicit People(bool eval_city, bool eval_code = true) {
    const char* firsts[] = {"margarete", "wilhelmine", "friedrich", "konstantin", "leopoldine"};
    const char* lasts[] = {"schneider", "zimmermann", "hoffmann", "schumacher", "lehmann"};
    const char* cities[] = {"hamburg", "frankfurt", "stuttgart", "dortmund", "leipzig"};
    // The fixed seed and the plain `%` give the same records on every platform, because the output
    // of std::mt19937 is set by the standard while the library's distributions are not.
    std::mt19937 rng(23);
    std::string tsv;
    for (int r = 0; r < 120; ++r) {
      std::string code;
      for (int k = 0; k < 3; ++k) code += static_cast<char>('A' + rng() % 26);
      // The order of the draws is fixed only because a braced list is evaluated from left to
      // right. With a function call in its place the order would be up to the compiler, and the
      // records could differ. With five values for 120 records, names and cities repeat, so one
      // value leads to many records.
      Person p{firsts[rng() % 5], lasts[rng() % 5], cities[rng() % 5], code};
      tsv += p.first + "\t" + p.last + "\t" + p.city + "\t" + p.code + "\n";
      rows.push_back(p);
    }
    const std::string d = dir->path().string();
    built_base::write_file(d + "/data.txt", tsv);
    // Adds a further string for CITY with a penalty of 30; it is in no record.
    built_base::write_file(d + "/extra.txt", "CITY\t30\tdowntown\n");
    base = built_base::configure(d, {{"FIRST"}, {"LAST"}, {"CITY"}, {"CODE"}});
    if (!base) return;
    const char* names[] = {"FIRST", "LAST", "CITY"};
    // Runs parallel to `names`: only FIRST accepts initials, which is why detection later reports
    // the mask 0x1.
    const int initials[] = {1, 0, 0};
    const std::string extra = d + "/extra.txt";
    // The evaluation mask counts fields of the base, as the query mask does: 0x4 is bit 2, CITY,
    // and 0x8 below is bit 3, CODE. The order of the two calls gives the detector numbers used
    // further down, 0 for the words and 1 for the capitals.
    if (base->assign_detector("people", DastBase::kIndexDetector, extra.c_str(), 3, names,
                              eval_city ? 0x4 : 0, nullptr, nullptr, false, initials) < 0)
      return;
    const char* code[] = {"CODE"};
    if (base->assign_detector("capitals", DastBase::kRegexpDetector, nullptr, 1, code,
                              eval_code ? 0x8 : 0, nullptr, nullptr, false, nullptr) < 0)
      return;
    EXPECT_SETUP(base->configure_detector(0, new WordsEditDetector()));
    capitals = new CapitalWords();
    EXPECT_SETUP(base->configure_detector(1, capitals));
    const std::string stem = d + "/base";
    // Both detectors are configured before the base is made, and the data and its access
    // structures are built before the words detector.
    if ((rc = base->make((d + "/data.txt").c_str(), "NONE", nullptr, stem.c_str(), nullptr,
                         nullptr)) < 0)
      return;
    if ((rc = base->make_all_access(nullptr)) < 0) return;
    // Only detector 0 is made, as the capitals detector keeps no data. A positive result also
    // means success and is folded to 0, so that tests can compare `rc` with one value.
    rc = base->make_detector(0, nullptr);
    if (rc >= 0) rc = 0;
  }

  // Gives the expected record numbers straight from the generated rows, in ascending order. Tests
  // compare whole vectors, so the order counts as well as the content. Any field number other than
  // 0, 1 or 2 selects the code.
  std::vector<uint32_t> records_of(int field, const std::string& value) const {
    std::vector<uint32_t> out;
    for (uint32_t r = 1; r < rows.size(); ++r) {
      const Person& p = rows[r];
      const std::string& v = field == 0   ? p.first
                             : field == 1 ? p.last
                             : field == 2 ? p.city
                                          : p.code;
      if (v == value) out.push_back(r);
    }
    return out;
  }
};

// One edge with its start node, which the edge itself is not asked for: edges hang in a list at
// the node they leave. `edge` points into the graph and must not be used after its release.
struct Final {
  int from, to, origin;
  const TeraScanGraph::Edge* edge;
};

// Lists every edge of the graph, whatever its flags or part, so the size of the result is also the
// edge count.
std::vector<Final> finals(const TeraScanGraph* g) {
  std::vector<Final> out;
  for (int i = 0; i < g->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = g->get_node(i)->edges; e; e = e->next)
      out.push_back({i, e->target, e->origin_id, e});
  return out;
}

// Returns the first edge with this span and field, or null if there is none; flags and part are
// not compared. The pointer belongs to the graph and not to the temporary list, so it outlives the
// loop.
const TeraScanGraph::Edge* final_edge(const TeraScanGraph* g, int from, int to, int origin) {
  for (const Final& f : finals(g))
    if (f.from == from && f.to == to && f.origin == origin) return f.edge;
  return nullptr;
}

TEST(DastMultiDetect, MisspeltFreeTextResolvesToTheRecordsOfItsValues) {
  People people(false);
  ASSERT_EQ(people.rc, 0);
  const Person& p = people.rows[7];
  // One letter changed in each word.
  auto misspell = [](std::string s) {
    // Replaces the middle letter: "hamburg" has 7 letters, so index 3 changes and gives "hamxurg".
    // The switch to 'y' ensures a real change even where the letter is already an 'x'.
    s[s.size() / 2] = s[s.size() / 2] == 'x' ? 'y' : 'x';
    return s;
  };
  const std::string query = misspell(p.first) + " " + misspell(p.last) + " " + misspell(p.city);
  // Starts with all bits set, so the expected 0x1 shows that the call has written the mask itself.
  // Bit 0 is FIRST, the one field assigned with initials.
  uint64_t initials = ~uint64_t{0};
  TeraScanGraph* g =
      people.base->detector_detect(query.c_str(), 0x7, DastOptions::DETECT, &initials, nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(initials, 0x1u);
  const std::string values[] = {p.first, p.last, p.city};
  for (int f = 0; f < 3; ++f) {
    // The words stand in field order, so word f must be resolved on the edge f to f + 1 with
    // origin f.
    const TeraScanGraph::Edge* e = final_edge(g, f, f + 1, f);
    ASSERT_NE(e, nullptr) << f;
    ASSERT_NE(e->result, nullptr);
    EXPECT_EQ(e->flags, 0);
    const TeraCand* best = e->result->get_best_cand();
    ASSERT_NE(best, nullptr) << f;
    const uint32_t* ids = nullptr;
    // A resolved candidate holds a single id of the field's base string, no longer an info of the
    // detector.
    ASSERT_EQ(best->get(&ids), 1) << f;
    const DastBaseField* field = people.base->get_base_field(f);
    AceAttach arena;
    ASSERT_STREQ(field->get_string_by_baseid(ids[0], &arena), values[f].c_str());
    uint32_t* records = nullptr;
    const int n = field->get_records_by_string(values[f].c_str(), &records, &arena, nullptr);
    const uint32_t* entries = nullptr;
    const int m = field->get_entry_ids(ids[0], &entries, &arena);
    // The records are reached in two ways, through the candidate's id and through the correct
    // string, and both must give exactly the rows that hold the value.
    EXPECT_EQ(std::vector<uint32_t>(entries, entries + m), people.records_of(f, values[f]));
    EXPECT_EQ(std::vector<uint32_t>(records, records + n), people.records_of(f, values[f]));
  }
  TeraScanGraph::release(g);
}

TEST(DastMultiDetect, EvaluatedFieldsAreScoredByTheFieldsQuery) {
  People people(true);
  ASSERT_EQ(people.rc, 0);
  const std::string query = "leipzik";
  TeraScanGraph* g =
      people.base->detector_detect(query.c_str(), 0x7, DastOptions::FS_DETECT, nullptr, nullptr);
  ASSERT_NE(g, nullptr);
  // The query is one word, so its edge runs from 0 to 1; origin 2 is CITY, the evaluated field.
  const TeraScanGraph::Edge* e = final_edge(g, 0, 1, 2);
  ASSERT_NE(e, nullptr);
  const DastBaseField* city = people.base->get_base_field(2);
  // Uses APPROX because a detection with FS_DETECT evaluates its edges in that mode. The same
  // query on the field then serves as the yardstick for the qualities in the graph.
  TeraQueryRef q = city->eval("leipzik", DastOptions::APPROX, 0, nullptr);
  ASSERT_TRUE(q);
  bool seen = false;
  for (const TeraCandGroup& grp : e->result->group_list())
    for (const TeraCand& c : grp) {
      const uint32_t* ids = nullptr;
      ASSERT_EQ(c.get(&ids), 1);
      AceAttach arena;
      const char* s = city->get_string_by_baseid(ids[0], &arena);
      // An evaluated candidate shows the stored string, a bar and the query part, for example
      // "leipzig|leipzik".
      EXPECT_EQ(std::string(c.string), std::string(s) + "|leipzik");
      EXPECT_EQ(grp.qual, q->compare(s));
      seen = seen || std::string(s) == "leipzig";
    }
  EXPECT_TRUE(seen);
  TeraScanGraph::release(g);
}

TEST(DastMultiDetect, PatternCandidatesAreRecalledInTheirField) {
  // The candidate must come out the same whether CODE is an evaluated field or not.
  for (bool eval : {true, false}) {
    People people(false, eval);
    ASSERT_EQ(people.rc, 0);
    const std::string code = people.rows[3].code;
    const std::string query = "konstantin " + code;
    TeraScanGraph* g =
        people.base->detector_detect(query.c_str(), 0x8, DastOptions::DETECT, nullptr, nullptr);
    ASSERT_NE(g, nullptr);
    // The code is the second word, hence the edge 1 to 2, and CODE is field 3.
    const TeraScanGraph::Edge* e = final_edge(g, 1, 2, 3);
    ASSERT_NE(e, nullptr) << eval;
    const TeraCandGroup* best = e->result->get_best_group();
    ASSERT_NE(best, nullptr);
    // A detector group of 255 keeps the field's qualities: (Q + 255 + 1) mod 256 = Q.
    EXPECT_EQ(best->qual, 255);
    // The index shows its strings in its own (lower) case; the query part follows the bar.
    std::string shown = code;
    for (char& ch : shown) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    bool found = false;
    for (const TeraCand& c : *best) found = found || std::string(c.string) == shown + "|" + code;
    EXPECT_TRUE(found) << eval << " " << best->cands->string;
    // "konstantin" is not in capitals, so the first word must have no edge for CODE.
    EXPECT_EQ(final_edge(g, 0, 1, 3), nullptr);
    TeraScanGraph::release(g);
  }
}

TEST(DastMultiDetect, AFailingDetectorEndsDetectionWithNothing) {
  People people(false);
  ASSERT_EQ(people.rc, 0);
  people.capitals->fail = true;
  // detector_detect gets no reporter here, so its message goes to the default one, which this
  // object captures.
  CaptureDefault errors;
  // 0xF asks for fields of both detectors. One failing lookup makes the whole result null, even
  // though "friedrich" alone would be found.
  EXPECT_EQ(
      people.base->detector_detect("friedrich ABC", 0xF, DastOptions::DETECT, nullptr, nullptr),
      nullptr);
  EXPECT_NE(errors.all().find("ERROR"), std::string::npos);
  // Without the failing detector's fields the other one still answers.
  TeraScanGraph* g =
      people.base->detector_detect("friedrich", 0x1, DastOptions::DETECT, nullptr, nullptr);
  ASSERT_NE(g, nullptr);
  TeraScanGraph::release(g);
  DastBase empty(1, std::vector<const char*>{"A"}.data(), nullptr, "x", "", "utf-8", 0, 0, "v", 0,
                 0);
  // A base to which no detector was assigned also answers with null.
  EXPECT_EQ(empty.detector_detect("a", 1, DastOptions::DETECT, nullptr, nullptr), nullptr);
}

TEST(DastMultiDetect, FieldAndSingleDetection) {
  People people(false);
  ASSERT_EQ(people.rc, 0);
  // FIRST belongs to a detector over several fields but has no detection of its own, so both calls
  // on the single field give null, and single_detect also reports why.
  EXPECT_EQ(people.base->field_detect(0, "friedrich", DastOptions::DETECT, nullptr), nullptr);
  CaptureReporter rep;
  EXPECT_EQ(people.base->single_detect(0, "friedrich", DastOptions::DETECT, &rep), nullptr);
  EXPECT_NE(rep.all().find("Cannot detect single words on field FIRST"), std::string::npos);
  // The base has fields 0 to 3, so 9 is out of range and gives null as well.
  EXPECT_EQ(people.base->field_detect(9, "x", DastOptions::DETECT, nullptr), nullptr);
}

// --- the steps on graphs made by hand ---------------------------------------------------------

// A method detector over fields 1 and 4 with an extra string of field 4, built from word lists.
struct HandDetector {
  // Declared before the detector, so it is destroyed after it and the files exist as long as `det`
  // does.
  TempDir dir;
  DastDetector det;
  HandDetector() : det() {
    built_base::write_file(dir.file("a.words"), "00000001\tanna\n00000002\tbert\n");
    built_base::write_file(dir.file("b.words"), "00000001\tberlin\n00000002\tbonn\n");
    built_base::write_file(dir.file("extra.txt"), "B\t30\tdowntown\n");
    det.reset("hand", 2, 0, dir.file("extra.txt").c_str(), false);
    // Item numbers and field numbers differ on purpose: item 0 is field 1 and item 1 is field 4. A
    // mix-up of the two would show in the origins the tests expect.
    EXPECT_SETUP(det.assign_field(0, 1, "A", dir.file("a.words").c_str(), nullptr, nullptr, false));
    EXPECT_SETUP(det.assign_field(1, 4, "B", dir.file("b.words").c_str(), nullptr, nullptr, false));
    det.configure_method(new TestEditMethod());
    made = det.make(dir.file("p").c_str(), nullptr);
  }
  // The result of make, negative on failure; tests check it before they use the detector.
  int made;
};

TEST(DetectorResolve, CandidatesGoToTheirFieldsEdges) {
  HandDetector h;
  ASSERT_GE(h.made, 0);
  // An info of an extra string packs item and penalty as (item + 1) * 256 + penalty, here 2 * 256
  // + 30 = 542. Such infos lie below get_num_extra_infos().
  const uint32_t extra = 2 * 256 + 30;  // item 1, penalty 30
  ASSERT_LT(extra, static_cast<uint32_t>(h.det.get_num_extra_infos()));
  ASSERT_EQ(h.det.get_extra_origin(extra), 4);
  // An info of a field string is the item's offset plus the id from its word list: "bert" has id 2
  // in the first list, "berlin" id 1 in the second.
  const uint32_t a = static_cast<uint32_t>(h.det.item(0).offset) + 2;  // bert
  const uint32_t b = static_cast<uint32_t>(h.det.item(1).offset) + 1;  // berlin
  const char* query = "bert berlin";
  TeraScanGraph graph(0, query, 128, 50, 255, 0);
  graph.init(3);
  // A frequent candidate carries no ids, so it can't be split by field. The part number 7 is there
  // to show that it is carried over.
  graph.create_edge(0, 1, "bert", 0, 0, 7)->add_cand(240, TeraCand::create_frequent_cand("bert"));
  uint32_t* infos = graph.arena.arena.alloc_array<uint32_t>(3);
  infos[0] = extra;
  infos[1] = a;
  infos[2] = b;
  // One candidate with infos of both items and an extra string, so resolving it must split it over
  // two fields and two qualities.
  graph.create_edge(1, 2, "berlin", 0, 0, 0)->add_cand(200, new TeraCand(3, infos, "berlin"));
  graph.create_edge(0, 2, "bert berlin", 0, 0, 0)->add_cand(30, new TeraCand(extra, "x"));

  // Selects fields 1 and 4, the two fields of the detector.
  DetectorResolve resolve(&h.det, nullptr, (1u << 1) | (1u << 4), nullptr);
  TeraScanGraph work(&graph, true);
  ASSERT_EQ(resolve.resolve_detect_graph(&graph, &work), 0);
  // The frequent candidate: one recall edge per field, flags | 0x5, the part kept.
  for (int f : {1, 4}) {
    const TeraScanGraph::Edge* e = work.get_edge(0, 1, f, 0x5, 7);
    ASSERT_NE(e, nullptr) << f;
    ASSERT_NE(e->result->get_best_cand(), nullptr);
    EXPECT_TRUE(e->result->get_best_cand()->is_frequent());
    EXPECT_EQ(e->result->get_best_group()->qual, 240);
  }
  // The two recall edges are all that `work` holds: the edges of `graph` are not copied into it,
  // and the resolved candidates go to `graph` itself.
  EXPECT_EQ(finals(&work).size(), 2u);
  // The method candidate: always-hits at 200 - 30 on the extra string's field, and the field
  // infos of each item as final candidates of its field.
  const TeraScanGraph::Edge* on4 = graph.get_edge(1, 2, 4, 0, 0);
  ASSERT_NE(on4, nullptr);
  // Collected in a set so that the order of groups and candidates doesn't matter.
  std::set<std::pair<int, std::vector<uint32_t>>> seen;
  for (const TeraCandGroup& g : on4->result->group_list())
    for (const TeraCand& c : g) {
      const uint32_t* ids = nullptr;
      const int n = c.get(&ids);
      seen.insert({g.qual, std::vector<uint32_t>(ids, ids + n)});
    }
  // For field 4 the extra string gives 200 - 30 = 170 with the always-hits list, and "berlin"
  // keeps 200 with its id 1, the offset taken off again.
  EXPECT_EQ(seen, (std::set<std::pair<int, std::vector<uint32_t>>>{{170, {0, 1, 0xFFFFFFFFu}},
                                                                   {200, {1}}}));
  const TeraScanGraph::Edge* on1 = graph.get_edge(1, 2, 1, 0, 0);
  ASSERT_NE(on1, nullptr);
  const uint32_t* ids = nullptr;
  ASSERT_EQ(on1->result->get_best_cand()->get(&ids), 1);
  // "bert" goes to field 1 as id 2, its info less the offset of item 0.
  EXPECT_EQ(ids[0], 2u);
  // A penalty at or above the quality adds nothing.
  EXPECT_EQ(graph.get_edge(0, 2, 4, 0, 0), nullptr);
}

TEST(DetectorResolve, InitialsOfOneLetter) {
  struct Case {
    const char* text;
    const char* cand;  // null: none
  };
  // One letter counts, with or without a full stop, and the stop is dropped before the bar. The
  // umlaut is two bytes in UTF-8 but one letter, so the length must be taken in characters. Two
  // letters, "A.B" and the empty string give no candidate.
  const Case cases[] = {{"A.", "A|A."},
                        {"A", "A|A"},
                        {"AB", nullptr},
                        {"A.B", nullptr},
                        {"\xc3\x84.", "\xc3\x84|\xc3\x84."},
                        {"", nullptr}};
  for (const Case& c : cases) {
    TeraScanGraph g(0, "q", 128, 50, 255, 0);
    g.init(3);
    // The arguments are node 0, field 5 and quality 250; the return value is the number of
    // candidates written. Each case uses a fresh graph, so an edge found below can't stem from an
    // earlier one.
    EXPECT_EQ(DetectorResolve::write_initial_cands(&g, 0, 5, 250, c.text), c.cand ? 1 : 0)
        << c.text;
    const TeraScanGraph::Edge* e = g.get_edge(0, 1, 5, 0, 0);
    if (!c.cand) {
      EXPECT_EQ(e, nullptr) << c.text;
      continue;
    }
    ASSERT_NE(e, nullptr);
    const TeraCand* cand = e->result->get_best_cand();
    EXPECT_STREQ(cand->string, c.cand);
    EXPECT_TRUE(cand->is_frequent());
    EXPECT_EQ(cand->flags & DetectorResolve::kInitial, DetectorResolve::kInitial);
    EXPECT_EQ(e->result->get_best_group()->qual, 250);
  }
}

TEST(DetectorResolve, InitialsOfAQueryAtTheDefaultQuality) {
  HandDetector h;
  // Resets the detector to a single field, 2, that accepts initials and has no word list, so that
  // just the initials are at work.
  h.det.reset("init", 1, 0, nullptr, false);
  EXPECT_SETUP(h.det.assign_field(0, 2, "A", nullptr, nullptr, nullptr, true));
  // The odd spacing checks that nodes count words and not blanks: "A." is the edge 0 to 1 and
  // "meyer" the edge 1 to 2.
  const char* query = " A.  meyer\t";
  auto words = words_of(query);
  std::unique_ptr<TeraScanGraph> graph(word_graph(query, words));
  TeraScanGraph work(graph.get(), true);
  DetectorResolve resolve(&h.det, nullptr, 1u << 2, nullptr);
  // The result is the mask of the fields that received initials, here bit 2.
  EXPECT_EQ(resolve.add_initial_cands(graph.get(), &work), 1u << 2);
  const TeraScanGraph::Edge* e = graph->get_edge(0, 1, 2, 0, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->result->get_best_cand()->string, "A|A.");
  EXPECT_EQ(e->result->get_best_group()->qual, DetectorResolve::kDefaultInitialsQuality);
  EXPECT_EQ(graph->get_edge(1, 2, 2, 0, 0), nullptr);
  // Asks for field 3, which this detector doesn't cover, so nothing is added and the mask is 0.
  DetectorResolve other(&h.det, nullptr, 1u << 3, nullptr);
  EXPECT_EQ(other.add_initial_cands(graph.get(), &work), 0u);
}

TEST(DetectorResolve, EvaluationModesAndTheQualityShift) {
  struct Mode {
    DastOptions::Call call;
    int end, nodes;
    DastOptions::Call mode;
  };
  // With 4 nodes the last one is 3, so an edge ending there reaches the end of the query. Only
  // there does FS_COMPLETE evaluate as COMPLETE, since just the last word may be unfinished; at
  // node 2 it becomes APPROX. FS_DETECT becomes APPROX even at the end, and EXACT and DETECT stay
  // as they are.
  const Mode modes[] = {{DastOptions::FS_COMPLETE, 3, 4, DastOptions::COMPLETE},
                        {DastOptions::FS_COMPLETE, 2, 4, DastOptions::APPROX},
                        {DastOptions::FS_DETECT, 3, 4, DastOptions::APPROX},
                        {DastOptions::EXACT, 3, 4, DastOptions::EXACT},
                        {DastOptions::DETECT, 1, 4, DastOptions::DETECT}};
  for (const Mode& m : modes)
    EXPECT_EQ(DetectorResolve::eval_mode(m.call, m.end, m.nodes), m.mode) << m.call << m.end;
  struct Shift {
    int q, group, shifted;
  };
  // (Q + g + 1) mod 256, which is Q - (255 - g) for qualities of 128 and more.
  const Shift shifts[] = {
      {240, 230, 215}, {255, 230, 230}, {255, 255, 255}, {200, 255, 200}, {128, 128, 1}};
  for (const Shift& s : shifts)
    EXPECT_EQ(DetectorResolve::shift_quality(s.q, s.group), s.shifted) << s.q << " " << s.group;
}

TEST(DetectorResolve, ReevaluatedCandidatesCarryTheirStringAndTheQuery) {
  People people(false);
  ASSERT_EQ(people.rc, 0);
  const DastBaseField* city = people.base->get_base_field(2);
  const uint32_t leipzig = static_cast<uint32_t>(city->get_base_id("leipzig", nullptr));
  const uint32_t dortmund = static_cast<uint32_t>(city->get_base_id("dortmund", nullptr));
  // A close and a distant city: both must be kept, each with its own quality from the query, so
  // "dortmund" is not dropped for being unlike "leipzik".
  const uint32_t ids[] = {leipzig, dortmund};
  TeraCand cand(2, ids, "x");
  TeraResult result("leipzik", 0, 50, 255, nullptr);
  TeraQueryRef q = city->eval("leipzik", DastOptions::APPROX, 0, nullptr);
  DetectorResolve resolve(people.base->get_detector(0), people.base.get(), 0x4, nullptr);
  // Returns the number of candidates added, one for each id. This also guards the map below, which
  // would hide a string that was added twice.
  EXPECT_EQ(resolve.reevaluate_candidate(&cand, &result, q.get(), 2), 2);
  std::map<std::string, int> got;
  for (const TeraCandGroup& g : result.group_list())
    for (const TeraCand& c : g) got[c.string] = g.qual;
  EXPECT_EQ(got, (std::map<std::string, int>{{"leipzig|leipzik", q->compare("leipzig")},
                                             {"dortmund|leipzik", q->compare("dortmund")}}));
  // 17 lies beyond the four fields of the base and gives -1.
  EXPECT_EQ(resolve.reevaluate_candidate(&cand, &result, q.get(), 17), -1);
}

}  // namespace

namespace {

// The trace lines of the wall clock; the record is emptied.
std::vector<std::string> trace_lines() {
  std::vector<std::string> out;
  AceMemPoint* chain = time_analysis_fetch(0);
  // A missing label becomes an empty string, as std::string must not be built from null. The
  // labels are copied before the chain is removed.
  for (AceMemPoint* p = chain; p; p = p->link(0)) out.emplace_back(p->label ? p->label : "");
  AceMemPoint::remove(chain);
  return out;
}

// Record values are personal data: the verbose trace shows the query anonymised unless query
// strings are asked for. The sections close on the way out.
TEST(DastMultiDetect, VerboseTracesAnonymiseTheQuery) {
  // CITY has to be an evaluated field here, as the lines checked below are those written when an
  // edge is evaluated.
  People people(true);
  ASSERT_EQ(people.rc, 0);
  time_analysis_reset(0);
  time_analysis_set_restricted(0);
  time_analysis_switch(1, 0);
  // Throws away whatever has been recorded so far, so that the first pass sees only its own lines.
  trace_lines();
  AceTracer::set("DETECTOR_RESOLVE_VERBOSE", 1);
  for (int show : {0, 1}) {
    AceTracer::set("TIME_ANALYSIS_QUERY_STRINGS", show);
    TeraScanGraph* g =
        people.base->detector_detect("leipzik", 0x7, DastOptions::DETECT, nullptr, nullptr);
    ASSERT_NE(g, nullptr);
    TeraScanGraph::release(g);
    bool plain = false, hidden = false;
    // Fetching also empties the record, so the lines of the pass with hidden strings can't turn up
    // in the next one.
    for (const std::string& line : trace_lines()) {
      if (line.find("Evaluate edge") == std::string::npos) continue;
      plain = plain || line.find("leipzik") != std::string::npos;
      // The anonymised form keeps the first letter and the length: "leipzik" has 7 letters, so "l"
      // is followed by 6 stars.
      hidden = hidden || line.find("l******") != std::string::npos;
    }
    // Exactly one of the two forms may appear in each pass: the stars when `show` is 0, the plain
    // word when it is 1.
    EXPECT_EQ(plain, show == 1) << show;
    EXPECT_EQ(hidden, show == 0) << show;
  }
  // The tracer and the time analysis are not part of `people`, so they are switched off by hand to
  // keep later tests unaffected.
  AceTracer::set("DETECTOR_RESOLVE_VERBOSE", 0);
  AceTracer::set("TIME_ANALYSIS_QUERY_STRINGS", 0);
  time_analysis_switch(0, 0);
}

}  // namespace
