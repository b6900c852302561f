/*
 * Keeps one bit array per value, with one bit per entry, and answers which entries hold which
 * values by combining those arrays 64 entries at a time. A null array means that no entry holds
 * the value; the filling methods create arrays in the structure's own arena on first use, and
 * queries treat null as all zero. Queries write a code for "without value v" as ~v and, with one
 * exception in get_group, build their result in the caller's AceAttach, with the bits past the
 * last entry cleared. match() instead counts, per entry, how many of the given arrays hold it and
 * passes the counts to a scoring model. After a read() from a mapped file the filling methods
 * refuse to work until the structure is cleaned or loaded again.
 */
#include "kernel/tera/bits/tera_count.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/bits/tera_proc.h"
#include "kernel/tera/score/tera_eval.h"

namespace {

// These flags are part of the saved block: save() writes them to say which sections follow, and
// read() relies on them, so their values must stay as they are.
constexpr int kValueArrays = 0x1;
constexpr int kDensities = 0x2;
constexpr int kFilter = 0x4;
constexpr int kFillOffsets = 0x8;
constexpr int kOffsetsSized = 0x20;  // the fill offsets hold MAX_GROUPS + 1 ints

}  // namespace

// Only the table of array pointers is allocated here, all null, so values that never occur cost
// one pointer each. The word count rounds up, 65 entries needing 2 words, and is computed in 64
// bits because NUM_ENTRY + 63 could overflow an int.
TeraCount::TeraCount(int num_entry, int num_values, Histo* histo) {
  NUM_ENTRY = std::max(num_entry, 0);
  NUM_VALUES = std::max(num_values, 0);
  NUM_WORDS = static_cast<int>((static_cast<int64_t>(NUM_ENTRY) + 63) / 64);
  if (NUM_VALUES) {
    values_ = arena_.calloc_array<uint64_t*>(NUM_VALUES);
    densities_ = arena_.calloc_array<int>(NUM_VALUES);
  }
  if (NUM_ENTRY) filter_ = arena_.calloc_array<uint64_t>(NUM_WORDS);
  if (histo && histo->n >= 0 && histo->counts) {
    // The caller's histogram is turned into running totals in place: counts 2, 3, 4 become 2, 5,
    // 9, the end of each class. The summed mark keeps a histogram that is passed in again from
    // being added up twice.
    if (!histo->summed) {
      for (int k = 1; k <= histo->n; ++k) histo->counts[k] += histo->counts[k - 1];
      histo->summed = 1;
    }
    MAX_GROUPS = histo->n;
    // The totals are copied, so the structure does not depend on the histogram afterwards. Classes
    // run from 0 to n, hence n + 1 ints.
    fill_offsets_ = arena_.alloc_array<int>(MAX_GROUPS + 1);
    std::memcpy(fill_offsets_, histo->counts, sizeof(int) * (MAX_GROUPS + 1));
  }
}

// Releasing the arena frees every array at once, so all pointers into it are reset with it.
// Clearing mapped_ and the sizes leaves an empty structure that a load can fill.
int TeraCount::clean() {
  arena_.release();
  values_ = nullptr;
  densities_ = nullptr;
  fill_offsets_ = nullptr;
  filter_ = nullptr;
  mapped_ = false;
  NUM_VALUES = MAX_GROUPS = NUM_ENTRY = NUM_WORDS = widest_ = 0;
  return 0;
}

// Allocates at least one word, so the request is never for zero elements when there are no
// entries. A fill of all ones also sets the bits past the last entry; the caller has to trim them.
uint64_t* TeraCount::words(AceAttach* attach, uint64_t fill) const {
  auto* out = attach->alloc_array<uint64_t>(std::max(NUM_WORDS, 1));
  std::fill(out, out + NUM_WORDS, fill);
  return out;
}

// Creates the array of a value on first use. The caller must have checked the value and mapped_,
// since neither is tested here.
uint64_t* TeraCount::array_of(int value) {
  if (!values_[value]) values_[value] = arena_.calloc_array<uint64_t>(std::max(NUM_WORDS, 1));
  return values_[value];
}

bool TeraCount::holds(int entry, int value) const {
  const uint64_t* a = value_array(value);
  return a && (a[entry >> 6] >> (entry & 63) & 1);
}

// --- Persistence --------------------------------------------------------------------------

