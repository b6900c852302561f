/*
 * Splits TAB-separated records into two alternating blocks and lets worker threads enter them one
 * field at a time. The constructor fills both sets. In `enter_records` the calling thread then
 * waits on a counting semaphore, refills the set that was entered completely and exchanges the
 * two, while each worker loops over take, enter and finish. Two bit masks per set, one bit for
 * each field, carry the progress: `pending` for chunks not yet taken, `done` for chunks entered.
 * The state goes from running over input ended to finished, and a failure jumps straight to
 * finished.
 */
#include "kernel/dast/build/dast_record_entry.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_thread.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dast/build/dast_base_build.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_field_build.h"

namespace {

int lowest_bit(uint64_t mask) {
  // `__builtin_ctzll` is undefined for 0, hence the -1. Binary 1100 gives 2, so the lowest field
  // number goes first.
  return mask ? __builtin_ctzll(mask) : -1;
}

}  // namespace

// --- one block ------------------------------------------------------------------------------

EnterChunkProvider::ChunkSet::ChunkSet(int num_fields, int capacity, uint64_t active)
    : storage(kChunkBytes), capacity(capacity), num_fields(num_fields), active(active) {
  chunks.resize(static_cast<size_t>(num_fields));
  for (int f = 0; f < num_fields; ++f) {
    chunks[static_cast<size_t>(f)].field = f;
    chunks[static_cast<size_t>(f)].values.assign(static_cast<size_t>(capacity), nullptr);
    // `finish_chunk` compares this pointer with `older_`; it stays right across an exchange, which
    // swaps only the owning pointers.
    chunks[static_cast<size_t>(f)].set = this;
  }
}

EnterChunkProvider::ChunkSet::~ChunkSet() = default;

int EnterChunkProvider::ChunkSet::refill(RecordIterator* iter, uint32_t* next_id,
                                         AceReporter* rep) {
  storage.release();
  oversize.release();
  count = 0;
  int rc = 1;
  AceAttach line_arena;
  std::vector<char*> parts(static_cast<size_t>(num_fields) + 1);
  // A block that fills up returns 1 even when no line is left; the next refill then returns 0 with
  // a count of 0. Of 25,000 records the third refill reads 5,000 and returns 0 itself.
  while (count < capacity) {
    line_arena.release();
    char* line = iter->get_next(&line_arena);
    if (!line) {
      rc = 0;
      break;
    }
    const int64_t length = static_cast<int64_t>(std::strlen(line)) + 1;
    // Copied because `line_arena` is emptied before the next line, while the values must last
    // until this set is refilled.
    char* copy = static_cast<char*>(storage.get(length));
    if (!copy) copy = static_cast<char*>(oversize.alloc(length));
    std::memcpy(copy, line, static_cast<size_t>(length));
    // One part more than fields, so that a line with too many values is told apart.
    int n = 0;
    char* c = copy;
    parts[static_cast<size_t>(n++)] = c;
    // Cuts the copy in place by writing a terminator over each TAB. With 3 fields, a line of 6
    // values stops at n = 4, so the warning says 4 were found.
    while (n <= num_fields && (c = std::strchr(c, '\t'))) {
      *c++ = '\0';
      parts[static_cast<size_t>(n++)] = c;
    }
    if (n != num_fields) {
      AceReporter::of(rep)->ev_wprintf(
          "Number of fields for record %d is incorrect. Expected %d fields but found %d",
          static_cast<int>(*next_id + static_cast<uint32_t>(count)), num_fields, n);
      count = 0;
      return -1;
    }
    for (int f = 0; f < num_fields; ++f)
      chunks[static_cast<size_t>(f)].values[static_cast<size_t>(count)] =
          parts[static_cast<size_t>(f)];
    ++count;
  }
  for (Chunk& chunk : chunks) {
    chunk.count = count;
    chunk.first_id = *next_id;
  }
  *next_id += static_cast<uint32_t>(count);
  // Opens all active fields again, but no worker takes from the set until the caller marks it
  // ready.
  pending = active;
  done = 0;
  return rc;
}

// --- the provider ---------------------------------------------------------------------------

int EnterChunkProvider::entry_threads(int num_fields, int threads) {
  // 10 fields with 8 threads give min(4, 8) = 4; the outer max keeps one worker when `threads` is
  // 0.
  return std::max(1, std::min(num_fields / 3 + 1, threads));
}

