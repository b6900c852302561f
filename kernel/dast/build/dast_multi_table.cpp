// The multi-table build and the lookups by id fields that keep multi-table data consistent.
#include "kernel/dast/build/dast_multi_table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <unordered_map>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/field/dast_build_stats.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_field_build.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/records/dast_info_map.h"
#include "kernel/dast/records/dast_interval.h"

namespace {

constexpr int kStatsFlagsSorted = 0x42;
// Handed on as copy paths for the master, relation and slave steps when debug_tables() is set.
// Otherwise these steps get null, and the relation and slave steps write no copy.
constexpr const char* kMasterDebug = "tables.master.debug.txt";
constexpr const char* kRelationDebug = "tables.relation.debug.txt";
constexpr const char* kSlaveDebug = "tables.slave.debug.txt";

// Field masks are 64 bits wide, so `f` must lie between 0 and 63. The constant is 64-bit because
// shifting a plain int would go wrong from field 31 on.
uint64_t bit(int f) {
  return uint64_t{1} << f;
}

int32_t single_thread_relation() {
  ACE_TRACE(value, "MULTI_TABLE_SINGLE_THREAD_RELATION");
  return AceTracer::load(value);
}

int32_t single_thread_slave() {
  ACE_TRACE(value, "MULTI_TABLE_SINGLE_THREAD_SLAVE");
  return AceTracer::load(value);
}

int32_t debug_tables() {
  ACE_TRACE(value, "MUTLI_TABLE_DEBUG_TABLES|MULTI_TABLE_DEBUG_TABLES");
  return AceTracer::load(value);
}

// Columns of a TAB-separated line.
int count_columns(const char* line) {
  // A line has one column more than it has TABs, so an empty line counts as 1. The loop steps past
  // the TAB it found, or strchr would return the same one again.
  int n = 1;
  for (const char* c = line; (c = std::strchr(c, '\t')); ++c) ++n;
  return n;
}

// The text of `column` (0-based) of `line`, without copying: [*begin, *end).
bool column_text(const char* line, int column, const char** begin, const char** end) {
  // Skips `column` TABs and stops at the next one or at the line's end, so column 1 of the columns
  // x, yy, z is "yy". With too few columns the outputs stay untouched; callers start both at
  // `line` and so get an empty text.
  const char* c = line;
  for (int k = 0; k < column; ++k) {
    c = std::strchr(c, '\t');
    if (!c) return false;
    ++c;
  }
  const char* stop = std::strchr(c, '\t');
  *begin = c;
  *end = stop ? stop : c + std::strlen(c);
  return true;
}

// A surplus OPTIMIZED field becomes CHANGING: neither presorted nor an interval field.
void reset_to_changing(DastBaseField* field) {
  field->set_type(field->get_type() & ~static_cast<uint32_t>(OPTIMIZED | INTERVAL));
}

// Leaves the base without half-built data when a step fails.
struct DropGuard {
  DastBase* base;
  // Set as the last act of a successful build. A return or an exception before that runs
  // drop_build_data when the guard goes out of scope.
  bool done = false;
  ~DropGuard() {
    if (!done) base->drop_build_data();
  }
};

}  // namespace

// --- buckets and tables -----------------------------------------------------------------------

int SortBucket::reorder_records(AceFile* file, int column) {
  // Sorts the offsets by the text of `column` without moving lines in the file. Keys are copied
  // into strings so that the arena can be released after each line. The order is bytewise, and the
  // stable sort keeps file order among equal keys: offsets {10, 40, 70} with keys b, a, b become
  // {40, 10, 70}.
  if (offsets.size() < 2) return 0;
  std::vector<std::pair<std::string, int64_t>> keyed;
  AceAttach arena;
  for (int64_t offset : offsets) {
    char* line = nullptr;
    if (file->get_line(&line, &arena, offset) < 0)
      return ACE_ERROR("file->get_line(offset)", -1, -1);
    const char* begin = line;
    const char* end = line;
    column_text(line, column, &begin, &end);
    keyed.emplace_back(std::string(begin, end), offset);
    arena.release();
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < keyed.size(); ++i) offsets[i] = keyed[i].second;
  return 0;
}

// Reads the chained buckets as one stream of lines. The loop, in place of a single test, also
// passes over buckets without offsets. Null means the end or a failed read, and a line fetched
// through `arena` must be used before the caller releases that arena.
char* SortBucket::Iterator::get_next(AceAttach* arena) {
  while (bucket_ && index_ >= bucket_->offsets.size()) {
    bucket_ = bucket_->next;
    index_ = 0;
  }
  if (!bucket_) return nullptr;
  char* line = nullptr;
  if (file_->get_line(&line, arena, bucket_->offsets[index_++]) < 0)
    return ACE_ERROR("file->get_line(relation offset)", -1, nullptr);
  return line;
}

// Makes the stream repeatable: add_relation_table hands one iterator to several steps and rewinds
// it itself before it gathers the slave ids.
int SortBucket::Iterator::rewind() {
  bucket_ = first_;
  index_ = 0;
  return 1;
}

