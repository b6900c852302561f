// Context counting on built bases: counts, relations and deduplication against a plain count
// over the records' values, on built records and with instant records added; the limit
// string, the guards and warnings; context deduplication and widening; cross-count
// iterators against a brute force.

#include "kernel/dast/count/dast_count.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/count/dast_count_cands.h"
#include "kernel/dast/count/dast_count_iterator.h"
#include "kernel/dast/count/dast_count_worker.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_field_ext.h"
#include "kernel/dast/frame/dast_method_stubs.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/built_base.h"
#include "testing/capture_reporter.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"

namespace {

using built_base::FieldSpec;

// Column positions, used alike as index into the row of random_row, into specs() and for
// get_base_field. The three orders have to change together.
enum Field { kId = 0, kCity = 1, kTags = 2, kNum = 3, kRun = 4, kWord = 5 };

// Sets a tracer value for the length of a scope. The destructor writes 0 instead of the earlier
// value, so the end of an inner trace also ends an outer one of the same name. The name is kept as
// a bare pointer and has to outlive the object, as string literals do.
class ScopedTrace {
 public:
  ScopedTrace(const char* name, int value) : name_(name) { AceTracer::set(name, value); }
  ~ScopedTrace() { AceTracer::set(name_, 0); }

 private:
  const char* name_;
};

// Only 25 different cities, c0 to c24, so a few hundred records repeat them and the counts rise
// well above one.
std::string city_of(std::mt19937& rng) {
  return "c" + std::to_string(rng() % 25);
}
// Draws zero to three tags. The set drops repeated draws and sorts the rest, so draws of 7, 1, 7
// give "t1|t7". About a quarter of the records get no tag at all, which covers the empty column.
std::string tags_of(std::mt19937& rng) {
  const int n = static_cast<int>(rng() % 4);
  std::set<std::string> tags;
  for (int i = 0; i < n; ++i) tags.insert("t" + std::to_string(rng() % 12));
  std::string out;
  for (const std::string& t : tags) out += (out.empty() ? "" : "|") + t;
  return out;
}
// About one record in seven has no number, so that the related counts also meet records they must
// leave out or, for DEDUP, count on their own.
std::string num_of(std::mt19937& rng) {
  return rng() % 7 == 0 ? "" : std::to_string(rng() % 500);
}
// Seven consecutive rows share a value: rows 0 to 6 are r100, rows 7 to 13 are r101. These runs
// are what gives the interval field entries that span several records.
std::string run_of(int r) {
  return "r" + std::to_string(100 + r / 7);
}

// The elements of a braced list are evaluated from left to right, so the draws for city, tags,
// number and word come in a fixed order and a seed gives the same rows again. As function
// arguments their order would be open.
std::vector<std::string> random_row(std::mt19937& rng, int id) {
  return {"id" + std::to_string(id),      city_of(rng), tags_of(rng), num_of(rng), run_of(id),
          "w" + std::to_string(rng() % 9)};
}

// NUM is numeric because it serves as the related field, and the MIN relation counts nothing over
// a text field. RUN is the column the tests use as an interval field.
std::vector<FieldSpec> specs() {
  return {{"ID"},
          {"CITY"},
          {"TAGS"},
          {"NUM", "basic|changing|full|numeric"},
          {"RUN", "advanced|optimized|full|original"},
          {"WORD", "basic|changing|full|original"}};
}

// `base` is a plain pointer into `built`, which owns the loaded base, so it is valid only as long
// as the sample lives.
struct Sample {
  built_base::Built built;
  DastBase* base = nullptr;
  std::string map_path;
};

std::unique_ptr<Sample> make_sample(int records, unsigned seed) {
  auto s = std::make_unique<Sample>();
  std::mt19937 rng(seed);
  std::string tsv;
  for (int r = 0; r < records; ++r) {
    const auto row = random_row(rng, r);
    for (size_t f = 0; f < row.size(); ++f) tsv += (f ? "\t" : "") + row[f];
    tsv += "\n";
  }
  s->built = built_base::build(tsv, specs());
  s->base = s->built.loaded.get();
  // A build that fails may leave no base. The sample is returned all the same, so a test has to
  // assert `built.rc` before it touches `base`. The ID column becomes the primary index, by which
  // later instant rows replace built ones.
  if (s->base) {
    const int primary[] = {0};
    EXPECT_SETUP(s->base->set_index_fields(primary, 1, nullptr, 0));
  }
  s->map_path = s->built.dir + "/shared";
  return s;
}

// The texts of a record's values, read the plain way.
std::vector<std::string> values_of(const DastBaseField* field, uint32_t record) {
  // The texts may lie in this arena, so they are copied into strings before it is destroyed at
  // return. A count of zero or below skips the loop and gives an empty vector.
  AceAttach arena;
  const uint32_t* ids = nullptr;
  uint32_t buffer[256];
  const int n = field->get_base_ids(record, &ids, &arena, buffer, 256, nullptr, nullptr, true);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    const char* t = field->get_string_by_baseid(ids[i], &arena);
    out.push_back(t ? t : "");
  }
  return out;
}

// The related number of a record, -1 for none.
int number_of(const DastBaseField* field, uint32_t record) {
  const auto v = values_of(field, record);
  // Only the first value is read, since NUM holds at most one number per row. The numbers run from
  // 0 to 499, which leaves -1 free to mean that there is none.
  if (v.empty() || v[0].empty()) return -1;
  return std::stoi(v[0]);
}

using Counts = std::map<std::string, long long>;

// kCount runs without a related field. The other four relate the counted values to NUM and become
// count actions in action_of.
enum class Mode { kCount, kMin, kMax, kSum, kDedup };

// The expected result, computed record by record without DastCount. Suppose a tag stands in three
// records with the numbers 5, none and 9: kCount gives 3, kMin 5, kMax 9, kSum 14, and kDedup 3,
// made of two distinct numbers and the record without one.
Counts reference(const DastBaseField* field, const DastBaseField* related,
                 const std::vector<uint32_t>& records, Mode mode) {
  Counts out;
  std::map<std::string, std::set<long long>> distinct;
  for (uint32_t r : records) {
    const int rel = related ? number_of(related, r) : -1;
    for (const std::string& v : values_of(field, r)) {
      switch (mode) {
        case Mode::kCount:
          ++out[v];
          break;
        case Mode::kMin:
        case Mode::kMax:
        case Mode::kSum: {
          // The break leaves the switch before anything is stored, so a value found only in
          // records without a number has no entry at all, rather than an entry of 0.
          if (rel < 0) break;
          auto [it, fresh] = out.try_emplace(v, rel);
          if (!fresh)
            it->second = mode == Mode::kMin   ? std::min<long long>(it->second, rel)
                         : mode == Mode::kMax ? std::max<long long>(it->second, rel)
                                              : it->second + rel;
          break;
        }
        case Mode::kDedup:
          // Distinct related values; a record without one counts on its own.
          distinct[v].insert(rel < 0 ? -1 - static_cast<long long>(r) : rel);
          break;
      }
    }
  }
  // The sets are filled under kDedup alone; in the other modes this loop has nothing to do and
  // leaves `out` as it is.
  for (const auto& [v, set] : distinct) out[v] = static_cast<long long>(set.size());
  return out;
}

