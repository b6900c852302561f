/*
 * Builds and reads hash tables that give each placed key a slot of its own. Function 0 sends a key
 * to its home slot. A key alone there has its value stored directly; a group that shares a home
 * leaves a negative code in it, naming a second function and a displacement that spread the group
 * over free slots. Building places the groups, while lookup and insertion decode the same code
 * through one helper. A slot holding -1 is free, which is why stored values must not be negative.
 */
#include "kernel/ace/ace_mph.h"

#include <algorithm>
#include <array>
#include <climits>
#include <utility>
#include <vector>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_bits.h"
#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_file.h"

namespace {

constexpr int kFunctions = 10;
// Duplicates agree under functions 1 to 9.
constexpr int kSignature = 9;

// The remainder is taken unsigned, so a positive `n` gives 0 to n - 1. Without a size the raw 32
// bits are returned, which may read as a negative int.
inline int reduce(uint32_t t, int n) {
  return n <= 0 ? static_cast<int>(t) : static_cast<int>(t % static_cast<uint32_t>(n));
}

// The slot of `key` whose value a lookup reads; -1 when the hash leaves the table.
inline int64_t slot_of(const void* key, MphHash hash, const int* table, int n) {
  const int g = hash(key, 0, n);
  if (g < 0 || g >= n) return -1;
  const int v = table[g];
  // Codes are -n or lower, because the function number in them is at least 1. With n above 1,
  // stored values and the free mark lie above that, so the home slot itself is the answer.
  if (v > -n) return g;
  const int64_t code = -static_cast<int64_t>(v);
  // With n = 8, a stored -19 gives code 19: function 19 / 8 = 2 and displacement 19 % 8 = 3. If
  // function 2 yields 6, the sum 9 wraps to slot 1.
  const int p = hash(key, static_cast<int>(code / n), n);
  if (p < 0 || p >= n) return -1;
  const int64_t s = p + code % n;
  return s >= n ? s - n : s;
}

// The inputs of one build and the table being filled. `place` must run after `mark_duplicates` for
// the same group, as it leaves out the marked keys.
struct Builder {
  int n;
  MphKey key;
  void* user;
  MphHash hash;
  int* table;
  const int* values;
  AceBits* dups;  // null without the ignore-duplicates flag

  // Without a value array, a key's value is its own index.
  int value_of(int k) const { return values ? values[k] : k; }

  // Marks the keys of the group that agree under functions 1..9 with an earlier key.
  void mark_duplicates(const AceBulk::List* group) {
    const int count = group->count;
    std::vector<std::pair<std::array<int, kSignature>, int>> sigs(static_cast<size_t>(count));
    for (int j = 0; j < count; ++j) {
      const void* object = key(static_cast<int>(group->ids()[j]), user);
      for (int i = 0; i < kSignature; ++i) sigs[j].first[i] = hash(object, i + 1, n);
      sigs[j].second = j;
    }
    // Equal signatures end up adjacent, the earliest key first.
    std::sort(sigs.begin(), sigs.end());
    // If the keys at positions 0, 2 and 5 of the group share a signature, 2 and 5 are marked and 0
    // stays to be placed.
    for (int j = 1; j < count; ++j)
      if (sigs[j].first == sigs[j - 1].first) (void)dups->set(group->ids()[sigs[j].second], 1);
  }

  // Places the unmarked keys of the group homed at `home`; false when no function fits.
  bool place(int home, const AceBulk::List* group) {
    std::vector<int> keys;
    for (int j = 0; j < group->count; ++j) {
      const int k = static_cast<int>(group->ids()[j]);
      if (!dups || dups->get(k) == 0) keys.push_back(k);
    }
    std::vector<int> pos(keys.size()), sorted;
    // Starts at 1 because function 0 is what brought these keys together.
    for (int i = 1; i <= kFunctions; ++i) {
      bool usable = true;
      for (size_t j = 0; j < keys.size() && usable; ++j) {
        pos[j] = hash(key(keys[j], user), i, n);
        usable = pos[j] >= 0 && pos[j] < n;
      }
      if (!usable) continue;
      sorted = pos;
      std::sort(sorted.begin(), sorted.end());
      // A displacement moves all positions alike, so two keys that coincide here would coincide at
      // each `d`; the next function is tried.
      if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) continue;
      for (int d = 0; d < n; ++d) {
        bool fits = true;
        for (size_t j = 0; j < pos.size() && fits; ++j) {
          // Wraps without forming a sum beyond n: with n = 8 and d = 3, position 6 becomes 6 - 5 =
          // 1 and position 4 becomes 7.
          const int s = pos[j] >= n - d ? pos[j] - (n - d) : pos[j] + d;
          // Reserved home slots hold 0 and so count as taken, as do those with values or codes.
          fits = table[s] == -1;
        }
        if (!fits) continue;
        // Fits 32 bits: n is at most kMphMaxSize.
        table[home] = static_cast<int>(-static_cast<int64_t>(d) - static_cast<int64_t>(n) * i);
        // Values are written only after every key was found to fit, so a rejected displacement
        // leaves the table unchanged.
        for (size_t j = 0; j < pos.size(); ++j) {
          const int s = pos[j] >= n - d ? pos[j] - (n - d) : pos[j] + d;
          table[s] = value_of(keys[j]);
        }
        return true;
      }
    }
    return false;
  }
};

}  // namespace