// Tries to hold the file in memory and falls back to mapping it, so a failed load costs a message
// and not the build. The result is -1 when the mapping fails too.
int load_or_map_source(AceFile* file, const char* path, AceAttach* arena, AceReporter* rep) {
  rep = AceReporter::of(rep);
  if (load_orig_file(file, path, arena, rep) >= 0) return 0;
  build_analysis_message("Could not lock source file in memory, mapping file instead", 0, 0, 0);
  rep->ev_wprintf("Could not lock source file '%s' in memory. Mapping file instead", path);
  if (file->map(path, nullptr, nullptr, 0, nullptr, rep) < 0) {
    rep->printf(
        "ERROR: File %s could not be mapped. Probably it's too large or empty\n==>Check your "
        "sort settings!\n",
        path);
    return -1;
  }
  return 0;
}

// Groups the relation lines by master id and chains the groups in master record order. Master ids
// {A, B} and the lines B1, A1, B2 are read back as A1, B1, B2 with counts {0, 1, 2}. The relation
// records of one master record thus stand side by side, which lets add_relation_table describe
// them by one interval. Only line offsets are kept, so the file must stay open to the iterator.
int RelationTable::load(const DastBase::JoinConfig& join,
                        const std::vector<std::string>& master_ids, int sort_column,
                        AceReporter* rep) {
  rep = AceReporter::of(rep);
  if (load_or_map_source(&file_, join.relation_file.c_str(), &held_, rep) < 0) return -1;
  rep->psect(8, "Reading relation file");
  rep->pscale(file_.get_size(), "Reading relation file");
  // Master id -> its bucket; hashed, as the ids are looked up once per relation line.
  std::unordered_map<std::string, SortBucket*> tree;
  AceAttach arena;
  long long line_no = 0;
  for (;;) {
    // Taken before the read, because get_line moves the position past the line that the offset
    // must name.
    const int64_t offset = file_.get_position();
    char* line = nullptr;
    if (file_.get_line(&line, &arena) < 0) break;
    ++line_no;
    const int columns = count_columns(line);
    // A wrong column count stops the whole load. It also means that later column_text calls on
    // accepted lines find their column, as long as it lies below relation_columns.
    if (columns != join.relation_columns) {
      rep->printf("ERROR: Relation table line %lld has %d columns, expected %d\n", line_no, columns,
                  join.relation_columns);
      return -1;
    }
    const char* begin = line;
    const char* end = line;
    column_text(line, join.master_id_column, &begin, &end);
    // A reference into the map: an id seen for the first time has a null pointer here, and the
    // next statement puts its new bucket in that same slot. The map and the chain hold bucket
    // addresses, so buckets_ must keep its elements in place as it grows.
    SortBucket*& bucket = tree[std::string(begin, end)];
    if (!bucket) bucket = &buckets_.emplace_back();
    bucket->offsets.push_back(offset);
    arena.release();
    if (line_no % 10000 == 0) rep->pset(file_.get_position(), "Reading relation file");
  }
  rep->psect(11, "Linking buckets");
  SortBucket* first = nullptr;
  SortBucket* last = nullptr;
  counts_.assign(1, 0);  // master record 0 has no relation record
  records_ = 0;
  for (const std::string& id : master_ids) {
    auto found = tree.find(id);
    SortBucket* bucket = found != tree.end() ? found->second : nullptr;
    // A master record without relation lines stops the build. The opposite case passes: lines
    // whose id is missing from the master table stay in an unlinked bucket and do not become
    // records.
    if (!bucket) {
      rep->ev_wprintf("ERROR: No bucket found for master ID '%s'", id.c_str());
      return -1;
    }
    if (bucket->linked) {
      // Its relation records would stand under two master records.
      rep->ev_wprintf("ERROR: Master ID '%s' is given twice in the master table", id.c_str());
      return -1;
    }
    // -1 stands for no OPTIMIZED relation field, and the lines of a bucket then keep their file
    // order. The sort works inside one bucket, so it cannot break up the grouping by master
    // record.
    if (sort_column > 0 && bucket->reorder_records(&file_, sort_column) < 0) return -1;
    bucket->linked = true;
    (last ? last->next : first) = bucket;
    last = bucket;
    counts_.push_back(static_cast<long long>(bucket->offsets.size()));
    records_ += static_cast<long long>(bucket->offsets.size());
  }
  // Interval bounds are 32-bit, and the closing one is records_ + 1. The largest count accepted,
  // 4294967293, gives an end of 4294967294, which still fits.
  if (records_ >= static_cast<long long>(UINT32_MAX) - 1)
    return ACE_ERROR("relation records fit 32 bits", -1, -1);
  // The iterator borrows file_ and the chained buckets, so it can be used only while this table
  // lives.
  iterator_ = std::make_unique<SortBucket::Iterator>(&file_, first, records_);
  return 0;
}

