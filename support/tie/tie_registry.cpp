#include "support/tie/tie_registry.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel/ace/ace_error.h"

namespace {

// One entry, inline in the table: a lookup touches one slot (one cache line, mostly).
struct Slot {
  int64_t key = 0;  // the handle; 0 marks a free slot (no handle is 0)
  const void* object = nullptr;
  const char* type_name = nullptr;
  int64_t parent = 0;           // the parent's handle; 0: owned by the script
  int holds = 0;                // running commands working on the object
  const void* owner = nullptr;  // the interpreter it belongs to; null: every interpreter's
};

// Every handle argument of every command looks its word up here, so the table is open
// addressing with linear probing, at most half full, and erasure shifts the following run back
// (no tombstones): a lookup costs one probe, mostly, however many handles a script holds.
class Table {
 public:
  Slot* find(int64_t key) {
    if (slots_.empty() || key == 0) return nullptr;
    for (size_t i = home(key);; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return &slots_[i];
      if (slots_[i].key == 0) return nullptr;
    }
  }
  // A new slot for `key` (not in the table), the rest empty.
  Slot* insert(int64_t key) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    size_t i = home(key);
    while (slots_[i].key != 0) i = (i + 1) & mask_;
    slots_[i] = Slot{};
    slots_[i].key = key;
    ++count_;
    return &slots_[i];
  }
  void erase(int64_t key) {
    if (slots_.empty()) return;
    size_t i = home(key);
    while (slots_[i].key != key) {
      if (slots_[i].key == 0) return;
      i = (i + 1) & mask_;
    }
    // Shift back every later slot of the run whose home does not lie between the hole and it.
    for (size_t j = (i + 1) & mask_; slots_[j].key != 0; j = (j + 1) & mask_) {
      size_t h = home(slots_[j].key);
      if (((j - h) & mask_) >= ((j - i) & mask_)) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = Slot{};
    --count_;
  }
  void clear() {
    slots_.clear();
    mask_ = 0;
    count_ = 0;
  }
  size_t size() const { return count_; }
  template <class F>
  void for_each(F&& f) const {
    for (const Slot& s : slots_)
      if (s.key != 0) f(s);
  }

 private:
  size_t home(int64_t key) const {
    uint64_t h = static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h ^ (h >> 29)) & mask_;
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : 2 * old.size(), Slot{});
    mask_ = slots_.size() - 1;
    count_ = 0;
    for (const Slot& s : old) {
      if (s.key == 0) continue;
      size_t i = home(s.key);
      while (slots_[i].key != 0) i = (i + 1) & mask_;
      slots_[i] = s;
      ++count_;
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

struct State {
  Table entries;
  // The handle of each registered object.
  std::unordered_map<const void*, int64_t> handles;
  // The entries borrowed from each entry that has any.
  std::unordered_map<int64_t, std::vector<int64_t>> children;
  std::vector<std::pair<const char*, const char*>> bases;  // {derived, base}
  // Handles count up for the life of the process and are never given twice: a deleted
  // object's name stays unknown, whatever object later lands at its address.
  int64_t next_handle = 1;
};

State& state() {
  static State s;
  return s;
}

std::recursive_mutex& registry_lock() {
  static std::recursive_mutex lock;
  return lock;
}

using Held = std::lock_guard<std::recursive_mutex>;

bool same(const char* a, const char* b) {
  return a && b && std::strcmp(a, b) == 0;
}

// The base entered for `derived`, or null.
const char* base_of(const State& s, const char* derived) {
  for (const auto& [d, b] : s.bases)
    if (same(d, derived)) return b;
  return nullptr;
}

// True when `type_name` is `wanted` or derives from it. The pairs form no cycle
// (`tie_declare_base`), so the climb ends.
bool is_a(const State& s, const char* type_name, const char* wanted) {
  for (const char* t = type_name; t; t = base_of(s, t))
    if (same(t, wanted)) return true;
  return false;
}

// The handle of `object`, 0 for none.
int64_t handle_of(const State& s, const void* object) {
  if (!object) return 0;
  auto it = s.handles.find(object);
  return it == s.handles.end() ? 0 : it->second;
}

Slot* slot_of(State& s, const void* object) {
  const int64_t handle = handle_of(s, object);
  return handle ? s.entries.find(handle) : nullptr;
}

thread_local const void* current_owner = nullptr;

int enter(const char* type_name, const void* object, int64_t parent, int64_t* handle) {
  State& s = state();
  const void* owner = current_owner;
  if (parent) {
    if (Slot* up = s.entries.find(parent)) owner = up->owner;
  }
  if (Slot* e = slot_of(s, object)) {
    if (handle) *handle = e->key;
    if (same(e->type_name, type_name)) return 1;
    // Entered again under a base class (an ident command of the base): the derived name stays,
    // so that commands asking for the derived class still take the handle.
    if (is_a(s, e->type_name, type_name)) return 1;
    e->type_name = type_name;
    return -1;
  }
  const int64_t key = s.next_handle++;
  Slot* e = s.entries.insert(key);
  e->object = object;
  e->type_name = type_name;
  e->parent = parent;
  e->owner = owner;
  s.handles.emplace(object, key);
  if (parent) s.children[parent].push_back(key);
  if (handle) *handle = key;
  return 0;
}

void erase_handle(State& s, int64_t handle) {
  Slot* e = s.entries.find(handle);
  if (!e) return;
  const int64_t parent = e->parent;
  s.handles.erase(e->object);
  s.entries.erase(handle);
  if (parent) {
    auto up = s.children.find(parent);
    if (up != s.children.end()) {
      std::erase(up->second, handle);
      if (up->second.empty()) s.children.erase(up);
    }
  }
  auto own = s.children.find(handle);
  if (own == s.children.end()) return;
  std::vector<int64_t> children = std::move(own->second);
  s.children.erase(own);
  for (int64_t child : children) {
    // The child must not unlink itself from the entry just removed.
    if (Slot* c = s.entries.find(child)) c->parent = 0;
    erase_handle(s, child);
  }
}

}  // namespace

int tie_declare(const char* type_name, const void* object, int64_t* handle) {
  if (handle) *handle = 0;
  if (!object) return 0;
  Held held(registry_lock());
  return enter(type_name, object, 0, handle);
}

int tie_declare_shared(const char* type_name, const void* object, int64_t* handle) {
  if (handle) *handle = 0;
  if (!object) return 0;
  Held held(registry_lock());
  const void* owner = tie_swap_current_owner(nullptr);
  const int rc = enter(type_name, object, 0, handle);
  tie_swap_current_owner(owner);
  return rc;
}

int tie_declare_borrowed(const char* type_name, const void* object, const void* parent,
                         int64_t* handle) {
  if (handle) *handle = 0;
  if (!object) return 0;
  Held held(registry_lock());
  const int64_t up = handle_of(state(), parent);
  if (!up || parent == object) return ACE_ERROR("registered parent", -1, -1);
  return enter(type_name, object, up, handle);
}

int tie_erase(const void* object) {
  Held held(registry_lock());
  State& s = state();
  if (const int64_t handle = handle_of(s, object)) erase_handle(s, handle);
  return 0;
}

int tie_lend(const void* object, const void* parent) {
  Held held(registry_lock());
  State& s = state();
  const int64_t handle = handle_of(s, object);
  const int64_t up = handle_of(s, parent);
  if (!handle || !up || up == handle) return -1;
  for (Slot* p = s.entries.find(up); p; p = p->parent ? s.entries.find(p->parent) : nullptr)
    if (p->key == handle) return -1;
  auto own = s.children.find(handle);
  if (own != s.children.end()) {
    std::vector<int64_t> children = std::move(own->second);
    s.children.erase(own);
    for (int64_t child : children) {
      if (Slot* c = s.entries.find(child)) c->parent = 0;
      erase_handle(s, child);
    }
  }
  Slot* e = s.entries.find(handle);
  if (e->parent) {
    auto old = s.children.find(e->parent);
    if (old != s.children.end()) {
      std::erase(old->second, handle);
      if (old->second.empty()) s.children.erase(old);
    }
  }
  e->parent = up;
  e->owner = s.entries.find(up)->owner;
  s.children[up].push_back(handle);
  return 0;
}

int64_t tie_handle_of(const void* object) {
  Held held(registry_lock());
  return handle_of(state(), object);
}

const void* tie_object(int64_t handle) {
  Held held(registry_lock());
  Slot* e = state().entries.find(handle);
  return e ? e->object : nullptr;
}

const char* tie_type(int64_t handle) {
  Held held(registry_lock());
  Slot* e = state().entries.find(handle);
  return e ? e->type_name : nullptr;
}

const char* tie_type(const void* object) {
  Held held(registry_lock());
  Slot* e = slot_of(state(), object);
  return e ? e->type_name : nullptr;
}

void* tie_lookup(int64_t handle, const char* type_name) {
  if (handle == 0 || !type_name) return nullptr;
  Held held(registry_lock());
  Slot* e = state().entries.find(handle);
  if (!e || !same(e->type_name, type_name)) return nullptr;
  return const_cast<void*>(e->object);
}

void* tie_lookup_derived(int64_t handle, const char* type_name) {
  if (handle == 0 || !type_name) return nullptr;
  Held held(registry_lock());
  State& s = state();
  Slot* e = s.entries.find(handle);
  if (!e || !is_a(s, e->type_name, type_name)) return nullptr;
  return const_cast<void*>(e->object);
}

namespace {
int borrowed(const Slot* e) {
  if (!e) return -1;
  return e->parent ? 1 : 0;
}

const void* parent_of(State& s, const Slot* e) {
  if (!e || !e->parent) return nullptr;
  Slot* up = s.entries.find(e->parent);
  return up ? up->object : nullptr;
}
}  // namespace

int tie_borrowed(int64_t handle) {
  Held held(registry_lock());
  return borrowed(state().entries.find(handle));
}

int tie_borrowed(const void* object) {
  Held held(registry_lock());
  return borrowed(slot_of(state(), object));
}

const void* tie_parent(int64_t handle) {
  Held held(registry_lock());
  State& s = state();
  return parent_of(s, s.entries.find(handle));
}

const void* tie_parent(const void* object) {
  Held held(registry_lock());
  State& s = state();
  return parent_of(s, slot_of(s, object));
}

int tie_borrowed_count(int64_t handle) {
  Held held(registry_lock());
  const State& s = state();
  auto it = s.children.find(handle);
  return it == s.children.end() ? 0 : static_cast<int>(it->second.size());
}

int tie_declare_base(const char* derived, const char* base) {
  if (!derived || !base) return -1;
  Held held(registry_lock());
  State& s = state();
  const char* known = base_of(s, derived);
  if (known) return same(known, base) ? 0 : -1;
  if (is_a(s, base, derived)) return -1;
  s.bases.emplace_back(derived, base);
  return 0;
}

void tie_hold(const void* object) {
  if (!object) return;
  Held held(registry_lock());
  if (Slot* e = slot_of(state(), object)) ++e->holds;
}

void tie_unhold(const void* object) {
  if (!object) return;
  Held held(registry_lock());
  Slot* e = slot_of(state(), object);
  if (e && e->holds > 0) --e->holds;
}

namespace {
bool in_use(State& s, int64_t handle, int depth) {
  Slot* e = s.entries.find(handle);
  if (!e) return false;
  if (e->holds > 0) return true;
  // Borrowed parts form a tree (a part has one parent); the depth bound guards the stack.
  if (depth > 64) return false;
  auto it = s.children.find(handle);
  if (it == s.children.end()) return false;
  for (int64_t child : it->second)
    if (in_use(s, child, depth + 1)) return true;
  return false;
}
}  // namespace

bool tie_in_use(int64_t handle) {
  Held held(registry_lock());
  return in_use(state(), handle, 0);
}

const void* tie_swap_current_owner(const void* owner) {
  const void* previous = current_owner;
  current_owner = owner;
  return previous;
}

const void* tie_current_owner() {
  return current_owner;
}

const void* tie_owner(int64_t handle) {
  Held held(registry_lock());
  Slot* e = state().entries.find(handle);
  return e ? e->owner : nullptr;
}

std::vector<int64_t> tie_owned_by(const void* owner) {
  Held held(registry_lock());
  std::vector<int64_t> out;
  state().entries.for_each([&](const Slot& e) {
    if (owner && e.owner == owner && e.parent == 0) out.push_back(e.key);
  });
  // Handles count up: the newest has the largest.
  std::sort(out.begin(), out.end(), std::greater<>());
  return out;
}

std::vector<const void*> tie_owners() {
  Held held(registry_lock());
  std::vector<const void*> out;
  state().entries.for_each([&](const Slot& e) {
    if (e.owner && std::find(out.begin(), out.end(), e.owner) == out.end()) out.push_back(e.owner);
  });
  return out;
}

int tie_erase_owner(const void* owner) {
  if (!owner) return 0;
  Held held(registry_lock());
  State& s = state();
  std::vector<int64_t> doomed;
  s.entries.for_each([&](const Slot& e) {
    if (e.owner == owner && e.parent == 0) doomed.push_back(e.key);
  });
  for (int64_t handle : doomed) erase_handle(s, handle);
  // Parts whose parent had no owner of its own go too.
  doomed.clear();
  s.entries.for_each([&](const Slot& e) {
    if (e.owner == owner) doomed.push_back(e.key);
  });
  for (int64_t handle : doomed) erase_handle(s, handle);
  return 0;
}

void tie_cleanup() {
  Held held(registry_lock());
  state().entries.clear();
  state().handles.clear();
  state().children.clear();
}

uint64_t tie_registry_size() {
  Held held(registry_lock());
  return static_cast<uint64_t>(state().entries.size());
}

int tie_detail::registry_walk(int (*f)(int64_t, const char*, void*), void* context) {
  Held held(registry_lock());
  State& s = state();
  std::vector<int64_t> order;
  order.reserve(s.entries.size());
  s.entries.for_each([&](const Slot& e) { order.push_back(e.key); });
  std::sort(order.begin(), order.end());
  std::vector<int64_t> doomed;
  int stop = 0;
  for (int64_t handle : order) {
    // The callback may have erased entries meanwhile.
    Slot* e = s.entries.find(handle);
    if (!e) continue;
    int rc = f(handle, e->type_name, context);
    if (rc < 0) {
      stop = rc;
      break;
    }
    if (rc == 1) doomed.push_back(handle);
  }
  for (int64_t handle : doomed) erase_handle(s, handle);
  return stop < 0 ? stop : static_cast<int>(doomed.size());
}
