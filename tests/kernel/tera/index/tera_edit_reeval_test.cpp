#include "kernel/tera/index/tera_edit_reeval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/bits/tera_module.h"
#include "kernel/tera/bits/tera_proc.h"
#include "kernel/tera/index/tera_filter.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/text/tera_map.h"
#include "testing/edit_reference.h"
#include "testing/edit_sweep.h"

namespace {

using Word = EditReeval::Word;
using T = TeraTableau;

const unsigned char* u(const char* s) {
  return reinterpret_cast<const unsigned char*>(s);
}
const unsigned char* u(const std::string& s) {
  return u(s.c_str());
}
// Pointers into temporaries would dangle.
const unsigned char* u(std::string&&) = delete;

// Lower-case letters as their own token codes, so texts and the token strings of the test
// helpers agree.
std::unique_ptr<TeraMap> letter_codes_map() {
  auto map = std::make_unique<TeraMap>();
  map->num_tokens = 128;
  for (int c = 'a'; c <= 'z'; ++c) {
    map->token_map[c] = static_cast<uint32_t>(c);
    map->token_list[c] = static_cast<uint32_t>(c);
  }
  return map;
}

// `words` random words of 1 to 4 letters, separated by blanks.
std::string random_text(std::mt19937_64& rng, int words, int alphabet) {
  std::string text;
  for (int w = 0; w < words; ++w) {
    if (w) text += ' ';
    text += edit_random_word(rng, 1 + static_cast<int>(rng() % 4), alphabet);
  }
  return text;
}

// Bit `lane` of word `i` of a row.
bool bit(const Word* row, int i, int lane) {
  return (row[i] >> lane) & 1;
}

TEST(EditReeval, EightBlocksOfEightFillOneSection) {
  EditReeval reeval(T::edit_leven, 8, u("ab"), 8, 0);
  ASSERT_TRUE(reeval.ok());
  ASSERT_EQ(reeval.clean(2), 0);
  std::vector<std::string> texts(8, "ab");
  std::vector<const unsigned char*> block;
  for (const auto& t : texts) block.push_back(u(t));
  for (int b = 0; b < 8; ++b) {
    EXPECT_EQ(reeval.add_token_block(block.data(), 8), 0) << "block " << b;
    EXPECT_EQ(reeval.total, 8 * (b + 1));
  }
  // The row of 'a' has every lane at position 0.
  EXPECT_EQ(reeval.query_row(0)[0], ~Word{0});
  // A ninth block does not fit; after clean it starts the next section at entry 0.
  EXPECT_EQ(reeval.add_token_block(block.data(), 8), -1);
  EXPECT_EQ(reeval.total, 64);
  ASSERT_EQ(reeval.clean(2), 0);
  EXPECT_EQ(reeval.query_row(0)[0], Word{0});
  EXPECT_EQ(reeval.add_token_block(block.data(), 8), 0);
  EXPECT_EQ(reeval.total, 8);
  EXPECT_EQ(reeval.query_row(0)[0], Word{0xFF});
}

TEST(EditReeval, SetSeesItsMembersOnlyAfterFinish) {
  const auto map = letter_codes_map();
  const std::string query = "x" + edit_tokens("[ab]") + "y";
  EditReeval reeval(T::edit_leven, 4, u(query), 4, 0);
  ASSERT_TRUE(reeval.ok());
  ASSERT_EQ(reeval.num_query_rows(), 4);  // max_add slots, 3 positions
  ASSERT_EQ(reeval.clean(3), 0);
  const char* texts[] = {"xay", "xby", "xcy", nullptr};
  ASSERT_EQ(reeval.add_string_block(map.get(), texts, 4), 0);
  EXPECT_EQ(reeval.query_row(1)[1], Word{0});
  EXPECT_EQ(reeval.finish_section(), 1);
  EXPECT_EQ(reeval.query_row(1)[1], Word{0b011});
  EXPECT_EQ(reeval.query_row(0)[0], Word{0b111});
  EXPECT_EQ(reeval.query_row(2)[2], Word{0b111});
  // The next section starts with the set's row empty again.
  ASSERT_EQ(reeval.clean(3), 0);
  EXPECT_EQ(reeval.query_row(1)[1], Word{0});
  EXPECT_EQ(reeval.finish_section(), 0);
}

TEST(EditReeval, FixedRowsOfAnyAndZeroCodes) {
  const std::string query = edit_tokens("a?|");
  EditReeval reeval(T::edit_leven, 5, u(query), 3, 0);
  ASSERT_TRUE(reeval.ok());
  ASSERT_EQ(reeval.clean(5), 0);
  // An entry holding the special codes changes neither fixed row.
  const std::string entry = edit_tokens("?|*a!");
  const unsigned char* strings[] = {u(entry)};
  ASSERT_EQ(reeval.add_token_block(strings, 1), 0);
  reeval.finish_section();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(reeval.query_row(1)[i], ~Word{0}) << i;
    EXPECT_EQ(reeval.query_row(2)[i], Word{0}) << i;
  }
  EXPECT_EQ(reeval.query_row(0)[3], Word{1});
}

