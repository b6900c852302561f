// The base build: statistics, presort, record entry and termination of a configured base,
// the split and sort steps, and the access structures of fields and detectors.
#include "kernel/dast/build/dast_base_build.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_strbuild.h"
#include "kernel/ace/ace_thread.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dast/build/dast_record_entry.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_build_stats.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_field_build.h"
#include "kernel/dast/frame/dast_detector.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "kernel/dast/records/dast_interval.h"
#include "kernel/tera/multi/tera_sort.h"
#include "kernel/tera/store/tera_reader.h"

namespace {

// Bytes copied per step of `load_orig_file`. Its progress scale counts units of 10000 bytes, so
// one full block is the 100 units passed to `pstep`; change both together.
constexpr int64_t kLoadBlock = 1000000;
// The presort value is the other two combined (0x42 | 0x1): such a build needs what a sorted build
// collects and also what `sort` and `split` collect.
constexpr int kStatsFlagsPresort = 0x43;
constexpr int kStatsFlagsSorted = 0x42;
constexpr int kStatsFlagsTrees = 0x1;

// Field sets are 64-bit masks, so `f` has to lie in 0..63; a shift by 64 or more is undefined.
uint64_t bit(int f) {
  return uint64_t{1} << f;
}

// Serialises a reporter for worker threads.
class LockedReporter : public AceReporter {
 public:
  explicit LockedReporter(AceReporter* target) : target_(AceReporter::of(target)) {}
  int report_func(const char* text) override {
    std::lock_guard<std::mutex> hold(mutex_);
    return target_->report_func(text);
  }
  int event_func(const char* text, const char* code) override {
    std::lock_guard<std::mutex> hold(mutex_);
    return target_->event_func(text, code);
  }

 private:
  AceReporter* target_;
  // The lock belongs to the wrapper, so calls are serialised only when the threads share one
  // LockedReporter. A call to the target that goes round it is not covered.
  std::mutex mutex_;
};

// Keeps the lines a field's step reports on a worker thread, to be handed on in field order
// once every step is done, so that the output reads as a one-thread build's.
class RecordingReporter : public AceReporter {
 public:
  explicit RecordingReporter(AceReporter* target) { add_time_stamps = target->add_time_stamps; }
  int report_func(const char* text) override {
    lines_.push_back({text ? text : "", std::string(), false});
    return 0;
  }
  int event_func(const char* text, const char* code) override {
    lines_.push_back({text ? text : "", code ? code : "", true});
    return 0;
  }
  // Each line goes back through the function it came in by, in the order it was recorded. The
  // texts are copies, since the caller's pointers need not outlast the original call; null was
  // stored as an empty string.
  void replay(AceReporter* target) const {
    for (const Line& l : lines_)
      (void)(l.event ? target->event_func(l.text.c_str(), l.code.c_str())
                     : target->report_func(l.text.c_str()));
  }

 private:
  struct Line {
    std::string text;
    std::string code;
    bool event;
  };
  std::vector<Line> lines_;
};

// The outcome of one field's step run by `run_field_steps`.
struct FieldStep {
  int rc = 0;
  std::exception_ptr error;
  std::unique_ptr<RecordingReporter> lines;  // null when the target reporter is the null one

  // Hands the step's lines on to `rep`, then its exception if it threw; its result.
  int finish(AceReporter* rep) const {
    // The lines go out before the exception, so the output that led up to a failure is still seen.
    // Calling `finish` twice would print them twice.
    if (lines) lines->replay(rep);
    if (error) std::rethrow_exception(error);
    return rc;
  }
};

// `step(f, reporter)` for every field of `fields`, on `threads` threads (the caller's among
// them), each field with a reporter of its own that keeps its lines; entry f of the result (of
// `num_fields` entries) is field f's. The steps of different fields share nothing.
template <class Step>
std::vector<FieldStep> run_field_steps(const std::vector<int>& fields, int num_fields, int threads,
                                       AceReporter* rep, Step step) {
  // Indexed by field number, not by place in `fields`: for fields 2 and 5 of 8, entries 2 and 5
  // are filled and the others keep rc 0. The vector is not resized afterwards, so workers can
  // write their own entries without a lock.
  std::vector<FieldStep> out(static_cast<size_t>(num_fields));
  const bool silent = rep == AceReporter::null();
  for (int f : fields)
    if (!silent) out[static_cast<size_t>(f)].lines = std::make_unique<RecordingReporter>(rep);
  std::atomic<size_t> next{0};
  auto work = [&] {
    // `fetch_add` hands out each index once, so no two threads get the same field. Threads that
    // finish early go on to the next one instead of having fixed shares.
    for (size_t k; (k = next.fetch_add(1)) < fields.size();) {
      FieldStep& s = out[static_cast<size_t>(fields[k])];
      try {
        s.rc = step(fields[k], silent ? rep : static_cast<AceReporter*>(s.lines.get()));
      } catch (...) {
        // An exception leaving a thread's function would end the process. It is kept here and
        // thrown again by `finish` on the thread that collects the results.
        s.error = std::current_exception();
      }
    }
  };
  AceAttach thread_arena;
  std::vector<pthread_t> handles;
  // The caller works too, so it counts as one thread: 8 threads for 3 fields start 2 helpers, and
  // a single field starts none.
  const int helpers = std::min(threads, static_cast<int>(fields.size())) - 1;
  for (int t = 0; t < helpers; ++t) {
    pthread_t handle;
    // A thread that cannot be started leaves its share to the others.
    if (ace_create_thread(&handle, work, 0, &thread_arena) < 0) break;
    handles.push_back(handle);
  }
  work();
  // The helpers use `out`, `next` and `fields` by reference, so all of them must have ended before
  // this function returns.
  for (size_t t = handles.size(); t-- > 0;) ace_join_threads(1, &handles[t]);
  return out;
}

// A build that did not get through leaves the base as configured, without data that could be
// saved as if it were whole.
struct CleanGuard {
  DastBase* base;
  bool done = false;
  // Runs on early returns and on exceptions alike, so the builds need no cleanup at their error
  // exits. Set `done` only after the last step that can fail.
  ~CleanGuard() {
    if (!done) base->drop_build_data();
  }
};

// Removes the build's word lists unless the build got through.
struct WriterGuard {
  std::vector<FieldWriter>* writers;
  bool done = false;
  ~WriterGuard() {
    if (done) return;
    for (FieldWriter& w : *writers) w.discard();
  }
};

// Largest size in bytes that `load_orig_file` takes into memory. Negative, the start value, means
// no limit; 0 turns away any file that is not empty.
std::atomic<int64_t> orig_file_limit{-1};

}  // namespace

// --- iterators and chunks -------------------------------------------------------------------

bool RecordIterator::poll_stop(AceReporter* reporter) {
  // The reporter is asked on one call in 256 only, which keeps the check cheap per record. A stop,
  // once seen, stays set, and the reporter is not asked again.
  if (!stopped_ && reporter && (++polls_ & 255) == 0) stopped_ = reporter->stop_requested();
  return stopped_;
}

