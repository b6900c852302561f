#pragma once
// The persisted word-index objects a load brings in files of their own (an automaton, an edit
// index, a string table, a multi-word index ...), registered under the file's core name. The
// data manager fills one registry per load and hands it to every template's configuration;
// hosts and scripts then ask a session for an object by name and by the class name its read
// factory registered (the run-time type name of a pointer to the class, as in
// ACE_MAGIC_FACTORY).
//
//   auto* registry = new DareSessionExternal();   // count 1, the loader's
//   registry->add("streets", "/load/streets.edit");
//   config_a.set_external_objects(registry->ref());
//   registry->unref();                             // the templates keep it alive
//   auto* edit = static_cast<TeraEdit*>(registry->get("streets", typeid(TeraEdit*).name()));
//
// Filled while loading, then only read: `get` changes nothing, so sessions on several threads
// may read at once. The reference count is atomic, as templates of one load may be destroyed
// on different threads.

#include <atomic>
#include <memory>

#include "kernel/ace/ace_avl.h"
#include "kernel/ace/ace_wrap.h"

// Nothing throws but allocation; failures come back by value.
class DareSessionExternal {
 public:
  struct ExternalObj {
    std::unique_ptr<AceWrap> object;
    const char* class_name;  // the factory's registration name, static
  };

  // Empty, with reference count 1. Always made with new: the last `unref` deletes it.
  DareSessionExternal() = default;
  DareSessionExternal(const DareSessionExternal&) = delete;
  DareSessionExternal& operator=(const DareSessionExternal&) = delete;

  DareSessionExternal* ref() {
    refs_.fetch_add(1, std::memory_order_relaxed);
    return this;
  }
  // Drops one reference; at 0 the registry is deleted and 0 returned, else the new count.
  int unref();
  int ref_count() const { return refs_.load(std::memory_order_relaxed); }

  // Loads the persisted object in the file at `path` through the registered read factories and
  // registers it under `name`. 0, or -1 for a missing argument, a name already registered (the
  // first object stays), or a file that cannot be read, carries no version stamp, is damaged or
  // that no factory accepts (nothing is kept of it).
  [[nodiscard]] int add(const char* name, const char* path);
  // The object registered under `name` when its class name is `class_name`, else null.
  [[nodiscard]] AceWrap* get(const char* name, const char* class_name) const;
  // The class name of the object under `name`, null when there is none.
  [[nodiscard]] const char* get_class_name(const char* name) const;
  int size() const { return objects_.count; }

 private:
  ~DareSessionExternal();
  [[nodiscard]] const ExternalObj* find(const char* name) const;

  std::atomic<int> refs_{1};
  StrAvlTree<ExternalObj*> objects_;
};
