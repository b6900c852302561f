// The multi-table build: generated master, relation and slave tables joined by
// `make_multi_table` against a single-file build of the pre-joined lines (strings per record,
// word lists, recall answers), the small cases of the join, its failures (each leaving the full
// field view), and the lookups by id fields against a brute-force scan of the joined rows.

#include "kernel/dast/build/dast_multi_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/build/dast_base_build.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/dast/records/dast_info_map.h"
#include "kernel/dast/records/dast_interval.h"
#include "kernel/dast/records/dast_quality_cache.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/built_base.h"
#include "testing/capture_reporter.h"
#include "testing/temp_dir.h"
#include "testing/test_edit_method.h"

namespace {

using built_base::FieldSpec;

// Two to four syllables, so 4 to 12 lower-case letters and never a tab or newline that would break
// a table line.
std::string word(std::mt19937& rng) {
  static const char* const kSyllables[] = {"ka", "ri", "mo",  "sen", "ta",  "lu", "ber", "an",
                                           "do", "vi", "nel", "so",  "gar", "mi", "ha",  "tor"};
  std::string s;
  const int n = 2 + static_cast<int>(rng() % 3);
  for (int k = 0; k < n; ++k) s += kSyllables[rng() % 16];
  return s;
}

// Replaces one letter and keeps the length. The draw may hit the letter already there, so a query
// can also equal the word. `s` must not be empty, as its size is the divisor.
std::string misspell(std::string s, std::mt19937& rng) {
  const size_t at = rng() % s.size();
  s[at] = static_cast<char>('a' + rng() % 26);
  return s;
}

std::string join_line(const std::vector<std::string>& cols) {
  std::string s;
  for (size_t i = 0; i < cols.size(); ++i) s += (i ? "\t" : "") + cols[i];
  return s + "\n";
}

// Layout: NAME MID | ROLE SID | CITY CODE  (num_master 2, num_relation 3, slave offset 3).
const std::vector<FieldSpec>& join_specs() {
  static const std::vector<FieldSpec> specs = [] {
    std::vector<FieldSpec> s(6);
    const char* names[] = {"NAME", "MID", "ROLE", "SID", "CITY", "CODE"};
    for (int i = 0; i < 6; ++i) s[static_cast<size_t>(i)].name = names[i];
    return s;
  }();
  return specs;
}

// The three strings are the input of the multi-table build, `joined` is the input of the
// single-file build, and `rows` is the expected result for both.
struct Tables {
  std::string master, relation, slave;
  std::vector<std::vector<std::string>> rows;  // joined rows by record id (row 0 empty)
  std::string joined;
};

// Each master gets one to three relations, since a master without any makes the build fail. The
// same slave may be drawn twice for one master. `slaves` must be above zero because it is used as
// a divisor.
Tables generate(int masters, int slaves, uint32_t seed) {
  std::mt19937 rng(seed);
  Tables t;
  std::vector<std::vector<std::string>> slave_rows;
  for (int s = 0; s < slaves; ++s)
    slave_rows.push_back({"s" + std::to_string(s), word(rng), std::to_string(rng() % 7)});
  std::vector<std::vector<std::string>> master_rows, relation_lines;
  for (int m = 0; m < masters; ++m) {
    // Ids run downwards: m1000, m999, m998. File order therefore differs from byte order, and a
    // build that sorted the masters by id would give other record numbers.
    master_rows.push_back({word(rng), "m" + std::to_string(1000 - m)});
    const int n = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < n; ++k)
      relation_lines.push_back(
          {master_rows.back()[1], word(rng), "s" + std::to_string(rng() % slaves)});
  }
  // Shuffled before the expected rows are formed, so those follow the order actually written to
  // the relation file.
  std::shuffle(relation_lines.begin(), relation_lines.end(), rng);
  for (const auto& m : master_rows) t.master += join_line(m);
  for (const auto& r : relation_lines) t.relation += join_line(r);
  // Only the copy is shuffled. `slave_rows` stays in id order because the join below uses the
  // number in the id as index.
  std::vector<std::vector<std::string>> shuffled = slave_rows;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  for (const auto& s : shuffled) t.slave += join_line(s);
  t.rows.emplace_back();
  // Record numbers follow the master file first and, within a master, the relation file. This
  // nested scan states that rule without any of the build's own code.
  for (const auto& m : master_rows)
    for (const auto& r : relation_lines) {
      if (r[0] != m[1]) continue;
      // Slave id s12 gives substr(1) "12" and so index 12.
      const auto& s = slave_rows[static_cast<size_t>(std::stoi(r[2].substr(1)))];
      t.rows.push_back({m[0], m[1], r[1], r[2], s[1], s[2]});
      // The empty row 0 is not written, so line n of `joined` becomes record n of the single-file
      // build.
      t.joined += join_line(t.rows.back());
    }
  return t;
}

