// The build steps of a base field and the per-field build state of the base build.
#include "kernel/dast/field/dast_field_build.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/ace/ace_bits.h"
#include "kernel/ace/ace_bset.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_strbuild.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/alias/dast_alias_gen.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_string_storage.h"
#include "kernel/dast/records/dast_info_map.h"
#include "kernel/dast/records/dast_interval.h"
#include "kernel/tera/store/tera_index.h"
#include "kernel/tera/store/tera_reader.h"

namespace {

// 0xA00000 is 10 * 1024 * 1024. It is handed to the bounded set that holds the partials of one
// field, so every field that has partials gets its own bound of this size.
constexpr long long kPartialsMemory = 0xA00000;
// Chunk size of the list pool. Each Field owns one pool, and its entry, base and alias lists all
// come from there.
constexpr int64_t kPoolChunk = 100000;

// The list {0} can serve as a marker because terminate_advanced fills the base lists from entry 1
// upwards, so entry 0 alone never comes from a record. A null list is not frequent, merely empty.
bool is_frequent(const AceBulk::List* list) {
  return list && list->count == 1 && list->ids()[0] == 0;
}

// Replaces the list by the frequent marker {0}. 0 or -1.
int make_frequent(AceBulk* pool, AceBulk::List** list) {
  // Calling this again on a marked list changes nothing and takes nothing more from the pool.
  if (is_frequent(*list)) return 0;
  // The old ids go back to the pool before the new list is taken. Nothing is written to the new
  // list, so the marker depends on get(1) handing out a list of count 1 whose only id reads 0.
  if (*list) pool->put(list);
  *list = pool->get(1);
  return *list ? 0 : ACE_ERROR("pool->get(1)", -1, -1);
}

// Appends `id` unless the list holds it already (the lists of one entry are short).
int add_distinct(AceBulk* pool, AceBulk::List** list, uint32_t id) {
  // Gives 1 when the id was appended, 0 when it was there already and -1 when the pool fails. The
  // scan is linear, and a null list skips it and is started by inc.
  if (*list) {
    const uint32_t* ids = (*list)->ids();
    for (int32_t i = 0; i < (*list)->count; ++i)
      if (ids[i] == id) return 0;
  }
  return pool->inc(list, id) ? 1 : ACE_ERROR("pool->inc(list, id)", -1, -1);
}

// The position in the vector is the key and a null element is a key without ids, so callers must
// size the vector to the full key range before they come here.
std::shared_ptr<AceIdMap> build_map(std::vector<AceBulk::List*>* lists) {
  auto map = std::make_shared<AceIdMap>();
  if (map->build(static_cast<int64_t>(lists->size()), lists->data(), nullptr) < 0)
    return ACE_ERROR("map->build(lists)", -1, nullptr);
  return map;
}

// Lists of a pair map, keyed by base id below `n`.
std::shared_ptr<AceIdMap> build_pair_map(const std::map<uint32_t, std::vector<uint32_t>>& pairs,
                                         uint32_t n, AceBulk* pool) {
  // A key at or above `n` widens the map instead of writing past the lists: with n = 5 and a
  // largest key of 7, eight lists are made. The values are flattened (id, value) pairs and are
  // appended in order, so each id stays next to its value.
  uint32_t keys = n;
  for (const auto& [key, values] : pairs) keys = std::max(keys, key + 1);
  std::vector<AceBulk::List*> lists(keys, nullptr);
  for (const auto& [key, values] : pairs)
    for (uint32_t v : values)
      if (!pool->inc(&lists[key], v)) return ACE_ERROR("pool->inc(pairs)", -1, nullptr);
  return build_map(&lists);
}

// Splits `text` in place at "|": the parts. Entering runs once per record and field, so the
// few parts of a value go to a small array of the caller's, more to the vector.
struct Parts {
  // Part 8, the ninth, is the first to go to `more`, where it has index 0. Only indexes below `n`
  // may be read, since the inline array is not initialised.
  static constexpr int kInline = 8;
  char* inline_parts[kInline];
  std::vector<char*> more;
  int n = 0;
  char* operator[](int i) const {
    return i < kInline ? inline_parts[i] : more[static_cast<size_t>(i - kInline)];
  }
  void push(char* p) {
    if (n < kInline)
      inline_parts[n] = p;
    else
      more.push_back(p);
    ++n;
  }
};

// At least one part always comes out, also for an empty text, so callers may read parts[0]
// unchecked. "a||b" gives "a", "" and "b". The parts point into `text`, which must be writable and
// must outlive them.
void split_parts(char* text, Parts* parts) {
  char* part = text;
  for (;;) {
    parts->push(part);
    char* bar = std::strchr(part, '|');
    if (!bar) break;
    *bar = '\0';
    part = bar + 1;
  }
}

}  // namespace

// --- build state --------------------------------------------------------------------------

DastBaseEntryStats::Field::Field() : pool(kPoolChunk) {}
DastBaseEntryStats::Field::~Field() = default;

// Each Field has its own allocation, so a pointer to one stays valid while the vector grows.
DastBaseEntryStats::DastBaseEntryStats(int num_fields) {
  for (int i = 0; i < num_fields; ++i) fields_.push_back(std::make_unique<Field>());
}

DastBaseEntryStats::~DastBaseEntryStats() = default;

