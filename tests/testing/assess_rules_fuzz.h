#pragma once
// The body of the assessment rule fuzz target, shared with the tests that run its seeds and a
// sweep over generated files: the input is a rule file. Whatever it holds, reading it must not
// fail unsafely; a configuration read must have an input and an acceptor on every rule and
// only targets later in the file, and a run over it with made-up session results must end
// with a rule of the file deciding a category, or with -1. Any broken promise aborts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/assess/dare_assess.h"
#include "kernel/dare/assess/dare_assess_rules.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "testing/assess_rules.h"
#include "testing/dare_results.h"
#include "testing/temp_dir.h"

namespace assess_rules_fuzz {

[[noreturn]] inline void fault(const char* what, const std::string& text) {
  std::fprintf(stderr, "assess rules: %s: %s\n", what, text.c_str());
  std::abort();
}

// A result whose suggestions depend on the combination name and a seed from the input.
inline DastResult* made_up(const std::string& key, uint32_t seed) {
  uint32_t h = seed;
  for (char c : key) h = h * 31 + static_cast<unsigned char>(c);
  std::vector<dare_test::Sugg> suggs;
  for (uint32_t i = 0, n = h % 5; i < n; ++i) {
    h = h * 1103515245u + 12345u;
    suggs.push_back({i + 1, static_cast<int>((h >> 8) % 256), {(h >> 20) % 2 ? "A" : "B", "s"}});
  }
  return dare_test::make_result(2, suggs).release();
}

// Runs one input; the number of rules read (0 when the file was refused or held none).
inline int run(const uint8_t* data, size_t size) {
  TempDir dir;
  std::string path = dir.file("rules.xml");
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  NullReporter quiet;
  DareExreConfigRef config(DareExreConfig::parse_config(
      path.c_str(), dare_test::combi_id, dare_test::field_index, size % 2 ? 0 : -1, &quiet));
  if (!config) return 0;
  const int n = config->get_num_rules();
  for (int i = 0; i < n; ++i) {
    const DareExreRule* rule = config->get_rule(i);
    if (!rule || !rule->get_acceptor()) fault("rule without acceptor", std::to_string(i));
    for (const DareExreRule::Target* t : {&rule->get_decision(), &rule->get_otherwise()}) {
      if (t->category < 0 || t->category > kDareExreContinue) fault("category", std::to_string(i));
      if ((t->category == kDareExreContinue) != (t->rule != nullptr))
        fault("target", std::to_string(i));
      bool later = false;
      for (int j = i + 1; j < n; ++j) later |= config->get_rule(j) == t->rule;
      if (t->rule && !later) fault("target not later in the file", std::to_string(i));
    }
  }

  uint32_t seed = static_cast<uint32_t>(size);
  long calls = 0;
  DareFunctionOperations ops(
      [&] {
        ++calls;
        return made_up("", seed);
      },
      [&](const DastResult* r, const char* comb) {
        ++calls;
        return made_up(std::string(comb) + std::to_string(r->get_num_suggs()), seed);
      },
      [&](const DareMultiQuery*, const char* comb) {
        ++calls;
        return made_up(comb, seed);
      });
  DareExreEngine engine(&ops, config->get_start_rule());
  DareMultiQuery query(2);
  DastResult* out = nullptr;
  int rc = engine.run(&out, &query);
  std::unique_ptr<DastResult> owned(out);
  if (calls > static_cast<long>(n) * (DareExreInput::kMaxDepth + 2))
    fault("too many session calls", std::to_string(calls));
  if (rc == 0) {
    if (!out) fault("run without result", "");
    if (out->get_category() < 0 || out->get_category() >= kDareExreContinue)
      fault("category of the result", std::to_string(out->get_category()));
    bool known = false;
    for (int i = 0; i < n; ++i)
      known |= std::string(config->get_rule(i)->get_rule_id()) == out->get_rule();
    if (!known) fault("rule id of the result", out->get_rule());
  } else if (rc != -1 || out) {
    fault("failed run", std::to_string(rc));
  }
  return n;
}

}  // namespace assess_rules_fuzz
