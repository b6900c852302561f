/*
 * Turns trace expressions into integers that code can test cheaply. An expression is split into
 * flag names, its value is the sum of their levels, and announce binds that value to a caller's
 * variable. set and set_all change levels and then recompute the bound variables through
 * update_all; withdraw and remove_all end the binding. One process-wide registry holds the flags
 * and the announcements, and a parsed expression keeps pointers to the levels inside the flag
 * tree.
 */
#include "kernel/ace/ace_tracer.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kernel/ace/ace_avl.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"

namespace {

// One reading place of an expression.
struct Announce {
  Announce* next;  // the older announcement of the same expression
  const char* file;
  // A line below 1 keeps the entry out of for_all_announces; timers announce with 0.
  int line;
  // Written by update_all, so it must stay alive until withdraw or remove_all drops the entry.
  int32_t* variable;
};

struct Registry {
  StrAvlTree<int32_t> flags{0};
  AVLTree<AceTracer*, Announce*> announces{&AceTracer::compare, nullptr};
  // Announcing happens at first use on any thread, so the registries are always guarded.
  std::recursive_mutex mutex;

  ~Registry() { forget_announces(); }

  void forget_announces() {
    announces.remove([](AceTracer* tracer, Announce* list) {
      while (list) {
        Announce* next = list->next;
        delete list;
        list = next;
      }
      delete tracer;
      return 0;
    });
  }

