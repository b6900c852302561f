/*
 * Counts registry handles per type, compares the counts with a kept baseline to warn about growth,
 * and separately converts memory-point chains to Tcl lists. A leak check first compares the
 * registry's size with the last maximum; growth alone leads to a walk for counts and a new
 * baseline. List nodes are owned but their names are borrowed, so a difference can still use names
 * from a baseline already freed.
 */
#include "support/tie/tie_snapshot.h"

#include <cstring>
#include <map>
#include <string_view>

#include "kernel/ace/ace_mem_point.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "support/tie/tie_registry.h"

namespace {

// Pushing in ascending order leaves the list in descending order.
TieSnapList* to_list(const TypeCount& counts) {
  TieSnapList* list = nullptr;
  for (const auto& [name, count] : counts) list = new TieSnapList{list, name, count};
  return list;
}

}  // namespace

TypeCount tie_count_types() {
  TypeCount counts;
  const char* last_name = nullptr;
  int64_t* last = nullptr;
  tie_registry_walk([&](int64_t, const char* type_name) {
    if (!type_name) type_name = "";
    if (!last || std::strcmp(last_name, type_name) != 0) {
      // Map nodes stay put on insertion, so the pointer remains good; entries typed A A B A cost
      // three searches, the last finding A's existing count.
      last = &counts[type_name];
      last_name = type_name;
    }
    ++*last;
    return 0;
  });
  return counts;
}

TieSnapList* TieSnapList::get_current() {
  return to_list(tie_count_types());
}

TieSnapList* TieSnapList::get_difference(TieSnapList** list, int replace) {
  TypeCount now = tie_count_types();
  TypeCount diff = now;
  // A type gone from the registry is inserted at zero first: 3 handles before and none now give
  // -3.
  for (TieSnapList* n = *list; n; n = n->next) diff[n->name] -= n->count;
  std::erase_if(diff, [](const auto& entry) { return entry.second == 0; });
  if (replace) {
    destroy(*list);
    *list = to_list(now);
  }
  return to_list(diff);
}

int TieSnapList::destroy(TieSnapList* list) {
  while (list) {
    TieSnapList* next = list->next;
    delete list;
    list = next;
  }
  return 0;
}

int TieSnapList::report(AceReporter* reporter) const {
  return AceReporter::of(reporter)->printf("%20s\t%lld", name, static_cast<long long>(count));
}

TieSnapShot TieSnapShot::singletonObj;

TieSnapShot::TieSnapShot() : list(TieSnapList::get_current()) {}

TieSnapShot::~TieSnapShot() {
  TieSnapList::destroy(list);
}

int TieSnapShot::check_leaks(AceReporter* reporter) {
  ACE_TRACE(trace, "CHECK_SCRIPT_MEMLEAK");
  if (AceTracer::load(trace) == 0) return 0;
  ++checks;
  int64_t size = static_cast<int64_t>(tie_registry_size());
  if (size <= maximum) return 0;
  int64_t gained = size - maximum;
  // From maximum 20, a size of 23 reports 3 gained, and the next warning needs at least 24.
  maximum = size;
  AceReporter* r = AceReporter::of(reporter);
  r->ev_wprintf("Potential Leak: Gained %zu scripting objects since last maximum",
                static_cast<size_t>(gained));
  r->printf("%20s\tchange", "Object Type");
  TieSnapList* changed = TieSnapList::get_difference(&list, 1);
  for (TieSnapList* n = changed; n; n = n->next) n->report(r);
  TieSnapList::destroy(changed);
  return 1;
}

namespace {

// Converts one level, starting at `*point`; a closing point ends the level after its element.
Tcl_Obj* convert_level(Tcl_Interp* interp, AceMemPoint** point, int64_t base, int detail) {
  Tcl_Obj* level = Tcl_NewListObj(0, nullptr);
  const char* latest_plain = nullptr;
  while (AceMemPoint* p = *point) {
    *point = p->link(0);
    Tcl_Obj* items[6];
    int n = 0;
    // With base 100, a point at 130 gets 30; if it opens a section, a child at 150 gets 20.
    items[n++] = Tcl_NewWideIntObj(p->kind == kTimeNote ? -1 : p->value - base);
    items[n++] = Tcl_NewStringObj(p->label ? p->label : "", -1);
    if (p->kind == kTimeOpen) {
      items[n++] = convert_level(interp, point, p->value, detail);
      const char* tail = latest_plain ? latest_plain : p->label;
      items[n++] = Tcl_NewStringObj(tail ? tail : "", -1);
    } else {
      items[n++] = Tcl_NewListObj(0, nullptr);
      items[n++] = Tcl_NewObj();
    }
    if (detail) {
      items[n++] = Tcl_NewWideIntObj(p->value2);
      items[n++] = Tcl_NewWideIntObj(p->value3);
    }
    Tcl_ListObjAppendElement(interp, level, Tcl_NewListObj(n, items));
    if (p->kind == kTimeMessage) latest_plain = p->label;
    // Tested after the append, so a closing point is its level's last element.
    if (p->kind == kTimeClose) break;
  }
  return level;
}

}  // namespace

Tcl_Obj* mem_point_to_list(Tcl_Interp* interp, AceMemPoint* first, int offset, int detail) {
  // Keeps the chain's head while `point` advances, for release once the list is built.
  struct Release {
    AceMemPoint* chain;
    ~Release() { AceMemPoint::remove(chain); }
  } release{first};
  AceMemPoint* point = first;
  int64_t base = first ? first->value - offset : 0;
  return convert_level(interp, &point, base, detail);
}