EnterChunkProvider::EnterChunkProvider(RecordIterator* iter, int num_fields, uint64_t ignore,
                                       AceReporter* rep)
    : iter_(iter), num_fields_(num_fields), rep_(rep) {
  // Shifting a 64-bit value by 64 is undefined, so that width gets all ones directly. 5 fields
  // with an ignore mask of binary 00100 leave 11011 active.
  const uint64_t all = num_fields >= 64 ? ~uint64_t{0} : (uint64_t{1} << num_fields) - 1;
  active_ = all & ~ignore;
  older_ = std::make_unique<ChunkSet>(num_fields, kCapacity, active_);
  newer_ = std::make_unique<ChunkSet>(num_fields, kCapacity, active_);
  int rc = older_->refill(iter_, &next_id_, rep_);
  if (rc < 0) {
    // `refill` has already reported the line, so no text is kept and `enter_records` prints
    // nothing more.
    fail("");
    return;
  }
  older_->ready = true;
  if (rc > 0) {
    rc = newer_->refill(iter_, &next_id_, rep_);
    if (rc < 0) {
      fail("");
      return;
    }
    newer_->ready = true;
    if (rc == 0) state_ = kInputEnded;
  } else {
    // A sole block has to sit in `newer_`, because `finish_chunk` ends the entry only from there.
    // Empty input ends the same way: its chunks of count 0 are still taken and finished.
    std::swap(older_, newer_);
    older_->ready = false;
    state_ = kInputEnded;
  }
}

EnterChunkProvider::~EnterChunkProvider() = default;

void EnterChunkProvider::release_refill() {
  refill_.fetch_add(1);
  refill_.notify_all();
}

void EnterChunkProvider::acquire_refill() {
  for (;;) {
    int64_t value = refill_.load();
    if (value > 0) {
      // The weak exchange can fail without cause, so the count is loaded again and retried.
      if (refill_.compare_exchange_weak(value, value - 1)) return;
      continue;
    }
    refill_.wait(value);
  }
}

void EnterChunkProvider::fail(const std::string& why) {
  lock_.vip_lock();
  // After a `fail("")` a later text is dropped as well, since `failed_` is already set.
  if (!failed_.load() && failure_.empty()) failure_ = why;
  failed_ = true;
  state_ = kFinished;
  lock_.unlock();
  // The calling thread may wait for a refill that will never be asked for.
  release_refill();
}

EnterChunkProvider::Chunk* EnterChunkProvider::get_next_chunk() {
  lock_.lock();
  if (state_.load() == kFinished) {
    lock_.unlock();
    return nullptr;
  }
  if (older_->ready) {
    const int f = lowest_bit(older_->pending & older_->active);
    if (f >= 0) {
      older_->pending &= ~(uint64_t{1} << f);
      // Taken before the unlock: the refill may swap the sets the moment the lock is open.
      Chunk* chunk = &older_->chunks[static_cast<size_t>(f)];
      lock_.unlock();
      return chunk;
    }
  }
  if (newer_->ready) {
    uint64_t candidates = newer_->pending & newer_->active;
    // With older `done` = 001 and newer `pending` = 111 only field 0 is open. An older set that is
    // no longer ready was entered whole, so the restriction falls away.
    if (older_->ready) candidates &= older_->done;
    const int f = lowest_bit(candidates);
    if (f >= 0) {
      newer_->pending &= ~(uint64_t{1} << f);
      Chunk* chunk = &newer_->chunks[static_cast<size_t>(f)];
      lock_.unlock();
      return chunk;
    }
  }
  // Nothing to take: the next taker waits until a finished chunk or an exchange of the sets
  // has passed the lock.
  lock_.vip_unlock();
  return nullptr;
}

void EnterChunkProvider::finish_chunk(Chunk* chunk) {
  lock_.vip_lock();
  const uint64_t bit = uint64_t{1} << chunk->field;
  // A chunk taken from the newer set may belong to the older one by now, so its place is looked up
  // at the finish.
  if (older_->ready && chunk->set == older_.get()) {
    older_->done |= bit;
    if (older_->done == older_->active) {
      older_->ready = false;
      lock_.unlock();
      release_refill();
      return;
    }
  } else {
    newer_->done |= bit;
    if (newer_->done == newer_->active) {
      newer_->ready = false;
      if (state_.load() == kInputEnded) state_ = kFinished;
    }
  }
  lock_.unlock();
}

