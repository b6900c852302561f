#include "kernel/tera/tera_uni_index.h"

#include <cstring>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"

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

// Slots beyond every code point: a larger count in a file is corrupt.
constexpr uint32_t kMaxPositions = 0x200000;

// The array of `n` words at the file position: in place when mapped, else copied.
uint32_t* read_words(AceFile* file, uint32_t n, bool mapped) {
  if (n == 0) return nullptr;
  if (mapped) return reinterpret_cast<uint32_t*>(file->read(static_cast<int64_t>(n) * 4, 8));
  uint32_t* words = new_words(n);
  if (file->copy(static_cast<int64_t>(n) * 4, words, 8) < 0) {
    ace_delete(words);
    throw AceException("Cannot read expected number of bytes from file.");
  }
  return words;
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

int TeraUniIndex::save(AceFile* file) const {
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

int TeraUniIndex::read(AceFile* file) {
  clean();
  uint32_t keys = file->get_large();
  uint32_t offsets = file->get_large();
  uint32_t slots = file->get_large();
  uint32_t last = file->get_large();
  // Direct: no arrays; list: the keys; runs: one more offset than run starts.
  bool shape = keys == 0 ? offsets == 0 : (offsets == 0 ? slots == keys : offsets == keys + 1);
  if (!shape || slots > kMaxPositions || keys > kMaxPositions)
    throw AceException("Corrupt block index", "keys %u, offsets %u, slots %u", keys, offsets,
                       slots);
  bool in_place = file->is_mapped() != 0;
  block_keys = read_words(file, keys, in_place);
  try {
    block_offsets = read_words(file, offsets, in_place);
  } catch (...) {
    if (!in_place && block_keys) ace_delete(block_keys);
    block_keys = nullptr;
    throw;
  }
  key_count = keys;
  offset_count = offsets;
  positions = slots;
  last_key = last;
  mapped = in_place;
  form_ = keys == 0 ? kDirect : offsets == 0 ? kList : kRuns;
  // Lookups binary-search the keys and subtract neighbouring offsets: both must ascend, and
  // the offsets must end at the slot count.
  bool ok = true;
  for (uint32_t i = 1; ok && i < keys; ++i) ok = block_keys[i - 1] < block_keys[i];
  if (offsets) {
    ok = ok && block_offsets[0] == 0 && block_offsets[offsets - 1] == slots;
    for (uint32_t i = 1; ok && i < offsets; ++i) ok = block_offsets[i - 1] < block_offsets[i];
  }
  if (!ok) {
    clean();
    throw AceException("Corrupt block index", "keys or offsets out of order");
  }
  return 0;
}
