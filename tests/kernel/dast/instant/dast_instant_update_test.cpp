// Instant update of a loaded base: records added and deleted through the file map answer as a
// base rebuilt from the original data plus the diffs; the field extension's bookkeeping; the
// snapshot protocol; several processes on one map.

#include "kernel/dast/instant/dast_instant_update.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_field_ext.h"
#include "kernel/dast/field/dast_field_lookup.h"
#include "kernel/dast/field/dast_hitlist.h"
#include "kernel/dast/frame/dast_sort_key.h"
#include "kernel/dast/instant/dast_instant_base.h"
#include "kernel/dast/instant/dast_instant_strings.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/alias_test_generator.h"
#include "testing/built_base.h"
#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using built_base::FieldSpec;

// Type strings handed to the builder. Two of them begin with "advanced", and check_same_as_rebuilt
// uses that prefix to decide where sort order and limits are compared.
constexpr const char* kAdvanced = "advanced|changing|full|original";
constexpr const char* kBasic = "basic|changing|full|original";
constexpr const char* kInterval = "advanced|optimized|full|original";

// A record as the tests see it: one string per field.
using Row = std::vector<std::string>;

// Turns rows into the builder's input, for example {{"id0", "anna"}} into "id0", a tab, "anna" and
// a line end. Nothing is escaped, so values must hold neither tabs nor line ends.
std::string tsv_of(const std::vector<Row>& rows) {
  std::string out;
  for (const Row& r : rows) {
    for (size_t f = 0; f < r.size(); ++f) out += (f ? "\t" : "") + r[f];
    out += "\n";
  }
  return out;
}

// The values of a field string, sorted: the order of several values is the build's.
std::string normal(const char* text) {
  // Keeps a null string apart from an empty one, so that a comparison of two bases shows the
  // difference.
  if (!text) return "<null>";
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, '|')) parts.push_back(part);
  if (std::string(text).empty()) parts.assign(1, "");
  // "kim|kai" becomes "kai|kim", and expected rows in the tests must be written in that sorted
  // form.
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "|" : "") + parts[i];
  return out;
}

// A base built from `rows`, loaded mapped, with field 0 as its primary id field.
struct Fixture {
  // Owns the loaded base; `base` below only points into it and is valid as long as the fixture.
  built_base::Built built;
  DastBase* base = nullptr;
  std::string map_path;

  // A failed build leaves `base` null instead of throwing, so a test has to check ok() before it
  // uses the base.
  Fixture(const std::vector<Row>& rows, const std::vector<FieldSpec>& fields) {
    built = built_base::build(tsv_of(rows), fields);
    base = built.loaded.get();
    if (base) {
      const int primary[] = {0};
      EXPECT_SETUP(base->set_index_fields(primary, 1, nullptr, 0));
    }
    // The map lies in the build's own directory. Loading the extension with this path a second
    // time, from a copy of the base or a child process, reaches the same instant data.
    map_path = built.dir + "/shared";
  }
  bool ok() const { return built.rc == 0 && base; }
};

// Takes at most four types, one for each name. Field 1 is called NAME, which some tests look for
// in messages.
std::vector<FieldSpec> fields_of(const std::vector<std::string>& types) {
  std::vector<FieldSpec> out;
  const char* names[] = {"ID", "NAME", "CITY", "STREET"};
  for (size_t i = 0; i < types.size(); ++i) {
    FieldSpec f;
    f.name = names[i];
    f.type = types[i];
    out.push_back(f);
  }
  return out;
}

// Applies one diff and publishes a snapshot in the same call. The row needs one string per field
// of the base, since only the pointers are passed and no count; they point into `row` and last for
// the call.
int apply_diff(DastBase* base, const Row& row, long long block = 1, AceReporter* rep = nullptr) {
  std::vector<const char*> strings;
  for (const std::string& s : row) strings.push_back(s.c_str());
  return base->apply_instant_diff_snapshotted(strings.data(), block, rep);
}

// Activates the published snapshot on `base` (block 0: every instant record) and keeps it
// referenced for the scope.
class Activated {
 public:
  // Fetching the snapshot takes a reference, and activating makes the base answer from it. Diffs
  // applied later stay hidden until a newer one is activated. The result is kept in rc(), which a
  // test checks before it trusts any answer.
  explicit Activated(DastBase* base, long long block = 0) : base_(base) {
    snapshot_ = base->get_instant_snapshot();
    rc_ = base->activate_instant_snapshot(true, snapshot_, block);
  }
  // Gives back the reference taken in the constructor, so the object must go out of scope before
  // its base does.
  ~Activated() { base_->decr_instant_snapshot_ref_count(snapshot_); }
  int rc() const { return rc_; }
  Snapshot* snapshot() const { return snapshot_; }

 private:
  DastBase* base_;
  Snapshot* snapshot_;
  int rc_;
};

// The records a base shows: the live ones, each as its normalised field strings.
std::map<std::string, Row> visible_rows(DastBase* base, bool instant) {
  AceAttach arena;
  // For a base without instant data the list is empty, so the loop below treats both kinds alike.
  DastInfoList hidden =
      instant ? base->make_instant_delset(&arena) : DastInfoList(0, nullptr, false);
  std::map<std::string, Row> out;
  // Record numbers start at 1, so the first built row is record 1.
  for (uint32_t r = 1; r < base->get_num_records(); ++r) {
    if (hidden.has(r)) continue;
    Row row;
    for (int f = 0; f < base->get_num_fields(); ++f) {
      const DastBaseField* field = base->get_base_field(f);
      row.push_back(normal(field->get_string_by_recordid(r, nullptr, nullptr, &arena, 1)));
    }
    // Keyed by the normalised id value: two visible records with one id would leave a single row
    // here.
    out[row[0]] = row;
  }
  return out;
}

// For the exact query `text` on field `f`: every visible record's id value with its quality.
std::map<std::string, int> exact_hits(DastBase* base, int f, const std::string& text,
                                      bool instant) {
  AceAttach arena;
  DastInfoList hidden =
      instant ? base->make_instant_delset(&arena) : DastInfoList(0, nullptr, false);
  const DastBaseField* field = base->get_base_field(f);
  const DastBaseField* ids = base->get_base_field(0);
  // The caller owns the resolved graph, hence the unique_ptr; the candidates read below belong to
  // it and must not be used after it.
  std::unique_ptr<TeraScanGraph> graph(
      field->full_scan_resolve(DastOptions::EXACT, text.c_str(), nullptr, 0, 0, nullptr));
  std::map<std::string, int> out;
  // An entry of its own keeps "no graph" apart from "graph without hits", which would both be an
  // empty map otherwise.
  if (!graph) {
    out["<no graph>"] = -1;
    return out;
  }
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
      if (!e->result) continue;
      for (const TeraCandGroup& g : e->result->group_list())
        for (TeraCand* c = g.cands; c; c = c->next) {
          // A frequent candidate is not resolved to records; it is noted with its quality and
          // skipped.
          if (c->is_frequent()) {
            out["<frequent>"] = g.qual;
            continue;
          }
          DastInfoList* list = field->get_info_list(c, &arena);
          const uint32_t* records = nullptr;
          const int n = list ? list->get_single(&records, &arena) : -1;
          // A failed list puts a marker into the answer, and as n is negative the loop below does
          // not run.
          if (n < 0) out["<no records>"] = -1;
          for (int k = 0; k < n; ++k) {
            if (hidden.has(records[k])) continue;
            const char* id = ids->get_string_by_recordid(records[k], nullptr, nullptr, &arena, 1);
            // The first access creates the value 0, and the maximum then keeps the best quality. A
            // record reached at 80 by one candidate and at 100 by another ends with 100.
            int& q = out[id ? id : "<null>"];
            q = std::max(q, static_cast<int>(g.qual));
          }
        }
    }
  return out;
}

// Answers with id values instead of record numbers, because the same row has different numbers in
// the instant and the rebuilt base. The map has one key at most, and none if no visible record
// holds the text.
std::map<std::string, std::set<std::string>> records_of(DastBase* base, int f,
                                                        const std::string& text, bool instant) {
  AceAttach arena;
  DastInfoList hidden =
      instant ? base->make_instant_delset(&arena) : DastInfoList(0, nullptr, false);
  std::vector<uint32_t> records;
  std::map<std::string, std::set<std::string>> out;
  if (base->get_base_field(f)->get_records_by_string_ext(text.c_str(), &records, nullptr) < 0)
    return out;
  for (uint32_t r : records) {
    if (hidden.has(r)) continue;
    const char* id =
        base->get_base_field(0)->get_string_by_recordid(r, nullptr, nullptr, &arena, 1);
    out[text].insert(id ? id : "<null>");
  }
  return out;
}

// Random diffs over a small vocabulary: new ids, replaced ids (implicit deletions), pure
// deletions, empty values and several values of one field.
struct Model {
  // The expected state after all diffs so far, by id. A replacement overwrites the row, a deletion
  // erases it.
  std::map<std::string, Row> live;
  // Only counts up, so a deleted id is never given out again as a new one.
  int next_id = 0;
};

// The built records draw from the first `vocabulary` words, the diffs from all of them, so
// that diffs bring new strings as well as stored ones.
std::string random_value(std::mt19937& rng, bool multi, int vocabulary) {
  // `vocabulary` must lie between 1 and 7, the number of words here.
  static const char* words[] = {"anna", "bert", "carla", "dora", "emil", "fritz", "gerda"};
  std::uniform_int_distribution<int> pick(0, vocabulary - 1), kind(0, 9);
  const int k = kind(rng);
  // One draw in ten gives an empty value.
  if (k == 0) return "";
  std::string v = words[pick(rng)];
  // Another draw in ten gives two values where the field allows it. Both come from the same list,
  // so "anna|anna" can occur as well.
  if (multi && k == 1) v += std::string("|") + words[pick(rng)];
  return v;
}

