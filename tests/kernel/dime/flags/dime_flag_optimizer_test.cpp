/*
 * Checks how flag domains are regrouped to lower their cost, from the settings that steer the work
 * to the domains that end up registered. The settings come first: optimisation levels, trace
 * switches and the saved block, damaged ones included. Pair estimates and the heap that ranks the
 * pairs follow, then runs that optimise a domain and hand the live domains over to a FlagStats.
 * Models are either a few written-out records whose costs can be worked out by hand or random ones
 * from fixed seeds. Random results are held against a partition check, a second run or pinned
 * digests.
 */
#include "kernel/dime/flags/dime_flag_optimizer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "flag_domain_checks.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dime/flags/dime_flag_model.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using flag_checks::RandomModel;

// Sets trace switches for one scope, back to 0 at its end.
struct Traces {
  // Keeps the name pointers and not copies of the text, so the names must outlive the object; the
  // tests pass string literals.
  explicit Traces(std::vector<std::pair<const char*, int>> values) : values_(std::move(values)) {
    for (const auto& [name, level] : values_) AceTracer::set(name, level);
  }
  ~Traces() {
    // The earlier level is not remembered. An inner scope that names the same switch as an outer
    // one would leave it at 0 for the rest of the outer scope.
    for (const auto& [name, level] : values_) AceTracer::set(name, 0);
  }
  std::vector<std::pair<const char*, int>> values_;
};

// The five settings that levels and trace switches change, gathered so that one comparison covers
// them. The weights and lookahead_size are left out and are compared on their own where they
// matter. The expected lists in the tests are positional, so a new or moved field has to be
// followed in settings_of(), both operators and every case table.
struct Settings {
  int32_t enabled, pessimism, max_lookahead, pre_split, bucket_type;
};

Settings settings_of(const FlagOptiConfig& c) {
  return {c.enabled, c.pessimism, c.max_lookahead, c.pre_split, c.bucket_type};
}

bool operator==(const Settings& a, const Settings& b) {
  return a.enabled == b.enabled && a.pessimism == b.pessimism &&
         a.max_lookahead == b.max_lookahead && a.pre_split == b.pre_split &&
         a.bucket_type == b.bucket_type;
}

// Lets a failed comparison print the five values in the same order as the case tables.
std::ostream& operator<<(std::ostream& os, const Settings& s) {
  return os << "{" << s.enabled << ", " << s.pessimism << ", " << s.max_lookahead << ", "
            << s.pre_split << ", " << s.bucket_type << "}";
}

// Largest int32_t. As the default max_lookahead it amounts to no bound on the number of merges
// before an acceptance.
constexpr int32_t kMax = 2147483647;

// Levels are applied one after another to the same object, which shows what each leaves alone.
// After FAVOR_SPEED, BALANCED takes the pessimism from 80 back to 50 but keeps lookahead 300 and
// pre-split 1500. After NOT_AT_ALL, FAVOR_SPEED sets its three fields while enabled stays 0. An
// empty or null level leaves a new object at its defaults.
TEST(FlagOptiConfig, LevelsSetOnlyTheirFields) {
  struct Case {
    std::vector<const char*> levels;  // applied in turn to a new object
    Settings expected;
  };
  const Case cases[] = {
      {{}, {1, 50, kMax, 0, 1}},
      {{"NOT_AT_ALL"}, {0, 50, kMax, 0, 1}},
      {{"FAVOR_QUALITY"}, {1, 25, kMax, 0, 1}},
      {{"BALANCED"}, {1, 50, kMax, 0, 1}},
      {{""}, {1, 50, kMax, 0, 1}},
      {{nullptr}, {1, 50, kMax, 0, 1}},
      {{"FAVOR_SPEED"}, {1, 80, 300, 1500, 1}},
      {{"STRONGLY_FAVOR_SPEED"}, {1, 100, 100, 800, 1}},
      {{"FAVOR_SPEED", "BALANCED"}, {1, 50, 300, 1500, 1}},
      {{"NOT_AT_ALL", "FAVOR_SPEED"}, {0, 80, 300, 1500, 1}},
  };
  for (const Case& c : cases) {
    FlagOptiConfig config;
    for (const char* level : c.levels) EXPECT_EQ(config.init(level), 0);
    EXPECT_EQ(settings_of(config), c.expected) << (c.levels.empty() ? "(new)" : c.levels.back());
    // No level touches the weights or the lookahead list size, so these hold for every case.
    EXPECT_EQ(config.combination_weight, 50.0);
    EXPECT_EQ(config.cooc_weight, -5.0);
    EXPECT_EQ(config.lookahead_size, 5);
  }
  // Level names are numbered from 0 for NOT_AT_ALL to 4 for STRONGLY_FAVOR_SPEED. The match is
  // case-sensitive, and an unknown name gives -1 here, whereas init() throws for one.
  EXPECT_EQ(FlagOptiConfig::parse_enum("NOT_AT_ALL"), 0);
  EXPECT_EQ(FlagOptiConfig::parse_enum("STRONGLY_FAVOR_SPEED"), 4);
  EXPECT_EQ(FlagOptiConfig::parse_enum("balanced"), -1);
}

TEST(FlagOptiConfig, UnknownLevelThrows) {
  FlagOptiConfig config;
  // Moves the settings away from their defaults, so that the last check can tell "unchanged" from
  // "reset". A failed init() keeps what was there; a failed read() goes back to the constructed
  // state instead.
  EXPECT_SETUP(config.init("FAVOR_SPEED"));
  try {
    EXPECT_SETUP(config.init("FASTEST"));
    FAIL() << "no exception";
  } catch (const AceException& e) {
    // Passed to what() for the message text, so it has to live until the comparison is done.
    AceAttach arena;
    EXPECT_STREQ(e.what(&arena), "Cannot read flags optimization type: Type 'FASTEST' is unknown");
  }
  EXPECT_EQ(settings_of(config), (Settings{1, 80, 300, 1500, 1})) << "unchanged";
}

