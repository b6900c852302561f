// Fields of one multi-field selection are processed on worker threads: the shared trace
// switches and the limit search's named timer must be safe to reach from several at once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dare/model/dare_context.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/dare_field_fixture.h"

namespace {

TEST(DareSessionFieldThreads, FieldsProcessedOnSeveralThreads) {
  static const built_base::Built b = dare_field_test::build_fixture();
  ASSERT_EQ(b.rc, 0);
  DastBaseField* bf = b.loaded->get_base_field(dare_field_test::NAME);
  const struct {
    const char* query;
    int mode;
  } work[] = {{"anna|bob", DastOptions::ARRAYOP},
              {"maier", DastOptions::APPROX},
              {"mayer", DastOptions::ARRAYOP},
              {"robert", DastOptions::APPROX}};
  std::vector<int> rc(4, -9), cands(4, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      DareSessionField field("F", t, dare_field_test::NAME, bf, -1);
      DastContext context(b.loaded->get_num_records());
      field.sync_query(work[t].query, work[t].mode, false, nullptr);
      rc[t] = field.process_fixed_query(&context, nullptr, nullptr);
      cands[t] = field.global_graph ? field.global_graph->get_num_candidates() : -1;
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(rc[t], 0) << t;
    EXPECT_GT(cands[t], 0) << t;
  }
}

}  // namespace
