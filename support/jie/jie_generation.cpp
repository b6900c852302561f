#include "support/jie/jie_generation.h"

#include <mutex>
#include <unordered_map>

#include "kernel/ace/ace_exception.h"
#include "support/jie/jie_wrap.h"

namespace {

// One table for the process: the owners that ever changed a list Java walks, few at a time.
// A global counter makes every bump unique, so an owner deleted and another one made at its
// address cannot meet a stamp that happens to agree.
struct Generations {
  std::mutex lock;
  std::unordered_map<const void*, uint64_t> of;
  uint64_t last = 0;
};

Generations& generations() {
  static Generations* table = new Generations();  // outlives every static wrapper
  return *table;
}

}  // namespace

uint64_t jie_generation(const void* owner) {
  Generations& g = generations();
  std::lock_guard<std::mutex> held(g.lock);
  auto found = g.of.find(owner);
  return found == g.of.end() ? 0 : found->second;
}

void jie_bump_generation(const void* owner) {
  Generations& g = generations();
  std::lock_guard<std::mutex> held(g.lock);
  g.of[owner] = ++g.last;
}

void jie_forget_generation(const void* owner) {
  Generations& g = generations();
  std::lock_guard<std::mutex> held(g.lock);
  g.of.erase(owner);
}

void jie_check_generation(const JieWrap* wrap) {
  // A part of a stale entry may be gone with it: the wrapper and every entry of another list
  // above it are checked, under one hold of the lock.
  bool stale = false;
  {
    Generations& g = generations();
    std::lock_guard<std::mutex> held(g.lock);
    for (const JieWrap* w = wrap->origin ? wrap : wrap->stamped_above; w && !stale;
         w = w->stamped_above) {
      auto found = g.of.find(w->origin);
      stale = w->stamp != (found == g.of.end() ? 0 : found->second);
    }
  }
  if (stale) throw AceException("Cannot reference a deleted Jie object!");
}