TEST(EditReeval, ReverseHoldsPositionZeroInTheLastWord) {
  EditReeval reeval(T::edit_leven, 6, u("ab"), 2, 1);
  ASSERT_TRUE(reeval.ok());
  ASSERT_EQ(reeval.clean(4), 0);
  const unsigned char* strings[] = {u("abbb"), u("bbba")};
  ASSERT_EQ(reeval.add_token_block(strings, 2), 0);
  // Query positions from the end: slot 0 is 'b', slot 1 is 'a'; the zero row follows.
  const Word* a = reeval.query_row(1);
  EXPECT_TRUE(bit(a, 3, 0));  // entry 0, position 0
  EXPECT_TRUE(bit(a, 0, 1));  // entry 1, position 3
  EXPECT_FALSE(bit(a, 0, 0));
  EXPECT_EQ(reeval.query_row(0)[3], Word{0b10});
}

TEST(EditReeval, ModuleSlicesLandBehindEarlierEntries) {
  // Two tokens' modules over one section of length 2: entries at bits 8..11 are taken.
  std::vector<TeraModule> modules(128);
  modules['a'].init(4);
  modules['b'].init(4);
  modules['a'].words()[2] = Word{0x0F00};  // word 2 = position 0 of the section at word 2
  modules['b'].words()[3] = Word{0x0A00};
  EditReeval reeval(T::edit_leven, 4, u("ab"), 2, 0);
  ASSERT_EQ(reeval.clean(2), 0);
  const unsigned char* one[] = {u("ba")};
  ASSERT_EQ(reeval.add_token_block(one, 1), 0);
  ASSERT_EQ(reeval.add_block(modules.data(), 2, 8, 4, 128), 0);
  EXPECT_EQ(reeval.total, 5);
  EXPECT_EQ(reeval.query_row(0)[0], Word{0b11110});
  EXPECT_EQ(reeval.query_row(0)[1], Word{0b00001});
  EXPECT_EQ(reeval.query_row(1)[1], Word{0b10100});
  EXPECT_EQ(reeval.query_row(1)[0], Word{0b00001});
}

TEST(EditReeval, RefusesWhatDoesNotFit) {
  std::vector<TeraModule> modules(4);
  EditReeval reeval(T::edit_leven, 4, u("ab"), 2, 0);
  ASSERT_EQ(reeval.clean(3), 0);
  EXPECT_EQ(reeval.clean(5), -1);                                // longer than the rows
  EXPECT_EQ(reeval.add_block(modules.data(), 0, 60, 8, 4), -1);  // past the word's lanes
  const std::string open = edit_tokens("a[b");
  const unsigned char* strings[] = {u("ab"), u(open)};
  EXPECT_EQ(reeval.add_token_block(strings, 2), -1);
  EXPECT_EQ(reeval.total, 1);  // the entry before the unclosed set stays
  // Entries longer than the section only set their first positions.
  ASSERT_EQ(reeval.clean(1), 0);
  const unsigned char* longer[] = {u("ba")};
  ASSERT_EQ(reeval.add_token_block(longer, 1), 0);
  EXPECT_EQ(reeval.query_row(0)[1], Word{0});

  EditReeval broken(T::edit_leven, 4, u(open), 2, 0);
  EXPECT_FALSE(broken.ok());
  EXPECT_EQ(broken.clean(2), -1);

  Word row0[4] = {}, row1[4] = {};
  Word* rows[] = {row0, row1};
  EditReeval given(T::edit_leven, 4, rows, 2, 0);
  ASSERT_TRUE(given.ok());
  EXPECT_EQ(given.total, -1);
  EXPECT_EQ(given.clean(2), -1);
  EXPECT_EQ(given.add_token_block(strings, 1), -1);
  EXPECT_EQ(given.finish_section(), -1);
}