char* SlaveTableCollector::SlaveTableIterator::get_next(AceAttach* arena) {
  // Advances before it reads, and the line of record r comes from offsets_[r]. Past the end, id_
  // is pinned to the size, so further calls return null again and do not run on.
  if (++id_ >= offsets_->size()) {
    id_ = offsets_->size();
    return nullptr;
  }
  const int64_t offset = (*offsets_)[id_];
  // load() leaves -1 for a record whose slave id has no line. The stream ends there, and id_ jumps
  // to the end so that a later call does not resume behind the gap and shift lines to the wrong
  // records.
  if (offset < 0) {
    AceReporter::of(rep_)->ev_wprintf(
        "Error while integrating slave table.\nNo file offset into slave input file found for "
        "record %i.",
        static_cast<int>(id_));
    id_ = offsets_->size();
    return nullptr;
  }
  char* line = nullptr;
  if (file_->get_line(&line, arena, offset) < 0)
    return ACE_ERROR("file->get_line(slave offset)", -1, nullptr);
  return line;
}

int SlaveTableCollector::load(const DastBase::JoinConfig& join,
                              const std::vector<std::string>& slave_ids, int columns_expected,
                              AceReporter* rep) {
  rep = AceReporter::of(rep);
  // The ids are indexed by record with a filler at 0, so an empty vector means they were not
  // gathered at all.
  if (slave_ids.empty()) return ACE_ERROR("slave ids", -1, -1);
  // -1 marks a record without a slave line. Entry 0 keeps it, since the matching loop starts at
  // record 1.
  offsets_.assign(slave_ids.size(), -1);
  if (load_or_map_source(&file_, join.slave_file.c_str(), &held_, rep) < 0) return -1;
  // Slave id -> its line; a later line of the same id replaces an earlier one.
  std::unordered_map<std::string, int64_t> lines;
  AceAttach arena;
  long long line_no = 0;
  for (;;) {
    const int64_t offset = file_.get_position();
    char* line = nullptr;
    if (file_.get_line(&line, &arena) < 0) break;
    ++line_no;
    const int columns = count_columns(line);
    // `columns_expected` counts the slave id as well, because a slave line begins the field range
    // that the id shares with the relation table.
    if (columns != columns_expected) {
      rep->printf("ERROR: Slave table line %lld has %d columns, expected %d\n", line_no, columns,
                  columns_expected);
      return -1;
    }
    const char* begin = line;
    const char* end = line;
    column_text(line, join.slave_key_column, &begin, &end);
    lines[std::string(begin, end)] = offset;
    arena.release();
  }
  // Records may share a slave line: with s1 at offset 0 and s2 at offset 20, the ids {"", s2, s1,
  // s2} give the offsets {-1, 20, 0, 20}. An id without a line is not an error here; the iterator
  // reports it when it reaches that record.
  for (size_t r = 1; r < slave_ids.size(); ++r) {
    auto found = lines.find(slave_ids[r]);
    if (found != lines.end()) offsets_[r] = found->second;
  }
  iterator_ = std::make_unique<SlaveTableIterator>(&file_, &offsets_, rep);
  return 0;
}

// --- the field view -----------------------------------------------------------------------------

DastBase::FieldView::FieldView(DastBase* base, int first, int count) : base_(base), first_(first) {
  // Moves the base's fields aside and puts back `count` of them from `first`, numbered from 0, so
  // that build steps written for a whole base work on one table. With `first` 2 and `count` 2,
  // fields 2 and 3 answer to 0 and 1. Their slots in all_ are empty until the destructor refills
  // them.
  all_ = std::move(base->fields_);
  levels_ = base->desc_.field_levels;
  ranks_ = base->desc_.field_ranks;
  base->fields_.clear();
  base->desc_.field_levels.clear();
  base->desc_.field_ranks.clear();
  for (int f = first; f < first + count; ++f) {
    base->fields_.push_back(std::move(all_[static_cast<size_t>(f)]));
    // The level and rank lists may be shorter than the field list; the view's lists then end early
    // as well.
    if (static_cast<size_t>(f) < levels_.size())
      base->desc_.field_levels.push_back(levels_[static_cast<size_t>(f)]);
    if (static_cast<size_t>(f) < ranks_.size())
      base->desc_.field_ranks.push_back(ranks_[static_cast<size_t>(f)]);
  }
}

DastBase::FieldView::~FieldView() {
  // Puts the fields back at their old numbers before the full list returns, so the steps under a
  // view must not change the number of fields. Changes to the fields themselves stay, while levels
  // and ranks come back as saved. As this is a destructor, the base is whole again after an early
  // return or an exception too.
  for (size_t i = 0; i < base_->fields_.size(); ++i)
    all_[static_cast<size_t>(first_) + i] = std::move(base_->fields_[i]);
  base_->fields_ = std::move(all_);
  base_->desc_.field_levels = std::move(levels_);
  base_->desc_.field_ranks = std::move(ranks_);
}

// --- the build ----------------------------------------------------------------------------------

