/*
 * Runs regular-expression detectors over short texts and checks the scan graphs, hit lists and
 * saved blocks they produce. Small tables of fields are turned into a detector by made(), detect()
 * looks a query up, and graph_of() flattens the linked graph into plain structs that compare with
 * ==. Expected graphs are written by hand for the special cases, while random texts are measured
 * against a separate search built on std::regex. The last tests save a detector, read it back from
 * memory and from a mapped file, and damage its block one value at a time.
 */
#include "kernel/dime/frame/dime_regex_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/capture_reporter.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

// One candidate of an edge, and one edge by character positions.
struct Cand {
  // The candidate's string with both parts, as in "123|12345": the transformed text, a bar, the
  // text as found.
  std::string text;
  // The quality of the group that holds the candidate: 255 less the penalty of the field.
  int quality;
  // The first id of the candidate, which is the index of the field that hit; ~0u if there are no
  // ids.
  uint32_t info;
  // Quality takes no part in the order. Two fields that hit the same span have the same text, so
  // info has to decide, or the sorted order would be open.
  bool operator<(const Cand& o) const { return text != o.text ? text < o.text : info < o.info; }
  bool operator==(const Cand&) const = default;
};
struct Edge {
  // Character positions of the two nodes, not node numbers.
  int from, to;
  std::string query;
  std::vector<Cand> cands;  // sorted
  bool operator==(const Edge&) const = default;
};
struct Graph {
  // One entry for each node in node order, repeats kept: an empty query has {0, 0}.
  std::vector<int> positions;
  std::vector<Edge> edges;  // by source node, then as listed
  bool operator==(const Graph&) const = default;
};

// A null graph gives an empty Graph, with no positions at all. That differs from a graph without
// hits, which still has its start and end node.
Graph graph_of(const TeraScanGraph* g) {
  Graph out;
  if (!g) return out;
  for (int i = 0; i < g->get_num_nodes(); ++i) out.positions.push_back(g->get_node(i)->char_pos);
  for (int i = 0; i < g->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = g->get_node(i)->edges; e; e = e->next) {
      // An edge stores the number of its target node; it is translated to that node's character
      // position, so expected graphs can be written from the text alone.
      Edge edge{g->get_node(i)->char_pos,
                g->get_node(e->target)->char_pos,
                e->get_query() ? e->get_query() : "<null>",
                {}};
      // An edge without a result is kept with no candidates rather than dropped, so a comparison
      // notices it.
      if (const TeraResult* r = e->get_result())
        for (const TeraCandGroup* grp = r->groups; grp; grp = grp->next)
          for (const TeraCand* c = grp->cands; c; c = c->next) {
            const uint32_t* ids = nullptr;
            c->get(&ids);
            edge.cands.push_back({c->string ? c->string : "<null>", grp->qual, ids ? ids[0] : ~0u});
          }
      // Sorted so that the order in which groups and candidates are linked does not matter for
      // equality.
      std::sort(edge.cands.begin(), edge.cands.end());
      out.edges.push_back(edge);
    }
  return out;
}

// One detector field as a table row; a null transform means none.
struct Field {
  const char* regex;
  int penalty;
  const char* transform;
};

// Splits the rows into the three parallel arrays the constructor takes and runs make, whose result
// must be `expect_make`. The vectors end with this call, so the detector must not need them
// afterwards; the strings they point to belong to the caller.
std::unique_ptr<DimeRegexDetector> made(const std::vector<Field>& fields, int expect_make = 0) {
  std::vector<const char*> exprs, transforms;
  std::vector<int> penalties;
  for (const auto& f : fields) {
    exprs.push_back(f.regex);
    penalties.push_back(f.penalty);
    transforms.push_back(f.transform);
  }
  auto det = std::make_unique<DimeRegexDetector>(static_cast<int>(fields.size()), exprs.data(),
                                                 penalties.data(), transforms.data());
  EXPECT_EQ(det->make(nullptr, 0, nullptr, nullptr), expect_make);
  return det;
}