// The result is the position of the list in contrib_, or -1 for null. Only the pointer is kept, so
// the list must live as long as contrib_ is read.
int DastBaseEntryStats::add_contrib_abstr(DastInterval* list) {
  if (!list) return -1;
  contrib_.push_back(list);
  return static_cast<int>(contrib_.size()) - 1;
}

// --- word-list writer -----------------------------------------------------------------------

FieldWriter::~FieldWriter() {
  // A file that is still open here never went through a successful close(), so it may be cut short
  // and is removed.
  if (file_) discard();
}

int FieldWriter::init(uint32_t type, const char* path) {
  type_ = type;
  // Starting from "|" and not from the empty string makes an empty first value count as a change,
  // so that it still opens an interval in an INTERVAL field.
  last_.assign(1, '|');  // not = "|", of which g++ 12 warns falsely (an overlapping copy)
  lines_ = 0;
  failed_ = false;
  // Without an index or a path the writer has no file. It still works for comparing values through
  // update_string, while write() and close() return 0.
  if (!(type & HAS_INDEX) || !path || !*path) return 0;
  file_ = std::fopen(path, "wb");
  if (!file_) return ACE_ERROR("fopen(word list, \"wb\")", -1, -1);
  path_ = path;
  return 0;
}

// Tells whether the value differs from the one before: 1 and remembered, or 0.
// DastBaseField::enter uses this to merge neighbouring records with equal values into one
// interval.
int FieldWriter::update_string(const char* s) {
  if (last_ == s) return 0;
  last_ = s;
  return 1;
}

// Returns 0 without a file, -1 on failure and otherwise 1, also for an empty string, which leaves
// no line and is not counted in lines_.
int FieldWriter::write(const char* s, uint32_t id) {
  if (!file_) return 0;
  if (s && *s) {
    // "%08x\t%s\n" by hand: formatting is most of a line's cost, one per record and field.
    static constexpr char kHex[] = "0123456789abcdef";
    char head[10];
    // Digits are filled from the right and `id` is used up on the way. Id 42 becomes "0000002a",
    // always eight digits, so the tab is always at position 8.
    for (int k = 7; k >= 0; --k, id >>= 4) head[k] = kHex[id & 15];
    head[8] = '\t';
    const size_t length = std::strlen(s);
    bool ok;
    // The line needs 9 bytes before the string and one after it. The longest string taken here,
    // 245 bytes, makes 255 and fits into the 256 of the buffer; longer ones are written in three
    // calls.
    if (length < 246) {
      char line[256];
      std::memcpy(line, head, 9);
      std::memcpy(line + 9, s, length);
      line[9 + length] = '\n';
      ok = std::fwrite(line, 1, length + 10, file_) == length + 10;
    } else {
      ok = std::fwrite(head, 1, 9, file_) == 9 && std::fwrite(s, 1, length, file_) == length &&
           std::fputc('\n', file_) != EOF;
    }
    if (!ok) {
      // The failure is remembered so that close() reports it and removes the file, even if the
      // caller goes on and later writes succeed.
      failed_ = true;
      return ACE_ERROR("fprintf(word list)", -1, -1);
    }
    ++lines_;
  }
  return 1;
}

// Gives 0 when lines were written or no file was open, 1 when the file holds no line, and -1 when
// it was incomplete and has been removed.
int FieldWriter::close() {
  last_.clear();
  if (!file_) return 0;
  build_analysis_message("Close Stream", 0, 0, 0);
  // fclose stands first in the condition so that it also runs after a failed write. It can fail
  // itself, when the last buffered bytes cannot be stored.
  const bool ok = std::fclose(file_) == 0 && !failed_;
  file_ = nullptr;
  if (!ok) {
    // A word list cut short would build an index that misses strings.
    std::remove(path_.c_str());
    return ACE_ERROR("fclose(word list)", -1, -1);
  }
  return lines_ == 0 ? 1 : 0;
}

// The path is kept after close(), so this also removes a word list that was closed successfully.
void FieldWriter::discard() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (!path_.empty()) std::remove(path_.c_str());
}

// The constructor opens the timing entry and the destructor closes it, so the many early error
// returns of the build steps leave the nesting balanced. Scopes nest: compile_stats holds one
// while generate_aliases opens its own.
BuildScope::BuildScope(const char* label) {
  time_analysis_open(label, 1, 0, 1);
}
BuildScope::~BuildScope() {
  time_analysis_close(0, 1);
}

// --- preparing ------------------------------------------------------------------------------

int DastBaseField::prepare_interval(EntryState* state) {
  // Safe to repeat: compile_stats normally makes the interval, while enter and terminate make it
  // if it is absent. The list starts with boundary 0 before any record is added.
  if (state->interval) return 0;
  state->interval = std::make_unique<DastInterval>();
  return state->interval->add(0) < 0 ? ACE_ERROR("interval->add(0)", -1, -1) : 0;
}

int DastBaseField::prepare_partials(EntryState* state, AceBSInterface* strings,
                                    const char* work_prefix) {
  // Collects the strings that occur more than partial_freq_ times; with a limit of 100, a count of
  // 101 is taken and 100 is not. No base ids exist yet at this point of compile_stats, so the
  // strings themselves are kept until disable_partials can look them up. With a limit of 0 or no
  // statistics the set stays empty.
  const std::string name = std::string(work_prefix ? work_prefix : "") + "." + name_ + ".partials";
  auto partials = std::make_unique<AceBoundedSet>(name.c_str(), kPartialsMemory);
  if (partial_freq_ > 0 && strings) {
    std::unique_ptr<AceSetReader> reader(strings->create_reader());
    if (!reader) return ACE_ERROR("strings->create_reader()", -1, -1);
    unsigned long long count = 0;
    while (const char* key = reader->get_next(&count))
      if (*key && count > partial_freq_ && partials->update(key, 1) < 0)
        return ACE_ERROR("partials->update(key)", -1, -1);
  }
  state->partials = std::move(partials);
  return 0;
}

