/*
 * Checks the posting iterators against plain answers worked out beside them. Random lists are
 * walked to the end and compared with steps computed straight from the same list, a table of pairs
 * fixes the order of the heap, and a small index built from random texts has its lists merged and
 * compared with the words that went in. The generators have fixed seeds, and the random walks
 * print their round number on failure, so a failing round can be run again.
 */
#include "kernel/dime/fulltext/dime_fulltext_iterator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_tracer.h"
#include "kernel/dime/fulltext/dime_fulltext_docs.h"
#include "kernel/dime/fulltext/dime_fulltext_index.h"
#include "testing/capture_reporter.h"
#include "testing/temp_dir.h"
#include "testing/vector_reader.h"

namespace {

// One step of an iterator: its document, posting and term frequency.
struct Step {
  // `posting` is the packed value, a document's number within the subindex above its position
  // bits, while `document` is the number that value maps to.
  uint32_t document, posting;
  int32_t tf;
  bool operator==(const Step& o) const {
    return document == o.document && posting == o.posting && tf == o.tf;
  }
};

std::ostream& operator<<(std::ostream& out, const Step& s) {
  return out << s.document << ":" << s.posting << "x" << s.tf;
}

// Reads before it promotes, so the iterator must stand on its first step once constructed. It is
// left at kEnd, which the caller may go on to check.
std::vector<Step> walk(FtIterator* it) {
  std::vector<Step> out;
  for (; it->current != FtIterator::kEnd; it->promote())
    out.push_back({it->current, it->posting(), it->term_frequency});
  return out;
}

// The steps an iterator over `postings` (kept by `keep`) must make, written plainly.
template <class Keep>
std::vector<Step> expected_steps(const FulltextBits& bits, const std::vector<uint32_t>& postings,
                                 Keep keep) {
  std::vector<Step> out;
  for (uint32_t p : postings)
    if (keep(p)) out.push_back({bits.document(p), p, 0});
  // A second pass, because a frequency counts all kept postings of the document, later ones
  // included. Kept postings in documents 4, 4 and 9 get 2, 2 and 1; dropped ones don't count.
  for (auto& s : out)
    s.tf = static_cast<int32_t>(std::count_if(
        out.begin(), out.end(), [&](const Step& o) { return o.document == s.document; }));
  return out;
}

// A subindex of `size` documents after rank `offset`, its ranks in a random length order, and
// posting lists as the build makes them: documents ascending, positions ascending in each.
struct Subindex {
  Subindex(std::mt19937& rng, uint32_t size, int32_t offset) {
    order.resize(static_cast<size_t>(offset) + size + 1);
    std::iota(order.begin(), order.end(), 0u);
    // Only the ranks after `offset` are shuffled. With offset 3 and size 2, `order` holds 0 to 5
    // and just documents 4 and 5 may swap, so local number 1 can be document 5.
    std::shuffle(order.begin() + offset + 1, order.end(), rng);
    bits = FulltextBits::of(size, offset, order.data());
    for (uint32_t local = 1; local <= size; ++local)
      local_of[order[static_cast<size_t>(offset) + local]] = local;
  }
  // Walks the map by document, so local numbers may jump about and the raw values need not ascend:
  // if document 4 is local 2 and document 5 is local 1, the larger values come first. The list can
  // be empty.
  std::vector<uint32_t> list(std::mt19937& rng, int max_positions) {
    std::vector<uint32_t> out;
    for (auto [document, local] : local_of) {
      if (rng() % 3 != 0) continue;
      // The set sorts the positions and drops repeated draws, so a document may get fewer than
      // `n`.
      std::set<uint32_t> positions;
      int n = 1 + static_cast<int>(rng() % static_cast<unsigned>(max_positions));
      for (int k = 0; k < n; ++k) positions.insert(1 + rng() % 12);
      for (uint32_t pos : positions) out.push_back(local << bits.shift | pos);
    }
    return out;
  }
  std::vector<uint32_t> order;
  std::map<uint32_t, uint32_t> local_of;  // document -> number within the subindex
  FulltextBits bits;
};

TEST(DimeFulltextIterator, WalksAListDocumentByDocument) {
  std::mt19937 rng(41);
  for (int round = 0; round < 200; ++round) {
    Subindex sub(rng, 1 + rng() % 40, static_cast<int32_t>(rng() % 50));
    std::vector<uint32_t> list = sub.list(rng, 4);
    FtIterator it(&sub.bits, list.data(), static_cast<int32_t>(list.size()));
    std::vector<Step> got = walk(&it);
    EXPECT_EQ(got, expected_steps(sub.bits, list, [](uint32_t) { return true; })) << round;
    // Promoting a finished iterator again must return 0 and leave no frequency behind.
    EXPECT_EQ(it.promote(), 0);
    EXPECT_EQ(it.term_frequency, 0);
  }
  FtIterator empty(nullptr, nullptr, 0);
  EXPECT_EQ(empty.current, FtIterator::kEnd);
}

// A decomposition hit keeps the postings of the first fragment that the second one follows at
// the same or the next position, against a brute-force search of the second list.
TEST(DimeFulltextIterator, DecompositionKeepsThePostingsTheSecondListFollows) {
  std::mt19937 rng(43);
  for (int round = 0; round < 300; ++round) {
    Subindex sub(rng, 1 + rng() % 30, static_cast<int32_t>(rng() % 20));
    std::vector<uint32_t> first = sub.list(rng, 6), second = sub.list(rng, 6);
    if (round % 4 == 0) second = first;  // the same list: every posting follows itself
    std::set<uint32_t> in_second(second.begin(), second.end());
    // Adding one to a posting moves one position on in the same document. A first posting at
    // position 4 stays if the second list has 4 or 5 there; a 3 is not enough.
    auto keep = [&](uint32_t p) { return in_second.count(p) || in_second.count(p + 1); };
    DecFtIterator it(&sub.bits, first.data(), static_cast<int32_t>(first.size()), second.data(),
                     static_cast<int32_t>(second.size()));
    EXPECT_EQ(walk(&it), expected_steps(sub.bits, first, keep)) << round;
  }
}

TEST(DimeFulltextIterator, HeapOrder) {
  FulltextBits bits = FulltextBits::of(15, 0, nullptr);
  // Postings at document 1 and 2, positions 3 and 5.
  const uint32_t p13[] = {1u << bits.shift | 3}, p15[] = {1u << bits.shift | 5},
                 p23[] = {2u << bits.shift | 3};
  struct Row {
    const char* name;
    const uint32_t* a_list;
    int32_t a_hit, a_span;
    uint32_t a_slots;
    const uint32_t* b_list;
    int32_t b_hit, b_span;
    uint32_t b_slots;
    int expected;  // sign of key(a, b)
  };
  // In the unequal rows `b` must come first, so key(a, b) is 1. The fields that rank higher are
  // tied or, as in the first row, a lower one pulls the other way: hit 255 in document 2 still
  // loses to hit 10 in document 1.
  const Row rows[] = {
      {"earlier document first", p23, 255, 1, 1, p13, 10, 1, 1, 1},
      {"higher hit value first", p13, 200, 1, 1, p13, 201, 1, 1, 1},
      {"wider span first", p13, 200, 1, 1, p13, 200, 2, 1, 1},
      {"earlier position first", p15, 200, 1, 1, p13, 200, 1, 1, 1},
      {"lower slot mask first", p13, 200, 1, 4, p13, 200, 1, 2, 1},
      {"equal", p13, 200, 1, 2, p13, 200, 1, 2, 0},
      {"finished lists last", nullptr, 255, 1, 1, p23, 0, 1, 1, 1},
  };
  for (const auto& r : rows) {
    FtIterator a(&bits, r.a_list, r.a_list ? 1 : 0), b(&bits, r.b_list, r.b_list ? 1 : 0);
    a.hit_value = r.a_hit;
    a.span = r.a_span;
    a.slot_mask = r.a_slots;
    b.hit_value = r.b_hit;
    b.span = r.b_span;
    b.slot_mask = r.b_slots;
    EXPECT_EQ(FtIterator::key(&a, &b), r.expected) << r.name;
    // Swapping the arguments must flip the sign, or the heap's order would depend on which side an
    // iterator is compared from.
    EXPECT_EQ(FtIterator::key(&b, &a), -r.expected) << r.name;
  }
}

// The posting lists of a built index, merged in one heap, give every occurrence of the words
// document by document.
TEST(DimeFulltextIterator, HeapMergesTheListsOfABuiltIndex) {
  TempDir dir;
  std::mt19937 rng(47);
  const char* vocabulary[] = {"red", "green", "blue", "cyan", "black"};
  WriteFileCache writer;
  std::string docs = dir.file("docs.bin");
  std::vector<edit_test::Line> lines;
  std::vector<std::vector<std::string>> texts;
  for (uint32_t d = 0; d < 40; ++d) {
    std::vector<std::string> words;
    std::string text;
    for (int k = 0, n = 1 + static_cast<int>(rng() % 25); k < n; ++k) {
      // The smaller of two draws favours the front of the vocabulary: "red" has 9 chances in 25,
      // "black" 1, giving lists of uneven length.
      words.push_back(vocabulary[std::min(rng() % 5, rng() % 5)]);
      text += words.back() + " ";
    }
    texts.push_back(words);
    lines.push_back(
        {std::string("docs.bin#") + writer.put_string(docs.c_str(), text.c_str(), 0), d + 1});
  }
  writer.close();
  DimeFulltext index;
  ASSERT_EQ(index.init(nullptr, dir.path().string().c_str(), nullptr, nullptr, nullptr, nullptr,
                       nullptr, 0, 1, nullptr, -1, nullptr, 2),
            0);
  index.max_subindex_documents = 7;  // several subindexes, a length order
  edit_test::VectorReader reader(lines);
  CaptureReporter rep;
  // The expected result is one more than the 40 documents.
  ASSERT_EQ(index.make(&reader, 0, nullptr, &rep), 41) << rep.all();
  ASSERT_GT(index.num_subindexes(), 1);

  // The plain answer: (document, position, word) of every occurrence.
  std::set<std::tuple<uint32_t, uint32_t, std::string>> expected;
  for (uint32_t d = 0; d < 40; ++d) {
    // The index numbers documents itself, so the number is looked up instead of taken from `d`.
    // Positions count from 1.
    auto document = static_cast<uint32_t>(index.id_index().get_internal_id(lines[d].text.c_str()));
    for (uint32_t k = 0; k < texts[d].size(); ++k) expected.insert({document, k + 1, texts[d][k]});
  }
  std::vector<std::unique_ptr<FtIterator>> its;
  // The heap holds plain pointers to iterators owned by `its`. Growth of that vector moves the
  // owners, not the iterators, so the pointers stay valid.
  FtIterator::Heap heap(&FtIterator::key, FtIterator::kHeapCapacity);
  for (uint32_t slot = 0; slot < 5; ++slot) {
    int path = index.single_index().get_internal_id(vocabulary[slot]);
    AceIdMap::Ids keys = index.single_index().hit_lists()->get(static_cast<uint32_t>(path));
    for (int k = 0; k < keys.count; ++k) {
      const uint32_t* postings;
      int s;
      // A word can have a list in several subindexes, each with its own local numbers, so each
      // list is paired with the bits of its subindex `s`.
      int n = index.sub_resolve(keys.ids[k], &postings, &s);
      its.push_back(std::make_unique<FtIterator>(&index.get_ft_bits(s), postings, n));
      its.back()->slot_mask = 1u << slot;
      its.back()->word = vocabulary[slot];
      heap.insert(its.back().get());
    }
  }
  std::set<std::tuple<uint32_t, uint32_t, std::string>> got;
  uint32_t last = 0;
  // Finished iterators are never removed. They sort last, so one at the top means all are done.
  while (heap.count > 0 && heap.get_min()->current != FtIterator::kEnd) {
    FtIterator* top = heap.get_min();
    EXPECT_GE(top->current, last);  // document at a time
    last = top->current;
    got.insert({top->current, top->position(), top->word});
    top->promote();
    // Promoting changed the top's key in place, so it must sink to its new position before the
    // next get_min.
    heap.demote_min();
  }
  EXPECT_EQ(got, expected);
}

}  // namespace