// A switch wins over the level, whichever value the level gives. The pessimism switch holds the
// pessimism plus one: 1 means 0% and 71 means 70%, which leaves 0 free to mean that the switch is
// off. With both bucket switches on, the random one decides and the type is 4, not 2.
TEST(FlagOptiConfig, TraceSwitchesAfterTheLevel) {
  struct Case {
    std::vector<std::pair<const char*, int>> traces;
    const char* level;
    Settings expected;
    const char* lines;
  };
  const Case cases[] = {
      {{{"FLAGS_PESSIMISM", 1}},
       "STRONGLY_FAVOR_SPEED",
       {1, 0, 100, 800, 1},
       "Flags pessimism is 0%\n"},
      {{{"FLAGS_PESSIMISM", 71}}, nullptr, {1, 70, kMax, 0, 1}, "Flags pessimism is 70%\n"},
      {{{"FLAGS_MAX_LOOKAHEAD", 7}},
       "FAVOR_SPEED",
       {1, 80, 7, 1500, 1},
       "Limiting flags optimization lookahead to at most 7 merges until acceptance (soft "
       "boundary)\n"},
      {{{"FLAGS_PRE_SPLIT", 99}},
       nullptr,
       {1, 50, kMax, 99, 1},
       "Pre split threshold for flags optimization is 99\n"},
      {{{"FLAGS_COOC_BUCKET", 1}}, nullptr, {1, 50, kMax, 0, 2}, ""},
      {{{"FLAGS_COOC_BUCKET", 1}, {"FLAGS_RANDOM_BUCKET", 1}}, nullptr, {1, 50, kMax, 0, 4}, ""},
  };
  for (const Case& c : cases) {
    // Set before the config is built, because the constructor reads the switches as well as
    // init().
    Traces traces(c.traces);
    CaptureDefault rep;
    FlagOptiConfig config;
    // Drops whatever was reported up to here, so that only the lines of init() are compared.
    rep.clear();
    EXPECT_SETUP(config.init(c.level));
    EXPECT_EQ(settings_of(config), c.expected) << c.traces[0].first;
    EXPECT_EQ(rep.all(), c.lines);
  }
}

// Runs save() twice: first on a file that only scans, to learn the length, then into a buffer of
// that length plus one byte. The result is cut back to the position reached, so its size is the
// exact size of the block.
std::vector<uint8_t> saved(const FlagOptiConfig& config) {
  AceFile measure;
  measure.scan(nullptr);
  EXPECT_SETUP(config.save(&measure));
  std::vector<uint8_t> out(static_cast<size_t>(measure.get_position()) + 1);
  AceFile file;
  file.init_write(out.data(), static_cast<int64_t>(out.size()));
  EXPECT_EQ(config.save(&file), 0);
  out.resize(static_cast<size_t>(file.get_position()));
  return out;
}

TEST(FlagOptiConfig, BlockRoundTripsByBufferAndMapping) {
  // Every field that is set by hand gets a value other than its default, so a field that was
  // skipped or swapped on the way shows up. The weights are exact in binary, which allows
  // EXPECT_EQ on doubles.
  FlagOptiConfig written;
  EXPECT_SETUP(written.init("STRONGLY_FAVOR_SPEED"));
  written.combination_weight = 51.5;
  written.value_weight = 49.0;
  written.global_weight = 31.0;
  written.local_weight = 9.5;
  written.cooc_weight = -6.25;
  written.lookahead_size = 7;
  written.bucket_type = FlagBucket::COOCCURRENCE;
  std::vector<uint8_t> bytes = saved(written);
  // 64 bytes: two 4-byte integers (magic and enabled), five weights of 8 bytes, then four 4-byte
  // integers. The pessimism is not among them.
  EXPECT_EQ(bytes.size(), 8u + 5 * 8 + 4 * 4);
  TempDir dir;
  std::string path = dir.file("flopc");
  {
    // The inner scope closes the stream, so all bytes are in the file before it is mapped.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  // Mode 0 reads from the buffer in memory, mode 1 maps the file with the same bytes.
  for (int mode = 0; mode < 2; ++mode) {
    FlagOptiConfig read;
    // Gives the reader pessimism 25 while the writer had 100. As the block carries no pessimism,
    // 25 must survive the read, and the other settings must become those of the writer.
    EXPECT_SETUP(read.init("FAVOR_QUALITY"));
    AceFile file;
    if (mode == 0)
      ASSERT_GE(file.init_read(bytes.data(), static_cast<int64_t>(bytes.size())), 0);
    else
      ASSERT_GE(file.map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr), 0);
    ASSERT_EQ(read.read(&file), 0) << mode;
    EXPECT_EQ(settings_of(read), (Settings{1, 25, 100, 800, 2})) << "pessimism of the reader";
    EXPECT_EQ(read.combination_weight, 51.5);
    EXPECT_EQ(read.value_weight, 49.0);
    EXPECT_EQ(read.global_weight, 31.0);
    EXPECT_EQ(read.local_weight, 9.5);
    EXPECT_EQ(read.cooc_weight, -6.25);
    EXPECT_EQ(read.lookahead_size, 7);
    // Saving what was read gives the same bytes again, which also covers enabled and the order of
    // the fields.
    EXPECT_EQ(saved(read), bytes);
  }
}