// Several values only in advanced fields (`multi` bit f).
Row random_row(std::mt19937& rng, const std::string& id, int fields, unsigned multi,
               int vocabulary = 7) {
  Row row{id};
  // Bit f of `multi` allows several values in field f: 0x6 is binary 110 and means fields 1 and 2,
  // 0x4 only field 2. Field 0 holds the id and is not drawn.
  for (int f = 1; f < fields; ++f) row.push_back(random_value(rng, (multi >> f) & 1, vocabulary));
  return row;
}

// The values present in the visible records (every value with the id values of its records),
// and their number of distinct entries, as get_cands and get_num_entries give them.
std::pair<std::map<std::string, std::set<std::string>>, int64_t> present_values(DastBase* base,
                                                                                int f,
                                                                                bool instant) {
  AceAttach arena;
  DastInfoList hidden =
      instant ? base->make_instant_delset(&arena) : DastInfoList(0, nullptr, false);
  std::vector<uint32_t> live;
  for (uint32_t r = 1; r < base->get_num_records(); ++r)
    if (!hidden.has(r)) live.push_back(r);
  // The list is given the address of the numbers in `live`, and the context the address of the
  // list, so the three are declared in this order and used in one scope.
  DastInfoList set(static_cast<int>(live.size()), live.data(), false);
  DastInfoListCache context(&set);
  const DastBaseField* field = base->get_base_field(f);
  // The limit of 100000 is far above the few values in these tests, so no value is cut off.
  TeraResult result("q", 0, 100000, 255, nullptr);
  EXPECT_SETUP(field->get_cands(&context, 100000, &result, true, '|'));
  std::map<std::string, std::set<std::string>> out;
  for (const TeraCand& c : result) {
    DastInfoList* list = field->get_info_list(&c, &arena);
    const uint32_t* ids = nullptr;
    const int n = list ? list->get_single(&ids, &arena) : -1;
    if (n < 0) out["<no records>"].insert(normal(c.string));
    for (int k = 0; k < n; ++k) {
      // An interval entry's records include hidden ones of its run.
      if (!std::binary_search(live.begin(), live.end(), ids[k])) continue;
      // Records that pass are named by their id value, the only thing that is equal in both bases.
      const char* id =
          base->get_base_field(0)->get_string_by_recordid(ids[k], nullptr, nullptr, &arena, 1);
      out[normal(c.string)].insert(id ? id : "<null>");
    }
  }
  // The second part is the field's own count of distinct entries in the same set, to be compared
  // apart from the listed values.
  return {out, field->get_num_entries(&context)};
}

// The visible records, ascending.
std::vector<uint32_t> live_records(DastBase* base, bool instant, AceAttach* arena) {
  DastInfoList hidden =
      instant ? base->make_instant_delset(arena) : DastInfoList(0, nullptr, false);
  // Filled in rising order, which the binary searches of the callers depend on.
  std::vector<uint32_t> live;
  for (uint32_t r = 1; r < base->get_num_records(); ++r)
    if (!hidden.has(r)) live.push_back(r);
  return live;
}

// Gives a record a name that holds across bases; a null string becomes a visible marker.
std::string id_of(DastBase* base, uint32_t record, AceAttach* arena) {
  const char* id =
      base->get_base_field(0)->get_string_by_recordid(record, nullptr, nullptr, arena, 1);
  return id ? id : "<null>";
}

// The number of entries the visible records fall into, by the record range of each one's entry.
int64_t visible_runs(DastBase* base, int f, bool instant) {
  AceAttach arena;
  // Records of one run report the same start, so the number of distinct starts is the number of
  // runs. If records 4 and 5 form the run [4, 6) and record 6 the run [6, 7), the starts are 4 and
  // 6, which makes 2.
  std::set<uint32_t> starts;
  for (uint32_t r : live_records(base, instant, &arena)) {
    uint32_t from = 0, to = 0;
    EXPECT_SETUP(
        base->get_base_field(f)->get_lexicographic_sort_key(r, &from, &to, &arena, nullptr));
    starts.insert(from);
  }
  return static_cast<int64_t>(starts.size());
}

// get_num_entries of the visible records given as ranges of consecutive records.
int64_t entries_of_ranges(DastBase* base, int f, bool instant) {
  AceAttach arena;
  // A flat list of pairs, start and one past the end. The records 1, 2, 3 and 5 become {1, 4, 5,
  // 6}.
  std::vector<uint32_t> ranges;
  for (uint32_t r : live_records(base, instant, &arena)) {
    // The last number is the open end of the current range, so an equal record continues it and
    // any larger one starts a new pair.
    if (!ranges.empty() && ranges.back() == r) {
      ranges.back() = r + 1;
    } else {
      ranges.push_back(r);
      ranges.push_back(r + 1);
    }
  }
  // The true marks the numbers as ranges, and the count passed is that of the numbers, two for
  // each range.
  DastInfoList set(static_cast<int>(ranges.size()), ranges.data(), true);
  DastInfoListCache context(&set);
  return base->get_base_field(f)->get_num_entries(&context);
}

// The visible records sorted by field `f`'s compare function, as their first values in the
// field (records of one value tie, and rebuilt ids differ, so only the values are compared).
std::vector<std::string> sorted_values(DastBase* base, int f, bool instant) {
  AceAttach arena;
  std::vector<uint32_t> live = live_records(base, instant, &arena);
  const DastBaseField* field = base->get_base_field(f);
  // Gets the whole set of records to be compared and the arena, and is used only while both are
  // alive; the test does not delete it.
  AceCompareFunction* cmp = field->get_compare_function(live.data(), static_cast<int>(live.size()),
                                                        &arena, 0, nullptr, nullptr, nullptr);
  if (!cmp) return {"<no compare function>"};
  std::stable_sort(live.begin(), live.end(),
                   [&](uint32_t a, uint32_t b) { return cmp->cmp(a, b) < 0; });
  std::vector<std::string> out;
  for (uint32_t r : live) {
    const char* s = field->get_string_by_recordid(r, nullptr, nullptr, &arena, 1);
    std::string all = s ? s : "<null>";
    // Keeps the first value, "anna" of "anna|dora". Without a separator find gives npos, and
    // substr then returns the whole string.
    out.push_back(all.substr(0, all.find('|')));
  }
  return out;
}

// For the limit query `text`: per item text, the id values of the visible records that its
// limit candidates hold.
std::map<std::string, std::set<std::string>> limited(DastBase* base, int f, const char* text,
                                                     bool instant) {
  AceAttach arena;
  std::vector<uint32_t> live = live_records(base, instant, &arena);
  DastInfoList set(static_cast<int>(live.size()), live.data(), false);
  DastInfoListCache context(&set);
  const DastBaseField* field = base->get_base_field(f);
  LimitsContainer limits;
  std::map<std::string, std::set<std::string>> out;
  // The returned number has to equal the container's count; a difference is added to the result as
  // "<count>" and so shows in the comparison.
  const int n = field->get_limits(&limits, text, &arena);
  if (n != limits.count)
    out["<count>"].insert(std::to_string(n) + "/" + std::to_string(limits.count));
  for (int i = 0; i < limits.count; ++i) {
    std::unique_ptr<TeraCand> cand(field->limit_cand(&context, &limits.items[i], &arena));
    // Created before the candidate is checked, so an item without a candidate still appears, with
    // an empty set, and a base that lacks the item compares unequal.
    std::set<std::string>& ids = out[limits.items[i].item ? limits.items[i].item : "<null>"];
    if (!cand) continue;
    DastInfoList* records = field->get_info_list(cand.get(), &arena);
    const uint32_t* single = nullptr;
    const int k = records ? records->get_single(&single, &arena) : -1;
    if (k < 0) ids.insert("<no records>");
    for (int j = 0; j < k; ++j)
      if (std::binary_search(live.begin(), live.end(), single[j]))
        ids.insert(id_of(base, single[j], &arena));
  }
  return out;
}

// The id values of the visible records that a deletion line names.
std::set<std::string> del_ids(DastBase* base, const Row& line, bool instant) {
  AceAttach arena;
  std::vector<uint32_t> live = live_records(base, instant, &arena);
  // One value for each field as in a diff, pointing into `line`.
  std::vector<const char*> values;
  for (const std::string& v : line) values.push_back(v.c_str());
  uint32_t* ids = nullptr;
  // Writes the record numbers to the arena. They may include records already hidden, so the loop
  // below keeps the visible ones only.
  const int n = base->get_del_ids(values.data(), &ids, &arena, nullptr);
  std::set<std::string> out;
  // A failure becomes a marker that no expected set contains.
  if (n < 0) out.insert("<failed>");
  for (int i = 0; i < n; ++i)
    if (std::binary_search(live.begin(), live.end(), ids[i]))
      out.insert(id_of(base, ids[i], &arena));
  return out;
}

// The same from the model: the id must match, and field 1 (the secondary id field) must hold
// the value among its values.
std::set<std::string> modelled_del_ids(const Model& model, const Row& line) {
  std::set<std::string> out;
  auto it = model.live.find(line[0]);
  // An empty id names no record, whatever the other fields hold.
  if (line[0].empty() || it == model.live.end()) return out;
  const std::string& have = it->second[1];
  std::stringstream in(have);
  std::string part;
  // Splitting an empty string yields no part, so two empty values need this check of their own to
  // count as a match.
  bool found = have.empty() && line[1].empty();
  while (std::getline(in, part, '|')) found = found || part == line[1];
  // With the stored value "anna|bert" a line giving "bert" matches, one giving "ann" does not:
  // parts are compared whole.
  if (found) out.insert(line[0]);
  return out;
}

