/*
 * Completes a master, a relation and an optional slave table so that a relation line finds its
 * partner on both sides, and writes the results as new files. run loads the dimension tables into
 * trees, then passes relations to process_relation, which marks the records they use and makes up
 * missing ones, and at last writes the trees, where the join type decides about unused records.
 * With a main base set, missing values and partners are looked up there, and ids of superseded
 * records gather in id sets. Call delete_entries before run, because it fills trees and sets that
 * run works with, and dump_delset afterwards.
 */
#include "kernel/damo/damo_table_completer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <new>
#include <stdexcept>

#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/damo/damo_input.h"
#include "kernel/damo/damo_main_base.h"

namespace {

constexpr const char* kNoFurther = "No further warnings will be printed for this table\n";
constexpr const char* kUndef = "%%%UNDEF%%%";

bool valid_key(const char* key) {
  return key && *key && !std::strchr(key, '|');
}
// Makes a null key printable, since a null pointer must not reach a %s.
const char* shown(const char* key) {
  return key ? key : kUndef;
}
bool file_exists(const char* path) {
  struct stat st;
  return path && *path && ::stat(path, &st) == 0;
}

// An output that takes its name only when it is complete.
class CompFile {
 public:
  // The temporary name differs from the final one by a suffix, so both lie in the same directory
  // and the rename does not cross file systems.
  explicit CompFile(std::string path) : path_(std::move(path)), temp_(path_ + ".partial") {}
  // An early return therefore leaves no partial file behind; after a commit there is no open
  // stream and nothing happens.
  ~CompFile() { abandon(); }
  bool open() {
    f_ = std::fopen(temp_.c_str(), "wb");
    return f_ != nullptr;
  }
  FILE* file() { return f_; }
  // Closes and renames; false (the partial file removed) when any write failed.
  bool commit() {
    if (!f_) return false;
    // The error flag must be read before fclose, which ends the stream's life. On the next line
    // fclose stands left of the &&, so the stream is closed even after a failed flush.
    bool ok = !std::ferror(f_) && std::fflush(f_) == 0;
    ok = std::fclose(f_) == 0 && ok;
    f_ = nullptr;
    if (ok && std::rename(temp_.c_str(), path_.c_str()) == 0) return true;
    std::remove(temp_.c_str());
    return false;
  }
  // May be called at any time, also twice or after commit: without an open stream it returns at
  // once and does not touch the renamed file.
  void abandon() {
    if (!f_) return;
    std::fclose(f_);
    f_ = nullptr;
    std::remove(temp_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_, temp_;
  FILE* f_ = nullptr;
};

void write_fields(FILE* out, const char* const* values, int n) {
  for (int i = 0; i < n; ++i) {
    if (i) std::fputc('\t', out);
    if (values[i]) std::fputs(values[i], out);
  }
  std::fputc('\n', out);
}

void write_entry(FILE* out, const TableEntry* e, int n) {
  // One write per line: the stream's lock is taken once.
  thread_local std::string line;
  // Clearing keeps the string's memory, so later lines of the thread rarely allocate.
  line.clear();
  for (int i = 0; i < n; ++i) {
    if (i) line += '\t';
    // A record shorter than `n` is padded: two values with n = 4 give "a\tb\t\t". Fields past `n`
    // are dropped.
    if (i < e->count) line += e->value(i);
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), out);
}

// The lines of a deletion file, runs of line ends as one. False when the file exists but
// cannot be read whole.
bool read_lines(const char* path, std::vector<std::pair<std::string, int64_t>>* lines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  int64_t nr = 0;
  while (std::getline(in, line)) {
    // Blank lines are counted although they are not delivered, so the number kept with a line is
    // its real place in the file.
    ++nr;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    lines->emplace_back(line, nr);
  }
  // getline stops at a read error as well as at the end; the stream state tells the two apart.
  return in.eof() && !in.bad();
}

// Calls `f(key, entry)` for every record of a tree in key order.
template <class F>
void in_key_order(DamoTableCompleter::DimensionTree& tree, F&& f) {
  tree.action([&](const char* key, TableEntry** slot) {
    if (*slot) f(key, *slot);
    return 0LL;
  });
}

}  // namespace

void* DamoEntryPool::alloc(size_t size) {
  // A null from the chunks sends the request on to the allocator for large blocks.
  void* p = chunks_.get(static_cast<int64_t>(size));
  return p ? p : large_.alloc(static_cast<int64_t>(size));
}

// Orders null below any key, then by the number of values, then by the values byte by byte. The
// heads are a shortcut that must agree with the order of the values, so a change to one needs the
// same change in the other.
int RelationKey::cmp(const RelationKey* a, const RelationKey* b) {
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  if (a->count != b->count) return a->count < b->count ? -1 : 1;
  // A missing value and an empty one give the same head bytes but are different keys, so heads are
  // trusted here when neither key misses a value. Equal heads decide nothing and fall through to
  // the texts.
  if (!a->missing && !b->missing) {
    for (int i = 0; i < 2; ++i)
      if (a->head[i] != b->head[i]) return a->head[i] < b->head[i] ? -1 : 1;
  }
  for (int i = 0; i < a->count; ++i) {
    const char* x = a->values[i];
    const char* y = b->values[i];
    if (!x || !y) {
      // A missing value sorts before a present one, even before an empty text.
      if (x != y) return x ? 1 : -1;
      continue;
    }
    // Relation ids are short: a loop in place beats a library call per value.
    while (*x && *x == *y) ++x, ++y;
    if (*x != *y) return static_cast<unsigned char>(*x) < static_cast<unsigned char>(*y) ? -1 : 1;
  }
  return 0;
}

// Builds a record in one block: the entry, its value pointers, in sparse form a byte map, one
// shared empty text, then the texts. In sparse form empty fields need no pointer. For the values
// "a", "", "", "b" two are empty, so the record is sparse: three slots (empty, "a", "b") and the
// map 1, 0, 0, 2.
TableEntry* TableEntry::make_line(const char* source, int64_t line, const char* const* values,
                                  int n, DamoEntryPool* pool) {
  int empty = 0;
  size_t text = 0;
  for (int i = 0; i < n; ++i) {
    const char* v = values[i];
    if (!v || !*v)
      ++empty;
    else
      text += std::strlen(v) + 1;
  }
  // The byte map addresses slots 1..255 only.
  bool sparse = empty >= 2 && empty >= n / 8 - 1 && n - empty <= 255;
  // The extra slot of the sparse form is slot 0, the shared empty text. With 20 fields of which 5
  // are filled, 6 pointers and 20 map bytes replace 20 pointers.
  int slots = sparse ? n - empty + 1 : n;
  // The last byte is the NUL of the shared empty text; `text` already includes a NUL per filled
  // value.
  size_t bytes = sizeof(TableEntry) + sizeof(const char*) * slots + (sparse ? n : 0) + text + 1;
  char* block = static_cast<char*>(pool->alloc(bytes));
  auto* e = new (block) TableEntry;
  // The source name is not copied, so it has to outlive the entry; callers get it from intern or
  // from another entry.
  e->source = source;
  e->line = line;
  e->count = n;
  // The pointers come directly after the entry, ahead of the map and the texts, because they need
  // alignment and bytes do not.
  e->values = reinterpret_cast<const char**>(block + sizeof(TableEntry));
  char* p = reinterpret_cast<char*>(e->values + slots);
  if (sparse) {
    e->map = reinterpret_cast<uint8_t*>(p);
    p += n;
  }
  char* empty_text = p++;
  *empty_text = 0;
  int slot = sparse ? 1 : 0;
  if (sparse) e->values[0] = empty_text;
  for (int i = 0; i < n; ++i) {
    const char* v = values[i];
    bool blank = !v || !*v;
    if (sparse && blank) {
      // Zero sends the field to slot 0. Filled fields start at slot 1, so the two cannot be
      // confused.
      e->map[i] = 0;
      continue;
    }
    if (blank) {
      e->values[slot++] = empty_text;
      continue;
    }
    size_t len = std::strlen(v) + 1;
    std::memcpy(p, v, len);
    if (sparse) e->map[i] = static_cast<uint8_t>(slot);
    e->values[slot++] = p;
    p += len;
  }
  return e;
}

// Joins at most the fields the record has. The result belongs to the caller's arena and not to the
// entry.
char* TableEntry::join_entries(int n, char separator, AceAttach* arena) const {
  if (n > count) n = count;
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += separator;
    s += value(i);
  }
  return arena->attach(s.c_str(), static_cast<int64_t>(s.size()));
}

