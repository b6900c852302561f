/*
 * Watches for growth in the number of live objects by comparing counts per class with the last
 * recorded maximum. check_leaks takes a fresh statistic on every tenth enabled call, and a higher
 * total becomes the new baseline, which the snapshot object owns and frees.
 */
#include "kernel/ace/ace_leak.h"

#include <cstring>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"

namespace {

// Live blocks per class of the calling thread's state, newest class last in the list (entries
// are pushed on the front while the class list is walked). False when the state has no class.
bool take_statistic(AceSnapList** list, int64_t* objects, int64_t* bytes) {
  AceAdmin* admin = AceAdmin::current();
  *list = nullptr;
  *objects = *bytes = 0;
  if (!admin->head_list) return false;
  // A class can own several chunks, so their counts are summed in the class before the list is
  // built.
  for (AceChunk* c = admin->chunks; c; c = c->next_chunk)
    if (c->in_use > 0 && c->head) c->head->snap_count += c->in_use;
  for (AceHead* h = admin->head_list; h; h = h->next) {
    if (h->snap_count <= 0) continue;
    auto* entry = new AceSnapList{*list, h->name, h->payload_size(), h->snap_count};
    *list = entry;
    *objects += entry->count;
    *bytes += entry->size * entry->count;
    // Back to zero, or the next statistic would add to this one.
    h->snap_count = 0;
  }
  return true;
}

bool same_class(const AceSnapList* a, const AceSnapList* b) {
  return a->size == b->size && std::strcmp(a->name ? a->name : "", b->name ? b->name : "") == 0;
}

}  // namespace

int AceSnapList::report(AceReporter* reporter) const {
  AceReporter::of(reporter)->printf("%20s\t%lld\t%lld", name ? name : "",
                                    static_cast<long long>(size), static_cast<long long>(count));
  return 1;
}

// Orders by size, then by name; a null name counts as empty because strcmp needs a string.
int AceSnapList::cmp(const AceSnapList* other) const {
  if (size != other->size) return size < other->size ? -1 : 1;
  return std::strcmp(name ? name : "", other->name ? other->name : "");
}

int AceSnapList::destroy(AceSnapList* l) {
  while (l) {
    AceSnapList* next = l->next;
    delete l;
    l = next;
  }
  return 0;
}

AceSnapShot::AceSnapShot() {
  take_statistic(&list, &objects, &bytes);
}

AceSnapShot::~AceSnapShot() {
  AceSnapList::destroy(list);
}

AceSnapShot AceSnapShot::singletonObj;

// Returns 1 when a new maximum was recorded, even if nothing was printed, else 0.
int AceSnapShot::check_leaks(AceReporter* reporter) {
  ACE_TRACE(enabled, "CHECK_SCRIPT_MEMLEAK");
  if (!enabled) return 0;
  if (++calls % 10 != 0) return 0;
  AceSnapList* fresh;
  int64_t total, total_bytes;
  if (!take_statistic(&fresh, &total, &total_bytes)) return 0;
  if (total <= objects) {
    AceSnapList::destroy(fresh);
    return 0;
  }
  const int64_t gained = total - objects;
  const int64_t previous_bytes = bytes;
  objects = total;
  bytes = total_bytes;
  // Maxima are recorded silently while rounds is below 10.
  if (rounds++ >= 10) {
    AceReporter* out = AceReporter::of(reporter);
    out->ev_wprintf("Potential Leak: Gained %lld ace objects since last maximum (%d calls ago)",
                    static_cast<long long>(gained), calls);
    out->ev_wprintf("Total size of allocated object changed by %lld bytes",
                    static_cast<long long>(total_bytes - previous_bytes));
    out->printf("%20s\tsize\tchange", "Object Type");
    calls = 0;
    // Both lists are in the same class order: walk them side by side.
    AceSnapList* old_pos = list;
    for (AceSnapList* e = fresh; e; e = e->next) {
      // The search starts behind the last match, so an old entry is paired at most once. A class
      // not found there is reported with its full count.
      AceSnapList* found = old_pos;
      while (found && !same_class(found, e)) found = found->next;
      if (!found) {
        e->report(out);
        continue;
      }
      for (; old_pos != found; old_pos = old_pos->next) old_pos->report(out);
      // Turns the old count into the change, 40 then 55 giving 15. The old list may be overwritten
      // because it is destroyed below.
      found->count = e->count - found->count;
      found->report(out);
      old_pos = found->next;
    }
    for (; old_pos; old_pos = old_pos->next) old_pos->report(out);
  }
  // The fresh list passes to the snapshot object as the next baseline.
  AceSnapList::destroy(list);
  list = fresh;
  return 1;
}