MultiFileRecordIterator::~MultiFileRecordIterator() {
  for (auto& f : files_) f->close();
}

// All or nothing: if the third of five files cannot be opened, the two before it are given up as
// well and the iterator is left empty.
int MultiFileRecordIterator::open(const char* const* paths, int n, AceReporter* reporter) {
  files_.clear();
  reporter_ = reporter;
  current_ = 0;
  long long estimate = 0;
  for (int i = 0; i < n; ++i) {
    auto file = std::make_unique<AceFile>();
    if (!paths || !paths[i] || file->prep(paths[i], nullptr) < 0) {
      AceReporter::of(reporter)->printf("ERROR: Cannot open data file %s\n",
                                        paths && paths[i] ? paths[i] : "(null)");
      files_.clear();
      return ACE_ERROR("file->prep(data file)", -1, -1);
    }
    // Assumes about 1000 bytes a record: a file of 2,500,000 bytes counts as 2500, one below 1000
    // bytes as 0. Used for progress only, so the error does no harm to the build.
    estimate += file->get_size() / 1000;
    files_.push_back(std::move(file));
  }
  estimate_ = static_cast<int>(std::min<long long>(estimate, INT32_MAX));
  return 0;
}

// The files read as one stream in the order given; a negative result of `get_line` moves on to the
// next file. Null means the end as well as a stop, so callers have to ask `stopped()` before they
// take the input as complete.
char* MultiFileRecordIterator::get_next(AceAttach* arena) {
  if (poll_stop(reporter_)) return nullptr;
  while (current_ < files_.size()) {
    char* line = nullptr;
    if (files_[current_]->get_line(&line, arena) >= 0) return line;
    ++current_;
  }
  return nullptr;
}

// Success is 1 here, not 0, so callers test for a negative result. A stop that was already seen is
// not taken back.
int MultiFileRecordIterator::rewind() {
  for (auto& f : files_)
    if (f->rewind() < 0) return ACE_ERROR("file->rewind()", -1, -1);
  current_ = 0;
  return 1;
}

SortHeadIterator::SortHeadIterator(AceFile* source, const SortHead* head, long long records,
                                   AceReporter* reporter)
    : source_(source), reporter_(reporter), head_(head), records_(records) {
  // `get_next` steps on before it reads, so the record set here is the place before the first line
  // and is not delivered itself.
  current_ = head_ ? head_->start_record() : nullptr;
}

char* SortHeadIterator::get_next(AceAttach* arena) {
  if (poll_stop(reporter_)) return nullptr;
  if (current_) current_ = head_->next_record(current_);
  if (current_) {
    char* line = nullptr;
    // The sort head gives the order and the source gives the text, read at the position the record
    // had in the unsorted file. A failed read ends the stream like a normal end; `enter_records`
    // then finds the count too small.
    if (source_->get_line(&line, arena, head_->get_old_index(current_)) < 0)
      return ACE_ERROR("source->get_line(offset)", -1, nullptr);
    return line;
  }
  // The extra line, if there is one, follows the last sorted record once per pass. `rewind` clears
  // the flag so that a second pass gives it again.
  if (final_ && !final_given_) {
    final_given_ = true;
    return arena->attach(final_);
  }
  return nullptr;
}

int SortHeadIterator::rewind() {
  final_given_ = false;
  current_ = head_ ? head_->start_record() : nullptr;
  return 1;
}

// Lines are allocated in the chunk's own arena and live as long as it does. Fewer lines than the
// capacity mean the iterator ended or was stopped, and 0 means nothing was left.
int IterChunkProvider::fill(RecordChunk* chunk) {
  int n = 0;
  while (n < chunk->capacity) {
    char* line = iterator_->get_next(&chunk->arena);
    if (!line) break;
    chunk->lines.push_back(line);
    ++n;
  }
  if (n) AceReporter::of(reporter_)->pset(static_cast<long long>(total() + n), "Lines read");
  return n;
}

// Case does not matter: "full" gives 100 and "Partial" 60. Null and any other word give 0, which
// `make` takes as a request not to sort.
int get_sort_level(const char* name) {
  std::string upper;
  for (const char* c = name ? name : ""; *c; ++c)
    upper += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  if (upper == "FULL") return 100;
  if (upper == "PARTIAL") return 60;
  return 0;
}

void set_orig_file_limit(int64_t bytes) {
  orig_file_limit = bytes;
}

// Reads the whole file into `arena` and lets `file` read from that block, so the arena has to live
// as long as `file` is in use. The callers do not treat -1 as fatal: they map the file instead.
int load_orig_file(AceFile* file, const char* path, AceAttach* arena, AceReporter* reporter) {
  AceReporter* rep = AceReporter::of(reporter);
  build_analysis_message("Trying to lock source file in memory", 0, 0, 0);
  AceFile in;
  if (!path || in.prep(path, nullptr) < 0) return ACE_ERROR("in.prep(source file)", -1, -1);
  const int64_t size = in.get_size();
  rep->printf("Locking file %s with size %lld", path, static_cast<long long>(size));
  const int64_t limit = orig_file_limit.load();
  // A file over the limit takes the same way out as a failed allocation. The extra bytes leave
  // room for the zero written behind the data.
  void* block = limit >= 0 && size > limit ? nullptr : arena->alloc(size + 9);
  if (!block) {
    AceAttach text;
    const char* shown = AceFile::format_file_size(size, &text);
    rep->printf("Could not lock original file %s of size %s", path, shown);
    build_analysis_print(0, 0, "Could not lock original file of size %s", shown);
    return -1;
  }
  char* buffer = static_cast<char*>(block);
  rep->psect(10, "Loading Original file");
  rep->pscale(size / 10000, "Loading Original file");
  int64_t done = 0;
  try {
    // 2,500,000 bytes come in blocks of 1,000,000, 1,000,000 and 500,000. A block that comes back
    // short, as when the file shrank after its size was taken, fails the load instead of leaving a
    // gap in the buffer.
    while (done < size) {
      const int64_t n = std::min(kLoadBlock, size - done);
      if (in.copy(n, buffer + done, 1) != n) return ACE_ERROR("in.copy(block)", -1, -1);
      done += n;
      rep->pstep(100, "Loading Original file");
    }
  } catch (const AceException&) {
    return ACE_ERROR("in.copy(block)", -1, -1);
  }
  buffer[size] = '\0';
  in.close();
  if (file->init_read(buffer, size) < 0) return ACE_ERROR("file->init_read(buffer, size)", -1, -1);
  AceAttach text;
  const char* shown = AceFile::format_file_size(size, &text);
  rep->printf("Successfully locked source file of size %s in memory", shown);
  build_analysis_print(0, 0, "Successfully locked source file of size %s in memory", shown);
  return 0;
}

// --- the base -------------------------------------------------------------------------------

