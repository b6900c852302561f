/*
 * Tests a trie of strings and ids kept in file-backed shared memory. The early tests pin exact
 * node numbers, list order and printed lines; the later ones compare random inserts with a plain
 * map, replay partly done inserts, reopen the files from a child process and overwrite links to
 * see that readers still end. Most expectations rest on the numbering: node 0 is the empty string,
 * and a new branch takes the next indices from its accepting node back to its first letter. A trie
 * needs create() or a successful load() before it answers lookups.
 */
#include "kernel/ace/ace_file_map_trie.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

// One value serves as "no node", "no id" and end of list, so id 0 and node 0 remain real answers
// and must not be tested as failures.
constexpr uint32_t kNone = 0xFFFFFFFFu;
using View = AceFileMapTrie::View;

// Members initialise in declaration order, so dir must stay ahead of mem, whose path comes from
// it, and mem ahead of trie, which holds its address. Destruction runs the other way, ending the
// trie before the memory it points to.
struct Fixture {
  Fixture() : mem(dir.file("trie").c_str(), 1u << 16), trie(&mem) {
    EXPECT_EQ(trie.create(), 0);
    EXPECT_EQ(mem.commit(), 0);
  }
  // The result is copied into a std::string before arena goes out of scope. A null answer becomes
  // "<null>", so a test can compare it like text and tell it from the empty string.
  std::string text(uint32_t node) {
    AceAttach arena;
    char* s = trie.get_string_by_index(node, &arena);
    return s ? s : "<null>";
  }
  // When nothing is found n is 0 and the vector is empty. With the default view the whole list
  // comes back, newest id first.
  std::vector<uint32_t> ids(uint32_t node, const View& view = View()) {
    AceAttach arena;
    uint32_t* values = nullptr;
    uint32_t n = trie.get_ids(node, &values, &arena, view);
    return std::vector<uint32_t>(values, values + n);
  }
  // Returns a copy, so call it again after an insert to see changed links. The index must be one
  // that get_ref resolves, since the result is dereferenced unchecked.
  AceFileMapTrie::TrieNode node(uint32_t i) { return *trie.nodes().get_ref(i); }
  TempDir dir;
  AceFileMapMem mem;
  AceFileMapTrie trie;
};

// create() already gives node 0 the id 0, so entry_count starts at 1. Id 0 cannot be inserted
// again, even for the empty string, while a further id such as 9 goes in front of it.
TEST(FileMapTrie, FreshTrieHoldsTheEmptyString) {
  Fixture f;
  EXPECT_EQ(f.trie.node_count(), 1u);
  EXPECT_EQ(f.trie.get_index(""), 0u);
  EXPECT_EQ(f.trie.get_data_by_index(0), 0u);
  EXPECT_EQ(f.trie.get_data_by_string(""), 0u);
  EXPECT_EQ(f.trie.entry_count(), 1u);
  EXPECT_EQ(f.trie.get_max_leaf_index(), 0u);
  EXPECT_TRUE(f.trie.is_accepting(0));
  EXPECT_EQ(f.text(0), "");
  EXPECT_EQ(f.trie.insert("", 0), kNone);
  EXPECT_EQ(f.trie.insert(nullptr, 3), kNone);
  EXPECT_EQ(f.trie.node_count(), 1u);
  EXPECT_EQ(f.trie.insert("", 9), 0u);
  EXPECT_EQ(f.ids(0), (std::vector<uint32_t>{9, 0}));
}

