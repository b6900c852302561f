// Free-form resolution of one method result: the resolved candidates, the hits it leaves in the
// free-form hit cache, the hand-over of the input result, frequent marking and the trace.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/ace/ace_bits.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/records/dast_flex_cache.h"
#include "kernel/tera/result/tera_result.h"
#include "testing/capture_reporter.h"
#include "testing/field_fixture.h"
#include "testing/succeeded.h"

namespace {

// The lone id expected in place of a candidate's list once that list has been marked frequent.
constexpr uint32_t kFrequent = 0xFFFFFFFFu;

struct Hit {
  int q;
  std::vector<uint32_t> ids;
  std::string text;
};

// Builds the method result a test feeds in. It is handed out as a raw pointer because fs_resolve
// takes the address of that pointer and may put another result behind it, so the test deletes
// whatever is there at the end.
TeraResult* result_of(const char* query, const std::vector<Hit>& hits, uint32_t flags = 0) {
  auto* r = new TeraResult(query, 1, 100000, 255, nullptr);
  r->flags |= flags;
  for (const Hit& h : hits) {
    AceAttach* arena = &r->arena.arena;
    const char* text = arena->attach(h.text.c_str(), static_cast<int64_t>(h.text.size()));
    TeraCand* c;
    // A lone id goes in by value through its own constructor; other counts, zero included, need an
    // array.
    if (h.ids.size() == 1) {
      c = new TeraCand(h.ids[0], text);
    } else {
      // The array comes from the result's own arena because `hits` is usually a temporary. The
      // extra element keeps the request above zero for a hit without ids.
      uint32_t* ids = arena->alloc_array<uint32_t>(static_cast<int64_t>(h.ids.size()) + 1);
      std::copy(h.ids.begin(), h.ids.end(), ids);
      c = new TeraCand(static_cast<int>(h.ids.size()), ids, text);
    }
    r->add(h.q, c);
  }
  return r;
}

// A candidate flattened to plain values, so that whole results can be compared with literals.
struct Row {
  int q;
  std::vector<uint32_t> ids;
  std::string text;
  bool operator==(const Row&) const = default;
  // Swapping only the q operands puts the highest quality first, while ids and text still ascend:
  // 240 {3} comes before 240 {5}, and both before 200 {2}. Expected rows must be written in this
  // order.
  bool operator<(const Row& o) const {
    return std::tie(o.q, ids, text) < std::tie(q, o.ids, o.text);
  }
};

// Lets gtest print readable rows when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Row& r) {
  os << "{" << r.q << ", [";
  for (uint32_t id : r.ids) os << id << " ";
  return os << "], \"" << r.text << "\"}";
}

// Flattens the groups and their candidates and sorts the rows, so tests don't depend on how the
// result links them.
std::vector<Row> rows_of(const TeraResult* result) {
  std::vector<Row> out;
  for (TeraCandGroup* g = result->groups; g; g = g->next)
    for (TeraCand* c = g->cands; c; c = c->next) {
      const uint32_t* ids = nullptr;
      int n = c->get(&ids);
      // A null string becomes "", so a missing text and an empty one look the same in a row.
      Row r{g->qual, {}, c->string ? c->string : ""};
      if (ids) r.ids.assign(ids, ids + n);
      // The order of ids within one candidate is not part of what the tests compare.
      std::sort(r.ids.begin(), r.ids.end());
      out.push_back(r);
    }
  std::sort(out.begin(), out.end());
  return out;
}

// The hits of every id of the flex cache as (id, start, length, quality).
using FlexHit = std::tuple<uint32_t, int, int, int>;
// Ids come out ascending, but several entries of one id would keep the order of their chain, as
// nothing is sorted here.
std::vector<FlexHit> hits_of(const DastFlexCache& cache) {
  std::vector<FlexHit> out;
  for (uint32_t id = 0; id < cache.get_num_ids(); ++id)
    for (const CacheEntry* e = cache.get_entries(id); e; e = e->next)
      out.emplace_back(id, e->start, e->length, e->quality);
  return out;
}

// The cache is given back through destroy() instead of delete, also when a failed ASSERT leaves
// the test early.
struct FlexPtr {
  explicit FlexPtr(uint32_t n) : cache(new DastFlexCache(n)) {}
  ~FlexPtr() { cache->destroy(); }
  DastFlexCache* cache;
};