// Gives a literal an address to pass as the optional slave table. The string lives until the end
// of the full expression, which covers the whole build_multi call.
std::unique_ptr<std::string> new_string(const char* text) {
  return std::make_unique<std::string>(text);
}

// Members are destroyed in reverse order, so the bases in `b` go before the directory that holds
// their files. It is handed around by unique_ptr, which keeps the address of `rep` stable for
// whoever was given it.
struct Multi {
  std::unique_ptr<TempDir> dir;
  built_base::Built b;
  CaptureReporter rep;
};

// Writes the tables and builds them in a fresh directory; `b.rc` the build's result (then
// access files, save and mapped load when it succeeded and `load` is set).
std::unique_ptr<Multi> build_multi(const std::vector<FieldSpec>& specs, int num_master,
                                   int num_relation, const std::string& master,
                                   const std::string& relation, const std::string* slave,
                                   bool load = true, bool relation_is_dir = false) {
  auto m = std::make_unique<Multi>();
  m->dir = std::make_unique<TempDir>();
  const std::string dir = m->dir->path().string();
  m->b.dir = dir;
  built_base::write_file(dir + "/master.txt", master);
  // A directory in place of the file gives the build a path that exists but cannot be mapped.
  if (relation_is_dir)
    std::filesystem::create_directory(dir + "/relation.txt");
  else
    built_base::write_file(dir + "/relation.txt", relation);
  if (slave) built_base::write_file(dir + "/slave.txt", *slave);
  m->b.built = built_base::configure(dir, specs, &m->rep);
  // Callers get `b.built` null here and must not go on to the base.
  if (!m->b.built) return m;
  const std::string slave_path = dir + "/slave.txt";
  // Index of the slave id in the joined layout: 2 master and 3 relation columns give 3, and 1 and
  // 3 give 2. The two shared id columns are subtracted.
  const int slave_offset = num_master + num_relation - 2;
  const std::string stem = dir + "/base";
  m->b.rc = m->b.built->make_multi_table(
      specs[static_cast<size_t>(num_master - 1)].name.c_str(), num_master,
      (dir + "/relation.txt").c_str(), num_relation,
      slave ? specs[static_cast<size_t>(slave_offset)].name.c_str() : nullptr,
      slave ? slave_path.c_str() : nullptr, slave_offset, (dir + "/master.txt").c_str(), "NONE",
      stem.c_str(), nullptr, &m->rep);
  if (m->b.rc == 0) {
    built_base::Options options;
    options.load = load;
    options.reporter = &m->rep;
    built_base::complete(&m->b, options);
  }
  return m;
}