int TeraCount::save(AceFile* file) const {
  // The sections go out in the order in which read() expects them: header, flags, value arrays,
  // densities, filter, fill offsets. A change here needs the same change there.
  file->mem_open("Bit Counting Structure");
  if (file->put_magic("COUNT") < 0) return ACE_ERROR("file->put_magic(\"COUNT\")", -1, -1);
  file->put_int(NUM_VALUES);
  file->put_int(MAX_GROUPS);
  file->put_int(NUM_ENTRY);
  file->put_int(NUM_WORDS);
  file->put_int(widest_);
  int flags = kOffsetsSized;
  if (values_) flags |= kValueArrays;
  if (densities_) flags |= kDensities;
  if (filter_) flags |= kFilter;
  if (fill_offsets_) flags |= kFillOffsets;
  file->put_int(flags);
  if (values_) {
    file->mem_point("Bit Arrays");
    for (int v = 0; v < NUM_VALUES; ++v) {
      // Only existing arrays are written, each behind its value number, and -1 ends the list. With
      // arrays for values 2 and 7 the block reads 2, array, 7, array, -1.
      if (!values_[v]) continue;
      file->put_int(v);
      file->write(int64_t{NUM_WORDS} * 8, values_[v], 8);
    }
    file->put_int(-1);
  }
  if (densities_) {
    file->mem_point("Densities");
    file->write(int64_t{NUM_VALUES} * 4, densities_, 8);
  }
  if (filter_) {
    file->mem_point("Filter");
    file->write(int64_t{NUM_WORDS} * 8, filter_, 8);
  }
  if (fill_offsets_) {
    file->mem_point("Offset of Entries of same Number of Bits");
    file->write(int64_t{MAX_GROUPS + 1} * 4, fill_offsets_, 8);
  }
  file->mem_close();
  return NUM_ENTRY;
}