// Builds a second base from the model's rows and puts the same questions to both. The caller has
// to have a snapshot of the last diff active on `instant`. On return field 1 is a secondary id
// field of that base, which changes how later deletion lines are read.
void check_same_as_rebuilt(DastBase* instant, const Model& model,
                           const std::vector<FieldSpec>& fields) {
  // The map yields ids in text order, "id10" before "id2", so the rebuilt record numbers differ
  // from the instant ones and cannot be compared.
  std::vector<Row> rows;
  for (const auto& [id, row] : model.live) rows.push_back(row);
  built_base::Built rebuilt = built_base::build(tsv_of(rows), fields);
  ASSERT_EQ(rebuilt.rc, 0);
  DastBase* ref = rebuilt.loaded.get();
  EXPECT_EQ(visible_rows(instant, true), visible_rows(ref, false));
  // The words of the vocabulary, one that occurs nowhere, and upper-case forms, which test the
  // field's normalising and the generated aliases.
  static const char* probes[] = {"anna",  "bert",  "carla", "dora", "emil",
                                 "fritz", "gerda", "xaver", "ANNA", "GERDA"};
  for (int f = 1; f < static_cast<int>(fields.size()); ++f)
    for (const char* p : probes) {
      EXPECT_EQ(exact_hits(instant, f, p, true), exact_hits(ref, f, p, false))
          << "field " << f << " query " << p;
      EXPECT_EQ(records_of(instant, f, p, true), records_of(ref, f, p, false))
          << "field " << f << " value " << p;
    }
  // The id field is checked for the live ids; the rows compared above already show that deleted
  // ones are gone.
  for (const auto& [id, row] : model.live)
    EXPECT_EQ(records_of(instant, 0, id, true), records_of(ref, 0, id, false)) << id;
  for (int f = 1; f < static_cast<int>(fields.size()); ++f) {
    // Compares the values with their ids for all field kinds, but the entry counts only where they
    // do not depend on the record order.
    const auto mine = present_values(instant, f, true), theirs = present_values(ref, f, false);
    EXPECT_EQ(mine.first, theirs.first) << "field " << f;
    // Runs of an interval field follow the record order, which a rebuild changes: each base
    // counts its own runs.
    if (instant->get_base_field(f)->has_intervals()) {
      EXPECT_EQ(mine.second, visible_runs(instant, f, true)) << "field " << f;
      // The same records given as ranges must count as many entries as when given one by one.
      EXPECT_EQ(entries_of_ranges(instant, f, true), mine.second) << "field " << f;
      EXPECT_EQ(theirs.second, visible_runs(ref, f, false)) << "field " << f;
    } else {
      EXPECT_EQ(mine.second, theirs.second) << "field " << f;
    }
  }
  // A single value, closed ranges, ranges open at one end, the blank marker and a list of two
  // values.
  static const char* limit_queries[] = {"anna", "b-d", "c-", "-e", "-BLANK-", "bert|fritz", "a-z"};
  for (int f = 1; f < static_cast<int>(fields.size()); ++f) {
    // A prefix test: rfind with start 0 can only match at the beginning. It lets interval fields
    // pass too and skips the basic ones.
    if (fields[f].type.rfind("advanced", 0) != 0) continue;
    EXPECT_EQ(sorted_values(instant, f, true), sorted_values(ref, f, false)) << "field " << f;
    for (const char* q : limit_queries)
      EXPECT_EQ(limited(instant, f, q, true), limited(ref, f, q, false))
          << "field " << f << " limits " << q;
  }
  // Deletion lines against the model, field 1 as a secondary id field from here on.
  const int primary[] = {0}, secondary[] = {1};
  // Has to come after the comparisons above, since it changes the configuration of both bases
  // alike.
  ASSERT_EQ(instant->set_index_fields(primary, 1, secondary, 1), 0);
  ASSERT_EQ(ref->set_index_fields(primary, 1, secondary, 1), 0);
  // Neither line may name a record: one has an empty id, the other an id that was never used.
  std::vector<Row> lines = {{"", "anna", ""}, {"nobody", "", ""}};
  for (const auto& [id, row] : model.live) {
    // The first value of the live row, so this line must name exactly its id. For an empty value
    // the line holds an empty one, which matches too.
    lines.push_back({id, row[1].substr(0, row[1].find('|')), ""});
    // The opposite case, a right id with a wrong second value: "bert" where the row is empty, and
    // an empty value where it is not. Both must name nothing.
    lines.push_back({id, row[1].empty() ? "bert" : "", ""});
  }
  for (const Row& line : lines) {
    const std::set<std::string> expected = modelled_del_ids(model, line);
    EXPECT_EQ(del_ids(instant, line, true), expected) << line[0] << " " << line[1];
    EXPECT_EQ(del_ids(ref, line, false), expected) << line[0] << " " << line[1];
  }
}

}  // namespace

// --- the central property: instant-added equals rebuilt ------------------------------------