// Counts by text: a basic field gives every record a value id of its own, so one text may
// stand for several candidates.
Counts counted(const TeraResult& r) {
  // `info` is taken as a count here. Under DastCount::kValueIds it holds a value id instead, so
  // such results must not be summed this way.
  Counts out;
  for (const TeraCand& c : r) out[c.string ? c.string : "<null>"] += c.info;
  return out;
}

// One restriction in two forms: `list` for the code under test and `records`, the same records
// written out one by one, for the plain count. `list` is built on the buffer of `storage`, so the
// two belong together. Moving a context keeps that buffer in place, whereas a copy would have a
// list that refers to the buffer of its source.
struct Context {
  DastInfoList list;
  std::vector<uint32_t> records;
  std::vector<uint32_t> storage;
  std::string name;
};

// Unrestricted, single ids or ranges over the records [1, bound) outside `hidden`.
Context random_context(std::mt19937& rng, uint32_t bound, int kind,
                       const std::set<uint32_t>& hidden) {
  Context c;
  // An info list left as default constructed stands for no restriction. That form cannot name the
  // hidden records as left out, so with hidden records kind 0 falls through to single ids.
  if (kind == 0 && hidden.empty()) {
    c.name = "unrestricted";
    for (uint32_t r = 1; r < bound; ++r) c.records.push_back(r);
    return c;
  }
  if (kind != 2) {
    c.name = "single";
    const uint32_t step = 1 + rng() % 6;
    // Gaps are between 1 and `step`, so the ids ascend without duplicates; a step of 1 takes every
    // record up to the bound.
    for (uint32_t r = 1 + rng() % step; r < bound; r += 1 + rng() % step)
      if (!hidden.count(r)) c.storage.push_back(r);
    c.records = c.storage;
    c.list = DastInfoList(static_cast<int>(c.storage.size()), c.storage.data(), false);
    return c;
  }
  c.name = "ranges";
  uint32_t r = 1 + rng() % 5;
  while (r < bound) {
    // Ranges are half open and cover 1 to 20 records before they are cut. With a start of 5, an
    // end of 12 and record 8 hidden, the pair stored is 5, 8 and the records are 5, 6 and 7.
    uint32_t end = std::min(bound, r + 1 + static_cast<uint32_t>(rng() % 20));
    // Ranges stop before hidden records.
    uint32_t k = r;
    while (k < end && !hidden.count(k)) ++k;
    end = k;
    // A start that is itself hidden leaves an empty range, which is not stored.
    if (end > r) {
      c.storage.push_back(r);
      c.storage.push_back(end);
      for (uint32_t x = r; x < end; ++x) c.records.push_back(x);
    }
    // Going on at least one past the end skips the hidden record that may have cut the range, and
    // keeps the ranges ascending and apart from each other.
    r = end + 1 + rng() % 10;
  }
  c.list = DastInfoList(static_cast<int>(c.storage.size()), c.storage.data(), true);
  return c;
}

DastCount::RelatedAction action_of(Mode m) {
  switch (m) {
    case Mode::kMin:
      return DastCount::MIN;
    case Mode::kMax:
      return DastCount::MAX;
    case Mode::kDedup:
      return DastCount::DEDUP;
    // Serves kSum and also kCount. For the latter the action is a mere filler, because count_with
    // passes -1 and null as the related field.
    default:
      return DastCount::SUM;
  }
}

// Runs one count with a new DastCount and returns it by text. A caller that wants the candidates
// themselves, with their hits or qualities, passes its own result in `keep`; otherwise the local
// result is dropped after its texts have been copied into the map.
Counts count_with(DastBase* base, int f, const Context& c, Mode mode, uint32_t extra_flags = 0,
                  TeraResult* keep = nullptr) {
  const DastBaseField* field = base->get_base_field(f);
  const DastBaseField* related = mode == Mode::kCount ? nullptr : base->get_base_field(kNum);
  DastCount count(field, &c.list, static_cast<int>(base->get_num_records()), false,
                  DastOptions::EXACT, false, false, false, false, false, 0, false, nullptr,
                  action_of(mode), related ? kNum : -1, related);
  // The flags are added to those the constructor set, and before count_context, which works from
  // this configuration.
  count.config()->flags |= extra_flags;
  TeraResult own("", 0, 1000000, 255, nullptr);
  TeraResult* r = keep ? keep : &own;
  count.count_context(r, nullptr);
  return counted(*r);
}

// Compares DastCount with the plain count over twelve random contexts, four of each kind. Each
// count runs twice, once with the worker the code picks itself and once with the sparse worker
// forced, and both must match the same expectation.
void check_oracle(DastBase* base, std::mt19937& rng, const std::set<uint32_t>& hidden,
                  const char* label) {
  QuietReporter quiet;
  const uint32_t bound = base->get_num_records();
  for (int round = 0; round < 12; ++round) {
    const Context c = random_context(rng, bound, round % 3, hidden);
    for (int f : {kCity, kTags, kRun, kWord}) {
      const DastBaseField* field = base->get_base_field(f);
      const Counts want = reference(field, nullptr, c.records, Mode::kCount);
      EXPECT_EQ(count_with(base, f, c, Mode::kCount), want) << label << " " << c.name << " " << f;
      {
        // The extra scope ends the trace before the next field, whose first count has to run with
        // the free choice of worker again.
        ScopedTrace sparse("SPARSE_COUNT_WORKER", 1);
        EXPECT_EQ(count_with(base, f, c, Mode::kCount), want)
            << label << " sparse " << c.name << " " << f;
      }
    }
    for (Mode m : {Mode::kMin, Mode::kMax, Mode::kSum, Mode::kDedup}) {
      for (int f : {kCity, kTags}) {
        const DastBaseField* field = base->get_base_field(f);
        const Counts want = reference(field, base->get_base_field(kNum), c.records, m);
        EXPECT_EQ(count_with(base, f, c, m), want)
            << label << " " << c.name << " " << f << " mode " << static_cast<int>(m);
        // Lives until the end of the loop body, so it has to stand after the count that runs
        // without it.
        ScopedTrace sparse("SPARSE_COUNT_WORKER", 1);
        EXPECT_EQ(count_with(base, f, c, m), want)
            << label << " sparse " << c.name << " " << f << " mode " << static_cast<int>(m);
      }
    }
  }
}

// Adds a single row, with its texts in column order. The pointers refer to the strings of `row`,
// which stay in place for the length of the call.
int apply_diff(DastBase* base, const std::vector<std::string>& row) {
  std::vector<const char*> strings;
  for (const std::string& s : row) strings.push_back(s.c_str());
  return base->apply_instant_diff_snapshotted(strings.data(), 1, nullptr);
}

