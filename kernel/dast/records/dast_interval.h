#pragma once
// Interval lists: an ascending array of boundaries that cuts a run of ids into consecutive
// groups. Group g covers [boundary g, boundary g + 1); a list of n boundaries has n - 1 groups
// and its last boundary ends the covered range. A field's list starts with 0, so group 0 lies
// below the first record and entry numbers start at 1. Interval fields, abstraction levels,
// level maps and record sets all use one as their boundary table.
//
//   DastInterval runs;
//   for (uint32_t b : {0u, 1u, 4u, 9u}) runs.add(b);
//   runs.get_entry(5);        // 2: [4, 9)
//   runs.get_range_end(5);    // 9
//
// Saved as an "INTER" block. A list read from a mapped file points into the mapping and is
// read-only; a list that shares another's array (a copy with `share`, `duplicate`, the union of
// one list) copies it before it grows, so neither list ever writes into the other's array.

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_owned_array.h"

class AceFile;
class AceReporter;

// Throws: save passes on what writing throws; the rest fails by value.
class DastInterval {
 public:
  // Room the first `add` makes.
  static constexpr uint32_t kFirstCapacity = 1024;
  // Most boundaries a list holds: group numbers stay positive ints.
  static constexpr uint32_t kMaxCount = 0x7FFFFFFFu;

  DastInterval() = default;
  // The other's boundaries: the same array with `share` (the other must outlive this list, or
  // this list must grow first), else a copy. Capacity is the other's count.
  DastInterval(const DastInterval* other, bool share);
  DastInterval(const DastInterval&) = delete;
  DastInterval& operator=(const DastInterval&) = delete;
  DastInterval(DastInterval&& other) noexcept;
  DastInterval& operator=(DastInterval&& other) noexcept;

  // Shares the other's array, count, capacity and read-only flag. 0.
  int duplicate(const DastInterval* other);
  // Appends a boundary unless it repeats the last one (kept with `force`). 0, or -1 on a
  // read-only list and when the list is full.
  [[nodiscard]] int add(uint32_t id, bool force = false);
  // The union of `n` lists, each boundary once in ascending order, up to the point where the
  // first list ends (so lists that end on the same boundary give all of theirs). One list is
  // shared, not copied. The new count; -1 for no lists.
  [[nodiscard]] int make(int n, const DastInterval* const* lists);
  // One unsigned decimal number per line (empty lines skipped), in file order. The count; -1
  // after an error line for a file that cannot be read, a line that is no number or a number
  // below the one before. The list is unchanged then.
  [[nodiscard]] int make(const char* path);

  // The group holding `id`: 0 for id 0, else the index of the last boundary not above it (an id
  // at or past the end gives count - 1); -1 for an empty list or an id below the first
  // boundary.
  [[nodiscard]] int get_entry(uint32_t id) const;
  // The group's first id; -1 past the last boundary.
  [[nodiscard]] int64_t get_record(uint32_t group) const;
  // The group's start and end boundaries; null unless group < count - 1.
  [[nodiscard]] const uint32_t* get_range(uint32_t group) const;
  // The end of the group holding `id`; -1 when that group is the last boundary or the list is
  // empty.
  [[nodiscard]] int64_t get_range_end(uint32_t id) const;
  // The last boundary; 0 for an empty list.
  uint32_t get_num_records() const { return count_ ? data_[count_ - 1] : 0; }

  // True when every boundary of this list is one of `finer` and both end on the same boundary:
  // this list's groups are unions of the finer list's groups.
  bool can_abstract(const DastInterval* finer) const;
  // This list's groups in the finer list's group numbers: boundary j of the result is the
  // position in `finer` of boundary j (j >= 1; boundary 0 stays 0). Null after an error line
  // when a boundary is missing from `finer`.
  [[nodiscard]] std::unique_ptr<DastInterval> make_abstract(const DastInterval* finer) const;

  // "INTER", the count, the boundaries at 8. The count.
  [[nodiscard]] int save(AceFile* file) const;
  // The count, or -1 (reported) for a wrong tag, a count the file cannot hold or boundaries
  // that decrease; the list is then as after construction. From a mapped file the boundaries
  // stay in the mapping and the list is read-only.
  [[nodiscard]] int read(AceFile* file);
  // "INTERVALS count(capacity)". 0.
  int print(AceReporter* reporter) const;

  uint32_t count() const { return count_; }
  uint32_t capacity() const { return capacity_; }
  const uint32_t* boundaries() const { return data_.get(); }
  bool read_only() const { return read_only_ != 0; }
  // Frees the list's own array; empty and writable again.
  void clean();

 private:
  // Gives the list an array of its own with room for `room` boundaries. 0 or -1.
  [[nodiscard]] int own(uint32_t room);

  AceOwnedArray<uint32_t> data_;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  int read_only_ = 0;
};