// Looks the query up and checks what holds for each graph returned here. EXPECT does not stop the
// function, hence the guard before `g` is used. The result is a copy that outlives the handle.
Graph detect(DimeRegexDetector& det, const char* query) {
  TeraScanGraphHandle g = det.lookup(query, DastOptions::FS_DETECT, nullptr);
  EXPECT_NE(g.get(), nullptr);
  if (g) {
    EXPECT_TRUE(g->flags & TeraScanGraph::CHAR_POSITIONS);
    EXPECT_GE(g->min_value, 128);
  }
  return graph_of(g.get());
}

// The detector can be made in two ways, by the name "regexp" and by the number of its tag "REGXD";
// both must give this class. The second way is the one that reading a saved block relies on.
TEST(DimeRegexDetector, Registered) {
  EXPECT_EQ(DimeRegexDetector_init(), 1);
  std::unique_ptr<DastDetectorInterface> det(
      MagicConstructor<DastDetectorInterface>::create("regexp"));
  EXPECT_NE(dynamic_cast<DimeRegexDetector*>(det.get()), nullptr);
  det.reset(MagicConstructor<DastDetectorInterface>::produce(
      static_cast<uint32_t>(magic_number("REGXD"))));
  EXPECT_NE(dynamic_cast<DimeRegexDetector*>(det.get()), nullptr);
  EXPECT_STREQ(det->get_name(), "REGEXP");
  EXPECT_EQ(det->get_map(), nullptr);
  EXPECT_TRUE(det->is_parallelizable());
}

TEST(DimeRegexDetector, GraphsOfHits) {
  struct Case {
    const char* what;
    std::vector<Field> fields;
    const char* query;
    Graph expected;
  };
  // The nodes are 0, the length and the bounds of the hits, each once: "zip 10115 x" has a hit
  // from 4 to 9 and length 11, so 0, 4, 9, 11. Both fields share that one edge, with qualities 255
  // - 10 = 245 and 255 - 30 = 225. In "1xaby2" only the group counts, 2 to 4, not the match from 1
  // to 5. "(x?)b" on "abab" matches with an empty group, and the matched "b" does not take its
  // place.
  const Case cases[] = {
      {"no hit: two nodes, no edges", {{"\\d+", 0, nullptr}}, "abc", {{0, 3}, {}}},
      {"empty query", {{"\\d+", 0, nullptr}}, "", {{0, 0}, {}}},
      {"two fields on one span",
       {{"\\d{5}", 10, nullptr}, {"[0-9]+", 30, nullptr}},
       "zip 10115 x",
       {{0, 4, 9, 11}, {{4, 9, "10115", {{"10115|10115", 245, 0}, {"10115|10115", 225, 1}}}}}},
      {"a capture group marks only its span",
       {{"x(ab)y", 5, nullptr}},
       "1xaby2",
       {{0, 2, 4, 6}, {{2, 4, "ab", {{"ab|ab", 250, 0}}}}}},
      {"penalty 0 gives 255; hits in a row",
       {{"b+", 0, nullptr}},
       "abbcb",
       {{0, 1, 3, 4, 5}, {{1, 3, "bb", {{"bb|bb", 255, 0}}}, {4, 5, "b", {{"b|b", 255, 0}}}}}},
      {"a hit at both ends",
       {{"^a|a$", 0, nullptr}},
       "aba",
       {{0, 1, 2, 3}, {{0, 1, "a", {{"a|a", 255, 0}}}, {2, 3, "a", {{"a|a", 255, 0}}}}}},
      {"a transform",
       {{"\\d+", 0, "USE_PREFIX_3"}},
       "a 12345",
       {{0, 2, 7}, {{2, 7, "12345", {{"123|12345", 255, 0}}}}}},
      {"an empty group makes no edge", {{"(x?)b", 0, nullptr}}, "abab", {{0, 4}, {}}},
  };
  for (const auto& c : cases) {
    auto det = made(c.fields);
    EXPECT_EQ(detect(*det, c.query), c.expected) << c.what;
  }
}