// The function number is added to the running hash before each character, which makes one CRC
// table serve as a family of functions. Null gives -1, which the build skips; an empty text gives
// 0 under every function.
int mph_string_function(const char* text, int i, int n) {
  if (!text) return -1;
  const unsigned int* crc = crc32_table();
  uint32_t t = 0;
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    const uint32_t u = t + static_cast<uint32_t>(i);
    t = crc[(u & 0xFFu) ^ *p] ^ (u >> 8);
  }
  return reduce(t, n);
}

int mph_int_function(uint32_t k, int i, int n) {
  // Function 0 is the plain remainder, so 20 goes to slot 4 when n is 8. The others mix in the
  // four bytes of `k`, lowest first.
  if (i == 0) return reduce(k, n);
  const unsigned int* crc = crc32_table();
  const auto add = static_cast<uint32_t>(i);
  uint32_t t = add;
  t = (crc[(k ^ t) & 0xFFu] ^ (t >> 8)) + add;
  t = (crc[(t ^ (k >> 8)) & 0xFFu] ^ (t >> 8)) + add;
  t = (crc[(t ^ (k >> 16)) & 0xFFu] ^ (t >> 8)) + add;
  t = crc[(t & 0xFFu) ^ (k >> 24)] ^ (t >> 8);
  return reduce(t, n);
}

int mph_string_hash(const void* text, int i, int n) {
  return mph_string_function(static_cast<const char*>(text), i, n);
}

int mph_int_hash(const void* key, int i, int n) {
  return mph_int_function(*static_cast<const uint32_t*>(key), i, n);
}

const void* mph_heap_hook(int index, void* array) {
  return static_cast<const void* const*>(array)[index];
}