void DastBase::drop_build_data() {
  // The levels are emptied in place, so their objects stay valid for whoever points at them.
  // `num_records` is one more than the last record id, and ids start at 1, so 1 stands for no
  // records.
  for (auto& f : fields_) f->clean();
  for (auto& level : levels_) *level = DastInterval();
  desc_.num_records = 1;
}

bool DastBase::has_interval_fields() const {
  for (const auto& f : fields_)
    if (f->get_type() & OPTIMIZED) return true;
  return false;
}

// Decides field by field: a generator that must stay on the calling thread takes only its own
// field out of the mask, and the rest can still go to workers. Ignored fields are in neither group
// and cause no message.
uint64_t DastBase::check_parallel_stats(uint64_t ignore, AceReporter* rep) const {
  uint64_t mask = 0;
  for (int f = 0; f < get_num_fields(); ++f) {
    if (ignore & bit(f)) continue;
    const DastBaseField* field = fields_[static_cast<size_t>(f)].get();
    if (DastAliasGenerator::is_parallelizable(field->alias_gen())) {
      mask |= bit(f);
    } else {
      AceReporter::of(rep)->ev_iprintf(
          "Deactivating parallel execution for compile_stats: Alias generator for field '%s' "
          "cannot be executed in parallel context",
          field->get_name());
    }
  }
  return mask;
}

// Workers take the fields of the `parallel` mask from a shared counter while the calling thread
// compiles the rest. The first failure stops the handing out of fields, and its text is reported
// after all threads have been joined.
int DastBase::compile_stats(DastBaseStats* stats, DastBaseEntryStats* entry, uint64_t ignore,
                            const char* cache_dir, AceReporter* rep, int worker_threads) {
  const int n = get_num_fields();
  const uint64_t parallel = check_parallel_stats(ignore, rep);
  const int setting =
      worker_threads > 0 ? worker_threads : DastParallelResource::get_build_worker_threads();
  // The calling thread counts as one of the setting: 4 gives 3 workers. Without a field that may
  // run in parallel none are started.
  const int threads = parallel ? setting - 1 : 0;
  LockedReporter locked(rep);
  // Once there are workers, the calling thread has to report through the lock as well, otherwise
  // its lines could run into theirs.
  AceReporter* shared = threads > 0 ? static_cast<AceReporter*>(&locked) : rep;
  std::atomic<int> counter{n};
  std::atomic<bool> failed{false};
  std::mutex failure_mutex;
  std::string failure;
  auto compile = [&](int f) {
    if (failed.load()) return;
    int rc;
    std::string why;
    // Exceptions become a result and a message here, because `compile` also runs on workers, where
    // one that escaped would end the process.
    try {
      rc = fields_[static_cast<size_t>(f)]->compile_stats(entry->field(f), stats->field(f),
                                                          desc_.num_records, desc_.filename.c_str(),
                                                          cache_dir, shared);
    } catch (const AceException& e) {
      rc = -1;
      AceAttach text;
      const char* what = e.what(&text);
      why = what ? what : "";
    } catch (const std::exception& e) {
      rc = -1;
      why = e.what();
    } catch (...) {
      rc = -1;
    }
    if (rc < 0) {
      std::lock_guard<std::mutex> hold(failure_mutex);
      // `exchange` lets only the first failure set the text; later ones are mostly consequences of
      // stopping or add nothing to it. The text is read without the lock further down, after the
      // joins.
      if (!failed.exchange(true))
        failure = "Compiling the statistics of field " + std::string(get_field_name(f)) +
                  " failed" + (why.empty() ? "" : ": " + why);
      counter = 0;  // the other workers take no further field
    }
  };
  auto work = [&] {
    for (;;) {
      // The counter runs down and stands one above the field it gives out: whoever moves it from 5
      // to 4 compiles field 4. A failed exchange loads the current value into `v`, so the inner
      // loop needs no load of its own. Fields outside the mask are claimed and passed over.
      int v = counter.load();
      while (v > 0 && !counter.compare_exchange_weak(v, v - 1)) {
      }
      if (v <= 0) return;
      if (parallel & bit(v - 1)) compile(v - 1);
    }
  };
  AceAttach thread_arena;
  std::vector<pthread_t> handles;
  for (int t = 0; t < threads; ++t) {
    pthread_t handle;
    if (ace_create_thread(&handle, work, 0, &thread_arena) < 0) {
      ACE_ERROR("ace_create_thread(compile_stats)", t, 0);
      break;
    }
    build_analysis_message("Compile stats thread spawned", 0, 0, 0);
    handles.push_back(handle);
  }
  // If not one thread could be started, this thread compiles the parallel fields too. A single
  // running worker is enough to leave them, since it goes on until the counter is used up.
  const bool workers = !handles.empty();
  for (int f = 0; f < n && !failed.load(); ++f) {
    if (ignore & bit(f)) continue;
    if (workers && (parallel & bit(f))) continue;
    AceReporter::of(shared)->pset(f, "Compiling compression handle");
    compile(f);
  }
  // Joining has to come before `failure` is read and before the locals that the workers hold by
  // reference go out of scope.
  for (size_t t = handles.size(); t-- > 0;) {
    ace_join_threads(1, &handles[t]);
    build_analysis_message("Compile stats thread joined", 0, 0, 0);
  }
  if (failed.load()) {
    AceReporter::of(rep)->printf("ERROR: %s\n", failure.c_str());
    return ACE_ERROR("compile_stats(fields)", -1, -1);
  }
  return 0;
}

// The order is fixed: the word statistics give the record count, compiling the fields reads that
// count, and the aliases are finished on the compiled state. Returns `num_records`, which is one
// more than the number of records read unless `count` sets it.
long long DastBase::build_stats(RecordIterator* iter, DastBaseStats* stats,
                                DastBaseEntryStats* entry, const char* cache_dir, AceReporter* rep,
                                long long count, uint64_t ignore, int threads) {
  BuildScope scope("BUILD_STATS");
  rep = AceReporter::of(rep);
  if (iter->rewind() < 0) return ACE_ERROR("iter->rewind()", -1, -1);
  rep->printf("Collecting statistics\n");
  rep->psect(20, "Collecting Word Statistics");
  IterChunkProvider provider(iter, rep);
  rep->pscale(-(iter->estimate_records() / 2), "Creating DastBaseStats");
  const long long records = stats->collect_word_stat(&provider, threads);
  if (records < 0) return ACE_ERROR("stats->collect_word_stat", -1, -1);
  // A stop looks like the end of the input to the collector, so the number of records would be too
  // small but plausible. It must be ruled out before the number is used.
  if (iter->stopped()) return ACE_ERROR("build stopped by its reporter", -1, -1);
  // 500 records give 501, the first id not in use. A `count` of 1 or more is taken as it is, in
  // the same sense.
  const long long total = count >= 1 ? count : records + 1;
  // Keeps the count below UINT32_MAX, the id at which `enter_records_single` gives up.
  if (total > static_cast<long long>(UINT32_MAX) - 1)
    return ACE_ERROR("record count fits 32 bits", -1, -1);
  set_num_records(static_cast<unsigned int>(total));
  rep->printf("Compiling compression handle\n");
  rep->psect(90, "Compiling compression handle");
  rep->pscale(get_num_fields(), "Compiling compression handle");
  if (compile_stats(stats, entry, ignore, cache_dir, rep, threads) < 0)
    return ACE_ERROR("compile_stats", -1, -1);
  rep->psect(100, "Finish Aliases");
  for (int f = 0; f < get_num_fields(); ++f) {
    if (ignore & bit(f)) continue;
    DastBaseField* field = fields_[static_cast<size_t>(f)].get();
    DastBaseEntryStats::Field* state = entry->field(f);
    // A field with neither alias files nor alias state from the statistics has nothing to finish.
    if (!field->has_alias_files() && !state->aliases) continue;
    if (field->finish_aliases(state) < 0) return ACE_ERROR("field->finish_aliases", f, -1);
  }
  return desc_.num_records;
}