TEST(DastInstantUpdate, RandomDiffsAnswerAsTheRebuiltBase) {
  struct Case {
    const char* name;
    std::vector<std::string> types;
    // Bit f allows several values in field f; the basic fields get none.
    unsigned multi;
    const char* generator = "";  // of field 1
  };
  // The stand-in generator offers every value upper-cased.
  ScopedNative native(DastAliasGenerator::FIRSTNAME);
  const Case cases[] = {
      {"aliases", {kAdvanced, kAdvanced, kAdvanced}, 0x6, "FIRSTNAME"},
      {"advanced", {kAdvanced, kAdvanced, kAdvanced}, 0x6},
      {"basic", {kAdvanced, kBasic, kBasic}, 0},
      {"mixed", {kAdvanced, kAdvanced, kBasic}, 0x2},
      {"interval", {kAdvanced, kInterval, kAdvanced}, 0x4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeded anew for each case, so a case gives the same diffs whether or not the others run.
    std::mt19937 rng(76);
    std::vector<FieldSpec> fields = fields_of(c.types);
    fields[1].alias_generator = c.generator;
    const int n = static_cast<int>(fields.size());
    Model model;
    std::vector<Row> original;
    for (int i = 0; i < 12; ++i) {
      // A vocabulary of 4 limits the built records to the first four words; the diffs use all
      // seven and so bring new strings.
      Row row = random_row(rng, "id" + std::to_string(model.next_id++), n, c.multi, 4);
      original.push_back(row);
      model.live[row[0]] = row;
    }
    Fixture fx(original, fields);
    ASSERT_TRUE(fx.ok());
    ASSERT_EQ(fx.base->load_instant_extension(fx.map_path.c_str(), false, nullptr), 0);
    std::uniform_int_distribution<int> op(0, 9);
    for (int step = 0; step < 40; ++step) {
      const int o = op(rng);
      std::string id;
      // Of ten draws, 0 to 3 add a new id, 4 to 7 replace a live one and 8 and 9 delete one. With
      // nothing alive a new id is the only choice.
      if (o < 4 || model.live.empty()) {
        id = "id" + std::to_string(model.next_id++);
      } else {
        auto it = model.live.begin();
        // The map has at least one element here, so the upper bound size() - 1 cannot wrap.
        std::advance(it, std::uniform_int_distribution<size_t>(0, model.live.size() - 1)(rng));
        id = it->first;
      }
      // The second condition matters when the model was empty: the id is then new, there is
      // nothing to delete, and the row is added instead.
      if (o >= 8 && model.live.count(id)) {
        // A row with nothing but its id is read as the deletion of that id when the base has more
        // than one field.
        Row deletion(static_cast<size_t>(n), "");
        deletion[0] = id;
        ASSERT_EQ(apply_diff(fx.base, deletion), 0);
        model.live.erase(id);
      } else {
        Row row = random_row(rng, id, n, c.multi);
        // For a live id this replaces: the diff itself hides the older record, and no deletion is
        // sent before it.
        ASSERT_EQ(apply_diff(fx.base, row), 0);
        model.live[id] = row;
      }
    }
    // Taken after the last diff, so that the snapshot covers all forty.
    Activated active(fx.base);
    ASSERT_EQ(active.rc(), 0);
    check_same_as_rebuilt(fx.base, model, fields);
    EXPECT_TRUE(fx.base->is_instant_valid());
  }
}

// --- the field extension's bookkeeping ------------------------------------------------------

namespace {

// The built records are 1, 2 and 3 in this order, numbers the tests below rely on. The last row
// repeats "anna", so that the final run of an interval field ends with a value the diffs use
// again.
std::vector<Row> seed_rows() {
  return {{"id0", "anna", "berlin"}, {"id1", "bert", "bonn"}, {"id2", "anna", "celle"}};
}

}  // namespace

TEST(DastInstantFieldExt, IntervalRunsJoinEqualNeighbours) {
  Fixture fx(seed_rows(), fields_of({kAdvanced, kInterval, kAdvanced}));
  ASSERT_TRUE(fx.ok());
  ASSERT_EQ(fx.base->load_instant_extension(fx.map_path.c_str(), false, nullptr), 0);
  DastBaseField* field = fx.base->get_base_field(1);
  ASSERT_TRUE(field->has_intervals());
  DastInstantFieldExt* ext = field->instant_ext();
  ASSERT_NE(ext, nullptr);
  const uint32_t first = ext->first_record_id();
  // The built field's last run holds "anna" as well: the first instant record still opens its
  // own entry.
  ASSERT_EQ(apply_diff(fx.base, {"n0", "anna", "x"}), 0);
  ASSERT_EQ(apply_diff(fx.base, {"n1", "anna", "y"}), 0);
  ASSERT_EQ(apply_diff(fx.base, {"n2", "bert", "z"}), 0);
  Activated active(fx.base);
  ASSERT_EQ(active.rc(), 0);
  uint32_t from = 0, to = 0;
  // Range ends are exclusive: the two "anna" records share the first entry, with the range [first,
  // first + 2).
  EXPECT_EQ(ext->get_entry_id_ext(first, &from, &to), ext->first_entry_id());
  EXPECT_EQ(from, first);
  EXPECT_EQ(to, first + 2);
  // The range may be left out by passing null.
  EXPECT_EQ(ext->get_entry_id_ext(first + 1, nullptr, nullptr), ext->first_entry_id());
  // Another value closes the run, so "bert" takes the next entry, with a range of one record.
  EXPECT_EQ(ext->get_entry_id_ext(first + 2, &from, &to), ext->first_entry_id() + 1);
  EXPECT_EQ(from, first + 2);
  EXPECT_EQ(to, first + 3);
  // Two entries for three records; the result is the end of the entry ids, counted from the first
  // built one.
  EXPECT_EQ(ext->get_num_entry_ids(), ext->first_entry_id() + 2);
  AceAttach arena;
  EXPECT_STREQ(field->get_string_by_recordid(first + 1, nullptr, nullptr, &arena, 1), "anna");
  std::vector<uint32_t> records;
  ASSERT_GE(field->get_records_by_string_ext("anna", &records, nullptr), 0);
  EXPECT_TRUE(std::count(records.begin(), records.end(), first) == 1 &&
              std::count(records.begin(), records.end(), first + 1) == 1);
  // A resolved candidate's entries, built and instant, as records.
  std::unique_ptr<TeraScanGraph> graph(
      field->full_scan_resolve(DastOptions::EXACT, "anna", nullptr, 0, 0, nullptr));
  ASSERT_NE(graph, nullptr);
  // A set, since the candidates may reach a record more than once, and it sorts the records for
  // the comparison below.
  std::set<uint32_t> found;
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
      for (const TeraCand& c : *e->result) {
        DastInfoList* list = field->get_info_list(&c, &arena);
        ASSERT_NE(list, nullptr);
        uint32_t* ids = nullptr;
        const int n = list->get_single(&ids, &arena);
        for (int k = 0; k < n; ++k) found.insert(ids[k]);
      }
  // Compared element by element with a sorted set, so the lookup also has to return the records
  // rising and without duplicates.
  std::vector<uint32_t> expected(records.begin(), records.end());
  EXPECT_EQ(std::vector<uint32_t>(found.begin(), found.end()), expected);
  // The candidates' hit lists walk the same records, every range of them.
  std::set<uint32_t> walked;
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
      for (const TeraCand& c : *e->result) {
        int count = 0;
        // The caller owns the hit list.
        std::unique_ptr<HitList> list(field->create_hitlist(&count, &c, 255, 1, 1, 0, 0, 0));
        ASSERT_NE(list, nullptr);
        uint64_t mask = 0;
        // The bound ends the test if a list does not reach kEnd, instead of looping for ever.
        for (int guard = 0; list->pos != HitList::kEnd && guard < 1000; ++guard) {
          // Read before the promote calls, which move the list on to its next range.
          const uint32_t from = list->pos, to = list->end;
          // The first promote accepts the current range and the second reports that it is used up;
          // it takes both to go on.
          ASSERT_GT(list->promote(&mask), 0);
          ASSERT_LT(list->promote(&mask), 0);
          for (uint32_t r = from; r < to; ++r) walked.insert(r);
        }
      }
  EXPECT_EQ(std::vector<uint32_t>(walked.begin(), walked.end()), expected);
}

TEST(DastInstantFieldExt, BasicValuesTakeConsecutiveBaseIds) {
  Fixture fx(seed_rows(), fields_of({kAdvanced, kAdvanced, kBasic}));
  ASSERT_TRUE(fx.ok());
  ASSERT_EQ(fx.base->load_instant_extension(fx.map_path.c_str(), false, nullptr), 0);
  DastInstantFieldExt* ext = fx.base->get_base_field(2)->instant_ext();
  // Two values take two base ids in a row, b and b + 1, in the order of the diff.
  ASSERT_EQ(apply_diff(fx.base, {"n0", "dora", "x|y"}), 0);
  ASSERT_EQ(apply_diff(fx.base, {"n1", "dora", "x"}), 0);
  Activated active(fx.base);
  const uint32_t r = ext->first_record_id(), b = ext->first_base_id();
  std::vector<uint32_t> ids;
  EXPECT_EQ(ext->get_base_ids(r, &ids), 2);
  // The record id is passed directly here: in a basic field it also serves as the entry id.
  EXPECT_EQ(ids, (std::vector<uint32_t>{b, b + 1}));
  EXPECT_EQ(ext->get_base_ids(r + 1, &ids), 1);
  // "x" is stored already under b, yet the second record gets b + 2: a basic field does not share
  // strings between records.
  EXPECT_EQ(ids, (std::vector<uint32_t>{b + 2}));
  AceAttach arena;
  EXPECT_STREQ(ext->get_string(b + 2, &arena), "x");
  EXPECT_EQ(
      normal(fx.base->get_base_field(2)->get_string_by_recordid(r, nullptr, nullptr, &arena, 1)),
      "x|y");
}

// A from-limit hides every instant record below it, and the entries only they hold, from the
// entry and base id lookups; the records from the limit on still answer.
TEST(DastInstantFieldExt, FromLimitHidesTheRecordsBelowIt) {
  Fixture fx(seed_rows(), fields_of({kAdvanced, kAdvanced, kBasic}));
  ASSERT_TRUE(fx.ok());
  ASSERT_EQ(fx.base->load_instant_extension(fx.map_path.c_str(), false, nullptr), 0);
  // Three records with different names, so that in field 1 the entry of the first one is held by
  // that record alone.
  ASSERT_EQ(apply_diff(fx.base, {"n0", "dora", "x|y"}), 0);
  ASSERT_EQ(apply_diff(fx.base, {"n1", "emil", "x"}), 0);
  ASSERT_EQ(apply_diff(fx.base, {"n2", "fred", "z"}), 0);
  Activated active(fx.base);
  // Field 1 is advanced and field 2 basic, and the limit must act alike in both.
  for (int field : {1, 2}) {
    SCOPED_TRACE(field);
    DastInstantFieldExt* ext = fx.base->get_base_field(field)->instant_ext();
    const uint32_t r = ext->first_record_id();
    std::vector<uint32_t> entries, ids;
    // Collects the entries while no limit is set, since afterwards the hidden one can no longer be
    // asked for.
    for (uint32_t k = 0; k < 3; ++k) {
      entries.push_back(ext->get_entry_id_ext(r + k, nullptr, nullptr));
      ASSERT_NE(entries.back(), DastInstantFieldExt::kNone) << k;
      ASSERT_GT(ext->get_base_ids(entries.back(), &ids), 0) << k;
    }
    // The limit is the first record still visible, so with r + 1 only record r is hidden.
    ext->set_from_limit(r + 1);
    uint32_t from = 0, to = 0;
    EXPECT_EQ(ext->get_entry_id_ext(r, &from, &to), DastInstantFieldExt::kNone);
    // The hidden entry gives no ids, and the vector, which still held some from before, has to
    // come back empty.
    EXPECT_EQ(ext->get_base_ids(entries[0], &ids), 0);
    EXPECT_TRUE(ids.empty());
    for (uint32_t k = 1; k < 3; ++k) {
      EXPECT_EQ(ext->get_entry_id_ext(r + k, &from, &to), entries[k]) << k;
      // A reported range must not reach below the limit either.
      EXPECT_GE(from, r + 1) << k;
      EXPECT_GT(ext->get_base_ids(entries[k], &ids), 0) << k;
    }
    // 0 lifts the limit again, and the hidden record answers with the same entry as before.
    ext->set_from_limit(0);
    EXPECT_EQ(ext->get_entry_id_ext(r, nullptr, nullptr), entries[0]);
  }
}

TEST(DastInstantFieldExt, AdvancedValuesReuseStoredStringsAndLinkTheEmptyOneWhenIndexed) {
  // The flag changes only field 2, whose value in the first diff is empty.
  for (bool index_empty : {false, true}) {
    SCOPED_TRACE(index_empty);
    std::vector<FieldSpec> fields = fields_of({kAdvanced, kAdvanced, kAdvanced});
    fields[2].index_empty = index_empty;
    Fixture fx(seed_rows(), fields);
    ASSERT_TRUE(fx.ok());
    ASSERT_EQ(fx.base->load_instant_extension(fx.map_path.c_str(), false, nullptr), 0);
    DastBaseField* name = fx.base->get_base_field(1);
    DastInstantFieldExt* ext = name->instant_ext();
    const int64_t anna = name->get_base_id("anna", nullptr);
    ASSERT_GT(anna, 0);
    // Read before the diff, as the test is about this number not moving.
    const uint32_t last = ext->last_base_id();
    ASSERT_EQ(apply_diff(fx.base, {"n0", "anna", ""}), 0);
    EXPECT_EQ(ext->last_base_id(), last) << "a stored string takes no new base id";
    Activated active(fx.base);
    std::vector<uint32_t> entries;
    // Asks the extension with the id of a built string and gets the instant entry only; the built
    // record is the field's own affair.
    EXPECT_EQ(ext->get_entry_ids(static_cast<uint32_t>(anna), &entries), 1);
    EXPECT_EQ(entries, (std::vector<uint32_t>{ext->first_record_id()}));
    DastInstantFieldExt* city = fx.base->get_base_field(2)->instant_ext();
    // Base id 0 is the empty string. Its entry is linked when the field indexes empty values and
    // is left out otherwise.
    EXPECT_EQ(city->get_entry_ids(0, &entries), index_empty ? 1 : 0);
    EXPECT_FALSE(city->has_data_loaded()) << "an empty value loads no data";
    EXPECT_TRUE(ext->has_data_loaded());
    // A new string gets a new base id, which the field's own lookup then finds.
    ASSERT_EQ(apply_diff(fx.base, {"n1", "zora", "x"}), 0);
    // "zora" came after the first snapshot, so it shows only once this newer one is active. The
    // two objects are destroyed in reverse order, each giving back its own reference.
    Activated newer(fx.base);
    EXPECT_EQ(name->get_base_id("zora", nullptr), ext->last_base_id());
    EXPECT_GE(ext->last_base_id(), ext->first_base_id());
  }
}

TEST(DastInstantFieldExt, NullStringIsRefusedBeforeARecordIdIsTaken) {
  Fixture fx(seed_rows(), fields_of({kAdvanced, kAdvanced, kAdvanced}));
  ASSERT_TRUE(fx.ok());
  ASSERT_EQ(fx.base->load_instant_extension(fx.map_path.c_str(), false, nullptr), 0);
  CaptureReporter rep;
  // Written by hand because a Row holds strings and cannot carry a null.
  const char* diff[] = {"n0", nullptr, "x"};
  const uint32_t before = fx.base->instant()->base_ext()->last_record_id();
  EXPECT_EQ(fx.base->apply_instant_diff_snapshotted(diff, 1, &rep), -1);
  EXPECT_NE(rep.all().find("No valid entry string passed to the field extension."),
            std::string::npos);
  EXPECT_NE(rep.all().find("Field NAME: '(null)' couldn't be inserted."), std::string::npos);
  // The diff is refused as a whole: no record id is used up, although field 0 had a valid value.
  EXPECT_EQ(fx.base->instant()->base_ext()->last_record_id(), before);
}

// --- the base: snapshots, deletions, modes --------------------------------------------------

TEST(DastInstantUpdate, PublicationsAlternateTheBuffers) {
  Fixture fx(seed_rows(), fields_of({kAdvanced, kAdvanced, kBasic}));
  ASSERT_TRUE(fx.ok());
  ASSERT_EQ(fx.base->load_instant_extension(fx.map_path.c_str(), false, nullptr), 0);
  DastInstantUpdate* iu = fx.base->instant();
  // The map was created by this load, which has also published a first snapshot already, hence the
  // sequence 1.
  EXPECT_TRUE(fx.base->is_instant_new());
  EXPECT_EQ(iu->snapshots()->sequence(), 1u);
  EXPECT_EQ(iu->snapshot_words(), iu->snapshot_len());
  ASSERT_EQ(fx.base->create_and_publish_snapshot(), 0);
  ASSERT_EQ(apply_diff(fx.base, {"n0", "emil", "x"}), 0);
  // One step for the explicit publication and one for the diff: 1 + 1 + 1 = 3.
  EXPECT_EQ(iu->snapshots()->sequence(), 3u);
  // The newest words lie in buffer 1 and equal a fresh snapshot.
  Snapshot fresh(iu->snapshot_words());
  SnapshotIter it(&fresh);
  // Returns the number of words written, which must fill the snapshot completely. Nothing has
  // changed since the diff, so these words equal the published ones.
  ASSERT_EQ(iu->create_snapshot(&it), static_cast<int>(iu->snapshot_words()));
  const uint32_t* buffer = iu->snapshots()->item()->buffer(1, iu->snapshot_words());
  EXPECT_TRUE(std::equal(fresh.items, fresh.items + fresh.num, buffer));
  // Two reads without publication: one object, one more reference.
  Snapshot* a = fx.base->get_instant_snapshot();
  // Read before the second call, since both pointers name one object and the count goes up under
  // `a` as well.
  const int32_t refs = a->ref_count();
  Snapshot* b = fx.base->get_instant_snapshot();
  EXPECT_EQ(a, b);
  EXPECT_EQ(b->ref_count(), refs + 1);
  // Two calls to get the snapshot need two calls to give it back, though the object is the same.
  fx.base->decr_instant_snapshot_ref_count(a);
  fx.base->decr_instant_snapshot_ref_count(b);
  EXPECT_TRUE(fx.base->is_instant_valid());
}

TEST(DastInstantUpdate, PureDeletionHidesTheNamedRecordsAndItself) {
  Fixture fx(seed_rows(), fields_of({kAdvanced, kAdvanced, kAdvanced}));
  ASSERT_TRUE(fx.ok());
  ASSERT_EQ(fx.base->load_instant_extension(fx.map_path.c_str(), false, nullptr), 0);
  // Only the id is filled, which makes the diff a deletion of "id1", built record 2.
  ASSERT_EQ(apply_diff(fx.base, {"id1", "", ""}), 0);
  Activated active(fx.base);
  AceAttach arena;
  DastInfoList hidden = fx.base->make_instant_delset(&arena);
  // The deletion takes a record number itself. That record must be hidden as well, or an almost
  // empty row would show up.
  const uint32_t own = fx.base->instant()->base_ext()->first_record_id();
  EXPECT_TRUE(hidden.has(2)) << "the built record of id1";
  EXPECT_TRUE(hidden.has(own));
  EXPECT_FALSE(hidden.has(1));
  EXPECT_EQ(visible_rows(fx.base, true).count("id1"), 0u);
}

TEST(DastInstantUpdate, OneFieldBaseTakesAnIdOnlyDiffAsARecord) {
  Fixture fx({{"id0"}, {"id1"}}, fields_of({kAdvanced}));
  ASSERT_TRUE(fx.ok());
  ASSERT_EQ(fx.base->load_instant_extension(fx.map_path.c_str(), false, nullptr), 0);
  // Without further fields each row would look like a deletion, so here the id alone counts as a
  // new record.
  ASSERT_EQ(apply_diff(fx.base, {"id7"}), 0);
  Activated active(fx.base);
  EXPECT_EQ(visible_rows(fx.base, true).count("id7"), 1u);
  // Two built records and the new one.
  EXPECT_EQ(visible_rows(fx.base, true).size(), 3u);
}

TEST(DastInstantUpdate, DeletionsOnlyBaseUsesTheBuiltRecordCount) {
  Fixture fx(seed_rows(), fields_of({kAdvanced, kAdvanced, kAdvanced}));
  ASSERT_TRUE(fx.ok());
  // The second argument loads the extension for deletions only; fields then get no extension, as
  // the last check shows.
  ASSERT_EQ(fx.base->load_instant_extension(fx.map_path.c_str(), true, nullptr), 0);
  DastInstantUpdate* iu = fx.base->instant();
  // Without fields only the two words of the base remain.
  EXPECT_EQ(iu->snapshot_words(), 2u);
  ASSERT_EQ(apply_diff(fx.base, {"id2", "", ""}), 0);
  DastInstantBaseExt::JournalItem item{};
  ASSERT_TRUE(iu->base_ext()->get_journal_item(1, &item));
  // No records are added in this mode, so the journal notes the built record count as its next
  // record id.
  EXPECT_EQ(item.nextRecordId, fx.base->get_num_orig_records());
  Activated active(fx.base);
  EXPECT_EQ(fx.base->get_num_records(), fx.base->get_num_orig_records());
  AceAttach arena;
  // "id2" is the third built row and so record 3.
  EXPECT_TRUE(fx.base->make_instant_delset(&arena).has(3));
  EXPECT_EQ(fx.base->get_base_field(1)->instant_ext(), nullptr);
}

TEST(DastInstantUpdate, AppliedSnapshotKeepsItsLimitsAndItsLastReferenceUnappliesIt) {
  Fixture fx(seed_rows(), fields_of({kAdvanced, kAdvanced, kAdvanced}));
  ASSERT_TRUE(fx.ok());
  ASSERT_EQ(fx.base->load_instant_extension(fx.map_path.c_str(), false, nullptr), 0);
  ASSERT_EQ(apply_diff(fx.base, {"n0", "a", "b"}, 5), 0);
  DastInstantUpdate* iu = fx.base->instant();
  Snapshot* s = fx.base->get_instant_snapshot();
  // Applying a range activates the snapshot if it is not the applied one, and then sets the
  // from-limit from the block. Block 0 starts at the first instant record.
  ASSERT_EQ(fx.base->apply_instant_range(s, 0), 0);
  EXPECT_EQ(iu->applied_sign(), s->sign);
  const uint32_t first = iu->base_ext()->first_record_id();
  EXPECT_EQ(iu->base_ext()->from_record_id(), first);
  // The same snapshot again with a block past the journal: no activation, a new from-limit.
  ASSERT_EQ(fx.base->apply_instant_range(s, 9), 0);
  EXPECT_EQ(iu->applied_sign(), s->sign);
  // The only diff belongs to block 5, so from block 9 on nothing is left: the range is empty, from
  // equal to to.
  EXPECT_EQ(iu->base_ext()->from_record_id(), iu->base_ext()->to_record_id());
  // A newer publication replaces the cached copy; dropping the caller's reference is then the
  // last one, and the next range activates again.
  ASSERT_EQ(fx.base->create_and_publish_snapshot(), 0);
  // Must come before `s` is given back: it makes the base keep the newer snapshot, and with that
  // the caller's reference to `s` is the last one.
  Snapshot* t = fx.base->get_instant_snapshot();
  fx.base->decr_instant_snapshot_ref_count(s);
  EXPECT_EQ(iu->applied_sign(), DastInstantUpdate::kNone);
  ASSERT_EQ(fx.base->apply_instant_range(t, 0), 0);
  // The sign tells which snapshot is applied, and it moves on to that of `t`.
  EXPECT_EQ(iu->applied_sign(), t->sign);
  fx.base->decr_instant_snapshot_ref_count(t);
}

TEST(DastInstantUpdate, TransferCarriesLiveRecordsAndDeletions) {
  Fixture fx(seed_rows(), fields_of({kAdvanced, kAdvanced, kAdvanced}));
  ASSERT_TRUE(fx.ok());
  ASSERT_EQ(fx.base->load_instant_extension(fx.map_path.c_str(), false, nullptr), 0);
  // The adds belong to block 3 and the deletions to block 4, and the transfer below is called with
  // a block to start from.
  ASSERT_EQ(apply_diff(fx.base, {"n0", "anna", "x"}, 3), 0);
  ASSERT_EQ(apply_diff(fx.base, {"n1", "bert", "y"}, 3), 0);
  ASSERT_EQ(apply_diff(fx.base, {"n0", "", ""}, 4), 0);   // deletes n0
  ASSERT_EQ(apply_diff(fx.base, {"id0", "", ""}, 4), 0);  // deletes a built record
  // The rebuilt base: the same built records, its own map.
  Fixture other(seed_rows(), fields_of({kAdvanced, kAdvanced, kAdvanced}));
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(other.base->load_instant_extension(other.map_path.c_str(), false, nullptr), 0);
  EXPECT_EQ(fx.base->transfer_instant_records(other.base, 0, nullptr), 0);
  EXPECT_EQ(fx.base->transfer_instant_records(other.base, 3, nullptr), 1);
  // Both bases need an active snapshot for the comparison, taken after the transfer so that it
  // covers the new records.
  Activated a(fx.base), b(other.base);
  // Both show the built "id1" and "id2" and the instant "n1"; "id0" and "n0" are deleted.
  EXPECT_EQ(visible_rows(other.base, true), visible_rows(fx.base, true));
  EXPECT_EQ(visible_rows(other.base, true).count("id0"), 0u);
  EXPECT_EQ(visible_rows(other.base, true).count("n0"), 0u);
}

TEST(DastInstantUpdate, AnotherConfigurationIsIncompatible) {
  Fixture fx(seed_rows(), fields_of({kAdvanced, kAdvanced, kAdvanced}));
  ASSERT_TRUE(fx.ok());
  ASSERT_EQ(fx.base->load_instant_extension(fx.map_path.c_str(), false, nullptr), 0);
  // Two fields instead of three, so the layout it expects does not fit the map made above.
  Fixture small({{"id0", "anna"}}, fields_of({kAdvanced, kAdvanced}));
  ASSERT_TRUE(small.ok());
  CaptureReporter rep;
  EXPECT_LT(small.base->load_instant_extension(fx.map_path.c_str(), false, &rep), 0);
  EXPECT_NE(rep.all().find("Shared memory structure incompatibility (different number of "
                           "sub-structures).\n"),
            std::string::npos);
  // A refused load leaves the base usable as a plain built one, without an instant part.
  EXPECT_FALSE(small.base->has_instant_loaded());
}

TEST(DastInstantUpdate, VerboseTraceChangesNoResult) {
  std::mt19937 rng(5);
  std::map<std::string, Row> answers[2];
  for (int verbose = 0; verbose < 2; ++verbose) {
    CaptureDefault lines;
    // Set before the extension is loaded, so that loading is traced as well.
    AceTracer::set("INSTANT_UPDATE_VERBOSE", verbose);
    Fixture fx(seed_rows(), fields_of({kAdvanced, kAdvanced, kBasic}));
    ASSERT_TRUE(fx.ok());
    ASSERT_EQ(fx.base->load_instant_extension(fx.map_path.c_str(), false, nullptr), 0);
    ASSERT_EQ(apply_diff(fx.base, {"n0", "anna|dora", "x"}), 0);
    // Replaces a built record, so a deletion that follows from a diff is traced too.
    ASSERT_EQ(apply_diff(fx.base, {"id1", "gerda", ""}), 0);
    Activated active(fx.base);
    answers[verbose] = visible_rows(fx.base, true);
    // Switched off before the lines are checked, as the setting is global and would reach later
    // tests.
    AceTracer::set("INSTANT_UPDATE_VERBOSE", 0);
    // Trace lines must appear in the second round and not in the first.
    EXPECT_EQ(lines.all().find("[IU_VERBOSE] ") != std::string::npos, verbose == 1);
  }
  EXPECT_EQ(answers[0], answers[1]);
}

// --- processes ------------------------------------------------------------------------------

namespace {

// Another handle on the built base, as another process loads it.
std::unique_ptr<DastBase> load_copy(const Fixture& fx) {
  // Loads the same files a second time, so the handle shares nothing with the fixture's base but
  // the files and, once the extension is loaded, the map. The caller owns the result; null means
  // that a load failed.
  auto base = std::make_unique<DastBase>();
  if (base->load(fx.built.base_file.c_str(), AceWrap::kMap, nullptr) < 0) return nullptr;
  // Scannable fields need their access file as well; without it the copy could not look up
  // strings.
  for (int f = 0; f < base->get_num_fields(); ++f)
    if ((base->get_field_type(f) & SCANNABLE) &&
        base->load_field_access(base->get_field_name(f), fx.built.access_file(f).c_str(),
                                AceWrap::kMap, nullptr) < 0)
      return nullptr;
  // Has to match the fixture, because a diff finds the records it replaces by this field.
  const int primary[] = {0};
  EXPECT_SETUP(base->set_index_fields(primary, 1, nullptr, 0));
  return base;
}

// Answers from the snapshot active on `base`, so a new record shows only after the caller has
// activated a newer one.
bool shows(DastBase* base, const std::string& id) {
  return visible_rows(base, true).count(id) == 1;
}

}  // namespace

TEST(DastInstantUpdateProcesses, ChildSeesARecordOnlyUnderACoveringSnapshot) {
  Fixture fx(seed_rows(), fields_of({kAdvanced, kAdvanced, kBasic}));
  ASSERT_TRUE(fx.ok());
  ASSERT_EQ(fx.base->load_instant_extension(fx.map_path.c_str(), false, nullptr), 0);
  // The two signals fix the order: the child activates the old state, the parent then adds the
  // record, and only after that does the child look. Each check returns its own exit code.
  ChildProcess child([&](ChildProcess& self) {
    std::unique_ptr<DastBase> mine = load_copy(fx);
    if (!mine || mine->load_instant_extension(fx.map_path.c_str(), false, nullptr) < 0) return 1;
    // The parent has created the map, so this load only attaches to it.
    if (mine->is_instant_new()) return 2;
    Snapshot* before = mine->get_instant_snapshot();
    // The child keeps this snapshot active while the parent publishes a newer one.
    if (mine->activate_instant_snapshot(true, before, 0) < 0) return 3;
    self.signal_parent();
    if (!self.wait_for_parent()) return 4;
    if (shows(mine.get(), "n0")) return 5;  // the old snapshot hides it
    Snapshot* after = mine->get_instant_snapshot();
    // The same pointer would mean that the new publication was not noticed and the kept copy was
    // handed out again.
    if (after == before || mine->activate_instant_snapshot(true, after, 0) < 0) return 6;
    if (!shows(mine.get(), "n0") || !mine->is_instant_valid()) return 7;
    AceAttach arena;
    // The child's own lookups of the new string.
    std::vector<uint32_t> records;
    if (mine->get_base_field(1)->get_records_by_string_ext("zora", &records, nullptr) != 1)
      return 8;
    // Both snapshots were fetched separately, so each has its own reference to give back.
    mine->decr_instant_snapshot_ref_count(before);
    mine->decr_instant_snapshot_ref_count(after);
    return 0;
  });
  ASSERT_TRUE(child.wait_for_child());
  ASSERT_EQ(apply_diff(fx.base, {"n0", "zora", "x|y"}), 0);
  child.signal_child();
  EXPECT_EQ(child.wait(), 0);
}

TEST(DastInstantUpdateProcesses, TwoWritersAtOnceGiveEveryRecordOnce) {
  Fixture fx({{"id0", "anna"}, {"id1", "bert"}, {"id2", "anna"}},
             fields_of({kAdvanced, kAdvanced}));
  ASSERT_TRUE(fx.ok());
  ASSERT_EQ(fx.base->load_instant_extension(fx.map_path.c_str(), false, nullptr), 0);
  constexpr int kEach = 300;
  // Makes one body for both children. The prefix is captured by value because the parameter is
  // gone when the body runs; the fixture is captured by reference and outlives the children.
  auto writer = [&](const char* prefix) {
    return [&fx, prefix](ChildProcess&) {
      // Each writer works on its own copy, so the two meet only in the shared map and its writer
      // lock.
      std::unique_ptr<DastBase> mine = load_copy(fx);
      if (!mine || mine->load_instant_extension(fx.map_path.c_str(), false, nullptr) < 0) return 1;
      for (int i = 0; i < kEach; ++i) {
        const std::string id = std::string(prefix) + std::to_string(i);
        const char* diff[] = {id.c_str(), "w"};
        if (mine->apply_instant_diff_snapshotted(diff, 1, nullptr) < 0) return 2;
      }
      return 0;
    };
  };
  // Both are started before either is waited for, so that their writes overlap.
  ChildProcess a(writer("a")), b(writer("b"));
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  // Activated after both have ended, so the snapshot covers the last diff of each.
  Activated active(fx.base);
  const std::map<std::string, Row> rows = visible_rows(fx.base, true);
  for (const char* p : {"a", "b"})
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(rows.count(p + std::to_string(i)), 1u);
  // 3 built and 2 * 300 instant records make 603. A record lost or overwritten by the other writer
  // would lower the number.
  EXPECT_EQ(rows.size(), 3u + 2 * kEach);
  DastInstantBaseExt* ext = fx.base->instant()->base_ext();
  // Block -1 lies below every real one, so the first item passes the strict comparison.
  DastInstantBaseExt::JournalItem previous{-1, 0, 0}, item{};
  // Each query starts one past the block just found, so the walk cannot meet an item twice, and
  // the bound of 10 ends it in any case.
  for (int64_t block = 1; ext->get_journal_item(block, &item) && block < 10;
       block = item.blockId + 1) {
    EXPECT_GT(item.blockId, previous.blockId);
    EXPECT_GE(item.nextRecordId, previous.nextRecordId);
    previous = item;
  }
  EXPECT_TRUE(fx.base->is_instant_valid());
}

// A writer dies inside its first field's new string, at each point of the string's append: the
// next writer's strings keep the base ids it takes, so its record shows whole and the dead one
// never shows.
TEST(DastInstantUpdate, WriterDeadInsideANewStringLeavesTheNextRecordWhole) {
  // Three points of an append: a base id is taken but nothing stored; characters and end offset
  // are stored but not counted; the string is fully appended.
  enum Stage { kIdOnly, kStoredUnpublished, kPublished };
  for (Stage stage : {kIdOnly, kStoredUnpublished, kPublished}) {
    SCOPED_TRACE(static_cast<int>(stage));
    Fixture fx(seed_rows(), fields_of({kAdvanced, kAdvanced, kBasic}));
    ASSERT_TRUE(fx.ok());
    ASSERT_EQ(fx.base->load_instant_extension(fx.map_path.c_str(), false, nullptr), 0);
    // A whole record from before, which must come out unchanged whatever the dead writer left
    // behind.
    ASSERT_EQ(apply_diff(fx.base, {"n0", "kim|kai", "x"}), 0);
    DastInstantUpdate* iu = fx.base->instant();
    DastInstantFieldExt* ids = fx.base->get_base_field(0)->instant_ext();
    ASSERT_NE(ids->string_index(), nullptr);
    {
      // The dead writer's steps, by hand, up to its death.
      ASSERT_EQ(iu->map()->lock_writer(), 0);
      // Taken and never published: the dead writer's diff gets no snapshot, so its record must not
      // show later.
      ASSERT_NE(iu->base_ext()->get_next_record_id(), DastInstantBaseExt::kNone);
      ASSERT_NE(ids->get_next_base_id(), DastInstantFieldExt::kNone);
      const char dead[] = "dead";
      if (stage == kStoredUnpublished) {
        DastFileMapIndex& strings = ids->string_index()->strings();
        const uint32_t n = strings.count();
        // The offset at index n is where string n begins, and thus the first free character.
        const uint32_t start = strings.offsets().get(n);
        // sizeof counts the closing zero, so "dead" takes 5 characters.
        ASSERT_EQ(strings.characters().set(start, dead, sizeof dead), 0);
        // Offset n + 1 is the end of the new string. The count stays at n, so the string is stored
        // but not yet part of the index.
        ASSERT_EQ(strings.offsets().set(n + 1, start + sizeof dead), 0);
      } else if (stage == kPublished) {
        ASSERT_NE(ids->string_index()->append_string(dead, 0), DastInstantFieldExt::kNone);
      }
      // Frees the lock so that the next diffs can take it within the same process; everything else
      // stays as the dead writer left it.
      iu->map()->unlock_writer();
    }
    // This writer has to bring base ids and strings back into step. If its id were one ahead of
    // the string's position, "after" would show another string.
    ASSERT_EQ(apply_diff(fx.base, {"after", "lea", "y"}), 0);
    // "kim" is stored already, so this record tests the reuse of an older string after the
    // interruption.
    ASSERT_EQ(apply_diff(fx.base, {"later", "kim", "z"}), 0);
    Activated active(fx.base);
    const std::map<std::string, Row> rows = visible_rows(fx.base, true);
    EXPECT_EQ(rows.count("dead"), 0u);
    ASSERT_EQ(rows.count("after"), 1u);
    EXPECT_EQ(rows.at("after"), (Row{"after", "lea", "y"}));
    ASSERT_EQ(rows.count("later"), 1u);
    EXPECT_EQ(rows.at("later"), (Row{"later", "kim", "z"}));
    EXPECT_EQ(rows.at("n0"), (Row{"n0", "kai|kim", "x"}));
    // There is one string for each base id given out: with first 10 and last 14 the index must
    // hold 5 strings, and 5 + 10 equals 14 + 1.
    EXPECT_EQ(ids->string_index()->strings().count() + ids->first_base_id(),
              ids->last_base_id() + 1);
    EXPECT_TRUE(fx.base->is_instant_valid());
  }
}

TEST(DastInstantUpdateProcesses, KilledWriterLeavesWholeSnapshotsAndTheNextGoesOn) {
  Fixture fx(seed_rows(), fields_of({kAdvanced, kAdvanced, kBasic}));
  ASSERT_TRUE(fx.ok());
  ASSERT_EQ(fx.base->load_instant_extension(fx.map_path.c_str(), false, nullptr), 0);
  // A fixed seed repeats the waiting times, though not the exact point at which the kill strikes.
  std::mt19937 rng(9);
  for (int round = 0; round < 3; ++round) {
    ChildProcess child([&](ChildProcess& self) {
      std::unique_ptr<DastBase> mine = load_copy(fx);
      if (!mine || mine->load_instant_extension(fx.map_path.c_str(), false, nullptr) < 0) return 1;
      // Has no end condition: the child writes until it is killed, or returns 2 if a diff fails.
      for (int i = 0;; ++i) {
        const std::string id = "k" + std::to_string(round) + "_" + std::to_string(i);
        const char* diff[] = {id.c_str(), "kim|kai", "x"};
        if (mine->apply_instant_diff_snapshotted(diff, 1, nullptr) < 0) return 2;
        // The parent kills a writer that has published at least one record.
        if (i == 0) self.signal_parent();
      }
    });
    ASSERT_TRUE(child.wait_for_child());
    // Waits between 2 and 22 milliseconds, so that the kill falls into different steps of the
    // writer in each round.
    usleep(2000 + std::uniform_int_distribution<int>(0, 20000)(rng));
    child.kill();
    // Whatever the reader sees is a whole published state: the killed writer's records from
    // its first on without a gap, every one whole.
    const std::string mine = "k" + std::to_string(round) + "_";
    {
      // This block gives the snapshot back before the parent writes its own record.
      Activated active(fx.base);
      const std::map<std::string, Row> rows = visible_rows(fx.base, true);
      for (const auto& [id, row] : rows)
        if (id[0] == 'k') EXPECT_EQ(row, (Row{id, "kai|kim", "x"})) << id;
      int published = 0;
      // Counts the ids that begin with this round's prefix, as the comparison adds 1 or 0.
      for (const auto& [id, row] : rows) published += id.rfind(mine, 0) == 0;
      EXPECT_GE(published, 1) << "the killed writer's first record is published";
      // With n records published they have to be numbers 0 to n - 1; a gap would mean that an
      // earlier record was lost.
      for (int i = 0; i < published; ++i)
        EXPECT_EQ(rows.count(mine + std::to_string(i)), 1u) << mine << i;
    }
    const std::string next = "after" + std::to_string(round);
    // Needs the writer lock, so it also shows that the killed process does not block the next
    // writer.
    ASSERT_EQ(apply_diff(fx.base, {next, "lea", "y"}), 0);
    // A new activation is needed to see `next`; the check after it covers the killed writers'
    // records of earlier rounds as well.
    Activated active(fx.base);
    const std::map<std::string, Row> rows = visible_rows(fx.base, true);
    EXPECT_EQ(rows.count(next), 1u);
    for (const auto& [id, row] : rows)
      if (id[0] == 'k') EXPECT_EQ(row, (Row{id, "kai|kim", "x"})) << id;
    EXPECT_TRUE(fx.base->is_instant_valid());
  }
}

TEST(DastInstantUpdateProcesses, ReadersNeverCopyATornSnapshot) {
  Fixture fx({{"id0", "anna"}, {"id1", "bert"}}, fields_of({kAdvanced, kAdvanced}));
  ASSERT_TRUE(fx.ok());
  ASSERT_EQ(fx.base->load_instant_extension(fx.map_path.c_str(), false, nullptr), 0);
  ChildProcess writer([&](ChildProcess& self) {
    std::unique_ptr<DastBase> mine = load_copy(fx);
    if (!mine || mine->load_instant_extension(fx.map_path.c_str(), false, nullptr) < 0) return 1;
    // Sent once the child is ready to write, so the reading loop below starts close to the first
    // publications.
    self.signal_parent();
    for (int i = 0; i < 400; ++i) {
      const std::string id = "t" + std::to_string(i);
      const char* diff[] = {id.c_str(), "v"};
      if (mine->apply_instant_diff_snapshotted(diff, 1, nullptr) < 0) return 2;
    }
    return 0;
  });
  ASSERT_TRUE(writer.wait_for_child());
  DastInstantUpdate* iu = fx.base->instant();
  // Every published snapshot has the base's record end (word 0) equal to each field's (words
  // 3 and 3 + the first field's length): a copy mixing two publications breaks that.
  const uint32_t second = 2 + fx.base->get_base_field(0)->snapshot_len();
  int copies = 0;
  // The second condition makes sure of one read at least, even if the writer is done before the
  // loop starts.
  while (!writer.finished() || copies == 0) {
    Snapshot* s = fx.base->get_instant_snapshot();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->items[0], s->items[3]) << s->sign;
    // `second` + 1 is 3 plus the length of the first field's part, the record end of the second
    // field.
    EXPECT_EQ(s->items[0], s->items[second + 1]) << s->sign;
    // Given back in each pass, otherwise references would pile up over a great many reads.
    fx.base->decr_instant_snapshot_ref_count(s);
    ++copies;
    ASSERT_LT(copies, 10000000);
  }
  EXPECT_EQ(writer.wait(), 0);
  // One publication from loading the new map and one for each of the 400 diffs.
  EXPECT_GE(iu->snapshots()->sequence(), 401u);
}