TEST(DimeRegexDetector, RefusedExpressionsAndPenalties) {
  struct Case {
    const char* regex;
    const char* message;
  };
  const Case cases[] = {
      {"(a)(b)", "Expected at most one capturing group in regular expression '(a)(b)' but found 2"},
      {"((a))", "Expected at most one capturing group in regular expression '((a))' but found 2"},
      {"ab(", "Could not parse regular expression 'ab(': '"},
  };
  for (const auto& c : cases) {
    // The sound "\\d" comes first, so the test can show that one refused field makes make() fail
    // while the other stays usable: in "a1" it still finds the "1".
    const char* exprs[] = {"\\d", c.regex};
    const int penalties[] = {0, 0};
    DimeRegexDetector det(2, exprs, penalties, nullptr);
    CaptureDefault quiet;
    CaptureReporter rep;
    EXPECT_EQ(det.make(nullptr, 0, &rep, nullptr), -1) << c.regex;
    // Searched as a part of the output, because after "'ab(': '" follows the reason given by the
    // expression library.
    EXPECT_NE(rep.all().find(c.message), std::string::npos) << rep.all();
    // The fields that did not compile take no part.
    EXPECT_EQ(detect(det, "a1").edges.size(), 1u) << c.regex;
  }
  // -1 and 256 lie just outside the allowed range. The constructor throws for them, whereas init
  // reports the same arguments with -1 and leaves the detector without fields.
  for (int penalty : {-1, 256, 1000}) {
    const char* exprs[] = {"a"};
    const int penalties[] = {penalty};
    CaptureDefault rep;
    EXPECT_THROW(DimeRegexDetector(1, exprs, penalties, nullptr), AceException) << penalty;
    DimeRegexDetector det;
    EXPECT_EQ(det.init(1, exprs, penalties, nullptr), -1);
    EXPECT_EQ(det.num_fields(), 0);
    EXPECT_NE(rep.all().find("is outside 0 to 255"), std::string::npos) << rep.all();
  }
  const char* exprs[] = {"a", nullptr};
  const int penalties[] = {0, 255};
  QuietReporter quiet;
  DimeRegexDetector det;
  // Refused for the null expression; the penalty 255 beside it is allowed. The next call takes
  // only the first entry of the same arrays and shows that the object can be initialized after a
  // refusal.
  EXPECT_EQ(det.init(2, exprs, penalties, nullptr), -1);
  EXPECT_EQ(det.init(1, exprs, penalties, nullptr), 0);
  const char* bad_transform[] = {"NO_SUCH_TRANSFORM"};
  // init accepts an unknown transform name; it is make that looks it up and fails.
  EXPECT_EQ(det.init(1, exprs, penalties, bad_transform), 0);
  EXPECT_EQ(det.make(nullptr, 0, nullptr, nullptr), -1);
}