// Record -> quality of a field's approximate recall.
std::map<uint32_t, int> recall(const DastBaseField& f, const std::string& query) {
  std::map<uint32_t, int> got;
  DastQualityCache cache(f.get_all_base_ids());
  std::unique_ptr<TeraScanGraph> graph(
      f.full_scan_resolve(DastOptions::APPROX, query.c_str(), &cache, 0, 0, nullptr));
  // Record 0 with quality -1 marks a scan without a graph. An empty map would look the same as a
  // scan that found nothing.
  if (!graph) return {{0, -1}};
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
      for (TeraCandGroup* g = e->result ? e->result->groups : nullptr; g; g = g->next)
        for (TeraCand* c = g->cands; c; c = c->next) {
          const uint32_t* ids = nullptr;
          const int n = c->get(&ids);
          std::vector<uint32_t> records(ids, ids + std::max(n, 0));
          // With an info map the candidate ids are not yet record ids; down() turns them into
          // records. This is what makes a field of the joined base comparable with the same field
          // of the single-file base.
          if (f.info_map()) {
            AceAttach arena;
            std::vector<uint32_t> sorted(records);
            std::sort(sorted.begin(), sorted.end());
            DastInfoList* down = f.info_map()->down(
                DastInfoList(static_cast<int>(sorted.size()), sorted.data(), false), &arena);
            uint32_t* single = nullptr;
            // A null list gives -1, which the max below turns into an empty range.
            const int m = down ? down->get_single(&single, &arena) : -1;
            records.assign(single, single + std::max(m, 0));
          }
          // A record can be reached over several edges; the best quality wins. A new entry starts
          // at 0, so no quality below 0 is stored.
          for (uint32_t r : records) got[r] = std::max(got[r], static_cast<int>(g->qual));
        }
  return got;
}

// The result is a std::string of its own, so it outlives the local arena. A null text reads as
// empty, which the tests therefore cannot tell from an empty field.
std::string text(const DastBase& base, int field, uint32_t record) {
  AceAttach arena;
  const char* s = base.get_base_field(field)->get_string_by_recordid(
      record, nullptr, nullptr, &arena, static_cast<int>(AliasDisplay::ALL));
  return s ? s : "";
}

// Used after successful and failed builds alike. The ASSERT on the count protects the index loop
// but returns only from this helper; the calling test runs on.
void expect_full_view(const DastBase& base, const std::vector<FieldSpec>& specs) {
  ASSERT_EQ(base.get_num_fields(), static_cast<int>(specs.size()));
  for (size_t f = 0; f < specs.size(); ++f)
    EXPECT_EQ(std::string(base.get_field_name(static_cast<int>(f))), specs[f].name);
}

// Sets a trace switch for a scope.
struct Switch {
  const char* name;
  Switch(const char* n, int level) : name(n) { AceTracer::set(name, level); }
  ~Switch() { AceTracer::set(name, 0); }
};

// `previous` is initialised before the constructor body changes the setting, so it holds the old
// value. The setting is global, and without the restore it would leak into later tests.
struct Threads {
  int previous = DastParallelResource::get_build_worker_threads();
  explicit Threads(int n) { DastParallelResource::set_build_worker_threads(n); }
  ~Threads() { DastParallelResource::set_build_worker_threads(previous); }
};

TEST(DastMultiTable, MatchesBuildOfJoinedLines) {
  const Tables t = generate(60, 25, 83);
  CaptureReporter quiet;
  built_base::Options options;
  options.reporter = &quiet;
  // The reference is built once, before any mode changes threads or switches, so all three modes
  // are measured against the same base.
  built_base::Built single = built_base::build(t.joined, join_specs(), options);
  ASSERT_EQ(single.rc, 0);
  struct Mode {
    const char* what;
    int threads;
    bool single_thread_switches;
  };
  const Mode modes[] = {
      {"one thread", 1, false}, {"switches", 4, true}, {"four threads", 4, false}};
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.what);
    Threads threads(mode.threads);
    // Declared inside the loop, so the switches are off again before the next mode starts.
    std::unique_ptr<Switch> relation, slave;
    if (mode.single_thread_switches) {
      relation = std::make_unique<Switch>("MULTI_TABLE_SINGLE_THREAD_RELATION", 1);
      slave = std::make_unique<Switch>("MULTI_TABLE_SINGLE_THREAD_SLAVE", 1);
    }
    auto m = build_multi(join_specs(), 2, 3, t.master, t.relation, &t.slave);
    ASSERT_EQ(m->b.rc, 0) << m->rep.all();
    // The switches narrow only this build: the setting others read stays.
    EXPECT_EQ(DastParallelResource::get_build_worker_threads(), mode.threads);
    const DastBase& got = *m->b.loaded;
    const DastBase& want = *single.loaded;
    expect_full_view(got, join_specs());
    // Both counts include the empty record 0, as does `t.rows`; the text comparison below starts
    // at 1.
    ASSERT_EQ(got.get_num_records(), t.rows.size());
    ASSERT_EQ(want.get_num_records(), t.rows.size());
    for (int f = 0; f < 6; ++f)
      for (uint32_t r = 1; r < t.rows.size(); ++r)
        ASSERT_EQ(text(got, f, r), t.rows[r][static_cast<size_t>(f)])
            << "field " << f << " record " << r;
    // The word list files must agree in full, so splitting the input over three tables may not
    // change which words are stored or how they are ordered.
    for (const FieldSpec& spec : join_specs())
      EXPECT_EQ(built_base::read_file(m->b.word_list(spec.name)),
                built_base::read_file(single.word_list(spec.name)))
          << spec.name;
    // Seeded anew for each mode, so every mode is asked the same queries.
    std::mt19937 rng(7);
    // One field from each table: NAME from the master, ROLE from the relation and CITY from the
    // slave.
    for (int f : {0, 2, 4}) {
      for (int round = 0; round < 6; ++round) {
        // The 1 + skips the empty row 0, which has no columns to index.
        const std::string query =
            misspell(t.rows[1 + rng() % (t.rows.size() - 1)][static_cast<size_t>(f)], rng);
        EXPECT_EQ(recall(*got.get_base_field(f), query), recall(*want.get_base_field(f), query))
            << "field " << f << " query " << query;
      }
    }
  }
}

