// Street reading graphs and their grammar: the walk rules and penalties against a brute-force
// enumeration, pruning order, path helpers, grammar files and the grammar block with damage.

#include "kernel/tera/street/tera_street_graph.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_file.h"
#include "kernel/tera/street/tera_street_grammar.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using T = StreetTag;

// One edge for make_graph, from `from` up to but not including `to` in byte positions of the name.
// Both penalties default to 0, so the cases that only test tag order can leave them out.
struct EdgeSpec {
  int from, to;
  T tag;
  int penalty = 0, step = 0;
};

// The graph of `name` with the edges in the order given.
std::unique_ptr<StreetGraph> make_graph(const std::string& name,
                                        const std::vector<EdgeSpec>& specs) {
  // The order of the specs matters: edges that leave the same node are walked in the order they
  // were added, and the expected path lists rely on that. Each spec must satisfy 0 <= from < to <=
  // name length, because the penalties are written through the returned pointer.
  auto g = std::make_unique<StreetGraph>(name.c_str());
  for (const EdgeSpec& s : specs) {
    // Skips have their own creation call and carry an empty text, which is why they show up as a
    // bare "4:" in the described paths. The other tags take their text from the name.
    StreetEdge* e = s.tag == T::SKIP ? g->add_skip_edge(s.from, s.to, s.penalty, s.step)
                                     : g->create_edge(s.from, s.to, s.tag);
    EXPECT_NE(e, nullptr);
    e->penalty = s.penalty;
    e->step_penalty = s.step;
  }
  return g;
}

// Each walked path as "tag:text tag:text ... =penalty".
std::vector<std::string> describe(const StreetGraph& g, bool allow_skip) {
  // The strings are built while the arena is still alive, so the result holds nothing that depends
  // on it. A walk that gives up returns -1 and yields an empty list here, just like a graph with
  // no path; a test that must tell them apart calls walk itself.
  AceAttach arena;
  StreetEdgePath* paths;
  const int n = g.walk(&paths, &arena, allow_skip);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    std::string s;
    for (int k = 0; k < paths[i].count; ++k)
      s += std::to_string(static_cast<int>(paths[i].edges[k]->tag)) + ":" +
           paths[i].edges[k]->text + " ";
    out.push_back(s + "=" + std::to_string(paths[i].penalty));
  }
  return out;
}