// Empty and non-advancing hits must never make a search stay on one position (one that did
// would not return: ctest's time limit ends it).
TEST(DimeRegexDetector, SearchesAlwaysMoveOn) {
  std::string text;
  // An "x" at each multiple of 7, a two-byte character at the other multiples of 5, "a" elsewhere.
  // The two-byte character is what catches a search that steps on by one byte after an empty match
  // and lands inside it.
  for (int i = 0; i < 20000; ++i) text += (i % 7 == 0) ? "x" : (i % 5 == 0 ? "\xC3\xA4" : "a");
  for (const char* regex : {"()", "a*", "(x?)", "(x?)a", "(a*)x?", "(?=a)", "(?=(a))"}) {
    auto det = made({{regex, 0, nullptr}});
    const std::vector<DimeRegexDetector::Hit> hits =
        det->find_hits(text.c_str(), static_cast<int>(text.size()));
    int previous_end = 0;
    for (const auto& h : hits) {
      // Empty matches may drive the search on, but are never reported as hits.
      EXPECT_LT(h.start, h.end) << regex;
      // Hits come in text order and do not overlap; one may start exactly where the last ended.
      EXPECT_GE(h.start, previous_end) << regex;
      // Hits start and end on whole characters.
      EXPECT_NE(static_cast<unsigned char>(text[h.start]) & 0xC0, 0x80) << regex;
      previous_end = h.end;
    }
    TeraScanGraphHandle g = det->lookup(text.c_str(), DastOptions::FS_DETECT, nullptr);
    ASSERT_NE(g.get(), nullptr);
    AceAttach arena;
    (void)DimeRegexDetector::detect_string(regex, text.c_str(), &arena);
  }
  // The counts where they are known.
  auto x_group = made({{"(x?)", 0, nullptr}});
  // "(x?)" matches emptily everywhere else and takes at most one x at a time, so there is one hit
  // for each x, also for neighbours.
  EXPECT_EQ(x_group->find_hits(text.c_str(), static_cast<int>(text.size())).size(),
            static_cast<size_t>(std::count(text.begin(), text.end(), 'x')));
  AceAttach arena;
  EXPECT_EQ(DimeRegexDetector::detect_string("()", text.c_str(), &arena), nullptr);
  // Hits are joined with a bar. The literal is split because "a" is a hex digit and would
  // otherwise be read as part of the escape \xA4.
  EXPECT_STREQ(DimeRegexDetector::detect_string("a*",
                                                "baab\xC3\xA4"
                                                "a",
                                                &arena),
               "aa|a");
  EXPECT_STREQ(DimeRegexDetector::detect_string("(x?)", "axxbx", &arena), "x|x|x");
}

TEST(DimeRegexDetector, DetectString) {
  AceAttach arena;
  struct Case {
    const char* regex;
    const char* text;
    const char* expected;  // null for none
  };
  // Null stands for two outcomes, no hit and a refused expression; the caller cannot tell them
  // apart. With a group only its span is listed, so "x(\\d)" gives the digits without the x.
  const Case cases[] = {
      {"\\d+", "a1b22c333", "1|22|333"},
      {"\\d+", "abc", nullptr},
      {"x(\\d)", "x1 y2 x3", "1|3"},
      {"(a)(b)", "ab", nullptr},  // refused: two groups
      {"[", "[", nullptr},
  };
  QuietReporter quiet;
  for (const auto& c : cases) {
    const char* got = DimeRegexDetector::detect_string(c.regex, c.text, &arena);
    if (c.expected)
      EXPECT_STREQ(got, c.expected) << c.regex;
    else
      EXPECT_EQ(got, nullptr) << c.regex;
  }
}