// Inserting "ab" makes node 1 accepting, node 2 'b' and node 3 'a'. Linking node 3 behind node 0
// is then enough to make the whole branch reachable.
TEST(FileMapTrie, BranchesAreBuiltFromTheirEnd) {
  Fixture f;
  EXPECT_EQ(f.trie.insert("ab", 5), 1u);
  EXPECT_EQ(f.trie.node_count(), 4u);
  EXPECT_EQ(f.trie.get_max_leaf_index(), 3u);
  EXPECT_EQ(f.node(0).ns, 3u) << "the branch follows the root in the top list";
  EXPECT_EQ(f.node(3).token, 'a');
  EXPECT_EQ(f.node(3).fc, 2u);
  EXPECT_EQ(f.node(2).token, 'b');
  EXPECT_EQ(f.node(2).parent, 3u);
  EXPECT_EQ(f.node(1).parent, 2u);
  // Top-level nodes have no parent: node 0 is their sibling and the head of their list, not the
  // node above them.
  EXPECT_EQ(f.node(3).parent, kNone);
  EXPECT_EQ(f.text(1), "ab");
  // An accepting node has token 0 and adds no character, so nodes 1 and 2 both read "ab".
  EXPECT_EQ(f.text(2), "ab");
  EXPECT_EQ(f.text(3), "a");
  EXPECT_EQ(f.trie.last_value(), 5u);
  EXPECT_EQ(f.trie.max_length(), 2u);

  EXPECT_EQ(f.trie.insert("ab", 7), 1u);
  EXPECT_EQ(f.ids(1), (std::vector<uint32_t>{7, 5}));
  EXPECT_EQ(f.trie.get_data_by_string("ab"), 7u);
  // Strings are counted, not ids: the empty string and "ab" make 2, although "ab" now carries two
  // ids.
  EXPECT_EQ(f.trie.entry_count(), 2u);
  EXPECT_EQ(f.trie.insert("ab", 7), 1u) << "an id the string carries changes nothing";
  EXPECT_EQ(f.ids(1), (std::vector<uint32_t>{7, 5}));

  EXPECT_EQ(f.trie.insert("a", 8), 4u);
  EXPECT_EQ(f.node(3).fc, 4u) << "the accepting node heads the child list";
  EXPECT_EQ(f.node(4).ns, 2u);
  // A count is the number of distinct strings through a node: "a" and "ab" pass node 3, only "ab"
  // passes node 2.
  EXPECT_EQ(f.trie.get_count(3), 2u);
  EXPECT_EQ(f.trie.get_count(2), 1u);
  EXPECT_EQ(f.trie.entry_count(), 3u);

  const char* rest = nullptr;
  // With text left over, the answer is the last matched letter's node, here 'b' (2). When the text
  // ends on a stored string, as "ab" does, it is the accepting node (1) instead.
  EXPECT_EQ(f.trie.consume_tokens("abc", &rest), 2u);
  EXPECT_STREQ(rest, "c");
  EXPECT_EQ(f.trie.consume_tokens("ab", &rest), 1u);
  EXPECT_STREQ(rest, "");
  EXPECT_EQ(f.trie.consume_tokens("x", &rest), kNone);
  EXPECT_STREQ(rest, "x");
  EXPECT_EQ(f.trie.consume_tokens(nullptr, &rest), kNone);
  EXPECT_EQ(rest, nullptr);
  EXPECT_EQ(f.trie.get_index("abc"), kNone);
  EXPECT_EQ(f.trie.get_matching_sibling(0, 'a'), 3u);
  // The search covers just the list that starts at the given node. The 'b' node is a child of 'a',
  // so it is not found from node 0.
  EXPECT_EQ(f.trie.get_matching_sibling(0, 'b'), kNone);
  EXPECT_EQ(f.trie.get_matching_sibling(kNone, 'a'), kNone);
  EXPECT_EQ(f.trie.get_data_by_index(3), kNone) << "not accepting";
  EXPECT_EQ(f.trie.get_data_by_index(kNone), kNone);
  EXPECT_EQ(f.trie.get_data_by_index(99), kNone);
  EXPECT_EQ(f.text(kNone), "<null>");
  EXPECT_EQ(f.text(99), "<null>");
}

