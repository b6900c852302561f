// The sorted walk of a field's instant strings: against a sort of the visible strings by the
// field's sort keys, over built and instant-updated fields of every kind (random additions,
// deletions, new strings between built ones), within the activated snapshot; and the count's
// presentation of instant values in sort order against a sort by the field's comparison.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ace/ace_inst_sort_tree.h"
#include "kernel/dast/count/dast_count_worker.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_field_ext.h"
#include "kernel/dast/instant/dast_instant_strings.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/text/tera_collation.h"
#include "testing/built_base.h"
#include "testing/succeeded.h"

namespace {

using built_base::FieldSpec;
using Row = std::vector<std::string>;
constexpr uint32_t kNone = 0xFFFFFFFFu;

std::vector<FieldSpec> fields() {
  return {{"ID"},
          {"NAME", "advanced|changing|full|original"},
          {"CITY", "advanced|optimized|full|original"},
          {"NOTE", "basic|changing|full|original"},
          {"AMOUNT", "advanced|changing|full|numeric"}};
}

// Built rows use every other word of the vocabulary, so that added ones fall between them.
std::string word(std::mt19937& rng, bool built) {
  const int k = static_cast<int>(rng() % 40);
  return "w" + std::to_string(100 + (built ? 2 * k : k + static_cast<int>(rng() % 40)));
}

Row random_row(std::mt19937& rng, const std::string& id, bool built) {
  Row row{id, word(rng, built), word(rng, built), word(rng, built), std::to_string(rng() % 900)};
  if (rng() % 6 == 0) row[1] += "|" + word(rng, built);
  if (rng() % 9 == 0) row[2] = "";
  return row;
}

std::string tsv_of(const std::vector<Row>& rows) {
  std::string out;
  for (const Row& r : rows) {
    for (size_t f = 0; f < r.size(); ++f) out += (f ? "\t" : "") + r[f];
    out += "\n";
  }
  return out;
}

struct Walked {
  std::vector<uint32_t> ids;
  std::vector<uint32_t> mains;
};

Walked walk(const DastBaseField& field, AceInstantSortCursor* cursor = nullptr) {
  Walked out;
  uint32_t main = kNone;
  for (uint32_t id = field.get_first_sort_ids(&main, cursor); id != kNone;
       id = field.get_next_sort_ids(&main, cursor)) {
    out.ids.push_back(id);
    out.mains.push_back(main);
    if (out.ids.size() > 100000) break;  // a walk that does not end
  }
  return out;
}

// The visible instant base ids sorted by the extension's sort keys.
std::vector<uint32_t> by_sort_keys(const DastBaseField& field) {
  DastInstantFieldExt* ext = field.instant_ext();
  AceAttach arena;
  std::vector<std::pair<uint64_t, uint32_t>> keyed;
  for (uint32_t b = ext->first_base_id(); b < ext->get_num_base_ids(); ++b)
    if (ext->get_string(b, &arena)) keyed.emplace_back(ext->get_lexicographic_sort_key(b), b);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<uint32_t> out;
  for (const auto& k : keyed) out.push_back(k.second);
  return out;
}

// The same by what the keys stand for: the built string placed after (the main position),
// then the string index's collation, equal strings oldest first. The keys give a gap between
// two built strings 63 ranks; this order holds whatever a gap holds.
std::vector<uint32_t> by_position_and_collation(const DastBaseField& field, bool* keys_fit) {
  DastInstantFieldExt* ext = field.instant_ext();
  const TeraCollation* collation = ext->string_index()->get_collation();
  AceAttach arena;
  std::vector<uint32_t> ids;
  std::map<int64_t, int> per_position;
  for (uint32_t b = ext->first_base_id(); b < ext->get_num_base_ids(); ++b)
    if (ext->get_string(b, &arena)) {
      ids.push_back(b);
      ++per_position[ext->get_main_index_pos(b)];
    }
  *keys_fit = true;
  for (const auto& [position, n] : per_position) *keys_fit = *keys_fit && n < 64;
  std::stable_sort(ids.begin(), ids.end(), [&](uint32_t x, uint32_t y) {
    const int64_t px = ext->get_main_index_pos(x), py = ext->get_main_index_pos(y);
    if (px != py) return px < py;
    AceAttach local;
    return collation->compare_sort(ext->get_string(x, &local), ext->get_string(y, &local), 0) < 0;
  });
  return ids;
}

// Built ids in order with each walked id after the built ids up to its main position.
std::vector<uint32_t> merged(const DastBaseField& field, const Walked& w) {
  const uint32_t first = field.instant_ext()->first_base_id();
  std::vector<uint32_t> out;
  uint32_t built = 0;
  for (size_t i = 0; i < w.ids.size(); ++i) {
    while (built <= w.mains[i] && built < first) out.push_back(built++);
    out.push_back(w.ids[i]);
  }
  while (built < first) out.push_back(built++);
  return out;
}

// The cross-count candidates of random counts against the oracle's order: built ids ascending,
// each visible instant id after the built ids up to its main position and by the collation
// there, counted ids past the visible ones last; reversed when descending.
void check_cross_candidates(const DastBaseField& field, uint32_t n) {
  DastInstantFieldExt* ext = field.instant_ext();
  bool keys_fit = false;
  Walked oracle{by_position_and_collation(field, &keys_fit), {}};
  for (uint32_t id : oracle.ids)
    oracle.mains.push_back(static_cast<uint32_t>(ext->get_main_index_pos(id)));
  std::vector<uint32_t> order = merged(field, oracle);
  std::vector<bool> placed(n, false);
  for (uint32_t id : order) placed[id] = true;
  for (uint32_t id = 0; id < n; ++id)
    if (!placed[id]) order.push_back(id);
  std::mt19937 rng(n);
  std::vector<int> counts(n);
  for (int& c : counts)
    c = rng() % 3 == 0 ? static_cast<int>(rng() % 2) - 1 : 1 + static_cast<int>(rng() % 9);
  for (bool ascending : {true, false})
    for (bool skip_empty : {false, true}) {
      SCOPED_TRACE(std::string(ascending ? "ascending" : "descending") +
                   (skip_empty ? ", skipping empty" : ""));
      std::vector<uint32_t> sequence = order;
      if (!ascending) std::reverse(sequence.begin(), sequence.end());
      AceAttach arena;
      std::vector<std::pair<int, std::string>> want;
      for (uint32_t id : sequence) {
        const char* text = field.get_string_by_baseid(id, &arena);
        if (counts[id] <= 0 || (skip_empty && (!text || !*text))) continue;
        want.emplace_back(counts[id], text ? text : "<null>");
      }
      TeraResult result("", 0, 1000000, 255, nullptr);
      EXPECT_EQ(field.get_cross_count_candidates_ext(counts.data(), static_cast<int>(n), &result,
                                                     ascending, skip_empty),
                static_cast<int>(want.size()));
      // A group reads its candidates newest first: the order added is the reverse.
      std::vector<std::pair<int, std::string>> got;
      for (const TeraCand& c : result)
        got.emplace_back(static_cast<int>(c.info), c.string ? c.string : "<null>");
      std::reverse(got.begin(), got.end());
      EXPECT_EQ(got, want);
    }
}

void check_field(const DastBase& base, int f, const char* when) {
  SCOPED_TRACE(std::string(when) + " field " + base.get_field_name(f));
  const DastBaseField& field = *base.get_base_field(f);
  DastInstantFieldExt* ext = field.instant_ext();
  ASSERT_NE(ext, nullptr);
  const Walked w = walk(field);
  bool keys_fit = false;
  EXPECT_EQ(w.ids, by_position_and_collation(field, &keys_fit));
  if (keys_fit) EXPECT_EQ(w.ids, by_sort_keys(field));
  for (size_t i = 0; i < w.ids.size(); ++i)
    EXPECT_EQ(static_cast<int64_t>(w.mains[i]), ext->get_main_index_pos(w.ids[i])) << w.ids[i];
  // Two walks at once on cursors of their own, one step each in turn, give the same order.
  AceInstantSortCursor a, b;
  uint32_t ma = 0, mb = 0;
  std::vector<uint32_t> wa, wb;
  uint32_t ia = field.get_first_sort_ids(&ma, &a), ib = field.get_first_sort_ids(&mb, &b);
  for (int guard = 0; (ia != kNone || ib != kNone) && guard < 100000; ++guard) {
    if (ia != kNone) wa.push_back(ia), ia = field.get_next_sort_ids(&ma, &a);
    if (ib != kNone) wb.push_back(ib), ib = field.get_next_sort_ids(&mb, &b);
  }
  EXPECT_EQ(wa, w.ids);
  EXPECT_EQ(wb, w.ids);
  // An advanced field's built ids sort by their strings: merged with the walk, every visible
  // string follows the one before it in the field's collation (a number storage compares
  // numbers, the string index texts).
  if ((field.get_type() & ADVANCED) && !(field.get_type() & NUMERIC)) {
    AceAttach arena;
    const std::vector<uint32_t> all = merged(field, w);
    for (size_t i = 1; i < all.size(); ++i) {
      const char* x = field.get_string_by_baseid(all[i - 1], &arena);
      const char* y = field.get_string_by_baseid(all[i], &arena);
      if (!x || !y) continue;  // ids of the built aliases
      EXPECT_LE(field.compare_collation(x, y, 0), 0) << x << " before " << y;
    }
  }
  // The count presents the table's values in the order the field's comparison sorts them.
  const uint32_t n = static_cast<uint32_t>(
      std::max<int64_t>(ext->get_num_base_ids(), field.get_all_base_ids()) + 1);
  auto* counts = new DenseIncrementCountWorker(&field);
  ASSERT_EQ(counts->init(static_cast<int>(n)), static_cast<int>(n));
  check_cross_candidates(field, n);
  InstantGroupWorker grouped(counts, &field);
  std::vector<uint32_t> want(n);
  for (uint32_t i = 0; i < n; ++i) want[i] = i;
  const uint32_t first = ext->first_base_id();
  std::stable_sort(want.begin(), want.end(), [&](uint32_t x, uint32_t y) {
    if (x < first && y < first) return x < y;
    return field.comp_lex_by_base_id(x, y) < 0;
  });
  AceAttach arena;
  for (uint32_t p = 0; p < n; ++p) {
    const char* got = grouped.get_string(static_cast<int>(p), &arena);
    const char* expected = field.get_string_by_baseid(want[p], &arena);
    EXPECT_EQ(std::string(got ? got : "<null>"), std::string(expected ? expected : "<null>"))
        << "position " << p;
  }
}

}  // namespace

