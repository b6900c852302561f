#pragma once
// Trace switches and tuning values by name. A reading place announces a trace expression (one
// to ten names separated by blanks, ';' or '|') once, into a static integer of its own, and
// tests that integer on its hot path; every later `set` pushes the new value into every
// announced integer. The value of an expression is the sum of its names' levels.
//
//   ACE_TRACE(verbose, "VERBOSE_TIMER|VERBOSE_ERRORS");
//   if (verbose) ...
//
// A reader that may run beside a `set` on another thread reads its integer with
// `AceTracer::load(var)`; only `announce`, `set` and `set_all` write announced integers.
//
// The listings (invalid expressions, `report`) go to standard output directly.

#include <atomic>
#include <cstdint>

class AceTracer {
 public:
  static constexpr int kMaxNames = 10;
  static constexpr int kMaxNameLength = 255;

  // Parses `expression` and registers its names; value 0 until `eval`.
  explicit AceTracer(const char* expression);
  int32_t eval();
  // The collection's order: by count, then by the level references.
  static int32_t compare(AceTracer* a, AceTracer* b);

  // The announced integer `variable`, read atomically (written by `announce`, `set`, `set_all`).
  static int32_t load(int32_t& variable) {
    return std::atomic_ref<int32_t>(variable).load(std::memory_order_relaxed);
  }
  // Registers a reading place and gives `*variable` the expression's value (also returned),
  // which every later `set` keeps current. `file` is kept by pointer (a literal).
  static int32_t announce(const char* expression, int32_t* variable, const char* file, int line);
  // Forgets every announcement into `variable`, which is about to go away.
  static int withdraw(int32_t* variable);
  // Gives every name of `expression` the level and updates every announced integer.
  static int set(const char* expression, int32_t level);
  static int set_all(int32_t level);
  // The level of one name (not an expression); 0 for an unknown name.
  static int32_t get_flag(const char* name);
  // f(name, level) for every name in name order; a negative result stops the walk: -1.
  template <class F>
  static int for_all_flags(F&& f) {
    return for_all_flags_impl(
        +[](const char* name, int32_t level, void* ctx) {
          return static_cast<int>((*static_cast<F*>(ctx))(name, level));
        },
        &f);
  }
  // f(file, line) per announced expression, with its newest announcement; lines below 1 are
  // skipped. The sum, or the first negative result.
  template <class F>
  static int for_all_announces(F&& f) {
    return for_all_announces_impl(
        +[](const char* file, int line, void* ctx) {
          return static_cast<int>((*static_cast<F*>(ctx))(file, line));
        },
        &f);
  }
  // "  level  name\n" per name on standard output; the number of names.
  static int report();
  // Forgets every name and announcement; announced integers keep their last values.
  static int remove_all();
  // Kept for the faces: the registries are always locked, so this only returns 0.
  static int make_trace_threadsafe();

  int32_t count = 0;
  int32_t* levels[kMaxNames] = {};
  int32_t value = 0;

 private:
  static int for_all_flags_impl(int (*f)(const char*, int32_t, void*), void* ctx);
  static int for_all_announces_impl(int (*f)(const char*, int, void*), void* ctx);
};

// Writes "file:line:text\n" to the default reporter; 1.
int ace_trace_head(const char* file, int line, const char* text);

// The integer starts at 0 and is given its value by `announce` itself: an initializer storing
// the returned value could land after a `set` from another thread and undo it.
#define ACE_TRACE(var, expression)                     \
  static int32_t var = 0;                              \
  [[maybe_unused]] static const bool var##_announced = \
      (AceTracer::announce(expression, &var, __FILE__, __LINE__), true)
