/*
 * Maps ascending 32-bit keys to dense positions and back. Building runs through `in_order_count`,
 * `prepare`, `in_order_insert` and `finish`, with the same keys in both passes; the counters
 * change meaning on the way, first measuring the runs, then tracking what has been inserted.
 * Lookups go by the counts alone: no keys means direct, keys without offsets a list, both together
 * runs. `copy` and `read` derive the form from the counts in the same way.
 */
#include "kernel/ace/ace_block_index.h"

#include <climits>
#include <cstring>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_file.h"

namespace {

// Index of the last entry of keys[0..n) not above `key`; -1 when there is none.
int last_not_above(const uint32_t* keys, uint32_t n, uint32_t key) {
  // `found` keeps the best match so far while the search goes on to the right; n = 0 skips the
  // loop and gives -1.
  int lo = 0, hi = static_cast<int>(n) - 1, found = -1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    if (keys[mid] <= key) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return found;
}

}  // namespace

// While counting, `positions` sums the spans of closed runs and `offset_count` is their number;
// the open run is known only by run_start_ and last_key. For 100..109 then 200, the jump of 91
// closes a run of 10 positions.
int BlockIndex::in_order_count(uint32_t key) {
  if (form_ != kCounting) return -1;
  if (!started_) {
    started_ = true;
    run_start_ = key;
  } else {
    if (key <= last_key) return -1;
    if (key - last_key > run_step_) {
      positions += last_key - run_start_ + 1;
      offset_count += 1;
      run_start_ = key;
    }
  }
  key_count += 1;
  last_key = key;
  return 0;
}

int BlockIndex::prepare() {
  if (mapped() || form_ != kCounting) return -1;
  if (key_count == 0) {
    form_ = kDirect;
    positions = 0;
    return 0;
  }
  // Sizes in 32-bit words: the key range for direct, the span plus two words per run for
  // runs, two words per key for a list.
  uint64_t range = static_cast<uint64_t>(last_key) + 1;
  // The last run is still open, since only a later key closes one, so its span is added here and
  // the run itself in the next line. The sums are 64-bit because last_key + 1 can reach 2^32.
  uint64_t span = positions + (static_cast<uint64_t>(last_key) - run_start_ + 1);
  uint64_t runs = offset_count + 1;
  uint64_t keys = key_count;
  int result;
  // Keys 0, 1, 2, 4 have range 5, span 5 and one run: 8 >= 5 and 7 >= 5, so direct. Keys 100..109
  // and 200..209 have range 210, span 20 and two runs: 40 < 210 rules out direct, and 24 < 40
  // picks runs.
  const bool direct =
      run_step_ == 1 ? keys == range : 2 * keys >= range && span + 2 * runs >= range;
  if (direct) {
    form_ = kDirect;
    result = static_cast<int>(range);
  } else if (span + 2 * runs < 2 * keys) {
    form_ = kRuns;
    capacity_ = static_cast<uint32_t>(runs);
    block_keys.allocate(capacity_);
    block_offsets.allocate(capacity_ + 1);
    result = static_cast<int>(span);
  } else {
    form_ = kList;
    capacity_ = static_cast<uint32_t>(keys);
    block_keys.allocate(capacity_);
    result = static_cast<int>(keys);
  }
  // The insert pass uses the same counters from 0, and with started_ false it accepts any first
  // key, 0 included.
  key_count = offset_count = positions = last_key = 0;
  started_ = false;
  return result;
}