TEST(DastMultiTable, RelationRecordsInMasterOrder) {
  std::vector<FieldSpec> specs(2);
  specs[0].name = "MID";
  specs[1].name = "REL";
  // Relation lines are out of master order on purpose. Master 1 collects y and z in file order as
  // records 1 and 2, and master 2 gets x as record 3.
  auto m = build_multi(specs, 1, 2, "1\n2\n", "2\tx\n1\ty\n1\tz\n", nullptr);
  ASSERT_EQ(m->b.rc, 0) << m->rep.all();
  const DastBase& base = *m->b.built;
  ASSERT_EQ(base.get_num_records(), 4u);
  const char* rel[] = {"", "y", "z", "x"};
  const char* mid[] = {"", "1", "1", "2"};
  for (uint32_t r = 1; r < 4; ++r) {
    EXPECT_EQ(text(base, 1, r), rel[r]);
    EXPECT_EQ(text(base, 0, r), mid[r]);
  }
  const DastInfoMap* map = base.get_shared_interval();
  ASSERT_NE(map, nullptr);
  const DastInterval* list = map->get_intervals();
  ASSERT_NE(list, nullptr);
  // Each boundary starts a range: record 0 alone, records 1 and 2 for master 1, record 3 for
  // master 2, and 4 as the end.
  EXPECT_EQ(std::vector<uint32_t>(list->boundaries(), list->boundaries() + list->count()),
            (std::vector<uint32_t>{0, 1, 3, 4}));
  // Only bit 0 is set, for field 0: MID is the one master field here, and REL has its own text per
  // record.
  EXPECT_EQ(base.get_shared_interval_mask(), 1u);
  // The saved and mapped base says the same.
  ASSERT_NE(m->b.loaded, nullptr);
  for (uint32_t r = 1; r < 4; ++r) EXPECT_EQ(text(*m->b.loaded, 0, r), mid[r]);
}

