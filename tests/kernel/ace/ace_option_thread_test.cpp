// The defaults text of a shared option parser asked for by several threads at once: a
// registered parser serves every thread that configures its owner.
#include <gtest/gtest.h>

#include <array>
#include <barrier>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_option.h"

namespace {

void declare(AceOptionsParser* parser) {
  parser->add_int_option("num", 5, "a number");
  parser->add_flag_option("verbose", "talk");
  parser->add_string_option("name", "x y", "a name", nullptr);
  parser->add_char_option("sep", ',', "a separator");
  parser->add_double_option("ratio", 0.5, "a ratio");
}

}  // namespace

// Six threads are the first callers of a fresh parser, round after round; each round all six
// must get the one text, built once.
TEST(AceOptionsParserThreads, FirstCallersAtOnceShareOneDefaultsText) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 3000;
  AceOptionsParser alone;
  declare(&alone);
  ASSERT_NE(alone.get_defaults_string(), nullptr);
  const std::string expected = alone.get_defaults_string();
  ASSERT_EQ(expected.rfind("-num 5 ", 0), 0u) << expected;
  std::vector<std::unique_ptr<AceOptionsParser>> parsers;
  for (int r = 0; r < kRounds; ++r) {
    parsers.push_back(std::make_unique<AceOptionsParser>());
    declare(parsers.back().get());
  }
  std::vector<std::array<const char*, kThreads>> got(kRounds);
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        start.arrive_and_wait();
        got[r][t] = parsers[r]->get_defaults_string();
      }
    });
  for (auto& th : threads) th.join();
  int bad_rounds = 0;
  for (int r = 0; r < kRounds; ++r) {
    bool same = true;
    for (int t = 0; t < kThreads; ++t)
      same = same && got[r][t] == got[r][0] && got[r][t] && expected == got[r][t];
    if (!same && bad_rounds++ == 0)
      ADD_FAILURE() << "round " << r << ": " << (got[r][0] ? got[r][0] : "(null)");
  }
  EXPECT_EQ(bad_rounds, 0);
}