TEST(EditReeval, MapBlockResultTurnsCompactedIdsIntoSlots) {
  TeraResult result("q", 0, 100, 255, nullptr);
  for (int id : {19, 0, 8, 23}) result.add(200, id);
  ASSERT_EQ(result.get_num_cands(), 4);
  const unsigned blocks[] = {1000, 2000, 3000};
  EXPECT_EQ(EditReeval::map_block_result(&result, blocks, 3), 4);
  std::vector<int> ids;
  for (const TeraCandGroup& g : result.group_list())
    for (const TeraCand& c : g) ids.push_back(c.num);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{1000, 2000, 3003, 3007}));
  EXPECT_EQ(EditReeval::map_block_result(nullptr, blocks, 3), 0);
  EXPECT_EQ(EditReeval::map_block_result(&result, nullptr, 3), 0);
}

// Sections put together from entry strings, module slices and texts give, entry by entry, the
// counters that evaluating the same entries laid out as index sections gives: every mode's
// kernel, forward and with rows held in reverse (where reversing both strings keeps the value).
TEST(EditReeval, ProcessMatchesSectionEvaluation) {
  const auto map = letter_codes_map();
  {
    AceAttach arena;
    const unsigned char* tokens = map->convert("abz", true, &arena);
    ASSERT_TRUE(tokens);
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(tokens)), "abz");
  }
  std::mt19937_64 rng(36);
  for (int round = 0; round < 150; ++round) {
    const int len = 1 + static_cast<int>(rng() % 12);
    const int q = 2 + static_cast<int>(rng() % 11);
    const int alphabet = 2 + static_cast<int>(rng() % 4);
    const std::string query = edit_random_query(rng, q, alphabet, 5);
    // Entries in blocks of powers of two; the last section is only partly filled.
    const int count = 1 + static_cast<int>(rng() % 150);
    std::vector<std::string> entries(count);
    for (auto& e : entries) e = edit_random_word(rng, len, alphabet);
    std::vector<int> block_sizes;
    for (int done = 0, in_section = 0; done < count;) {
      int size = 1 << (rng() % 7);
      while (size > 64 - in_section || size > count - done) size /= 2;
      block_sizes.push_back(size);
      done += size;
      in_section = (in_section + size) % 64;
    }
    const int sections = (count + 63) / 64;
    // The same entries as index sections, with their module words.
    EditRowBuilder builder;
    for (int s = 0; s < sections; ++s)
      builder.add_block(std::vector<std::string>(entries.begin() + 64 * s,
                                                 entries.begin() + std::min(count, 64 * s + 64)));
    const EditRows rows = builder.rows(query);
    std::vector<TeraModule> modules(128);
    for (int c = 'a'; c < 'a' + alphabet; ++c) {
      modules[c].init(builder.words());
      const EditRows one = builder.rows(std::string(1, static_cast<char>(c)));
      std::copy(one.words[0].begin(), one.words[0].end(), modules[c].words());
    }
    for (int mode = TeraEval::LEVENSHTEIN; mode <= TeraEval::BLOCK; ++mode) {
      for (int options : {0, int{TeraEval::TRANSPOSE}}) {
        T::Kernel kernel = nullptr;
        ASSERT_GT(T::select_edit_tableau(static_cast<TeraEval::Mode>(mode), options, &kernel), 0);
        TeraProc want(8, 64 * sections);
        want.set(-1);
        EditHelp help(std::max(q, len) + 1);
        for (int s = 0; s < sections; ++s) {
          help.scramble(rng);
          const int r = kernel(s * len, len, q, rows.data(), help[0], help[1], help[2], help[3]);
          ASSERT_EQ(
              r < 0 ? want.diff_array(s, -r, help[0], help[1], 0) : want.add_array(s, r, help[0]),
              0);
        }
        // Reversing both strings keeps the plain whole-word distance (the swap rule reads
        // its pair in one direction only).
        const bool reversible = mode == TeraEval::LEVENSHTEIN && options == 0;
        for (int reverse = 0; reverse <= (reversible ? 1 : 0); ++reverse) {
          EditReeval reeval(kernel, len, u(query), q, reverse);
          ASSERT_TRUE(reeval.ok());
          TeraProc got(8, 64 * sections);
          got.set(-1);
          int column = 0, next = 0;
          ASSERT_EQ(reeval.clean(len), 0);
          for (int size : block_sizes) {
            const int how = static_cast<int>(rng() % 3);
            if (how == 0) {
              std::vector<const unsigned char*> strings;
              for (int k = 0; k < size; ++k) strings.push_back(u(entries[next + k]));
              ASSERT_EQ(reeval.add_token_block(strings.data(), size), 0);
            } else if (how == 1) {
              std::vector<const char*> texts;
              for (int k = 0; k < size; ++k) texts.push_back(entries[next + k].c_str());
              ASSERT_EQ(reeval.add_string_block(map.get(), texts.data(), size), 0);
            } else {
              ASSERT_EQ(reeval.add_block(modules.data(), (next / 64) * len, next % 64, size, 128),
                        0);
            }
            next += size;
            if (reeval.total == 64 || next == count) {
              ASSERT_EQ(reeval.finish_section(), 1);
              ASSERT_EQ(reeval.process(0, len, q, &got, column++), 0);
              ASSERT_EQ(reeval.clean(len), 0);
            }
          }
          ASSERT_EQ(column, sections);
          for (int lane = 0; lane < count; ++lane)
            ASSERT_EQ(got.value(lane), want.value(lane))
                << "mode " << mode << " options " << options << " reverse " << reverse << " query "
                << edit_readable(query) << " entry " << entries[lane] << " round " << round;
        }
      }
    }
  }
}

