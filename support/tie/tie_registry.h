#pragma once
// The handle registry: kernel objects reach Tcl scripts as their addresses (wide integers), and
// this process-wide map from address to type name (tie_types.h) is what lets a command refuse a
// handle of the wrong kind. A command returning an object enters it, a command taking one
// checks the registered name against the one it expects, and a delete command erases it. No
// pointer coming from a script is used without that check.
//
// One registry serves every interpreter of the process, on whatever thread: each call holds its
// lock (a walk holds it throughout; its callback may call the registry again). Handles are raw
// addresses: an address reused by a new object of the same type passes the check, so every
// delete command must erase the handle of the object it deletes.

#include <cstdint>

// Enters `object` under `type_name` (a static text, kept by pointer): 0 for a new address, 1
// when it was already entered under an equal name, -1 when under another name, which the new
// one replaces. A null object is not entered (0).
int tie_declare(const char* type_name, const void* object);
// Removes the entry of `object`; null or unknown addresses change nothing. Always 0.
int tie_erase(const void* object);
// The registered type name of `handle`, or null; the registry is not changed.
[[nodiscard]] const char* tie_type(int64_t handle);
// The object behind `handle` when it is registered under exactly `type_name`, else null.
void* tie_lookup(int64_t handle, const char* type_name);
// Empties the registry.
void tie_cleanup();
// Number of entries.
uint64_t tie_registry_size();

// Walks the entries in ascending (signed) address order calling f(address, type_name): a
// result of 1 erases the entry after the walk, 0 keeps it, a negative result stops the walk
// and is returned (entries already marked are still erased). Otherwise the number erased.
template <class F>
int tie_registry_walk(F&& f);

namespace tie_detail {
int registry_walk(int (*f)(int64_t, const char*, void*), void* context);
}

template <class F>
int tie_registry_walk(F&& f) {
  return tie_detail::registry_walk(
      +[](int64_t address, const char* type_name, void* context) {
        return static_cast<int>((*static_cast<F*>(context))(address, type_name));
      },
      &f);
}
