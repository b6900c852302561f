#pragma once
// Handle counts per type and the leak check of scripted code: the scripting code calls
// `TieSnapShot::singletonObj.check_leaks` after running script code, and while the trace
// "CHECK_SCRIPT_MEMLEAK" is on it warns each time the handle registry grows beyond the size
// of the last warning (at first 20), listing the types whose counts changed since.
//
// Also the conversion of a memory-point chain (time analysis, memory reports) into a nested
// Tcl list: {offset label children tail ?value2 value3?} per point.

#include <tcl.h>

#include <cstdint>
#include <cstring>
#include <map>

class AceMemPoint;
class AceReporter;

// Registered handles per type name, in byte order of the names.
struct TieTypeOrder {
  bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};
using TypeCount = std::map<const char*, int64_t, TieTypeOrder>;
// One walk of the registry; a run of entries of one type is counted without a new search.
TypeCount tie_count_types();

struct TieSnapList {
  TieSnapList* next;
  const char* name;  // the registry's static type name
  int64_t count;

  // One node per registered type, in descending name order; null for an empty registry.
  static TieSnapList* get_current();
  // Per type: the current count minus the count in `*list` (absent names count 0); types
  // without change are left out. With `replace` the old list is freed and `*list` becomes
  // the current counts. Descending name order; null when nothing changed.
  static TieSnapList* get_difference(TieSnapList** list, int replace);
  static int destroy(TieSnapList* list);
  // "%20s\t%lld" of this node.
  int report(AceReporter* reporter) const;
};

// Nothing throws but allocation.
class TieSnapShot {
 public:
  TieSnapShot();
  ~TieSnapShot();
  TieSnapShot(const TieSnapShot&) = delete;
  TieSnapShot& operator=(const TieSnapShot&) = delete;

  // 1 when it warned, else 0.
  int check_leaks(AceReporter* reporter);

  int checks = 0;
  int64_t maximum = 20;
  TieSnapList* list;

  static TieSnapShot singletonObj;
};

// The chain from `first` as a nested list; the top level counts from first's value minus
// `offset`, a section from its opening point; `detail` adds the two further values. The chain
// is released afterwards, also when the conversion throws.
Tcl_Obj* mem_point_to_list(Tcl_Interp* interp, AceMemPoint* first, int offset, int detail);
