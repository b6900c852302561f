// Shuffled row listings: repeatable with the seed, and sessions listing on several threads get
// the orders each gets alone (the generator belongs to the call).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "testing/dare_session_fixture.h"

namespace {

std::string rows(DastSession* s) {
  std::unique_ptr<DastResult> r(s->get_row(nullptr, nullptr, -1, -1, false, 0));
  std::string out;
  for (int i = 0; r && i < r->get_num_suggs(); ++i)
    out += std::to_string(r->get_sugg(i)->get_record_id()) + ",";
  return out;
}

TEST(DastSessionRowsThreads, ShuffledRowsRepeatWithTheSeedOnEveryThread) {
  auto tmpl = dare_session_test::make_session(dare_session_test::template_text("(NAME&CITY)"));
  ASSERT_TRUE(tmpl);
  ASSERT_EQ(tmpl->set_random_mode("SHUFFLE"), 2);
  std::unique_ptr<DastSession> plain(tmpl->clone(false, nullptr));
  ASSERT_EQ(plain->set_random_mode("KEEP_ORDER"), 0) << "keep order";
  const std::string in_order = rows(plain.get());
  std::vector<std::string> alone;
  for (int seed : {3, 4711}) {
    AceTracer::set("SEQUENCING_RANDOM_SEED", seed);
    std::unique_ptr<DastSession> s(tmpl->clone(false, nullptr));
    alone.push_back(rows(s.get()));
    EXPECT_EQ(rows(s.get()), alone.back()) << "the same seed, the same order";
    EXPECT_NE(alone.back(), in_order);
  }
  EXPECT_NE(alone[0], alone[1]);
  // Other users of the C generator do not move the order, nor does it move theirs.
  std::srand(99);
  const int expected_draw = std::rand();
  std::srand(99);
  std::unique_ptr<DastSession> s(tmpl->clone(false, nullptr));
  EXPECT_EQ(rows(s.get()), alone[1]);
  EXPECT_EQ(std::rand(), expected_draw);
  std::vector<std::unique_ptr<DastSession>> sessions;
  for (int t = 0; t < 4; ++t) sessions.emplace_back(tmpl->clone(false, nullptr));
  std::vector<std::string> got(sessions.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < sessions.size(); ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 5; ++k) got[t] = rows(sessions[t].get());
    });
  for (auto& th : threads) th.join();
  for (const std::string& g : got) EXPECT_EQ(g, alone[1]);
  AceTracer::set("SEQUENCING_RANDOM_SEED", 0);
}

}  // namespace