// --- sort keys and limits of instant strings ------------------------------------------------

TEST(DastInstantFieldExt, ManyNewStringsInOneGapSortByTheCollation) {
  Fixture fx({{"id0", "alpha"}, {"id1", "zulu"}}, fields_of({kAdvanced, kAdvanced}));
  ASSERT_TRUE(fx.ok());
  ASSERT_EQ(fx.base->load_instant_extension(fx.map_path.c_str(), false, nullptr), 0);
  // More new strings between two built ones than one gap of the keys holds.
  std::vector<std::string> words;
  // The numbers 1000 to 1149 all have four digits, so text order equals number order, and all 150
  // words fall between "alpha" and "zulu".
  for (int i = 0; i < 150; ++i) words.push_back("m" + std::to_string(1000 + i));
  std::mt19937 rng(11);
  // Appended in mixed order, so the append order cannot pass for the sort order.
  std::shuffle(words.begin(), words.end(), rng);
  for (size_t i = 0; i < words.size(); ++i)
    ASSERT_EQ(apply_diff(fx.base, {"n" + std::to_string(i), words[i]}), 0);
  Activated active(fx.base);
  const DastBaseField* field = fx.base->get_base_field(1);
  std::vector<std::string> got = sorted_values(fx.base, 1, true);
  // The model is a plain sort of the same texts, which agrees with the collation for these
  // lower-case words and digits.
  std::vector<std::string> want = words;
  want.push_back("alpha");
  want.push_back("zulu");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  // The comparison of base ids agrees: built below, between and above the new ones.
  const uint32_t first = field->instant_ext()->first_base_id();
  const uint32_t alpha = static_cast<uint32_t>(field->get_base_id("alpha", nullptr));
  const uint32_t zulu = static_cast<uint32_t>(field->get_base_id("zulu", nullptr));
  // Each diff brought one string not stored before, so the new base ids are the 150 from `first`
  // on.
  for (uint32_t b = first; b < first + 150; ++b) {
    // Not a matter of the id numbers: "zulu" has a lower id than the new strings and must still
    // sort after them.
    EXPECT_EQ(field->comp_lex_by_base_id(alpha, b), -1) << b;
    EXPECT_EQ(field->comp_lex_by_base_id(b, zulu), -1) << b;
    EXPECT_EQ(field->comp_lex_by_base_id(b, b), 0) << b;
  }
}

