#pragma once
// Pieces the strategy tests share: a scripted held method whose recall and scores a test sets,
// EDIT methods over the letters map as realistic held methods, word-list files, and the plain
// form of a result for comparisons.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dime/text/dime_edit_method.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/store/tera_reader.h"
#include "testing/succeeded.h"
#include "testing/tera_maps.h"
#include "testing/vector_reader.h"

namespace strategy_test {

using edit_test::Line;
using edit_test::VectorReader;

inline const TeraMap* letters() {
  static const std::unique_ptr<TeraMap> map = tera_test::letters_map();
  return map.get();
}

// Scores texts by a table (0 for any other text) and counts its comparisons.
class TableQuery : public TeraQuery {
 public:
  explicit TableQuery(std::map<std::string, int> scores, std::atomic<int>* counter)
      : scores_(std::move(scores)), counter_(counter) {}
  using TeraQuery::compare;
  int compare(const char* text) const override {
    if (counter_) ++*counter_;
    auto it = scores_.find(text ? text : "<null>");
    return it == scores_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, int> scores_;
  std::atomic<int>* counter_;
};

// One scripted candidate: quality, ids (one id inline), string.
struct ScriptCand {
  int quality;
  std::vector<uint32_t> ids;
  const char* text;
};

// A held method whose lookup gives the scripted candidates and whose `eval` scores by a table.
// It keeps the lines it was built from (shown by id) and saves a marker and its line count, so
// that a strategy can hold, save and read it.
class ScriptedMethod : public DastBaseMethod {
 public:
  static constexpr const char* kName = "SCRIPTED";
  static constexpr const char* kTag = "SCRPT";

  std::vector<ScriptCand> cands;
  std::map<std::string, int> scores;
  std::atomic<int> compares{0};
  std::vector<Line> built;
  // Free-search modes: a graph over the query's words (split at blanks) with these edges.
  struct GraphEdge {
    int from, to;
    std::vector<ScriptCand> cands;
  };
  std::vector<GraphEdge> edges;
  std::vector<DastOptions::Call> eval_calls;
  static inline std::atomic<int> throw_on_read{0};
  int add_result = 0;   // `add_instant_item` gives this when negative, else the id
  int from_limit = -1;  // the last `set_from_limit`
  DastOptions::Call last_call = DastOptions::NOOP;
  std::string last_query;
  int read_fails = 0;  // `read` fails with this set