TEST(DastMultiTable, SurplusOptimizedFieldsAreReset) {
  std::vector<FieldSpec> specs(4);
  specs[0].name = "MID";
  specs[1].name = "R1";
  specs[1].type = "advanced|optimized|full|original";
  specs[2].name = "R2";
  specs[2].type = "advanced|optimized|full|original";
  specs[3].name = "SID";
  const std::string slave_text = "a\tc1\nb\tc2\n";
  // Three fields ask to be optimized: R1, R2 and SCITY. R1 comes first among the relation fields
  // and keeps the setting; the other two must be reset, each with its own message.
  std::vector<FieldSpec> with_slave = specs;
  with_slave.emplace_back();
  with_slave.back().name = "SCITY";
  with_slave.back().type = "advanced|optimized|full|original";
  auto m = build_multi(with_slave, 1, 4, "1\n2\n",
                       "2\tq\tp\ta\n1\tk\tz\tb\n1\tc\ty\ta\n1\tk\tx\ta\n", &slave_text, false);
  ASSERT_EQ(m->b.rc, 0) << m->rep.all();
  const std::string all = m->rep.all();
  EXPECT_NE(all.find("Relation table field 'R2' is configured as OPTIMIZED. Only a single field on "
                     "the relation table may be optimized. Resetting field to CHANGING"),
            std::string::npos);
  EXPECT_EQ(all.find("Relation table field 'R1'"), std::string::npos);
  EXPECT_NE(all.find("Slave table field 'SCITY' is configured as OPTIMIZED. Only fields on master "
                     "table may be optimized. Resetting field to CHANGING"),
            std::string::npos);
  const DastBase& base = *m->b.built;
  EXPECT_EQ(base.get_field_type(2) & (OPTIMIZED | INTERVAL), 0);
  EXPECT_EQ(base.get_field_type(4) & (OPTIMIZED | INTERVAL), 0);
  // R1 orders the lines within master 1 (byte order, equal keys in file order).
  const char* r2[] = {"", "y", "z", "x", "p"};
  // Follows the slave ids after the same sorting, a, b, a, a, so it also shows that the slave rows
  // are looked up by the new record order.
  const char* city[] = {"", "c1", "c2", "c1", "c1"};
  for (uint32_t r = 1; r < 5; ++r) {
    EXPECT_EQ(text(base, 2, r), r2[r]) << r;
    EXPECT_EQ(text(base, 4, r), city[r]) << r;
  }
}