// What deletion_helper needs to treat master and slave alike. base_offset is where the table's
// fields start in a record of the main base. Neighbouring tables share a column there: with 3
// master, 4 relation and 2 slave fields, the master takes 0 to 2, the relation 2 to 5 (offset
// numMaster - 1) and the slave 5 to 6 (offset numMaster + numRelation - 2).
struct DamoTableCompleter::Side {
  int key_pos, base_offset, num_fields;
  IdSet* delset;
  DimensionTree* tree;
};

DamoTableCompleter::DamoTableCompleter(const char* master_input, const char* relation_input,
                                       const char* slave_input, int master_master_idx,
                                       int master_relation_idx, int slave_relation_idx,
                                       int slave_slave_idx, int num_master, int num_relation,
                                       int num_slave, const char* join_type,
                                       const int* relation_ids, int num_relation_ids,
                                       const char* unknown_id, int consolidate_relation)
    : masterMasterIdx(master_master_idx),
      masterRelationIdx(master_relation_idx),
      numMaster(num_master),
      numRelation(num_relation),
      numSlave(num_slave),
      consolidateRelation(consolidate_relation) {
  // Byte order as strcmp gives it; keys are short, so a loop in place beats the library call.
  for (DimensionTree* tree : {&masterTree, &slaveTree})
    tree->compare = [](const char* a, const char* b) {
      while (*a && *a == *b) ++a, ++b;
      // The casts make bytes above 127 sort after ASCII, whether or not char is signed.
      return static_cast<int>(static_cast<unsigned char>(*a)) -
             static_cast<int>(static_cast<unsigned char>(*b));
    };
  AceReporter* rep = AceReporter::use_default();
  // A missing file gives a warning and a null input, not a failure; check_run later decides
  // whether enough inputs are there.
  auto open = [&](const char* path, int n, const char* what) -> DamoInput* {
    if (!path || !*path) return nullptr;
    if (!file_exists(path)) {
      rep->ev_wprintf("%s input file '%s' does not exist\n", what, path ? path : "");
      return nullptr;
    }
    return DamoStandardInput(path, '\t', rep, n);
  };
  masterInput = open(master_input, num_master, "Master");
  relationInput = open(relation_input, num_relation, "Relation");
  if (master_input) masterComp = std::string(master_input) + ".comp";
  if (relation_input) relationComp = std::string(relation_input) + ".comp";
  if (slave_input && *slave_input) {
    slaveRelationIdx = slave_relation_idx;
    slaveSlaveIdx = slave_slave_idx;
    slaveInput = open(slave_input, num_slave, "Slave");
    slaveComp = std::string(slave_input) + ".comp";
  }
  // A missing or unknown join type falls back to 0, the inner join.
  if (!join_type || set_join_type(join_type) != 0) joinType = 0;
  if (relation_ids && num_relation_ids > 0) {
    relationIds.assign(relation_ids, relation_ids + num_relation_ids);
  } else {
    // Without explicit ids, a relation is identified by its master key and, with a slave table,
    // its slave key.
    relationIds.push_back(masterRelationIdx);
    if (slaveRelationIdx >= 0) relationIds.push_back(slaveRelationIdx);
  }
  numRelationIds = static_cast<int32_t>(relationIds.size());
  if (unknown_id && *unknown_id) unknownId = unknown_id;
}

DamoTableCompleter::~DamoTableCompleter() {
  delete masterInput;
  delete relationInput;
  delete slaveInput;
  // Gives back the reference that set_main_base took.
  if (mainBase) mainBase->release();
}

int DamoTableCompleter::set_join_type(const char* text) {
  // The position in this list is used as a bit mask: bit 1 keeps unused masters, bit 2 unused
  // slaves, so left_outer is 1, right_outer 2 and full_outer 3. Reordering the names would change
  // what write_tree writes.
  static const char* const kNames[] = {"inner", "left_outer", "right_outer", "full_outer"};
  for (int i = 0; i < 4; ++i)
    if (text && strcasecmp(text, kNames[i]) == 0) {
      joinType = i;
      return 0;
    }
  return -1;
}

