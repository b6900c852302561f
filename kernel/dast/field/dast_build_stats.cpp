/*
 * Counts the values of each field over chunks of input lines and turns the resulting frequency
 * trees into descriptors and records for a presort. A pass goes from collect_word_stat into
 * process_input on each thread, which feeds collect_field_stat one column at a time, and ends in
 * merge once the threads have joined. From then on the calling object holds the totals that
 * find_best_term and sort read. create_sort_head replaces the counts in the trees with descriptor
 * addresses, so whatever needs the counts has to run before it. build_sort_records then follows
 * those addresses to link lines to descriptors.
 */
#include "kernel/dast/field/dast_build_stats.h"

#include <pthread.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <unordered_set>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_bset.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_strbuild.h"
#include "kernel/ace/ace_thread.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_chunk.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "kernel/tera/multi/tera_sort.h"
#include "kernel/tera/store/tera_index.h"
#include "kernel/tera/store/tera_reader.h"

namespace {

constexpr long long kUnsetLimit = 4294967295LL;
constexpr int kSortWeight = 50;

// Both the construction flag and the field's type bit are needed; a field without a tree has a
// null freq, which the later steps test for.
bool has_tree(uint32_t type, int flags) {
  return (flags & DastBaseStats::kFreqTrees) && (type & OPTIMIZED);
}
bool has_set(uint32_t type, int flags) {
  return (flags & DastBaseStats::kAliasSets) && (type & ADVANCED);
}

}  // namespace

// Converts the setting from GiB to bytes: 2 gives 2 << 30 = 2147483648. Zero and negative settings
// fall back to kUnsetLimit.
long long DastBaseStats::bounded_set_limit() {
  ACE_TRACE(limit, "BOUNDED_SET_LIMIT");
  const long long gib = AceTracer::load(limit);
  return gib < 1 ? kUnsetLimit : gib << 30;
}

// When the tail alone fills the limit, its end is kept, because that is where the thread suffix
// sits.
std::string DastBaseStats::make_spill_name(const std::string& stem, const std::string& field,
                                           const char* suffix) {
  std::string tail = "." + field + ".aliases";
  if (suffix && *suffix) tail += std::string(".") + suffix;
  // The suffix tells the threads' files apart, so the stem gives way first.
  if (tail.size() >= kMaxSpillName) return tail.substr(tail.size() - kMaxSpillName);
  // For field "title" and suffix "thread_0" the tail ".title.aliases.thread_0" has 23 characters,
  // which leaves 254 - 23 = 231 for the stem.
  const size_t room = kMaxSpillName - tail.size();
  return stem.substr(0, std::min(stem.size(), room)) + tail;
}

DastBaseStats::DastBaseStats(const DastBase* base, int flags, const char* stem,
                             const int* priorities, AceReporter* reporter)
    : stem_(stem ? stem : ""), flags_(flags), reporter_(reporter) {
  // A null base gives an object without fields, which the check below rejects if frequency trees
  // are requested.
  const int n = base ? base->get_num_fields() : 0;
  bool any_sort_field = false;
  for (int i = 0; i < n; ++i) {
    types_.push_back(static_cast<uint32_t>(base->get_field_type(i)));
    const char* name = base->get_field_name(i);
    names_.emplace_back(name ? name : "");
    priorities_.push_back(priorities ? priorities[i] : 0);
    if (types_.back() & OPTIMIZED) any_sort_field = true;
  }
  // Without an OPTIMIZED field there would be no tree to draw sort descriptors from, so the
  // request fails here and not after a whole pass over the input.
  if ((flags & kFreqTrees) && !any_sort_field)
    throw AceException("sort field", "Error: No sort field specified!");
  memory_limit_ = bounded_set_limit();
  make_structures();
}

// Copies the configuration but none of the counts: num_records_ and the field counters start at
// zero, so merge can add them to the master without counting anything twice.
DastBaseStats::DastBaseStats(const DastBaseStats* master, const char* suffix, int threads)
    : types_(master->types_),
      names_(master->names_),
      priorities_(master->priorities_),
      stem_(master->stem_),
      suffix_(suffix ? suffix : ""),
      flags_(master->flags_),
      memory_limit_(master->memory_limit_ / std::max(threads, 1)),
      chunk_lines_(master->chunk_lines_),
      reporter_(master->reporter_) {
  make_structures();
}