// Marks the base list of every collected string as frequent before any record is entered, so
// terminate_advanced adds no entries to it. It needs the string storage and the sized base_lists,
// hence its late place in compile_stats. A failure on one string does not stop the others but is
// returned at the end.
int DastBaseField::disable_partials(EntryState* state) {
  if (!state->partials) return 0;
  std::unique_ptr<AceSetReader> reader(state->partials->create_reader());
  if (!reader) return ACE_ERROR("partials->create_reader()", -1, -1);
  unsigned long long count = 0;
  int rc = 0;
  while (const char* key = reader->get_next(&count)) {
    if (!*key) continue;
    const int64_t id = storage_ ? storage_->get_id(key) : -1;
    if (id < 0 || static_cast<size_t>(id) >= state->base_lists.size()) continue;
    if (make_frequent(&state->pool, &state->base_lists[static_cast<size_t>(id)]) < 0) rc = -1;
  }
  // The reader walks the set, so it goes before the set does.
  reader.reset();
  state->partials.reset();
  return rc;
}

int DastBaseField::prepare_advanced_features(EntryState* state, unsigned int num_records) {
  // The size comes from num_all_base_ids_, so set_num_base_ids must have run. Ids of generated
  // aliases get base lists too, as they lie below that number.
  if (type_ & HAS_INDEX) {
    state->base_lists.assign(num_all_base_ids_, nullptr);
    state->has_base_lists = true;
  }
  // Every advanced field lists its entries' base ids, also without string storage: otherwise
  // its base ids would lead to no record.
  state->entry_lists.assign(std::max(num_records, 1u), nullptr);
  state->has_entry_lists = true;
  return 0;
}

int DastBaseField::prepare_string_storage(EntryState* state, DastBaseStats::Field* stats,
                                          AceReporter* rep) {
  // Makes the table in one of three ways: only the empty string, the values together with
  // generated aliases, or the counted values directly. In each case base id 0 is meant for the
  // empty string, which dump_tera_file and terminate_advanced count on.
  auto index = std::make_unique<TeraIndex>();
  if (!(type_ & ADVANCED) || !stats || !stats->aliases) {
    const char* empty[] = {""};
    if (index->make(1, empty, 0, 0, AceReporter::of(rep)) < 0)
      return ACE_ERROR("index->make(\"\")", -1, -1);
  } else if (state->generator) {
    // The generated alias strings were added to the values: the table is made from those.
    StrAvlTree<int64_t> values(0);
    std::unique_ptr<AceSetReader> reader(stats->aliases->create_reader());
    if (!reader) return ACE_ERROR("aliases->create_reader()", -1, -1);
    unsigned long long count = 0;
    while (const char* key = reader->get_next(&count)) values[key] = static_cast<int64_t>(count);
    reader.reset();
    if (generate_aliases(state, &values, rep) < 0) return ACE_ERROR("generate_aliases", -1, -1);
    std::vector<const char*> strings;
    values.for_each([&strings](const char* key, int64_t) {
      strings.push_back(key);
      return 0;
    });
    // Only the first key is looked at, so this needs the tree walk to deliver an empty string
    // before all others. If it is absent it is put in front.
    if (strings.empty() || *strings[0]) strings.insert(strings.begin(), "");
    if (index->make(static_cast<int>(strings.size()), strings.data(), 0, 0, AceReporter::of(rep)) <
        0)
      return ACE_ERROR("index->make(values)", -1, -1);
  } else if (index->set_make(stats->aliases.get()) < 0) {
    return ACE_ERROR("index->set_make(statistics)", -1, -1);
  }
  // Base ids follow the collation, so that sorting and ranges can use them.
  if (type_ & ADVANCED) {
    const char* collation = collation_.empty() ? "ascii" : collation_.c_str();
    if (index->resort(collation) < 0) return ACE_ERROR("index->resort(collation)", -1, -1);
  }
  if (index->numEntry < 1) return ACE_ERROR("string table holds the empty string", -1, -1);
  if (type_ & ADVANCED) {
    // The lookup from string to base id is filled after the resort, since sorting changes the ids.
    // enter uses it once per part and turns to the storage only on a miss.
    state->ids.reserve(index->numEntry);
    for (uint32_t id = 0; id < index->numEntry; ++id) {
      const char* s = index->get_line(id, &state->id_arena);
      if (s) state->ids.insert(s, std::strlen(s), id);
    }
  }
  storage_ = std::make_shared<DastStringStorage>(std::move(index));
  // Without ORIGINAL the strings serve the build only, and terminate drops the storage again.
  state->build_storage = !(type_ & ORIGINAL);
  return 0;
}

