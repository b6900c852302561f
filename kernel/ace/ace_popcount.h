#pragma once
// Bit counts with the processor's own instruction where it has one: the build targets the
// baseline instruction set, whose popcount is a library call. `PL_POPCNT_CLONES` before a
// function with a hot count builds it twice (with and without the instruction), picked once
// at load. Only on functions local to their file: a call from another file does not reach the
// dispatched symbol with every compiler. Not in the ThreadSanitizer build: the clones'
// resolver runs while the library is relocated, before the sanitizer's runtime is up, and its
// instrumented entry crashes there.
//
// `ace_popcount` serves the scalar paths that count a word or two per call (a measure's final
// count, a filter's mask): a branch on a flag known at load picks the instruction, inline, so
// no call is made either way.

#include <bit>
#include <cstdint>

#if defined(__SANITIZE_THREAD__)
#define PL_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PL_UNDER_TSAN 1
#endif
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(PL_UNDER_TSAN)
#define PL_POPCNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define PL_POPCNT_CLONES
#endif

// Whether the processor counts bits in one instruction; false until the library is loaded.
extern const bool ace_has_popcnt;

inline int ace_popcount(uint64_t x) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_expect(ace_has_popcnt, true)) {
    uint64_t n;
    __asm__("popcnt %1, %0" : "=r"(n) : "r"(x) : "cc");
    return static_cast<int>(n);
  }
#endif
  return std::popcount(x);
}