// Holds an instant snapshot of the base and makes it the active one. The rows have to be applied
// before this object is made, and the base must outlive it, because the destructor gives the
// reference back to the base. Activation may fail, so tests check rc() first.
class Activated {
 public:
  explicit Activated(DastBase* base) : base_(base) {
    snapshot_ = base->get_instant_snapshot();
    rc_ = base->activate_instant_snapshot(true, snapshot_, 0);
  }
  ~Activated() { base_->decr_instant_snapshot_ref_count(snapshot_); }
  int rc() const { return rc_; }

 private:
  DastBase* base_;
  Snapshot* snapshot_;
  int rc_;
};

// Asks the base's own delete set, record by record, so it belongs after the snapshot is active.
// The plain count has no other way to know which records it must leave out.
std::set<uint32_t> hidden_records(DastBase* base) {
  AceAttach arena;
  DastInfoList del = base->make_instant_delset(&arena);
  std::set<uint32_t> out;
  for (uint32_t r = 1; r < base->get_num_records(); ++r)
    if (del.has(r)) out.insert(r);
  return out;
}

TEST(DastCountContext, CountsEqualAPlainCountOverTheRecords) {
  auto s = make_sample(400, 31);
  ASSERT_EQ(s->built.rc, 0);
  std::mt19937 rng(4);
  check_oracle(s->base, rng, {}, "built");
}

TEST(DastCountContext, InstantRecordsAndDeletionsCountAsTheirValues) {
  auto s = make_sample(250, 32);
  ASSERT_EQ(s->built.rc, 0);
  ASSERT_EQ(s->base->load_instant_extension(s->map_path.c_str(), false, nullptr), 0);
  std::mt19937 rng(6);
  for (int i = 0; i < 60; ++i) {
    // New ids, and some built ids again (their old records are deleted).
    const int id = i % 4 == 0 ? static_cast<int>(rng() % 250) : 1000 + i;
    auto row = random_row(rng, id);
    // Twenty of the sixty rows get a city, new0 to new6, that no built row can have. New ids also
    // bring new runs: id 1000 gives r242, while the 250 built rows end at r135.
    if (i % 3 == 0) row[kCity] = "new" + std::to_string(i % 7);
    ASSERT_EQ(apply_diff(s->base, row), 0);
  }
  Activated active(s->base);
  ASSERT_EQ(active.rc(), 0);
  const std::set<uint32_t> hidden = hidden_records(s->base);
  // Guards the test itself: with nothing hidden, the counts below would pass without having met a
  // replaced record.
  EXPECT_FALSE(hidden.empty());
  check_oracle(s->base, rng, hidden, "instant");
}

TEST(DastCountContext, CandidatesCarryHitsAndFirstHits) {
  auto s = make_sample(300, 33);
  ASSERT_EQ(s->built.rc, 0);
  QuietReporter quiet;
  std::mt19937 rng(12);
  const Context c = random_context(rng, s->base->get_num_records(), 1, {});
  const DastBaseField* field = s->base->get_base_field(kCity);
  // Filled in the ascending order of the context's records, which is also the order the hits are
  // expected in.
  std::map<std::string, std::vector<uint32_t>> want;
  for (uint32_t r : c.records)
    for (const std::string& v : values_of(field, r)) want[v].push_back(r);
  for (bool sparse : {false, true}) {
    ScopedTrace trace("SPARSE_COUNT_WORKER", sparse ? 1 : 0);
    for (uint32_t flags : {DastCount::kKeepHits, DastCount::kKeepHits | DastCount::kKeepFirst}) {
      TeraResult r("", 0, 1000000, 255, nullptr);
      count_with(s->base, kCity, c, Mode::kCount, flags, &r);
      std::map<std::string, std::vector<uint32_t>> got;
      for (const TeraCand& cand : r) {
        const uint32_t* ids = nullptr;
        const int n = cand.get(&ids);
        // An assignment and not an append, since a city is expected as one candidate. With two of
        // the same text the map would keep just the later one's records.
        got[cand.string] = std::vector<uint32_t>(ids, ids + n);
      }
      auto expected = want;
      // Shortens each expected list to its first record. A list cannot be empty here, as an entry
      // comes into being together with its first record.
      if (flags & DastCount::kKeepFirst)
        for (auto& [v, list] : expected) list.resize(1);
      EXPECT_EQ(got, expected) << sparse << " " << flags;
    }
  }
}

// A query that scores strings by their first letter: 'c1...' 255, others 100.
class FirstLetterQuery : public TeraQuery {
 public:
  // A search that may start only at position 0 is a prefix test: c1 and c10 to c19 score 255,
  // while c21, although it contains a 1, scores 100, as does a null text.
  int compare(const char* candidate) const override {
    return candidate && std::string(candidate).rfind("c1", 0) == 0 ? 255 : 100;
  }
  int compare(uint32_t) const override { return -1; }
};

TEST(DastCountContext, QualitiesOfTheResultsQueryDecideWhatIsCounted) {
  auto s = make_sample(300, 34);
  ASSERT_EQ(s->built.rc, 0);
  QuietReporter quiet;
  const Context all;
  for (bool sparse : {false, true}) {
    ScopedTrace trace("SPARSE_COUNT_WORKER", sparse ? 1 : 0);
    TeraResult r("", 200, 1000000, 255, new FirstLetterQuery);
    const Counts got = count_with(s->base, kCity, all, Mode::kCount, 0, &r);
    // The expectation is the full count of all cities, cut down afterwards to those scoring 255.
    // The score must decide which cities appear, but must not change how often they are counted.
    Counts want = reference(
        s->base->get_base_field(kCity), nullptr,
        [&] {
          std::vector<uint32_t> v;
          for (uint32_t x = 1; x < s->base->get_num_records(); ++x) v.push_back(x);
          return v;
        }(),
        Mode::kCount);
    // erase returns the iterator after the removed entry, so the loop has no step of its own;
    // stepping after an erase would use an iterator that is no longer valid.
    for (auto it = want.begin(); it != want.end();)
      it = it->first.rfind("c1", 0) == 0 ? std::next(it) : want.erase(it);
    EXPECT_EQ(got, want) << sparse;
    for (const TeraCandGroup& g : r.group_list()) EXPECT_EQ(g.qual, 255);
  }
}