// Each case changes one field of a good block, or cuts off its end, and read() must return -1. The
// config must then be as newly constructed: neither half filled from the block nor left at the
// level set before.
TEST(FlagOptiConfig, DamagedBlocksAreRefused) {
  const std::vector<uint8_t> intact = saved(FlagOptiConfig());
  // Takes the vector by value, so every case starts from its own copy and the intact block stays
  // as it is. The copy through memcpy makes no demand on the alignment of the offset.
  auto put_int = [](std::vector<uint8_t> b, size_t at, int32_t v) {
    std::memcpy(b.data() + at, &v, 4);
    return b;
  };
  auto put_double = [](std::vector<uint8_t> b, size_t at, double v) {
    std::memcpy(b.data() + at, &v, 8);
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // Offset of the four closing integers: 8 bytes of magic and enabled plus 5 × 8 bytes of weights.
  // Offsets 16 and 40 in the cases are therefore the second and the fifth weight.
  const size_t ints = 48;  // lookahead list size, maximum lookahead, pre-split, bucket type
  const Case cases[] = {
      {"other magic", put_int(intact, 0, 12345)},
      {"enabled 2", put_int(intact, 4, 2)},
      {"weight NaN", put_double(intact, 16, std::nan(""))},
      {"weight infinite", put_double(intact, 40, INFINITY)},
      {"lookahead 0", put_int(intact, ints, 0)},
      {"lookahead huge", put_int(intact, ints, 1 << 30)},
      {"maximum lookahead negative", put_int(intact, ints + 4, -1)},
      {"pre-split negative", put_int(intact, ints + 8, -5)},
      {"bucket type 3", put_int(intact, ints + 12, 3)},
      {"short", std::vector<uint8_t>(intact.begin(), intact.end() - 2)},
  };
  {
    // Shows that the unchanged block is accepted; otherwise the refusals below could have a cause
    // that has nothing to do with the damage.
    FlagOptiConfig config;
    AceFile file;
    EXPECT_SETUP(file.init_read(intact.data(), static_cast<int64_t>(intact.size())));
    ASSERT_EQ(config.read(&file), 0) << "the intact block loads";
  }
  for (const Case& c : cases) {
    FlagOptiConfig config;
    // Pessimism 80, lookahead 300 and list size 9 all differ from the defaults, so a read() that
    // failed without resetting them would be noticed.
    EXPECT_SETUP(config.init("FAVOR_SPEED"));
    config.lookahead_size = 9;
    AceFile file;
    EXPECT_SETUP(file.init_read(c.bytes.data(), static_cast<int64_t>(c.bytes.size())));
    EXPECT_EQ(config.read(&file), -1) << c.what;
    EXPECT_EQ(saved(config), intact) << c.what << ": as after construction";
    // Checked on its own because the saved bytes do not contain the pessimism.
    EXPECT_EQ(config.pessimism, 50) << c.what;
  }
}

// ---- pairs ---------------------------------------------------------------------------------

// One label per domain, as a split gives them, from flags given per record.
struct Split {
  explicit Split(const std::vector<std::vector<std::pair<std::string, std::string>>>& records) {
    uint32_t r = 1;
    for (const auto& rec : records) m.add(r++, rec);
    FlagDomain* d = m.domain();
    // The labels need their ids before the domain can be split into one sub-domain per label.
    d->assign_ids(nullptr, nullptr, nullptr);
    subs = d->create_sub_domains(&arena, &m.bulk, nullptr);
    n = d->get_label_count();
  }
  // The body runs before any member is destroyed, so the domains are released while the model and
  // the arena still exist.
  ~Split() {
    for (FlagDomain* d : owned) d->release();
  }
  // Hands out sub-domain i and notes it for release in the destructor. Take an index once only, as
  // a second call would release the same domain twice.
  FlagDomain* take(int i) {
    owned.push_back(subs[i]);
    return subs[i];
  }
  RandomModel m;
  AceAttach arena;
  FlagDomain** subs;
  int n;
  std::vector<FlagDomain*> owned;
};

TEST(FlagOptimizer, EstimatesAtBothEndsOfThePessimism) {
  // a: 3 values in 6 records, b: 2 values in 4 of them.
  Split s({{{"a", "1"}, {"b", "1"}},
           {{"a", "1"}, {"b", "2"}},
           {{"a", "2"}, {"b", "1"}},
           {{"a", "3"}, {"b", "1"}},
           {{"a", "1"}},
           {{"a", "2"}}});
  FlagDomain* a = s.take(0);
  FlagDomain* b = s.take(1);
  ASSERT_EQ(a->get_num_combinations(), 3);
  ASSERT_EQ(a->get_longest_global_hitlist(), 3);
  ASSERT_EQ(b->get_longest_global_hitlist(), 3);
  // Combinations (c), values (v), longest global (g) and longest local (l) hit list of a and b.
  // The value b=1 occurs in records 1, 3 and 4, which gives gb = 3.
  const double ca = 3, cb = 2, va = 3, vb = 2, ga = 3, gb = 3, la = 1, lb = 1;
  // The worst case assumes that every combination of a meets every one of b: 50 × 6 + 50 × 5 + 30
  // × 3 + 10 × 3 = 670.
  const double pessimistic = 50 * ca * cb + 50 * (va + vb) + 30 * std::max(ga, gb) + 10 * la * gb;
  // The best case assumes that the smaller set adds no new combination: 50 × 3 + 50 × 5 + 30 × 1.5
  // + 10 × 1 = 455. Pessimism 50 lies halfway, at 562.5.
  const double optimistic =
      50 * std::max(ca, cb) + 50 * (va + vb) + 30 * (ga / cb) + 10 * std::max(la, lb);
  for (int level : {100, 0, 50}) {
    Traces traces({{"FLAGS_PESSIMISM", level + 1}});
    FlagOptiConfig config;
    ASSERT_EQ(config.pessimism, level);
    CorrMatrix corr;  // no co-occurrence: no bonus
    corr.size(2);
    // The two numbers are the present costs of b and a. Their sum, 300, is what the estimated
    // change is measured against: at pessimism 100 it is 670 - 300 = 370.
    DomainPair pair(b, 100.0, a, 200.0);
    pair.estimate_fitness(config, corr);
    double expected = level == 100 ? pessimistic
                      : level == 0 ? optimistic
                                   : (pessimistic + optimistic) / 2;
    EXPECT_DOUBLE_EQ(pair.estimated_cost, expected) << level;
    EXPECT_DOUBLE_EQ(pair.estimated_change, expected - 300.0);
    // A co-occurrence count gives its bonus.
    corr.set(0, 1, 4);
    // Estimating again replaces the earlier result rather than adding to it. Four co-occurrences
    // at a weight of -5 lower the cost by 20. The count was set for ids 0 and 1 and is found
    // although the pair names b first.
    pair.estimate_fitness(config, corr);
    EXPECT_DOUBLE_EQ(pair.estimated_cost, expected - 20.0);
  }
}

// The product of the combination counts is 10,000,000,000, far above the int32_t maximum of
// 2,147,483,647, so it has to be formed in a wider type.
TEST(FlagOptimizer, EstimatesOfLargeDomainsDoNotOverflow) {
  // Two one-label domains of 100,000 combinations each, one record per combination.
  FlagStats stats(nullptr);
  AceBulk bulk(100000);
  FlagDomain* sides[2];
  for (int side = 0; side < 2; ++side) {
    const char* name = side ? "b" : "a";
    FlagDomain* d = stats.get_domain(name);
    FlagLabel* label = d->get_label(name, 0, &stats.arena);
    char text[16];
    for (uint32_t i = 0; i < 100000; ++i) {
      std::snprintf(text, sizeof text, "%u", i);
      d->add_combination(FlagRef::enter(label->get_value(text, &stats.arena), 0, nullptr), i,
                         &bulk);
    }
    // The id is the row or column of the domain in the CorrMatrix, which is why the sides get 0
    // and 1.
    d->set_ID(side);
    d->compute_longest_hitlists();
    sides[side] = d;
  }
  ASSERT_EQ(sides[0]->get_num_combinations(), 100000);
  FlagOptiConfig config;
  // At full pessimism the estimate rests on the product alone, the term that grows beyond 32 bits.
  config.pessimism = 100;
  CorrMatrix corr;
  corr.size(2);
  corr.set(0, 1, 100000);
  DomainPair pair(sides[1], 0.0, sides[0], 0.0);
  pair.estimate_fitness(config, corr);
  // Every hit list has length 1, so the terms are 500,000,000,000 + 10,000,000 + 30 + 10 - 500,000
  // = 500,009,500,040.
  const double expected = 50.0 * 1e10 + 50.0 * 2e5 + 30.0 + 10.0 * 1 * 1 - 5.0 * 1e5;
  EXPECT_DOUBLE_EQ(pair.estimated_cost, expected);
}

TEST(FlagOptimizer, PairHeapOrdersTiesAsAnIndexHeap) {
  // The optimiser's choices follow the heap's order of equal keys: a random run of pushes,
  // key changes and erasures over a few distinct keys gives the same top at every step as an
  // IndexHeap of the same pairs.
  FlagStats stats(nullptr);
  FlagDomain* a = stats.get_domain("a");
  FlagDomain* b = stats.get_domain("b");
  // A fixed seed and std::mt19937, whose sequence the C++ standard defines, make a failing step
  // number reproducible.
  std::mt19937 rng(1110);
  std::vector<std::unique_ptr<DomainPair>> pairs;
  for (uint32_t k = 0; k < 400; ++k) {
    pairs.push_back(std::make_unique<DomainPair>(a, 0.0, b, 0.0));
    pairs.back()->slot = k;
  }
  std::vector<bool> in(pairs.size(), false);
  PairHeap heap;
  IndexHeap<DomainPair> reference;
  for (int step = 0; step < 20000; ++step) {
    DomainPair* p = pairs[rng() % pairs.size()].get();
    const size_t k = p->slot;
    switch (rng() % 4) {
      case 0:  // a pair enters, or one in the heap takes a new key
      case 1:
        // Exact changes are drawn from -2 to 1 and estimated ones from -1 to 1. 400 pairs thus
        // share four whole numbers, and ties are frequent.
        if (rng() % 2) {
          p->evaluated = 1;
          p->exact_change = static_cast<double>(rng() % 4) - 2.0;
        } else {
          p->evaluated = 0;
          p->estimated_change = static_cast<double>(rng() % 3) - 1.0;
        }
        // A key changes only on the way into the heap, as in the optimiser.
        heap.push(p);
        reference.push(p);
        in[k] = true;
        break;
      case 2:  // one leaves, or one in no heap is erased
        heap.erase(p);
        reference.erase(p);
        in[k] = false;
        break;
      default:  // the top leaves
        if (heap.size() == 0) break;
        // Reads the slot while the pair is still on top. Both heaps then drop their own top, which
        // is the same pair because the previous step compared them.
        in[heap.top()->slot] = false;
        reference.erase(reference.top());
        heap.erase(heap.top());
        break;
    }
    ASSERT_EQ(heap.size(), reference.count) << "step " << step;
    if (heap.size() > 0) ASSERT_EQ(heap.top(), reference.top()) << "step " << step;
  }
}

// ---- optimisation ---------------------------------------------------------------------------

// The default domain of `m` optimised with `config`; the lines of the reporter in `rep`.
struct Optimized {
  // Runs the optimiser in the constructor and leaves the live domains inside it. The model and the
  // config are passed by reference and used by address, so declare both before this object.
  Optimized(RandomModel& m, const FlagOptiConfig& config, CaptureReporter* rep) : opt(&config) {
    opt.collect_statistics(m.domain(), rep);
    opt.optimize_clustering(m.domain(), &m.bulk, rep);
  }
  FlagOptimizer opt;
};

// Returns the lines that begin with `start`, in the order they were reported. rfind() from
// position 0 can match only at the front, so it serves as a prefix test.
std::vector<std::string> lines_with(const CaptureReporter& rep, const std::string& start) {
  std::vector<std::string> out;
  for (const auto& l : rep.lines)
    if (l.text.rfind(start, 0) == 0) out.push_back(l.text);
  return out;
}

TEST(FlagOptimizer, TwoLabelsOfTheSameRecordsMerge) {
  for (int n : {1, 4, 1000}) {
    RandomModel m;
    for (int r = 1; r <= n; ++r) m.add(static_cast<uint32_t>(r), {{"a", "1"}, {"b", "1"}});
    Traces traces({{"FLAGS_MERGE_FITNESS_CHANGE", 1}, {"PRINT_FLAGS_OPTIMIZATION", 1}});
    FlagOptiConfig config;
    CaptureReporter rep;
    Optimized o(m, config, &rep);
    // Each label alone costs 50 + 50 + 30n + 10, together 220 + 60n. Merged they have one
    // combination, two values and the same n records: 160 + 30n. For n = 4 the change is 280 - 460
    // = -180.
    const double change = -(60.0 + 30.0 * n);
    char line[200];
    std::snprintf(line, sizeof line,
                  "Accepting cluster combination 'b|a' (combination of 'b' and 'a') with fitness "
                  "change of %5.0f\n",
                  change);
    EXPECT_EQ(lines_with(rep, "Accepting"), std::vector<std::string>{line});
    ASSERT_EQ(lines_with(rep, "Estimated change").size(), 1u);
    EXPECT_NE(lines_with(rep, "Estimated change")[0].find("exact change: " +
                                                          std::to_string(static_cast<int>(change))),
              std::string::npos);
    ASSERT_EQ(o.opt.live_domains().size(), 1u);
    EXPECT_DOUBLE_EQ(o.opt.get_optimized_cost(), 50 + 100 + 30.0 * n + 10);
    flag_checks::check_partition(m.flags, o.opt.live_domains());
    EXPECT_NE(rep.all().find("Merged domains 1 times during optimization of 2 domains\n"),
              std::string::npos);
  }
}

TEST(FlagOptimizer, OneLabelDomainIsRegisteredUnderTheFirstFreeKey) {
  RandomModel m;
  m.add(1, {{"a", "1"}});
  m.add(2, {{"a", "2"}});
  // An earlier bucket took key #0.
  FlagDomain* earlier = m.stats.get_domain("Autogenerated Domain #0");
  // Key #0 is in use before the optimiser saves, so the first key it tries is refused.
  EXPECT_SETUP(earlier->get_label("x", 0, &m.stats.arena));
  FlagOptiConfig config;
  CaptureReporter rep;
  {
    Optimized o(m, config, &rep);
    EXPECT_EQ(o.opt.get_num_merges(), 0);
    // The return value counts the keys tried and not the domains saved: #0 is taken and #1 is
    // free, which makes two for a single domain.
    EXPECT_EQ(o.opt.save_domains(&m.stats), 2) << "keys tried";
    // Saving hands the domains over, so the optimiser no longer lists them.
    EXPECT_TRUE(o.opt.live_domains().empty());
  }
  ASSERT_TRUE(m.stats.has_domain("Autogenerated Domain #1"));
  // Read after the optimiser was destroyed at the end of the scope above: a registered domain has
  // to outlive it.
  FlagDomain* d = m.stats.get_domain("Autogenerated Domain #1");
  EXPECT_EQ(d->is_autogenerated(), 1);
  EXPECT_STREQ(d->get_name(), "a");
  EXPECT_EQ(d->get_num_combinations(), 2);
  d->for_each_label([d](FlagLabel* l) {
    EXPECT_EQ(l->get_domain(), d) << "the labels name the domain that holds them";
    return 0;
  });
  // Removes the default domain. The check after it shows that the registered domain still holds
  // every flag without it.
  EXPECT_EQ(m.stats.remove_domain(""), 1);
  flag_checks::check_partition(m.flags, {d});

  // Without an earlier bucket the first key is #0.
  RandomModel single;
  single.add(1, {{"q", "1"}});
  Optimized o(single, config, &rep);
  EXPECT_EQ(o.opt.save_domains(&single.stats), 1);
  EXPECT_TRUE(single.stats.has_domain("Autogenerated Domain #0"));
}

// Gives the number of merges from each line that starts with "After ". The number follows these
// six characters, and atoi() stops at the first character that is no digit.
std::vector<int> fitness_change_merges(const CaptureReporter& rep) {
  std::vector<int> out;
  for (const std::string& l : lines_with(rep, "After ")) out.push_back(std::atoi(l.c_str() + 6));
  return out;
}

TEST(FlagOptimizer, AcceptsAfterFiveImprovingPairsOrAnEmptyHeap) {
  // Labels that always come together: every merge improves.
  auto model = [](RandomModel& m, int labels) {
    // Each record carries every label with the same value, so merging two domains saves a whole
    // record list. Three labels give 3 pairs and four give 6, on either side of the default list
    // size of five.
    for (int r = 1; r <= 20; ++r) {
      std::vector<std::pair<std::string, std::string>> rec;
      for (int l = 0; l < labels; ++l) rec.push_back({"l" + std::to_string(l), "x"});
      m.add(static_cast<uint32_t>(r), rec);
    }
  };
  Traces traces({{"PRINT_FLAGS_FITNESS_CHANGE", 1}});
  FlagOptiConfig config;
  {
    // Three pairs never fill the list of five: the first acceptance waits for the empty heap,
    // after all three were merged.
    RandomModel m;
    model(m, 3);
    CaptureReporter rep;
    Optimized o(m, config, &rep);
    std::vector<int> merges = fitness_change_merges(rep);
    ASSERT_FALSE(merges.empty());
    EXPECT_EQ(merges[0], 3);
    EXPECT_EQ(o.opt.live_domains().size(), 1u);
  }
  {
    // Six pairs: accepted once five improving pairs were collected.
    RandomModel m;
    model(m, 4);
    CaptureReporter rep;
    Optimized o(m, config, &rep);
    std::vector<int> merges = fitness_change_merges(rep);
    ASSERT_FALSE(merges.empty());
    // Five improving pairs are needed to fill the list, and only six pairs exist before the first
    // acceptance.
    EXPECT_GE(merges[0], 5);
    EXPECT_LE(merges[0], 6);
    EXPECT_EQ(o.opt.live_domains().size(), 1u);
    flag_checks::check_partition(m.flags, o.opt.live_domains());
  }
  {
    // A maximum lookahead of 1 accepts at the first improving pair after one merge.
    RandomModel m;
    model(m, 4);
    FlagOptiConfig quick;
    // The bound cuts the search short although the list of five is far from full.
    quick.max_lookahead = 1;
    CaptureReporter rep;
    Optimized o(m, quick, &rep);
    std::vector<int> merges = fitness_change_merges(rep);
    ASSERT_FALSE(merges.empty());
    EXPECT_LE(merges[0], 2);
  }
}

// The estimate promises a gain while the real merge costs more. The optimiser has to trust the
// exact figure, keep both domains and not try the pair again.
TEST(FlagOptimizer, APositiveExactChangeTakesThePairOutForGood) {
  // Every value of a with every value of b: merged, the combinations multiply.
  RandomModel m;
  uint32_t r = 1;
  for (int x = 0; x < 5; ++x)
    for (int y = 0; y < 5; ++y) m.add(r++, {{"a", std::to_string(x)}, {"b", std::to_string(y)}});
  Traces traces({{"FLAGS_MERGE_FITNESS_CHANGE", 1}});
  FlagOptiConfig config;
  CaptureReporter rep;
  Optimized o(m, config, &rep);
  // Alone: 5 combinations, 5 values, 5 records of one, 1 combination per value: 660 each.
  // Merged: 25, 10, 1, 5: 1830.
  // Estimated at pessimism 50: (1950 + 790) / 2 - 5 × 25 co-occurrences - 1320.
  EXPECT_EQ(lines_with(rep, "Estimated change"),
            std::vector<std::string>{"Estimated change -75, exact change: 510\n"});
  EXPECT_NE(lines_with(rep, "Estimated change")[0].find("exact change: 510"), std::string::npos);
  EXPECT_EQ(o.opt.get_num_merges(), 1) << "merged once, never again";
  EXPECT_EQ(o.opt.live_domains().size(), 2u);
  EXPECT_DOUBLE_EQ(o.opt.get_optimized_cost(), 1320.0);
}

// Records over `labels` labels of Zipf-like frequency with a few correlated groups.
void random_label_set(RandomModel& m, uint32_t seed, int labels, int records) {
  std::mt19937 rng(seed);
  std::vector<double> weight(static_cast<size_t>(labels));
  for (int l = 0; l < labels; ++l) weight[static_cast<size_t>(l)] = 1.0 / (l + 1);
  std::discrete_distribution<int> pick(weight.begin(), weight.end());
  for (int r = 1; r <= records; ++r) {
    std::set<int> chosen;
    int n = 1 + static_cast<int>(rng() % 5);
    // The bound by `labels` lets the loop end when fewer labels exist than the record asks for. A
    // record may get more than n labels, as one turn can insert two.
    while (static_cast<int>(chosen.size()) < std::min(n, labels)) {
      int l = pick(rng);
      chosen.insert(l);
      // Labels come in groups of three now and then.
      if (rng() % 3 == 0)
        chosen.insert(l / 3 * 3 + static_cast<int>(rng() % 3) < labels
                          ? l / 3 * 3 + static_cast<int>(rng() % 3)
                          : l);
    }
    std::vector<std::pair<std::string, std::string>> rec;
    for (int l : chosen)
      rec.push_back({"l" + std::to_string(l), "v" + std::to_string(rng() % (1 + l % 4))});
    m.add(static_cast<uint32_t>(r), rec);
  }
}

// "name: combination lines" of every registered domain, in key order.
std::string registered(FlagStats& stats) {
  std::string out;
  stats.domains.for_each([&out](const char* key, FlagDomain* d) {
    out += std::string(key) + " " + d->get_name() + "\n";
    d->for_each_combination([&out](FlagRef* c) {
      for (FlagRef* r = c; r; r = r->next) out += flag_checks::flag_of(r) + "&";
      out += " " + std::to_string(c->get_num_hits()) + "\n";
      return 0;
    });
    return 0;
  });
  return out;
}

TEST(FlagOptimizer, RandomLabelSetsImproveKeepRecordsAndRepeat) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    for (const char* level : {"BALANCED", "FAVOR_SPEED", "STRONGLY_FAVOR_SPEED"}) {
      FlagOptiConfig config;
      EXPECT_SETUP(config.init(level));
      // A low bound makes this seed accept early, so that path is covered at every level too.
      if (seed == 3) config.max_lookahead = 3;
      std::string first_run;
      for (int run = 0; run < 2; ++run) {
        RandomModel m;
        random_label_set(m, seed, 14, 600);
        double per_label = 0.0;
        {
          // The cost of one domain per label, from a second copy of the model.
          RandomModel copy;
          random_label_set(copy, seed, 14, 600);
          FlagOptimizer cost_of(&config);
          FlagDomain* d = copy.domain();
          d->assign_ids(nullptr, nullptr, nullptr);
          AceAttach arena;
          int n = d->get_label_count();
          FlagDomain** subs = d->create_sub_domains(&arena, &copy.bulk, nullptr);
          for (int i = 0; i < n; ++i) {
            // The sum is the cost before any merge. The optimiser may keep that state, so its
            // result must not be dearer; the small tolerance allows for rounding.
            per_label += cost_of.cost(subs[i]);
            subs[i]->release();
          }
        }
        CaptureReporter rep;
        {
          Optimized o(m, config, &rep);
          EXPECT_LE(o.opt.get_optimized_cost(), per_label + 1e-6) << level << " seed " << seed;
          // Must happen before the scope ends, because domains that were not handed over go away
          // with the optimiser.
          o.opt.save_domains(&m.stats);
        }
        m.stats.remove_domain("");
        std::vector<FlagDomain*> domains;
        m.stats.domains.for_each([&domains](const char*, FlagDomain* d) {
          EXPECT_EQ(d->is_autogenerated(), 1);
          domains.push_back(d);
          return 0;
        });
        ASSERT_NO_FATAL_FAILURE(flag_checks::check_partition(m.flags, domains)) << level;
        if (run == 0)
          first_run = registered(m.stats);
        else
          EXPECT_EQ(registered(m.stats), first_run) << "the same domains on every run";
      }
    }
  }
}

