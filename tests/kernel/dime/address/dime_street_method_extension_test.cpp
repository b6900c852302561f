// The STREET method's instant update: streets stored at their own entries, new stems with the
// aliases a build gives them, known stems and unknown affixes, the writer lock, processes
// sharing one memory, and a method that took random additions answering as the method rebuilt
// with them.

#include "kernel/dime/address/dime_street_method_extension.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_mem_point.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dime/address/dime_street_method.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_map_config.h"
#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/quiet_reporter.h"
#include "testing/snapshot_record.h"
#include "testing/temp_dir.h"
#include "testing/vector_reader.h"

namespace {

using edit_test::Line;
using C = DastOptions;

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::unique_ptr<TeraMap> street_map() {
  TeraMapConfig config("utf-8");
  config.set_tokens("0-9A-Z");
  config.map_upper();
  config.expand_umlauts();
  auto map = std::make_unique<TeraMap>();
  EXPECT_EQ(config.compile_map(map.get()), 0);
  return map;
}

// The files a build reads, in a directory of their own.
struct Resources {
  Resources() {
    write_file(dir.file("affixes.txt"), "strasse\nstr.\nweg\nallee\nstraße\nplatz\ngasse\nring\n");
    write_file(dir.file("suffix.txt"), "STEM AFFIX\nSTEM STEM AFFIX\nSTEM\n");
    map = street_map();
  }
  std::unique_ptr<DimeStreetMethod> build(const std::vector<Line>& lines) const {
    auto m = std::make_unique<DimeStreetMethod>();
    const std::string options =
        "-affix_file " + dir.file("affixes.txt") + " -grammar_file " + dir.file("suffix.txt");
    EXPECT_EQ(m->configure_build_options(options.c_str(), map.get()), 0);
    edit_test::VectorReader reader(lines);
    QuietReporter quiet;
    EXPECT_EQ(m->make(&reader, 0, nullptr, "STREET"), 0);
    EXPECT_EQ(m->configure_recall_options("-min_value 100 -num_cands 100000"), 0);
    return m;
  }
  TempDir dir;
  std::unique_ptr<TeraMap> map;
};

const std::vector<Line> kBuilt = {{"Lindenweg", 1},       {"Hauptstrasse", 2}, {"Birkenweg", 3},
                                  {"Karl-Marx-Allee", 4}, {"Rosental", 5},     {"Bahnhofplatz", 6}};

// A method built from kBuilt (entries 0..6), extended over a fresh memory with entries from 7.
struct Extended {
  explicit Extended(bool writer = true) {
    method = res.build(kBuilt);
    mem = std::make_unique<AceFileMapMem>(res.dir.file("shared").c_str(), 1u << 18);
    EXPECT_EQ(method->instant_extend(mem.get(), 7, 0), 0);
    method->instant_ext_create();
    EXPECT_EQ(mem->commit(), 0);
    if (writer) EXPECT_EQ(mem->lock_writer(), 0);
    EXPECT_EQ(method->set_instant_enabled(true), 0);
    ext = method->instant_extension();
  }
  void publish() {
    records.push_back(record_of(*method));
    EXPECT_GE(activate(method.get(), records.back().get()), 0);
  }
  Resources res;
  std::unique_ptr<DimeStreetMethod> method;
  std::unique_ptr<AceFileMapMem> mem;
  DimeStreetMethodExt* ext = nullptr;
  std::vector<std::unique_ptr<Snapshot>> records;
};

// Entry -> best quality over every edge of the graph.
std::map<uint32_t, int> best_by_entry(DastBaseMethod& m, const std::string& query, C::Call call) {
  TeraScanGraphHandle graph = m.lookup(query.c_str(), call, nullptr);
  std::map<uint32_t, int> out;
  for (int i = 0; graph && i < graph->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
      for (const TeraCandGroup* g = e->result ? e->result->groups : nullptr; g; g = g->next)
        for (const TeraCand* c = g->cands; c; c = c->next) {
          const uint32_t* ids = nullptr;
          const int n = c->get(&ids);
          for (int k = 0; k < n && ids; ++k) out[ids[k]] = std::max(out[ids[k]], int{g->qual});
        }
  return out;
}

// The aliases of a stem as (stem text, penalty).
std::set<std::pair<std::string, int>> built_aliases(DimeStreetMethod& m, int stem) {
  std::set<std::pair<std::string, int>> out;
  AceAttach arena;
  const TeraAliasList list = m.get_stem_aliases(stem);
  for (int i = 0; i < list.count; ++i)
    out.insert({m.get_stem_string(static_cast<int>(list.pairs[2 * i]), &arena),
                static_cast<int>(list.pairs[2 * i + 1])});
  return out;
}

TEST(DimeStreetMethodExt, KnownStemsAddNothingNewStemsTheBuildsAliases) {
  Extended x;
  ASSERT_NE(x.ext, nullptr);
  const int static_stems = x.method->num_stem_strings();
  EXPECT_EQ(x.ext->static_stems(), static_cast<uint32_t>(static_stems));
  // A built stem: the entry joins it, no stem, no alias.
  ASSERT_EQ(x.method->add_instant_item(7, "Lindenstrasse", nullptr), 7);
  EXPECT_EQ(x.ext->num_stems(), 0u);
  EXPECT_EQ(x.method->get_stem_id(7u), x.method->get_stem_id(1u));
  // A new stem of several edges: its id continues the built ones, with the build's aliases.
  ASSERT_EQ(x.method->add_instant_item(8, "Rosa-Luxemburg-Platz", nullptr), 8);
  const int rosa = x.method->get_stem_id(8u);
  EXPECT_EQ(rosa, static_stems);
  const uint32_t with_aliases = x.ext->num_stems();
  EXPECT_GT(with_aliases, 1u);
  // The same stem again (now an instant one): nothing more.
  ASSERT_EQ(x.method->add_instant_item(9, "Rosa-Luxemburg-Strasse", nullptr), 9);
  EXPECT_EQ(x.ext->num_stems(), with_aliases);
  EXPECT_EQ(x.method->get_stem_id(9u), rosa);
  x.publish();
  // The aliases a build of the same street gives.
  Resources res;
  auto ref = res.build({{"Rosa-Luxemburg-Platz", 1}});
  const auto expected = built_aliases(*ref, ref->get_stem_id(1u));
  ASSERT_FALSE(expected.empty());
  std::set<std::pair<std::string, int>> got;
  AceAttach arena;
  const TeraAliasList list = x.ext->get_stem_aliases(static_cast<uint32_t>(rosa), &arena);
  for (int i = 0; i < list.count; ++i)
    got.insert({x.method->get_stem_string(static_cast<int>(list.pairs[2 * i]), &arena),
                static_cast<int>(list.pairs[2 * i + 1])});
  EXPECT_EQ(got, expected);
  // Accessors of added entries.
  EXPECT_STREQ(x.method->get_street_string(8, &arena), "Rosa-Luxemburg-Platz");
  EXPECT_STREQ(x.method->show(9, &arena), "Rosa-Luxemburg-Strasse");
  EXPECT_STREQ(x.method->get_stem_string(rosa, &arena),
               ref->get_stem_string(ref->get_stem_id(1u), &arena));
  EXPECT_EQ(x.method->get_affix_id(9u), x.method->get_affix_id(2u));
  EXPECT_GT(x.method->get_affix_id(9u), 0);
}

// With added stems visible the recall scans them as well, over the same split, inside a section
// of its own; without an active snapshot only the built stems are scanned.
TEST(DimeStreetMethodExt, RecallLogsTheAddedStemScan) {
  Extended x;
  ASSERT_EQ(x.method->add_instant_item(7, "Rosa-Luxemburg-Platz", nullptr), 7);
  auto lines = [&](const char* query) {
    time_analysis_reset(0);
    time_analysis_set_restricted(0);
    time_analysis_switch(1, 0);
    AceMemPoint::remove(time_analysis_fetch(0));
    const std::map<uint32_t, int> found = best_by_entry(*x.method, query, C::APPROX);
    std::vector<std::string> out;
    AceMemPoint* chain = time_analysis_fetch(0);
    for (AceMemPoint* p = chain; p; p = p->link(0)) {
      const std::string label = p->label ? p->label : "";
      if (label == "SCAN_STEMS" || label == "SCAN_INSTANT_STEMS" ||
          label.rfind("Scanning on graph", 0) == 0)
        out.push_back(label);
    }
    AceMemPoint::remove(chain);
    time_analysis_switch(0, 0);
    time_analysis_reset(0);
    return std::make_pair(found.count(7) > 0, out);
  };
  CaptureDefault quiet;
  const std::string three = "Scanning on graph for stems with 3 number of nodes";
  // No snapshot yet: the added stem is not searched.
  EXPECT_EQ(lines("Rosa-Luxemburg-Platz"),
            std::make_pair(false, std::vector<std::string>{"SCAN_STEMS", three}));
  x.publish();
  EXPECT_EQ(lines("Rosa-Luxemburg-Platz"),
            std::make_pair(
                true, std::vector<std::string>{"SCAN_STEMS", three, "SCAN_INSTANT_STEMS", three}));
  EXPECT_EQ(quiet.all(), "");
}

// Entries may come in any order above the first instant one: each at its own slot, skipped
// ones read as an empty street with stem and affix -1; none is stored twice or below.
TEST(DimeStreetMethodExt, EntriesAtTheirOwnSlots) {
  Extended x;
  ASSERT_EQ(x.method->add_instant_item(12, "Lindenweg", nullptr), 12);
  ASSERT_EQ(x.method->add_instant_item(9, "Birkenweg", nullptr), 9);
  {
    QuietReporter quiet;
    EXPECT_EQ(x.method->add_instant_item(9, "Rosental", nullptr), -1);
    EXPECT_EQ(x.method->add_instant_item(6, "Rosental", nullptr), -1);
  }
  x.publish();
  AceAttach arena;
  struct Case {
    uint32_t entry;
    const char* street;  // null: none
    bool stem;
  };
  const Case cases[] = {{7, "", false},  {8, "", false},          {9, "Birkenweg", true},
                        {10, "", false}, {12, "Lindenweg", true}, {13, nullptr, false}};
  for (const Case& c : cases) {
    const char* s = x.method->get_street_string(c.entry, &arena);
    if (c.street) {
      ASSERT_NE(s, nullptr) << c.entry;
      EXPECT_STREQ(s, c.street) << c.entry;
    } else {
      EXPECT_EQ(s, nullptr) << c.entry;
    }
    EXPECT_EQ(x.method->get_stem_id(c.entry) >= 0, c.stem) << c.entry;
    if (!c.stem) EXPECT_EQ(x.method->get_affix_id(c.entry), -1) << c.entry;
  }
  EXPECT_EQ(x.method->get_stem_id(12u), x.method->get_stem_id(1u));
  // Both found by recall.
  const auto found = best_by_entry(*x.method, "Lindenweg", C::APPROX);
  EXPECT_EQ(found.count(12), 1u);
  EXPECT_EQ(found.count(1), 1u);
}

TEST(DimeStreetMethodExt, UnknownAffixReadsAsNone) {
  Extended x;
  StreetItem item;
  item.string = "Am Hang";
  item.stem = "Am Hang";
  ASSERT_EQ(x.ext->append_item(&item, 7), 0);
  EXPECT_GE(item.stem_id, 0);
  EXPECT_EQ(x.ext->get_affix_id(7), -1);
  EXPECT_EQ(x.method->get_affix_id(7u), -1);
  EXPECT_TRUE(x.method->record_filter(7));
  // An alias equal to its stem is not entered.
  const uint32_t stems = x.ext->num_stems();
  EXPECT_EQ(x.ext->add_stem_alias("Am Hang", "Am Hang", 10), 0);
  EXPECT_EQ(x.ext->num_stems(), stems);
}

TEST(DimeStreetMethodExt, NeedsTheExtensionAndTheWriterLock) {
  Resources res;
  auto m = res.build(kBuilt);
  {
    CaptureDefault rep;
    EXPECT_EQ(m->add_instant_item(7, "Lindenweg", nullptr), -1);
    EXPECT_EQ(m->set_instant_enabled(true), -1);
    EXPECT_EQ(rep.all(),
              std::string(DimeStreetMethod::kNoExtension) + DimeStreetMethod::kNoExtension);
  }
  // A memory whose chain holds other items: the failed load leaves no extension.
  {
    AceFileMapMem other(res.dir.file("other").c_str(), 1u << 16);
    AceFileMapArray<int32_t> array(&other, 16, 0);
    ASSERT_EQ(array.create(), 0);
    ASSERT_EQ(other.commit(), 0);
  }
  {
    AceFileMapMem other(res.dir.file("other").c_str(), 1u << 16);
    QuietReporter quiet;
    ASSERT_EQ(m->instant_extend(&other, 7, 0), 0);
    EXPECT_EQ(m->instant_ext_load(), -1);
    EXPECT_EQ(m->instant_extension(), nullptr);
  }
  Extended x(/*writer=*/false);
  QuietReporter quiet;
  EXPECT_EQ(x.method->add_instant_item(7, "Lindenweg", nullptr), -1);
  EXPECT_EQ(x.ext->append_stem("Neu"), -1);
  EXPECT_EQ(x.ext->num_stems(), 0u);
  AceAttach arena;
  EXPECT_EQ(x.method->get_street_string(7, &arena), nullptr);
}

// --- processes ----------------------------------------------------------------------------------

TEST(DimeStreetMethodExt, ForkedReaderSeesStreetsBySnapshot) {
  Extended x;
  ASSERT_EQ(x.method->add_instant_item(7, "Eichendorffweg", nullptr), 7);
  const std::unique_ptr<Snapshot> first = record_of(*x.method);
  ASSERT_EQ(x.method->add_instant_item(8, "Mozartring", nullptr), 8);
  const std::unique_ptr<Snapshot> second = record_of(*x.method);
  const std::string path = x.res.dir.file("shared");
  ChildProcess child([&](ChildProcess&) {
    QuietReporter quiet;
    Resources res;
    auto m = res.build(kBuilt);
    AceFileMapMem mem(path.c_str(), 1u << 18);
    if (!mem.attached()) return 1;
    if (m->instant_extend(&mem, 7, 0) != 0 || m->instant_ext_load() != 0 || mem.commit() != 0 ||
        m->set_instant_enabled(true) != 0)
      return 2;
    if (activate(m.get(), first.get()) < 0) return 3;
    if (!best_by_entry(*m, "Eichendorfweg", C::APPROX).count(7)) return 4;
    if (best_by_entry(*m, "Mozartring", C::APPROX).count(8)) return 5;
    if (m->release_snapshot() != 0 || activate(m.get(), second.get()) < 0) return 6;
    if (!best_by_entry(*m, "Mozartring", C::APPROX).count(8)) return 7;
    // Found in free text too.
    if (!best_by_entry(*m, "wohnt am Mozartring 5", C::FS_DETECT).count(8)) return 8;
    return 0;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait(), 0);
}

// Two processes adding streets of one new stem at once store the stem once.
TEST(DimeStreetMethodExt, TwoProcessesAddingOneStemStoreItOnce) {
  Extended x(/*writer=*/false);
  const std::string path = x.res.dir.file("shared");
  auto writer = [&path](uint32_t entry, const char* street) {
    return [&path, entry, street](ChildProcess& self) {
      QuietReporter quiet;
      Resources res;
      auto m = res.build(kBuilt);
      AceFileMapMem mem(path.c_str(), 1u << 18);
      if (m->instant_extend(&mem, 7, 0) != 0 || m->instant_ext_load() != 0 || mem.commit() != 0)
        return 1;
      self.signal_parent();
      if (!self.wait_for_parent()) return 2;
      if (mem.lock_writer() != 0) return 3;
      const int rc = m->add_instant_item(entry, street, nullptr);
      mem.unlock_writer();
      return rc == static_cast<int>(entry) ? 0 : 4;
    };
  };
  ChildProcess a(writer(7, "Gartenweg")), b(writer(8, "Gartenstrasse"));
  ASSERT_TRUE(a.wait_for_child());
  ASSERT_TRUE(b.wait_for_child());
  a.signal_child();
  b.signal_child();
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  EXPECT_EQ(x.ext->num_stems(), 1u);
  EXPECT_EQ(x.ext->get_stem_id(7u), x.ext->get_stem_id(8u));
  AceAttach arena;
  uint32_t* ids = nullptr;
  const int n = x.ext->entries_of(static_cast<uint32_t>(x.ext->get_stem_id(7u)), &ids, &arena);
  std::vector<uint32_t> entries(ids, ids + std::max(n, 0));
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<uint32_t>{7, 8}));
}

// --- a method that took additions answers as the method rebuilt with them ----------------------

std::string random_street(std::mt19937& rng) {
  static const char* const stems[] = {"Linden",    "Birken",         "Haupt",   "Rosen", "Garten",
                                      "Mozart",    "Schiller",       "Eichen",  "Berg",  "Wiesen",
                                      "Karl-Marx", "Rosa-Luxemburg", "Am Hang", "Tal"};
  static const char* const affixes[] = {"weg", "strasse", "allee", "platz", "gasse", "ring", ""};
  std::string s = stems[rng() % (sizeof stems / sizeof *stems)];
  const char* a = affixes[rng() % (sizeof affixes / sizeof *affixes)];
  if (*a && rng() % 3 == 0) s += "-";
  return s + a;
}

std::string misspell(std::mt19937& rng, std::string s) {
  if (s.size() < 4) return s;
  const size_t p = 1 + rng() % (s.size() - 2);
  switch (rng() % 4) {
    case 0:
      s.erase(p, 1);
      break;
    case 1:
      std::swap(s[p], s[p + 1]);
      break;
    case 2:
      s[p] = 'e';
      break;
    default:
      break;
  }
  return s;
}

// The aliases of an entry's stem by their tokens ("Hang-" is "HANG"): a rebuild keeps
// stems of one token form apart, an addition finds the first of them.
std::set<std::string> alias_strings(const DimeStreetMethod& m, uint32_t entry) {
  AceAttach arena;
  std::set<std::string> out;
  const TeraAliasList list = m.get_stem_aliases(m.get_stem_id(entry), &arena);
  for (int k = 0; k < list.count; ++k) {
    const char* s = m.get_stem_string(static_cast<int>(list.entry(k)), &arena);
    std::string key;
    for (; s && *s; ++s)
      if (std::isalnum(static_cast<unsigned char>(*s)))
        key += static_cast<char>(std::toupper(static_cast<unsigned char>(*s)));
    out.insert(key);
  }
  return out;
}

TEST(DimeStreetMethodExt, InstantAdditionsAnswerAsTheRebuiltMethod) {
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(round);
    std::mt19937 rng(171 + round);
    Resources res;
    std::vector<Line> lines;
    for (uint32_t id = 1; id < 30; ++id) lines.push_back({random_street(rng), id});
    auto m = res.build(lines);
    AceFileMapMem mem(res.dir.file("shared").c_str(), 1u << 20);
    ASSERT_EQ(m->instant_extend(&mem, 30, 0), 0);
    m->instant_ext_create();
    ASSERT_EQ(mem.commit(), 0);
    ASSERT_EQ(mem.lock_writer(), 0);
    ASSERT_EQ(m->set_instant_enabled(true), 0);
    for (uint32_t id = 30; id < 80; ++id) {
      // Skipped entries now and then, repeats of built and added streets.
      if (id % 11 == 5) continue;
      const std::string s = id % 4 == 0 ? lines[rng() % lines.size()].text : random_street(rng);
      ASSERT_EQ(m->add_instant_item(id, s.c_str(), nullptr), static_cast<int>(id)) << s;
      lines.push_back({s, id});
    }
    const std::unique_ptr<Snapshot> snapshot = record_of(*m);
    ASSERT_GE(activate(m.get(), snapshot.get()), 0);
    auto ref = res.build(lines);
    int added_found = 0, scored = 0;
    for (int q = 0; q < 30; ++q) {
      const std::string query = misspell(rng, lines[rng() % lines.size()].text);
      for (C::Call call : {C::APPROX, C::COMPLETE, C::EXACT}) {
        const auto found = best_by_entry(*m, query, call);
        EXPECT_EQ(found, best_by_entry(*ref, query, call))
            << C::get_call_string(call) << " " << query;
        for (const auto& [entry, quality] : found) added_found += entry >= 30;
        // The evaluation query scores added entries as the rebuilt method scores them, but for
        // a stem of the build that a later street reads in more ways: it keeps the build's
        // aliases.
        TeraQueryRef got = m->eval(call, query.c_str(), nullptr);
        TeraQueryRef want = ref->eval(call, query.c_str(), nullptr);
        ASSERT_NE(got.get(), nullptr);
        ASSERT_NE(want.get(), nullptr);
        for (const Line& l : lines) {
          if (l.id < 30) continue;
          if (alias_strings(*m, l.id) != alias_strings(*ref, l.id)) {
            EXPECT_LT(m->get_stem_id(l.id), m->num_stem_strings()) << l.text;
            continue;
          }
          ++scored;
          EXPECT_EQ(got->compare(l.id), want->compare(l.id)) << query << " " << l.text;
        }
      }
      const std::string text = "wohnt in der " + query + " 12";
      EXPECT_EQ(best_by_entry(*m, text, C::FS_DETECT), best_by_entry(*ref, text, C::FS_DETECT))
          << text;
    }
    EXPECT_GT(added_found, 0);
    EXPECT_GT(scored, 0);
    (void)m->release_snapshot();
  }
}

}  // namespace