int DastBase::add_relation_table(const JoinConfig& join, DastInterval* intervals,
                                 const char* copy_path, const char* cache_dir, int threads,
                                 std::vector<std::string>* slave_ids, AceReporter* rep) {
  // Runs under a view whose field 0 is the last master field, the master id, followed by the
  // relation's own fields. Field 0 was built with the master table, so the field loops start at 1
  // and the build steps get the mask 1, the bit of field 0, as the fields to leave out.
  rep = AceReporter::of(rep);
  const int n = get_num_fields();
  if (n != join.relation_columns) return ACE_ERROR("relation view", n, -1);
  // The master ids in master record order, read before the view narrows to the relation.
  std::vector<std::string> master_ids;
  {
    const DastBaseField* id_field = fields_[0].get();
    AceAttach arena;
    // Record ids start at 1, so master_ids[0] belongs to record 1. RelationTable::load counts on
    // this order when it chains the buckets.
    for (uint32_t r = 1; r < desc_.num_records; ++r) {
      const char* s = id_field->get_string_by_recordid(r, nullptr, nullptr, &arena,
                                                       static_cast<int>(AliasDisplay::ALL));
      master_ids.emplace_back(s ? s : "");
      arena.release();
    }
  }
  int sort_column = -1;
  for (int f = 1; f < n; ++f) {
    DastBaseField* field = fields_[static_cast<size_t>(f)].get();
    if (!(field->get_type() & OPTIMIZED)) continue;
    // The first OPTIMIZED field decides the order of the lines inside each master group. Lines can
    // follow one such order, so later fields with the flag lose it.
    if (sort_column < 0) {
      sort_column = f;
      continue;
    }
    rep->ev_wprintf(
        "Relation table field '%s' is configured as OPTIMIZED. Only a single field on the "
        "relation table may be optimized. Resetting field to CHANGING",
        field->get_name());
    reset_to_changing(field);
  }
  rep->printf("Reordering relation table\n");
  RelationTable table;
  if (table.load(join, master_ids, sort_column, rep) < 0) {
    rep->printf("ERROR: Cannot reorder relation table %s\n", join.relation_file.c_str());
    return -1;
  }
  RecordIterator* iter = table.iterator();
  rep->printf("Making statistic for relation table\n");
  std::vector<int> ranks;
  for (int f = 0; f < n; ++f) ranks.push_back(get_field_rank(f));
  DastBaseStats stats(this, kStatsFlagsSorted, join.relation_file.c_str(), ranks.data(), rep);
  DastBaseEntryStats entry(n);
  rep->psect(50, "Building stats");
  if (build_stats(iter, &stats, &entry, cache_dir, rep, table.num_records(), 1, threads) < 0)
    return ACE_ERROR("build_stats(relation)", -1, -1);
  // The writers are indexed by field number. Slot 0 exists so that the numbers agree, but it is
  // not opened.
  std::vector<FieldWriter> writers(static_cast<size_t>(n));
  AceAttach names;
  for (int f = 1; f < n; ++f) {
    const char* path = get_field_tera_name(f, &names);
    if (writers[static_cast<size_t>(f)].init(get_field_type(f), path) < 0) {
      rep->printf("ERROR: Cannot write word list %s\n", path ? path : "");
      return ACE_ERROR("writer.init(word list)", f, -1);
    }
  }
  if (copy_path && *copy_path && write_sorted(copy_path, iter, rep) < 0) return -1;
  rep->psect(95, "Entering Records");
  rep->printf("Entering records for relation table\n");
  if (enter_records(&entry, writers.data(), iter, 1, rep, threads) < 0) {
    for (FieldWriter& w : writers) w.discard();
    return -1;
  }
  rep->printf("Dumping tera files\n");
  for (int f = 1; f < n; ++f)
    if (fields_[static_cast<size_t>(f)]->dump_tera_file(&writers[static_cast<size_t>(f)]) < 0)
      return ACE_ERROR("field->dump_tera_file", f, -1);
  if (make_fields(writers.data(), &entry, rep, 1) < 0) {
    for (FieldWriter& w : writers) w.discard();
    return -1;
  }
  if (slave_ids) {
    // Each record's slave id from its relation line: the slave lines are matched to records
    // before any field of the base can be searched.
    slave_ids->assign(1, std::string());
    AceAttach arena;
    // The earlier steps have already read from the iterator. It must start from its first line
    // again, or slave_ids[r] would not belong to record r.
    if (iter->rewind() < 0) return ACE_ERROR("iter->rewind()", -1, -1);
    for (char* line; (line = iter->get_next(&arena)); arena.release()) {
      const char* begin = line;
      const char* end = line;
      column_text(line, join.slave_id_column, &begin, &end);
      slave_ids->emplace_back(begin, end);
    }
  }
  rep->printf("Collecting relation intervals\n");
  // Interval k holds the relation records of master record k.
  long long boundary = 1;
  // Lower bounds are added in record order, and one more value closes the last interval. Counts
  // {0, 2, 1} give 0, 1, 3, 4: master record 1 has relation records 1 and 2, and master record 2
  // has record 3.
  if (intervals->add(0) < 0) return ACE_ERROR("intervals->add(0)", -1, -1);
  for (size_t k = 1; k < table.counts().size(); ++k) {
    if (intervals->add(static_cast<uint32_t>(boundary), true) < 0)
      return ACE_ERROR("intervals->add", static_cast<int>(k), -1);
    boundary += table.counts()[k];
  }
  if (intervals->add(static_cast<uint32_t>(boundary), true) < 0)
    return ACE_ERROR("intervals->add(end)", -1, -1);
  return 0;
}