int mph_build(int m, MphKey key, void* user, MphHash hash, int** out, int minimum,
              const int* values, int ignore_duplicates) {
  if (!out) return ACE_ERROR("table", -1, -1);
  *out = nullptr;
  if (m < 0) return ACE_ERROR("m >= 0", m, -1);
  if (!hash || (m > 0 && !key)) return ACE_ERROR("hash && key", -1, -1);
  // A third more slots than keys, rounded down: 6 keys give 8 slots unless `minimum` is larger.
  // The 64-bit product cannot overflow for a large `m`.
  const int64_t size = std::max<int64_t>(minimum, 4 * static_cast<int64_t>(m) / 3);
  // Home slots hold -d - n * i down to -(n - 1) - n * 10.
  if (size > kMphMaxSize) return ACE_ERROR("-(n - 1) - n * 10 >= INT32_MIN", -1, -1);
  // A negative value would be read back as a code or as a free slot.
  if (values)
    for (int k = 0; k < m; ++k)
      if (values[k] < 0) return ACE_ERROR("values[k] >= 0", values[k], -1);
  const int n = static_cast<int>(size);
  int* table = nullptr;
  if (mph_prepare(&table, m, n) < 0) return ACE_ERROR("mph_prepare(&table, m, n)", n, -1);
  // The caller still receives the table and owns it, although it has no slots.
  if (n == 0) {
    *out = table;
    return 0;
  }

  AceBulk bulk(m);
  std::vector<AceBulk::List*> groups(static_cast<size_t>(n), nullptr);
  for (int k = 0; k < m; ++k) {
    const int g = hash(key(k, user), 0, n);
    // A key with a negative hash, such as a null string, is left out of the table without failing
    // the build.
    if (g < 0) continue;
    if (g >= n) {
      ace_delete(table);
      return ACE_ERROR("hash(key, 0, n) < n", g, -1);
    }
    if (!bulk.inc(&groups[g], static_cast<uint32_t>(k))) {
      ace_delete(table);
      return ACE_ERROR("bulk.inc(&groups[g], k)", g, -1);
    }
  }

  // Singles take their home slot; larger groups hold theirs (0) and go largest first, in slot
  // order within a size.
  std::vector<std::pair<int, int>> order;
  for (int g = 0; g < n; ++g) {
    const AceBulk::List* group = groups[g];
    if (!group) continue;
    if (group->count == 1) {
      table[g] = values ? values[group->ids()[0]] : static_cast<int>(group->ids()[0]);
    } else {
      table[g] = 0;
      // The count is negated so that an ascending sort puts the largest groups first, while the
      // most slots are still free; equal sizes go by home slot.
      order.push_back({-group->count, g});
    }
  }
  std::sort(order.begin(), order.end());

  AceBits dups;
  if (ignore_duplicates && dups.prepare(2, m) < 0) return ACE_ERROR("dups.prepare(2, m)", -1, -1);
  Builder builder{n, key, user, hash, table, values, ignore_duplicates ? &dups : nullptr};
  for (const auto& [negative_size, home] : order) {
    if (builder.dups) builder.mark_duplicates(groups[home]);
    // Equal keys collide under every function, so without the ignore-duplicates flag they make the
    // build fail here.
    if (!builder.place(home, groups[home])) {
      ace_delete(table);
      return ACE_ERROR("place_collsions(group, size, n)", -negative_size, -1);
    }
  }
  *out = table;
  return n;
}

int mph_build(int m, const void* const* keys, MphHash hash, int** table, int minimum,
              const int* values, int ignore_duplicates) {
  if (m > 0 && !keys) {
    if (table) *table = nullptr;
    return ACE_ERROR("keys", -1, -1);
  }
  return mph_build(m, mph_heap_hook, const_cast<const void**>(keys), hash, table, minimum, values,
                   ignore_duplicates);
}

int mph_recall(const void* key, MphHash hash, const int* table, int n) {
  if (!table || n <= 0 || !hash) return -1;
  // The key is not compared with anything stored: a key that was never placed can receive another
  // key's value, so a caller that may ask for foreign keys has to check the result against its own
  // keys.
  const int64_t s = slot_of(key, hash, table, n);
  if (s < 0) return -1;
  const int v = table[s];
  return v < 0 ? -1 : v;
}

int mph_insert(const void* key, MphHash hash, int* table, int n, int value) {
  if (value < 0) return ACE_ERROR("value >= 0", value, -1);
  if (!table || n <= 0 || !hash) return ACE_ERROR("table && n > 0 && hash", n, -1);
  const int64_t s = slot_of(key, hash, table, n);
  // Writes only to the slot a lookup of this key would read, and only if it is free; 0 tells that
  // the key has no slot or that the slot is taken. No other entry moves, so earlier keys stay
  // findable.
  if (s < 0 || table[s] != -1) return 0;
  table[s] = value;
  return 1;
}

int mph_prepare(int** table, int64_t m, int minimum) {
  if (!table) return 0;
  *table = nullptr;
  // Takes the largest of the minimum, 4/3 of `m` and 0, so negative arguments give a table of size
  // 0.
  const int64_t n = std::max<int64_t>({minimum, m > 0 ? 4 * m / 3 : 0, 0});
  if (n > INT_MAX) return ACE_ERROR("n <= INT_MAX", -1, -1);
  auto* slots = static_cast<int*>(ace_alloc(static_cast<unsigned long>(n) * sizeof(int)));
  std::fill(slots, slots + n, -1);
  *table = slots;
  return static_cast<int>(n);
}

int mph_space(int* table, int n, uint32_t threshold, int addend) {
  if (!table) return 0;
  for (int j = 0; j < n; ++j) {
    const auto v = static_cast<uint32_t>(table[j]);
    // The comparison is unsigned, so negative entries exceed any threshold below 2^31 and are
    // shifted too. With threshold 10 and addend 5, an entry of 12 becomes 17 and one of 10 stays.
    if (v > threshold) table[j] = static_cast<int>(v + static_cast<uint32_t>(addend));
  }
  return 0;
}
