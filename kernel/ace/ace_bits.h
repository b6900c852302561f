#pragma once
// Fixed-width packed arrays (`AceBits`: n unsigned values of 1 to 64 bits each, in 64-bit words)
// and plain bit sets (`AceFlags`). Both save into a persisted-object file and are used in place
// after a mapped load; a loaded block is checked before it is trusted.

#include <cstdint>
#include <cstring>

#include "kernel/ace/ace_owned_array.h"

class AceFile;
class AceBSInterface;

// Throws: read and save pass on AceException from the file; the rest fails by value.
class AceBits {
 public:
  AceBits() = default;
  // A bad width or count leaves the bits empty; `prepare` reports it.
  AceBits(int width, int64_t n) { (void)prepare(width, n); }
  ~AceBits() { clean(); }
  AceBits(const AceBits&) = delete;
  AceBits& operator=(const AceBits&) = delete;

  // Frees owned data, widens the width (0 with n > 0 -> 1, 7 -> 8, 14..15 -> 16, 28..31 -> 32,
  // 56..63 -> 64) and allocates zeroed data. 0, or -1 after an error line for a width outside
  // 0..64 or a negative or too large n.
  [[nodiscard]] int prepare(int width, int64_t n);
  // Bits needed for `v`: the smallest b with v >> b == 0 (0 for 0, 64 for 2^63).
  static int num_bits(uint64_t v);

  // Stores `value`, which must fit the width (higher bits are not masked). -1 for width 0.
  [[nodiscard]] int set(int64_t index, uint64_t value) {
    switch (width) {
      case 0:
        return -1;
      case 8:
        reinterpret_cast<uint8_t*>(data.get())[index] = static_cast<uint8_t>(value);
        return 0;
      case 16:
        store<uint16_t>(index, value);
        return 0;
      case 32:
        store<uint32_t>(index, value);
        return 0;
      case 64:
        data[index] = value;
        return 0;
      default:
        break;
    }
    uint64_t offset = static_cast<uint64_t>(index) * static_cast<uint64_t>(width);
    uint64_t k = offset >> 6;
    unsigned s = static_cast<unsigned>(offset & 63);
    data[k] = (data[k] & ~(mask << s)) | (value << s);
    if (s + static_cast<unsigned>(width) > 64)
      data[k + 1] = (data[k + 1] & ~(mask >> (64 - s))) | (value >> (64 - s));
    return 0;
  }
  // The value at `index` (0 for width 0). Indices are not checked.
  uint64_t get(int64_t index) const {
    switch (width) {
      case 0:
        return 0;
      case 8:
        return reinterpret_cast<const uint8_t*>(data.get())[index];
      case 16:
        return load<uint16_t>(index);
      case 32:
        return load<uint32_t>(index);
      case 64:
        return data[index];
      default:
        break;
    }
    uint64_t offset = static_cast<uint64_t>(index) * static_cast<uint64_t>(width);
    uint64_t k = offset >> 6;
    unsigned s = static_cast<unsigned>(offset & 63);
    uint64_t v = data[k] >> s;
    if (s + static_cast<unsigned>(width) > 64) v |= data[k + 1] << (64 - s);
    return v & mask;
  }
  // The value sign-extended from its top bit.
  int64_t get_signed(int64_t index) const {
    uint64_t v = get(index);
    if (width > 0 && (v & sign_mask)) v |= sign_mask;
    return static_cast<int64_t>(v);
  }
  void set_all() {
    if (words) memset(data, 0xFF, static_cast<size_t>(words) * 8);
  }
  void clear_all() {
    if (words) memset(data, 0, static_cast<size_t>(words) * 8);
  }
  // Binary search over the values taken as ascending: an index holding `v`; otherwise with
  // mode > 0 the index of the first value above v (n when none), mode < 0 that index - 1,
  // mode 0 -1. -1 for width 0 or no data.
  [[nodiscard]] int64_t search(uint64_t v, int mode) const;
  // Fills the array from a set whose keys are decimal numbers (others are skipped): a leading
  // 0, then the values ascending, at the width of the largest. 0, or -1 for an empty set.
  [[nodiscard]] int set_make(AceBSInterface* set, int unused);

  // Block: width (32-bit), n (64-bit), words (64-bit), then the data aligned to 8.
  int save(AceFile* file) const;
  // n, or -1 after an error line for a block whose width, count and word count disagree or
  // whose data runs past the file. Data is used in place when the file is mapped.
  [[nodiscard]] int64_t read(AceFile* file);
  void clean();

  int width = 0;
  int64_t count = 0;
  int64_t words = 0;
  uint64_t mask = 0;
  // Bits width - 1 and up: set in a value means negative.
  uint64_t sign_mask = 0;
  AceOwnedArray<uint64_t> data;
  // The data points into a loaded file (and is not freed here).
  bool mapped() const { return data.borrowed(); }

 private:
  void set_masks();
  template <class T>
  void store(int64_t index, uint64_t value) {
    T v = static_cast<T>(value);
    memcpy(reinterpret_cast<char*>(data.get()) + index * static_cast<int64_t>(sizeof(T)), &v,
           sizeof(T));
  }
  template <class T>
  uint64_t load(int64_t index) const {
    T v;
    memcpy(&v, reinterpret_cast<const char*>(data.get()) + index * static_cast<int64_t>(sizeof(T)),
           sizeof(T));
    return v;
  }
};

// Plain bit set: bit i is bit i % 64 of word i / 64; users test and set the words directly.
// Throws: read and save pass on AceException from the file; the rest fails by value.
class AceFlags {
 public:
  AceFlags() = default;
  ~AceFlags() { clean(); }
  AceFlags(const AceFlags&) = delete;
  AceFlags& operator=(const AceFlags&) = delete;

  // Frees owned data and allocates (n + 63) / 64 zeroed words; their number (-1 for n < 0).
  [[nodiscard]] int64_t init(int64_t n);
  void set_all() {
    if (words) memset(data, 0xFF, static_cast<size_t>(words) * 8);
  }
  void clear_all() {
    if (words) memset(data, 0, static_cast<size_t>(words) * 8);
  }
  bool test(int64_t i) const { return (data[i >> 6] >> (i & 63)) & 1; }
  void set(int64_t i) { data[i >> 6] |= uint64_t{1} << (i & 63); }
  // Block: n (64-bit), words (64-bit), then the data aligned to 8.
  int save(AceFile* file) const;
  // n, or -1 after an error line for an inconsistent block.
  [[nodiscard]] int64_t read(AceFile* file);
  void clean();

  int64_t count = 0;
  int64_t words = 0;
  AceOwnedArray<uint64_t> data;
  bool mapped() const { return data.borrowed(); }
};

// Packed values of `width` bits (1..32) in 32-bit words. `bit_mset` ORs the value in (it does
// not clear the old bits, so it fills zeroed arrays); width 32 is a plain store and load.
void bit_mset(uint32_t* words, int width, int64_t index, uint32_t value);
uint32_t bit_mget(const uint32_t* words, int width, int64_t index);
// In place, within 2^(t+1) consecutive words, transposes every square block of
// 2^(t+1) x 2^(t+1) bits (row = word, column = bit); type 4 transposes a 32 x 32 matrix.
void bit_transpose(int t, uint32_t* words);
