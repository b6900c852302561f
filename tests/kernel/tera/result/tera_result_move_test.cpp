// The moves of candidates between results: every candidate of the source through the step into
// the target, in the source's group order and the chosen order within groups, with the source's
// arena moving along; checked against a plain model of the listings.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/tera/result/tera_result.h"

namespace {

using Ids = std::vector<uint32_t>;

// A candidate as the model sees it: shown string, ids, flags and the tag kept in `extra`.
using Item = std::tuple<std::string, Ids, int, int>;
// Qualities to each group's candidates in list order.
using Listing = std::map<int, std::vector<Item>>;

Item item_of(const TeraCand& c) {
  const uint32_t* p = nullptr;
  const int n = c.get(&p);
  return {c.shown_string(), p ? Ids(p, p + n) : Ids{}, c.flags, c.extra};
}

Listing listing(const TeraResult& r) {
  Listing out;
  for (const TeraCandGroup& g : r.group_list()) {
    auto& items = out[g.qual];
    EXPECT_TRUE(items.empty()) << "two groups of quality " << int{g.qual};
    for (const TeraCand& c : g) items.push_back(item_of(c));
  }
  return out;
}

// The source's groups as a move walks them, each with its list.
std::vector<std::pair<int, std::vector<Item>>> walk(const TeraResult& r) {
  std::vector<std::pair<int, std::vector<Item>>> out;
  for (const TeraCandGroup& g : r.group_list()) {
    out.emplace_back(g.qual, std::vector<Item>{});
    for (const TeraCand& c : g) out.back().second.push_back(item_of(c));
  }
  return out;
}

// What the step does with the candidate of a tag: keep, drop, take over, raise the quality to
// a fixed one (joining groups) or lower it by 7 and mark it.
enum class Fate { kKeep, kDrop, kTake, kJoin, kLower };
Fate fate_of(int tag, int seed) {
  switch ((tag * 2654435761u + static_cast<uint32_t>(seed)) % 5) {
    case 0:
      return Fate::kDrop;
    case 1:
      return Fate::kTake;
    case 2:
      return Fate::kJoin;
    case 3:
      return Fate::kLower;
    default:
      return Fate::kKeep;
  }
}
constexpr int kJoined = 240;

// A result with generous limits, so that no candidate is refused.
std::unique_ptr<TeraResult> open_result() {
  auto r = std::make_unique<TeraResult>("q", 0, 1000000, -1, nullptr);
  r->flags |= TERA_RESULT_COMPRESS_MODE;
  return r;
}

// Random candidates: strings from a small pool attached once in `r`'s arena and shared by the
// candidates that use them, id lists in the arena, inline ids, unresolved entries; each tagged.
void fill(TeraResult* r, std::mt19937* rng, int count, int* next_tag) {
  static const char* const kPool[] = {"alpha", "beta", "", "gamma", "delta", "epsilon"};
  std::vector<const char*> pool;
  for (const char* s : kPool) pool.push_back(r->arena.arena.attach(s));
  pool.push_back(nullptr);
  std::uniform_int_distribution<int> quality(0, 6), kind(0, 2), word(0, 6), id(0, 500);
  for (int i = 0; i < count; ++i) {
    const char* text = pool[static_cast<size_t>(word(*rng))];
    TeraCand* c;
    switch (kind(*rng)) {
      case 0: {
        const int n = 1 + id(*rng) % 4;
        uint32_t* ids = r->arena.arena.alloc_array<uint32_t>(n);
        for (int k = 0; k < n; ++k) ids[k] = static_cast<uint32_t>(id(*rng));
        std::sort(ids, ids + n);
        c = new TeraCand(n, ids, text);
        break;
      }
      case 1:
        c = new TeraCand(static_cast<uint32_t>(id(*rng)), text);
        break;
      default:
        c = TeraCand::create_entry_cand(id(*rng));
        c->string = text;
    }
    c->extra = static_cast<uint16_t>((*next_tag)++);
    // Few qualities, so that groups hold several candidates.
    ASSERT_EQ(r->add(100 + 20 * quality(*rng), c), 1);
  }
}

struct Expected {
  Listing into, taken;
};

// The model of a move: each group's list walked in `order`, every candidate put at the head of
// its new group.
Expected model(const Listing& into, const std::vector<std::pair<int, std::vector<Item>>>& from,
               TeraMoveOrder order, int seed) {
  Expected e{into, {}};
  for (const auto& [q, items] : from) {
    std::vector<Item> visit = items;
    if (order == TeraMoveOrder::kAdded) std::reverse(visit.begin(), visit.end());
    for (Item it : visit) {
      int to = q;
      switch (fate_of(std::get<3>(it), seed)) {
        case Fate::kDrop:
          continue;
        case Fate::kTake: {
          auto& side = e.taken[q];
          side.insert(side.begin(), it);
          continue;
        }
        case Fate::kJoin:
          to = kJoined;
          break;
        case Fate::kLower:
          to = q - 7;
          std::get<2>(it) |= TERA_CAND_PRODUCER_8;
          break;
        case Fate::kKeep:
          break;
      }
      auto& group = e.into[to];
      group.insert(group.begin(), it);
    }
  }
  return e;
}

// The step of the model above; the taken candidates go into `side`.
struct Step {
  int seed;
  TeraResult* side;
  int seen = 0;
  int operator()(int q, TeraCand* c) {
    ++seen;
    EXPECT_EQ(c->next, nullptr);
    switch (fate_of(c->extra, seed)) {
      case Fate::kDrop:
        return kTeraMoveDrop;
      case Fate::kTake:
        side->add(q, c);
        return kTeraMoveTaken;
      case Fate::kJoin:
        return kJoined;
      case Fate::kLower:
        c->flags |= TERA_CAND_PRODUCER_8;
        return q - 7;
      case Fate::kKeep:
        break;
    }
    return q;
  }
};

int count_items(const Listing& l) {
  int n = 0;
  for (const auto& [q, items] : l) n += static_cast<int>(items.size());
  return n;
}

TEST(TeraResultMove, MatchesModelOnRandomResults) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    const int seed = round;
    const auto order = round % 2 ? TeraMoveOrder::kAdded : TeraMoveOrder::kListed;
    int tag = 0;
    auto into = open_result();
    auto from = open_result();
    auto side = open_result();
    // Empty targets and empty sources come up every few rounds.
    fill(into.get(), &rng, round % 5 == 0 ? 0 : static_cast<int>(rng() % 20), &tag);
    fill(from.get(), &rng, round % 7 == 0 ? 0 : static_cast<int>(rng() % 40), &tag);
    // Either direction of the source and of the target.
    if (round % 3 == 0) from->high_first();
    if (round % 4 == 1) into->high_first();
    const Expected want = model(listing(*into), walk(*from), order, seed);