TEST(DastCountContext, SparseChoiceActionLimitAndRelations) {
  auto s = make_sample(120, 35);
  ASSERT_EQ(s->built.rc, 0);
  const DastBaseField* city = s->base->get_base_field(kCity);
  {
    // Few records against many value ids count sparse (here forced by the 1000 divisor: the
    // field has under 1000 ids, so only the switch makes it sparse).
    CaptureDefault cap;
    uint32_t ids[] = {1, 2, 3};
    DastInfoList list(3, ids, false);
    DastCount count(city, &list, static_cast<int>(s->base->get_num_records()), false,
                    DastOptions::EXACT, false, false, false, false, false, 0, false, nullptr,
                    DastCount::SUM, -1, nullptr);
    TeraResult r("", 0, 1000, 255, nullptr);
    count.count_context(&r, nullptr);
    // No trace is set in this block, so the worker named in the message is the one chosen from the
    // sizes alone.
    EXPECT_NE(cap.all().find("Using count worker for dense counting"), std::string::npos);
  }
  {
    // 60 records and a table of 30 value ids: 60 + 2 * 30 + 2 = 122 actions over a limit of
    // 100 (the table holds the ids plus one).
    CaptureDefault cap;
    ScopedTrace limit("MAX_COUNT_ACTIONS", 100);
    std::vector<uint32_t> ids;
    for (uint32_t r = 1; r <= 60; ++r) ids.push_back(r);
    DastInfoList list(60, ids.data(), false);
    DastCount count(city, &list, static_cast<int>(s->base->get_num_records()), false,
                    DastOptions::EXACT, false, false, false, false, false, 0, false, nullptr,
                    DastCount::SUM, -1, nullptr);
    // Read from the count instead of written down, because it depends on how many cities the seed
    // produced. With 60 records it has to be above 20 for the estimate to cross 100, which the
    // assertion below makes sure of.
    const int64_t n = count.table_size();
    TeraResult r("", 0, 1000, 255, nullptr);
    const int got = count.count_context(&r, nullptr);
    ASSERT_GT(60 + 2 * n, 100);
    {
      EXPECT_EQ(got, 0);
      EXPECT_EQ(r.get_num_cands(), 0);
      char line[200];
      snprintf(line, sizeof line,
               "Estimated number of %lli count actions crosses limit of 100. Breaking counting.",
               static_cast<long long>(60 + 2 * n));
      EXPECT_NE(cap.all().find(line), std::string::npos) << cap.all();
    }
    // Sets the limit to exactly the estimate, which must still be counted: only an estimate above
    // the limit stops. The same count object and the same result, left empty by the stopped run,
    // are used again.
    ScopedTrace high("MAX_COUNT_ACTIONS", static_cast<int>(60 + 2 * n));
    EXPECT_GT(count.count_context(&r, nullptr), 0);
  }
  {
    // MIN over a non-numeric related field counts nothing; DEDUP over it counts.
    QuietReporter quiet;
    const DastBaseField* tags = s->base->get_base_field(kTags);
    const DastInfoList all;
    // The related field is now the city, which is text. MIN finds no numbers to compare, whereas
    // DEDUP needs no more than to tell one city from another.
    for (auto action : {DastCount::MIN, DastCount::DEDUP}) {
      DastCount count(tags, &all, static_cast<int>(s->base->get_num_records()), false,
                      DastOptions::EXACT, false, false, false, false, false, 0, false, nullptr,
                      action, kCity, city);
      TeraResult r("", 0, 1000, 255, nullptr);
      const int got = count.count_context(&r, nullptr);
      if (action == DastCount::MIN) {
        EXPECT_EQ(got, 0);
        EXPECT_EQ(r.get_num_cands(), 0);
      } else {
        EXPECT_GT(got, 0);
        // Distinct cities per tag, against the records.
        std::map<std::string, std::set<std::string>> want;
        // Taking element 0 relies on random_row giving each record exactly one city. For the same
        // reason no record here counts on its own, as one without a number does in reference().
        for (uint32_t rec = 1; rec < s->base->get_num_records(); ++rec)
          for (const std::string& t : values_of(tags, rec)) want[t].insert(values_of(city, rec)[0]);
        Counts expected;
        for (const auto& [t, cities] : want) expected[t] = static_cast<long long>(cities.size());
        EXPECT_EQ(counted(r), expected);
      }
    }
  }
}

TEST(DastCountContext, LargeTablesCountSparseForSmallContexts) {
  std::string tsv;
  for (int r = 0; r < 50000; ++r) tsv += "v" + std::to_string(r) + "\n";
  auto built = built_base::build(tsv, {{"V"}});
  ASSERT_EQ(built.rc, 0);
  const DastBaseField* field = built.loaded->get_base_field(0);
  CaptureDefault cap;
  uint32_t ids[10];
  // Records 1, 1001 and so on up to 9001. The texts all differ, so ten records mean ten candidates
  // with no trace to force the worker: ten records against a table of at least 50000 must lead to
  // the sparse one by themselves.
  for (int i = 0; i < 10; ++i) ids[i] = 1 + 1000 * i;
  DastInfoList list(10, ids, false);
  DastCount count(field, &list, static_cast<int>(built.loaded->get_num_records()), false,
                  DastOptions::EXACT, false, false, false, false, false, 0, false, nullptr,
                  DastCount::SUM, -1, nullptr);
  EXPECT_GE(count.table_size(), 50000);
  TeraResult r("", 0, 1000, 255, nullptr);
  EXPECT_EQ(count.count_context(&r, nullptr), 10);
  EXPECT_NE(cap.all().find("Using count worker for sparse counting"), std::string::npos);
  EXPECT_EQ(r.get_num_cands(), 10);
}

// A bar separates pieces, and within a piece neighbouring texts form groups that share their
// boundary; a lone text becomes a group from itself to itself. Bit i of limit_incl marks group i
// as the last of its piece. For "a|b-c-d|e-f" the last groups are 0, 2 and 3, hence 0x1, 0x4 and
// 0x8.
TEST(DastCountLimits, LimitStringsMakeGroupsOfPieces) {
  struct Case {
    const char* query;
    std::vector<std::string> groups;
    uint64_t incl;
  };
  const Case cases[] = {
      {"1-5-9", {"1-5", "5-9"}, 0x2},
      {"a-c|x", {"a-c", "x-x"}, 0x3},
      {"a|b-c-d|e-f", {"a-a", "b-c", "c-d", "e-f"}, 0x1 | 0x4 | 0x8},
  };
  auto built = built_base::build("1\n", {{"V"}});
  ASSERT_EQ(built.rc, 0);
  const DastInfoList all;
  for (const Case& c : cases) {
    DastCount count(built.loaded->get_base_field(0), &all, 2, false, DastOptions::ARRAYOP, true,
                    false, false, false, false, 0, false, c.query, DastCount::SUM, -1, nullptr);
    // The parser is given this arena, so the limit strings are copied into `got` before it ends
    // with the loop body.
    AceAttach arena;
    ASSERT_EQ(count.parse_limit_string(false, nullptr, &arena), 1);
    std::vector<std::string> got;
    for (int i = 0; i < count.config()->limit_count; ++i)
      got.push_back(count.config()->limit_strings[i]);
    EXPECT_EQ(got, c.groups) << c.query;
    EXPECT_EQ(count.config()->limit_incl, c.incl) << c.query;
  }
  // 64 groups at most: the 64th is the last group of the piece that reaches it.
  std::string many;
  // Thirty pieces of three groups would make 90. Pieces 0 to 20 fill the places 0 to 62, and piece
  // 21 has just place 63 left, which goes to its last group c21-d21 and not to a21-b21.
  for (int i = 0; i < 30; ++i) {
    const std::string n = std::to_string(i);
    many += (i ? "|" : "") + ("a" + n) + "-b" + n + "-c" + n + "-d" + n;
  }
  DastCount count(built.loaded->get_base_field(0), &all, 2, false, DastOptions::ARRAYOP, true,
                  false, false, false, false, 0, false, many.c_str(), DastCount::SUM, -1, nullptr);
  AceAttach arena;
  count.parse_limit_string(false, nullptr, &arena);
  const DastCount::Config& k = *count.config();
  ASSERT_EQ(k.limit_count, 64);
  EXPECT_STREQ(k.limit_strings[61], "b20-c20");
  EXPECT_STREQ(k.limit_strings[62], "c20-d20");
  EXPECT_STREQ(k.limit_strings[63], "c21-d21");
  // After the shift, bit 0 stands for group 61, an inner group, and bits 1 and 2 stand for 62 and
  // 63, which both end their pieces: binary 110.
  EXPECT_EQ(k.limit_incl >> 61, 0x6u);
}

