#pragma once
// The process-wide recall options of the ten custom detection levels DETECT0..DETECT9 (call
// modes 6..15), one table per recall-options class T. A face sets a level from an option text;
// a method that reads its table takes a level's options for that call instead of its own.
//
//   DetectModeResource<DimeDoubleRecallOptions>::set_custom_opts(DastOptions::DETECT3,
//                                                                "-min_value 200");   // 3
//   DimeDoubleRecallOptions opts;
//   if (DetectModeResource<DimeDoubleRecallOptions>::get_if_set(3, &opts)) ...
//
// Which methods read their table: DOUBLE (a level that a face never set leaves the method's own
// options in force). DIRECT keeps no table; COLOR neither (its levels are fixed half distances).
// PREMISE reads its table the same way; GEOMETRIC and QUADTREE take the geo detection levels.
// TIE takes its shared sets for every level, set or not.
// The PRUNE and SUPPORT strategies take every level from their tables, set or not (a level
// never set holds the defaults).
//
// Recall threads read a level while a face may set it: a reader copies the level's record
// under a shared lock at the start of its call, a writer applies the text to a copy and swaps
// it in under the exclusive lock, so no record is changed under a reader.
//
// T needs a default constructor giving its defaults, copy assignment and
// `int apply(const char* text, AceReporter* rep)` (negative on a bad text, T unchanged).

#include <mutex>
#include <shared_mutex>

#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/frame/dast_options.h"

template <class T>
// Nothing throws but allocation; failures come back by value.
class DetectModeResource {
 public:
  static constexpr int kLevels = 10;

  // The level (0..9) of a call DETECT0..DETECT9, -1 for any other call.
  [[nodiscard]] static int level_of(int call) {
    const int level = call - DastOptions::DETECT0;
    return level >= 0 && level < kLevels ? level : -1;
  }
  // A copy of the level's record (the defaults for a level out of range).
  static T get_detect_opts(int level) {
    Table& t = table();
    std::shared_lock<std::shared_mutex> held(t.lock);
    return level >= 0 && level < kLevels ? t.opts[level] : T();
  }
  // True, with the record copied to `out`, when a face set the level.
  static bool get_if_set(int level, T* out) {
    if (level < 0 || level >= kLevels) return false;
    Table& t = table();
    std::shared_lock<std::shared_mutex> held(t.lock);
    if (!t.set[level]) return false;
    *out = t.opts[level];
    return true;
  }
  // Applies `text` to the level of `call` (options not named take their defaults): the level,
  // or -1 for a call outside DETECT0..DETECT9 or a text that T refuses (the level unchanged).
  [[nodiscard]] static int set_custom_opts(int call, const char* text) {
    const int level = level_of(call);
    if (level < 0) return -1;
    Table& t = table();
    std::lock_guard<std::mutex> writer(t.writers);
    T changed = get_detect_opts(level);
    if (changed.apply(text, AceReporter::use_default()) < 0) return -1;
    std::unique_lock<std::shared_mutex> held(t.lock);
    t.opts[level] = changed;
    t.set[level] = true;
    return level;
  }
  // Every level back to the defaults, as never set.
  static void reset() {
    Table& t = table();
    std::lock_guard<std::mutex> writer(t.writers);
    std::unique_lock<std::shared_mutex> held(t.lock);
    for (int i = 0; i < kLevels; ++i) {
      t.opts[i] = T();
      t.set[i] = false;
    }
  }

 private:
  struct Table {
    std::shared_mutex lock;
    std::mutex writers;  // one setter at a time, so two sets cannot lose one of them
    T opts[kLevels];
    bool set[kLevels] = {};
  };
  static Table& table() {
    static Table t;
    return t;
  }
};