int DastBase::write_sorted(const char* path, RecordIterator* iter, AceReporter* rep) {
  BuildScope scope("WRITE_SORTED");
  // Owner-only and never through a link: the copy holds the whole data, and a debug copy has
  // a fixed name in the current directory.
  const int fd =
      path ? ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
  FILE* out = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  // Until `fdopen` succeeds the descriptor is still ours to close; afterwards `fclose` closes it
  // together with the stream.
  if (fd >= 0 && !out) ::close(fd);
  if (!out) {
    AceReporter::of(rep)->printf("ERROR: Cannot write sorted file %s\n", path ? path : "(null)");
    return ACE_ERROR("fopen(sorted copy, \"wb\")", -1, -1);
  }
  bool ok = iter->rewind() >= 0;
  int records = 0;
  AceAttach arena;
  while (ok) {
    char* line = iter->get_next(&arena);
    if (!line) break;
    ok = std::fputs(line, out) >= 0 && std::fputc('\n', out) != EOF;
    ++records;
    // Released after each line, so memory stays at about one record however large the file is.
    arena.release();
  }
  // `fclose` stands first so that it runs even after a failed write. Buffered data may reach the
  // disk only there, so its result counts as a write result. A stopped iterator makes the copy
  // incomplete, which is a failure too.
  ok = std::fclose(out) == 0 && ok && !iter->stopped();
  if (!ok) {
    std::remove(path);
    return ACE_ERROR("write(sorted copy)", -1, -1);
  }
  AceReporter::of(rep)->ev_iprintf("Wrote %i records to file '%s'", records, path);
  return 0;
}

// Splits the line in place by writing zeros over its tabs, so the caller cannot use it as a whole
// line afterwards. Fields entered before a failing one stay entered; the callers give up the build
// then.
int DastBase::enter_record(DastBaseEntryStats* entry, uint32_t id, char* line, FieldWriter* writers,
                           uint64_t ignore, AceReporter* rep) {
  const int n = get_num_fields();
  // Once per record: the parts' array is kept between records.
  thread_local std::vector<char*> parts;
  parts.clear();
  char* c = line;
  parts.push_back(c);
  // Goes one part beyond the expected number, which is enough to notice a surplus without
  // splitting a long line to its end. With 3 fields, a line of 6 columns stops at 4 parts and is
  // reported as 4.
  while (static_cast<int>(parts.size()) <= n && (c = std::strchr(c, '\t'))) {
    *c++ = '\0';
    parts.push_back(c);
  }
  if (static_cast<int>(parts.size()) != n) {
    AceReporter::of(rep)->ev_wprintf(
        "Number of fields for record %d is incorrect. Expected %d fields but found %d",
        static_cast<int>(id), n, static_cast<int>(parts.size()));
    return -1;
  }
  for (int f = 0; f < n; ++f) {
    if (ignore & bit(f)) continue;
    if (fields_[static_cast<size_t>(f)]->enter(entry->field(f), parts[static_cast<size_t>(f)], id,
                                               writers ? &writers[f] : nullptr, false) < 0) {
      AceReporter::of(rep)->ev_wprintf("Entering record %u into field %s failed", id,
                                       get_field_name(f));
      return -1;
    }
  }
  return 0;
}

// A record's id is its place in the stream, starting at 1, so the iterator has to give the same
// order as any other pass that relies on the ids. Returns the id after the last record: 501 for
// 500 records, to compare with `num_records`.
long long DastBase::enter_records_single(DastBaseEntryStats* entry, FieldWriter* writers,
                                         RecordIterator* iter, uint64_t ignore, AceReporter* rep) {
  rep = AceReporter::of(rep);
  rep->printf("Writing tera files\n");
  rep->pscale(desc_.num_records, "Entering Records");
  AceAttach arena;
  uint32_t id = 1;
  for (;; ++id) {
    char* line = iter->get_next(&arena);
    if (!line) break;
    // Checked before the record is entered, so the largest value is not given to a record and `id`
    // cannot wrap round to 0.
    if (id == UINT32_MAX) return ACE_ERROR("record id fits 32 bits", -1, -1);
    if (enter_record(entry, id, line, writers, ignore, rep) < 0) return -1;
    if (rep->pstep(1, "Entering Records") < 0) return ACE_ERROR("progress", -1, -1);
    arena.release();
  }
  rep->pset(desc_.num_records, "Entering Records");
  return id;
}

// Both ways of entering return the next unused id, so the checks below hold for one thread and for
// many.
int DastBase::enter_records(DastBaseEntryStats* entry, FieldWriter* writers, RecordIterator* iter,
                            uint64_t ignore, AceReporter* rep, int worker_threads) {
  rep = AceReporter::of(rep);
  if (iter->rewind() < 0) return ACE_ERROR("iter->rewind()", -1, -1);
  const int threads =
      worker_threads > 0 ? worker_threads : DastParallelResource::get_build_worker_threads();
  long long next;
  if (threads <= 1) {
    next = enter_records_single(entry, writers, iter, ignore, rep);
  } else {
    std::vector<DastBaseField*> fields;
    for (auto& f : fields_) fields.push_back(f.get());
    EnterChunkProvider provider(iter, get_num_fields(), ignore, rep);
    next = provider.enter_records(fields.data(), entry, writers, threads, rep);
  }
  if (next < 0) return ACE_ERROR("enter records", -1, -1);
  // Comes before the comparison, because a stop also leaves records out and would otherwise be
  // reported as missing entries.
  if (iter->stopped()) return ACE_ERROR("build stopped by its reporter", -1, -1);
  // If the statistics counted 500 records, this is 501. Entering only 498 gives a `next` of 499
  // and a report of 2 missing entries.
  const long long expected = desc_.num_records;
  if (next < expected) {
    rep->printf("Missing %d entries: Only %d sorted entries processed\n",
                static_cast<int>(expected - next), static_cast<int>(next));
    return -1;
  }
  if (next > expected) {
    // Records beyond the count would have ids the base does not know.
    rep->printf("Found %d entries more than the statistics counted\n",
                static_cast<int>(next - expected));
    return -1;
  }
  return 0;
}

