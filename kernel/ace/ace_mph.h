#pragma once
// Perfect hash tables by hashing and displacing: n keys get about 4n/3 slots, each key a slot of
// its own, found with at most two hash evaluations. Keys are grouped by function 0; the keys of
// a colliding group are placed by one of functions 1 to 10 and a displacement kept in the
// group's home slot. Keys are not stored: an unknown key recalls some slot's value.
//
// Slot values: -1 empty, 0 or more a key's value, -d - n * i (i 1..10, d 0..n-1) the home slot
// of a group whose keys live at (h(key, i, n) + d) mod n. Tables come from the size-class
// allocator and are freed with `ace_delete`.

#include <cstdint>

// Function i of a family for a key object, reduced modulo n (the raw hash for n = 0); a
// negative result leaves the key out of a build.
using MphHash = int (*)(const void* key, int i, int n);
// The key object of key `index`.
using MphKey = const void* (*)(int index, void* user);

// Hash of a text over the CRC-32 table: 0 for the empty text, -1 for null.
[[nodiscard]] int mph_string_function(const char* text, int i, int n);
// Hash of a 32-bit key: k mod n for i = 0, a four-step CRC-32 mix for i > 0.
int mph_int_function(uint32_t k, int i, int n);
// The two as hash callbacks: the key object is the text, or points to the 32-bit key.
[[nodiscard]] int mph_string_hash(const void* text, int i, int n);
int mph_int_hash(const void* key, int i, int n);
// array[index] of an array of key pointers.
const void* mph_heap_hook(int index, void* array);

// Largest table size whose home-slot values -d - n * i fit 32 bits.
constexpr int kMphMaxSize = 195225786;

// Builds a table over m keys into `*table` (n = max(minimum, floor(4m/3)) slots): key k gets
// values[k], or k without a value array. With `ignore_duplicates`, keys of a group that agree
// under functions 1 to 9 with an earlier key take no slot. n, or -1 after an error line (bad
// arguments, a negative value, n above kMphMaxSize, a group that cannot be placed); `*table`
// is then null.
[[nodiscard]] int mph_build(int m, MphKey key, void* user, MphHash hash, int** table, int minimum,
                            const int* values, int ignore_duplicates);
// The same over an array of m key pointers.
[[nodiscard]] int mph_build(int m, const void* const* keys, MphHash hash, int** table, int minimum,
                            const int* values, int ignore_duplicates);
// The key's value, or -1.
[[nodiscard]] int mph_recall(const void* key, MphHash hash, const int* table, int n);
// Stores `value` in the key's slot: 1 when the slot was empty, 0 when it is taken; -1 after an
// error line for a negative value.
[[nodiscard]] int mph_insert(const void* key, MphHash hash, int* table, int n, int value);
// A table of max(minimum, floor(4m/3)) empty slots in `*table`; n (0 for a null `table`), or
// -1 after an error line when n does not fit.
[[nodiscard]] int mph_prepare(int** table, int64_t m, int minimum);
// Adds `addend` to every entry above `threshold`, both compared as unsigned 32-bit numbers.
int mph_space(int* table, int n, uint32_t threshold, int addend);