int TeraCount::read(AceFile* file) {
  // A load replaces the structure; one that fails leaves it as after construction.
  clean();
  const int rc = file->get_magic("COUNT");
  if (rc < 0) return ACE_ERROR("file->get_magic(\"COUNT\")", rc, -1);
  // Read into a fresh structure and take it over only when the whole block is sound.
  TeraCount in;
  in.mapped_ = file->is_mapped() != 0;
  const int64_t size = file->get_size();
  // One check for every mode, before anything is read: the bytes from the next multiple of 8
  // lie inside the data (a stream would read what a buffer refuses to hand out).
  auto fits = [&](int64_t bytes) {
    // Position 13, for example, rounds up to 16. Comparing with size - at instead of adding bytes
    // to at keeps a huge count from overflowing.
    const int64_t at = (file->get_position() + 7) / 8 * 8;
    return bytes >= 0 && at <= size && bytes <= size - at;
  };
  try {
    in.NUM_VALUES = file->get_int();
    in.MAX_GROUPS = file->get_int();
    in.NUM_ENTRY = file->get_int();
    in.NUM_WORDS = file->get_int();
    in.widest_ = file->get_int();
    const int flags = file->get_int();
    // All loops run over NUM_WORDS while single entries are addressed as entry >> 6, so a word
    // count that disagrees with NUM_ENTRY would lead to accesses outside the arrays.
    if (in.NUM_VALUES < 0 || in.MAX_GROUPS < 0 || in.NUM_ENTRY < 0 ||
        in.NUM_WORDS != static_cast<int>((static_cast<int64_t>(in.NUM_ENTRY) + 63) / 64))
      return ACE_ERROR("NUM_WORDS == (NUM_ENTRY + 63) / 64", in.NUM_WORDS, -1);
    if ((flags & kFillOffsets) && !(flags & kOffsetsSized))
      return ACE_ERROR("flags & 0x20", flags, -1);
    // A structure holds these arrays only when they have room for something.
    if (((flags & (kValueArrays | kDensities)) && in.NUM_VALUES == 0) ||
        ((flags & kFilter) && in.NUM_WORDS == 0))
      return ACE_ERROR("flags match NUM_VALUES and NUM_WORDS", flags, -1);
    const int64_t array_bytes = int64_t{in.NUM_WORDS} * 8;
    // Tests the size before the read, so a count that is too large for the data ends as a null
    // result and an error, not as a huge allocation.
    auto take = [&](int64_t bytes) -> void* {
      if (!fits(bytes)) return nullptr;
      return file->read(bytes, &in.arena_, 8);
    };
    if (flags & kValueArrays) {
      if (!fits(int64_t{in.NUM_VALUES} * 8)) return ACE_ERROR("value table", in.NUM_VALUES, -1);
      in.values_ = in.arena_.calloc_array<uint64_t*>(std::max(in.NUM_VALUES, 1));
      // Starting at -1 lets value 0 pass as the first number, while the same comparison rejects
      // anything below the end marker -1.
      int last = -1;
      for (;;) {
        const int v = file->get_int();
        if (v == -1) break;
        // Ascending and inside the table: a repeated value would leak its first array.
        if (v <= last || v >= in.NUM_VALUES) return ACE_ERROR("value number", v, -1);
        last = v;
        in.values_[v] = static_cast<uint64_t*>(take(array_bytes));
        if (!in.values_[v]) return ACE_ERROR("file->read(NUM_WORDS * 8)", v, -1);
        // Bits past the last entry would be counted and listed as entries by the queries.
        if ((in.NUM_ENTRY & 63) && in.values_[v][in.NUM_WORDS - 1] >> (in.NUM_ENTRY & 63))
          return ACE_ERROR("value array clear past NUM_ENTRY", v, -1);
      }
    }
    if (flags & kDensities) {
      in.densities_ = static_cast<int*>(take(int64_t{in.NUM_VALUES} * 4));
      if (!in.densities_ && in.NUM_VALUES) return ACE_ERROR("densities", in.NUM_VALUES, -1);
    }
    if (flags & kFilter) {
      in.filter_ = static_cast<uint64_t*>(take(array_bytes));
      if (!in.filter_ && in.NUM_WORDS) return ACE_ERROR("filter", in.NUM_WORDS, -1);
    }
    if (flags & kFillOffsets) {
      in.fill_offsets_ = static_cast<int*>(take((int64_t{in.MAX_GROUPS} + 1) * 4));
      if (!in.fill_offsets_) return ACE_ERROR("fill offsets", in.MAX_GROUPS, -1);
    }
  } catch (const AceException&) {
    return ACE_ERROR("TeraCount::read", -1, -1);
  }
  clean();
  // The arrays live in the arena of `in`, which ends with this call, so the arena's contents are
  // taken over along with the pointers to them.
  arena_.acquire(&in.arena_);
  NUM_VALUES = in.NUM_VALUES;
  MAX_GROUPS = in.MAX_GROUPS;
  NUM_ENTRY = in.NUM_ENTRY;
  NUM_WORDS = in.NUM_WORDS;
  widest_ = in.widest_;
  values_ = in.values_;
  densities_ = in.densities_;
  fill_offsets_ = in.fill_offsets_;
  filter_ = in.filter_;
  mapped_ = in.mapped_;
  in.values_ = nullptr;
  in.densities_ = nullptr;
  in.fill_offsets_ = nullptr;
  in.filter_ = nullptr;
  return 0;
}

int TeraCount::print(AceReporter* rep) const {
  AceReporter* r = rep ? rep : AceReporter::use_default();
  r->printf("NUM_VALUES: %d\n", NUM_VALUES);
  r->printf("MAX_GROUPS: %d\n", MAX_GROUPS);
  r->printf("NUM_ENTRY:  %d\n", NUM_ENTRY);
  r->printf("NUM_WORDS:  %d\n", NUM_WORDS);
  return 0;
}

// The set bits counted in densities_ divided by all bits of the table, with padding included: for
// 2 values and 70 entries that is 2 * 2 * 64 = 256 bits, so a count of 64 gives 0.25. The product
// is formed in double because it can exceed an int.
double TeraCount::get_density() const {
  const double bits = static_cast<double>(NUM_VALUES) * NUM_WORDS * 64;
  if (bits <= 0 || !densities_) return 0;
  double sum = 0;
  for (int v = 0; v < NUM_VALUES; ++v) sum += densities_[v];
  return sum / bits;
}

// --- Filling -------------------------------------------------------------------------------

