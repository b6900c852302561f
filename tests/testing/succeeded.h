#pragma once
// Whether a kernel call's result says it worked, for tests that call a fallible function to set
// up state: a negative count or code, a null pointer (plain or owning), false and the "no id"
// value 0xFFFFFFFF fail. Wrap such calls as EXPECT_TRUE(succeeded(call)) so a broken setup fails
// where it happens.

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

template <class T>
bool succeeded(T value) {
  if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T> ||
                requires(const T& v) { v != nullptr; }) {
    return value != nullptr;
  } else if constexpr (std::is_same_v<T, bool>) {
    return value;
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    return value != 0xFFFFFFFFu;
  } else {
    static_assert(std::is_signed_v<T>, "no failure value known for this type");
    return value >= 0;
  }
}

// A setup call that must work: an EXPECT_TRUE in the tests. The fuzz targets share the sample
// builders and link no test framework: there a failed setup stops the program, naming the call.
// The sample builders are compiled once for both (PL_SETUP_FAILED_LINKED): a failed setup there
// calls pl_setup_failed, which the tests' support defines as a test failure and the fuzz
// targets' as the stop.
#if defined(PL_SETUP_FAILED_LINKED)
void pl_setup_failed(const char* call, const char* file, int line);
#define EXPECT_SETUP(call) \
  (succeeded(call) ? static_cast<void>(0) : pl_setup_failed(#call, __FILE__, __LINE__))
#elif defined(PL_NO_TEST_FRAMEWORK)
#include <cstdio>
#include <cstdlib>
inline void pl_setup_check(bool ok, const char* call, const char* file, int line) {
  if (ok) return;
  std::fprintf(stderr, "%s:%d: setup failed: %s\n", file, line, call);
  std::abort();
}
#define EXPECT_SETUP(call) pl_setup_check(succeeded(call), #call, __FILE__, __LINE__)
#else
#define EXPECT_SETUP(call) EXPECT_TRUE(succeeded(call)) << #call
#endif