TEST(FileMapTrie, SiblingListsStaySorted) {
  struct Case {
    std::vector<std::string> words;
    std::string under_a;  // tokens of the "a" node's child list, '*' accepting
  };
  // The words arrive out of order to hit the different insert positions. In the third case 'c'
  // comes first, 'a' goes before it and changes the parent's fc, 'b' goes between them, and the
  // accepting node of "a" takes the head, since token 0 sorts before any letter.
  const Case cases[] = {
      {{"ab", "aa"}, "ab"},
      {{"ab", "a", "aa"}, "*ab"},
      {{"ac", "aa", "ab", "a"}, "*abc"},
      {{"az", "ay", "ax"}, "xyz"},
  };
  for (const auto& c : cases) {
    Fixture f;
    uint32_t id = 1;
    for (const auto& w : c.words) EXPECT_TRUE(succeeded(f.trie.insert(w.c_str(), id++)));
    std::string got;
    for (uint32_t i = f.node(f.trie.get_matching_sibling(0, 'a')).fc; i != kNone; i = f.node(i).ns)
      got += f.node(i).token ? static_cast<char>(f.node(i).token) : '*';
    EXPECT_EQ(got, c.under_a) << c.words.size();
    // Relinking siblings must not lose a word, so each one is looked up again and spelled back
    // through its parents.
    for (const auto& w : c.words) EXPECT_EQ(f.text(f.trie.get_index(w.c_str())), w);
  }
}

TEST(FileMapTrie, RefusesAnIdOfAnotherString) {
  Fixture f;
  ASSERT_EQ(f.trie.insert("ab", 5), 1u);
  CaptureDefault capture;
  // Taken before the refused inserts: "cd" would need three new nodes, so an equal count
  // afterwards shows that the id was checked before anything was built.
  uint32_t nodes = f.trie.node_count();
  EXPECT_EQ(f.trie.insert("cd", 5), kNone);
  EXPECT_EQ(f.trie.insert("a", 5), kNone);
  EXPECT_EQ(f.trie.insert("", 5), kNone);
  EXPECT_EQ(f.trie.insert("ab", 0), kNone) << "id 0 is the empty string's";
  EXPECT_EQ(f.trie.insert("ab", kNone), kNone);
  EXPECT_EQ(f.trie.node_count(), nodes);
  EXPECT_EQ(f.ids(1), (std::vector<uint32_t>{5}));
  EXPECT_NE(capture.all().find("data id given to another string"), std::string::npos);
}

// The strings below each node of the list at `head`, checked against every node's count (as of
// `max_suffix`, nodes up to `max_leaf`); "" when all agree.
uint32_t strings_below(AceFileMapTrie& trie, uint32_t head, const View& view, std::string* why) {
  // The walk has no guard against cycles, so it is for intact lists. A node past max_leaf is left
  // out of the total, but its ns is still followed, because older nodes can stand behind it in
  // sorted order. An accepting node counts as 1 without descending, as its fc holds an id, not a
  // child. Only the first disagreement is kept in why.
  uint32_t total = 0;
  for (uint32_t i = head; i != kNone;) {
    const AceFileMapTrie::TrieNode* n = trie.nodes().get_ref(i);
    if (!n) break;
    if (i <= view.max_leaf) {
      uint32_t below = n->token == 0 ? 1 : strings_below(trie, n->fc, view, why);
      if (trie.get_count(i, view.max_suffix) != below && why->empty())
        *why = "node " + std::to_string(i) + " counts " +
               std::to_string(trie.get_count(i, view.max_suffix)) + " of " + std::to_string(below);
      total += below;
    }
    i = n->ns;
  }
  return total;
}
std::string counts_agree(Fixture& f, const View& view) {
  std::string why;
  uint32_t total = strings_below(f.trie, 0, view, &why);
  // entry_count takes no view, so it is compared with the total only when the view sets no leaf
  // limit.
  if (why.empty() && total != f.trie.entry_count() && view.max_leaf == kNone)
    why = "entry count " + std::to_string(f.trie.entry_count()) + " of " + std::to_string(total);
  return why;
}

// A writer that dies inside an insert: the steps it got through, in the order insert takes them.
enum class Cut { kNodes, kLinked, kHalfCounted, kIdNotChained };