TEST(DastInstantFieldExt, LimitItemsOfNewStrings) {
  Fixture fx(seed_rows(), fields_of({kAdvanced, kAdvanced, kAdvanced}));
  ASSERT_TRUE(fx.ok());
  ASSERT_EQ(fx.base->load_instant_extension(fx.map_path.c_str(), false, nullptr), 0);
  ASSERT_EQ(apply_diff(fx.base, {"n0", "cora", "x"}), 0);
  // An empty value among the new ones, which none of the cases below may count.
  ASSERT_EQ(apply_diff(fx.base, {"n1", "", "y"}), 0);
  ASSERT_EQ(apply_diff(fx.base, {"n2", "cleo", "z"}), 0);
  Activated active(fx.base);
  DastInstantFieldExt* ext = fx.base->get_base_field(1)->instant_ext();
  struct Case {
    const char* from;
    const char* to;
    int added;
  };
  // The new strings are "cora", "cleo" and the empty one. "c" to "d" adds the first two. An upper
  // bound takes in strings that begin with it, so "" to "cl" adds "cleo". An empty bound leaves
  // that side open, but two empty ones add nothing, and neither do the two blank markers.
  const Case cases[] = {{"-BLANK-", "-BLANK-", 0},
                        {"<PL_EMPTY>", "<PL_EMPTY>", 0},
                        {"", "", 0},
                        {"c", "d", 2},
                        {"cora", "cora", 1},
                        {"a", "b", 0},
                        {"", "cl", 1},
                        {"co", "", 1}};
  for (const Case& c : cases) {
    AceAttach arena;
    LimitsContainer limits;
    limits.arena = &arena;
    LimitStruct item;
    // The text of the item and its lower bound are the same here; the upper bound is set apart.
    item.item = item.from = c.from;
    item.to = c.to;
    EXPECT_EQ(ext->limit_query_string(&limits, &item), c.added) << c.from << "-" << c.to;
    EXPECT_EQ(limits.count, c.added);
    for (int i = 0; i < limits.count; ++i)
      EXPECT_EQ(limits.items[i].to_id, limits.items[i].from_id + 1);
  }
}