TEST(DastSortedWalk, InstantStringsWalkInTheFieldsSortOrder) {
  for (unsigned seed : {174u, 175u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::vector<Row> rows;
    for (int i = 0; i < 60; ++i) rows.push_back(random_row(rng, "id" + std::to_string(i), true));
    built_base::Built b = built_base::build(tsv_of(rows), fields());
    ASSERT_EQ(b.rc, 0);
    DastBase* base = b.loaded.get();
    const int primary[] = {0};
    ASSERT_EQ(base->set_index_fields(primary, 1, nullptr, 0), 0);
    ASSERT_EQ(base->load_instant_extension((b.dir + "/shared").c_str(), false, nullptr), 0);
    // Nothing added yet: every walk is empty.
    for (int f = 1; f < base->get_num_fields(); ++f)
      EXPECT_TRUE(walk(*base->get_base_field(f)).ids.empty()) << f;
    std::vector<Snapshot*> held;
    int next = 60;
    for (int round = 0; round < 3; ++round) {
      for (int step = 0; step < 50; ++step) {
        const int op = static_cast<int>(rng() % 10);
        std::string id = "id" + std::to_string(op < 7 ? next++ : static_cast<int>(rng() % next));
        Row row = op < 9 ? random_row(rng, id, false) : Row{id, "", "", "", ""};
        std::vector<const char*> strings;
        for (const std::string& s : row) strings.push_back(s.c_str());
        ASSERT_EQ(base->apply_instant_diff_snapshotted(strings.data(), 1, nullptr), 0);
      }
      held.push_back(base->get_instant_snapshot());
      ASSERT_EQ(base->activate_instant_snapshot(true, held.back(), 0), 0);
      for (int f = 1; f < base->get_num_fields(); ++f) check_field(*base, f, "activated");
      // Strings added after a snapshot stay out of the walk under it.
      const Walked before = walk(*base->get_base_field(1));
      const char* late[] = {"late", "w999", "w100", "w900", "1"};
      ASSERT_EQ(base->apply_instant_diff_snapshotted(late, 1, nullptr), 0);
      ASSERT_EQ(base->activate_instant_snapshot(true, held.back(), 0), 0);
      EXPECT_EQ(walk(*base->get_base_field(1)).ids, before.ids);
    }
    // Instant update off: the field shows no instant strings.
    DastBaseField* name = base->get_base_field(1);
    ASSERT_EQ(name->set_instant_enabled(false), 0);
    EXPECT_TRUE(walk(*name).ids.empty());
    const int one[] = {1, 1, 1};
    TeraResult off("", 0, 100, 255, nullptr);
    EXPECT_EQ(name->get_cross_count_candidates_ext(one, 3, &off, true, false), 0);
    for (const TeraCand& c : off) ADD_FAILURE() << "a candidate while off: " << c.info;
    ASSERT_EQ(name->set_instant_enabled(true), 0);
    EXPECT_FALSE(walk(*name).ids.empty());
    for (Snapshot* s : held) base->decr_instant_snapshot_ref_count(s);
  }
}