void DamoTableCompleter::set_main_base(DamoMainBase* base) {
  // Retaining first matters when the same base is set again: releasing first could destroy it.
  if (base) base->retain();
  if (mainBase) mainBase->release();
  mainBase = base;
}

// Returns a copy of the name for use in entries. Entries keep the bare pointer, so `names` must
// not move its strings when it grows. Comparing with the last name is enough to avoid a copy per
// record while one source is being read.
const char* DamoTableCompleter::intern(const char* text) {
  if (!text) text = "";
  if (!names.empty() && names.back() == text) return names.back().c_str();
  names.emplace_back(text);
  return names.back().c_str();
}

void DamoTableCompleter::limit_notice(int counter, AceReporter* rep) const {
  // Counters rise by one and are tested at each step, so the equality prints the notice a single
  // time.
  if (counter == warnLimit) rep->ev_wprintf("%s", kNoFurther);
}

// Recognises the lines that write_tree makes for records without a relation, which carry the
// unknown id on one side. Readers drop them, so that such a line is made anew if the record is
// still without a relation.
bool DamoTableCompleter::is_placeholder(const char* const* values) const {
  const char* m = values[masterRelationIdx];
  if (m && unknownId == m) return true;
  if (slaveRelationIdx < 0) return false;
  const char* s = values[slaveRelationIdx];
  return s && unknownId == s;
}

// Builds the sort key of a relation in one block, its pointer array right behind it. The values
// point into the entry and are not copied, so the entry must live as long as the key.
RelationKey* DamoTableCompleter::key_of(const TableEntry* entry) {
  auto* key =
      new (entryPool.alloc(sizeof(RelationKey) + sizeof(const char*) * numRelationIds)) RelationKey;
  key->count = numRelationIds;
  key->values = reinterpret_cast<const char**>(key + 1);
  int byte = 0;
  for (int i = 0; i < numRelationIds; ++i) {
    int at = relationIds[i];
    const char* v = at < entry->count ? entry->value(at) : nullptr;
    key->values[i] = v;
    if (!v) key->missing = true;
    if (i && byte < 16) ++byte;  // the NUL between two values
    // Packs the first 16 bytes with the earliest byte highest, so that comparing two integers
    // gives byte order. The values "ab" and "c" give 0x6162006300000000; the zero byte between
    // them makes "ab" sort before "abc".
    for (; v && *v && byte < 16; ++v, ++byte)
      key->head[byte / 8] |= uint64_t{static_cast<unsigned char>(*v)} << (56 - 8 * (byte % 8));
  }
  return key;
}

// Puts the relation on a waiting list; it is in relationTree after the next flush_relations and
// not before.
void DamoTableCompleter::enter_relation(TableEntry* entry) {
  RelationKey* key = key_of(entry);
  // The sort reads the head in place: only keys of equal heads reach their texts.
  pendingRelations.push_back({{key->head[0], key->head[1]}, key, entry});
  pendingMissing |= key->missing;
}

void DamoTableCompleter::flush_relations() {
  // A key with a missing value orders by its values alone, so then every pair is compared so.
  const bool heads = !pendingMissing;
  // The sort must be stable: among relations with the same key the one entered last is inserted
  // last, and its entry replaces the earlier one in the slot.
  std::stable_sort(pendingRelations.begin(), pendingRelations.end(),
                   [heads](const PendingRelation& a, const PendingRelation& b) {
                     if (heads && a.head[0] != b.head[0]) return a.head[0] < b.head[0];
                     if (heads && a.head[1] != b.head[1]) return a.head[1] < b.head[1];
                     return RelationKey::cmp(a.key, b.key) < 0;
                   });
  for (const PendingRelation& p : pendingRelations) {
    TableEntry** slot = relationTree.insert(p.key);
    // An empty slot means a new key, so the number of entries counts distinct keys and not lines.
    if (!*slot) ++numRelationEntries;
    *slot = p.entry;
  }
  pendingRelations = {};
  pendingMissing = false;
}

// Puts a record under its key and replaces an earlier one. The counters, which scale the progress
// of the traversals, rise for new keys only.
void DamoTableCompleter::store_entry(DimensionTree* tree, const char* key, TableEntry* entry) {
  TableEntry** slot = tree->insert(key);
  if (!*slot) ++(tree == &masterTree ? numMasters : numSlaves);
  *slot = entry;
}

int DamoTableCompleter::check_relation_keys(const char* const* values, AceReporter* rep,
                                            bool warn) {
  rep = AceReporter::of(rep);
  int ok = 1;
  // Both keys are tested before returning, so a line with two bad keys is reported for both.
  // `warn` silences the messages but does not change the result.
  const char* m = values[masterRelationIdx];
  if (!valid_key(m)) {
    if (warn) rep->ev_wprintf("Master key '%s' is not valid\n", shown(m));
    ok = 0;
  }
  if (slaveRelationIdx >= 0) {
    const char* s = values[slaveRelationIdx];
    if (!valid_key(s)) {
      if (warn) rep->ev_wprintf("Slave key '%s' is not valid\n", shown(s));
      ok = 0;
    }
  }
  return ok;
}

