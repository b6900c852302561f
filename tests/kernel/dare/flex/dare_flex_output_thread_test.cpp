// Re-evaluation threads sharing one output field: each looks up its share of the records with
// its own clone of the output cache; merged, the clones hold what one thread finds alone.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kernel/dare/flex/dare_flex_output.h"
#include "kernel/dare/flex/dare_interval_heap.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dast/records/dast_flex_cache.h"
#include "testing/built_base.h"
#include "testing/dime_edit_fixture.h"
#include "testing/scan_graph_fixture.h"
#include "testing/succeeded.h"

namespace {

// Built on the first call and kept until the program ends, so the references and pointers taken
// from it stay valid throughout the test.
const built_base::Built& base() {
  static const built_base::Built b = [] {
    const char* names[] = {"maier", "meier", "mayer", "bob", "anna", "kiel", "ulm", "berlin"};
    // The fixed seed gives the same 300 lines on each run, so a failure can be repeated.
    std::mt19937 rng(12);
    std::string tsv;
    for (int r = 0; r < 300; ++r) {
      std::string value = names[rng() % 8];
      // Adds none, one or two further names, so a line holds one to three, such as "bob|anna". The
      // 8 is the length of names and has to change with it.
      for (int k = static_cast<int>(rng() % 3); k > 0; --k)
        value += std::string("|") + names[rng() % 8];
      tsv += value + "\n";
    }
    std::vector<built_base::FieldSpec> specs(1);
    specs[0].name = "NAME";
    specs[0].method = "Edit";
    specs[0].map = dime_test::letters();
    return built_base::build(tsv, specs);
  }();
  return b;
}

// A copy of what one lookup left in its interval, so that results can be compared after the
// interval is gone.
struct Found {
  int result;
  std::vector<int32_t> words;
  int query_length, match_length, entry_length;
  bool operator==(const Found& o) const {
    return std::tie(result, words, query_length, match_length, entry_length) ==
           std::tie(o.result, o.words, o.query_length, o.match_length, o.entry_length);
  }
};

Found look_up(const DareFlexOutputField& out, uint32_t record, int all_hits,
              DareFlexOutputCache* cache) {
  // The interval has a variable size, so it lives in raw storage. 64-bit elements give it 8-byte
  // alignment, and the byte size is rounded up to whole elements: 41 bytes would take 6 of them.
  std::vector<uint64_t> block((DareFlexInterval::size_for(8) + 7) / 8);
  auto* in = reinterpret_cast<DareFlexInterval*>(block.data());
  in->clear(8);
  // The end is exclusive, so this interval covers exactly one record.
  in->first_record = record;
  in->end_record = record + 1;
  Found f;
  // The output field is const and shared between the threads; the interval and the cache are the
  // arguments that belong to the caller, which is why each thread brings its own.
  f.result = out.cache_lookup(in, all_hits, cache);
  f.words.assign(in->parts(), in->parts() + 8);
  f.query_length = in->query_length;
  f.match_length = in->match_length;
  f.entry_length = in->entry_length;
  return f;
}

// Per input: every hit (id, start, length, quality) and the re-evaluation graph's candidates.
using Hits = std::set<std::tuple<uint32_t, int, int, int>>;
// Sets make the comparison independent of the order in which entries were added, which differs
// between one sweep and four merged ones.
std::vector<std::pair<Hits, std::set<tera_test::Seen>>> contents(DareFlexOutputCache* cache,
                                                                 uint32_t ids) {
  std::vector<std::pair<Hits, std::set<tera_test::Seen>>> out;
  for (int j = 0; j < cache->count(); ++j) {
    DastDynFlexCache* dyn = cache->get_dyn_cache(j);
    Hits hits;
    for (uint32_t id = 0; id < ids; ++id)
      for (const CacheEntry* h = dyn->lookup(id); h; h = h->next)
        hits.insert({id, h->start, h->length, h->quality});
    const std::vector<tera_test::Seen> seen = tera_test::seen(dyn->get_graph());
    out.push_back({hits, std::set<tera_test::Seen>(seen.begin(), seen.end())});
  }
  return out;
}

TEST(DareFlexOutputThreads, MergedClonesHoldWhatOneThreadFinds) {
  ASSERT_EQ(base().rc, 0);
  DastBaseField* name = base().loaded->get_base_field(0);
  const uint32_t ids = name->get_all_base_ids();
  const uint32_t records = base().loaded->get_num_records();
  DareSessionFieldConfig conf("F", 0, 0, -1, 1);
  // Two inputs on NAME: cached hits for some ids, and queries answered on demand.
  DareField first(0, name, &conf, 0), second(0, name, &conf, 0);
  ASSERT_EQ(first.create_flex_cache(), 0);
  ASSERT_EQ(second.create_flex_cache(), 0);
  EXPECT_SETUP(first.flex_cache_insert(static_cast<uint32_t>(name->get_base_id("kiel", nullptr)),
                                       200, 0, 1));
  EXPECT_SETUP(second.flex_cache_insert(static_cast<uint32_t>(name->get_base_id("ulm", nullptr)),
                                        150, 1, 2));
  // "maier" is one letter away from both "meier" and "mayer", so the approximate query has close
  // neighbours in the base.
  ASSERT_EQ(first.cache_query(1, 1, "maier", 0, DastOptions::APPROX, nullptr), 0);
  ASSERT_EQ(second.cache_query(0, 1, "anna", 0, DastOptions::APPROX, nullptr), 0);
  DareFlexOutputField out;
  out.init_input_arrays(2);
  out.configure_field(0, 90);
  EXPECT_SETUP(out.set_input(0, &first));
  EXPECT_SETUP(out.set_input(3, &second));

  for (int all_hits : {0, 1}) {
    SCOPED_TRACE(all_hits);
    std::unique_ptr<DareFlexOutputCache> alone(out.create_dyn_cache(1, 6));
    ASSERT_NE(alone, nullptr);
    std::vector<Found> want;
    // Records count from 1, so the result of record r is stored at index r - 1, here and in the
    // threads.
    for (uint32_t r = 1; r <= records; ++r) want.push_back(look_up(out, r, all_hits, alone.get()));

    std::unique_ptr<DareFlexOutputCache> merged(out.create_dyn_cache(1, 6));
    std::vector<std::unique_ptr<DareFlexOutputCache>> clones;
    // The clones are taken while merged is still unused, so whatever it holds at the end was found
    // by the threads.
    for (int t = 0; t < 4; ++t) clones.emplace_back(merged->clone());
    // Sized in advance: the threads write to different elements and the vector never reallocates,
    // so no lock is needed.
    std::vector<Found> got(want.size());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        // Thread t takes every fourth record from 1 + t on, so t = 1 handles 2, 6, 10 and so on,
        // and the four together cover each record once.
        for (uint32_t r = 1 + t; r <= records; r += 4)
          got[r - 1] = look_up(out, r, all_hits, clones[t].get());
      });
    // All threads must have finished before the merge, which works on the clones they were
    // filling.
    for (auto& th : threads) th.join();
    for (auto& c : clones) merged->merge(c.get());
    // Each clone met only a quarter of the records, yet the answers must equal those of the cache
    // that saw them all.
    ASSERT_EQ(got, want);
    const auto mine = contents(merged.get(), ids), theirs = contents(alone.get(), ids);
    ASSERT_EQ(mine, theirs);
    // Guards against a comparison that passes merely because both sides are empty.
    EXPECT_FALSE(theirs[0].first.empty());  // on-demand answers were cached
    EXPECT_FALSE(theirs[0].second.empty());
    for (uint32_t id = 0; id < ids; ++id)
      for (int j = 0; j < 2; ++j)
        ASSERT_EQ(merged->get_quality(id, j), alone->get_quality(id, j)) << id << " " << j;
    // After merging, the clones list nothing for the first input, so the results have to be read
    // from merged.
    for (auto& c : clones) EXPECT_EQ(c->get_dyn_cache(0)->get_num_listed(), 0);
  }
}

}  // namespace
