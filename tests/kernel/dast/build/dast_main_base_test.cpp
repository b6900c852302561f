// The table completer against a built multi-table base: run 1's completed tables become the
// base, run 2 brings changes and deletions, and the base less the dumped deletion set plus run
// 2's tables holds the records of one full run over the updated tables.
#include "kernel/dast/build/dast_main_base.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/damo/damo_table_completer.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/records/dast_info_list.h"
#include "testing/built_base.h"
#include "testing/capture_reporter.h"
#include "testing/read_text.h"
#include "testing/temp_dir.h"

namespace {

using Row = std::vector<std::string>;

// NAME MID | ROLE SID | CITY CODE: masters keyed last, slaves first.
constexpr int kMaster = 2, kRelation = 3, kSlave = 3, kFields = kMaster + kRelation + kSlave - 2;

// Counterpart of parse(). Cells are not escaped, so none may hold a tab or newline; the rows {a,
// b} and {c} become two lines, the first with one tab and the second with none.
std::string lines(const std::vector<Row>& rows) {
  std::string s;
  for (const auto& r : rows) {
    for (size_t i = 0; i < r.size(); ++i) s += (i ? "\t" : "") + r[i];
    s += "\n";
  }
  return s;
}

// Expects every line, the last included, to end in a newline, as lines() writes them. Empty cells
// keep their place: x, tab, tab, y gives three cells, and an empty line gives a row of one empty
// cell.
std::vector<Row> parse(const std::string& text) {
  std::vector<Row> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    Row row;
    size_t s = 0;
    for (;;) {
      size_t tab = line.find('\t', s);
      row.push_back(line.substr(s, tab == std::string::npos ? tab : tab - s));
      if (tab == std::string::npos) break;
      s = tab + 1;
    }
    out.push_back(row);
    start = end + 1;
  }
  return out;
}

// Holds the full text of the three completed tables, so joined() can work on it without going back
// to the directory of the run.
struct Completed {
  std::string master, relation, slave;
};

// One completer run in `dir`. With a base it is an increment: base and deletions must be set
// before run(), and the deletion set is dumped after it. Without a base, `mdel`, `rdel` and
// `delset` are ignored.
Completed complete(const std::string& dir, const std::vector<Row>& m, const std::vector<Row>& r,
                   const std::vector<Row>& s, DamoMainBase* base, const std::string& mdel,
                   const std::string& rdel, const std::string& delset, CaptureReporter* rep) {
  built_base::write_file(dir + "/m.txt", lines(m));
  built_base::write_file(dir + "/r.txt", lines(r));
  built_base::write_file(dir + "/s.txt", lines(s));
  // The numbers 1, 0, 2, 0 agree with where the ids stand: the master id in column 1 of a master
  // row and 0 of a relation row, the slave id in column 2 of a relation row and 0 of a slave row.
  DamoTableCompleter tc((dir + "/m.txt").c_str(), (dir + "/r.txt").c_str(),
                        (dir + "/s.txt").c_str(), 1, 0, 2, 0, kMaster, kRelation, kSlave,
                        "full_outer", nullptr, 0, nullptr, 0);
  if (base) {
    tc.set_main_base(base);
    built_base::write_file(dir + "/m.del", mdel);
    built_base::write_file(dir + "/r.del", rdel);
    EXPECT_EQ(tc.delete_entries((dir + "/m.del").c_str(), (dir + "/r.del").c_str(), nullptr, rep),
              0);
  }
  // EXPECT, not ASSERT: the ASSERT macros return without a value, which a function returning
  // Completed does not allow.
  EXPECT_EQ(tc.run(rep), 0);
  if (base) EXPECT_GE(tc.dump_delset(delset.c_str(), rep), 0);
  return {read_text(dir + "/m.txt.comp"), read_text(dir + "/r.txt.comp"),
          read_text(dir + "/s.txt.comp")};
}

// Joined rows of completed tables, the placeholder rows left out (a placeholder of the base is
// not replaced when its master or slave gains a first relation).
std::multiset<Row> joined(const Completed& c) {
  std::map<std::string, Row> masters, slaves;
  for (auto& m : parse(c.master)) masters[m[1]] = m;
  for (auto& s : parse(c.slave)) slaves[s[0]] = s;
  std::multiset<Row> out;
  for (auto& r : parse(c.relation)) {
    if (r[0] == "<unknown>" || r[2] == "<unknown>") continue;
    // at() throws on an id the completed table lacks, so a dangling relation fails the test
    // instead of quietly losing a row. Example: {anna, m0}, {m0, berta, s1} and {s1, carla, 1}
    // join to {anna, m0, berta, s1, carla, 1}.
    Row row = masters.at(r[0]);
    row.insert(row.end(), r.begin() + 1, r.end());
    const Row& s = slaves.at(r[2]);
    row.insert(row.end(), s.begin() + 1, s.end());
    out.insert(row);
  }
  return out;
}