TEST(FlagOptimizer, BucketsOptimisedOneByOneCountOnAcrossKeys) {
  RandomModel m;
  random_label_set(m, 9, 40, 800);
  FlagDomain* d = m.domain();
  FlagBucket bucket(2, d->get_label_count(), 20, FlagBucket::FREQUENCY);
  FlagDomain** buckets = nullptr;
  int n = bucket.bucket(d, &buckets, &m.bulk);
  // The buckets hold their own references, so the default domain can go before they are optimised.
  // Its name is then free of the walk over the registered domains at the end.
  m.stats.remove_domain("");
  FlagOptiConfig config;
  int registered_before = 0;
  int optimised = 0;
  for (int b = 0; b < n; ++b) {
    // A bucket without combinations is not optimised, but it is still released below.
    if (buckets[b]->get_num_combinations() > 0) {
      FlagOptimizer opt(&config);
      opt.collect_statistics(buckets[b], nullptr);
      opt.optimize_clustering(buckets[b], &m.bulk, nullptr);
      const int live = static_cast<int>(opt.live_domains().size());
      // Each optimiser counts from #0 and skips the keys earlier buckets took.
      EXPECT_EQ(opt.save_domains(&m.stats), registered_before + live) << b;
      registered_before += live;
      ++optimised;
    }
    buckets[b]->release();
  }
  // With fewer than two optimised buckets, the counting across keys would not have been tested at
  // all.
  EXPECT_GE(optimised, 2);
  std::vector<FlagDomain*> domains;
  m.stats.domains.for_each([&domains](const char*, FlagDomain* x) {
    domains.push_back(x);
    return 0;
  });
  ASSERT_EQ(static_cast<int>(domains.size()), registered_before);
  flag_checks::check_partition(m.flags, domains);
  for (int k = 0; k < registered_before; ++k)
    EXPECT_TRUE(m.stats.has_domain(("Autogenerated Domain #" + std::to_string(k)).c_str())) << k;
}