// --- aliases of new strings -----------------------------------------------------------------

namespace {

// The strings of an instant entry's base ids, its aliases included.
std::vector<std::string> entry_strings(DastInstantFieldExt* ext, uint32_t entry) {
  std::vector<uint32_t> ids;
  // Fills the vector with the ids of the entry's values first, then those of their aliases.
  ext->get_base_ids(entry, &ids);
  std::vector<std::string> out;
  AceAttach arena;
  for (uint32_t b : ids) {
    const char* s = ext->get_string(b, &arena);
    // The extension has no string for an id of the built base, so such an id is shown by its
    // number, as in "<built 1>".
    out.push_back(s ? s : "<built " + std::to_string(b) + ">");
  }
  return out;
}

}  // namespace

TEST(DastInstantFieldExt, NewStringsGetTheirGeneratedAliases) {
  ScopedNative native(DastAliasGenerator::FIRSTNAME);
  Fixture fx(seed_rows(), fields_of({kAdvanced, kAdvanced, kAdvanced}));
  ASSERT_TRUE(fx.ok());
  // Set before the extension is loaded, which takes the generator from the field; the assertion
  // below confirms it.
  fx.base->get_base_field(1)->set_alias_gen("native", "FIRSTNAME", nullptr, nullptr, nullptr);
  ASSERT_EQ(fx.base->load_instant_extension(fx.map_path.c_str(), false, nullptr), 0);
  DastInstantFieldExt* ext = fx.base->get_base_field(1)->instant_ext();
  ASSERT_TRUE(ext->generates_aliases());
  ASSERT_EQ(apply_diff(fx.base, {"n0", "zora", "x"}), 0);
  // "zora" is stored since the diff before, so this record adds no string of its own but links to
  // an old one and a built one.
  ASSERT_EQ(apply_diff(fx.base, {"n1", "zora|anna", "y"}), 0);  // one new, one built string
  ASSERT_EQ(apply_diff(fx.base, {"n2", "lea", "z"}), 0);
  Activated active(fx.base);
  const uint32_t first = ext->first_record_id();
  // The stand-in offers the value upper-cased at penalty 3: one pair for each new string.
  EXPECT_EQ(entry_strings(ext, first), (std::vector<std::string>{"zora", "ZORA"}));
  EXPECT_EQ(entry_strings(ext, first + 1),
            (std::vector<std::string>{"zora", "<built 1>", "ZORA"}));  // "anna" is built id 1
  EXPECT_EQ(entry_strings(ext, first + 2), (std::vector<std::string>{"lea", "LEA"}));
  // The id of the value itself, from which its aliases are then looked up.
  const uint32_t zora = ext->get_base_id("zora");
  std::vector<uint32_t> pairs;
  ASSERT_EQ(ext->get_alias(zora, &pairs), 1);
  // The result is flat, an alias base id followed by its penalty, so index 1 is the penalty of the
  // first pair.
  EXPECT_EQ(pairs[1], 3u);
  // The alias reaches both records of "zora"; the record strings show the values alone.
  std::vector<uint32_t> entries;
  ext->get_entry_ids(pairs[0], &entries);
  EXPECT_EQ(entries, (std::vector<uint32_t>{first, first + 1}));
  AceAttach arena;
  EXPECT_STREQ(ext->get_entry_string(first, &arena), "zora");
  EXPECT_EQ(visible_rows(fx.base, true).at("n0"), (Row{"n0", "zora", "x"}));
  // Recall finds the records by the alias.
  std::map<std::string, int> hits = exact_hits(fx.base, 1, "ZORA", true);
  EXPECT_EQ(hits.count("n0"), 1u);
  EXPECT_EQ(hits.count("n1"), 1u);
  EXPECT_TRUE(fx.base->is_instant_valid());
}