    Step step{seed, side.get()};
    const int visited = count_items(listing(*from));
    ASSERT_EQ(into->move_cands_from(from.get(), order, step), 0);
    EXPECT_EQ(step.seen, visited);
    EXPECT_EQ(from->groups, nullptr);
    EXPECT_EQ(from->get_num_cands(), 0);
    // The moved strings and id arrays lay in the source's arena: read after it is gone.
    from.reset();
    EXPECT_EQ(listing(*into), want.into) << "round " << round;
    EXPECT_EQ(listing(*side), want.taken) << "round " << round;
    EXPECT_EQ(into->get_num_cands(), count_items(want.into));
  }
}

TEST(TeraResultMove, OwnCandidatesPassTheStepAgain) {
  std::mt19937 rng(5);
  for (int round = 0; round < 100; ++round) {
    const auto order = round % 2 ? TeraMoveOrder::kAdded : TeraMoveOrder::kListed;
    int tag = 0;
    auto r = open_result();
    auto side = open_result();
    fill(r.get(), &rng, static_cast<int>(rng() % 40), &tag);
    if (round % 3 == 0) r->high_first();
    const Expected want = model({}, walk(*r), order, round);
    Step step{round, side.get()};
    ASSERT_EQ(r->move_cands_from(r.get(), order, step), 0);
    EXPECT_EQ(listing(*r), want.into) << "round " << round;
    // Taken candidates still point into the result's own arena.
    EXPECT_EQ(listing(*side), want.taken) << "round " << round;
    side.reset();
  }
}