TEST(FlagOptimizer, ABucketChangedAfterTheFoldIsCostedAsItIsNow) {
  // The fold counts the buckets' hit lists and the optimiser then trusts them; a bucket given
  // more records afterwards must be costed from its records, not from the fold's counts.
  // Extra records of one single-flag combination: none, one (a longer local list at most),
  // many (the longest global list).
  for (int extra : {0, 1, 500}) {
    SCOPED_TRACE("extra records " + std::to_string(extra));
    FlagDomain* part[2] = {nullptr, nullptr};
    FlagDomain** buckets[2] = {nullptr, nullptr};
    int made[2] = {0, 0};
    // Two equal models: bucket 0 goes through the optimiser and bucket 1 serves as reference. Both
    // get the same extra records, so their costs must agree.
    RandomModel m[2] = {RandomModel(41, 12, 400, 5, 3), RandomModel(41, 12, 400, 5, 3)};
    for (int k = 0; k < 2; ++k) {
      FlagDomain* d = m[k].domain();
      FlagBucket bucket(2, d->get_label_count(), 4, FlagBucket::FREQUENCY);
      made[k] = bucket.bucket(d, &buckets[k], &m[k].bulk);
      for (int b = 0; b < made[k] && !part[k]; ++b)
        if (buckets[k][b]->get_num_combinations() > 0) part[k] = buckets[k][b];
      ASSERT_NE(part[k], nullptr);
      EXPECT_TRUE(part[k]->hitlists_current());
      FlagLabel* label = nullptr;
      part[k]->for_each_label([&label](FlagLabel* l) {
        label = l;
        return -1;
      });
      FlagValue* v = label->get_value("v0", &m[k].stats.arena);
      for (int r = 0; r < extra; ++r)
        part[k]->add_combination(FlagRef::enter(v, 0, nullptr), 1000 + static_cast<uint32_t>(r),
                                 &m[k].bulk);
      // Adding a combination has to mark the counts as out of date. That mark is what tells the
      // optimiser to count again.
      EXPECT_EQ(part[k]->hitlists_current(), extra == 0);
    }
    FlagOptiConfig config;
    FlagOptimizer opt(&config);
    part[1]->compute_longest_hitlists();  // the reference: counted over the ordered set
    const double expected = opt.cost(part[1]);
    // Compared by get_original_cost(), the cost before any merge, so the choices made afterwards
    // do not matter here.
    opt.optimize_clustering(part[0], &m[0].bulk, nullptr);
    EXPECT_DOUBLE_EQ(opt.get_original_cost(), expected);
    for (int k = 0; k < 2; ++k)
      for (int b = 0; b < made[k]; ++b) buckets[k][b]->release();
  }
}