TEST(DimeRegexDetector, PrepareDetect) {
  struct Case {
    const char* text;
    int n;
    std::vector<int> words;
    std::vector<std::string> edges;
  };
  // `words` has an entry for each offset and one for the end, and the number rises right after a
  // word, not at the start of the next. In "ab cd" it is 0 for a and b, 1 from the space through
  // d, and 2 at the end. A run of spaces counts once. With "a b c" and n = 2 the number stays at 2
  // from the second space on, and "c" gets no edge.
  const Case cases[] = {
      {"ab cd", 2, {0, 0, 1, 1, 1, 2}, {"ab", "cd"}},
      {"ab  c", 2, {0, 0, 1, 1, 1, 2}, {"ab", "c"}},
      {"a b c", 2, {0, 1, 1, 2, 2, 2}, {"a", "b"}},  // numbers never pass n
      {"", 0, {0}, {}},
  };
  for (const auto& c : cases) {
    // The numbering must be the same for both flags; edges carrying the words are expected only
    // with ORIGINAL_EDGES.
    for (int flags : {0, static_cast<int>(TeraScanGraph::ORIGINAL_EDGES)}) {
      TeraScanGraph graph(flags, c.text, 128, 10, 255, -1);
      AceAttach arena;
      const int len = static_cast<int>(std::strlen(c.text));
      int* words = DimeRegexDetector::prepare_detect(&graph, c.n, c.text, len, &arena);
      ASSERT_NE(words, nullptr);
      EXPECT_EQ(graph.get_num_nodes(), c.n + 1);
      EXPECT_EQ(std::vector<int>(words, words + len + 1), c.words) << c.text;
      std::vector<std::string> edges;
      for (int i = 0; i < graph.get_num_nodes(); ++i)
        for (const TeraScanGraph::Edge* e = graph.get_node(i)->edges; e; e = e->next) {
          // The edges form a chain, each leading from one word's node to the next.
          EXPECT_EQ(e->target, i + 1);
          edges.push_back(e->get_query());
        }
      EXPECT_EQ(edges, flags ? c.edges : std::vector<std::string>{}) << c.text;
    }
  }
}

// The hits of a field by a plain leftmost search with the standard library's expressions.
std::vector<std::pair<int, int>> reference_hits(const std::string& regex, const std::string& text) {
  std::vector<std::pair<int, int>> hits;
  const std::regex re(regex);
  size_t pos = 0;
  int previous_end = 0;
  while (pos < text.size()) {
    std::smatch m;
    // Empty matches are excluded by the library itself; a match that is not empty can still have
    // an empty group, which the test on end > start drops.
    auto flags = std::regex_constants::match_not_null;
    // Past the beginning, the library may look at the character before the search start, so that
    // start is not taken for the beginning of the text.
    if (pos > 0) flags |= std::regex_constants::match_prev_avail;
    if (!std::regex_search(text.cbegin() + static_cast<long>(pos), text.cend(), m, re, flags))
      break;
    const size_t group = m.size() > 1 && m[1].matched ? 1 : 0;
    // m.position counts from where this search began, so pos is added to get an offset in the
    // whole text.
    const int start = static_cast<int>(pos + static_cast<size_t>(m.position(group)));
    const int end = start + static_cast<int>(m.length(group));
    if (end > start && start >= previous_end) {
      hits.push_back({start, end});
      previous_end = end;
    }
    // Goes on from the end of the group, not of the match: for "(b+)a" on "ba" the next search
    // starts at 1 and may use the "a" again. If that end is not beyond pos, one step forward keeps
    // the loop finite.
    pos = static_cast<size_t>(end) > pos ? static_cast<size_t>(end) : pos + 1;
  }
  return hits;
}