// Base id b lists `entries[b]`; no storage, so texts stay the method's.
std::unique_ptr<DastBaseField> advanced_field(const std::vector<std::vector<uint32_t>>& entries) {
  auto f = std::make_unique<DastBaseField>();
  EXPECT_SETUP(f->set_name("name"));
  f->set_type(ADVANCED | SCANNABLE | NOT_AT_ALL | HAS_INDEX | HAS_DATA);
  field_test::IdLists to_entry;
  // One past the highest entry, starting at 1 so that entry 0 is counted even without lists. The
  // lists {}, {1, 2}, {3}, {4, 5, 6} give 7.
  uint32_t bound = 1;
  for (uint32_t b = 0; b < entries.size(); ++b)
    for (uint32_t e : entries[b]) {
      to_entry.add(b, e);
      bound = std::max(bound, e + 1);
    }
  f->set_num_entry_ids(bound);
  f->set_num_base_ids(static_cast<uint32_t>(entries.size()), static_cast<uint32_t>(entries.size()));
  f->set_base_to_entry(to_entry.build());
  return f;
}

// Entries 0..9; with `aliases` the alias ids 10..13 stand for entries 8, 5, 5, 8.
std::unique_ptr<DastBaseField> basic_field(bool aliases) {
  auto f = std::make_unique<DastBaseField>();
  EXPECT_SETUP(f->set_name("basic"));
  f->set_type(BASIC | SCANNABLE | HAS_INDEX | HAS_DATA);
  f->set_num_entry_ids(10);
  f->set_num_base_ids(10, aliases ? 14 : 10);
  if (aliases) {
    auto array = std::make_shared<AceBits>(AceBits::num_bits(10), 4);
    // Slot k belongs to alias id 10 + k, so 11 and 12 both lead to entry 5, which the alias cases
    // below rely on.
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(succeeded(array->set(k, k == 1 || k == 2 ? 5 : 8)));
    f->set_alias_array(array);
  }
  return f;
}

// Sets a trace value for one scope and puts it back to 0, not to its former value. The tracer is
// static, so a value left behind would reach later tests. The name is kept as a pointer and must
// outlive the object; callers pass literals.
class TraceValue {
 public:
  TraceValue(const char* name, int value) : name_(name) { AceTracer::set(name, value); }
  ~TraceValue() { AceTracer::set(name_, 0); }

 private:
  const char* name_;
};

TEST(DastFieldFsResolve, AdvancedResolutionFillsTheFlexCacheWithItsQualities) {
  auto f = advanced_field({{}, {1, 2}, {3}, {4, 5, 6}});
  struct Case {
    uint32_t offset;
    std::vector<FlexHit> hits;
  };
  // Base id 1 hit at 240 and again at 200 counts once, at 240; base id 3 is never hit.
  const Case cases[] = {
      {0, {{1, 1, 2, 240}, {2, 1, 2, 200}}},
      {5, {{6, 1, 2, 240}, {7, 1, 2, 200}}},
  };
  // The cached ids are base ids plus the offset, not entries: base ids 1 and 2 become 6 and 7 with
  // offset 5. The positions 1 and 3 are stored as start 1 and length 2.
  for (const Case& c : cases) {
    FlexPtr flex(16);
    TeraResult* r = result_of("q", {{240, {1}, "a"}, {200, {2}, "b"}, {200, {1}, "a2"}});
    // Kept only for comparing addresses; it must not be dereferenced after the call.
    TeraResult* input = r;
    ASSERT_EQ(f->fs_resolve_internal(&r, flex.cache, 1, 3, 0, c.offset), 0);
    EXPECT_NE(r, input);  // the input was deleted (ASan would see a use or a leak)
    EXPECT_TRUE(r->flags & TERA_RESULT_RESOLVED);
    EXPECT_EQ(rows_of(r), (std::vector<Row>{{240, {1, 2}, "a"}, {200, {3}, "b"}}));
    EXPECT_EQ(hits_of(*flex.cache), c.hits) << c.offset;
    delete r;
  }
  // Without a flex cache the result is resolved all the same; the flag has no say here.
  TeraResult* r = result_of("q", {{230, {3}, "c"}});
  ASSERT_EQ(f->fs_resolve(&r, nullptr, 0, 1, 1), 0);
  EXPECT_EQ(rows_of(r), (std::vector<Row>{{230, {4, 5, 6}, "c"}}));
  delete r;
  FlexPtr flex(16);
  r = result_of("q", {{230, {3}, "c"}});
  // The last argument 1 keeps hits of a basic field out of the cache, yet here the hit of base id
  // 3 is stored, with start 0 and length 1.
  ASSERT_EQ(f->fs_resolve(&r, flex.cache, 0, 1, 1), 0);
  EXPECT_EQ(hits_of(*flex.cache), (std::vector<FlexHit>{{3, 0, 1, 230}}));
  delete r;
}

