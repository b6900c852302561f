/*
 * Stores a growing table of rows and flags as bits in mapped memory and answers queries with row
 * bitmaps. add_entry writes a row's bits, then its length, then the shared row count; readers take
 * that count first and ignore what lies beyond it. get_flag_bits is the base of the group, exact
 * and numeric queries, which combine its bitmaps word by word. An active snapshot lowers the
 * visible row count, so rows added later stay hidden until release_snapshot.
 */
#include "kernel/dime/flags/dime_flag_bit_index.h"

#include <algorithm>
#include <bit>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/dime/frame/dime_method_kit.h"

namespace {

constexpr const char* kClass = "InstBitIndex";

// Whether `number` can be written in width + 1 bits (as the static columns decide it).
bool fits_label(long long number, int width) {
  if (number < 0 || width < 0) return false;
  // Width 3 allows 0..15. From width 62 on, any non-negative long long fits, and the shift, which
  // would overflow at 63, is not reached.
  return width >= 62 || number < (1LL << (width + 1));
}

}  // namespace

InstBitIndex::InstBitIndex(AceFileMapMem* memory, int values)
    : mapMem(memory),
      bitArray(memory, kBlock, 0),
      lenArray(memory, kBlock, 0),
      values_(std::max(values, 0)) {}

int InstBitIndex::create() {
  auto* item = mapMem->create_item<InstBitShared>();
  if (!item) return ACE_ERROR("sharedItem = mapMem->create_item<InstBitShared>()", -1, -1);
  item->numEntries = 0;
  std::atomic_ref<uint32_t>(item->signature)
      .store(static_cast<uint32_t>(magic_number(InstBitShared::kTag)), std::memory_order_release);
  sharedItem = item;
  if (bitArray.create() != 0) return ACE_ERROR("bitArray.create()", -1, -1);
  if (lenArray.create() != 0) return ACE_ERROR("lenArray.create()", -1, -1);
  return 0;
}

int InstBitIndex::load() {
  sharedItem = mapMem->attach_item<InstBitShared>();
  if (!sharedItem) return ACE_ERROR("sharedItem = mapMem->attach_item<InstBitShared>()", -1, -1);
  if (bitArray.load() != 0) return ACE_ERROR("bitArray.load()", -1, -1);
  if (lenArray.load() != 0) return ACE_ERROR("lenArray.load()", -1, -1);
  return 0;
}

uint32_t InstBitIndex::live_rows() const {
  if (!sharedItem) return 0;
  // The acquire pairs with the release store in add_entry: a reader that sees the new count also
  // sees the row's words.
  const uint32_t n =
      std::atomic_ref<uint32_t>(sharedItem->numEntries).load(std::memory_order_acquire);
  // A row is whole only when its length is published too; a damaged count is cut to that.
  return std::min(n, lenArray.count());
}

uint32_t InstBitIndex::visible_rows() const {
  const uint32_t live = live_rows();
  return numEntries < 0 ? live : std::min(static_cast<uint32_t>(numEntries), live);
}

uint64_t InstBitIndex::word(int flag, uint32_t block) {
  // A block covers 64 rows and has values_ words, one per flag. With values_ = 100, flag 3 of row
  // 130 is bit 2 of word 3 + 100 * 2 = 203. The sum is taken in 64 bits so that it does not wrap.
  const uint64_t w = static_cast<uint64_t>(flag) + static_cast<uint64_t>(values_) * block;
  return w >= 0xFFFFFFFFu ? 0 : bitArray.get(static_cast<uint32_t>(w));
}