// Paths are compared as an ordered list, so a case fixes the order of the readings as well as
// their number. An empty list means that each complete sequence was rejected or that no sequence
// reaches the end of the name.
TEST(StreetGraph, WalkRules) {
  struct Case {
    const char* what;
    std::string name;
    std::vector<EdgeSpec> edges;
    bool allow_skip;
    std::vector<std::string> paths;
  };
  // In the expected strings 1 is STEM, 2 AFFIX, 3 SEPARATOR, 4 SKIP and 5 ALIAS. The first skip or
  // alias of a path costs its penalty and later ones of the same kind cost their own step penalty:
  // skips of (20,5) twice give 20 + 5 = 25, aliases (10,10) then (10,20) give 10 + 20 = 30.
  const Case cases[] = {
      {"stem stem is never walked", "ab", {{0, 1, T::STEM}, {1, 2, T::STEM}}, false, {}},
      {"a connection passes the stem on",
       "a.b",
       {{0, 1, T::STEM}, {1, 2, T::CONNECTION}, {2, 3, T::STEM}},
       false,
       {}},
      {"a separator between stems",
       "a b",
       {{0, 1, T::STEM}, {1, 2, T::SEPARATOR}, {2, 3, T::STEM}},
       false,
       {"1:a 3:  1:b =0"}},
      {"skip at depth 2 after a first stem",
       "a b",
       {{0, 1, T::STEM}, {1, 2, T::SEPARATOR}, {2, 3, T::SKIP}},
       false,
       {}},
      {"the same with allow skip",
       "a b",
       {{0, 1, T::STEM}, {1, 2, T::SEPARATOR}, {2, 3, T::SKIP}},
       true,
       {"1:a 3:  4: =0"}},
      {"skip right after a stem", "ab", {{0, 1, T::STEM}, {1, 2, T::SKIP}}, false, {}},
      {"a leading skip", "ab", {{0, 1, T::SKIP, 20, 20}, {1, 2, T::STEM}}, false, {"4: 1:b =20"}},
      {"skip after skip, step penalty",
       "abc",
       {{0, 1, T::SKIP, 20, 5}, {1, 2, T::SKIP, 20, 5}, {2, 3, T::STEM}},
       false,
       {"4: 4: 1:c =25"}},
      {"two aliases (10,10) and (10,20)",
       "a b",
       {{0, 1, T::ALIAS, 10, 10}, {1, 2, T::SEPARATOR}, {2, 3, T::ALIAS, 10, 20}},
       false,
       {"5:a 3:  5:b =30"}},
      {"a skip after an alias",
       "a bc",
       {{0, 1, T::ALIAS}, {1, 2, T::SEPARATOR}, {2, 3, T::SKIP}, {3, 4, T::STEM}},
       false,
       {}},
      {"order of addition",
       "ab",
       {{0, 2, T::STEM}, {0, 1, T::STEM}, {1, 2, T::AFFIX}},
       false,
       {"1:ab =0", "1:a 2:b =0"}},
      {"a dead end", "abc", {{0, 1, T::STEM}, {1, 2, T::AFFIX}}, false, {}},
  };
  for (const Case& c : cases) {
    auto g = make_graph(c.name, c.edges);
    EXPECT_EQ(describe(*g, c.allow_skip), c.paths) << c.what;
  }
}

TEST(StreetGraph, EdgesOutsideTheNameAreRefused) {
  StreetGraph g("abc");
  // In turn: a start before the name, an empty span, an end past the last byte, and a reversed
  // span for a skip. Each refusal returns null and leaves the graph without edges.
  EXPECT_EQ(g.create_edge(-1, 1, T::STEM), nullptr);
  EXPECT_EQ(g.create_edge(1, 1, T::STEM), nullptr);
  EXPECT_EQ(g.create_edge(2, 4, T::STEM), nullptr);
  EXPECT_EQ(g.add_skip_edge(3, 2, 0, 0), nullptr);
  EXPECT_TRUE(g.is_empty());
  // An end equal to the name's length is allowed, since nodes sit between bytes: "abc" has nodes 0
  // to 3.
  StreetEdge* e = g.create_edge(0, 3, T::STEM);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->text, "abc");
  // An alias copies the span of its edge but brings its own text, and it is added beside the edge,
  // so the count becomes 2.
  StreetEdge* a = g.create_alias(e, "A.", 10, 20);
  EXPECT_EQ(a->tag, T::ALIAS);
  EXPECT_EQ(a->from, 0);
  EXPECT_EQ(a->to, 3);
  EXPECT_EQ(a->penalty, 10);
  EXPECT_EQ(a->step_penalty, 20);
  EXPECT_EQ(g.num_edges(), 2);
  // A null name acts as an empty graph, and its walk returns 0 paths rather than the -1 of a walk
  // that gave up.
  StreetGraph empty(nullptr);
  EXPECT_TRUE(empty.is_empty());
  AceAttach arena;
  StreetEdgePath* paths;
  EXPECT_EQ(empty.walk(&paths, &arena, false), 0);
}

