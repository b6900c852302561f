#include "kernel/dime/flags/dime_flags_method.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/dast/dast_field.h"
#include "kernel/tera/result/tera_result_flags.h"
#include "kernel/tera/score/tera_eval.h"
#include "testing/capture_reporter.h"
#include "testing/method_driver.h"
#include "testing/quiet_reporter.h"
#include "testing/temp_dir.h"

namespace {

using method_test::Cand;
using method_test::Found;
using method_test::Line;

DimeFlagsMethod* flags(const std::unique_ptr<DastBaseMethod>& m) {
  return dynamic_cast<DimeFlagsMethod*>(m.get());
}

std::string write_file(const TempDir& dir, const std::string& name, const std::string& text) {
  const std::string path = dir.file(name);
  std::ofstream(path) << text;
  return path;
}

// The result of a lookup with its flags.
struct Answer {
  Found found;
  uint32_t flags = 0;
  int cands = 0;
};

Answer answer(DastBaseMethod& m, const char* query, DastOptions::Call call) {
  Answer a;
  std::unique_ptr<TeraScanGraph> graph(m.lookup(query, call, nullptr));
  const TeraResult* r = method_test::result_of(graph.get());
  a.found = method_test::found_of(r);
  if (r) {
    a.flags = r->flags;
    a.cands = r->get_num_cands();
  }
  return a;
}

TEST(DimeFlags, RegisteredByNameAndMagic) {
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("flags"));
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->get_name(), "FLAGS");
  EXPECT_EQ(m->magic(), static_cast<uint32_t>(magic_number("FLAGS")));
  std::unique_ptr<DastBaseMethod> by_magic(MagicConstructor<DastBaseMethod>::produce(m->magic()));
  EXPECT_NE(dynamic_cast<DimeFlagsMethod*>(by_magic.get()), nullptr);
  EXPECT_NE(dast_build_options_parser("FLAGS", nullptr), nullptr);
  EXPECT_NE(dast_recall_options_parser("flags", nullptr), nullptr);
  EXPECT_EQ(DimeFlagsMethod_init(), 1);
  EXPECT_EQ(flags(m)->recall_options(), DimeFlagsRecallOptions());
  EXPECT_EQ(flags(m)->recall_options().primaryOptions.min_value, 190);
  EXPECT_EQ(flags(m)->recall_options().approx_model, TeraEval::UNION);
  EXPECT_EQ(flags(m)->get_num_flags(), -1);
}

TEST(DimeFlags, Smoke) {
  auto b = method_test::build("flags", "", nullptr,
                              method_test::numbered({"color=red&size=XL", "color=blue&size=XL", "color=red"}));
  ASSERT_EQ(b.made, 0);
  AceAttach arena;
  EXPECT_STREQ(b.method->show(1, &arena), "color=red&size=XL");
  Answer a = answer(*b.method, "color=red", DastOptions::APPROX);
  for (auto& [k, v] : a.found) std::printf("%s %d %zu\n", k.c_str(), v.quality, v.ids.size());
}

}  // namespace