// A level's boundaries are the union of those of the fields in its pattern. Within the hierarchy a
// level also takes over the boundaries of the level before it, so each one refines the last. The
// set sorts the ids and drops duplicates before they are added in ascending order.
int DastBase::make_abstract_intervals(DastBaseEntryStats* entry) {
  if (desc_.num_records <= 1) return 0;
  const int n_levels = get_num_abstractions();
  for (int i = 0; i < n_levels; ++i) {
    std::set<uint32_t> ids;
    if (i > 0 && i < desc_.num_hierarchies) {
      const DastInterval* previous = levels_[static_cast<size_t>(i - 1)].get();
      ids.insert(previous->boundaries(), previous->boundaries() + previous->count());
    }
    for (int f = 0; f < get_num_fields(); ++f) {
      if (!(desc_.patterns[static_cast<size_t>(i)] & bit(f))) continue;
      DastBaseEntryStats::Field* state = entry->field(f);
      if (!state || !state->interval) continue;
      const DastInterval* list = state->interval.get();
      ids.insert(list->boundaries(), list->boundaries() + list->count());
    }
    DastInterval fresh;
    for (uint32_t id : ids)
      if (fresh.add(id) < 0) return ACE_ERROR("level.add(id)", i, -1);
    // The closing boundary is added only where a level starts from nothing. With 2 hierarchy
    // levels and `num_records` 101, field boundaries 1 and 50 make level 0 {1, 50, 101}; level 1,
    // with a field boundary at 20, takes those over and becomes {1, 20, 50, 101} without adding
    // 101 again.
    if ((i == 0 || i >= desc_.num_hierarchies) && fresh.add(desc_.num_records) < 0)
      return ACE_ERROR("level.add(num_records)", i, -1);
    *levels_[static_cast<size_t>(i)] = std::move(fresh);
  }
  return 0;
}

// Uses only the reader's entries without a source but with a target; pairs that have both are
// passed over. The reader is rewound first, since it may have been read before. Has to run after
// the records are entered, because it marks entries the field already holds.
int DastBase::make_freq_alias(DastBaseEntryStats* entry, AceReporter* rep) {
  for (int f = 0; f < get_num_fields(); ++f) {
    DastBaseField* field = fields_[static_cast<size_t>(f)].get();
    TeraAliasReader* reader = field->global_alias_reader();
    DastBaseEntryStats::Field* state = entry->field(f);
    if (!reader || !state) continue;
    if (reader->rewind() < 0) return ACE_ERROR("reader->rewind()", f, -1);
    const char* source = nullptr;
    const char* target = nullptr;
    int rc;
    while ((rc = reader->read_entry(&source, &target, nullptr, nullptr)) > 0)
      // A target the field does not hold is reported and passed over.
      if (!source && target && *target) (void)field->make_frequent_entry(state, target, false, rep);
    if (rc < 0) return ACE_ERROR("reader->read_entry", rc, -1);
  }
  return 0;
}

int DastBase::make_fields(FieldWriter* writers, DastBaseEntryStats* entry, AceReporter* rep,
                          uint64_t ignore) {
  rep = AceReporter::of(rep);
  const int n = get_num_fields();
  // Insertion keeps the order stable and needs no strict ordering of the comparison.
  std::vector<int> order;
  // Each field moves left past its neighbours as long as `terminate_order` puts it before them,
  // and stops at the first that does not. If field 2 goes before 1 but not before 0, the order 0,
  // 1 becomes 0, 2, 1.
  for (int f = 0; f < n; ++f) {
    auto at = order.end();
    while (at != order.begin()) {
      const int g = *(at - 1);
      if (!fields_[static_cast<size_t>(f)]->terminate_order(
              entry->field(f), fields_[static_cast<size_t>(g)].get(), entry->field(g)))
        break;
      --at;
    }
    order.insert(at, f);
  }
  rep->psect(100, "Building Arrays");
  rep->pscale(n, "Building Arrays");
  // The fields terminate side by side on a parallel build; their lines follow in the order
  // above. Not while configuration lines are limited: which of them would be printed then
  // depends on the order they are made in. The entry states are released on this thread: a
  // scripted alias generator among them belongs to its interpreter's thread.
  const int threads = DastParallelResource::get_build_worker_threads();
  // Left empty on a one-thread build, which is how the loop below knows that it has to terminate
  // the fields itself.
  std::vector<FieldStep> steps;
  if (threads > 1 && AceReporter::get_num_conf_opt_limit() < 0) {
    std::vector<int> todo;
    for (int f : order)
      if (!(ignore & bit(f))) todo.push_back(f);
    // All fields have been terminated when this returns, even if one of them failed. From then on
    // the order only decides how lines, closing and release follow one another.
    steps = run_field_steps(todo, n, threads, rep, [this, entry, writers](int f, AceReporter* r) {
      return fields_[static_cast<size_t>(f)]->terminate(entry->field(f), desc_.num_records,
                                                        &writers[f], r);
    });
  }
  for (int pos = 0; pos < n; ++pos) {
    const int f = order[static_cast<size_t>(pos)];
    if (ignore & bit(f)) continue;
    DastBaseField* field = fields_[static_cast<size_t>(f)].get();
    rep->psect(pos, field->get_name());
    const int terminated =
        steps.empty() ? field->terminate(entry->field(f), desc_.num_records, &writers[f], rep)
                      : steps[static_cast<size_t>(f)].finish(rep);
    if (terminated < 0) {
      rep->printf("ERROR: Cannot terminate field %s\n", field->get_name());
      return ACE_ERROR("field->terminate", f, -1);
    }
    // The writer is closed after termination, which still uses it. The result 1 means that the
    // field had no data; that leads to a recommendation, not to a failure.
    const int closed = writers[f].close();
    if (closed < 0) return ACE_ERROR("writer.close()", f, -1);
    if (closed == 1)
      rep->print_conf_opt(
          "No data in field %d: %s. Recommended: set Index Generation to NONE as long as the "
          "field will not be filled by INCREMENTAL or INSTANT updates.\n",
          f, field->get_name());
    // Frees a field's state as soon as it is done rather than holding all of them to the end. The
    // order had to be worked out beforehand, since it compares the states of two fields.
    entry->release(f);
    rep->pstop(field->get_name());
  }
  return 0;
}