TEST(StreetGraph, PathHelpers) {
  // "A B 12" read as STEM SEP STEM SEP STEM, the last stem numeric.
  auto g = make_graph("A B 12str", {{0, 1, T::STEM},
                                    {1, 2, T::SEPARATOR},
                                    {2, 3, T::STEM},
                                    {3, 4, T::SEPARATOR},
                                    {4, 6, T::STEM},
                                    {6, 9, T::AFFIX}});
  AceAttach arena;
  StreetEdgePath* paths;
  ASSERT_EQ(g->walk(&paths, &arena, false), 1);
  const StreetEdgePath& p = paths[0];
  // Both calls return edge indexes, not stem numbers. The stems are edges 0, 2 and 4; edge 4 is
  // "12", so the last stem that is not numeric is edge 2.
  EXPECT_EQ(p.get_first_stem(), 0);
  EXPECT_EQ(p.get_last_stem(), 2);
  EXPECT_TRUE(p.is_orig_path());
  // The flag decides where the text ends: false runs through the numeric stem, true stops at the
  // last stem that is not numeric. The separators in between are kept in both cases.
  EXPECT_STREQ(p.get_stem(&arena, false), "A B 12");
  EXPECT_STREQ(p.get_stem(&arena, true), "A B");
  EXPECT_STREQ(p.get_affix(&arena), "str");
  EXPECT_STREQ(p.to_string(&arena), "A B 12str");

  // Only the first stem is not numeric: no last stem at index 1 or later.
  auto h = make_graph("Ab 12", {{0, 2, T::STEM}, {2, 3, T::SEPARATOR}, {3, 5, T::STEM}});
  // "Ab" at index 0 does not count as a last stem, so -1 does not mean that the path has no stem.
  // A missing affix comes back as an empty string, not null.
  ASSERT_EQ(h->walk(&paths, &arena, false), 1);
  EXPECT_EQ(paths[0].get_last_stem(), -1);
  EXPECT_STREQ(paths[0].get_affix(&arena), "");

  struct Numeric {
    const char* text;
    bool numeric;
  };
  // An empty text counts as numeric and a leading minus is accepted, while one letter is enough to
  // make the text not numeric.
  const Numeric numbers[] = {{"12", true}, {"", true}, {"-3", true}, {"12a", false}, {"a", false}};
  for (const auto& c : numbers) {
    StreetEdge e(0, 1, c.text, T::STEM, 0, 0);
    EXPECT_EQ(e.is_numeric(), c.numeric) << c.text;
  }
  StreetEdge a(0, 1, "a", T::STEM, 0, 0), b(0, 1, "b", T::STEM, 0, 0), a2(0, 2, "a", T::STEM, 0, 0);
  // The order depends on the text and also on the span: "a" over 0 to 1 sorts before "b" over the
  // same span and before "a" over 0 to 2. Only an equal text and span give 0 here.
  EXPECT_LT(StreetEdge::cmp(&a, &b), 0);
  EXPECT_LT(StreetEdge::cmp(&a, &a2), 0);
  EXPECT_EQ(StreetEdge::cmp(&a, &a), 0);
}

TEST(StreetGraph, PruneKeepsTheFirstPathOfTheFirstMatchingRule) {
  TeraStreetGrammar grammar;
  ASSERT_EQ(grammar.add_rule({T::STEM, T::AFFIX}), 0);
  ASSERT_EQ(grammar.add_rule({T::STEM}), 0);
  // Two readings of the first rule: the one whose first edge was added first wins.
  auto g = make_graph(
      "abcd",
      {{0, 3, T::STEM}, {0, 2, T::STEM}, {2, 4, T::AFFIX}, {3, 4, T::AFFIX}, {0, 4, T::STEM}});
  // The walk gives "abc" + "d", then "ab" + "cd", then "abcd" alone. The first two fit STEM AFFIX
  // and the third fits STEM, yet exactly one reading is left.
  EXPECT_EQ(g->prune(&grammar, false), 1);
  EXPECT_EQ(describe(*g, false), std::vector<std::string>{"1:abc 2:d =0"});

  // No reading fits: the graph is empty.
  TeraStreetGrammar affix_first;
  EXPECT_SETUP(affix_first.add_rule({T::AFFIX, T::STEM}));
  // The graph has two complete readings, STEM AFFIX and STEM, but neither begins with an affix.
  // Pruning then removes the edges too, instead of leaving the unpruned graph behind.
  auto h = make_graph("abcd", {{0, 3, T::STEM}, {3, 4, T::AFFIX}, {0, 4, T::STEM}});
  EXPECT_EQ(h->prune(&affix_first, false), 0);
  EXPECT_TRUE(h->is_empty());
  EXPECT_EQ(h->num_edges(), 0);
}