DastBaseStats::~DastBaseStats() = default;

// Needs types_, names_, stem_, suffix_, flags_ and memory_limit_ to be set already, so both
// constructors call it last. A field with both type bits can get a tree and a set.
void DastBaseStats::make_structures() {
  fields_.resize(types_.size());
  spill_names_.assign(types_.size(), std::string());
  for (size_t i = 0; i < types_.size(); ++i) {
    if (has_tree(types_[i], flags_)) fields_[i].freq = std::make_unique<AceBigTree<long long>>();
    if (has_set(types_[i], flags_)) {
      // The suffix keeps the sets of different threads from sharing a spill file for the same
      // field.
      spill_names_[i] = make_spill_name(stem_, names_[i], suffix_.c_str());
      fields_[i].aliases = std::make_unique<AceBoundedSet>(spill_names_[i].c_str(), memory_limit_);
    }
  }
}

// --- collecting -----------------------------------------------------------------------------

void DastBaseStats::collect_field_stat(const char* value, Field* field) {
  // A null value is counted like an empty one: one value, no separator.
  if (!value) value = "";
  // The tree counts the whole value, separators included, whereas the set below receives the
  // single parts.
  if (field->freq) ++*field->freq->insert(value);
  uint32_t separators = 0;
  for (const char* c = value; *c; ++c) separators += *c == '|';
  field->num_separators += separators;
  if (separators) ++field->num_multi;
  // A value has one more part than separators: "a||b" adds 2 separators, 3 values and 1
  // multi-valued record, and its empty middle part is collected too.
  field->num_values += separators + 1;
  auto collect_part = [field](const char* part) {
    const int64_t number = strtonum_v(part, nullptr);
    // max_numeric starts at 0, so negative numbers never change it.
    if (number > field->max_numeric) field->max_numeric = number;
    if (field->aliases && field->aliases->update(part, 1) < 0)
      throw AceException("aliases->update", "Cannot spill the values of a field to disk");
  };
  // Most values have one part: they are taken as they are, only split values are copied.
  if (!separators) {
    collect_part(value);
    return;
  }
  // Splitting writes NULs over the separators, and the caller's text is const, so it works on a
  // copy.
  std::string copy(value);
  char* part = copy.data();
  for (;;) {
    char* end = std::strchr(part, '|');
    if (end) *end = '\0';
    collect_part(part);
    if (!end) break;
    part = end + 1;
  }
}

// Expects one pointer per field in field order. It does not call bound_memory, unlike
// process_input.
void DastBaseStats::process_fields(const char* const* values) {
  for (size_t i = 0; i < fields_.size(); ++i) collect_field_stat(values[i], &fields_[i]);
  ++num_records_;
}

// Cuts the line in place and stores pointers into it, so the parts live no longer than the line
// buffer. There is at least one part, even for an empty line. Once `most` parts exist the rest
// stays uncut: "a", TAB, "b", TAB, "c" with most = 2 gives "a" and "b", TAB, "c".
int DastBaseStats::split_line(char* line, int most, std::vector<char*>* parts) {
  parts->clear();
  char* c = line;
  parts->push_back(c);
  while (static_cast<int>(parts->size()) < most && (c = std::strchr(c, '\t'))) {
    *c++ = '\0';
    parts->push_back(c);
  }
  return static_cast<int>(parts->size());
}

void DastBaseStats::bound_memory() {
  long long sum = 0;
  Field* largest = nullptr;
  // Starting below zero lets a set that holds no memory be chosen as well, so largest stays null
  // only if there are no sets.
  long long most = -1;
  for (Field& f : fields_) {
    if (!f.aliases) continue;
    const long long memory = f.aliases->get_current_memory();
    sum += memory;
    if (memory > most) {
      most = memory;
      largest = &f;
    }
  }
  // Spills one set per call. With a limit of 100 and sets of 30, 50 and 40 the sum is 120, and the
  // set of 50 is flushed.
  if (largest && sum >= memory_limit_ && largest->aliases->flush() < 0)
    throw AceException("aliases->flush", "Cannot spill the values of a field to disk");
}

