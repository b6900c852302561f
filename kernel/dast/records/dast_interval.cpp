/*
 * Holds a sorted array of id boundaries and finds the group of an id in it by binary search, so
 * ascending order is the invariant the lookups rest on. Both ways of loading from a file check
 * that order, while add leaves it to the caller. The array may belong to the list or be borrowed;
 * own replaces either kind with a private one before add writes. Loading, and merging several
 * lists, build the result in a local array and install it only when complete.
 */
#include "kernel/dast/records/dast_interval.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"

DastInterval::DastInterval(const DastInterval* other, bool share) {
  if (!other || other->count_ == 0) return;
  if (share) {
    // Writable: growing copies the array first.
    duplicate(other);
    // duplicate brings over the other's read-only flag and spare capacity. Both are reset here, as
    // the spare room belongs to the other list and this one may grow.
    capacity_ = count_;
    read_only_ = 0;
    return;
  }
  data_.assign(other->data_.get(), other->count_);
  count_ = capacity_ = other->count_;
}

DastInterval::DastInterval(DastInterval&& other) noexcept {
  *this = std::move(other);
}

DastInterval& DastInterval::operator=(DastInterval&& other) noexcept {
  if (this != &other) {
    data_ = std::move(other.data_);
    count_ = other.count_;
    capacity_ = other.capacity_;
    read_only_ = other.read_only_;
    // The array has moved out, so the source's counts must drop to zero or its lookups would index
    // an array it no longer has.
    other.count_ = other.capacity_ = 0;
    other.read_only_ = 0;
  }
  return *this;
}

void DastInterval::clean() {
  data_.reset();
  count_ = capacity_ = 0;
  read_only_ = 0;
}

int DastInterval::duplicate(const DastInterval* other) {
  // Sharing with itself must stop here: clean() would release the very array about to be borrowed.
  if (other == this) return 0;
  clean();
  if (!other) return 0;
  data_.borrow(other->data_.get());
  count_ = other->count_;
  capacity_ = other->capacity_;
  // Copied as is, so a duplicate of a read-only list refuses add as well.
  read_only_ = other->read_only_;
  return 0;
}

int DastInterval::own(uint32_t room) {
  AceOwnedArray<uint32_t> grown;
  if (!grown.allocate(room)) return ACE_ERROR("interval array allocated", -1, -1);
  // The old array stays in data_ until the copy is done, and a failed allocation returns before
  // anything has changed. room must be at least count_.
  if (count_) std::memcpy(grown.get(), data_.get(), sizeof(uint32_t) * count_);
  data_.swap(grown);
  capacity_ = room;
  return 0;
}

int DastInterval::add(uint32_t id, bool force) {
  if (read_only_) return ACE_ERROR("interval list not read-only", -1, -1);
  if (count_ && id == data_[count_ - 1] && !force) return 0;
  if (count_ >= kMaxCount) return ACE_ERROR("interval list count < kMaxCount", -1, -1);
  // A shared array is never written: the list takes a copy of its own first.
  if (count_ == capacity_ || data_.borrowed()) {
    // Capacity doubles up to the cap: 1024, 2048, 4096 and so on for a list filled by add alone.
    // count_ is below kMaxCount here, so one more boundary still fits.
    uint32_t room =
        capacity_ ? std::min<uint64_t>(uint64_t{capacity_} * 2, kMaxCount) : kFirstCapacity;
    room = std::max(room, count_ + 1);
    if (own(room) < 0) return -1;
  }
  data_[count_++] = id;
  return 0;
}