int TeraCount::set_flags_horizontal(int entry, int n, const int* values) {
  if (mapped_ || !valid_entry(entry) || !values_) return 0;
  int set = 0;
  // Values outside the table are skipped. A value listed twice finds its bit already set the
  // second time, so it raises neither its density nor the returned count again.
  for (int i = 0; i < n; ++i) {
    if (!valid_value(values[i])) continue;
    uint64_t* a = array_of(values[i]);
    // Entry 70 is bit 6 of word 1: 70 >> 6 is 1 and 70 & 63 is 6.
    uint64_t& w = a[entry >> 6];
    const uint64_t bit = uint64_t{1} << (entry & 63);
    if (!(w & bit)) {
      w |= bit;
      ++densities_[values[i]];
      ++set;
    }
  }
  // widest_ follows the n that was passed, not the number of bits set. The entry also becomes
  // enabled in the filter, even when n is 0.
  widest_ = std::max(widest_, n);
  enable(entry);
  return set;
}

// Replaces the bits of the value instead of merging them; map() is the one that merges. The source
// must hold NUM_WORDS words, and bits past the last entry are dropped before the count.
int TeraCount::set_flags_vertical(int value, const uint64_t* array) {
  if (mapped_ || !valid_value(value) || !array) return -1;
  uint64_t* a = array_of(value);
  std::memcpy(a, array, sizeof(uint64_t) * NUM_WORDS);
  trim_bits(a);
  for (int w = 0; w < NUM_WORDS; ++w) densities_[value] += std::popcount(a[w]);
  return 0;
}

// Gives the value an all-zero array if it has none, so that later lookups find an array instead of
// null.
int TeraCount::check_array(int value) {
  if (mapped_ || !valid_value(value)) return -1;
  array_of(value);
  return 0;
}

// Adds the entries of `from` to those of `to` and leaves `from` as it is. The target array is
// created even when the source has none, and a negative `from` passes the check.
int TeraCount::map(int from, int to) {
  if (mapped_ || !valid_value(to) || (from >= 0 && !valid_value(from))) return -1;
  uint64_t* target = array_of(to);
  const uint64_t* source = value_array(from);
  if (source)
    for (int w = 0; w < NUM_WORDS; ++w) target[w] |= source[w];
  return 0;
}

// Removes the entry from every value array that exists. Its filter bit is separate and stays;
// disable() clears that one.
int TeraCount::clear_flags(int entry) {
  if (mapped_ || !valid_entry(entry) || !values_) return 0;
  for (int v = 0; v < NUM_VALUES; ++v)
    if (values_[v]) values_[v][entry >> 6] &= ~(uint64_t{1} << (entry & 63));
  return 0;
}

int TeraCount::enable(int entry) {
  if (mapped_ || !valid_entry(entry)) return 0;
  filter_[entry >> 6] |= uint64_t{1} << (entry & 63);
  return 0;
}

int TeraCount::disable(int entry) {
  if (mapped_ || !valid_entry(entry)) return 0;
  filter_[entry >> 6] &= ~(uint64_t{1} << (entry & 63));
  return 0;
}

// Unlike enable() and disable() this also answers on a mapped structure, and without a filter it
// reports 0.
int TeraCount::enabled(int entry) const {
  if (!valid_entry(entry) || !filter_) return 0;
  return (filter_[entry >> 6] >> (entry & 63) & 1) != 0;
}

int TeraCount::enable_all() {
  if (mapped_ || !filter_) return 0;
  std::fill(filter_, filter_ + NUM_WORDS, ~uint64_t{0});
  return 0;
}

// --- One entry ----------------------------------------------------------------------------

int TeraCount::get_flags(int entry, int n, int* out, int base) const {
  if (!valid_entry(entry)) return 0;
  int found = 0;
  for (int v = 0; v < NUM_VALUES; ++v) {
    if (!holds(entry, v)) continue;
    if (out) {
      if (found >= n) break;
      out[found] = base + v;
    }
    ++found;
  }
  return found;
}

// Reads the label stored in values first .. first + width, lowest bit first, so width is the index
// of the top bit and not the number of bits. With first 10 and width 2, an entry holding 10 and 12
// gives binary 101, which is 5.
long long TeraCount::get_numeric_flag(int entry, int first, int width) const {
  if (!valid_entry(entry) || width < 0) return 0;
  unsigned long long label = 0;
  for (int i = 0; i <= std::min(width, 63); ++i)
    if (holds(entry, first + i)) label |= 1ULL << i;
  return static_cast<long long>(label);
}