TEST(DastCountLimits, FixedGroupsCountTheirValues) {
  std::string tsv;
  const char* words[] = {"apple", "banana", "cat", "cherry", "dog", "xylo", "zebra"};
  // Word i is written i + 1 times, from one apple to seven zebras, so a sum shows which words went
  // into a group. "a-ca" makes 6 because cat begins with "ca" and cherry does not, while "a-c"
  // takes both and makes 10.
  for (int i = 0; i < 7; ++i)
    for (int k = 0; k <= i; ++k) tsv += std::string(words[i]) + "\n";
  for (int v = 1; v <= 9; ++v) tsv += "";
  auto built = built_base::build(tsv, {{"W"}});
  ASSERT_EQ(built.rc, 0);
  QuietReporter quiet;
  const DastInfoList all;
  struct Case {
    const char* query;
    Counts want;
  };
  const Case cases[] = {
      // The last group of a piece takes the values that begin with its upper text.
      {"a-c|x", {{"a-c", 1 + 2 + 3 + 4}, {"x-x", 6}}},
      {"a-ca", {{"a-ca", 1 + 2 + 3}}},
      // An inner group ends at its upper text; the next one starts where it ended.
      {"b-d-z", {{"b-d", 2 + 3 + 4}, {"d-z", 5 + 6 + 7}}},
  };
  for (const Case& c : cases) {
    DastCount count(built.loaded->get_base_field(0), &all,
                    static_cast<int>(built.loaded->get_num_records()), false, DastOptions::ARRAYOP,
                    true, false, false, false, false, 0, false, c.query, DastCount::SUM, -1,
                    nullptr);
    TeraResult r("", 0, 1000, 255, nullptr);
    count.count_context(&r, nullptr);
    EXPECT_EQ(counted(r), c.want) << c.query;
  }
}

TEST(DastCountLimits, FixedNumericGroupsShareTheirBoundary) {
  std::string tsv;
  // Value v is written v times, so 1 to 5 gives 15 rows and 5 to 9 gives 35. The five rows of the
  // value 5 are in both groups, which makes 50 counted from 45 rows; the inner boundary of a text
  // group above is counted once.
  for (int v = 1; v <= 9; ++v)
    for (int k = 0; k < v; ++k) tsv += std::to_string(v) + "\n";
  auto built = built_base::build(tsv, {{"N", "advanced|changing|full|numeric"}});
  ASSERT_EQ(built.rc, 0);
  QuietReporter quiet;
  const DastInfoList all;
  DastCount count(built.loaded->get_base_field(0), &all,
                  static_cast<int>(built.loaded->get_num_records()), false, DastOptions::ARRAYOP,
                  true, false, false, false, false, 0, false, "1-5-9", DastCount::SUM, -1, nullptr);
  TeraResult r("", 0, 1000, 255, nullptr);
  EXPECT_EQ(count.count_context(&r, nullptr), 2);
  EXPECT_EQ(counted(r), (Counts{{"1-5", 1 + 2 + 3 + 4 + 5}, {"5-9", 5 + 6 + 7 + 8 + 9}}));
}

TEST(DastCountGroups, CollapseJoinsRunsOfANumericField) {
  std::string tsv;
  long long total = 0;
  // One to three rows per value, 80 in all, so the groups cannot be mistaken for plain numbers of
  // values. `total` goes along and is the sum that collapsing must preserve.
  for (int v = 10; v < 50; ++v)
    for (int k = 0; k < 1 + v % 3; ++k, ++total) tsv += std::to_string(v) + "\n";
  auto built = built_base::build(tsv, {{"N", "advanced|changing|full|numeric"}});
  ASSERT_EQ(built.rc, 0);
  QuietReporter quiet;
  const DastInfoList all;
  DastCount count(built.loaded->get_base_field(0), &all,
                  static_cast<int>(built.loaded->get_num_records()), false, DastOptions::EXACT,
                  false, false, false, false, true, 0, false, nullptr, DastCount::SUM, -1, nullptr);
  // The 4 given here is also the number of labels expected below: forty values have to be joined
  // into four candidates.
  TeraResult r("", 0, 4, 255, nullptr);
  r.biggest_group = 5;  // below the number of value ids
  EXPECT_EQ(count.count_context(&r, nullptr), 1);
  std::vector<int> labels;
  long long sum = 0;
  for (const TeraCand& c : r) {
    // stoi reads the leading number and stops at the first other character, so the order check
    // also holds for a label with text after its number.
    labels.push_back(std::stoi(c.string));
    sum += c.info;
  }
  EXPECT_EQ(sum, total);
  EXPECT_EQ(labels.size(), 4u);
  EXPECT_TRUE(std::is_sorted(labels.begin(), labels.end()));
  EXPECT_EQ(labels.front(), 10);
}

TEST(DastCountDedup, KeepsTheFirstRecordOfEveryValue) {
  auto s = make_sample(200, 36);
  ASSERT_EQ(s->built.rc, 0);
  std::mt19937 rng(2);
  // Kind 0 is no restriction: the first record of every value of the whole base.
  for (int round = 0; round < 6; ++round) {
    const Context c = random_context(rng, s->base->get_num_records(), round % 3, {});
    const DastBaseField* tags = s->base->get_base_field(kTags);
    // A record is kept when it holds a value no earlier record of the context held.
    std::vector<uint32_t> want;
    std::set<std::string> seen;
    for (uint32_t r : c.records) {
      bool fresh = false;
      // The insert must run for every value, even after one was new, since the later values count
      // as seen from now on too. With the tags t1 t2, then t2, then t2 t3, the first and third
      // record are kept.
      for (const std::string& v : values_of(tags, r)) fresh |= seen.insert(v).second;
      if (fresh) want.push_back(r);
    }
    CaptureDefault cap;
    DastCount count(tags, &c.list, static_cast<int>(s->base->get_num_records()), false,
                    DastOptions::EXACT, false, false, false, false, false, 0, false, nullptr,
                    DastCount::SUM, -1, nullptr);
    TeraResult r("", 0, 1000, 255, nullptr);
    // The return value is the number of records kept, not the number of candidates: the kept
    // records come as the list of a single candidate, and a context that keeps none gives no
    // candidate.
    EXPECT_EQ(count.dedup_context(&r), static_cast<int>(want.size()));
    ASSERT_EQ(r.get_num_cands(), want.empty() ? 0 : 1);
    if (want.empty()) continue;
    const uint32_t* ids = nullptr;
    const int n = r.begin()->get(&ids);
    EXPECT_STREQ(r.begin()->string, "DEDUP");
    EXPECT_EQ(std::vector<uint32_t>(ids, ids + n), want);
    EXPECT_NE(cap.all().find("Deduplicated context to"), std::string::npos);
  }
  {
    QuietReporter quiet;
    uint32_t ids[] = {1, 2};
    DastInfoList list(2, ids, false);
    DastCount count(s->base->get_base_field(kRun), &list, 10, false, DastOptions::EXACT, false,
                    false, false, false, false, 0, false, nullptr, DastCount::SUM, -1, nullptr);
    TeraResult r("", 0, 1000, 255, nullptr);
    // The call has to throw. If it returns, FAIL ends the test at that point, so a missing
    // exception is not passed over.
    try {
      count.dedup_context(&r);
      FAIL() << "no exception";
    } catch (const AceException& e) {
      AceAttach arena;
      EXPECT_NE(std::string(e.what(&arena))
                    .find("Deduplication of context doesn't work on interval fields!\n"),
                std::string::npos);
    }
  }
}

