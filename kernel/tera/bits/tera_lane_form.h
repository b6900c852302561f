#pragma once
// Bit modules in lane order for the multi-block kernels: a derived in-memory copy of the words
// of each run of equal-width sections, made on the first recall that needs it, so that vector
// runs read their rows in place instead of interleaving 4 or 8 blocks' words on every call.
// Nothing of it is saved; the owner drops it with its modules (and whenever they change). All
// forms of the process together stay within a bound (`set_limit`): a run that does not fit is
// not made, and its calls interleave as before.
//
//   TeraLaneForm form(modules, num_modules, section_start, num_sections);
//   const TeraLaneForm::Run* run = form.run(j, 8);  // any thread; null: no lane order here
//   lane_rows[k] = run ? run->row(token of position k) : nullptr;
//   TeraLaneRows lane{8, lane_rows, j - run->first};

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kernel/tera/bits/tera_module.h"

// Nothing throws but allocation and the system errors of std::mutex; failures come back as null.
class TeraLaneForm {
 public:
  // The sections first .. first + count - 1, `width` words each and side by side in every
  // module, in groups of `lanes`: word x of section first + g * lanes + l of module c is at
  // row(c)[(g * width + x) * lanes + l] (lanes past the run's end are zero); every row starts
  // on 64 bytes.
  struct Run {
    int first = 0;
    int count = 0;
    int width = 0;
    int lanes = 0;       // 0: the position order of `positions`
    int64_t stride = 0;  // position order: words from one position to the next
    // Null for a module without words or outside the modules.
    const uint64_t* row(int c) const {
      return c >= 0 && static_cast<size_t>(c) < rows.size() ? rows[c] : nullptr;
    }
    std::vector<const uint64_t*> rows;
    std::unique_ptr<uint64_t[]> store;
    int64_t bytes = 0;
  };

  // Keeps the pointers: `modules` (num_modules of them) and `section_start` (num_sections + 1
  // entries) must stay unchanged while the form lives.
  TeraLaneForm(const TeraModule* modules, int num_modules, const uint32_t* section_start,
               int num_sections);
  ~TeraLaneForm();
  TeraLaneForm(const TeraLaneForm&) = delete;
  TeraLaneForm& operator=(const TeraLaneForm&) = delete;

  // The run of section `section` in groups of `lanes` (4 or 8), made under a lock on first
  // use; null for another lane count, a section outside, a run of one section, a module that
  // cannot be read or when the process bound has no room for it.
  [[nodiscard]] const Run* run(int section, int lanes);
  // The same run in position order, for bounds that read a band of positions only: word x of
  // section first + s of module c at row(c)[x * stride + s], stride the count rounded up to 8
  // (the padding zero), every row on 64 bytes. Made and refused as `run` does.
  [[nodiscard]] const Run* positions(int section);
  // Bytes this form holds.
  int64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }

  // The bound of all forms of the process together (bytes; default 1 GiB). Lowering it drops
  // nothing already made.
  static void set_limit(int64_t bytes);
  static int64_t limit();
  static int64_t in_use();

 private:
  struct Slot {
    int first = 0, count = 0, width = 0;
    std::atomic<const Run*> made[3] = {};  // 4 and 8 lanes, position order
    std::atomic<bool> refused[3] = {};
  };
  const Run* find(int section, int index, int lanes);
  // lanes 0: position order.
  std::unique_ptr<Run> make(const Slot& slot, int lanes);

  const TeraModule* modules_;
  int num_modules_;
  const uint32_t* section_start_;
  int num_sections_;
  std::vector<int> run_of_;  // per section: its slot
  std::unique_ptr<Slot[]> slots_;
  std::vector<std::unique_ptr<Run>> owned_;
  std::atomic<int64_t> bytes_{0};
  std::mutex lock_;
};