// Runs the second pass over the input and completes the base: open the word lists, enter the
// records, derive levels and frequent aliases from the entered data, write the lists out, then
// terminate the fields. Each step needs the results of those before it. The statistics have to be
// compiled already.
int DastBase::finish_build(DastBaseEntryStats* entry, RecordIterator* iter, AceReporter* rep) {
  rep = AceReporter::of(rep);
  const int n = get_num_fields();
  std::vector<FieldWriter> writers(static_cast<size_t>(n));
  // Declared after the writers, so it is destroyed before them and can still discard their files.
  WriterGuard guard{&writers};
  AceAttach names;
  for (int f = 0; f < n; ++f) {
    const char* path = get_field_tera_name(f, &names);
    // All lists are opened before the first record is entered, so a path that cannot be written
    // shows up before the long pass and not after it.
    if (writers[static_cast<size_t>(f)].init(get_field_type(f), path) < 0) {
      rep->printf("ERROR: Cannot write word list %s\n", path ? path : "");
      return ACE_ERROR("writer.init(word list)", f, -1);
    }
  }
  rep->psect(95, "Entering Records");
  if (enter_records(entry, writers.data(), iter, 0, rep) < 0) return -1;
  rep->psect(100, "Finish Base");
  if (make_abstract_intervals(entry) < 0) return -1;
  if (make_freq_alias(entry, rep) < 0) return -1;
  // Has to be done for the fields before `make_fields`, which closes their writers.
  for (int f = 0; f < n; ++f)
    if (fields_[static_cast<size_t>(f)]->dump_tera_file(&writers[static_cast<size_t>(f)]) < 0)
      return ACE_ERROR("field->dump_tera_file", f, -1);
  if (make_fields(writers.data(), entry, rep, 0) < 0) return -1;
  guard.done = true;
  return 0;
}

namespace {

std::vector<int> hierarchy_ranks(const DastBase* base) {
  std::vector<int> ranks;
  for (int f = 0; f < base->get_num_fields(); ++f) ranks.push_back(base->get_field_rank(f));
  return ranks;
}

}  // namespace

// Builds from files whose records are already in the wanted order. The input is read twice through
// one iterator, first for the statistics and then for the entries; `build_stats` and
// `enter_records` each rewind it themselves.
int DastBase::make_sorted(const char* const* files, int n, const char* output,
                          const char* cache_dir, AceReporter* rep) {
  BuildScope scope("MAKE_SORTED");
  if (replace_refused("make_sorted")) return -1;
  rep = AceReporter::of(rep);
  if (!files || n < 1 || !files[0]) return ACE_ERROR("data files", -1, -1);
  set_filename(output && *output ? output : files[0]);
  // Set up only after the refusal and the argument checks, so a call turned away there does not
  // empty a base that holds data. Being declared before the statistics and the entry state, it
  // cleans the fields after both are gone.
  CleanGuard guard{this};
  DastBaseStats stats(this, kStatsFlagsSorted, desc_.filename.c_str(), nullptr, rep);
  DastBaseEntryStats entry(get_num_fields());
  rep->pscale(100, "Building DastBase");
  MultiFileRecordIterator iter;
  if (iter.open(files, n, rep) < 0) return -1;
  rep->psect(35, "Building Statistics");
  if (build_stats(&iter, &stats, &entry, cache_dir, rep, -1, 0) < 0) return -1;
  rep->printf("Writing files data\n");
  const int rc = finish_build(&entry, &iter, rep);
  // Success is recorded only here, so any return above leaves the guard to drop the data.
  guard.done = rc >= 0;
  return rc;
}

// Builds from one unsorted file: collect statistics, sort record positions into a head, then enter
// the records in the head's order while the text is read from memory or a mapping. The file itself
// is not rewritten; a sorted copy is made only when `copy_file` names one.
int DastBase::make(const char* data_file, const char* sort_level, const char* copy_file,
                   const char* output, const char* cache_dir, AceReporter* rep) {
  BuildScope scope("MAKE");
  if (replace_refused("make")) return -1;
  rep = AceReporter::of(rep);
  desc_.sort_level = ::get_sort_level(sort_level);
  // Sorting is done only if some field has the OPTIMIZED flag. Otherwise the level is set back to
  // 0, so that the description matches the unsorted data, and the file is built in its own order.
  if (!has_interval_fields() || desc_.sort_level == 0) {
    desc_.sort_level = 0;
    const char* files[] = {data_file};
    return make_sorted(files, 1, output, cache_dir, rep);
  }
  if (!data_file) return ACE_ERROR("data file", -1, -1);
  set_filename(output && *output ? output : data_file);
  CleanGuard guard{this};
  // Declared before the statistics that get a pointer to its data, so the array outlives them.
  const std::vector<int> ranks = hierarchy_ranks(this);
  DastBaseStats stats(this, kStatsFlagsPresort, desc_.filename.c_str(), ranks.data(), rep);
  DastBaseEntryStats entry(get_num_fields());
  rep->pscale(100, "Building DastBase");
  MultiFileRecordIterator iter;
  const char* files[] = {data_file};
  if (iter.open(files, 1, rep) < 0) return -1;
  rep->psect(35, "Building Statistics");
  if (build_stats(&iter, &stats, &entry, cache_dir, rep, -1, 0) < 0) return -1;
  AceFile data;
  if (data.prep(data_file, nullptr) < 0) return ACE_ERROR("data.prep(data file)", -1, -1);
  rep->psect(40, "Building Sort Head");
  std::unique_ptr<SortHead> head = stats.sort(&data, desc_.sort_level);
  if (!head) return ACE_ERROR("stats.sort", -1, -1);
  rep->psect(65, "Loading source file again");
  AceFile source;
  AceAttach held;
  // Sorted entry jumps about in the source, which is why it is loaded whole. If it does not fit,
  // the mapping gives the same access by position, and only its failure ends the build.
  if (load_orig_file(&source, data_file, &held, rep) < 0) {
    build_analysis_message("Could not lock source file in memory, mapping file instead", 0, 0, 0);
    if (source.map(data_file, nullptr, nullptr, 0, nullptr, rep) < 0) {
      rep->printf(
          "ERROR: File %s could not be mapped. Probably it's too large\n==>Try using presort or "
          "split!\n",
          data_file);
      return -1;
    }
  }
  SortHeadIterator sorted(&source, head.get(), stats.num_records(), rep);
  // Uses up the iterator; `enter_records` rewinds it, so the build still sees all the records.
  if (copy_file && *copy_file && write_sorted(copy_file, &sorted, rep) < 0) return -1;
  const int rc = finish_build(&entry, &sorted, rep);
  source.close();
  guard.done = rc >= 0;
  return rc;
}