// An advanced field numbers its distinct positive values in rising order: 12 and 7 give {0, 7,
// 12}, so 7 gets base id 1 and 12 gets base id 2. Keys that do not yield a positive number add
// none. Other fields get an empty array for `size` ids, filled by enter and terminate.
int DastBaseField::prepare_numeric_storage(DastBaseStats::Field* stats, int64_t size) {
  if ((type_ & ADVANCED) && stats && stats->aliases) {
    std::vector<uint64_t> numbers{0};
    std::unique_ptr<AceSetReader> reader(stats->aliases->create_reader());
    if (!reader) return ACE_ERROR("aliases->create_reader()", -1, -1);
    unsigned long long count = 0;
    while (const char* key = reader->get_next(&count)) {
      const int64_t number = strtonum_v(key, nullptr);
      if (number > 0) numbers.push_back(static_cast<uint64_t>(number));
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    auto storage = DastStringStorage::create_numeric_storage(
        numbers.back(), static_cast<int64_t>(numbers.size()) - 1);
    if (!storage) return ACE_ERROR("create_numeric_storage(statistics)", -1, -1);
    char text[24];
    for (size_t id = 1; id < numbers.size(); ++id) {
      std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(numbers[id]));
      if (storage->add_entry(static_cast<uint32_t>(id), text) < 0)
        return ACE_ERROR("storage->add_entry(number)", -1, -1);
    }
    storage_ = std::move(storage);
    return 0;
  }
  // The largest number is passed on when the array is made, so it must cover every value that is
  // entered later. Missing statistics or a maximum not above zero give 0.
  const uint64_t largest =
      stats && stats->max_numeric > 0 ? static_cast<uint64_t>(stats->max_numeric) : 0;
  auto storage = DastStringStorage::create_numeric_storage(largest, size);
  if (!storage) return ACE_ERROR("create_numeric_storage(size)", -1, -1);
  storage_ = std::move(storage);
  return 0;
}

int DastBaseField::generate_aliases(EntryState* state, StrAvlTree<int64_t>* values,
                                    AceReporter* rep) {
  // Without a generator there is nothing to do. Otherwise the result is the number of aliases in
  // the set, and `values` has taken the strings that came with them; the caller must make its
  // table only afterwards.
  if (!state->generator || !values) return 0;
  BuildScope scope("GENERATING ALIASES");
  ACE_TRACE(write_cache, "ALIAS_GEN_WRITE_CACHE");
  DastAliasGenerator* gen = state->generator.get();
  if (!state->aliases) state->aliases = std::make_unique<AliasSet>();
  // The values tree takes the alias strings while it is walked: walk a copy of its keys.
  std::vector<std::pair<std::string, int64_t>> strings;
  values->for_each([&strings](const char* key, int64_t count) {
    if (*key) strings.emplace_back(key, count);
    return 0;
  });
  // Strings added to the tree during this loop are not in the copy, so aliases do not get aliases
  // of their own.
  for (const auto& [text, count] : strings) {
    DastAliasResult result;
    // A negative result is a cache miss, and only then is the generator run.
    if (gen->alias_cache_lookup(text.c_str(), &result) < 0) {
      if (gen->generate_aliases(text.c_str(), &result, rep) < 0)
        return ACE_ERROR("gen->generate_aliases(text)", -1, -1);
      // The cache only saves work: an entry that cannot be appended is made again next time.
      if (AceTracer::load(write_cache)) (void)gen->cache(text.c_str(), &result);
    }
    if (result.count < 1 || !result.aliases) continue;
    result.add_original_string(gen->copy_string(text.c_str()));
    result.add_original_frequency(count);
    if (result.add_to_alias_set(state->aliases.get(), values) < 0)
      return ACE_ERROR("result.add_to_alias_set", -1, -1);
  }
  return state->aliases->count;
}

