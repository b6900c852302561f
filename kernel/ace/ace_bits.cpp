/*
 * Packs unsigned values at a fixed bit width into 64-bit words, keeps plain flag sets, and offers
 * similar packing in 32-bit words. An `AceBits` gets its layout from `prepare` or from `read`;
 * both finish with `set_masks`, because `get` and `get_signed` need masks that match the width.
 * `save` puts width, count and word count ahead of the data, and `read` takes them in the same
 * order. `set_make` builds the ascending array that `search` can bisect.
 */
#include "kernel/ace/ace_bits.h"

#include <algorithm>
#include <vector>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_bset.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_strbuild.h"

namespace {

// Larger counts would overflow the bit offset n * width.
constexpr int64_t kMaxCount = (INT64_MAX - 63) / 64;

// Rounds up to whole words: 10 values of 5 bits are 50 bits, (50 + 63) / 64 = 1 word. Callers
// check n against kMaxCount first, so the product cannot overflow.
int64_t words_for(int64_t n, int width) {
  return static_cast<int64_t>((static_cast<uint64_t>(n) * static_cast<uint64_t>(width) + 63) / 64);
}

}  // namespace

// 0 is handled apart because __builtin_clzll(0) is undefined. For 5 the result is 64 - 61 = 3.
int AceBits::num_bits(uint64_t v) {
  return v == 0 ? 0 : 64 - __builtin_clzll(v);
}

// Width 5 gives the mask 0x1F and a sign_mask of bit 4 and up. Widths 64 and 0 are handled apart
// because a shift by 64 or by -1 is undefined.
void AceBits::set_masks() {
  mask = width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
  sign_mask = width > 0 ? ~uint64_t{0} << (width - 1) : 0;
}

int AceBits::prepare(int w, int64_t n) {
  clean();
  if (w < 0 || w > 64) return ACE_ERROR("w >= 0 && w <= 64", w, -1);
  if (n < 0 || n > kMaxCount) return ACE_ERROR("n >= 0 && n <= kMaxCount", -1, -1);
  if (w == 0 && n > 0) w = 1;
  // Widths just below 8, 16, 32 and 64 are rounded up to them, so that `get` and `set` can take
  // their direct paths.
  if (w == 7)
    w = 8;
  else if (w >= 14 && w <= 15)
    w = 16;
  else if (w >= 28 && w <= 31)
    w = 32;
  else if (w >= 56 && w <= 63)
    w = 64;
  width = w;
  count = n;
  words = words_for(n, w);
  set_masks();
  data.allocate(words, true);
  return 0;
}

// With the values 0, 3, 3, 9 and v = 5, lo ends at 3: mode 1 returns 3, mode -1 returns 2 and mode
// 0 returns -1. Among duplicates the index found need not be the first.
int64_t AceBits::search(uint64_t v, int mode) const {
  if (width == 0 || data == nullptr) return -1;
  int64_t lo = 0, hi = count;  // the first value above v lies in [lo, hi]
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    uint64_t x = get(mid);
    if (x == v) return mid;
    if (x < v)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (mode > 0) return lo;
  if (mode < 0) return lo - 1;
  return -1;
}

int AceBits::set_make(AceBSInterface* set, int) {
  long long estimate = set ? set->estimated_size() : 0;
  if (estimate < 1) return ACE_ERROR("set->estimated_size() >= 1", -1, -1);
  std::vector<uint64_t> values;
  values.reserve(static_cast<size_t>(estimate) + 1);
  values.push_back(0);
  uint64_t largest = 0;
  AceSetReader* reader = set->create_reader();
  const char* key = nullptr;
  long long counter = 0;
  while (reader && reader->read_line(&key, &counter) > 0) {
    int none = 0;
    uint64_t v = static_cast<uint64_t>(strtonum_v(key, &none));
    if (none) continue;
    values.push_back(v);
    largest = std::max(largest, v);
  }
  delete reader;
  // `search` needs numeric order, while keys sorted as text would put "10" before "9".
  std::sort(values.begin(), values.end());
  // A largest value of 100 needs 7 bits, which `prepare` widens to 8. When every key was skipped,
  // the leading 0 alone is stored at width 1.
  if (prepare(num_bits(largest), static_cast<int64_t>(values.size())) < 0)
    return ACE_ERROR("prepare(num_bits(largest), values.size())", -1, -1);
  // `set` refuses only width 0, where every value is 0 and nothing needs storing.
  for (size_t i = 0; i < values.size(); ++i) (void)this->set(static_cast<int64_t>(i), values[i]);
  return 0;
}

int AceBits::save(AceFile* file) const {
  file->mem_open("Variable Bit Array");
  file->mem_info("Number of bits: %d", width);
  file->mem_info("Number of indices: %lld", static_cast<long long>(count));
  file->mem_info("Array size: %lld", static_cast<long long>(words));
  file->put_int(width);
  file->put_huge(static_cast<long long>(count));
  file->put_huge(static_cast<long long>(words));
  if (words) file->write(words * 8, data, 8);
  file->mem_close();
  return 0;
}