// Records and the next insert see the trie as if the insert had not started (nodes, counts
// and the root's words), and the insert after the cut finishes it or gives its id back, so the
// string can be inserted again; a repeat changes nothing.
TEST(FileMapTrie, AnInsertCutShortIsFinishedOrGivenBack) {
  for (Cut cut : {Cut::kNodes, Cut::kLinked, Cut::kHalfCounted, Cut::kIdNotChained}) {
    SCOPED_TRACE(static_cast<int>(cut));
    Fixture f;
    uint32_t abc = f.trie.insert("abc", 1);
    ASSERT_NE(f.trie.insert("b", 2), kNone);
    uint32_t a = f.trie.get_matching_sibling(0, 'a');
    // The search starts in the child list of 'a', so it finds the 'b' of "abc" and not the
    // top-level 'b' of the second insert.
    uint32_t b = f.trie.get_matching_sibling(f.node(a).fc, 'b');
    View before = f.trie.view();
    uint32_t entries = f.trie.entry_count();
    // What a dead writer left of inserting "abd" with id 7 (or adding id 7 to "abc").
    if (cut == Cut::kIdNotChained) {
      // The item already points at the current head of the list, so all that is left to do is to
      // move the node's fc to 7.
      ASSERT_EQ(f.trie.ids().set(7, AceFileMapTrie::IdItem{abc, f.node(abc).fc}), 0);
    } else {
      uint32_t accepting = kNone;
      // Only the tail "d" is built, with the existing 'b' as its parent, because "ab" is already
      // in the trie.
      uint32_t branch = f.trie.build_branch("d", 7, &accepting, kNone, b);
      ASSERT_NE(branch, kNone);
      if (cut != Cut::kNodes) {
        uint32_t c = f.trie.get_matching_sibling(f.node(b).fc, 'c');
        ASSERT_EQ(f.trie.append_sibling(f.trie.nodes().get_ref(c), branch), branch);
      }
      // A whole insert raises the count of both prefixes, "a" and "ab"; passing one node stops it
      // halfway.
      if (cut == Cut::kHalfCounted) ASSERT_EQ(f.trie.update_suffix_values(&a, 1), 0);
    }
    // lastValue moves in all four cuts, yet the view taken next must equal the earlier one: what a
    // reader sees is bounded by max_leaf and max_suffix.
    f.trie.root_item()->lastValue = 7;
    // A record of this moment shows the trie of before.
    View now = f.trie.view();
    EXPECT_EQ(now.max_leaf, before.max_leaf);
    EXPECT_EQ(now.max_suffix, before.max_suffix);
    EXPECT_EQ(counts_agree(f, now), "");
    EXPECT_EQ(f.trie.get_index("abd", now), kNone);
    EXPECT_EQ(f.trie.entry_count(), entries);

    // The next writer's insert.
    EXPECT_NE(f.trie.insert("x", 8), kNone);
    EXPECT_EQ(counts_agree(f, f.trie.view()), "");
    // No node may remain beyond the last published one, whether the leftover branch was finished
    // or given back.
    EXPECT_EQ(f.trie.get_max_leaf_index() + 1, f.trie.node_count());
    bool linked = cut == Cut::kLinked || cut == Cut::kHalfCounted;
    EXPECT_EQ(f.trie.get_index("abd") != kNone, linked);
    bool added = true;
    const char* again = cut == Cut::kIdNotChained ? "abc" : "abd";
    uint32_t node = f.trie.insert(again, 7, &added);
    EXPECT_NE(node, kNone);
    // The expectation above does not end the test, so a refused insert moves on to the next cut
    // rather than reading ids of a missing node.
    if (node == kNone) continue;
    // Only a branch that nothing reached is added anew; the others were finished.
    EXPECT_EQ(added, cut == Cut::kNodes);
    EXPECT_EQ(f.ids(node), cut == Cut::kIdNotChained ? (std::vector<uint32_t>{7, 1})
                                                     : (std::vector<uint32_t>{7}));
    EXPECT_EQ(f.trie.insert(again, 7, &added), node);
    EXPECT_FALSE(added);
    // "x" adds one string in each cut. "abd" adds the second, while id 7 on "abc" adds an id but
    // no string.
    EXPECT_EQ(f.trie.entry_count(), entries + (cut == Cut::kIdNotChained ? 1u : 2u));
    EXPECT_EQ(counts_agree(f, f.trie.view()), "");
  }
}