TEST(DastCountWiden, CollectsTheContextsValuesAndWidensThroughTheField) {
  auto s = make_sample(200, 37);
  ASSERT_EQ(s->built.rc, 0);
  QuietReporter quiet;
  const DastBaseField* city = s->base->get_base_field(kCity);
  uint32_t ids[] = {3, 9};
  DastInfoList list(2, ids, false);
  DastCount count(city, &list, static_cast<int>(s->base->get_num_records()), false,
                  DastOptions::EXACT, false, false, false, false, false, 0, false, nullptr,
                  DastCount::SUM, -1, nullptr);
  TeraResult out("", 0, 1000, 255, nullptr);
  // 0 is the expected return even though records are found; they are read from `out`.
  EXPECT_EQ(count.widen_context(&out, 0, nullptr), 0);
  // Every record sharing a city with record 3 or 9.
  std::set<std::string> cities{values_of(city, 3)[0], values_of(city, 9)[0]};
  std::set<uint32_t> want;
  for (uint32_t r = 1; r < s->base->get_num_records(); ++r)
    if (cities.count(values_of(city, r)[0])) want.insert(r);
  std::set<uint32_t> got;
  // Joins the records of all candidates, so the check does not depend on how they are divided
  // among candidates, nor on their order.
  for (const TeraCand& c : out) {
    const uint32_t* infos = nullptr;
    const int n = c.get(&infos);
    got.insert(infos, infos + n);
  }
  EXPECT_EQ(got, want);
  const DastInfoList all;
  DastCount unrestricted(city, &all, 10, false, DastOptions::EXACT, false, false, false, false,
                         false, 0, false, nullptr, DastCount::SUM, -1, nullptr);
  TeraResult none("", 0, 1000, 255, nullptr);
  EXPECT_EQ(unrestricted.widen_context(&none, 0, nullptr), 0);
}

// --- Cross counts -------------------------------------------------------------------------

TEST(DastCrossCount, EveryFieldCountsTheRecordsTheOthersSelect) {
  auto s = make_sample(300, 38);
  ASSERT_EQ(s->built.rc, 0);
  std::mt19937 rng(17);
  const int fields[] = {kCity, kTags, kRun, kWord};
  auto random_limit = [&](int f) -> std::string {
    if (rng() % 4 == 0) return "";
    if (f == kCity) return "c1-c2";
    if (f == kTags) return "t1|t5-t8";
    if (f == kRun) return "r105-r120";
    return "";
  };
  // Each round takes two to four of the fields in a random order, so that the fields meet in
  // changing company.
  for (int round = 0; round < 20; ++round) {
    const int n = 2 + static_cast<int>(rng() % 3);
    std::vector<int> chosen(fields, fields + 4);
    std::shuffle(chosen.begin(), chosen.end(), rng);
    chosen.resize(n);
    std::vector<std::string> limits;
    std::vector<std::unique_ptr<CountIterator>> its;
    for (int f : chosen) {
      limits.push_back(random_limit(f));
      its.emplace_back(s->base->get_base_field(f)->create_iterator(limits.back().c_str(), nullptr));
    }
    const Context c = random_context(rng, s->base->get_num_records(), round % 3, {});
    std::vector<std::map<uint32_t, int>> want(n);
    for (uint32_t r : c.records) {
      std::vector<int> pass(n);
      // All iterators are moved to the record before any of them counts, because whether one
      // counts depends on the answers of the others.
      for (int i = 0; i < n; ++i) pass[i] = its[i]->set_position(r);
      int rejecting = 0;
      for (int i = 0; i < n; ++i) rejecting += !pass[i];
      for (int i = 0; i < n; ++i) {
        // Leaves the field's own answer out of the number of rejections. If just one field rejects
        // a record, the record counts for that field (1 - 1 = 0) and for none of the others (1 - 0
        // = 1); if two reject it, it counts for no field.
        if (rejecting - !pass[i] > 0) continue;
        its[i]->increment();
        // Repeats on the map what increment() just did to the iterator's own array, with the value
        // ids of the position set above.
        for (uint32_t v : its[i]->current_values()) ++want[i][v];
      }
    }
    for (int i = 0; i < n; ++i) {
      int* counts = nullptr;
      const int len = its[i]->get_count_array(&counts);
      for (int v = 0; v < len; ++v) {
        const int expected = want[i].count(v) ? want[i][v] : 0;
        // Counts start at the restriction: excluded values read -1 until counted, then from 1.
        const int got = counts[v] < 0 ? 0 : counts[v];
        ASSERT_EQ(got, expected) << round << " field " << chosen[i] << " value " << v;
      }
    }
  }
}

// The brute force above checks the counting; this checks the restrictions against the
// records' strings.
TEST(DastCrossCount, RestrictionsPassTheRecordsTheyName) {
  auto s = make_sample(300, 39);
  ASSERT_EQ(s->built.rc, 0);
  const DastBaseField* city = s->base->get_base_field(kCity);
  std::unique_ptr<CountIterator> it(city->create_iterator("c1-c2", nullptr));
  std::unique_ptr<CountIterator> open(city->create_iterator("", nullptr));
  for (uint32_t r = 1; r < s->base->get_num_records(); ++r) {
    const std::string v = values_of(city, r)[0];
    // The upper text of a limit takes the values it begins (c2 takes c21).
    const bool in = v >= "c1" && (v <= "c2" || v.rfind("c2", 0) == 0);
    EXPECT_EQ(it->set_position(r), in ? 1 : 0) << v;
    EXPECT_EQ(open->set_position(r), 1) << v;
  }
  // An excluded value that is counted starts at 1.
  int* counts = nullptr;
  it->get_count_array(&counts);
  uint32_t outside = 0;
  // The condition on `outside` ends the loop before another set_position, so the iterator still
  // stands on the rejected record when its values are read and counted below.
  for (uint32_t r = 1; r < s->base->get_num_records() && !outside; ++r)
    if (!it->set_position(r)) outside = r;
  ASSERT_NE(outside, 0u);
  const uint32_t v = it->current_values()[0];
  EXPECT_EQ(counts[v], -1);
  it->increment();
  EXPECT_EQ(counts[v], 1);
  it->increment();
  EXPECT_EQ(counts[v], 2);
  // A record without values never passes.
  const DastBaseField* tags = s->base->get_base_field(kTags);
  std::unique_ptr<CountIterator> all_tags(tags->create_iterator("", nullptr));
  for (uint32_t r = 1; r < s->base->get_num_records(); ++r) {
    // An empty tag column may show in two ways, as no value at all or as one value without text.
    // The first must not pass the open iterator and the second must; records with tags are left
    // out of this check.
    const bool has_values = !values_of(tags, r).empty() && !values_of(tags, r)[0].empty();
    if (!has_values) EXPECT_EQ(all_tags->set_position(r), values_of(tags, r).empty() ? 0 : 1);
  }
}