// Finds the first class whose end lies above the entry. With ends 2, 5, 9, entry 4 is in class 1
// and entry 5 already in class 2; an entry at or past the last end is given MAX_GROUPS.
int TeraCount::num_groups(int entry) const {
  if (entry < 0 || !fill_offsets_) return 0;
  const int* end = fill_offsets_ + MAX_GROUPS + 1;
  const int* begin = fill_offsets_;
  const int* at = std::upper_bound(begin, end, entry);
  return at == end ? MAX_GROUPS : static_cast<int>(at - fill_offsets_);
}

AceBulk::List* TeraCount::fold(int entry, int n, const int* codes, AceBulk::List* list,
                               AceBulk* bulk) const {
  if (!valid_entry(entry) || n <= 0 || !bulk) return list;
  uint32_t word = 0;
  for (int i = 0; i < n; ++i) {
    // A code ~v is folded like v: the bit tells whether the entry holds the value, not whether the
    // code is met.
    const int value = codes[i] >= 0 ? codes[i] : ~codes[i];
    if (holds(entry, value)) word |= 1u << (i % 31);
    // Each word carries 31 codes in bits 0 .. 30, and bit 31 says that another word follows. With
    // 32 codes the first word has bit 31 set and the second holds code 31 in bit 0. The last word
    // goes out without the mark, even when all its 31 bits are used.
    if (i % 31 == 30 || i == n - 1) {
      if (i != n - 1) word |= 1u << 31;
      if (!bulk->inc(&list, word)) return ACE_ERROR("bulk->inc(&list, word)", -1, nullptr);
      word = 0;
    }
  }
  return list;
}

// Counts the runs of equal group numbers among the codes the entry meets. Met codes of groups 1,
// 1, 2 give 2, while 1, 2, 1 gives 3, so a group counts once only if its codes stand together.
// Codes that are not met are skipped and do not end a run.
int TeraCount::reeval(int entry, int n, const int* codes, const int* groups) const {
  if (!valid_entry(entry)) return 0;
  int runs = 0;
  bool any = false;
  int last_group = 0;
  for (int i = 0; i < n; ++i) {
    const bool met = codes[i] >= 0 ? holds(entry, codes[i]) : !holds(entry, ~codes[i]);
    if (!met) continue;
    if (!any || groups[i] != last_group) ++runs;
    any = true;
    last_group = groups[i];
  }
  return runs;
}

int TeraCount::get_all_combis(int value, int** out, AceAttach* attach) const {
  const uint64_t* a = value_array(value);
  if (out) *out = nullptr;
  if (!a || !out || !attach) return 0;
  // The number of entries is unknown until the scan ends, so they are gathered here first and the
  // caller's array is then allocated at its exact size. The result is ascending; with no entries
  // *out stays null and 0 is returned.
  std::vector<int> entries;
  for (int w = 0; w < NUM_WORDS; ++w)
    for (uint64_t bits = a[w]; bits; bits &= bits - 1) {
      const int e = w * 64 + std::countr_zero(bits);
      if (e < NUM_ENTRY) entries.push_back(e);
    }
  if (entries.empty()) return 0;
  *out = attach->alloc_array<int>(static_cast<int64_t>(entries.size()));
  std::copy(entries.begin(), entries.end(), *out);
  return static_cast<int>(entries.size());
}

// --- Queries --------------------------------------------------------------------------------

uint64_t* TeraCount::get_exact(int n, const int* codes, AceAttach* attach) const {
  if (n <= 0 || !attach) return nullptr;
  uint64_t* out = words(attach, ~uint64_t{0});
  for (int i = 0; i < n; ++i) {
    const uint64_t* a = value_array(codes[i] >= 0 ? codes[i] : ~codes[i]);
    if (codes[i] >= 0) {
      // No entry holds this value, so the intersection is empty whatever codes follow. A missing
      // array under a ~v code, in contrast, excludes nobody and needs no work.
      if (!a) {
        std::fill(out, out + NUM_WORDS, 0);
        return out;
      }
      for (int w = 0; w < NUM_WORDS; ++w) out[w] &= a[w];
    } else if (a) {
      for (int w = 0; w < NUM_WORDS; ++w) out[w] &= ~a[w];
    }
  }
  trim_bits(out);
  return out;
}

