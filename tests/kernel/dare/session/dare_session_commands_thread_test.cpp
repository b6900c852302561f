// `multi_select` with single-field parallelism: the fields' queries run on several worker
// threads at once and give what the serial run gives; sessions over one base do it side by side.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_thread.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "kernel/dast/records/dast_info_list.h"
#include "testing/dare_session_fixture.h"
#include "testing/succeeded.h"

namespace {

using dare_session_test::ids_of;
using dare_session_test::make_session;
using dare_session_test::show;
using dare_session_test::template_text;

// Context and per-field events and graphs after a multi_select of four fields.
std::string run(DastSession* tmpl) {
  std::unique_ptr<DastSession> s(tmpl->clone(false, nullptr));
  DareMultiQuery q(dare_session_test::kNumBound + 1);
  const char* values[] = {"mayer", "berlin", "alpha", "tree"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_SETUP(q.set_query(i, values[i]));
    EXPECT_SETUP(q.set_mode(i, DastOptions::APPROX));
  }
  if (s->multi_select(&q, nullptr) < 0) return "failed";
  std::string out = show(ids_of(&s->get_context().get_list()));
  for (int i = 0; i < s->get_config().get_num_fields(); ++i) {
    const DareSessionField* f = s->get_config().get_session_field(i);
    out += " " + std::to_string(f->event) + "/" + std::to_string(f->context_status) + "/" +
           (f->global_graph ? "g" : "-");
  }
  return out;
}

TEST(DastSessionCommandsThreads, ParallelFieldTasksMatchTheSerialRun) {
  ASSERT_EQ(dare_session_test::fixture().rc, 0);
  auto tmpl = make_session(template_text("(NAME&CITY&KEY&WORD)"));
  ASSERT_TRUE(tmpl);
  const int saved_parallel = DastParallelResource::get_single_field_parallel();
  const int saved_threads = ace_get_default_num_threads();
  DastParallelResource::set_single_field_parallel(0);
  const std::string serial = run(tmpl.get());
  DastParallelResource::set_single_field_parallel(1);
  ace_set_default_num_threads(4);
  EXPECT_EQ(run(tmpl.get()), serial);
  // Several sessions over the same base, each with its own worker threads.
  std::vector<std::string> got(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < got.size(); ++t)
    threads.emplace_back([&, t] {
      AceThreadSafe registered;
      got[t] = run(tmpl.get());
    });
  for (auto& th : threads) th.join();
  for (const std::string& g : got) EXPECT_EQ(g, serial);
  ace_set_default_num_threads(saved_threads);
  DastParallelResource::set_single_field_parallel(saved_parallel);
  EXPECT_NE(serial, "failed");
}

}  // namespace
