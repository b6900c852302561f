#include "kernel/tera/tera_uni_index.h"

#include <cstring>

#include "kernel/ace/ace_alloc.h"

namespace {

uint32_t* new_words(uint32_t n) {
  return n ? static_cast<uint32_t*>(ace_alloc(static_cast<unsigned long>(n) * 4)) : nullptr;
}

// Index of the last entry of keys[0..n) not above `key`; -1 when there is none.
int last_not_above(const uint32_t* keys, uint32_t n, uint32_t key) {
  int lo = 0, hi = static_cast<int>(n) - 1, found = -1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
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

int TeraUniIndex::in_order_count(uint32_t key) {
  if (form_ != kCounting) return -1;
  if (!started_) {
    started_ = true;
    run_start_ = key;
  } else {
    if (key <= last_key) return -1;
    if (key - last_key > 3) {
      positions += last_key - run_start_ + 1;
      offset_count += 1;
      run_start_ = key;
    }
  }
  key_count += 1;
  last_key = key;
  return 0;
}

int TeraUniIndex::prepare() {
  if (mapped) return -1;
  if (form_ != kCounting) return -1;
  if (key_count == 0) {
    form_ = kDirect;
    positions = 0;
    return 0;
  }
  uint64_t range = static_cast<uint64_t>(last_key) + 1;
  uint64_t span = positions + (static_cast<uint64_t>(last_key) - run_start_ + 1);
  uint64_t runs = offset_count + 1;
  uint64_t keys = key_count;
  int result;
  if (2 * keys >= range && span + 2 * runs >= range) {
    form_ = kDirect;
    result = static_cast<int>(range);
  } else if (span + 2 * runs < 2 * keys) {
    form_ = kRuns;
    capacity_ = static_cast<uint32_t>(runs);
    block_keys = new_words(capacity_);
    block_offsets = new_words(capacity_ + 1);
    result = static_cast<int>(span);
  } else {
    form_ = kList;
    capacity_ = static_cast<uint32_t>(keys);
    block_keys = new_words(capacity_);
    result = static_cast<int>(keys);
  }
  key_count = offset_count = positions = last_key = 0;
  started_ = false;
  return result;
}

int TeraUniIndex::in_order_insert(uint32_t key) {
  if (started_ && key <= last_key) return -1;
  switch (form_) {
    case kDirect:
      if (key + 1 > positions) positions = key + 1;
      started_ = true;
      last_key = key;
      return static_cast<int>(key);
    case kRuns:
      if (started_ && key - last_key < 4) {
        last_key = key;
        return static_cast<int>(positions + (key - run_start_));
      }
      if (started_) positions += last_key - run_start_ + 1;
      if (key_count >= capacity_) return -1;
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

int TeraUniIndex::finish() {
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

int TeraUniIndex::get_key(uint32_t key) const {
  if (key_count == 0) return key < positions ? static_cast<int>(key) : -1;
  int i = last_not_above(block_keys, key_count, key);
  if (i < 0) return -1;
  if (offset_count == 0) return block_keys[i] == key ? i : -1;
  uint32_t off = key - block_keys[i];
  return off < block_offsets[i + 1] - block_offsets[i] ? static_cast<int>(block_offsets[i] + off)
                                                       : -1;
}

uint32_t TeraUniIndex::get_orig(int slot) const {
  if (slot < 0) return static_cast<uint32_t>(-1);
  uint32_t s = static_cast<uint32_t>(slot);
  if (key_count == 0) return s < positions ? s : static_cast<uint32_t>(-1);
  if (offset_count == 0) return s < key_count ? block_keys[s] : static_cast<uint32_t>(-1);
  if (s >= block_offsets[key_count]) return static_cast<uint32_t>(-1);
  int i = last_not_above(block_offsets, key_count, s);
  return block_keys[i] + (s - block_offsets[i]);
}

int TeraUniIndex::copy(const TeraUniIndex& other) {
  if (&other == this) return size();
  clean();
  key_count = other.key_count;
  offset_count = other.offset_count;
  positions = other.positions;
  last_key = other.last_key;
  block_keys = new_words(key_count);
  if (key_count) memcpy(block_keys, other.block_keys, key_count * 4ul);
  block_offsets = new_words(offset_count);
  if (offset_count) memcpy(block_offsets, other.block_offsets, offset_count * 4ul);
  form_ = key_count == 0 ? kDirect : offset_count == 0 ? kList : kRuns;
  return size();
}

void TeraUniIndex::clean() {
  if (!mapped) {
    if (block_keys) ace_delete(block_keys);
    if (block_offsets) ace_delete(block_offsets);
  }
  block_keys = block_offsets = nullptr;
  key_count = offset_count = positions = last_key = 0;
  mapped = false;
  form_ = kCounting;
  run_start_ = capacity_ = 0;
  started_ = false;
}