int DastBase::expand_intervals(DastInfoMap* map, AceReporter* rep) {
  // Offers the map to each field of the current view and notes those that return 1. If fields 0
  // and 2 do, the mask is 5 and the base keeps the map as its shared map; if none does, the former
  // shared map stays.
  rep = AceReporter::of(rep);
  rep->psect(82, "Expanding intervals");
  rep->pscale(get_num_fields(), "Expanding intervals");
  uint64_t mask = 0;
  for (int f = 0; f < get_num_fields(); ++f) {
    const int rc = fields_[static_cast<size_t>(f)]->expand_intervals(map);
    if (rc < 0) return ACE_ERROR("field->expand_intervals", f, -1);
    if (rc == 1) mask |= bit(f);
    rep->pstep(1, "Expanding intervals");
  }
  if (mask) {
    // The new map is retained before the old one is released, so this also holds when both are the
    // same object. The caller keeps its own reference and must release it.
    map->retain();
    release_shared_map();
    shared_map_ = map;
    desc_.shared_mask = mask;
  }
  return 0;
}

int DastBase::make_slave(const JoinConfig& join, const char* copy_path, const char* outfiles,
                         const char* cache_dir, RecordIterator* iter, long long records,
                         int threads, AceReporter* rep) {
  BuildScope scope("MAKE");
  rep = AceReporter::of(rep);
  const int n = get_num_fields();
  for (int f = 0; f < n; ++f) {
    DastBaseField* field = fields_[static_cast<size_t>(f)].get();
    // Slave lines arrive in relation record order, which is fixed by now, so no slave field can
    // set the order of the records.
    if (!(field->get_type() & OPTIMIZED)) continue;
    rep->ev_wprintf(
        "Slave table field '%s' is configured as OPTIMIZED. Only fields on master table may be "
        "optimized. Resetting field to CHANGING",
        field->get_name());
    reset_to_changing(field);
  }
  // Comes before the statistics object, which is given desc_.filename.
  set_filename(outfiles && *outfiles ? outfiles : join.slave_file.c_str());
  DastBaseStats stats(this, kStatsFlagsSorted, desc_.filename.c_str(), nullptr, rep);
  DastBaseEntryStats entry(n);
  rep->pscale(100, "Building DastBase");
  rep->psect(50, "Building stats");
  rep->printf("Collecting statistic on slave table\n");
  // The key column repeats the slave id that was entered with the relation table, so its bit keeps
  // the steps below from building that field a second time.
  const uint64_t ignore = bit(join.slave_key_column);
  // `iter` gives one slave line per relation record, so a slave line shared by three relation
  // records is counted three times.
  if (build_stats(iter, &stats, &entry, cache_dir, rep, records, ignore, threads) < 0)
    return ACE_ERROR("build_stats(slave)", -1, -1);
  std::vector<FieldWriter> writers(static_cast<size_t>(n));
  AceAttach names;
  for (int f = 0; f < n; ++f) {
    if (ignore & bit(f)) continue;
    const char* path = get_field_tera_name(f, &names);
    if (writers[static_cast<size_t>(f)].init(get_field_type(f), path) < 0) {
      rep->printf("ERROR: Cannot write word list %s\n", path ? path : "");
      return ACE_ERROR("writer.init(word list)", f, -1);
    }
  }
  if (copy_path && *copy_path && write_sorted(copy_path, iter, rep) < 0) return -1;
  rep->psect(95, "Entering Records");
  rep->printf("Entering records on slave table\n");
  if (enter_records(&entry, writers.data(), iter, ignore, rep, threads) < 0) {
    for (FieldWriter& w : writers) w.discard();
    return -1;
  }
  if (make_freq_alias(&entry, rep) < 0) return -1;
  rep->printf("Dumping tera files for slave table\n");
  for (int f = 0; f < n; ++f) {
    if (ignore & bit(f)) continue;
    if (fields_[static_cast<size_t>(f)]->dump_tera_file(&writers[static_cast<size_t>(f)]) < 0)
      return ACE_ERROR("field->dump_tera_file", f, -1);
  }
  if (make_fields(writers.data(), &entry, rep, ignore) < 0) {
    for (FieldWriter& w : writers) w.discard();
    return -1;
  }
  rep->pset(100, "Building DastBase");
  return 0;
}

