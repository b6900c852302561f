// Parallel evaluations work on clones of a field, one per thread, and are merged back: the
// merged field must hold what one field evaluating every record holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dast/records/dast_quality_cache.h"
#include "testing/dare_field_fixture.h"
#include "testing/succeeded.h"

namespace {

TEST(DareFieldClones, FourClonesMergedEqualOneField) {
  static const built_base::Built b = dare_field_test::build_fixture();
  ASSERT_EQ(b.rc, 0);
  const uint32_t records = b.loaded->get_num_records();
  DareSessionFieldConfig conf("F", 0, 0, -1, 1);
  for (int f = 0; f < dare_field_test::kNumFields; ++f) {
    DastBaseField* bf = b.loaded->get_base_field(f);
    for (const char* text : {"mayer", "mair", "tres", "red"}) {
      TeraQueryRef query = bf->eval(text, DastOptions::APPROX, 0, nullptr);
      ASSERT_TRUE(query);
      auto setup = [&](DareField* field) {
        field->rescale_config().shape = TeraRescaleConfig::RESCALE;
        field->rescale_config().threshold = 120;
        ASSERT_EQ(field->update_rescale(), 0);
        field->set_empty_quality(90);
        ASSERT_EQ(field->set_eval_query(query.get()), 0);
        EXPECT_SETUP(field->create_flex_cache());
        field->insert_empty();
      };
      DareField single(f, bf, &conf, 0);
      setup(&single);
      std::vector<int> want(records);
      for (uint32_t r = 1; r < records; ++r) want[r] = single.reevaluate(r, 0);

      DareField merged(f, bf, &conf, 0);
      setup(&merged);
      constexpr int kParts = 4;
      std::vector<std::unique_ptr<DareField>> clones;
      for (int p = 0; p < kParts; ++p) clones.emplace_back(merged.clone());
      // Slice p: records [first(p), first(p + 1)); record 0 is none.
      auto first = [&](int p) { return std::max<uint32_t>(1, p * records / kParts); };
      std::vector<std::vector<int>> got(kParts, std::vector<int>(records, 0));
      std::vector<std::thread> threads;
      for (int p = 0; p < kParts; ++p)
        threads.emplace_back([&, p] {
          for (uint32_t r = first(p); r < first(p + 1); ++r)
            got[p][r] = clones[p]->reevaluate(r, 0);
        });
      for (auto& t : threads) t.join();
      int misses = 0;
      for (int p = 0; p < kParts; ++p) {
        misses += clones[p]->get_num_misses();
        ASSERT_EQ(merged.merge_eval(clones[p].get()), 0);
        for (uint32_t r = first(p); r < first(p + 1); ++r)
          ASSERT_EQ(got[p][r], want[r]) << bf->get_name() << " " << text << " record " << r;
      }
      clones.clear();
      EXPECT_EQ(merged.get_num_reevals(), single.get_num_reevals());
      // Parts that meet the same entry each compare it once.
      EXPECT_EQ(merged.get_num_misses(), misses);
      EXPECT_GE(merged.get_num_misses(), single.get_num_misses());
      for (uint32_t id = 0; id < bf->get_all_base_ids(); ++id)
        ASSERT_EQ(merged.get_qual_cache()->lookup_elem(id),
                  single.get_qual_cache()->lookup_elem(id))
            << bf->get_name() << " " << text << " id " << id;
      // The flex cache is shared by the clones: the merged field's holds its one reference.
      EXPECT_EQ(merged.get_flex_cache()->get_ref_count(), 1);
      // Cached-only reads after the merge answer as the single field.
      for (uint32_t r = 1; r < records; ++r)
        ASSERT_EQ(merged.reevaluate(r, 1), single.reevaluate(r, 1)) << r;
    }
  }
}

}  // namespace