// Readings multiply with the words: past its limits the walk gives up instead of running on,
// and pruning leaves nothing.
TEST(StreetGraph, WalkGivesUpOnTooManyReadings) {
  // Must exist before the walk, because walk takes no reporter and its message is read back from
  // here.
  CaptureDefault errors;
  std::string name;
  for (int w = 0; w < 20; ++w) name += "ab ";
  StreetGraph g(name.c_str());
  // Each word reads either as the stem "ab" or as stem "a" plus affix "b", and the separator keeps
  // neighbouring stems legal. The choices are independent, so 20 words have 2^20 = 1,048,576
  // readings. The last separator ends at byte 60, the length of the name, so the readings are
  // complete.
  for (int w = 0; w < 20; ++w) {
    g.create_edge(3 * w, 3 * w + 2, T::STEM);
    g.create_edge(3 * w, 3 * w + 1, T::STEM);
    g.create_edge(3 * w + 1, 3 * w + 2, T::AFFIX);
    g.create_edge(3 * w + 2, 3 * w + 3, T::SEPARATOR);
  }
  AceAttach arena;
  StreetEdgePath* paths;
  EXPECT_EQ(g.walk(&paths, &arena, false), -1);
  EXPECT_NE(errors.all().find("kMaxPaths"), std::string::npos);
  TeraStreetGrammar grammar;
  EXPECT_SETUP(grammar.add_rule({T::STEM}));
  // Pruning reports the failed walk as 0 readings kept, not as -1.
  EXPECT_EQ(g.prune(&grammar, false), 0);
  EXPECT_TRUE(g.is_empty());
}

// The walk against a plain recursive enumeration of all edge sequences, filtered by the rules
// checked on whole prefixes, on seeded random graphs.
TEST(StreetGraph, WalkMatchesBruteForce) {
  // The fixed seed makes each run build the same graphs, so the round number in a failure is
  // enough to find the graph again.
  std::mt19937 rng(82);
  const T kinds[] = {T::STEM, T::AFFIX, T::SEPARATOR, T::SKIP, T::ALIAS, T::CONNECTION};
  for (int round = 0; round < 300; ++round) {
    const int n = 1 + static_cast<int>(rng() % 6);
    const std::string name(n, 'x');
    StreetGraph g(name.c_str());
    const int edges = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < edges; ++k) {
      const int from = static_cast<int>(rng() % n);
      // `from` is at most n - 1 and `to` lies between from + 1 and n, so no edge is refused and
      // the pointer can be used without a check. With n = 6 and from = 4, `to` is 5 or 6.
      const int to = from + 1 + static_cast<int>(rng() % (n - from));
      const T tag = kinds[rng() % 6];
      StreetEdge* e =
          tag == T::SKIP ? g.add_skip_edge(from, to, 0, 0) : g.create_edge(from, to, tag);
      e->penalty = static_cast<int>(rng() % 4);
      e->step_penalty = static_cast<int>(rng() % 4);
    }
    for (bool allow_skip : {false, true}) {
      std::vector<std::string> expected;
      std::vector<const StreetEdge*> path;
      // Depth first, taking the edges of a node in their stored order. The walk must list its
      // paths in this same order, since the two lists are compared element by element.
      std::function<void(int)> all = [&](int pos) {
        // Rules are applied only to sequences that reach the end of the name; dead ends simply
        // return without adding anything.
        if (pos == n) {
          // Rules on the whole sequence.
          T prev = T::NONE;
          // `prev` is the last tag that is not a CONNECTION, so STEM CONNECTION STEM is refused
          // like STEM STEM, and STEM CONNECTION SKIP like STEM SKIP.
          for (size_t i = 0; i < path.size(); ++i) {
            const T t = path[i]->tag;
            if (t == T::STEM && prev == T::STEM) return;
            if (t == T::SKIP && !allow_skip) {
              if (prev == T::STEM) return;
              // Looks for a stem or alias before the edge just ahead of the skip. ALIAS SEPARATOR
              // SKIP is refused (i = 2, the alias is at j = 0), while ALIAS SKIP at i = 1 passes.
              // A skip right after another skip is not checked again.
              if (prev != T::SKIP && i >= 2)
                for (size_t j = 0; j + 1 < i; ++j)
                  if (path[j]->tag == T::STEM || path[j]->tag == T::ALIAS) return;
            }
            if (t != T::CONNECTION) prev = t;
          }
          std::string s;
          int pen = 0;
          bool sk = false, al = false;
          for (const StreetEdge* e : path) {
            s += std::to_string(static_cast<int>(e->tag)) + ":" + e->text + " ";
            // The flag is read before the comma expression sets it, so the first skip pays
            // `penalty` and later ones `step_penalty`. Skips and aliases have separate flags: one
            // of each pays two full penalties.
            if (e->tag == T::SKIP) pen += sk ? e->step_penalty : e->penalty, sk = true;
            if (e->tag == T::ALIAS) pen += al ? e->step_penalty : e->penalty, al = true;
          }
          expected.push_back(s + "=" + std::to_string(pen));
          return;
        }
        for (StreetEdge* e : g.get_node(pos).edges) {
          path.push_back(e);
          all(e->to);
          path.pop_back();
        }
      };
      all(0);
      ASSERT_EQ(describe(g, allow_skip), expected) << "round " << round;
    }
  }
}

