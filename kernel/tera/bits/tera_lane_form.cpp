// The lane-order copy of the bit modules: runs of equal-width sections found once, each run's
// groups transposed on its first use.

#include "kernel/tera/bits/tera_lane_form.h"

#include <algorithm>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_large_pages.h"

namespace {

// Maps sections to runs of neighbours with equal width, then answers requests for a run from a
// per-run slot. A first request goes through `find`, which takes the form's lock and has `make`
// reserve bytes in a process-wide counter, read each module's words and transpose them. The
// finished run is owned by the form and published through an atomic pointer, so later requests
// take no lock. A refusal is remembered too. The counter is shared by all forms, and each form
// gives its share back on destruction.
std::atomic<int64_t> process_limit{int64_t{1} << 30};
std::atomic<int64_t> process_use{0};

int lane_index(int lanes) {
  // Index 2 of a slot belongs to the position order, which `positions` passes directly.
  return lanes == 4 ? 0 : lanes == 8 ? 1 : -1;
}

}  // namespace

void TeraLaneForm::set_limit(int64_t bytes) {
  process_limit.store(std::max<int64_t>(bytes, 0), std::memory_order_relaxed);
}
int64_t TeraLaneForm::limit() {
  return process_limit.load(std::memory_order_relaxed);
}
int64_t TeraLaneForm::in_use() {
  return process_use.load(std::memory_order_relaxed);
}

TeraLaneForm::TeraLaneForm(const TeraModule* modules, int num_modules,
                           const uint32_t* section_start, int num_sections)
    : modules_(modules),
      num_modules_(std::max(num_modules, 0)),
      section_start_(section_start),
      num_sections_(section_start ? std::max(num_sections, 0) : 0) {
  run_of_.resize(static_cast<size_t>(num_sections_));
  int runs = 0;
  for (int s = 0; s < num_sections_; ++s) {
    const uint32_t w = section_start_[s + 1] - section_start_[s];
    // Section starts 0, 3, 6, 10 give widths 3, 3, 4 and so runs 0, 0, 1.
    if (s == 0 || w != section_start_[s] - section_start_[s - 1]) ++runs;
    run_of_[s] = runs - 1;
  }
  slots_.reset(new Slot[static_cast<size_t>(std::max(runs, 1))]);
  for (int s = 0; s < num_sections_; ++s) {
    Slot& slot = slots_[run_of_[s]];
    if (slot.count++ == 0) {
      slot.first = s;
      slot.width = static_cast<int>(section_start_[s + 1] - section_start_[s]);
    }
  }
}

