// Keeping a multi-table base current without rebuilding it. Seeded tables of people (masters),
// their roles (relations) and places (slaves) are completed and built into one base whose
// records are the relations: FIRST LAST MID | ROLE SID | CITY CODE. A change set then deletes
// people (their relations go with them through the cascading deletions), gives others a new
// last name, moves places to new cities and adds people and relations. The differences are
// applied to the tables, the completer runs incrementally against the base and dumps the
// base records to hide, and the changed records become a small increment. Misspelt queries
// answered through the base, its deletion set and the increment together find the new values
// and no deleted person.
//
//   multi_table_maintenance [masters]      (default 2000)

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/installed_words.h"
#include "bench/misspell.h"
#include "bench/multi_tables.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/damo/cascade/damo_relation_diff.h"
#include "kernel/damo/damo_dimension_diff.h"
#include "kernel/damo/damo_table_completer.h"
#include "kernel/dast/build/dast_main_base.h"
#include "kernel/dast/count/dast_multi_base.h"
#include "kernel/dast/count/dast_multi_field.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/dime/text/dime_edit_method.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_map.h"

namespace {

using Clock = std::chrono::steady_clock;
using Row = std::vector<std::string>;

// The joined record has 7 fields though the three tables have 3 columns each: MID ends the master
// row and starts the relation row, SID ends the relation row and starts the slave row, so 9
// columns less 2 shared ones.
constexpr int kFields = 7;
const char* const kNames[kFields] = {"FIRST", "LAST", "MID", "ROLE", "SID", "CITY", "CODE"};
// Positions in kNames, not columns of a single table: MID is column 2 of a master but column 0 of
// a relation, and SID is column 2 of a relation but column 0 of a slave.
constexpr int kLast = 1, kMid = 2, kSid = 4, kCity = 5;
constexpr int kNumMaster = 3, kNumRelation = 3, kNumSlave = 3;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void step(const char* what, Clock::time_point t) {
  std::printf("%-44s %9.1f ms\n", what, ms_since(t));
}

// Lets unique_ptr give a base back through destroy() in place of delete, so early returns release
// it too.
struct BaseRelease {
  void operator()(DastBase* b) const { b->destroy(); }
};
using BasePtr = std::unique_ptr<DastBase, BaseRelease>;

// Distinct lower-case words of 6 to 10 letters from the installed lists, shuffled; without
// them made-up ones of syllables.
std::vector<std::string> name_pool(std::mt19937& rng) {
  std::vector<std::string> out;
  for (const std::string& w : installed_words()) {
    // Length is counted in bytes. Together with the test for a to z this drops words with
    // capitals, apostrophes or multi-byte letters, so byte length equals letter count in what
    // stays.
    if (w.size() < 6 || w.size() > 10) continue;
    if (std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
      out.push_back(w);
  }
  if (out.size() < 20000) {
    const char* syllables[] = {"ka", "lo", "mer", "tin", "sa", "ber", "do", "ri", "vel", "gan"};
    std::set<std::string> made(out.begin(), out.end());
    while (made.size() < 40000) {
      std::string w;
      for (int i = 0; i < 3; ++i) w += syllables[rng() % 10];
      made.insert(w);
    }
    out.assign(made.begin(), made.end());
  }
  // The caller deals words from the front, so the shuffle decides which words become names and
  // cities. It draws from the shared generator and thereby moves all later random choices.
  std::shuffle(out.begin(), out.end(), rng);
  return out;
}

// Splits each line at its tabs. A row starts with one empty field, so "a\t\tb" gives three fields
// with an empty one in the middle, a trailing tab gives an empty last field, and an empty line
// gives one empty field. A file that cannot be opened gives no rows and no error.
std::vector<Row> read_rows(const std::string& path) {
  std::vector<Row> rows;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    Row row(1);
    for (char c : line) {
      if (c == '\t')
        row.emplace_back();
      else
        row.back() += c;
    }
    rows.push_back(row);
  }
  return rows;
}

// The prefix stands before the first field of each row without a separator of its own. One that
// ends in a tab, such as "<del>\t", therefore becomes an extra first column.
bool write_rows(const std::string& path, const std::vector<Row>& rows, const char* prefix = "") {
  std::ofstream out(path, std::ios::binary);
  for (const Row& r : rows) {
    out << prefix;
    for (size_t i = 0; i < r.size(); ++i) out << (i ? "\t" : "") << r[i];
    out << '\n';
  }
  return out.good();
}

// Builds the multi-table base of completed tables under `dir`, saves it and maps it back;
// null after the reporter's lines on failure.
BasePtr build_base(const std::string& dir, const DamoTableCompleter& tc, AceReporter* rep) {
  // The order is fixed: assign the fields and give each its method, join the tables, make the
  // accesses, dump, and only then load. The tables are read from the files tc has completed, so tc
  // must have run before.
  std::filesystem::create_directories(dir);
  const std::string stem = dir + "/base";
  // Capitals count as their small letters.
  TeraMap map(TeraMap::get_nospace_map());
  for (int c = 'A'; c <= 'Z'; ++c) map.token_map[c] = static_cast<uint32_t>(c - 'A' + 'a');
  // Declared after map, so on each return the base goes first and the map its methods were
  // configured with is still there.
  BasePtr built(
      new DastBase(kFields, kNames, nullptr, stem.c_str(), dir.c_str(), "utf-8", 0, 0, "v1", 0, 0));
  for (const char* name : kNames) {
    if (built->assign(name, "advanced|changing|full|original", 0, nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr, nullptr, nullptr, -1, rep, false) < 0)
      return nullptr;
    // The unique_ptr keeps the method until configure_field has succeeded, so a failure in either
    // step frees it here. Releasing it earlier would leak it on failure.
    std::unique_ptr<DastBaseMethod> method(MagicConstructor<DastBaseMethod>::create("EDIT"));
    if (!method || method->configure_build_options("", &map) < 0 ||
        built->configure_field(name, method.get()) < 0)
      return nullptr;
    method.release();  // the field owns it now
  }
  // The join columns are named as MID and SID. The position passed with SID is 3 + 3 - 2 = 4, its
  // index in kNames, because the relation's columns start on the master's last one.
  if (built->make_multi_table("MID", kNumMaster, tc.get_relation_comp().c_str(), kNumRelation,
                              "SID", tc.get_slave_comp().c_str(), kNumMaster + kNumRelation - 2,
                              tc.get_master_comp().c_str(), "NONE", stem.c_str(), nullptr,
                              rep) < 0 ||
      built->make_all_access(rep) < 0)
    return nullptr;
  // The base goes into base.bin and each scannable field's access into a file of its own, such as
  // LAST.acc. Dumping and loading build the path with the same lambda, so the names cannot drift
  // apart.
  const std::string base_file = dir + "/base.bin";
  if (built->dump(base_file.c_str(), nullptr) < 0) return nullptr;
  auto access = [&](int f) { return dir + "/" + kNames[f] + ".acc"; };
  for (int f = 0; f < kFields; ++f)
    if ((built->get_field_type(f) & SCANNABLE) && built->dump_access(f, access(f).c_str(), rep) < 0)
      return nullptr;
  // The built base is given up before the saved one is opened, so the two are not held together
  // and the caller gets only what went through the files.
  built.reset();
  BasePtr loaded(new DastBase());
  if (loaded->load(base_file.c_str(), AceWrap::kMap, rep) < 0) return nullptr;
  // The loaded base is asked for its field types again, and the accesses are loaded one by one
  // since base.bin is dumped apart from them. Without this step the approximate scans would lack
  // their field accesses.
  for (int f = 0; f < kFields; ++f)
    if ((loaded->get_field_type(f) & SCANNABLE) &&
        loaded->load_field_access(kNames[f], access(f).c_str(), AceWrap::kMap, rep) < 0)
      return nullptr;
  return loaded;
}

// The records a misspelt query of `field` recalls: every candidate's records (`records_of` its
// string), less the hidden ones. `hidden` may be null.
template <class Field, class RecordsOf>
std::vector<uint32_t> recall(const Field* field, const std::string& query, RecordsOf records_of,
                             const DastInfoList* hidden, AceReporter* rep) {
  // A template serves both the field of a single base and the field of the combined view, which
  // only need full_scan_resolve in common. A null graph skips the walk below and ends in an empty
  // result.
  std::unique_ptr<TeraScanGraph> graph(
      field->full_scan_resolve(DastOptions::APPROX, query.c_str(), nullptr, 0, 0, rep));
  // The same string can turn up on several edges or nodes; the set looks its records up once.
  std::set<std::string> strings;
  for (int n = 0; graph && n < graph->get_num_nodes(); ++n)
    for (const TeraScanGraph::Edge* e = graph->get_node(n)->edges; e; e = e->next)
      if (e->result)
        for (const TeraCandGroup& g : e->result->group_list())
          for (const TeraCand& c : g)
            if (c.string) strings.insert(c.string);
  std::vector<uint32_t> out;
  for (const std::string& s : strings) {
    // The arena belongs to one string's lookup. The ids are copied into out before it goes at the
    // end of the pass, and a negative n skips the loop, so a failed lookup counts as no records.
    AceAttach arena;
    uint32_t* ids = nullptr;
    const int n = records_of(s.c_str(), &ids, &arena);
    for (int i = 0; i < n; ++i)
      if (!hidden || !hidden->has(ids[i])) out.push_back(ids[i]);
  }
  // Different strings can lead to the same record. Sorting first brings equal ids together, which
  // unique needs, and the result's size is then a number of records and not of hits.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// A failed read and a missing text both come back as "", so a caller cannot tell them from an
// empty value. The text is copied into the returned string before the arena is destroyed.
std::string value(const DastBaseRecall& base, int field, uint32_t record) {
  AceAttach arena;
  const char* s = nullptr;
  if (base.get_single_field(field, record, &s, &arena) < 0 || !s) return "";
  return s;
}

// Whether a record among `records` has `id` in `id_field` and, when `text` is not empty, `text`
// in `field`.
bool holds(const DastBaseRecall& base, const std::vector<uint32_t>& records, int id_field,
           const std::string& id, int field, const std::string& text) {
  // Both values must stand in the same record: the id in one and the text in another do not count.
  // The text is read only once the id has matched.
  for (uint32_t r : records)
    if (value(base, id_field, r) == id && (text.empty() || value(base, field, r) == text))
      return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // An argument that is no number counts as 0 and is raised to 100, the smallest size for which
  // masters / 100 below still gives one missing master.
  const int masters = argc > 1 ? std::max(100, std::atoi(argv[1])) : 2000;
  // The process id keeps runs at the same time apart; remove_all then clears what an earlier
  // process with the same id may have left.
  const std::string dir = (std::filesystem::temp_directory_path() /
                           ("multi_table_maintenance." + std::to_string(::getpid())))
                              .string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/run1");
  std::filesystem::create_directories(dir + "/run2");
  NullReporter quiet;
  AceReporter* rep = &quiet;
  // One generator with a fixed seed serves all choices made in this function, so adding, removing
  // or moving a draw changes the picks after it. The table writer gets its own seed in shape.seed.
  std::mt19937 rng(125);
  // Early exits leave the working directory in place for a look at its files; only a run that
  // reaches the end removes it.
  auto fail = [](const char* what) {
    std::fprintf(stderr, "%s\n", what);
    return 1;
  };

  // --- the tables --------------------------------------------------------------------------
  auto t = Clock::now();
  std::vector<std::string> pool = name_pool(rng);
  multi_tables::Shape shape;
  // With the default of 2000 masters this asks for 6000 relations, 500 slaves and 20 missing
  // masters.
  shape.dir = dir + "/run1";
  shape.masters = masters;
  shape.relations = masters * 3;
  shape.slaves = std::max(10, masters / 4);
  shape.missing_masters = masters / 100;
  shape.seed = 1250;
  shape.distinct_relations = true;
  // Words not used before; past the pool's end its words again with a letter suffix, so that a
  // large run still gets distinct names.
  size_t next_word = 0;
  // next_word runs on across the calls, so names, cities and the later replacements come from
  // separate stretches of the pool. With 20000 words in the pool, word number 20005 is pool[5]
  // with a "b" added: round is 1 there, and round 0 adds nothing.
  auto take = [&](int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i, ++next_word) {
      std::string w = pool[next_word % pool.size()];
      for (size_t round = next_word / pool.size(); round > 0; round /= 26)
        w += static_cast<char>('a' + round % 26);
      v.push_back(w);
    }
    return v;
  };
  shape.first = take(60);
  // Mostly distinct last names, real words at any size (the lists hold some 200,000).
  shape.last = take(std::min(masters * 4, 150000));
  shape.city = take(60);
  const multi_tables::Files files = multi_tables::write(shape);
  if (!files.ok) {
    std::fprintf(stderr, "the tables could not be written in %s\n", dir.c_str());
    return 1;
  }
  std::printf("%d masters, %d relations, %d slaves in %s\n", shape.masters, shape.relations,
              shape.slaves, dir.c_str());
  step("tables written", t);

  // --- complete and build ------------------------------------------------------------------
  t = Clock::now();
  // The numbers after the file names are the id columns (2 in a master, 0 and 2 in a relation, 0
  // in a slave) and then the three table widths. The two later completers must repeat them, since
  // build_base and the final join rely on this layout.
  DamoTableCompleter full(files.master.c_str(), files.relation.c_str(), files.slave.c_str(), kMid,
                          0, kNumRelation - 1, 0, kNumMaster, kNumRelation, kNumSlave, "full_outer",
                          nullptr, 0, nullptr, 0);
  if (full.run(rep) != 0) {
    std::fprintf(stderr, "the tables could not be completed\n");
    return 1;
  }
  step("tables completed", t);
  t = Clock::now();
  BasePtr base = build_base(dir + "/run1/base", full, rep);
  if (!base) {
    std::fprintf(stderr, "the base could not be built\n");
    return 1;
  }
  // Records count from 1, so the number reported is one more than the records held.
  std::printf("base: %u records\n", base->get_num_records() - 1);
  step("multi-table base built and mapped", t);

  // --- the change set ----------------------------------------------------------------------
  const std::vector<Row> master_rows = read_rows(files.master);
  const std::vector<Row> relation_rows = read_rows(files.relation);
  const std::vector<Row> slave_rows = read_rows(files.slave);
  std::set<std::string> related;  // masters with a relation: the base holds them as people
  for (const Row& r : relation_rows) related.insert(r[0]);
  std::vector<Row> people;
  for (const Row& m : master_rows)
    if (related.count(m[2])) people.push_back(m);
  std::shuffle(people.begin(), people.end(), rng);
  // 2000 people give 20 deleted and 40 renamed; the minimum of 3 keeps both groups filled in a
  // small run.
  const size_t num_deleted = std::max<size_t>(3, people.size() / 100);
  const size_t num_changed = std::max<size_t>(3, people.size() / 50);
  // Deleted and renamed people are neighbouring slices of the shuffled list, so nobody is in both
  // groups and each check below has one expected outcome.
  std::vector<Row> deleted(people.begin(), people.begin() + static_cast<long>(num_deleted));
  std::vector<Row> changed_old(people.begin() + static_cast<long>(num_deleted),
                               people.begin() + static_cast<long>(num_deleted + num_changed));
  // The copy keeps the order: changed[i] and changed_old[i] are the same person with the new and
  // the old last name, and the queries rely on this pairing.
  std::vector<Row> changed = changed_old, added;
  for (Row& r : changed) r[1] = take(1)[0];
  // The new ids start after the masters and the missing masters, at M2020 in a default run, so an
  // added person does not take over an id the tables already use.
  for (int i = 0; i < 3; ++i)
    added.push_back({shape.first[rng() % shape.first.size()], take(1)[0],
                     "M" + std::to_string(masters + shape.missing_masters + i)});
  // Three places picked at random get a new city and keep their id and code. slaves_old[i] and
  // slaves_changed[i] stay a pair for the queries.
  std::vector<Row> slaves_old(slave_rows), slaves_changed;
  std::shuffle(slaves_old.begin(), slaves_old.end(), rng);
  slaves_old.resize(3);
  for (Row r : slaves_old) {
    r[1] = take(1)[0];
    slaves_changed.push_back(r);
  }
  std::vector<Row> new_relations, gone_relations;
  for (const Row& a : added)
    new_relations.push_back({a[2], "role" + std::to_string(rng() % 9),
                             "S" + std::to_string(rng() % static_cast<unsigned>(shape.slaves))});
  // Relations are removed one by one only from people who are neither deleted nor renamed. That
  // keeps these removals apart from the cascaded ones and leaves the records of renamed people for
  // their checks.
  std::set<std::string> untouched;
  for (size_t i = num_deleted + num_changed; i < people.size(); ++i) untouched.insert(people[i][2]);
  // About one in 50 of these relations is taken, up to five; a small run may remove fewer or none.
  // The tests before the draw mean that the generator moves only for relations that could still be
  // chosen.
  for (const Row& r : relation_rows)
    if (untouched.count(r[0]) && gone_relations.size() < 5 && rng() % 50 == 0)
      gone_relations.push_back(r);

  // --- the differences, with cascading deletions ----------------------------------------------
  t = Clock::now();
  const std::string d2 = dir + "/run2/";
  // Renamed and added people share one file of full rows with nothing to mark which is which; only
  // the id tells whether the table already has the person.
  std::vector<Row> master_dif = changed;
  master_dif.insert(master_dif.end(), added.begin(), added.end());
  if (!write_rows(d2 + "master.changes", master_dif) ||
      !write_rows(d2 + "master.dels", deleted, "<del>\t") ||
      !write_rows(d2 + "slave.changes", slaves_changed) ||
      !write_rows(d2 + "relation.changes", new_relations) ||
      !write_rows(d2 + "relation.dels", gone_relations, "<del>\t")) {
    std::fprintf(stderr, "the change set could not be written\n");
    return 1;
  }
  // Key columns within each table's own row: a relation is identified by master and slave id
  // together, without its role, a master by its last column and a slave by its first.
  const int32_t relation_ids[] = {0, kNumRelation - 1};
  const int32_t master_key[] = {kNumMaster - 1}, slave_key[] = {0};
  {
    // The master run has to come before the relation run: its cascade file, written after update,
    // is one of the relation run's inputs.
    DamoDimensionDiff master(master_key, 1, kNumMaster, 0, 1);
    if (master.init("master", kNumRelation, relation_ids, 2) < 0 ||
        master.add_file(files.master.c_str(), (d2 + "master.txt").c_str()) != 0)
      return fail("the master differences could not be set up");
    master.set_del_file((d2 + "master.deleted").c_str());
    master.add_diff((d2 + "master.changes").c_str(), rep);
    master.add_diff((d2 + "master.dels").c_str(), rep);
    if (master.update(rep) != 0 ||
        master.add_cascading_deletions((d2 + "master.cascade").c_str()) < 0)
      return fail("the master differences could not be applied");
    // No deletion file or cascade is asked for here, since the change set moves places but deletes
    // none.
    DamoDimensionDiff slave(slave_key, 1, kNumSlave, 0, 1);
    if (slave.init("slave", kNumRelation, relation_ids, 2) < 0 ||
        slave.add_file(files.slave.c_str(), (d2 + "slave.txt").c_str()) != 0)
      return fail("the slave differences could not be set up");
    slave.add_diff((d2 + "slave.changes").c_str(), rep);
    if (slave.update(rep) != 0) return fail("the slave differences could not be applied");
    // Three differences go into one update: the new relations, the explicit removals and the
    // cascade from the deleted masters. The file set as the deletion file is read back below.
    DamoRelationDiff relation(relation_ids, 2, kNumRelation, 0, 1);
    if (relation.init(base.get(), kNumMaster - 1, 0, kNumMaster, kNumRelation) < 0 ||
        relation.add_file(files.relation.c_str(), (d2 + "relation.txt").c_str()) != 0)
      return fail("the relation differences could not be set up");
    relation.set_del_file((d2 + "relation.deleted").c_str());
    relation.add_diff((d2 + "relation.changes").c_str(), rep);
    relation.add_diff((d2 + "relation.dels").c_str(), rep);
    relation.add_diff((d2 + "master.cascade").c_str(), rep);
    if (relation.update(rep) != 0) return fail("the relation differences could not be applied");
  }
  // The completer's deletion files: the deleted master ids, and the relation ids (master id,
  // slave id) of every relation the relation run removed, explicitly or by cascade.
  {
    std::vector<Row> ids;
    for (const Row& r : deleted) ids.push_back({r[2]});
    // The first and last columns are the two ids and the role between them is dropped. Rows of a
    // single field, such as an empty line, have no pair to give and are skipped.
    std::vector<Row> rel;
    for (const Row& r : read_rows(d2 + "relation.deleted"))
      if (r.size() >= 2) rel.push_back({r.front(), r.back()});
    if (!write_rows(d2 + "master.del", ids) || !write_rows(d2 + "relation.del", rel))
      return fail("the deletion files could not be written");
    std::printf(
        "change set: %zu people deleted, %zu relations removed, %zu renamed, %zu added,"
        " %zu places moved\n",
        deleted.size(), rel.size(), changed.size(), added.size(), slaves_changed.size());
  }
  step("differences applied (cascading deletions)", t);

  // --- incremental completion, deletion set, increment ---------------------------------------
  t = Clock::now();
  const std::string delset = d2 + "base.delset";
  // Takes only the changed rows as its tables, with the same columns and widths as the full run.
  // What they refer to beyond that has to come from the main base set next.
  DamoTableCompleter inc((d2 + "master.changes").c_str(), (d2 + "relation.changes").c_str(),
                         (d2 + "slave.changes").c_str(), kMid, 0, kNumRelation - 1, 0, kNumMaster,
                         kNumRelation, kNumSlave, "full_outer", nullptr, 0, nullptr, 0);
  {
    // The main base must be set before delete_entries and run. release() gives up this block's
    // hold on it once inc has been given it.
    auto* main = new DastMainBase(base.get());
    inc.set_main_base(main);
    main->release();
  }
  // The deletions go in before the run, so the deletion set dumped afterwards reflects deleted and
  // changed entries together. The null stands for the slave deletions, of which there are none.
  if (inc.delete_entries((d2 + "master.del").c_str(), (d2 + "relation.del").c_str(), nullptr,
                         rep) != 0 ||
      inc.run(rep) != 0) {
    std::fprintf(stderr, "the incremental completion failed\n");
    return 1;
  }
  step("completed incrementally against the base", t);
  t = Clock::now();
  const int hidden_count = inc.dump_delset(delset.c_str(), rep);
  if (hidden_count < 0) {
    std::fprintf(stderr, "the deletion set could not be written\n");
    return 1;
  }
  std::printf("deletion set: %d base records\n", hidden_count);
  step("deletion set dumped", t);
  t = Clock::now();
  // The same function builds the increment, so its fields, methods and letter map match the base's
  // and one query can be put to both.
  BasePtr incr = build_base(dir + "/run2/base", inc, rep);
  if (!incr) {
    std::fprintf(stderr, "the increment could not be built\n");
    return 1;
  }
  std::printf("increment: %u records\n", incr->get_num_records() - 1);
  step("increment built and mapped", t);
  t = Clock::now();
  // The deletion set is loaded into this arena, which therefore has to live as long as hidden is
  // used, down to the comparison with the rebuild.
  AceAttach set_arena;
  DastInfoList* hidden = base->load_delset(delset.c_str(), &set_arena, rep);
  if (!hidden) {
    std::fprintf(stderr, "the deletion set could not be read back\n");
    return 1;
  }
  // The view gets plain pointers to both bases and does not replace their owners. Increment
  // records are numbered after the base's, so base numbers keep their meaning and the base's
  // deletion set can be applied to view records.
  std::unique_ptr<DastMultiBase, void (*)(DastMultiBase*)> view(
      new DastMultiBase(base.get(), incr.get()), [](DastMultiBase* v) { v->destroy(); });
  step("combined view opened", t);

  // --- queries --------------------------------------------------------------------------------
  t = Clock::now();
  // The base's records of a field value, and the combined records of the view's field (the
  // increment's after the base's).
  auto before = [&](int f, const std::string& q) {
    return recall(
        base->get_base_field(f), q,
        [&](const char* s, uint32_t** ids, AceAttach* arena) {
          return base->get_records_by_id(f, s, ids, arena, rep);
        },
        nullptr, rep);
  };
  auto after = [&](int f, const std::string& q) {
    const DastMultiBaseField* field = view->get_multi_field(f);
    return recall(
        field, q,
        [&](const char* s, uint32_t** ids, AceAttach* arena) {
          return field->get_records_by_string(s, ids, arena, rep);
        },
        hidden, rep);
  };
  // Repeats until the word really differs, because a misspelling can come out equal to the word,
  // and the query would then no longer test the tolerant search.
  auto typo = [&](const std::string& w) {
    for (;;) {
      std::string q = misspell(w, 1, true, rng);
      if (q != w) return q;
    }
  };
  size_t deleted_before = 0, deleted_after = 0, changed_new = 0, changed_old_left = 0;
  // Before the update the person must be found with the old last name. Afterwards the empty text
  // makes the id alone count, so a trace of the person under another name would be noticed as
  // well.
  for (const Row& p : deleted) {
    const std::string q = typo(p[1]);
    deleted_before += holds(*base, before(kLast, q), kMid, p[2], kLast, p[1]);
    deleted_after += holds(*view, after(kLast, q), kMid, p[2], kLast, "");
  }
  // The new name must lead to a record with the person's id and new name, while a query for the
  // old name must not lead to one that still carries the old name. Other people with similar names
  // may be among the hits of both.
  for (size_t i = 0; i < changed.size(); ++i) {
    const Row& p = changed[i];
    const std::string q = typo(p[1]);
    const std::vector<uint32_t> found = after(kLast, q);
    changed_new += holds(*view, found, kMid, p[2], kLast, p[1]);
    if (i < 3)
      std::printf("  '%s' finds %zu records, %s %s among them\n", q.c_str(), found.size(),
                  p[2].c_str(), p[1].c_str());
    changed_old_left +=
        holds(*view, after(kLast, typo(changed_old[i][1])), kMid, p[2], kLast, changed_old[i][1]);
  }
  size_t added_found = 0;
  for (const Row& p : added)
    added_found += holds(*view, after(kLast, typo(p[1])), kMid, p[2], kLast, p[1]);
  size_t cities_new = 0, cities_old_left = 0;
  // The same two checks as for renamed people, with SID as the id and CITY as the text: a moved
  // place has to be found in its new city and not in its old one.
  for (size_t i = 0; i < slaves_changed.size(); ++i) {
    const Row& s = slaves_changed[i];
    // A place without a relation has only its placeholder record; it is found all the same.
    cities_new += holds(*view, after(kCity, typo(s[1])), kSid, s[0], kCity, s[1]);
    cities_old_left +=
        holds(*view, after(kCity, typo(slaves_old[i][1])), kSid, s[0], kCity, slaves_old[i][1]);
  }
  // Printed for comparison only; these counts have no part in the exit code. The query is misspelt
  // once, so both sides answer the same text.
  for (int i = 0; i < 2; ++i) {
    const std::string& city = shape.city[static_cast<size_t>(i)];
    const std::string q = typo(city);
    std::printf("  city '%s' (%s): %zu records before, %zu after\n", q.c_str(), city.c_str(),
                before(kCity, q).size(), after(kCity, q).size());
  }
  step("queries answered", t);

  // --- against a rebuild -----------------------------------------------------------------------
  // The records the view shows, placeholder partners left out (a placeholder record of the base
  // stays when its master or slave gains a relation), against one full completion of the
  // updated tables.
  const std::string unknown = DamoTableCompleter::kDefaultUnknownId;
  // Multisets, because record numbers and order differ between the view and a rebuild while
  // repeated rows still have to occur equally often on both sides.
  std::multiset<Row> visible, rebuilt;
  t = Clock::now();
  // Record numbers start at 1 and the bound is one past the last. The rows are read in kNames
  // order, the order the joined rows below must have too.
  for (uint32_t r = 1; r < view->get_num_records(); ++r) {
    if (hidden->has(r)) continue;
    Row row;
    for (int f = 0; f < kFields; ++f) row.push_back(value(*view, f, r));
    if (row[kMid] != unknown && row[kSid] != unknown) visible.insert(row);
  }
  step("records read through the view", t);
  t = Clock::now();
  // Reads the updated tables the difference runs wrote and gets no main base, so its result does
  // not depend on the base, the deletion set or the increment.
  DamoTableCompleter again((d2 + "master.txt").c_str(), (d2 + "relation.txt").c_str(),
                           (d2 + "slave.txt").c_str(), kMid, 0, kNumRelation - 1, 0, kNumMaster,
                           kNumRelation, kNumSlave, "full_outer", nullptr, 0, nullptr, 0);
  if (again.run(rep) != 0) {
    std::fprintf(stderr, "the updated tables could not be completed\n");
    return 1;
  }
  {
    std::map<std::string, Row> by_master, by_slave;
    for (const Row& m : read_rows(again.get_master_comp())) by_master[m[kNumMaster - 1]] = m;
    for (const Row& s : read_rows(again.get_slave_comp())) by_slave[s[0]] = s;
    // Joins by hand what the base joins inside: 3 master columns, then ROLE and SID without the
    // repeated master id, then CITY and CODE without the repeated slave id, 7 values in all. The
    // ids of a relation must be in both maps, which the completed tables have to provide.
    for (const Row& r : read_rows(again.get_relation_comp())) {
      if (r[0] == unknown || r.back() == unknown) continue;
      Row row = by_master[r[0]];
      row.insert(row.end(), r.begin() + 1, r.end());
      const Row& s = by_slave[r.back()];
      row.insert(row.end(), s.begin() + 1, s.end());
      rebuilt.insert(row);
    }
  }
  step("updated tables completed in full, joined", t);

  std::printf("deleted people: %zu missed before the update, %zu found after (of %zu)\n",
              deleted.size() - deleted_before, deleted_after, deleted.size());
  std::printf(
      "changed people: %zu missed with their new values, %zu found with their old ones"
      " (of %zu)\n",
      changed.size() - changed_new, changed_old_left, changed.size());
  std::printf("records shown: %zu, of a full rebuild: %zu, the same: %s\n", visible.size(),
              rebuilt.size(), visible == rebuilt ? "yes" : "no");
  std::printf("added people found: %zu of %zu\n", added_found, added.size());
  std::printf("moved places found in their new cities: %zu of %zu, in their old ones: %zu\n",
              cities_new, slaves_changed.size(), cities_old_left);
  // Success needs each check to hold. That the deleted people were all found before matters as
  // much as the zero after: if the misspelt queries had missed them in the base, finding none
  // later would prove nothing.
  const int rc = visible == rebuilt && deleted_before == deleted.size() && deleted_after == 0 &&
                         changed_new == changed.size() && changed_old_left == 0 &&
                         added_found == added.size() && cities_new == slaves_changed.size() &&
                         cities_old_left == 0
                     ? 0
                     : 1;
  // The view goes first because it points into both bases, and the bases go before the directory
  // that holds the files they were mapped from.
  view.reset();
  incr.reset();
  base.reset();
  std::filesystem::remove_all(dir);
  return rc;
}