int DastBaseField::compile_stats(EntryState* state, DastBaseStats::Field* stats,
                                 unsigned int num_records, const char* work_prefix,
                                 const char* cache_dir, AceReporter* rep) {
  // The order below matters. Partials and alias files read stats->aliases, and alias strings must
  // join the values before the storage is made. The storage gives the number of base ids, which
  // sizes the lists, and only then can partials be marked. The statistics are released last, so
  // callers cannot use them after this returns.
  if (!state) return ACE_ERROR("state", -1, -1);
  BuildScope scope(name_.c_str());
  const bool advanced = (type_ & ADVANCED) != 0;
  if (advanced && (type_ & PARTIAL) && (type_ & HAS_INDEX) &&
      prepare_partials(state, stats ? stats->aliases.get() : nullptr, work_prefix) < 0)
    return ACE_ERROR("prepare_partials", -1, -1);
  if (advanced) {
    if (alias_gen_) {
      // Whether a generator exists decides the branch taken in prepare_string_storage, so it has
      // to be set before that call.
      state->generator = make_alias_generator(rep);
      ACE_TRACE(cache_disabled, "ALIAS_GEN_CACHE_DISABLED");
      if (state->generator && cache_dir && *cache_dir && !AceTracer::load(cache_disabled))
        // Without its cache (reported) the generator makes every alias afresh.
        (void)state->generator->activate_cache(cache_dir, name_.c_str(), rep);
    }
    // The alias files' strings become values of the field, so that they get base ids.
    if (stats && stats->aliases)
      for (TeraAliasReader* reader : {global_alias_.get(), anti_alias_.get()})
        if (reader && DastBaseStats::prepare_alias_file(stats, reader) < 0)
          return ACE_ERROR("prepare_alias_file", -1, -1);
  }
  // Every separator stands for one further part of a value. enter collects these parts for a basic
  // field, so their number is the capacity needed.
  if (!advanced && stats && stats->num_separators > 0) {
    type_ |= MULTI_BASE_IDS;
    state->alias_strings.reserve(stats->num_separators);
    state->alias_owners.reserve(stats->num_separators);
  }
  if ((type_ & ORIGINAL) || (advanced && !(type_ & NUMERIC))) {
    if (prepare_string_storage(state, stats, rep) < 0)
      return ACE_ERROR("prepare_string_storage", -1, -1);
  }
  if (type_ & NUMERIC) {
    // The ids of further parts follow those of the entries, so the array needs room for both: 1000
    // records with 50 separators give 1050.
    const int64_t size = static_cast<int64_t>(num_records) + (stats ? stats->num_separators : 0);
    if (prepare_numeric_storage(stats, size) < 0)
      return ACE_ERROR("prepare_numeric_storage", -1, -1);
  }
  if (advanced) {
    // Strings take the ids below `real` and generated aliases follow. With 500 strings and 20
    // aliases, 0 to 499 are strings and 500 to 519 are generated. Without storage there is still
    // id 0.
    const unsigned int real = storage_ ? static_cast<unsigned int>(storage_->count()) : 1;
    const unsigned int generated =
        state->aliases ? static_cast<unsigned int>(state->aliases->count) : 0;
    set_num_base_ids(real, real + generated);
    prepare_advanced_features(state, num_records);
    if (state->aliases && storage_) {
      state->artificial_lists = state->aliases->create_mapping(real, storage_.get(), &state->pool,
                                                               &state->artificial_pairs);
      if (state->artificial_lists.empty() && state->aliases->count > 0)
        return ACE_ERROR("aliases->create_mapping", -1, -1);
    }
  }
  if (state->partials && disable_partials(state) < 0) return ACE_ERROR("disable_partials", -1, -1);
  if ((type_ & INTERVAL) && prepare_interval(state) < 0)
    return ACE_ERROR("prepare_interval", -1, -1);
  if (stats) {
    stats->index.reset();
    stats->aliases.reset();
  }
  return 0;
}

// --- aliases --------------------------------------------------------------------------------

int DastBaseField::add_alias(EntryState* state, const char* string, const char* alias, int value) {
  // Gives -1 if either string is not a value of the field or both are the same one. Otherwise the
  // pair is filed under the id of `string` as two numbers, the alias id and the value. A negative
  // value is stored as its unsigned 32-bit pattern.
  if (!storage_ || !string || !alias) return -1;
  const int64_t id = storage_->get_id(string);
  const int64_t alias_id = storage_->get_id(alias);
  if (id < 0 || alias_id < 0 || id == alias_id) return -1;
  std::vector<uint32_t>& pairs = state->alias_pairs[static_cast<uint32_t>(id)];
  pairs.push_back(static_cast<uint32_t>(alias_id));
  pairs.push_back(static_cast<uint32_t>(value));
  // The alias passes its own generated aliases on, with the values added: if it is linked with
  // value 5 and has the pair (40, 3), then (40, 8) is filed as well. Negative values, those of
  // anti-aliases, are not passed on.
  if (value >= 0) {
    const AceBulk::List* artificial = state->artificial_pairs.get(alias_id);
    for (int32_t i = 0; artificial && i + 1 < artificial->count; i += 2) {
      pairs.push_back(artificial->ids()[i]);
      pairs.push_back(static_cast<uint32_t>(value) + artificial->ids()[i + 1]);
    }
  }
  return 0;
}

int DastBaseField::global_alias_worker(EntryState* state, TeraAliasReader* reader, bool anti) {
  if (!reader) return 0;
  // compile_stats may have read the same reader to its end already, so it has to start again.
  if (reader->rewind() < 0) return ACE_ERROR("reader->rewind()", -1, -1);
  const char* source = nullptr;
  const char* target = nullptr;
  int quality = 0;
  int rc;
  while ((rc = reader->read_entry(&source, &target, &quality, nullptr)) > 0) {
    // The sign is set by the kind of file and not by the entry: a quality of 7 or -7 becomes 7 for
    // aliases and -7 for anti-aliases. The target is the string that gets the pair, the source is
    // its alias.
    const int magnitude = quality < 0 ? -quality : quality;
    // A pair whose strings the field does not hold is passed over.
    (void)add_alias(state, target, source, anti ? -magnitude : magnitude);
  }
  return rc < 0 ? ACE_ERROR("reader->read_entry", rc, -1) : 0;
}

int DastBaseField::finish_aliases(EntryState* state) {
  // Must run after compile_stats, which makes artificial_pairs, and before terminate, which may
  // drop the storage needed for the lookups and turns alias_pairs into the final maps.
  if (!state || !(type_ & ADVANCED)) return 0;
  if (global_alias_worker(state, global_alias_.get(), false) < 0) return -1;
  if (global_alias_worker(state, anti_alias_.get(), true) < 0) return -1;
  const unsigned int real = num_base_ids_;
  state->artificial_pairs.for_each([&](long long id, AceBulk::List* list) {
    // Only real strings get their generated pairs here; ids from num_base_ids_ upwards belong to
    // the generated aliases themselves.
    if (id < 0 || static_cast<unsigned long long>(id) >= real || !list) return 0;
    std::vector<uint32_t>& pairs = state->alias_pairs[static_cast<uint32_t>(id)];
    pairs.insert(pairs.end(), list->ids(), list->ids() + list->count);
    return 0;
  });
  return 0;
}

// --- entering -------------------------------------------------------------------------------