// Merges a table's lines into its tree. A field that is null or holds kUnknownValue takes its
// value from a reference record with the same key, and a line that then equals the reference is
// not stored. If "7, red, big" is stored, the line "7, unknown, small" becomes "7, red, small",
// while "7, unknown, big" changes nothing.
int32_t DamoTableCompleter::read_dimension_table(DimensionTree* tree, IdSet* delset,
                                                 DamoInput* input, int key_pos, int base_offset,
                                                 AceReporter* rep, int num_fields) {
  rep = AceReporter::of(rep);
  ACE_TRACE(force_unknown, "TC_FORCE_UNKNOWN_REPLACEMENT");
  std::vector<std::string> empty(num_fields);
  const char* source = intern(input->get_source_name());
  std::vector<std::string> base_record;
  std::vector<const char*> work(num_fields);
  int skipped = 0;
  int32_t count = 0;
  rep->pscale(input->get_size(), "");
  for (;;) {
    long long nr = 0;
    long long rc = input->read_line(&nr, 0);
    // The reader's results: -1 ends the input, -2 is a line with the wrong number of fields, and 0
    // is passed over without a warning.
    if (rc == -1) break;
    if (rc == -2) {
      if (limited(skipped))
        rep->ev_wprintf("Skipping line %lld. Found %d fields but expected %d\n",
                        input->get_record_nr(), input->get_error_num_fields(), num_fields);
      limit_notice(skipped, rep);
      ++skipped;
      continue;
    }
    if (rc == 0) continue;
    char* const* values = input->fields_of_record();
    const char* key = values[key_pos];
    if (!valid_key(key)) {
      if (limited(skipped))
        rep->ev_wprintf("Skipping line %lld. Key string '%s' is not valid\n", nr, shown(key));
      limit_notice(skipped, rep);
      ++skipped;
      continue;
    }
    // The reference: the stored record, else the base's, else the forced empty record.
    const TableEntry* stored = nullptr;
    bool from_base = false, forced = false;
    // The tree comes first because an earlier line of this run is newer than the main base.
    if (TableEntry** slot = tree->search(key); slot && *slot) {
      stored = *slot;
    } else if (mainBase && mainBase->subentry_by_id(key_pos, key, base_offset, num_fields,
                                                    sorted_ids(*delset), &base_record, rep)) {
      from_base = true;
    } else if (force_unknown) {
      forced = true;
    }
    // Counts accepted lines, including those that turn out to change nothing, so the result can
    // exceed the number of records in the tree.
    ++count;
    bool store = true;
    // `work` borrows pointers from the input's record and from the reference; make_line copies the
    // texts before the next line is read.
    for (int i = 0; i < num_fields; ++i) work[i] = values[i];
    if (stored || from_base || forced) {
      bool differs = false;
      for (int i = 0; i < num_fields; ++i) {
        const char* ref = stored      ? (i < stored->count ? stored->value(i) : "")
                          : from_base ? base_record[i].c_str()
                                      : empty[i].c_str();
        const char* v = values[i];
        if (!v || std::strcmp(v, kUnknownValue) == 0)
          work[i] = ref;
        else if (!differs && std::strcmp(v, ref) != 0)
          differs = true;
      }
      // A record equal to its reference needs no new entry, and its relations need not be entered
      // again.
      store = differs;
    }
    if (!store) continue;
    store_entry(tree, key, TableEntry::make_line(source, nr, work.data(), num_fields, &entryPool));
    // A changed record also changes the joined records it is part of, so the base's relations to
    // this key are entered again.
    if (mainBase) add_affected_relations(source, nr, key_pos, base_offset, key, rep);
    rep->ppset(count, "");
  }
  if (skipped)
    rep->ev_wprintf("A total of %i line%s have been skipped for this table\n", skipped,
                    skipped == 1 ? "" : "s");
  return count;
}

int32_t DamoTableCompleter::read_relation_table(AceReporter* rep) {
  rep = AceReporter::of(rep);
  const char* source = intern(relationInput->get_source_name());
  int skipped = 0;
  int32_t made = 0;
  rep->pscale(relationInput->get_size(), "");
  std::vector<const char*> ids(numRelationIds);
  for (;;) {
    long long nr = 0;
    long long rc = relationInput->read_line(&nr, 0);
    if (rc == -1) break;
    if (rc == -2) {
      if (limited(skipped))
        rep->ev_wprintf("Skipping relation line %lld. Found %d fields but expected %d\n",
                        relationInput->get_record_nr(), relationInput->get_error_num_fields(),
                        numRelation);
      limit_notice(skipped, rep);
      ++skipped;
      continue;
    }
    if (rc == 0) continue;
    char* const* values = relationInput->fields_of_record();
    // Tested before the keys, so placeholder lines are dropped without a warning and do not use up
    // the warning limit.
    if (is_placeholder(values)) continue;
    if (!check_relation_keys(values, rep, limited(skipped))) {
      if (limited(skipped)) rep->ev_wprintf("Skipping relation line %lld: invalid key\n", nr);
      limit_notice(skipped, rep);
      ++skipped;
      continue;
    }
    enter_relation(TableEntry::make_line(source, nr, values, numRelation, &entryPool));
    ++made;
    if (mainBase) {
      // The new line supersedes a base record with the same ids, so that record's id is noted for
      // dump_delset. Ids that are not positive, and 0xFFFFFFFF, are not taken.
      for (int i = 0; i < numRelationIds; ++i) ids[i] = values[relationIds[i]];
      long long id = mainBase->unrolled_record_id(numMaster - 1, ids.data(), numRelationIds,
                                                  relationIds.data(), rep);
      if (id > 0 && id != 0xFFFFFFFFLL) affectedSet.insert(id);
    }
    rep->ppset(made, "");
  }
  if (skipped)
    rep->ev_wprintf("A total of %i line%s have been skipped for this table\n", skipped,
                    skipped == 1 ? "" : "s");
  // Accepted lines, repeats included; flush_relations reduces them to one entry per key.
  return made;
}

// Looks in the tree first and then in the main base. A record found in the base is stored in the
// tree, so the next relation finds it there and it is written with the others. Null tells
// process_relation to make one up.
TableEntry* DamoTableCompleter::find_partner(DimensionTree* tree, IdSet* delset, const char* key,
                                             int key_pos, int base_offset, int num_fields,
                                             TableEntry* relation) {
  if (TableEntry** slot = tree->search(key); slot && *slot) return *slot;
  std::vector<std::string> base_record;
  if (mainBase && mainBase->subentry_by_id(key_pos, key, base_offset, num_fields,
                                           sorted_ids(*delset), &base_record, nullptr)) {
    std::vector<const char*> values;
    for (const auto& v : base_record) values.push_back(v.c_str());
    // The record has no input line of its own here, so it carries the origin of the relation that
    // asked for it.
    TableEntry* e = TableEntry::make_line(relation->source, relation->line, values.data(),
                                          num_fields, &entryPool);
    store_entry(tree, key, e);
    return e;
  }
  return nullptr;
}