// Default-domain records as the optimiser benchmark draws them: label l with weight 1 / (l + 1),
// 3 to 8 labels a record, 1 to `max_values` values a label, and every tenth record opening with
// one of three groups of four labels that always come together.
void seeded_label_set(RandomModel& m, uint32_t seed, int labels, int records, int max_values) {
  // The order of the draws is part of the pinned models: adding, dropping or moving one rng() call
  // changes all later records and with them the digests. std::discrete_distribution leaves its
  // algorithm to the library, so the numbers also depend on that.
  std::mt19937 rng(seed);
  std::vector<double> weight(static_cast<size_t>(labels));
  for (int l = 0; l < labels; ++l) weight[static_cast<size_t>(l)] = 1.0 / (l + 1);
  std::discrete_distribution<int> pick(weight.begin(), weight.end());
  std::vector<int> values(static_cast<size_t>(labels));
  for (int& v : values) v = 1 + static_cast<int>(rng() % static_cast<uint32_t>(max_values));
  for (int r = 1; r <= records; ++r) {
    std::vector<int> chosen;
    // Between 3 and 8 labels, but no more than exist, as the loop below would otherwise never find
    // enough distinct ones.
    const int n = std::min(labels, 3 + static_cast<int>(rng() % 6));
    if (r % 10 == 0) {
      // The groups start at labels 5, 9 and 13, wrapped around when there are fewer labels. The
      // record length still holds: with n = 3 only the first three labels of the group go in.
      const int group = static_cast<int>(rng() % 3);
      for (int k = 0; k < 4 && static_cast<int>(chosen.size()) < n; ++k)
        chosen.push_back((5 + group * 4 + k) % labels);
    }
    while (static_cast<int>(chosen.size()) < n) {
      const int l = pick(rng);
      // Keeps the labels distinct and in the order drawn, where a std::set would sort them.
      if (std::find(chosen.begin(), chosen.end(), l) == chosen.end()) chosen.push_back(l);
    }
    std::vector<std::pair<std::string, std::string>> rec;
    for (int l : chosen)
      rec.push_back(
          {"l" + std::to_string(l),
           "v" + std::to_string(rng() % static_cast<uint32_t>(values[static_cast<size_t>(l)]))});
    m.add(static_cast<uint32_t>(r), rec);
  }
}