int DastBaseField::enter(EntryState* state, char* text, uint32_t id, FieldWriter* writer,
                         bool force) {
  // Returns 1 when the value was entered, 0 when an interval field merely continues its value, and
  // -1 on failure. `text` is changed, as its bars are overwritten by the split.
  if (!state || !text) return ACE_ERROR("state && text", -1, -1);
  uint32_t entry = id;
  if (type_ & INTERVAL) {
    if (!state->interval && prepare_interval(state) < 0) return -1;
    // The comparison takes the whole value, so it must come before the split cuts the text at its
    // first bar.
    if (!force && writer && writer->update_string(text) == 0) return 0;
    // A forced record opens an interval whatever its value, yet the value is remembered so that
    // the next record is compared with this one.
    if (writer && force) writer->update_string(text);
    // The count is read before the add, because it is the number of the interval about to be
    // opened. From here on the value belongs to that interval and not to the record.
    entry = state->interval->count();
    if (state->interval->add(id, force) < 0) return ACE_ERROR("interval->add(id)", id, -1);
  }
  Parts parts;
  split_parts(text, &parts);
  for (int i = 0; i < parts.n; ++i)
    if (*parts[i]) {
      type_ |= HAS_DATA;
      break;
    }
  if (type_ & BASIC) {
    const char* main = parts[0];
    if (storage_) {
      if (storage_->add_entry(entry, main) < 0)
        return ACE_ERROR("storage->add_entry(entry, main)", static_cast<int>(entry), -1);
    }
    AceAttach number;
    // The word list gets the number as the storage gives it back, not as it was typed, so index
    // and storage agree. An empty value stays empty and writes no line.
    if (storage_ && storage_->kind() == DastStringStorage::NUMERIC && *main)
      main = storage_->get_string(entry, &number);
    if (writer && writer->write(main, entry) < 0) return ACE_ERROR("writer->write", -1, -1);
    // Further parts cannot be given ids yet, since these start after the last entry. They wait
    // with their owner until terminate knows the number of entries.
    for (int i = 1; i < parts.n; ++i) {
      state->alias_strings.push_back(state->alias_arena.attach(parts[i]));
      state->alias_owners.push_back(entry);
    }
    return 1;
  }
  if (parts.n > 1) type_ |= MULTI_BASE_IDS;
  if (state->has_entry_lists && storage_) {
    // Entries beyond the prepared size are accepted here; terminate_advanced refuses them if they
    // exceed the final number of entries.
    if (entry >= state->entry_lists.size()) state->entry_lists.resize(entry + 1, nullptr);
    for (int i = 0; i < parts.n; ++i) {
      int64_t base;
      // The lookup is empty for an advanced field with numeric storage only, where the storage
      // itself is asked.
      if (state->ids.empty()) {
        base = storage_->get_id(parts[i]);
      } else {
        base = state->ids.find(parts[i], std::strlen(parts[i]));
        if (base < 0) base = storage_->get_id(parts[i]);
      }
      // A part that is not a value of the field is passed over without an error. In "a|a" the
      // second part finds its id in the list and is not added again.
      if (base < 0) continue;
      if (add_distinct(&state->pool, &state->entry_lists[entry], static_cast<uint32_t>(base)) < 0)
        return -1;
    }
  }
  return 1;
}

int DastBaseField::make_frequent_entry(EntryState* state, const char* text, bool force,
                                       AceReporter* rep) {
  if (!state || !(type_ & ADVANCED) || !storage_) return -1;
  const int64_t id = storage_->get_id(text);
  if (id < 0) {
    AceReporter::of(rep)->printf("Frequent entry '%s' of field %s is not a value of the field\n",
                                 text ? text : "", name_.c_str());
    return -1;
  }
  // A field without an index has no base lists, so there is nothing to mark and that is no error.
  if (static_cast<size_t>(id) >= state->base_lists.size()) return 0;
  AceBulk::List** list = &state->base_lists[static_cast<size_t>(id)];
  // A list that exists already, marked or filled, is replaced only when forced.
  if (*list && !force) return 0;
  return make_frequent(&state->pool, list);
}

// --- terminating ----------------------------------------------------------------------------