// One kernel run over rows held in reverse gives every start node the whole-word value of the
// query part from that node to the end node: max(part, entry length) minus their distance.
TEST(EditReeval, ProcessScanScoresEveryQueryPartEndingAtOneNode) {
  std::mt19937_64 rng(7104);
  for (int round = 0; round < 40; ++round) {
    const int words = 2 + static_cast<int>(rng() % 3);
    const std::string text = random_text(rng, words, 4);
    TeraSplitter::Result split(text.c_str(), TeraSplitter::kBlankSeparates,
                               TeraMap::get_nospace_map(), nullptr, nullptr);
    ASSERT_EQ(split.get_num_nodes(), words + 1) << text;
    const std::string tokens(reinterpret_cast<const char*>(split.token_string));
    const int len = 1 + static_cast<int>(rng() % 8);
    const int max_query = 1 + static_cast<int>(rng() % split.n);
    std::vector<std::string> entries(1 + rng() % 64);
    for (auto& e : entries) e = edit_random_word(rng, len, 4);
    std::vector<const unsigned char*> strings;
    for (const auto& e : entries) strings.push_back(u(e));

    EditReeval reeval(T::edit_distance, 8, u(tokens), split.n, 1);
    ASSERT_TRUE(reeval.ok());
    ASSERT_EQ(reeval.clean(len), 0);
    ASSERT_EQ(reeval.add_token_block(strings.data(), static_cast<int>(strings.size())), 0);
    reeval.finish_section();
    const int end = 1 + static_cast<int>(rng() % words);
    std::vector<std::unique_ptr<TeraProc>> owned;
    std::vector<TeraProc*> procs;
    for (int k = 0; k < end; ++k) {
      owned.push_back(std::make_unique<TeraProc>(8));
      owned.back()->set(0);
      procs.push_back(owned.back().get());
    }
    ASSERT_EQ(reeval.process_scan(&split, procs.data(), 0, end, len, max_query), 0);
    const int stop = split.get_node(end).prev_end;
    for (int k = end - 1; k >= 0; --k) {
      const int start = split.get_node(k).next_start;
      // The last word is scored even when it alone is longer than max_query.
      if (k < end - 1 && stop - start > max_query) break;
      const std::string part = tokens.substr(start, stop - start);
      for (size_t lane = 0; lane < entries.size(); ++lane) {
        const int want =
            edit_ref_kernel(EditRefKind::kLeven, false, edit_positions(part), entries[lane])
                .value();
        ASSERT_EQ(procs[k]->value(static_cast<int>(lane)), want)
            << "query " << text << " part " << part << " entry " << entries[lane];
      }
    }
  }
}

