#pragma once
// What the Java face lets through to the kernel: the ranges of its number arguments in one
// table, and the refusals of arguments no kernel call may see (a wrong-length array, a string
// the kernel's NUL-ended UTF-8 cannot carry). A refusal is an AceException whose condition is
// kJieBadArgument; the bridge (jie_handle.cpp) raises it as IllegalArgumentException
// "<Class>.<method>: <argument> ...", and the kernel is never called.
//
//   self->add_suggs(jie_in(kJieCount, num, "num"), jie_in(kJiePlace, position, "position"))

#include <cstdint>

#include "kernel/ace/ace_exception.h"

// The condition of a refused argument.
inline constexpr const char* kJieBadArgument = "Illegal argument";

// The most entries one call may add to a list or make room for: far above any real list, far
// below what a count the kernel adds to another or multiplies by an entry's size overflows.
inline constexpr int64_t kJieMaxEntries = int64_t{1} << 24;

// An argument's range, both ends allowed.
struct JieLimit {
  int64_t low;
  int64_t high;
};

// clang-format off
// Entries a call makes, keeps or hands out.
inline constexpr JieLimit kJieCount{0, kJieMaxEntries};
// A place in a list; -1 for its end.
inline constexpr JieLimit kJiePlace{-1, kJieMaxEntries};
// A quality, a weight, a byte-sized setting.
inline constexpr JieLimit kJieByte{0, 255};
// Edit operations a recall or scan allows: the kernel adds them to path lengths.
inline constexpr JieLimit kJieEdits{0, 255};
// The longest entry an index keeps, 0 for no limit: the kernel sizes per-length tables by it.
inline constexpr JieLimit kJieEntryLength{0, 1 << 16};
// clang-format on

// `value` when it lies in `limit`; otherwise throws kJieBadArgument naming `name`.
inline int jie_in(const JieLimit& limit, int64_t value, const char* name) {
  if (value < limit.low || value > limit.high)
    throw AceException(kJieBadArgument, "%s: %lld is outside %lld..%lld", name,
                       static_cast<long long>(value), static_cast<long long>(limit.low),
                       static_cast<long long>(limit.high));
  return static_cast<int>(value);
}

// An array argument that must hold one element per field: throws kJieBadArgument naming it.
inline void jie_length(int64_t length, int64_t wanted, const char* name) {
  if (length != wanted)
    throw AceException(kJieBadArgument, "%s: %lld elements where %lld are needed", name,
                       static_cast<long long>(length), static_cast<long long>(wanted));
}