int DastBaseField::terminate_advanced(EntryState* state, AceReporter* rep) {
  // Turns the lists of base ids per entry into the map entry_to_base_ and then inverts that into
  // lists of entries per base id, adding generated aliases on the way. The alias maps come last.
  rep = AceReporter::of(rep);
  rep->pscale(100, "Terminating Advanced Fields");
  rep->pset(25, "Filling entryToBase");
  // The resize below would drop these lists silently, so one that holds data is an error first.
  for (size_t e = num_entry_ids_; e < state->entry_lists.size(); ++e)
    if (state->entry_lists[e])
      return ACE_ERROR("entry < number of entries", static_cast<int>(e), -1);
  state->entry_lists.resize(num_entry_ids_, nullptr);
  std::shared_ptr<AceIdMap> to_base = build_map(&state->entry_lists);
  if (!to_base) return -1;
  entry_to_base_ = to_base;
  for (AceBulk::List*& list : state->entry_lists) list = nullptr;
  if (state->has_base_lists) {
    rep->pset(50, "Filling baseToEntry");
    // Generated ids already given the current entry. If entry 7 holds base ids 3 and 9 and both
    // lead to the generated id 500, entry 7 must appear in list 500 only once.
    std::vector<uint32_t> met;
    // Entry 0 is left out, which keeps {0} free as the frequent marker. Rising entries also make
    // each base list rising.
    for (uint32_t e = 1; e < num_entry_ids_; ++e) {
      const AceIdMap::Ids ids = to_base->get(e);
      met.clear();
      for (int k = 0; k < ids.count; ++k) {
        const uint32_t b = ids.ids[k];
        if (b >= state->base_lists.size()) return ACE_ERROR("base id < all base ids", b, -1);
        AceBulk::List** list = &state->base_lists[b];
        // A frequent list must not grow, or it would no longer be recognised as the marker.
        if (!is_frequent(*list) && !state->pool.inc(list, e)) return ACE_ERROR("inc", -1, -1);
        if (b >= state->artificial_lists.size() || !state->artificial_lists[b]) continue;
        const AceBulk::List* generated = state->artificial_lists[b];
        for (int32_t j = 0; j < generated->count; ++j) {
          const uint32_t x = generated->ids()[j];
          if (x >= state->base_lists.size() || std::find(met.begin(), met.end(), x) != met.end())
            continue;
          met.push_back(x);
          AceBulk::List** alias_list = &state->base_lists[x];
          if (!is_frequent(*alias_list) && !state->pool.inc(alias_list, e))
            return ACE_ERROR("inc(alias)", -1, -1);
        }
      }
    }
    // Unless empty values are to be indexed, the entries of the empty string are replaced by the
    // marker.
    if (!state->base_lists.empty() && state->base_lists[0] && !(type_ & EMPTY_INDEXED) &&
        make_frequent(&state->pool, &state->base_lists[0]) < 0)
      return -1;
    // The generated ids had no counts when the partials were collected, so their lists are
    // measured here, now that they are filled.
    if (partial_freq_ > 0)
      for (uint32_t b = num_base_ids_; b < num_all_base_ids_ && b < state->base_lists.size(); ++b)
        if (state->base_lists[b] &&
            state->base_lists[b]->count > static_cast<int32_t>(partial_freq_) &&
            make_frequent(&state->pool, &state->base_lists[b]) < 0)
          return -1;
    std::shared_ptr<AceIdMap> to_entry = build_map(&state->base_lists);
    if (!to_entry) return -1;
    base_to_entry_ = to_entry;
    if (!(type_ & INTERVAL) && to_entry->numKeys > 10) {
      // Values held in lists of two or more: few of them mean nearly unique strings.
      uint64_t shared = 0;
      for (const AceBulk::List* list : state->base_lists)
        if (list && list->count >= 2) shared += static_cast<uint64_t>(list->count);
      // With 900 keys the hint appears while the longer lists hold fewer than 1000 entries
      // together, as 999 * 90 is below 900 * 100. Frequent lists have count 1 and add nothing.
      if (shared * 90 < static_cast<uint64_t>(to_entry->numKeys) * 100)
        rep->print_conf_opt(
            "Field %s: Due to the number of unique strings it could be more efficient to use "
            "the BASIC feature set if dedup, sorting, counting or global aliases are not "
            "used.\n",
            name_.c_str());
    }
  }
  rep->pset(75, "Making artificial aliases");
  bool any_generated = false;
  for (const AceBulk::List* list : state->artificial_lists) any_generated |= list != nullptr;
  if (any_generated) {
    state->artificial_lists.resize(num_base_ids_);
    artificial_ = build_map(&state->artificial_lists);
    if (!artificial_) return -1;
  }
  rep->pset(99, "Filling aliases");
  if (!state->alias_pairs.empty()) {
    alias_map_ = build_pair_map(state->alias_pairs, num_all_base_ids_, &state->pool);
    // The same pairs seen from the other side: (8, 5) filed under 3 becomes (3, 5) under 8. The
    // value is kept with its sign pattern.
    std::map<uint32_t, std::vector<uint32_t>> reverse;
    for (const auto& [b, pairs] : state->alias_pairs)
      for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        reverse[pairs[i]].push_back(b);
        reverse[pairs[i]].push_back(pairs[i + 1]);
      }
    reverse_alias_ = build_pair_map(reverse, num_all_base_ids_, &state->pool);
    if (!alias_map_ || !reverse_alias_) return -1;
  }
  return 0;
}