TEST(DastFieldFsResolve, BasicResolutionCachesTheMethodsQualitiesUnlessSkipped) {
  struct Case {
    const char* name;
    bool aliases;
    int skip;
    std::vector<Row> rows;
    std::vector<FlexHit> hits;
  };
  const Case cases[] = {
      // In place: the method's ids are the entries.
      {"plain",
       false,
       0,
       {{240, {3, 7}, "v"}, {200, {2}, "w"}},
       {{2, 0, 2, 200}, {3, 0, 2, 240}, {7, 0, 2, 240}}},
      {"plain, skipped", false, 1, {{240, {3, 7}, "v"}, {200, {2}, "w"}}, {}},
      // Alias ids 11 and 12 stand for entry 5; the cache gets the ids the method gave.
      {"aliases",
       true,
       0,
       {{240, {3}, "v"}, {240, {5}, "v"}, {200, {2}, "w"}},
       {{2, 0, 2, 200}, {3, 0, 2, 240}, {11, 0, 2, 240}, {12, 0, 2, 240}}},
      {"aliases, skipped", true, 1, {{240, {3}, "v"}, {240, {5}, "v"}, {200, {2}, "w"}}, {}},
  };
  // With aliases, {3, 11, 12} at 240 splits into one candidate for entry 3 and one for entry 5,
  // both with the text "v"; 11 and 12 fall together in the result but stay two hits in the cache.
  for (const Case& c : cases) {
    auto f = basic_field(c.aliases);
    FlexPtr flex(16);
    TeraResult* r =
        result_of("q", c.aliases ? std::vector<Hit>{{240, {3, 11, 12}, "v"}, {200, {2}, "w"}}
                                 : std::vector<Hit>{{240, {3, 7}, "v"}, {200, {2}, "w"}});
    TeraResult* input = r;
    ASSERT_EQ(f->fs_resolve(&r, flex.cache, 0, 2, c.skip), 0) << c.name;
    // Without aliases the ids need no translation and the same result object comes back; with
    // aliases a new one takes its place.
    EXPECT_EQ(r == input, !c.aliases) << c.name;
    EXPECT_EQ(rows_of(r), c.rows) << c.name;
    EXPECT_EQ(hits_of(*flex.cache), c.hits) << c.name;
    delete r;
  }
}

// Both a null address and an address holding null return -1, and the caller's pointer stays null.
TEST(DastFieldFsResolve, NoResultIsAnError) {
  auto f = advanced_field({{}, {1}});
  EXPECT_EQ(f->fs_resolve(nullptr, nullptr, 0, 1, 0), -1);
  TeraResult* r = nullptr;
  EXPECT_EQ(f->fs_resolve(&r, nullptr, 0, 1, 0), -1);
  EXPECT_EQ(r, nullptr);
}

// With a limit of 2 the three entries of base id 1 are replaced by the frequent id, while the two
// entries of base id 2 just fit and stay. frequent_max then holds 240, the quality of the replaced
// candidate.
TEST(DastFieldFsResolve, LongEntryListsBecomeFrequent) {
  auto f = advanced_field({{}, {1, 2, 3}, {4, 5}});
  TraceValue limit("MAX_INFO_LIST_LENGTH", 2);
  TeraResult* r = result_of("q", {{240, {1}, "a"}, {230, {2}, "b"}});
  ASSERT_EQ(f->fs_resolve(&r, nullptr, 0, 1, 0), 0);
  EXPECT_EQ(rows_of(r), (std::vector<Row>{{240, {kFrequent}, "a"}, {230, {4, 5}, "b"}}));
  EXPECT_EQ(r->frequent_max, 240);
  delete r;
}

// The flag says that the query is appended to the candidate's text, so the trace has to mask it
// there as well as in the query itself. Masking touches only the output: the result keeps
// "value|secret" and its query string.
TEST(DastFieldFsResolve, TraceMasksTheQuery) {
  auto f = advanced_field({{}, {1}});
  TraceValue print("PRINT_FIELD_RESOLVE", 1);
  for (int plain : {0, 1}) {
    TraceValue show("TIME_ANALYSIS_QUERY_STRINGS", plain);
    CaptureDefault out;
    TeraResult* r = result_of("secret", {{240, {1}, "value|secret"}}, TERA_RESULT_APPEND_QUERY);
    ASSERT_EQ(f->fs_resolve(&r, nullptr, 0, 1, 0), 0);
    const std::string text = out.all();
    EXPECT_NE(text.find("source=\"name\""), std::string::npos) << text;
    EXPECT_NE(text.find("value|"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret") != std::string::npos, plain == 1) << text;
    EXPECT_STREQ(r->query_string, "secret");
    EXPECT_EQ(rows_of(r)[0].text, "value|secret");
    delete r;
  }
}

}  // namespace
