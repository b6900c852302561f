#include "kernel/dime/flags/dime_flag_domain_stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "flag_domain_checks.h"
#include "kernel/ace/ace_bulk.h"
#include "kernel/dime/flags/dime_flag_model.h"
#include "testing/capture_reporter.h"

namespace {

using flag_checks::RandomModel;
using Record = std::vector<std::pair<std::string, std::string>>;

// "a=1&b=2 (2 hits: 3 5)" per combination, in set order.
std::vector<std::string> describe(FlagDomain* d) {
  std::vector<std::string> out;
  for (FlagRef* c : flag_checks::combinations_of(d)) {
    std::set<std::string> elements;
    for (FlagRef* r = c; r; r = r->next) elements.insert(flag_checks::flag_of(r));
    std::string text;
    for (const auto& e : elements) text += (text.empty() ? "" : "&") + e;
    const uint32_t* ids = nullptr;
    int n = c->get_hitlist(&ids);
    text += ":";
    for (int i = 0; i < n; ++i) text += " " + std::to_string(ids[i]);
    out.push_back(text);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FlagDomainSplit, OneDomainPerLabelAndBack) {
  RandomModel m;
  m.add(5, {{"a", "1"}, {"b", "2"}});
  m.add(3, {{"a", "1"}, {"b", "2"}});
  m.add(7, {{"a", "1"}});
  m.add(9, {{"b", "4"}});
  FlagDomain* d = m.domain();
  int32_t labels = 0, values = 0, combinations = 0;
  d->assign_ids(&labels, &values, &combinations);
  EXPECT_EQ(labels, 2);
  EXPECT_EQ(values, 3);
  EXPECT_EQ(combinations, 3);
  AceAttach arena;
  CaptureReporter rep;
  FlagDomain** subs = d->create_sub_domains(&arena, &m.bulk, &rep);
  ASSERT_FALSE(rep.lines.empty());
  EXPECT_EQ(rep.lines[0].text, "Splitting domain 'default domain' containing 2 labels\n");
  EXPECT_EQ(d->get_label_count(), 0);
  EXPECT_EQ(d->get_num_combinations(), 0);
  ASSERT_STREQ(subs[0]->get_name(), "a");
  ASSERT_STREQ(subs[1]->get_name(), "b");
  EXPECT_EQ(subs[0]->get_ID(), 0);
  EXPECT_EQ(subs[1]->get_ID(), 1);
  EXPECT_EQ(describe(subs[0]), (std::vector<std::string>{"a=1: 3 5 7"}));
  EXPECT_EQ(describe(subs[1]), (std::vector<std::string>{"b=2: 3 5", "b=4: 9"}));
  flag_checks::check_partition(m.flags, {subs[0], subs[1]});

  FlagDomain* back = subs[0]->merge(subs[1], &m.bulk);
  EXPECT_STREQ(back->get_name(), "b|a") << "the larger id goes first";
  EXPECT_EQ(back->get_ID(), 1);
  EXPECT_EQ(describe(back), (std::vector<std::string>{"a=1&b=2: 3 5", "a=1: 7", "b=4: 9"}));
  // The merge leaves both sides as they were.
  EXPECT_EQ(describe(subs[0]), (std::vector<std::string>{"a=1: 3 5 7"}));
  flag_checks::check_partition(m.flags, {back});
  back->release();
  subs[0]->release();
  subs[1]->release();
}

// Split, then merge random pairs down to one domain, checking every record after each step.
TEST(FlagDomainSplit, RandomSplitsAndMergesKeepEveryRecord) {
  std::mt19937 rng(110);
  for (int round = 0; round < 6; ++round) {
    const int labels = 1 + static_cast<int>(rng() % 30);
    const int records = round == 0 ? 5000 : 200 + static_cast<int>(rng() % 1500);
    // The last round's record ids are far apart: the split then fills its lists per source
    // combination and sorts them.
    RandomModel m(static_cast<uint32_t>(round + 1), labels, records, 6, 4, round == 5 ? 977 : 1);
    FlagDomain* d = m.domain();
    d->compute_longest_hitlists();
    flag_checks::check_partition(m.flags, {d});
    d->assign_ids(nullptr, nullptr, nullptr);
    AceAttach arena;
    FlagDomain** subs = d->create_sub_domains(&arena, &m.bulk, nullptr);
    std::vector<FlagDomain*> live(subs, subs + labels);
    flag_checks::check_partition(m.flags, live);
    while (live.size() > 1) {
      size_t i = rng() % live.size();
      size_t j = rng() % (live.size() - 1);
      if (j >= i) ++j;
      FlagDomain* merged = live[i]->merge(live[j], &m.bulk);
      live[i]->release();
      live[j]->release();
      live.erase(live.begin() + static_cast<long>(std::max(i, j)));
      live.erase(live.begin() + static_cast<long>(std::min(i, j)));
      live.push_back(merged);
      // Merged domains keep their own ids; give the new one a fresh id so that the order of
      // the next merge varies.
      merged->set_ID(static_cast<int32_t>(rng() % 100));
      ASSERT_NO_FATAL_FAILURE(flag_checks::check_partition(m.flags, live)) << "round " << round;
    }
    for (FlagDomain* x : live) x->release();
  }
}

TEST(FlagDomainStats, CorrelationEqualsBruteForceCount) {
  RandomModel m(7, 12, 800, 5, 3);
  FlagDomain* d = m.domain();
  int32_t labels = 0;
  d->assign_ids(&labels, nullptr, nullptr);
  CorrMatrix corr;
  corr.size(labels);
  d->fill_correlation(&corr);
  // The combinations are the distinct flag sets of the records; label ids in name order.
  std::set<std::string> names;
  for (const auto& [r, fs] : m.flags)
    for (const auto& f : fs) names.insert(f.substr(0, f.find('=')));
  std::map<std::string, int> id;
  for (const auto& n : names) id[n] = static_cast<int>(id.size());
  std::set<flag_checks::Flags> combos;
  for (const auto& [r, fs] : m.flags) combos.insert(fs);
  std::map<std::pair<int, int>, int> pairs;
  std::vector<double> counts(static_cast<size_t>(labels), 0.0);
  for (const auto& c : combos) {
    if (c.size() < 2) continue;
    std::vector<int> ids;
    for (const auto& f : c) ids.push_back(id[f.substr(0, f.find('='))]);
    for (size_t x = 0; x < ids.size(); ++x) {
      counts[static_cast<size_t>(ids[x])] += 1.0;
      for (size_t y = x + 1; y < ids.size(); ++y)
        if (ids[x] != ids[y]) ++pairs[{std::max(ids[x], ids[y]), std::min(ids[x], ids[y])}];
    }
  }
  for (int a = 0; a < labels; ++a) {
    EXPECT_EQ(corr.count(a), counts[static_cast<size_t>(a)]) << a;
    EXPECT_EQ(corr.get(a, a), 0);
    for (int b = 0; b < a; ++b) {
      int expected = pairs.count({a, b}) ? pairs[{a, b}] : 0;
      EXPECT_EQ(corr.get(a, b), expected) << a << "," << b;
      EXPECT_EQ(corr.get(b, a), expected);
    }
  }
}

TEST(FlagDomainStats, CorrMatrixGrowsAndKeepsItsCounts) {
  CorrMatrix corr;
  corr.size(3);
  EXPECT_EQ(corr.get_size(), 3);
  EXPECT_EQ(corr.get_capacity(), 13);
  corr.add(2, 0);
  corr.add(0, 2);
  corr.set(1, 2, 7);
  corr.add_count(2, 1.5);
  corr.size(12);  // within the capacity
  EXPECT_EQ(corr.get_capacity(), 13);
  corr.size(13);  // reaches it
  EXPECT_EQ(corr.get_capacity(), 23);
  EXPECT_EQ(corr.get_size(), 13);
  EXPECT_EQ(corr.get(0, 2), 2);
  EXPECT_EQ(corr.get(2, 1), 7);
  EXPECT_EQ(corr.count(2), 1.5);
  for (int a = 3; a < 13; ++a) {
    EXPECT_EQ(corr.count(a), 0.0);
    for (int b = 0; b < a; ++b) EXPECT_EQ(corr.get(a, b), 0);
  }
}

// Labels l0 .. l<n-1>, each in one record of its own.
void single_labels(RandomModel& m, int n) {
  for (int k = 0; k < n; ++k) m.add(static_cast<uint32_t>(k + 1), {{"l" + std::to_string(k), "x"}});
}

std::vector<size_t> list_of_labels(const FlagBucket& b, int n) {
  std::vector<size_t> out(static_cast<size_t>(n), 99);
  for (size_t list = 0; list < b.get_lists().size(); ++list)
    for (FlagLabel* l : b.get_lists()[list])
      out[static_cast<size_t>(std::stoi(l->name + 1))] = list;
  return out;
}

void release_all(FlagDomain** domains, int n) {
  for (int i = 0; i < n; ++i) domains[i]->release();
}

TEST(FlagBucket, RandomDealsInTurn) {
  RandomModel m;
  single_labels(m, 5);
  FlagBucket bucket(3, 5, 2, FlagBucket::RANDOM);
  FlagDomain** out = nullptr;
  ASSERT_EQ(bucket.bucket(m.domain(), &out, &m.bulk), 3);
  EXPECT_EQ(list_of_labels(bucket, 5), (std::vector<size_t>{0, 1, 2, 0, 1}));
  release_all(out, 3);
}

TEST(FlagBucket, FrequencyClosesListsAfterEighteenAndEndsWithTwiceTheBuckets) {
  // 100 labels with falling frequencies, B = 2: every list could close early on its sum or the
  // threshold of 5, but none closes before it holds 18 labels.
  RandomModel m;
  uint32_t record = 1;
  for (int k = 0; k < 100; ++k)
    for (int times = 0; times <= (100 - k) / 10; ++times)
      m.add(record++, {{"l" + std::to_string(k), "v" + std::to_string(times)}, {"zz", "z"}});
  FlagDomain* d = m.domain();
  FlagBucket bucket(2, d->get_label_count(), 5, FlagBucket::FREQUENCY);
  FlagDomain** out = nullptr;
  ASSERT_EQ(bucket.bucket(d, &out, &m.bulk), 4);
  const auto& lists = bucket.get_lists();
  ASSERT_EQ(lists.size(), 4u);
  for (size_t k = 0; k + 1 < lists.size(); ++k) EXPECT_EQ(lists[k].size(), 18u) << k;
  EXPECT_EQ(lists[3].size(), 101u - 3 * 18);
  // The most frequent label ('zz', in every combination) opens the first list.
  EXPECT_STREQ(lists[0][0]->name, "zz");
  std::vector<FlagDomain*> domains(out, out + 4);
  flag_checks::check_partition(m.flags, domains);
  release_all(out, 4);
}

TEST(FlagBucket, FrequencyWithFewLabelsLeavesEmptyBucketDomains) {
  RandomModel m(3, 10, 300);
  FlagBucket bucket(2, 10, 5, FlagBucket::FREQUENCY);
  FlagDomain** out = nullptr;
  ASSERT_EQ(bucket.bucket(m.domain(), &out, &m.bulk), 4);
  EXPECT_EQ(out[0]->get_label_count(), 10);
  for (int k = 1; k < 4; ++k) {
    EXPECT_EQ(out[k]->get_label_count(), 0);
    EXPECT_EQ(out[k]->get_num_combinations(), 0);
  }
  flag_checks::check_partition(m.flags, {out[0], out[1], out[2], out[3]});
  release_all(out, 4);
}

TEST(FlagBucket, ProbeStrideReachesEveryBucket) {
  for (int b = 1; b <= 16; ++b) {
    const int stride = FlagBucket::probe_stride(b);
    for (int start = 0; start < b; ++start) {
      std::set<int> seen;
      for (int k = 0; k < b; ++k) seen.insert((start + stride * k) % b);
      EXPECT_EQ(static_cast<int>(seen.size()), b) << "B=" << b << " start=" << start;
    }
  }
}

// Labels l0 .. l<B-1> fill the B lists one each; 'z' co-occurs with l1 only, which sits in an
// odd list, while the probes of 'z' start at list 0. A stride of 2 would probe only even lists.
TEST(FlagBucket, CooccurrenceFindsAPartnerInEveryBucket) {
  for (int b : {2, 4, 6}) {
    RandomModel m;
    uint32_t record = 1;
    for (int k = 0; k < b; ++k)
      if (k != 1) m.add(record++, {{"l" + std::to_string(k), "x"}});
    for (int v = 0; v < 5; ++v)
      m.add(record++, {{"l1", std::to_string(v)}, {"z", std::to_string(v)}});
    FlagDomain* d = m.domain();
    FlagBucket bucket(b, d->get_label_count(), 1, FlagBucket::COOCCURRENCE);
    FlagDomain** out = nullptr;
    ASSERT_EQ(bucket.bucket(d, &out, &m.bulk), b);
    const auto& lists = bucket.get_lists();
    for (int k = 0; k < b; ++k) {
      ASSERT_FALSE(lists[static_cast<size_t>(k)].empty()) << "B=" << b << " list " << k;
      EXPECT_EQ(lists[static_cast<size_t>(k)][0]->name, "l" + std::to_string(k));
    }
    ASSERT_EQ(lists[1].size(), 2u) << "B=" << b;
    EXPECT_STREQ(lists[1][1]->name, "z");
    std::vector<FlagDomain*> domains(out, out + b);
    flag_checks::check_partition(m.flags, domains);
    release_all(out, b);
  }
}

TEST(FlagBucket, FoldGivesEveryRecordOneCombinationPerBucket) {
  for (int type : {FlagBucket::RANDOM, FlagBucket::COOCCURRENCE, FlagBucket::FREQUENCY}) {
    // Sparse record ids with RANDOM: the fold's lists are then filled per combination and sorted.
    RandomModel m(static_cast<uint32_t>(type), 25, 1200, 6, 4,
                  type == FlagBucket::RANDOM ? 5003 : 1);
    FlagDomain* d = m.domain();
    FlagBucket bucket(3, d->get_label_count(), 8, type);
    FlagDomain** out = nullptr;
    int n = bucket.bucket(d, &out, &m.bulk);
    std::vector<FlagDomain*> domains(out, out + n);
    ASSERT_NO_FATAL_FAILURE(flag_checks::check_partition(m.flags, domains)) << "type " << type;
    // The bucketed domain keeps its own combinations.
    EXPECT_EQ(d->get_num_records(), 1200);
    release_all(out, n);
  }
}

TEST(FlagBucket, FoldIntoADomainWithCombinationsKeepsThemAndSortsTheirLists) {
  // A target that already holds a combination (record 5000, ids of its own) takes the folded
  // records into the same list, in order: held in its intake, or already in its ordered set;
  // its hit lists then count that list too, when the fold sets them.
  for (int variant = 0; variant < 4; ++variant) {
    const bool ordered = variant & 1;
    const bool hitlists = variant & 2;
    SCOPED_TRACE(std::string(ordered ? "ordered" : "in the intake") +
                 (hitlists ? ", hit lists by the fold" : ""));
    RandomModel m(7, 4, 300, 3, 2);
    FlagDomain* d = m.domain();
    auto* target = new FlagDomain("", &m.bulk.arena);
    FlagLabel* a = d->get_label("l0", 0, &m.stats.arena);
    target->add_label(a);
    FlagValue* v = a->get_value("v0", &m.stats.arena);
    target->add_combination(FlagRef::enter(v, 0, nullptr), 5000, &m.bulk);
    if (ordered) target->order_combinations();
    m.flags[5000].insert("l0=v0");
    d->fold_combinations(&m.bulk, hitlists);
    if (!hitlists) target->compute_longest_hitlists();
    std::vector<FlagDomain*> rest = {target};
    // The records of l0 in the target, the others' flags still in the default domain.
    std::map<uint32_t, flag_checks::Flags> of_l0;
    for (const auto& [record, flags] : m.flags)
      for (const auto& f : flags)
        if (f.rfind("l0=", 0) == 0) of_l0[record].insert(f);
    ASSERT_NO_FATAL_FAILURE(flag_checks::check_partition(of_l0, rest));
    target->release();
  }
}

TEST(FlagBucket, FoldedCombinationsAreFoundByTheirNames) {
  // The fold hashes the parts it hands on from pieces kept per value; a later lookup hashes
  // whole chains by their names, and must find every folded combination. Names within their
  // first eight bytes, past them and past sixteen.
  for (const std::string prefix : {"l", "label_of_", "a_much_longer_label_"}) {
    SCOPED_TRACE(prefix);
    RandomModel m;
    std::mt19937 rng(31);
    for (uint32_t r = 1; r <= 400; ++r) {
      std::set<int> picked;
      const size_t want = 1 + rng() % 5;
      while (picked.size() < want) picked.insert(static_cast<int>(rng() % 12));
      Record record;
      for (int l : picked)
        record.push_back(
            {prefix + std::to_string(l), prefix + "value" + std::to_string(rng() % 3)});
      m.add(r, record);
    }
    FlagDomain* d = m.domain();
    FlagBucket bucket(2, d->get_label_count(), 4, FlagBucket::FREQUENCY);
    FlagDomain** out = nullptr;
    const int n = bucket.bucket(d, &out, &m.bulk);
    for (int b = 0; b < n; ++b) {
      const int before = out[b]->get_num_combinations();
      std::vector<FlagRef*> chains;
      FlagDomainEdit::for_each_unordered(out[b], [&chains](FlagRef* c) { chains.push_back(c); });
      uint32_t record = 1000;
      for (FlagRef* c : chains) {
        FlagRef* tail = nullptr;
        FlagRef* copy = FlagRef::copy_where(
            c, nullptr, -1, [](const FlagRef*) { return true; }, &tail);
        out[b]->add_combination(copy, record++, &m.bulk);
      }
      EXPECT_EQ(out[b]->get_num_combinations(), before) << "bucket " << b;
    }
    release_all(out, n);
  }
}

TEST(FlagBucket, UnknownTypeDealsInTurnAfterAMessage) {
  CaptureDefault rep;
  RandomModel m;
  single_labels(m, 4);
  FlagBucket bucket(2, 4, 2, 3);
  FlagDomain** out = nullptr;
  ASSERT_EQ(bucket.bucket(m.domain(), &out, &m.bulk), 2);
  EXPECT_EQ(rep.all(), "Unknown bucket type in FlagDomain::fill_buckets\n");
  EXPECT_EQ(list_of_labels(bucket, 4), (std::vector<size_t>{0, 1, 0, 1}));
  release_all(out, 2);
}

}  // namespace

namespace {

// Puts `merged` and its index in the place of the domains i and j it was made of (released).
void replace_merged_pair(std::vector<FlagDomain*>* live, std::vector<DomainRecords>* index,
                         size_t i, size_t j, FlagDomain* merged, DomainRecords merged_index) {
  (*live)[i]->release();
  (*live)[j]->release();
  for (size_t k : {std::max(i, j), std::min(i, j)}) {
    live->erase(live->begin() + static_cast<long>(k));
    index->erase(index->begin() + static_cast<long>(k));
  }
  live->push_back(merged);
  index->push_back(std::move(merged_index));
}

// The counts of a merge without building it equal those of the merge itself.
TEST(FlagDomainSplit, MeasuredMergeEqualsTheBuiltOne) {
  std::mt19937 rng(1109);
  MergeScratch scratch;
  for (int round = 0; round < 4; ++round) {
    RandomModel m(static_cast<uint32_t>(round + 40), 8 + round * 4, 1500);
    FlagDomain* d = m.domain();
    d->assign_ids(nullptr, nullptr, nullptr);
    AceAttach arena;
    const int n = d->get_label_count();
    FlagDomain** subs = d->create_sub_domains(&arena, &m.bulk, nullptr);
    std::vector<FlagDomain*> live(subs, subs + n);
    std::vector<DomainRecords> index;
    for (FlagDomain* x : live) index.push_back(DomainRecords::of(x));
    while (live.size() > 1) {
      size_t i = rng() % live.size();
      size_t j = rng() % (live.size() - 1);
      if (j >= i) ++j;
      MergeMeasure measured = FlagDomainEdit::measure_merge(index[i], index[j], &scratch);
      DomainRecords merged_index;
      FlagDomain* merged =
          FlagDomainEdit::merge(live[i], index[i], live[j], index[j], &m.bulk, &merged_index);
      ASSERT_EQ(measured.combinations, merged->get_num_combinations());
      ASSERT_EQ(measured.longest_global, merged->get_longest_global_hitlist());
      ASSERT_EQ(measured.longest_local, merged->get_longest_local_hitlist());
      // The index the merge hands out is the one the domain would give.
      DomainRecords fresh = DomainRecords::of(merged);
      ASSERT_EQ(merged_index.entries.size(), fresh.entries.size());
      for (size_t k = 0; k < fresh.entries.size(); ++k)
        ASSERT_EQ(merged_index.combinations[DomainRecords::combination(merged_index.entries[k])],
                  fresh.combinations[DomainRecords::combination(fresh.entries[k])]);
      replace_merged_pair(&live, &index, i, j, merged, std::move(merged_index));
    }
    flag_checks::check_partition(m.flags, live);
    for (FlagDomain* x : live) x->release();
  }
}

}  // namespace

namespace {

// A small side against a large one (the gallop through the large side), both ways round.
TEST(FlagDomainSplit, MeasuredMergeOfASmallAndALargeSide) {
  RandomModel m;
  std::mt19937 rng(5);
  for (uint32_t r = 1; r <= 3000; ++r) {
    std::vector<std::pair<std::string, std::string>> rec = {{"big", std::to_string(rng() % 7)}};
    if (rng() % 97 == 0 || r == 3000) rec.push_back({"tiny", std::to_string(rng() % 3)});
    m.add(r, rec);
  }
  m.add(3001, {{"tiny", "9"}});
  FlagDomain* d = m.domain();
  d->assign_ids(nullptr, nullptr, nullptr);
  AceAttach arena;
  FlagDomain** subs = d->create_sub_domains(&arena, &m.bulk, nullptr);
  DomainRecords big = DomainRecords::of(subs[0]);
  DomainRecords tiny = DomainRecords::of(subs[1]);
  ASSERT_GT(big.entries.size(), 16 * tiny.entries.size());
  MergeScratch scratch;
  for (int order = 0; order < 2; ++order) {
    MergeMeasure measured = order ? FlagDomainEdit::measure_merge(tiny, big, &scratch)
                                  : FlagDomainEdit::measure_merge(big, tiny, &scratch);
    FlagDomain* merged = subs[0]->merge(subs[1], &m.bulk);
    EXPECT_EQ(measured.combinations, merged->get_num_combinations()) << order;
    EXPECT_EQ(measured.longest_global, merged->get_longest_global_hitlist()) << order;
    EXPECT_EQ(measured.longest_local, merged->get_longest_local_hitlist()) << order;
    merged->release();
  }
  subs[0]->release();
  subs[1]->release();
}

}  // namespace

namespace {

// Thousands of combinations on both sides (the count by open addressing instead of a dense
// array), with combinations on one side alone, shared records and values held by many.
TEST(FlagDomainSplit, MeasuredMergeOfManyCombinationsEachSide) {
  RandomModel m;
  std::mt19937 rng(17);
  for (uint32_t r = 1; r <= 9000; ++r) {
    std::vector<std::pair<std::string, std::string>> rec;
    if (r % 5 != 0) rec.push_back({"a", std::to_string(rng() % 2500)});
    if (r % 3 != 0) rec.push_back({"b", std::to_string(rng() % 2300)});
    if (r % 7 == 0) rec.push_back({"b", "x"});
    if (!rec.empty()) m.add(r, rec);
  }
  FlagDomain* d = m.domain();
  d->assign_ids(nullptr, nullptr, nullptr);
  AceAttach arena;
  FlagDomain** subs = d->create_sub_domains(&arena, &m.bulk, nullptr);
  DomainRecords a = DomainRecords::of(subs[0]);
  DomainRecords b = DomainRecords::of(subs[1]);
  ASSERT_GT(static_cast<double>(a.combinations.size()) * static_cast<double>(b.combinations.size()),
            4.2e6);
  MergeScratch scratch;
  FlagDomain* merged = subs[0]->merge(subs[1], &m.bulk);
  for (int order = 0; order < 2; ++order) {
    // Twice each way: what one count leaves in the scratch must not change the next.
    for (int again = 0; again < 2; ++again) {
      MergeMeasure measured = order ? FlagDomainEdit::measure_merge(b, a, &scratch)
                                    : FlagDomainEdit::measure_merge(a, b, &scratch);
      EXPECT_EQ(measured.combinations, merged->get_num_combinations()) << order;
      EXPECT_EQ(measured.longest_global, merged->get_longest_global_hitlist()) << order;
      EXPECT_EQ(measured.longest_local, merged->get_longest_local_hitlist()) << order;
    }
  }
  flag_checks::check_partition(m.flags, {merged});
  merged->release();
  subs[0]->release();
  subs[1]->release();
}

}  // namespace

namespace {

// The other side touches only a corner of a merged domain: its longest hit list and the value
// in the most combinations lie where no shared record goes.
TEST(FlagDomainSplit, MeasuredMergeKeepsWhatTheOtherSideDoesNotTouch) {
  RandomModel m;
  for (uint32_t r = 1; r <= 400; ++r)
    m.add(r, {{"p", "1"}, {"q", std::to_string(r <= 100 ? 0 : r % 100)}});
  for (uint32_t r = 401; r <= 410; ++r) {
    std::vector<std::pair<std::string, std::string>> rec = {{"p", "2"},
                                                            {"q", std::to_string(r % 4)}};
    if (r <= 403) rec.push_back({"y", "1"});
    m.add(r, rec);
  }
  FlagDomain* d = m.domain();
  d->assign_ids(nullptr, nullptr, nullptr);
  AceAttach arena;
  FlagDomain** subs = d->create_sub_domains(&arena, &m.bulk, nullptr);  // p, q, y
  FlagDomain* pq = subs[0]->merge(subs[1], &m.bulk);
  ASSERT_EQ(pq->get_longest_local_hitlist(), 100);
  ASSERT_EQ(pq->get_longest_global_hitlist(), 103);
  DomainRecords x = DomainRecords::of(pq);
  DomainRecords y = DomainRecords::of(subs[2]);
  FlagDomain* all = pq->merge(subs[2], &m.bulk);
  MergeScratch scratch;
  for (int order = 0; order < 2; ++order) {
    MergeMeasure measured = order ? FlagDomainEdit::measure_merge(y, x, &scratch)
                                  : FlagDomainEdit::measure_merge(x, y, &scratch);
    EXPECT_EQ(measured.combinations, all->get_num_combinations()) << order;
    EXPECT_EQ(measured.longest_global, 103) << order;
    EXPECT_EQ(measured.longest_local, 100) << order;
  }
  flag_checks::check_partition(m.flags, {all});
  for (FlagDomain* dom : {all, pq, subs[0], subs[1], subs[2]}) dom->release();
}

}  // namespace

namespace {

// The record index of a domain by plain means: every (record, combination) of its lists in set
// order, sorted; a bitmap with the set bits before each word where there is one entry per record
// and no more words than entries.
struct PlainIndex {
  std::vector<std::pair<uint32_t, FlagRef*>> entries;
  std::vector<uint64_t> bits;
  std::vector<uint32_t> rank;
};

PlainIndex plain_index(FlagDomain* d) {
  PlainIndex out;
  std::vector<std::pair<uint32_t, size_t>> sorted;
  const std::vector<FlagRef*> combinations = flag_checks::combinations_of(d);
  for (size_t k = 0; k < combinations.size(); ++k) {
    const uint32_t* ids = nullptr;
    const int n = combinations[k]->get_hitlist(&ids);
    for (int i = 0; i < n; ++i) sorted.push_back({ids[i], k});
  }
  std::sort(sorted.begin(), sorted.end());
  for (const auto& [record, k] : sorted) out.entries.push_back({record, combinations[k]});
  bool unique = true;
  for (size_t k = 1; k < sorted.size(); ++k)
    unique = unique && sorted[k].first != sorted[k - 1].first;
  const size_t words = sorted.empty() ? 0 : sorted.back().first / 64 + 1;
  if (!sorted.empty() && unique && words <= sorted.size()) {
    out.bits.assign(words, 0);
    for (const auto& e : sorted) out.bits[e.first / 64] |= uint64_t{1} << (e.first % 64);
    uint32_t before = 0;
    for (uint64_t w : out.bits) {
      out.rank.push_back(before);
      before += static_cast<uint32_t>(std::bitset<64>(w).count());
    }
  }
  return out;
}

void expect_index(const DomainRecords& got, const PlainIndex& want, const std::string& what) {
  ASSERT_EQ(got.entries.size(), want.entries.size()) << what;
  for (size_t k = 0; k < got.entries.size(); ++k) {
    ASSERT_EQ(DomainRecords::record(got.entries[k]), want.entries[k].first)
        << what << " entry " << k;
    ASSERT_EQ(got.combinations[DomainRecords::combination(got.entries[k])], want.entries[k].second)
        << what << " entry " << k;
  }
  EXPECT_EQ(got.bits, want.bits) << what;
  EXPECT_EQ(got.rank, want.rank) << what;
  for (size_t k = 0; k < got.combinations.size(); ++k)
    EXPECT_EQ(got.hits[k], got.combinations[k]->get_num_hits()) << what << " combination " << k;
}

// Labels from common to rare (label l on a record with chance 0.5 * 0.8^l) over record ids with
// gaps: domains with and without bitmaps meet in every way a merge count sweeps them (two
// bitmaps, one, a gallop, both in step), and merged domains gain or lose the bitmap. Every
// index, handed out by a merge or made from a domain, equals the plain one, and every measured
// merge equals the built one.
TEST(FlagDomainSplit, RecordIndexesAndMergeCountsOfMixedDensities) {
  std::mt19937 rng(1110);
  MergeScratch scratch;
  for (int round = 0; round < 3; ++round) {
    RandomModel m;
    const int labels = 16;
    for (uint32_t r = 1; r <= 3000; ++r) {
      std::vector<std::pair<std::string, std::string>> rec;
      double chance = 0.5;
      for (int l = 0; l < labels; ++l, chance *= 0.8)
        if (std::uniform_real_distribution<double>(0.0, 1.0)(rng) < chance)
          rec.push_back({"l" + std::to_string(l), std::to_string(rng() % (1 + l % 4))});
      // Record ids with a gap now and then.
      if (!rec.empty()) m.add(r + (r / 500) * 700, rec);
    }
    // In the last round a far record id: no domain has a bitmap.
    if (round == 2) m.add(250000, {{"l0", "0"}});
    FlagDomain* d = m.domain();
    d->assign_ids(nullptr, nullptr, nullptr);
    AceAttach arena;
    ASSERT_EQ(d->get_label_count(), labels);
    FlagDomain** subs = d->create_sub_domains(&arena, &m.bulk, nullptr);
    std::vector<FlagDomain*> live(subs, subs + labels);
    std::vector<DomainRecords> index;
    int with_bits = 0;
    for (FlagDomain* x : live) {
      index.push_back(DomainRecords::of(x));
      ASSERT_NO_FATAL_FAILURE(expect_index(index.back(), plain_index(x), x->get_name()));
      with_bits += index.back().bits.empty() ? 0 : 1;
    }
    if (round < 2) {
      ASSERT_GT(with_bits, 2);
      ASSERT_LT(with_bits, labels - 2);
    }
    // The commonest label with the rarest first: one side far larger than the other.
    auto by_size = [](const DomainRecords& x, const DomainRecords& y) {
      return x.entries.size() < y.entries.size();
    };
    for (bool first = true; live.size() > 1; first = false) {
      size_t i = rng() % live.size();
      size_t j = rng() % (live.size() - 1);
      if (j >= i) ++j;
      if (first) {
        i = static_cast<size_t>(std::max_element(index.begin(), index.end(), by_size) -
                                index.begin());
        j = static_cast<size_t>(std::min_element(index.begin(), index.end(), by_size) -
                                index.begin());
      }
      const std::string what = std::string(live[i]->get_name()) + " + " + live[j]->get_name();
      const MergeMeasure measured = FlagDomainEdit::measure_merge(index[i], index[j], &scratch);
      DomainRecords merged_index;
      FlagDomain* merged =
          FlagDomainEdit::merge(live[i], index[i], live[j], index[j], &m.bulk, &merged_index);
      ASSERT_EQ(measured.combinations, merged->get_num_combinations()) << what;
      ASSERT_EQ(measured.longest_global, merged->get_longest_global_hitlist()) << what;
      ASSERT_EQ(measured.longest_local, merged->get_longest_local_hitlist()) << what;
      const PlainIndex want = plain_index(merged);
      ASSERT_NO_FATAL_FAILURE(expect_index(merged_index, want, what));
      ASSERT_NO_FATAL_FAILURE(expect_index(DomainRecords::of(merged), want, what + " made"));
      replace_merged_pair(&live, &index, i, j, merged, std::move(merged_index));
    }
    flag_checks::check_partition(m.flags, live);
    for (FlagDomain* x : live) x->release();
  }
}

}  // namespace
