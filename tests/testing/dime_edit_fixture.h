#pragma once
// Pieces the EDIT method tests share: random word fields over small alphabets, an EDIT method
// and a bare `TeraEdit` built alike from them, results and graphs as plain maps, and the
// bytes of a saved method block.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ace/ace_file.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/text/dime_edit_method.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/edit_index_fixture.h"
#include "testing/succeeded.h"
#include "testing/tera_maps.h"
#include "testing/vector_reader.h"

namespace dime_test {

using edit_test::Line;
using edit_test::VectorReader;

using Bytes = std::vector<uint8_t>;

// The shared letters map (a..z, '?', '[', ']', '*').
inline const TeraMap* letters() {
  static const std::unique_ptr<TeraMap> map = tera_test::letters_map();
  return map.get();
}

// `count` lines over the first `alphabet` letters, lengths 1..9, with about one string in four
// repeated under another id; ids 1, 2, 3, ...
inline std::vector<Line> random_field(std::mt19937& rng, int count, int alphabet) {
  std::vector<std::string> words;
  std::uniform_int_distribution<int> len(1, 9), letter(0, alphabet - 1), pick(0, 3);
  for (int i = 0; i < count; ++i) {
    if (!words.empty() && pick(rng) == 0) {
      words.push_back(words[std::uniform_int_distribution<size_t>(0, words.size() - 1)(rng)]);
      continue;
    }
    std::string w;
    for (int k = len(rng); k > 0; --k) w += static_cast<char>('a' + letter(rng));
    words.push_back(w);
  }
  return edit_test::numbered(words);
}

// A word with up to `edits` random substitutions, insertions and deletions.
inline std::string misspell(std::mt19937& rng, std::string word, int edits, int alphabet) {
  std::uniform_int_distribution<int> op(0, 2), letter(0, alphabet - 1);
  for (int e = 0; e < edits; ++e) {
    const size_t at = std::uniform_int_distribution<size_t>(0, word.size())(rng);
    const char c = static_cast<char>('a' + letter(rng));
    switch (op(rng)) {
      case 0:
        if (at < word.size()) word[at] = c;
        break;
      case 1:
        word.insert(word.begin() + static_cast<long>(at), c);
        break;
      default:
        if (at < word.size() && word.size() > 1) word.erase(at, 1);
        break;
    }
  }
  return word;
}

// An EDIT method configured with `build_options` over the letters map and built from `lines`.
inline std::unique_ptr<DimeEditMethod> build_method(
    const std::vector<Line>& lines, const std::string& build_options,
    int type = DastDetectorInterface::kKeepStrings) {
  auto method = std::make_unique<DimeEditMethod>();
  EXPECT_EQ(method->configure_build_options(build_options.c_str(), letters()), 0) << build_options;
  VectorReader reader(lines);
  EXPECT_GE(method->make(&reader, type, nullptr, "field"), 0) << build_options;
  return method;
}

// Candidates of a result: id (or entry) -> quality; a result's candidate count beside.
struct Answer {
  std::map<int64_t, int> quality;
  int cands = 0;
  bool operator==(const Answer&) const = default;
};

// "n=3 {5:230 7:200}" in test messages.
inline void PrintTo(const Answer& a, std::ostream* os) {
  *os << "n=" << a.cands << " {";
  for (const auto& [id, q] : a.quality) *os << " " << id << ":" << q;
  *os << " }";
}

inline Answer answer_of(const TeraResult* result) {
  Answer a;
  if (!result) return a;
  a.quality = edit_test::found(*result).quality;
  a.cands = result->get_num_cands();
  return a;
}

// Every edge of a graph: (source node, target node) -> its answer.
using GraphAnswer = std::map<std::pair<int, int>, Answer>;

inline GraphAnswer answer_of(const TeraScanGraph* graph) {
  GraphAnswer out;
  if (!graph) return out;
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
      out[{i, e->target}] = answer_of(e->get_result());
  return out;
}

// Detect rows with limits of their own while in scope: row 4 sets minimum 200, distance 30,
// 5 candidates and no transposition, row 7 a minimum of 0, row 8 two candidates; the others
// keep their defaults (no limits). The table is process-wide: the rows go back at scope end.
class DetectRowsScope {
 public:
  DetectRowsScope() {
    EXPECT_SETUP(set_edit_detect_min(4, 200));
    set_edit_detect_dist(4, 30);
    set_edit_detect_cands(4, 5);
    set_edit_detect_option_transpose(4, 0);
    EXPECT_SETUP(set_edit_detect_min(7, 0));
    set_edit_detect_cands(8, 2);
  }
  ~DetectRowsScope() {
    EXPECT_SETUP(set_edit_detect_min(4, -1));
    set_edit_detect_dist(4, -1);
    set_edit_detect_cands(4, -1);
    set_edit_detect_option_transpose(4, 1);
    EXPECT_SETUP(set_edit_detect_min(7, -1));
    set_edit_detect_cands(8, -1);
  }
  DetectRowsScope(const DetectRowsScope&) = delete;
  DetectRowsScope& operator=(const DetectRowsScope&) = delete;
};

// Writes `text` to `path` (an alias file); false when it cannot.
inline bool write_text(const std::string& path, const char* text) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  const bool ok = std::fputs(text, f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// The bytes of `method->save`, measured first.
inline Bytes saved(const DimeEditMethod& method) {
  AceFile measure;
  measure.scan(nullptr);
  EXPECT_SETUP(method.save(&measure));
  Bytes out(static_cast<size_t>(measure.get_position()) + 1);
  AceFile file;
  file.init_write(out.data(), static_cast<int64_t>(out.size()));
  EXPECT_EQ(method.save(&file), 0);
  out.resize(static_cast<size_t>(file.get_position()));
  return out;
}

}  // namespace dime_test