// Over given left-border rows, the counter runs through the query word by word (never below
// 0), and after node i marks the entries whose counter reaches the fewest hits that some query
// part ending at node i + 1 needs.
TEST(EditReeval, ProcessMarkMarksEntriesThatMayStillMatch) {
  const TeraEval::ModelFunc model = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
  ASSERT_TRUE(model);
  std::mt19937_64 rng(7105);
  int seen[2] = {0, 0};  // unmarked and marked entries, so the sweep shows both
  for (int round = 0; round < 40; ++round) {
    const int words = 1 + static_cast<int>(rng() % 3);
    const std::string text = random_text(rng, words, 3);
    TeraSplitter::Result split(text.c_str(), TeraSplitter::kBlankSeparates,
                               TeraMap::get_nospace_map(), nullptr, nullptr);
    const std::string tokens(reinterpret_cast<const char*>(split.token_string));
    const int t = split.n;
    const int len = 1 + static_cast<int>(rng() % 8);
    std::vector<std::string> entries(64);
    for (auto& e : entries) e = edit_random_word(rng, len, 3);
    EditRowBuilder builder;
    builder.add_block(entries);
    EditRows rows = builder.rows(tokens);
    std::vector<Word*> row_ptrs;
    for (auto& w : rows.words) row_ptrs.push_back(w.data());
    // The standard left border: every row one more than the one above.
    const std::vector<Word> rises(t, ~Word{0}), falls(t, 0);
    EditReeval reeval(T::edit_scan, len, row_ptrs.data(), t, 0);
    ASSERT_TRUE(reeval.ok());
    TeraProc proc(8);
    std::vector<Word> mark_words(words, 0);
    std::vector<Word*> marks;
    for (auto& m : mark_words) marks.push_back(&m);
    const int min_value = 120 + static_cast<int>(rng() % 100);
    ASSERT_EQ(reeval.process_mark(&split, model, min_value, 0, len, &proc, 0, marks.data(),
                                  rises.data(), falls.data()),
              0);
    int e = std::max(len, t);
    for (int f = len + 1; f <= e; ++f)
      if (model(f, len, len) < min_value) {
        e = f - 1;
        break;
      }
    for (int lane = 0; lane < 64; ++lane) {
      const auto table = edit_ref_table(edit_positions(tokens), entries[lane], false, false,
                                        edit_ref_standard_left(t));
      int value = 0;
      for (int i = 0; i + 1 < split.get_num_nodes(); ++i) {
        const int from = split.get_node(i).next_start, to = split.get_node(i + 1).prev_end;
        value = std::max(0, (i == 0 ? 0 : value) + table[from][len] - table[to][len]);
        int best = -1;
        for (int j = i; j >= 0; --j) {
          const int span = to - split.get_node(j).next_start;
          if (span > e) break;
          if (TeraEval::can_satisfy(model, span, len, min_value)) {
            // The counter holds len - distance, the part scores max(span, len) - distance.
            const int excess = std::max(span - len, 0);
            int hits = 0;
            while (model(span, hits + excess, len) < min_value) ++hits;
            best = best < 0 ? hits : std::min(best, hits);
          }
        }
        const bool want = best >= 0 && value >= best;
        ++seen[want];
        ASSERT_EQ(bit(&mark_words[i], 0, lane), want)
            << "query " << text << " node " << i << " entry " << entries[lane] << " value " << value
            << " needs " << best;
      }
    }
  }
  EXPECT_GT(seen[0], 100);
  EXPECT_GT(seen[1], 100);
}

