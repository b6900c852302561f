#pragma once
// The body of the query fuzz target, shared with the test that runs its seeds: the first byte
// picks a recall mode, the rest is the query text. The text goes to an aligned, a compact and
// a filtered edit index and to an automaton, all built once from a fixed word list with long
// entries, so that patterns with many stars reach the whole-index pattern lookups. A refused
// query is fine; a crash or a sanitizer report is the fault.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"
#include "testing/tera_maps.h"
#include "testing/vector_reader.h"

namespace query_fuzz {

struct Indexes {
  Indexes() {
    std::vector<edit_test::Line> lines;
    const char* words[] = {"meier", "mayer", "maier", "smith", "smyth", "baker", "becker", "a"};
    uint32_t id = 1000;
    for (const char* w : words) lines.push_back({w, id += 7});
    for (int len = 20; len <= 60; len += 8) {
      lines.push_back({std::string(static_cast<size_t>(len), 'a'), id += 7});
      lines.push_back({std::string(static_cast<size_t>(len) - 1, 'a') + "b", id += 7});
      lines.push_back({std::string(static_cast<size_t>(len / 2), 'a') +
                           std::string(static_cast<size_t>(len / 2), 'b'),
                       id += 7});
    }
    const struct { int filter, options; } edits[] = {{0, 0}, {0, TeraEdit::kCompact}, {3, 0}};
    for (const auto& e : edits) {
      auto index = std::make_unique<TeraEdit>();
      edit_test::VectorReader reader(lines);
      if (index->make(&reader, map.get(), e.filter, 0, e.options, 0, AceReporter::null(),
                      nullptr) >= 0)
        edit.push_back(std::move(index));
    }
    edit_test::VectorReader reader(lines);
    if (automaton.make(&reader, map.get(), 70, TeraAuto::BIDIRECT, AceReporter::null(), nullptr,
                       nullptr) < 0)
      automaton.clean();
  }
  std::unique_ptr<TeraMap> map = tera_test::letters_map();
  std::vector<std::unique_ptr<TeraEdit>> edit;
  TeraAuto automaton;
};

inline const Indexes& indexes() {
  static const Indexes built;
  return built;
}

// Runs one input through every index; returns the number of recalls that answered.
inline int run(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const TeraEval::Mode modes[] = {TeraEval::WILDCARD, TeraEval::EXACT, TeraEval::LEVENSHTEIN};
  const TeraEval::Mode mode = modes[data[0] % 3];
  std::string query(reinterpret_cast<const char*>(data + 1), size - 1);
  query = query.substr(0, query.find('\0'));
  const Indexes& in = indexes();
  int answered = 0;
  for (const auto& index : in.edit) {
    TeraResult result(query.c_str(), 100, 1000, 255, nullptr);
    answered +=
        index->recall(&result, mode, TeraEval::MAXIMUM, 0, 0, 0, 100, AceReporter::null()) == 0;
  }
  TeraResult result(query.c_str(), 100, 1000, 255, nullptr);
  answered +=
      in.automaton.recall(&result, mode, TeraEval::MAXIMUM, 0, 2, 0, AceReporter::null(), 100) == 0;
  return answered;
}

}  // namespace query_fuzz