// Counts and ids print newest first: "S 2 1" says that node 3 went from one string to two. The
// suffix index reaches 5 with only five nodes because that second count of node 3 is stored as a
// new version beside the old one.
TEST(FileMapTrie, PrintLines) {
  Fixture f;
  EXPECT_TRUE(succeeded(f.trie.insert("ab", 5)));
  EXPECT_TRUE(succeeded(f.trie.insert("ab", 7)));
  EXPECT_TRUE(succeeded(f.trie.insert("a", 8)));
  CaptureDefault capture;
  f.trie.print(kNone, 0);
  EXPECT_EQ(capture.all(),
            "[FILEMAP_TRIE] maxLeafIndex: 4 maxSuffixIndex: 5\n"
            "[FILEMAP_TRIE] * (S 1) (Id 0)\n"
            "[FILEMAP_TRIE] a\\ (S 2 1) (Id)\n"
            "[FILEMAP_TRIE]   * (S 1) (Id 8)\n"
            "[FILEMAP_TRIE]   b\\ (S 1) (Id)\n"
            "[FILEMAP_TRIE]     * (S 1) (Id 7 5)\n");
  capture.clear();
  // Starting from a node prints its subtree without the header line, and the second argument
  // indents it by that many levels of two spaces.
  f.trie.print(2, 3);
  EXPECT_EQ(capture.all(),
            "[FILEMAP_TRIE]       b\\ (S 1) (Id)\n"
            "[FILEMAP_TRIE]         * (S 1) (Id 7 5)\n");
  capture.clear();
  // The raw form shows the double use of fc: 4 is the first child of the letter node, while 8 on
  // the accepting node is its newest id.
  f.node(3).print(&capture, 1);
  f.node(4).print(&capture, 0);
  EXPECT_EQ(capture.all(),
            "[TRIE_NODE]   97 sn:5 fc:4 ns:-\n"
            "[TRIE_NODE] 0 sn:4 fc:8 ns:2\n");
}

// The reference of the first k inserts: ids per string, and distinct strings per prefix.
struct Model {
  Model(const std::vector<std::pair<std::string, uint32_t>>& inserts, size_t k) {
    for (size_t i = 0; i < k; ++i)
      ids[inserts[i].first].insert(ids[inserts[i].first].begin(), inserts[i].second);
    // Iterating over the map counts a string once however many ids it has: after "ab", "ab" and
    // "a", through["a"] is 2 and through["ab"] is 1.
    for (const auto& [s, list] : ids)
      for (size_t n = 1; n <= s.size(); ++n) ++through[s.substr(0, n)];
  }
  std::map<std::string, std::vector<uint32_t>> ids;  // newest first
  std::map<std::string, uint32_t> through;
};