// A query split with 64 entries of one length, half of them pieces of the query so that parts
// holding them whole occur, and the rows and scan start costs that the mark passes read.
struct MarkSweepCase {
  MarkSweepCase(std::mt19937_64& rng, const std::string& query, int longest)
      : text(query),
        split(text.c_str(), TeraSplitter::kBlankSeparates, TeraMap::get_nospace_map(), nullptr,
              nullptr),
        tokens(reinterpret_cast<const char*>(split.token_string)),
        t(split.n),
        len(1 + static_cast<int>(rng() % std::min(t, longest))),
        entries(64),
        fcp(t, 0),
        fcm(t, 0) {
    for (size_t k = 0; k < entries.size(); ++k)
      entries[k] = k % 2 == 0 || t < len ? edit_random_word(rng, len, 3)
                                         : tokens.substr(rng() % (t - len + 1), len);
    EditRowBuilder builder;
    builder.add_block(entries);
    rows = builder.rows(tokens);
    for (auto& w : rows.words) row_ptrs.push_back(w.data());
    ok = TeraFilter::fill_scan_start_cost(&split, fcp.data(), fcm.data()) == 0;
  }

  // Calls `fn(node, lane, from, span)` for every entry lane that a query part ending at node + 1
  // matches with at least `min_value` (start costs free at word starts).
  template <class Fn>
  void each_matched_part(TeraEval::ModelFunc model, int min_value, Fn fn) const {
    for (int i = 0; i + 1 < split.get_num_nodes(); ++i) {
      const int to = split.get_node(i + 1).prev_end;
      for (int j = 0; j <= i; ++j) {
        const int from = split.get_node(j).next_start;
        const int span = to - from;
        const auto part = edit_positions(tokens.substr(from, span));
        for (int lane = 0; lane < 64; ++lane) {
          const auto table =
              edit_ref_table(part, entries[lane], false, false, edit_ref_standard_left(span));
          const int hits = std::max(span, len) - table[span][len];
          if (model(span, hits, len) >= min_value) fn(i, lane, from, span);
        }
      }
    }
  }

  std::string text;
  TeraSplitter::Result split;
  std::string tokens;
  int t;
  int len;
  std::vector<std::string> entries;
  EditRows rows;
  std::vector<Word*> row_ptrs;
  std::vector<Word> fcp, fcm;
  bool ok = false;
};