  [[nodiscard]] TeraScanGraphHandle lookup(const char* query, DastOptions::Call call,
                                           AceReporter*) override {
    last_call = call;
    last_query = query ? query : "";
    if (call == DastOptions::FS_DETECT || call == DastOptions::FS_COMPLETE)
      return TeraScanGraphHandle::adopt(graph_of(query));
    auto* result = new TeraResult(query, 0, 100000, 255, nullptr);
    fill(result, cands);
    return TeraScanGraphHandle::adopt(new TeraScanGraph(result, query, -1));
  }
  static void fill(TeraResult* result, const std::vector<ScriptCand>& list) {
    for (const ScriptCand& c : list) {
      TeraCand* cand;
      if (c.ids.size() == 1) {
        cand = new TeraCand(c.ids[0], c.text);
      } else {
        auto* ids =
            result->arena.arena.alloc_array<uint32_t>(static_cast<int64_t>(c.ids.size()) + 1);
        std::copy(c.ids.begin(), c.ids.end(), ids);
        cand = new TeraCand(static_cast<int>(c.ids.size()), ids, c.text);
      }
      result->add(c.quality, cand);
    }
  }
  TeraScanGraph* graph_of(const char* query) {
    auto* graph = new TeraScanGraph(0, nullptr, 0, 100000, 255, -1);
    graph->query = graph->arena.arena.attach(query);
    TeraSplitter splitter(nullptr, nullptr, letters(), TeraSplitter::kBlankSeparates);
    TeraSplitter::Result split;
    split.set_literal(query);
    EXPECT_SETUP(splitter.convert(&split, nullptr));
    graph->init(&split, -1, 0);
    for (const GraphEdge& e : edges) {
      TeraScanGraph::Edge* edge =
          graph->create_edge(e.from, e.to, split.get_lit_string(e.from, e.to, &graph->arena.arena),
                             TeraScanGraph::kDefaultOrigin, 0, 0);
      if (edge && edge->get_result()) fill(edge->get_result(), e.cands);
    }
    return graph;
  }
  int make(TeraReader* reader, int, AceReporter*, const char*) override {
    built.clear();
    const char* s;
    uint32_t id;
    long long pos;
    int rc;
    while ((rc = reader->get_line(&s, &id, &pos)) != 0)
      if (rc > 0) built.push_back({s, id});
    return static_cast<int>(built.size());
  }
  int clean() override { return 0; }
  uint32_t magic() const override { return static_cast<uint32_t>(magic_number(kTag)); }
  const char* get_name() const override { return kName; }
  const TeraMap* get_map() const override { return letters(); }
  int read(AceFile* file) override {
    if (throw_on_read) throw AceException("scripted read");
    if (file->get_int() != 4711 || read_fails) return -1;
    const int n = file->get_int();
    if (n < 0 || n > 100000) return -1;
    built.assign(static_cast<size_t>(n), Line{"", 0});
    return 0;
  }
  int save(AceFile* file) const override {
    file->put_int(4711);
    file->put_int(static_cast<int>(built.size()));
    return 0;
  }
  int is_parallelizable() const override { return 1; }
  int add_instant_item(unsigned int id, const char*, AceReporter*) override {
    return add_result < 0 ? add_result : static_cast<int>(id);
  }
  int set_from_limit(unsigned int first) override {
    from_limit = static_cast<int>(first);
    return 0;
  }
  using DastBaseMethod::make;
  using DastBaseMethod::reconfigure;
  int reconfigure(const DastBaseMethod* other) override {
    return dynamic_cast<const ScriptedMethod*>(other) ? 0 : -1;
  }
  int configure_recall_options(const char*) override { return 0; }
  int configure_build_options(const char*, const TeraMap*) override { return 0; }
  [[nodiscard]] TeraQueryRef eval(DastOptions::Call call, const char*, AceReporter*) override {
    eval_calls.push_back(call);
    return tera_make_query<TableQuery>(scores, &compares);
  }
  const char* show(uint32_t id, AceAttach* arena) const override {
    for (const Line& l : built)
      if (l.id == id) return arena->attach(l.text.c_str());
    return nullptr;
  }
  int get_items(uint32_t, uint32_t**, AceAttach*) override { return 0; }
  int get_num_items() override { return static_cast<int>(built.size()); }
  int can_sort() const override { return 0; }
  const char* get_item(uint32_t, AceAttach*) override { return nullptr; }
};

inline DastBaseMethod* make_scripted() {
  return new ScriptedMethod();
}
// Registered once per program (inline record).
inline MagicConstructor<DastBaseMethod> scripted_record(
    &make_scripted, static_cast<uint32_t>(magic_number("SCRPT")), "SCRIPTED");

// An EDIT method over the letters map, configured but not built.
inline DimeEditMethod* edit_method(const char* build_options = "",
                                   const char* recall_options = "") {
  auto* m = new DimeEditMethod();
  EXPECT_EQ(m->configure_build_options(build_options, letters()), 0);
  EXPECT_EQ(m->configure_recall_options(recall_options), 0);
  return m;
}

// Writes `lines` as a word list ("%08x\t%s" lines) to `path`.
inline void write_word_list(const std::string& path, const std::vector<Line>& lines) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  for (const Line& l : lines) std::fprintf(f, "%08x\t%s\n", l.id, l.text.c_str());
  std::fclose(f);
}

inline std::string read_file(const std::string& path) {
  std::string out;
  if (std::FILE* f = std::fopen(path.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// A candidate as compared: quality, ids in order, string.
using Plain = std::tuple<int, std::vector<uint32_t>, std::string>;

// Every candidate of a result, best group first, in list order.
inline std::vector<Plain> plain(const TeraResult* r) {
  std::vector<Plain> out;
  if (!r) return out;
  std::vector<const TeraCandGroup*> groups;
  for (const TeraCandGroup& g : r->group_list()) groups.push_back(&g);
  // Lists run lowest first while filling, best first after high_first; compare best first.
  std::sort(groups.begin(), groups.end(),
            [](const TeraCandGroup* a, const TeraCandGroup* b) { return a->qual > b->qual; });
  for (const TeraCandGroup* g : groups)
    for (const TeraCand& c : *g) {
      const uint32_t* ids = nullptr;
      const int n = c.get(&ids);
      std::vector<uint32_t> v;
      for (int i = 0; ids && i < n; ++i) v.push_back(ids[i]);
      out.emplace_back(g->qual, v, c.string ? c.string : "<null>");
    }
  return out;
}

// Order-free form: sorted.
inline std::vector<Plain> sorted(std::vector<Plain> v) {
  std::sort(v.begin(), v.end());
  return v;
}

inline const TeraResult* first_result(const TeraScanGraph* g) {
  if (!g || g->get_num_nodes() < 1 || !g->get_node(0)->edges) return nullptr;
  return g->get_node(0)->edges->get_result();
}

// The bytes `save` writes after the method's magic, and a method read back from them.
inline std::vector<uint8_t> saved_with_magic(const DastBaseMethod& m) {
  AceFile measure;
  measure.scan(nullptr);
  measure.put_int(m.magic());
  EXPECT_SETUP(m.save(&measure));
  std::vector<uint8_t> out(static_cast<size_t>(measure.get_position()) + 1);
  AceFile file;
  file.init_write(out.data(), static_cast<int64_t>(out.size()));
  file.put_int(m.magic());
  EXPECT_GE(m.save(&file), 0);
  out.resize(static_cast<size_t>(file.get_position()));
  return out;
}

}  // namespace strategy_test