int DastInterval::make(int n, const DastInterval* const* lists) {
  TimerScope section("MAKE_INTERVAL");
  if (n <= 0 || !lists) return ACE_ERROR("make(n >= 1 lists)", n, -1);
  for (int i = 0; i < n; ++i)
    if (!lists[i]) return ACE_ERROR("lists[i] != null", i, -1);
  if (n == 1) {
    duplicate(lists[0]);
    return static_cast<int>(count_);
  }
  uint64_t total = 0;
  for (int i = 0; i < n; ++i) total += lists[i]->count_;
  if (total > kMaxCount) return ACE_ERROR("union count <= kMaxCount", -1, -1);
  std::vector<uint32_t> cursor(static_cast<size_t>(n), 0);
  AceOwnedArray<uint32_t> merged;
  uint32_t m = 0;
  if (total) merged.allocate(static_cast<int64_t>(total));
  auto all_inside = [&] {
    for (int i = 0; i < n; ++i)
      if (cursor[i] >= lists[i]->count_) return false;
    return true;
  };
  // Each pass writes the smallest value under the cursors and moves every cursor that stands on
  // it. {0, 4} and {0, 2, 9} give 0, 2, 4; the first list is then used up and 9 is left out.
  while (all_inside()) {
    uint32_t least = UINT32_MAX;
    for (int i = 0; i < n; ++i) least = std::min(least, lists[i]->data_[cursor[i]]);
    merged[m++] = least;
    for (int i = 0; i < n; ++i)
      if (lists[i]->data_[cursor[i]] == least) ++cursor[i];
  }
  // Nothing of this list is dropped until the merge is done, so it may itself be among the inputs.
  clean();
  data_.swap(merged);
  count_ = m;
  capacity_ = static_cast<uint32_t>(total);
  return static_cast<int>(count_);
}

int DastInterval::make(const char* path) {
  if (!path) return ACE_ERROR("path != null", -1, -1);
  FILE* in = AceFile::open(path, "rb");
  if (!in) return ACE_ERROR("AceFile::open(path)", errno, -1);
  std::vector<uint32_t> values;
  char* line = nullptr;
  size_t size = 0;
  long long number = 0;
  int rc = 0;
  for (ssize_t length; (length = getline(&line, &size, in)) >= 0;) {
    ++number;
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
    line[length] = '\0';
    if (length == 0) continue;
    char* end = nullptr;
    errno = 0;
    // strtoull alone would accept leading blanks and signs, even turning -1 into a huge value, so
    // the first character must be a digit; otherwise end stays null and the line is rejected.
    unsigned long long v = line[0] >= '0' && line[0] <= '9' ? std::strtoull(line, &end, 10) : 0;
    if (!end || *end || errno || v > UINT32_MAX) {
      rc = ACE_ERROR("interval file line holds one unsigned number", static_cast<int>(number), -1);
      break;
    }
    if (!values.empty() && v < values.back()) {
      rc = ACE_ERROR("interval file boundaries ascending", static_cast<int>(number), -1);
      break;
    }
    if (values.size() >= kMaxCount) {
      rc = ACE_ERROR("interval file count <= kMaxCount", -1, -1);
      break;
    }
    values.push_back(static_cast<uint32_t>(v));
  }
  // getline reuses and grows one buffer across the loop, so it is freed once, after errors as
  // well.
  std::free(line);
  std::fclose(in);
  if (rc < 0) return rc;
  clean();
  if (!values.empty()) {
    data_.assign(values.data(), static_cast<int64_t>(values.size()));
    count_ = capacity_ = static_cast<uint32_t>(values.size());
  }
  return static_cast<int>(count_);
}

int DastInterval::get_entry(uint32_t id) const {
  if (count_ == 0) return -1;
  if (id == 0) return 0;
  const uint32_t* begin = data_.get();
  // upper_bound finds the first boundary above id, so the one before it starts the group. In {0,
  // 4, 4, 9} id 4 gives 2, past the empty group 1, and id 12 gives 3.
  const uint32_t* after = std::upper_bound(begin, begin + count_, id);
  if (after == begin) return -1;
  return static_cast<int>(after - begin - 1);
}

int64_t DastInterval::get_record(uint32_t group) const {
  return group < count_ ? int64_t{data_[group]} : -1;
}