// Runs on several threads at once, each with its own object; the provider is the one thing they
// share here.
void DastBaseStats::process_input(ChunkProvider* provider) {
  // Values this far ahead have their set's slot fetched while the current one is counted.
  constexpr int kAhead = 8;
  RecordChunk chunk(chunk_lines_);
  std::vector<char*> parts;
  const int n = num_fields();
  // The chunk's values field by field: a field's structures stay in the cache while its
  // values pass, and each structure still sees its values in line order.
  std::vector<const char*> columns;
  // The column pointers refer to the lines of the current chunk, so each chunk is counted
  // completely before the next one is fetched.
  while (provider->provide(&chunk) > 0) {
    const size_t count = static_cast<size_t>(chunk.count);
    columns.resize(count * static_cast<size_t>(n));
    for (size_t i = 0; i < count; ++i) {
      // All lines of a chunk are split before any value of it is counted, so a short line leaves
      // no part of its chunk in the statistics.
      if (split_line(chunk.lines[i], n, &parts) < n)
        throw AceException("number of fields", "Wrong number of fields in line %zu",
                           chunk.first_line + i);
      for (int f = 0; f < n; ++f)
        columns[static_cast<size_t>(f) * count + i] = parts[static_cast<size_t>(f)];
    }
    for (int f = 0; f < n; ++f) {
      Field* field = &fields_[static_cast<size_t>(f)];
      const char* const* column = &columns[static_cast<size_t>(f) * count];
      for (size_t i = 0; i < count; ++i) {
        if (field->aliases && i + kAhead < count) field->aliases->prefetch(column[i + kAhead]);
        collect_field_stat(column[i], field);
      }
    }
    num_records_ += chunk.count;
    // Checked once per chunk, so the sets may grow past the limit while a chunk is being counted.
    bound_memory();
  }
}

long long DastBaseStats::collect_word_stat(ChunkProvider* provider, int threads) {
  // The calling thread is one of the t workers and counts into this object, so t = 3 makes two
  // copies and starts two threads.
  const int t = threads > 0 ? threads : DastParallelResource::get_build_worker_threads();
  std::vector<std::unique_ptr<DastBaseStats>> copies;
  if (t >= 2) {
    // The copies are made before any thread starts, so that a failure here leaves none.
    for (int j = 0; j < t - 1; ++j) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, "thread_%hhi", static_cast<signed char>(j));
      copies.push_back(std::make_unique<DastBaseStats>(this, suffix, t));
    }
  }
  // An exception must not leave a worker: it would end the process. Each thread keeps its
  // first one, stops the provider so the others finish, and the caller rethrows after the joins.
  std::vector<std::exception_ptr> errors(copies.size() + 1);
  // Captures the provider pointer alone; the object and the error slot come as arguments, so the
  // calling thread can use the same function.
  auto run = [provider](DastBaseStats* stats, std::exception_ptr* error) {
    try {
      stats->process_input(provider);
    } catch (...) {
      *error = std::current_exception();
      provider->stop();
    }
  };
  AceAttach thread_arena;
  std::vector<pthread_t> handles;
  for (size_t j = 0; j < copies.size(); ++j) {
    pthread_t handle;
    DastBaseStats* copy = copies[j].get();
    // The vector has its final size before the first thread starts, so this address stays valid.
    // Slot 0 belongs to the calling thread.
    std::exception_ptr* error = &errors[j + 1];
    if (ace_create_thread(
            &handle, [run, copy, error] { run(copy, error); }, 0, &thread_arena) < 0) {
      // Failing to start a thread does not fail the pass: the running threads share the remaining
      // chunks, and a copy that never ran adds zeros in merge.
      ACE_ERROR("ace_create_thread(statistics)", static_cast<int>(j), 0);
      break;
    }
    build_analysis_message("Collect word stat thread spawned", 0, 0, 0);
    handles.push_back(handle);
  }
  run(this, &errors[0]);
  // The threads use the copies, the error slots and the arena of this frame, so all of them are
  // joined before an error is read or rethrown.
  for (pthread_t handle : handles) {
    ace_join_threads(1, &handle);
    build_analysis_message("Collect word stat thread joined", 0, 0, 0);
  }
  // If several threads failed, the first error in slot order wins, beginning with the calling
  // thread's. The copies are then dropped without a merge.
  for (const std::exception_ptr& error : errors)
    if (error) std::rethrow_exception(error);
  std::vector<DastBaseStats*> raw;
  for (auto& copy : copies) raw.push_back(copy.get());
  // Also called when there are no copies; merge then still wraps each set in a MultiBoundedSet, so
  // readers meet the same type after any pass.
  return merge(raw.data(), static_cast<int>(raw.size()));
}