TEST(StreetGrammar, MatchesTheFilteredTagSequence) {
  std::mt19937 rng(7);
  const T kinds[] = {T::STEM, T::AFFIX, T::SEPARATOR, T::SKIP, T::ALIAS, T::CONNECTION};
  for (int round = 0; round < 2000; ++round) {
    std::vector<StreetEdge> store;
    const int len = static_cast<int>(rng() % 6);
    // All edges are stored before their addresses are taken below, because a growing vector would
    // move them and leave the pointers dangling.
    for (int i = 0; i < len; ++i) store.emplace_back(i, i + 1, "", kinds[rng() % 6], 0, 0);
    std::vector<StreetEdge*> ptrs;
    for (auto& e : store) ptrs.push_back(&e);
    StreetEdgePath path{ptrs.data(), len, 0};
    std::vector<T> rule;
    const int rlen = static_cast<int>(rng() % 4);
    // The index is 0 or 1, sometimes raised by 3, so rules hold STEM, AFFIX, SKIP or ALIAS.
    // SEPARATOR and CONNECTION are left out because the filter drops them from the path, and a
    // rule holding one could not equal the filtered tags.
    for (int i = 0; i < rlen; ++i) rule.push_back(kinds[rng() % 2 + (rng() % 3 == 0 ? 3 : 0)]);
    std::vector<T> filtered;
    for (auto& e : store)
      if (e.tag != T::SEPARATOR && e.tag != T::CONNECTION) filtered.push_back(e.tag);
    std::vector<T> closed = rule;
    // is_valid gets no length for the rule and depends on the closing END. An empty rule is then
    // just END and matches a path that has nothing but separators and connections, or no edges.
    closed.push_back(T::END);
    ASSERT_EQ(TeraStreetGrammar::is_valid(&path, closed.data()), filtered == rule) << round;
  }
}

void write_file(const std::string& path, const std::string& text) {
  // Binary mode keeps "\r\n" and broken UTF-8 as written on every platform. The temporary stream
  // is closed at the end of the statement, so the file is complete when the reader opens it.
  std::ofstream(path, std::ios::binary) << text;
}