// Each case spoils one table and leaves the others complete, so the expected message can come only
// from that defect.
TEST(DastMultiTable, FailuresReportAndRestoreTheView) {
  std::vector<FieldSpec> specs(4);
  specs[0].name = "MID";
  specs[1].name = "REL";
  specs[2].name = "SID";
  specs[3].name = "CITY";
  // Relation records 1..6 name slaves a..f; the slave table lacks "e" (record 5).
  const std::string relation = "1\tr1\ta\n1\tr2\tb\n2\tr3\tc\n2\tr4\td\n3\tr5\te\n3\tr6\tf\n";
  const std::string slaves = "a\tca\nb\tcb\nc\tcc\nd\tcd\nf\tcf\n";
  struct Case {
    const char* what;
    std::string master, relation, slave;
    bool relation_is_dir;
    std::string message;
  } cases[] = {
      {"no bucket", "1\n2\n3\n4\n", relation, slaves + "e\tce\n", false,
       "ERROR: No bucket found for master ID '4'"},
      {"master id twice", "1\n2\n1\n3\n", relation, slaves + "e\tce\n", false,
       "Master ID '1' is given twice"},
      {"missing slave line", "1\n2\n3\n", relation, slaves, false,
       "Error while integrating slave table.\nNo file offset into slave input file found for "
       "record 5."},
      {"short relation line", "1\n2\n3\n", relation + "3\tr7\n", slaves, false,
       "Relation table line 7 has 2 columns, expected 3"},
      {"long slave line", "1\n2\n3\n", relation, slaves + "e\tce\tx\n", false,
       "Slave table line 6 has 3 columns, expected 2"},
      {"unmappable relation", "1\n", "", slaves, true,
       "could not be mapped. Probably it's too large or empty\n==>Check your sort settings!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = build_multi(specs, 1, 3, c.master, c.relation, &c.slave, false, c.relation_is_dir);
    EXPECT_EQ(m->b.rc, -1);
    EXPECT_NE(m->rep.all().find(c.message), std::string::npos) << m->rep.all();
    ASSERT_NE(m->b.built, nullptr);
    expect_full_view(*m->b.built, specs);
    // The failed build must not leave its records in the count either.
    EXPECT_EQ(m->b.built->get_num_orig_records(), 1u);
  }
  // A short master line throws in the statistics pass: reported as a failure.
  {
    auto m = build_multi(join_specs(), 2, 3, "ann\tm1\nbob\n", "m1\tr\ts1\n",
                         new_string("s1\tc\t1\n").get(), false);
    EXPECT_EQ(m->b.rc, -1);
    EXPECT_NE(m->rep.all().find("ERROR: Multi table build failed"), std::string::npos)
        << m->rep.all();
    expect_full_view(*m->b.built, join_specs());
  }
  // The same tables with the slave line build.
  const std::string whole = slaves + "e\tce\n";
  // Control for the cases above: with the line for slave e in place, nothing else in these tables
  // stops the build.
  auto m = build_multi(specs, 1, 3, "1\n2\n3\n", relation, &whole, false);
  EXPECT_EQ(m->b.rc, 0) << m->rep.all();
}

// Counts at the limits of an int: the layout check refuses them with its message (UBSan sees any
// overflow in the sums), and the view stays whole.
TEST(DastMultiTable, LayoutCountsAtTheLimitsAreRefused) {
  std::vector<FieldSpec> specs(3);
  specs[0].name = "MID";
  specs[1].name = "REL";
  specs[2].name = "CITY";
  auto dir = std::make_unique<TempDir>();
  const std::string d = dir->path().string();
  built_base::write_file(d + "/master.txt", "1\n");
  built_base::write_file(d + "/relation.txt", "1\tr\tc\n");
  CaptureReporter rep;
  auto built = built_base::configure(d, specs, &rep);
  ASSERT_NE(built, nullptr);
  // kMin is computed because 2147483648 does not fit an int, so its negation could not be written
  // as an int literal.
  constexpr int kMax = 2147483647, kMin = -kMax - 1;
  // Three fields without a slave table need master + relation - 1 = 3, for example 1 and 3, so no
  // pair here fits. In {2, kMax - 1} the sum passes the int limit by exactly one, while {kMin,
  // kMax} adds up to a harmless looking -1.
  const std::pair<int, int> counts[] = {{0, 3},       {-1, 3},      {1, -1},      {1, 0},
                                        {kMax, 3},    {1, kMax},    {kMax, kMax}, {kMin, kMax},
                                        {kMax, kMin}, {2, kMax - 1}};
  for (const auto& [num_master, num_relation] : counts) {
    SCOPED_TRACE(std::to_string(num_master) + " " + std::to_string(num_relation));
    // The message is read from the failure state, not from `rep`, so the state is cleared first;
    // otherwise the text of the previous pair could satisfy the check.
    ace_clear_failure();
    EXPECT_EQ(built->make_multi_table(
                  "MID", num_master, (d + "/relation.txt").c_str(), num_relation, nullptr, nullptr,
                  0, (d + "/master.txt").c_str(), "NONE", (d + "/base").c_str(), nullptr, &rep),
              -1);
    EXPECT_NE(std::string(ace_failure_message()).find("Multi table layout"), std::string::npos)
        << ace_failure_message();
    // The same object serves all pairs, so each refusal must leave it fit for the next call.
    expect_full_view(*built, specs);
  }
  ace_clear_failure();
}

// The first record of `rows` whose fields match, brute force.
uint32_t first_match(const Tables& t, const std::vector<std::pair<int, std::string>>& want,
                     const std::vector<uint32_t>& excluded = {}) {
  for (uint32_t r = 1; r < t.rows.size(); ++r) {
    if (std::count(excluded.begin(), excluded.end(), r)) continue;
    bool all = true;
    for (const auto& [f, v] : want) all = all && t.rows[r][static_cast<size_t>(f)] == v;
    if (all) return r;
  }
  return 0;
}

TEST(DastMultiTable, LookupsAgainstBruteForce) {
  const Tables t = generate(40, 15, 9);
  auto m = build_multi(join_specs(), 2, 3, t.master, t.relation, &t.slave);
  ASSERT_EQ(m->b.rc, 0) << m->rep.all();
  const DastBase& base = *m->b.loaded;
  std::mt19937 rng(3);
  for (int round = 0; round < 40; ++round) {
    const auto& row = t.rows[1 + rng() % (t.rows.size() - 1)];
    // The slave group (SID CITY CODE) of the first record of a slave id, then with that
    // record excluded, then with the first two excluded in descending order.
    std::vector<uint32_t> excluded;
    // `excluded` grows by the record just found, so each pass asks for the next one. Once no
    // record is left it stops growing, and the remaining passes repeat the null case.
    for (int pass = 0; pass < 3; ++pass) {
      AceAttach arena;
      const uint32_t want = first_match(t, {{3, row[3]}}, excluded);
      // first_match finds records in rising order, so reading backwards gives a descending list: 4
      // and 9 are passed as 9, 4. The lookup may not rely on ascending input.
      const std::vector<uint32_t> given(excluded.rbegin(), excluded.rend());
      const char** got = base.get_subentry_by_id(0, row[3].c_str(), 3, 3, given.data(),
                                                 static_cast<int>(given.size()), &arena, nullptr);
      if (!want) {
        EXPECT_EQ(got, nullptr);
      } else {
        ASSERT_NE(got, nullptr);
        // Compares contents, not pointers, because one side is a std::string. The columns SID,
        // CITY and CODE are 3 to 5 of the joined row.
        for (int g = 0; g < 3; ++g) EXPECT_EQ(got[g], t.rows[want][static_cast<size_t>(3 + g)]);
        excluded.push_back(want);
      }
    }
    // The relation group (ROLE SID) of every record of a master id, less one.
    {
      AceAttach arena;
      const char*** rows = nullptr;
      uint32_t* ids = nullptr;
      // Never 0, since `row` itself carries this master id. A master with a single relation is
      // left with no records, which is the case where both outputs must be null.
      const uint32_t skip = first_match(t, {{1, row[1]}});
      const int n = base.get_affected_relations(1, row[1].c_str(), 2, 2, &rows, &ids, &skip, 1,
                                                &arena, nullptr);
      std::vector<uint32_t> want;
      for (uint32_t r = 1; r < t.rows.size(); ++r)
        if (t.rows[r][1] == row[1] && r != skip) want.push_back(r);
      // ASSERT, because the loop below indexes `want`, `ids` and `rows` by n.
      ASSERT_EQ(n, static_cast<int>(want.size()));
      if (n == 0) {
        EXPECT_EQ(rows, nullptr);
        EXPECT_EQ(ids, nullptr);
      }
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(ids[i], want[static_cast<size_t>(i)]);
        EXPECT_EQ(rows[i][0], t.rows[want[static_cast<size_t>(i)]][2]);
        EXPECT_EQ(rows[i][1], t.rows[want[static_cast<size_t>(i)]][3]);
      }
    }
    // One, two and three id fields (MID, SID, ROLE), the third value sometimes foreign.
    const std::string role = rng() % 3 ? row[2] : std::string("nosuchrole");
    const char* values[] = {row[1].c_str(), row[3].c_str(), role.c_str()};
    // Ids are given in the order MID, SID, ROLE, so the offsets are not ascending. The three calls
    // share both arrays and differ only in how many entries count.
    const int offsets[] = {1, 3, 2};
    EXPECT_EQ(base.get_unrolled_record_id(0, values, 1, offsets, nullptr),
              first_match(t, {{1, row[1]}}));
    EXPECT_EQ(base.get_unrolled_record_id(0, values, 2, offsets, nullptr),
              first_match(t, {{1, row[1]}, {3, row[3]}}));
    EXPECT_EQ(base.get_unrolled_record_id(0, values, 3, offsets, nullptr),
              first_match(t, {{1, row[1]}, {3, row[3]}, {2, role}}));
  }
  // No record: null and 0.
  AceAttach arena;
  // Both pointers start with a non-null value that is never followed, so the null checks below
  // prove that the call itself cleared them. The ids of this table run from m961 to m1000, so m1
  // does not exist.
  const char*** rows = reinterpret_cast<const char***>(&arena);
  uint32_t* ids = reinterpret_cast<uint32_t*>(&arena);
  EXPECT_EQ(base.get_affected_relations(1, "m1", 2, 2, &rows, &ids, nullptr, 0, &arena, nullptr),
            0);
  EXPECT_EQ(rows, nullptr);
  EXPECT_EQ(ids, nullptr);
  EXPECT_EQ(base.get_subentry_by_id(0, "nosuchslave", 3, 3, nullptr, 0, &arena, nullptr), nullptr);
}