const uint32_t* DastInterval::get_range(uint32_t group) const {
  return count_ && group < count_ - 1 ? data_.get() + group : nullptr;
}

int64_t DastInterval::get_range_end(uint32_t id) const {
  int group = get_entry(id);
  if (group < 0 || static_cast<uint32_t>(group) + 1 >= count_) return -1;
  return data_[group + 1];
}

bool DastInterval::can_abstract(const DastInterval* finer) const {
  TimerScope section("CAN_ABSTRACT");
  if (!finer || count_ == 0 || finer->count_ == 0) return false;
  if (data_[count_ - 1] != finer->data_[finer->count_ - 1]) return false;
  // Both ascending: one walk over the finer list finds every boundary or passes it.
  uint32_t at = 0;
  // at stays put on a match, so a boundary repeated in this list matches the same finer entry
  // again.
  for (uint32_t j = 0; j < count_; ++j) {
    while (at < finer->count_ && finer->data_[at] < data_[j]) ++at;
    if (at == finer->count_ || finer->data_[at] != data_[j]) return false;
  }
  return true;
}

std::unique_ptr<DastInterval> DastInterval::make_abstract(const DastInterval* finer) const {
  TimerScope section("MAKE_ABSTRACT");
  if (!finer) return ACE_ERROR("finer != null", -1, nullptr);
  auto out = std::make_unique<DastInterval>();
  if (count_ == 0) return out;
  if (out->own(count_) < 0) return nullptr;
  out->data_[0] = 0;
  uint32_t at = 0;
  // With this list {0, 4, 9} and finer {0, 1, 4, 9}, 4 sits at position 2 and 9 at 3, so the
  // result is {0, 2, 3}.
  for (uint32_t j = 1; j < count_; ++j) {
    while (at < finer->count_ && finer->data_[at] < data_[j]) ++at;
    // Without the boundary the walk would run past the finer list's end.
    if (at == finer->count_ || finer->data_[at] != data_[j])
      return ACE_ERROR("boundary of the coarser list in the finer list", static_cast<int>(j),
                       nullptr);
    out->data_[j] = at;
  }
  out->count_ = count_;
  return out;
}

int DastInterval::save(AceFile* file) const {
  file->mem_open("Interval list");
  file->mem_info("Number of Intervals: %d", static_cast<int>(count_) - 1);
  if (file->put_magic("INTER") < 0) {
    file->mem_close();
    return ACE_ERROR("file->put_magic(\"INTER\")", -1, -1);
  }
  file->put_int(count_);
  // No padding for an empty list: the reader reads nothing then.
  if (count_) file->write(int64_t{count_} * 4, data_.get(), 8);
  file->mem_close();
  return static_cast<int>(count_);
}

int DastInterval::read(AceFile* file) {
  clean();
  try {
    if (file->get_magic("INTER") < 0) return ACE_ERROR("file->get_magic(\"INTER\")", -1, -1);
    uint32_t n = file->get_large();
    if (n > kMaxCount) return ACE_ERROR("stored count <= kMaxCount", -1, -1);
    AceOwnedArray<uint32_t> stored;
    if (stored.read(file, n) < 0) return ACE_ERROR("interval boundaries within the file", -1, -1);
    // Equal neighbours pass, as they stand for an empty group.
    for (uint32_t i = 1; i < n; ++i)
      if (stored[i] < stored[i - 1])
        return ACE_ERROR("stored boundaries not decreasing", static_cast<int>(i), -1);
    data_.swap(stored);
    count_ = capacity_ = n;
    read_only_ = file->is_mapped() ? 1 : 0;
  } catch (const AceException&) {
    clean();
    return ACE_ERROR("INTER block within the file", -1, -1);
  }
  return static_cast<int>(count_);
}

int DastInterval::print(AceReporter* reporter) const {
  AceReporter::of(reporter)->printf("INTERVALS %d(%d)\n", static_cast<int>(count_),
                                    static_cast<int>(capacity_));
  return 0;
}