// Makes sure that the partners of one relation exist, marks them used and writes the relation
// unchanged. The marks must be complete before the trees are written, since write_tree tells
// joined from unused records by them.
int DamoTableCompleter::process_relation(TableEntry* entry, const char* master_key,
                                         const char* slave_key, FILE* relation_out,
                                         int* warn_counter, AceReporter* rep) {
  rep = AceReporter::of(rep);
  // A made-up record is empty except for its key. It goes into the tree, so further relations to
  // the same key find it and give no second warning.
  auto artificial = [&](DimensionTree* tree, const char* key, int key_pos, int n) {
    std::vector<const char*> values(n, "");
    values[key_pos] = key;
    TableEntry* e = TableEntry::make_line(entry->source, entry->line, values.data(), n, &entryPool);
    store_entry(tree, key, e);
    return e;
  };
  TableEntry* master =
      find_partner(&masterTree, &masterDelSet, master_key, masterMasterIdx, 0, numMaster, entry);
  if (!master) {
    master = artificial(&masterTree, master_key, masterMasterIdx, numMaster);
    ++*warn_counter;
    if (limited(*warn_counter))
      rep->ev_wprintf(
          "Potential problem in file '%s' line %lld: master key '%s' does not exist. "
          "Generating artificial join partner\n",
          entry->source, static_cast<long long>(entry->line), master_key);
    limit_notice(*warn_counter, rep);
  }
  if (slaveRelationIdx >= 0) {
    int offset = numMaster + numRelation - 2;
    TableEntry* slave =
        find_partner(&slaveTree, &slaveDelSet, slave_key, slaveSlaveIdx, offset, numSlave, entry);
    if (!slave) {
      slave = artificial(&slaveTree, slave_key, slaveSlaveIdx, numSlave);
      ++*warn_counter;
      if (limited(*warn_counter))
        rep->ev_wprintf(
            "Potential problem in file '%s' line %lld: slave key '%s' does not exist\n"
            "Generating artificial join partner\n",
            entry->source, static_cast<long long>(entry->line), slave_key);
      limit_notice(*warn_counter, rep);
    }
    slave->used = true;
  }
  master->used = true;
  write_entry(relation_out, entry, numRelation);
  return 1;
}

// Gives the ids of a set as a list and rebuilds it when the set's size has changed. This relies on
// the sets only growing: an exchange of one id for another would leave the size, and so the list,
// as it was. Thanks to the cache, calling it for each input line is cheap.
const std::vector<uint32_t>& DamoTableCompleter::sorted_ids(IdSet& set) {
  std::vector<uint32_t>& ids = sortedIdCache[&set];
  if (ids.size() != static_cast<size_t>(set.count)) {
    ids.resize(static_cast<size_t>(set.count));
    ids.resize(static_cast<size_t>(set.fill(ids.data(), IdSet::kKeep)));
  }
  return ids;
}

// Enters the main base's relations to `key` again and notes the ids of their old records.
// relationDelSet goes along with the query, so deletions have to be collected before this is
// called.
void DamoTableCompleter::add_affected_relations(const char* source, int64_t line, int key_pos,
                                                int base_offset, const char* key,
                                                AceReporter* rep) {
  if (!mainBase) return;
  std::vector<std::vector<std::string>> rows;
  std::vector<uint32_t> ids;
  int n = mainBase->affected_relations(base_offset + key_pos, key, numMaster - 1, numRelation,
                                       sorted_ids(relationDelSet), &rows, &ids, rep);
  std::vector<const char*> values(numRelation);
  for (int i = 0; i < n; ++i) {
    // Noted before the placeholder test: the old record of a placeholder relation is superseded
    // too, although the relation itself is not entered again.
    affectedSet.insert(ids[i]);
    for (int f = 0; f < numRelation; ++f) values[f] = rows[i][f].c_str();
    if (is_placeholder(values.data())) continue;
    enter_relation(
        TableEntry::make_line(intern(source), line, values.data(), numRelation, &entryPool));
  }
}

// Key positions come from the caller: one outside its table's fields would read past a
// record's values.
int DamoTableCompleter::check_run(AceReporter* rep) {
  // One table is enough to run. The read flags stand in for inputs that finish_input has closed,
  // whose records are still in the trees.
  if (!masterInput && !relationInput && !slaveInput && !masterRead && !relationRead && !slaveRead) {
    rep->ev_wprintf("Cannot execute table completer run: One or more input files are missing.\n");
    return -1;
  }
  const bool have_master = masterInput || masterRead;
  const bool have_relation = relationInput || relationRead;
  const bool have_slave = slaveInput || slaveRead;
  struct Position {
    bool used;
    int32_t pos, width;
    const char* what;
  };
  // Positions of absent tables are not tested, as they may be unset; without a slave table
  // slaveRelationIdx is negative.
  std::vector<Position> positions = {
      {have_master, masterMasterIdx, numMaster, "master key"},
      {have_relation, masterRelationIdx, numRelation, "relation's master key"},
      {have_relation && have_slave, slaveRelationIdx, numRelation, "relation's slave key"},
      {have_slave, slaveSlaveIdx, numSlave, "slave key"}};
  for (int32_t id : relationIds)
    positions.push_back({have_relation, id, numRelation, "relation id"});
  for (const Position& p : positions)
    if (p.used && (p.pos < 0 || p.pos >= p.width)) {
      rep->ev_wprintf(
          "Cannot execute table completer run: The %s position %i is outside the %i "
          "fields of its table.\n",
          p.what, p.pos, p.width);
      return -1;
    }
  ACE_TRACE(warn_limit, "TABLE_COMPLETER_WARN_LIMIT");
  // A setting below 1 leaves the present limit in place.
  if (warn_limit >= 1) warnLimit = warn_limit;
  rep->printf("Warning limit for table completer is %i warnings per error\n", warnLimit);
  return 0;
}

namespace {

// An input read to its end is closed: its read buffer is not held while the records read
// are processed.
void finish_input(DamoInput** input, bool* read) {
  // Deleting a null input is harmless, so this also serves tables that an earlier run has read.
  // The flag keeps them from being taken for tables that were never given.
  delete *input;
  *input = nullptr;
  *read = true;
}

}  // namespace