int64_t AceBits::read(AceFile* file) {
  clean();
  int w = file->get_int();
  int64_t n = file->get_huge();
  int64_t stored_words = file->get_huge();
  // get() trusts the word count, so it must be exactly what n values of the width take.
  if (w < 0 || w > 64) return ACE_ERROR("stored width >= 0 && <= 64", w, -1);
  // The range of n is tested first, so the product in `words_for` cannot overflow.
  if (n < 0 || n > kMaxCount || stored_words != words_for(n, w))
    return ACE_ERROR("stored words == (n * width + 63) / 64", -1, -1);
  if (data.read(file, stored_words) < 0) return ACE_ERROR("bit array data within the file", -1, -1);
  // Assigned only once the data was accepted, so a failed read leaves width, count and words at 0.
  width = w;
  count = n;
  words = stored_words;
  set_masks();
  return n;
}

void AceBits::clean() {
  data.reset();
  width = 0;
  count = words = 0;
  mask = sign_mask = 0;
}

int64_t AceFlags::init(int64_t n) {
  clean();
  // The upper limit keeps n + 63 from overflowing; 65 flags take 128 / 64 = 2 words.
  if (n < 0 || n > INT64_MAX - 63) return ACE_ERROR("n >= 0", -1, -1);
  count = n;
  words = (n + 63) / 64;
  data.allocate(words, true);
  return words;
}

int AceFlags::save(AceFile* file) const {
  file->mem_open("Simple Flag Array");
  file->mem_info("Number of indices: %lld", static_cast<long long>(count));
  file->mem_info("Array size: %lld", static_cast<long long>(words));
  file->put_huge(static_cast<long long>(count));
  file->put_huge(static_cast<long long>(words));
  if (words) file->write(words * 8, data, 8);
  file->mem_close();
  return 0;
}

int64_t AceFlags::read(AceFile* file) {
  clean();
  int64_t n = file->get_huge();
  int64_t stored_words = file->get_huge();
  if (n < 0 || n > INT64_MAX - 63 || stored_words != (n + 63) / 64)
    return ACE_ERROR("stored words == (n + 63) / 64", -1, -1);
  if (data.read(file, stored_words) < 0) return ACE_ERROR("flag data within the file", -1, -1);
  count = n;
  words = stored_words;
  return n;
}

void AceFlags::clean() {
  data.reset();
  count = words = 0;
}

// Below width 32, `value` must fit the width, or its upper bits run into the next value. Width 5,
// index 6 starts at bit 30: two bits go to the top of word 0, the other three to word 1.
void bit_mset(uint32_t* words, int width, int64_t index, uint32_t value) {
  if (width >= 32) {
    words[index] = value;
    return;
  }
  uint64_t offset = static_cast<uint64_t>(index) * static_cast<uint64_t>(width);
  uint64_t k = offset >> 5;
  unsigned s = static_cast<unsigned>(offset & 31);
  words[k] |= value << s;
  // The test also rules out s = 0, where a shift by 32 would be undefined.
  if (s + static_cast<unsigned>(width) > 32) words[k + 1] |= value >> (32 - s);
}

uint32_t bit_mget(const uint32_t* words, int width, int64_t index) {
  if (width >= 32) return words[index];
  uint64_t offset = static_cast<uint64_t>(index) * static_cast<uint64_t>(width);
  uint64_t k = offset >> 5;
  unsigned s = static_cast<unsigned>(offset & 31);
  uint32_t v = words[k] >> s;
  if (s + static_cast<unsigned>(width) > 32) v |= words[k + 1] << (32 - s);
  return v & ((uint32_t{1} << width) - 1);
}

void bit_transpose(int t, uint32_t* words) {
  static constexpr uint32_t kMasks[5] = {0x55555555u, 0x33333333u, 0x0F0F0F0Fu, 0x00FF00FFu,
                                         0x0000FFFFu};
  if (t < 0 || t > 4) return;
  // Level j swaps, for each row r with bit j clear, its columns with bit j set against the
  // columns with bit j clear of row r + j; levels 1, 2, ... 2^t together transpose the blocks.
  int rows = 2 << t;
  for (int level = 0; level <= t; ++level) {
    int j = 1 << level;
    uint32_t m = kMasks[level];
    for (int r = 0; r < rows; ++r) {
      if (r & j) continue;
      // x marks the bits that differ between the two halves; XORing it into both rows swaps them
      // without a buffer. With t = 0 and rows 0b10 and 0b00, x is 1 and the rows become 0b00 and
      // 0b01.
      uint32_t x = ((words[r] >> j) ^ words[r + j]) & m;
      words[r + j] ^= x;
      words[r] ^= x << j;
    }
  }
}