void EnterChunkProvider::worker(DastBaseField* const* fields, DastBaseEntryStats* entry,
                                FieldWriter* writers) {
  try {
    while (state_.load() != kFinished) {
      Chunk* chunk = get_next_chunk();
      if (!chunk) continue;
      DastBaseField* field = fields[chunk->field];
      DastBaseEntryStats::Field* state = entry->field(chunk->field);
      FieldWriter* writer = writers ? &writers[chunk->field] : nullptr;
      for (int k = 0; k < chunk->count; ++k) {
        // Tested for each record, so a failure on another worker stops a long chunk early.
        if (failed_.load()) return;
        const uint32_t id = chunk->first_id + static_cast<uint32_t>(k);
        if (field->enter(state, const_cast<char*>(chunk->values[static_cast<size_t>(k)]), id,
                         writer, false) < 0) {
          char why[512];
          std::snprintf(why, sizeof why, "Entering record %u into field %s failed", id,
                        field->get_name());
          fail(why);
          return;
        }
      }
      finish_chunk(chunk);
    }
  } catch (const AceException& e) {
    AceAttach text;
    const char* what = e.what(&text);
    fail(std::string("Record entry stopped by an exception: ") + (what ? what : ""));
  } catch (const std::exception& e) {
    fail(std::string("Record entry stopped by an exception: ") + e.what());
  } catch (...) {
    fail("Record entry stopped by an exception");
  }
}

long long EnterChunkProvider::enter_records(DastBaseField* const* fields, DastBaseEntryStats* entry,
                                            FieldWriter* writers, int worker_threads,
                                            AceReporter* rep) {
  rep = AceReporter::of(rep);
  if (failed_.load()) return -1;
  if (active_ == 0) {
    // No field takes records: read them only, for the count.
    while (state_.load() == kRunning) {
      const int rc = older_->refill(iter_, &next_id_, rep_);
      if (rc < 0) return -1;
      if (rc == 0) state_ = kInputEnded;
    }
    state_ = kFinished;
    return next_id_;
  }
  const int n = entry_threads(num_fields_, worker_threads);
  AceAttach thread_arena;
  std::vector<pthread_t> handles;
  for (int t = 0; t < n; ++t) {
    pthread_t handle;
    if (ace_create_thread(
            &handle, [this, fields, entry, writers] { worker(fields, entry, writers); }, 0,
            &thread_arena) < 0) {
      ACE_ERROR("ace_create_thread(entry)", t, 0);
      // Any worker can take any field, so the entry goes on with the threads already started.
      break;
    }
    handles.push_back(handle);
  }
  started_ = static_cast<int>(handles.size());
  if (handles.empty()) {
    fail("No entry thread could be started");
  }
  while (state_.load() == kRunning && !failed_.load()) {
    acquire_refill();
    if (failed_.load() || state_.load() == kFinished) break;
    // Runs without the lock: workers take nothing from a set that is not ready, and only this
    // thread exchanges the sets.
    const int rc = older_->refill(iter_, &next_id_, rep_);
    rep->pset(next_id_, "Entering Records");
    if (rc < 0) {
      fail("");
      break;
    }
    lock_.vip_lock();
    if (rc == 0 && state_.load() == kRunning) state_ = kInputEnded;
    if (older_->count == 0) {
      // Nothing read: entry ends once the newer set is entered, perhaps already now.
      if (!newer_->ready && state_.load() == kInputEnded) state_ = kFinished;
      lock_.unlock();
      continue;
    }
    std::swap(older_, newer_);
    newer_->ready = true;
    // The former newer set may have been finished during the read. `finish_chunk` released no
    // refill for it then, so the release is made here; without it the next `acquire_refill` would
    // sleep forever.
    const bool older_done = !older_->ready;
    lock_.unlock();
    if (older_done) release_refill();
  }
  for (size_t t = handles.size(); t-- > 0;) ace_join_threads(1, &handles[t]);
  if (failed_.load()) {
    if (!failure_.empty()) rep->ev_wprintf("%s", failure_.c_str());
    return -1;
  }
  return next_id_;
}