int DastBaseField::terminate(EntryState* state, unsigned int num_records, FieldWriter* writer,
                             AceReporter* rep) {
  if (!state) return ACE_ERROR("state", -1, -1);
  // From here on the strings are gone, so finish_aliases and dump_tera_file, which look them up,
  // have to be called earlier.
  if (state->build_storage && !(type_ & ORIGINAL)) storage_.reset();
  num_entry_ids_ = num_records;
  if (type_ & INTERVAL) {
    if (!state->interval && prepare_interval(state) < 0) return -1;
    // The number of intervals is read before the closing boundary is added, which would otherwise
    // count as one more entry. That boundary is forced in, as it ends the last interval at the
    // number of records.
    num_entry_ids_ = state->interval->count();
    if (state->interval->add(num_records, true) < 0)
      return ACE_ERROR("interval->add(num_records)", static_cast<int>(num_records), -1);
    // info_map_ is a raw pointer, so the former map is released before it is overwritten.
    release_info_map();
    auto* map = new DastSingleInfoMap(std::move(*state->interval), DastInfoMap::speedup(),
                                      DastInfoMap::kLevelField);
    info_map_ = map;
    state->interval.reset();
  }
  if (type_ & ADVANCED) {
    if (terminate_advanced(state, rep) < 0) return ACE_ERROR("terminate_advanced", -1, -1);
  } else if (type_ & BASIC) {
    const uint32_t entries = num_entry_ids_;
    const size_t k = state->alias_strings.size();
    // A basic field does not share values: each entry is its own base id.
    set_num_base_ids(entries, entries);
    if (k > 0) {
      auto mask = std::make_shared<AceFlags>();
      if (mask->init(entries) < 0) return ACE_ERROR("mask->init(entries)", -1, -1);
      auto array = std::make_shared<AceBits>(AceBits::num_bits(entries), static_cast<int64_t>(k));
      AceAttach number;
      for (size_t i = 0; i < k; ++i) {
        // With 100 entries and 3 further parts, the parts get ids 100 to 102 and num_all_base_ids_
        // becomes 103. The array leads from part number to owner, and the mask tells which entries
        // own any part.
        const uint32_t id = entries + static_cast<uint32_t>(i);
        const char* text = state->alias_strings[i];
        if (storage_ && storage_->add_entry(id, text) < 0)
          return ACE_ERROR("storage->add_entry(alias)", static_cast<int>(id), -1);
        if (storage_ && storage_->kind() == DastStringStorage::NUMERIC && *text)
          text = storage_->get_string(id, &number);
        if (writer && writer->write(text, id) < 0) return ACE_ERROR("writer->write(alias)", -1, -1);
        const uint32_t owner = state->alias_owners[i];
        if (owner < entries) mask->set(owner);
        if (array->set(static_cast<int64_t>(i), owner) < 0)
          return ACE_ERROR("array->set(static_cast<int64_t>(i), owner)", -1, -1);
      }
      alias_mask_ = mask;
      alias_array_ = array;
      num_all_base_ids_ = entries + static_cast<uint32_t>(k);
    }
    // The number array was sized before the entries were known: keep only the ids in use.
    if (storage_ && storage_->kind() == DastStringStorage::NUMERIC &&
        storage_->numbers()->count > static_cast<int64_t>(num_all_base_ids_)) {
      const AceBits* old = storage_->numbers();
      auto numbers = std::make_unique<AceBits>();
      if (numbers->prepare(old->width, num_all_base_ids_) < 0)
        return ACE_ERROR("numbers->prepare", -1, -1);
      // `set` refuses only width 0, where every number is 0 already.
      for (uint32_t id = 0; id < num_all_base_ids_; ++id) (void)numbers->set(id, old->get(id));
      // `old` belongs to the storage replaced here, so the swap has to wait until all numbers are
      // copied.
      storage_ = std::make_shared<DastStringStorage>(std::move(numbers));
    }
  }
  // Comes last because the size must include the ids of the further parts; it replaces whatever
  // storage was made before.
  if ((type_ & IN_INDEX_STORAGE) && method_)
    storage_ =
        std::make_shared<DastStringStorage>(method_.get(), static_cast<int>(num_all_base_ids_));
  return 0;
}

bool DastBaseField::terminate_order(const EntryState* mine, const DastBaseField* other,
                                    const EntryState* theirs) const {
  // True puts this field before the other. Basic fields precede advanced ones, and two basic
  // fields are equal, so neither comes first. It reads the entry lists and the storage, both of
  // which terminate clears, so it must be asked before that.
  const bool basic = !(type_ & ADVANCED);
  const bool other_basic = !(other->type_ & ADVANCED);
  if (basic || other_basic) return basic && !other_basic;
  // The record map's size: the values of the entry lists, for a field without base lists.
  auto record_map = [](const EntryState* s) -> double {
    if (!s || s->has_base_lists) return 0;
    double values = 0;
    for (const AceBulk::List* list : s->entry_lists) values += list ? list->count : 0;
    return values;
  };
  const double a = record_map(mine), b = record_map(theirs);
  // A difference counts only above 20 percent: 130 against 100 decides, 115 against 100 does not
  // and leaves it to the number of strings. Fields with base lists count as 0 here.
  if (a > 1.2 * b) return true;
  if (b > 1.2 * a) return false;
  auto strings = [](const DastBaseField* f) -> int {
    // Fields that keep their strings count as 0, so the ones with the most strings to be dropped
    // go first.
    if ((f->type_ & ORIGINAL) || !f->storage_) return 0;
    return f->storage_->count();
  };
  return strings(this) > strings(other);
}

int DastBaseField::dump_tera_file(FieldWriter* writer) const {
  // Writes the real strings of an indexed advanced field with their base ids and returns how many
  // there were. Basic fields write theirs in enter and terminate instead.
  if (!writer || !(type_ & ADVANCED) || !(type_ & HAS_INDEX) || !storage_) return 0;
  AceAttach arena;
  int written = 0;
  const int n = storage_->count();
  // Id 0 is the empty string and has no line. Generated ids lie above storage_->count() and are
  // not written.
  for (int id = 1; id < n; ++id) {
    const char* s = storage_->get_string(static_cast<uint32_t>(id), &arena);
    if (s && *s) {
      if (writer->write(s, static_cast<uint32_t>(id)) < 0)
        return ACE_ERROR("writer->write", -1, -1);
      ++written;
    }
    // The arena is emptied every 1000 ids so that it does not gather the text of the whole table.
    // `s` is not used after this point.
    if (id % 1000 == 0) arena.release();
  }
  return written;
}