TEST(DastMainBase, CompleterIncrementEqualsRebuild) {
  std::vector<built_base::FieldSpec> specs(kFields);
  const char* names[] = {"NAME", "MID", "ROLE", "SID", "CITY", "CODE"};
  for (int i = 0; i < kFields; ++i) specs[i].name = names[i];
  std::mt19937 rng(11);
  const char* words[] = {"anna", "berta", "carla", "dora", "emil", "fritz"};
  auto word = [&] { return std::string(words[rng() % 6]); };
  for (int round = 0; round < 3; ++round) {
    std::map<std::string, Row> masters;
    std::vector<Row> slaves, relations;
    for (int i = 0; i < 10; ++i)
      masters["m" + std::to_string(i)] = {word(), "m" + std::to_string(i)};
    for (int i = 0; i < 5; ++i)
      slaves.push_back({"s" + std::to_string(i), word(), std::to_string(i)});
    std::set<std::pair<std::string, std::string>> pairs;
    // Eleven possible master ids against ten masters: a relation may name m10, which has no master
    // row, so the completer has to fill in a master. The set drops repeated pairs, leaving at most
    // 18 relations.
    for (int i = 0; i < 18; ++i)
      pairs.insert({"m" + std::to_string(rng() % 11), "s" + std::to_string(rng() % 5)});
    for (auto& [m, s] : pairs) relations.push_back({m, word(), s});
    std::vector<Row> master_rows;
    for (auto& [k, v] : masters) master_rows.push_back(v);

    TempDir d1;
    CaptureReporter rep;
    Completed run1 =
        complete(d1.path().string(), master_rows, relations, slaves, nullptr, "", "", "", &rep);
    // The base from run 1's tables.
    built_base::Built b;
    b.dir = d1.path().string();
    b.built = built_base::configure(b.dir, specs, &rep);
    ASSERT_TRUE(b.built);
    // Reads the .comp files, not the raw tables. The slave offset is 2 + 3 - 2 = 3, the SID
    // column, because MID and SID are each shared by two tables and counted once.
    ASSERT_EQ(b.built->make_multi_table("MID", kMaster, (b.dir + "/r.txt.comp").c_str(), kRelation,
                                        "SID", (b.dir + "/s.txt.comp").c_str(),
                                        kMaster + kRelation - 2, (b.dir + "/m.txt.comp").c_str(),
                                        "NONE", (b.dir + "/base").c_str(), nullptr, &rep),
              0)
        << rep.all();
    built_base::Options options;
    options.reporter = &rep;
    ASSERT_EQ(built_base::complete(&b, options), 0) << rep.all();
    DastBase* base = b.loaded.get();

    // Changes: a renamed master, a deleted one, a new one with a relation, a deleted relation.
    std::vector<Row> changed_masters, new_relations;
    std::string mdel, rdel;
    auto updated = masters;
    auto it = masters.begin();
    std::advance(it, rng() % masters.size());
    updated[it->first][0] = "zeta";
    changed_masters.push_back(updated[it->first]);
    auto gone = masters.begin();
    std::advance(gone, rng() % masters.size());
    // When both draws hit the same master it is only renamed, and `mdel` stays empty.
    if (gone->first != it->first) {
      mdel = gone->first + "\n";
      updated.erase(gone->first);
    }
    updated["n1"] = {"nora", "n1"};
    changed_masters.push_back(updated["n1"]);
    // Run 2 gets an empty slave table, so the row of s1 has to come from the base; otherwise
    // slaves.at() in joined() throws.
    new_relations.push_back({"n1", "new", "s1"});
    std::vector<Row> relations2 = relations;
    size_t drop = rng() % relations.size();
    // A relation is deleted by its master and slave id alone. The pair is unique because the
    // relations were made from a set.
    rdel = relations[drop][0] + "\t" + relations[drop][2] + "\n";
    relations2.erase(relations2.begin() + static_cast<long>(drop));
    relations2.push_back(new_relations[0]);

    TempDir d2;
    auto* main = new DastMainBase(base);
    const std::string delset = d2.file("delset");
    Completed run2 = complete(d2.path().string(), changed_masters, new_relations, {}, main, mdel,
                              rdel, delset, &rep);
    // Released only after complete() has returned, since the completer works with it during the
    // run. `base` itself belongs to `b` and is read further below.
    main->release();

    AceAttach arena;
    DastInfoList* deleted = base->load_delset(delset.c_str(), &arena, &rep);
    ASSERT_NE(deleted, nullptr) << rep.all();
    // `rdel` names a relation that run 1 put into the base, so the set cannot be empty in any
    // round.
    ASSERT_GT(deleted->get_size(), 0);
    std::multiset<Row> incremental = joined(run2), kept_all = incremental;
    for (uint32_t rec = 0; rec < base->get_num_records(); ++rec) {
      bool is_deleted = deleted->has(rec);
      Row row;
      for (int f = 0; f < kFields; ++f) {
        AceAttach texts;
        const char* s = base->get_base_field(f)->get_string_by_recordid(
            rec, nullptr, nullptr, &texts, static_cast<int>(AliasDisplay::ALL));
        row.push_back(s ? s : "");
      }
      // Leaves out the empty record and the placeholder records, by the same rule as joined(), so
      // both sides count only real relations.
      if (row[1].empty() || row[1] == "<unknown>" || row[3] == "<unknown>") continue;
      kept_all.insert(row);
      if (!is_deleted) incremental.insert(row);
    }
    std::vector<Row> master_rows2;
    for (auto& [k, v] : updated) master_rows2.push_back(v);
    TempDir d3;
    std::multiset<Row> rebuilt = joined(
        complete(d3.path().string(), master_rows2, relations2, slaves, nullptr, "", "", "", &rep));
    // Without the deletion set the replaced records would be counted twice.
    EXPECT_NE(kept_all, rebuilt);
    EXPECT_EQ(incremental, rebuilt) << "round " << round << " mdel " << mdel << " rdel " << rdel;
  }
}

}  // namespace