// Inserts must repeat the counted keys, because the arrays were sized for exactly those runs or
// keys. In run form key_count is the number of runs begun, not of keys.
int BlockIndex::in_order_insert(uint32_t key) {
  if (started_ && key <= last_key) return -1;
  switch (form_) {
    case kDirect:
      if (key + 1 > positions) positions = key + 1;
      started_ = true;
      last_key = key;
      return static_cast<int>(key);
    case kRuns:
      // Has to be the same step test as in `in_order_count`, or the runs would not match the
      // reserved room. With step 3, key 103 after 100 gets position base + 3, leaving positions
      // for 101 and 102.
      if (started_ && key - last_key <= run_step_) {
        last_key = key;
        return static_cast<int>(positions + (key - run_start_));
      }
      if (key_count >= capacity_) return -1;
      // `positions` holds the base of the current run while inserting.
      if (started_) positions += last_key - run_start_ + 1;
      // For 200 after the run 100..109, positions goes from 0 to 10, which is both the stored
      // offset and the position returned.
      block_keys[key_count] = key;
      block_offsets[key_count] = positions;
      ++key_count;
      run_start_ = key;
      started_ = true;
      last_key = key;
      return static_cast<int>(positions);
    case kList:
      if (key_count >= capacity_) return -1;
      block_keys[key_count] = key;
      started_ = true;
      last_key = key;
      return static_cast<int>(key_count++);
    case kCounting:
      break;
  }
  return -1;
}

// Call it once, after the last insert and before any lookup. It closes the open run and stores the
// total behind the last offset: runs 100..109 and 200..209 end with offsets 0, 10, 20. Until
// offset_count is set here, lookups would take runs for a list.
int BlockIndex::finish() {
  switch (form_) {
    case kRuns:
      if (started_) positions += last_key - run_start_ + 1;
      block_offsets[key_count] = positions;
      offset_count = key_count + 1;
      break;
    case kList:
      positions = key_count;
      break;
    default:
      key_count = offset_count = 0;
  }
  return 0;
}

// With runs 100..109 and 200..209, key 205 is 5 into the second run and gets 10 + 5 = 15. Key 150
// is 50 into a run of 10 and gets -1. A gap key inside a run does get a position.
int BlockIndex::get_key(uint32_t key) const {
  if (key_count == 0) return key < positions ? static_cast<int>(key) : -1;
  int i = last_not_above(block_keys, key_count, key);
  if (i < 0) return -1;
  if (offset_count == 0) return block_keys[i] == key ? i : -1;
  uint32_t off = key - block_keys[i];
  return off < block_offsets[i + 1] - block_offsets[i] ? static_cast<int>(block_offsets[i] + off)
                                                       : -1;
}

// For key 150 between the runs 100..109 and 200..209, `upper` gives 10 and otherwise 9; key 50
// gives 0 or -1. An empty index also gives 0 or -1.
int BlockIndex::get_pos(uint32_t key, bool upper) const {
  if (key_count == 0) {
    if (key < positions) return static_cast<int>(key);
    return upper ? static_cast<int>(positions) : static_cast<int>(positions) - 1;
  }
  int i = last_not_above(block_keys, key_count, key);
  if (i < 0) return upper ? 0 : -1;
  if (offset_count == 0) {
    if (block_keys[i] == key) return i;
    return upper ? i + 1 : i;
  }
  uint32_t off = key - block_keys[i];
  uint32_t end = block_offsets[i + 1];
  if (off < end - block_offsets[i]) return static_cast<int>(block_offsets[i] + off);
  return upper ? static_cast<int>(end) : static_cast<int>(end) - 1;
}

uint32_t BlockIndex::get_orig(int position) const {
  if (position < 0) return static_cast<uint32_t>(-1);
  uint32_t s = static_cast<uint32_t>(position);
  if (key_count == 0) return s < positions ? s : static_cast<uint32_t>(-1);
  if (offset_count == 0) return s < key_count ? block_keys[s] : static_cast<uint32_t>(-1);
  if (s >= block_offsets[key_count]) return static_cast<uint32_t>(-1);
  // Only the first key_count offsets are searched; the last entry is the total and starts no run.
  // With offsets 0, 10, 20, position 12 falls in the second run and gives 200 + 2 = 202.
  int i = last_not_above(block_offsets, key_count, s);
  return block_keys[i] + (s - block_offsets[i]);
}