TeraLaneForm::~TeraLaneForm() {
  process_use.fetch_sub(bytes_.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

const TeraLaneForm::Run* TeraLaneForm::run(int section, int lanes) {
  const int li = lane_index(lanes);
  return li < 0 ? nullptr : find(section, li, lanes);
}

const TeraLaneForm::Run* TeraLaneForm::positions(int section) {
  return find(section, 2, 0);
}

const TeraLaneForm::Run* TeraLaneForm::find(int section, int li, int lanes) {
  if (section < 0 || section >= num_sections_) return nullptr;
  Slot& slot = slots_[run_of_[section]];
  if (const Run* r = slot.made[li].load(std::memory_order_acquire)) return r;
  // A refusal is final for this form, even if room is freed later. A run of one section has no
  // neighbour to share a group with.
  if (slot.refused[li].load(std::memory_order_relaxed) || slot.count < 2 || slot.width < 1)
    return nullptr;
  std::lock_guard<std::mutex> hold(lock_);
  // Another thread may have made or refused the run while this one waited for the lock.
  if (const Run* r = slot.made[li].load(std::memory_order_acquire)) return r;
  if (slot.refused[li].load(std::memory_order_relaxed)) return nullptr;
  std::unique_ptr<Run> r = make(slot, lanes);
  if (!r) {
    slot.refused[li].store(true, std::memory_order_relaxed);
    return nullptr;
  }
  const Run* out = r.get();
  owned_.push_back(std::move(r));
  // The release pairs with the acquire loads above: a thread that sees the pointer also sees the
  // filled rows.
  slot.made[li].store(out, std::memory_order_release);
  return out;
}

std::unique_ptr<TeraLaneForm::Run> TeraLaneForm::make(const Slot& slot, int lanes) {
  const int64_t stride = (slot.count + 7) / 8 * 8;  // position order
  const int64_t groups = lanes > 0 ? (slot.count + lanes - 1) / lanes : 0;
  const int64_t words = lanes > 0 ? groups * slot.width * lanes : stride * slot.width;
  // With 10 sections of 3 words in 4 lanes: 3 groups, 36 words, room 40. In position order: stride
  // 16, 48 words.
  const int64_t room = (words + 7) / 8 * 8;  // so that every row starts on 64 bytes
  int with_words = 0;
  for (int c = 0; c < num_modules_; ++c) with_words += modules_[c].has_words() ? 1 : 0;
  // The 8 spare words cover the shift of up to 7 words that aligns the first row.
  const int64_t total = room * with_words + 8;
  const int64_t bytes = total * static_cast<int64_t>(sizeof(uint64_t));
  // The bound first: a run that does not fit costs nothing but this check.
  if (process_use.fetch_add(bytes, std::memory_order_relaxed) + bytes > limit()) {
    // Reserving before testing keeps two forms from both taking the last room, so a refused run
    // must return its bytes.
    process_use.fetch_sub(bytes, std::memory_order_relaxed);
    return nullptr;
  }
  auto run = std::make_unique<Run>();
  run->first = slot.first;
  run->count = slot.count;
  run->width = slot.width;
  run->lanes = lanes;
  run->stride = lanes > 0 ? 0 : stride;
  run->bytes = bytes;
  run->store.reset(new uint64_t[total]);
  // Recalls read a band of a few groups here and there across every run.
  ace_advise_large_pages(run->store.get(), static_cast<size_t>(total) * sizeof(uint64_t));
  const auto at = reinterpret_cast<uintptr_t>(run->store.get());
  uint64_t* next = run->store.get() + ((64 - at % 64) % 64) / sizeof(uint64_t);
  run->rows.assign(static_cast<size_t>(num_modules_), nullptr);
  const int span = slot.count * slot.width;
  AceAttach arena;
  bool failed = false;
  // Releasing the arena after each module means at most one module's decoded words are held at a
  // time.
  for (int c = 0; c < num_modules_ && !failed; ++c, arena.release()) {
    if (!modules_[c].has_words()) continue;
    const uint64_t* src =
        modules_[c].get(span, static_cast<int>(section_start_[slot.first]), &arena);
    if (!src) {
      failed = true;
      break;
    }
    uint64_t* dst = next;
    next += room;
    run->rows[c] = dst;
    if (lanes == 0) {
      for (int64_t s = 0; s < stride; ++s) {
        const uint64_t* from = src + s * slot.width;
        for (int x = 0; x < slot.width; ++x) dst[x * stride + s] = s < slot.count ? from[x] : 0;
      }
      continue;
    }
    for (int64_t g = 0; g < groups; ++g)
      for (int l = 0; l < lanes; ++l) {
        const int64_t s = g * lanes + l;
        // Section 5, word 2, width 3, 4 lanes: g = 1, l = 1, so d starts at 13 and the word lands
        // at 21.
        uint64_t* d = dst + g * slot.width * lanes + l;
        if (s < slot.count) {
          const uint64_t* from = src + s * slot.width;
          for (int x = 0; x < slot.width; ++x) d[static_cast<int64_t>(x) * lanes] = from[x];
        } else {
          // The store is allocated uninitialised, so the missing lanes of the last group must be
          // cleared here.
          for (int x = 0; x < slot.width; ++x) d[static_cast<int64_t>(x) * lanes] = 0;
        }
      }
  }
  if (failed) {
    process_use.fetch_sub(bytes, std::memory_order_relaxed);
    return ace_error(__FILE__, __LINE__, "modules[c].get(span, first)", -1, nullptr);
  }
  // Counted only on success, since the destructor returns exactly this sum to the process counter.
  bytes_.fetch_add(bytes, std::memory_order_relaxed);
  return run;
}