// Appends a row and returns its number, or -1; the caller must hold the writer lock. Flags that
// are too large are refused before a word is touched, and negative ones are skipped. The count
// goes up last, so a row left half done by a failure stays out of view and its number is used
// again.
int InstBitIndex::add_entry(const std::vector<int>& flags, int labels) {
  if (!mapMem->holds_writer_lock()) return ACE_ERROR("mapMem->holds_writer_lock()", -1, -1);
  if (!sharedItem) return ACE_ERROR("sharedItem", -1, -1);
  for (int j : flags)
    if (j >= values_) return ACE_ERROR("flag < V", j, -1);
  std::atomic_ref<uint32_t> published(sharedItem->numEntries);
  const uint32_t r = published.load(std::memory_order_acquire);
  if (r >= 0x7FFFFFFFu) return ACE_ERROR("rows < 2^31", -1, -1);
  const uint32_t block = r / 64;
  const uint64_t bit = uint64_t{1} << (r % 64);
  // Has to come before the 32-bit products below, which it keeps from wrapping.
  if (static_cast<uint64_t>(values_) * (block + 1) >= 0xFFFFFFFFu)
    return ACE_ERROR("bit words within 32 bits", -1, -1);
  // A writer that died inside its add may have left bits of row r: it is written afresh.
  const uint32_t first = static_cast<uint32_t>(values_) * block;
  const uint32_t have = bitArray.count();
  // Words past the array's count hold nothing to clear.
  const uint32_t end = std::min(first + static_cast<uint32_t>(values_), have);
  for (uint32_t w = first; w < end;) {
    // Block by block of the array: one lookup, then the words in place.
    const uint32_t block_end = std::min(end, (w | (bitArray.block_size() - 1)) + 1);
    // block_end rounds w up to the next block border, which relies on a block size that is a power
    // of two: with blocks of 1024, word 1500 gives 2048. A block without memory is passed over
    // whole.
    uint64_t* ref = bitArray.get_ref(w);
    if (!ref) {
      w = block_end;
      continue;
    }
    for (; w < block_end; ++w, ++ref)
      if (*ref & bit) std::atomic_ref<uint64_t>(*ref).fetch_and(~bit, std::memory_order_release);
  }
  for (int j : flags) {
    if (j < 0) continue;
    const uint32_t w = first + static_cast<uint32_t>(j);
    // Or-ing into the present word keeps the bits of the other 63 rows.
    if (bitArray.set(w, bitArray.get(w) | bit) != 0) return ACE_ERROR("bitArray.set(w)", -1, -1);
  }
  if (lenArray.set(r, static_cast<uint16_t>(std::clamp(labels, 0, 65535))) != 0)
    return ACE_ERROR("lenArray.set(r)", -1, -1);
  // The row's words and length are published before the row count.
  published.store(r + 1, std::memory_order_release);
  return static_cast<int>(r);
}

bool InstBitIndex::is_set(int flag, uint32_t row) {
  if (flag < 0 || flag >= values_ || row >= visible_rows()) return false;
  return (word(flag, row / 64) >> (row % 64)) & 1;
}

// Packs the row's state of the given flags into words of 31 bits, with bit 31 marking that more
// follow. For 40 flags the first word covers entries 0..30 and has bit 31 set, the second covers
// 31..39 in bits 0..8. A negated code such as -4 is looked up as its plain flag 3, so the bit
// tells whether the flag is set, not whether the code holds. No flags give a null list, as does a
// failure.
AceBulk::List* InstBitIndex::fold(uint32_t row, const std::vector<int>& flags, AceBulk* bulk) {
  AceBulk::List* list = nullptr;
  const int n = static_cast<int>(flags.size());
  uint32_t w = 0;
  for (int i = 0; i < n; ++i) {
    const int f = flags[static_cast<size_t>(i)];
    if (is_set(f >= 0 ? f : ~f, row)) w |= 1u << (i % 31);
    if (i % 31 == 30 || i == n - 1) {
      if (i != n - 1) w |= 1u << 31;
      if (!bulk->inc(&list, w)) return ACE_ERROR("bulk->inc(&list, w)", -1, nullptr);
      w = 0;
    }
  }
  return list;
}

// Sorts the rows by how many groups they belong to: with three groups, row 5 found in two of them
// goes into (*by_held)[2] as base + 5. Rows in no group are left out, so entry 0 stays empty. A
// bitmap too short for a row counts as not holding it.
void InstBitIndex::match(const std::vector<Bits>& groups, uint32_t base,
                         std::vector<std::vector<uint32_t>>* by_held) {
  by_held->assign(groups.size() + 1, {});
  const uint32_t rows = visible_rows();
  for (uint32_t r = 0; r < rows; ++r) {
    size_t held = 0;
    for (const Bits& g : groups) held += r / 64 < g.size() && (g[r / 64] >> (r % 64)) & 1;
    if (held > 0) (*by_held)[held].push_back(base + r);
  }
}

int InstBitIndex::row_length(uint32_t row) {
  return row < visible_rows() ? lenArray.get(row) : 0;
}

int InstBitIndex::get_flags(uint32_t row, std::vector<int>* out, int base) {
  out->clear();
  if (row >= visible_rows()) return 0;
  for (int j = 0; j < values_; ++j)
    if ((word(j, row / 64) >> (row % 64)) & 1) out->push_back(j + base);
  return static_cast<int>(out->size());
}

// Lists the row numbers in ascending order; bits &= bits - 1 drops the lowest set bit, so the
// inner loop runs once per hit. Bit 3 of word 1 gives base + 67. A negated flag lists the rows
// without it.
int InstBitIndex::get_all_combis(int flag, std::vector<uint32_t>* out, uint32_t base) {
  out->clear();
  const Bits a = get_flag_bits(flag);
  for (size_t w = 0; w < a.size(); ++w)
    for (uint64_t bits = a[w]; bits; bits &= bits - 1)
      out->push_back(base + static_cast<uint32_t>(w * 64) +
                     static_cast<uint32_t>(std::countr_zero(bits)));
  return static_cast<int>(out->size());
}

// Clears the bits past the last row, which come from inverting a word or from rows newer than the
// count. With 70 rows there are two words, and the second keeps its low 6 bits.
void InstBitIndex::trim(Bits* a, uint32_t rows) const {
  a->resize(words_for(rows), 0);
  if (rows % 64 && !a->empty()) a->back() &= (uint64_t{1} << (rows % 64)) - 1;
}

