#include "support/tie/tie_registry.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "kernel/ace/ace_avl.h"

namespace {

int32_t signed_order(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

using Registry = AVLTree<int64_t, const char*>;

Registry& registry() {
  static Registry tree(&signed_order, nullptr);
  return tree;
}

std::recursive_mutex& registry_lock() {
  static std::recursive_mutex lock;
  return lock;
}

using Held = std::lock_guard<std::recursive_mutex>;

int64_t address_of(const void* object) {
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(object));
}

}  // namespace

int tie_declare(const char* type_name, const void* object) {
  if (!object) return 0;
  Held held(registry_lock());
  Registry& r = registry();
  int32_t before = r.count;
  auto* node = r.insert(address_of(object));
  if (!node) return ACE_ERROR("registry().insert(address)", -1, -1);
  int rc = 0;
  if (r.count == before) {
    const char* old = node->value;
    rc = old && type_name && std::strcmp(old, type_name) == 0 ? 1 : -1;
  }
  node->value = type_name;
  return rc;
}

int tie_erase(const void* object) {
  Held held(registry_lock());
  if (object) registry().erase(address_of(object));
  return 0;
}

const char* tie_type(int64_t handle) {
  Held held(registry_lock());
  Registry& r = registry();
  auto* node = Registry::Node::search(r.root, handle, &signed_order);
  return node ? node->value : nullptr;
}

void* tie_lookup(int64_t handle, const char* type_name) {
  if (handle == 0 || !type_name) return nullptr;
  Held held(registry_lock());
  const char* registered = registry().get(handle);
  if (!registered || std::strcmp(registered, type_name) != 0) return nullptr;
  return reinterpret_cast<void*>(static_cast<intptr_t>(handle));
}

void tie_cleanup() {
  Held held(registry_lock());
  registry().clear();
}

uint64_t tie_registry_size() {
  Held held(registry_lock());
  return static_cast<uint64_t>(registry().count);
}

int tie_detail::registry_walk(int (*f)(int64_t, const char*, void*), void* context) {
  Held held(registry_lock());
  std::vector<int64_t> doomed;
  int stop = 0;
  registry().for_each([&](int64_t address, const char* type_name) {
    if (stop < 0) return 0;
    int rc = f(address, type_name, context);
    if (rc < 0) stop = rc;
    else if (rc == 1) doomed.push_back(address);
    return 0;
  });
  for (int64_t address : doomed) registry().erase(address);
  return stop < 0 ? stop : static_cast<int>(doomed.size());
}
