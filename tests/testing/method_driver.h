#pragma once
// Drives a matching method the way the record layer does, for the tests of every method:
// created by its registry name, configured, built from a word list held in memory, saved and
// read back from a buffer, a temporary file or a mapping, and looked up into plain maps.
//
//   auto m = method_test::build("direct", "", "-factor 50", method_test::numbered({"4", "7"}));
//   method_test::Loaded again = method_test::round_trip(*m, method_test::kMapped);
//   method_test::Found f = method_test::lookup(*again.method, "5", DastOptions::APPROX);

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kernel/ace/ace_file.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"
#include "testing/vector_reader.h"

namespace method_test {

using edit_test::Line;
using edit_test::VectorReader;

// Values with record ids 1, 2, 3, ...
inline std::vector<Line> numbered(const std::vector<std::string>& values) {
  std::vector<Line> lines;
  uint32_t id = 1;
  for (const auto& v : values) lines.push_back({v, id++});
  return lines;
}

// A method made by registry name, configured and built from `lines` (`make`'s result kept).
struct Built {
  std::unique_ptr<DastBaseMethod> method;
  int made = 0;
};

inline Built build(const char* name, const char* build_options, const char* recall_options,
                   const std::vector<Line>& lines, int type = 0, AceReporter* rep = nullptr) {
  Built b;
  b.method.reset(MagicConstructor<DastBaseMethod>::create(name));
  if (!b.method) {
    ADD_FAILURE() << "no method " << name;
    return b;
  }
  EXPECT_EQ(b.method->configure_build_options(build_options, nullptr), 0) << build_options;
  VectorReader reader(lines);
  b.made = b.method->make(&reader, type, rep, "field");
  if (recall_options) EXPECT_EQ(b.method->configure_recall_options(recall_options), 0);
  return b;
}

// One candidate of a lookup: quality and record ids.
struct Cand {
  int quality;
  std::vector<uint32_t> ids;
  bool operator==(const Cand&) const = default;
};
// Candidate text -> candidate (a text met twice keeps the better quality, ids united).
using Found = std::map<std::string, Cand>;

inline void PrintTo(const Cand& c, std::ostream* os) {
  *os << c.quality << " {";
  for (uint32_t id : c.ids) *os << " " << id;
  *os << " }";
}

inline Found found_of(const TeraResult* result) {
  Found out;
  if (!result) return out;
  for (const TeraCandGroup* g = result->groups; g; g = g->next)
    for (const TeraCand* c = g->cands; c; c = c->next) {
      const uint32_t* ids = nullptr;
      const int n = c->get(&ids);
      Cand& slot = out[c->string ? c->string : "<null>"];
      slot.quality = std::max<int>(slot.quality, g->qual);
      for (int i = 0; i < n; ++i) slot.ids.push_back(ids[i]);
      std::sort(slot.ids.begin(), slot.ids.end());
    }
  return out;
}

// The result of the graph's one edge; null without one.
inline const TeraResult* result_of(const TeraScanGraph* graph) {
  if (!graph || graph->get_num_nodes() < 1 || !graph->get_node(0)->edges) return nullptr;
  return graph->get_node(0)->edges->get_result();
}

inline Found lookup(DastBaseMethod& method, const char* query, DastOptions::Call call) {
  TeraScanGraphHandle graph = method.lookup(query, call, nullptr);
  return found_of(result_of(graph.get()));
}

// Runs every query in every call on `threads` threads at once; the number of answers that
// differ from those of one thread alone.
template <class Calls>
int mismatches_on_threads(DastBaseMethod& method, const std::vector<std::string>& queries,
                          const Calls& calls, int threads) {
  std::vector<Found> single;
  for (const auto& q : queries)
    for (DastOptions::Call call : calls) single.push_back(lookup(method, q.c_str(), call));
  std::vector<int> differ(static_cast<size_t>(threads), 0);
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t)
    running.emplace_back([&, t] {
      size_t i = 0;
      for (const auto& q : queries)
        for (DastOptions::Call call : calls)
          if (lookup(method, q.c_str(), call) != single[i++]) ++differ[static_cast<size_t>(t)];
    });
  for (auto& th : running) th.join();
  int total = 0;
  for (int d : differ) total += d;
  return total;
}

enum Mode { kBuffer, kFile, kMapped };

// A method read back from its saved block, with the bytes or mapping it may point into.
struct Loaded {
  std::unique_ptr<AceFile> file;
  std::vector<uint8_t> bytes;
  std::unique_ptr<DastBaseMethod> method;
  int rc = -1;
};

// The bytes `save` writes after the method's magic, as the record layer writes them.
inline std::vector<uint8_t> saved(const DastBaseMethod& method) {
  AceFile measure;
  measure.scan(nullptr);
  measure.put_int(method.magic());
  EXPECT_SETUP(method.save(&measure));
  std::vector<uint8_t> out(static_cast<size_t>(measure.get_position()) + 1);
  AceFile file;
  file.init_write(out.data(), static_cast<int64_t>(out.size()));
  file.put_int(method.magic());
  EXPECT_GE(method.save(&file), 0);
  out.resize(static_cast<size_t>(file.get_position()));
  return out;
}

// Reads a saved block (magic first) into a fresh M that was given `recall` options: the read's
// code, and the bytes M saves afterwards, so a test can check a refused read left M as built.
template <class M>
std::pair<int, std::vector<uint8_t>> read_into_fresh(std::vector<uint8_t> bytes,
                                                     const char* recall) {
  AceFile file;
  EXPECT_SETUP(file.init_read(bytes.data(), static_cast<int64_t>(bytes.size())));
  file.get_large();
  M m;
  EXPECT_SETUP(m.configure_recall_options(recall));
  const int rc = m.read(&file);
  return std::make_pair(rc, saved(m));
}

// Saves `method` and reads it back by its magic in `mode`.
inline Loaded round_trip(const DastBaseMethod& method, Mode mode) {
  static TempDir dir;
  Loaded l;
  l.bytes = saved(method);
  l.file = std::make_unique<AceFile>();
  const std::string path = dir.file(std::string("method") + std::to_string(mode));
  if (mode == kBuffer) {
    EXPECT_SETUP(l.file->init_read(l.bytes.data(), static_cast<int64_t>(l.bytes.size())));
  } else {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(l.bytes.data(), 1, l.bytes.size(), out);
    std::fclose(out);
    if (mode == kFile)
      EXPECT_SETUP(l.file->prep(path.c_str(), nullptr));
    else
      EXPECT_SETUP(l.file->map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr));
  }
  l.method.reset(MagicConstructor<DastBaseMethod>::produce(l.file->get_large()));
  if (!l.method) {
    ADD_FAILURE() << "no method for the saved magic";
    return l;
  }
  l.rc = l.method->read(l.file.get());
  return l;
}

}  // namespace method_test