// Random inserts against a map of strings to id lists; views recorded along the way read the
// trie as it was then: strings, ids, counts of every prefix and the walk of consume_tokens.
TEST(FileMapTrie, MatchesAMapUnderEarlierViews) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    std::mt19937 rng(seed);
    Fixture f;
    std::vector<std::pair<std::string, uint32_t>> inserts;
    std::vector<std::pair<View, size_t>> views;
    // Three letters give few short words, so ids pile up on the same strings and prefixes are
    // shared; 26 letters give long sibling lists instead.
    const int alphabet = seed % 2 ? 3 : 26;
    for (uint32_t id = 1; id <= 2500; ++id) {
      std::string w;
      for (int k = 0, n = 1 + rng() % 7; k < n; ++k) w += static_cast<char>('a' + rng() % alphabet);
      ASSERT_NE(f.trie.insert(w.c_str(), id), kNone);
      inserts.emplace_back(w, id);
      // The view is stored with the number of inserts made so far, which lets Model rebuild the
      // matching state later.
      if (rng() % 300 == 0) views.emplace_back(f.trie.view(), inserts.size());
    }
    views.emplace_back(View(), inserts.size());
    for (const auto& [view, k] : views) {
      Model model(inserts, k);
      // Goes through all words, also those inserted after the view was taken; these must be absent
      // under it although their nodes are in the trie by now.
      for (const auto& [w, unused] : inserts) {
        uint32_t node = f.trie.get_index(w.c_str(), view);
        auto it = model.ids.find(w);
        if (it == model.ids.end()) {
          EXPECT_EQ(node, kNone) << w;
          continue;
        }
        ASSERT_NE(node, kNone) << seed << " " << w;
        EXPECT_EQ(f.text(node), w);
        EXPECT_EQ(f.ids(node, view), it->second) << w;
        EXPECT_EQ(f.trie.get_data_by_index(node, view), it->second.front());
        EXPECT_EQ(f.trie.get_count(node, view.max_suffix), 1u);
        // The parent of an accepting node is the node of the word's last letter, whose count
        // covers the word itself and all longer words that begin with it.
        uint32_t prefix = f.node(node).parent;
        EXPECT_EQ(f.trie.get_count(prefix, view.max_suffix), model.through[w]) << w;
      }
      // Random probes: consume_tokens stops after the longest stored prefix.
      for (int probe = 0; probe < 200; ++probe) {
        // Probes have 0 to 8 letters, one more than the longest stored word, so running past the
        // end of a branch is covered too.
        std::string p;
        for (int c = 0, n = rng() % 9; c < n; ++c) p += static_cast<char>('a' + rng() % alphabet);
        size_t matched = 0;
        while (matched < p.size() && model.through.count(p.substr(0, matched + 1))) ++matched;
        const char* rest = nullptr;
        uint32_t node = f.trie.consume_tokens(p.c_str(), &rest, view);
        ASSERT_EQ(rest - p.c_str(), static_cast<ptrdiff_t>(matched)) << p;
        // If only "ab" is stored, "ab" ends on the accepting node, "a" matches in full but ends on
        // a letter node, and "c" matches nothing and gives kNone. An empty probe gives node 0.
        if (matched == p.size() && (p.empty() || model.ids.count(p))) {
          EXPECT_TRUE(f.trie.is_accepting(node)) << p;
          EXPECT_EQ(f.text(node), p);
        } else if (matched == 0) {
          EXPECT_EQ(node, kNone) << p;
        } else {
          EXPECT_FALSE(f.trie.is_accepting(node));
          EXPECT_EQ(f.text(node), p.substr(0, matched));
        }
      }
    }
    Model all(inserts, inserts.size());
    // The extra 1 is the empty string, which the model never holds.
    EXPECT_EQ(f.trie.entry_count(), all.ids.size() + 1);
  }
}

TEST(FileMapTrie, ReopenedMemoryGivesTheSameAnswers) {
  TempDir dir;
  const std::string base = dir.file("trie");
  std::vector<std::pair<std::string, uint32_t>> inserts;
  std::mt19937 rng(77);
  std::string dump;
  {
    // The inner scope ends the writer's mapping before the child opens the same files, so the
    // child can rely only on what they hold.
    AceFileMapMem mem(base.c_str(), 1u << 16);
    AceFileMapTrie trie(&mem);
    ASSERT_EQ(trie.create(), 0);
    ASSERT_EQ(mem.commit(), 0);
    for (uint32_t id = 1; id <= 3000; ++id) {
      std::string w;
      for (int k = 0, n = 1 + rng() % 10; k < n; ++k) w += static_cast<char>('a' + rng() % 5);
      ASSERT_NE(trie.insert(w.c_str(), id), kNone);
      inserts.emplace_back(w, id);
    }
    CaptureDefault capture;
    trie.print(kNone, 0);
    dump = capture.all();
  }
  Model model(inserts, inserts.size());
  // The child reports through its exit code, which names the failing step: 1 opening, 2 a string,
  // 3 the number of ids, 4 their order, 5 the printed dump.
  ChildProcess child([&](ChildProcess&) {
    AceFileMapMem mem(base.c_str(), 1u << 16);
    AceFileMapTrie trie(&mem);
    if (!mem.attached() || trie.load() != 0 || mem.commit() != 0) return 1;
    AceAttach arena;
    for (const auto& [w, list] : model.ids) {
      uint32_t node = trie.get_index(w.c_str());
      char* s = trie.get_string_by_index(node, &arena);
      if (!s || w != s) return 2;
      uint32_t* ids = nullptr;
      // The length has to be compared first, because std::equal below reads list.size() elements
      // from ids.
      if (trie.get_ids(node, &ids, &arena) != list.size()) return 3;
      if (!std::equal(list.begin(), list.end(), ids)) return 4;
    }
    CaptureDefault capture;
    trie.print(kNone, 0);
    return capture.all() == dump ? 0 : 5;
  });
  EXPECT_EQ(child.wait(), 0);
}