TEST(TeraResultMove, WithoutStepAndWithTheTargetsLimits) {
  // No step: every candidate at its own quality; listed order turns each group round.
  auto from = open_result();
  auto into = std::make_unique<TeraResult>("q", 150, 1000000, -1, nullptr);
  const char* texts[] = {"a", "b", "c", "d"};
  const int quals[] = {200, 200, 100, 160};
  for (int i = 0; i < 4; ++i) {
    TeraCand* c = new TeraCand(static_cast<uint32_t>(i), from->arena.arena.attach(texts[i]));
    c->extra = static_cast<uint16_t>(i);
    ASSERT_EQ(from->add(quals[i], c), 1);
  }
  from->high_first();
  ASSERT_EQ(into->move_cands_from(from.get(), TeraMoveOrder::kListed), 0);
  from.reset();
  // The target's minimum refuses "c"; its limits are its own, unlike `add_cands_from` into an
  // empty result.
  const Listing want = {{160, {{"d", {3}, 0, 3}}}, {200, {{"a", {0}, 0, 0}, {"b", {1}, 0, 1}}}};
  EXPECT_EQ(listing(*into), want);
  EXPECT_EQ(into->min_value, 150);

  // A missing source is refused; moving from an empty one changes nothing.
  EXPECT_EQ(into->move_cands_from(nullptr, TeraMoveOrder::kAdded), -1);
  TeraResult empty("q", 0, 10, -1, nullptr);
  ASSERT_EQ(into->move_cands_from(&empty, TeraMoveOrder::kAdded), 0);
  EXPECT_EQ(listing(*into), want);
}

// Groups of both sides by quality; at a shared quality the other's whole-string candidates that
// repeat one of this group's strings are left out.
TEST(TeraResultMove, MergeGroupsByQuality) {
  auto whole = [](const TeraCand& c) { return c.is_frequent(); };
  auto make = [](std::vector<std::tuple<int, const char*, bool>> rows) {
    auto r = std::make_unique<TeraResult>("q", 0, 2, -1, nullptr);
    r->flags |= TERA_RESULT_COMPRESS_MODE;
    for (auto& [q, text, frequent] : rows) {
      const char* s = r->arena.arena.attach(text);
      TeraCandGroup g(q);
      g.add_cand(frequent ? TeraCand::create_frequent_cand(s) : new TeraCand(1u, s));
      r->add_cand_group(&g);
    }
    return r;
  };
  auto shown = [](const TeraResult& r) {
    std::vector<std::pair<int, std::string>> out;
    for (const TeraCandGroup& g : r.group_list())
      for (const TeraCand& c : g) out.emplace_back(g.qual, c.shown_string());
    return out;
  };
  using Shown = std::vector<std::pair<int, std::string>>;
  struct Case {
    std::vector<std::tuple<int, const char*, bool>> mine, theirs;
    Shown want;  // best first after the merge
  };
  const Case cases[] = {
      // Qualities of one side only come in whole, beyond the count limit of 2.
      {{{200, "a", false}},
       {{180, "b", false}, {160, "c", false}},
       {{200, "a"}, {180, "b"}, {160, "c"}}},
      // Without a whole-string candidate here, the other's group comes in whole (ahead).
      {{{200, "a", false}},
       {{200, "a", true}, {200, "b", false}},
       {{200, "b"}, {200, "a"}, {200, "a"}}},
      // With one, the other's repeat of its string is left out, the rest added one by one.
      {{{200, "a", true}},
       {{200, "a", true}, {200, "b", false}, {200, "c", true}},
       {{200, "b"}, {200, "c"}, {200, "a"}}},
  };
  for (const Case& c : cases) {
    auto mine = make(c.mine);
    auto theirs = make(c.theirs);
    ASSERT_EQ(mine->merge_groups_from(theirs.get(), whole), 0);
    EXPECT_EQ(theirs->groups, nullptr);
    theirs.reset();
    mine->high_first();
    EXPECT_EQ(shown(*mine), c.want);
  }
  TeraResult r("q", 0, 10, -1, nullptr);
  EXPECT_EQ(r.merge_groups_from(nullptr, whole), -1);
}

}  // namespace
