// The record layer's instant structures: appends to a field's instant string index, the sort
// keys of 100k instant strings after a snapshot activation, and deletion lookups over 1M
// deletions beside a std::unordered_set of the same ids.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "kernel/ace/ace_snapshot.h"
#include "kernel/dast/instant/dast_instant_base.h"
#include "kernel/dast/instant/dast_instant_strings.h"
#include "scratch_mem.h"

namespace {

// Seeded words, positions and ids fill an instant structure on a scratch map, and appends, sort
// keys or lookups are then timed. Each structure goes through create, commit and lock_writer
// before its first append. The append and sort-key benchmarks hold the writer lock while they
// measure, while the deletion table gives it back once filled and is probed without it. The
// unordered set gets the same ids and the same probes as the deletion table, so the two lookup
// rows differ only in the container.
std::vector<std::string> make_words(uint32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> out(n);
  for (auto& w : out) {
    size_t len = 4 + rng() % 9;
    for (size_t k = 0; k < len; ++k) w += static_cast<char>('a' + rng() % 26);
  }
  return out;
}

// state.range(1) 0: random order and main positions (the sorted view descends from its root
// each time); 1: ascending (its run appends at the last node).
void BM_InstantIndexAppend(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  std::vector<std::string> words = make_words(n, 11);
  std::mt19937 rng(12);
  std::vector<uint32_t> mains(n);
  for (auto& m : mains) m = rng() % 100000;
  if (state.range(1)) {
    // Words and positions are sorted separately, so the pairing changes, but entry i then ascends
    // in both at once.
    std::sort(words.begin(), words.end());
    std::sort(mains.begin(), mains.end());
  }
  for (auto _ : state) {
    state.PauseTiming();
    {
      // A new map and index for each pass keep the index from growing across passes. The inner
      // block closes before timing resumes, so both destructors run unmeasured, the index first
      // and then the map it was built on.
      ScratchMem scratch(1u << 22);
      DastInstantIndex index(scratch.mem, 1000, DastFileMapIndex::kSortStep, nullptr);
      if (index.create() < 0 || scratch.mem->commit() < 0 || scratch.mem->lock_writer() < 0)
        return state.SkipWithError("create failed");
      state.ResumeTiming();
      bool ok = true;
      // Failures are gathered in ok and checked after the loop, so the timed part has no early
      // exit.
      for (uint32_t i = 0; i < n; ++i)
        ok &= index.append_string(words[i].c_str(), mains[i]) != DastInstantIndex::kNone;
      state.PauseTiming();
      if (!ok) {
        scratch.mem->unlock_writer();
        return state.SkipWithError("append failed");
      }
      benchmark::DoNotOptimize(index.get_size());
      scratch.mem->unlock_writer();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_InstantIndexAppend)
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Args({1000000, 0})
    ->Unit(benchmark::kMillisecond);

// The first sort key after an activation computes all of them.
void BM_InstantSortKeysAfterActivation(benchmark::State& state) {
  constexpr uint32_t kStrings = 100000;
  const std::vector<std::string> words = make_words(kStrings, 21);
  ScratchMem scratch(1u << 22);
  DastInstantIndex index(scratch.mem, 0, DastFileMapIndex::kSortStep, nullptr);
  if (index.create() < 0 || scratch.mem->commit() < 0 || scratch.mem->lock_writer() < 0)
    return state.SkipWithError("create failed");
  std::mt19937 rng(22);
  for (const auto& w : words)
    if (index.append_string(w.c_str(), rng() % 5000) == DastInstantIndex::kNone) {
      scratch.mem->unlock_writer();
      return state.SkipWithError("append failed");
    }
  // The length is taken after the last append, so the buffer fits what create_snapshot writes
  // next.
  Snapshot snap(index.snapshot_len());
  SnapshotIter write(&snap);
  index.create_snapshot(&write);
  uint64_t sum = 0;
  for (auto _ : state) {
    // Every pass reads the snapshot from its start through a new iterator. Activating again is
    // what makes the one key request below recompute all keys; without it only the first pass
    // would do that work. This is why a pass counts as kStrings items.
    SnapshotIter read(&snap);
    index.activate_snapshot(&read);
    sum += index.get_lexicographic_sort_key(kStrings / 2);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kStrings);
  scratch.mem->unlock_writer();
}
BENCHMARK(BM_InstantSortKeysAfterActivation)->Unit(benchmark::kMillisecond);

constexpr uint32_t kDeletions = 1000000;

std::vector<uint32_t> deleted_ids() {
  std::mt19937 rng(31);
  std::vector<uint32_t> ids(kDeletions);
  // Gives 1, 4, 7 and so on up to 2,999,998, which fits in 32 bits and stays below the kDeletions
  // * 3 limit used by probes().
  for (uint32_t i = 0; i < kDeletions; ++i) ids[i] = i * 3 + 1;  // distinct
  std::shuffle(ids.begin(), ids.end(), rng);
  return ids;
}

struct Deletions {
  Deletions() : ext(scratch.mem, 1) {
    // Distinct ids in fresh room: a table refusing them has nothing to probe.
    if (ext.create() < 0 || scratch.mem->commit() < 0 || scratch.mem->lock_writer() < 0)
      std::abort();
    for (uint32_t id : deleted_ids())
      if (ext.append_deletion(id) == DastInstantBaseExt::kNone) std::abort();
    scratch.mem->unlock_writer();
  }
  // Must stay declared before ext: members are built in declaration order, and ext is constructed
  // from scratch.mem.
  ScratchMem scratch{1u << 22};
  DastInstantBaseExt ext;
};

std::vector<uint32_t> probes() {
  std::mt19937 rng(32);
  std::vector<uint32_t> out(1 << 16);
  // A probe is deleted exactly when it leaves remainder 1 on division by 3: 4 is a hit, 5 and 6
  // are misses.
  for (auto& p : out) p = rng() % (kDeletions * 3);  // a third of them deleted
  return out;
}

void BM_HasDeletion(benchmark::State& state) {
  // Built once and kept for the whole run, because the library may call this function several
  // times while it settles on an iteration count.
  static Deletions* d = new Deletions();
  const std::vector<uint32_t> p = probes();
  size_t i = 0, found = 0;
  for (auto _ : state) {
    found += d->ext.has_deletion(p[i]);
    // The mask wraps 65,535 + 1 back to 0. It works only while the number of probes is a power of
    // two.
    i = (i + 1) & (p.size() - 1);
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HasDeletion);

void BM_HasDeletionUnorderedSet(benchmark::State& state) {
  std::vector<uint32_t> ids = deleted_ids();
  const std::unordered_set<uint32_t> set(ids.begin(), ids.end());
  const std::vector<uint32_t> p = probes();
  size_t i = 0, found = 0;
  for (auto _ : state) {
    found += set.count(p[i]);
    i = (i + 1) & (p.size() - 1);
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HasDeletionUnorderedSet);

}  // namespace