// Hashes byte by byte, first the xor and then the multiplication, which wraps modulo 2^64. Reading
// the text as unsigned char gives the same digest whether plain char is signed or not. A change to
// the start value would change every pinned digest.
uint64_t fnv1a(const std::string& text, uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Everything the optimiser decides, as text: each registered domain with its statistics and
// its combinations with their record ids.
std::string decided(FlagStats& stats) {
  std::string out;
  stats.domains.for_each([&out](const char* key, FlagDomain* d) {
    out += std::string(key) + " " + d->get_name() + " records " +
           std::to_string(d->get_num_records()) + " global " +
           std::to_string(d->get_longest_global_hitlist()) + " local " +
           std::to_string(d->get_longest_local_hitlist()) + " histogram";
    // The histogram is written up to and including index n.
    for (int k = 0; k <= d->get_histo()->n; ++k)
      out += " " + std::to_string(d->get_histo()->counts[k]);
    out += "\n";
    d->for_each_combination([&out](FlagRef* c) {
      for (FlagRef* r = c; r; r = r->next) out += flag_checks::flag_of(r) + "&";
      const uint32_t* ids = nullptr;
      const int n = c->get_hitlist(&ids);
      for (int i = 0; i < n; ++i) out += " " + std::to_string(ids[i]);
      out += "\n";
      return 0;
    });
    return 0;
  });
  return out;
}

TEST(FlagOptimizer, SeededResultsStayAsPinned) {
  // The optimiser's choices on seeded models, pinned: every evaluated pair's estimated and
  // exact change in order, every acceptance, and the resulting domains with their combinations,
  // records and statistics. A faster merge count or split must leave them all unchanged.
  struct Case {
    const char* level;
    int labels, records, max_values, pre_split, bucket_type;
    int domains, merges;
    double cost;
    uint64_t trace_digest, result_digest;
  };
  // The second and third case draw the same model, as seed, labels, records and values agree; only
  // level, pre-split and bucket type differ.
  const Case cases[] = {
      {"BALANCED", 32, 3000, 4, 0, FlagBucket::FREQUENCY, 8, 243, 62220.0, 0xfd407edd0af03d74ull,
       0xac499e73cd0984ffull},
      {"FAVOR_SPEED", 40, 4000, 4, 15, FlagBucket::FREQUENCY, 10, 145, 89900.0,
       0xc0b1ee93b1ec4f95ull, 0x61ff8d72fe2606d6ull},
      {"STRONGLY_FAVOR_SPEED", 40, 4000, 4, 12, FlagBucket::COOCCURRENCE, 8, 176, 105780.0,
       0x9937ede4e9179241ull, 0x801637b4cf7e5519ull},
      {"FAVOR_QUALITY", 30, 2000, 3, 16, FlagBucket::RANDOM, 9, 267, 54910.0, 0x8a3261531e85edb4ull,
       0x8cfdb49d1d801c51ull},
      {"STRONGLY_FAVOR_SPEED", 20, 8000, 6, 0, FlagBucket::FREQUENCY, 5, 71, 108420.0,
       0xa99821ed76167c19ull, 0x9be58e79f51f5b10ull},
  };
  Traces traces({{"FLAGS_MERGE_FITNESS_CHANGE", 1},
                 {"PRINT_FLAGS_FITNESS_CHANGE", 1},
                 {"PRINT_FLAGS_OPTIMIZATION", 1}});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.level) + " labels " + std::to_string(c.labels) + " pre-split " +
                 std::to_string(c.pre_split));
    FlagOptiConfig config;
    EXPECT_SETUP(config.init(c.level));
    // Has to follow init(), since the speed levels set a pre-split of their own, for example 800,
    // which would replace the one of the case.
    config.pre_split = c.pre_split;
    config.bucket_type = c.bucket_type;
    RandomModel m;
    seeded_label_set(m, 1100 + static_cast<uint32_t>(c.labels), c.labels, c.records, c.max_values);
    // What the method does with its default domain: the pre-split, then one optimiser a part.
    FlagDomain* d = m.domain();
    const int n = d->get_label_count();
    std::vector<FlagDomain*> parts;
    if (config.pre_split > 0 && config.pre_split < n) {
      // One bucket more than the whole quotient, so that the buckets have room for all labels: 40
      // labels at 15 each ask for 40 / 15 + 1 = 3.
      FlagBucket bucket(n / config.pre_split + 1, n, config.pre_split, config.bucket_type);
      FlagDomain** buckets = nullptr;
      const int made = bucket.bucket(d, &buckets, &m.bulk);
      parts.assign(buckets, buckets + made);
    } else {
      // Balances the release() at the end of the loop over the parts, so the default domain lives
      // until it is removed by name.
      d->add_ref();
      parts.push_back(d);
    }
    // One reporter for all parts: the trace digest covers their lines in order, so the order of
    // the parts matters as well.
    CaptureReporter rep;
    int merges = 0;
    double cost = 0.0;
    for (FlagDomain* part : parts) {
      if (part->get_num_combinations() > 0) {
        FlagOptimizer opt(&config);
        opt.collect_statistics(part, &rep);
        opt.optimize_clustering(part, &m.bulk, &rep);
        merges += opt.get_num_merges();
        cost += opt.get_optimized_cost();
        opt.save_domains(&m.stats);
      }
      part->release();
    }
    m.stats.remove_domain("");
    const std::string result = decided(m.stats);
    std::vector<FlagDomain*> domains;
    m.stats.domains.for_each([&domains](const char*, FlagDomain* x) {
      domains.push_back(x);
      return 0;
    });
    ASSERT_NO_FATAL_FAILURE(flag_checks::check_partition(m.flags, domains));
    EXPECT_EQ(static_cast<int>(domains.size()), c.domains);
    EXPECT_EQ(merges, c.merges);
    EXPECT_DOUBLE_EQ(cost, c.cost);
    // On a mismatch the message shows the new digest in hexadecimal, the form used in the table.
    EXPECT_EQ(fnv1a(rep.all()), c.trace_digest) << std::hex << fnv1a(rep.all());
    EXPECT_EQ(fnv1a(result), c.result_digest) << std::hex << fnv1a(result);
  }
}