TEST(DimeRegexDetector, RandomTextsAgainstAPlainSearch) {
  const std::vector<std::string> family = {"a+",     "b(c)",  "[12]+", "(a)b?",  "c|1",
                                           "a(b*)c", "(b+)a", "2 a",   "(a|b)c+"};
  std::vector<Field> fields;
  for (size_t i = 0; i < family.size(); ++i)
    fields.push_back({family[i].c_str(), static_cast<int>(i) * 10, nullptr});
  auto det = made(fields);
  // A fixed seed, and % instead of a distribution: the standard fixes the output of mt19937, so
  // the same texts come up with each library.
  std::mt19937 rng(11);
  // All one-byte characters, so the offsets of the reference search are character positions too.
  const char alphabet[] = "abc12 ";
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int len = static_cast<int>(rng() % 30);
    for (int i = 0; i < len; ++i) text += alphabet[rng() % 6];
    const Graph g = detect(*det, text.c_str());
    // Nodes: exactly 0, the length and the hit boundaries.
    std::set<int> positions{0, len};
    std::vector<std::tuple<int, int, uint32_t>> expected_hits;
    for (size_t f = 0; f < family.size(); ++f)
      for (const auto& [s, e] : reference_hits(family[f], text)) {
        positions.insert(s);
        positions.insert(e);
        expected_hits.push_back({s, e, static_cast<uint32_t>(f)});
      }
    std::vector<int> want_positions(positions.begin(), positions.end());
    // The set merges start and end of an empty text into one position, but the graph keeps two
    // nodes.
    if (len == 0) want_positions = {0, 0};
    ASSERT_EQ(g.positions, want_positions) << text;
    std::vector<std::tuple<int, int, uint32_t>> got_hits;
    for (const Edge& e : g.edges) {
      EXPECT_EQ(e.query, text.substr(e.from, e.to - e.from));
      for (const Cand& c : e.cands) {
        got_hits.push_back({e.from, e.to, c.info});
        EXPECT_EQ(c.quality, 255 - static_cast<int>(c.info) * 10);
        EXPECT_EQ(c.text, e.query + "|" + e.query);
      }
    }
    // The reference lists hits field by field, the graph node by node; sorting makes them
    // comparable. As lists, not sets, they also reveal a hit that is reported twice.
    std::sort(expected_hits.begin(), expected_hits.end());
    std::sort(got_hits.begin(), got_hits.end());
    ASSERT_EQ(got_hits, expected_hits) << text;
  }
}

// Saves twice: first only to learn the size, then into a buffer of that size plus one byte, cut
// afterwards to what was written. save does not write the tag, so it is put in front in both
// passes; leaving it out of the first would make the buffer too small.
std::vector<uint8_t> saved(const DimeRegexDetector& det) {
  AceFile measure;
  measure.scan(nullptr);
  measure.put_int(det.magic());
  EXPECT_SETUP(det.save(&measure));
  std::vector<uint8_t> out(static_cast<size_t>(measure.get_position()) + 1);
  AceFile file;
  file.init_write(out.data(), static_cast<int64_t>(out.size()));
  file.put_int(det.magic());
  EXPECT_EQ(det.save(&file), 0);
  out.resize(static_cast<size_t>(file.get_position()));
  return out;
}

TEST(DimeRegexDetector, BlockRoundTrip) {
  // One field without a transform, one with a named one and one with an empty name, with penalties
  // at both ends of the range.
  auto det = made({{"\\d{5}", 10, nullptr}, {"x(ab)", 0, "USE_PREFIX_3"}, {"[a-z]+", 255, ""}});
  const std::vector<uint8_t> bytes = saved(*det);
  TempDir dir;
  const std::string path = dir.file("det");
  std::FILE* out = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  const char* query = "xabcd 10115 xab";
  const Graph want = detect(*det, query);
  for (int mode = 0; mode < 2; ++mode) {
    AceFile file;
    if (mode == 0)
      EXPECT_SETUP(file.init_read(bytes.data(), static_cast<int64_t>(bytes.size())));
    else
      EXPECT_SETUP(file.map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr));
    // get_large takes the tag off the front and produce picks the class by it, which leaves the
    // file where read expects to begin.
    std::unique_ptr<DastDetectorInterface> read(
        MagicConstructor<DastDetectorInterface>::produce(file.get_large()));
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->read(&file), 0);
    EXPECT_TRUE(file.is_fully_read());
    auto& rd = static_cast<DimeRegexDetector&>(*read);
    ASSERT_EQ(rd.num_fields(), 3);
    // Compiled at once: no make needed.
    EXPECT_TRUE(rd.field(0).compiled.compiled());
    EXPECT_EQ(rd.field(1).penalty, 0);
    // The same query must give the same graph as the original detector, whether the block came
    // from memory or from the mapped file.
    EXPECT_EQ(detect(rd, query), want) << mode;
  }
}