// Entries that meet at least one code.
const uint64_t* TeraCount::get_group(int n, const int* codes, AceAttach* attach) const {
  if (n <= 0) return nullptr;
  // A single plain code returns the stored array itself, or null if there is none. It is not a
  // copy: it must not be changed, it ends with clean() or a new load, and no attach is needed for
  // it.
  if (n == 1 && codes[0] >= 0) return value_array(codes[0]);
  if (!attach) return nullptr;
  uint64_t* out = words(attach, 0);
  for (int i = 0; i < n; ++i) {
    const uint64_t* a = value_array(codes[i] >= 0 ? codes[i] : ~codes[i]);
    if (codes[i] >= 0) {
      if (a)
        for (int w = 0; w < NUM_WORDS; ++w) out[w] |= a[w];
    } else if (!a) {
      // Nobody holds the value, so everybody meets "without it". The padding bits this sets, like
      // those from ~a below, are removed by the trim at the end.
      std::fill(out, out + NUM_WORDS, ~uint64_t{0});
    } else {
      for (int w = 0; w < NUM_WORDS; ++w) out[w] |= ~a[w];
    }
  }
  trim_bits(out);
  return out;
}

namespace {

// Whether `number` can be written in width + 1 bits.
bool fits_label(long long number, int width) {
  // A width of 2 means bits 0 .. 2, so 7 fits and 8 does not. From width 62 on every non-negative
  // number fits, and the test must come first because shifting 1LL by 63 or more is not valid.
  if (number < 0) return false;
  return width >= 62 || number < (1LL << (width + 1));
}

}  // namespace

uint64_t* TeraCount::get_numeric_exact(long long number, int first, int width, int negate,
                                       AceAttach* attach) const {
  if (!attach) return nullptr;
  // A number the label cannot represent equals no label, so the answer is nobody, or everybody
  // when negated.
  if (width < 0 || !fits_label(number, width)) {
    uint64_t* out = words(attach, negate ? ~uint64_t{0} : 0);
    trim_bits(out);
    return out;
  }
  uint64_t* out = words(attach, ~uint64_t{0});
  for (int i = std::min(width, 62); i >= 0; --i) {
    const uint64_t* a = value_array(first + i);
    if (number >> i & 1) {
      if (!a) {
        std::fill(out, out + NUM_WORDS, 0);
        // Leaves only the loop, because with negate this empty set still has to be turned into the
        // full one below.
        break;
      }
      for (int w = 0; w < NUM_WORDS; ++w) out[w] &= a[w];
    } else if (a) {
      for (int w = 0; w < NUM_WORDS; ++w) out[w] &= ~a[w];
    }
  }
  // The inversion also flips the padding bits, so the trim has to come after it.
  if (negate)
    for (int w = 0; w < NUM_WORDS; ++w) out[w] = ~out[w];
  trim_bits(out);
  return out;
}

uint64_t* TeraCount::get_numeric_geq(long long number, int first, int width,
                                     AceAttach* attach) const {
  if (!attach) return nullptr;
  if (width < 0 || !fits_label(number, width)) return words(attach, 0);
  uint64_t* out = words(attach, ~uint64_t{0});
  if (number != 0) {
    // From the least significant bit up: label >= number on bits 0..i.
    for (int i = 0; i <= std::min(width, 62); ++i) {
      const uint64_t* a = value_array(first + i);
      // A 1 in the number demands a 1 in the label and keeps the verdict of the lower bits; at a
      // 0, a label bit of 1 makes the label larger whatever came before. For number 5 (101), label
      // 6 (110) goes false, true, true and passes, while label 4 (100) stays false. The order from
      // low to high is essential, as the higher bit must decide last.
      if (number >> i & 1) {
        if (!a)
          std::fill(out, out + NUM_WORDS, 0);
        else
          for (int w = 0; w < NUM_WORDS; ++w) out[w] &= a[w];
      } else if (a) {
        for (int w = 0; w < NUM_WORDS; ++w) out[w] |= a[w];
      }
    }
  }
  trim_bits(out);
  return out;
}

