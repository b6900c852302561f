// Session clones made and destroyed on several threads share the base, the rule configuration
// and the external objects of their template: the counts must come back exactly.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kernel/dare/model/dare_session_external.h"
#include "kernel/dare/session/dare_session_config.h"
#include "testing/dare_field_fixture.h"

namespace {

TEST(DareSessionConfigThreads, ClonesOnSeveralThreadsKeepTheCounts) {
  static const built_base::Built b = dare_field_test::build_fixture();
  ASSERT_EQ(b.rc, 0);
  DastBaseRecall* base = b.loaded.get();
  DareSessionConfig config(base);
  ASSERT_EQ(config.config_session(
                "FIELDS\t{\n\tNAME\t{\n\t\tBUILD_FIELD\tNAME\n\t}\n}\nCOMBINATIONS\t{\n"
                "\tdefault\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(NAME)\n\t\t}\n\t}\n}\n",
                nullptr),
            0);
  auto* external = new DareSessionExternal();
  config.set_external_objects(external);
  const int base_refs = base->ref_count();
  const int external_refs = external->ref_count();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int k = 0; k < 100; ++k) {
        DareSessionConfig clone(&config, nullptr);
        if (clone.get_num_fields() != 1) ADD_FAILURE();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(base->ref_count(), base_refs);
  EXPECT_EQ(external->ref_count(), external_refs);
  external->unref();
}

}  // namespace