TEST(FileMapTrie, LoadRefusesForeignItems) {
  TempDir dir;
  const std::string base = dir.file("trie");
  {
    AceFileMapMem mem(base.c_str(), 1u << 14);
    AceFileMapArray<AceFileMapTrie::TrieNode> nodes(&mem, 1024, AceFileMapTrie::TrieNode{});
    ASSERT_EQ(nodes.create(), 0);
    // An array of plain words stands where load expects the root item, so the attach named in the
    // captured message fails.
    AceFileMapArray<unsigned int> other(&mem, 1024, 0u);
    ASSERT_EQ(other.create(), 0);
    ASSERT_EQ(mem.commit(), 0);
  }
  CaptureDefault capture;
  AceFileMapMem mem(base.c_str(), 1u << 14);
  AceFileMapTrie trie(&mem);
  EXPECT_EQ(trie.load(), -1);
  EXPECT_NE(capture.all().find("ace_filemap_trie"), std::string::npos) << capture.all();
  EXPECT_NE(capture.all().find("sharedRoot = mapMem->attach_item<AceFileMapTrieRoot>()"),
            std::string::npos)
      << capture.all();
  // After a refused load the object can still be called, but lookups and inserts answer kNone.
  EXPECT_EQ(trie.get_index(""), kNone);
  EXPECT_EQ(trie.insert("a", 1), kNone);
}

// Links and words damaged in the shared memory: every reader stays inside what was published
// and answers "absent" instead of looping or overrunning.
TEST(FileMapTrie, DamagedLinksAreNotFollowedOut) {
  struct Damage {
    const char* what;
    void (*apply)(Fixture&);
  };
  // The indices fit the four inserts below: "ab" takes nodes 1 to 3, "a" node 4, "b" nodes 5 and
  // 6. The cycles close on existing links: node 2 already has parent 3, node 0 already leads to 3,
  // id 7 to 5, and count version 5 to 3.
  const Damage damages[] = {
      {"parent cycle", [](Fixture& f) { f.trie.nodes().get_ref(3)->parent = 2; }},
      {"parent out of range", [](Fixture& f) { f.trie.nodes().get_ref(3)->parent = 4000; }},
      {"parent into an accepting node", [](Fixture& f) { f.trie.nodes().get_ref(3)->parent = 1; }},
      {"huge maximum length", [](Fixture& f) { f.trie.root_item()->maxLength = 0xFFFFFFF0u; }},
      {"zero maximum length", [](Fixture& f) { f.trie.root_item()->maxLength = 0; }},
      {"sibling cycle", [](Fixture& f) { f.trie.nodes().get_ref(3)->ns = 0; }},
      {"sibling out of range", [](Fixture& f) { f.trie.nodes().get_ref(3)->ns = 12345; }},
      {"child out of range", [](Fixture& f) { f.trie.nodes().get_ref(3)->fc = 9999; }},
      {"id cycle", [](Fixture& f) { f.trie.ids().get_ref(5)->next = 7; }},
      {"version cycle", [](Fixture& f) { f.trie.versions().get_ref(3)->previous = 5; }},
  };
  for (const auto& d : damages) {
    Fixture f;
    EXPECT_TRUE(succeeded(f.trie.insert("ab", 5)));
    EXPECT_TRUE(succeeded(f.trie.insert("ab", 7)));
    EXPECT_TRUE(succeeded(f.trie.insert("a", 8)));
    EXPECT_TRUE(succeeded(f.trie.insert("b", 9)));
    d.apply(f);
    CaptureDefault capture;
    AceAttach arena;
    // Runs two indices past the last node, so out-of-range numbers are asked for as well.
    for (uint32_t node = 0; node < f.trie.node_count() + 2; ++node) {
      char* s = f.trie.get_string_by_index(node, &arena);
      if (s) {
        EXPECT_LE(std::strlen(s), 2u) << d.what;
      }
      uint32_t* ids = nullptr;
      EXPECT_LE(f.trie.get_ids(node, &ids, &arena), f.trie.ids().count()) << d.what;
      // The value does not matter, only that the call returns. Limit 2 lies below both count
      // versions of node 3, so in the version cycle no entry ever satisfies the search.
      f.trie.get_count(node, 2);
    }
    // The inserts change the trie as the loop goes on, so later words meet a damaged trie that has
    // also been written to. "a", "b" and "c" all ask for id 101, which can belong to one string
    // only.
    for (const char* w : {"", "a", "ab", "abc", "b", "ba", "c"}) {
      const char* rest = nullptr;
      f.trie.consume_tokens(w, &rest);
      EXPECT_TRUE(rest >= w && rest <= w + std::strlen(w)) << d.what;
      f.trie.get_index(w);
      // Damaged links may refuse the insert; it must only stay inside the trie.
      (void)f.trie.insert(w, 100 + static_cast<uint32_t>(std::strlen(w)));
    }
    // Drops messages reported by the calls above, so that only printed lines are counted. At most
    // one line per node plus the header is allowed; following a cycle would exceed that.
    capture.clear();
    f.trie.print(kNone, 0);
    EXPECT_LE(capture.lines.size(), 1u + f.trie.node_count()) << d.what;
  }
}