// Soundness of the marks as the scan passes use them (start costs free at word starts): an
// entry that some query part ending at node i + 1 matches with at least `min_value` is marked
// for node i. A part longer than the entry scores max(span, length) minus the distance while
// the counter holds the length minus it, so an entry lying inside a much longer part counts 0
// and must still be marked.
TEST(EditReeval, ProcessMarkKeepsEveryEntryThatAPartMatches) {
  struct Case {
    TeraEval::Model model;
    int min_lo, min_hi;
  };
  const Case cases[] = {
      {TeraEval::MAXIMUM, 110, 220}, {TeraEval::MEAN, 130, 230}, {TeraEval::UNION, 100, 200}};
  std::mt19937_64 rng(7104);
  int zero_counters = 0;  // marked entries whose part is more than twice their length
  for (const Case& c : cases) {
    const TeraEval::ModelFunc model = TeraEval::get_model_func(c.model, 0);
    ASSERT_TRUE(model);
    for (int round = 0; round < 60; ++round) {
      const int words = 1 + static_cast<int>(rng() % 3);
      std::string text = random_text(rng, words, 3);
      if (round % 3 == 0) text += " " + edit_random_word(rng, 5 + static_cast<int>(rng() % 3), 3);
      MarkSweepCase k(rng, text, 6);
      ASSERT_TRUE(k.ok);
      EditReeval reeval(T::edit_scan, k.len, k.row_ptrs.data(), k.t, 0);
      ASSERT_TRUE(reeval.ok());
      TeraProc proc(8);
      std::vector<Word> mark_words(k.split.get_num_nodes() - 1, 0);
      std::vector<Word*> marks;
      for (auto& m : mark_words) marks.push_back(&m);
      const int min_value = c.min_lo + static_cast<int>(rng() % (c.min_hi - c.min_lo));
      ASSERT_EQ(reeval.process_mark(&k.split, model, min_value, 0, k.len, &proc, 0, marks.data(),
                                    k.fcp.data(), k.fcm.data()),
                0);
      k.each_matched_part(model, min_value, [&](int i, int lane, int from, int span) {
        if (span > 2 * k.len) ++zero_counters;
        EXPECT_TRUE(bit(&mark_words[i], 0, lane))
            << "query " << text << " node " << i << " part " << k.tokens.substr(from, span)
            << " entry " << k.entries[lane] << " min " << min_value;
      });
    }
  }
  EXPECT_GT(zero_counters, 0);
}

// The scan's form over the scan's left border, on queries whose short words lie far apart
// among long ones (so that its runs start inside the query): it marks every entry that a query
// part ending at the node matches, as `process_mark` does, and never an entry that
// `process_mark` leaves out.
TEST(EditReeval, ProcessMarkScanKeepsEveryMatchedEntryAndNoMore) {
  const TeraEval::Model models[] = {TeraEval::MAXIMUM, TeraEval::MEAN, TeraEval::UNION};
  std::mt19937_64 rng(7106);
  int matched = 0;
  for (TeraEval::Model m : models) {
    const TeraEval::ModelFunc model = TeraEval::get_model_func(m, 0);
    ASSERT_TRUE(model);
    for (int round = 0; round < 40; ++round) {
      std::string text;
      const int words = 2 + static_cast<int>(rng() % 6);
      for (int k = 0; k < words; ++k) {
        const int n =
            rng() % 3 == 0 ? 1 + static_cast<int>(rng() % 3) : 6 + static_cast<int>(rng() % 5);
        text += (k ? " " : "") + edit_random_word(rng, n, 3);
      }
      MarkSweepCase k(rng, text, 8);
      ASSERT_TRUE(k.ok);
      const int nodes = k.split.get_num_nodes();
      const int min_value = 120 + static_cast<int>(rng() % 100);
      std::vector<Word> whole(nodes - 1, 0), runs(nodes - 1, 0);
      for (int form = 0; form < 2; ++form) {
        EditReeval reeval(T::edit_scan, k.len, k.row_ptrs.data(), k.t, 0);
        ASSERT_TRUE(reeval.ok());
        TeraProc proc(8);
        std::vector<Word>& out = form ? runs : whole;
        std::vector<Word*> marks;
        for (auto& w : out) marks.push_back(&w);
        ASSERT_EQ(form ? reeval.process_mark_scan(&k.split, model, min_value, 0, k.len, &proc, 0,
                                                  marks.data(), k.fcp.data(), k.fcm.data())
                       : reeval.process_mark(&k.split, model, min_value, 0, k.len, &proc, 0,
                                             marks.data(), k.fcp.data(), k.fcm.data()),
                  0);
      }
      for (int i = 0; i + 1 < nodes; ++i)
        EXPECT_EQ(runs[i] & ~whole[i], Word{0}) << "query " << text << " node " << i;
      k.each_matched_part(model, min_value, [&](int i, int lane, int from, int span) {
        ++matched;
        EXPECT_TRUE(bit(&runs[i], 0, lane))
            << "query " << text << " node " << i << " part " << k.tokens.substr(from, span)
            << " entry " << k.entries[lane] << " min " << min_value;
      });
    }
  }
  EXPECT_GT(matched, 100);
}

}  // namespace