// Copies a finished index. The self test comes first because `clean` would free the source. The
// step and capacity are not copied, so a copied list or run index takes no inserts.
int BlockIndex::copy(const BlockIndex& other) {
  if (&other == this) return size();
  clean();
  key_count = other.key_count;
  offset_count = other.offset_count;
  positions = other.positions;
  last_key = other.last_key;
  block_keys.assign(other.block_keys, key_count);
  block_offsets.assign(other.block_offsets, offset_count);
  form_ = key_count == 0 ? kDirect : offset_count == 0 ? kList : kRuns;
  return size();
}

void BlockIndex::clean() {
  block_keys.reset();
  block_offsets.reset();
  key_count = offset_count = positions = last_key = 0;
  form_ = kCounting;
  run_start_ = capacity_ = 0;
  run_step_ = 3;
  started_ = false;
}

// The form is not written, as `read` can tell it from the two counts.
int BlockIndex::save(AceFile* file) const {
  file->mem_open("Block Index");
  file->put_int(key_count);
  file->put_int(offset_count);
  file->put_int(positions);
  file->put_int(last_key);
  if (key_count) {
    file->mem_point("Block keys");
    file->write(static_cast<int64_t>(key_count) * 4, block_keys, 8);
  }
  if (offset_count) {
    file->mem_point("Block offsets");
    file->write(static_cast<int64_t>(offset_count) * 4, block_offsets, 8);
  }
  file->mem_close();
  return 0;
}

int BlockIndex::read(AceFile* file) {
  clean();
  uint32_t keys = file->get_large();
  uint32_t offsets = file->get_large();
  uint32_t slots = file->get_large();
  uint32_t last = file->get_large();
  // Direct: no arrays; list: the keys, one position each; runs: one more offset than runs.
  // Positions come back as int, so no index holds more than INT_MAX of them.
  bool shape = keys == 0 ? offsets == 0 : (offsets == 0 ? slots == keys : offsets == keys + 1);
  if (!shape || slots > static_cast<uint32_t>(INT_MAX))
    return ACE_ERROR("block index counts consistent", -1, -1);
  if (block_keys.read(file, keys) < 0) return ACE_ERROR("block keys within the file", -1, -1);
  if (block_offsets.read(file, offsets) < 0) {
    block_keys.reset();
    return ACE_ERROR("block offsets within the file", -1, -1);
  }
  // The members are set before the order checks; if one fails, `clean` empties the index again.
  key_count = keys;
  offset_count = offsets;
  positions = slots;
  last_key = last;
  form_ = keys == 0 ? kDirect : offsets == 0 ? kList : kRuns;
  // Lookups binary-search the keys and subtract neighbouring offsets: keys ascend, offsets
  // start at 0, ascend and end at the position count, and no run reaches the next run's key.
  bool ok = true;
  for (uint32_t i = 1; ok && i < keys; ++i) ok = block_keys[i - 1] < block_keys[i];
  if (ok && offsets) {
    ok = block_offsets[0] == 0 && block_offsets[offsets - 1] == slots;
    for (uint32_t i = 0; ok && i < keys; ++i) {
      // If this fails, the subtraction below may wrap, but its result is then not used.
      ok = block_offsets[i] < block_offsets[i + 1];
      uint64_t end =
          static_cast<uint64_t>(block_keys[i]) + (block_offsets[i + 1] - block_offsets[i]);
      // A run may end right where the next begins. The last may end at 2^32, which is why `end` is
      // 64-bit.
      if (ok) ok = i + 1 < keys ? end <= block_keys[i + 1] : end <= (uint64_t{1} << 32);
    }
  }
  // The last key is the one the last position stands for.
  if (ok && keys == 0) ok = slots ? last == slots - 1 : last == 0;
  if (ok && keys && !offsets) ok = last == block_keys[keys - 1];
  // Runs 100..109 and 200..209 give 200 + (20 - 10) - 1 = 209.
  if (ok && offsets) ok = last == block_keys[keys - 1] + (slots - block_offsets[keys - 1]) - 1;
  if (!ok) {
    clean();
    return ACE_ERROR("block index keys and offsets ascending", -1, -1);
  }
  return 0;
}
