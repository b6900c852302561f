#pragma once
// The body of the session template fuzz target, shared with the test that runs its seeds: the
// input is a template text parsed over a small fixed base. Whatever it holds, parsing must end
// (a value or an exception), keep the template's invariants and release what it built; a
// template that parsed is cloned and the clone must agree. Any broken promise aborts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/dare/model/dare_combination.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/session/dare_session_config.h"
#include "kernel/dare/session/dare_session_sort.h"
#include "testing/built_base.h"
#include "testing/quiet_reporter.h"
#include "testing/tera_maps.h"

namespace session_template_fuzz {

[[noreturn]] inline void fault(const char* what) {
  std::fprintf(stderr, "session template: %s\n", what);
  std::abort();
}

// NAME (aliased advanced), CITY (interval), KEY (basic).
inline DastBaseRecall* fixed_base() {
  static const std::unique_ptr<TeraMap> map = tera_test::letters_map();
  static const built_base::Built built = [] {
    std::vector<built_base::FieldSpec> specs(3);
    specs[0].name = "NAME";
    specs[1].name = "CITY";
    specs[1].type = "advanced|optimized|full|original";
    specs[2].name = "KEY";
    specs[2].type = "basic|changing|full|original";
    for (auto& s : specs) {
      s.method = "Edit";
      s.map = map.get();
    }
    return built_base::build("mayer\tberlin\ta\nmeyer\tbonn\tb\nmair\tberlin\t\nanna\tbremen\tc\n",
                             specs);
  }();
  if (built.rc != 0) fault("fixture base");
  return built.loaded.get();
}

inline void check(const DareSessionConfig& c, bool parsed) {
  if (c.get_num_fields() > DareSessionConfig::kMaxFields) fault("field count");
  for (int i = 0; i < c.get_num_fields(); ++i)
    if (!c.get_session_field(i) || c.get_session_field(i)->fieldConf.array_id != i)
      fault("array id");
  for (int i = 0; i < c.get_num_combinations(); ++i)
    if (c.get_combination(i)->index != i) fault("combination index");
  if (c.get_num_sort_fields() > DareSessionConfig::kMaxSortFields) fault("sort criteria");
  for (int i = 0; i < c.get_num_sort_fields(); ++i)
    if (c.get_sort_field(i) < 0 || c.get_sort_field(i) >= DareSessionConfig::kMaxFields)
      fault("sort field");
  if (parsed) {
    if (c.get_active_combination() != c.get_default_combination() || !c.get_active_combination())
      fault("active combination");
    if (c.get_active_combination()->type != DastCombination::FIXED_FORM) fault("free-form default");
  }
}

// Runs one input: 1 when the template parsed, 0 when it failed or threw.
inline int run(const uint8_t* data, size_t size) {
  DastBaseRecall* base = fixed_base();
  const int refs = base->ref_count();
  const std::string text(reinterpret_cast<const char*>(data), size);
  int parsed = 0;
  {
    QuietReporter silent;
    NullReporter quiet;
    DareSessionConfig config(base);
    int rc = -1;
    try {
      rc = config.config_session(text.c_str(), &quiet);
    } catch (const AceException&) {
      rc = -1;
    }
    check(config, rc == 0);
    if (rc == 0) {
      parsed = 1;
      DareSessionConfig clone(&config, &quiet);
      check(clone, true);
      if (clone.get_num_fields() != config.get_num_fields() ||
          clone.get_num_combinations() != config.get_num_combinations() ||
          clone.get_num_sort_fields() != config.get_num_sort_fields())
        fault("clone differs");
      DareSessionSort sorter;
      clone.prepare_sorting(&sorter);
      if (sorter.get_num_sort_functions() > clone.get_num_sort_fields()) fault("sort functions");
    }
  }
  if (base->ref_count() != refs) fault("base reference");
  return parsed;
}

}  // namespace session_template_fuzz