TEST(DastCrossCount, IntervalPositionsInsideAnEntryReuseTheAnswer) {
  auto s = make_sample(300, 40);
  ASSERT_EQ(s->built.rc, 0);
  const DastBaseField* run = s->base->get_base_field(kRun);
  ASSERT_TRUE(run->has_intervals());
  std::unique_ptr<CountIterator> it(run->create_iterator("r105-r110", nullptr));
  // The range of the current entry and the number of lookups are read from the interval type, so
  // the cast doubles as a check that an interval field makes such an iterator. `it` stays the
  // owner.
  auto* interval = dynamic_cast<IntervalCountIterator*>(it.get());
  ASSERT_NE(interval, nullptr);
  std::set<std::pair<uint32_t, uint32_t>> ranges;
  for (uint32_t r = 1; r < s->base->get_num_records(); ++r) {
    it->set_position(r);
    ranges.insert({interval->from, interval->to});
  }
  // The first entry is looked up when the iterator is made.
  EXPECT_EQ(interval->lookups() + 1, static_cast<int>(ranges.size()));
  // 300 rows in runs of seven are 43 runs, so one lookup per entry stays far below a third of the
  // records, whereas one per record would not.
  EXPECT_LT(interval->lookups(), static_cast<int>(s->base->get_num_records()) / 3);
}

// --- Instant values in sort order -----------------------------------------------------------

TEST(DastCountInstant, NewValuesStandInSortOrderAmongTheBuiltOnes) {
  auto s = make_sample(120, 41);
  ASSERT_EQ(s->built.rc, 0);
  ASSERT_EQ(s->base->load_instant_extension(s->map_path.c_str(), false, nullptr), 0);
  std::mt19937 rng(23);
  std::set<std::string> added;
  for (int i = 0; i < 40; ++i) {
    auto row = random_row(rng, 2000 + i);
    // Even rows give texts such as b4, which sort before every built city; odd rows give texts
    // such as c17x, which belong right after c17. Added values that were merely appended to the
    // built ones would therefore break the order.
    row[kCity] = i % 2 ? "c" + std::to_string(rng() % 30) + "x" : "b" + std::to_string(i);
    added.insert(row[kCity]);
    ASSERT_EQ(apply_diff(s->base, row), 0);
  }
  Activated active(s->base);
  ASSERT_EQ(active.rc(), 0);
  QuietReporter quiet;
  const DastBaseField* city = s->base->get_base_field(kCity);
  const DastInfoList all;
  for (uint32_t flags : {0u, DastCount::kValueIds}) {
    for (bool sparse : {false, true}) {
      ScopedTrace trace("SPARSE_COUNT_WORKER", sparse ? 1 : 0);
      DastCount count(city, &all, static_cast<int>(s->base->get_num_records()), false,
                      DastOptions::EXACT, false, false, false, false, false, 0, false, nullptr,
                      DastCount::SUM, -1, nullptr);
      count.config()->flags |= flags;
      TeraResult r("", 0, 100000, 255, nullptr);
      count.count_context(&r, nullptr);
      std::vector<std::string> got;
      AceAttach arena;
      for (const TeraCand& c : r) {
        // Under this flag `info` is a value id and not a count, and it has to lead back to the
        // candidate's own text.
        if (flags & DastCount::kValueIds) {
          // The candidate carries a real value id: its string is the candidate's text.
          const char* t = city->get_string_by_baseid(c.info, &arena);
          ASSERT_NE(t, nullptr);
          EXPECT_STREQ(t, c.string);
        }
        got.push_back(c.string);
      }
      // Sorting a copy of the result checks the order alone. That the added cities are present is
      // checked by the loop over `added`.
      std::vector<std::string> want = got;
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want) << flags << " " << sparse;
      for (const std::string& a : added) EXPECT_TRUE(std::count(got.begin(), got.end(), a)) << a;
    }
  }
  // The combined listing holds value ids too.
  DastCount count(city, &all, static_cast<int>(s->base->get_num_records()), false,
                  DastOptions::EXACT, false, false, false, false, false, 0, false, nullptr,
                  DastCount::SUM, -1, nullptr);
  // With both flags the result is one candidate whose list holds the value ids, so the texts have
  // to be looked up by id instead of read from candidates.
  count.config()->flags |= DastCount::kValueIds | DastCount::kCombined;
  TeraResult r("", 0, 100000, 255, nullptr);
  count.count_context(&r, nullptr);
  ASSERT_EQ(r.get_num_cands(), 1);
  const uint32_t* ids = nullptr;
  const int n = r.begin()->get(&ids);
  std::set<std::string> listed;
  AceAttach arena;
  for (int i = 0; i < n; ++i) {
    const char* t = city->get_string_by_baseid(ids[i], &arena);
    ASSERT_NE(t, nullptr);
    listed.insert(t);
  }
  for (const std::string& a : added) EXPECT_TRUE(listed.count(a)) << a;
}

}  // namespace

namespace {

// A method that counts from its own index: values 2 and 4, three and one times.
class CountingMethod : public StubMethod {
 public:
  class Worker : public MethodCountWorker {
   public:
    // The second argument of count() is the value id: 2 is counted three times and 4 once. The
    // return value is the number of different values, and count_context is expected to pass it on.
    int count_items() override {
      for (int i = 0; i < 3; ++i) wrapped()->count(1, 2, 1);
      wrapped()->count(1, 4, 1);
      return 2;
    }
  };
  // Notes its arguments so that the test can see what reached the method, and returns a new worker
  // for each call. A null query is noted as an empty text, because a std::string must not be made
  // from null.
  MethodCountWorker* create_method_count_worker(const char* query, DastOptions::Call call,
                                                bool dedup) override {
    seen_query = query ? query : "";
    seen_call = call;
    seen_dedup = dedup;
    return new Worker;
  }
  std::string seen_query;
  DastOptions::Call seen_call = DastOptions::NOOP;
  // Starts as the opposite of what the test expects, as seen_call does, so the checks fail if the
  // method is not asked for a worker.
  bool seen_dedup = true;
};

TEST(DastCountContext, AMethodWorkerFillsTheTableFromItsOwnIndex) {
  QuietReporter quiet;
  DastBaseField field;
  // Handed to the field and not deleted here. The pointer is kept to read the noted arguments
  // after the count, while the field still exists.
  auto* method = new CountingMethod;
  ASSERT_EQ(field.reconfigure(method), 0);
  // Gives the table its size; the ids 2 and 4 that the worker counts lie inside it.
  field.set_num_base_ids(6, 6);
  uint32_t ids[] = {1, 2, 3};
  DastInfoList list(3, ids, false);
  DastCount count(&field, &list, 10, false, DastOptions::APPROX, false, false, false, false, false,
                  0, false, nullptr, DastCount::SUM, -1, nullptr);
  // Makes the candidates carry value ids, so the two counted values can be told apart by `info`
  // without any texts.
  count.config()->flags |= DastCount::kValueIds;
  TeraResult r("meyer", 0, 100, 255, nullptr);
  EXPECT_EQ(count.count_context(&r, nullptr), 2);
  EXPECT_EQ(method->seen_query, "meyer");
  EXPECT_EQ(method->seen_call, DastOptions::APPROX);
  EXPECT_FALSE(method->seen_dedup);
  std::vector<uint32_t> got;
  for (const TeraCand& c : r) got.push_back(c.info);
  EXPECT_EQ(got, (std::vector<uint32_t>{2, 4}));
}

}  // namespace