// Checks the layout, fills the JoinConfig and runs join_tables under a guard. Neighbouring tables
// share one field: the last master field is the first relation field, and the last relation field
// is the slave id, first of the slave fields. With 3 master and 3 relation fields, the master has
// fields 0 to 2, the relation 2 to 4, and the slave starts at 4.
int DastBase::make_multi_table(const char* master_id_field, int num_master,
                               const char* relation_file, int num_relation,
                               const char* slave_id_field, const char* slave_file, int slave_offset,
                               const char* master_file, const char* sort_level,
                               const char* outfiles, const char* cache_dir, AceReporter* rep) {
  if (replace_refused("make_multi_table")) return -1;
  rep = AceReporter::of(rep);
  const int total = get_num_fields();
  JoinConfig join;
  join.num_master = num_master;
  join.relation_columns = num_relation;
  join.slave_offset = slave_offset;
  // The slave table takes part when both its file and its id field are given. One without the
  // other counts as no slave table, and the layout is then checked on those terms.
  const bool with_slave = slave_file && *slave_file && slave_id_field && *slave_id_field;
  // The sum in 64 bits: the counts come from the caller as they are.
  const int64_t layout = int64_t{num_master} + num_relation - 1;
  // A relation needs at least two columns, the master id and one more. The sum may stay below the
  // field count here, because slave fields can fill the rest.
  if (num_master < 1 || num_relation < 2 || layout > total || !master_file || !relation_file ||
      !master_id_field) {
    rep->printf("ERROR: Multi table layout does not fit the base (%d fields)\n", total);
    return ACE_REFUSE(-1,
                      "Multi table layout of %d master and %d relation fields does not fit "
                      "the base (%d fields)",
                      num_master, num_relation, total);
  }
  // Two numberings meet here: slave_id_column counts within a relation line, while master_id_field
  // and slave_id_field count within the whole base. With 3 master and 3 relation fields they are
  // 2, 2 and 4.
  join.slave_id_column = num_relation - 1;
  join.master_id_field = num_master - 1;
  join.master_id_name = master_id_field;
  if (get_field_index(master_id_field) != join.master_id_field) {
    rep->printf("ERROR: Master id field %s is not the last master field\n", master_id_field);
    return ACE_ERROR("master id field position", join.master_id_field, -1);
  }
  if (with_slave) {
    join.slave_id_name = slave_id_field;
    join.slave_id_field = num_master + num_relation - 2;
    join.slave_file = slave_file;
    // The relation view and the slave view must overlap in exactly this field, so the given
    // offset, the computed position and the named field have to agree.
    if (slave_offset != join.slave_id_field || get_field_index(slave_id_field) != slave_offset) {
      rep->printf("ERROR: Slave id field %s must be the last relation field at position %d\n",
                  slave_id_field, join.slave_id_field);
      return ACE_ERROR("slave id field position", slave_offset, -1);
    }
  } else if (layout != total) {
    // Without a slave table the master and relation fields must fill the base exactly: 3 and 3
    // need 5 fields, as the master id is counted once.
    rep->printf("ERROR: Multi table layout does not fit the base (%d fields)\n", total);
    return ACE_REFUSE(-1,
                      "Multi table layout of %d master and %d relation fields does not fit "
                      "the base (%d fields)",
                      num_master, num_relation, total);
  }
  join.relation_file = relation_file;
  join.output = outfiles && *outfiles ? outfiles : get_base_name();
  // Each table has its own switch: a set trace passes a thread count of 1, an unset one passes 0.
  join.threads_relation = single_thread_relation() ? 1 : 0;
  join.threads_slave = single_thread_slave() ? 1 : 0;
  join.debug_tables = debug_tables() != 0;
  // Created after the argument checks, so a refused layout does not drop the data the base holds;
  // from here on a failure does.
  DropGuard guard{this};
  try {
    if (join_tables(join, slave_file, master_file, sort_level, outfiles, cache_dir, rep) < 0)
      return -1;
  } catch (const AceException& e) {
    // The statistics pass throws for a short line; the view is back by now.
    AceAttach text;
    const char* what = e.what(&text);
    rep->printf("ERROR: Multi table build failed: %s\n", what ? what : "");
    return -1;
  }
  guard.done = true;
  return 0;
}