// Does the statistics and sorting part of `make` and writes the sorted copy, without entering
// anything into the fields. The base's `sort_level` and `num_records` are still set from this
// file.
int DastBase::sort(const char* data_file, const char* sort_level, const char* output,
                   AceReporter* rep) {
  BuildScope scope("SORT");
  rep = AceReporter::of(rep);
  desc_.sort_level = ::get_sort_level(sort_level);
  const std::vector<int> ranks = hierarchy_ranks(this);
  DastBaseStats stats(this, kStatsFlagsTrees, desc_.filename.c_str(), ranks.data(), rep);
  rep->pscale(100, "Sorting DastBase");
  rep->psect(35, "Collecting Interval Statistics");
  MultiFileRecordIterator iter;
  const char* files[] = {data_file};
  if (iter.open(files, 1, rep) < 0) return -1;
  IterChunkProvider provider(&iter, rep);
  rep->pscale(-(iter.estimate_records() / 2), "Creating DastBaseStats");
  const long long records = stats.collect_word_stat(&provider);
  if (records < 0) return ACE_ERROR("collect_word_stat", -1, -1);
  // One more than the number of records, as in `build_stats`, since ids start at 1.
  set_num_records(static_cast<unsigned int>(records + 1));
  AceFile data;
  if (data.prep(data_file, nullptr) < 0) return ACE_ERROR("data.prep(data file)", -1, -1);
  rep->psect(40, "Building Sort Head");
  std::unique_ptr<SortHead> head = stats.sort(&data, desc_.sort_level);
  if (!head) return ACE_ERROR("stats.sort", -1, -1);
  rep->psect(65, "Loading source file again");
  AceFile source;
  AceAttach held;
  if (load_orig_file(&source, data_file, &held, rep) < 0) {
    build_analysis_message("Could not lock source file in memory, mapping file instead", 0, 0, 0);
    if (source.map(data_file, nullptr, nullptr, 0, nullptr, rep) < 0) {
      rep->printf(
          "ERROR: File %s could not be mapped. Probably it's too large\n==>Try using presort or "
          "split!\n",
          data_file);
      return -1;
    }
  }
  SortHeadIterator sorted(&source, head.get(), stats.num_records(), rep);
  const int rc = write_sorted(output, &sorted, rep);
  source.close();
  return rc;
}

// Reads the file twice: first for the statistics, then to send each line to a part by its best
// term. Lines with the same term land in the same part, so each part can be sorted on its own
// without tearing them apart.
int DastBase::split(const char* data_file, const char* stem, int n, AceReporter* rep) {
  BuildScope scope("SPLIT_FILES");
  rep = AceReporter::of(rep);
  if (!data_file || !stem || n < 1) return ACE_ERROR("split arguments", n, -1);
  rep->pscale(100, "Splitting Database");
  DastBaseStats stats(this, kStatsFlagsTrees, desc_.filename.c_str(), nullptr, rep);
  rep->printf("Collecting statistics\n");
  rep->psect(50, "Collecting Statistics");
  long long records;
  {
    auto file = std::make_unique<AceFile>();
    if (file->prep(data_file, nullptr) < 0) return ACE_ERROR("file->prep(data file)", -1, -1);
    FileChunkProvider provider(std::move(file), rep);
    records = stats.collect_word_stat(&provider);
  }
  if (records < 0) return ACE_ERROR("collect_word_stat", -1, -1);
  std::vector<FILE*> parts(static_cast<size_t>(n), nullptr);
  std::vector<std::string> names(static_cast<size_t>(n));
  std::vector<long long> lines(static_cast<size_t>(n), 0);
  bool ok = true;
  // Closes what is open and returns whether the parts may stay. A failed close counts as a failed
  // write and removes them all. The handles are set to null so that none is closed twice.
  auto close_all = [&](bool keep) {
    for (int k = 0; k < n; ++k) {
      if (parts[static_cast<size_t>(k)] && std::fclose(parts[static_cast<size_t>(k)]) != 0)
        keep = false;
      parts[static_cast<size_t>(k)] = nullptr;
    }
    // Parts of a failed split are no split: none is left behind.
    if (!keep)
      for (const std::string& name : names)
        if (!name.empty()) std::remove(name.c_str());
    return keep;
  };
  AceAttach arena;
  for (int k = 0; k < n && ok; ++k) {
    char ext[32];
    // The number is padded to three digits: part 7 gets "007.split". Larger numbers simply grow,
    // and the buffer has room for them.
    std::snprintf(ext, sizeof ext, "%03d.split", k);
    const char* name = strext(stem, ext, &arena);
    if (!name) {
      ok = false;
      break;
    }
    parts[static_cast<size_t>(k)] = std::fopen(name, "wb");
    if (!parts[static_cast<size_t>(k)]) {
      rep->printf("ERROR: Cannot write split file %s\n", name);
      ok = false;
      break;
    }
    // Stored only once the file is open, so cleaning up does not remove a path this call could not
    // write.
    names[static_cast<size_t>(k)] = name;
  }
  if (!ok) {
    close_all(false);
    return ACE_ERROR("fopen(split part)", -1, -1);
  }
  rep->psect(100, "Distributing Records");
  rep->pscale(records, "Distributing Records");
  // Counts lines, not bytes, and a tie goes to the lowest part number.
  auto fewest = [&lines, n] {
    int best = 0;
    for (int k = 1; k < n; ++k)
      if (lines[static_cast<size_t>(k)] < lines[static_cast<size_t>(best)]) best = k;
    return best;
  };
  std::map<int64_t, int> part_of_key;
  AceFile in;
  if (in.prep(data_file, nullptr) < 0) {
    close_all(false);
    return ACE_ERROR("in.prep(data file)", -1, -1);
  }
  char* line = nullptr;
  AceAttach line_arena;
  while (ok && in.get_line(&line, &line_arena) >= 0) {
    const int64_t key = stats.find_best_term(line);
    int part;
    // A line without a best term has nothing to stay together with, so it goes where there is most
    // room and evens out the parts.
    if (key < 0) {
      part = fewest();
    } else {
      auto found = part_of_key.find(key);
      // A term is given a part when it is first seen and keeps it. With 2 parts and the keys A, A,
      // B, C the lines go to parts 0, 0, 1, 1: C comes when the counts are 2 and 1. A very
      // frequent term can therefore leave the parts uneven.
      part = found != part_of_key.end() ? found->second : (part_of_key[key] = fewest());
    }
    FILE* out = parts[static_cast<size_t>(part)];
    ok = std::fputs(line, out) >= 0 && std::fputc('\n', out) != EOF;
    ++lines[static_cast<size_t>(part)];
    rep->pstep(1, "Distributing Records");
    line_arena.release();
  }
  rep->printf("%d different presort keys used\n", static_cast<int>(part_of_key.size()));
  if (!close_all(ok)) return ACE_ERROR("write(split parts)", -1, -1);
  return 0;
}

// --- access structures ----------------------------------------------------------------------

int DastBase::make_access(int field, AceReporter* rep) {
  // Asked before anything is looked up or changed, so a refused call leaves the field's flags and
  // method as they were.
  if (replace_refused("make_access")) return -1;
  if (!valid_field(field)) return ACE_ERROR("field in range", field, -1);
  DastBaseField* f = fields_[static_cast<size_t>(field)].get();
  if (!(f->get_type() & SCANNABLE)) return 0;
  const int rc = f->make_method(get_access_dir(), f->get_type() & IN_INDEX_STORAGE, rep);
  // -2 says that the method works but cannot serve as primary access. The field loses its
  // SCANNABLE flag, so later calls here return 0 for it at once, while this call still passes -2
  // on.
  if (rc == -2) {
    f->set_type(f->get_type() & ~static_cast<uint32_t>(SCANNABLE));
    AceReporter::of(rep)->printf("Method doesn't support primary access!\n");
    return -2;
  }
  return rc;
}