// Requires that the copies have this object's fields in the same order and that no thread is using
// them any more.
long long DastBaseStats::merge(DastBaseStats** copies, int n) {
  build_analysis_message("Merge Statistics", 0, 0, 0);
  for (int c = 0; c < n; ++c) {
    DastBaseStats* copy = copies[c];
    num_records_ += copy->num_records_;
    for (size_t i = 0; i < fields_.size(); ++i) {
      Field& mine = fields_[i];
      Field& theirs = copy->fields_[i];
      mine.num_values += theirs.num_values;
      mine.num_separators += theirs.num_separators;
      mine.num_multi += theirs.num_multi;
      mine.max_numeric = std::max(mine.max_numeric, theirs.max_numeric);
      if (mine.freq && theirs.freq) {
        AceBigTree<long long>* tree = mine.freq.get();
        theirs.freq->action([tree](const char* key, long long* count) {
          if (*count) *tree->insert(key) += *count;
          return 0LL;
        });
        // Freed field by field, so the copies' trees do not all stay in memory until the merge
        // ends.
        theirs.freq.reset();
      }
    }
  }
  for (size_t i = 0; i < fields_.size(); ++i) {
    Field& mine = fields_[i];
    if (!mine.aliases) continue;
    auto multi = std::make_unique<MultiBoundedSet>();
    // Room for one set from each copy plus this object's own.
    multi->members = new AceBSInterface*[static_cast<size_t>(n) + 1];
    for (int c = 0; c < n; ++c) {
      Field& theirs = copies[c]->fields_[i];
      // The sets are not merged key by key: release hands the pointer over, and the copy no longer
      // owns its set.
      multi->members[multi->n++] = theirs.aliases.release();
    }
    multi->members[multi->n++] = mine.aliases.release();
    mine.aliases = std::move(multi);
    // An index made earlier covers the old set, not the combined one.
    mine.index.reset();
  }
  return num_records_;
}

int DastBaseStats::prepare_alias_file(Field* field, TeraAliasReader* reader) {
  if (!field || !reader) return ACE_ERROR("field && reader", -1, -1);
  if (field->aliases && !field->index) {
    field->index = std::make_unique<TeraIndex>();
    // Built once and kept for later calls; it lists the strings that were in the set at this
    // point.
    if (field->index->set_make(field->aliases.get()) < 0) {
      field->index.reset();
      return ACE_ERROR("field->index->set_make(field->aliases)", -1, -1);
    }
  }
  if (reader->rewind() < 0) return ACE_ERROR("reader->rewind()", -1, -1);
  std::unordered_set<std::string> seen;
  int added = 0;
  const char* source = nullptr;
  const char* target = nullptr;
  int rc;
  while ((rc = reader->read_entry(&source, &target, nullptr, nullptr)) > 0) {
    for (const char* text : {source, target}) {
      if (!text) continue;
      if (field->aliases) {
        // A string that already occurs as a build value is skipped, so its count is not raised by
        // the alias list.
        if (field->index && field->index->search(text, 0, 0) >= 0) continue;
        // The index does not know strings added during this call; seen keeps a repeated one from
        // being added again.
        if (!seen.insert(text).second) continue;
        if (field->aliases->update(text, 1) < 0)
          return ACE_ERROR("aliases->update(alias string)", -1, -1);
        ++added;
      }
    }
    // Looks at both strings again, because the loop above passes over known ones that may still
    // hold the largest number.
    for (const char* text : {target, source}) {
      const int64_t number = text ? strtonum_v(text, nullptr) : 0;
      if (number > field->max_numeric) field->max_numeric = number;
    }
  }
  if (rc < 0) return ACE_ERROR("reader->read_entry", rc, -1);
  // The index no longer lists every member of the set.
  if (added > 1) field->index.reset();
  return 0;
}