// The master and the slave table into their trees.
void DamoTableCompleter::read_dimension_tables(AceReporter* rep) {
  rep->psect(30, "Reading master table");
  if (masterInput || masterRead) {
    int32_t n = masterInput ? read_dimension_table(&masterTree, &masterDelSet, masterInput,
                                                   masterMasterIdx, 0, rep, numMaster)
                            : 0;
    finish_input(&masterInput, &masterRead);
    rep->printf("Processed %i entries from master table file\n", n);
  } else {
    rep->printf("Skipping master (no file given)\n");
  }
  rep->pstop("Reading master table");

  rep->psect(50, "Reading slave table");
  if (slaveInput || slaveRead) {
    int32_t n = slaveInput
                    ? read_dimension_table(&slaveTree, &slaveDelSet, slaveInput, slaveSlaveIdx,
                                           numMaster + numRelation - 2, rep, numSlave)
                    : 0;
    finish_input(&slaveInput, &slaveRead);
    rep->printf("Processed %i entries from slave table file\n", n);
  } else {
    rep->printf("Skipping slave (no slave file given)\n");
  }
  rep->pstop("Reading slave table");
}

// The relations read into the tree (with those of the sub tables' updates), then processed in
// key order.
void DamoTableCompleter::process_relations_by_tree(FILE* rel, int* counter, AceReporter* rep) {
  rep->printf("Starting to process relation file using tree\n");
  // The relations from table updates go into the tree before the file is read. A line of the
  // relation file with the same key is flushed later and so wins over them.
  flush_relations();
  int earlier = static_cast<int>(numRelationEntries);
  if (relationInput || relationRead) {
    rep->psect(60, "Read relation table");
    int read = relationInput ? read_relation_table(rep) : 0;
    // Held in the tree now: the input's read buffer goes before the tree is filled.
    finish_input(&relationInput, &relationRead);
    rep->pstop("Read relation table");
    rep->printf(
        "Starting to process a total of %i relation entries (%i from relation file, %i from "
        "incremental updates on sub tables)\n",
        read + earlier, read, earlier);
  } else {
    rep->printf("Starting to process %i relation entries from incremental updates on sub tables)\n",
                earlier);
  }
  flush_relations();
  // The number of distinct keys, which can be lower than the total printed above when lines repeat
  // a key.
  rep->pscale(static_cast<long long>(numRelationEntries), "");
  long long done = 0;
  relationTree.root->action([&](RelationKey*, TableEntry** slot) {
    TableEntry* entry = *slot;
    if (!entry) return 0LL;  // the tree's null first key
    const char* m = entry->value(masterRelationIdx);
    const char* s = slaveRelationIdx >= 0 ? entry->value(slaveRelationIdx) : nullptr;
    process_relation(entry, m, s, rel, counter, rep);
    rep->ppset(++done, "");
    return 0LL;
  });
}

// A full build: each relation line processed as it is read.
void DamoTableCompleter::process_relations_on_the_fly(FILE* rel, int* counter, AceReporter* rep) {
  // Keeps no relations in memory: lines are written in input order, and a repeated relation is
  // written again, unlike in the tree variant.
  rep->printf("Starting to process relation file in full build mode (on the fly)\n");
  if (!relationInput && !relationRead) {
    rep->ev_wprintf("No relation file given or does not exist\n");
    return;
  }
  const char* source = relationInput ? intern(relationInput->get_source_name()) : "";
  if (relationInput) rep->pscale(relationInput->get_size(), "");
  int passed = 0;
  for (; relationInput;) {
    long long nr = 0;
    long long rc = relationInput->read_line(&nr, 0);
    if (rc == -1) break;
    if (rc == -2) {
      // The counter is shared with process_relation, so bad lines and missing partners together
      // use up one warning limit.
      ++*counter;
      if (limited(*counter))
        rep->ev_wprintf("Skipping relation line %lld. Found %d fields but expected %d\n",
                        relationInput->get_record_nr(), relationInput->get_error_num_fields(),
                        numRelation);
      limit_notice(*counter, rep);
      continue;
    }
    if (rc == 0) continue;
    char* const* values = relationInput->fields_of_record();
    if (is_placeholder(values)) continue;
    if (!check_relation_keys(values, rep, limited(*counter))) {
      ++*counter;
      if (limited(*counter)) rep->ev_wprintf("Skipping relation line %lld: invalid key\n", nr);
      limit_notice(*counter, rep);
      continue;
    }
    // A view on the input's own fields, valid for this pass of the loop. That suffices because
    // process_relation writes the entry at once and keeps just its source pointer and line number.
    TableEntry temp;
    temp.source = source;
    temp.line = nr;
    temp.values = const_cast<const char**>(values);
    temp.count = numRelation;
    process_relation(&temp, values[masterRelationIdx],
                     slaveRelationIdx >= 0 ? values[slaveRelationIdx] : nullptr, rel, counter, rep);
    rep->ppset(++passed, "");
  }
  rep->printf("Processed %i entries from relation file\n", passed);
}

// The records of `tree` to `out`: those joined and, with `join_bit` of the join type, those
// without a relation, each of which gets the relation line `templ` with its own key at
// `key_pos`. Whether there was such a lonely record.
bool DamoTableCompleter::write_tree(DimensionTree& tree, FILE* rel, FILE* out, int num_fields,
                                    int join_bit, std::vector<const char*>* templ, int key_pos,
                                    AceReporter* rep) {
  bool lonely = false;
  long long done = 0;
  in_key_order(tree, [&](const char* key, TableEntry* entry) {
    // A used record is written whatever the join type; an unused one needs its bit. With
    // left_outer (1) a lonely master passes bit 1, while a lonely slave fails bit 2 and is left
    // out.
    if (entry->used) {
      write_entry(out, entry, num_fields);
    } else if (joinType & join_bit) {
      (*templ)[key_pos] = key;
      write_fields(rel, templ->data(), numRelation);
      write_entry(out, entry, num_fields);
      lonely = true;
    }
    rep->ppset(++done, "");
  });
  return lonely;
}

// The masters joined, and with a left outer join those without a relation, each given one
// to the unknown slave. Whether there was one.
bool DamoTableCompleter::traverse_master(FILE* rel, FILE* master_out, AceReporter* rep) {
  // The template's other fields stay empty; write_tree fills in the master key for one lonely
  // record after the other.
  std::vector<const char*> templ(numRelation, "");
  if (slaveRelationIdx >= 0) templ[slaveRelationIdx] = unknownId.c_str();
  rep->psect(90, "Traversing master tree");
  rep->pscale(static_cast<long long>(numMasters), "");
  const bool lonely_master =
      write_tree(masterTree, rel, master_out, numMaster, 1, &templ, masterRelationIdx, rep);
  std::fflush(rel);
  std::fflush(master_out);
  rep->pstop("Traversing master tree");
  return lonely_master;
}

