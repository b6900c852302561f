#include "support/tie/tie_registry.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel/ace/ace_error.h"

namespace {

struct Entry {
  const char* type_name;
  int64_t parent = 0;              // 0: owned by the script
  std::vector<int64_t> children;   // entries borrowed from this one
};

// Every handle argument of every command looks its word up here: a hash map keeps that one
// probe however many handles a script holds. Walks sort the addresses they visit.
using Registry = std::unordered_map<int64_t, Entry>;

struct State {
  Registry entries;
  std::vector<std::pair<const char*, const char*>> bases;  // {derived, base}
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

int64_t address_of(const void* object) {
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(object));
}

bool same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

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

int enter(const char* type_name, int64_t address, int64_t parent) {
  State& s = state();
  auto [it, fresh] = s.entries.try_emplace(address);
  Entry& e = it->second;
  if (fresh) {
    e.type_name = type_name;
    e.parent = parent;
    if (parent) s.entries[parent].children.push_back(address);
    return 0;
  }
  if (same(e.type_name, type_name)) return 1;
  // Entered again under a base class (an ident command of the base): the derived name stays,
  // so that commands asking for the derived class still take the handle.
  if (is_a(s, e.type_name, type_name)) return 1;
  e.type_name = type_name;
  return -1;
}

void erase_address(State& s, int64_t address) {
  auto it = s.entries.find(address);
  if (it == s.entries.end()) return;
  std::vector<int64_t> children = std::move(it->second.children);
  int64_t parent = it->second.parent;
  s.entries.erase(it);
  if (parent) {
    auto up = s.entries.find(parent);
    if (up != s.entries.end()) std::erase(up->second.children, address);
  }
  for (int64_t child : children) {
    // The child must not unlink itself from the entry just removed.
    auto c = s.entries.find(child);
    if (c != s.entries.end()) c->second.parent = 0;
    erase_address(s, child);
  }
}

}  // namespace

int tie_declare(const char* type_name, const void* object) {
  if (!object) return 0;
  Held held(registry_lock());
  return enter(type_name, address_of(object), 0);
}

int tie_declare_borrowed(const char* type_name, const void* object, const void* parent) {
  if (!object) return 0;
  Held held(registry_lock());
  int64_t up = address_of(parent);
  if (!parent || up == address_of(object) || !state().entries.count(up))
    return ACE_ERROR("registered parent", -1, -1);
  return enter(type_name, address_of(object), up);
}

int tie_erase(const void* object) {
  Held held(registry_lock());
  if (object) erase_address(state(), address_of(object));
  return 0;
}

const char* tie_type(int64_t handle) {
  Held held(registry_lock());
  const Registry& r = state().entries;
  auto it = r.find(handle);
  return it == r.end() ? nullptr : it->second.type_name;
}

void* tie_lookup(int64_t handle, const char* type_name) {
  if (handle == 0 || !type_name) return nullptr;
  Held held(registry_lock());
  const Registry& r = state().entries;
  auto it = r.find(handle);
  if (it == r.end() || !same(it->second.type_name, type_name)) return nullptr;
  return reinterpret_cast<void*>(static_cast<intptr_t>(handle));
}

void* tie_lookup_derived(int64_t handle, const char* type_name) {
  if (handle == 0 || !type_name) return nullptr;
  Held held(registry_lock());
  const State& s = state();
  auto it = s.entries.find(handle);
  if (it == s.entries.end() || !is_a(s, it->second.type_name, type_name)) return nullptr;
  return reinterpret_cast<void*>(static_cast<intptr_t>(handle));
}

int tie_borrowed(int64_t handle) {
  Held held(registry_lock());
  const Registry& r = state().entries;
  auto it = r.find(handle);
  if (it == r.end()) return -1;
  return it->second.parent ? 1 : 0;
}

const void* tie_parent(int64_t handle) {
  Held held(registry_lock());
  const Registry& r = state().entries;
  auto it = r.find(handle);
  if (it == r.end() || !it->second.parent) return nullptr;
  return reinterpret_cast<const void*>(static_cast<intptr_t>(it->second.parent));
}

int tie_borrowed_count(int64_t handle) {
  Held held(registry_lock());
  const Registry& r = state().entries;
  auto it = r.find(handle);
  return it == r.end() ? 0 : static_cast<int>(it->second.children.size());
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

void tie_cleanup() {
  Held held(registry_lock());
  state().entries.clear();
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
  for (const auto& [address, entry] : s.entries) order.push_back(address);
  std::sort(order.begin(), order.end());
  std::vector<int64_t> doomed;
  int stop = 0;
  for (int64_t address : order) {
    // The callback may have erased entries meanwhile.
    auto it = s.entries.find(address);
    if (it == s.entries.end()) continue;
    int rc = f(address, it->second.type_name, context);
    if (rc < 0) {
      stop = rc;
      break;
    }
    if (rc == 1) doomed.push_back(address);
  }
  for (int64_t address : doomed) erase_address(s, address);
  return stop < 0 ? stop : static_cast<int>(doomed.size());
}