// --- the presort head -----------------------------------------------------------------------

int64_t DastBaseStats::find_best_term(const char* line) const {
  if (!line) return -1;
  std::string copy(line);
  std::vector<char*> parts;
  const int n = num_fields();
  split_line(copy.data(), n + 1, &parts);
  // With 30 records the limit is 10: of counts 12, 9 and 4 the 12 is too common and the 9 wins. On
  // a tie the earlier field keeps its place.
  const long long limit = num_records_ / 3;
  long long best = -1;
  const char* best_key = nullptr;
  for (int f = 0; f < n && f < static_cast<int>(parts.size()); ++f) {
    const Field& field = fields_[static_cast<size_t>(f)];
    const char* value = parts[static_cast<size_t>(f)];
    if (!field.freq || !(types_[static_cast<size_t>(f)] & OPTIMIZED) || !*value) continue;
    const char* key = nullptr;
    const long long* count = field.freq->root->search(value, &key);
    if (!count || *count >= limit || *count <= best) continue;
    best = *count;
    best_key = key;
  }
  if (!best_key || best < 2) return -1;
  // The tree's own copy of the key: one per entry, and the trees no longer change.
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(best_key) & INT64_MAX);
}

void DastBaseStats::fill_freq_single(std::vector<long long>* out) const {
  out->clear();
  for (const Field& field : fields_) {
    if (!field.freq) continue;
    // The empty value is never a descriptor: records do not reference it.
    field.freq->root->const_action([out](const char* key, const long long* count) {
      if (*key && *count > 0) out->push_back(*count);
      return 0LL;
    });
  }
}

// Picks the descriptors, creates them in a new head and stores their addresses in the trees. Not
// repeatable, since a second call would read addresses as counts.
std::unique_ptr<SortHead> DastBaseStats::create_sort_head(int sort_level) {
  std::vector<long long> counts;
  fill_freq_single(&counts);
  std::sort(counts.begin(), counts.end());
  long long threshold = 0;
  if (sort_level < kFullSortLevel) {
    // Taken from the largest down; f is the largest count left out.
    size_t taken = 0;
    long long left_out = 0;
    for (size_t k = counts.size(); k-- > 0;) {
      if (counts[k] < kPartialMinCount || taken >= kPartialMaxDescriptors) {
        left_out = counts[k];
        break;
      }
      ++taken;
    }
    // With counts 9, 7, 3 and 2 the walk stops at 3, the threshold becomes 4, and two descriptors
    // with 16 references remain.
    if (taken < counts.size()) threshold = left_out + 1;
  }
  // Entries tied with the largest one left out are left out too, so count what is used.
  long long total = 0;
  int used = 0;
  for (long long c : counts) {
    if (c < threshold) continue;
    total += c;
    ++used;
  }
  AceReporter* rep = AceReporter::of(reporter_);
  // The extra one is the "<TERM>" descriptor made at the end.
  rep->printf("Preparing to sort %lld elements by the %d most frequent descriptors\n", total,
              used + 1);
  auto head = std::make_unique<SortHead>(num_records_, reporter_, kSortWeight);
  if (head->init(total, used, num_records_) < 0) {
    ACE_ERROR("head->init", used, 0);
    return nullptr;
  }
  ACE_TRACE(verbose_desc, "MAKE_DESC_STRUCT");
  for (size_t i = 0; i < fields_.size(); ++i) {
    Field& field = fields_[i];
    if (!field.freq || !(types_[i] & OPTIMIZED)) continue;
    // Steps of three times the record count keep the priorities apart. A count is at most
    // num_records_, so count + count / 2 stays below one step: with 1000 records, priority 2 spans
    // 6000 to 7500 and priority 3 starts at 9000.
    const long long base_priority = num_records_ * priorities_[i] * 3;
    // A second tree takes just the values that become descriptors; a value left out is then simply
    // not found in build_sort_records.
    auto kept = std::make_unique<AceBigTree<long long>>();
    field.freq->action([&](const char* key, long long* count) {
      if (*key && *count >= threshold && *count > 0) *kept->insert(key) = *count;
      return 0LL;
    });
    // Keys stay where they are once the tree is complete: the descriptors keep them.
    int failed = 0;
    kept->action([&](const char* key, long long* value) {
      if (!*key) return 0LL;
      const long long count = *value;
      SortDesc* desc = head->make_desc(static_cast<int32_t>(count), key, base_priority);
      if (!desc) {
        ++failed;
        *value = 0;
        return 0LL;
      }
      if (AceTracer::load(verbose_desc))
        rep->printf("String: '%s', freq: %lld,  prio: %lld", key, count,
                    count + count / 2 + base_priority);
      *value = static_cast<long long>(reinterpret_cast<intptr_t>(desc));
      return 0LL;
    });
    // Sized from the counts above; a refused descriptor means they disagree.
    assert(failed == 0);
    if (failed) {
      ACE_ERROR("head->make_desc", failed, 0);
      return nullptr;
    }
    // From here on a slot holds a descriptor address, not a count.
    field.freq = std::move(kept);
  }
  if (!head->make_desc(0, "<TERM>", 0)) {
    ACE_ERROR("head->make_desc(<TERM>)", -1, 0);
    return nullptr;
  }
  return head;
}