// The slaves likewise; the unknown master and slave records the lonely ones point to.
void DamoTableCompleter::traverse_slave(FILE* rel, FILE* master_out, FILE* slave_out,
                                        bool lonely_master, AceReporter* rep) {
  std::vector<const char*> templ(numRelation, "");
  templ[masterRelationIdx] = unknownId.c_str();
  const bool lonely_slave =
      write_tree(slaveTree, rel, slave_out, numSlave, 2, &templ, slaveRelationIdx, rep);
  // Lonely masters were given relations to the unknown id, so a slave record with that id must
  // exist. It is written once, however many masters point to it.
  if (lonely_master) {
    std::vector<const char*> placeholder(numSlave, "");
    placeholder[slaveSlaveIdx] = unknownId.c_str();
    write_fields(slave_out, placeholder.data(), numSlave);
  }
  std::fflush(rel);
  rep->pstop("Traversing slave tree");
  // Whether a master placeholder is needed is known after the slaves are written, so the master
  // output has to stay open until here.
  if (lonely_slave) {
    std::vector<const char*> placeholder(numMaster, "");
    placeholder[masterMasterIdx] = unknownId.c_str();
    write_fields(master_out, placeholder.data(), numMaster);
  }
}

namespace {

// All or nothing: an output renamed before a later one fails would pass for whole. False,
// every output abandoned, when one cannot be written whole.
bool commit_outputs(CompFile* relation_out, CompFile* master_out, CompFile* slave_out) {
  bool ok = true;
  for (CompFile* f : {relation_out, master_out, slave_out}) {
    // This first pass flushes all outputs before one is renamed, so a full disk shows up while the
    // old files are still in place.
    if (!f || !ok) continue;
    if (std::ferror(f->file()) || std::fflush(f->file()) != 0) ok = false;
  }
  if (ok)
    ok = relation_out->commit() && master_out->commit() && (!slave_out || slave_out->commit());
  if (!ok) {
    // Closes and removes what is still open; an output already renamed is not affected.
    relation_out->abandon();
    master_out->abandon();
    if (slave_out) slave_out->abandon();
  }
  return ok;
}

}  // namespace

int DamoTableCompleter::run(AceReporter* rep) {
  rep = AceReporter::of(rep);
  if (check_run(rep) < 0) return -1;
  // Must come before the relations: their partners are searched in these trees, and reading the
  // tables can enter further relations.
  read_dimension_tables(rep);

  rep->psect(80, "Processing relation table");
  // Without a relation path the relations made for kept records go beside another table.
  std::string relation_path = relationComp;
  if (relation_path.empty())
    relation_path = (masterComp.empty() ? slaveComp : masterComp) + ".relation";
  CompFile relation_out(relation_path);
  if (!relation_out.open()) {
    rep->ev_wprintf("Cannot create file '%s': %s\n", relation_path.c_str(), std::strerror(errno));
    return -1;
  }
  FILE* rel = relation_out.file();
  int counter = 0;
  // Relations from the main base have to be merged with those of the file by key, which needs the
  // tree; consolidation asks for the same to remove repeats.
  if (consolidateRelation || mainBase)
    process_relations_by_tree(rel, &counter, rep);
  else
    process_relations_on_the_fly(rel, &counter, rep);
  std::fflush(rel);
  rep->pstop("Processing relation table");

  CompFile master_out(masterComp.empty() ? relation_path + ".master" : masterComp);
  if (!master_out.open()) {
    rep->ev_wprintf("Cannot create file '%s': %s\n", master_out.path().c_str(),
                    std::strerror(errno));
    return -1;
  }
  const bool lonely_master = traverse_master(rel, master_out.file(), rep);
  std::unique_ptr<CompFile> slave_out;
  if (slaveRelationIdx >= 0) {
    rep->psect(99, "Traversing slave tree");
    rep->pscale(static_cast<long long>(numSlaves), "");
    slave_out = std::make_unique<CompFile>(slaveComp);
    if (!slave_out->open()) {
      rep->ev_wprintf("Cannot create file '%s': %s\n", slaveComp.c_str(), std::strerror(errno));
      return -1;
    }
    traverse_slave(rel, master_out.file(), slave_out->file(), lonely_master, rep);
  }
  if (!commit_outputs(&relation_out, &master_out, slave_out.get())) {
    // A rename that succeeded before a later one failed cannot be abandoned, so the outputs are
    // removed under their final names.
    for (const std::string* p : {&relationComp, &masterComp, &slaveComp})
      if (!p->empty()) std::remove(p->c_str());
    rep->ev_wprintf("Cannot write the completed tables: %s\n", std::strerror(errno));
    return -1;
  }
  return 0;
}

// Collects the base records that have one of the listed keys. A file that does not exist counts as
// nothing to delete and gives 0, while one that cannot be read gives -1. The keys are handed back
// too, whether or not the base knows them, with the last line number for a repeated key.
int DamoTableCompleter::delete_from_dimension_table(std::map<std::string, int64_t>* keys,
                                                    IdSet* delset, int key_pos, int base_offset,
                                                    const char* path, AceReporter* rep) {
  if (!file_exists(path)) return 0;
  std::vector<std::pair<std::string, int64_t>> lines;
  if (!read_lines(path, &lines)) {
    rep->ev_wprintf("Cannot read deletion file '%s'\n", path);
    return -1;
  }
  const int before = delset->count;
  std::vector<uint32_t> ids;
  for (const auto& [key, nr] : lines) {
    if (mainBase && mainBase->records_by_id(base_offset + key_pos, key.c_str(), &ids, rep) > 0)
      for (uint32_t id : ids) delset->insert(id);
    (*keys)[key] = nr;
  }
  // The growth of the set, so a record that was already marked is not counted again.
  int added = delset->count - before;
  rep->printf("Processed %i lines in deletion file '%s' which affected %i records\n",
              static_cast<int>(lines.size()), path, added);
  return added;
}