InstBitIndex::Bits InstBitIndex::all_rows() const {
  const uint32_t n = visible_rows();
  Bits a(words_for(n), ~uint64_t{0});
  trim(&a, n);
  return a;
}

void InstBitIndex::complement(Bits* a) const {
  const uint32_t n = visible_rows();
  // Words missing from a short bitmap are added as 0 first, so their rows come out as set.
  a->resize(words_for(n), 0);
  for (uint64_t& w : *a) w = ~w;
  trim(a, n);
}

InstBitIndex::Bits InstBitIndex::get_flag_bits(int flag) {
  const bool negated = flag < 0;
  const int j = negated ? ~flag : flag;
  const uint32_t n = visible_rows();
  Bits a(words_for(n), 0);
  // A flag past the columns would reach into the words of the next block, so it is taken as set in
  // no row; its negation then gives all rows.
  if (j < values_)
    for (uint32_t b = 0; b < a.size(); ++b) a[b] = word(j, b);
  if (negated)
    for (uint64_t& w : a) w = ~w;
  trim(&a, n);
  return a;
}

// The rows where at least one code holds; an empty list gives no rows.
InstBitIndex::Bits InstBitIndex::get_group_bits(const std::vector<int>& codes) {
  Bits out = no_rows();
  for (int c : codes) {
    const Bits a = get_flag_bits(c);
    for (size_t w = 0; w < out.size(); ++w) out[w] |= a[w];
  }
  return out;
}

// The rows where all codes hold, whatever other flags they have; an empty list gives all visible
// rows.
InstBitIndex::Bits InstBitIndex::get_exact_bits(const std::vector<int>& codes) {
  Bits out = all_rows();
  for (int c : codes) {
    const Bits a = get_flag_bits(c);
    for (size_t w = 0; w < out.size(); ++w) out[w] &= a[w];
  }
  return out;
}

// The lowest matching row plus base, or -1 when there is none.
int64_t InstBitIndex::exact(const std::vector<int>& codes, uint32_t base) {
  const Bits a = get_exact_bits(codes);
  for (size_t w = 0; w < a.size(); ++w)
    if (a[w])
      return static_cast<int64_t>(base) + static_cast<int64_t>(w * 64) + std::countr_zero(a[w]);
  return -1;
}

InstBitIndex::Bits InstBitIndex::get_numeric_eq_bits(long long number, int first, int width) {
  if (!fits_label(number, width)) return no_rows();
  Bits out = all_rows();
  for (int k = 0; k <= std::min(width, 62); ++k) {
    const Bits a = get_flag_bits(first + k);
    const bool one = (number >> k) & 1;
    // ~a[w] also sets bits past the last row, but out starts trimmed and the AND keeps them clear.
    for (size_t w = 0; w < out.size(); ++w) out[w] &= one ? a[w] : ~a[w];
  }
  return out;
}

// Flag first + k stands for bit k of the row's number. For number 5 and width 2, bit 0 gives a0,
// bit 1 widens it to a0 | a1, and bit 2 narrows it to (a0 | a1) & a2, which leaves 5, 6 and 7.
InstBitIndex::Bits InstBitIndex::get_numeric_ge_bits(long long number, int first, int width) {
  if (!fits_label(number, width)) return no_rows();
  Bits out = all_rows();
  if (number == 0) return out;
  // From the lowest bit up: the rows whose bits 0..k make a number of at least number's.
  for (int k = 0; k <= std::min(width, 62); ++k) {
    const Bits a = get_flag_bits(first + k);
    const bool one = (number >> k) & 1;
    for (size_t w = 0; w < out.size(); ++w) out[w] = one ? (out[w] & a[w]) : (out[w] | a[w]);
  }
  return out;
}

int InstBitIndex::create_snapshot(SnapshotIter* iter) const {
  // Takes the live count rather than the visible one, so an active snapshot does not limit a new
  // one.
  const uint32_t n = live_rows();
  iter->append(n);
  dime_iu_verbose("Create", kClass, "numEntries", n);
  return 1;
}

int InstBitIndex::activate_snapshot(SnapshotIter* iter) {
  const uint32_t n = iter->fetch();
  numEntries = n;
  dime_iu_verbose("Activate", kClass, "numEntries", n);
  return 1;
}

int InstBitIndex::release_snapshot() {
  numEntries = -1;
  dime_iu_verbose("Release", kClass, "numEntries", 0xFFFFFFFFu);
  return 0;
}

int InstBitIndex::clean_snapshot(SnapshotIter* iter) {
  // The value must be fetched although it is just reported, so that the iterator moves past what
  // create_snapshot appended.
  const uint32_t n = iter->fetch();
  dime_iu_verbose("Clean", kClass, "numEntries", n);
  return 1;
}