int DastBaseStats::build_sort_records(AceFile* file, SortHead* head, long long count,
                                      AceReporter* reporter) {
  ACE_TRACE(verbose_errors, "VERBOSE_ERRORS");
  AceReporter* rep = AceReporter::of(reporter);
  rep->pscale(count, "Building records");
  const int n = num_fields();
  AceAttach arena;
  std::vector<char*> parts;
  long long lines = 0;
  char* line = nullptr;
  for (; lines < count; ++lines) {
    // Taken before the line is read, so that the record points at the line's first byte.
    const int64_t offset = file->get_position();
    if (file->get_line(&line, &arena) < 0) break;
    if (split_line(line, n + 1, &parts) < n) {
      if (AceTracer::load(verbose_errors))
        rep->printf(
            "ERROR:Line %d has incorrect format for data build (incorrect number of fields)",
            static_cast<int>(lines));
      return -1;
    }
    if (!head->begin_record(offset)) return ACE_ERROR("head->begin_record", -1, -1);
    for (int f = 0; f < n; ++f) {
      const Field& field = fields_[static_cast<size_t>(f)];
      const char* value = parts[static_cast<size_t>(f)];
      if (!field.freq || !(types_[static_cast<size_t>(f)] & OPTIMIZED) || !*value) continue;
      const long long* slot = field.freq->search(value);
      // Values below the threshold have no descriptor; the record is still made, with fewer
      // references.
      if (!slot || !*slot) continue;
      if (head->add_rec_ref(reinterpret_cast<SortDesc*>(static_cast<intptr_t>(*slot))) < 0)
        return ACE_ERROR("head->add_rec_ref", static_cast<int>(lines), -1);
    }
    head->finish_record();
    if (rep->pstep(1, "Building records") < 0) return ACE_ERROR("progress", -1, -1);
    // Frees the line just handled; the pointers in parts are refilled before their next use.
    arena.release();
  }
  if (head->finish_build() < 0) return ACE_ERROR("head->finish_build", -1, -1);
  rep->pset(lines, "Building records");
  return 0;
}

std::unique_ptr<SortHead> DastBaseStats::sort(AceFile* file, int sort_level) {
  AceReporter* rep = AceReporter::of(reporter_);
  std::unique_ptr<SortHead> head = create_sort_head(sort_level);
  if (!head) return nullptr;
  rep->psect(40, "Building Records");
  rep->printf("Building records for sorting\n");
  const int rc = build_sort_records(file, head.get(), num_records_, reporter_);
  file->close();
  for (Field& field : fields_) field.freq.reset();
  if (rc < 0) {
    ACE_ERROR("build_sort_records", rc, 0);
    return nullptr;
  }
  rep->psect(60, "Sorting Records");
  if (head->sort(reporter_) < 0) {
    ACE_ERROR("head->sort", -1, 0);
    return nullptr;
  }
  head->clean_temp();
  return head;
}