TEST(FileMapTrie, DamageOfAParentChainGivesNull) {
  Fixture f;
  EXPECT_TRUE(succeeded(f.trie.insert("abc", 1)));
  AceAttach arena;
  f.trie.nodes().get_ref(4)->parent = 2;  // "a" under "c": a cycle
  EXPECT_EQ(f.trie.get_string_by_index(1, &arena), nullptr);
  // The parent is restored first, so the next null can come only from the length limit: "abc"
  // needs three steps up and maxLength allows two.
  f.trie.nodes().get_ref(4)->parent = kNone;
  f.trie.root_item()->maxLength = 2;  // shorter than the chain
  EXPECT_EQ(f.trie.get_string_by_index(1, &arena), nullptr);
  f.trie.root_item()->maxLength = 3;
  ASSERT_NE(f.trie.get_string_by_index(1, &arena), nullptr);
  EXPECT_STREQ(f.trie.get_string_by_index(1, &arena), "abc");
}

}  // namespace

namespace {

// Everything starts at the root: a trie whose root item names another node, or whose node 0 is
// not the accepting empty string, is refused by load, and the refused trie answers nothing.
TEST(FileMapTrie, LoadRefusesARootOtherThanNodeZero) {
  struct Case {
    const char* name;
    std::function<void(AceFileMapTrie&)> damage;
  };
  const Case cases[] = {
      {"root names node 1", [](AceFileMapTrie& t) { t.root_item()->root = 1; }},
      {"root unset", [](AceFileMapTrie& t) { t.root_item()->root = kNone; }},
      {"node 0 not accepting", [](AceFileMapTrie& t) { t.nodes().get_ref(0)->token = 'a'; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string base = dir.file("trie");
    AceFileMapMem mem(base.c_str(), 1u << 14);
    AceFileMapTrie writer(&mem);
    ASSERT_EQ(writer.create(), 0);
    ASSERT_NE(writer.insert("ab", 1), kNone);
    ASSERT_EQ(mem.commit(), 0);
    {
      // The intact trie loads.
      AceFileMapMem again(base.c_str(), 1u << 14);
      AceFileMapTrie reader(&again);
      ASSERT_EQ(reader.load(), 0);
    }
    // The damage goes through the writer's mapping, which is still open, and must come before the
    // next mapping is opened and loaded.
    c.damage(writer);
    AceFileMapMem other(base.c_str(), 1u << 14);
    AceFileMapTrie reader(&other);
    CaptureDefault capture;
    EXPECT_EQ(reader.load(), -1);
    EXPECT_NE(capture.all().find("sharedRoot->root == 0"), std::string::npos) << capture.all();
    // A refused load leaves no root item behind, so neither the lookup nor the insert below can
    // reach the damaged trie.
    EXPECT_EQ(reader.root_item(), nullptr);
    EXPECT_EQ(reader.get_index("ab"), kNone);
    EXPECT_EQ(reader.insert("c", 2), kNone);
  }
}

}  // namespace