// Makes the methods of the scannable fields and then the detectors. Only the fields can be spread
// over threads; the detectors are made one after the other on the calling thread.
int DastBase::make_all_access(AceReporter* rep) {
  BuildScope scope("MAKE_ALL_ACCESS");
  if (replace_refused("make_all_access")) return -1;
  rep = AceReporter::of(rep);
  rep->psect(95, "Making Methods");
  rep->pscale(get_num_fields(), "Making Methods");
  // The fields' methods are made side by side on a parallel build, their lines following in
  // field order; one scripted method or alias generator keeps them all on this thread, where
  // its interpreter lives.
  std::vector<int> todo;
  bool native = true;
  for (int i = 0; i < get_num_fields(); ++i) {
    const DastBaseField* f = fields_[static_cast<size_t>(i)].get();
    if (!(f->get_type() & SCANNABLE)) continue;
    todo.push_back(i);
    const DastBaseMethod* m = f->method();
    // One field that is bound to its thread is enough to turn this off for all of them, and it
    // stays off for the rest of the loop. A field without a method does not count against it.
    native = native && (!m || m->makes_on_any_thread()) &&
             DastAliasGenerator::is_parallelizable(f->alias_gen());
  }
  const int threads = DastParallelResource::get_build_worker_threads();
  std::vector<FieldStep> steps;
  if (threads > 1 && native && todo.size() > 1) {
    // The workers only make the methods. Clearing flags and judging results is left to the loop
    // below, so the field types are changed on one thread.
    steps = run_field_steps(todo, get_num_fields(), threads, rep, [this](int i, AceReporter* r) {
      DastBaseField* f = fields_[static_cast<size_t>(i)].get();
      return f->make_method(get_access_dir(), f->get_type() & IN_INDEX_STORAGE, r);
    });
  }
  for (int i : todo) {
    DastBaseField* f = fields_[static_cast<size_t>(i)].get();
    rep->pset(i, "Making Methods");
    rep->psect(i, f->get_name());
    const int rc = steps.empty()
                       ? f->make_method(get_access_dir(), f->get_type() & IN_INDEX_STORAGE, rep)
                       : steps[static_cast<size_t>(i)].finish(rep);
    rep->pstop(f->get_name());
    if (rc == -2) {
      // As `make_access` does: a field left scannable would be scanned through a method that
      // answers no scan, where the session layer scores its values instead.
      f->set_type(f->get_type() & ~static_cast<uint32_t>(SCANNABLE));
      rep->printf("No Primary access for method.");
      continue;
    }
    // Ends the call at the first real failure, before the detectors. On a parallel run the later
    // fields have had their methods made by then, but their lines are not printed.
    if (rc < 0) return ACE_ERROR("field->make_method", i, -1);
  }
  rep->psect(95, "Making Detectors");
  rep->pscale(get_num_detectors(), "Making Detectors");
  for (int d = 0; d < get_num_detectors(); ++d) {
    DastDetector* det = detectors_[static_cast<size_t>(d)].get();
    const char* name = det->name() ? det->name() : "";
    rep->psect(d, name);
    const int rc = det->make(desc_.filename.c_str(), rep);
    rep->pstop(name);
    if (rc < 0) return ACE_ERROR("detector->make", d, -1);
  }
  return 0;
}

// A field out of range or not scannable counts as nothing to dump and gives 0, where `make_access`
// returns -1 for a bad number.
int DastBase::dump_access(int field, const char* path, AceReporter* rep) {
  BuildScope scope("DUMP_ACCESS");
  if (!valid_field(field)) return 0;
  DastBaseField* f = fields_[static_cast<size_t>(field)].get();
  if (!(f->get_type() & SCANNABLE)) return 0;
  return f->dump_method(path, rep);
}

int DastBase::load_field_access(const char* field, const char* path, int mode, AceReporter* rep) {
  BuildScope scope("LOAD_ACCESS");
  if (replace_refused("load_field_access")) return -1;
  const int i = get_field_index(field);
  // The index is tested first, because the lookup on the right would otherwise use a negative one.
  // An unknown name and a field without the SCANNABLE flag get the same message.
  if (i < 0 || !(fields_[static_cast<size_t>(i)]->get_type() & SCANNABLE)) {
    AceReporter::of(rep)->ev_wprintf(
        "Cannot load access file '%s': '%s' is not recognized as an index field", path ? path : "",
        field ? field : "");
    return -1;
  }
  return fields_[static_cast<size_t>(i)]->load_method(path, mode, rep);
}

int DastBase::del_access(int field) {
  if (replace_refused("del_access")) return -1;
  if (!valid_field(field)) return 0;
  DastBaseField* f = fields_[static_cast<size_t>(field)].get();
  if (!(f->get_type() & SCANNABLE)) return 0;
  return f->delete_method();
}

int DastBase::make_detector(int index, AceReporter* rep) {
  BuildScope scope("MAKE_DETECTOR");
  if (replace_refused("make_detector")) return -1;
  DastDetector* det = get_detector(index);
  // A missing detector is an error here; loading, dumping and deleting by index return 0 for it
  // instead.
  if (!det) return ACE_ERROR("detector in range", index, -1);
  return det->make(desc_.filename.c_str(), rep);
}

int DastBase::load_detector(int index, const char* path, int mode, AceReporter* rep) {
  BuildScope scope("LOAD_DETECTOR");
  if (replace_refused("load_detector")) return -1;
  DastDetector* det = get_detector(index);
  if (!det) return 0;
  return det->load(path, mode, rep);
}

int DastBase::load_detector_access(const char* name, const char* path, int mode, AceReporter* rep) {
  BuildScope scope("LOAD_ACCESS");
  if (replace_refused("load_detector_access")) return -1;
  const int index = get_detector_index(name);
  // Checked here although `load_detector` checks too: that one passes over an unknown detector
  // with 0, and a wrong name would go unnoticed.
  if (index < 0 || index >= get_num_detectors()) {
    AceReporter::of(rep)->ev_wprintf(
        "Cannot load access file '%s': '%s' is not recognized as a detector", path ? path : "",
        name ? name : "");
    return -1;
  }
  return load_detector(index, path, mode, rep);
}

// Making, loading and deleting a detector first ask `replace_refused`. Dumping does not, as it
// writes to `path` instead of replacing something in the base.
int DastBase::dump_detector(int index, const char* path, AceReporter* rep) {
  BuildScope scope("DUMP_DETECTOR");
  DastDetector* det = get_detector(index);
  if (!det) return 0;
  return det->dump(path, rep);
}

int DastBase::del_detector(int index) {
  if (replace_refused("del_detector")) return -1;
  DastDetector* det = get_detector(index);
  if (!det) return 0;
  return det->delete_internal();
}