// Brings the master or slave record of a deleted relation from the main base into its tree, along
// with the relations that still use it. If none is left, the record stays unused and the join type
// decides whether it is written.
void DamoTableCompleter::deletion_helper(const Side& side, const char* path, const std::string& key,
                                         int64_t line, AceReporter* rep) {
  std::vector<std::string> record;
  if (!mainBase ||
      !mainBase->subentry_by_id(side.key_pos, key.c_str(), side.base_offset, side.num_fields,
                                sorted_ids(*side.delset), &record, rep))
    return;
  std::vector<const char*> values;
  for (const auto& v : record) values.push_back(v.c_str());
  store_entry(
      side.tree, key.c_str(),
      TableEntry::make_line(intern(path), line, values.data(), side.num_fields, &entryPool));
  add_affected_relations(path, line, side.key_pos, side.base_offset, key.c_str(), rep);
}

int DamoTableCompleter::delete_from_relation_table(const char* path, AceReporter* rep) {
  if (!file_exists(path)) return 0;
  std::vector<std::pair<std::string, int64_t>> lines;
  if (!read_lines(path, &lines)) {
    rep->ev_wprintf("Cannot read deletion file '%s'\n", path);
    return -1;
  }
  const int before = relationDelSet.count;
  std::map<std::string, int64_t> masters, slaves;
  int good = 0;
  for (auto& [text, nr] : lines) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
      size_t tab = text.find('\t', start);
      parts.push_back(text.substr(start, tab == std::string::npos ? tab : tab - start));
      // Stops at the first surplus field: with two ids expected, "a\tb\tc\td" is cut into three
      // parts, enough to see that the line is wrong.
      if (tab == std::string::npos || static_cast<int>(parts.size()) > numRelationIds) break;
      start = tab + 1;
    }
    if (static_cast<int>(parts.size()) != numRelationIds) {
      rep->ev_wprintf(
          "Error in line %lld of deletion file '%s'. Expected %d fields but line contains %d. "
          "Skipping line.\n",
          static_cast<long long>(nr), path, numRelationIds, static_cast<int>(parts.size()));
      continue;
    }
    ++good;
    // Lays the ids out by relation field, so the master and slave key can be picked by their
    // positions below.
    std::vector<std::string> record(numRelation);
    std::vector<const char*> ids(numRelationIds);
    for (int i = 0; i < numRelationIds; ++i) {
      record[relationIds[i]] = parts[i];
      ids[i] = parts[i].c_str();
    }
    long long id = mainBase ? mainBase->unrolled_record_id(numMaster - 1, ids.data(),
                                                           numRelationIds, relationIds.data(), rep)
                            : 0;
    // A relation the base does not have deletes nothing, so its master and slave are left alone.
    if (id <= 0 || id == 0xFFFFFFFFLL) continue;
    relationDelSet.insert(id);
    // The map keeps each key once, so a master with many deleted relations is handled a single
    // time.
    masters[record[masterRelationIdx]] = nr;
    if (slaveRelationIdx >= 0) slaves[record[slaveRelationIdx]] = nr;
  }
  int added = relationDelSet.count - before;
  Side master{masterMasterIdx, 0, numMaster, &masterDelSet, &masterTree};
  // Done after the loop, when relationDelSet is complete; otherwise relations deleted further down
  // the file could be entered again.
  for (const auto& [key, nr] : masters) deletion_helper(master, path, key, nr, rep);
  if (slaveRelationIdx >= 0) {
    Side slave{slaveSlaveIdx, numMaster + numRelation - 2, numSlave, &slaveDelSet, &slaveTree};
    for (const auto& [key, nr] : slaves) deletion_helper(slave, path, key, nr, rep);
  }
  rep->printf("Processed %i lines in deletion file '%s' which affected %i records\n", good, path,
              added);
  return added;
}

int DamoTableCompleter::delete_entries(const char* master_del_file, const char* relation_del_file,
                                       const char* slave_del_file, AceReporter* rep) {
  rep = AceReporter::of(rep);
  std::map<std::string, int64_t> masters, slaves;
  // A file that fails sets the result to -1 but does not stop the others from being processed.
  int rc = 0;
  if (master_del_file && delete_from_dimension_table(&masters, &masterDelSet, masterMasterIdx, 0,
                                                     master_del_file, rep) < 0)
    rc = -1;
  if (slave_del_file && slaveRelationIdx >= 0 &&
      delete_from_dimension_table(&slaves, &slaveDelSet, slaveSlaveIdx, numMaster + numRelation - 2,
                                  slave_del_file, rep) < 0)
    rc = -1;
  if (relation_del_file && delete_from_relation_table(relation_del_file, rep) < 0) rc = -1;
  // Waits until the relation deletions are known, since add_affected_relations passes that set to
  // the main base.
  for (const auto& [key, nr] : masters)
    add_affected_relations(master_del_file, nr, masterMasterIdx, 0, key.c_str(), rep);
  for (const auto& [key, nr] : slaves)
    add_affected_relations(slave_del_file, nr, slaveSlaveIdx, numMaster + numRelation - 2,
                           key.c_str(), rep);
  return rc;
}

int DamoTableCompleter::dump_delset(const char* filename, AceReporter* rep) {
  rep = AceReporter::of(rep);
  if (!mainBase) {
    rep->ev_wprintf("Cannot dump deletion set: No main base specified\n");
    return -1;
  }
  IdSet all;
  // The sets may overlap; the merge leaves each id once, so the count is of distinct records.
  for (const IdSet* set : {&masterDelSet, &slaveDelSet, &relationDelSet, &affectedSet})
    all.merge_with(*set);
  int count = all.count;
  std::vector<uint32_t> ids(static_cast<size_t>(count));
  all.fill(ids.data(), IdSet::kEmpty);
  rep->printf("Dumping a deletion set with %i records\n", count);
  CompFile out(filename ? filename : "");
  if (!filename || !out.open()) {
    rep->ev_wprintf("Cannot create file '%s': %s\n", filename ? filename : "",
                    std::strerror(errno));
    return -1;
  }
  auto put32 = [&](uint32_t v) {
    // Writes the lowest byte first on any machine: 3 becomes 03 00 00 00.
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    std::fwrite(b, 1, 4, out.file());
  };
  put32(static_cast<uint32_t>(count));
  // A zero word stands between the count and the ids, and an empty set has neither: 3 ids make 20
  // bytes, none make 4.
  if (count > 0) {
    put32(0);
    for (uint32_t id : ids) put32(id);
  }
  if (!out.commit()) {
    rep->ev_wprintf("Cannot write deletion set '%s': %s\n", filename, std::strerror(errno));
    return -1;
  }
  return count;
}
