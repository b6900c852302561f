#pragma once
// Leak check: compares the size-class allocator's live blocks between calls and warns when the
// number keeps growing. A host calls `check_leaks` after each script call; it is silent unless
// the tuning value "CHECK_SCRIPT_MEMLEAK" is set, looks only at every 10th call and reports
// only from the eleventh growth on.

#include <cstdint>

class AceReporter;

// Live blocks of one size class.
struct AceSnapList {
  AceSnapList* next;
  const char* name;  // the class's name, not owned
  int64_t size;      // payload bytes
  int64_t count;     // blocks in use
  // "%20s\t%lld\t%lld" with name, size and count; 1.
  int report(AceReporter* reporter) const;
  // By size, then by name.
  int cmp(const AceSnapList* other) const;
  static int destroy(AceSnapList* list);
};

class AceSnapShot {
 public:
  // Takes a first statistic of the calling thread's allocator state.
  AceSnapShot();
  ~AceSnapShot();
  AceSnapShot(const AceSnapShot&) = delete;
  AceSnapShot& operator=(const AceSnapShot&) = delete;

  // 1 when the live blocks grew since the last maximum, else 0.
  int check_leaks(AceReporter* reporter);

  // The snapshot made when the library is loaded. Its constructor reads only the allocator's
  // constant-initialised state, so no other static of the library has to be built first.
  static AceSnapShot singletonObj;

  int64_t objects = 0;
  int64_t bytes = 0;
  int32_t calls = 0;
  int32_t rounds = 0;
  AceSnapList* list = nullptr;
};