TEST(DimeRegexDetector, DamagedBlocksAreRefused) {
  auto det = made({{"a+", 10, nullptr}, {"(b)", 20, nullptr}});
  const std::vector<uint8_t> intact = saved(*det);
  // Offsets: magic 0, reserved 4, count 8, reserved 12, then field 0: "a+" string ...
  auto find = [&](const std::string& s) {
    auto it = std::search(intact.begin(), intact.end(), s.begin(), s.end());
    return static_cast<size_t>(it - intact.begin());
  };
  const size_t second = find("(b)");
  struct Damage {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> apply;
  };
  auto put_int = [](std::vector<uint8_t>& b, size_t at, int32_t v) { std::memcpy(&b[at], &v, 4); };
  // The ints of a field follow its two strings; find them by their known values.
  auto int_at = [&](int32_t value, size_t from) {
    // Steps by four bytes, so `from` has to be a multiple of four for the ints to line up. Returns
    // the block's size when the value is not found, which the assertions below rely on.
    for (size_t i = from; i + 4 <= intact.size(); i += 4) {
      int32_t v;
      std::memcpy(&v, &intact[i], 4);
      if (v == value) return i;
    }
    return intact.size();
  };
  const size_t penalty0 = int_at(10, 16);
  // The second field's number is 1, counted from 0. A 1 could also turn up elsewhere, so the int
  // before it is checked to be the penalty 20; only then is the order penalty, number, transform
  // flag certain enough to overwrite them.
  const size_t field1 = int_at(1, second);
  int32_t penalty1 = 0;
  // Must come before the copy: for a value not found, field1 - 4 would still point into the block
  // and read an unrelated int.
  ASSERT_LT(field1, intact.size());
  std::memcpy(&penalty1, &intact[field1 - 4], 4);
  ASSERT_EQ(penalty1, 20) << "the ints of the second field";
  ASSERT_LT(penalty0, second);
  const Damage damages[] = {
      {"intact", [](std::vector<uint8_t>&) {}},
      {"negative count", [&](std::vector<uint8_t>& b) { put_int(b, 8, -1); }},
      {"huge count", [&](std::vector<uint8_t>& b) { put_int(b, 8, 1 << 30); }},
      {"more fields than written", [&](std::vector<uint8_t>& b) { put_int(b, 8, 3); }},
      {"penalty above 255", [&](std::vector<uint8_t>& b) { put_int(b, penalty0, 300); }},
      {"field number not its position", [&](std::vector<uint8_t>& b) { put_int(b, field1, 0); }},
      {"transform flag 2", [&](std::vector<uint8_t>& b) { put_int(b, field1 + 4, 2); }},
      {"expression that does not compile",
       [&](std::vector<uint8_t>& b) { b[second] = 'a'; }},  // "ab)"
      {"cut", [&](std::vector<uint8_t>& b) { b.resize(b.size() - 6); }},
  };
  CaptureDefault quiet;
  for (const auto& d : damages) {
    // Each damage starts from a fresh copy, so exactly one value is off and the refusal belongs to
    // it.
    std::vector<uint8_t> bytes = intact;
    d.apply(bytes);
    AceFile file;
    EXPECT_SETUP(file.init_read(bytes.data(), static_cast<int64_t>(bytes.size())));
    // Steps over the tag, which read does not expect.
    file.get_large();
    DimeRegexDetector read;
    const char* exprs[] = {"z"};
    const int penalties[] = {0};
    // The detector already holds a field before it reads. A refused block must leave none, the old
    // one included, and the intact block must replace it, giving 2 fields and not 3.
    ASSERT_EQ(read.init(1, exprs, penalties, nullptr), 0);
    const int rc = read.read(&file);
    // The control case: unchanged bytes pass through the same steps, so the refusals below come
    // from the damage and not from the setup.
    if (std::string(d.what) == "intact") {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(read.num_fields(), 2);
      continue;
    }
    EXPECT_EQ(rc, -1) << d.what;
    EXPECT_EQ(read.num_fields(), 0) << d.what;
  }
}

}  // namespace
