#pragma once
// Bit counts with the processor's own instruction where it has one: the build targets the
// baseline instruction set, whose popcount is a library call. A function marked
// PL_POPCNT_CLONES is compiled twice and the loader picks the clone for the processor.
// Not in the ThreadSanitizer build: the clones' resolver runs while the library is relocated,
// before the sanitizer's runtime is up, and its instrumented entry crashes there.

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