TEST(StreetGrammar, ReadsGrammarFiles) {
  CaptureDefault errors;
  TempDir dir;
  struct Case {
    const char* what;
    std::string text;
    int rc;
    int rules;
    bool prefix, suffix;
  };
  // Blank and '#' lines add no rule. A bad line rejects the whole file: after "STEM AFFIX" and
  // "STEM NUMBER" there is no new rule and the suffix flag stays false. The limits are checked
  // from both sides for tokens, where 255 pass and 256 fail.
  const Case cases[] = {
      {"both affix flags", "# streets\n\nSTEM AFFIX\nAFFIX STEM\r\n", 0, 2, true, true},
      {"separators and blanks", "  STEM  SEPARATOR STEM\nSTEM\n", 0, 2, false, false},
      {"suffix only", "STEM AFFIX", 0, 1, false, true},
      {"an unknown token", "STEM AFFIX\nSTEM NUMBER\n", -1, 0, false, false},
      {"lower case", "stem\n", -1, 0, false, false},
      {"256 tokens",
       [] {
         std::string s;
         for (int i = 0; i < 256; ++i) s += "STEM ";
         return s;
       }(),
       -1, 0, false, false},
      {"255 tokens",
       [] {
         std::string s;
         for (int i = 0; i < 255; ++i) s += "STEM ";
         return s;
       }(),
       0, 1, false, false},
      {"a line too long", std::string(10001, ' ') + "STEM\n", -1, 0, false, false},
      {"not UTF-8", "STEM \xC3\n", -1, 0, false, false},
      {"empty", "", 0, 0, false, false},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file("grammar.txt");
    write_file(path, c.text);
    CaptureReporter rep;
    TeraStreetGrammar grammar;
    EXPECT_SETUP(grammar.add_rule({T::STEM}));  // a failed read keeps what was there
    EXPECT_EQ(grammar.read_from_file(path.c_str(), &rep), c.rc) << c.what;
    // The rule added beforehand always counts, so "both affix flags" must give 1 + 2 = 3 and a
    // failed read 1. Reading appends to the rules instead of replacing them.
    EXPECT_EQ(grammar.get_num_rules(), 1 + c.rules) << c.what;
    EXPECT_EQ(grammar.has_prefix_affixes(), c.prefix) << c.what;
    EXPECT_EQ(grammar.has_suffix_affixes(), c.suffix) << c.what;
    if (c.rc < 0) EXPECT_FALSE(rep.all().empty()) << c.what;
  }
  TeraStreetGrammar grammar;
  CaptureReporter rep;
  EXPECT_EQ(grammar.read_from_file(dir.file("missing.txt").c_str(), &rep), -1);
  EXPECT_NE(rep.all().find("missing.txt"), std::string::npos);

  // clean drops the rules but keeps the flags.
  write_file(dir.file("g.txt"), "AFFIX STEM\n");
  ASSERT_EQ(grammar.read_from_file(dir.file("g.txt").c_str(), &rep), 0);
  grammar.clean();
  EXPECT_EQ(grammar.get_num_rules(), 0);
  EXPECT_TRUE(grammar.has_prefix_affixes());
}

TEST(StreetGrammar, AddRuleChecksItsTags) {
  CaptureDefault errors;
  TeraStreetGrammar grammar;
  const T bad[] = {T::STEM, T::NONE};
  // One bad tag refuses the whole rule, even after a valid first tag. Together with the negative
  // and the too large count, this must leave the grammar without rules.
  EXPECT_EQ(grammar.add_rule(2, bad), -1);
  EXPECT_EQ(grammar.add_rule(-1, bad), -1);
  std::vector<T> many(256, T::STEM);
  EXPECT_EQ(grammar.add_rule(256, many.data()), -1);
  EXPECT_EQ(grammar.get_num_rules(), 0);
}