TEST(DastMultiTable, UnrolledIdOfThreeFields) {
  // Records 4 and 7 share MID 2 and SID b; only record 7 has ROLE w.
  std::vector<FieldSpec> specs(3);
  specs[0].name = "MID";
  specs[1].name = "ROLE";
  specs[2].name = "SID";
  // The lines are already grouped by master, so line n is record n.
  auto m = build_multi(specs, 1, 3, "1\n2\n",
                       "1\tv\ta\n1\tv\tb\n1\tv\tc\n2\tv\tb\n2\tu\ta\n2\tv\tc\n2\tw\tb\n", nullptr,
                       false);
  ASSERT_EQ(m->b.rc, 0) << m->rep.all();
  const char* values[] = {"2", "b", "w"};
  const int offsets[] = {0, 2, 1};
  EXPECT_EQ(m->b.built->get_unrolled_record_id(0, values, 2, offsets, nullptr), 4);
  // Records 4 and 7 agree in the first two ids, so a lookup that settled on the first pair found
  // would return 4 here too.
  EXPECT_EQ(m->b.built->get_unrolled_record_id(0, values, 3, offsets, nullptr), 7);
}

}  // namespace

namespace {

// Runs in `dir` as the current directory for a scope.
struct InDir {
  std::filesystem::path previous = std::filesystem::current_path();
  explicit InDir(const std::filesystem::path& dir) { std::filesystem::current_path(dir); }
  ~InDir() { std::filesystem::current_path(previous); }
};

TEST(DastMultiTable, DebugTablesAreOwnerOnlyAndRefuseLinks) {
  std::vector<FieldSpec> specs(3);
  specs[0].name = "MID";
  specs[1].name = "REL";
  specs[2].name = "SID";
  std::vector<FieldSpec> with_slave = specs;
  with_slave.emplace_back();
  with_slave.back().name = "CITY";
  const std::string slaves = "a\tca\nb\tcb\n";
  for (const char* spelling : {"MUTLI_TABLE_DEBUG_TABLES", "MULTI_TABLE_DEBUG_TABLES"}) {
    SCOPED_TRACE(spelling);
    TempDir cwd;
    // Declared after `cwd`, so it is destroyed first and the process has left the directory before
    // TempDir goes. The debug tables are named by relative paths and land here.
    InDir in(cwd.path());
    Switch debug(spelling, 1);
    auto m = build_multi(with_slave, 1, 3, "1\n2\n", "2\tx\tb\n1\ty\ta\n", &slaves, false);
    ASSERT_EQ(m->b.rc, 0) << m->rep.all();
    // The relation lines appear in master order, not in the order of the input file.
    EXPECT_EQ(built_base::read_file("tables.relation.debug.txt"), "1\ty\ta\n2\tx\tb\n");
    EXPECT_EQ(built_base::read_file("tables.slave.debug.txt"), "a\tca\nb\tcb\n");
    for (const char* name : {"tables.relation.debug.txt", "tables.slave.debug.txt"})
      EXPECT_EQ(std::filesystem::status(name).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
          << name;
  }
  // A planted link is not followed: the build fails and the link's target stays as it was.
  TempDir cwd;
  InDir in(cwd.path());
  Switch debug("MULTI_TABLE_DEBUG_TABLES", 1);
  const std::string target = (cwd.path() / "target.txt").string();
  built_base::write_file(target, "kept");
  // The link bears the name of the relation debug table, so the build meets it when it opens that
  // file.
  std::filesystem::create_symlink(target, "tables.relation.debug.txt");
  auto m = build_multi(specs, 1, 3, "1\n2\n", "2\tx\tb\n1\ty\ta\n", nullptr, false);
  EXPECT_EQ(m->b.rc, -1);
  EXPECT_EQ(built_base::read_file(target), "kept");
  expect_full_view(*m->b.built, specs);
}

}  // namespace