int DastBase::join_tables(const JoinConfig& join, const char* slave_file, const char* master_file,
                          const char* sort_level, const char* outfiles, const char* cache_dir,
                          AceReporter* rep) {
  // The order of the steps is fixed by what they hand on: the relation step reads the master ids
  // in record order, the slave loader needs the slave id of each relation record, and the
  // expansion needs the intervals. Each view sits in its own block so that it is undone before the
  // next one, whose numbers count from the whole base.
  const int total = get_num_fields();
  const int num_master = join.num_master;
  const int num_relation = join.relation_columns;
  const int slave_offset = join.slave_offset;
  const bool with_slave = !join.slave_file.empty();
  const char* relation_file = join.relation_file.c_str();
  rep->psect(30, "Make Master Table");
  {
    FieldView view(this, 0, num_master);
    if (make(master_file, sort_level, join.debug_tables ? kMasterDebug : nullptr, outfiles,
             cache_dir, rep) < 0) {
      rep->printf("ERROR: Cannot build master table %s\n", master_file);
      return -1;
    }
  }
  rep->psect(60, "Add relation table");
  DastInterval intervals;
  std::vector<std::string> slave_ids;
  {
    FieldView view(this, num_master - 1, num_relation);
    if (add_relation_table(join, &intervals, join.debug_tables ? kRelationDebug : nullptr,
                           cache_dir, join.threads_relation, with_slave ? &slave_ids : nullptr,
                           rep) < 0) {
      rep->printf("ERROR: Cannot add relation table %s\n", relation_file);
      return -1;
    }
  }
  // Declared at function level because its iterator feeds make_slave at the end, well after load()
  // has run.
  SlaveTableCollector slaves;
  if (with_slave) {
    rep->psect(80, "Preparing slave table");
    // The number of slave columns includes the id: with 7 fields in all and the slave starting at
    // 4, a slave line has 3.
    if (slaves.load(join, slave_ids, total - slave_offset, rep) < 0) {
      rep->printf("ERROR: Cannot prepare slave table %s\n", slave_file);
      return -1;
    }
  }
  rep->printf("Expanding relation intervals\n");
  rep->psect(81, "Creating multi table interval map");
  {
    // The map takes over the intervals, so `intervals` must not be used after this. Master fields
    // were built over master records, while the slave step below counts relation records; the
    // intervals link the two, hence the view of the master fields alone.
    DastInfoMap* map = new DastSingleInfoMap(std::move(intervals), 0, DastInfoMap::kLevelField);
    FieldView view(this, 0, num_master);
    const int rc = expand_intervals(map, rep);
    // Gives up this function's own reference on success and failure alike. If fields use the map,
    // expand_intervals has taken another one for the base.
    map->release();
    if (rc < 0) return -1;
  }
  if (with_slave) {
    rep->psect(95, "Adding slave table");
    FieldView view(this, slave_offset, total - slave_offset);
    if (make_slave(join, join.debug_tables ? kSlaveDebug : nullptr, outfiles, cache_dir,
                   slaves.iterator(), desc_.num_records, join.threads_slave, rep) < 0) {
      rep->printf("ERROR: Cannot add slave table %s\n", slave_file);
      return -1;
    }
  }
  return 0;
}

// --- lookups ----------------------------------------------------------------------------------

namespace {

// The field's records with `value`, ascending, without id 0 and ids beyond the base.
int sorted_records(const DastBase* base, int field, const char* value, std::vector<uint32_t>* out,
                   AceReporter* rep) {
  // The ids are copied out of the arena, which ends with this call. With 10 records, {7, 0, 3, 7,
  // 12} becomes {3, 7}. Callers rely on the order to intersect lists and to meet the lowest record
  // first.
  AceAttach arena;
  uint32_t* ids = nullptr;
  const int n = base->get_records_by_id(field, value, &ids, &arena, rep);
  if (n < 0) return ACE_ERROR("get_records_by_id", field, -1);
  const uint32_t limit = base->get_num_records();
  out->clear();
  for (int i = 0; i < n; ++i)
    if (ids[i] > 0 && ids[i] < limit) out->push_back(ids[i]);
  std::sort(out->begin(), out->end());
  out->erase(std::unique(out->begin(), out->end()), out->end());
  return static_cast<int>(out->size());
}

// An unknown field or a missing string gives the empty text and not null, so the result can go
// straight into strcmp.
const char* record_text(const DastBase* base, int field, uint32_t record, AceAttach* arena) {
  const DastBaseField* f = base->get_base_field(field);
  const char* s = f ? f->get_string_by_recordid(record, nullptr, nullptr, arena,
                                                static_cast<int>(AliasDisplay::ALL))
                    : nullptr;
  return s ? s : "";
}

}  // namespace

namespace {

// Excluded record ids in any order. Callers that keep them ascending (the completer passes its
// id sets so, for every lookup) are searched in place; others are sorted once per call.
class ExcludedIds {
 public:
  ExcludedIds(const uint32_t* ids, int n) {
    // A null pointer or a negative count makes an empty list, which excludes no record.
    const int count = ids ? std::max(0, n) : 0;
    begin_ = ids;
    end_ = ids + count;
    // A sorted list is searched where it lies, so the caller's array must outlive this object.
    // Otherwise the pointers go into copy_, and a copied object would still point into the storage
    // of the first.
    if (!std::is_sorted(begin_, end_)) {
      copy_.assign(begin_, end_);
      std::sort(copy_.begin(), copy_.end());
      begin_ = copy_.data();
      end_ = copy_.data() + copy_.size();
    }
  }
  bool has(uint32_t id) const { return std::binary_search(begin_, end_, id); }

 private:
  const uint32_t* begin_ = nullptr;
  const uint32_t* end_ = nullptr;
  std::vector<uint32_t> copy_;
};

}  // namespace