std::vector<uint64_t> save_grammar(const TeraStreetGrammar& g) {
  // Saving runs twice: the scan only measures, then the second pass writes into a buffer of that
  // size. The size is rounded up to whole 8-byte words plus one spare, so 17 bytes would give (17
  // + 7) / 8 + 1 = 4 words; the spare is cut off again after writing.
  AceFile scan;
  scan.scan("grammar");
  EXPECT_SETUP(g.save(&scan));
  std::vector<uint64_t> buf((scan.get_position() + 7) / 8 + 1);
  AceFile out;
  out.init_write(buf.data(), static_cast<int64_t>(buf.size() * 8));
  EXPECT_SETUP(g.save(&out));
  buf.resize((out.get_position() + 7) / 8);
  return buf;
}

std::vector<std::vector<int>> rules_of(const TeraStreetGrammar& g) {
  std::vector<std::vector<int>> out;
  for (int i = 0; i < g.get_num_rules(); ++i) {
    // The entry is added before the tags are read, so an empty rule still appears as an empty list
    // and the rule numbers stay aligned.
    out.emplace_back();
    for (const T* t = g.get_rule(i); *t != T::END; ++t) out.back().push_back(static_cast<int>(*t));
  }
  return out;
}

TEST(StreetGrammar, BlockRoundTripAndDamage) {
  TeraStreetGrammar g;
  EXPECT_SETUP(g.add_rule({T::STEM, T::AFFIX}));
  EXPECT_SETUP(g.add_rule({T::AFFIX, T::STEM}));
  // The empty rule has a count of 0 and no tags, so the reader must accept 0 as a valid tag count.
  EXPECT_SETUP(g.add_rule({}));
  EXPECT_SETUP(g.add_rule({T::STEM, T::SEPARATOR, T::STEM}));
  const std::vector<uint64_t> block = save_grammar(g);
  {
    AceFile in;
    EXPECT_SETUP(in.init_read(block.data(), static_cast<int64_t>(block.size() * 8)));
    TeraStreetGrammar back;
    ASSERT_EQ(back.read(&in), 0);
    EXPECT_EQ(rules_of(back), rules_of(g));
    EXPECT_TRUE(back.has_prefix_affixes());
    EXPECT_TRUE(back.has_suffix_affixes());
  }
  // The words: count 4, then per rule its count and tags.
  auto words = [&] {
    std::vector<int32_t> w(block.size() * 2);
    std::memcpy(w.data(), block.data(), block.size() * 8);
    return w;
  };
  // An index of -1 changes no word, and a negative keep_words keeps the whole block; each case
  // uses one of the two kinds of damage.
  struct Damage {
    const char* what;
    int index;
    int32_t value;
    int keep_words;
  };
  // The four rules take 1 + 3 + 3 + 1 + 4 = 12 words. Word 1 is the tag count of the first rule
  // and word 2 its first tag. Keeping 10 words ends the block after the first of the last rule's
  // three tags, when three rules have already been read in full.
  const Damage damage[] = {
      {"negative rule count", 0, -1, -1},
      {"huge rule count", 0, 1 << 30, -1},
      {"tag count over 255", 1, 256, -1},
      {"negative tag count", 1, -2, -1},
      {"tag 0", 2, 0, -1},
      {"tag 8", 2, 8, -1},
      {"cut in the last rule", -1, 0, 10},
      {"cut after the count", -1, 0, 1},
  };
  for (const Damage& d : damage) {
    std::vector<int32_t> w = words();
    if (d.index >= 0) w[d.index] = d.value;
    const int64_t bytes = d.keep_words >= 0 ? d.keep_words * 4 : static_cast<int64_t>(w.size() * 4);
    AceFile in;
    EXPECT_SETUP(in.init_read(w.data(), bytes));
    TeraStreetGrammar back;
    // A rule is put in first so that the check below can show that a failed read changes nothing:
    // neither this STEM rule, printed as {1}, is lost nor are the rules read before the damage
    // added.
    EXPECT_SETUP(back.add_rule({T::STEM}));
    CaptureDefault quiet;
    EXPECT_EQ(back.read(&in), -1) << d.what;
    EXPECT_EQ(rules_of(back), (std::vector<std::vector<int>>{{1}})) << d.what;
  }
}

}  // namespace
