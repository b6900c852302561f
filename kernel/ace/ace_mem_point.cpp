/*
 * Builds, walks and frees graphs of reference-counted points. Making a link raises the target's
 * count atomically, and releasing a point passes on along its links once nobody else holds it. The
 * walks follow link 0 in a loop and recurse only into further links, so a long chain does not
 * deepen the stack. Markers keep a walk from handling a shared chain twice.
 */
#include "kernel/ace/ace_mem_point.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_lock.h"

namespace {

const char* copy_label(const char* label) {
  if (!label) return nullptr;
  size_t length = std::strlen(label);
  char* copy = static_cast<char*>(ace_alloc(length + 1));
  std::memcpy(copy, label, length + 1);
  return copy;
}

// Retries until no other thread changed the count between the read and the swap.
void add_reference(AceMemPoint* point, int32_t delta) {
  int32_t seen;
  do seen = std::atomic_ref<int32_t>(point->references).load();
  while (ace_compare_and_swap(&point->references, seen + delta, seen) != seen);
}

}  // namespace

AceMemPoint::AceMemPoint(int64_t v, int64_t v2, int64_t v3, const char* text, int16_t k, int copy,
                         AceMemPoint* previous)
    : value(v), value2(v2), value3(v3), kind(k), links(&inline_link), capacity(1) {
  label = copy ? copy_label(text) : text;
  // Ownership is recorded only for a label that was really copied; a borrowed one must outlive the
  // point.
  label_owned = copy && text;
  if (previous) {
    links[0] = previous;
    link_count = 1;
    add_reference(previous, 1);
  }
}

AceMemPoint::AceMemPoint(int64_t v, int64_t v2, int64_t v3, const char* text, int16_t k, int copy,
                         AceMemPoint** points, int count)
    : value(v), value2(v2), value3(v3), kind(k), links(&inline_link), capacity(1) {
  label = copy ? copy_label(text) : text;
  label_owned = copy && text;
  int n = 0;
  if (points && count > 0) {
    int limit = count < kMaxLinks ? count : kMaxLinks;
    while (n < limit && points[n]) ++n;
  }
  if (n > 1) {
    // The new slots are uninitialised; the loop below fills exactly these `n`, so no reader meets
    // a stray pointer. With one link or none, the inline slot serves.
    links = new AceMemPoint*[n];
    capacity = n;
  }
  for (int i = 0; i < n; ++i) add_link(points[i]);
}

AceMemPoint::~AceMemPoint() {
  if (label_owned) ace_delete(const_cast<char*>(label));
  if (links != &inline_link) delete[] links;
}

// Does not check the capacity: the constructor has to size `links` first.
void AceMemPoint::add_link(AceMemPoint* target) {
  links[link_count++] = target;
  add_reference(target, 1);
}

void AceMemPoint::remove(AceMemPoint* point) {
  while (point) {
    int32_t before = std::atomic_ref<int32_t>(point->references).fetch_sub(1);
    // `before` is the count ahead of the decrement. A first point that nothing links to has 0 and
    // is freed just like one with a single reference.
    if (before > 1) return;
    // Link 0 is read before the point is deleted, and the loop then releases the reference that
    // the deleted point held on it.
    AceMemPoint* first = point->link(0);
    for (int i = 1; i < point->capacity && point->links[i]; ++i) remove(point->links[i]);
    delete point;
    point = first;
  }
}

void AceMemPoint::reset_marker(AceMemPoint* point, int32_t m) {
  // A point that already carries `m` ends the walk, on the assumption that everything behind it
  // was reached before.
  while (point && point->marker != m) {
    point->marker = m;
    for (int i = 1; i < point->capacity && point->links[i]; ++i) reset_marker(point->links[i], m);
    point = point->link(0);
  }
}

void AceMemPoint::scale(AceMemPoint* point, double factor, int32_t m) {
  while (point && point->marker == m) {
    // The marker moves on before the links are followed, so a point reached by two paths is scaled
    // once. Points to be scaled must carry `m` beforehand, as `reset_marker` leaves them.
    point->marker = m + 1;
    // Truncates toward zero: 7 by 0.5 gives 3, and -7 gives -3.
    point->value = static_cast<int64_t>(std::trunc(static_cast<double>(point->value) * factor));
    for (int i = 1; i < point->capacity && point->links[i]; ++i) scale(point->links[i], factor, m);
    point = point->link(0);
  }
}

AceMemPoint* AceMemPoint::turn(AceMemPoint* point) {
  // Each link 0 changes direction; the references follow, so `remove` on the new first point
  // frees the chain.
  AceMemPoint* previous = nullptr;
  while (point) {
    AceMemPoint* next = point->link(0);
    // For A to B to C, B loses A's reference here and gains C's one pass later; C ends with no
    // reference and becomes the first point.
    if (next) add_reference(next, -1);
    point->links[0] = previous;
    if (previous) add_reference(previous, 1);
    previous = point;
    point = next;
  }
  return previous;
}

AceMemPoint* AceMemPoint::turn_path(AceMemPoint* point, int index) {
  AceMemPoint* copy = nullptr;
  while (point) {
    // Each new point links to the one made before it, which reverses the order. The copies hold no
    // links into the original, so each chain is released on its own. A borrowed label stays
    // borrowed, an owned one is copied again.
    auto* made = new AceMemPoint(point->value, point->value2, point->value3, point->label,
                                 point->kind, point->label_owned, copy);
    made->marker = point->marker;
    copy = made;
    if (index > 0 && index < kMaxLinks && index < point->link_count && point->link(index))
      point = point->link(index);
    else
      point = point->link(0);
  }
  return copy;
}