  void update_all() {
    announces.for_each([](AceTracer* tracer, Announce* list) {
      int32_t value = tracer->eval();
      // Readers test their integers on hot paths without the lock: publish atomically.
      for (; list; list = list->next)
        std::atomic_ref<int32_t>(*list->variable).store(value, std::memory_order_relaxed);
      return 0;
    });
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

bool is_separator(char c) {
  return c == ' ' || c == ';' || c == '|';
}

}  // namespace

AceTracer::AceTracer(const char* expression) {
  if (!expression) return;
  // Checked over the whole text first: one refused character and no name is taken.
  static const char kRefused[] = "'\"?,[]{}()*&^%$#@!~`";
  for (const char* p = expression; *p; ++p) {
    if (std::strchr(kRefused, *p)) {
      AceReporter::use_default()->printf("'%c' was in trace string '%s'\n", *p, expression);
      return;
    }
  }
  Registry& r = registry();
  const char* p = expression;
  while (*p) {
    while (*p && is_separator(*p)) ++p;
    if (!*p) break;
    const char* start = p;
    while (*p && !is_separator(*p)) ++p;
    size_t length = static_cast<size_t>(p - start);
    if (length > kMaxNameLength) {
      // The name does not fit the parser's buffer: it and what follows are not used.
      AceReporter::use_default()->printf("ignoring remainder: %s\n", start);
      return;
    }
    if (count == kMaxNames) {
      AceReporter::use_default()->printf("ignoring remainder: %s\n", p);
      continue;
    }
    char name[kMaxNameLength + 1];
    std::memcpy(name, start, length);
    name[length] = '\0';
    // insert finds or makes the flag. Keeping the address of its level lets a change by set reach
    // all expressions that name the flag.
    levels[count++] = &r.flags.insert(name)->value;
  }
}

int32_t AceTracer::eval() {
  int32_t sum = 0;
  // A name given twice counts twice: "A|A" with A at 1 gives 2.
  for (int i = 0; i < count; ++i) sum += *levels[i];
  return value = sum;
}

int32_t AceTracer::compare(AceTracer* a, AceTracer* b) {
  if (a->count != b->count) return a->count < b->count ? -1 : 1;
  // Compares the addresses of the levels, so "A|B" and "A;B" are the same key while "B|A" is
  // another. The order itself means nothing.
  int c = std::memcmp(a->levels, b->levels, sizeof(int32_t*) * a->count);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int32_t AceTracer::announce(const char* expression, int32_t* variable, const char* file, int line) {
  Registry& r = registry();
  // Taken before parsing, as the AceTracer constructor inserts flags without locking.
  std::lock_guard<std::recursive_mutex> hold(r.mutex);
  auto* tracer = new AceTracer(expression);
  int32_t value = tracer->eval();
  auto* node = r.announces.insert(tracer);
  if (node->key != tracer) {
    delete tracer;  // the same expression is held already
  }
  // Newest first; for_all_announces reports only this head.
  node->value = new Announce{node->value, file, line, variable};
  // Given its value under the lock, so that a `set` on another thread right after it is not
  // undone by a stale store.
  std::atomic_ref<int32_t>(*variable).store(value, std::memory_order_relaxed);
  return value;
}

int AceTracer::withdraw(int32_t* variable) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> hold(r.mutex);
  int removed = 0;
  r.announces.modify([&](AceTracer*, Announce*& list) {
    // link points at the pointer to the current entry, so unlinking the head needs no case of its
    // own. An expression left without entries stays in the tree with a null list.
    for (Announce** link = &list; *link;) {
      if ((*link)->variable == variable) {
        Announce* gone = *link;
        *link = gone->next;
        delete gone;
        ++removed;
      } else {
        link = &(*link)->next;
      }
    }
    return 0;
  });
  return removed;
}

int AceTracer::set(const char* expression, int32_t level) {
  Registry& r = registry();
  {
    std::lock_guard<std::recursive_mutex> hold(r.mutex);
    AceTracer parsed(expression);
    // After set("A|B", 2) a variable bound to "A|B" holds 4 and one bound to "A" holds 2.
    for (int i = 0; i < parsed.count; ++i) *parsed.levels[i] = level;
    r.update_all();
  }
  char message[512];
  std::snprintf(message, sizeof message, "Trace '%s' set to %d", expression ? expression : "",
                level);
  // message is on the stack, so the entry copies it (1).
  time_analysis_message(message, 1, 0, kTimeMessage, 0, 0);
  return 0;
}

int AceTracer::set_all(int32_t level) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> hold(r.mutex);
  r.flags.modify(level);
  r.update_all();
  return 0;
}

int32_t AceTracer::get_flag(const char* name) {
  if (!name) return 0;
  return registry().flags.get(name);
}

int AceTracer::for_all_flags_impl(int (*f)(const char*, int32_t, void*), void* ctx) {
  return registry().flags.for_each(
      [&](const char* name, int32_t level) { return f(name, level, ctx); });
}

int AceTracer::for_all_announces_impl(int (*f)(const char*, int, void*), void* ctx) {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> hold(r.mutex);
  int sum = 0;
  int stop = 0;
  r.announces.for_each([&](AceTracer*, Announce* newest) {
    if (stop < 0 || !newest || newest->line < 1) return 0;
    int rc = f(newest->file, newest->line, ctx);
    if (rc < 0) {
      // Later visits return at once, so a negative result ends the calls and is returned in place
      // of the sum.
      stop = rc;
      return 0;
    }
    sum += rc;
    return 0;
  });
  return stop < 0 ? stop : sum;
}

int AceTracer::report() {
  int names = 0;
  registry().flags.for_each([&](const char* name, int32_t level) {
    AceReporter::use_default()->printf("  %d  %s\n", level, name);
    ++names;
    return 0;
  });
  return names;
}

int AceTracer::remove_all() {
  Registry& r = registry();
  std::lock_guard<std::recursive_mutex> hold(r.mutex);
  // Announcements go first, as their tracers point into the flags cleared next. The bound
  // variables keep their last value and get no more updates.
  r.forget_announces();
  r.flags.clear();
  return 0;
}

int AceTracer::make_trace_threadsafe() {
  return 0;
}

int ace_trace_head(const char* file, int line, const char* text) {
  AceReporter::use_default()->printf("%s:%d:%s\n", file ? file : "", line, text ? text : "");
  return 1;
}