TEST(FlagOptimizer, ADestroyedOptimiserReleasesWhatItHolds) {
  // Run under LeakSanitizer: neither the pairs nor the domains outlive the optimiser.
  RandomModel m;
  random_label_set(m, 4, 10, 300);
  FlagOptiConfig config;
  config.lookahead_size = 50;  // stops nowhere early: pairs stay in the heap and the table
  // Declared after the model, so it is destroyed first and lets go of its domains while the model
  // and its bulk still exist. As save_domains() is not called, it still holds all of them.
  FlagOptimizer opt(&config);
  opt.collect_statistics(m.domain(), nullptr);
  opt.optimize_clustering(m.domain(), &m.bulk, nullptr);
  EXPECT_FALSE(opt.live_domains().empty());
}

TEST(FlagOptimizer, StatisticsLineAndCorrelationFile) {
  RandomModel m;
  m.add(1, {{"a", "1"}, {"b", "1"}, {"c", "1"}});
  m.add(2, {{"a", "2"}, {"c", "1"}});
  m.add(3, {{"b", "2"}});
  FlagOptiConfig config;
  FlagOptimizer opt(&config);
  CaptureReporter rep;
  opt.collect_statistics(m.domain(), &rep);
  // The five values are a=1, a=2, b=1, b=2 and c=1; each of the three records forms its own
  // combination.
  EXPECT_EQ(rep.all(),
            "Statistics for domain '': num labels = 3, num values = 5, num combinations = 3\n");
  TempDir dir;
  ASSERT_EQ(opt.print_corr(&rep, dir.path().c_str()), 0);
  std::string path = dir.file("labels.csv");
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // The lower triangle with X on the diagonal, rows in the order a, b, c. a and b share record 1,
  // a and c share records 1 and 2, b and c share record 1.
  EXPECT_EQ(text.str(), "X\n1\tX\n2\t1\tX\n");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the owner may read and write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Never written through a link: the target stays as it was, the build goes on.
  std::string target = dir.file("target");
  { std::ofstream(target) << "keep"; }
  ::unlink(path.c_str());
  // Puts a link to the target in the place of the file just removed, so print_corr() meets it
  // under the name it would write.
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  rep.clear();
  EXPECT_EQ(opt.print_corr(&rep, dir.path().c_str()), -1);
  EXPECT_NE(rep.all().find("Cannot write the label co-occurrence to"), std::string::npos);
  std::ifstream kept(target);
  std::string content;
  kept >> content;
  EXPECT_EQ(content, "keep");

  // A missing directory is reported too.
  EXPECT_EQ(opt.print_corr(&rep, dir.file("missing").c_str()), -1);
}

}  // namespace