// `id_field` counts from group_start: with group_start 4 and id_field 1 the lookup runs on field
// 5. The result holds the group's texts from the lowest record that has `value` and is not
// excluded. Null covers both no match and an error.
const char** DastBase::get_subentry_by_id(int id_field, const char* value, int group_start,
                                          int group_size, const uint32_t* excluded,
                                          int num_excluded, AceAttach* arena,
                                          AceReporter* rep) const {
  if (!arena || group_start < 0 || group_size < 1 || group_start + group_size > get_num_fields() ||
      !valid_field(group_start + id_field))
    return ACE_ERROR("group fields", group_start, nullptr);
  std::vector<uint32_t> records;
  if (sorted_records(this, group_start + id_field, value, &records, rep) <= 0) return nullptr;
  const ExcludedIds skip(excluded, num_excluded);
  for (uint32_t r : records) {
    if (skip.has(r)) continue;
    auto** texts =
        static_cast<const char**>(arena->alloc(static_cast<int64_t>(sizeof(char*)) * group_size));
    if (!texts) return ACE_ERROR("arena->alloc(texts)", group_size, nullptr);
    for (int g = 0; g < group_size; ++g) texts[g] = record_text(this, group_start + g, r, arena);
    return texts;
  }
  return nullptr;
}

// `field` is a number in the whole base here, not an offset into the group. The outputs run in
// parallel, so (*rows)[i] has the texts of record (*ids)[i], ascending by record. They are cleared
// first and set at the very end, so after a failure or an empty result both are null.
int DastBase::get_affected_relations(int field, const char* value, int group_start, int group_size,
                                     const char**** rows, uint32_t** ids, const uint32_t* excluded,
                                     int num_excluded, AceAttach* arena, AceReporter* rep) const {
  if (rows) *rows = nullptr;
  if (ids) *ids = nullptr;
  if (!arena || !rows || !ids || !valid_field(field) || group_start < 0 || group_size < 1 ||
      group_start + group_size > get_num_fields())
    return ACE_ERROR("group fields", group_start, -1);
  std::vector<uint32_t> records;
  if (sorted_records(this, field, value, &records, rep) < 0) return -1;
  const ExcludedIds skip(excluded, num_excluded);
  // Filtering comes before the allocations, because the number of records kept fixes the size of
  // both arrays.
  std::vector<uint32_t> kept;
  for (uint32_t r : records)
    if (!skip.has(r)) kept.push_back(r);
  if (kept.empty()) return 0;
  const auto n = static_cast<int64_t>(kept.size());
  auto*** out_rows =
      static_cast<const char***>(arena->alloc(n * static_cast<int64_t>(sizeof(char**))));
  auto* out_ids = static_cast<uint32_t*>(arena->alloc(n * static_cast<int64_t>(sizeof(uint32_t))));
  if (!out_rows || !out_ids) return ACE_ERROR("arena->alloc(rows)", static_cast<int>(n), -1);
  for (int64_t i = 0; i < n; ++i) {
    auto** row =
        static_cast<const char**>(arena->alloc(static_cast<int64_t>(sizeof(char*)) * group_size));
    if (!row) return ACE_ERROR("arena->alloc(row)", group_size, -1);
    for (int g = 0; g < group_size; ++g)
      row[g] = record_text(this, group_start + g, kept[static_cast<size_t>(i)], arena);
    out_rows[i] = row;
    out_ids[i] = kept[static_cast<size_t>(i)];
  }
  *rows = out_rows;
  *ids = out_ids;
  return static_cast<int>(n);
}

// Finds the lowest record whose `n` id fields hold `values`. The first two fields are resolved by
// lookups and intersected, and the rest are compared as text on the records left. {3, 5, 8} and
// {5, 8, 9} leave {5, 8}; if record 5 differs in the third field, 8 is tried next. -1 reports an
// error.
long long DastBase::get_unrolled_record_id(int group_start, const char* const* values, int n,
                                           const int* offsets, AceReporter* rep) const {
  if (!values || !offsets || n < 1 || group_start < 0) return ACE_ERROR("id fields", n, -1);
  // `offsets` count from group_start. They are checked together up front, so that record_text does
  // not turn an unknown field into an empty text that might match.
  for (int i = 0; i < n; ++i)
    if (!valid_field(group_start + offsets[i])) return ACE_ERROR("id field", i, -1);
  std::vector<uint32_t> records;
  if (sorted_records(this, group_start + offsets[0], values[0], &records, rep) < 0) return -1;
  if (n >= 2 && !records.empty()) {
    std::vector<uint32_t> second, both;
    if (sorted_records(this, group_start + offsets[1], values[1], &second, rep) < 0) return -1;
    std::set_intersection(records.begin(), records.end(), second.begin(), second.end(),
                          std::back_inserter(both));
    records.swap(both);
  }
  AceAttach arena;
  for (uint32_t r : records) {
    bool all = true;
    // Starts at 2, as the first two fields have been applied above, and stops at the first field
    // that differs. A null value compares as empty.
    for (int i = 2; i < n && all; ++i)
      all = std::strcmp(record_text(this, group_start + offsets[i], r, &arena),
                        values[i] ? values[i] : "") == 0;
    // The texts are no longer needed once compared, so memory stays at one record's worth however
    // many candidates there are.
    arena.release();
    if (all) return r;
  }
  // 0 can stand for no match because sorted_records removes id 0 from its lists.
  return 0;
}