TEST(DastInstantFieldExt, StoredScriptsGenerateOnlyWhenTrusted) {
  ScopedScriptFactory engine(1);
  // The same stored configuration in both rounds; only the permission to run stored scripts
  // differs.
  for (bool trusted : {false, true}) {
    SCOPED_TRACE(trusted ? "trusted" : "untrusted");
    ScopedTrustedScripts trust(trusted);
    Fixture fx(seed_rows(), fields_of({kAdvanced, kAdvanced, kAdvanced}));
    ASSERT_TRUE(fx.ok());
    DastBaseField* field = fx.base->get_base_field(1);
    // The script splits a value at the space, so "eva maria" offers "eva" and "maria".
    field->set_alias_gen("scripting", nullptr, nullptr, "", "test:split");
    // As the configuration reads from a base file.
    const_cast<AliasGenConfig*>(field->alias_gen())->from_file = true;
    // Has to be in place before the load, which is where a refused script is reported.
    CaptureDefault lines;
    ASSERT_EQ(fx.base->load_instant_extension(fx.map_path.c_str(), false, nullptr), 0);
    DastInstantFieldExt* ext = field->instant_ext();
    EXPECT_EQ(ext->generates_aliases(), trusted);
    // The field is named in the output exactly when its script was refused.
    EXPECT_EQ(lines.all().find("NAME") != std::string::npos, !trusted) << lines.all();
    ASSERT_EQ(apply_diff(fx.base, {"n0", "eva maria", "x"}), 0);
    Activated active(fx.base);
    // Without the script the entry holds its value alone; the diff itself succeeds in both rounds.
    const std::vector<std::string> want =
        trusted ? std::vector<std::string>{"eva maria", "eva", "maria"}
                : std::vector<std::string>{"eva maria"};
    EXPECT_EQ(entry_strings(ext, ext->first_record_id()), want);
    EXPECT_TRUE(fx.base->is_instant_valid());
  }
}