uint64_t* TeraCount::get_numeric_smaller(long long number, int first, int width,
                                         AceAttach* attach) const {
  if (!attach) return nullptr;
  // Every label lies below a number too large for the width, and none lies below a negative one.
  if (width < 0 || !fits_label(number, width)) {
    uint64_t* out = words(attach, number < 0 ? 0 : ~uint64_t{0});
    trim_bits(out);
    return out;
  }
  // Starts from "not smaller", since on no bits at all label and number are equal. Number 0 keeps
  // this, as no label is below it.
  uint64_t* out = words(attach, 0);
  if (number != 0) {
    for (int i = 0; i <= std::min(width, 62); ++i) {
      const uint64_t* a = value_array(first + i);
      // The mirror image of get_numeric_geq: at a 1 in the number a label bit of 0 makes the label
      // smaller, at a 0 a label bit of 1 rules it out. For number 5 (101), label 4 (100) is true
      // after bit 0 and stays true. A missing array counts as label bit 0 for everybody.
      if (number >> i & 1) {
        if (!a)
          std::fill(out, out + NUM_WORDS, ~uint64_t{0});
        else
          for (int w = 0; w < NUM_WORDS; ++w) out[w] |= ~a[w];
      } else if (a) {
        for (int w = 0; w < NUM_WORDS; ++w) out[w] &= ~a[w];
      }
    }
  }
  trim_bits(out);
  return out;
}

// Returns the number of entries searched, not the number of matches; those are in result. An empty
// structure returns 0 before the model is looked up.
int TeraCount::match(TeraResult* result, int n, const uint64_t* const* arrays, int model) const {
  if (!result || n < 0 || (n > 0 && !arrays)) return ACE_ERROR("match(result, n, arrays)", n, -1);
  if (NUM_ENTRY == 0) return 0;
  const TeraEval::ModelFunc f = TeraEval::get_model_func(model, 0);
  if (!f) return ACE_ERROR("TeraEval::get_model_func(model, 0)", model, -1);
  // Enough levels to count to n (TeraProc raises them to at least 3).
  const int levels = std::bit_width(static_cast<unsigned>(n));
  // The counters are bit-sliced, so bit_width(n) levels can hold the full count: n = 5 needs 3
  // levels and n = 8 needs 4. finish() comes after the last add and before the counts are read.
  TeraProc counter(levels, NUM_ENTRY);
  for (int i = 0; i < n; ++i) counter.add(arrays[i]);
  counter.finish();
  assert(!counter.overflowed());
  // Without fill classes every entry is of the widest class.
  const int one_class[1] = {NUM_ENTRY};
  // The bounds are class ends, as num_groups() uses them, and max_len is the index of the last
  // one. Without offsets a single class 0 ends at NUM_ENTRY.
  const int* bounds = fill_offsets_ ? fill_offsets_ : one_class;
  const int max_len = fill_offsets_ ? MAX_GROUPS : 0;
  const int rc = counter.get_cands(0, max_len, bounds, n, f, 0, result, 1);
  if (rc < 0)
    return ACE_ERROR("proc.get_cands(0, maxGroups, fillOffset, ngroups, func, 0, result, 1)", rc,
                     -1);
  return NUM_ENTRY;
}

// --- Entry arrays ---------------------------------------------------------------------------

void TeraCount::trim_bits(uint64_t* array) const {
  if (!array || NUM_WORDS == 0) return;
  // With 70 entries the last word uses 6 bits and the mask is 0x3f. A remainder of 0 means the
  // last word is full; the mask would then be 0 and wipe 64 real entries, hence the test.
  const int used = NUM_ENTRY & 63;
  if (used) array[NUM_WORDS - 1] &= (uint64_t{1} << used) - 1;
}

int TeraCount::get_first_entry(const uint64_t* array) const {
  if (!array) return -1;
  for (int w = 0; w < NUM_WORDS; ++w)
    if (array[w]) {
      const int e = w * 64 + std::countr_zero(array[w]);
      // This is the lowest set bit, so if it already lies past the last entry, no real entry is
      // set and the answer is -1.
      return e < NUM_ENTRY ? e : -1;
    }
  return -1;
}

// Works word by word, so out may be the same array as a or b. All three must hold NUM_WORDS words
// and none may be null, which is not checked; the same holds for bit_union.
void TeraCount::intersect(const uint64_t* a, const uint64_t* b, uint64_t* out) const {
  for (int w = 0; w < NUM_WORDS; ++w) out[w] = a[w] & b[w];
}

void TeraCount::bit_union(const uint64_t* a, const uint64_t* b, uint64_t* out) const {
  for (int w = 0; w < NUM_WORDS; ++w) out[w] = a[w] | b[w];
}