// --- counting a query over the whole base ----------------------------------------------------

namespace {

// Six surnames; an approximate query accepts the close ones only.
std::unique_ptr<Sample> surname_sample(bool interval) {
  static const char* names[] = {"meyer", "mayer", "meier", "schmidt", "wagner", "koch"};
  std::mt19937 rng(150);
  std::string tsv;
  // In the interval case the name changes every four rows and starts over after 24, so meyer holds
  // rows 0 to 3, 24 to 27 and so on. A value thus has several separate entries, whose records must
  // add up. The other case draws the names at random.
  for (int r = 0; r < 90; ++r) {
    // Runs of equal names for the interval field.
    const char* name = names[interval ? (r / 4) % 6 : rng() % 6];
    tsv += "id" + std::to_string(r) + "\t" + name + "\n";
  }
  auto s = std::make_unique<Sample>();
  s->built = built_base::build(tsv, {{"ID"},
                                     {"NAME", interval ? "advanced|optimized|full|original"
                                                       : "advanced|changing|full|original"}});
  s->base = s->built.loaded.get();
  return s;
}

// Value -> {best quality, records} as the field's own recall resolves `query`.
using Found = std::map<std::string, std::pair<int, long long>>;

// Walks the recall from nodes over edges, results and quality groups to the candidates, and joins
// what belongs to one value: the best quality and the set of its records. A failed resolve returns
// a marker entry, so the test can tell it from a query that matches nothing.
Found recalled(const DastBaseField* field, const char* query, DastOptions::Call call) {
  Found out;
  AceAttach arena;
  std::unique_ptr<TeraScanGraph> graph(
      field->full_scan_resolve(call, query, nullptr, 0, 0, nullptr));
  if (!graph) return {{"<no graph>", {-1, -1}}};
  std::map<std::string, std::set<uint32_t>> records;
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
      if (!e->result) continue;
      for (const TeraCandGroup& g : e->result->group_list())
        for (const TeraCand& c : g) {
          const std::string text = c.string ? c.string : "<null>";
          // Cuts the text at the first bar. Without one, find returns npos and substr keeps the
          // whole text.
          const std::string value = text.substr(0, text.find('|'));
          DastInfoList* list = field->get_info_list(&c, &arena);
          uint32_t* ids = nullptr;
          const int n = list ? list->get_single(&ids, &arena) : -1;
          // The set makes a record count once even if several candidates or edges bring it. A null
          // list gives -1 and adds no record, though the value still keeps its quality.
          for (int k = 0; k < n; ++k) records[value].insert(ids[k]);
          out[value].first = std::max(out[value].first, static_cast<int>(g.qual));
        }
    }
  for (auto& [value, found] : out) found.second = static_cast<long long>(records[value].size());
  return out;
}

// Value -> {quality, count} of the base's count of field 1 over all records.
Found counted(DastBase* base, const char* query, DastOptions::Call call, bool query_object) {
  // The same question put to the base's own count_context. With `query_object` the field's
  // evaluated query is added to the result first, which is what lets the values carry their recall
  // qualities.
  TeraResult r(query, 0, 100, 255, nullptr);
  if (query_object)
    EXPECT_EQ(r.add_query(base->get_base_field(1)->eval(query, call, 0, nullptr), 1), 0);
  const int n = base->count_context(1, &r, nullptr, call, 0, 0, 0, 0, 0, 0, 0, nullptr,
                                    DastCount::SUM, -1, nullptr);
  Found out;
  // A failed count comes back as a marker entry that holds the code, so the comparison fails and
  // shows it, instead of looking like a count without values.
  if (n < 0) return {{"<failed>", {n, n}}};
  for (const TeraCandGroup& g : r.group_list())
    for (const TeraCand& c : g) {
      const uint32_t* infos = nullptr;
      const int k = c.get(&infos);
      out[c.string ? c.string : "<null>"] = {g.qual, k > 0 ? infos[0] : -1};
    }
  return out;
}

}  // namespace

TEST(DastCountContext, QueryOverTheWholeBaseCountsTheValuesTheFieldRecalls) {
  QuietReporter quiet;
  for (bool interval : {false, true}) {
    SCOPED_TRACE(interval ? "interval field" : "plain field");
    auto s = surname_sample(interval);
    ASSERT_EQ(s->built.rc, 0);
    const DastBaseField* field = s->base->get_base_field(1);
    struct Case {
      const char* query;
      DastOptions::Call call;
    };
    // Which names a query accepts is not written down: the recall serves as the reference. The
    // list mixes close spellings, a text far from all six names and one exact query.
    const Case cases[] = {{"meyer", DastOptions::APPROX},
                          {"schmitt", DastOptions::APPROX},
                          {"kox", DastOptions::APPROX},
                          {"zzzzzz", DastOptions::APPROX},
                          {"mayer", DastOptions::EXACT}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.query);
      const Found want = recalled(field, c.query, c.call);
      ASSERT_EQ(want.count("<no graph>"), 0u);
      // Without a query object every counted value stands at 255; the values and their
      // counts are those of the recall.
      Found plain = counted(s->base, c.query, c.call, false);
      Found want_at_255 = want;
      // Only the qualities are overwritten, in a copy, because `want` is needed with its own
      // qualities for the second comparison.
      for (auto& [value, found] : want_at_255) found.first = 255;
      EXPECT_EQ(plain, want_at_255);
      // With one the values keep the qualities the recall gave them.
      EXPECT_EQ(counted(s->base, c.query, c.call, true), want);
    }
    // "meyer" finds some of the six values, not all of them.
    const Found meyer = recalled(field, "meyer", DastOptions::APPROX);
    // Keeps the comparison meaningful: if the recall gave no value or all six, equal answers would
    // say little about whether the count follows the query.
    EXPECT_GE(meyer.size(), 1u);
    EXPECT_LT(meyer.size(), 6u);
    // Without a query text every value is counted.
    EXPECT_EQ(counted(s->base, "", DastOptions::APPROX, false).size(), 6u);
  }
}
